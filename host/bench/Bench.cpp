// Times a filter inside the host stand-in on a generated RGB image (no file
// I/O, no Wine start-up in the figure) and prints megapixels per second with
// one worker and with all workers. With --cancel it measures instead how
// quickly the filter answers the host's cancel. It also writes the files the
// peer tools of a benchmark read: the same sample image, and a displacement
// map as the host's layered-image file with a PNG copy of its pixels.

#include <emmintrin.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/HostImage.h"
#include "host/bench/Seconds.h"
#include "host/HostServices.h"
#include "host/LayeredWriter.h"
#include "host/ModuleLoader.h"
#include "host/ParameterText.h"
#include "host/Descriptors.h"
#include "hostapi/SupportLibrary.h"

namespace {

// A smooth two-way displacement map: red moves columns, green rows, each
// over its full range a few times across the map.
HostImage MakeDisplacementMap(int32 size)
{
    HostImage map = HostImage::make(size, size, plugInModeRGBColor, 3);
    const double turn = 6.283185307179586 * 3.0 / size;
    for (int32 y = 0; y < size; ++y) {
        uint8* p = map.row(y);
        for (int32 x = 0; x < size; ++x, p += 3) {
            p[0] = (uint8)(127.5 + 127.0 * std::sin(turn * x + 0.7 * std::cos(turn * y)));
            p[1] = (uint8)(127.5 + 127.0 * std::cos(turn * y + 0.7 * std::sin(turn * x)));
            p[2] = 128;
        }
    }
    return map;
}

// The sample with channels - 3 extra channels (a texture for bumps: the
// sample's luminance), as a document with extra channels has them.
HostImage WithExtraChannels(const HostImage& sample, int32 channels)
{
    if (channels <= sample.planes())
        return sample;
    const int16 extra = (int16)(channels - sample.planes());
    HostImage image = HostImage::make(sample.width, sample.height, sample.mode, sample.colourPlanes,
                                      sample.transparencyPlanes, (int16)(sample.otherMaskPlanes + extra));
    const int32 from = sample.planes(), to = image.planes();
    for (int32 y = 0; y < sample.height; ++y) {
        const uint8* in = sample.row(y);
        uint8* out = image.row(y);
        for (int32 x = 0; x < sample.width; ++x, in += from, out += to) {
            std::memcpy(out, in, from);
            const uint8 luminance = (uint8)((in[0] * 77 + in[1] * 150 + in[2] * 29) >> 8);
            std::memset(out + from, luminance, to - from);
        }
    }
    return image;
}

// The map as a grey texture: its first channel in every plane of the PNG
// (which the peers read as RGB) and alone in a greyscale layered file.
HostImage GreyOfFirstChannel(const HostImage& map)
{
    HostImage grey = map;
    for (int32 y = 0; y < grey.height; ++y)
        for (uint8* p = grey.row(y); p < grey.row(y) + grey.rowBytes(); p += 3)
            p[1] = p[2] = p[0];
    return grey;
}

int SaveFiles(const std::string& samplePath, const std::string& mapPath, const std::string& mapPngPath,
              int32 size, int32 mapSize, bool greyMap)
{
    std::string error;
    if (!samplePath.empty() && !SavePng(samplePath, MakeSampleImage(size, size), error)) {
        std::fprintf(stderr, "%s: %s\n", samplePath.c_str(), error.c_str());
        return 1;
    }
    if (!mapPath.empty()) {
        const HostImage map =
            greyMap ? GreyOfFirstChannel(MakeDisplacementMap(mapSize)) : MakeDisplacementMap(mapSize);
        LayeredImage layered = LayeredFromHostImage(map, greyMap ? 1 : 3);
        if (greyMap)
            layered.colourMode = plugInModeGrayScale;
        if (!WriteLayeredFile(mapPath, layered, LayeredFileOptions(), error) ||
            (!mapPngPath.empty() && !SavePng(mapPngPath, map, error))) {
            std::fprintf(stderr, "%s: %s\n", mapPath.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}

// The cancel of a timed run: the host's CancelCheckProc is replaced after the
// parameters selector by one that answers "stop" from a set moment on.
struct CancelClock {
    CancelCheckProc hostCancel = nullptr;
    double setAt = 0.0;        // when the person asks to stop
    double firstStop = 0.0;    // the first poll that answered it (0: none yet)
};
CancelClock gClock;

Boolean PIAPI ClockedCancel()
{
    gClock.hostCancel();   // the host keeps the count of polls
    const double now = Seconds();
    if (now < gClock.setAt)
        return 0;
    if (gClock.firstStop == 0.0)
        gClock.firstStop = now;
    return 1;
}

// Cancel latency: whole runs give the run's length; then every repetition
// is cancelled at cancelAt of that length. Printed are the times from the
// cancel, and from the first poll that saw it, to the run's return (worst and
// median over the repetitions).
int TimeCancel(FilterHost& host, const LoadedModule& module, size_t entryIndex, ModuleState& state,
               const HostImage& source, const std::string& moduleName, int32 workers, Handle parameters,
               int32 reps, double cancelAt)
{
    RunOptions options;
    options.workers = workers;
    options.parameters = parameters;
    options.closeModalWindows = true;
    // The shorter of two whole runs: the first also pays for first-touched
    // pages and starting threads.
    double length = 1e30, start = 0.0;
    RunReport report;
    for (int32 r = 0; r < 2; ++r) {
        HostImage whole = source;
        start = Seconds();
        report = RunModule(host, module, entryIndex, state, whole, options);
        length = std::min(length, Seconds() - start);
        if (report.result != 0) {
            std::fprintf(stderr, "run failed: %d\n", report.result);
            return 1;
        }
    }
    options.afterSelector = [](int16 selector, FilterRecord& record) {
        if (selector == filterSelectorParameters) {
            gClock.hostCancel = record.CancelCheckProc;
            record.CancelCheckProc = &ClockedCancel;
        }
    };
    std::vector<double> fromCancel, fromPoll;
    int32 finished = 0;
    int16 cancelResult = 0;
    for (int32 r = 0; r < reps; ++r) {
        HostImage image = source;
        start = Seconds();
        gClock.setAt = start + length * cancelAt;
        gClock.firstStop = 0.0;
        report = RunModule(host, module, entryIndex, state, image, options);
        const double end = Seconds();
        if (report.result == 0) {
            ++finished;
            continue;
        }
        cancelResult = report.result;
        fromCancel.push_back(end - gClock.setAt);
        fromPoll.push_back(gClock.firstStop > 0.0 ? end - gClock.firstStop : end - gClock.setAt);
    }
    std::printf("%s %dx%d workers=%d: whole run %.1f ms, cancelled at %.0f%%: ", moduleName.c_str(), source.width,
                source.height, workers, length * 1000.0, cancelAt * 100.0);
    if (fromCancel.empty()) {
        std::printf("never stopped early (%d runs finished)\n", finished);
        return 1;
    }
    std::sort(fromCancel.begin(), fromCancel.end());
    std::sort(fromPoll.begin(), fromPoll.end());
    std::printf("cancel to return %.1f ms worst, %.1f ms median; stopping poll to return %.1f ms worst (result %d",
                fromCancel.back() * 1000.0, fromCancel[fromCancel.size() / 2] * 1000.0, fromPoll.back() * 1000.0,
                cancelResult);
    if (finished)
        std::printf(", %d runs finished first", finished);
    std::printf(")\n");
    return 0;
}

// The yardstick of the filters' figures: one plain in-place pass over the
// sample's bytes on one thread (every byte read and written once, 16 at a
// time), about what the memory allows.
int TimeMemoryPass(int32 size, int32 reps)
{
    HostImage image = MakeSampleImage(size, size);
    uint8* bytes = image.pixels.data();
    const size_t count = image.pixels.size();
    const __m128i flip = _mm_set1_epi8(0x5A);
    double best = 1e30;
    for (int32 r = 0; r < reps; ++r) {
        const double start = Seconds();
        size_t i = 0;
        for (; i + 16 <= count; i += 16)
            _mm_storeu_si128((__m128i*)(bytes + i), _mm_xor_si128(_mm_loadu_si128((const __m128i*)(bytes + i)), flip));
        for (; i < count; ++i)
            bytes[i] = (uint8)(bytes[i] ^ 0x5A);
        best = std::min(best, Seconds() - start);
    }
    std::printf("memory pass %dx%d (check %u): %.1f MP/s (%.2f ms)\n", size, size, (unsigned)bytes[count / 2],
                (double)size * size / 1e6 / best, best * 1000.0);
    return 0;
}

const char kUsage[] =
    "usage: lumorabench <module> [--entry n] [--size N] [--reps n] [--workers 1,8] [--cancel [fraction]]\n"
    "                   [--channels n] [--scene <script>|@<file>] [Key=Value ...]\n"
    "       (--channels: the sample with extra channels up to n, its luminance in each)\n"
    "       (--cancel: cancel latency, each run cancelled at that fraction of a whole run, default 0.5)\n"
    "       lumorabench --memory-pass [--size N] [--reps n]   (one in-place pass over the sample's bytes)\n"
    "       lumorabench --save [--size N] [--sample <png>] [--map <lud> <png> [--map-size N] [--grey-map]]\n"
    "       (--grey-map: the map as one greyscale channel, a texture)\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string moduleName = argv[1], params;
    int32 size = 4096, reps = 5, mapSize = 512;
    std::string samplePath, mapPath, mapPngPath;
    size_t entryIndex = 0;
    std::vector<int32> workerCounts;
    double cancelAt = -1.0;   // below 0: time whole runs
    bool greyMap = false;
    std::string scene;   // a scene script for modules that take one
    int32 channels = 3;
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
        else if (a == "--sample" && i + 1 < argc) samplePath = argv[++i];
        else if (a == "--map" && i + 2 < argc) { mapPath = argv[++i]; mapPngPath = argv[++i]; }
        else if (a == "--map-size" && i + 1 < argc) mapSize = std::atoi(argv[++i]);
        else if (a == "--grey-map") greyMap = true;
        else if (a == "--scene" && i + 1 < argc) scene = argv[++i];
        else if (a == "--channels" && i + 1 < argc) channels = std::atoi(argv[++i]);
        else if (a == "--cancel") {
            cancelAt = 0.5;
            if (i + 1 < argc && (std::isdigit((unsigned char)argv[i + 1][0]) || argv[i + 1][0] == '.'))
                cancelAt = std::atof(argv[++i]);
        }
        else params += (params.empty() ? "" : " ") + a;
    }
    if (size < 1 || mapSize < 1 || channels < 1 || channels > 16 || (cancelAt >= 0.0 && !(cancelAt > 0.0 && cancelAt < 1.0))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!scene.empty() && scene[0] == '@') {
        FILE* f = std::fopen(scene.c_str() + 1, "rb");
        if (!f) {
            std::fprintf(stderr, "cannot read the scene script %s\n", scene.c_str() + 1);
            return 2;
        }
        std::string text;
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20);)
            text.append(chunk, got);
        std::fclose(f);
        scene = text;
    }
    if (moduleName == "--save")
        return SaveFiles(samplePath, mapPath, mapPngPath, size, mapSize, greyMap);
    if (moduleName == "--memory-pass")
        return TimeMemoryPass(size, reps);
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
    // A timed run never waits for a person: the files a module would ask
    // for are given and there (pictures handed over as layered files, as a
    // run's are), and any window it opens anyway is told and closed.
    PathParameterFiles files;
    {
        DescriptorList given;
        if (parameters)
            DescriptorListFromHandle(parameters, given);
        const bool ready = files.Prepare(entry, given, false, error);
        if (parameters)
            DisposeHandle(parameters);
        parameters = nullptr;
        if (!ready) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        if (!given.empty())
            parameters = DescriptorListToHandle(given);
    }
    const HostImage source = WithExtraChannels(MakeSampleImage(size, size), channels);
    const double megapixels = (double)size * size / 1e6;
    SYSTEM_INFO info;
    GetSystemInfo(&info);

    std::unique_ptr<FilterHost> host = MakeFilterHost();
    ModuleState state;
    if (workerCounts.empty())
        workerCounts = {1, (int32)info.dwNumberOfProcessors};
    int status = 0;
    for (int32 workers : workerCounts) {
        if (cancelAt >= 0.0) {
            status |= TimeCancel(*host, module, entryIndex, state, source, moduleName, workers, parameters, reps,
                                 cancelAt);
            continue;
        }
        RunOptions options;
        options.workers = workers;
        options.parameters = parameters;
        options.scene = scene;
        options.closeModalWindows = true;
        double best = 1e30;
        int32 requests = 0;
        for (int32 r = 0; r < reps; ++r) {
            HostImage image = source;
            const double start = Seconds();
            RunReport report = RunModule(*host, module, entryIndex, state, image, options);
            const double elapsed = Seconds() - start;
            if (report.result != 0 || !report.closedWindows.empty()) {
                std::fprintf(stderr, "run failed: %d\n", report.result);
                for (const std::string& window : report.closedWindows)
                    std::fprintf(stderr, "closed window %s\n", window.c_str());
                return 1;
            }
            best = std::min(best, elapsed);
            requests = report.advanceCalls;
        }
        if (!scene.empty())
            std::printf("%s host requests per run: %d\n", moduleName.c_str(), (int)requests);
        std::printf("%s %dx%d workers=%d: %.1f MP/s (%.1f ms)\n", moduleName.c_str(), size, size, workers,
                    megapixels / best, best * 1000.0);
    }
    if (parameters)
        DisposeHandle(parameters);
    return status;
}
