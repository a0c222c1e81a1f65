// Wave through the real module in the host stand-in, scripted.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The C++ remainder takes the sign of the dividend, so n is added and the remainder taken again:
// -25 with n = 400 gives -25, then 375, and 375 stays. 425 gives 25.
int32 Wrap(int32 v, int32 n) { return ((v % n) + n) % n; }
// Repeats the edge: with n = 400, -25 becomes 0 and 425 becomes 399.
int32 Clamp(int32 v, int32 n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// A square wave of one generator whose amplitude 32 at scale 100 shifts by
// exactly 25 pixels (32 x 0.78125): a period of 999 pixels keeps every entry
// of a smaller image on the positive half; a period of 1 has half 0, so
// every entry takes the negative one.
const std::string kShiftPlus25 = "NmbG=1 Wvtp=WvSq WLMn=999 WLMx=999 AmMn=32 AmMx=32 SclH=100 SclV=100";
// Equal bounds fix wavelength and amplitude, so neither string needs a seed for a predictable
// result.
const std::string kShiftMinus25 = "NmbG=1 Wvtp=WvSq WLMn=1 WLMx=1 AmMn=32 AmMx=32 SclH=100 SclV=100";

// Each test gets a new fixture and with it a newly loaded module, so parameters left in the record
// by one test do not reach the next.
class Undulate : public ::testing::Test {
protected:
    ModuleHarness harness{"undulate.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunScripted(HostImage& image, const std::string& parameters,
                          int16 interpolation = interpolationNearest, RunOptions options = RunOptions())
    {
        // Parameters and interpolation come from the arguments and overwrite those in options; a
        // caller uses options for the remaining settings, such as workers, mask or target.
        options.parameters = harness.Parameters(parameters);
        options.interpolation = interpolation;
        return harness.Run(image, options);
    }

    // Every pixel of out inside the target (x0, y0, w, h) is the target's own
    // pixel at source(x, y) (target coordinates); outside it nothing changed.
    static void ExpectSampled(const HostImage& in, const HostImage& out, int32 x0, int32 y0, int32 w, int32 h,
                              const std::function<void(int32, int32, int32&, int32&)>& source)
    {
        for (int32 y = 0; y < in.height; ++y)
            for (int32 x = 0; x < in.width; ++x) {
                // Outside the target the source stays the pixel itself, so the same comparison
                // proves that nothing there was changed.
                int32 sx = x, sy = y;
                if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) {
                    // The callback works in target coordinates, so wrapping and clamping happen at
                    // the target's own edges; the target's origin is added afterwards to reach
                    // image coordinates.
                    source(x - x0, y - y0, sx, sy);
                    sx += x0;
                    sy += y0;
                }
                // The count takes in a transparency plane where there is one, so it has to move
                // along with the colours.
                for (int32 p = 0; p < in.planes(); ++p)
                    ASSERT_EQ(out.at(x, y)[p], in.at(sx, sy)[p])
                        << "pixel " << x << "," << y << " plane " << p << " from " << sx << "," << sy;
            }
    }
};

TEST_F(Undulate, SameSeedGivesTheSameResultAtAnyWorkerCount)
{
    for (const char* type : {"WvSn", "WvTr", "WvSq"}) {
        SCOPED_TRACE(type);
        const std::string parameters = std::string("Wvtp=") + type + " NmbG=7 WLMn=5 WLMx=90 AmMn=3 AmMx=40 "
                                       "SclH=80 SclV=60 UndA=WrpA RndS=";
        // 300 x 270 goes beyond 256 in both directions, so the run takes four tiles and the rows
        // are shared out anew in each.
        const HostImage source = MakeRgb(300, 270, 4);
        HostImage runs[3] = {source, source, source};
        // Only the worker count differs from run 0; the seed and all other parameters are the
        // same.
        RunOptions single;
        single.workers = 1;
        ASSERT_EQ(RunScripted(runs[0], parameters + "777", interpolationBicubic).result, 0);
        ASSERT_EQ(RunScripted(runs[1], parameters + "777", interpolationBicubic, single).result, 0);
        ASSERT_EQ(RunScripted(runs[2], parameters + "778", interpolationBicubic).result, 0);
        // Rules out that the runs agree merely because the filter left the image alone.
        EXPECT_FALSE(runs[0].pixels == source.pixels);
        EXPECT_TRUE(runs[0].pixels == runs[1].pixels);
        EXPECT_FALSE(runs[0].pixels == runs[2].pixels) << "another seed, other waves";
    }
}

TEST_F(Undulate, ConstantShiftWrapsOrRepeatsTheEdge)
{
    struct Case {
        const char* what;
        // A reference is enough here: the strings have namespace scope and outlive the table.
        const std::string& parameters;
        int32 shift;
        bool wrap;
        // The order is top, left, bottom, right, so {30, 40, 230, 330} is 290 wide and 200 high.
        Rect target;                       // empty: the whole image
        int16 colourPlanes, transparencyPlanes;
    } cases[] = {
        {"+25, wrap", kShiftPlus25, 25, true, {0, 0, 0, 0}, 3, 0},
        {"+25, repeat edge", kShiftPlus25, 25, false, {0, 0, 0, 0}, 3, 0},
        {"-25, wrap, a layer's transparency moves too", kShiftMinus25, -25, true, {0, 0, 0, 0}, 3, 1},
        {"-25, repeat edge, grey", kShiftMinus25, -25, false, {0, 0, 0, 0}, 1, 0},
        {"+25, wrap inside a target", kShiftPlus25, 25, true, {30, 40, 230, 330}, 3, 0},
        {"-25, repeat edge inside a target", kShiftMinus25, -25, false, {30, 40, 230, 330}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int16 mode = c.colourPlanes == 1 ? plugInModeGrayScale : plugInModeRGBColor;
        HostImage image = MakeImage(400, 300, mode, c.colourPlanes, c.transparencyPlanes, 9);
        const HostImage before = image;
        RunOptions options;
        options.target = c.target;
        // Even with bicubic interpolation the pixels can be compared exactly, because a shift of
        // 25 whole pixels lands on a source pixel and nothing is blended.
        RunReport report =
            RunScripted(image, c.parameters + (c.wrap ? " UndA=WrpA" : " UndA=RptE"), interpolationBicubic, options);
        ASSERT_EQ(report.result, 0);
        // An empty rectangle stands for the whole image, so the expected size has to be filled in
        // here.
        const bool whole = c.target.bottom <= c.target.top;
        const int32 x0 = whole ? 0 : c.target.left, y0 = whole ? 0 : c.target.top;
        const int32 w = whole ? 400 : c.target.right - c.target.left;
        const int32 h = whole ? 300 : c.target.bottom - c.target.top;
        // Both scales are 100, so rows and columns move alike. For a width of 400 and +25, column
        // 380 reads 405, which wraps to 5 or is held at 399.
        ExpectSampled(before, image, x0, y0, w, h, [&](int32 x, int32 y, int32& sx, int32& sy) {
            sx = c.wrap ? Wrap(x + c.shift, w) : Clamp(x + c.shift, w);
            sy = c.wrap ? Wrap(y + c.shift, h) : Clamp(y + c.shift, h);
        });
    }
}

TEST_F(Undulate, SelectionWeighsTheShift)
{
    // Left half unselected, right half fully selected (255: 255/256 of the
    // shift, -24.9 pixels, which the nearest pixel rounds to -25). Row 0 and
    // column 0 wrap like all others.
    const int32 width = 240, height = 160;
    // One byte per pixel, row after row, covering the whole image.
    std::vector<uint8> mask((size_t)width * height);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x)
            mask[(size_t)y * width + x] = x < width / 2 ? 0 : 255;
    for (bool wrap : {true, false}) {
        SCOPED_TRACE(wrap ? "wrap" : "repeat edge");
        HostImage image = MakeRgb(width, height, 17);
        const HostImage before = image;
        RunOptions options;
        options.mask = &mask;
        ASSERT_EQ(RunScripted(image, kShiftMinus25 + (wrap ? " UndA=WrpA" : " UndA=RptE"), interpolationNearest,
                              options).result, 0);
        // The weight is taken at the pixel written, not at the one read: column 120 is fully
        // selected and reads column 95, which lies in the unselected half.
        ExpectSampled(before, image, 0, 0, width, height, [&](int32 x, int32 y, int32& sx, int32& sy) {
            const int32 shift = x < width / 2 ? 0 : -25;
            sx = wrap ? Wrap(x + shift, width) : Clamp(x + shift, width);
            sy = wrap ? Wrap(y + shift, height) : Clamp(y + shift, height);
        });
    }

    // A selection that is 0 everywhere leaves every pixel in place.
    std::vector<uint8> none((size_t)width * height, 0);
    HostImage image = MakeRgb(width, height, 18);
    const HostImage before = image;
    RunOptions options;
    options.mask = &none;
    // Amplitudes up to 90 would move the picture plainly if the zero weights were ignored; with
    // them even bicubic sampling has to give back each pixel exactly.
    ASSERT_EQ(RunScripted(image, "NmbG=9 Wvtp=WvSn AmMn=10 AmMx=90 UndA=WrpA RndS=5", interpolationBicubic,
                          options).result, 0);
    EXPECT_TRUE(image.pixels == before.pixels);

    // Under a partial selection (100: -9.77 pixels, nearest -10) row 0 and
    // column 0 wrap to the far side, not to the first row and column.
    std::vector<uint8> half((size_t)width * height, 100);
    image = MakeRgb(width, height, 19);
    const HostImage source = image;
    options.mask = &half;
    // 100 / 256 x 25 is about 9.77. Column 0 therefore reads -10, which wraps to 230 of 240, and
    // row 0 reads 150 of 160.
    ASSERT_EQ(RunScripted(image, kShiftMinus25 + " UndA=WrpA", interpolationNearest, options).result, 0);
    ExpectSampled(source, image, 0, 0, width, height, [&](int32 x, int32 y, int32& sx, int32& sy) {
        sx = Wrap(x - 10, width);
        sy = Wrap(y - 10, height);
    });
}

// The generators against a floating-point model: one generator whose
// wavelength and amplitude are fixed by equal bounds. A ramp image turns
// each pixel's shift into its value.
TEST_F(Undulate, OneGeneratorFollowsItsShape)
{
    const int32 width = 200, height = 120;
    const int32 seed = 4321;
    // 8 x 0.78125 = 6.25 pixels, the largest shift the sine can reach here.
    const double amplitude = 8 * 0.78125;      // pixels at scale 100
    const double wavelength = 40;
    // Takes the low 16 bits as a fraction from 0 up to, but not including, 1.
    auto low = [](Frac v) { return (double)(v & 0xFFFF) / 65536.0; };
    // The sine's phases come from the seed's sequence of cosines.
    const Frac m = FracCos(seed), o = FracCos(m), t = FracCos(o), l = FracCos(t);
    // The factor 4 spreads the phases over 0 up to 4 radians.
    const double phaseColumns = low(m) * 4, phaseRows = low(l) * 4;
    // Runs between -0.5 and 0.5, so the triangle moves pixels by at most 3.125: j = 0 gives (10 -
    // 20) / 20 = -0.5, and j = 20 gives 10 / 20 = 0.5. It repeats every 40 pixels, whereas the
    // sine below, with j x pi / 40, needs 80.
    auto triangle = [&](int32 j) {
        const int32 period = 40, half = 20, peak = 10;
        return (peak - std::abs(j % period - half)) / (double)half;
    };
    struct Case {
        const char* what;
        const char* type;
        bool vertical;                          // the shift along columns (else along rows)
        std::function<double(int32)> shift;     // pixels at column or row j
    } cases[] = {
        {"sine, per column", "WvSn", true,
         [&](int32 j) { return amplitude * std::cos(phaseColumns + j * M_PI / wavelength); }},
        {"sine, per row", "WvSn", false,
         [&](int32 j) { return amplitude * std::cos(phaseRows + j * M_PI / wavelength); }},
        {"triangle, per column", "WvTr", true, [&](int32 j) { return amplitude * triangle(j); }},
        {"triangle, per row", "WvTr", false, [&](int32 j) { return amplitude * triangle(j); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Value 2 x row (or column): a shift of s pixels reads 2 x (row + s).
        HostImage image = MakeImage(width, height, plugInModeGrayScale, 1, 0, 1);
        // Twice the row reaches 238 at most and fits a byte. Twice the column would pass 255 from
        // column 128 on, so the ramp is held at 254 from column 127.
        for (int32 y = 0; y < height; ++y)
            for (int32 x = 0; x < width; ++x)
                image.at(x, y)[0] = (uint8)(c.vertical ? 2 * y : (x < 127 ? 2 * x : 254));
        // The direction not under test gets scale 1, as scripting allows no 0. What shift remains
        // cannot disturb the result, because the ramp is constant along that direction.
        const std::string parameters = std::string("NmbG=1 Wvtp=") + c.type +
                                       " WLMn=40 WLMx=40 AmMn=8 AmMx=8 UndA=RptE RndS=" + std::to_string(seed) +
                                       (c.vertical ? " SclH=1 SclV=100" : " SclH=100 SclV=1");
        const HostImage before = image;
        // Between two pixels of a linear ramp, bilinear interpolation gives the in-between value,
        // so fractions of a pixel show up in the grey level too.
        ASSERT_EQ(RunScripted(image, parameters, interpolationBilinear).result, 0);
        for (int32 j = 0; j < (c.vertical ? width : height); ++j) {
            // A pixel well inside the ramp: row 60 of column j, or column 60 of row j.
            const int32 x = c.vertical ? j : 60, y = c.vertical ? 60 : j;
            // A triangle shift of 3.125 at j = 20 gives 2 x 63.125 = 126.25.
            const double expected = 2 * (60 + c.shift(j));
            // One pixel of shift is two grey levels, so the tolerance of 1.5 allows an error of
            // three quarters of a pixel.
            ASSERT_NEAR(image.at(x, y)[0], expected, 1.5) << "at " << j;
        }
    }
}

TEST_F(Undulate, WalksTheTargetInTilesOf256)
{
    HostImage image = MakeRgb(600, 300);
    RunReport report = RunScripted(image, "NmbG=1");
    ASSERT_EQ(report.result, 0);
    // Tiles go left to right and then down. The last column is cut to 600 - 512 = 88 pixels and
    // the last row to 300 - 256 = 44.
    const std::vector<Rect> tiles = {{0, 0, 256, 256},   {0, 256, 256, 512},   {0, 512, 256, 600},
                                     {256, 0, 300, 256}, {256, 256, 300, 512}, {256, 512, 300, 600}};
    // Has to be fatal, since the loop below indexes the requests by the expected count.
    ASSERT_EQ(report.outRequests.size(), tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Rect& r = report.outRequests[i];
        const Rect& e = tiles[i];
        EXPECT_TRUE(r.top == e.top && r.left == e.left && r.bottom == e.bottom && r.right == e.right)
            << "tile " << i << ": " << r.top << "," << r.left << "," << r.bottom << "," << r.right;
        const Rect& in = report.inRequests[i];
        // Every tile asks for the whole target as input, because a wrapped or shifted pixel may be
        // read from far outside the tile.
        EXPECT_TRUE(in.top == 0 && in.left == 0 && in.bottom == 300 && in.right == 600) << "the whole target";
    }
    // Progress counts pixels over all tiles, not tiles or rows: it ends at 180000 of 180000.
    EXPECT_EQ(report.lastProgressDone, 600 * 300);
    EXPECT_EQ(report.lastProgressTotal, 600 * 300);
}

TEST_F(Undulate, WritesItsParametersBack)
{
    HostImage image = MakeRgb(40, 30);
    // The scales 0 and 250 are outside the scripted range on purpose; the other values are legal
    // and have to come back unchanged, the negative seed included.
    ASSERT_EQ(RunScripted(image, "Wvtp=WvTr NmbG=12 WLMn=7 WLMx=300 AmMn=2 AmMx=64 SclH=0 SclV=250 UndA=RptE "
                                 "RndS=-98765").result, 0);
    const std::string written = harness.LastParameters();
    // Scripted scales are pinned to 1..100.
    for (const char* part : {"Wvtp=WvTr", "NmbG=12", "WLMn=7", "WLMx=300", "AmMn=2", "AmMx=64", "SclH=1",
                             "SclV=100", "UndA=RptE", "RndS=-98765"})
        EXPECT_NE(written.find(part), std::string::npos) << part << " in " << written;

    // A later run without keys reuses the record, seed included.
    const HostImage source = MakeRgb(50, 40, 3);
    HostImage first = source, second = source;
    // Both runs share one harness, so the second finds the record the first left behind. Equal
    // pixels then show that generator count and seed carried over.
    ASSERT_EQ(RunScripted(first, "NmbG=3 RndS=31").result, 0);
    ASSERT_EQ(RunScripted(second, "").result, 0);
    EXPECT_TRUE(first.pixels == second.pixels);
    EXPECT_NE(harness.LastParameters().find("RndS=31"), std::string::npos) << harness.LastParameters();
}

TEST_F(Undulate, MissingFacilitiesAndCancel)
{
    struct Case {
        const char* what;
        std::function<void(RunOptions&)> set;
        int16 result;
        // The call that must report the failure: the display procedure and the feature level are
        // already checked in the parameters call, property procedures and services only in the
        // start call.
        int16 selector;
    } cases[] = {
        {"no display procedure", [](RunOptions& o) { o.noDisplayProc = true; }, resultAlreadyReported,
         filterSelectorParameters},
        {"feature level 0", [](RunOptions& o) { o.hostFeatureLevel = 0; }, errPlugInHostInsufficient,
         filterSelectorParameters},
        {"no property procedures", [](RunOptions& o) { o.noPropertyProcs = true; }, errPlugInHostInsufficient,
         filterSelectorStart},
        {"no services", [](RunOptions& o) { o.noServicesHook = true; }, errPlugInHostInsufficient,
         filterSelectorStart},
        {"cancel while the waves are drawn", [](RunOptions& o) { o.cancelFromCall = 1; }, resultAlreadyReported,
         filterSelectorStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image for each case, since every failure has to leave its pixels untouched.
        HostImage image = MakeRgb(80, 60);
        const HostImage before = image;
        RunOptions options;
        c.set(options);
        RunReport report = RunScripted(image, "NmbG=4", interpolationNearest, options);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.failedSelector, c.selector);
        EXPECT_TRUE(image.pixels == before.pixels);
    }

    // Selectors outside 0..5 answer bad parameters.
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), 7), filterBadParameters);
}

}  // namespace
