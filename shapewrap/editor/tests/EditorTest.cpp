// shapewrap's editor through the module's real entry in the host stand-in:
// the editor window driven with posted input from the driver's thread, its
// state read through the module's test seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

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

    // Runs the start without a scene script, so the editor comes up, while
    // script drives it; the script ends the editor (a failing one is closed).
    RunReport RunEditor(HostImage& image, const std::function<void(EditorDriver&)>& script,
                        RunOptions options = RunOptions(), const std::string& parameters = "")
    {
        if (!parameters.empty())
            options.parameters = harness.Parameters(parameters);
        written.clear();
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

TEST_F(Editor, ABurstOfMessagesGivesOneIdlePass)
{
    HostImage image = Checkerboard(64);
    RunEditor(image, [](EditorDriver& e) {
        // The editor's thread held while the burst is queued: the loop takes
        // it in one go, then runs one idle pass.
        const DWORD thread = GetWindowThreadProcessId(e.Main(), nullptr);
        HANDLE handle = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread);
        ASSERT_TRUE(handle);
        const double before = e.Query(kQueryIdlePasses);
        ASSERT_NE(SuspendThread(handle), (DWORD)-1);
        for (int i = 0; i < 50; ++i)
            PostMessageW(e.Main(), WM_NULL, 0, 0);
        ResumeThread(handle);
        CloseHandle(handle);
        e.Dialogs().WaitUntil([&] { return e.Query(kQueryIdlePasses) > before; }, "an idle pass");
        EXPECT_EQ(e.Query(kQueryIdlePasses) - before, 1);
        EXPECT_GE(e.Query(kQueryPassMessages), 50) << "the whole burst came before that pass";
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
        options.failAdvanceAt = c.advanceAt;
        options.failAdvanceCode = c.code;
        // No window comes: the driver is not needed.
        const RunReport report = harness.Run(image, options);
        EXPECT_EQ(report.result, c.result) << c.what;
        EXPECT_EQ(image.pixels, before.pixels) << c.what;
        CheckNothingLeft();
    }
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
        EXPECT_TRUE(e.Dialogs().SavePicture(e.Main(), PicturePath("editor_slider.png")));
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
        // The cylinder's button is disabled: a press does nothing.
        ASSERT_EQ(e.Query(kQueryToolEnabled, 111), 0);
        e.Click(palette, e.ToolButton(111));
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

}  // namespace
