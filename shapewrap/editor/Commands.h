// The editor's commands: every button, shortcut and view tool is a Command
// registered under its id. The table dispatches ids; two tool pointers (the
// chosen tool and the current one) and the temporary-tool rules of the Alt,
// Ctrl, Space and Tab keys decide who gets the views' mouse input. No
// Win32: the keys, the palette's buttons and the windows are behind
// CommandHost, which the editor's windows implement.
#pragma once

#include <stdint.h>

#include "shapewrap/core/Camera.h"
#include "shapewrap/core/SceneObject.h"

class Command : public CaptureTool {
public:
    virtual ~Command() {}
    // notifyCode: the command message's high word (0 from keys and buttons).
    virtual void Execute(int32_t id, int32_t notifyCode) { (void)id, (void)notifyCode; }
    virtual void Activate(bool on) { (void)on; }
    // message 513 press, 512 move, 514 release (515..518 other buttons); a
    // screen-space point; the mouse message's key-state word.
    virtual void Track(int32_t message, const Vec3& point, uint32_t flags) { (void)message, (void)point, (void)flags; }
    virtual void Key(int32_t message, int32_t virtualKey, int32_t repeat, int32_t flags) {
        (void)message, (void)virtualKey, (void)repeat, (void)flags;
    }
    virtual void Update(uint32_t bits) { (void)bits; }
    void SetCaptureObject(SceneObject* object) override { (void)object; }
    int32_t ToolId() const override { return id; }

    int32_t id = 0;  // written by RegisterCommand
};

enum CommandId : int32_t {
    kOkCommand = 1, kCancelCommand = 2, kZoomTool = 101, kCubeTool = 103, kDeleteCommand = 106,
    kUndoCommand = 107, kRedoCommand = 108, kCylinderTool = 111, kSphereTool = 112, kDeleteAnchorTool = 118,
    kConvertAnchorTool = 119, kAddAnchorTool = 120, kBuildModeCommand = 123, kManipulateModeCommand = 124,
    kResetCommand = 126, kHandTool = 137, kSelectionTool = 140, kDirectSelectionTool = 1003,
    kOptionsCommand = 40022, kPanCameraTool = 40023, kZoomInCommand = 40024, kZoomOutCommand = 40025,
    kTrackballTool = 40026,
};

// Update bits the editor's windows raise besides the core's.
enum EditorUpdateBit : uint32_t {
    kUpdateWindowCreated = 128, kUpdateWindowDestroyed = 256, kUpdatePass = 512, kUpdateReset = 16384,
};

// The keys as the message loop saw them once this pass (true: down).
struct KeySnapshot {
    bool alt = false, ctrl = false, space = false, tab = false, button = false;
};

// The render options the options dialog and reset edit.
struct RenderOptions {
    int32_t fidelity = 1;   // render curve fidelity, 0..2
    int32_t antiAlias = 1;  // 0..3
    bool background = true;
};

// The shown tool palette's buttons by command id.
class ToolButtons {
public:
    virtual ~ToolButtons() {}
    virtual void SetEnabled(int32_t id, bool on) = 0;
    virtual void SetPressed(int32_t id, bool on) = 0;
    // False for an id that has no button.
    virtual bool IsEnabled(int32_t id) = 0;
};
// Null: no palette is shown.
void SetToolButtons(ToolButtons* buttons);

// What the commands need from the editor around them. Every call is safe
// without windows (the base answers as an editor that shows nothing).
class CommandHost {
public:
    virtual ~CommandHost() {}
    virtual KeySnapshot Keys() { return {}; }
    // The palette's buttons (SetToolButtons); without a palette no id has a
    // button, so no tool counts as enabled.
    virtual void SetToolEnabled(int32_t id, bool on);
    virtual void SetToolPressed(int32_t id, bool on);
    virtual bool IsToolEnabled(int32_t id);
    // The camera's view: the pixel rectangle of a screen rectangle, the
    // client pixel of a point, centring on a point, scrolling so that one
    // pixel comes under another.
    virtual IntRect ScreenRectToPixels(Camera& camera, const ViewRect& rect);
    virtual void ScreenToPixel(Camera& camera, const Vec3& point, int32_t& x, int32_t& y);
    virtual void CenterOn(Camera& camera, const Vec3& point) { (void)camera, (void)point; }
    virtual void ScrollByDrag(Camera& camera, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) {
        (void)camera, (void)fromX, (void)fromY, (void)toX, (void)toY;
    }
    virtual void RunIdlePass(bool viewsOnly) { (void)viewsOnly; }
    // Closes the popup slider and validates the active panel field; false
    // (the panel showed its message) blocks OK and Options.
    virtual bool ValidatePanel() { return true; }
    // Sets the filter result, enables the host window and destroys the
    // main window.
    virtual void EndEditor(int16_t result) { (void)result; }
    // Dialog 149 over the main window: true on OK with the chosen options.
    virtual bool RunOptionsDialog(RenderOptions& options) { return (void)options, false; }
    virtual RenderOptions Options() { return options; }
    // Clamps like the settings' setters.
    virtual void SetOptions(const RenderOptions& value);
    // A view cursor by id (system 32512 and 32514, else the module's).
    virtual void SetCursor(Camera& camera, intptr_t cursor) { camera.SetViewCursor(cursor); }

    RenderOptions options;
};

// Null gives the base host.
void SetCommandHost(CommandHost* host);
CommandHost& Host();

// The command table: entries in registration order, the first of an id
// wins.
void RegisterCommand(int32_t id, Command* command);
void ClearCommandTable();
int32_t CommandCount();
int32_t CommandIdAt(int32_t index);
Command* FindCommand(int32_t id);
bool ExecuteCommand(int32_t id, int32_t notifyCode);

// Phase 1 registers every command in the start broadcast's order and plugs
// the tool pointers into the core; phase 2 empties the table and resets the
// tool state.
void CommandsPhase(int phase);

Command* ChosenTool();
Command* CurrentTool();
int32_t LastSelectionTool();
Command* SetActiveTool(Command* tool);
void SelectTool(int32_t id);
void SwitchToTool(int32_t id);
// Once per idle pass with the pending bits: the temporary tool by the key
// snapshot, then Update on every command.
void ApplyTemporaryTool(uint32_t bits);
void TrackCurrentTool(int32_t message, const Vec3& point, uint32_t flags);
void KeyCurrentTool(int32_t message, int32_t virtualKey, int32_t repeat, int32_t flags);

// The shortcut table: keys 1 to 12 from settings 866..877, the first
// character of each entry's field 3 ("u;s;s0;v"); a missing or empty field
// keeps the default letter.
typedef const char* (*ShortcutSetting)(int32_t id);
void LoadShortcutKeys(ShortcutSetting setting);
// The command a typed character runs in a mode (0 build, 1 manipulate);
// -1 when the character is no shortcut. Enter takes the focused panel
// button (1, 2 or 40022; 0 none). The Delete key comes as Backspace (8).
int32_t ShortcutCommand(int32_t character, int32_t mode, int32_t focusedButton);
// Looks the character up and runs it; true when it was a shortcut.
bool RunShortcut(int32_t character, int32_t focusedButton);

// The current camera's mode: 0 build, 1 manipulate (0 without a camera).
int32_t CurrentMode();
