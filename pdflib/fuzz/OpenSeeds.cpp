// Writes the seed corpus of the open's fuzz target into the folder given:
// small files laid out by the PdfBuilder, whole and damaged.
// Usage: pdflib_open_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/tests/PdfBuilder.h"

// Expands a set of PDF templates through PdfBuilder and writes each result under its seed's name.
// The templates share the same three leading objects and differ in line endings, cross-reference
// sections and trailers, so that both regular and broken file structures are covered. The folder
// is the only argument; a wrong argument count prints the usage and returns 1.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pdflib_open_seeds FOLDER\n");
        return 1;
    }
    const std::string folder = argv[1];
    // A catalog, an empty page tree and one stream; with the free entry 0 they make the /Size 4 of
    // the trailers.
    const std::string objects =
        "%PDF-1.4\n{obj 1}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n{obj 2}\n<< /Type /Pages /Count 0 >>\nendobj\n"
        "{obj 3}\n<< /Length {blen data} >>\nstream\n{blob data}\nendstream\nendobj\n";
    struct Seed {
        const char* name;
        std::string tmpl;
        PdfBuilder::Eol eol;
    };
    // In prev-cycle the two sections name each other as /Prev, so following the chain never
    // reaches an end by itself. bad-startxref points at object 2 instead of a table. updates
    // replaces object 2 and adds object 4, which raises /Size to 5.
    const std::vector<Seed> seeds = {
        {"plain", objects + "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R /ID [<00ff> (id)] >>\nstartxref\n{off xref}\n%%EOF\n",
         PdfBuilder::Eol::LF},
        {"cr", objects + "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n", PdfBuilder::Eol::CR},
        {"junk-first", "{junk 300}{origin}" + objects +
                           "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n",
         PdfBuilder::Eol::CRLF},
        {"updates", objects + "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off xref1}\n%%EOF\n"
                              "{obj 2 1}\n<< /Type /Pages /Count 0 /Kids [] >>\nendobj\n{obj 4}\n[1 2.5 /N (s) null true]\nendobj\n"
                              "{xref 2 4}trailer\n<< /Size 5 /Root 1 0 R /Prev {off xref1} >>\nstartxref\n{off xref2}\n%%EOF\n",
         PdfBuilder::Eol::LF},
        {"prev-cycle", objects + "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R /Prev {off xref2} >>\n"
                                 "{xref 1}trailer\n<< /Size 4 /Prev {off xref1} >>\nstartxref\n{off xref2}\n%%EOF\n",
         PdfBuilder::Eol::LF},
        {"subsections", objects + "{xref 0-1 2-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n",
         PdfBuilder::Eol::LF},
        {"bad-startxref", objects + "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off 2}\n%%EOF\n",
         PdfBuilder::Eol::LF},
    };
    for (const Seed& seed : seeds) {
        PdfBuilder builder;
        // The blob has to be registered before build, since the shared objects refer to it by the
        // name data.
        builder.eol(seed.eol).blob("data", "BT /F1 12 Tf (x) Tj ET");
        PdfBuilder::WriteFile(folder + "/" + seed.name, builder.build(seed.tmpl));
    }
    return 0;
}
