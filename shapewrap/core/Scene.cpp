/*
 * Keeps the current scene and camera, and manages a scene's objects and cameras: membership,
 * selection, picking, naming, extents and drawing detail. The two lists hold counted references,
 * while the current pointers hold none and must be cleared when their target goes. Changes are
 * announced through RequestUpdate flags, and dirty areas wait in the cameras until
 * FlushInvalidations. Objects refer to their build camera, so they have to leave before it does.
 */
#include "shapewrap/core/Scene.h"

#include <stdio.h>
#include <string.h>

#include "shapewrap/core/Camera.h"
#include "shapewrap/core/SceneObject.h"

namespace {

Scene* gScene = nullptr;
Camera* gCamera = nullptr;

// The first index is 0 for screen and 1 for render, the second the fidelity. Fidelity 1 gives 20
// curve and 16 profile segments on screen, 48 and 32 in a render.
const int32_t kCurveSegments[2][3] = {{10, 20, 30}, {32, 48, 64}};
const int32_t kProfileSegments[2][3] = {{8, 16, 32}, {16, 32, 48}};

// Settings outside 0..2 are pulled to the nearest end, so 7 reads column 2 and never runs past the
// tables.
int32_t FidelityIndex(int32_t fidelity) { return fidelity < 0 ? 0 : fidelity > 2 ? 2 : fidelity; }

}  // namespace

Scene* CurrentScene() { return gScene; }
Camera* CurrentCamera() { return gCamera; }

void SetCurrent(Scene* scene, Camera* camera) {
    gScene = scene;
    if (camera == gCamera) return;
    Camera* old = gCamera;
    // Replaced before the SetActive calls, so code they reach already sees the new current camera.
    gCamera = camera;
    if (old) old->SetActive(false);
    if (camera) camera->SetActive(true);
    RequestUpdate(kUpdatePanel | kUpdateCurrent);
}

// A new scene makes itself current at once and starts without a current camera.
Scene::Scene() : undo(*this) {
    undo.SetLimit(CoreConfig().NumUndo);
    SetName(CoreText(kSceneName));
    gScene = this;
    gCamera = nullptr;
}

Scene::~Scene() {
    if (gScene == this) {
        gScene = nullptr;
        RequestUpdate(kUpdateCurrent);
    }
    // Undo records hold references to objects, so they go first, while the lists are still intact.
    // The loops below run backwards because each removal shortens its list.
    undo.Clear();
    for (int32_t i = objects.Count() - 1; i >= 0; --i) RemoveObject(objects[i]);
    for (int32_t i = cameras.Count() - 1; i >= 0; --i) RemoveCamera(cameras[i]);
    // When another scene is current, its camera is left alone.
    if (!gScene) gCamera = nullptr;
}

void Scene::AddCamera(Camera* camera) {
    cameras.Add(camera);
    RequestUpdate(kUpdateObjectList);
}

void Scene::AddObject(SceneObject* object) {
    objects.Add(object);
    object->InvalidateObject();
    RequestUpdate(kUpdateObjectList);
}

void Scene::RemoveObject(SceneObject* object) {
    if (!objects.Contains(object)) return;
    // Must come before Remove, which may release the last reference and destroy the object.
    object->InvalidateObject();
    objects.Remove(object);
    RequestUpdate(kUpdateObjectList);
}

void Scene::RemoveCamera(Camera* camera) {
    // Objects built in this camera go first, or their buildCamera would point at a destroyed
    // camera. Counting down keeps the remaining indices valid.
    for (int32_t i = objects.Count() - 1; i >= 0; --i)
        if (objects[i]->buildCamera == camera) RemoveObject(objects[i]);
    if (!cameras.Contains(camera)) return;
    // The globals never point at a camera that is gone.
    if (gCamera == camera) gCamera = nullptr;
    cameras.Remove(camera);
    RequestUpdate(kUpdateObjectList);
}

// Objects come first, then cameras, and any other index gives the scene itself. With 2 objects and
// 2 cameras, 3 is the second camera, while 4 and -1 give the scene.
NamedObject* Scene::ItemAt(int32_t index) {
    if (index >= 0 && index < objects.Count()) return objects[index];
    index -= objects.Count();
    if (index >= 0 && index < cameras.Count()) return cameras[index];
    return this;
}

// Appends 0, 1, 2 and so on until neither an object nor a camera has the name; if 0 and 1 are
// taken, the result ends in 2. The 16 spare bytes hold the digits and the terminator.
CoreString Scene::UniqueName(int32_t stringId) const {
    const char* text = CoreText(stringId);
    size_t length = strlen(text);
    char* candidate = static_cast<char*>(CoreAllocate(length + 16));
    CoreString answer;
    for (int32_t n = 0;; ++n) {
        memcpy(candidate, text, length);
        snprintf(candidate + length, 16, "%d", int(n));
        bool taken = false;
        for (int32_t i = 0; i < objects.Count() && !taken; ++i) taken = strcmp(objects[i]->Name(), candidate) == 0;
        for (int32_t i = 0; i < cameras.Count() && !taken; ++i) taken = strcmp(cameras[i]->Name(), candidate) == 0;
        if (!taken) break;
    }
    try {
        answer.Assign(candidate);
    } catch (...) {
        CoreFree(candidate);
        throw;
    }
    CoreFree(candidate);
    return answer;
}

void Scene::DeselectAll() {
    for (int32_t i = 0; i < objects.Count(); ++i) objects[i]->SetSelected(false);
}

// With extend the object's selection toggles. Without it, an unselected object replaces the
// selection, while one already selected leaves the whole selection as it is.
void Scene::Select(SceneObject* object, bool extend) {
    if (!objects.Contains(object)) return;
    if (!extend && !object->selected) DeselectAll();
    bool state = extend ? !object->selected : true;
    if (state == object->selected) return;
    object->SetSelected(state);
    if (state) RequestUpdate(kUpdateSelection);
}

bool Scene::SelectedHasProfile() const {
    for (int32_t i = 0; i < objects.Count(); ++i)
        if (objects[i]->selected && objects[i]->HasProfile()) return true;
    return false;
}

bool Scene::AnyObjectSelected() const {
    for (int32_t i = 0; i < objects.Count(); ++i)
        if (objects[i]->selected) return true;
    return false;
}

// One context passes through all the Pick calls, so each object sees what earlier ones found. On a
// miss the result is null and hitPoint stays untouched.
SceneObject* Scene::HitTest(Camera* camera, bool restrict, const Vec3& point, Vec3* hitPoint) {
    PickContext context;
    context.mode = kPickPoint;
    context.camera = camera;
    context.point = point;
    for (int32_t i = 0; i < objects.Count(); ++i) {
        SceneObject* object = objects[i];
        if (!object->visible || (restrict && object->buildCamera != camera)) continue;
        object->Pick(context);
    }
    if (hitPoint && context.found) *hitPoint = context.hitPoint;
    return context.found;
}

// Hidden objects count here, unlike in DepthRange; an empty scene gives kEmptyBounds.
Bounds3 Scene::WorldBounds() const {
    Bounds3 bounds = kEmptyBounds;
    for (int32_t i = 0; i < objects.Count(); ++i) {
        Bounds3 b;
        objects[i]->WorldBounds(b);
        bounds = UnionBounds(bounds, b);
    }
    return bounds;
}

// With nothing visible, smallest stays above largest, which SceneFrontRange recognizes as nothing
// to draw. Note that the objects' own DepthRange takes largest first.
void Scene::DepthRange(const Camera& camera, double& smallest, double& largest) const {
    smallest = kHuge;
    largest = -kHuge;
    // Hidden objects are drawn nowhere, so they keep nothing from drawing.
    for (int32_t i = 0; i < objects.Count(); ++i)
        if (objects[i]->visible) objects[i]->DepthRange(camera, largest, smallest);
}

void Scene::SetRenderMode(bool render) {
    if (render == renderMode) return;
    renderMode = render;
    RequestUpdate(kUpdateFidelity);
}

int32_t Scene::CurveSegments() const {
    const CoreSettings& settings = CoreConfig();
    return kCurveSegments[renderMode ? 1 : 0][FidelityIndex(renderMode ? settings.RenderCurveFidelity : settings.ScreenCurveFidelity)];
}

// Uses the same curve fidelity settings as CurveSegments, only with its own table.
int32_t Scene::ProfileSegments() const {
    const CoreSettings& settings = CoreConfig();
    return kProfileSegments[renderMode ? 1 : 0][FidelityIndex(renderMode ? settings.RenderCurveFidelity : settings.ScreenCurveFidelity)];
}

void Scene::FlushInvalidations() {
    for (int32_t i = 0; i < cameras.Count(); ++i) cameras[i]->FlushDirty();
}

Camera* Scene::BuildCamera() const {
    for (int32_t i = 0; i < cameras.Count(); ++i)
        if (cameras[i]->kind == kBuildCamera) return cameras[i];
    return nullptr;
}

Camera* Scene::ManipulateCamera() const {
    for (int32_t i = 0; i < cameras.Count(); ++i)
        if (cameras[i]->kind == kManipulateCamera) return cameras[i];
    return nullptr;
}

bool SceneFrontRange(const Scene& scene, const Camera& camera, double& nearDistance, double& farDistance) {
    double smallest, largest;
    scene.DepthRange(camera, smallest, largest);
    // Camera-space z is negative in front of the eye: the largest depth is
    // the nearest point. Anything at or behind the eye would project
    // mirrored, so nothing is drawn then.
    if (!(largest < 0) || !(smallest <= largest) || !(smallest > -kHuge)) return false;
    // Negation swaps the ends: depths from -5 to -2 become near 2 and far 5. A flat scene at -2
    // gets a far distance of about 2.000002.
    nearDistance = -largest;
    farDistance = -smallest;
    // A flat scene still needs a depth interval to map into.
    if (!(farDistance > nearDistance * (1 + 1e-9))) farDistance = nearDistance * (1 + 1e-6) + 1e-9;
    return true;
}
