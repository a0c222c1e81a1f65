// The editor's modal window "TridiMainClass", owned by the host's window,
// and its private message loop on the host's thread.
#pragma once

#include "hostapi/FilterRecord.h"
#include "shapewrap/core/Gestures.h"

class Scene;

// What the editor edits: the scene and its two cameras, made by the
// session's maker while the window is created (the views are its
// children).
struct EditorSession {
    FilterRecord* record = nullptr;
    Scene* scene = nullptr;
    CameraPair cameras{nullptr, nullptr};
    void (*makeCameras)(EditorSession& session) = nullptr;
    void* context = nullptr;
};

// The whole interactive edit; the filter result says how it ended (0 OK,
// -128 Cancel, -108 or -128 after an error). Throws ErrData when the window
// cannot be made; the host window is enabled and no window, quit message
// or view is left either way.
void RunMainWindow(EditorSession& session);

// OK and Cancel: the result set, the host window enabled, the window gone.
void EndEditor(int16 result);
