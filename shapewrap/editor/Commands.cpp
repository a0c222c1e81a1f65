/*
 * Finds the editor's commands by id, decides which tool gets the mouse and the keys, and maps
 * typed characters to commands. CommandsPhase(1) fills the table and hands the core its tool
 * hooks, and phase 2 takes both away. A typed character becomes an id in ShortcutCommand and then
 * runs through ExecuteCommand. Two pointers carry the tool state: gChosen is the lasting choice,
 * while gCurrent may differ from it as long as modifier keys are held. ApplyTemporaryTool settles
 * gCurrent from the host's keys and then updates the commands.
 */
#include "shapewrap/editor/Commands.h"

#include "shapewrap/core/Scene.h"
#include "shapewrap/editor/DocumentCommands.h"
#include "shapewrap/editor/Tools.h"
#include "shapewrap/editor/ViewMapping.h"

namespace {

struct CommandEntry {
    int32_t id;
    Command* command;
};

// The table only points at the commands; clearing it frees none of them.
GrowArray<CommandEntry> gTable;
CommandHost gBaseHost;
// Kept non-null by SetCommandHost, so Host() can dereference it unchecked.
CommandHost* gHost = &gBaseHost;
ToolButtons* gButtons = nullptr;

Command* gChosen = nullptr;
Command* gCurrent = nullptr;
int32_t gLastSelection = kDirectSelectionTool;
// Lets one press of Tab swap the selection tools once. It is set when Tab is seen released and
// cleared by the swap; without it, each call while Tab is held would swap again.
bool gTabRearmed = false;

struct Shortcut {
    uint8_t key;
    int32_t buildId, manipulateId;
};

constexpr int32_t kShortcutSettingFirst = 866, kSettableShortcuts = 12;
// The order matters: entry i takes its key from setting 866 + i, for the first 12 entries, 'v' to
// 'e'. The entries after them keep their keys, and the zero key ends the search in
// ShortcutCommand.
constexpr Shortcut kDefaultShortcuts[] = {
    {'v', 140, 140}, {'a', 1003, 1003}, {'m', 103, 103}, {'n', 112, 112}, {'c', 111, 111},
    {'+', 120, 120}, {'=', 120, 120},   {'-', 118, 118}, {'h', 137, 137}, {'z', 101, 101},
    {'r', 40026, 40026}, {'e', 40023, 40023}, {27, 2, 2}, {13, 1, 1}, {8, 106, 106}, {0, 0, 0},
};
Shortcut gShortcuts[sizeof kDefaultShortcuts / sizeof kDefaultShortcuts[0]];
bool gShortcutsLoaded = false;

constexpr int32_t kEnterKey = 13;

bool IsSelectionId(int32_t id) { return id == kSelectionTool || id == kDirectSelectionTool; }
// 0 stands for no tool, so comparisons with real ids simply fail.
int32_t IdOf(const Command* tool) { return tool ? tool->id : 0; }

void UpdateAll(uint32_t bits) {
    for (int32_t i = 0; i < gTable.Count(); ++i)
        if (gTable[i].command) gTable[i].command->Update(bits);
}

// The start broadcast's unit order (the view windows' unit, between 126
// and 101, registers no command).
struct Registration {
    int32_t id;
    Command& (*command)();
};
// The zoom tool appears three times, and its own id must come before the in and out commands,
// because the first registration fixes the id the object keeps.
const Registration kRegistrationOrder[] = {
    {kPanCameraTool, PanCameraTool}, {kTrackballTool, TrackballTool}, {kAddAnchorTool, AddAnchorTool},
    {kDeleteAnchorTool, DeleteAnchorTool}, {kCubeTool, CubeTool}, {kDirectSelectionTool, DirectSelectionTool},
    {kCylinderTool, CylinderTool}, {kSphereTool, SphereTool}, {kOkCommand, OkCommand},
    {kCancelCommand, CancelCommand}, {kBuildModeCommand, BuildModeCommand},
    {kManipulateModeCommand, ManipulateModeCommand}, {kDeleteCommand, DeleteCommand},
    {kUndoCommand, UndoCommand}, {kRedoCommand, RedoCommand}, {kResetCommand, ResetCommand},
    {kZoomTool, ZoomTool}, {kZoomInCommand, ZoomTool}, {kZoomOutCommand, ZoomTool}, {kHandTool, HandTool},
    {kOptionsCommand, OptionsCommand}, {kSelectionTool, SelectionTool}, {kConvertAnchorTool, ConvertAnchorTool},
};

void* ChosenHook() { return gChosen; }
// The core hands tools around as plain pointers. The cast holds because the pointers it gives back
// came from ChosenHook; null is fine and means no tool.
void SetActiveHook(void* tool) { SetActiveTool(static_cast<Command*>(tool)); }

}  // namespace

void SetToolButtons(ToolButtons* buttons) { gButtons = buttons; }

void CommandHost::SetToolEnabled(int32_t id, bool on) {
    if (gButtons) gButtons->SetEnabled(id, on);
}

void CommandHost::SetToolPressed(int32_t id, bool on) {
    if (gButtons) gButtons->SetPressed(id, on);
}

// Without buttons each tool counts as disabled.
bool CommandHost::IsToolEnabled(int32_t id) { return gButtons && gButtons->IsEnabled(id); }

IntRect CommandHost::ScreenRectToPixels(Camera& camera, const ViewRect& rect) {
    ViewMapping map;
    // A zoom of 0, below 0 or NaN fails this comparison and is replaced by 1.
    map.zoom = camera.zoom > 0 ? camera.zoom : 1;
    map.image = camera.imageRect;
    return map.ScreenRectToPixels(rect);
}

void CommandHost::ScreenToPixel(Camera& camera, const Vec3& point, int32_t& x, int32_t& y) {
    ViewMapping map;
    map.zoom = camera.zoom > 0 ? camera.zoom : 1;
    map.image = camera.imageRect;
    map.ScreenToPixel(point, x, y);
}

void CommandHost::SetOptions(const RenderOptions& value) {
    // Fidelity is held to 0 to 2 and anti-aliasing to 0 to 3, so a fidelity of 9 is stored as 2.
    options.fidelity = value.fidelity < 0 ? 0 : value.fidelity > 2 ? 2 : value.fidelity;
    options.antiAlias = value.antiAlias < 0 ? 0 : value.antiAlias > 3 ? 3 : value.antiAlias;
    options.background = value.background;
}

void SetCommandHost(CommandHost* host) { gHost = host ? host : &gBaseHost; }
CommandHost& Host() { return *gHost; }

// The command must not be null, because its id is read. An id registered twice keeps both rows,
// and FindCommand answers with the earlier one.
void RegisterCommand(int32_t id, Command* command) {
    gTable.Add({id, command});
    // One object under several ids (zoom: 101, 40024, 40025) keeps the first,
    // its tool's id, which is the one its palette button carries.
    if (command->id == 0) command->id = id;
}

void ClearCommandTable() { gTable.SetSize(0); }
int32_t CommandCount() { return gTable.Count(); }
int32_t CommandIdAt(int32_t index) { return index >= 0 && index < gTable.Count() ? gTable[index].id : 0; }

Command* FindCommand(int32_t id) {
    for (int32_t i = 0; i < gTable.Count(); ++i)
        if (gTable[i].id == id) return gTable[i].command;
    return nullptr;
}

// The id is passed on so that an object registered under several ids can tell which one was asked
// for. The result says only that a command was found.
bool ExecuteCommand(int32_t id, int32_t notifyCode) {
    Command* command = FindCommand(id);
    if (!command) return false;
    command->Execute(id, notifyCode);
    return true;
}

void CommandsPhase(int phase) {
    if (phase == 1) {
        gChosen = gCurrent = nullptr;
        gLastSelection = kDirectSelectionTool;
        gTabRearmed = false;
        ClearCommandTable();
        for (const Registration& r : kRegistrationOrder) RegisterCommand(r.id, &r.command());
        Editor().chosenTool = &ChosenHook;
        Editor().setActiveTool = &SetActiveHook;
    } else if (phase == 2) {
        // The tool in use is told to stop while the table and hooks still stand.
        if (gCurrent) gCurrent->Activate(false);
        gChosen = gCurrent = nullptr;
        ClearCommandTable();
        Editor().chosenTool = nullptr;
        Editor().setActiveTool = nullptr;
    }
}

Command* ChosenTool() { return gChosen; }
Command* CurrentTool() { return gCurrent; }
int32_t LastSelectionTool() { return gLastSelection; }

// Makes a lasting choice, so both pointers move together. Returns the tool chosen before, which
// may be null; a null argument leaves no tool at all.
Command* SetActiveTool(Command* tool) {
    Command* previous = gChosen;
    if (previous) previous->Activate(false);
    gChosen = gCurrent = tool;
    if (tool) {
        tool->Activate(true);
        if (IsSelectionId(tool->id)) gLastSelection = tool->id;
    }
    return previous;
}

void SelectTool(int32_t id) {
    Command* tool = FindCommand(id);
    if (tool) SetActiveTool(tool);
}

// Changes gCurrent only, so the chosen tool can come back: id 0 returns to it. An unknown id
// changes nothing.
void SwitchToTool(int32_t id) {
    Command* target;
    if (id != 0) {
        // ApplyTemporaryTool asks again on each call while a key is held, so a tool already in use
        // must not be activated anew.
        if (gCurrent && gCurrent->id == id) return;
        target = FindCommand(id);
        if (!target) return;
        if (gChosen) gChosen->Activate(false);
        if (gCurrent) gCurrent->Activate(false);
    } else {
        target = gChosen;
        if (!target || target == gCurrent) return;
    }
    gCurrent = target;
    target->Activate(true);
}

int32_t CurrentMode() {
    Camera* camera = CurrentCamera();
    // No camera counts as build mode, 0.
    return camera && camera->kind == kManipulateCamera ? 1 : 0;
}

void ApplyTemporaryTool(uint32_t bits) {
    const KeySnapshot keys = Host().Keys();
    const int32_t b = IdOf(gChosen);
    // With a mouse button down the tool stays as it is, so a key pressed in mid-drag cannot hand
    // the drag to another tool.
    if (!keys.button) {
        if (!keys.tab) gTabRearmed = true;
        if (keys.space) {
            SwitchToTool(!keys.ctrl && !keys.alt ? kHandTool : kZoomTool);
        } else if (!keys.ctrl) {
            if (keys.alt && b == kAddAnchorTool) SwitchToTool(kDeleteAnchorTool);
            else if (keys.alt && b == kDeleteAnchorTool) SwitchToTool(kAddAnchorTool);
            else SwitchToTool(0);
        } else {
            Scene* scene = CurrentScene();
            if (keys.alt && IsSelectionId(b) && scene && scene->SelectedHasProfile()) {
                SwitchToTool(kConvertAnchorTool);
            } else if (b == kHandTool) {
                SwitchToTool(kZoomTool);
            } else if (CurrentMode() == 1) {
                // Ctrl leaves the manipulate view's tools alone.
            } else if (!keys.tab) {
                // Ctrl alone borrows the last selection tool: with the cube tool chosen, holding
                // it selects, and letting go returns to the cube.
                SwitchToTool(gLastSelection);
            } else if (gTabRearmed) {
                if (IsSelectionId(b)) {
                    // A chosen selection tool is swapped for good. With another tool chosen, the
                    // swap below is only borrowed.
                    SelectTool(b == kSelectionTool ? kDirectSelectionTool : kSelectionTool);
                } else {
                    int32_t other = gLastSelection == kSelectionTool ? kDirectSelectionTool : kSelectionTool;
                    SwitchToTool(other);
                    // SwitchToTool does not record this itself. Without the line, the next call
                    // with Ctrl still held would go back to the former selection tool.
                    gLastSelection = other;
                }
                gTabRearmed = false;
            }
        }
    }
    UpdateAll(bits);
    // Asked after the update, which may change what is enabled. Falling back to the selection tool
    // calls for a second update.
    if (gCurrent && !Host().IsToolEnabled(gCurrent->id)) {
        SelectTool(kSelectionTool);
        UpdateAll(bits);
    }
}

void TrackCurrentTool(int32_t message, const Vec3& point, uint32_t flags) {
    if (gCurrent) {
        gCurrent->Track(message, point, flags);
    } else if (Camera* camera = CurrentCamera()) {
        Host().SetCursor(*camera, kArrowCursor);
    }
}

void KeyCurrentTool(int32_t message, int32_t virtualKey, int32_t repeat, int32_t flags) {
    if (gCurrent) gCurrent->Key(message, virtualKey, repeat, flags);
}

void LoadShortcutKeys(ShortcutSetting setting) {
    // Starts from the defaults, so a null setting function or an unusable entry leaves the default
    // key in force.
    for (size_t i = 0; i < sizeof gShortcuts / sizeof gShortcuts[0]; ++i) gShortcuts[i] = kDefaultShortcuts[i];
    for (int32_t i = 0; setting && i < kSettableShortcuts; ++i) {
        // The key is the first character of the entry's field 3.
        const char* text = setting(kShortcutSettingFirst + i);
        // Steps past three semicolons: from "a;b;c;x" it stops at x. An empty or absent field is
        // rejected by the test below.
        for (int field = 0; text && *text && field < 3; ++text)
            if (*text == ';') ++field;
        if (text && *text && *text != ';') gShortcuts[i].key = uint8_t(*text);
    }
    gShortcutsLoaded = true;
}

// Enter is settled first, by the focused button, with OK as the answer for all but Cancel and
// Options. Returns -1 when the character has no shortcut.
int32_t ShortcutCommand(int32_t character, int32_t mode, int32_t focusedButton) {
    if (!gShortcutsLoaded) LoadShortcutKeys(nullptr);
    if (character == kEnterKey)
        return focusedButton == kCancelCommand ? kCancelCommand
               : focusedButton == kOptionsCommand ? kOptionsCommand : kOkCommand;
    // The cast below keeps only the low byte; without this check 374 would pass for 118, the
    // letter v.
    if (character <= 0 || character > 255) return -1;
    for (const Shortcut* s = gShortcuts; s->key; ++s)
        if (s->key == uint8_t(character)) return mode == 1 ? s->manipulateId : s->buildId;
    return -1;
}

// True means the character is a shortcut, even if no command is registered under its id.
bool RunShortcut(int32_t character, int32_t focusedButton) {
    int32_t id = ShortcutCommand(character, CurrentMode(), focusedButton);
    if (id < 0) return false;
    if (id != 0) ExecuteCommand(id, 0);
    return true;
}
