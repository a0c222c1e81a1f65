// The editor's operations on the scene as plain functions: creating the two
// cameras, and the gestures of the build and manipulate views (drawing a
// box or a sphere, dragging a handle, orbiting, dollying, fields of view),
// each recorded in the undo history as the tools record it. Points are
// screen points of the camera (Camera::TargetToScreen turns target pixels
// into them).
#pragma once

#include "shapewrap/core/Camera.h"

class Scene;
class SceneObject;
class BoxObject;
class SphereObject;

// Both cameras set up over the same image (build first, named by strings
// 615 and 616, background on), the build camera made current.
struct CameraPair {
    Camera* build;
    Camera* manipulate;
};
CameraPair CreateCameras(Scene& scene, CameraSetup setup, double buildFovDegrees, double manipulateFovDegrees);

// The cube and sphere tools: press at p, drag to q, release. One undo step.
BoxObject* DrawBox(Scene& scene, Camera& build, const Vec3& p, const Vec3& q);
SphereObject* DrawSphere(Scene& scene, Camera& build, const Vec3& p, const Vec3& q);
// The direct selection tool dragging handle i of a selected object to the
// point; false (nothing changed) for a handle that does not exist.
bool DragHandle(SceneObject& object, int32_t index, const Vec3& point);
// The trackball tool dragged by (dx, dy) client pixels (y down): the
// camera turns about the line through its target point perpendicular to the
// drag, RotateGear degrees per pixel. One undo step when the pose changed.
void OrbitCamera(Camera& camera, double dx, double dy);
// The dolly field: the camera's dolly value (clamped to 0..99).
void DollyCamera(Camera& camera, double value);
// The field-of-view field: degrees (clamped to 1..130).
void SetCameraFov(Camera& camera, double degrees);
