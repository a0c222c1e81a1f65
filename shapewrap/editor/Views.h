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
