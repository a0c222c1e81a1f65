// The word finder's benchmark: 100 generated text pages of 58 lines of 12
// words (69,600 words) in Helvetica. Writes their PDF (for pdftotext
// -bbox beside it), makes each page's glyph runs with the test kit before
// timing, and times the finder alone over them: every run added, the
// page's last line ended and its words freed. Prints the best of ROUNDS.
// Usage: pdflib_words_bench OUT.pdf [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/tests/GlyphRunKit.h"
#include "pdflib/tests/PdfBuilder.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

constexpr int kPages = 100, kLines = 58, kWords = 12;
const char* const kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// The seed is fixed, so repeated runs time the same text. The alphabet has no parentheses or
// backslashes, which lets PagesPdf put the text into a PDF string without escapes.
std::vector<std::vector<GlyphShow>> MakePages()
{
    std::mt19937 random(35);
    const std::string letters = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLU";
    std::vector<std::vector<GlyphShow>> pages(kPages);
    for (auto& page : pages) {
        for (int line = 0; line < kLines; ++line) {
            GlyphShow show;
            show.size = 10;
            show.tm[4] = 40;
            show.tm[5] = 760 - 12.5 * line;
            for (int w = 0; w < kWords; ++w) {
                if (w)
                    show.text += ' ';
                // About one word in ten is a number such as 907.42 and one in ten ends in a comma;
                // the rest are plain runs of 2 to 7 letters.
                const int kind = static_cast<int>(random() % 10);
                if (kind == 0) {
                    show.text += std::to_string(random() % 1000) + "." + std::to_string(random() % 100);
                } else {
                    const int length = 2 + static_cast<int>(random() % 6);
                    for (int i = 0; i < length; ++i)
                        show.text += letters[random() % letters.size()];
                    if (kind == 1)
                        show.text += ',';
                }
            }
            page.push_back(show);
        }
    }
    return pages;
}

// References count on objects being numbered by their place in bodies, from 1: catalog 1, page
// tree 2, font 3, then for page i the page at 4 + 2i and its content at 5 + 2i. Page 99 thus uses
// 202 and 203. A body added before the pages would shift them all.
std::string PagesPdf(const std::vector<std::vector<GlyphShow>>& pages)
{
    std::string kids;
    for (int i = 0; i < kPages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>",
                                       kFont};
    for (int i = 0; i < kPages; ++i) {
        std::string content;
        for (const GlyphShow& show : pages[i]) {
            char head[96];
            std::snprintf(head, sizeof head, "BT /F0 %g Tf 1 0 0 1 %g %g Tm (", show.size, show.tm[4], show.tm[5]);
            content += head + show.text + ") Tj ET\n";
        }
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * i) +
                         " 0 R /Resources << /Font << /F0 3 0 R >> >> >>");
        // Length counts the content alone; the newline before endstream is not part of it.
        bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return PdfBuilder::Simple(bodies);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pdflib_words_bench OUT.pdf [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const auto pages = MakePages();
    if (!ToolWriteFile(argv[1], PagesPdf(pages))) {
        std::fprintf(stderr, "pdflib_words_bench: cannot write %s\n", argv[1]);
        return 1;
    }
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0)
        return 1;
    // A document with just the font backs the kit. The finder is not fed from the PDF written
    // above; its runs are made from the same GlyphShow records.
    GlyphPage fontPage;
    fontPage.fonts = {kFont};
    const std::string pdf = GlyphPagePdf(fontPage);
    QSMemFileSysPut("font.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
    char path[] = "font.pdf";
    double best = 1e9;
    uint32_t words = 0;
    const QSErrorCode code = QSGuarded([&] {
        PDDoc* doc = PDDocOpen(path, QSMemFileSys(), nullptr, 1);
        GlyphRunKit kit(doc, fontPage);
        PDWordFinder finder = doc->wordFinder;
        // 16.16 coordinates in the order left, top, right, bottom: the 612 x 792 page that
        // PagesPdf also writes.
        finder->clip = QSFixedRect{0, 792 << 16, 612 << 16, 0};
        kit.AddDecodes(finder);
        for (int round = 0; round < rounds; ++round) {
            // Runs are made anew for each round, before the clock starts, so their construction
            // stays out of the time.
            std::vector<std::vector<PDGlyphRun*>> runs(kPages);
            for (int p = 0; p < kPages; ++p)
                for (const GlyphShow& show : pages[p])
                    runs[p].push_back(kit.Run(show));
            // Reset per round, so the count printed at the end is one round's and not the sum.
            words = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int p = 0; p < kPages; ++p) {
                for (PDGlyphRun* run : runs[p])
                    PDWordFinderAddRun(finder, run);
                PDWordFinderEndLine(finder);
                // The count has to be read before the words are freed.
                words += PDWordFinderWordCount(finder);
                PDWordFinderFreeWords(finder, p);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The shortest round is kept, as the one least disturbed by other work.
            best = seconds < best ? seconds : best;
        }
        PDDocClose(doc);
    });
    // The library is shut down on the failing path too, before the code is looked at.
    QSLibraryTerminate();
    if (code) {
        std::fprintf(stderr, "pdflib_words_bench: error %08X\n", code);
        return 1;
    }
    std::printf("finder: %.4f s for %d pages, %u words (best of %d)\n", best, kPages, words, rounds);
    return 0;
}
