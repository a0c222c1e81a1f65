// The lens-flare dialog driven as a user would: clicks in the thumbnail,
// the brightness field and slider, the lens buttons, Alt-Reset, OK, Cancel
// and the close box; and the thumbnail against the engine's own rendering
// of the same proxy.

#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryUI.h"
#include "render/glare/FlareRecipes.h"

namespace {

const wchar_t kCaption[] = L"镜头光晕";
const wchar_t kTitle[] = L"Lens Flare";
// Says that an integer from 10 to 300 is required. The tests search for this exact text, so the
// double space before 300 has to stay.
const wchar_t kIntRange[] = L"10와(과)  300 사이의 정수가 필요합니다.";
// Says that the nearest value is used; expected when a number is outside the range.
const wchar_t kNearest[] = L"근사값이 사용됩니다.";
// Says that the last valid value is used; expected when the field holds no number.
const wchar_t kLastValid[] = L"유효한 최종값이 사용됩니다.";
constexpr int kEdit = 100, kSlider = 101, kPicture = 102;

// Byte image of the stored settings: 4 + 4 + 2 + 2 = 12 bytes without padding. Field order and
// sizes have to match what the module stores, because the block is copied in raw.
struct Settings12 {
    float centreX, centreY;
    int16 brightness, lensType;
};

// Gives all zeros when nothing is stored. Brightness 0 lies outside 10 to 300, so a missing block
// cannot pass for a valid setting in the brightness checks.
Settings12 StoredSettings(ModuleHarness& harness)
{
    Settings12 s{};
    if (harness.State().settings && *harness.State().settings)
        memcpy(&s, *harness.State().settings, sizeof s);
    return s;
}

// GoogleTest builds a new fixture for each test, so each one gets its own harness; a failed load
// in SetUp keeps the test body from running.
class GlareDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"glare.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Waits for the thumbnail's first showing; its copy.
    DisplayCopy Shown(DialogDriver& d, int32 atLeastCalls = 1)
    {
        // The dialog shows its picture in its own time, so this waits on the count of display
        // calls instead of reading at once.
        d.WaitUntil([&] { return harness.Host().LastDisplay().calls >= atLeastCalls; }, "the thumbnail shown");
        return harness.Host().LastDisplay();
    }
    // The thumbnail after the input so far has been handled.
    DisplayCopy Now(DialogDriver& d, HWND dialog)
    {
        // Without settling first, the copy could still be the picture from before the last input.
        d.Settle(dialog);
        return harness.Host().LastDisplay();
    }
};

TEST_F(GlareDialog, ClicksSetTheCentreAndOkStoresTheChoices)
{
    HostImage image = MakeRgb(600, 400, 3);
    const HostImage before = image;
    // The two offsets differ, so swapped axes would be noticed. They are relative to the picture's
    // corner, and the sizes live out here because the checks after the run divide by them.
    int32 tw = 0, th = 0, clickX = 37, clickY = 21;
    RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        const DisplayCopy first = Shown(d);
        tw = first.columns;
        th = first.rows;
        EXPECT_EQ(d.ControlText(dialog, kEdit), L"100");
        EXPECT_EQ(IsDlgButtonChecked(dialog, 110), (UINT)BST_CHECKED);
        HWND picture = GetDlgItem(dialog, kPicture);
        RECT item;
        GetClientRect(picture, &item);
        // Integer halves: an item 201 wide with a picture 150 wide puts the picture at column 25.
        EXPECT_EQ(first.dstColumn, (item.right - tw) / 2) << "the picture is centred in its item";
        EXPECT_EQ(first.dstRow, (item.bottom - th) / 2);

        // Outside the picture (the dialog's corner, and the item's frame when
        // the picture leaves one): nothing changes.
        d.ClickAt(dialog, 3, 3);
        // Needs a margin of at least two columns, so that the click one column left of the picture
        // still falls inside the item.
        if (first.dstColumn > 1)
            d.ClickAt(picture, first.dstColumn - 1, first.dstRow + th / 2);
        DisplayCopy after = Now(d, dialog);
        EXPECT_TRUE(after.pixels == first.pixels) << "a click outside the picture moved the flare";

        d.ClickAt(picture, first.dstColumn + clickX, first.dstRow + clickY);
        after = Now(d, dialog);
        EXPECT_FALSE(after.pixels == first.pixels) << "the flare follows the click";

        d.TypeText(dialog, kEdit, L"150");
        // Button 112 stands for lens type 2 and button 110 for type 0, which the stored settings
        // and the code Nkn confirm below.
        d.Click(dialog, 112);
        d.Settle(dialog);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 112), (UINT)BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 110), (UINT)BST_UNCHECKED);
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    ASSERT_EQ(report.result, 0);
    // The width stays 0 if the script never saw a picture; stopping here avoids dividing by it
    // below.
    ASSERT_GT(tw, 0);
    EXPECT_FALSE(image.pixels == before.pixels) << "OK paints the flare";
    const Settings12 s = StoredSettings(harness);
    EXPECT_EQ(s.brightness, 150);
    EXPECT_EQ(s.lensType, 2);
    // The centre is stored as a fraction of the thumbnail, not in image pixels: a click at column
    // 37 of a picture 200 wide would store 0.185.
    EXPECT_FLOAT_EQ(s.centreX, (float)clickX / (float)tw);
    EXPECT_FLOAT_EQ(s.centreY, (float)clickY / (float)th);
    EXPECT_EQ(harness.LastValue("Brgh"), "150");
    EXPECT_EQ(harness.LastValue("Lns"), "Nkn");
    // Written as Pnt{Hrzn=x Vrtc=y}.
    const std::string centre = harness.LastValue("FlrC");
    double h = -1, v = -1;
    // Two converted numbers mean the whole pattern up to the vertical value matched. The later
    // comparison is looser than the float one because the value has also been through text.
    ASSERT_EQ(sscanf(centre.c_str(), "Pnt{Hrzn=%lf Vrtc=%lf}", &h, &v), 2) << centre;
    EXPECT_NEAR(h, (double)clickX / tw, 1e-5);
    EXPECT_NEAR(v, (double)clickY / th, 1e-5);
}

TEST_F(GlareDialog, SliderRerendersOnlyWhenADragEnds)
{
    HostImage image = MakeRgb(500, 300, 4);
    RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        const DisplayCopy first = Shown(d);
        // A drag of the thumb from 100: one rendering, at the release.
        HWND slider = GetDlgItem(dialog, kSlider);
        RECT r;
        GetClientRect(slider, &r);
        const int left = 6, right = r.right - 6;   // the thumb centre's range
        // Maps the value onto the thumb's travel and rounds. For a slider 302 wide the travel is 6
        // to 296, so value 100 lies at 6 + 90 / 290 x 290 = 96.
        const int thumb = left + (int)((GetSliderPos(slider) - 10) / 290.0 * (right - left) + 0.5);
        const int y = r.bottom / 2;
        // Three moves follow the press, so rendering at each move would raise the call count by
        // more than the one allowed.
        d.DragAt(slider, {POINT{thumb, y}, POINT{thumb + 20, y}, POINT{thumb + 40, y}, POINT{thumb + 60, y}});
        const DisplayCopy dragged = Now(d, dialog);
        EXPECT_EQ(dragged.calls, first.calls + 1) << "one rendering for the whole drag";
        EXPECT_FALSE(dragged.pixels == first.pixels);
        // The value reached depends on the slider's width, so it is compared with the slider's own
        // position and not with a fixed number.
        const int value = _wtoi(d.ControlText(dialog, kEdit).c_str());
        EXPECT_GT(value, 100);
        EXPECT_EQ(value, GetSliderPos(slider));
        EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, kEdit))
            << "the field takes the focus at the drag's end, not control " << GetDlgCtrlID(d.Focus(dialog));

        // While the thumb moves the field follows and the picture stays.
        for (int moving : {120, 180, 250}) {
            // The last argument is what separates the two cases: with 0 the field changes alone,
            // while 32764 further down also brings a new picture.
            d.MoveSlider(dialog, kSlider, moving, 0);
            const DisplayCopy now = Now(d, dialog);
            EXPECT_EQ(d.ControlText(dialog, kEdit), std::to_wstring(moving));
            EXPECT_EQ(now.calls, dragged.calls) << "re-rendered while the thumb moved";
            EXPECT_TRUE(now.pixels == dragged.pixels);
        }
        d.MoveSlider(dialog, kSlider, 90, 32764);
        const DisplayCopy ended = Now(d, dialog);
        EXPECT_EQ(d.ControlText(dialog, kEdit), L"90");
        EXPECT_FALSE(ended.pixels == dragged.pixels);
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(StoredSettings(harness).brightness, 90);
}

TEST_F(GlareDialog, OutOfRangeBrightnessShowsTheKoreanMessage)
{
    HostImage image = MakeRgb(300, 200, 5);
    RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        Shown(d);
        // The order matters: 400 leaves 300 as the last valid value, and the two entries that are
        // not numbers then fall back to it. Moved ahead of 400, they would fall back to 10.
        struct Entry {
            const wchar_t* typed;
            const wchar_t* message;
            const wchar_t* after;
        } entries[] = {
            {L"5", kNearest, L"10"},
            {L"400", kNearest, L"300"},
            {L"abc", kLastValid, L"300"},
            {L"", kLastValid, L"300"},
        };
        for (const Entry& e : entries) {
            d.TypeText(dialog, kEdit, e.typed);
            // Leaving the field is what sets off the check. The box has to be dismissed before the
            // corrected text can be read.
            d.LeaveField(dialog, kEdit);
            MessageBoxCapture box = d.WaitForMessageBox();
            EXPECT_EQ(box.title, kTitle);
            EXPECT_NE(box.text.find(kIntRange), std::wstring::npos) << std::string(box.text.begin(), box.text.end());
            EXPECT_NE(box.text.find(e.message), std::wstring::npos);
            d.DismissMessageBox(box);
            d.Settle(dialog);
            EXPECT_EQ(d.ControlText(dialog, kEdit), e.after);
        }
        // The field now holds a corrected value, so OK closes the dialog and 300 is stored.
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(StoredSettings(harness).brightness, 300);
}

TEST_F(GlareDialog, AltResetRestoresTheControlsAndCancelPaintsNothing)
{
    HostImage image = MakeRgb(400, 300, 6);
    const HostImage before = image;
    RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        const DisplayCopy first = Shown(d);
        // Brightness, lens and centre are all moved away from their first values, so a reset that
        // misses one of them is caught.
        d.TypeText(dialog, kEdit, L"220");
        d.Click(dialog, 113);
        d.ClickAt(GetDlgItem(dialog, kPicture), first.dstColumn + 5, first.dstRow + 5);
        EXPECT_FALSE(Now(d, dialog).pixels == first.pixels);

        d.KeyDown(dialog, VK_MENU);
        d.Settle(dialog);
        // Holding Alt turns the Cancel button into Reset under the same control number; releasing
        // it brings the Cancel label back, which is why the same click later closes the dialog.
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        const DisplayCopy reset = Now(d, dialog);
        EXPECT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog open";
        EXPECT_EQ(d.ControlText(dialog, kEdit), L"100");
        EXPECT_EQ(IsDlgButtonChecked(dialog, 110), (UINT)BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 113), (UINT)BST_UNCHECKED);
        // No control checked here shows the centre, so equal pixels are the proof that it went
        // back too.
        EXPECT_TRUE(reset.pixels == first.pixels) << "the thumbnail of the stored settings again";
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    EXPECT_EQ(report.result, 1);
    EXPECT_TRUE(image.pixels == before.pixels);
}

TEST_F(GlareDialog, CloseBoxAnswersOneAndPaintsNothing)
{
    HostImage image = MakeRgb(400, 300, 7);
    const HostImage before = image;
    RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        Shown(d);
        // Posted, not sent, so the script does not wait inside the dialog's own handling of the
        // close.
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        d.WaitForClose(dialog);
    });
    EXPECT_EQ(report.result, 1);
    EXPECT_TRUE(image.pixels == before.pixels);
    // The settings keep their defaults.
    EXPECT_EQ(StoredSettings(harness).brightness, 100);
}

TEST_F(GlareDialog, ThumbnailIsTheEnginesPictureOfTheProxyAndTheInputStaysUnchanged)
{
    HostImage image = MakeRgb(640, 480, 8);
    std::vector<uint8> proxy, proxyAfter;
    DisplayCopy shown;
    Rect area{};
    int32 rowStride = 0, columnStride = 0;
    // Has to run while the dialog is open, as it reads the host's current record. It drops any row
    // padding, so the copy's rows are columns x columnStride bytes apart, and it leaves the area
    // and strides for the rendering after the run.
    auto copyProxy = [&](std::vector<uint8>& out) {
        const FilterRecord& r = harness.Host().Record();
        area = r.InAreaRect;
        rowStride = r.InRowStride;
        columnStride = r.InColumnStride > 0 ? r.InColumnStride : 3;
        const int32 rows = area.bottom - area.top, columns = area.right - area.left;
        out.clear();
        for (int32 y = 0; y < rows; ++y) {
            const uint8* row = (const uint8*)r.InPixels + (size_t)y * rowStride;
            out.insert(out.end(), row, row + (size_t)columns * columnStride);
        }
    };
    RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        shown = Shown(d);
        copyProxy(proxy);
        // Renderings of other lenses and centres leave the host's input alone.
        d.Click(dialog, 112);
        d.Click(dialog, 113);
        d.ClickAt(GetDlgItem(dialog, kPicture), shown.dstColumn + 3, shown.dstRow + 4);
        // Going back to the first lens does not undo the click, but the picture to compare was
        // already taken at the start.
        d.Click(dialog, 110);
        d.Settle(dialog);
        copyProxy(proxyAfter);
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    EXPECT_EQ(report.result, 1);
    ASSERT_FALSE(proxy.empty());
    EXPECT_TRUE(proxy == proxyAfter) << "the host's input buffer was written";

    // The engine over a copy of the proxy, as the dialog renders it: lens 0,
    // brightness 1.0, centre (0.4, 0.4), profiles of 30 x tw entries.
    const int32 tw = shown.columns, th = shown.rows;
    // The picture may be narrower than the proxy. Rows still step by the proxy's width, otherwise
    // each row would start further off than the one before.
    const int32 proxyColumns = area.right - area.left;
    ASSERT_LE(tw, proxyColumns);
    // RenderFlare paints in place, so it gets a copy.
    std::vector<uint8> picture(proxy);
    // One allocation holds the three profiles end to end: for a picture 200 wide each has 6000
    // entries, starting at 0, 6000 and 12000.
    std::vector<uint8> screen(kScreenTableBytes), profiles((size_t)3 * 30 * tw);
    BuildScreenTable(screen.data());
    FlareEngine engine;
    engine.dialogPending = 1;
    engine.screen = screen.data();
    SetFlareProfiles(engine, profiles.data(), profiles.data() + 30 * tw, profiles.data() + 60 * tw, 30 * tw);
    FlareRenderRecord record{};
    record.lensType = 0;
    record.rows = (int16)th;
    record.columns = (int16)tw;
    record.rowStride = proxyColumns * columnStride;
    record.columnStride = columnStride;
    record.pixels = picture.data();
    // The engine takes brightness as a factor, so 1.0 is the field's 100.
    record.brightness = 1.0f;
    record.centreX = record.centreY = 0.4f;
    RenderFlare(record, engine);
    // The comparison indexes the shown copy as packed triples, so it needs exactly three planes.
    // With tw = 200, pixel (2, 1) starts at (200 + 2) x 3 = 606 there, while the engine's picture
    // steps by its own strides.
    ASSERT_EQ(shown.planes, 3);
    for (int32 y = 0; y < th; ++y)
        for (int32 x = 0; x < tw; ++x)
            for (int32 p = 0; p < 3; ++p)
                ASSERT_EQ(shown.pixels[((size_t)y * tw + x) * 3 + p],
                          picture[(size_t)y * record.rowStride + (size_t)x * columnStride + p])
                    << x << "," << y << " plane " << p;
}

}  // namespace
