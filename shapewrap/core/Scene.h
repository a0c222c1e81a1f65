// The scene: the edited world of one filter run (objects, cameras, undo
// history, screen or render quality), and the module-wide globals that
// give every unit the current scene and its current camera.
#pragma once

#include "shapewrap/core/RefCounted.h"
#include "shapewrap/core/Undo.h"

class Camera;
class SceneObject;
struct PickContext;

class Scene : public NamedObject {
public:
    // Names itself by string 574 and becomes the current scene with no
    // current camera.
    Scene();
    ~Scene() override;
    int32_t TypeNameId() const override { return 574; }

    void AddCamera(Camera* camera);
    void AddObject(SceneObject* object);
    void RemoveObject(SceneObject* object);
    // Also removes every object built in the camera.
    void RemoveCamera(Camera* camera);
    // Objects first, then cameras; past both, the scene itself.
    NamedObject* ItemAt(int32_t index);
    // "%s%d" of the id's text and n = 0, 1, ...: the first that no object
    // and no camera is named.
    CoreString UniqueName(int32_t stringId) const;

    void DeselectAll();
    void Select(SceneObject* object, bool extend);
    bool SelectedHasProfile() const;
    bool AnyObjectSelected() const;
    // Point pick (mode 1) over the visible objects, only those built in the
    // camera when restrict is set; null when nothing is hit.
    SceneObject* HitTest(Camera* camera, bool restrict, const Vec3& point, Vec3* hitPoint);
    Bounds3 WorldBounds() const;
    // The smallest and largest signed depth of the visible objects along the
    // camera's view axis (camera-space z: negative in front of the eye);
    // smallest 1e300 and largest -1e300 when nothing has depth.
    void DepthRange(const Camera& camera, double& smallest, double& largest) const;
    void SetRenderMode(bool render);
    int32_t CurveSegments() const;
    int32_t ProfileSegments() const;
    bool Modified() const { return modified; }
    void SetModified(bool on) { modified = on; }
    void FlushInvalidations();

    Camera* BuildCamera() const;
    Camera* ManipulateCamera() const;

    bool modified = false;
    bool renderMode = false;
    PointerArray<Camera> cameras;
    PointerArray<SceneObject> objects;
    UndoHistory undo;
};

// The current scene and camera (null when no scene exists).
Scene* CurrentScene();
Camera* CurrentCamera();
// Makes the scene current; a camera other than the current one is
// deactivated and the new one activated (update bits 40).
void SetCurrent(Scene* scene, Camera* camera);

// Drawn only when this holds: some object has depth and the whole scene
// lies in front of the camera; then nearDistance = -largest depth (above 0)
// and farDistance = -smallest.
bool SceneFrontRange(const Scene& scene, const Camera& camera, double& nearDistance, double& farDistance);
