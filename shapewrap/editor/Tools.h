// The object tools: selection and direct selection (pick, move, hand the
// mouse to handles), the cube, sphere and cylinder tools (create by
// dragging), the three anchor tools (hand the mouse to a profile's
// anchors) and the trackball (orbit the manipulate camera). Each is one
// object, built on its first call.
#pragma once

#include "shapewrap/editor/Commands.h"

Command& SelectionTool();
Command& DirectSelectionTool();
Command& CubeTool();
Command& SphereTool();
Command& CylinderTool();
Command& ConvertAnchorTool();
Command& DeleteAnchorTool();
Command& AddAnchorTool();
Command& TrackballTool();

enum ToolCursor : intptr_t {
    kSelectionCursor = 132, kDirectSelectionCursor = 30993, kCreateCursor = 30985, kConvertAnchorCursor = 144,
    kDeleteAnchorCursor = 145, kAddAnchorCursor = 142,
};

// The trackball's cursor for a pointer at an angle (0..pi, folded) from the
// rotation centre's image to the horizontal.
intptr_t TrackballCursor(double angle);
