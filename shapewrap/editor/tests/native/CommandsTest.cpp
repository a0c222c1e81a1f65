// The command machine and the tools over a real scene: registration order,
// dispatch, the temporary tools by key snapshot, shortcuts, and the view,
// document and object tools driven by the mouse messages the views send.
// The host stand-in answers the keys and records what the windows would do;
// the palette stand-in starts from the palette's own table.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "CoreTestSupport.h"
#include "shapewrap/core/CylinderObject.h"
#include "shapewrap/editor/Commands.h"
#include "shapewrap/editor/DocumentCommands.h"
#include "shapewrap/editor/PaletteLayout.h"
#include "shapewrap/editor/Tools.h"

namespace {

// The keys of enabled double as the list of known ids: the constructor enters the table's tool
// entries and nothing adds to it later. Setting a button outside that list is dropped, and asking
// for one answers false.
class PaletteStandIn : public ToolButtons {
public:
    PaletteStandIn() {
        for (const PaletteEntry& e : kPaletteTable)
            if (e.kind == kPaletteTool) enabled[e.commandId] = (e.state & kToolEnabled) != 0;
    }
    void SetEnabled(int32_t id, bool on) override {
        if (enabled.count(id)) enabled[id] = on;
    }
    void SetPressed(int32_t id, bool on) override {
        if (enabled.count(id)) pressed[id] = on;
    }
    // The count is asked before the value because operator[] would insert an unknown id, and
    // SetEnabled and SetPressed would accept it from then on.
    bool IsEnabled(int32_t id) override { return enabled.count(id) && enabled[id]; }

    // A tool has no entry in pressed until it is first set, and a test that reads it before then
    // gets false.
    std::map<int32_t, bool> enabled, pressed;
};

// Tests write keys, panelValid, dialogAnswer and dialogChoice before they run a command, and read
// centres, results and cursor after it. The options themselves are kept by the base class, so they
// are read and set through Options and SetOptions.
class HostStandIn : public CommandHost {
public:
    KeySnapshot Keys() override { return keys; }
    // The camera stays where it is; only the point asked for is kept, in call order. A test
    // therefore checks the request and not a scrolled view.
    void CenterOn(Camera&, const Vec3& point) override { centres.push_back(point); }
    bool ValidatePanel() override { return panelValid; }
    void EndEditor(int16_t result) override { results.push_back(result); }
    bool RunOptionsDialog(RenderOptions& chosen) override {
        // A refusal returns before chosen is touched, as when the user cancels the dialog.
        if (!dialogAnswer) return false;
        chosen = dialogChoice;
        return true;
    }
    void SetCursor(Camera&, intptr_t id) override { cursor = id; }

    KeySnapshot keys;
    std::vector<Vec3> centres;
    std::vector<int16_t> results;
    bool panelValid = true;
    bool dialogAnswer = false;
    RenderOptions dialogChoice;
    intptr_t cursor = 0;
};

// An object with a profile (as a cylinder answers), drawing and picking
// nothing: what the anchor tools and the Alt rules look for.
class ProfileStandIn : public SceneObject {
public:
    bool Draw(const DrawContext&) override { return true; }
    void ScreenBounds(ViewRect& bounds, Camera*) override { bounds = kZeroViewRect; }
    void Pick(PickContext&) override {}
    void MoveBy(const Vec3&) override {}
    void MoveHandle(int32_t, const Vec3&) override {}
    void HandlePosition(Vec3& position, int32_t) override { position = kZeroVector; }
    int32_t HandleCount() override { return 0; }
    int32_t EdgeCount() override { return 0; }
    void EdgeEnds(int32_t, Vec3& a, Vec3& b) override { a = b = kZeroVector; }
    int32_t RenderPolygonCount(Camera*) override { return 0; }
    void EmitRenderPolygons(Camera*, GrowArray<ObjectPolygon*>&) override {}
    void WorldBounds(Bounds3& bounds) override { bounds = Bounds3{0, 0, 0, 0, 0, 0}; }
    void DepthRange(const Camera&, double&, double&) override {}
    // The one answer that differs from an empty object. With no handles, no edges and an empty
    // Pick, this object can be selected only through the scene, not by a click.
    bool HasProfile() override { return true; }
};

// The arguments go alt, ctrl, space, tab, button, so Keys(0, 1, 1, 0, 0) is Ctrl with Space.
KeySnapshot Keys(bool alt, bool ctrl, bool space, bool tab, bool button) {
    KeySnapshot k;
    k.alt = alt, k.ctrl = ctrl, k.space = space, k.tab = tab, k.button = button;
    return k;
}

// No command gives 0, which is no id in the command table, so a missing tool shows up as a failed
// comparison instead of a null access.
int32_t IdOf(const Command* c) { return c ? c->id : 0; }

class CommandsTest : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        SetCommandHost(&host);
        SetToolButtons(&palette);
        // Null loads the built-in keys, so letters that one test has replaced do not reach the
        // next.
        LoadShortcutKeys(nullptr);
        CommandsPhase(1);
        Pass(kUpdateWindowCreated);
    }
    void TearDown() override {
        // The commands are ended while the host and palette are still set. The pointers are then
        // cleared before the fixture's members, which they point to, are destroyed.
        CommandsPhase(2);
        SetToolButtons(nullptr);
        SetCommandHost(nullptr);
        SceneFixture::TearDown();
    }

    // One idle pass of the loop: the snapshot, bit 512 and what is pending.
    void Pass(uint32_t extra = 0, KeySnapshot keys = KeySnapshot()) {
        host.keys = keys;
        const uint32_t bits = PendingUpdates() | kUpdatePass | extra;
        // Cleared after the bits are taken but before they are applied, so an update raised by
        // ApplyTemporaryTool itself stays pending for the next pass.
        ClearUpdates();
        ApplyTemporaryTool(bits);
    }

    // Sends a press, evenly spaced moves and a release. With 4 steps from x 100 to 160 the moves
    // fall at 115, 130, 145 and 160, so the last one already lies on the release point. Equal ends
    // still send every message, which makes a click. The keys are whatever host.keys holds at the
    // time.
    void Drag(const Vec3& from, const Vec3& to, int steps = 4) {
        TrackCurrentTool(kButtonDown, from, 1);
        for (int i = 1; i <= steps; ++i) TrackCurrentTool(kMouseMove, from + (to - from) * (double(i) / steps), 1);
        TrackCurrentTool(kButtonUp, to, 0);
    }

    // A box drawn with the cube tool in the build view.
    SceneObject* DrawCube(const Vec3& from, const Vec3& to) {
        ExecuteCommand(kCubeTool, 0);
        // Fails here when the tool was refused, as it is in the manipulate view, before the drag
        // goes to some other tool.
        EXPECT_EQ(IdOf(CurrentTool()), kCubeTool);
        const int32_t count = scene->objects.Count();
        Drag(from, to);
        EXPECT_EQ(scene->objects.Count(), count + 1);
        // A new object goes to the end of the list, so the last entry is the one just drawn.
        return scene->objects[scene->objects.Count() - 1];
    }

    // A screen point on the object's outline that the scene's pick finds.
    Vec3 PointOn(SceneObject* object) {
        // Tries the middle of each edge in turn. A midpoint where the hit test answers nothing or
        // another object is passed over, so overlapping objects do not mislead the caller.
        for (int32_t e = 0; e < object->EdgeCount(); ++e) {
            Vec3 a, b;
            object->EdgeEnds(e, a, b);
            Vec3 m = (a + b) * 0.5;
            if (scene->HitTest(build, true, m, nullptr) == object) return m;
        }
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so the failure is recorded and a dummy point handed back.
        ADD_FAILURE() << "no edge of the object is picked";
        return kZeroVector;
    }

    HostStandIn host;
    PaletteStandIn palette;
};

TEST_F(CommandsTest, TableHoldsEveryIdOnceInStartOrder) {
    const int32_t order[] = {40023, 40026, 120, 118, 103, 1003, 111, 112, 1, 2, 123, 124,
                             106, 107, 108, 126, 101, 40024, 40025, 137, 40022, 140, 119};
    // This must be an ASSERT: with a larger count the loop below would read past the end of order.
    // As the listed ids all differ, equal counts and equal places also prove that no id occurs
    // twice.
    ASSERT_EQ(CommandCount(), int32_t(sizeof order / sizeof order[0]));
    for (int32_t i = 0; i < CommandCount(); ++i) EXPECT_EQ(CommandIdAt(i), order[i]) << i;
    // The zoom object serves three ids and keeps its tool's.
    EXPECT_EQ(FindCommand(40024), FindCommand(101));
    EXPECT_EQ(FindCommand(40025)->id, 101);
    // The window's creation made the selection tool chosen.
    EXPECT_EQ(IdOf(ChosenTool()), kSelectionTool);
    EXPECT_EQ(LastSelectionTool(), kSelectionTool);
}

TEST_F(CommandsTest, UnknownIdChangesNothing) {
    // The zoom tool is chosen first so that a fallback to the selection tool, the state after
    // SetUp, would be noticed.
    SelectTool(kZoomTool);
    EXPECT_FALSE(ExecuteCommand(4242, 0));
    SelectTool(4242);
    SwitchToTool(4242);
    EXPECT_EQ(IdOf(ChosenTool()), kZoomTool);
    EXPECT_EQ(IdOf(CurrentTool()), kZoomTool);
    EXPECT_EQ(scene->undo.StepCount(), 0);
}

// Pass by pass: the keys held, then the current and chosen tools.
struct PassCase {
    KeySnapshot keys;
    int32_t current, chosen;
};
// The passes of a case run one after another on the state the previous one left, so the same keys
// twice in a row mean keys held down, not pressed again.
struct TemporaryCase {
    const char* name;
    int32_t chosen;
    std::vector<PassCase> passes;
};

TEST_F(CommandsTest, TemporaryToolsFollowTheKeys) {
    const KeySnapshot none, space = Keys(0, 0, 1, 0, 0), spaceDragging = Keys(0, 0, 1, 0, 1),
                            dragging = Keys(0, 0, 0, 0, 1), ctrl = Keys(0, 1, 0, 0, 0),
                            ctrlTab = Keys(0, 1, 0, 1, 0), ctrlSpace = Keys(0, 1, 1, 0, 0);
    // Here 140 and 1003 are the two selection tools, 103 the cube, 137 the hand and 101 the zoom.
    // A temporary tool changes only the current tool; Ctrl+Tab also changes the chosen one when
    // that is a selection tool. In that case the first Ctrl+Tab turns 140 into 1003, the second
    // pass changes nothing because Tab is still down, and only after a pass without Tab does the
    // next press turn it back to 140.
    const TemporaryCase cases[] = {
        {"space gives the hand until release", 101, {{space, 137, 101}, {space, 137, 101}, {none, 101, 101}}},
        {"not while the button is down", 101,
         {{spaceDragging, 101, 101}, {space, 137, 101}, {dragging, 137, 101}, {none, 101, 101}}},
        {"ctrl with space gives the zoom", 140, {{ctrlSpace, 101, 140}, {none, 140, 140}}},
        {"ctrl with the hand gives the zoom", 137, {{ctrl, 101, 137}, {none, 137, 137}}},
        {"ctrl with the cube gives the last selection tool", 103, {{ctrl, 1003, 103}, {none, 103, 103}}},
        {"ctrl+tab toggles the chosen selection tool once per press", 140,
         {{ctrl, 140, 140}, {ctrlTab, 1003, 1003}, {ctrlTab, 1003, 1003}, {ctrl, 1003, 1003},
          {ctrlTab, 140, 140}, {none, 140, 140}}},
        {"ctrl+tab over another tool toggles the temporary one", 103,
         {{ctrl, 1003, 103}, {ctrlTab, 140, 103}, {ctrlTab, 140, 103}, {ctrl, 140, 103},
          {ctrlTab, 1003, 103}, {none, 103, 103}}},
    };
    for (const TemporaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        SelectTool(c.chosen);
        // The last selection tool as a fresh run has it.
        CommandsPhase(2);
        // SetUp's first pass leaves 140 as the last selection tool, and earlier cases may change
        // it. The cube cases expect 1003 on the first Ctrl, so they depend on this restart.
        CommandsPhase(1);
        SelectTool(c.chosen);
        // A pass without keys comes first, so that keys held at the end of one case cannot be
        // taken as still held in the next.
        Pass();
        ASSERT_EQ(IdOf(CurrentTool()), c.chosen);
        for (size_t i = 0; i < c.passes.size(); ++i) {
            Pass(0, c.passes[i].keys);
            EXPECT_EQ(IdOf(CurrentTool()), c.passes[i].current) << "pass " << i;
            EXPECT_EQ(IdOf(ChosenTool()), c.passes[i].chosen) << "pass " << i;
        }
    }
}

TEST_F(CommandsTest, CtrlChangesNothingInManipulateMode) {
    // The trackball tool is refused while the scene is empty, so an object has to exist before it
    // can be chosen.
    DrawCube({100, 100, 0}, {160, 140, 0});
    ExecuteCommand(kTrackballTool, 0);
    ASSERT_EQ(CurrentCamera(), manipulate);
    Pass(0, Keys(0, 1, 0, 0, 0));
    EXPECT_EQ(IdOf(CurrentTool()), kTrackballTool);
    Pass(0, Keys(0, 1, 0, 1, 0));
    EXPECT_EQ(IdOf(CurrentTool()), kTrackballTool);
    EXPECT_EQ(IdOf(ChosenTool()), kTrackballTool);
}

TEST_F(CommandsTest, DisabledCurrentToolGivesWayInTheSamePass) {
    ExecuteCommand(kCubeTool, 0);
    Pass();
    ASSERT_EQ(IdOf(CurrentTool()), kCubeTool);
    EXPECT_TRUE(palette.pressed[kCubeTool]);
    // The manipulate view disables the cube's button.
    ExecuteCommand(kManipulateModeCommand, 0);
    ASSERT_EQ(CurrentCamera(), manipulate);
    // One pass has to do all of it: disable the cube's button, choose the selection tool and move
    // the pressed mark. If the tool were checked before the buttons were updated, the disabled
    // cube would stay current for one more pass.
    Pass();
    EXPECT_EQ(IdOf(CurrentTool()), kSelectionTool);
    EXPECT_EQ(IdOf(ChosenTool()), kSelectionTool);
    EXPECT_FALSE(palette.enabled[kCubeTool]);
    EXPECT_TRUE(palette.pressed[kSelectionTool]);
    EXPECT_FALSE(palette.pressed[kCubeTool]);
}

TEST_F(CommandsTest, WithoutAPaletteTheSelectionToolIsForcedEveryPass) {
    // With no palette there is no button that could answer as enabled. SelectTool still takes each
    // tool, and it is the pass that replaces it.
    SetToolButtons(nullptr);
    for (int32_t id : {kZoomTool, kHandTool, kCubeTool}) {
        SelectTool(id);
        Pass();
        EXPECT_EQ(IdOf(CurrentTool()), kSelectionTool) << id;
    }
}

TEST_F(CommandsTest, AnchorToolsNeedASelectedProfile) {
    ExecuteCommand(kAddAnchorTool, 0);
    EXPECT_EQ(IdOf(ChosenTool()), kSelectionTool) << "no profile: no anchor tool";
    SceneObject* profile = new ProfileStandIn;
    profile->SetBuildCamera(build);
    scene->AddObject(profile);
    scene->Select(profile, false);

    // Ctrl+Alt over a selection tool gives the convert anchor tool.
    Pass(0, Keys(1, 1, 0, 0, 0));
    EXPECT_EQ(IdOf(CurrentTool()), kConvertAnchorTool);
    Pass();
    EXPECT_EQ(IdOf(CurrentTool()), kSelectionTool);
    // Alt swaps the add and delete anchor tools while it is held.
    ExecuteCommand(kAddAnchorTool, 0);
    ASSERT_EQ(IdOf(ChosenTool()), kAddAnchorTool);
    Pass(0, Keys(1, 0, 0, 0, 0));
    EXPECT_EQ(IdOf(CurrentTool()), kDeleteAnchorTool);
    Pass();
    EXPECT_EQ(IdOf(CurrentTool()), kAddAnchorTool);
    // The swap works in both directions: from the delete tool, Alt gives the add tool. The pass
    // without keys that follows returns to the delete tool, whose button must still be enabled
    // before the profile is deleted.
    SelectTool(kDeleteAnchorTool);
    Pass(0, Keys(1, 0, 0, 0, 0));
    EXPECT_EQ(IdOf(CurrentTool()), kAddAnchorTool);
    Pass();
    EXPECT_TRUE(palette.enabled[kDeleteAnchorTool]);
    // The profile deleted: the anchor button goes off and the selection
    // tool takes over in the same pass.
    ExecuteCommand(kDeleteCommand, 0);
    ASSERT_EQ(scene->objects.Count(), 0);
    Pass();
    EXPECT_FALSE(palette.enabled[kDeleteAnchorTool]);
    EXPECT_EQ(IdOf(ChosenTool()), kSelectionTool);
    EXPECT_EQ(IdOf(CurrentTool()), kSelectionTool);
}

TEST_F(CommandsTest, AnchorToolsEditASelectedCylinder) {
    ExecuteCommand(kCylinderTool, 0);
    Drag({120, 100, 0}, {200, 180, 0});
    ASSERT_EQ(scene->objects.Count(), 1);
    SceneObject* cylinder = scene->objects[0];
    ASSERT_TRUE(cylinder->HasProfile());
    // Add an anchor where the profile passes, then convert it.
    ExecuteCommand(kAddAnchorTool, 0);
    ASSERT_EQ(IdOf(CurrentTool()), kAddAnchorTool);
    const int32_t handles = cylinder->HandleCount();
    Vec3 a, b;
    // Looks for the first edge that belongs to the profile; its midpoint is where the anchor is
    // added. The ASSERT stops the test if there is none, since EdgeEnds would then be asked for an
    // edge past the last.
    int32_t edge = 0;
    while (edge < cylinder->EdgeCount() && !cylinder->IsProfileEdge(edge)) ++edge;
    ASSERT_LT(edge, cylinder->EdgeCount());
    cylinder->EdgeEnds(edge, a, b);
    const Vec3 onProfile = (a + b) * 0.5;
    // Pressed and released on one point with no move between, so the new anchor is added but not
    // dragged.
    TrackCurrentTool(kButtonDown, onProfile, 1);
    TrackCurrentTool(kButtonUp, onProfile, 0);
    EXPECT_EQ(cylinder->HandleCount(), handles + 1);
    EXPECT_EQ(scene->undo.UndoName(), kAddAnchorStepName);
    // The index of the new handle is not assumed. It is found as the first handle of kind 2, a
    // smooth anchor, less than 1 from the press. The convert tool later turns the same index into
    // kind 1, a sharp one.
    int32_t added = -1;
    for (int32_t i = 0; i < cylinder->HandleCount() && added < 0; ++i) {
        Vec3 p;
        cylinder->HandlePosition(p, i);
        if (cylinder->HandleKind(i) == 2 && Distance(p, onProfile) < 1) added = i;
    }
    ASSERT_GE(added, 0) << "a smooth anchor under the press";
    // The anchor's own position is read back because it may lie a little off the point pressed,
    // and the next press has to hit it.
    Vec3 at;
    cylinder->HandlePosition(at, added);
    ExecuteCommand(kConvertAnchorTool, 0);
    ASSERT_EQ(IdOf(CurrentTool()), kConvertAnchorTool);
    TrackCurrentTool(kButtonDown, at, 1);
    TrackCurrentTool(kButtonUp, at, 0);
    EXPECT_EQ(cylinder->HandleKind(added), 1);
    EXPECT_EQ(scene->undo.UndoName(), kSharpenAnchorStepName);
}

TEST_F(CommandsTest, ShortcutsAreExactBytes) {
    struct Case {
        // An id of -1 means no command. Letters are compared with their case, so 'v' gives 140 and
        // 'V' nothing. Return (13) follows the focus: it gives the focused button's own id, such
        // as 2 or 40022, and falls back to 1 when the focus is 0.
        int32_t character, mode, focus, id;
    } cases[] = {
        {'v', 0, 0, 140}, {'V', 0, 0, -1}, {'a', 1, 0, 1003}, {'m', 0, 0, 103}, {'M', 0, 0, -1},
        {'n', 0, 0, 112}, {'c', 0, 0, 111}, {'+', 0, 0, 120}, {'=', 0, 0, 120}, {'-', 0, 0, 118},
        {'h', 0, 0, 137}, {'z', 1, 0, 101}, {'r', 0, 0, 40026}, {'e', 0, 0, 40023}, {27, 0, 0, 2},
        {8, 1, 0, 106}, {'x', 0, 0, -1}, {13, 0, 0, 1}, {13, 0, 2, 2}, {13, 0, 40022, 40022}, {13, 0, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutCommand(c.character, c.mode, c.focus), c.id) << c.character << " focus " << c.focus;

    // "V" runs nothing: the chosen tool stays.
    SelectTool(kZoomTool);
    EXPECT_FALSE(RunShortcut('V', 0));
    EXPECT_EQ(IdOf(ChosenTool()), kZoomTool);
    EXPECT_TRUE(RunShortcut('v', 0));
    EXPECT_EQ(IdOf(ChosenTool()), kSelectionTool);

    // The settings replace the letters in table order.
    LoadShortcutKeys([](int32_t id) -> const char* {
        // Only the first text supplies a usable letter: 'Q' replaces 'v' for 140. The other two,
        // one with nothing after its last semicolon and one with no semicolon at all, leave 'z'
        // and 'r' working as before. 'u' stays unbound, so the first byte of a text is not taken
        // for the key.
        return id == 866 ? "u;s;s0;Q" : id == 875 ? "u;s;s9;" : id == 876 ? "r" : nullptr;
    });
    EXPECT_EQ(ShortcutCommand('Q', 0, 0), 140);
    EXPECT_EQ(ShortcutCommand('v', 0, 0), -1);
    EXPECT_EQ(ShortcutCommand('z', 0, 0), 101);
    EXPECT_EQ(ShortcutCommand('r', 0, 0), 40026);
    EXPECT_EQ(ShortcutCommand('u', 0, 0), -1);
    LoadShortcutKeys(nullptr);
}

TEST_F(CommandsTest, ZoomClicksAndMarquees) {
    // Marquee sizes count both end pixels, so 100 to 110 is 11 wide. From 100,100 to 111,105 is 12
    // x 6: 400 / 12 and 300 / 6 are both above 16, so the zoom is held at 16 and the centre is 100
    // + 6, 100 + 3. For 101 x 76 the smaller ratio wins, 300 / 76 (about 3.95) against 400 / 101
    // (about 3.96), so the whole marquee stays visible.
    struct Case {
        const char* name;
        double zoom;
        Vec3 from, to;
        bool alt;
        double expectZoom;
        Vec3 centre;
    } cases[] = {
        {"click doubles", 1, {100, 80, 0}, {100, 80, 0}, false, 2, {100, 80, 0}},
        {"click at 16 stays and centres", 16, {50, 60, 0}, {50, 60, 0}, false, 16, {50, 60, 0}},
        {"an 11-pixel marquee is a click", 1, {100, 100, 0}, {110, 110, 0}, false, 2, {100, 100, 0}},
        {"a 12-pixel one zooms to it (clamped)", 1, {100, 100, 0}, {111, 105, 0}, false, 16, {106, 103, 0}},
        {"alt zooms out", 2, {30, 40, 0}, {30, 40, 0}, true, 1, {30, 40, 0}},
        // 400 x 300 visible over a 100 x 75 marquee (101 x 76 with its ends).
        {"a marquee fits the view", 1, {100, 100, 0}, {200, 175, 0}, false, 300.0 / 76, {150.5, 138, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build->SetZoom(c.zoom);
        host.centres.clear();
        SelectTool(kZoomTool);
        // The keys are set without a pass, so no temporary tool can step in and the zoom tool
        // itself has to ask the host for Alt.
        host.keys = Keys(c.alt, 0, 0, 0, 0);
        Drag(c.from, c.to);
        EXPECT_NEAR(build->zoom, c.expectZoom, 1e-9);
        // One gesture asks for one centring, even when the zoom stays at its limit. It is an
        // ASSERT because the next line reads the first entry.
        ASSERT_EQ(host.centres.size(), 1u);
        EXPECT_VEC_NEAR(host.centres[0], c.centre, 1e-9);
        // The marquee's outline must be gone once the button is up.
        EXPECT_EQ(build->borderRect.width, 0);
    }
    // Zoom in and out actions clamp.
    build->SetZoom(16);
    ExecuteCommand(kZoomInCommand, 0);
    EXPECT_EQ(build->zoom, 16);
    ExecuteCommand(kZoomOutCommand, 0);
    EXPECT_EQ(build->zoom, 8);
}

TEST_F(CommandsTest, DeleteActsOnlyUnderItsButtonsCondition) {
    SceneObject* first = DrawCube({100, 100, 0}, {160, 140, 0});
    SceneObject* second = DrawCube({250, 100, 0}, {300, 150, 0});
    const int32_t steps = scene->undo.StepCount();
    scene->DeselectAll();
    // Nothing selected: no step, the last one stays undoable.
    ExecuteCommand(kDeleteCommand, 0);
    EXPECT_EQ(scene->undo.StepCount(), steps);
    EXPECT_EQ(scene->undo.UndoName(), kBoxName);
    // Manipulate mode: the button is disabled and the keys do nothing.
    scene->Select(second, false);
    ExecuteCommand(kManipulateModeCommand, 0);
    RunShortcut(8, 0);
    EXPECT_EQ(scene->objects.Count(), 2);
    ExecuteCommand(kBuildModeCommand, 0);
    // Delete then undo brings the same objects back.
    scene->Select(first, true);
    // The second cube is still selected and passing true adds the first, so one key press takes
    // the count from 2 to 0 in a single step.
    ASSERT_TRUE(RunShortcut(8, 0));
    EXPECT_EQ(scene->objects.Count(), 0);
    EXPECT_EQ(scene->undo.UndoName(), kDeleteStepName);
    ExecuteCommand(kUndoCommand, 0);
    ASSERT_EQ(scene->objects.Count(), 2);
    EXPECT_TRUE(scene->objects.Contains(first));
    EXPECT_TRUE(scene->objects.Contains(second));
}

TEST_F(CommandsTest, SelectionClickSelectsAndDragMovesInOneStep) {
    // Fixes the click limit for the two drags below: 1.5 stays within it, while an offset of 30,
    // -20 is well outside.
    CoreConfig().MoveRadius = 2;
    SceneObject* first = DrawCube({100, 100, 0}, {160, 140, 0});
    SceneObject* second = DrawCube({250, 100, 0}, {300, 150, 0});
    ExecuteCommand(kSelectionTool, 0);
    const Vec3 on = PointOn(first);
    const int32_t steps = scene->undo.StepCount();
    // Drawing an object selects it, so the later cube holds the selection until the click on the
    // first one takes it over.
    ASSERT_TRUE(second->selected);
    // Within MoveRadius: a click; it selects and records nothing.
    Drag(on, on + Vec3{1.5, 0, 0});
    EXPECT_TRUE(first->selected);
    EXPECT_FALSE(second->selected);
    EXPECT_EQ(scene->undo.StepCount(), steps);
    // Both selected: one drag moves both, one step, undone in one.
    scene->Select(second, true);
    Vec3 before[2], after[2];
    first->HandlePosition(before[0], 0);
    second->HandlePosition(before[1], 0);
    const Vec3 offset = {30, -20, 0};
    // The click moved nothing, so the same point still hits the first cube. The objects must move
    // by the full offset: MoveRadius only decides when a drag begins and is not taken off the
    // distance.
    Drag(on, on + offset);
    first->HandlePosition(after[0], 0);
    second->HandlePosition(after[1], 0);
    EXPECT_VEC_NEAR(after[0], before[0] + offset, 1e-6);
    EXPECT_VEC_NEAR(after[1], before[1] + offset, 1e-6);
    EXPECT_EQ(scene->undo.UndoName(), kMoveStepName);
    ExecuteCommand(kUndoCommand, 0);
    first->HandlePosition(after[0], 0);
    second->HandlePosition(after[1], 0);
    EXPECT_VEC_NEAR(after[0], before[0], 1e-6);
    EXPECT_VEC_NEAR(after[1], before[1], 1e-6);
    EXPECT_EQ(scene->undo.RedoName(), kMoveStepName);
}

TEST_F(CommandsTest, CreationIsOneStepEvenForAZeroLengthDrag) {
    // When from equals to, the drag is a plain click, which must still leave one selected object
    // and one named step. The undo at the end of each round empties the scene, so every case
    // starts from no objects.
    struct Case {
        int32_t tool, name;
        Vec3 from, to;
    } cases[] = {
        {kCubeTool, kBoxName, {120, 120, 0}, {120, 120, 0}},
        {kSphereTool, kSphereName, {200, 150, 0}, {200, 150, 0}},
        {kCubeTool, kBoxName, {100, 100, 0}, {180, 160, 0}},
        {kSphereTool, kSphereName, {200, 150, 0}, {240, 190, 0}},
        {kCylinderTool, kCylinderName, {150, 150, 0}, {150, 150, 0}},
        {kCylinderTool, kCylinderName, {120, 100, 0}, {200, 180, 0}},
    };
    for (const Case& c : cases) {
        ExecuteCommand(c.tool, 0);
        ASSERT_EQ(IdOf(CurrentTool()), c.tool);
        Drag(c.from, c.to);
        ASSERT_EQ(scene->objects.Count(), 1) << c.tool;
        EXPECT_TRUE(scene->objects[0]->selected);
        EXPECT_EQ(scene->undo.UndoName(), c.name);
        ExecuteCommand(kUndoCommand, 0);
        EXPECT_EQ(scene->objects.Count(), 0) << c.tool;
    }
    // No creating tool in the manipulate view.
    ExecuteCommand(kManipulateModeCommand, 0);
    for (int32_t id : {kCubeTool, kSphereTool, kCylinderTool}) {
        // Zoom is chosen before each attempt, so a refused command shows as an unchanged choice.
        SelectTool(kZoomTool);
        ExecuteCommand(id, 0);
        EXPECT_EQ(IdOf(ChosenTool()), kZoomTool) << id;
    }
    Pass();
    EXPECT_FALSE(palette.enabled[kCubeTool]);
    EXPECT_FALSE(palette.enabled[kCylinderTool]);
    ExecuteCommand(kBuildModeCommand, 0);
    Pass();
    EXPECT_TRUE(palette.enabled[kCubeTool]);
    EXPECT_TRUE(palette.enabled[kCylinderTool]);
}

TEST_F(CommandsTest, TrackballTurnsAboutTheVerticalAxisThroughTheTarget) {
    DrawCube({100, 100, 0}, {160, 140, 0});
    ExecuteCommand(kTrackballTool, 0);
    ASSERT_EQ(CurrentCamera(), manipulate);
    manipulate->SetZoom(1);
    // These are copies of the pose before the drag, while turned below is a reference to the live
    // placement.
    const Transform start = manipulate->placement, startView = manipulate->viewTransform;
    const Vec3 target = manipulate->TargetPoint();
    // Nine moves of 20 pixels make 180, which is a quarter turn: the new Z axis lies along the old
    // X axis and at right angles to the old Z. The fabs accepts a turn either way.
    Drag({150, 150, 0}, {330, 150, 0}, 9);
    const Transform& turned = manipulate->placement;
    EXPECT_VEC_NEAR(manipulate->TargetPoint(), target, 1e-6);
    EXPECT_VEC_NEAR(turned.Y, start.Y, 1e-9);
    EXPECT_NEAR(fabs(Dot(turned.Z, start.X)), 1, 1e-9);
    EXPECT_NEAR(Dot(turned.Z, start.Z), 0, 1e-9);
    EXPECT_EQ(scene->undo.UndoName(), kOrbitStepName);
    ExecuteCommand(kUndoCommand, 0);
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, startView));
    // The direction cursors: horizontal, diagonal, vertical.
    EXPECT_EQ(TrackballCursor(0), 30986);
    // Opposite directions share a cursor, so 0 and pi both give 30986, while pi / 2 and pi / 4
    // have their own.
    EXPECT_EQ(TrackballCursor(kPi / 2), 160);
    EXPECT_EQ(TrackballCursor(kPi), 30986);
    EXPECT_EQ(TrackballCursor(kPi / 4), 30987);
}

TEST_F(CommandsTest, CameraToolsNeedAnObject) {
    for (int32_t id : {kPanCameraTool, kTrackballTool}) {
        // These commands switch to the manipulate view when they succeed, so a refusal must leave
        // the build camera current as well as the selection tool chosen.
        ExecuteCommand(id, 0);
        EXPECT_EQ(IdOf(ChosenTool()), kSelectionTool) << id;
        EXPECT_EQ(CurrentCamera(), build);
    }
    Pass();
    EXPECT_FALSE(palette.enabled[kPanCameraTool]);
    EXPECT_FALSE(palette.enabled[kTrackballTool]);
}

TEST_F(CommandsTest, PanCameraSlidesAlongTheDollyPlaneInOneStep) {
    DrawCube({100, 100, 0}, {160, 140, 0});
    ExecuteCommand(kPanCameraTool, 0);
    ASSERT_EQ(CurrentCamera(), manipulate);
    const Transform startView = manipulate->viewTransform;
    const Vec3 axis = manipulate->placement.Z;
    const Vec3 position = manipulate->Position();
    Drag({200, 150, 0}, {240, 130, 0});
    // Along the plane only: the view axis and its depth stay.
    EXPECT_VEC_NEAR(manipulate->placement.Z, axis, 1e-12);
    EXPECT_NEAR(Dot(manipulate->Position() - position, axis), 0, 1e-6);
    // Without this check a camera that never moved would also pass the two above.
    EXPECT_GT(Distance(manipulate->Position(), position), 1);
    EXPECT_EQ(scene->undo.UndoName(), kPanCameraStepName);
    ExecuteCommand(kUndoCommand, 0);
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, startView));
}

TEST_F(CommandsTest, AltCancelResetsAndUndoBringsThePoseBack) {
    // The options have to be in place before the next pass, because that pass records them as the
    // values a reset returns to. Pose, field of view and options are all changed afterwards, so
    // the reset has something to put back.
    host.SetOptions({2, 3, false});
    Pass(kUpdateWindowCreated);  // the start values
    DrawCube({100, 100, 0}, {160, 140, 0});
    ExecuteCommand(kTrackballTool, 0);
    Drag({150, 150, 0}, {250, 170, 0});
    manipulate->SetFov(80 * kPi / 180);
    host.SetOptions({0, 0, true});
    const Transform turned = manipulate->viewTransform;

    host.keys = Keys(1, 0, 0, 0, 0);
    ExecuteCommand(kCancelCommand, 0);
    EXPECT_TRUE(host.results.empty()) << "the window stays";
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, build->viewTransform));
    EXPECT_NEAR(manipulate->GetFov(), 35 * kPi / 180, 1e-9);
    EXPECT_EQ(host.Options().fidelity, 2);
    EXPECT_EQ(host.Options().antiAlias, 3);
    EXPECT_FALSE(host.Options().background);
    EXPECT_TRUE(PendingUpdates() & kUpdateReset);
    EXPECT_EQ(scene->undo.UndoName(), kResetStepName);
    ExecuteCommand(kUndoCommand, 0);
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, turned));

    // The same command without Alt ends the editor instead, with -128 as its result.
    host.keys = KeySnapshot();
    ExecuteCommand(kCancelCommand, 0);
    EXPECT_EQ(host.results, std::vector<int16_t>{-128});
}

TEST_F(CommandsTest, OkAndOptionsWaitForAValidPanel) {
    host.panelValid = false;
    // The dialog would accept and hand over antiAlias 2, so only the invalid panel can be what
    // keeps the value at 1.
    host.dialogAnswer = true;
    host.dialogChoice = {0, 2, false};
    ExecuteCommand(kOkCommand, 0);
    ExecuteCommand(kOptionsCommand, 0);
    EXPECT_TRUE(host.results.empty());
    EXPECT_EQ(host.Options().antiAlias, 1);
    host.panelValid = true;
    ExecuteCommand(kOptionsCommand, 0);
    EXPECT_EQ(host.Options().antiAlias, 2);
    EXPECT_EQ(host.Options().fidelity, 0);
    EXPECT_FALSE(host.Options().background);
    EXPECT_FALSE(manipulate->backgroundVisible);
    // Cancel in the dialog changes nothing.
    host.dialogAnswer = false;
    host.dialogChoice = {2, 0, true};
    ExecuteCommand(kOptionsCommand, 0);
    EXPECT_EQ(host.Options().antiAlias, 2);
    ExecuteCommand(kOkCommand, 0);
    // The vector holds exactly one 0, so the first OK, given while the panel was invalid, left
    // nothing behind to be sent later.
    EXPECT_EQ(host.results, std::vector<int16_t>{0});
}

TEST_F(CommandsTest, UndoAndRedoButtonsFollowTheHistory) {
    // They act only when there is a step to move to.
    ExecuteCommand(kUndoCommand, 0);
    ExecuteCommand(kRedoCommand, 0);
    // An index of -1 means that no step is applied. An undo at that point must leave it there and
    // keep the steps ahead, so that the redo at the end still finds the cube.
    EXPECT_EQ(scene->undo.CurrentIndex(), -1);
    DrawCube({100, 100, 0}, {160, 140, 0});
    ExecuteCommand(kUndoCommand, 0);
    EXPECT_EQ(scene->objects.Count(), 0);
    ExecuteCommand(kUndoCommand, 0);
    EXPECT_EQ(scene->undo.CurrentIndex(), -1);
    ExecuteCommand(kRedoCommand, 0);
    EXPECT_EQ(scene->objects.Count(), 1);
}

}  // namespace
