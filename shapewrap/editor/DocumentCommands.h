// The commands on the view, the camera and the document as a whole: the
// zoom tool (also zoom in and out), the hand tool, the pan camera tool,
// reset, options, delete object, undo, redo, OK, Cancel and the two modes.
// Each is one object, built on its first call.
#pragma once

#include "shapewrap/editor/Commands.h"

Command& ZoomTool();
Command& HandTool();
Command& PanCameraTool();
Command& ResetCommand();
Command& OptionsCommand();
Command& DeleteCommand();
Command& UndoCommand();
Command& RedoCommand();
Command& OkCommand();
Command& CancelCommand();
Command& BuildModeCommand();
Command& ManipulateModeCommand();

// Shared by the pan camera and trackball tools: with an object in the scene
// the manipulate camera becomes current and the tool chosen.
void ChooseCameraTool(Command& tool);
void UpdateCameraTool(Command& tool, uint32_t bits);

// Cursor ids of the view tools.
enum ViewCursor : intptr_t {
    kZoomOutCursor = 122, kZoomInCursor = 124, kNoZoomCursor = 30995, kHandCursor = 957,
    kPanIdleCursor = 179, kPanDragCursor = 180,
};

// Moved: some coordinate differs by at least this much.
bool PointMoved(const Vec3& a, const Vec3& b);
