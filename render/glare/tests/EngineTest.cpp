// The flare engine's primitives on buffers made here: screen table, noise,
// profiles, discs and streaks. Plain C++: runs natively under the
// sanitizers and inside the module's suite under Wine.

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "render/glare/FlareEngine.h"
#include "render/glare/tests/FlareBuffers.h"

namespace {

TEST(FlareEngine, ScreenTableIsSymmetricWithBlackAndWhiteAsIdentityAndAbsorber)
{
    std::vector<uint8> table(kScreenTableBytes);
    BuildScreenTable(table.data());
    for (int32 h = 0; h < 256; ++h)
        for (int32 l = 0; l < 256; ++l) {
            ASSERT_EQ(table[h * 256 + l], table[l * 256 + h]) << h << "," << l;
            ASSERT_GE(table[h * 256 + l], h > l ? h : l) << "screening never darkens";
        }
    for (int32 x = 0; x < 256; ++x) {
        EXPECT_EQ(table[0 * 256 + x], x);
        EXPECT_EQ(table[255 * 256 + x], 255);
    }
    EXPECT_EQ(table[65535], 255);
    // 255 - floor(127 x 127 / 255) = 255 - 63.
    EXPECT_EQ(table[128 * 256 + 128], 192);
}

TEST(FlareEngine, NoiseMatchesHandComputedValues)
{
    // t = (x (x x 15731 + 789221) - 771171059) AND 0x7FFFFFFF, x = n XOR (n << 13), mod 2^32.
    struct Case {
        int32 n;
        uint32 t;
    } cases[] = {
        {0, 1376312589u},            // x = 0: (-771171059) AND 0x7FFFFFFF
        {1, 1316808037u},            // x = 8193
        {-1, 107238581u},            // x = 0x00001FFF
        {0x7FFFFFFF, 107238581u},    // x = 0x80001FFF: the top bit is lost in the mask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_DOUBLE_EQ(FlareNoise(c.n), 1.0 - c.t / 1073741824.0);
        EXPECT_GT(FlareNoise(c.n), -1.0);
        EXPECT_LE(FlareNoise(c.n), 1.0);
    }
}

TEST(FlareEngine, ProfilesHaveTheirShapes)
{
    FlareBench bench(8, 8, 200);
    FlareEngine& e = bench.engine;
    // Full strength (256) makes each entry the intensity itself.
    DiscProfile(e, 10.0f, 256, 256, 256, profileReplace);   // 40 entries
    for (int32 i = 0; i < 32; ++i)
        ASSERT_EQ(e.red[i], 255) << i;
    const uint8 rim[8] = {255, 223, 191, 159, 127, 95, 63, 31};
    for (int32 i = 0; i < 8; ++i) {
        EXPECT_EQ(e.red[32 + i], rim[i]) << i;
        EXPECT_EQ(e.blue[32 + i], rim[i]) << i;
    }
    for (int32 i = 40; i < 200; ++i)
        ASSERT_EQ(e.green[i], 0) << i;

    // A glow below one pixel still takes four entries: (3 - k)^2 / 4 x 256 / 4.
    bench.FillProfiles(7);
    GlowProfile(e, 0.5f, 256, 256, 256, profileReplace);
    const uint8 glow[4] = {144, 64, 16, 0};
    for (int32 i = 0; i < 4; ++i)
        EXPECT_EQ(e.red[i], glow[i]) << i;
    for (int32 i = 4; i < 200; ++i)
        ASSERT_EQ(e.red[i], 0) << "replacing clears the rest, entry " << i;

    // A rising disc without strength keeps 1, not 0, inside (4r - 8 entries).
    RisingDiscProfile(e, 10.0f, 0, 0, 0);
    for (int32 i = 0; i < 32; ++i)
        ASSERT_EQ(e.green[i], 1) << i;
    for (int32 i = 32; i < 40; ++i)
        ASSERT_EQ(e.green[i], 0) << i;

    // A ring peaks at h - m and falls to 0 at distance m on both sides.
    RingProfile(e, 10.0f, 256, 256, 256, profileReplace, 8);
    EXPECT_EQ(e.red[32], 255);
    EXPECT_EQ(e.red[24], 0);
    EXPECT_EQ(e.red[28], 127);
    EXPECT_EQ(e.red[36], 127);
    EXPECT_EQ(e.red[20], 0);

    // A soft disc is flat up to h - m, then falls by 256 / m an entry.
    SoftDiscProfile(e, 10.0f, 256, 256, 256, profileReplace, 8);
    EXPECT_EQ(e.red[0], 255);
    EXPECT_EQ(e.red[32], 255);
    EXPECT_EQ(e.red[34], 191);
    EXPECT_EQ(e.red[39], 31);
    EXPECT_EQ(e.red[40], 0);

    // Screening into a profile only brightens it.
    DiscProfile(e, 10.0f, 64, 64, 64, profileReplace);
    GlowProfile(e, 5.0f, 128, 128, 128, profileScreen);
    EXPECT_GT(e.red[0], 63);
    EXPECT_EQ(e.red[30], 63);
}

TEST(FlareEngine, DiscOutsideTheAreaPaintsNothing)
{
    struct Case {
        const char* what;
        float x, y, radius;
    } cases[] = {
        {"left of the area", -30.0f, 20.0f, 10.0f},
        {"above the area", 20.0f, -30.0f, 10.0f},
        {"right of the area", 90.0f, 20.0f, 10.0f},
        {"below the area", 20.0f, 90.0f, 10.0f},
        {"not a number", NAN, 20.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlareBench bench(48, 40, 48 * 16);
        DiscProfile(bench.engine, c.radius, 255, 255, 255, profileReplace);
        DrawFlareDisc(c.x, c.y, c.radius, bench.record, bench.engine);
        EXPECT_EQ(bench.LitPixels(), 0);
        EXPECT_TRUE(bench.CanariesIntact());
    }
}

TEST(FlareEngine, DiscIsSymmetricAboutItsExactCentre)
{
    struct Case {
        float x, y, radius;
    } cases[] = {{20.5f, 15.5f, 9.0f}, {20.5f, 15.5f, 7.3f}, {3.5f, 2.5f, 12.6f}, {21.0f, 14.0f, 6.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " r " << c.radius);
        FlareBench bench(42, 32, 42 * 16);
        GlowProfile(bench.engine, c.radius, 300, 200, 100, profileReplace);
        DrawFlareDisc(c.x, c.y, c.radius, bench.record, bench.engine);
        ASSERT_GT(bench.LitPixels(), 0);
        // Pixel p sits at p: its mirror about x is 2x - p.
        for (int32 y = 0; y < 32; ++y)
            for (int32 x = 0; x < 42; ++x) {
                const int32 mx = (int32)(2 * c.x) - x, my = (int32)(2 * c.y) - y;
                if (mx < 0 || mx >= 42 || my < 0 || my >= 32)
                    continue;
                for (int32 p = 0; p < 3; ++p) {
                    ASSERT_EQ(bench.At(x, y)[p], bench.At(mx, y)[p]) << x << "," << y;
                    ASSERT_EQ(bench.At(x, y)[p], bench.At(x, my)[p]) << x << "," << y;
                }
            }
        EXPECT_TRUE(bench.CanariesIntact());
    }
}

TEST(FlareEngine, FarCentreGivesEqualValuesAtEqualDistances)
{
    // Centre 8000 pixels left of a 9000-pixel area: quarter-pixel offsets reach
    // 68000, beyond a 16-bit or a 23000-limited distance.
    FlareBench bench(9000, 4, 100000);
    GlowProfile(bench.engine, 24000.0f, 255, 255, 255, profileReplace);
    DrawFlareDisc(-8000.0f, 1.5f, 24000.0f, bench.record, bench.engine);
    for (int32 x = 0; x < 9000; ++x) {
        ASSERT_EQ(bench.At(x, 0)[0], bench.At(x, 3)[0]) << x;
        ASSERT_EQ(bench.At(x, 1)[0], bench.At(x, 2)[0]) << x;
        if (x > 0) {
            ASSERT_LE(bench.At(x, 1)[0], bench.At(x - 1, 1)[0]) << "light falls with distance at " << x;
        }
    }
    // Every 300 pixels further out is dimmer: no saturated distance anywhere.
    for (int32 x = 300; x < 9000; x += 300)
        EXPECT_LT(bench.At(x, 1)[0], bench.At(x - 300, 1)[0]) << x;
    EXPECT_GT(bench.At(8999, 1)[0], 0);
    EXPECT_TRUE(bench.CanariesIntact());
}

TEST(FlareEngine, StreaksLightRowAndColumnZeroAndFade)
{
    FlareBench bench(40, 30, 40 * 16);
    bench.engine.phase = streakFromStart;
    DrawFlareStreak({-5.0f, 0.0f, 30.0f, 0.0f, 1.0f, kStreakWidth, 1.0f, 1.0f}, bench.record, bench.engine);
    DrawFlareStreak({0.0f, -5.0f, 0.0f, 25.0f, 1.0f, kStreakWidth, 0.5f, 0.0f}, bench.record, bench.engine);
    for (int32 i = 1; i < 20; ++i) {
        EXPECT_GT(bench.At(i, 0)[2], 0) << "row 0, column " << i;
        EXPECT_GT(bench.At(0, i)[0], 0) << "column 0, row " << i;
    }
    // Phase 1 fades from the start towards the end.
    EXPECT_GT(bench.At(2, 0)[2], bench.At(20, 0)[2]);
    EXPECT_EQ(bench.At(0, 10)[2], 0) << "the vertical streak has no blue";
    EXPECT_TRUE(bench.CanariesIntact());

    // Phase 2 fades from the middle towards both ends.
    FlareBench middle(40, 30, 40 * 16);
    middle.engine.phase = streakFromMiddle;
    DrawFlareStreak({4.0f, 15.0f, 36.0f, 15.0f, 1.0f, kStreakWidth, 1.0f, 1.0f}, middle.record, middle.engine);
    EXPECT_GT(middle.At(20, 15)[0], middle.At(10, 15)[0]);
    EXPECT_GT(middle.At(20, 15)[0], middle.At(30, 15)[0]);
}

TEST(FlareEngine, StreakWithCoincidentEndsLightsAtMostItsPoint)
{
    const float points[][2] = {{10.5f, 10.5f}, {10.0f, 10.0f}, {0.0f, 0.0f}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
        FlareBench bench(24, 24, 24 * 16);
        DrawFlareStreak({p[0], p[1], p[0], p[1], 1.0f, kStreakWidth, 1.0f, 1.0f}, bench.record, bench.engine);
        for (int32 y = 0; y < 24; ++y)
            for (int32 x = 0; x < 24; ++x)
                if (fabsf(x - p[0]) > 2 || fabsf(y - p[1]) > 2) {
                    ASSERT_EQ(bench.At(x, y)[0], 0) << x << "," << y;
                }
        EXPECT_TRUE(bench.CanariesIntact());
    }
}

TEST(FlareEngine, HugeAndFarStreaksEndQuickly)
{
    // Ends far outside, and far apart: only the area's rows and columns are walked.
    FlareBench bench(64, 48, 64 * 16);
    const FlareStreak streaks[] = {
        {-1e9f, 20.0f, 1e9f, 21.0f, 1.0f, kStreakWidth, 1.0f, 1.0f},
        {30.0f, -3e9f, 31.0f, 3e9f, 1.0f, kStreakWidth, 1.0f, 1.0f},
        {1e30f, 1e30f, -1e30f, -1e30f, 1.0f, kStreakWidth, 1.0f, 1.0f},
        {NAN, 0.0f, 10.0f, 10.0f, 1.0f, kStreakWidth, 1.0f, 1.0f},
    };
    for (const FlareStreak& s : streaks)
        DrawFlareStreak(s, bench.record, bench.engine);
    EXPECT_TRUE(bench.CanariesIntact());
}

}  // namespace
