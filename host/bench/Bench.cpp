// Times a filter inside the host stand-in on a generated RGB image (no file
// I/O, no Wine start-up in the figure) and prints megapixels per second with
// one worker and with all workers.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/HostImage.h"
#include "host/HostServices.h"
#include "host/ModuleLoader.h"
#include "hostapi/PIPlugin.h"

namespace {

double Seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumorabench <module> [--entry n] [--size N] [--reps n] [--workers 1,8] [Key=Value ...]\n");
        return 2;
    }
    std::string moduleName = argv[1], params;
    int32 size = 4096, reps = 5;
    size_t entryIndex = 0;
    std::vector<int32> workerCounts;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) size = std::atoi(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--entry" && i + 1 < argc) entryIndex = (size_t)std::atoi(argv[++i]);
        else if (a == "--workers" && i + 1 < argc) {
            for (const char* p = argv[++i]; *p;) {
                workerCounts.push_back(std::max(1, std::atoi(p)));
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        }
        else params += (params.empty() ? "" : " ") + a;
    }
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string folder = std::string(exe, n);
    folder = folder.substr(0, folder.find_last_of("\\/") + 1) + "plugins\\";
    std::string file = moduleName.find_first_of("\\/:") != std::string::npos ? moduleName : folder + moduleName;
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".dll") != 0)
        file += ".dll";

    std::string error;
    LoadedModule module;
    if (!module.Load(file, error) || entryIndex >= module.Entries().size()) {
        std::fprintf(stderr, "%s\n", error.empty() ? "no such entry" : error.c_str());
        return 1;
    }
    const ModuleEntry& entry = module.Entries()[entryIndex];
    Handle parameters = nullptr;
    if (!params.empty() && !(parameters = ParametersFromText(entry, params, error))) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const HostImage source = MakeSampleImage(size, size);
    const double megapixels = (double)size * size / 1e6;
    SYSTEM_INFO info;
    GetSystemInfo(&info);

    std::unique_ptr<FilterHost> host = MakeFilterHost();
    ModuleState state;
    if (workerCounts.empty())
        workerCounts = {1, (int32)info.dwNumberOfProcessors};
    for (int32 workers : workerCounts) {
        RunOptions options;
        options.workers = workers;
        options.parameters = parameters;
        double best = 1e30;
        for (int32 r = 0; r < reps; ++r) {
            HostImage image = source;
            const double start = Seconds();
            RunReport report = RunModule(*host, module, entryIndex, state, image, options);
            const double elapsed = Seconds() - start;
            if (report.result != 0) {
                std::fprintf(stderr, "run failed: %d\n", report.result);
                return 1;
            }
            best = std::min(best, elapsed);
        }
        std::printf("%s %dx%d workers=%d: %.1f MP/s (%.1f ms)\n", moduleName.c_str(), size, size, workers,
                    megapixels / best, best * 1000.0);
    }
    if (parameters)
        DisposeHandle(parameters);
    return 0;
}
