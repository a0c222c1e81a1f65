// The slider control driven by posted input, as a dialog's user would.
#include <windows.h>
#include <vector>
#include <gtest/gtest.h>
#include "hostapi/SupportLibraryUI.h"

namespace {

// Filled in by RegisterSlider. While it is zero ParentProc ignores it, as message 0 is WM_NULL and
// would otherwise be taken for a report.
UINT sliderMessage = 0;
struct Report {
    int id, position, code;
};
std::vector<Report> reports;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (sliderMessage && message == sliderMessage) {
        // The control's id comes in wParam, the position in the low word of lParam and the code in
        // the high word. The casts to int16 restore the sign of negative values.
        reports.push_back({LOWORD(wParam), (int16)LOWORD(lParam), (int16)HIWORD(lParam)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Empties this thread's message queue without waiting. Windows and tests share one thread, so the
// posted input has been handled and its reports stored when this returns.
void Pump()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

class Slider : public ::testing::Test {
protected:
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND parent = nullptr, slider = nullptr, companion = nullptr;

    void SetUp() override
    {
        // Must come before the windows are made, since it registers the "slider" class they use.
        ASSERT_TRUE(RegisterSlider(instance, &sliderMessage));
        EXPECT_NE(sliderMessage, 0u);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = instance;
        wc.lpszClassName = "SliderTestParent";
        // The result is not checked: the class stays registered after the first test, so later
        // registrations fail and the existing class serves.
        RegisterClassA(&wc);
        parent = CreateWindowA("SliderTestParent", "parent", WS_POPUP, 0, 0, 400, 200,
                               nullptr, nullptr, instance, nullptr);
        // For a child window the menu argument carries the control id, which comes back as 501 in
        // the reports.
        slider = CreateWindowA("slider", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 211, 24, parent,
                               (HMENU)501, instance, nullptr);
        companion = CreateWindowA("slider", "", WS_CHILD | WS_VISIBLE, 10, 50, 211, 24, parent, (HMENU)502,
                                  instance, nullptr);
        ASSERT_TRUE(parent && slider && companion);
        SetSliderRange(slider, 0, 100);
        SetSliderPos(slider, 50, 1);
        // Drops whatever the setup may have reported, so each test counts only its own input.
        reports.clear();
    }
    void TearDown() override
    {
        // Destroys both sliders with the parent. This goes first because a window class cannot be
        // unregistered while windows of it exist.
        DestroyWindow(parent);
        UnRegisterSlider(instance);
        Pump();
    }
    void Key(WPARAM key)
    {
        PostMessageA(slider, WM_KEYDOWN, key, 0);
        Pump();
    }
    void Mouse(UINT message, int x)
    {
        // Coordinates are relative to the slider, and 12 is half its height. On release the button
        // is no longer held, so no button flag is sent.
        PostMessageA(slider, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, 12));
        Pump();
    }
};

TEST_F(Slider, KeysStepAndReportToTheParent)
{
    EXPECT_EQ(GetSliderPos(slider), 50);
    Key(VK_RIGHT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, 501);
    EXPECT_EQ(reports[0].position, 51);
    EXPECT_EQ(reports[0].code, sliderStepDone);
    Key(VK_NEXT);
    // Page Down takes 10 off, from 51 to 41, against 1 for an arrow key.
    EXPECT_EQ(GetSliderPos(slider), 41);
    Key(VK_END);
    EXPECT_EQ(GetSliderPos(slider), 100);
    Key(VK_HOME);
    EXPECT_EQ(reports.back().position, 0);

    // An upper companion bounds user moves.
    SetSliderRange(companion, 0, 100);
    SetSliderPos(companion, 60, 0);
    SetSliderMax(slider, companion);
    // End would go to 100 but stops at the companion's 60.
    Key(VK_END);
    EXPECT_EQ(GetSliderPos(slider), 60);
    SetSliderPos(slider, 200, 0);   // programmatic: the range only
    EXPECT_EQ(GetSliderPos(slider), 100);
    SetSliderPos(slider, -5, 0);
    EXPECT_EQ(GetSliderPos(slider), 0);
}

TEST_F(Slider, ClicksStepAndDragsTrack)
{
    // 211 pixels wide: thumb centres run from 6 to 204, position 50 at 105.
    Mouse(WM_LBUTTONDOWN, 190);
    // Pixel 190 lies right of the thumb at 105, so the click moves one page, from 50 to 60, rather
    // than jumping to about 93. The release must add no second report.
    Mouse(WM_LBUTTONUP, 190);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].position, 60);
    EXPECT_EQ(reports[0].code, sliderStepDone);

    reports.clear();
    // The thumb's centre at position 60: 198 x 60 / 100 is 118 in integers, so 124. Pressing here
    // grabs the thumb instead of paging.
    const int centre = 6 + (204 - 6) * 60 / 100;
    Mouse(WM_LBUTTONDOWN, centre);
    Mouse(WM_MOUSEMOVE, centre + 40);
    // Far beyond the 211-pixel control, so the position must pin to the end of the range.
    Mouse(WM_MOUSEMOVE, 400);
    Mouse(WM_LBUTTONUP, 400);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0].code, sliderMoving);
    EXPECT_GT(reports[0].position, 60);
    // The report before the last is the final move; the release then repeats its position with the
    // closing code.
    EXPECT_EQ(reports[reports.size() - 2].position, 100);
    EXPECT_EQ(reports.back().code, sliderTrackDone);
    EXPECT_EQ(reports.back().position, 100);
    // A capture kept after the drag would go on taking the mouse input meant for other windows.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Slider, LogScaleSnapsToShownPositions)
{
    SetSliderRange(slider, 1, 999);
    SetSliderFlags(slider, 1, sliderLogScale | sliderTicks);
    for (int32 v : {1, 2, 10, 100, 500, 998, 999}) {
        const int32 snapped = SnapToLogPos(slider, v);
        // Snapping a snapped value must change nothing, or a position would drift each time it is
        // set again.
        EXPECT_EQ(SnapToLogPos(slider, snapped), snapped) << v;
        // Allows about 5 percent plus one, in integer steps: 1 at position 1, 6 at 100 and 50 at
        // 999.
        EXPECT_NEAR(snapped, v, v / 20 + 1) << v;
    }
    SetSliderPos(slider, 500, 1);
    Key(VK_RIGHT);
    // A step must reach a higher shown position and not snap back to where it began.
    EXPECT_GT(GetSliderPos(slider), 500);
    // Zero as the second argument clears the given flags, so values pass through unchanged
    // afterwards.
    SetSliderFlags(slider, 0, sliderLogScale);
    EXPECT_EQ(SnapToLogPos(slider, 777), 777);
    EXPECT_EQ(GetSliderPos(nullptr), 0);   // not a slider: ignored
    SetSliderPos(parent, 5, 1);
}

} // namespace
