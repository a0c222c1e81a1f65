// Tiles through the real module in the host stand-in: the tiles are the
// original pixels moved by at most the maximum offset, everything else the fill.

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

struct Layout {
    const char* name;
    int16 mode, planes;
};
const Layout kLayouts[] = {{"RGB", plugInModeRGBColor, 3}, {"CMYK", plugInModeCMYKColor, 4},
                           {"grey", plugInModeGrayScale, 1}, {"2 channels", plugInModeMultichannel, 2}};

// Pairs a script code with the number FillPixel and CheckTiles take, which follows the fill enum
// in Slabs.h: FlIn is 2, as is fillInverse.
struct Fill {
    const char* code;
    int16 method;
};
const Fill kFills[] = {{"FlBc", 0}, {"FlFr", 1}, {"FlIn", 2}, {"FlSm", 3}};

// The bytes differ from one another and from those of the foreground, so a swapped channel or the
// wrong colour shows up as a wrong pixel.
const uint8 kBackground[4] = {11, 22, 33, 44};
const uint8 kForeground[4] = {201, 202, 203, 204};

// The fill of one pixel: the colour's bytes by mode (never more than the
// pixel holds), then zeros; the inverse; or the pixel itself.
void FillPixel(int16 method, int16 mode, int32 planes, const uint8* source, uint8* out)
{
    // The count can exceed the planes: two-channel multichannel gets 3 here, but the loop below
    // stops at 2. Where a mode has more planes than colour bytes, the rest are expected to be 0.
    const int32 colourBytes = mode == plugInModeGrayScale || mode == plugInModeDuotone ? 1
                            : mode == plugInModeCMYKColor ? 4 : 3;
    for (int32 c = 0; c < planes; ++c) {
        if (method == 0 || method == 1)
            out[c] = c < colourBytes ? (method == 0 ? kBackground : kForeground)[c] : 0;
        else
            out[c] = method == 2 ? (uint8)(255 - source[c]) : source[c];
    }
}

// Compares row by row because the two blocks may start at different columns. There is no bounds
// check: the caller must keep both blocks inside their images.
bool SamePixels(const HostImage& a, int32 ax, int32 ay, const HostImage& b, int32 bx, int32 by, int32 w, int32 h)
{
    const size_t bytes = (size_t)w * a.planes();
    for (int32 y = 0; y < h; ++y)
        if (memcmp(a.at(ax, ay + y), b.at(bx, by + y), bytes) != 0)
            return false;
    return true;
}

// Every grid cell of side t holds its (t - 2)-square top-left block of the
// source moved by 0..maxOffset (clipped at the target's edges); every other
// pixel is the fill. Gives a failure text or "".
std::string CheckTiles(const HostImage& before, const HostImage& after, int32 t, int32 maxOffset, int16 method,
                       int32 cellsWanted)
{
    const int32 width = before.width, height = before.height, planes = before.planes();
    // One byte per pixel, row by row, set to 1 where a found tile lies; the fill check at the end
    // skips those pixels.
    std::vector<uint8> covered((size_t)width * height, 0);
    int32 cells = 0;
    // Cells with fewer than 5 pixels left are skipped, since they cannot reach the minimum block
    // side of 4: with 4 left, h is at most 4 - 1 = 3.
    for (int32 top = 0; top + 5 <= height; top += t) {
        for (int32 left = 0; left + 5 <= width; left += t) {
            bool found = false;
            // Tries each offset in turn and stops at the first match. A cell without a match adds
            // nothing to the count, so it surfaces in the comparison with cellsWanted.
            for (int32 dy = 0; dy <= maxOffset && !found; ++dy) {
                for (int32 dx = 0; dx <= maxOffset && !found; ++dx) {
                    // The cell is t - 1 wide and its last column is exclusive, hence the second 1.
                    // With t = 20 a free tile is 19 - 1 = 18 wide; at left 280 of 300 with dx = 2
                    // only 18 pixels remain, which gives 17.
                    const int32 w = std::min(t - 1, width - (left + dx)) - 1;
                    const int32 h = std::min(t - 1, height - (top + dy)) - 1;
                    // The size test has to come first: with h at 0 or below SamePixels would
                    // compare no row and return true. The minimum of 4 also keeps tiny blocks from
                    // matching by chance.
                    if (w < 4 || h < 4 || !SamePixels(before, left, top, after, left + dx, top + dy, w, h))
                        continue;
                    found = true;
                    ++cells;
                    for (int32 y = 0; y < h; ++y)
                        for (int32 x = 0; x < w; ++x)
                            covered[(size_t)(top + dy + y) * width + left + dx + x] = 1;
                }
            }
        }
    }
    // Checked before the fill, because a tile that was not found leaves its pixels unmarked and
    // would otherwise be reported as a wrong fill pixel.
    if (cells != cellsWanted)
        return "found " + std::to_string(cells) + " tiles, wanted " + std::to_string(cellsWanted);
    // FillPixel writes one byte per plane, so this allows images of up to 8 planes.
    uint8 want[8];
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            if (covered[(size_t)y * width + x])
                continue;
            // The expected fill is built from the source at the same position, which matters for
            // the inverse and unaltered methods.
            FillPixel(method, before.mode, planes, before.at(x, y), want);
            if (memcmp(want, after.at(x, y), (size_t)planes) != 0)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is not the fill";
        }
    return "";
}

class Slabs : public ::testing::Test {
protected:
    ModuleHarness harness{"slabs.dll"};
    // A fatal failure here keeps the test body from running, so no test goes on without the
    // module.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Runs the filter on image in place with the two known colours, so a test that compares
    // afterwards must copy the image first.
    RunReport RunScripted(HostImage& image, const std::string& parameters, int32 workers = 0)
    {
        RunOptions options;
        options.parameters = harness.Parameters(parameters);
        options.workers = workers;
        memcpy(options.backgroundColour, kBackground, 4);
        memcpy(options.foregroundColour, kForeground, 4);
        return harness.Run(image, options);
    }
};

TEST_F(Slabs, TenTilesOnEveryLayoutAndFill)
{
    for (const Layout& layout : kLayouts) {
        for (const Fill& fill : kFills) {
            HostImage image = MakeImage(300, 200, layout.mode, layout.planes, 0, 17);
            const HostImage before = image;
            RunReport report = RunScripted(image, std::string("TlNm=10 TlOf=10 FlCl=") + fill.code);
            ASSERT_EQ(report.result, 0) << layout.name << " " << fill.code;
            // tile size 20, offsets 0..2: 15 x 10 tiles of 18 x 18
            EXPECT_EQ(CheckTiles(before, image, 20, 2, fill.method, 150), "") << layout.name << " " << fill.code;
            // 200 fill rows, then one call per tile
            EXPECT_EQ(report.outRequests.size(), 350u) << layout.name << " " << fill.code;
        }
    }
}

// The same image and seed go through one worker and then eight, and the results must agree byte
// for byte. The first result is also checked against the grid, so two equally wrong runs do not
// pass.
TEST_F(Slabs, SameTilesForAnyWorkerCount)
{
    // tile size 126 / 7 = 18, offsets 0..1 (larger offsets let tiles overlap)
    HostImage one = MakeImage(252, 126, plugInModeRGBColor, 3, 0, 5);
    const HostImage before = one;
    PISetRandomSeed(77);
    ASSERT_EQ(RunScripted(one, "TlNm=7 TlOf=10 FlCl=FlIn", 1).result, 0);
    EXPECT_EQ(CheckTiles(before, one, 18, 1, 2, 14 * 7), "");
    // Starts from the untouched copy, as the first run has already overwritten its own image.
    HostImage many = before;
    // Seeded again so that both runs draw from the same random sequence; otherwise differing
    // offsets could make the images differ.
    PISetRandomSeed(77);
    ASSERT_EQ(RunScripted(many, "TlNm=7 TlOf=10 FlCl=FlIn", 8).result, 0);
    EXPECT_TRUE(many.pixels == one.pixels);
}

TEST_F(Slabs, SmallTilesLeaveTheFill)
{
    // copied is the side of the square in the top left corner that must keep its source pixels; 0
    // means the whole image is fill.
    struct Case { int32 width, height; const char* parameters; int32 copied; };
    const Case cases[] = {
        {50, 40, "TlNm=99 TlOf=10 FlCl=FlIn", 0},   // tile size 1: no tile at all
        {60, 40, "TlNm=20 TlOf=10 FlCl=FlIn", 0},   // 2: the first tile copies nothing
        {60, 40, "TlNm=10 TlOf=10 FlCl=FlIn", 2},   // 4: only the first tile, 2 x 2
        {1, 1, "TlNm=1 TlOf=99 FlCl=FlIn", 0},
    };
    for (const Case& c : cases) {
        HostImage image = MakeImage(c.width, c.height, plugInModeRGBColor, 3, 0, 3);
        const HostImage before = image;
        ASSERT_EQ(RunScripted(image, c.parameters).result, 0) << c.parameters;
        for (int32 y = 0; y < c.height; ++y)
            for (int32 x = 0; x < c.width; ++x)
                for (int32 p = 0; p < 3; ++p) {
                    const uint8 src = before.at(x, y)[p];
                    // The square is expected exactly at the corner, unmoved: with tile size 4, 10
                    // percent is less than one pixel.
                    const bool tile = x < c.copied && y < c.copied;
                    ASSERT_EQ(image.at(x, y)[p], tile ? src : (uint8)(255 - src))
                        << c.parameters << " at " << x << "," << y;
                }
    }
}

// Both numbers lie outside 1..99. The run still succeeds, and the values written back are the
// nearest limits, 99 for 150 and 1 for 0, while the valid fill code is kept.
TEST_F(Slabs, WritesItsParametersBack)
{
    HostImage image = MakeRgb(40, 30);
    ASSERT_EQ(RunScripted(image, "TlNm=150 TlOf=0 FlCl=FlFr").result, 0);
    EXPECT_EQ(harness.LastValue("TlNm"), "99") << harness.LastParameters();
    EXPECT_EQ(harness.LastValue("TlOf"), "1") << harness.LastParameters();
    EXPECT_EQ(harness.LastValue("FlCl"), "FlFr") << harness.LastParameters();
}

// A cancelled run answers 1, but finish must still be the last selector called and no worker
// thread may be left alive.
TEST_F(Slabs, CancelDuringTheFillStops)
{
    HostImage image = MakeRgb(100, 100);
    RunOptions options;
    options.parameters = harness.Parameters("TlNm=10 TlOf=10 FlCl=FlIn");
    options.cancelFromCall = 5;
    RunReport report = harness.Run(image, options);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
}

// ---- the dialog ---------------------------------------------------------------

const wchar_t kTitle[] = L"拼贴";

// Passes no script parameters, so the dialog opens with the defaults of 10 and 10. Only the
// background colour is set, so a test here that fills with the foreground would have to supply
// that too.
class SlabsDialog : public Slabs {
protected:
    RunReport RunWithDialog(HostImage& image, std::function<void(DialogDriver&, HWND)> script)
    {
        RunOptions options;
        memcpy(options.backgroundColour, kBackground, 4);
        return RunWithDialogScript(harness, image, kTitle, script, options);
    }
};

TEST_F(SlabsDialog, OkAppliesTheDialogsValues)
{
    HostImage image = MakeImage(200, 160, plugInModeRGBColor, 3, 0, 9);
    const HostImage before = image;
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        // The control ids are written as numbers here: 100 is the tile count, 101 the maximum
        // offset and 200..203 the fill buttons of resource.h.
        EXPECT_EQ(d.ControlText(dialog, 100), L"10");
        EXPECT_EQ(d.ControlText(dialog, 101), L"10");
        d.TypeText(dialog, 100, L"4");
        // Leaving the field triggers its validation; the entries are in range, so no message box
        // may appear.
        d.LeaveField(dialog, 100);
        d.TypeText(dialog, 101, L"5");
        d.LeaveField(dialog, 101);
        d.Click(dialog, 202);
        EXPECT_TRUE(d.NoMessageBox(dialog));
        d.Click(dialog, IDOK);
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    // The grid is 200 / 40 = 5 by 160 / 40 = 4 tiles, and 5 percent of 40 pixels gives the largest
    // offset, 2.
    ASSERT_EQ(report.result, 0);
    // tile size 160 / 4 = 40, offsets 0..2
    EXPECT_EQ(CheckTiles(before, image, 40, 2, 2, 5 * 4), "");
    EXPECT_EQ(harness.LastValue("TlNm"), "4") << harness.LastParameters();
    EXPECT_EQ(harness.LastValue("TlOf"), "5") << harness.LastParameters();
    EXPECT_EQ(harness.LastValue("FlCl"), "FlIn") << harness.LastParameters();
}

// An entry of 150 brings up the range message when the field is left. After it is dismissed the
// field shows 99, and OK runs the filter with that value.
TEST_F(SlabsDialog, OutOfRangeEntryIsClampedWithItsMessage)
{
    HostImage image = MakeRgb(60, 60);
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 100, L"150");
        d.LeaveField(dialog, 100);
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_NE(box.text.find(L"1와(과)  99 사이의 정수가 필요합니다."), std::wstring::npos);
        EXPECT_NE(box.text.find(L"근사값이 사용됩니다."), std::wstring::npos);
        EXPECT_EQ(box.title, L"拼贴");
        d.DismissMessageBox(box);
        EXPECT_EQ(d.ControlText(dialog, 100), L"99");
        d.Click(dialog, IDOK);
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(harness.LastValue("TlNm"), "99") << harness.LastParameters();
}

// While Alt is held the Cancel button acts as Reset under the same id, so clicking IDCANCEL
// restores the controls and leaves the dialog open. Releasing Alt turns it back into Cancel.
TEST_F(SlabsDialog, AltResetRestoresTheRecordAndFocusesTheTileCount)
{
    HostImage image = MakeRgb(60, 60);
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 100, L"4");
        d.TypeText(dialog, 101, L"7");
        d.Click(dialog, 202);
        d.KeyDown(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        d.Settle(dialog);
        EXPECT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog open";
        EXPECT_EQ(d.ControlText(dialog, 100), L"10");
        EXPECT_EQ(d.ControlText(dialog, 101), L"10");
        // Button 200 is the background fill, the one the record still holds because OK has not
        // been pressed; 202 was the unsaved choice.
        EXPECT_EQ(IsDlgButtonChecked(dialog, 200), (UINT)BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 202), (UINT)BST_UNCHECKED);
        EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, 100));
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        d.Click(dialog, IDOK);
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    EXPECT_EQ(report.result, 0);
    // OK after the reset must record the restored values, which shows that the 4 typed earlier was
    // dropped from the working values as well as from the control.
    EXPECT_EQ(harness.LastValue("TlNm"), "10") << harness.LastParameters();
    EXPECT_EQ(harness.LastValue("FlCl"), "FlBc") << harness.LastParameters();
}

// Cancelling ends the run at the start selector with result 1, and every pixel must be as it was
// before.
TEST_F(SlabsDialog, CancelAnswersOneAndFiltersNothing)
{
    HostImage image = MakeRgb(80, 60);
    const HostImage before = image;
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.failedSelector, filterSelectorStart);
    EXPECT_TRUE(image.pixels == before.pixels);
}

}  // namespace
