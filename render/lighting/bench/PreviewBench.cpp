// Times the lighting dialog's preview redraw (RenderPreview into the work
// area) for a preview of a large image: after a light change (the light sums
// are recomputed) and after a surface change (the cached sums are only
// recombined), flat and over a bump channel, with the default light and
// with 16 lights. Prints the median and the worst of the repetitions in ms.
//
//   lighting_preview_bench [--width 144] [--height 190] [--reps 200]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "host/bench/Seconds.h"
#include "render/lighting/Lighting.h"

namespace {

// Owns everything one timed configuration needs; the constructor builds it and the destructor
// takes it down. The set keeps a pointer to the record member beside it, so an object must stay
// where it was constructed.
struct Preview {
    LightSet set;
    FilterRecord record{};

    Preview(int width, int height, int16 channel, int lights)
    {
        ConstructLightSet(&set);
        set.filterRecord = &record;
        record.ImageMode = 3;
        record.SettingsHandle = NewHandle(sizeof(RenderRecord));
        // The dialog's geometry: the preview centred in a work area.
        const int areaWidth = width + 40, areaHeight = height + 40;
        set.previewStep = 28;
        set.previewWidth = (int16)width;
        set.previewHeight = (int16)height;
        set.previewLeft = (int16)(areaWidth / 2 - width / 2);
        set.previewTop = (int16)(areaHeight / 2 - height / 2);
        set.originX = (int16)(areaWidth / 2);
        set.originY = (int16)(areaHeight / 2);
        // The origin has to be set by now, because ResetLightSet copies it into light 0.
        ResetLightSet(&set);
        // Starts at 1 because the reset left one light. Lights go on a grid 20 apart around the
        // origin: i = 1 lands at (-10, -30) from it, i = 15 at (30, 30).
        for (int i = 1; i < lights; ++i)
            AddLightAt(&set, set.originX + (i % 4) * 20 - 30, set.originY + (i / 4) * 20 - 30);
        SetTextureChannel(&set, channel);
        if (AllocatePreviewBuffers(&set, areaWidth, areaHeight) != 0 || StartRenderThreads(&set) != 0) {
            fprintf(stderr, "no memory for the preview\n");
            exit(1);
        }
        uint8* source = static_cast<uint8*>(set.previewSourceMap.baseAddr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x)
                source[y * set.previewSourceMap.rowBytes + x] = (uint8)((x * 7 + y * 5) & 255);
        uint8* texture = static_cast<uint8*>(set.textureMap.baseAddr);
        // The margin of three samples on each side makes the buffer 6 larger both ways. Blocks of
        // 9 x 7 samples alternate between 30 and 220, so slopes occur at the block edges and flat
        // ground between them.
        for (int y = 0; y < height + 6; ++y)
            for (int x = 0; x < width + 6; ++x)
                texture[y * set.textureMap.rowBytes + x] = (uint8)(((x / 9) ^ (y / 7)) & 1 ? 220 : 30);
    }
    ~Preview()
    {
        EndRenderThreads(&set);
        FreeSampleCaches(&set);
        FreePreviewBuffers(&set);
        DestroyLights(&set);
        DisposeHandle(record.SettingsHandle);
    }
};

void Time(const char* label, int width, int height, int16 channel, int lights, bool lightChange, int reps)
{
    Preview preview(width, height, channel, lights);
    std::vector<double> times;
    // This untimed redraw allocates and fills the sample caches, so the timed ones start with
    // valid positions and sums.
    if (RenderPreview(&preview.set) != 0) {
        fprintf(stderr, "%s: the preview failed\n", label);
        exit(1);
    }
    for (int r = 0; r < reps; ++r) {
        if (lightChange) {
            Light& light = preview.set.lights[0];
            // x runs through -10 .. 9. InvalidateLight drops the sums but leaves the cached
            // positions valid.
            light.position.x = (int16)(r % 20 - 10);
            InvalidateLight(&light);
        } else {
            // Gloss enters when the sums are combined with the colours, so nothing is invalidated.
            preview.set.gloss = (int16)(r % 256);
        }
        const double start = Seconds();
        RenderPreview(&preview.set);
        times.push_back(Seconds() - start);
    }
    // Sorting puts the worst time last; for 200 repetitions the median is element 100, the upper
    // of the two middle ones.
    std::sort(times.begin(), times.end());
    printf("preview %dx%d %s: %.2f ms median, %.2f ms worst (%d redraws)\n", width, height, label,
           times[times.size() / 2] * 1000.0, times.back() * 1000.0, reps);
}

} // namespace

int main(int argc, char** argv)
{
    int width = 144, height = 190, reps = 200;
    // Arguments are taken in pairs of option and value. atoi gives 0 for text that is not a
    // number, which the range check below turns down.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--width")) width = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--height")) height = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--reps")) reps = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "usage: lighting_preview_bench [--width n] [--height n] [--reps n]\n");
            return 2;
        }
    }
    // At 4000 x 4000 the work area is 4040 wide, inside int16, and a bump sum cache takes 4000 *
    // 4000 * 4 * 16 = 1,024,000,000 bytes, inside AllocSampleCaches' limit.
    if (width < 1 || height < 1 || width > 4000 || height > 4000 || reps < 1) {
        fprintf(stderr, "lighting_preview_bench: width and height 1..4000, reps 1 or more\n");
        return 2;
    }
    Time("default light, light change", width, height, 0, 1, true, reps);
    Time("default light, surface change", width, height, 0, 1, false, reps);
    Time("bumps, light change", width, height, 4, 1, true, reps);
    Time("bumps, surface change", width, height, 4, 1, false, reps);
    Time("16 lights, light change", width, height, 0, 16, true, reps);
    Time("16 lights and bumps, light change", width, height, 4, 16, true, reps);
    return 0;
}
