// The object layer on one file, timed inside: the open plus every object
// number's cross-reference entry; the open plus the type of every object
// number; the open plus every object parsed and printed
// (streams as their dictionaries); and the same with every stream's raw
// bytes read and hashed. Each is run `rounds` times; the fastest, the
// median and the slowest round are printed in milliseconds.
// Usage: ObjectBench FILE [rounds] [budget]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tools/ObjectDump.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: ObjectBench FILE [rounds] [budget]\n");
        return 1;
    }
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const uint32_t budget = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)) : 200000;
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, budget);
    struct Phase {
        const char* name;
        DumpMode mode;
    };
    const Phase phases[] = {
        {"open + entries", DumpMode::Entries},
        {"open + types", DumpMode::Types},
        {"open + objects", DumpMode::Objects},
        {"open + objects + stream bytes", DumpMode::ObjectsAndStreams},
    };
    std::string out;
    out.reserve(64u << 20);
    int status = 0;
    for (const Phase& phase : phases) {
        std::vector<double> times;
        size_t printed = 0;
        for (int round = 0; round < rounds && status == 0; ++round) {
            const auto start = std::chrono::steady_clock::now();
            status = DumpDocument(argv[1], phase.mode, out);
            const auto end = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            printed = out.size();
        }
        if (status)
            break;
        std::sort(times.begin(), times.end());
        printf("%-32s min %9.2f ms  median %9.2f ms  max %9.2f ms  (%zu bytes printed)\n", phase.name, times.front(),
               times[times.size() / 2], times.back(), printed);
    }
    TavStoreTerminate();
    QSAtomTableFree();
    return status;
}
