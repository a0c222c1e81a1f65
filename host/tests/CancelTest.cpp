// Every filter module answers the host's cancel: it polls on every tile or
// stripe it is handed, and on a large image with the cancel set from its
// k-th poll it is handed at most one more, ends the run cancelled, gives back
// what the run took and runs again afterwards.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/DescriptorText.h"
#include "host/LayeredWriter.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

constexpr int32 kSide = 8192;

const char* const kModules[] = {
    "halfinvert.dll", "bulge.dll",  "squeeze.dll", "vortex.dll", "radial.dll",   "gust.dll",         "offsetmap.dll",
    "slabs.dll",      "blocks.dll", "undulate.dll", "skew.dll",  "edgeblur.dll", "alternatives.dll",
    "texture.dll",
};

// The polls after which the host answers "stop": the first, an early and a
// later one, so that a module is caught whether it polls before, between or
// inside its tiles.
const int32 kCancelPolls[] = {1, 3, 17};

std::string ModuleName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    return name.substr(0, name.find('.'));
}

// One image for the whole suite (a cancelled run may leave it part-filtered,
// which changes nothing for the next one): ramps across and down, and a
// checker of 16-pixel squares, so that every filter finds edges and
// smooth areas.
HostImage& LargeImage()
{
    static HostImage image = [] {
        HostImage made = HostImage::make(kSide, kSide, plugInModeRGBColor, 3);
        for (int32 y = 0; y < kSide; ++y) {
            uint8* p = made.row(y);
            for (int32 x = 0; x < kSide; ++x, p += 3) {
                p[0] = (uint8)(x * 255 / (kSide - 1));
                p[1] = (uint8)(y * 255 / (kSide - 1));
                p[2] = ((x >> 4) ^ (y >> 4)) & 1 ? 224 : 32;
            }
        }
        return made;
    }();
    return image;
}

// The file a module reads beside the image: for the displacement filter a
// map that moves every pixel (a diagonal ramp in both planes), so that it
// does all its work; for the texture fill a grey ramp of the same size, so
// that an 8192-pixel side is 128 tiles.
std::string RampFile(int16 colourMode)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path =
        std::string(folder) + (colourMode == plugInModeGrayScale ? "cancel_texture.lud" : "cancel_map.lud");
    LayeredImage map;
    map.rows = map.columns = 64;
    map.channels = colourMode == plugInModeGrayScale ? 1 : 3;
    map.colourMode = colourMode;
    map.planes.assign((size_t)map.channels * 64 * 64, 128);
    for (int32 y = 0; y < 64; ++y)
        for (int32 x = 0; x < 64; ++x) {
            map.plane(0)[y * 64 + x] = (uint8)(x * 4);
            if (map.channels > 1)
                map.plane(1)[y * 64 + x] = (uint8)(y * 4);
        }
    std::string error;
    EXPECT_TRUE(WriteLayeredFile(path, map, LayeredFileOptions(), error)) << error;
    return path;
}

// Watches a run from inside its record: after the parameters selector the
// test's procedures stand in for CancelCheckProc and AdvanceStateProc and
// pass every call on to the host's. Deliveries are the continue calls (each
// preceded by the host handing over the requested areas) and the
// AdvanceStateProc calls.
struct RunWatch {
    CancelCheckProc hostCancel = nullptr;
    AdvanceStateProc hostAdvance = nullptr;
    int32 cancelFrom = 0;
    volatile LONG polls = 0;
    volatile LONG advances = 0;
    int32 continuesReturned = 0;
    int16 lastSelector = -1;
    int32 deliveriesAtCancel = -1;   // deliveries made when the cancel poll was answered
    DWORD hostThread = 0;            // the thread that runs the module's selectors
    volatile LONG foreignPolls = 0;  // polls from any other thread
    // Deliveries the module went past without a poll: the current one has
    // been polled since it was handed over.
    volatile LONG polledSinceDelivery = 0;
    int32 unpolledDeliveries = 0;

    int32 DeliveriesSoFar() const
    {
        // A poll after start returned comes from within a continue call
        // (or finish, after the last delivery).
        return advances + (lastSelector >= filterSelectorStart ? continuesReturned + 1 : 0);
    }
    void EndDelivery()
    {
        if (!InterlockedExchange(&polledSinceDelivery, 0))
            ++unpolledDeliveries;
    }
    void Install(RunOptions& options);
};

RunWatch* gWatch = nullptr;

Boolean PIAPI WatchedCancel()
{
    RunWatch& w = *gWatch;
    const Boolean stop = w.hostCancel();
    InterlockedExchange(&w.polledSinceDelivery, 1);
    if (GetCurrentThreadId() != w.hostThread)
        InterlockedIncrement(&w.foreignPolls);
    if (InterlockedIncrement(&w.polls) == w.cancelFrom)
        w.deliveriesAtCancel = w.DeliveriesSoFar();
    return stop;
}

int16 PIAPI WatchedAdvance()
{
    RunWatch& w = *gWatch;
    InterlockedIncrement(&w.advances);
    if (w.lastSelector >= filterSelectorStart)
        w.EndDelivery();
    return w.hostAdvance();
}

void RunWatch::Install(RunOptions& options)
{
    gWatch = this;
    hostThread = GetCurrentThreadId();
    options.afterSelector = [this](int16 selector, FilterRecord& record) {
        if (selector == filterSelectorParameters) {
            hostCancel = record.CancelCheckProc;
            hostAdvance = record.AdvanceStateProc;
            record.CancelCheckProc = &WatchedCancel;
            if (record.AdvanceStateProc)
                record.AdvanceStateProc = &WatchedAdvance;
        }
        if (selector == filterSelectorStart)
            polledSinceDelivery = 0;   // the first continue's delivery starts here
        if (selector == filterSelectorContinue) {
            ++continuesReturned;
            EndDelivery();
        }
        lastSelector = selector;
    };
}

class CancelOfEveryModule : public ::testing::TestWithParam<const char*> {
protected:
    ModuleHarness harness{GetParam()};
    RunOptions base;

    void SetUp() override
    {
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        const bool texture = std::string(GetParam()) == "texture.dll";
        std::string paths;
        for (const ScriptParameter& p : harness.Module().Entries()[0].parameters)
            if (p.type == typeAlias)
                paths += (paths.empty() ? "" : " ") + DescriptorCodeText(p.key) + "=\"" +
                         RampFile(texture ? plugInModeGrayScale : plugInModeRGBColor) + "\"";
        if (!paths.empty())
            base.parameters = harness.Parameters(paths);
        base.closeModalWindows = true;   // a message box must not wait for a person
    }
};

TEST_P(CancelOfEveryModule, StopsWithinOneMoreTileOfTheCancel)
{
    // A small run first, so that what the module keeps for its life is
    // allocated before the counts are taken.
    HostImage small = MakeRgb(64, 48);
    ASSERT_EQ(harness.Run(small, base).result, 0);
    const int32 blocks = PIMemoryLiveBlocks();

    for (int32 k : kCancelPolls) {
        SCOPED_TRACE("cancel from poll " + std::to_string(k));
        RunWatch watch;
        watch.cancelFrom = k;
        RunOptions options = base;
        options.cancelFromCall = k;
        watch.Install(options);
        const RunReport report = harness.Run(LargeImage(), options);
        gWatch = nullptr;

        ASSERT_GE(report.cancelChecks, k) << "the module polled " << report.cancelChecks << " times in the whole run";
        EXPECT_TRUE(report.result == resultAlreadyReported || report.result == userCanceledErr)
            << "result " << report.result << " at selector " << report.failedSelector;
        EXPECT_EQ(watch.foreignPolls, 0) << "polled from a worker thread";
        const int32 continues = (int32)std::count(report.selectors.begin(), report.selectors.end(),
                                                  (int16)filterSelectorContinue);
        const int32 deliveries = continues + (int32)watch.advances;
        ASSERT_GE(watch.deliveriesAtCancel, 0);
        EXPECT_LE(deliveries - watch.deliveriesAtCancel, 1)
            << deliveries << " deliveries in all, " << watch.deliveriesAtCancel << " when the cancel was answered";
        EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
        EXPECT_EQ(PIThreadsLiveWorkers(), 0);
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
        EXPECT_EQ(harness.Host().LiveBuffers(), 0);

        HostImage again = MakeRgb(64, 48, 2);
        EXPECT_EQ(harness.Run(again, base).result, 0) << "the run after the cancelled one";
    }
}

// Without a cancel, every tile or stripe handed over is followed by a poll
// before the next one (or the run's end), however quickly it was done.
TEST_P(CancelOfEveryModule, PollsOnEveryDelivery)
{
    HostImage image = MakeSampleImage(2048, 2048);
    RunWatch watch;
    RunOptions options = base;
    watch.Install(options);
    const RunReport report = harness.Run(image, options);
    gWatch = nullptr;
    ASSERT_EQ(report.result, 0);
    const int32 continues =
        (int32)std::count(report.selectors.begin(), report.selectors.end(), (int16)filterSelectorContinue);
    EXPECT_EQ(watch.unpolledDeliveries, 0)
        << "of " << continues + watch.advances << " deliveries; " << report.cancelChecks << " polls";
    EXPECT_EQ(watch.foreignPolls, 0) << "polled from a worker thread";
}

INSTANTIATE_TEST_SUITE_P(AllModules, CancelOfEveryModule, ::testing::ValuesIn(kModules), ModuleName);

}  // namespace
