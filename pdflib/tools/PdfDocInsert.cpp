// pdfdoc-insert: pages of SOURCE appended to TARGET through the test kit's
// page insertion, the result saved as a classic PDF file.
//
// pdfdoc-insert [--no-font-merge] [--no-save] [--repeat N] TARGET SOURCE OUT [FIRST LAST]
//   FIRST, LAST   1-based pages of SOURCE (default: every page)
//   --no-save     insert only (OUT is not written); with --repeat N the
//                 insertion is timed over N fresh openings of both files
//                 (opening left out) and the time printed on stderr
// Exit status: 0 written, 1 usage, 2 a file could not be opened, 3 the
// insertion or the save failed (its code on stderr).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tests/InsertKit.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: pdfdoc-insert [--no-font-merge] [--no-save] [--repeat N] TARGET SOURCE OUT [FIRST LAST]\n");
    return 1;
}

void Report(const char* what, const char* path, QSErrorCode code)
{
    ToolReport("pdfdoc-insert", what, path, code);
}

PDDoc* OpenDoc(const char* path)
{
    return ToolOpenPDDoc("pdfdoc-insert", path);
}

}  // namespace

int main(int argc, char** argv)
{
    bool noFontMerge = false;
    bool save = true;
    long repeat = 1;
    const char* paths[3] = {nullptr, nullptr, nullptr};
    long range[2] = {0, 0};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-font-merge") {
            noFontMerge = true;
        } else if (argument == "--no-save") {
            save = false;
        } else if (argument == "--repeat" && i + 1 < argc) {
            repeat = strtol(argv[++i], nullptr, 10);
            if (repeat < 1 || repeat > 10000)
                return Usage();
        } else if (positional < 3 && !argument.empty() && argument[0] != '-') {
            paths[positional++] = argv[i];
        } else if (positional >= 3 && positional < 5) {
            char* end = nullptr;
            range[positional - 3] = strtol(argv[i], &end, 10);
            if (*end || range[positional - 3] < 1)
                return Usage();
            ++positional;
        } else {
            return Usage();
        }
    }
    if (positional != 3 && positional != 5)
        return Usage();
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0) {
        fprintf(stderr, "pdfdoc-insert: the library did not start\n");
        return 2;
    }
    int status = 0;
    double seconds = 0;
    int32_t inserted = 0;
    for (long round = 0; round < repeat && status == 0; ++round) {
        PDDoc* target = OpenDoc(paths[0]);
        PDDoc* source = target ? OpenDoc(paths[1]) : nullptr;
        if (!target || !source) {
            PDDocClose(target);
            status = 2;
            break;
        }
        const int32_t first = positional == 5 ? static_cast<int32_t>(range[0] - 1) : 0;
        const int32_t last = positional == 5 ? static_cast<int32_t>(range[1] - 1) : PDDocGetNumPages(source) - 1;
        const auto start = std::chrono::steady_clock::now();
        QSErrorCode code =
            QSGuarded([&] { inserted = PdfInsertPages(target, source, first, last, noFontMerge ? 1 : 0); });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code) {
            Report("cannot insert", paths[1], code);
            status = 3;
        } else if (save) {
            std::string out;
            code = QSGuarded([&] { out = PdfWriteClassic(target); });
            if (code) {
                Report("cannot save", paths[2], code);
                status = 3;
            } else if (!ToolWriteFile(paths[2], out)) {
                fprintf(stderr, "pdfdoc-insert: cannot write %s\n", paths[2]);
                status = 3;
            }
        }
        PDDocClose(source);
        PDDocClose(target);
    }
    QSLibraryTerminate();
    if (status)
        return status;
    printf("inserted %d\n", static_cast<int>(inserted));
    if (!save)
        fprintf(stderr, "%ld insertions in %.3f s: %.4f s each\n", repeat, seconds, seconds / repeat);
    return 0;
}
