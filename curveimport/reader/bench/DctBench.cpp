// JPEG files decoded through the reader's DCT layer: the best of ROUNDS
// decodes of each, in megapixels per second.
// Usage: curveimport_dct_bench ROUNDS FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "curveimport/reader/ImportFilters.h"
#include "curveimport/reader/tools/MemoryInput.h"

// Times the DCT layer over whole files held in memory, so disk reads stay out of the figures. For
// each file it builds the layer chain, drains it and takes it down again ROUNDS times, and prints
// the shortest round. A bad argument count or a file that can't be opened ends the program with 2,
// an import error with 1.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int rounds = std::atoi(argv[1]);
    for (int f = 2; f < argc; ++f) {
        std::FILE* file = std::fopen(argv[f], "rb");
        if (!file)
            return 2;
        std::string bytes;
        char chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.append(chunk, n);
        std::fclose(file);
        MemoryInput input(std::move(bytes));
        input.Install();
        double best = 1e30;
        int64_t decoded = 0;
        for (int r = 0; r < rounds; ++r) {
            // The clock starts before the base layer opens, so setup and teardown count too.
            const auto start = std::chrono::steady_clock::now();
            StreamLayer* base = nullptr;
            StreamLayer* top = nullptr;
            // Reset each round, so the rate uses one decode's bytes and not their sum.
            decoded = 0;
            const int32_t code = ImportRun([&] {
                base = OpenBaseLayer();
                top = PushNamedFilter(base, "DCT", NullCell());
                static char buffer[1 << 16];
                for (int32_t n; (n = LayerRead(top, buffer, sizeof buffer)) > 0;)
                    decoded += n;
                PopLayersTo(top, base);
                FreeBaseLayer(base);
            });
            if (code) {
                std::fprintf(stderr, "%s: import error %d\n", argv[f], code);
                return 1;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds < best)
                best = seconds;
        }
        // For example, 6,000,000 bytes out in 0.02 s print as 20.0 ms and 300.0 MB out/s.
        std::printf("%-28s %8.1f ms  %7.1f MB out/s\n", argv[f], best * 1000, decoded / best / 1e6);
    }
    return 0;
}
