// shapewrap's editor through the module's real entry in the host stand-in:
// the editor window driven with posted input from the driver's thread, its
// state read through the module's test seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/ParameterText.h"
#include "host/tests/EditorDriver.h"
#include "host/tests/Harness.h"

namespace {

// Distinct 16-pixel squares, no byte 0: a 0 is a pixel the render left
// uncovered.
HostImage Checkerboard(int32 size)
{
    HostImage image = MakeRgb(size, size);
    for (int32 y = 0; y < size; ++y)
        for (int32 x = 0; x < size; ++x) {
            uint8* p = image.at(x, y);
            const bool dark = ((x / 16) + (y / 16)) & 1;
            p[0] = (uint8)(dark ? 40 : 220);
            p[1] = (uint8)(dark ? 60 : 200);
            p[2] = (uint8)(30 + (x / 16) * 3);
        }
    return image;
}

std::string PicturePath(const char* name)
{
    const char* folder = std::getenv("LUMORA_PICTURES");
    if (folder && *folder)
        return std::string(folder) + "\\" + name;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string own(path, length);
    const std::string pictures = own.substr(0, own.find_last_of('\\')) + "\\shapewrap-editor-pictures";
    CreateDirectoryA(pictures.c_str(), nullptr);
    return pictures + "\\" + name;
}

constexpr int kFovEdit = 136, kDollyEdit = 138, kFovPopup = 141;

class Editor : public ::testing::Test {
protected:
    ModuleHarness harness{"shapewrap.dll"};
    std::string written;   // the parameters the start wrote
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Runs the start without a scene script and with the dialog asked for,
    // so the editor comes up, while script drives it; the script ends the
    // editor (a failing one is closed).
    RunReport RunEditor(HostImage& image, const std::function<void(EditorDriver&)>& script,
                        RunOptions options = RunOptions(), const std::string& parameters = "")
    {
        if (!parameters.empty())
            options.parameters = harness.Parameters(parameters);
        written.clear();
        options.showDialog = true;
        options.afterSelector = [&](int16 selector, FilterRecord& r) {
            if (selector == 3 && r.DescriptorAccess && r.DescriptorAccess->DescriptorHandle)
                written = ParametersToText(r.DescriptorAccess->DescriptorHandle);
        };
        DialogDriver driver;
        void* module = harness.Module().Handle();
        driver.Script([&, module](DialogDriver& d) {
            EditorDriver editor(d, module);
            if (!editor.HasSeam())
                d.Fail("the module has no EditorQuery export");
            if (!editor.WaitForEditor())
                return;
            try {
                script(editor);
            } catch (...) {
                PostMessageW(editor.Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
                throw;
            }
            if (IsWindow(editor.Main()) && !editor.WaitForEnd())
                PostMessageW(editor.Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
        });
        RunReport report = harness.Run(image, options);
        driver.Finish();
        CheckNothingLeft();
        return report;
    }

    void CheckNothingLeft()
    {
        EXPECT_EQ(harness.Host().LiveBuffers(), 0) << "no host buffer outlives the start";
        EXPECT_EQ(FindWindowA("TridiMainClass", nullptr), nullptr) << "no editor window is left";
        MSG m;
        EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no quit message is left";
        HWND host = (HWND)harness.Host().MainWindow();
        EXPECT_TRUE(!host || IsWindowEnabled(host)) << "the host window is enabled again";
    }
};

TEST_F(Editor, CloseFromTheSystemMenuIsCancel)
{
    HostImage image = Checkerboard(64);
    const HostImage before = image;
    const RunReport report = RunEditor(
        image, [](EditorDriver& e) { e.SysCommand(SC_CLOSE); }, RunOptions(), "Mfov=50 Alis=AnHi");
    EXPECT_EQ(report.result, -128);
    EXPECT_EQ(image.pixels, before.pixels) << "the output is untouched";
    EXPECT_EQ(written, "Mfov=50 Cfov=35 Bckg=true Rfid=amMd Alis=AnHi") << "the parameters go back as read";
}

TEST_F(Editor, OkCommandRenders)
{
    HostImage image = Checkerboard(64);
    const RunReport report = RunEditor(image, [](EditorDriver& e) {
        EXPECT_EQ(e.Query(kQueryViewIndex), 0) << "the build view comes first";
        e.Command(1);
    });
    EXPECT_EQ(report.result, 0);
}

// The editor's panels take the host's interface colours, which are the
// system's: its face, its text and shadow lines, not made-up ones.
TEST_F(Editor, HostColoursAreTheSystemsColours)
{
    struct Case { int hostIndex; int systemColour; const char* what; };
    const Case cases[] = {
        {1, COLOR_BTNFACE, "face"}, {2, COLOR_WINDOWFRAME, "frame"}, {8, COLOR_BTNTEXT, "lines and arrows"},
        {11, COLOR_GRAYTEXT, "grooves"},
    };
    HostImage image = Checkerboard(64);
    std::vector<COLORREF> shown;
    const RunReport report = RunEditor(image, [&](EditorDriver& e) {
        for (const Case& c : cases)
            shown.push_back((COLORREF)e.Query(kQueryPaletteColour, 154 + c.hostIndex));
        e.Command(2);
    });
    EXPECT_EQ(report.result, -128);
    ASSERT_EQ(shown.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < shown.size(); ++i) {
        // A colour equal to a static palette entry is nudged by at most 1 a channel.
        const COLORREF want = GetSysColor(cases[i].systemColour);
        EXPECT_LE(std::abs((int)GetRValue(shown[i]) - (int)GetRValue(want)), 1) << cases[i].what;
        EXPECT_LE(std::abs((int)GetGValue(shown[i]) - (int)GetGValue(want)), 1) << cases[i].what;
        EXPECT_LE(std::abs((int)GetBValue(shown[i]) - (int)GetBValue(want)), 1) << cases[i].what;
    }
}

TEST_F(Editor, ABurstOfMessagesGivesOneIdlePass)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        // The editor's thread held while the burst is queued: the loop takes
        // it in one go, then runs one idle pass. The tooltip's clock keeps
        // passes of one message coming, so the burst's pass is told by its
        // size: it is the first pass after the burst, or the second when the
        // thread was held between a pass's last message and its idle pass.
        constexpr int kBurst = 200;
        e.Settle();
        const DWORD thread = GetWindowThreadProcessId(e.Main(), nullptr);
        HANDLE handle = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread);
        ASSERT_TRUE(handle);
        ASSERT_NE(SuspendThread(handle), (DWORD)-1);
        const double before = e.Query(kQueryIdlePasses);
        ASSERT_LT(e.Query(kQueryMostPassMessages), kBurst);
        for (int i = 0; i < kBurst; ++i)
            PostMessageW(e.Main(), WM_NULL, 0, 0);
        ResumeThread(handle);
        CloseHandle(handle);
        e.Dialogs().WaitUntil([&] { return e.Query(kQueryMostPassMessages) >= kBurst; }, "the burst's pass");
        const double after = e.Query(kQueryMostPassIdle) - before;
        EXPECT_GE(after, 1);
        EXPECT_LE(after, 2);
        e.SysCommand(SC_CLOSE);
    });
}

TEST_F(Editor, FailuresDuringCreationLeaveNothing)
{
    struct Case {
        const char* what;
        int32 advanceAt;
        int16 code, result;
    } cases[] = {
        {"the reduced image answered -108", 1, -108, -108},
        {"the reduced image answered -1", 1, -1, -128},
    };
    for (const Case& c : cases) {
        HostImage image = Checkerboard(64);
        const HostImage before = image;
        RunOptions options;
        options.showDialog = true;
        options.failAdvanceAt = c.advanceAt;
        options.failAdvanceCode = c.code;
        // No window comes: the driver is not needed.
        const RunReport report = harness.Run(image, options);
        EXPECT_EQ(report.result, c.result) << c.what;
        EXPECT_EQ(image.pixels, before.pixels) << c.what;
        CheckNothingLeft();
    }
}

TEST_F(Editor, AFailedAllocationAnywhereUpToTheEditorLeavesNothing)
{
    // The k-th host buffer fails; until the editor's loop runs, the run ends
    // with no window, quit message or buffer left. Every k up to the first
    // that lets the loop run (the editor closed then: -128) is tried.
    int32 k = 1;
    for (;; ++k) {
        HostImage image = Checkerboard(64);
        const HostImage before = image;
        RunOptions options;
        options.showDialog = true;
        options.failAllocationAt = k;
        std::atomic<bool> ended{false};
        bool editorCame = false;
        DialogDriver driver;
        void* module = harness.Module().Handle();
        driver.Script([&, module](DialogDriver& d) {
            EditorDriver e(d, module);
            HWND editor = nullptr;
            // Up: created, and its loop running.
            d.WaitUntil(
                [&] {
                    editor = FindWindowA("TridiMainClass", nullptr);
                    return ended.load() || (editor && e.Query(kQueryLoopPasses) > 0);
                },
                "the editor or the run's end");
            if (editor && !ended.load()) {
                editorCame = true;
                PostMessageW(editor, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        });
        const RunReport report = harness.Run(image, options);
        ended = true;
        driver.Finish();
        CheckNothingLeft();
        EXPECT_EQ(image.pixels, before.pixels) << k;
        if (editorCame) {
            EXPECT_EQ(report.result, -128) << k;
            break;
        }
        // -108 while the window is created; -128 when a message after it
        // failed and the editor ended itself.
        ASSERT_TRUE(report.result == -108 || report.result == -128) << "allocation " << k << ": " << report.result;
        ASSERT_LT(k, 100000);
    }
    EXPECT_GT(k, 10) << "allocations before the editor is up fail cleanly";
}

TEST_F(Editor, FieldOfViewAppliesWhileTyping)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        e.SysChar(L'f');
        EXPECT_EQ(e.Query(kQueryActiveField), 0);
        e.Char(L'4');
        EXPECT_DOUBLE_EQ(std::round(e.Query(kQueryFov) * 1e6) / 1e6, 4);
        e.Char(L'5');
        EXPECT_DOUBLE_EQ(std::round(e.Query(kQueryFov) * 1e6) / 1e6, 45);
        e.Char(27);   // Escape in a field is Cancel
    });
}

TEST_F(Editor, OutOfRangeAndNonNumbers)
{
    struct Case {
        std::wstring typed;
        const wchar_t* message;
        double fov;           // after the message
        std::wstring field;   // the field's text then
    } cases[] = {
        {L"200", L"要求 1 和 130 之间的整数。\n已插入最接近的数值。", 130, L"130"},
        {L"0", L"要求 1 和 130 之间的整数。\n已插入最接近的数值。", 1, L"1"},
        {L"4.5", L"要求 1 和 130 之间的整数。", 4, L"4.5"},
        {L"12a", L"要求 1 和 130 之间的整数。", 12, L"12a"},
        // 128 digits saturate: out of range, never a wrapped small number.
        {std::wstring(128, L'9'), L"要求 1 和 130 之间的整数。\n已插入最接近的数值。", 130, L"130"},
    };
    for (const Case& c : cases) {
        HostImage image = Checkerboard(64);
        const std::wstring& typed = c.typed;
        RunEditor(image, [&](EditorDriver& e) {
            e.SysChar(L'f');
            e.Dialogs().WithoutSettling([&] {
                for (wchar_t ch : typed)
                    PostMessageW(e.Main(), WM_CHAR, ch, 1);
                PostMessageW(e.Main(), WM_CHAR, L'\r', 1);   // Enter in a field is OK
            });
            MessageBoxCapture box = e.Dialogs().WaitForMessageBox();
            EXPECT_EQ(box.text, c.message) << typed.size();
            if (typed == L"200") {
                EXPECT_TRUE(e.Dialogs().SavePicture(box.window, PicturePath("editor_message.png")));
            }
            e.Dialogs().DismissMessageBox(box);
            e.Settle();
            EXPECT_TRUE(IsWindow(e.Main())) << "the window stays";
            EXPECT_NEAR(e.Query(kQueryFov), c.fov, 1e-9) << typed.size();
            EXPECT_EQ(e.Dialogs().ControlText(e.Main(), kFovEdit), c.field) << typed.size();
            EXPECT_EQ(e.Query(kQueryActiveField), 0) << "the focus stays in the field";
            e.SysCommand(SC_CLOSE);
        });
    }
}

TEST_F(Editor, BuildModeDollyIsEmptyDisabledAndSkipped)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        DialogDriver& d = e.Dialogs();
        EXPECT_EQ(d.ControlText(e.Main(), kDollyEdit), L"");
        EXPECT_FALSE(d.ControlEnabled(e.Main(), kDollyEdit));
        EXPECT_EQ(d.ControlText(e.Main(), kFovEdit), L"35");
        e.SysChar(L'd');
        EXPECT_EQ(e.Query(kQueryActiveField), -1) << "Alt+D does nothing in build mode";
        // Tab: OK, Cancel, Options, field of view, OK again.
        const int order[] = {1, 2, 40022, kFovEdit, 1};
        for (int id : order) {
            e.Char(L'\t');
            EXPECT_EQ(GetDlgCtrlID(d.Focus(e.Main())), id);
        }
        e.SysCommand(SC_CLOSE);
    });
}

TEST_F(Editor, CancelReadsResetWhileAltIsHeld)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        DialogDriver& d = e.Dialogs();
        EXPECT_EQ(d.ControlText(e.Main(), 2), L"取消");
        e.Hold(VK_MENU);
        d.WaitUntil([&] { return d.ControlText(e.Main(), 2) == L"复位"; }, "Reset on the Cancel button");
        e.Let(VK_MENU);
        d.WaitUntil([&] { return d.ControlText(e.Main(), 2) == L"取消"; }, "Cancel on it again");
        e.SysCommand(SC_CLOSE);
    });
}

HWND CaptureOf(HWND window)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndCapture;
}

TEST_F(Editor, ViewPresses)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        HWND view = e.View();
        // Nested presses keep the capture to the last release.
        e.Press(view, {100, 100});
        EXPECT_EQ(CaptureOf(view), view);
        PostMessageW(view, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(101, 100));
        e.Release(view, {101, 100});
        EXPECT_EQ(CaptureOf(view), view) << "the right button is still down";
        PostMessageW(view, WM_RBUTTONUP, 0, MAKELPARAM(101, 100));
        e.Settle();
        EXPECT_EQ(CaptureOf(view), nullptr);

        // An invalid field blocks a press: its message, and no capture.
        e.SysChar(L'f');
        e.Type(L"4.5");
        e.Dialogs().WithoutSettling([&] { PostMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50)); });
        MessageBoxCapture box = e.Dialogs().WaitForMessageBox();
        EXPECT_EQ(box.text, L"要求 1 和 130 之间的整数。");
        e.Dialogs().DismissMessageBox(box);
        e.Settle();
        EXPECT_NE(CaptureOf(view), view);
        EXPECT_EQ(e.Query(kQueryActiveField), 0);
        EXPECT_NEAR(e.Query(kQueryFov), 4, 1e-9);
        e.SysCommand(SC_CLOSE);
    });
}

TEST_F(Editor, PopupSlider)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        HWND button = GetDlgItem(e.Main(), kFovPopup);
        e.Click(button, {6, 8});
        ASSERT_EQ(e.Query(kQuerySliderShown), 1);
        HWND slider = e.QueryWindow(kQuerySliderWindow);
        RECT r;
        GetClientRect(slider, &r);
        EXPECT_EQ(r.right, 116);
        EXPECT_EQ(r.bottom, 19);
        EXPECT_NE(GetForegroundWindow(), slider) << "never activated";
        EXPECT_TRUE(e.Dialogs().SavePicture(slider, PicturePath("editor_slider.png")));
        // The pointer comes onto the slider, then a press at x 50 sets
        // 1 + 129 x 42 / 99; then one pixel, one unit.
        e.Move(slider, {50, 12}, 0);
        e.Press(slider, {50, 12});
        const double pressed = e.Query(kQueryFov);
        EXPECT_NEAR(pressed, 1 + 129.0 * 42 / 99, 1e-6);
        e.Move(slider, {51, 12});
        EXPECT_NEAR(e.Query(kQueryFov), pressed + 1, 1e-6);
        e.Move(slider, {52, 12});
        EXPECT_NEAR(e.Query(kQueryFov), pressed + 2, 1e-6);
        e.Move(slider, {51, 12});
        EXPECT_NEAR(e.Query(kQueryFov), pressed + 1, 1e-6);
        e.Move(slider, {60, 12});   // a jump: proportional
        EXPECT_NEAR(e.Query(kQueryFov), 1 + 129.0 * 52 / 99, 1e-6);
        e.Release(slider, {60, 12});
        // Escape reverts to the value at opening and closes.
        e.Key(VK_ESCAPE);
        EXPECT_EQ(e.Query(kQuerySliderShown), 0);
        EXPECT_NEAR(e.Query(kQueryFov), 35, 1e-9);
        EXPECT_EQ(e.Dialogs().ControlText(e.Main(), kFovEdit), L"35");

        // From the button into the slider and released far outside: revert
        // and close.
        e.Press(button, {6, 8});
        ASSERT_EQ(e.Query(kQuerySliderShown), 1);
        e.Move(slider, {30, 12});
        e.Move(slider, {40, 12});
        EXPECT_NE(e.Query(kQueryFov), 35);
        e.Move(slider, {40, 5000});
        e.Release(slider, {40, 5000});
        EXPECT_EQ(e.Query(kQuerySliderShown), 0);
        EXPECT_NEAR(e.Query(kQueryFov), 35, 1e-9);
        e.SysCommand(SC_CLOSE);
    });
}

TEST_F(Editor, PaletteButtons)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        HWND palette = e.Palette();
        ASSERT_TRUE(palette);
        RECT r;
        GetClientRect(palette, &r);
        EXPECT_EQ(r.bottom, 148);
        EXPECT_EQ(r.right, 53);
        const double chosen = e.Query(kQueryChosenTool);
        // With no object selected the convert-anchor button is disabled: a
        // press does nothing.
        ASSERT_EQ(e.Query(kQueryToolEnabled, 119), 0);
        e.Click(palette, e.ToolButton(119));
        EXPECT_EQ(e.Query(kQueryChosenTool), chosen);
        // Press on the hand, leave, release elsewhere: nothing.
        ASSERT_EQ(e.Query(kQueryToolEnabled, 137), 1);
        const POINT hand = e.ToolButton(137);
        e.Press(palette, hand);
        e.Move(palette, {hand.x, hand.y - 40});
        e.Release(palette, {hand.x, hand.y - 40});
        EXPECT_EQ(e.Query(kQueryChosenTool), chosen);
        // Press, leave, return, release: it runs.
        e.Press(palette, hand);
        e.Move(palette, {hand.x, hand.y - 40});
        e.Move(palette, hand);
        e.Release(palette, hand);
        EXPECT_EQ(e.Query(kQueryChosenTool), 137);
        EXPECT_EQ(e.Query(kQueryToolPressed, 137), 1);
        e.SysCommand(SC_CLOSE);
    });
}

// A point of the reduced image (x right, y down from the top) in the view's
// client pixels, by the view's fit: zoom and centring.
POINT ImageToView(EditorDriver& e, int32 imageWidth, int32 imageHeight, double x, double y)
{
    const double zoom = e.Query(kQueryZoom);
    RECT client;
    GetClientRect(e.View(), &client);
    const int32 zoomedWidth = (int32)std::ceil(imageWidth * zoom), zoomedHeight = (int32)std::ceil(imageHeight * zoom);
    const int32 originX = client.right > zoomedWidth ? (client.right - zoomedWidth) / 2 : 0;
    const int32 originY = client.bottom > zoomedHeight ? (client.bottom - zoomedHeight) / 2 : 0;
    return {originX + (LONG)std::floor(x * zoom), originY + (LONG)std::floor(y * zoom)};
}

// The bounding rectangle of the pixels a render with the background off
// covered (a 0 pixel is one it left uncovered).
Rect Covered(const HostImage& image)
{
    Rect r = {32767, 32767, -1, -1};   // top, left, bottom, right
    for (int32 y = 0; y < image.height; ++y)
        for (int32 x = 0; x < image.width; ++x) {
            const uint8* p = image.at(x, y);
            if (!p[0] && !p[1] && !p[2])
                continue;
            r.top = (int16)std::min<int32>(r.top, y);
            r.left = (int16)std::min<int32>(r.left, x);
            r.bottom = (int16)std::max<int32>(r.bottom, y + 1);
            r.right = (int16)std::max<int32>(r.right, x + 1);
        }
    return r;
}

TEST_F(Editor, EndToEndCubeOnACheckerboard)
{
    HostImage image = Checkerboard(512);
    const HostImage before = image;
    const RunReport report = RunEditor(image, [](EditorDriver& e) {
        e.Char(L'm');
        EXPECT_EQ(e.Query(kQueryChosenTool), 103);
        e.Drag(e.View(), ImageToView(e, 512, 512, 100, 100), ImageToView(e, 512, 512, 200, 180));
        EXPECT_EQ(e.Query(kQueryObjects), 1);
        EXPECT_TRUE(e.Dialogs().SavePicture(e.Main(), PicturePath("editor_build_view.png")));
        e.Command(124);   // the manipulate view
        EXPECT_EQ(e.Query(kQueryViewIndex), 1);
        EXPECT_TRUE(e.Dialogs().SavePicture(e.Main(), PicturePath("editor_manipulate_view.png")));
        e.Char(L'\r');
    }, RunOptions(), "Bckg=false Alis=Anno");
    ASSERT_EQ(report.result, 0);
    // Only the box's band is written: seen from where it was built the box
    // is its source pixels, and nothing else is covered. Its sides span the
    // drag; its top and bottom faces show above and below it.
    const Rect band = Covered(image);
    EXPECT_NEAR(band.left, 100, 3);
    EXPECT_NEAR(band.right, 200, 3);
    EXPECT_LE(band.top, 100);
    EXPECT_GE(band.bottom, 180);
    int64_t covered = 0, exact = 0;
    for (int32 y = 0; y < 512; ++y)
        for (int32 x = 0; x < 512; ++x) {
            const uint8* p = image.at(x, y);
            if (!p[0] && !p[1] && !p[2])
                continue;
            ++covered;
            exact += std::memcmp(p, before.at(x, y), 3) == 0;
        }
    EXPECT_GE(exact, covered * 99 / 100);

    // The same gesture as a scene script covers the same band.
    HostImage scripted = Checkerboard(512);
    RunOptions options;
    options.scene = "box 100,100 200,180";
    options.parameters = harness.Parameters("Bckg=false Alis=Anno");
    ASSERT_EQ(harness.Run(scripted, options).result, 0);
    const Rect same = Covered(scripted);
    EXPECT_NEAR(same.top, band.top, 2);
    EXPECT_NEAR(same.bottom, band.bottom, 2);
    EXPECT_NEAR(same.left, band.left, 2);
    EXPECT_NEAR(same.right, band.right, 2);
}

TEST_F(Editor, EscapeCancelsAfterEdits)
{
    HostImage image = Checkerboard(512);
    const HostImage before = image;
    const RunReport report = RunEditor(image, [](EditorDriver& e) {
        e.Char(L'm');
        e.Drag(e.View(), ImageToView(e, 512, 512, 100, 100), ImageToView(e, 512, 512, 200, 180));
        EXPECT_EQ(e.Query(kQueryObjects), 1);
        e.Char(27);
    }, RunOptions(), "Mfov=40");
    EXPECT_EQ(report.result, -128);
    EXPECT_EQ(image.pixels, before.pixels);
    EXPECT_EQ(written, "Mfov=40 Cfov=35 Bckg=true Rfid=amMd Alis=AnLo");
}

TEST_F(Editor, OptionsDialogAndTooltip)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        DialogDriver& d = e.Dialogs();
        e.Dialogs().WithoutSettling([&] { PostMessageW(e.Main(), WM_COMMAND, 40022, 0); });
        HWND options = d.WaitForDialog(L"选项");
        ASSERT_TRUE(options);
        EXPECT_TRUE(d.SavePicture(options, PicturePath("editor_options.png")));
        EXPECT_EQ(SendDlgItemMessageW(options, 1012, CB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(SendDlgItemMessageW(options, 1015, CB_GETCOUNT, 0, 0), 4);
        EXPECT_EQ(IsDlgButtonChecked(options, 1031), (UINT)BST_CHECKED);
        d.Click(options, IDCANCEL);
        d.WaitForClose(options);

        // The tooltip: the pointer rests on the zoom button until it shows.
        HWND palette = e.Palette();
        const POINT zoom = e.ToolButton(101);
        e.MoveCursor(palette, zoom);
        e.Move(palette, zoom, 0);
        HWND tip = e.QueryWindow(kQueryTooltipWindow);
        ASSERT_TRUE(tip);
        d.WaitUntil([&] { return IsWindowVisible(tip) != FALSE; }, "the tooltip shown", 5000);
        const std::string text = e.QueryText(kQueryTooltipText);
        wchar_t wide[64] = L"";
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 64);
        EXPECT_STREQ(wide, L"缩放工具(Z)");
        EXPECT_TRUE(d.SavePicture(tip, PicturePath("editor_tooltip.png")));
        e.Press(palette, zoom);
        EXPECT_FALSE(IsWindowVisible(tip)) << "a press hides the tooltip";
        e.Release(palette, zoom);
        e.SysCommand(SC_CLOSE);
    });
}

}  // namespace
