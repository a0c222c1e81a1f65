// The view windows: one "TridiViewClass" child per camera over the view
// area, showing the camera's picture at its zoom and turning mouse input
// into screen-space points for the current tool.
#pragma once

#include "shapewrap/core/Camera.h"

// Registered and unregistered with the run (phases 1 and 2).
void RegisterViewClass();
void UnregisterViewClass();

// The core's hook: a hidden view for the camera.
ViewWindow* CreateEditorView(Camera& camera, const IntRect& area);

constexpr uint32_t kAutoscrollTimer = 4660;
constexpr uint32_t kAutoscrollPeriod = 75;  // ms

// The camera's view window as the commands use it (the pure mapping when
// the camera has none).
IntRect ViewScreenRectToPixels(Camera& camera, const ViewRect& rect);
bool ViewScreenToPixel(Camera& camera, const Vec3& point, int32_t& x, int32_t& y);
void ViewCenterOn(Camera& camera, const Vec3& point);
void ViewScrollByDrag(Camera& camera, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY);
// The view window's handle, for the test seam.
void* ViewHandle(Camera& camera);
