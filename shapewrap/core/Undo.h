// The undo history: every change to the scene is one named step of action
// records, each of which applies its change forwards or backwards any
// number of times. The history keeps the scene's modified flag in step with
// its position.
#pragma once

#include "shapewrap/core/CoreMemory.h"
#include "shapewrap/core/Geometry.h"

class Camera;
class Scene;
class SceneObject;

class UndoAction : public CoreObject {
public:
    virtual ~UndoAction() {}
    virtual void Apply(bool undo) = 0;
    // Once, just before the history deletes the record: true when its step
    // is dropped from the redo part.
    virtual void Forget(bool discardingRedo) { (void)discardingRedo; }
};

struct UndoStep : CoreObject {
    int32_t name;  // string id; 501: no step
    GrowArray<UndoAction*> actions;
};

class UndoHistory {
public:
    explicit UndoHistory(Scene& scene, int32_t limit = 20);
    ~UndoHistory();

    UndoStep* Begin(int32_t nameId);
    void Undo();
    void Redo();
    int32_t UndoName() const;
    int32_t RedoName() const;
    void SetLimit(int32_t n);
    void Clear();
    int32_t StepCount() const { return steps_.Count(); }
    int32_t CurrentIndex() const { return current_; }

private:
    void DropRedo();
    void TrimTo(int32_t n);
    static void ForgetStep(UndoStep* step, bool discardingRedo);

    Scene& scene_;
    bool startModified_ = false;
    GrowArray<UndoStep*> steps_;
    int32_t current_ = -1;
    int32_t limit_;
};

// The open step of the current scene's history.
void BeginUndoStep(int32_t nameId);
void AddUndoAction(UndoAction* action);  // the step owns it (deleted even when adding fails)
void CommitUndoStep(bool apply);

enum ObjectActionKind : int32_t { kObjectAddRemove = 0, kObjectTransform = 1, kObjectMove = 2, kObjectHandle = 3 };

class ObjectAction : public UndoAction {
public:
    // Kind 0: takes a reference on the object, released in Forget.
    static ObjectAction* AddRemove(SceneObject* object, bool added);
    static ObjectAction* SetTransform(SceneObject* object, const Transform& before, const Transform& after);
    static ObjectAction* Move(SceneObject* object, const Vec3& offset);
    static ObjectAction* MoveHandle(SceneObject* object, int32_t index, const Vec3& before, const Vec3& after);
    ~ObjectAction() override;

    void Apply(bool undo) override;
    void Forget(bool discardingRedo) override;

    int32_t kind;
    SceneObject* object;
    bool added = false;
    Transform before = kIdentityTransform, after = kIdentityTransform;
    Vec3 offset{0, 0, 0};
    int32_t handle = 0;
    Vec3 from{0, 0, 0}, to{0, 0, 0};

private:
    ObjectAction(int32_t actionKind, SceneObject* target) : kind(actionKind), object(target) {}
    bool holdsReference_ = false;
};

enum CameraActionKind : int32_t {
    kCameraPose = 0, kCameraPoseDolly = 1, kCameraFov = 2, kCameraPan = 3, kCameraSwitch = 4,
};

class CameraAction : public UndoAction {
public:
    static CameraAction* Pose(Camera* camera, const Transform& before, const Transform& after);
    static CameraAction* PoseDolly(Camera* camera, const Transform& before, const Transform& after,
                                   double distanceBefore, double distanceAfter);
    static CameraAction* Fov(Camera* camera, double before, double after);
    static CameraAction* Pan(Camera* camera, const Vec3& before, const Vec3& after);
    static CameraAction* Switch(Camera* newCamera, Camera* previousCamera);

    void Apply(bool undo) override;

    int32_t kind;
    Camera* camera;
    Camera* previous = nullptr;
    Transform before = kIdentityTransform, after = kIdentityTransform;
    double valueBefore = 0, valueAfter = 0;  // dolly distances or angles
    Vec3 panBefore{0, 0, 0}, panAfter{0, 0, 0};

private:
    CameraAction(int32_t actionKind, Camera* target) : kind(actionKind), camera(target) {}
};

class CylinderObject;

enum ProfileActionKind : int32_t { kProfileConvert = 0, kProfileDelete = 1, kProfileAdd = 2 };

// An anchor edit of a cylinder's profile (no reference on the cylinder).
class ProfileAction : public UndoAction {
public:
    static ProfileAction* Convert(CylinderObject* cylinder, int32_t index);
    static ProfileAction* Delete(CylinderObject* cylinder, int32_t index);
    // The index is found on each redo; -1 (the position lies on no run):
    // the redo and its undo change nothing.
    static ProfileAction* Add(CylinderObject* cylinder, const Vec3& position, bool corner);

    void Apply(bool undo) override;

    int32_t kind;
    CylinderObject* cylinder;
    int32_t index = -1;
    Vec3 position{0, 0, 0};
    bool corner = false;
    bool removed = false;  // the last redo of a delete took the anchor out

private:
    ProfileAction(int32_t actionKind, CylinderObject* target) : kind(actionKind), cylinder(target) {}
};
