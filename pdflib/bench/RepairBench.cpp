// Repair of one file, timed inside: the whole-file scan alone
// (TavDocRebuild, mode 0) and the open that falls back to it
// (TavDocOpenFromStm with repair allowed). Each is run `rounds` times; the
// fastest, the median and the slowest round are printed in milliseconds,
// with the count of objects found.
// Usage: pdflib_repair_bench FILE [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavRepair.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

uint32_t CountObjects(TavDoc* doc)
{
    uint32_t found = 0;
    for (uint32_t number = 1; number < doc->objCount; ++number)
        if (TavStoreGetEntry(doc, number, 1)->position > 0)
            ++found;
    return found;
}

int Run(const char* name, int rounds)
{
    QSFile* file = ToolOpenFile(name);
    if (!file)
        return 1;
    QSStm* stm = QSFileStmOpenRead(file, kQSFileStmDefaultBuffer);
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<double> times;
        uint32_t found = 0;
        for (int round = 0; round < rounds; ++round) {
            TavDoc* doc = TavDocNew(0);
            const auto start = std::chrono::steady_clock::now();
            if (phase == 0) {
                doc->stm = stm;
                TavDocRebuild(doc, kTavRebuildLastTrailer);
            } else {
                TavDocOpenFromStm(doc, stm, nullptr, 1, 0, 0);
            }
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            found = CountObjects(doc);
            TavDocFree(doc);
        }
        std::sort(times.begin(), times.end());
        printf("%-28s min %8.1f ms  median %8.1f ms  max %8.1f ms  (%u objects)\n",
               phase == 0 ? "repair scan (mode 0):" : "open falling back to repair:", times.front(),
               times[times.size() / 2], times.back(), static_cast<unsigned>(found));
    }
    QSStmClose(stm);
    QSFileClose(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pdflib_repair_bench FILE [rounds]\n");
        return 1;
    }
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    int status = 1;
    const QSErrorCode code = QSGuarded([&] {
        QSSupportInit();
        TavStoreInit(nullptr, nullptr, 200000);
        status = Run(argv[1], rounds);
        TavStoreTerminate();
        QSSupportTerminate();
    });
    if (code) {
        fprintf(stderr, "error 0x%08X\n", static_cast<unsigned>(code));
        return 2;
    }
    return status;
}
