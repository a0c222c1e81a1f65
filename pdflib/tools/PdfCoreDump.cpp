// pdfcore-dump: every object of a PDF file in one canonical form (the form
// is described in ObjectDump.h).
//
// pdfcore-dump [--budget BYTES] [--entries | --types] [--trailer] [--repeat N] FILE
//   --budget  the store's memory budget per document (at least 100,000)
//   --entries only every object number's cross-reference entry
//   --types   only the type of every object number (after the open)
//   --trailer a last line with the trailer's values the open kept
//   --repeat  open and walk the file N times, printing the last (timing)
// Exit status: 0 printed, 1 usage, 2 the file could not be opened.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tools/ObjectDump.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: pdfcore-dump [--budget BYTES] [--entries | --types] [--trailer] [--repeat N] FILE\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t budget = 0;
    DumpMode mode = DumpMode::ObjectsAndStreams;
    long repeat = 1;
    bool trailer = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--budget" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = strtoul(argv[++i], &end, 10);
            if (!end || *end || value == 0 || value > 0x7FFFFFFFul)
                return Usage();
            budget = static_cast<uint32_t>(value);
        } else if (argument == "--types") {
            mode = DumpMode::Types;
        } else if (argument == "--trailer") {
            trailer = true;
        } else if (argument == "--entries") {
            mode = DumpMode::Entries;
        } else if (argument == "--repeat" && i + 1 < argc) {
            repeat = strtol(argv[++i], nullptr, 10);
            if (repeat < 1 || repeat > 100000)
                return Usage();
        } else if (!path && argument.size() && argument[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path)
        return Usage();
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, budget ? budget : 200000);
    if (budget)
        TavStoreSetBudget(budget < kTavMinBudget ? kTavMinBudget : budget);
    std::string out;
    out.reserve(1 << 20);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long run = 0; run < repeat && status == 0; ++run)
        status = DumpDocument(path, mode, out, trailer);
    const auto end = std::chrono::steady_clock::now();
    if (repeat > 1)
        fprintf(stderr, "pdfcore-dump: %ld runs, %.3f ms each\n", repeat,
                std::chrono::duration<double, std::milli>(end - start).count() / static_cast<double>(repeat));
    fwrite(out.data(), 1, out.size(), stdout);
    TavStoreTerminate();
    QSAtomTableFree();
    return status;
}
