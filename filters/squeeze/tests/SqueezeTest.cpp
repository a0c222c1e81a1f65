// Pinch through the real module in the host stand-in: identity, geometry
// against a floating-point model of the mapping, selection, threads,
// scripting, the dialog and odd target sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/PIPlugin.h"

namespace {

struct Size {
    int32 width, height;
};
const Size kSizes[] = {{300, 200}, {200, 300}, {257, 257}};

// Each pixel names its own position, so that nearest resampling shows where
// every output pixel came from.
HostImage CoordinateImage(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)x;
            p[1] = (uint8)y;
            p[2] = (uint8)((x >> 8) | ((y >> 8) << 4));
        }
    return image;
}
int32 SourceX(const uint8* p) { return p[0] | ((p[2] & 15) << 8); }
int32 SourceY(const uint8* p) { return p[1] | ((p[2] >> 4) << 8); }

// The mapping in floating point: the offset from the centre, stretched on
// the shorter axis, indexes the falloff in quarter pixels (as the table
// does), and the source offset is the output offset times 1 + T.
struct PinchModel {
    double width, height;
    int32 amount;
    void Source(int32 x, int32 y, double* sx, double* sy) const
    {
        const double cx = std::floor(width / 2), cy = std::floor(height / 2);
        const double dx = x - cx, dy = y - cy;
        const double qx = std::floor(4 * dx * (height > width ? height / width : 1));
        const double qy = std::floor(4 * dy * (width > height ? width / height : 1));
        const double span = 2 * std::max(width, height);
        const double u = std::max(0.0, (span - std::round(std::hypot(qx, qy))) / span);
        const double t = u * u * (1 - u / 2) * (1 - u / 2) * amount / 32;
        *sx = cx + dx * (1 + t);
        *sy = cy + dy * (1 + t);
    }
    // Strictly outside the inscribed ellipse, by more than half a pixel.
    bool Outside(int32 x, int32 y) const
    {
        const double rx = width / 2 + 0.5, ry = height / 2 + 0.5;
        const double ex = (x - std::floor(width / 2)) / rx, ey = (y - std::floor(height / 2)) / ry;
        return ex * ex + ey * ey > 1.0;
    }
};

class Squeeze : public ::testing::Test {
protected:
    ModuleHarness harness{"squeeze.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Pinch(HostImage& image, int32 amount, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters("Amnt=" + std::to_string(amount));
        return harness.Run(image, options);
    }
};

TEST_F(Squeeze, AmountZeroIsTheIdentityInEveryInterpolation)
{
    for (const Size& size : kSizes)
        for (int16 interpolation : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
            HostImage image = MakeRgb(size.width, size.height, 3);
            const HostImage before = image;
            RunOptions options;
            options.interpolation = interpolation;
            ASSERT_EQ(Pinch(image, 0, options).result, 0);
            EXPECT_TRUE(image.pixels == before.pixels)
                << size.width << "x" << size.height << " interpolation " << interpolation;
        }
}

// Nearest resampling of the coordinate image: each output pixel's source
// lies within a pixel of the model's, the centre stays, and nothing outside
// the inscribed ellipse moves (nor anything outside the target).
TEST_F(Squeeze, GeometryFollowsTheModel)
{
    struct Case {
        int32 imageWidth, imageHeight;
        Rect target;   // empty: the whole image
        int32 amount;
    };
    const Case cases[] = {
        {300, 200, {0, 0, 0, 0}, 100},  {300, 200, {0, 0, 0, 0}, -100}, {200, 300, {0, 0, 0, 0}, 50},
        {200, 300, {0, 0, 0, 0}, -60},  {257, 257, {0, 0, 0, 0}, 100},  {257, 257, {0, 0, 0, 0}, -100},
        {420, 330, {40, 70, 290, 370}, 80},   // a 300 x 250 target away from the image's corner
    };
    for (const Case& c : cases) {
        HostImage image = CoordinateImage(c.imageWidth, c.imageHeight);
        const HostImage before = image;
        RunOptions options;
        options.interpolation = interpolationNearest;
        options.target = c.target;
        ASSERT_EQ(Pinch(image, c.amount, options).result, 0);
        const bool whole = c.target.bottom <= c.target.top;
        const Rect t = whole ? Rect{0, 0, (int16)c.imageHeight, (int16)c.imageWidth} : c.target;
        const int32 w = t.right - t.left, h = t.bottom - t.top;
        const PinchModel model = {(double)w, (double)h, c.amount};
        double worst = 0;
        for (int32 y = 0; y < c.imageHeight; ++y)
            for (int32 x = 0; x < c.imageWidth; ++x) {
                const uint8* got = image.at(x, y);
                const int32 tx = x - t.left, ty = y - t.top;
                if (tx < 0 || ty < 0 || tx >= w || ty >= h || model.Outside(tx, ty)) {
                    ASSERT_TRUE(std::equal(got, got + 3, before.at(x, y)))
                        << "moved at " << x << "," << y << " amount " << c.amount;
                    continue;
                }
                double sx, sy;
                model.Source(tx, ty, &sx, &sy);
                sx = std::min(std::max(sx, 0.0), w - 1.0);
                sy = std::min(std::max(sy, 0.0), h - 1.0);
                worst = std::max({worst, std::fabs(SourceX(got) - t.left - sx), std::fabs(SourceY(got) - t.top - sy)});
            }
        EXPECT_LE(worst, 1.0) << w << "x" << h << " amount " << c.amount;
        const uint8* centre = image.at(t.left + w / 2, t.top + h / 2);
        EXPECT_EQ(SourceX(centre), t.left + w / 2);
        EXPECT_EQ(SourceY(centre), t.top + h / 2);
    }
}

TEST_F(Squeeze, PositiveAmountsSampleFartherOut)
{
    HostImage image = CoordinateImage(200, 200);
    RunOptions options;
    options.interpolation = interpolationNearest;
    ASSERT_EQ(Pinch(image, 100, options).result, 0);
    // Ten pixels right of the centre the factor is close to 1 + 100/128.
    EXPECT_GT(SourceX(image.at(110, 100)), 115);
    EXPECT_EQ(SourceY(image.at(110, 100)), 100);
}

TEST_F(Squeeze, UnselectedPixelsStay)
{
    HostImage image = MakeRgb(320, 240, 9);
    const HostImage before = image;
    std::vector<uint8> mask = FeatheredDisc(320, 240, 150, 110, 80);
    RunOptions options;
    options.mask = &mask;
    ASSERT_EQ(Pinch(image, 100, options).result, 0);
    int32 changed = 0;
    for (int32 y = 0; y < 240; ++y)
        for (int32 x = 0; x < 320; ++x) {
            const bool same = std::equal(image.at(x, y), image.at(x, y) + 3, before.at(x, y));
            if (mask[(size_t)y * 320 + x] == 0)
                ASSERT_TRUE(same) << x << "," << y;
            else
                changed += !same;
        }
    EXPECT_GT(changed, 1000);
}

TEST_F(Squeeze, SameResultForOneAndEightWorkers)
{
    const HostImage source = MakeRgb(700, 530, 11);
    std::vector<uint8> mask = FeatheredDisc(700, 530, 330, 280, 260);
    for (const std::vector<uint8>* selection : {(const std::vector<uint8>*)nullptr, (const std::vector<uint8>*)&mask}) {
        HostImage one = source, eight = source;
        RunOptions options;
        options.mask = selection;
        options.workers = 1;
        ASSERT_EQ(Pinch(one, -70, options).result, 0);
        options.workers = 8;
        ASSERT_EQ(Pinch(eight, -70, options).result, 0);
        EXPECT_TRUE(one.pixels == eight.pixels) << (selection ? "with" : "without") << " a selection";
    }
}

TEST_F(Squeeze, ScriptedAmountRoundTrips)
{
    HostImage image = MakeRgb(64, 48);
    ASSERT_EQ(Pinch(image, -37).result, 0);
    EXPECT_EQ(harness.LastParameters(), "Amnt=-37");
    ASSERT_NE(harness.State().settings, nullptr);
    EXPECT_EQ(*(const int16*)*harness.State().settings, -37);
    ASSERT_EQ(Pinch(image, 250).result, 0);   // pinned to the range
    EXPECT_EQ(harness.LastParameters(), "Amnt=100");
    // Without new parameters the host hands back the last ones.
    HostImage again = MakeRgb(64, 48);
    ASSERT_EQ(harness.Run(again).result, 0);
    EXPECT_EQ(harness.LastParameters(), "Amnt=100");
}

TEST_F(Squeeze, TinyTargetsRun)
{
    for (const Size& size : {Size{2, 1}, Size{1, 1}, Size{1, 2}, Size{2, 2}, Size{3, 1}}) {
        HostImage image = MakeRgb(size.width, size.height, 5);
        EXPECT_EQ(Pinch(image, 100).result, 0) << size.width << "x" << size.height;
    }
}

TEST_F(Squeeze, TooLargeTargetAnswersOneAtStart)
{
    HostImage image = MakeRgb(11501, 2);
    RunReport report = Pinch(image, 50);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.failedSelector, filterSelectorStart);
    EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
    HostImage fits = MakeRgb(11500, 2);
    EXPECT_EQ(Pinch(fits, 50).result, 0);
}

// Accepting the dialog equals a silent run with the same amount.
TEST_F(Squeeze, AcceptedDialogEqualsScriptedRun)
{
    struct Case {
        const wchar_t* typed;   // null: accept the defaults
        int32 amount;
    };
    for (const Case& c : {Case{nullptr, 50}, Case{L"-30", -30}}) {
        ModuleHarness fresh("squeeze.dll");
        ASSERT_TRUE(fresh.Loaded());
        HostImage viaDialog = MakeRgb(300, 200, 4);
        HostImage scripted = viaDialog;
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"挤压");
            if (!dialog)
                return;
            if (c.typed) {
                d.TypeText(dialog, 1003, c.typed);
                d.LeaveField(dialog, 1003);
            }
            d.Settle(dialog);
            d.Click(dialog, IDOK);
        });
        RunOptions options;
        options.showDialog = true;
        RunReport report = fresh.Run(viaDialog, options);
        ASSERT_TRUE(driver.Finish());
        ASSERT_EQ(report.result, 0);
        EXPECT_EQ(fresh.LastParameters(), "Amnt=" + std::to_string(c.amount));
        ASSERT_EQ(Pinch(scripted, c.amount).result, 0);
        EXPECT_TRUE(viaDialog.pixels == scripted.pixels) << "amount " << c.amount;
    }
}

// The module's resources carry the kit's Korean range texts and its own
// title: an entry above the range is clamped and the user is told.
TEST_F(Squeeze, OutOfRangeEntryIsClampedWithItsMessage)
{
    ModuleHarness fresh("squeeze.dll");
    ASSERT_TRUE(fresh.Loaded());
    HostImage image = MakeRgb(120, 90, 6);
    MessageBoxCapture box;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"挤压");
        if (!dialog)
            return;
        d.TypeText(dialog, 1003, L"150");
        d.Settle(dialog, 300);   // repainted: input queued during a repaint misses the dialog manager
        d.LeaveField(dialog, 1003);
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        if (d.ControlText(dialog, 1003) != L"100")
            d.Fail("the edit does not show the clamped value");
        d.Click(dialog, IDOK);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = fresh.Run(image, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(box.title, L"挤压");
    EXPECT_EQ(box.text.find(L"-100와(과)  100 사이의 정수가 필요합니다."), 0u) << box.text.size();
    EXPECT_NE(box.text.find(L"근사값이 사용됩니다."), std::wstring::npos);
    EXPECT_EQ(fresh.LastParameters(), "Amnt=100");
}

// With Alt held Cancel reads "复位" and puts back the value the dialog opened with.
TEST_F(Squeeze, AltResetRestoresTheOpeningValue)
{
    ModuleHarness fresh("squeeze.dll");
    ASSERT_TRUE(fresh.Loaded());
    HostImage image = MakeRgb(120, 90, 6);
    std::wstring afterReset, cancelWhileAlt;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"挤压");
        if (!dialog)
            return;
        d.TypeText(dialog, 1003, L"-7");
        d.Settle(dialog, 300);   // repainted: input queued during a repaint misses the hook
        d.LeaveField(dialog, 1003);
        d.KeyDown(dialog, VK_MENU);
        d.Settle(dialog, 300);
        cancelWhileAlt = d.ControlText(dialog, IDCANCEL);
        d.Click(dialog, IDCANCEL);
        d.Settle(dialog);
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        afterReset = d.ControlText(dialog, 1003);
        d.Click(dialog, IDOK);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = fresh.Run(image, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(cancelWhileAlt, L"复位");
    EXPECT_EQ(afterReset, L"50");
    EXPECT_EQ(fresh.LastParameters(), "Amnt=50");
}

TEST_F(Squeeze, AboutBoxOpensAndCloses)
{
    DialogCloser closer(L"关于挤压", IDOK);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(closer.Found());
}

}  // namespace
