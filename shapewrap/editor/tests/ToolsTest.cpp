// shapewrap's tools through the DLL in the host stand-in: the editor runs
// its own loop on the test's thread while the editor driver posts mouse
// input at client points of the views, characters, keys and commands, and
// reads the editor's state through the module's test seam.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "host/tests/EditorDriver.h"
#include "host/tests/Harness.h"
#include "shapewrap/editor/EditorQuery.h"

namespace {

struct Pose {
    double m[12] = {};
    double Dot(int a, const Pose& other, int b) const {
        return m[3 * a] * other.m[3 * b] + m[3 * a + 1] * other.m[3 * b + 1] + m[3 * a + 2] * other.m[3 * b + 2];
    }
};

Pose ReadPose(EditorDriver& editor) {
    Pose pose;
    std::istringstream in(editor.QueryText(kQueryCameraPose));
    for (double& v : pose.m) in >> v;
    return pose;
}

bool SamePose(const Pose& a, const Pose& b) {
    for (int i = 0; i < 12; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-6) return false;
    return true;
}

// Axis indices of a pose: X, Y, Z (rows 0..2), position (3).
enum { kX = 0, kY = 1, kZ = 2 };

POINT At(int x, int y) { return POINT{x, y}; }

class EditorTools : public ::testing::Test {
protected:
    ModuleHarness harness{"shapewrap.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Runs the editor over a 512 x 512 image while script drives it; the
    // script ends the editor. Gives the filter result.
    int16 RunEditor(const std::function<void(EditorDriver&)>& script) {
        HostImage image = MakeRgb(512, 512);
        DialogDriver driver;
        EditorDriver editor(driver, harness.Module().Handle());
        driver.Script([&](DialogDriver&) {
            if (!editor.WaitForEditor()) return;
            EXPECT_TRUE(editor.HasSeam());
            script(editor);
            if (IsWindow(editor.Main())) {
                editor.Command(2);
                editor.WaitForEnd();
            }
        });
        RunOptions options;
        options.showDialog = true;
        RunReport report = harness.Run(image, options);
        driver.Finish();
        EXPECT_EQ(harness.Host().LiveBuffers(), 0);
        return report.result;
    }

    // Zoom 1 in the current view through the zoom commands.
    static void ZoomToOne(EditorDriver& editor) {
        for (int i = 0; i < 8 && editor.Query(kQueryZoom) < 1; ++i) editor.Command(40024);
        for (int i = 0; i < 8 && editor.Query(kQueryZoom) > 1; ++i) editor.Command(40025);
        ASSERT_EQ(editor.Query(kQueryZoom), 1);
    }

    // A box drawn with the cube tool from one client point of the build
    // view to another.
    static void DrawBox(EditorDriver& editor, POINT from, POINT to) {
        editor.Char(L'm');
        ASSERT_EQ(editor.Query(kQueryChosenTool), 103);
        const double before = editor.Query(kQueryObjects);
        editor.Drag(editor.View(), from, to);
        ASSERT_EQ(editor.Query(kQueryObjects), before + 1);
    }
};

TEST_F(EditorTools, ZoomClicksAndMarquees) {
    RunEditor([](EditorDriver& editor) {
        editor.Char(L'z');
        ASSERT_EQ(editor.Query(kQueryChosenTool), 101);
        ZoomToOne(editor);
        // A marquee of 10 by 10 pixels is a click: the zoom doubles.
        editor.Drag(editor.View(), At(100, 100), At(110, 110));
        EXPECT_EQ(editor.Query(kQueryZoom), 2);
        ZoomToOne(editor);
        // A larger one zooms by the visible rectangle over it.
        editor.Drag(editor.View(), At(100, 100), At(160, 140));
        EXPECT_GT(editor.Query(kQueryZoom), 2);
        // At 16 a click keeps the zoom and centres on the point.
        for (int i = 0; i < 8; ++i) editor.Command(40024);
        ASSERT_EQ(editor.Query(kQueryZoom), 16);
        RECT client;
        GetClientRect(editor.View(), &client);
        const int cx = client.right / 2, cy = client.bottom / 2;
        const int scroll = (int)editor.Query(kQueryScroll);
        editor.Click(editor.View(), At(cx + 40, cy + 30));
        EXPECT_EQ(editor.Query(kQueryZoom), 16);
        const int moved = (int)editor.Query(kQueryScroll);
        EXPECT_EQ((moved & 0xffff) - (scroll & 0xffff), 40);
        EXPECT_EQ((moved >> 16) - (scroll >> 16), 30);
    });
}

TEST_F(EditorTools, SelectionClicksAndDragsDeleteAndUndo) {
    RunEditor([](EditorDriver& editor) {
        DrawBox(editor, At(100, 100), At(200, 180));
        DrawBox(editor, At(260, 120), At(330, 200));
        editor.Char(L'v');
        ASSERT_EQ(editor.Query(kQueryChosenTool), 140);
        // A click on the first box's corner selects it and records nothing.
        editor.Click(editor.View(), At(100, 100));
        EXPECT_EQ(editor.Query(kQuerySelected), 1);
        EXPECT_EQ(editor.Query(kQueryUndoName), 521);
        // A drag moves it in one step, undone in one.
        editor.Drag(editor.View(), At(100, 100), At(140, 120));
        EXPECT_EQ(editor.Query(kQueryUndoName), 512);
        editor.Command(107);
        EXPECT_EQ(editor.Query(kQueryUndoName, 1), 512) << "the move is the step to redo";
        // Delete, then undo brings the object back.
        editor.Key(VK_DELETE);
        EXPECT_EQ(editor.Query(kQueryObjects), 1);
        EXPECT_EQ(editor.Query(kQueryUndoName), 569);
        editor.Command(107);
        EXPECT_EQ(editor.Query(kQueryObjects), 2);
    });
}

TEST_F(EditorTools, ManipulateViewHasNoCubeToolAndTheTrackballTurnsNinetyDegrees) {
    RunEditor([](EditorDriver& editor) {
        DrawBox(editor, At(100, 100), At(200, 180));
        editor.Char(L'r');
        ASSERT_EQ(editor.Query(kQueryChosenTool), 40026);
        ASSERT_EQ(editor.Query(kQueryViewIndex), 1);
        editor.Char(L'm');
        EXPECT_EQ(editor.Query(kQueryChosenTool), 40026) << "no cube tool in the manipulate view";
        ZoomToOne(editor);
        const Pose start = ReadPose(editor);
        editor.Drag(editor.View(), At(100, 150), At(280, 150), 9);
        const Pose turned = ReadPose(editor);
        EXPECT_NEAR(turned.Dot(kY, start, kY), 1, 1e-6);
        EXPECT_NEAR(std::fabs(turned.Dot(kZ, start, kX)), 1, 1e-6);
        EXPECT_EQ(editor.Query(kQueryUndoName), 519);
        // A field of view typed into the panel.
        const double startFov = editor.Query(kQueryFov);
        editor.SysChar(L'f');
        editor.Type(L"60");
        ASSERT_NEAR(editor.Query(kQueryFov), 60, 1e-6);
        editor.Char(L'\t');

        // Alt+Cancel: the reset keeps the window and puts the build pose
        // back; undo brings the turned pose back. The loop has seen Alt when
        // the Cancel button reads Reset.
        editor.Hold(VK_MENU);
        HWND cancel = GetDlgItem(editor.Main(), IDCANCEL);
        editor.Dialogs().WaitUntil(
            [&] {
                wchar_t label[32] = L"";
                GetWindowTextW(cancel, label, 32);
                return std::wstring(label) == L"\u590d\u4f4d";
            },
            "the Cancel button to read Reset under Alt");
        editor.Command(2);
        editor.Let(VK_MENU);
        ASSERT_TRUE(IsWindow(editor.Main()));
        EXPECT_TRUE(SamePose(ReadPose(editor), start));
        EXPECT_NEAR(editor.Query(kQueryFov), startFov, 1e-6);
        EXPECT_EQ(editor.Query(kQueryUndoName), 540);
        editor.Command(107);
        EXPECT_TRUE(SamePose(ReadPose(editor), turned));
    });
}

}  // namespace
