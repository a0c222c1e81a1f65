// The cylinder and anchor tools through the DLL in the host stand-in: the
// editor driver draws cylinders in the build view, edits their profiles with
// the anchor tools and reads the steps, the tool states and the warnings.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "host/tests/EditorDriver.h"
#include "host/tests/Harness.h"
#include "shapewrap/editor/EditorQuery.h"

namespace {

POINT At(int x, int y) { return POINT{x, y}; }

enum Id {
    kCylinderTool = 111, kDeleteAnchorTool = 118, kConvertAnchorTool = 119, kAddAnchorTool = 120,
    kSelectionTool = 140, kUndo = 107, kManipulateMode = 124, kTrackballTool = 40026,
};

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

class CylinderTools : public ::testing::Test {
protected:
    ModuleHarness harness{"shapewrap.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Runs the editor over a 512 x 512 image while script drives it.
    void RunEditor(const std::function<void(EditorDriver&)>& script)
    {
        HostImage image = MakeRgb(512, 512);
        DialogDriver driver;
        EditorDriver editor(driver, harness.Module().Handle());
        driver.Script([&](DialogDriver&) {
            if (!editor.WaitForEditor())
                return;
            ASSERT_TRUE(editor.HasSeam());
            script(editor);
            if (IsWindow(editor.Main())) {
                editor.Command(2);
                editor.WaitForEnd();
            }
        });
        RunOptions options;
        options.showDialog = true;
        harness.Run(image, options);
        driver.Finish();
        EXPECT_EQ(harness.Host().LiveBuffers(), 0);
    }

    static void Choose(EditorDriver& e, int id)
    {
        e.Command(id);
        ASSERT_EQ(e.Query(kQueryChosenTool), id);
    }

    // A press the cylinder refuses: its warning, no step, and afterwards
    // no capture in the view.
    static void Refused(EditorDriver& e, POINT at, const wchar_t* text, const char* what)
    {
        const double step = e.Query(kQueryUndoName);
        const double objects = e.Query(kQueryObjects);
        e.Dialogs().WithoutSettling([&] { e.Press(e.View(), at); });
        MessageBoxCapture box = e.Dialogs().WaitForMessageBox();
        EXPECT_EQ(box.text, text) << what;
        e.Dialogs().DismissMessageBox(box);
        e.Release(e.View(), at);
        e.Settle();
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(e.View(), nullptr), &info));
        EXPECT_EQ(info.hwndCapture, nullptr) << what;
        EXPECT_EQ(e.Query(kQueryUndoName), step) << what;
        EXPECT_EQ(e.Query(kQueryObjects), objects) << what;
    }
};

// Client points of the first cylinder, drawn from (80, 200) to (200, 80):
// the ellipse's diameter ends Q0 (80, 200) and Q2 (200, 200), its minor
// handle a quarter width below the middle, the profile up from Q2.
const POINT kQ0 = {80, 200}, kProfileMiddle = {200, 140}, kDragged = {222, 140};

TEST_F(CylinderTools, AnchorEditsAreStepsAndRefusalsShowTheirWarnings)
{
    RunEditor([](EditorDriver& e) {
        HWND view = e.View();
        for (int id : {kAddAnchorTool, kConvertAnchorTool, kDeleteAnchorTool})
            EXPECT_EQ(e.Query(kQueryToolEnabled, id), 0) << id << ": no cylinder is selected";
        EXPECT_EQ(e.Query(kQueryToolEnabled, kCylinderTool), 1);

        // A zero-length drag enters the scene, and one undo takes it out.
        Choose(e, kCylinderTool);
        e.Click(view, At(250, 250));
        EXPECT_EQ(e.Query(kQueryObjects), 1);
        EXPECT_EQ(e.Query(kQueryUndoName), 556);
        e.Command(kUndo);
        EXPECT_EQ(e.Query(kQueryObjects), 0);

        e.Drag(view, At(80, 200), At(200, 80));
        ASSERT_EQ(e.Query(kQueryObjects), 1);
        EXPECT_EQ(e.Query(kQueryUndoName), 556);
        EXPECT_EQ(e.Query(kQuerySelected), 1);
        for (int id : {kAddAnchorTool, kConvertAnchorTool, kDeleteAnchorTool})
            EXPECT_EQ(e.Query(kQueryToolEnabled, id), 1) << id;

        // Adding an anchor and dragging it: one gesture, two steps (the
        // add is recorded at the press).
        Choose(e, kAddAnchorTool);
        e.Press(view, kProfileMiddle);
        EXPECT_EQ(e.Query(kQueryUndoName), 561);
        e.Move(view, At(211, 140));
        e.Move(view, kDragged);
        e.Release(view, kDragged);
        EXPECT_EQ(e.Query(kQueryUndoName), 555);
        EXPECT_TRUE(e.Dialogs().SavePicture(view, PicturePath("cylinder_selected.png")));

        // Converting: the smooth anchor sharpened, then smoothed.
        Choose(e, kConvertAnchorTool);
        e.Click(view, kDragged);
        EXPECT_EQ(e.Query(kQueryUndoName), 558);
        e.Click(view, kDragged);
        EXPECT_EQ(e.Query(kQueryUndoName), 557);

        Choose(e, kDeleteAnchorTool);
        Refused(e, kQ0, L"不能删除顶点。在所选对象的圆形或菱形锚点上使用删除锚工具。", "on an ellipse handle");
        Refused(e, At(30, 40), L"不能删除锚点。在所选对象的锚点上使用删除锚工具。", "beside the cylinder");
        // The next click works.
        e.Click(view, kDragged);
        EXPECT_EQ(e.Query(kQueryUndoName), 560);

        // Other objects' outlines: a box, then a second cylinder; each time
        // the first cylinder is selected again.
        e.Char(L'm');
        e.Drag(view, At(230, 230), At(280, 270));
        Choose(e, kSelectionTool);
        e.Click(view, kProfileMiddle);
        ASSERT_EQ(e.Query(kQuerySelected), 1);
        Choose(e, kDeleteAnchorTool);
        Refused(e, At(230, 230), L"此工具只能在柱形对象上使用。", "on a box's corner");
        Choose(e, kCylinderTool);
        e.Drag(view, At(240, 60), At(280, 20));
        ASSERT_EQ(e.Query(kQueryObjects), 3);
        Choose(e, kSelectionTool);
        e.Click(view, kProfileMiddle);
        Choose(e, kConvertAnchorTool);
        Refused(e, At(280, 40), L"此工具只能在所选对象上使用。请使用选择或直接选择工具来选择对象。",
                "on another cylinder's profile");

        // Deleting the selected cylinder leaves a box selected: the anchor
        // tool goes and the selection tool takes over in the same pass.
        e.Key(VK_DELETE);
        EXPECT_EQ(e.Query(kQueryObjects), 2);
        EXPECT_EQ(e.Query(kQueryToolEnabled, kConvertAnchorTool), 0);
        EXPECT_EQ(e.Query(kQueryChosenTool), kSelectionTool);
    });
}

TEST_F(CylinderTools, TheManipulateViewAfterAnOrbit)
{
    RunEditor([](EditorDriver& e) {
        Choose(e, kCylinderTool);
        e.Drag(e.View(), At(80, 200), At(200, 80));
        ASSERT_EQ(e.Query(kQueryObjects), 1);
        e.Command(kManipulateMode);
        ASSERT_EQ(e.Query(kQueryViewIndex), 1);
        Choose(e, kTrackballTool);
        const double paints = e.Query(kQueryViewPaints);
        e.Drag(e.View(), At(140, 140), At(200, 120));
        EXPECT_GT(e.Query(kQueryViewPaints), paints);
        EXPECT_EQ(e.Query(kQueryUndoName), 519);
        EXPECT_TRUE(e.Dialogs().SavePicture(e.View(), PicturePath("cylinder_orbited.png")));
    });
}

// The loop reads the keys once a pass: wait for the current tool.
void WaitForCurrentTool(EditorDriver& e, int id, const char* what)
{
    e.Dialogs().WaitUntil([&] { return e.Query(kQueryCurrentTool) == id; }, what);
}

// Holds the keys until the loop has run a pass with them down.
void HoldForAPass(EditorDriver& e, std::initializer_list<int> keys)
{
    for (int key : keys)
        e.Hold(key);
    const double before = e.Query(kQueryIdlePasses);
    PostMessageW(e.Main(), WM_NULL, 0, 0);
    e.Dialogs().WaitUntil([&] { return e.Query(kQueryIdlePasses) > before; }, "a pass with the keys down");
}

TEST_F(CylinderTools, AltAndCtrlGiveTheOtherAnchorTools)
{
    RunEditor([](EditorDriver& e) {
        // Ctrl+Alt over a selection tool needs a selected profile.
        Choose(e, kSelectionTool);
        HoldForAPass(e, {VK_CONTROL, VK_MENU});
        EXPECT_NE(e.Query(kQueryCurrentTool), kConvertAnchorTool);
        e.Let(VK_MENU);
        e.Let(VK_CONTROL);
        WaitForCurrentTool(e, kSelectionTool, "the selection tool back");

        Choose(e, kCylinderTool);
        e.Drag(e.View(), At(80, 200), At(200, 80));
        Choose(e, kSelectionTool);
        e.Hold(VK_CONTROL);
        e.Hold(VK_MENU);
        WaitForCurrentTool(e, kConvertAnchorTool, "Ctrl+Alt: the convert tool");
        e.Let(VK_MENU);
        e.Let(VK_CONTROL);
        WaitForCurrentTool(e, kSelectionTool, "the selection tool back");
        // Alt swaps adding and deleting.
        const struct {
            int chosen, withAlt;
        } swaps[] = {{kAddAnchorTool, kDeleteAnchorTool}, {kDeleteAnchorTool, kAddAnchorTool}};
        for (const auto& swap : swaps) {
            Choose(e, swap.chosen);
            e.Hold(VK_MENU);
            WaitForCurrentTool(e, swap.withAlt, "Alt: the other anchor tool");
            e.Let(VK_MENU);
            WaitForCurrentTool(e, swap.chosen, "the chosen anchor tool back");
        }
    });
}

}  // namespace
