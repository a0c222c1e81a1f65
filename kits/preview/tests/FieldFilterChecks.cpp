/*
 * Runs a filter module through the harness on synthetic images and compares pixels, recorded
 * parameters and dialog texts with what the FieldFilter description predicts. Scripted checks pass
 * a "key=value" text through RunWithValue; dialog checks load their own module and go through
 * RunWithDialog, whose callback plays the user. Geometry is read back from pixels that encode
 * their own coordinates. An ASSERT_ failure returns only from the check it stands in, so the
 * calling test carries on.
 */
#include "kits/preview/tests/FieldFilterChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "host/tests/DialogDriver.h"
#include "hostapi/SupportLibrary.h"

namespace {

struct Size {
    int32 width, height;
};

std::string Setting(const FieldFilter& filter, int32 value) { return filter.key + ("=" + std::to_string(value)); }

// Strictly outside the inscribed ellipse, by more than half a pixel.
bool Outside(double width, double height, int32 x, int32 y)
{
    // The half pixel added to each radius keeps rounding at the rim from counting as outside. In a
    // 2x2 target the centre is (1, 1) and both radii are 1.5, so corner (0, 0) gives 0.444 + 0.444
    // = 0.889 and is inside.
    const double rx = width / 2 + 0.5, ry = height / 2 + 0.5;
    const double ex = (x - std::floor(width / 2)) / rx, ey = (y - std::floor(height / 2)) / ry;
    return ex * ex + ey * ey > 1.0;
}

// A fresh copy of the module run with its dialog shown; script drives the
// dialog once it is up.
RunReport RunWithDialog(const FieldFilter& filter, ModuleHarness& fresh, HostImage& image,
                        const std::function<void(DialogDriver&, HWND)>& script)
{
    DialogDriver driver;
    // The script is handed over before Run, since the dialog is up only during that call. If no
    // dialog with the title appears, the callback is skipped and whatever it would have filled
    // stays empty.
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(filter.title);
        if (dialog)
            script(d, dialog);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = fresh.Run(image, options);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(driver.Finish());
    return report;
}

std::wstring Wide(int32 value)
{
    // Widening char by char is enough here: the text holds only ASCII digits and perhaps a minus
    // sign.
    const std::string text = std::to_string(value);
    return std::wstring(text.begin(), text.end());
}

}  // namespace

HostImage CoordinateImage(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)x;
            p[1] = (uint8)y;
            // The third byte holds the high bits, x in the low nibble and y in the high one. Pixel
            // (300, 517) becomes 44, 5, 33, which decodes as 44 + 256 and 5 + 512. From x = 4096
            // on, the bits of x would spill into y's nibble.
            p[2] = (uint8)((x >> 8) | ((y >> 8) << 4));
        }
    return image;
}

int32 SourceX(const uint8* p) { return p[0] | ((p[2] & 15) << 8); }
int32 SourceY(const uint8* p) { return p[1] | ((p[2] >> 4) << 8); }

RunReport RunWithValue(ModuleHarness& harness, const FieldFilter& filter, HostImage& image, int32 value,
                       RunOptions options)
{
    // options is a by-value copy, so the caller's object keeps its own parameters; any it had set
    // are replaced for this run.
    options.parameters = harness.Parameters(Setting(filter, value));
    return harness.Run(image, options);
}

void CheckZeroIsIdentity(ModuleHarness& harness, const FieldFilter& filter)
{
    // Landscape, portrait and an odd-sided square, so that neither the longer side nor a
    // half-pixel centre can hide a shift.
    for (const Size& size : {Size{300, 200}, Size{200, 300}, Size{257, 257}})
        for (int16 interpolation : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
            HostImage image = MakeRgb(size.width, size.height, 3);
            const HostImage before = image;
            RunOptions options;
            options.interpolation = interpolation;
            ASSERT_EQ(RunWithValue(harness, filter, image, 0, options).result, 0);
            EXPECT_TRUE(image.pixels == before.pixels)
                << size.width << "x" << size.height << " interpolation " << interpolation;
        }
}

void CheckGeometry(ModuleHarness& harness, const FieldFilter& filter, const std::vector<GeometryCase>& cases)
{
    for (const GeometryCase& c : cases) {
        HostImage image = CoordinateImage(c.imageWidth, c.imageHeight);
        const HostImage before = image;
        RunOptions options;
        // Blended bytes would no longer decode to a position, so only nearest resampling works
        // with this image.
        options.interpolation = interpolationNearest;
        options.target = c.target;
        ASSERT_EQ(RunWithValue(harness, filter, image, c.value, options).result, 0);
        // Only the vertical extent decides whether the target is empty. The whole image then
        // serves as the target for the model, in Rect's order of top, left, bottom, right.
        const bool whole = c.target.bottom <= c.target.top;
        const Rect t = whole ? Rect{0, 0, (int16)c.imageHeight, (int16)c.imageWidth} : c.target;
        const int32 w = t.right - t.left, h = t.bottom - t.top;
        double worst = 0;
        for (int32 y = 0; y < c.imageHeight; ++y)
            for (int32 x = 0; x < c.imageWidth; ++x) {
                const uint8* got = image.at(x, y);
                const int32 tx = x - t.left, ty = y - t.top;
                // Target bounds are tested before the ellipse. Pixels that fail either must match
                // byte for byte, and the first mismatch ends the check.
                if (tx < 0 || ty < 0 || tx >= w || ty >= h || Outside(w, h, tx, ty)) {
                    ASSERT_TRUE(std::equal(got, got + 3, before.at(x, y)))
                        << "moved at " << x << "," << y << " " << Setting(filter, c.value);
                    continue;
                }
                double sx, sy;
                filter.Source(w, h, c.value, tx, ty, &sx, &sy);
                // The model may point beyond the target, where the edge pixel is expected instead:
                // for w = 3 a source of -0.7 becomes 0 and one of 2.4 becomes 2.
                sx = std::min(std::max(sx, 0.0), w - 1.0);
                sy = std::min(std::max(sy, 0.0), h - 1.0);
                // Decoded positions are image coordinates, so the target's origin comes off first:
                // with left = 4, a decoded 5 is compared as 1. Keeping the maximum gives one
                // failure per case instead of one per pixel.
                worst = std::max({worst, std::fabs(SourceX(got) - t.left - sx), std::fabs(SourceY(got) - t.top - sy)});
            }
        EXPECT_LE(worst, 1.0) << w << "x" << h << " " << Setting(filter, c.value);
        // The centre must be exact, without the one-pixel tolerance. Integer division picks the
        // same pixel as the floor in Outside: 1 for a width of 2 or 3.
        const uint8* centre = image.at(t.left + w / 2, t.top + h / 2);
        EXPECT_EQ(SourceX(centre), t.left + w / 2);
        EXPECT_EQ(SourceY(centre), t.top + h / 2);
    }
}

void CheckUnselectedPixelsStay(ModuleHarness& harness, const FieldFilter& filter, int32 value)
{
    HostImage image = MakeRgb(320, 240, 9);
    const HostImage before = image;
    std::vector<uint8> mask = FeatheredDisc(320, 240, 150, 110, 80);
    RunOptions options;
    options.mask = &mask;
    ASSERT_EQ(RunWithValue(harness, filter, image, value, options).result, 0);
    int32 changed = 0;
    for (int32 y = 0; y < 240; ++y)
        for (int32 x = 0; x < 320; ++x) {
            const bool same = std::equal(image.at(x, y), image.at(x, y) + 3, before.at(x, y));
            // Only a mask value of exactly 0 demands an unchanged pixel. Partly selected ones are
            // merely counted, since a weak selection may round back to the old value.
            if (mask[(size_t)y * 320 + x] == 0)
                ASSERT_TRUE(same) << x << "," << y;
            else
                changed += !same;
        }
    // Without this lower bound a module that did nothing at all would pass.
    EXPECT_GT(changed, 1000);
}

void CheckSameForOneAndEightWorkers(ModuleHarness& harness, const FieldFilter& filter, int32 value)
{
    const HostImage source = MakeRgb(700, 530, 11);
    std::vector<uint8> mask = FeatheredDisc(700, 530, 330, 280, 260);
    // Both elements are cast to one pointer type because a loop over a braced list needs a single
    // element type. The null entry is the run without a selection.
    for (const std::vector<uint8>* selection : {(const std::vector<uint8>*)nullptr, (const std::vector<uint8>*)&mask}) {
        HostImage one = source, eight = source;
        RunOptions options;
        options.mask = selection;
        options.workers = 1;
        ASSERT_EQ(RunWithValue(harness, filter, one, value, options).result, 0);
        options.workers = 8;
        ASSERT_EQ(RunWithValue(harness, filter, eight, value, options).result, 0);
        EXPECT_TRUE(one.pixels == eight.pixels) << (selection ? "with" : "without") << " a selection";
    }
}

void CheckScriptedValueRoundTrips(ModuleHarness& harness, const FieldFilter& filter, int32 value, int32 outOfRange)
{
    HostImage image = MakeRgb(64, 48);
    ASSERT_EQ(RunWithValue(harness, filter, image, value).result, 0);
    EXPECT_EQ(harness.LastParameters(), Setting(filter, value));
    // The settings are reached through a handle, a pointer to a pointer, and the value is read as
    // the int16 at their start. The assertion stops a null handle from being dereferenced.
    ASSERT_NE(harness.State().settings, nullptr);
    EXPECT_EQ(*(const int16*)*harness.State().settings, value);
    ASSERT_EQ(RunWithValue(harness, filter, image, outOfRange).result, 0);
    EXPECT_EQ(harness.LastParameters(), Setting(filter, filter.maximum));
    // Without new parameters the host hands back the last ones.
    HostImage again = MakeRgb(64, 48);
    // Depends on the run just before it: the harness must still hold the maximum, not the first
    // value.
    ASSERT_EQ(harness.Run(again).result, 0);
    EXPECT_EQ(harness.LastParameters(), Setting(filter, filter.maximum));
}

void CheckTinyTargetsRun(ModuleHarness& harness, const FieldFilter& filter, int32 value)
{
    // Each size alone and framed by four untouched pixels on every side.
    std::vector<GeometryCase> cases;
    for (const Size& size : {Size{2, 1}, Size{1, 1}, Size{1, 2}, Size{2, 2}, Size{3, 1}}) {
        cases.push_back({size.width, size.height, Rect{0, 0, 0, 0}, value});
        // Eight extra pixels make a frame of four on each side: a 2x1 target gives a 10x9 image
        // and Rect{4, 4, 5, 6}.
        cases.push_back({size.width + 8, size.height + 8, Rect{4, 4, (int16)(4 + size.height), (int16)(4 + size.width)},
                         value});
    }
    CheckGeometry(harness, filter, cases);
}

void CheckAcceptedDialogEqualsScriptedRun(const FieldFilter& filter, const std::vector<TypedValue>& cases)
{
    for (const TypedValue& c : cases) {
        // A new module for each case, so the dialog cannot open with the value accepted in the
        // previous one.
        ModuleHarness fresh(filter.moduleFile);
        ASSERT_TRUE(fresh.Loaded());
        HostImage viaDialog = MakeRgb(300, 200, 4);
        HostImage scripted = viaDialog;
        const RunReport report = RunWithDialog(filter, fresh, viaDialog, [&](DialogDriver& d, HWND dialog) {
            // With typed null the field is left alone, so the case's value has to be the filter's
            // default.
            if (c.typed) {
                d.TypeText(dialog, 1003, c.typed);
                d.LeaveField(dialog, 1003);
            }
            d.Settle(dialog);
            d.Click(dialog, IDOK);
        });
        ASSERT_EQ(report.result, 0);
        EXPECT_EQ(fresh.LastParameters(), Setting(filter, c.value));
        // Runs after LastParameters has been compared, because this run on the same harness
        // replaces them.
        ASSERT_EQ(RunWithValue(fresh, filter, scripted, c.value).result, 0);
        EXPECT_TRUE(viaDialog.pixels == scripted.pixels) << Setting(filter, c.value);
    }
}

// The module's resources carry the kit's Korean range texts and its own title.
void CheckOutOfRangeEntryIsClamped(const FieldFilter& filter, const wchar_t* typed)
{
    ModuleHarness fresh(filter.moduleFile);
    ASSERT_TRUE(fresh.Loaded());
    HostImage image = MakeRgb(120, 90, 6);
    MessageBoxCapture box;
    const RunReport report = RunWithDialog(filter, fresh, image, [&](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 1003, typed);
        d.LeaveField(dialog, 1003);
        // Leaving the field brings up the message box, which has to be dismissed before the
        // corrected edit text is read and OK is clicked.
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        if (d.ControlText(dialog, 1003) != Wide(filter.maximum))
            d.Fail("the edit does not show the clamped value");
        d.Click(dialog, IDOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(box.title, filter.title);
    const std::wstring range = Wide(filter.minimum) + L"와(과)  " + Wide(filter.maximum) + L" 사이의 정수가 필요합니다.";
    // The message must begin with the range sentence; the sentence about the approximate value may
    // follow anywhere.
    EXPECT_EQ(box.text.find(range), 0u) << box.text.size();
    EXPECT_NE(box.text.find(L"근사값이 사용됩니다."), std::wstring::npos);
    EXPECT_EQ(fresh.LastParameters(), Setting(filter, filter.maximum));
}

void CheckAltResetRestoresTheOpeningValue(const FieldFilter& filter, const wchar_t* typed)
{
    ModuleHarness fresh(filter.moduleFile);
    ASSERT_TRUE(fresh.Loaded());
    HostImage image = MakeRgb(120, 90, 6);
    std::wstring afterReset, cancelWhileAlt;
    const RunReport report = RunWithDialog(filter, fresh, image, [&](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 1003, typed);
        d.LeaveField(dialog, 1003);
        // Alt stays down across the caption read and the Cancel click, so the click resets and the
        // dialog remains open for the later OK. The typed text must differ from the default, or
        // the reset would show nothing.
        d.KeyDown(dialog, VK_MENU);
        cancelWhileAlt = d.ControlText(dialog, IDCANCEL);
        d.Click(dialog, IDCANCEL);
        d.Settle(dialog);
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        afterReset = d.ControlText(dialog, 1003);
        d.Click(dialog, IDOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(cancelWhileAlt, L"复位");
    EXPECT_EQ(afterReset, Wide(filter.defaultValue));
    EXPECT_EQ(fresh.LastParameters(), Setting(filter, filter.defaultValue));
}
