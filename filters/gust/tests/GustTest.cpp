// Wind through the real module in the host stand-in, run silently with
// scripted parameters. The start points are random, so the checks are
// invariants that hold for every draw.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

struct Routine {
    const char* method;
    const char* direction;
};
const Routine kRoutines[] = {{"Wnd ", "Lft "}, {"Wnd ", "Rght"}, {"Blst", "Lft "},
                             {"Blst", "Rght"}, {"Stgr", "Lft "}, {"Stgr", "Rght"}};

std::string Trimmed(std::string code)
{
    while (!code.empty() && code.back() == ' ')
        code.pop_back();
    return code;
}

std::string Name(const Routine& r) { return std::string(r.method) + "/" + r.direction; }

class Gust : public ::testing::Test {
protected:
    ModuleHarness harness{"gust.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Blow(HostImage& image, const Routine& routine, RunOptions options = RunOptions())
    {
        options.parameters =
            harness.Parameters(std::string("WndM=") + routine.method + " Drct=" + routine.direction);
        return harness.Run(image, options);
    }
};

int32 Brightness(const HostImage& image, int32 x, int32 y)
{
    const uint8* p = image.at(x, y);
    int32 sum = 0;
    for (int32 c = 0; c < image.planes(); ++c)
        sum += p[c];
    return sum;
}

// Black rows with one bright pixel each at column c.
HostImage SpotRows(int32 width, int32 rows, int32 c, const uint8 colour[3])
{
    HostImage image = HostImage::make(width, rows, plugInModeRGBColor, 3);
    for (int32 y = 0; y < rows; ++y)
        std::copy(colour, colour + 3, image.at(c, y));
    return image;
}

TEST_F(Gust, UniformRowsAndSinglePixelColumnsStayUnchanged)
{
    for (const Routine& routine : kRoutines) {
        // Every row one colour (a different one per row).
        HostImage uniform = HostImage::make(97, 12, plugInModeRGBColor, 3);
        for (int32 y = 0; y < 12; ++y)
            for (int32 x = 0; x < 97; ++x)
                for (int32 c = 0; c < 3; ++c)
                    uniform.at(x, y)[c] = (uint8)(y * 20 + c * 7);
        const HostImage before = uniform;
        ASSERT_EQ(Blow(uniform, routine).result, 0) << Name(routine);
        EXPECT_TRUE(uniform.pixels == before.pixels) << Name(routine) << ": uniform rows";

        HostImage column = MakeRgb(1, 50, 7);
        const HostImage original = column;
        ASSERT_EQ(Blow(column, routine).result, 0) << Name(routine);
        EXPECT_TRUE(column.pixels == original.pixels) << Name(routine) << ": 1 pixel wide";
    }
}

// Wind: a white pixel on black leaves a trail that fades away from it, on
// the side the wind blows to; the white pixel stays and the other side stays black.
TEST_F(Gust, WindDrawsFadingTrails)
{
    const uint8 white[3] = {255, 255, 255};
    const int32 width = 80, rows = 32;
    for (const bool fromLeft : {true, false}) {
        const int32 c = fromLeft ? 60 : 19;
        const int32 towards = fromLeft ? -1 : 1;
        HostImage image = SpotRows(width, rows, c, white);
        ASSERT_EQ(Blow(image, Routine{"Wnd ", fromLeft ? "Lft " : "Rght"}).result, 0);
        int32 trails = 0;
        for (int32 y = 0; y < rows; ++y) {
            EXPECT_EQ(Brightness(image, c, y), 765);
            for (int32 x = c - towards; x >= 0 && x < width; x -= towards)
                ASSERT_EQ(Brightness(image, x, y), 0) << "row " << y << " column " << x << ": the windward side";
            // Never brighter than the pixel before it, the first one at least half white.
            const int32 first = image.at(c + towards, y)[0];
            if (first)
                ++trails;
            EXPECT_TRUE(first == 0 || first >= 127) << first;
            for (int32 x = c + towards; x + towards >= 0 && x + towards < width; x += towards)
                ASSERT_LE(image.at(x + towards, y)[0], image.at(x, y)[0]) << "row " << y << " column " << x;
        }
        EXPECT_GE(trails, rows / 4) << (fromLeft ? "from the left" : "from the right");
    }
}

// Blast copies the bright colour unchanged, at most 10 pixels per attempt: an
// attempt that starts inside a copied run stops at once, so with the black
// run far longer than 10 every trail is a multiple of 10 long.
TEST_F(Gust, BlastCopiesTenPixelsPerAttempt)
{
    const uint8 colour[3] = {250, 180, 90};
    const int32 width = 240, rows = 40;
    for (const bool fromLeft : {true, false}) {
        const int32 c = fromLeft ? 205 : 34;   // 205 pixels to the far end
        const int32 towards = fromLeft ? -1 : 1;
        HostImage image = SpotRows(width, rows, c, colour);
        ASSERT_EQ(Blow(image, Routine{"Blst", fromLeft ? "Lft " : "Rght"}).result, 0);
        int32 longest = 0;
        for (int32 y = 0; y < rows; ++y) {
            int32 run = 0;
            for (int32 x = c + towards; x >= 0 && x < width && Brightness(image, x, y) > 0; x += towards, ++run)
                ASSERT_TRUE(std::equal(colour, colour + 3, image.at(x, y))) << "a copy, row " << y;
            for (int32 x = c + towards * (run + 1); x >= 0 && x < width; x += towards)
                ASSERT_EQ(Brightness(image, x, y), 0) << "row " << y;
            EXPECT_EQ(run % 10, 0) << "row " << y << " trail of " << run;
            longest = std::max(longest, run);
        }
        EXPECT_GE(longest, 10);
        EXPECT_LT(longest, 200);
    }
}

// Stagger only swaps pixels: each row keeps its pixels, in another order.
// Wind and blast never brighten past the row's brightest pixel, which stays.
TEST_F(Gust, LargeTargetsKeepRowInvariants)
{
    const struct { int32 w, h; } sizes[] = {{2875, 700}, {400, 2000}};
    for (const auto& size : sizes)
        for (const Routine& routine : {kRoutines[0], kRoutines[3], kRoutines[4], kRoutines[5]}) {
            HostImage image = MakeRgb(size.w, size.h, 3);
            const HostImage before = image;
            ASSERT_EQ(Blow(image, routine).result, 0) << Name(routine);
            EXPECT_FALSE(image.pixels == before.pixels) << Name(routine);
            for (int32 y = 0; y < size.h; y += 37) {
                std::vector<uint32> was, now;
                int32 maxWas = 0, maxNow = 0;
                for (int32 x = 0; x < size.w; ++x) {
                    const uint8* a = before.at(x, y);
                    const uint8* b = image.at(x, y);
                    was.push_back(a[0] << 16 | a[1] << 8 | a[2]);
                    now.push_back(b[0] << 16 | b[1] << 8 | b[2]);
                    maxWas = std::max(maxWas, Brightness(before, x, y));
                    maxNow = std::max(maxNow, Brightness(image, x, y));
                }
                if (routine.method[0] == 'S') {
                    std::sort(was.begin(), was.end());
                    std::sort(now.begin(), now.end());
                    ASSERT_TRUE(was == now) << Name(routine) << " row " << y;
                } else {
                    ASSERT_EQ(maxNow, maxWas) << Name(routine) << " row " << y;
                }
            }
        }
}

TEST_F(Gust, WalksTheTargetInStripsOfEightRows)
{
    HostImage image = MakeRgb(60, 30);
    RunOptions options;
    options.target = Rect{5, 3, 25, 43};   // 20 rows
    const RunReport report = Blow(image, kRoutines[1], options);
    ASSERT_EQ(report.result, 0);
    const int16 tops[] = {5, 13, 21}, bottoms[] = {13, 21, 25};
    ASSERT_EQ(report.inRequests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Rect& in = report.inRequests[i];
        const Rect& out = report.outRequests[i];
        EXPECT_TRUE(in.top == tops[i] && in.bottom == bottoms[i] && in.left == 3 && in.right == 43) << "strip " << i;
        EXPECT_TRUE(out.top == in.top && out.left == in.left && out.bottom == in.bottom && out.right == in.right);
    }
    // Outside the target nothing moves.
    HostImage fresh = MakeRgb(60, 30);
    for (int32 y = 0; y < 30; ++y)
        for (int32 x = 0; x < 60; ++x)
            if (y < 5 || y >= 25 || x < 3 || x >= 43) {
                ASSERT_TRUE(std::equal(fresh.at(x, y), fresh.at(x, y) + 3, image.at(x, y))) << x << ", " << y;
            }
}

TEST_F(Gust, CancelBeforeAStripAnswersOne)
{
    HostImage image = MakeRgb(50, 40);
    RunOptions options;
    options.cancelFromCall = 3;
    const RunReport report = Blow(image, kRoutines[0], options);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.outRequests.size(), 3u) << "two strips, then the cancel";
}

TEST_F(Gust, ParametersRoundTrip)
{
    for (const Routine& routine : kRoutines) {
        HostImage image = MakeRgb(30, 10);
        ASSERT_EQ(Blow(image, routine).result, 0);
        // The text shows codes without their trailing blanks.
        EXPECT_EQ(harness.LastValue("WndM"), Trimmed(routine.method)) << harness.LastParameters();
        EXPECT_EQ(harness.LastValue("Drct"), Trimmed(routine.direction)) << harness.LastParameters();
    }
}

// One and four planes: blast copies the spot's bytes, every plane of them,
// only to the leeward side of it; the windward side stays black.
TEST_F(Gust, GreyAndFourPlaneImages)
{
    const int32 width = 120, rows = 24, c = 90, towards = -1;   // from the left: trails run to lower columns
    for (const int16 planes : {1, 4}) {
        HostImage image = HostImage::make(width, rows, planes == 1 ? plugInModeGrayScale : plugInModeCMYKColor, planes);
        for (int32 y = 0; y < rows; ++y)
            for (int32 p = 0; p < planes; ++p)
                image.at(c, y)[p] = (uint8)(200 + p);
        const HostImage before = image;
        ASSERT_EQ(Blow(image, Routine{"Blst", "Lft "}).result, 0);
        int32 copied = 0;
        for (int32 y = 0; y < rows; ++y) {
            ASSERT_TRUE(std::equal(before.at(c, y), before.at(c, y) + planes, image.at(c, y))) << "the spot, row " << y;
            for (int32 x = c - towards; x < width; ++x)
                ASSERT_EQ(Brightness(image, x, y), 0) << planes << " planes, row " << y << " column " << x;
            int32 run = 0;
            for (int32 x = c + towards; x >= 0 && Brightness(image, x, y) > 0; x += towards, ++run)
                ASSERT_TRUE(std::equal(before.at(c, y), before.at(c, y) + planes, image.at(x, y)))
                    << planes << " planes, row " << y << " column " << x;
            for (int32 x = c + towards * (run + 1); x >= 0; x += towards)
                ASSERT_EQ(Brightness(image, x, y), 0) << planes << " planes, row " << y << " column " << x;
            copied += run;
        }
        EXPECT_GT(copied, 0) << planes << " planes";
    }
}

}  // namespace
