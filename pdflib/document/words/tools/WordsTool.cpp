// pdfdoc-words DESCRIPTION [--pdf OUT]: the words the word finder makes of
// a described page (see GlyphRunKit.h), one a line: text, box (left,
// bottom, right, top in points), flags and offset in the page's text. With
// --pdf the page is also written as a PDF file (for the peers).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/tests/GlyphRunKit.h"
#include "pdflib/tools/ToolSupport.h"

int main(int argc, char** argv)
{
    const char* description = nullptr;
    const char* pdfOut = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pdf") == 0 && i + 1 < argc)
            pdfOut = argv[++i];
        else if (!description)
            description = argv[i];
        else
            description = nullptr, i = argc;
    }
    if (!description) {
        std::fprintf(stderr, "usage: pdfdoc-words DESCRIPTION [--pdf OUT]\n");
        return 2;
    }
    std::string text;
    if (!ToolReadFile(description, &text)) {
        std::fprintf(stderr, "pdfdoc-words: cannot read %s\n", description);
        return 1;
    }
    GlyphPage page;
    std::string error;
    if (!GlyphPageParse(text, &page, &error)) {
        std::fprintf(stderr, "pdfdoc-words: %s: %s\n", description, error.c_str());
        return 1;
    }
    const std::string pdf = GlyphPagePdf(page);
    if (pdfOut && !ToolWriteFile(pdfOut, pdf)) {
        std::fprintf(stderr, "pdfdoc-words: cannot write %s\n", pdfOut);
        return 1;
    }
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0) {
        std::fprintf(stderr, "pdfdoc-words: the library does not start\n");
        return 1;
    }
    QSMemFileSysPut("page.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
    std::string out;
    PDDoc* doc = nullptr;
    char path[] = "page.pdf";
    const QSErrorCode code = QSGuarded([&] {
        doc = PDDocOpen(path, QSMemFileSys(), nullptr, 1);
        GlyphRunKit kit(doc, page);
        PDWordFinder finder = doc->wordFinder;
        finder->clip = QSFixedRect{kQSFixedMin, kQSFixedMax, kQSFixedMax, kQSFixedMin};
        kit.AddDecodes(finder);
        kit.Feed(finder);
        out = GlyphWordsText(finder);
        PDWordFinderFreeWords(finder, -1);
    });
    if (doc)
        QSGuarded([&] { PDDocClose(doc); });
    QSLibraryTerminate();
    if (code) {
        ToolReport("pdfdoc-words", "cannot find the words of", description, code);
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}
