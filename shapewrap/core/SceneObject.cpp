/*
 * Gives scene objects their shared behaviour: state changes, hit tests, the mouse protocol for
 * dragging a handle, and loops over the current scene. The setters for selection, visibility,
 * ghost and transform request an update and mark the object's screen area dirty through
 * InvalidateObject, which asks the derived class for its bounds. A pick runs from PickObjects
 * through the object's own Pick; a point pick leaves its winner in the shared PickContext, while a
 * rectangle pick changes the selection directly. Polygon tests in a manipulate view apply the
 * object's transform, and in other views use the shape as built.
 */
#include "shapewrap/core/SceneObject.h"

#include "shapewrap/core/Curves.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/Undo.h"

namespace {
ObjectWarningSink gWarningSink = nullptr;
int32_t gLastWarning = 0;
}  // namespace

void SetObjectWarningSink(ObjectWarningSink sink) { gWarningSink = sink; }

void ShowObjectWarning(Camera& view, int32_t messageId) {
    gLastWarning = messageId;
    if (gWarningSink) gWarningSink(view, messageId);
}

int32_t LastObjectWarning() { return gLastWarning; }

void ClearObjectWarning() { gLastWarning = 0; }

void ClearPolygon(ObjectPolygon& polygon) { memset(&polygon, 0, sizeof polygon); }

// Starting from zeroed bytes leaves the texture camera null until ChooseTextureCamera runs, and a
// triangle's fourth index 0, so readers must go by vertexCount.
void MakePolygon(ObjectPolygon& polygon, SceneObject* owner, int32_t count, const int32_t* vertices, int32_t normal) {
    ClearPolygon(polygon);
    polygon.owner = owner;
    polygon.vertexCount = uint8_t(count);
    for (int32_t i = 0; i < count && i < 4; ++i) polygon.vertex[i] = vertices[i];
    polygon.normalIndex = normal;
}

SceneObject::SceneObject() { ghost = CoreConfig().ShowGhost; }

SceneObject::~SceneObject() { ReleaseObject(buildCamera); }

void SceneObject::SetSelected(bool on) {
    if (on == selected) return;
    RequestUpdate(kUpdateGeometry);
    InvalidateObject();
    selected = on;
}

// InvalidateObject does nothing for a hidden object, so the area is marked while visible is true:
// before the flag is cleared, or after it is set. Hiding also drops the selection, and showing
// does not restore it.
void SceneObject::SetVisible(bool on) {
    if (on == visible) return;
    RequestUpdate(kUpdateGeometry);
    if (!on) {
        InvalidateObject();
        selected = false;
        visible = false;
    } else {
        visible = true;
        InvalidateObject();
    }
}

void SceneObject::SetGhost(bool on) {
    if (on == ghost) return;
    RequestUpdate(kUpdateGeometry);
    if (!on) {
        InvalidateObject();
        ghost = false;
    } else {
        ghost = true;
        InvalidateObject();
    }
}

// The first call marks the place the object leaves, the second the place it moves to. Without the
// first, the old image could stay on screen.
void SceneObject::SetTransform(const Transform& t) {
    RequestUpdate(kUpdateGeometry);
    InvalidateObject();
    transform = t;
    InvalidateObject();
}

// The new reference is taken before the old one is dropped. Passing the camera already held takes
// a count of 1 to 2 and back to 1; the reverse order could reach 0 and destroy it.
void SceneObject::SetBuildCamera(Camera* camera) {
    if (camera) camera->AddReference();
    ReleaseObject(buildCamera);
    buildCamera = camera;
}

bool SceneObject::EditHandle(CaptureTool*, int32_t, const Vec3&, uint32_t) { return false; }

void SceneObject::KeyHook(CaptureTool*, int32_t, int32_t, int32_t, int32_t) {}

bool SceneObject::ConstraintFrame(Transform& frame) {
    frame = kIdentityTransform;
    return false;
}

void SceneObject::Update(uint32_t) {}

// Works from the object's present state, so code that changes its shape or place calls this on
// both sides of the change.
void SceneObject::InvalidateObject() {
    Scene* scene = CurrentScene();
    if (!visible || !scene) return;
    for (int32_t i = 0; i < scene->cameras.Count(); ++i) {
        Camera* camera = scene->cameras[i];
        if (!camera->viewWindow || !camera->viewWindow->IsVisible()) continue;
        ViewRect bounds;
        ScreenBounds(bounds, camera);
        if (!ViewRectEmpty(bounds)) camera->AddDirtyRect(bounds);
    }
}

// Uses the build camera's pip square around the pointer. Where handles overlap, the lowest index
// wins; -1 means no handle there, or no build camera.
int32_t SceneObject::HandleAt(const Vec3& point) {
    if (!buildCamera) return -1;
    ViewRect square = buildCamera->PipRect(point);
    for (int32_t i = 0; i < HandleCount(); ++i) {
        Vec3 position;
        HandlePosition(position, i);
        if (ViewRectContains(square, position)) return i;
    }
    return -1;
}

int32_t SceneObject::EdgeAt(const Vec3& point) {
    if (!buildCamera) return -1;
    ViewRect square = buildCamera->PipRect(point);
    for (int32_t i = 0; i < EdgeCount(); ++i) {
        Vec3 a, b;
        EdgeEnds(i, a, b);
        if (SegmentHitsRect(a, b, square)) return i;
    }
    return -1;
}

bool SceneObject::OutlineHitsRect(const ViewRect& rect) {
    for (int32_t i = 0; i < EdgeCount(); ++i) {
        Vec3 a, b;
        EdgeEnds(i, a, b);
        if (SegmentHitsRect(a, b, rect)) return true;
    }
    return false;
}

// Among the cameras that face the polygon's front, takes the one where its screen bounding
// rectangle is largest. The identity placement measures the polygon where it was built, not where
// it was moved. Areas of 120, 300 and 300 choose the second camera, since a tie does not replace
// the earlier one; with no facing camera the choice is null.
void SceneObject::ChooseTextureCamera(ObjectPolygon& polygon) {
    double best = 0;
    Camera* choice = nullptr;
    const Vec3& first = vertices[polygon.vertex[0]];
    const Vec3& normal = normals[polygon.normalIndex];
    for (int32_t i = 0; i < TextureCameras.Count(); ++i) {
        Camera* camera = TextureCameras[i];
        if (!(Dot(camera->RayToward(first).direction, normal) < 0)) continue;
        ViewRect bounds = PolygonScreenBounds(polygon, *camera, kIdentityTransform);
        double area = bounds.width * bounds.height;
        if (area > best) {
            best = area;
            choice = camera;
        }
    }
    polygon.textureCamera = choice;
}

ViewRect SceneObject::PolygonScreenBounds(const ObjectPolygon& polygon, const Camera& camera, const Transform& t) const {
    ViewRect bounds = kEmptyViewRect;
    for (int32_t i = 0; i < polygon.vertexCount; ++i)
        UnitePoint(bounds, camera.ProjectToScreen(ApplyToPoint(t, vertices[polygon.vertex[i]])));
    return bounds;
}

bool SceneObject::IsManipulateView(const Camera* camera) const { return camera && camera->kind == kManipulateCamera; }

namespace {

// The polygon's plane under the placement: {point, unit normal}.
Plane PlacedPlane(const SceneObject& owner, const ObjectPolygon& polygon, const Transform& t) {
    Plane plane = PlaneFromNormalAndPoint(owner.normals[polygon.normalIndex], owner.vertices[polygon.vertex[0]]);
    return TransformPlane(plane, t);
}

}  // namespace

// Ghosts and back faces are refused first, then the pointer must lie inside the projected corners,
// and last the ray is cut with the plane to get the distance that ranks this hit.
void SceneObject::PickPolygon(const ObjectPolygon& polygon, PickContext& context) {
    Camera* camera = context.camera;
    if (!camera || polygon.ghost) return;
    const Transform& t = IsManipulateView(camera) ? transform : kIdentityTransform;
    Plane plane = PlacedPlane(*this, polygon, t);
    Ray ray = camera->ScreenRay(context.point);
    if (!(Dot(plane.Normal(), ray.direction) < 0)) return;
    Vec3 projected[4];
    int32_t count = polygon.vertexCount > 4 ? 4 : polygon.vertexCount;
    for (int32_t i = 0; i < count; ++i) projected[i] = camera->ProjectToScreen(ApplyToPoint(t, vertices[polygon.vertex[i]]));
    if (!PointInPolygon(context.point, projected, count)) return;
    Vec3 hit;
    if (!RayHitsPlane(ray, plane, hit)) return;
    double d = camera->DistanceTo(hit);
    // A selected object wins over nearer unselected ones, wherever either
    // stands in the list; among equals the nearer wins.
    bool wins;
    // With an unselected object found at distance 5, a selected one at 9 replaces it, and a later
    // unselected one at 3 does not.
    if (!context.found) wins = true;
    else if (selected != context.found->selected) wins = selected;
    else wins = d < context.bestDistance;
    if (wins) {
        context.bestDistance = d;
        context.found = this;
        context.hitPoint = hit;
        context.hitKind = kHitPolygon;
    }
}

bool SceneObject::PolygonHitsRect(const ObjectPolygon& polygon, const Camera& camera, const ViewRect& rect) const {
    const Transform& t = IsManipulateView(&camera) ? transform : kIdentityTransform;
    Plane plane = PlacedPlane(*this, polygon, t);
    Vec3 first = ApplyToPoint(t, vertices[polygon.vertex[0]]);
    // A rectangle has no single pick ray, so facing is judged along the ray toward the first
    // corner.
    if (!(Dot(camera.RayToward(first).direction, plane.Normal()) < 0)) return false;
    int32_t count = polygon.vertexCount > 4 ? 4 : polygon.vertexCount;
    Vec3 projected[4];
    for (int32_t i = 0; i < count; ++i) projected[i] = camera.ProjectToScreen(ApplyToPoint(t, vertices[polygon.vertex[i]]));
    for (int32_t i = 0; i < count; ++i)
        if (SegmentHitsRect(projected[i], projected[(i + 1) % count], rect)) return true;
    return false;
}

// The polygons must be this object's own, since their indices are looked up in its vertices and
// normals. Being a reference, the array shows the result of BringMeshUpToDate to the loops.
void SceneObject::PickOutlineOrMesh(PickContext& context, bool valid, const GrowArray<ObjectPolygon>& polygons) {
    if (!visible || !context.camera) return;
    const bool manipulate = IsManipulateView(context.camera);
    if (context.mode == kPickRectangle) {
        bool hit = false;
        if (!manipulate) {
            hit = OutlineHitsRect(context.rect);
        } else if (valid) {
            BringMeshUpToDate();
            Camera* current = CurrentCamera() ? CurrentCamera() : context.camera;
            for (int32_t i = 0; i < polygons.Count() && !hit; ++i) hit = PolygonHitsRect(polygons[i], *current, context.rect);
        }
        // Called on a miss too, because a rectangle pick without toggle deselects what it does not
        // touch. An invalid solid counts as a miss in the manipulate view.
        ApplyRectanglePick(context, hit);
        return;
    }
    if (!manipulate) {
        // No distance is compared here, so with several outlines under the pointer the last one
        // visited stays as the result.
        if (OutlineHitsRect(context.camera->PipRect(context.point))) {
            context.found = this;
            context.hitKind = kHitOutline;
            context.hitPoint = context.point;
        }
    } else if (valid) {
        BringMeshUpToDate();
        for (int32_t i = 0; i < polygons.Count(); ++i) PickPolygon(polygons[i], context);
    }
}

void SceneObject::ApplyRectanglePick(PickContext& context, bool hit) {
    if (context.toggle) {
        if (hit) SetSelected(!selected);
    } else if (selected != hit) {
        SetSelected(hit);
    }
    if (selected) RequestUpdate(kUpdateSelection);
}

int32_t SceneObject::OutlineColour(bool valid) const {
    if (valid) return selected ? kSelectedValidColour : kValidColour;
    return selected ? kSelectedInvalidColour : kInvalidColour;
}

// Call once per object: the camera is appended without a check for duplicates.
void SceneObject::StartBuild(Camera* camera) {
    SetBuildCamera(camera);
    TextureCameras.Add(camera);
}

// Returns true when the event is consumed. A press on a handle of a selected object takes the
// state from 0 to 1, enough movement takes it to 2, and the release returns it to 0.
bool SceneObject::HandleDragEvent(CaptureTool* tool, int32_t message, const Vec3& point, int32_t undoName,
                                  bool releaseAlwaysEnds) {
    if (message != kButtonDown && message != kMouseMove && message != kButtonUp) return false;
    if (!visible || !buildCamera || CurrentCamera() != buildCamera) return false;
    switch (message) {
    case kButtonDown: {
        int32_t handle = selected ? HandleAt(point) : -1;
        if (handle < 0) return false;
        pressPoint = point;
        dragHandle = handle;
        HandlePosition(handleStart, handle);
        if (tool) tool->SetCaptureObject(this);
        buildCamera->SetAutoScroll(true);
        dragState = 1;
        lastPoint = point;
        return true;
    }
    case kMouseMove:
        if (dragState == 0) {
            if (!selected || HandleAt(point) < 0) return false;
            buildCamera->SetViewCursor(kHandleCursor);
            lastPoint = point;
            return true;
        }
        if (PointsDiffer(point, lastPoint)) {
            // Small movements do not start a drag, so a plain click leaves the handle alone. The
            // threshold shrinks as the view is magnified: a MoveRadius of 4 at zoom 2 gives 2.
            if (dragState == 1 && Distance(pressPoint, point) > CoreConfig().MoveRadius / buildCamera->zoom) {
                savedCursor = buildCamera->SetViewCursor(kDragCursor);
                cursorSaved = true;
                dragState = 2;
            }
            if (dragState == 2) {
                MoveHandle(dragHandle, point);
                if (Editor().runIdlePass) Editor().runIdlePass(true);
            }
            lastPoint = point;
        }
        return true;
    default:  // button up
        if (dragState == 0) return releaseAlwaysEnds;
        if (dragState == 2) {
            Vec3 final;
            HandlePosition(final, dragHandle);
            // The whole drag becomes one undo step from its start to its end, and a handle brought
            // back to its start records none.
            if (PointsDiffer(final, handleStart)) {
                BeginUndoStep(undoName);
                AddUndoAction(ObjectAction::MoveHandle(this, dragHandle, handleStart, final));
                CommitUndoStep(false);
            }
        }
        InvalidateObject();
        dragState = 0;
        buildCamera->SetAutoScroll(false);
        if (cursorSaved) buildCamera->SetViewCursor(savedCursor);
        cursorSaved = false;
        if (tool) tool->SetCaptureObject(nullptr);
        return true;
    }
}

// An object that returns false ends the pass, leaving those after it undrawn.
bool DrawAllObjects(const DrawContext& context) {
    Scene* scene = CurrentScene();
    if (!scene) return true;
    for (int32_t i = 0; i < scene->objects.Count(); ++i)
        if (!scene->objects[i]->Draw(context)) return false;
    return true;
}

void PickObjects(PickContext& context) {
    Scene* scene = CurrentScene();
    if (!scene) return;
    for (int32_t i = 0; i < scene->objects.Count(); ++i) {
        SceneObject* object = scene->objects[i];
        if (!object->visible || (context.onlyBuildCamera && object->buildCamera != context.camera)) continue;
        object->Pick(context);
    }
}

bool AnyObjectSelected() {
    Scene* scene = CurrentScene();
    return scene && scene->AnyObjectSelected();
}

void UpdateAllObjects(uint32_t bits) {
    Scene* scene = CurrentScene();
    if (!scene) return;
    for (int32_t i = 0; i < scene->objects.Count(); ++i) scene->objects[i]->Update(bits);
}

// The separate counts are discarded and the filled list's length is returned, because facing and
// ghosts decide how many polygons an object really adds.
int32_t CollectRenderPolygons(Scene& scene, Camera* camera, GrowArray<ObjectPolygon*>& list) {
    // The counts bring every mesh up to date before any polygon is taken.
    for (int32_t i = 0; i < scene.objects.Count(); ++i) scene.objects[i]->RenderPolygonCount(camera);
    list.SetSize(0);
    for (int32_t i = 0; i < scene.objects.Count(); ++i) scene.objects[i]->EmitRenderPolygons(camera, list);
    return list.Count();
}
