// Writes the seed corpora of the copy and encoding-record fuzz targets into
// the folders given: documents laid out by the test kit with shared and
// mutual objects, streams, fonts with widths, encodings and embedded
// programs, subset names, annotations naming their pages and article beads;
// and Differences arrays (the first byte chooses the form, see the target).
// Usage: pdflib_insert_seeds COPY_FOLDER ENCODING_RECORD_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/tests/PdfBuilder.h"

namespace {

// Builds small PDF documents from literal object bodies and writes each to a file, then writes
// bare encoding objects behind a form byte. Each document has the same frame: the given bodies,
// the first of which is referred to as @2, then a content stream, then a page tree whose two pages
// both carry the caller's keys and so share what those name. Bodies refer to one another by
// position, so adding or moving one means renumbering the references.
std::string Pages(const std::vector<std::string>& objects, const std::string& pageKeys)
{
    PdfObjects file;
    for (const std::string& body : objects)
        file.add(body);
    const int content = file.addStream("", "BT /F1 12 Tf (seed) Tj ET");
    using N = PdfPageNode;
    // The content stream is added first because its number goes into the first page. The second
    // page has no MediaBox of its own and inherits the box and rotation of its inner node.
    PdfAddPageTree(&file, N::Node({N::Page("/MediaBox [0 0 100 100] /Contents @" + std::to_string(content) + " " + pageKeys),
                                   N::Node({N::Page(pageKeys)}, "/MediaBox [0 0 50 50] /Rotate 90")}));
    return file.build();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pdflib_insert_seeds COPY_FOLDER ENCODING_RECORD_FOLDER\n");
        return 1;
    }
    const std::string copy = argv[1], records = argv[2];
    const std::string fonts = "/Resources << /Font << /F1 @2 >> >>";
    PdfBuilder::WriteFile(copy + "/widths",
                          Pages({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 34 "
                                 "/Widths [250 0 300] /Encoding @3 >>",
                                 "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [32 /space /a 40 /b] >>"},
                                fonts));
    PdfBuilder::WriteFile(copy + "/subset",
                          Pages({"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Times /FontDescriptor @3 >>",
                                 "<< /Type /FontDescriptor /FontName /ABCDEF+Times /Flags 4 /FontFile2 @4 >>",
                                 "<< /Length 4 >>\nstream\nTRUE\nendstream"},
                                fonts));
    // /W shows both of its forms: CIDs 1 and 2 get widths 500 and 600, and 10 to 20 all get 700.
    PdfBuilder::WriteFile(copy + "/composite",
                          Pages({"<< /Type /Font /Subtype /Type0 /BaseFont /Ming /Encoding /Identity-H "
                                 "/DescendantFonts [@3] >>",
                                 "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Ming /W [1 [500 600] 10 20 700] "
                                 "/FontDescriptor @4 >>",
                                 "<< /Type /FontDescriptor /FontName /Ming /Flags 4 >>"},
                                fonts));
    // The bead @3 is its own next and previous, and @5 and @6 name each other. The five bodies and
    // the content stream come before the page tree, so another body would shift what @9 means.
    PdfBuilder::WriteFile(copy + "/links",
                          Pages({"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /P @9 >>",
                                 "<< /T @4 /N @3 /V @3 /R [0 0 1 1] /P @9 >>", "<< /Type /Thread /F @3 >>",
                                 "<< /Other @6 >>", "<< /Other @5 /Dest [@9 /Fit] >>"},
                                "/Annots [@2] /B [@3] /X @5"));
    // Each array names the next object twice, so following every reference anew would reach @5
    // eight times; the stream @6 names itself.
    PdfBuilder::WriteFile(copy + "/deep", Pages({"[@3 @3]", "[@4 @4]", "[@5 @5]", "<< /S @6 >>",
                                                 "<< /Length 3 /Filter /ASCIIHexDecode /Self @6 >>\nstream\n41>\nendstream"},
                                                "/Z @2"));
    // In "c" the code 1 is given twice, and /bigger would fall one past the largest 32-bit signed
    // value.
    const std::vector<std::pair<std::string, std::string>> differences = {
        {"a", "[0 /a /b 5 /c]"}, {"b", "[24 /x]"}, {"c", "[1 /a 1 /b 2147483647 /big /bigger]"},
        {"d", "[0 (string)]"},   {"e", "<< /Differences [32 /space] /BaseEncoding /MacRomanEncoding >>"},
    };
    // Matched to differences by index, so the two lists must keep the same length and order.
    const char forms[] = {'\0', '\2', '\1', '\1', '\1'};
    for (size_t i = 0; i < differences.size(); ++i)
        PdfBuilder::WriteFile(records + "/" + differences[i].first, std::string(1, forms[i]) + differences[i].second);
    return 0;
}
