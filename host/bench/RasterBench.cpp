// rasterbench SCENE...: the scene test parser drawing each scene at 150 dpi
// natively through the graphics port (no file written), the best of five
// runs in seconds. Built optimised and without sanitizers by
// host/bench/raster-bench.sh.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/tests/parsermodule/NativeRun.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rasterbench SCENE...\n");
        return 2;
    }
    hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        const std::string script = text.str();
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<raster::Page> page = RunSceneNatively(script, fonts, [](const double*) { return 150.0; });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!page) {
                std::fprintf(stderr, "%s: the scene did not draw\n", argv[i]);
                return 1;
            }
            best = seconds < best ? seconds : best;
        }
        std::printf("%s %.3f\n", argv[i], best);
    }
    return 0;
}
