// Times the host's own operations through its routine tables inside the host
// (no file I/O, no Wine start-up in the figures): the 5 x 5 box blur and the
// histogram on generated grey and RGB images, with no extension and through
// parallel at chosen thread counts (best of 5), checking that every output
// is the same; then the cost of one split of N rows of 16 bytes beside a
// bare round of the same events (set, wait, reset) between plain threads.
// Then the resize of an S x S RGB image to half its sides (Lanczos 3) and an
// S/2 x S/2 RGBA layer blended over RGB; with --link, S/2 x S/2 16-bit
// colours through the profile's table with the host's own slot 6 and with
// profiler's. It can also write the images as PNG for the peers' timings.
//   lumoraextbench [--size S] [--threads 1,8,0] [--write folder] [--ops blur,resize,blend]
//                  [--link profile.icc]
//   (threads 0: every processor; ops: blur (with the histogram), resize, blend; default all)

#include <emmintrin.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "host/IccLink.h"
#include "host/ImageOps.h"
#include "host/ImportPatch.h"
#include "host/Paths.h"
#include "host/RoutineTables.h"
#include "host/bench/Seconds.h"

namespace {

// The processor count the patched module is told; 0 leaves the real figure in place. The Parallel
// constructor sets it before the module's startup call, and ForcedSystemInfo reads it on each
// call.
int gProcessors = 0;
// Filled by PatchImport through the last argument the Parallel constructor passes.
// ForcedSystemInfo calls through it, so it has to be set before the replacement can be reached.
void(WINAPI* gRealGetSystemInfo)(LPSYSTEM_INFO) = nullptr;

// The real function fills the whole structure first, then only the processor count is overwritten.
// With gProcessors at 8 on a 16-processor machine the caller reads 8, and every other field stays
// true.
void WINAPI ForcedSystemInfo(LPSYSTEM_INFO info)
{
    gRealGetSystemInfo(info);
    if (gProcessors > 0)
        info->dwNumberOfProcessors = (DWORD)gProcessors;
}

// Both calls in main come before the first Parallel is built, so this is the machine's own count:
// the one printed in the heading and put in place of a thread count of 0.
int Processors()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return (int)info.dwNumberOfProcessors;
}

// Cuts the program's path at its last backslash, without keeping it: C:\bench\tool.exe gives
// C:\bench. Callers therefore add "\\plugins\\..." with a leading backslash.
std::string ModuleFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.find_last_of('\\'));
}

// parallel started over the host's tables with n threads; the host's own
// routines back in the tables after.
struct Parallel {
    HMODULE module = nullptr;
    ExtensionEntryProc entry = nullptr;
    // One copy of the pointers for each table in the host's list, in list order; the destructor
    // pairs them up again by the same index, so the list must keep its order in between.
    std::vector<std::vector<void*>> kept;
    // The startup call's answer. It stays at -1 when the library does not load, so main's check on
    // the blur runs stops there instead of timing the host's own routines under parallel's name.
    int16 result = -1;
    // The order matters: the tables are copied while they still hold the host's routines, and the
    // processor count and the import patch are in place before startup, so a count read during
    // startup is already n. An n of 0 would switch the forcing off; main has replaced zeros by
    // then.
    explicit Parallel(int n)
    {
        BottleneckList* list = HostBottleneckList();
        for (int32 t = 0; t < list->count; ++t)
            kept.emplace_back(list->entries[t].table, list->entries[t].table + list->entries[t].count);
        module = LoadLibraryA((ModuleFolder() + "\\plugins\\parallel.dll").c_str());
        if (!module)
            return;
        gProcessors = n;
        PatchImport(module, "kernel32.dll", "GetSystemInfo", (void*)&ForcedSystemInfo, (void**)&gRealGetSystemInfo);
        entry = (ExtensionEntryProc)(void*)GetProcAddress(module, "ENTRYPOINT1");
        int32 data = 0;
        entry(kExtensionStartup, list, &data, &result);
    }
    // Undoes the constructor: shutdown is called while the module's code is still loaded, then the
    // library is released and the saved pointers go back. No table routine may be called between
    // the release and the copy. One Parallel must end before the next begins, or the second would
    // save the first one's routines as the host's.
    ~Parallel()
    {
        if (entry) {
            int32 data = 0;
            int16 r = 0;
            entry(kExtensionShutdown, nullptr, &data, &r);
        }
        if (module)
            FreeLibrary(module);
        BottleneckList* list = HostBottleneckList();
        for (int32 t = 0; t < list->count; ++t)
            std::copy(kept[t].begin(), kept[t].end(), list->entries[t].table);
    }
};

// setup runs before each timed run, outside the time.
double Best(int runs, const std::function<void()>& work, const std::function<void()>& setup = nullptr)
{
    // Larger than any real time, so the first run always replaces it. The minimum is kept because
    // interruptions can only lengthen a run.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        const double start = Seconds();
        work();
        best = std::min(best, Seconds() - start);
    }
    return best;
}

// A diagonal ramp with noise of 0 to 15 on top, cut to a byte. At x = 32, y = 16 the ramp gives 48
// / 16 = 3, so the byte lies between 3 and 18; at x + y = 4096 the ramp has reached 256 and starts
// again from 0. x counts bytes, not pixels. The seed is fixed, so equal arguments give equal
// images, which the resize part relies on when it leaves rgb.png to the blur part.
HostImage Generated(int32 size, int16 planes)
{
    HostImage image = HostImage::make(size, size, planes == 1 ? plugInModeGrayScale : plugInModeRGBColor, planes);
    uint32 seed = 49;
    for (int32 y = 0; y < size; ++y) {
        uint8* p = image.row(y);
        for (int32 x = 0; x < size * planes; ++x) {
            // A linear congruential step, wrapping modulo 2^32. Its high bits vary best, so the
            // noise is taken from the top four.
            seed = seed * 1664525u + 1013904223u;
            p[x] = (uint8)((x + y) / 16 + (seed >> 28));
        }
    }
    return image;
}

// The bare protocol: n-1 threads wait on start events, reset them, set done
// events; the caller sets, waits and resets, as a split does.
struct BareRound {
    int workers;
    std::vector<HANDLE> start, done, threads;
    // Set before the start events are raised for the last time; a worker looks at it right after
    // waking, so it leaves instead of answering another round.
    volatile bool stop = false;
    struct Arg {
        BareRound* round;
        int index;
    };
    // Sized once in the constructor and never grown, since each thread holds a pointer to its own
    // element.
    std::vector<Arg> args;
    static DWORD WINAPI Worker(LPVOID p)
    {
        Arg* a = (Arg*)p;
        for (;;) {
            WaitForSingleObject(a->round->start[a->index], INFINITE);
            if (a->round->stop)
                return 0;
            // The events are manual-reset, so the worker must clear its start event before it
            // reports done. The other way round, the caller could raise the next start first and
            // have it wiped out here, and both sides would then wait for ever.
            ResetEvent(a->round->start[a->index]);
            SetEvent(a->round->done[a->index]);
        }
    }
    explicit BareRound(int n) : workers(n - 1), args(n - 1)
    {
        // All events exist before the first thread starts: workers index these vectors, and a
        // push_back meanwhile could move the storage under them.
        for (int i = 0; i < workers; ++i) {
            start.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            done.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        }
        for (int i = 0; i < workers; ++i) {
            args[i] = {this, i};
            threads.push_back(CreateThread(nullptr, 0, Worker, &args[i], 0, nullptr));
        }
    }
    void Round()
    {
        for (int i = 0; i < workers; ++i)
            SetEvent(start[i]);
        // Waits for all workers, which needs at least one handle and at most 64
        // (MAXIMUM_WAIT_OBJECTS). The counts used in main, 2, 8 and 15, give 1, 7 and 14 workers.
        WaitForMultipleObjects((DWORD)workers, done.data(), TRUE, INFINITE);
        for (int i = 0; i < workers; ++i)
            ResetEvent(done[i]);
    }
    ~BareRound()
    {
        // No round may be running here. The threads are joined before any handle is closed,
        // because they wait on those events until they leave.
        stop = true;
        for (int i = 0; i < workers; ++i)
            SetEvent(start[i]);
        WaitForMultipleObjects((DWORD)workers, threads.data(), TRUE, INFINITE);
        for (HANDLE h : threads) CloseHandle(h);
        for (HANDLE h : start) CloseHandle(h);
        for (HANDLE h : done) CloseHandle(h);
    }
};

// With an even number of runs this is the upper of the two middle values: 2000 runs give
// times[1000]. Unlike a mean, it is hardly moved by a few rounds the scheduler held up. runs must
// be at least 1.
double MedianMicroseconds(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = Seconds();
        work();
        times.push_back(Seconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] * 1e6;
}

// The blend's memory traffic without its arithmetic: each byte of the image
// gets its layer byte added and every alpha byte is read, in 16-byte SSE2
// steps, the rows split into n bands on plain threads. Its time is the
// floor the memory puts under the blend at n threads.
struct StreamingPass {
    uint8 *image = nullptr;
    const uint8 *layer = nullptr, *alpha = nullptr;
    size_t rows = 0, rowBytes = 0, alphaBytes = 0;
    // Rows first up to but not including last. seen takes the result of the alpha reads, so that
    // those loads feed something.
    struct Band {
        StreamingPass* pass;
        size_t first, last;
        uint32 seen;
    };
    static void RunBand(Band& b)
    {
        const StreamingPass& p = *b.pass;
        __m128i seen = _mm_setzero_si128();
        for (size_t y = b.first; y < b.last; ++y) {
            uint8* d = p.image + y * p.rowBytes;
            const uint8* s = p.layer + y * p.rowBytes;
            // Whole 16-byte steps only. At the default size a row is 12288 image bytes, or 768
            // steps, and 4096 alpha bytes, or 256. The addition wraps in each byte, so the pass
            // can be repeated on the same buffer.
            for (size_t x = 0; x + 16 <= p.rowBytes; x += 16)
                _mm_storeu_si128((__m128i*)(d + x), _mm_add_epi8(_mm_loadu_si128((const __m128i*)(d + x)),
                                                                  _mm_loadu_si128((const __m128i*)(s + x))));
            const uint8* a = p.alpha + y * p.alphaBytes;
            for (size_t x = 0; x + 16 <= p.alphaBytes; x += 16)
                seen = _mm_or_si128(seen, _mm_loadu_si128((const __m128i*)(a + x)));
        }
        b.seen = (uint32)_mm_cvtsi128_si32(seen);
    }
    static DWORD WINAPI Worker(LPVOID band)
    {
        RunBand(*(Band*)band);
        return 0;
    }
    // The calling thread takes band 0, so n bands need n - 1 new threads. Starting and joining
    // them happens inside the call, and so inside the time Best measures.
    void Run(int n)
    {
        std::vector<Band> bands((size_t)n);
        std::vector<HANDLE> threads;
        // Each band ends where the next begins, so every row falls in exactly one even when n does
        // not divide them: 10 rows over 4 bands are cut at 0, 2, 5, 7 and 10.
        for (int i = 0; i < n; ++i)
            bands[i] = {this, rows * i / n, rows * (i + 1) / n, 0};
        for (int i = 1; i < n; ++i)
            threads.push_back(CreateThread(nullptr, 0, Worker, &bands[i], 0, nullptr));
        RunBand(bands[0]);
        if (!threads.empty())
            WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, INFINITE);
        for (HANDLE h : threads)
            CloseHandle(h);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int32 size = 8192;
    std::vector<int> counts = {1, 8, 0};
    std::string folder, ops = "blur,resize,blend", linkFile;
    // Options are read as pairs of name and value, hence the step of two; a last argument without
    // a partner is not looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--ops")
            ops = argv[i + 1];
        else if (a == "--link")
            linkFile = WindowsPath(argv[i + 1]);
        else if (a == "--size")
            size = std::atoi(argv[i + 1]);
        else if (a == "--write")
            folder = WindowsPath(argv[i + 1]);
        else if (a == "--threads") {
            counts.clear();
            std::stringstream in(argv[i + 1]);
            std::string n;
            while (std::getline(in, n, ','))
                counts.push_back(std::atoi(n.c_str()));
        } else {
            std::fprintf(stderr, "usage: lumoraextbench [--size S] [--threads 1,8,0] [--write folder] [--ops ...]\n");
            return 2;
        }
    }
    // Done before anything is timed, so the printed N is the real count. atoi also gives 0 for
    // text that is no number, which then means every processor too.
    for (int& n : counts)
        if (n == 0)
            n = Processors();
    std::printf("%dx%d, %d processors, best of 5 (seconds)\n", size, size, Processors());
    for (int16 planes : {1, 3}) {
        if (ops.find("blur") == std::string::npos)
            break;
        const HostImage image = Generated(size, planes);
        const char* kind = planes == 1 ? "grey" : "RGB";
        if (!folder.empty()) {
            std::string error;
            if (!SavePng(folder + "\\" + (planes == 1 ? "grey.png" : "rgb.png"), image, error))
                std::fprintf(stderr, "%s\n", error.c_str());
        }
        std::string error;
        TableBlur blur;
        TableHistogram count;
        if (!blur.Prepare(image, 5, error) || !count.Prepare(image, 255, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::vector<uint32> referenceCounts(1536), histogram(1536);
        const double blurDirect = Best(5, [&] { blur.Run(); });
        // A copy, not a reference: the parallel runs write into the same blur.out, and the
        // comparison needs the direct result unchanged.
        const PixelBuffer reference = blur.out.pixels;
        const double histDirect = Best(5, [&] {
            std::fill(referenceCounts.begin(), referenceCounts.end(), 0);
            count.Run(referenceCounts.data());
        });
        std::printf("%-5s direct          blur %.3f  histogram %.3f\n", kind, blurDirect, histDirect);
        for (int n : counts) {
            // Lives for one pass of the loop, so the host's routines are back in the tables before
            // the next count starts.
            Parallel parallel(n);
            if (parallel.result != 0 && parallel.result != kExtensionSingleThread) {
                std::printf("parallel start-up: %d\n", (int)parallel.result);
                return 1;
            }
            // Wiped so that a blur that wrote nothing cannot pass as identical on the strength of
            // the previous output.
            std::fill(blur.out.pixels.begin(), blur.out.pixels.end(), 0);
            const double blurred = Best(5, [&] { blur.Run(); });
            const double hist = Best(5, [&] {
                // Cleared inside the timed work, as in the direct case, so both times carry the
                // same extra cost and their ratio stays fair.
                std::fill(histogram.begin(), histogram.end(), 0);
                count.Run(histogram.data());
            });
            const bool same = blur.out.pixels == reference && histogram == referenceCounts;
            std::printf("%-5s parallel N=%-3d blur %.3f (%.1fx)  histogram %.3f (%.1fx)  %s\n", kind, n, blurred,
                        blurDirect / blurred, hist, histDirect / hist, same ? "identical" : "DIFFERENT");
        }
    }
    // One operation direct, then through parallel at each count: best of 5.
    auto timed = [&](const char* name, const std::function<void()>& run, const std::function<const PixelBuffer&()> result,
                     const std::function<void()>& setup) {
        const double direct = Best(5, run, setup);
        // Copied before the first parallel run, because result() refers to the buffer that run
        // writes again.
        const PixelBuffer reference = result();
        std::printf("%-28s direct          %.3f\n", name, direct);
        for (int n : counts) {
            Parallel parallel(n);
            const double t = Best(5, run, setup);
            std::printf("%-28s parallel N=%-3d %.3f (%.1fx)  %s\n", name, n, t, direct / t,
                        result() == reference ? "identical" : "DIFFERENT");
        }
    };
    if (ops.find("resize") != std::string::npos) {
        const HostImage image = Generated(size, 3);
        std::string error;
        TableResize resize;
        if (!resize.Prepare(image, size / 2, size / 2, ResampleKernel::lanczos3, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // With blur among the operations the first part has already written the same generated
        // image under this name.
        if (!folder.empty() && ops.find("blur") == std::string::npos && !SavePng(folder + "\\rgb.png", image, error))
            std::fprintf(stderr, "%s\n", error.c_str());
        // The return type has to be spelled out: a plain lambda would return a copy of the buffer,
        // and the std::function would then hand back a reference to a temporary already gone.
        timed("resize RGB to half, Lanczos 3", [&] { resize.Run(); }, [&]() -> const PixelBuffer& { return resize.out.pixels; },
              nullptr);
    }
    if (ops.find("blend") != std::string::npos) {
        const int32 side = size / 2;
        const HostImage base = Generated(side, 3);
        HostImage layer = HostImage::make(side, side, plugInModeRGBColor, 3, 1);
        // Random bytes fill the alpha plane as well as the colours, so the blend meets opacities
        // across the whole range.
        uint32 seed = 50;
        for (size_t i = 0; i < layer.pixels.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            layer.pixels[i] = (uint8)(seed >> 24);
        }
        std::string error;
        if (!folder.empty() && (!SavePng(folder + "\\base.png", base, error) || !SavePng(folder + "\\layer.png", layer, error)))
            std::fprintf(stderr, "%s\n", error.c_str());
        TableBlend blend;
        if (!blend.Prepare(base, layer, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // The image copied afresh before each run, outside its time: the table routine alone.
        timed("blend RGBA layer over RGB", [&] { blend.Blend(); }, [&]() -> const PixelBuffer& { return blend.out.pixels; },
              [&] { blend.Reset(); });
        // The floor under it: the same bytes through memory with no arithmetic.
        PixelBuffer image((size_t)side * side * 3), colour(image.size()), alpha((size_t)side * side);
        StreamingPass pass = {image.data(), colour.data(), alpha.data(), (size_t)side, (size_t)side * 3, (size_t)side};
        // The image counts twice, being read and written. That makes 6 + 3 + 1 = 10 bytes a pixel,
        // about 0.168 GB for a side of 4096.
        const double bytes = (double)(image.size() * 2 + colour.size() + alpha.size());
        // One thread comes first whatever --threads says, since its time is the base of the
        // printed factors; a 1 in the list is not run again. A list of 8 alone gives 1, 8.
        std::vector<int> floorCounts = {1};
        for (int n : counts)
            if (n != 1)
                floorCounts.push_back(n);
        double one = 0;
        for (int n : floorCounts) {
            const double t = Best(5, [&] { pass.Run(n); });
            // Keeps the first time, the one for a single thread, for all later rows.
            one = one > 0 ? one : t;
            std::printf("%-28s plain N=%-6d %.3f (%.1fx)  %.1f GB/s\n", "memory floor of the blend", n, t, one / t,
                        bytes / t / 1e9);
        }
    }
    if (!linkFile.empty()) {
        std::vector<uint8> bytes;
        FILE* f = OpenFile(linkFile, "rb");
        if (f) {
            uint8 buffer[65536];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                bytes.insert(bytes.end(), buffer, buffer + got);
            std::fclose(f);
        }
        IccLink link;
        std::string error;
        if (!ReadIccLink(bytes.data(), bytes.size(), link, error)) {
            std::fprintf(stderr, "%s: %s\n", linkFile.c_str(), error.c_str());
            return 1;
        }
        const size_t count = (size_t)(size / 2) * (size / 2);
        // Three values in for each colour, link.outputs values out. Both timings read the same
        // colours and write the same buffer, so each hash has to be taken before the next
        // conversion.
        std::vector<uint16> colours(count * 3), converted(count * (size_t)link.outputs);
        uint32 seed = 120;
        for (uint16& c : colours) {
            seed = seed * 1664525u + 1013904223u;
            c = (uint16)(seed >> 16);
        }
        // FNV-1a over the converted values: the same figure before and after a change to either side.
        auto hash = [&] { return (unsigned)Fnv1a((const uint8*)converted.data(), converted.size() * sizeof(uint16)); };
        const double own = Best(3, [&] { ConvertThroughLink(link, colours.data(), count, converted.data()); });
        std::printf("%d x %d 16-bit colours through the link, the host's slot 6: %.3f  (results %08x)\n", size / 2,
                    size / 2, own, hash());
        BottleneckList* list = HostBottleneckList();
        std::vector<std::vector<void*>> kept;
        for (int32 t = 0; t < list->count; ++t)
            kept.emplace_back(list->entries[t].table, list->entries[t].table + list->entries[t].count);
        HMODULE profiler = LoadLibraryA((ModuleFolder() + "\\plugins\\profiler.dll").c_str());
        // When the library does not load, entry is null and result keeps its -1, so the check
        // below reports it and ends the program.
        const auto entry = profiler ? (ExtensionEntryProc)(void*)GetProcAddress(profiler, "ENTRYPOINT1") : nullptr;
        int32 data = 0;
        int16 result = -1;
        if (entry)
            entry(kExtensionStartup, list, &data, &result);
        if (result != 0) {
            std::fprintf(stderr, "profiler start-up: %d\n", (int)result);
            return 1;
        }
        const double tetrahedral = Best(3, [&] { ConvertThroughLink(link, colours.data(), count, converted.data()); });
        std::printf("%d x %d 16-bit colours through the link, profiler:          %.3f  (results %08x)\n", size / 2,
                    size / 2, tetrahedral, hash());
        // The host's routines must be back before the split timing: Parallel saves whatever the
        // tables hold as the host's own, and would otherwise carry pointers into the released
        // profiler.
        for (int32 t = 0; t < list->count; ++t)
            std::copy(kept[t].begin(), kept[t].end(), list->entries[t].table);
        FreeLibrary(profiler);
    }
    if (ops.find("blur") == std::string::npos)
        return 0;
    std::printf("split of N rows x 16 bytes beside a bare set/wait/reset round (median of 2000, microseconds)\n");
    for (int n : {2, 8, 15}) {
        double split = 0;
        {
            // In a block of its own, so the module is shut down and the tables restored before the
            // bare threads start and are timed.
            Parallel parallel(n);
            std::vector<uint8> a(16 * n), b(16 * n);
            // Fetched after the Parallel above is built, so that the pointer is the one in the
            // table once the extension has started. A pointer taken earlier would time the host's
            // own routine.
            void* routine = HostRoutineTable(kTableFilt)[5];
            split = MedianMicroseconds(2000, [&] {
                ((KernelRowsRoutine)routine)((uint32)a.data(), (uint32)b.data(), (uint32)n, 16, 16, 16);
            });
        }
        BareRound bare(n);
        const double round = MedianMicroseconds(2000, [&] { bare.Round(); });
        std::printf("N=%-3d split %.1f  bare %.1f  (%.2fx)\n", n, split, round, split / round);
    }
    return 0;
}
