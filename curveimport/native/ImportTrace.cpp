// curveimport-trace: one page of a PDF imported natively into a callback
// table that writes each call, one a line; the result on stderr. With
// --repeat N the import runs N times without the trace and the mean time of
// one import (selectors 2, 4, 5 and 6) is printed.
// Usage: curveimport-trace [--page N] [--repeat N] file.pdf
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "curveimport/native/NativeImport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The process's processor time in milliseconds (user and system). On
// Windows clock() counts wall time, so the process times are asked for.
double ProcessorMs()
{
#ifdef _WIN32
    FILETIME created, exited, system, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &system, &user)) return 0;
    const auto ticks = [](const FILETIME& t) { return (double)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime); };
    return (ticks(system) + ticks(user)) / 10000.0;  // 100 ns ticks
#else
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    int32 page = 1;
    int repeat = 0;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--page") && i + 1 < argc) page = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: curveimport-trace [--page N] [--repeat N] file.pdf\n");
        return 2;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (!file) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return 2;
    }
    hostfonts::FontTechnology* fonts = nativeimport::DebianFonts();
    nativeimport::NativeImport run(bytes.str(), fonts);
    run.page = page;
    if (repeat > 0) {
        run.Run();  // the font technology's first look-ups out of the timing
        // The processor time beside the wall time: on a loaded machine the
        // wall time holds the waits for a processor too.
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessorMs();
        int16 result = 0;
        for (int i = 0; i < repeat; ++i) result = run.Run();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / repeat;
        const double cpuMs = (ProcessorMs() - cpuStart) / repeat;
        std::printf("%.3f ms an import, %.3f ms processor time (result %d, %lld callback calls)\n", ms, cpuMs, result,
                    (long long)nativeimport::Calls() / (repeat + 1));
        return result == 0 ? 0 : 1;
    }
    std::string trace;
    nativeimport::Trace() = &trace;
    const int16 result = run.Run();
    nativeimport::Trace() = nullptr;
    std::fputs(trace.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fprintf(stderr, "result %d (import error %d), page %d of %d\n", result, CurveImportLastError(), page,
                 run.pageCount);
    return result == 0 ? 0 : 1;
}
