// The editor's test seam: an export outside the property list that the
// host's tests ask about the running editor (from the driver's thread while
// the editor's loop runs; reads only). Each query answers 1 with its value,
// 0 when there is nothing to answer (no editor, no camera, no such item).
#pragma once

enum EditorQueryId {
    kQueryMainWindow = 1,      // value: the window handle
    kQueryChosenTool = 2,      // value: the chosen tool's command id (0 none)
    kQueryCurrentTool = 3,     // value: the current (maybe temporary) tool's id
    kQueryFov = 4,             // value: the current camera's field of view, degrees
    kQueryDolly = 5,           // value: the current camera's dolly value
    kQueryObjects = 6,         // value: objects in the scene
    kQuerySelected = 7,        // value: selected objects
    kQueryUndoName = 8,        // text: the name of the step undo would take back (argument 0) or redo (1)
    kQueryIdlePasses = 9,      // value: idle passes so far
    kQueryViewIndex = 10,      // value: the current camera's kind (0 build, 1 manipulate)
    kQueryViewWindow = 11,     // value: the current camera's view window
    kQueryPaletteWindow = 12,
    kQuerySliderWindow = 13,
    kQueryTooltipWindow = 14,
    kQueryToolEnabled = 15,    // argument: a command id; value 1 or 0
    kQueryToolPressed = 16,    // argument: a command id
    kQueryToolButton = 17,     // argument: a command id; value: left | top << 16 of its button
    kQueryActiveField = 18,    // value: -1 none, 0 field of view, 1 dolly
    kQuerySliderShown = 19,
    kQueryZoom = 20,
    kQueryScroll = 21,         // value: x | y << 16 of the current view's scroll position
    kQueryPaletteColour = 22,  // argument: a palette index; value: red | green << 8 | blue << 16
    kQueryTooltipText = 23,    // text: the last tooltip's text
    kQueryCameraPose = 24,     // text: the current camera's placement, 12 numbers
    kQueryBackground = 25,     // value: the manipulate camera's background flag
    kQueryPassMessages = 26,   // value: messages the loop took before its last idle pass
    kQueryViewPaints = 27,     // value: paints of any view so far
    kQueryLastPaintEnd = 28,   // value: when the last view paint ended, performance-counter seconds
    kQueryLoopPasses = 29,     // value: passes of the message loop (0 while the window is created)
    kQueryMostPassMessages = 30,  // value: the most messages the loop took in one pass
    kQueryMostPassIdle = 31,      // value: the idle-pass count after that pass
};

// The export: int32 EditorQuery(int32 query, int32 argument, double* value,
// char* text, int32 textSize), __cdecl.
typedef int (__cdecl* EditorQueryProc)(int query, int argument, double* value, char* text, int textSize);
