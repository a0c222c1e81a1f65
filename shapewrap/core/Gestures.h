// The editor's operations on the scene as plain functions: creating the two
// cameras, and the gestures of the build and manipulate views (drawing a
// box, a sphere or a cylinder, editing a cylinder's anchors, dragging a
// handle, orbiting, dollying, fields of view),
// each recorded in the undo history as the tools record it. Points are
// screen points of the camera (Camera::TargetToScreen turns target pixels
// into them).
#pragma once

#include "shapewrap/core/Camera.h"

class Scene;
class SceneObject;
class BoxObject;
class SphereObject;
class CylinderObject;

// Both cameras set up over the same image (build first, named by strings
// 615 and 616; the build camera shows the image, the manipulate camera as
// the settings say), the build camera made current.
struct CameraPair {
    Camera* build;
    Camera* manipulate;
};
CameraPair CreateCameras(Scene& scene, CameraSetup setup, double buildFovDegrees, double manipulateFovDegrees);

// The cube and sphere tools: press at p, drag to q, release. One undo step.
BoxObject* DrawBox(Scene& scene, Camera& build, const Vec3& p, const Vec3& q);
SphereObject* DrawSphere(Scene& scene, Camera& build, const Vec3& p, const Vec3& q);
// The cylinder tool: the base ellipse's lower diameter across the drag's
// width, the profile rising at its right end by the drag's height. One undo
// step, even for a zero-length drag.
CylinderObject* DrawCylinder(Scene& scene, Camera& build, const Vec3& p, const Vec3& q);
// The anchor tools over a selected cylinder, pressing through its
// EditHandle as the editor's tools do (a refusal leaves its message in
// LastObjectWarning). Add: a smooth anchor where the profile passes under
// the point (step 561), then dragged to the second point (step 555) when it
// differs. Convert: the anchor toggles (557 to smooth, 558 to sharp).
// Delete: step 560. False when the press was refused.
bool AddAnchor(CylinderObject& cylinder, const Vec3& point, const Vec3& dragTo);
bool ConvertAnchor(CylinderObject& cylinder, int32_t anchor);
bool DeleteAnchor(CylinderObject& cylinder, int32_t anchor);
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

// The selection tools dragging the selected objects of a view by an offset
// of its screen space: one step 512 with a move record per object.
void MoveSelectedObjects(Scene& scene, Camera& view, const Vec3& offset);
// The pan camera tool dragged from one screen point to another: the camera
// slides along its dolly plane so that the plane's point under the first
// comes under the second. One step 541 when the pose changed.
void PanCamera(Camera& camera, const Vec3& from, const Vec3& to);
// The delete command: every selected object leaves the scene in one step
// 569; the first remaining object becomes the selection.
void DeleteSelectedObjects(Scene& scene);
// The reset command's step 540: the manipulate camera takes the build
// camera's pan, field of view, pose and dolly, every object the identity.
void ResetPoses(Scene& scene);
// The build and manipulate mode commands: steps 615 and 616.
void SwitchToCamera(Scene& scene, Camera& camera);
