// What the editor's windows share: the main window, the host window, the
// last message point, the layout and the key snapshot.
#pragma once

#include <windows.h>

#include "shapewrap/core/Geometry.h"

struct EditorState {
    HWND mainWindow = nullptr;
    HWND hostWindow = nullptr;   // disabled while the editor runs
    POINT lastMessagePoint = {0, 0};
    int32_t layout[15][4] = {};
    int32_t idlePasses = 0;      // counted for the test seam
    int32_t passMessages = 0, lastPassMessages = 0;
    int32_t mostPassMessages = 0, mostPassIdle = 0;   // the fullest pass, and the idle count after it
    int32_t viewPaints = 0;
    int32_t loopPasses = 0;
    double lastPaintEnd = 0;     // performance-counter seconds
    // The key snapshot of the loop pass (down when the high bit was set).
    bool altDown = false, ctrlDown = false, spaceDown = false, tabDown = false, buttonDown = false;
};
EditorState& Ed();

enum LayoutEntry {
    kLayoutMain = 0, kLayoutPalette = 1, kLayoutViews = 2, kLayoutOk = 3, kLayoutCancel = 4,
    kLayoutOptions = 5, kLayoutCameraGroup = 6, kLayoutFovLabel = 7, kLayoutDollyLabel = 8,
    kLayoutFovEdit = 9, kLayoutDollyEdit = 10, kLayoutFovPopup = 11, kLayoutDollyPopup = 12,
    kLayoutUnused = 13, kLayoutPicture = 14,
};
inline IntRect LayoutRect(int entry) {
    const int32_t* r = Ed().layout[entry];
    return {r[0], r[1], r[2], r[3]};
}

// ErrData inside a window, dialog or timer procedure: it cannot unwind
// through USER32's frames, so the procedure catches it here. Sets the
// result (-108 for 909, else -128) and ends the editor.
void EndEditorOnError(int code);

void RunIdlePass(bool viewsOnly);
bool RealizeDisplayPalette(bool background);
