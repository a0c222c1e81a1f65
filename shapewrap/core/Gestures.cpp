/*
 * Plays the editor's mouse gestures and commands as direct calls on the scene, its cameras and its
 * objects. Most of them make the camera concerned current, change the model and wrap the change in
 * an undo step of begin, add action and commit. CommitUndoStep gets true where the recorded action
 * still has to be carried out, as in DeleteSelectedObjects, and also for camera poses; it gets
 * false where the objects were already moved directly. The shapes share one drag template, and the
 * anchor operations share one simulated press.
 */
#include "shapewrap/core/Gestures.h"

#include "shapewrap/core/BoxObject.h"
#include "shapewrap/core/CylinderObject.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/SphereObject.h"

namespace {

// Makes the scene current with the camera, as the tools' choosing does.
void UseCamera(Scene& scene, Camera& camera) {
    if (CurrentScene() != &scene || CurrentCamera() != &camera) SetCurrent(&scene, &camera);
}

// The creating tools: one undo step that adds the object, then the drag.
template <typename Shape>
Shape* DrawShape(Scene& scene, Camera& build, const Vec3& p, const Vec3& q, int32_t stepName) {
    UseCamera(scene, build);
    // A new shape has a count of 0, so without the reference taken below, any temporary holder's
    // Release during the undo calls would destroy it.
    Shape* shape = new Shape;
    // Held here until the undo record holds it.
    shape->AddReference();
    try {
        BeginUndoStep(stepName);
        AddUndoAction(ObjectAction::AddRemove(shape, true));
        CommitUndoStep(true);
    } catch (...) {
        // Drops the local reference, which destroys the shape unless another holder has already
        // taken one.
        shape->Release();
        throw;
    }
    // From here on the shape lives by the references others took during the commit, and the code
    // below goes on using it.
    shape->Release();
    scene.Select(shape, false);
    // The drag is played in three phases: 0 is the press, with both points at p, 1 the move to q
    // and 2 the release there.
    shape->BuildFromDrag(&build, p, p, 0);
    shape->BuildFromDrag(&build, p, q, 1);
    shape->BuildFromDrag(&build, p, q, 2);
    return shape;
}

}  // namespace

// Setup is a by-value copy, so changing its kind and field of view for each camera leaves the
// caller's untouched, while its other values serve both cameras. If the second camera fails, the
// first stays in the scene.
CameraPair CreateCameras(Scene& scene, CameraSetup setup, double buildFovDegrees, double manipulateFovDegrees) {
    if (CurrentScene() != &scene) SetCurrent(&scene, nullptr);
    CameraPair pair = {new Camera, nullptr};
    setup.kind = kBuildCamera;
    setup.fovDegrees = buildFovDegrees;
    // Setup adds the camera to the scene, which holds it from then on.
    try {
        pair.build->Setup(setup);
    } catch (...) {
        // A failure before the scene took the camera leaves it without an owner, so it is deleted
        // here; once it is in the list, the scene releases it.
        if (!scene.cameras.Contains(pair.build)) delete pair.build;
        throw;
    }
    pair.build->SetBackground(true);
    pair.build->SetName(CoreText(kBuildViewName));

    pair.manipulate = new Camera;
    setup.kind = kManipulateCamera;
    setup.fovDegrees = manipulateFovDegrees;
    try {
        pair.manipulate->Setup(setup);
    } catch (...) {
        if (!scene.cameras.Contains(pair.manipulate)) delete pair.manipulate;
        throw;
    }
    pair.manipulate->SetName(CoreText(kManipulateViewName));
    SetCurrent(&scene, pair.build);
    return pair;
}

// The id of the shape's type name also serves as the name of the undo step.
BoxObject* DrawBox(Scene& scene, Camera& build, const Vec3& p, const Vec3& q) {
    return DrawShape<BoxObject>(scene, build, p, q, kBoxName);
}

SphereObject* DrawSphere(Scene& scene, Camera& build, const Vec3& p, const Vec3& q) {
    return DrawShape<SphereObject>(scene, build, p, q, kSphereName);
}

CylinderObject* DrawCylinder(Scene& scene, Camera& build, const Vec3& p, const Vec3& q) {
    return DrawShape<CylinderObject>(scene, build, p, q, kCylinderName);
}

namespace {

// An anchor tool as the objects see it: its id, and the object that holds
// the mouse.
class ScriptedTool : public CaptureTool {
public:
    explicit ScriptedTool(int32_t id) : id_(id) {}
    void SetCaptureObject(SceneObject* object) override { captured = object; }
    int32_t ToolId() const override { return id_; }
    // Whatever the object passed last to SetCaptureObject; null means that it did not take the
    // mouse.
    SceneObject* captured = nullptr;

private:
    int32_t id_;
};

// Press at the point with the tool; a captured press is dragged to the
// second point and released there.
bool PressWithTool(CylinderObject& cylinder, int32_t toolId, const Vec3& point, const Vec3& dragTo) {
    Scene* scene = CurrentScene();
    if (!scene || !cylinder.buildCamera) return false;
    UseCamera(*scene, *cylinder.buildCamera);
    // If the cylinder is already selected, this changes nothing, and other selected objects stay
    // selected.
    scene->Select(&cylinder, false);
    ScriptedTool tool(toolId);
    // A warning left by an earlier operation would otherwise make this press look refused.
    ClearObjectWarning();
    bool consumed = cylinder.EditHandle(&tool, kButtonDown, point, 0);
    if (LastObjectWarning() != 0) return false;
    if (tool.captured) {
        // Equal points, as ConvertAnchor and DeleteAnchor pass, send no move; the release below
        // still follows each captured press.
        if (PointsDiffer(dragTo, point)) cylinder.EditHandle(&tool, kMouseMove, dragTo, 0);
        cylinder.EditHandle(&tool, kButtonUp, dragTo, 0);
    }
    return consumed || tool.captured;
}

}  // namespace

bool AddAnchor(CylinderObject& cylinder, const Vec3& point, const Vec3& dragTo) {
    return PressWithTool(cylinder, kAddAnchorToolId, point, dragTo);
}

// The press lands exactly on the anchor. Its position is copied first, so it stays valid when the
// press changes the profile.
bool ConvertAnchor(CylinderObject& cylinder, int32_t anchor) {
    if (!cylinder.profile.IsInterior(anchor)) return false;
    const Vec3 at = cylinder.profile.Anchor(anchor).position;
    return PressWithTool(cylinder, kConvertAnchorToolId, at, at);
}

bool DeleteAnchor(CylinderObject& cylinder, int32_t anchor) {
    if (!cylinder.profile.IsInterior(anchor)) return false;
    const Vec3 at = cylinder.profile.Anchor(anchor).position;
    return PressWithTool(cylinder, kDeleteAnchorToolId, at, at);
}

bool DragHandle(SceneObject& object, int32_t index, const Vec3& point) {
    Scene* scene = CurrentScene();
    if (!scene || !object.buildCamera || index < 0 || index >= object.HandleCount()) return false;
    UseCamera(*scene, *object.buildCamera);
    scene->Select(&object, false);
    Vec3 start;
    object.HandlePosition(start, index);
    // A target within 1e-6 of the handle on each coordinate counts as success, with no move and no
    // undo step.
    if (!PointsDiffer(point, start)) return true;
    object.MoveHandle(index, point);
    Vec3 final;
    // The position is read back because the record must hold where the handle really ended, which
    // need not be the requested point.
    object.HandlePosition(final, index);
    if (PointsDiffer(final, start)) {
        BeginUndoStep(object.TypeNameId() == kBoxName ? kEditBoxStepName : kEditVertexStepName);
        AddUndoAction(ObjectAction::MoveHandle(&object, index, start, final));
        CommitUndoStep(false);
    }
    return true;
}

void OrbitCamera(Camera& camera, double dx, double dy) {
    Scene* scene = CurrentScene();
    if (!scene) return;
    UseCamera(*scene, camera);
    // Screen space runs y up; client pixels are screen units times zoom.
    Vec3 d = {dx / camera.zoom, -dy / camera.zoom, 0};
    // Multiplying by zoom undoes the division above, so the angle depends on pixels alone. A drag
    // of (3, 4) at zoom 2 gives d = (1.5, -2), length 2.5 and again 5 pixels; a RotateGear of 0.5
    // makes that 2.5 degrees, about 0.0436 radians.
    double angle = Length(d) * camera.zoom * CoreConfig().RotateGear * kPi / 180;
    // Written as a negated comparison so that a NaN angle is turned away too.
    if (!(fabs(angle) >= 1e-6)) return;
    Transform before = camera.viewTransform;
    // (-d.y, d.x) is the drag turned a quarter turn, carried into world space by the placement. It
    // is normalized because the rotation expects a unit axis.
    Ray line = {camera.TargetPoint(), Normalized(ApplyToDirection(camera.placement, {-d.y, d.x, 0}))};
    Transform turned = camera.placement;
    // The camera turns by the negative angle, so the near side of the scene appears to follow the
    // drag: dragging right swings the camera to the left.
    RotateAboutLine(turned, line, -angle);
    camera.SetPlacement(turned);
    if (!TransformsEqual(before, camera.viewTransform)) {
        BeginUndoStep(kOrbitStepName);
        AddUndoAction(CameraAction::Pose(&camera, before, camera.viewTransform));
        CommitUndoStep(true);
    }
}

void DollyCamera(Camera& camera, double value) { camera.Dolly(value); }

// SetFov takes radians, so 90 degrees is passed as about 1.5708.
void SetCameraFov(Camera& camera, double degrees) { camera.SetFov(degrees * kPi / 180); }

void MoveSelectedObjects(Scene& scene, Camera& view, const Vec3& offset) {
    if (!PointsDiffer(offset, kZeroVector)) return;
    bool any = false;
    for (int32_t i = 0; i < scene.objects.Count(); ++i) {
        SceneObject* object = scene.objects[i];
        // Objects built in another view are skipped even when selected, since the offset is in
        // this view's screen space.
        if (!object->selected || object->buildCamera != &view) continue;
        // The step opens at the first object that qualifies, so a call that moves nothing leaves
        // no empty step.
        if (!any) BeginUndoStep(kMoveStepName);
        any = true;
        object->MoveBy(offset);
        AddUndoAction(ObjectAction::Move(object, offset));
    }
    if (any) CommitUndoStep(false);
}

void PanCamera(Camera& camera, const Vec3& from, const Vec3& to) {
    Scene* scene = CurrentScene();
    if (!scene) return;
    UseCamera(*scene, camera);
    const Plane plane = camera.DollyPlane();
    Vec3 hits[2];
    const Vec3 points[2] = {to, from};
    for (int i = 0; i < 2; ++i) {
        Vec3 world = ApplyToPoint(camera.placement, camera.ScreenToCamera(points[i]));
        // Both hits are needed; if either ray runs along the plane, the camera stays where it is.
        if (!RayHitsPlane(camera.RayToward(world), plane, hits[i])) return;
    }
    Transform before = camera.viewTransform;
    Transform moved = camera.placement;
    // The camera moves against the drag: if the plane points under from and to are (0, 0, 0) and
    // (2, 0, 0), it shifts by -2 in x, which brings the first point under to.
    moved.T = moved.T - (hits[0] - hits[1]);
    camera.SetPlacement(moved);
    if (!TransformsEqual(before, camera.viewTransform)) {
        BeginUndoStep(kPanCameraStepName);
        AddUndoAction(CameraAction::Pose(&camera, before, camera.viewTransform));
        CommitUndoStep(true);
    }
}

void DeleteSelectedObjects(Scene& scene) {
    BeginUndoStep(kDeleteStepName);
    for (int32_t i = 0; i < scene.objects.Count(); ++i)
        if (scene.objects[i]->selected) AddUndoAction(ObjectAction::AddRemove(scene.objects[i], false));
    CommitUndoStep(true);
    // Done after the commit, so that index 0 is an object that remains.
    if (scene.objects.Count() > 0) scene.Select(scene.objects[0], false);
    // Select requests nothing when the scene is empty or the object is already selected, so the
    // update is requested here.
    RequestUpdate(kUpdateSelection);
}

void ResetPoses(Scene& scene) {
    Camera* build = scene.BuildCamera();
    Camera* manipulate = scene.ManipulateCamera();
    BeginUndoStep(kResetStepName);
    // Without both cameras there is no pose to copy, but the objects are still reset.
    if (build && manipulate) {
        AddUndoAction(CameraAction::Pan(manipulate, manipulate->pan, build->pan));
        AddUndoAction(CameraAction::Fov(manipulate, manipulate->GetFov(), build->GetFov()));
        AddUndoAction(CameraAction::PoseDolly(manipulate, manipulate->viewTransform, build->viewTransform,
                                              manipulate->distance, build->distance));
    }
    for (int32_t i = 0; i < scene.objects.Count(); ++i)
        AddUndoAction(ObjectAction::SetTransform(scene.objects[i], scene.objects[i]->transform, kIdentityTransform));
    CommitUndoStep(true);
}

void SwitchToCamera(Scene& scene, Camera& camera) {
    // Changes only the scene and keeps the camera, so the record below can still name the camera
    // being left.
    if (CurrentScene() != &scene) SetCurrent(&scene, CurrentCamera());
    BeginUndoStep(camera.kind == kBuildCamera ? kBuildViewName : kManipulateViewName);
    AddUndoAction(CameraAction::Switch(&camera, CurrentCamera()));
    CommitUndoStep(true);
}
