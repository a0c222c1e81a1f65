// Solarize through the real module in the host stand-in.

#include <gtest/gtest.h>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

// The expected value, worked out apart from the module's table and SSE2 code so that an error in
// either shows up.
uint8 Solarized(uint8 v) { return v < 128 ? v : (uint8)(255 - v); }

class Halfinvert : public ::testing::Test {
protected:
    ModuleHarness harness{"halfinvert.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }
};

TEST_F(Halfinvert, SolarizesEveryByteValue)
{
    HostImage image = HostImage::make(512, 512, plugInModeRGBColor, 3);
    // Since 7 is odd, each block of 256 bytes holds every value once; i / 256 shifts the pattern
    // from block to block, so values meet different positions.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (uint8)(i * 7 + i / 256);
    const HostImage before = image;
    RunReport report = harness.Run(image);
    ASSERT_EQ(report.result, 0);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        ASSERT_EQ(image.pixels[i], Solarized(before.pixels[i])) << "byte " << i;
    // Checks the reference function itself at both ends and on either side of the threshold.
    EXPECT_EQ(Solarized(0), 0);
    EXPECT_EQ(Solarized(127), 127);
    EXPECT_EQ(Solarized(128), 127);
    EXPECT_EQ(Solarized(255), 0);
}

TEST_F(Halfinvert, WalksTargetInTiles)
{
    HostImage image = MakeRgb(300, 600);
    RunReport report = harness.Run(image);
    ASSERT_EQ(report.result, 0);
    // Rectangles are top, left, bottom, right. Tiles run left to right, then down: 300 columns
    // split into 256 + 44 and 600 rows into 256 + 256 + 88.
    const Rect expected[] = {{0, 0, 256, 256}, {0, 256, 256, 300}, {256, 0, 512, 256},
                             {256, 256, 512, 300}, {512, 0, 600, 256}, {512, 256, 600, 300}};
    ASSERT_EQ(report.outRequests.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const Rect& r = report.outRequests[i];
        EXPECT_TRUE(r.top == expected[i].top && r.left == expected[i].left && r.bottom == expected[i].bottom &&
                    r.right == expected[i].right)
            << "tile " << i << ": " << r.top << "," << r.left << "," << r.bottom << "," << r.right;
        EXPECT_EQ(report.inRequests[i].bottom, report.inRequests[i].top) << "no input is requested";
    }
}

TEST_F(Halfinvert, FeatheredSelectionChangesOnlyTheSelectedPart)
{
    HostImage image = MakeRgb(400, 300, 7);
    const HostImage before = image;
    std::vector<uint8> mask = FeatheredDisc(400, 300, 230, 160, 90);
    RunOptions options;
    // Centre (230, 160) and radius 90 give rows 160 - 90 = 70 to 250 and columns 230 - 90 = 140 to
    // 320.
    options.target = Rect{70, 140, 250, 320};   // the disc's bounds
    options.mask = &mask;
    ASSERT_EQ(harness.Run(image, options).result, 0);
    for (int32 y = 0; y < 300; ++y) {
        for (int32 x = 0; x < 400; ++x) {
            const uint8 m = mask[(size_t)y * 400 + x];
            const bool inTarget = y >= 70 && y < 250 && x >= 140 && x < 320;
            for (int32 c = 0; c < 3; ++c) {
                const uint8 src = before.at(x, y)[c];
                const uint8 got = image.at(x, y)[c];
                if (!inTarget || m == 0) {
                    ASSERT_EQ(got, src) << x << "," << y;
                } else {
                    const uint8 want = (uint8)((Solarized(src) * m + src * (255 - m) + 127) / 255);
                    ASSERT_EQ(got, want) << x << "," << y << " mask " << (int)m;
                }
            }
        }
    }
}

TEST_F(Halfinvert, LeavesTransparencyAlone)
{
    HostImage image = MakeImage(70, 50, plugInModeRGBColor, 3, 1, 3);
    const HostImage before = image;
    ASSERT_EQ(harness.Run(image).result, 0);
    for (int32 y = 0; y < 50; ++y)
        for (int32 x = 0; x < 70; ++x) {
            for (int32 c = 0; c < 3; ++c)
                ASSERT_EQ(image.at(x, y)[c], Solarized(before.at(x, y)[c]));
            // The plane after the three colour planes must come back byte for byte.
            ASSERT_EQ(image.at(x, y)[3], before.at(x, y)[3]);
        }
}

TEST_F(Halfinvert, SameResultForAnyWorkerCount)
{
    // The size leaves narrow and low tiles at the edges: 700 = 256 + 256 + 188 and 530 = 256 + 256
    // + 18. The corner tile, 188 x 18 x 3 = 10152 bytes, stays one band whatever the worker count,
    // while full tiles are split.
    const HostImage source = MakeRgb(700, 530, 11);
    HostImage reference = source;
    RunOptions one;
    one.workers = 1;
    ASSERT_EQ(harness.Run(reference, one).result, 0);
    for (int32 workers : {3, 8}) {
        HostImage image = source;
        RunOptions options;
        options.workers = workers;
        ASSERT_EQ(harness.Run(image, options).result, 0);
        EXPECT_TRUE(image.pixels == reference.pixels) << workers << " workers";
    }
}

TEST_F(Halfinvert, CancelLeavesLaterTilesUntouched)
{
    HostImage image = MakeRgb(600, 300, 5);
    const HostImage before = image;
    RunOptions options;
    options.cancelFromCall = 3;   // the third continue call is told to stop
    RunReport report = harness.Run(image, options);
    EXPECT_EQ(report.result, 1);
    // Finish must still arrive after a cancel, because DoFinish is what ends the worker threads;
    // the live worker count at the end depends on it.
    EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
    for (int32 y = 0; y < 300; ++y)
        for (int32 x = 0; x < 600; ++x) {
            // The top tile row is 256 + 256 + 88 columns wide, so two finished tiles cover columns
            // 0 to 511 of rows 0 to 255; the third was cancelled before any write.
            const bool done = y < 256 && x < 512;   // the first two tiles
            for (int32 c = 0; c < 3; ++c) {
                const uint8 src = before.at(x, y)[c];
                ASSERT_EQ(image.at(x, y)[c], done ? Solarized(src) : src) << x << "," << y;
            }
        }
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
}

}  // namespace
