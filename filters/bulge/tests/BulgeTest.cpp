// Spherize through the real module in the host stand-in, run silently with
// scripted parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

// Runs bulge.dll without its dialog on generated images and judges the pixels it leaves. Spherize
// turns an amount and a mode into scripted parameters and filters the image in place, so tests
// keep a copy to compare with. Results are held against that copy, against the floating-point
// mapping in ModelSource, or against a second run. A mode's position in this array is the number
// ModelSource and ExpectOnlyTheEllipseMoved take, so its order is fixed.
const char* const kModes[] = {"Nrml", "HrzO", "VrtO"};

class Bulge : public ::testing::Test {
protected:
    ModuleHarness harness{"bulge.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Overwrites the image it is given. The all-zero default target stands for the whole image,
    // and a null mask for no selection.
    RunReport Spherize(HostImage& image, int amount, const char* mode, int16 interpolation = interpolationBicubic,
                       int32 workers = 0, const std::vector<uint8>* mask = nullptr, Rect target = Rect{0, 0, 0, 0})
    {
        RunOptions options;
        options.target = target;
        options.parameters = harness.Parameters("Amnt=" + std::to_string(amount) + " SphM=" + mode);
        options.interpolation = interpolation;
        options.workers = workers;
        options.mask = mask;
        return harness.Run(image, options);
    }
};

// Channel 0 rises with the column, channel 1 with the row, channel 2 is
// their mix: bilinear resampling then gives the source position back.
HostImage Ramps(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            // Spreads 0 to 255 over the full width, so the last column is exactly 255; at 300
            // columns a step is about 0.85 levels. Width and height must be at least 2, or the
            // division is by zero.
            p[0] = (uint8)(x * 255 / (width - 1));
            p[1] = (uint8)(y * 255 / (height - 1));
            p[2] = (uint8)((p[0] + p[1]) / 2);
        }
    return image;
}

// Where the floating-point model of the mapping samples output pixel (x, y).
// Distances are taken in whole quarter pixels, as the table is indexed: near
// the sphere's edge the arcsine's slope turns a quarter pixel into several.
void ModelSource(int32 width, int32 height, int amount, int mode, int32 x, int32 y, double* sx, double* sy)
{
    // Halves are whole pixels, rounded down, so a width of 257 has its centre at column 128.
    const double cx = width >> 1, cy = height >> 1;
    const double dx = x - cx, dy = y - cy;
    // Half the longer side in quarter pixels: 300 / 2 * 4 = 600.
    const double span = 2.0 * std::max(width, height);
    // Stretches the shorter axis so that the ellipse can be measured as a circle. At 300 x 200
    // stretchY is 1.5, and a point 100 rows from the centre counts as 150 away, the same as the
    // left edge.
    const double stretchX = width < height ? (double)height / width : 1.0;
    const double stretchY = height < width ? (double)width / height : 1.0;
    // Rounds down, not toward zero: -1.2 quarters become -2, while 1.2 become 1. The one-axis
    // modes take the absolute value first and so treat both sides alike.
    auto quarters = [](double d) { return std::floor(d * 4.0); };
    auto factor = [&](double quarterPixels) {
        // Reaches 1 four quarters, one pixel, before the edge, and stays there beyond it. At t = 1
        // both curves give 1, so the factor is 1 and those pixels do not move.
        const double t = std::min(1.0, quarterPixels / (span - 4));
        // The centre itself has distance 0, and the division by t below would fail.
        if (t == 0)
            return 1.0;
        const double a = std::abs(amount) / 100.0;
        // At amount 100 and t = 0.5 the arcsine gives 1/3, a factor of 2/3, so output samples
        // nearer the centre and the middle is magnified. At -100 the sine gives 0.707, a factor of
        // 1.41, and the middle shrinks.
        const double s = amount >= 0 ? std::asin(t) / (M_PI / 2) : std::sin(t * M_PI / 2);
        return (t * (1 - a) + a * s) / t;
    };
    double fx = 1, fy = 1;
    if (mode == 0)
        fx = fy = factor(std::round(std::hypot(quarters(dx * stretchX), quarters(dy * stretchY))));
    else if (mode == 1)
        fx = factor(std::floor(std::abs(dx * stretchX) * 4.0));
    else
        fy = factor(std::floor(std::abs(dy * stretchY) * 4.0));
    *sx = cx + dx * fx;
    *sy = cy + dy * fy;
}

struct Size {
    int32 width, height;
};

// Nothing outside the target changes; inside it the centre stays and so does
// everything beyond the inscribed ellipse (or, in the one-axis modes, the
// inscribed band), with a little slack for resampling at its edge.
void ExpectOnlyTheEllipseMoved(const HostImage& before, const HostImage& after, Rect target, int mode,
                               const std::string& what)
{
    // An empty target means the whole image. Rect lists top, left, bottom, right, hence height
    // before width.
    if (target.right <= target.left)
        target = Rect{0, 0, (int16)before.height, (int16)before.width};
    const int32 width = target.right - target.left, height = target.bottom - target.top;
    const int32 cx = width >> 1, cy = height >> 1;
    const double rx = width / 2.0, ry = height / 2.0;
    for (int32 y = 0; y < before.height; ++y)
        for (int32 x = 0; x < before.width; ++x) {
            const bool inside = x >= target.left && x < target.right && y >= target.top && y < target.bottom;
            bool mayMove = false;
            if (inside) {
                const int32 lx = x - target.left, ly = y - target.top;
                const double u = (lx - cx) / rx, v = (ly - cy) / ry;
                const double reach = mode == 0 ? u * u + v * v : (mode == 1 ? u * u : v * v);
                // Reach is a squared radius, so 1.03 allows about 1.5% more radius, some 2 pixels
                // at a radius of 150. The centre pixel is held to its old value even though it
                // lies inside.
                mayMove = reach < 1.03 && !(lx == cx && ly == cy);
            }
            if (!mayMove) {
                for (int c = 0; c < before.planes(); ++c)
                    ASSERT_EQ(after.at(x, y)[c], before.at(x, y)[c])
                        << x << "," << y << (inside ? " inside" : " outside") << " the target, " << what;
            }
        }
}
// A wide, a tall and an odd square size: the first two stretch different axes, and the last has a
// true middle pixel.
const Size kSizes[] = {{300, 200}, {200, 300}, {257, 257}};

TEST_F(Bulge, AmountZeroIsIdentityInEveryModeAndInterpolation)
{
    for (const Size& size : kSizes)
        for (const char* mode : kModes)
            for (int16 interpolation : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
                HostImage image = MakeRgb(size.width, size.height, 3);
                const HostImage before = image;
                ASSERT_EQ(Spherize(image, 0, mode, interpolation).result, 0);
                // Equality is exact even for bicubic, since a factor of 1 puts every sample right
                // on its own pixel.
                EXPECT_TRUE(image.pixels == before.pixels)
                    << size.width << "x" << size.height << " " << mode << " interpolation " << interpolation;
            }
}

TEST_F(Bulge, CentreStaysAndOutsideTheEllipseIsUnchanged)
{
    // 100 uses the arcsine alone, -100 the sine alone, and 37 a blend of the arcsine with the
    // unmoved position.
    for (const Size& size : kSizes)
        for (int amount : {100, -100, 37})
            for (int m = 0; m < 3; ++m) {
                HostImage image = MakeRgb(size.width, size.height, 5);
                const HostImage before = image;
                ASSERT_EQ(Spherize(image, amount, kModes[m]).result, 0);
                ExpectOnlyTheEllipseMoved(before, image, Rect{0, 0, 0, 0}, m,
                                          std::string(kModes[m]) + " amount " + std::to_string(amount));
            }
}

TEST_F(Bulge, OneAxisModesKeepRowsOrColumns)
{
    for (int m = 1; m < 3; ++m) {
        // Rows (or columns) of one value each: any move across them would show.
        HostImage image = HostImage::make(240, 160, plugInModeRGBColor, 3);
        // In horizontal mode a row holds one value per channel, so moves along it cannot show,
        // while a slip to the next row changes the value by 37 modulo 256. Vertical mode does the
        // same with columns and 53.
        for (int32 y = 0; y < 160; ++y)
            for (int32 x = 0; x < 240; ++x)
                for (int c = 0; c < 3; ++c)
                    image.at(x, y)[c] = (uint8)(m == 1 ? y * 37 + c : x * 53 + c);
        const HostImage before = image;
        ASSERT_EQ(Spherize(image, 100, kModes[m]).result, 0);
        EXPECT_TRUE(image.pixels == before.pixels) << kModes[m];
    }
}

TEST_F(Bulge, GeometryAgreesWithFloatingPointModel)
{
    for (const Size& size : {Size{300, 200}, Size{200, 300}})
        for (int amount : {100, -100, 60})
            for (int m = 0; m < 3; ++m) {
                HostImage image = Ramps(size.width, size.height);
                // Bilinear is needed here: between two pixels of a ramp it returns the value in
                // proportion, which can be read back as a position.
                ASSERT_EQ(Spherize(image, amount, kModes[m], interpolationBilinear).result, 0);
                int worst = 0;
                for (int32 y = 0; y < size.height; ++y)
                    for (int32 x = 0; x < size.width; ++x) {
                        double sx, sy;
                        ModelSource(size.width, size.height, amount, m, x, y, &sx, &sy);
                        const double wantX = sx * 255.0 / (size.width - 1);
                        const double wantY = sy * 255.0 / (size.height - 1);
                        // Differences are rounded up to whole levels, and the ramp's own
                        // truncation uses up part of the allowance. The 2 levels accepted below
                        // equal about 2.3 pixels over 300 columns and 1.6 over 200.
                        worst = std::max(worst, (int)std::ceil(std::abs(image.at(x, y)[0] - wantX)));
                        worst = std::max(worst, (int)std::ceil(std::abs(image.at(x, y)[1] - wantY)));
                    }
                EXPECT_LE(worst, 2) << size.width << "x" << size.height << " amount " << amount << " "
                                    << kModes[m];
            }
}

TEST_F(Bulge, SameResultForOneAndEightWorkers)
{
    const HostImage source = MakeRgb(700, 530, 11);
    const std::vector<uint8> disc = FeatheredDisc(700, 530, 300, 260, 200);
    // The cast gives both list entries one type, which the braced list needs to be deduced.
    for (const char* mode : kModes)
        for (const std::vector<uint8>* mask : {(const std::vector<uint8>*)nullptr, &disc}) {
            HostImage one = source, eight = source;
            ASSERT_EQ(Spherize(one, 80, mode, interpolationBicubic, 1, mask).result, 0);
            ASSERT_EQ(Spherize(eight, 80, mode, interpolationBicubic, 8, mask).result, 0);
            EXPECT_TRUE(one.pixels == eight.pixels) << mode << (mask ? " masked" : "");
            EXPECT_FALSE(one.pixels == source.pixels) << mode;
        }
}

TEST_F(Bulge, SelectionWeightsTheDistortion)
{
    const HostImage source = MakeRgb(320, 240, 9);
    // Weight 255 at every pixel, which has to give the same bytes as passing no mask.
    const std::vector<uint8> all(320 * 240, 255);
    const std::vector<uint8> disc = FeatheredDisc(320, 240, 100, 100, 70);
    for (const char* mode : kModes) {
        HostImage plain = source, full = source, partial = source;
        ASSERT_EQ(Spherize(plain, 100, mode).result, 0);
        ASSERT_EQ(Spherize(full, 100, mode, interpolationBicubic, 0, &all).result, 0);
        EXPECT_TRUE(full.pixels == plain.pixels) << "a full selection is the whole effect, " << mode;
        ASSERT_EQ(Spherize(partial, 100, mode, interpolationBicubic, 0, &disc).result, 0);
        size_t changed = 0;
        for (int32 y = 0; y < 240; ++y)
            for (int32 x = 0; x < 320; ++x) {
                // Only weight 0 counts as unselected. In the feathered rim a pixel may change
                // slightly or not at all, so nothing is required of it singly; the total below
                // only has to be above 0.
                const bool selected = disc[(size_t)y * 320 + x] != 0;
                const bool same = std::equal(source.at(x, y), source.at(x, y) + 3, partial.at(x, y));
                if (!selected) {
                    ASSERT_TRUE(same) << "unselected pixel moved at " << x << "," << y << " " << mode;
                }
                changed += !same;
            }
        EXPECT_GT(changed, 0u) << mode;
    }
}

TEST_F(Bulge, WritesItsParametersBack)
{
    HostImage image = MakeRgb(64, 48);
    // A negative amount and the last mode both differ from the defaults, so a module that wrote
    // its defaults back would be caught.
    ASSERT_EQ(Spherize(image, -42, "VrtO").result, 0);
    EXPECT_EQ(harness.LastValue("Amnt"), "-42") << harness.LastParameters();
    EXPECT_EQ(harness.LastValue("SphM"), "VrtO") << harness.LastParameters();
}

// Targets of a few pixels, alone and inside a larger image: the run ends
// well, writes nothing past its target and moves nothing beyond its ellipse.
TEST_F(Bulge, TinyTargetsStayWithinTheirEllipse)
{
    for (const Size& size : {Size{1, 1}, Size{2, 2}, Size{1, 7}, Size{7, 1}, Size{3, 2}})
        for (bool framed : {false, true})
            for (int m = 0; m < 3; ++m) {
                const int32 margin = framed ? 4 : 0;
                HostImage image = MakeRgb(size.width + 2 * margin, size.height + 2 * margin, 2);
                const HostImage before = image;
                // For a 7 x 1 target the framed image is 15 x 9 and the rectangle is top 4, left
                // 4, bottom 5, right 11. The 4 pixels around it show any write past the target.
                const Rect target = framed ? Rect{(int16)margin, (int16)margin, (int16)(margin + size.height),
                                                  (int16)(margin + size.width)}
                                           : Rect{0, 0, 0, 0};
                const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                                         kModes[m] + (framed ? " framed" : "");
                ASSERT_EQ(Spherize(image, 100, kModes[m], interpolationBicubic, 0, nullptr, target).result, 0) << what;
                // In the 2 x 2 target the centre is (1, 1) and both radii are 1, so the corner (0,
                // 0) has a reach of 2 and must stay, while (0, 1) has a reach of 1 and may move.
                ExpectOnlyTheEllipseMoved(before, image, target, m, what);
            }
}

// The refusal tells the user why, in a message box the batch run closes.
TEST_F(Bulge, OversizedTargetsAreRefusedAtPrepare)
{
    // The width alone is enough for the refusal, as there are just 4 rows.
    HostImage image = MakeRgb(11501, 4);
    RunOptions options;
    options.parameters = harness.Parameters("Amnt=100 SphM=Nrml");
    // The message box is modal and would otherwise hold up the run, with nobody there to close it.
    options.closeModalWindows = true;
    RunReport report = harness.Run(image, options);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
    EXPECT_EQ(report.closedWindows.size(), 1u);
}

TEST_F(Bulge, ReleasesThreadsAndMemoryEachRun)
{
    HostImage image = MakeRgb(300, 300);
    // The handles are made before the count is taken, so they do not show up as growth later.
    Handle parameters[3];
    for (int m = 0; m < 3; ++m)
        parameters[m] = harness.Parameters(std::string("Amnt=70 SphM=") + kModes[m]);
    RunOptions options;
    options.parameters = parameters[0];
    // A first run ahead of the count lets whatever the module keeps from run to run become part of
    // the baseline.
    ASSERT_EQ(harness.Run(image, options).result, 0);
    const int32 blocks = PIMemoryLiveBlocks();
    // The image is filtered again and again without being restored, as only threads and memory
    // blocks are compared, not pixels.
    for (Handle h : parameters) {
        options.parameters = h;
        ASSERT_EQ(harness.Run(image, options).result, 0);
        EXPECT_EQ(PIThreadsLiveWorkers(), 0);
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
    }
}

}  // namespace
