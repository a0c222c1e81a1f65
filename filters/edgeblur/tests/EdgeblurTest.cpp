// Smart blur through the real module in the host stand-in, run silently with
// scripted parameters.

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Runs edgeblur.dll without its dialog and checks what it does to small synthetic images. A test
// builds an image, keeps an untouched copy where it needs one, and calls Blur, which turns a
// script such as "Rds=3 Thsh=25 SmBQ=SBQL SmBM=SBMN" into run parameters and filters the image in
// place. The checks then read pixels, stored settings, written-back parameters or the result code.
// The stripe test also swaps the host's advance procedure for a logging one, which shares its
// state through globals.
const char* const kModes[] = {"SBMN", "SBME", "SBMO"};
// The order matters: the write-back test indexes this table by 0, 1, 2 for 5, 15 and 40 sweeps,
// and kModes directly by the stored mode number.
const char* const kQualities[] = {"SBQL", "SBQM", "SBQH"};

// Read straight over the module's settings block, so the order and types of the members must
// follow SmartBlurValues; quality holds the sweep count.
struct Settings {
    float radius, threshold;
    int16 quality, mode;
};

std::string Script(double radius, double threshold, const char* quality, const char* mode)
{
    char text[128];
    // %g drops trailing zeros, so 25.0 is written as "Thsh=25" and 2.5 as "Rds=2.5".
    std::snprintf(text, sizeof text, "Rds=%g Thsh=%g SmBQ=%s SmBM=%s", radius, threshold, quality, mode);
    return text;
}

// Seeded noise in -3..3.
struct Noise {
    // The seed, then the running state: equal seeds give equal images on every run.
    uint32 state;
    int32 Next()
    {
        // A linear congruential step that wraps modulo 2^32. The upper half is used because the
        // low bits of such a generator repeat after short periods. From seed 7 the state becomes
        // 1025555898, its upper half is 15648, the remainder by 7 is 3, and the result is 0.
        state = state * 1664525u + 1013904223u;
        return (int32)((state >> 16) % 7) - 3;
    }
};

HostImage Grey(int32 width, int32 height, uint8 value)
{
    HostImage image = HostImage::make(width, height, plugInModeGrayScale, 1);
    std::fill(image.pixels.begin(), image.pixels.end(), value);
    return image;
}

// 60 | 200 with noise of +-3; the step lies before column width / 2.
HostImage NoisyStep(int32 width, int32 height, uint32 seed)
{
    HostImage image = HostImage::make(width, height, plugInModeGrayScale, 1);
    Noise noise{seed};
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x)
            *image.at(x, y) = (uint8)((x < width / 2 ? 60 : 200) + noise.Next());
    return image;
}

// Population variance of the first plane, as the mean of the squares less the square of the mean:
// 1 and 3 give 10 / 2 - 2 x 2 = 1. The right and bottom bounds are exclusive, and the area must
// not be empty, as n is the divisor.
double Variance(const HostImage& image, int32 left, int32 right, int32 top, int32 bottom)
{
    double sum = 0, squares = 0, n = 0;
    for (int32 y = top; y < bottom; ++y)
        for (int32 x = left; x < right; ++x) {
            const double v = *image.at(x, y);
            sum += v;
            squares += v * v;
            n += 1;
        }
    const double mean = sum / n;
    return squares / n - mean * mean;
}

class Edgeblur : public ::testing::Test {
protected:
    ModuleHarness harness{"edgeblur.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // The options come by value, so the caller's copy stays as it was; parameters set in them
    // beforehand are replaced by the script.
    RunReport Blur(HostImage& image, const std::string& script, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(script);
        return harness.Run(image, options);
    }
};

TEST_F(Edgeblur, FlatImagesStayFlatOrTurnBlack)
{
    struct Case {
        int16 mode, planes;
        const char* blurMode;
        uint8 expected;       // 0: black; else the flat value itself
    };
    for (const Case& c : {Case{plugInModeGrayScale, 1, "SBMN", 137}, Case{plugInModeRGBColor, 3, "SBMN", 137},
                          Case{plugInModeGrayScale, 1, "SBME", 0}, Case{plugInModeRGBColor, 3, "SBME", 0}}) {
        HostImage image = HostImage::make(70, 40, c.mode, c.planes);
        std::fill(image.pixels.begin(), image.pixels.end(), 137);
        for (const char* quality : kQualities) {
            // Each quality starts from the unfiltered image, not from the previous quality's
            // result.
            HostImage run = image;
            ASSERT_EQ(Blur(run, Script(3, 25, quality, c.blurMode)).result, 0);
            for (uint8 b : run.pixels)
                ASSERT_EQ(b, c.expected) << c.blurMode << " planes " << c.planes << " " << quality;
        }
    }
}

TEST_F(Edgeblur, NoisyStepIsSmoothedButKept)
{
    const int32 width = 160, height = 100, step = width / 2;
    for (const char* quality : kQualities) {
        HostImage image = NoisyStep(width, height, 12345);
        const HostImage source = image;
        ASSERT_EQ(Blur(image, Script(3, 25, quality, "SBMN")).result, 0);
        // Flat parts, clear of the step and the borders.
        for (int32 left : {8, step + 10}) {
            const double before = Variance(source, left, left + 62, 8, height - 8);
            const double after = Variance(image, left, left + 62, 8, height - 8);
            EXPECT_LT(after, 0.5 * before) << quality << " part at " << left;
        }
        // Before filtering, the step is between 134 and 146 high, depending on the noise. Each row
        // must keep more than 120 of it across the same two columns, so a step that is blurred or
        // shifted fails.
        for (int32 y = 0; y < height; ++y)
            ASSERT_GT((int)*image.at(step, y) - (int)*image.at(step - 1, y), 120) << quality << " row " << y;
    }
}

TEST_F(Edgeblur, ColourNormalModeKeepsTheChroma)
{
    // Smooth colour ramps with noise: each byte moves by the luminance change only.
    HostImage image = HostImage::make(90, 70, plugInModeRGBColor, 3);
    // Tripled noise reaches 9 either way, so the three planes together stay within 31..178. That
    // distance from 0 and 255 matters: a byte clipped at either end would move by less than its
    // neighbours and break the equal-change check.
    Noise noise{7};
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 90; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)(40 + x + noise.Next() * 3);
            p[1] = (uint8)(60 + y + noise.Next() * 3);
            p[2] = (uint8)(90 + (x + y) / 2 + noise.Next() * 3);
        }
    const HostImage source = image;
    ASSERT_EQ(Blur(image, Script(2.5, 20, "SBQM", "SBMN")).result, 0);
    int32 moved = 0;
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 90; ++x) {
            const uint8* s = source.at(x, y);
            const uint8* o = image.at(x, y);
            // The first plane's change serves as the reference that the other two must match
            // exactly.
            const int32 delta = o[0] - s[0];
            moved += delta != 0;
            EXPECT_EQ(o[1] - s[1], delta) << x << "," << y;
            EXPECT_EQ(o[2] - s[2], delta) << x << "," << y;
        }
    // More than 3150 of the 6300 pixels must have changed, since an untouched image would also
    // pass the equal-change checks.
    EXPECT_GT(moved, 90 * 70 / 2);
}

TEST_F(Edgeblur, BelowHalfAPixelOnlyTheFirstAndLastRowsChange)
{
    HostImage image = MakeImage(40, 30, plugInModeGrayScale, 1, 0, 3);
    const HostImage source = image;
    ASSERT_EQ(Blur(image, Script(0.4, 25, "SBQL", "SBMN")).result, 0);
    for (int32 y = 0; y < 30; ++y) {
        // The row each result row should equal: row 0 shows row 1, row 29 shows row 28, and the
        // rows between show themselves. This is the final copy of the neighbours into the border
        // rows, with no smoothing before it.
        const int32 from = y == 0 ? 1 : (y == 29 ? 28 : y);
        for (int32 x = 0; x < 40; ++x)
            ASSERT_EQ(*image.at(x, y), *source.at(x, from)) << x << "," << y;
    }
}

TEST_F(Edgeblur, EdgeModes)
{
    // A white field with a black square: in edges-over mode the white that is
    // no edge reads 254, edges 255; edges-only leaves only the marks.
    HostImage image = HostImage::make(60, 50, plugInModeRGBColor, 3);
    for (int32 y = 0; y < 50; ++y)
        for (int32 x = 0; x < 60; ++x)
            std::memset(image.at(x, y), x >= 20 && x < 40 && y >= 15 && y < 35 ? 0 : 255, 3);
    HostImage over = image, only = image;
    ASSERT_EQ(Blur(over, Script(3, 25, "SBQL", "SBMO")).result, 0);
    ASSERT_EQ(Blur(only, Script(3, 25, "SBQL", "SBME")).result, 0);
    EXPECT_EQ(over.at(5, 5)[0], 254);
    EXPECT_EQ(over.at(5, 5)[2], 254);
    EXPECT_EQ(over.at(30, 25)[1], 0);
    int32 marks = 0;
    for (int32 y = 0; y < 50; ++y)
        for (int32 x = 0; x < 60; ++x) {
            const uint8* p = only.at(x, y);
            ASSERT_TRUE((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == 255 && p[1] == 255 && p[2] == 255));
            if (p[0] == 255) {
                ++marks;
                // The square covers columns 20..39 and rows 15..34. A mark sits on the pixel left
                // of or above a step, so the sharp square would be marked at columns 19 and 39 and
                // rows 14 and 34; the bounds leave a little room around these for smoothing.
                EXPECT_TRUE(x >= 17 && x < 42 && y >= 12 && y < 37) << "mark far from the square at " << x << "," << y;
                // Both modes must find the same edges, so a pixel marked here is also 255 in the
                // edges-over image.
                EXPECT_EQ(over.at(x, y)[0], 255);
            }
        }
    // A little under the 4 x 20 pixels of the square's outline, so that a few missing corner marks
    // do not fail the test.
    EXPECT_GT(marks, 4 * 18);

    // Vertical stripes: every row has steps to the right, but the image's last
    // row is never marked.
    HostImage stripes = HostImage::make(40, 30, plugInModeGrayScale, 1);
    // Bands five columns wide: 40 columns make eight bands with seven steps between them. The
    // next-to-last row must therefore show at least five marks, while the last row shows none.
    for (int32 y = 0; y < 30; ++y)
        for (int32 x = 0; x < 40; ++x)
            *stripes.at(x, y) = (x / 5) % 2 ? 230 : 20;
    ASSERT_EQ(Blur(stripes, Script(2, 10, "SBQL", "SBME")).result, 0);
    int32 lastRowMarks = 0, rowBeforeMarks = 0;
    for (int32 x = 0; x < 40; ++x) {
        lastRowMarks += *stripes.at(x, 29) != 0;
        rowBeforeMarks += *stripes.at(x, 28) != 0;
    }
    EXPECT_EQ(lastRowMarks, 0);
    EXPECT_GT(rowBeforeMarks, 4);
}

TEST_F(Edgeblur, OtherPlaneCountsAreNotSmoothed)
{
    HostImage image = MakeImage(50, 40, plugInModeMultichannel, 2, 0, 9);
    const HostImage source = image;
    ASSERT_EQ(Blur(image, Script(3, 25, "SBQM", "SBMN")).result, 0);
    // The border rows must be unchanged as well, unlike with a radius below half a pixel, where
    // they take their neighbours' values.
    EXPECT_TRUE(image.pixels == source.pixels);
}

TEST_F(Edgeblur, ResultsDoNotDependOnWorkersAndStayInTheTable)
{
    // The checkerboard at radius 100 makes the over-relaxation overshoot far
    // past the influence table's range: lookups are clamped to it, so every
    // run, on one worker or many, gives the same bytes.
    struct Case {
        const char* script;
        bool checkerboard;
    };
    for (const Case& c : {Case{"Rds=100 Thsh=100 SmBQ=SBQH SmBM=SBMN", true},
                          Case{"Rds=3 Thsh=25 SmBQ=SBQM SmBM=SBMO", false}}) {
        HostImage image = NoisyStep(300, 70, 99);
        if (c.checkerboard)
            for (int32 y = 0; y < 70; ++y)
                for (int32 x = 0; x < 300; ++x)
                    *image.at(x, y) = (x + y) % 2 ? 255 : 0;
        HostImage reference = image;
        RunOptions one;
        // The run on one worker is the reference; the runs below start from the same unfiltered
        // image and must match it byte for byte.
        one.workers = 1;
        ASSERT_EQ(Blur(reference, c.script, one).result, 0) << c.script;
        for (int32 workers : {2, 7, 0}) {
            HostImage run = image;
            RunOptions options;
            options.workers = workers;
            ASSERT_EQ(Blur(run, c.script, options).result, 0) << c.script;
            EXPECT_TRUE(run.pixels == reference.pixels) << c.script << " workers " << workers;
        }
    }
}

// ---- stripes --------------------------------------------------------------------

struct Request {
    Rect in, out;
};
// The record and the host's procedure behind the logging one.
FilterRecord* gRecord = nullptr;
// Points at a vector local to the stripe test, so LoggingAdvance may be called only while that
// test is running.
std::vector<Request>* gLog = nullptr;
AdvanceStateProc gHostAdvance = nullptr;

// The host's procedure is a plain function pointer without a context argument, so the record, the
// log and the real procedure have to reach it through globals.
int16 PIAPI LoggingAdvance()
{
    // Copied before the call is passed on, so the log holds the rectangles as the module set them,
    // whatever the host's procedure does to the record.
    gLog->push_back(Request{gRecord->InAreaRect, gRecord->OutAreaRect});
    return gHostAdvance();
}

TEST_F(Edgeblur, StripesOverlapByOneRowAndCoverTheTarget)
{
    // Target columns W = 40, one plane, radius 3: n = (M / 4 - 65536 - 4 x 8 x W) / (2 x W x 3).
    const int32 width = 50, height = 90, n = 12;
    const Rect target = {7, 5, 83, 45};
    const int32 columns = target.right - target.left;
    // The formula above solved for M, so that stripes come out exactly 12 rows high: 4 x (65536 +
    // 1280 + 2880) = 278784. Going back, 278784 / 4 - 65536 - 1280 = 2880, and 2880 / 240 = 12.
    const int32 memory = 4 * (65536 + 4 * 8 * columns + 2 * columns * 3 * n);
    HostImage image = MakeImage(width, height, plugInModeGrayScale, 1, 0, 5);
    std::vector<Request> requests;
    gLog = &requests;
    gRecord = nullptr;
    RunOptions options;
    options.memoryAvailable = memory;
    options.target = target;
    options.afterSelector = [](int16 selector, FilterRecord& r) {
        if (selector == filterSelectorStart) {
            gRecord = &r;
            // The real procedure must be saved before the next line replaces it, or LoggingAdvance
            // would have nothing to pass the call on to.
            gHostAdvance = r.AdvanceStateProc;
            r.AdvanceStateProc = &LoggingAdvance;
        }
    };
    RunReport report = Blur(image, Script(3, 25, "SBQL", "SBMN"), options);
    ASSERT_EQ(report.result, 0);
    // Still null if the hook never saw the start selector, in which case nothing was logged and
    // the checks below would mean nothing.
    ASSERT_NE(gRecord, nullptr);
    const int32 rows = target.bottom - target.top;
    // Neighbouring stripes share a row, so each one advances by n - 1 = 11, and the count is (rows
    // - 1) / 11 rounded up. For 76 rows that is 86 / 11 = 7 stripes, with tops 7, 18, 29, 40, 51,
    // 62 and 73; the last is cut from 85 to the target's bottom, 83.
    const size_t count = (rows + n - 2) / (n - 1);
    std::string seen;
    for (const Request& q : requests)
        seen += std::to_string(q.out.top) + "-" + std::to_string(q.out.bottom) + " ";
    ASSERT_EQ(requests.size(), count) << seen;
    EXPECT_EQ(report.lastProgressDone, (int32)count);
    EXPECT_EQ(report.lastProgressTotal, (int32)count);
    for (size_t k = 0; k < requests.size(); ++k) {
        const Rect& out = requests[k].out;
        const Rect& in = requests[k].in;
        EXPECT_EQ(out.top, target.top + (int32)k * (n - 1));
        EXPECT_EQ(out.bottom, std::min<int32>(out.top + n, target.bottom));
        EXPECT_EQ(out.left, target.left);
        EXPECT_EQ(out.right, target.right);
        // The halo of 3 rows, clipped to the image, not to the target.
        EXPECT_EQ(in.top, std::max(0, out.top - 3));
        // For the last stripe this gives 86, three rows past the target's bottom but still inside
        // the image's 90.
        EXPECT_EQ(in.bottom, std::min(height, out.bottom + 3));
        EXPECT_EQ(in.left, target.left);
        if (k > 0) {
            EXPECT_EQ(out.top, requests[k - 1].out.bottom - 1) << "stripe " << k;
        }
    }
    EXPECT_EQ(requests.back().out.bottom, target.bottom);

    // Too little memory for two rows.
    HostImage small = MakeImage(width, height, plugInModeGrayScale, 1, 0, 5);
    RunOptions starved;
    // A quarter of this is 65536, which the formula's fixed part uses up entirely; the per-column
    // part then takes the rest below zero, so not even two rows fit.
    starved.memoryAvailable = 4 * 65536;
    EXPECT_EQ(Blur(small, Script(3, 25, "SBQL", "SBMN"), starved).result, memFullErr);
}

// ---- scripting and host --------------------------------------------------------------

TEST_F(Edgeblur, ScriptedValuesAreClampedAndWrittenBack)
{
    struct Case {
        const char* script;
        float radius, threshold;
        int16 quality, mode;
    };
    // The first and third cases leave the range on both sides: 150 and 1000 become 100, while 0.01
    // and -4 become 0.1. The middle one must come through unchanged.
    for (const Case& c : {Case{"Rds=150 Thsh=0.01 SmBQ=SBQH SmBM=SBME", 100.0f, 0.1f, 40, 1},
                          Case{"Rds=2.5 Thsh=30 SmBQ=SBQM SmBM=SBMO", 2.5f, 30.0f, 15, 2},
                          Case{"Rds=-4 Thsh=1000 SmBQ=SBQL SmBM=SBMN", 0.1f, 100.0f, 5, 0}}) {
        HostImage image = MakeImage(24, 20, plugInModeGrayScale, 1, 0, 1);
        ASSERT_EQ(Blur(image, c.script).result, 0) << c.script;
        ASSERT_TRUE(harness.State().settings);
        const Settings* s = (const Settings*)*harness.State().settings;
        EXPECT_FLOAT_EQ(s->radius, c.radius) << c.script;
        EXPECT_FLOAT_EQ(s->threshold, c.threshold) << c.script;
        EXPECT_EQ(s->quality, c.quality) << c.script;
        EXPECT_EQ(s->mode, c.mode) << c.script;
        const std::string text = harness.LastParameters();
        // Compared as numbers, so the test does not depend on how the module formats the written
        // text.
        EXPECT_FLOAT_EQ(std::stof(harness.LastValue("Rds")), c.radius) << text;
        EXPECT_FLOAT_EQ(std::stof(harness.LastValue("Thsh")), c.threshold) << text;
        EXPECT_EQ(harness.LastValue("SmBQ"), kQualities[c.quality == 40 ? 2 : c.quality == 15 ? 1 : 0]) << text;
        EXPECT_EQ(harness.LastValue("SmBM"), kModes[c.mode]) << text;
    }
}

TEST_F(Edgeblur, HostFailures)
{
    HostImage image = MakeImage(30, 30, plugInModeGrayScale, 1, 0, 2);
    RunOptions failing;
    failing.failAdvanceAt = 1;
    // An arbitrary code: the module has to hand back the host's own failure unchanged.
    failing.failAdvanceCode = -1234;
    EXPECT_EQ(Blur(image, Script(3, 25, "SBQL", "SBMN"), failing).result, -1234);

    RunOptions noAdvance;
    noAdvance.noAdvanceState = true;
    {
        // Limited to this block, so the closer is gone before the last run, which should show no
        // message.
        DialogCloser closer(L"增效工具", IDOK);
        const RunReport report = Blur(image, Script(3, 25, "SBQL", "SBMN"), noAdvance);
        EXPECT_EQ(report.result, errPlugInHostInsufficient);
        // The missing procedure is already noticed at the parameters selector, before any
        // filtering starts.
        EXPECT_EQ(report.failedSelector, filterSelectorParameters);
    }
    // The same loaded module has just failed twice; an ordinary run must still succeed afterwards.
    HostImage again = Grey(20, 20, 99);
    EXPECT_EQ(Blur(again, Script(3, 25, "SBQL", "SBMN")).result, 0);
}

}  // namespace
