// curveimport-dump: a PDF file as curveimport's reader sees it.
//   curveimport-dump FILE            the page count, then per page its
//                                    MediaBox, CropBox (inherited) and Rotate
//   curveimport-dump --content N FILE  page N's content streams, decoded,
//                                    one after the other, to standard output
//   curveimport-dump --dct FILE      FILE decoded as DCTDecode data (a
//                                    JPEG file) to standard output
//   --page N                         the page count and page N only
//   --repeat K                       the whole reading K times, the mean
//                                    time of one on standard error
// Exit status 1 with the import error code on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/ImportFilters.h"
#include "curveimport/reader/tools/MemoryInput.h"

namespace {

// Loads a whole file into memory, hands it to the reader as its input and prints page data or
// decoded bytes. All reader work happens inside ImportRun, whose return code becomes the message
// and exit status. A document must be opened and a page selected before its boxes, rotation or
// contents are asked for. The functions that open layers pair the work with a cleanup step that
// takes down only what was opened, and main clears the operand stack and closes the document after
// every pass.
double Points(int32_t fixed)
{
    return fixed / 65536.0;
}

// Prints the corners in the order of a PDF rectangle: left, bottom, right, top.
void PrintBox(int32_t page, const char* name, const FixedBox& box)
{
    std::printf("Page %d %s: %.2f %.2f %.2f %.2f\n", page, name, Points(box.left), Points(box.bottom),
                Points(box.right), Points(box.top));
}

void WriteStream(ImportDocument* document, const ImportCell& stream)
{
    // Set by OpenStreamData to the layer its own layers stand on. The cleanup pops down to it and
    // leaves it in place for the next stream.
    StreamLayer* below = nullptr;
    StreamLayer* top = nullptr;
    ImportProtected(
        [&] {
            top = OpenStreamData(document, stream, &below);
            char buffer[16384];
            for (;;) {
                const int32_t n = LayerRead(top, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
            }
        },
        [&] {
            // Still null when opening failed, in which case there is nothing to pop.
            if (top)
                PopLayersTo(top, below);
        });
}

// Contents may be one stream or an array of them, directly or through a reference. Any other kind
// writes nothing, so a page without contents gives empty output.
void DumpContent(ImportDocument* document, int32_t page)
{
    SelectPage(document, page);
    // OpResolve works on the operand stack, hence the push before it and the pop after it.
    PushCell(DictLookup(document->page, "Contents"));
    OpResolve();
    ImportCell contents = PopCell();
    if (CellKind(contents) == kCellArray) {
        for (int32_t i = 0; i < CellCount(contents); ++i) {
            // The array goes on the stack anew for each element, borrowed so that contents still
            // holds it for the next round. The streams are written with no separator between them.
            PushCell(BorrowCell(contents));
            GetResolved(i);
            WriteStream(document, PopCell());
        }
    } else if (CellKind(contents) == kCellStream) {
        WriteStream(document, contents);
    }
}

// The whole input through the DCT layer.
void DumpDct()
{
    // Opened before the protected part: if this fails, there is no layer to release yet.
    StreamLayer* base = OpenBaseLayer();
    StreamLayer* top = nullptr;
    ImportProtected(
        [&] {
            top = PushNamedFilter(base, "DCTDecode", NullCell());
            char buffer[16384];
            for (int32_t n; (n = LayerRead(top, buffer, sizeof buffer)) > 0;)
                std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        },
        [&] {
            // The filter layers read from the base, so they go first.
            if (top)
                PopLayersTo(top, base);
            FreeBaseLayer(base);
        });
}

}  // namespace

int main(int argc, char** argv)
{
    // Zero means not given for both page options. Pages count from 1, and atoi turns text that is
    // no number into 0, which therefore counts as not given too.
    int32_t contentPage = 0;
    int32_t onlyPage = 0;
    int repeat = 1;
    bool dct = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value is recognised only if another argument follows; as the last
        // argument it is taken for the file name. With several file names the last one wins.
        if (std::strcmp(argv[i], "--content") == 0 && i + 1 < argc)
            contentPage = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc)
            onlyPage = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--dct") == 0)
            dct = true;
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else
            path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: curveimport-dump [--content N | --dct] [--page N] [--repeat K] FILE\n");
        // Status 2 marks a bad command line or a file that cannot be opened, as distinct from 1
        // for an import error.
        return 2;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return 2;
    }
    std::string bytes;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    std::fclose(file);
    MemoryInput input(std::move(bytes));
    // Needs no document, so the header search and the page and repeat options play no part here.
    if (dct) {
        input.Install();
        const int32_t code = ImportRun([] { DumpDct(); });
        if (code)
            std::fprintf(stderr, "%s: import error %d\n", path, code);
        return code ? 1 : 0;
    }

    // The header's offset, as the import entry finds it.
    const size_t header = input.bytes.find("%PDF-1.");
    // With 12 bytes before the header, the input is installed with offset 12. A header that is
    // missing or starts after byte 1000 gives offset 0.
    input.Install(header == std::string::npos || header > 1000 ? 0 : static_cast<int32>(header));

    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int pass = 0; pass < repeat && status == 0; ++pass) {
        // Kept outside the run so that the cleanup below can reach it after an error.
        ImportDocument* document = nullptr;
        // Boxes are read in every pass but printed only in the last, so repeats do the same
        // reading without repeating the listing.
        const bool print = pass == repeat - 1;
        status = ImportRun([&] {
            document = OpenDocument();
            const int32_t count = CountPages(document);
            if (contentPage > 0) {
                DumpContent(document, contentPage);
                return;
            }
            if (print)
                std::printf("Pages: %d\n", count);
            // Both ends are the same for a single page. Otherwise the range is 1 to count, which
            // is empty for a document without pages.
            const int32_t first = onlyPage > 0 ? onlyPage : 1;
            const int32_t last = onlyPage > 0 ? onlyPage : count;
            for (int32_t page = first; page <= last; ++page) {
                SelectPage(document, page);
                const FixedBox media = PageBox(document, kPageMediaBox);
                const FixedBox crop = PageBox(document, kPageCropBox);
                const int32_t rotate = PageRotate(document);
                if (print) {
                    PrintBox(page, "MediaBox", media);
                    PrintBox(page, "CropBox", crop);
                    // The rotation is fixed-point; the shift drops the 16 fraction bits, so 90 <<
                    // 16 prints as 90.
                    std::printf("Page %d Rotate: %d\n", page, rotate >> 16);
                }
            }
        });
        // A run of its own, so it also happens after a failed reading. Its result is not stored,
        // and status keeps the code of the reading.
        ImportRun([&] {
            DropAndFreeStack();
            CloseDocument(document);
        });
    }
    if (repeat > 1) {
        // The clock spans whole passes, so the mean includes opening and closing the document but
        // not loading the file.
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / repeat;
        std::fprintf(stderr, "%.2f ms per reading\n", ms);
    }
    if (status) {
        std::fprintf(stderr, "%s: import error %d\n", path, status);
        return 1;
    }
    return 0;
}
