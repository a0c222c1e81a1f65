// Times one re-render of the dialog's thumbnail: the saved proxy copied into
// the picture block and the lens recipe run over it, as the dialog does after
// every change (no progress, no cancel polls), on the plugin library's band
// threads. Prints the best and the worst of the repetitions per lens and
// brightness; a re-render has one 60 Hz frame, 16.7 ms.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/bench/Seconds.h"
#include "hostapi/SupportLibrary.h"
#include "render/glare/FlareRecipes.h"

namespace {

struct Bands {
    PIThreadSet set;
};

void Bind(FlareEngine& e, Bands& bands)
{
    FlareSurroundings& s = e.surroundings;
    s.context = &bands;
    s.BandCount = [](void* c) { return PIThreadsGetNumThreads(((Bands*)c)->set); };
    s.BandBlock = [](void* c, int32 i) { return PIThreadsGetParamsPtr(((Bands*)c)->set, i); };
    s.RunBands = [](void* c, FlareBandRoutine routine) {
        const PIThreadSet set = ((Bands*)c)->set;
        PIThreadsDoShared(PIThreadsGetNumThreads(set), set, routine);
    };
    s.Random = [](void*) { return Random(); };
}

// The engine's painter with the time of each kind of call summed: streaks,
// profile builds, disc draws.
class TimingPainter : public EngineFlarePainter {
public:
    using EngineFlarePainter::EngineFlarePainter;
    double streaks = 0, profiles = 0, discs = 0;

    template <class F>
    void Timed(double& sum, F call)
    {
        const double start = Seconds();
        call();
        sum += Seconds() - start;
    }
    void DiscProfile(float r, int16 a, int16 b, int16 c, int16 m) override { Flush(); Timed(profiles, [&] { EngineFlarePainter::DiscProfile(r, a, b, c, m); }); }
    void SoftDiscProfile(float r, int16 a, int16 b, int16 c, int16 m, int16 e) override { Flush(); Timed(profiles, [&] { EngineFlarePainter::SoftDiscProfile(r, a, b, c, m, e); }); }
    void RingProfile(float r, int16 a, int16 b, int16 c, int16 m, int16 e) override { Flush(); Timed(profiles, [&] { EngineFlarePainter::RingProfile(r, a, b, c, m, e); }); }
    void RisingDiscProfile(float r, int16 a, int16 b, int16 c) override { Flush(); Timed(profiles, [&] { EngineFlarePainter::RisingDiscProfile(r, a, b, c); }); }
    void GlowProfile(float r, int16 a, int16 b, int16 c, int16 m) override { Flush(); Timed(profiles, [&] { EngineFlarePainter::GlowProfile(r, a, b, c, m); }); }
    void DrawDisc(float x, float y, float r) override { Flush(); Timed(discs, [&] { EngineFlarePainter::DrawDisc(x, y, r); }); }
    void DrawNoisyDisc(float x, float y, float r) override { Flush(); Timed(discs, [&] { EngineFlarePainter::DrawNoisyDisc(x, y, r); }); }
    // Streaks are painted when the painter flushes them, before the next build or draw.
    void Flush() { Timed(streaks, [&] { EngineFlarePainter::Flush(); }); }
};

}  // namespace

int main(int argc, char** argv)
{
    // The largest picture the dialog's item holds, and that of a square image.
    // --size W H: the engine alone on a full-size area of that size instead
    // (profiles of the full-size length), for comparison with the host's figure.
    int32 reps = 50, fullWidth = 0, fullHeight = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--size") && i + 2 < argc) {
            fullWidth = std::atoi(argv[++i]);
            fullHeight = std::atoi(argv[++i]);
        }
    }
    struct Size { int32 width, height; };
    std::vector<Size> sizes = {{224, 128}, {128, 128}};
    if (fullWidth > 0 && fullHeight > 0)
        sizes = {{fullWidth, fullHeight}};
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::vector<uint8> screen(kScreenTableBytes);
    BuildScreenTable(screen.data());
    for (int32 workers : {1, (int32)info.dwNumberOfProcessors}) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", (int)workers);
        SetEnvironmentVariableA("LUMORA_WORKERS", text);
        Bands bands{PIThreadsInit(kFlareBandBlockBytes)};
        for (const auto& size : sizes) {
            const int32 rowBytes = size.width * 3, bytes = rowBytes * size.height;
            std::vector<uint8> saved(bytes), picture(bytes);
            for (int32 i = 0; i < bytes; ++i)
                saved[i] = (uint8)(i * 7 + i / rowBytes * 13);
            for (int16 lens = lensZoom; lens <= lensPrime105; ++lens)
                for (int16 brightness : {100, 300}) {
                    const int32 length = fullWidth ? FullSizeProfileLength(size.width, brightness * 0.01f) : 30 * size.width;
                    std::vector<uint8> profiles((size_t)4 * length);
                    FlareEngine e;
                    e.dialogPending = 1;
                    e.screen = screen.data();
                    Bind(e, bands);
                    FlareRenderRecord record{};
                    record.lensType = lens;
                    record.rows = (int16)size.height;
                    record.columns = (int16)size.width;
                    record.rowStride = rowBytes;
                    record.columnStride = 3;
                    record.pixels = picture.data();
                    record.brightness = brightness * 0.01f;
                    record.centreX = record.centreY = 0.4f;
                    double best = 1e30, worst = 0, inStreaks = 0, inProfiles = 0, inDiscs = 0;
                    for (int32 r = 0; r < reps; ++r) {
                        const double start = Seconds();
                        std::memcpy(picture.data(), saved.data(), bytes);
                        e.result = 0;
                        e.phase = streakFromStart;
                        SetFlareProfiles(e, profiles.data(), profiles.data() + length, profiles.data() + 2 * length,
                                         length);
                        TimingPainter painter(e, record);
                        RunFlareRecipe(record, painter);
                        painter.Flush();
                        const double elapsed = Seconds() - start;
                        if (elapsed < best) {
                            inStreaks = painter.streaks;
                            inProfiles = painter.profiles;
                            inDiscs = painter.discs;
                        }
                        best = std::min(best, elapsed);
                        worst = std::max(worst, elapsed);
                    }
                    std::printf("%s %dx%d lens %d brightness %d workers=%d: %.2f ms best (streaks %.1f, profiles %.1f, "
                                "discs %.1f), %.2f ms worst of %d\n",
                                fullWidth ? "engine" : "thumbnail", size.width, size.height, lens, brightness, workers,
                                best * 1000.0, inStreaks * 1000.0, inProfiles * 1000.0, inDiscs * 1000.0, worst * 1000.0, reps);
                }
        }
        PIThreadsEndThreads(bands.set);
    }
    return 0;
}
