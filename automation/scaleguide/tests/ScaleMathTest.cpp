// The image size wizard's units, rounding and file sizes.
#include <cmath>

#include <gtest/gtest.h>

#include "automation/scaleguide/ScaleMath.h"

namespace {

// Converting a double outside the int32_t range is undefined in C++, so RoundToInt has to clamp
// before it converts. The table covers both limits, values far past them, and NAN, which gives the
// maximum.
TEST(ScaleMath, RoundingGoesHalfAwayFromZeroAndSaturates)
{
    const struct {
        double x;
        int32_t rounded;
    } cases[] = {
        {199.5, 200}, {0.5, 1}, {2.4999, 2}, {-0.5, -1}, {-2.5, -3}, {-2.4, -2}, {0, 0},
        {2147483646.6, 2147483647}, {2147483647.5, 2147483647}, {1e300, 2147483647},
        {-2147483648.4, INT32_MIN}, {-1e300, INT32_MIN}, {NAN, 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundToInt(c.x), c.rounded) << c.x;
}

TEST(ScaleMath, EveryLengthUnitGoesThroughTheResolutionAndPixelsStayPixels)
{
    // 4 inches in each unit at 300 and at 72 pixels per inch.
    const struct {
        // An inch is 72 points, a pica 12 points and a column 180, so 4 inches are 288 points, 288
        // / 12 = 24 picas and 288 / 180 = 1.6 columns.
        int32_t unit;
        double fourInches;
    } units[] = {
        {scaleInches, 4}, {scaleCentimetres, 10.16}, {scalePoints, 288}, {scalePicas, 24}, {scaleColumns, 1.6},
    };
    // At 72 a point equals a pixel, so only the 300 pass would catch a point conversion that
    // ignored the resolution.
    for (double r : {300.0, 72.0})
        for (const auto& u : units) {
            EXPECT_NEAR(ToPixels(u.fourInches, u.unit, r), 4 * r, 1e-9) << u.unit << " at " << r;
            EXPECT_NEAR(FromPixels(4 * r, u.unit, r), u.fourInches, 1e-9) << u.unit << " at " << r;
        }
    // At 72 ppi a point is a pixel, a pica 12 and a column 180.
    EXPECT_DOUBLE_EQ(ToPixels(5, scalePoints, 72), 5);
    EXPECT_DOUBLE_EQ(ToPixels(5, scalePicas, 72), 60);
    EXPECT_DOUBLE_EQ(ToPixels(5, scaleColumns, 72), 900);
    EXPECT_DOUBLE_EQ(ToPixels(123, scalePixels, 300), 123);
    // Pixels never touch the resolution, so 0 is harmless here; a length at resolution 0 gives 0
    // instead of a division by zero.
    EXPECT_DOUBLE_EQ(FromPixels(123, scalePixels, 0), 123);
    EXPECT_EQ(FromPixels(100, scaleInches, 0), 0);
    EXPECT_EQ(ToPixels(100, 9, 72), 0);
    EXPECT_EQ(FromPixels(100, -1, 72), 0);
}

TEST(ScaleMath, SizesInKilobytesAndTheTooLargeState)
{
    // 1200 x 1800 x 3 = 6480000 bytes, or 6328.125 kilobytes, and a part of a kilobyte counts as a
    // whole one.
    EXPECT_EQ(StartingSize(1200, 1800, 8, 3).kilobytes, 6329);
    EXPECT_EQ(StartingSize(1, 1, 1, 1).kilobytes, 1);          // one byte rounds up
    EXPECT_EQ(StartingSize(30000, 30000, 16, 4).kilobytes, 0); // beyond the count: -1 byte
    // An overflowing starting size reads 0 kilobytes without raising tooLarge; NewSize raises the
    // flag.
    EXPECT_FALSE(StartingSize(30000, 30000, 16, 4).tooLarge);
    EXPECT_EQ(NewSize(4, 6, 200, 3).kilobytes, 2813);
    EXPECT_FALSE(NewSize(4, 6, 200, 3).tooLarge);
    // 2147483647 bytes is the largest count: its kilobytes do not wrap.
    const double side = 26754.0;   // 26754 x 26754 x 3 = 2147329548 bytes at 1 ppi
    EXPECT_EQ(NewSize(side, side, 1, 3).kilobytes, 2097002);
    EXPECT_FALSE(NewSize(side, side, 1, 3).tooLarge);
    // 26800 is just past the limit, while the square of 1e200 is beyond even a double.
    for (double inches : {26800.0, 1e10, 1e200}) {
        EXPECT_TRUE(NewSize(inches, inches, 1, 3).tooLarge) << inches;
        EXPECT_EQ(NewSize(inches, inches, 1, 3).kilobytes, 0) << inches;
    }
}

TEST(ScaleMath, ChannelsByMode)
{
    // The four characters are packed with the first in the top byte, so the trailing space of "Dtn
    // " is part of the code.
    for (const char* mode : {"Btmp", "Dtn ", "GryX", "Gryc", "Grys", "Indl"})
        EXPECT_EQ(ChannelsOfMode((uint32_t)mode[0] << 24 | (uint32_t)mode[1] << 16 | mode[2] << 8 | mode[3]), 1) << mode;
    for (const char* mode : {"CMSF", "ECMY"})
        EXPECT_EQ(ChannelsOfMode((uint32_t)mode[0] << 24 | (uint32_t)mode[1] << 16 | mode[2] << 8 | mode[3]), 4) << mode;
    // A code in neither list counts as three channels.
    EXPECT_EQ(ChannelsOfMode(0), 3);
}

}  // namespace
