// Lens flare through the real module in the host stand-in: the engine's own images,
// worker counts, large images, scripting parameters, host facilities,
// selections, cancelling and the picture of the default flare.

#include <gtest/gtest.h>
#include <windows.h>

#include <math.h>

#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"
#include "render/glare/FlareRecipes.h"
#include "render/glare/tests/FlareBuffers.h"

namespace {

HostImage Black(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    return image;
}

// Red across, green down, blue along the diagonal.
HostImage Gradient(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)(x * 255 / (width - 1));
            p[1] = (uint8)(y * 255 / (height - 1));
            p[2] = (uint8)((x + y) * 255 / (width + height - 2));
        }
    return image;
}

const char* const kLensCodes[4] = {"Zm", "PnVs", "Nkn", "Nkn1"};

class Glare : public ::testing::Test {
protected:
    ModuleHarness harness{"glare.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunScripted(HostImage& image, const std::string& parameters, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(parameters);
        // The 105 mm halo's grain starts from one random number per disc.
        PISetRandomSeed(20261227u);
        return harness.Run(image, options);
    }
};

// The module's flare for every worker count against the engine run here on
// a buffer of the test's own with the same random draws: the module adds
// only the host's rectangles, planes and bands, and a failure names the
// first pixel that differs. Set GLARE_SAVE_PNG to a folder to see them (a
// white core with rays and ghosts along the axis; the streak lens's blue
// bands; the 105 mm halo).
TEST_F(Glare, EveryLensAndWorkerCountPaintsAsTheEngine)
{
    struct Case {
        int16 lens;
        bool gradient;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {0, true}, {1, true}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        const int32 width = c.gradient ? 1000 : 512, height = c.gradient ? 700 : 384;
        const HostImage source = c.gradient ? Gradient(width, height) : Black(width, height);

        // The engine on the test's buffer, from the seed the run uses.
        FlareBench bench(width, height, FullSizeProfileLength(width, 1.0f));
        for (int32 y = 0; y < height; ++y)
            for (int32 x = 0; x < width; ++x)
                memcpy(bench.Pixel(x, y), source.at(x, y), 3);
        bench.record.lensType = c.lens;
        bench.record.brightness = 1.0f;
        bench.record.centreX = bench.record.centreY = 0.4f;
        bench.engine.surroundings.Random = [](void*) -> int16 { return Random(); };
        bench.engine.phase = streakFromStart;
        PISetRandomSeed(20261227u);
        RenderFlare(bench.record, bench.engine);
        ASSERT_TRUE(bench.CanariesIntact());

        for (int32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << kLensCodes[c.lens] << (c.gradient ? " gradient" : " black") << ", "
                                            << workers << " workers");
            HostImage image = source;
            RunOptions options;
            options.workers = workers;
            RunReport report = RunScripted(image, std::string("Brgh=100 FlrC=0.4,0.4 Lns=") + kLensCodes[c.lens], options);
            ASSERT_EQ(report.result, 0);
            if (getenv("GLARE_SAVE_PNG") && workers == 1) {
                std::string error;
                SavePng(std::string(getenv("GLARE_SAVE_PNG")) + "/" + kLensCodes[c.lens] +
                            (c.gradient ? "-gradient.png" : "-black.png"), image, error);
            }
            for (int32 y = 0; y < height; ++y)
                for (int32 x = 0; x < width; ++x)
                    for (int32 p = 0; p < 3; ++p)
                        ASSERT_EQ(image.at(x, y)[p], bench.At(x, y)[p]) << "at " << x << "," << y << " plane " << p;
        }
    }
}

TEST_F(Glare, LargeImageRunsToTheEnd)
{
    HostImage image = Black(9000, 8500);
    RunOptions options;
    options.memoryAvailable = 1 << 30;
    RunReport report = RunScripted(image, "Brgh=300 FlrC=0.4,0.4 Lns=Zm", options);
    ASSERT_EQ(report.result, 0);
    // The core at F is white; a far corner still gets the glow's edge or stays black.
    EXPECT_EQ(image.at(3600, 3400)[0], 255);
    EXPECT_EQ(image.at(3600, 3400)[2], 255);
    EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
}

TEST_F(Glare, ScriptedRunsSkipTheDialogAndPinBrightness)
{
    struct Case {
        const char* parameters;
        const char* brightness;
        const char* lens;
    } cases[] = {
        {"Brgh=5 FlrC=0.4,0.4 Lns=Zm", "10", "Zm"},
        {"Brgh=400 FlrC=0.3,0.7 Lns=Nkn", "300", "Nkn"},
        {"Brgh=120 FlrC=0.5,0.5 Lns=PnVs", "120", "PnVs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        HostImage image = Black(120, 90);
        RunReport report = RunScripted(image, c.parameters);
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(report.closedWindows.empty());
        EXPECT_EQ(harness.LastValue("Brgh"), c.brightness);
        EXPECT_EQ(harness.LastValue("Lns"), c.lens) << harness.LastParameters();
        int32 lit = 0;
        for (uint8 v : image.pixels)
            lit += v != 0;
        EXPECT_GT(lit, 0);
    }
}

TEST_F(Glare, UnknownLensCodeGivesThe105mmLens)
{
    HostImage image = Black(120, 90), expected = Black(120, 90);
    DescriptorList list;
    list.AddInteger(FourCC("Brgh"), 100);
    list.AddEnumerated(FourCC("Lns "), FourCC("Lns "), FourCC("Xyz "));
    Handle parameters = DescriptorListToHandle(list);
    RunOptions options;
    options.parameters = parameters;
    PISetRandomSeed(20261227u);
    ASSERT_EQ(harness.Run(image, options).result, 0);
    DisposeHandle(parameters);
    EXPECT_EQ(harness.LastValue("Lns"), "Nkn1") << harness.LastParameters();
    ASSERT_EQ(RunScripted(expected, "Brgh=100 Lns=Nkn1").result, 0);
    EXPECT_TRUE(image.pixels == expected.pixels);
}

TEST_F(Glare, RefusalsAnswerTheirCodes)
{
    // A point that is not one: the integer 5, an object without its vertical.
    DescriptorList integerPoint, halfPoint;
    integerPoint.AddInteger(FourCC("FlrC"), 5);
    DescriptorList members;
    members.AddFloat(FourCC("Hrzn"), 0.5);
    halfPoint.AddObject(FourCC("FlrC"), FourCC("Pnt "), members);
    struct Case {
        const char* what;
        const DescriptorList* list;
        int16 mode;
        bool noDisplay;
        int8 featureLevel;
        int16 result;
        int16 selector;
    } cases[] = {
        {"FlrC an integer", &integerPoint, plugInModeRGBColor, false, 1, filterBadParameters, filterSelectorPrepare},
        {"FlrC without its vertical", &halfPoint, plugInModeRGBColor, false, 1, filterBadParameters, filterSelectorPrepare},
        {"no DisplayProc", nullptr, plugInModeRGBColor, true, 1, resultAlreadyReported, filterSelectorParameters},
        {"feature level 0", nullptr, plugInModeRGBColor, false, 0, errPlugInHostInsufficient, filterSelectorParameters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = c.mode == plugInModeRGBColor ? Black(64, 48) : MakeImage(64, 48, c.mode, 1, 0);
        const HostImage before = image;
        RunOptions options;
        Handle parameters = c.list ? DescriptorListToHandle(*c.list) : harness.Parameters("Brgh=100");
        options.parameters = parameters;
        options.noDisplayProc = c.noDisplay;
        options.hostFeatureLevel = c.featureLevel;
        RunReport report = harness.Run(image, options);
        if (c.list)
            DisposeHandle(parameters);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.failedSelector, c.selector);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

TEST_F(Glare, StartRefusesImagesThatAreNotRgb)
{
    // The host itself refuses a grey document (the property list names RGB
    // alone), so start is called here with the record's mode changed.
    HostImage image = Black(64, 48);
    ASSERT_EQ(RunScripted(image, "Brgh=100").result, 0);
    FilterRecord& record = harness.Host().Record();
    for (int16 mode : {(int16)plugInModeGrayScale, (int16)4, (int16)9}) {
        SCOPED_TRACE(mode);
        record.ImageMode = mode;
        EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), filterSelectorStart), filterBadMode);
    }
    HostImage grey = MakeImage(64, 48, plugInModeGrayScale, 1, 0);
    EXPECT_EQ(RunScripted(grey, "Brgh=100").result, filterBadMode);
}

TEST_F(Glare, FeatheredSelectionAloneGetsTheFlare)
{
    HostImage image = Black(200, 150);
    const std::vector<uint8> mask = FeatheredDisc(200, 150, 80, 60, 40);
    RunOptions options;
    options.mask = &mask;
    ASSERT_EQ(RunScripted(image, "Brgh=150 FlrC=0.4,0.4 Lns=Zm", options).result, 0);
    int32 litInside = 0;
    for (int32 y = 0; y < 150; ++y)
        for (int32 x = 0; x < 200; ++x) {
            const uint8* p = image.at(x, y);
            if (mask[(size_t)y * 200 + x] == 0)
                ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
            else
                litInside += (p[0] | p[1] | p[2]) != 0;
        }
    EXPECT_GT(litInside, 0);
    EXPECT_EQ(image.at(80, 60)[0], 255) << "the core under the selection's full strength";
}

TEST_F(Glare, CancelWhilePaintingAnswersOne)
{
    HostImage full = Black(400, 300);
    RunOptions one;
    one.workers = 1;
    const RunReport complete = RunScripted(full, "Brgh=100 Lns=Zm", one);
    ASSERT_EQ(complete.result, 0);
    // The rays poll 190 times, then band 0 before each of its rows.
    const int32 polls = complete.cancelChecks;
    ASSERT_GT(polls, 200);
    for (int32 from : {1, 50, 195, polls / 2, polls - 1}) {
        SCOPED_TRACE(from);
        HostImage image = Black(400, 300);
        RunOptions options = one;
        options.cancelFromCall = from;
        RunReport report = RunScripted(image, "Brgh=100 Lns=Zm", options);
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_EQ(report.cancelChecks, from) << "no poll after the cancel";
        // The host leaves a cancelled run's document as it was; the pixels
        // the recipe keeps are checked on the engine itself.
        EXPECT_TRUE(image.pixels == Black(400, 300).pixels);
    }
}

TEST_F(Glare, DefaultFlareHasItsCoreGhostsAndRing)
{
    // 512 x 384 black, lens 0, brightness 100, centre (0.4, 0.4): F (204.8,
    // 153.6), C (256, 192), the axis runs on through (307.2, 230.4).
    HostImage image = Black(512, 384);
    ASSERT_EQ(RunScripted(image, "Brgh=100 FlrC=0.4,0.4 Lns=Zm").result, 0);
    auto sum = [&](double x, double y) {
        const uint8* p = image.at((int32)x, (int32)y);
        return p[0] + p[1] + p[2];
    };
    EXPECT_EQ(sum(204, 153), 765) << "white core";
    EXPECT_EQ(sum(205, 154), 765);
    // Ghosts on the axis (factors 0.45 and 1.0) outshine points as far from
    // F off the axis.
    const double ux = 0.8, uy = 0.6;   // along the axis; (-uy, ux) across
    for (double m : {0.45, 1.0}) {
        const double x = 256 + m * 51.2, y = 192 + m * 38.4;
        const double d = hypot(x - 204.8, y - 153.6);
        const double ox = 204.8 + d * (ux * 0.6 - uy * 0.8), oy = 153.6 + d * (uy * 0.6 + ux * 0.8);
        EXPECT_GT(sum(x, y), sum(ox, oy)) << "factor " << m;
    }
    // The rainbow ring about factor 1.31, radius 102: brighter across its
    // rim (about 95 pixels from its centre) than inside or outside.
    const double rx = 256 + 1.31 * 51.2, ry = 192 + 1.31 * 38.4;
    auto across = [&](double d) { return sum(rx - uy * d, ry + ux * d); };
    int best = 0;
    double bestD = 0;
    for (double d = 60; d <= 130; d += 1)
        if (across(d) > best) {
            best = across(d);
            bestD = d;
        }
    EXPECT_GE(bestD, 85);
    EXPECT_LE(bestD, 103);
    EXPECT_GT(best, across(70));
    EXPECT_GT(best, across(125));
}

}  // namespace
