// Polar coordinates through the real module in the host stand-in, run
// silently with scripted parameters, checked against a floating-point model
// of the two mappings.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class Radial : public ::testing::Test {
protected:
    ModuleHarness harness{"radial.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Convert(HostImage& image, const char* code, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(std::string("Cnvr=") + code);
        return harness.Run(image, options);
    }
};

// Plane 0 rises with the row, plane 1 with the column, plane 2 is flat:
// bicubic resampling of a ramp gives the source position back.
HostImage Ramps(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)std::lround(y * 255.0 / (height - 1));
            p[1] = (uint8)std::lround(x * 255.0 / (width - 1));
            p[2] = 90;
        }
    return image;
}

struct Source {
    double row, column;
};

// Rectangular to polar: the pixel's distance r from the centre (the vertical
// offset stretched by W / H) gives source row 2 r H / W, its angle theta
// (0 straight below, pi/2 to the right) the column W / 2 + theta W / 2pi.
Source ToPolar(int32 w, int32 h, int32 x, int32 y)
{
    const double dx = x - w / 2, dy = (y - h / 2) * (double)w / h;
    return {2.0 * std::hypot(dx, dy) * h / w, w / 2.0 + std::atan2(dx, dy) * w / (2 * kPi)};
}

// Polar to rectangular: row y is the distance y / 2, column x the angle
// pi + (x + 1) 2pi / W.
Source ToRectangular(int32 w, int32 h, int32 x, int32 y)
{
    const double angle = kPi + (x + 1) * 2 * kPi / w, radius = y / 2.0;
    return {h / 2.0 + std::cos(angle) * radius, w / 2.0 + std::sin(angle) * radius * w / h};
}

// Compares every pixel whose source lies well inside the image (away from
// the angle's seam) with the ramp values of its modelled source position.
void ExpectModel(const HostImage& out, Source (*model)(int32, int32, int32, int32), const char* what)
{
    const int32 w = out.width, h = out.height;
    int32 checked = 0, bad = 0;
    for (int32 y = 0; y < h; ++y)
        for (int32 x = 0; x < w; ++x) {
            const Source s = model(w, h, x, y);
            if (s.row < 3 || s.row > h - 4 || s.column < 3 || s.column > w - 4)
                continue;
            const uint8* p = out.at(x, y);
            const double row = s.row * 255.0 / (h - 1), column = s.column * 255.0 / (w - 1);
            ++checked;
            if (std::fabs(p[0] - row) > 2.5 || std::fabs(p[1] - column) > 2.5 || p[2] != 90) {
                if (++bad <= 5)
                    ADD_FAILURE() << what << " " << w << "x" << h << " at (" << x << ", " << y << "): got " << (int)p[0]
                                  << ", " << (int)p[1] << ", model " << row << ", " << column;
            }
        }
    EXPECT_GT(checked, w * h / 3) << what;
    EXPECT_EQ(bad, 0) << what << " " << w << "x" << h;
}

TEST_F(Radial, BothConversionsFollowTheModel)
{
    // Square, wide beyond the 23000 distance range (offsets past 1437 pixels)
    // and five times taller than wide (the 32-bit row scale would overflow).
    const struct { int32 w, h; } sizes[] = {{256, 256}, {2875, 700}, {400, 2000}};
    for (const auto& size : sizes) {
        HostImage polar = Ramps(size.w, size.h);
        ASSERT_EQ(Convert(polar, "RctP").result, 0);
        ExpectModel(polar, ToPolar, "RctP");
        HostImage rectangular = Ramps(size.w, size.h);
        ASSERT_EQ(Convert(rectangular, "PlrR").result, 0);
        ExpectModel(rectangular, ToRectangular, "PlrR");
    }
}

TEST_F(Radial, CentreAndEdgesOfRectangularToPolar)
{
    HostImage image = Ramps(101, 101);
    ASSERT_EQ(Convert(image, "RctP").result, 0);
    // The centre samples source row 0 at the middle column.
    EXPECT_LE(image.at(50, 50)[0], 1);
    EXPECT_NEAR(image.at(50, 50)[1], 127.5, 2);
    // Straight below the centre: the middle column; straight above: an edge.
    EXPECT_NEAR(image.at(50, 90)[1], 127.5, 2);
    EXPECT_GE(image.at(50, 10)[1], 250);
    // The bottom row's middle samples the rim (source row H).
    EXPECT_GE(image.at(50, 100)[0], 250);
}

TEST_F(Radial, StripesBecomeRings)
{
    const int32 size = 256, band = 16;
    HostImage image = HostImage::make(size, size, plugInModeGrayScale, 1);
    for (int32 y = 0; y < size; ++y)
        for (int32 x = 0; x < size; ++x)
            image.at(x, y)[0] = (y / band) % 2 ? 255 : 0;
    RunOptions options;
    options.interpolation = interpolationNearest;
    ASSERT_EQ(Convert(image, "RctP", options).result, 0);
    int32 checked = 0;
    for (int32 y = 0; y < size; ++y)
        for (int32 x = 0; x < size; ++x) {
            // Source row 2 r: pixels at one distance share a stripe.
            const double row = 2.0 * std::hypot(x - size / 2, y - size / 2);
            const double phase = std::fmod(row, band);
            if (row > size - 4 || phase < 2 || phase > band - 2)
                continue;
            ++checked;
            ASSERT_EQ(image.at(x, y)[0], ((int32)row / band) % 2 ? 255 : 0) << x << ", " << y;
        }
    EXPECT_GT(checked, 20000);
}

TEST_F(Radial, RoundTripReturnsTheInput)
{
    const int32 size = 512;
    HostImage source = HostImage::make(size, size, plugInModeRGBColor, 3);
    for (int32 y = 0; y < size; ++y)
        for (int32 x = 0; x < size; ++x) {
            uint8* p = source.at(x, y);
            p[0] = (uint8)(128 + 100 * std::sin(x / 45.0) * std::cos(y / 60.0));
            p[1] = (uint8)(y / 2);
            p[2] = (uint8)(128 + 90 * std::cos((x + y) / 80.0));
        }
    HostImage image = source;
    ASSERT_EQ(Convert(image, "RctP").result, 0);
    ASSERT_EQ(Convert(image, "PlrR").result, 0);
    // Away from the centre (few source pixels per ring), the rim and the seam.
    double worst = 0, sum = 0;
    int32 count = 0;
    for (int32 y = 48; y < size - 48; ++y)
        for (int32 x = 8; x < size - 8; ++x)
            for (int32 c = 0; c < 3; ++c) {
                const double d = std::fabs(image.at(x, y)[c] - source.at(x, y)[c]);
                worst = std::max(worst, d);
                sum += d;
                ++count;
            }
    EXPECT_LE(worst, 10);
    EXPECT_LE(sum / count, 2.0);
}

TEST_F(Radial, WalksTilesWithTheWholeTargetAsInput)
{
    HostImage image = MakeRgb(640, 320);
    RunOptions options;
    options.target = Rect{10, 20, 310, 620};   // 600 x 300
    const RunReport report = Convert(image, "PlrR", options);
    ASSERT_EQ(report.result, 0);
    const Rect tiles[] = {{10, 20, 266, 276},  {10, 276, 266, 532},  {10, 532, 266, 620},
                          {266, 20, 310, 276}, {266, 276, 310, 532}, {266, 532, 310, 620}};
    ASSERT_EQ(report.outRequests.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const Rect& t = report.outRequests[i];
        EXPECT_TRUE(t.top == tiles[i].top && t.left == tiles[i].left && t.bottom == tiles[i].bottom &&
                    t.right == tiles[i].right)
            << "tile " << i << ": " << t.top << " " << t.left << " " << t.bottom << " " << t.right;
        const Rect& in = report.inRequests[i];
        EXPECT_TRUE(in.top == 10 && in.left == 20 && in.bottom == 310 && in.right == 620) << "tile " << i;
    }
}

TEST_F(Radial, CancelFromTheFirstBandAnswersOne)
{
    HostImage image = MakeRgb(300, 200);
    RunOptions options;
    options.cancelFromCall = 1;
    const RunReport report = Convert(image, "RctP", options);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.failedSelector, filterSelectorContinue);
    EXPECT_LT(report.outRequests.size(), 6u) << "the run ends early";
    EXPECT_GE(report.cancelChecks, 1);
}

TEST_F(Radial, ParametersRoundTrip)
{
    const struct { const char* in; const char* out; } cases[] = {{"RctP", "RctP"}, {"PlrR", "PlrR"}};
    for (const auto& c : cases) {
        HostImage image = MakeRgb(40, 30);
        ASSERT_EQ(Convert(image, c.in).result, 0) << c.in;
        EXPECT_EQ(harness.LastValue("Cnvr"), c.out) << c.in << ": " << harness.LastParameters();
    }
}

TEST_F(Radial, SmallTargetsRun)
{
    HostImage tiny = MakeRgb(1, 1);
    EXPECT_EQ(Convert(tiny, "RctP").result, 0);
    HostImage line = MakeRgb(300, 2);
    EXPECT_EQ(Convert(line, "PlrR").result, 0);
}

}  // namespace
