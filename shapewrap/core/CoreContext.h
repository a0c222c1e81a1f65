// What the core takes from the module around it: its settings, its texts,
// the pending update bits, and the editor's windows and tools as seams that
// are null until an editor plugs them in (then every call is a no-op).
#pragma once

#include <stdint.h>

#include "shapewrap/core/Geometry.h"

// The settings the core reads; the module copies them in at the start of a
// run (defaults as in its string table).
struct CoreSettings {
    int32_t PipSize = 7;
    double SnapRadius = 4;
    double MoveRadius = 2;
    double GhostColor[4] = {.666, .666, .666, 1};
    int32_t NumUndo = 1;          // 1..250
    bool ShowGhost = false;
    bool BackgroudVisible = true;
    int32_t ScreenCurveFidelity = 1;  // 0..2
    int32_t RenderCurveFidelity = 1;  // 0..2
    double RotateGear = .5;       // degrees per client pixel of a trackball drag
};

CoreSettings& CoreConfig();

// Text of a string id (names of objects, scene, cameras). The source is the
// module's string table; without one the core's own copies of the few texts
// it names things with (UTF-8).
typedef const char* (*CoreTextSource)(int32_t id);
void SetCoreTextSource(CoreTextSource source);
const char* CoreText(int32_t id);

enum StringId {
    kNoStepName = 501, kMoveStepName = 512, kOrbitStepName = 519, kBoxName = 521, kEditBoxStepName = 523,
    kResetStepName = 540, kPanCameraStepName = 541, kSphereName = 554, kEditVertexStepName = 555,
    kCylinderName = 556, kDeleteStepName = 569, kObjectName = 572, kViewName = 573, kSceneName = 574,
    kMainTitle = 577, kBuildViewName = 615, kManipulateViewName = 616,
};

// Pending update requests, delivered and cleared by the editor's idle pass.
enum UpdateBit : uint32_t {
    kUpdateDirty = 1, kUpdateGeometry = 2, kUpdateObjectList = 4, kUpdatePanel = 8, kUpdateCamera = 16,
    kUpdateCurrent = 32, kUpdateName = 64, kUpdateView = 2048, kUpdateSelection = 4096, kUpdateFidelity = 8192,
};
void RequestUpdate(uint32_t bits);
uint32_t PendingUpdates();
void ClearUpdates();

class Camera;

// A camera's view window (the editor's). Screen rectangles are in the
// camera's screen space.
class ViewWindow {
public:
    virtual ~ViewWindow() {}
    virtual bool IsVisible() const = 0;
    virtual void Show(bool on) = 0;
    virtual void Move(const IntRect& area) = 0;
    virtual void RelayoutAndInvalidate() = 0;
    virtual void InvalidateScreenRect(const ViewRect& rect) = 0;
    virtual void ClientSize(int32_t& width, int32_t& height) const = 0;
    virtual ViewRect ClientScreenRect() const = 0;  // the client rectangle in screen space
    virtual void GetScroll(int32_t& x, int32_t& y) const = 0;
    virtual void SetScroll(int32_t x, int32_t y) = 0;
    virtual void StartAutoscroll() = 0;
    virtual void StopAutoscroll() = 0;
    virtual intptr_t SetViewCursor(intptr_t cursor) = 0;  // gives the previous one
    virtual void Destroy() = 0;  // the window goes and deletes this
};

// The editor's side; every member may be null.
struct EditorHooks {
    ViewWindow* (*createViewWindow)(Camera& camera, const IntRect& area) = nullptr;
    void (*showToolSet)(int32_t kind) = nullptr;
    void (*setMainTitle)(const char* text) = nullptr;
    void* (*chosenTool)() = nullptr;
    void (*setActiveTool)(void* tool) = nullptr;
    void (*runIdlePass)(bool viewsOnly) = nullptr;
};
EditorHooks& Editor();

// Mouse messages the objects' handle drags read.
enum MouseMessage : int32_t { kMouseMove = 512, kButtonDown = 513, kButtonUp = 514 };
enum CursorId : intptr_t { kArrowCursor = 32512, kHandleCursor = 30993, kDragCursor = 133 };
