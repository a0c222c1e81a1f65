// Twirl through the real module in the host stand-in: identity, geometry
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
// the shorter axis, gives the distance in quarter pixels (as the tables are
// indexed); the stretched offset turns by -(angle / 57) u^2 radians and is
// shrunk back.
struct TwirlModel {
    double width, height;
    int32 angle;
    void Source(int32 x, int32 y, double* sx, double* sy) const
    {
        const double cx = std::floor(width / 2), cy = std::floor(height / 2);
        const double stretchX = height > width ? height / width : 1, stretchY = width > height ? width / height : 1;
        const double dx = (x - cx) * stretchX, dy = (y - cy) * stretchY;
        const double span = 2 * std::max(width, height);
        const double index = std::round(std::hypot(std::floor(4 * dx), std::floor(4 * dy)));
        const double u = std::max(0.0, (span - index) / span);
        const double a = -(angle / 57.0) * u * u;
        *sx = cx + (dx * std::cos(a) - dy * std::sin(a)) / stretchX;
        *sy = cy + (dy * std::cos(a) + dx * std::sin(a)) / stretchY;
    }
    // Strictly outside the inscribed ellipse, by more than half a pixel.
    bool Outside(int32 x, int32 y) const
    {
        const double rx = width / 2 + 0.5, ry = height / 2 + 0.5;
        const double ex = (x - std::floor(width / 2)) / rx, ey = (y - std::floor(height / 2)) / ry;
        return ex * ex + ey * ey > 1.0;
    }
};

class Vortex : public ::testing::Test {
protected:
    ModuleHarness harness{"vortex.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Twirl(HostImage& image, int32 angle, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters("Angl=" + std::to_string(angle));
        return harness.Run(image, options);
    }
};

TEST_F(Vortex, AngleZeroIsTheIdentityInEveryInterpolation)
{
    for (const Size& size : kSizes)
        for (int16 interpolation : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
            HostImage image = MakeRgb(size.width, size.height, 3);
            const HostImage before = image;
            RunOptions options;
            options.interpolation = interpolation;
            ASSERT_EQ(Twirl(image, 0, options).result, 0);
            EXPECT_TRUE(image.pixels == before.pixels)
                << size.width << "x" << size.height << " interpolation " << interpolation;
        }
}

// Nearest resampling of the coordinate image: each output pixel's source
// lies within a pixel of the model's, the centre stays, and nothing outside
// the inscribed ellipse moves (nor anything outside the target).
TEST_F(Vortex, GeometryFollowsTheModel)
{
    struct Case {
        int32 imageWidth, imageHeight;
        Rect target;   // empty: the whole image
        int32 angle;
    };
    const Case cases[] = {
        {300, 200, {0, 0, 0, 0}, 180},  {300, 200, {0, 0, 0, 0}, -90},  {200, 300, {0, 0, 0, 0}, 300},
        {200, 300, {0, 0, 0, 0}, -50},  {257, 257, {0, 0, 0, 0}, 999},  {257, 257, {0, 0, 0, 0}, -999},
        {420, 330, {40, 70, 290, 370}, 120},   // a 300 x 250 target away from the image's corner
    };
    for (const Case& c : cases) {
        HostImage image = CoordinateImage(c.imageWidth, c.imageHeight);
        const HostImage before = image;
        RunOptions options;
        options.interpolation = interpolationNearest;
        options.target = c.target;
        ASSERT_EQ(Twirl(image, c.angle, options).result, 0);
        const bool whole = c.target.bottom <= c.target.top;
        const Rect t = whole ? Rect{0, 0, (int16)c.imageHeight, (int16)c.imageWidth} : c.target;
        const int32 w = t.right - t.left, h = t.bottom - t.top;
        const TwirlModel model = {(double)w, (double)h, c.angle};
        double worst = 0;
        for (int32 y = 0; y < c.imageHeight; ++y)
            for (int32 x = 0; x < c.imageWidth; ++x) {
                const uint8* got = image.at(x, y);
                const int32 tx = x - t.left, ty = y - t.top;
                if (tx < 0 || ty < 0 || tx >= w || ty >= h || model.Outside(tx, ty)) {
                    ASSERT_TRUE(std::equal(got, got + 3, before.at(x, y)))
                        << "moved at " << x << "," << y << " angle " << c.angle;
                    continue;
                }
                double sx, sy;
                model.Source(tx, ty, &sx, &sy);
                sx = std::min(std::max(sx, 0.0), w - 1.0);
                sy = std::min(std::max(sy, 0.0), h - 1.0);
                worst = std::max({worst, std::fabs(SourceX(got) - t.left - sx), std::fabs(SourceY(got) - t.top - sy)});
            }
        EXPECT_LE(worst, 1.0) << w << "x" << h << " angle " << c.angle;
        const uint8* centre = image.at(t.left + w / 2, t.top + h / 2);
        EXPECT_EQ(SourceX(centre), t.left + w / 2);
        EXPECT_EQ(SourceY(centre), t.top + h / 2);
    }
}

TEST_F(Vortex, UnselectedPixelsStay)
{
    HostImage image = MakeRgb(320, 240, 9);
    const HostImage before = image;
    std::vector<uint8> mask = FeatheredDisc(320, 240, 150, 110, 80);
    RunOptions options;
    options.mask = &mask;
    ASSERT_EQ(Twirl(image, 400, options).result, 0);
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

TEST_F(Vortex, SameResultForOneAndEightWorkers)
{
    const HostImage source = MakeRgb(700, 530, 11);
    std::vector<uint8> mask = FeatheredDisc(700, 530, 330, 280, 260);
    for (const std::vector<uint8>* selection : {(const std::vector<uint8>*)nullptr, (const std::vector<uint8>*)&mask}) {
        HostImage one = source, eight = source;
        RunOptions options;
        options.mask = selection;
        options.workers = 1;
        ASSERT_EQ(Twirl(one, 250, options).result, 0);
        options.workers = 8;
        ASSERT_EQ(Twirl(eight, 250, options).result, 0);
        EXPECT_TRUE(one.pixels == eight.pixels) << (selection ? "with" : "without") << " a selection";
    }
}

TEST_F(Vortex, ScriptedAngleRoundTrips)
{
    HostImage image = MakeRgb(64, 48);
    ASSERT_EQ(Twirl(image, -437).result, 0);
    EXPECT_EQ(harness.LastParameters(), "Angl=-437");
    ASSERT_NE(harness.State().settings, nullptr);
    EXPECT_EQ(*(const int16*)*harness.State().settings, -437);
    ASSERT_EQ(Twirl(image, 5000).result, 0);   // pinned to the range
    EXPECT_EQ(harness.LastParameters(), "Angl=999");
    HostImage again = MakeRgb(64, 48);
    ASSERT_EQ(harness.Run(again).result, 0);   // the host hands back the last parameters
    EXPECT_EQ(harness.LastParameters(), "Angl=999");
}

TEST_F(Vortex, TinyTargetsRun)
{
    for (const Size& size : {Size{2, 1}, Size{1, 1}, Size{1, 2}, Size{2, 2}, Size{3, 1}}) {
        HostImage image = MakeRgb(size.width, size.height, 5);
        EXPECT_EQ(Twirl(image, 999, RunOptions()).result, 0) << size.width << "x" << size.height;
    }
}

TEST_F(Vortex, TooLargeTargetAnswersOneAtPrepare)
{
    HostImage image = MakeRgb(2, 11501);
    RunReport report = Twirl(image, 50);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
    HostImage fits = MakeRgb(2, 11500);
    EXPECT_EQ(Twirl(fits, 50).result, 0);
}

// Accepting the dialog equals a silent run with the same angle.
TEST_F(Vortex, AcceptedDialogEqualsScriptedRun)
{
    struct Case {
        const wchar_t* typed;   // null: accept the defaults
        int32 angle;
    };
    for (const Case& c : {Case{nullptr, 50}, Case{L"-720", -720}}) {
        ModuleHarness fresh("vortex.dll");
        ASSERT_TRUE(fresh.Loaded());
        HostImage viaDialog = MakeRgb(300, 200, 4);
        HostImage scripted = viaDialog;
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"旋转扭曲");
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
        EXPECT_EQ(fresh.LastParameters(), "Angl=" + std::to_string(c.angle));
        ASSERT_EQ(Twirl(scripted, c.angle).result, 0);
        EXPECT_TRUE(viaDialog.pixels == scripted.pixels) << "angle " << c.angle;
    }
}

// The module's resources carry the kit's Korean range texts and its own
// title: an entry above the range is clamped and the user is told.
TEST_F(Vortex, OutOfRangeEntryIsClampedWithItsMessage)
{
    ModuleHarness fresh("vortex.dll");
    ASSERT_TRUE(fresh.Loaded());
    HostImage image = MakeRgb(120, 90, 6);
    MessageBoxCapture box;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"旋转扭曲");
        if (!dialog)
            return;
        d.TypeText(dialog, 1003, L"1500");
        d.Settle(dialog, 300);   // repainted: input queued during a repaint misses the dialog manager
        d.LeaveField(dialog, 1003);
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        if (d.ControlText(dialog, 1003) != L"999")
            d.Fail("the edit does not show the clamped value");
        d.Click(dialog, IDOK);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = fresh.Run(image, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(box.title, L"旋转扭曲");
    EXPECT_EQ(box.text.find(L"-999와(과)  999 사이의 정수가 필요합니다."), 0u) << box.text.size();
    EXPECT_NE(box.text.find(L"근사값이 사용됩니다."), std::wstring::npos);
    EXPECT_EQ(fresh.LastParameters(), "Angl=999");
}

// With Alt held Cancel reads "复位" and puts back the value the dialog opened with.
TEST_F(Vortex, AltResetRestoresTheOpeningValue)
{
    ModuleHarness fresh("vortex.dll");
    ASSERT_TRUE(fresh.Loaded());
    HostImage image = MakeRgb(120, 90, 6);
    std::wstring afterReset, cancelWhileAlt;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"旋转扭曲");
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
    EXPECT_EQ(fresh.LastParameters(), "Angl=50");
}

TEST_F(Vortex, AboutBoxOpensAndCloses)
{
    DialogCloser closer(L"关于旋转扭曲", IDOK);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(closer.Found());
}

}  // namespace
