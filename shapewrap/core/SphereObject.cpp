/*
 * Derives a sphere from two handles on the build camera's image plane and keeps its outline, mesh
 * and bounds in step with them. Rebuild turns the handles into centre, radius, axis and tangent
 * point and marks the mesh stale; BringMeshUpToDate does the costly work later, when drawing,
 * picking, bounds or rendering needs polygons. Code that reads the mesh must call it first. The
 * build view shows the tangent circle and handles, the manipulate view the faces, with the ghost
 * copy left where the sphere was built.
 */
#include "shapewrap/core/SphereObject.h"

#include <cmath>

#include "shapewrap/core/Scene.h"
#include "shapewrap/core/Undo.h"

namespace {

int32_t SceneSegments() {
    Scene* scene = CurrentScene();
    return scene ? scene->CurveSegments() : 20;
}

}  // namespace

SphereObject::SphereObject() {
    Scene* scene = CurrentScene();
    SetName(scene ? scene->UniqueName(kSphereName).c_str() : CoreText(kSphereName));
}

// Puts the centre at the camera's distance D along the bisector of the two handle rays and takes
// the radius at which both rays touch the sphere. With D = 10 and 60 degrees between the rays, the
// half angle is 30 degrees, the radius 5, and the tangent point lies sqrt(100 - 25) = 8.66 along
// the first ray.
void SphereObject::Rebuild() {
    Camera* camera = buildCamera;
    if (!camera) return;
    const Vec3 eye = camera->Position();
    const double D = camera->distance;
    const Ray r0 = camera->ScreenRay(handles[0]), r1 = camera->ScreenRay(handles[1]);
    double cosine = Dot(r0.direction, r1.direction);
    // Rounding can push the product of two unit vectors just past 1, where acos gives no number. A
    // NaN passes both comparisons unchanged and is caught by the buildable test below.
    cosine = cosine < -1 ? -1 : cosine > 1 ? 1 : cosine;
    halfAngle = acos(cosine) / 2;
    radius = D * sin(halfAngle);
    Vec3 middle = Interpolate(PointOnRay(D, r0), PointOnRay(D, r1), 0.5);
    Vec3 centre = eye + D * Normalized(middle - eye);
    Vec3 direction = Cross(r0.direction, r1.direction);
    // Coincident handles give no plane of the two rays: the camera's up
    // axis stands in.
    if (NormalizeInPlace(direction) <= kGeometryTolerance) direction = Normalized(camera->placement.Y);
    axis = {centre, direction};
    tangent = PointOnRay(sqrt(fmax(0.0, D * D - radius * radius)), r0);
    // Handles that are not numbers build nothing.
    bool buildable = std::isfinite(radius) && std::isfinite(centre.x + centre.y + centre.z) &&
                     std::isfinite(direction.x + direction.y + direction.z);
    if (valid != buildable) {
        valid = buildable;
        RequestUpdate(kUpdateGeometry);
    }
    meshStale = true;
    textureCamerasStale = true;
}

// Vertices 0 and 1 are the poles, and ring k starts at n * (k - 1) + 2. For n = 20 there are 10
// bands, 9 * 20 + 2 = 182 vertices and 200 polygons, of which the 20 at each pole are triangles.
void SphereObject::BuildMesh(int32_t n) {
    if (n < 3) n = 3;
    const int32_t m = n / 2 < 2 ? 2 : n / 2;
    vertices.SetSize(n * (m - 1) + 2);
    normals.SetSize(n * m);
    polygons.SetSize(n * m);
    ghostPolygons.SetSize(n * m);
    Transform turn = kIdentityTransform;
    RotateAboutLine(turn, axis, 2 * kPi / n);

    // The seam meridian faces the build camera.
    const Vec3 eye = buildCamera ? buildCamera->Position() : axis.origin + kUnitZ;
    Vec3 u = Normalized(eye - FootOnLine(axis, eye));
    // The modulo joins the last segment to the seam: with n = 20, index(1, 20) is 2, the same
    // vertex as index(1, 0).
    auto index = [n, m](int32_t k, int32_t j) { return k == 0 ? 0 : k == m ? 1 : n * (k - 1) + 2 + (j % n); };
    for (int32_t k = 0; k <= m; ++k) {
        double a = k * kPi / m - kPi / 2;
        vertices[index(k, 0)] = axis.origin + (radius * sin(a)) * axis.direction + (radius * cos(a)) * u;
    }
    // The seam vertices must be in place first, as each further ring vertex is its neighbour
    // turned by one step.
    for (int32_t k = 1; k < m; ++k)
        for (int32_t j = 0; j + 1 < n; ++j) vertices[index(k, j + 1)] = ApplyToPoint(turn, vertices[index(k, j)]);

    for (int32_t k = 0; k < m; ++k)
        for (int32_t j = 0; j < n; ++j) {
            int32_t number = k * n + j;
            int32_t corners[4];
            int32_t count;
            if (k == 0) {
                corners[0] = index(0, j), corners[1] = index(1, j), corners[2] = index(1, j + 1);
                count = 3;
            } else if (k == m - 1) {
                corners[0] = index(k, j), corners[1] = index(m, j), corners[2] = index(k, j + 1);
                count = 3;
            } else {
                corners[0] = index(k, j), corners[1] = index(k + 1, j), corners[2] = index(k + 1, j + 1),
                corners[3] = index(k, j + 1);
                count = 4;
            }
            const Vec3& v0 = vertices[corners[0]];
            const Vec3& v1 = vertices[corners[1]];
            const Vec3& v2 = vertices[corners[2]];
            Vec3 normal = count == 3 ? Cross(v1 - v0, v2 - v0) : Cross(v2 - v0, vertices[corners[3]] - v1);
            normal = Normalized(normal);
            // Outward, whatever the winding.
            Vec3 centroid = (v0 + v1 + v2) / 3;
            normals[number] = FaceForward(normal, centroid - axis.origin);
            // Polygon, ghost and normal share one number, which lets EmitRenderPolygons pair them
            // by index.
            MakePolygon(polygons[number], this, count, corners, number);
            MakePolygon(ghostPolygons[number], this, count, corners, number);
            ghostPolygons[number].ghost = 1;
        }
    segments = n;
    rings = m;
    meshStale = false;
    // MakePolygon has cleared the texture cameras, so they must be chosen again.
    textureCamerasStale = true;
}

// The mesh comes first because building it marks the texture cameras stale. Comparing segment
// counts makes a change of the scene's quality take effect at the next use.
void SphereObject::BringMeshUpToDate() {
    if (!valid) return;
    int32_t n = SceneSegments();
    if (meshStale || n != segments || n / 2 != rings) BuildMesh(n);
    if (textureCamerasStale) {
        for (int32_t i = 0; i < polygons.Count(); ++i) ChooseTextureCamera(polygons[i]);
        textureCamerasStale = false;
    }
}

// Phase 0 starts the object; other phases first mark the previous shape for redraw. The handles
// take the left and right ends of the drag at its mean height: a drag from (10, 4) to (2, 8) gives
// (2, 6) and (10, 6).
void SphereObject::BuildFromDrag(Camera* camera, const Vec3& p, const Vec3& q, int32_t phase) {
    if (phase == 0) StartBuild(camera);
    else InvalidateObject();
    double middle = (p.y + q.y) / 2;
    handles[0] = {fmin(p.x, q.x), middle, 0};
    handles[1] = {fmax(p.x, q.x), middle, 0};
    Rebuild();
    InvalidateObject();
}

void SphereObject::MoveHandle(int32_t index, const Vec3& position) {
    if (index < 0 || index >= 2) return;
    InvalidateObject();
    handles[index] = {position.x, position.y, 0};
    Rebuild();
    InvalidateObject();
}

void SphereObject::MoveBy(const Vec3& offset) {
    InvalidateObject();
    for (Vec3& handle : handles) handle = {handle.x + offset.x, handle.y + offset.y, 0};
    Rebuild();
    InvalidateObject();
}

void SphereObject::HandlePosition(Vec3& position, int32_t index) {
    position = index >= 0 && index < 2 ? handles[index] : kZeroVector;
}

// The handles are screen points, so a change of view alters their rays and the sphere has to be
// derived again. The camera bit leaves the shape alone.
void SphereObject::Update(uint32_t bits) {
    if (bits & (kUpdateGeometry | kUpdateView | kUpdateFidelity)) {
        InvalidateObject();
        Rebuild();
        InvalidateObject();
    }
    if (bits & kUpdateCamera) textureCamerasStale = true;
}

bool SphereObject::EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t) {
    return HandleDragEvent(tool, message, point, kEditVertexStepName, false);
}

// ---- outline ------------------------------------------------------------------------

int32_t SphereObject::EdgeCount() { return valid ? (segments > 0 ? segments : SceneSegments()) : 0; }

// Gives one chord of the circle where sight lines from the eye touch the sphere, projected to the
// screen. With n = 20, edge 5 runs from 90 to 108 degrees. Both ends stay zero when the sphere is
// invalid or has no build camera.
void SphereObject::EdgeEnds(int32_t index, Vec3& a, Vec3& b) {
    a = b = kZeroVector;
    if (!valid || !buildCamera) return;
    int32_t n = EdgeCount();
    // The tangent circle: T turned about the line from the centre toward the
    // eye.
    Ray line = {axis.origin, UnitDirection(buildCamera->Position(), axis.origin)};
    Vec3 ends[2];
    for (int32_t e = 0; e < 2; ++e) {
        Transform turn = kIdentityTransform;
        RotateAboutLine(turn, line, (index + e) * 2 * kPi / n);
        ends[e] = buildCamera->ProjectToScreen(ApplyToPoint(turn, tangent));
    }
    a = ends[0];
    b = ends[1];
}

// ---- drawing, bounds, picking -------------------------------------------------------

bool SphereObject::Draw(const DrawContext& context) {
    Camera* camera = context.camera;
    if (!visible || !camera) return true;
    if (context.mode == kBuildCamera) {
        const int32_t colour = OutlineColour(valid);
        for (int32_t i = 0, n = EdgeCount(); i < n; ++i) {
            Vec3 a, b;
            EdgeEnds(i, a, b);
            camera->DrawLine(context, a, b, colour);
        }
        // The pips are left out while a handle is pressed or dragged.
        if (selected && camera == buildCamera && dragState == 0)
            for (const Vec3& handle : handles) camera->DrawPip(context, handle, 0, -1, colour);
    } else if (valid) {
        BringMeshUpToDate();
        if (context.sink) {
            context.sink->BeginFaces(context);
            for (int32_t i = 0; i < polygons.Count(); ++i) context.sink->Face(context, polygons[i]);
            if (ghost)
                for (int32_t i = 0; i < ghostPolygons.Count(); ++i) context.sink->Face(context, ghostPolygons[i]);
        }
    }
    return true;
}

void SphereObject::ScreenBounds(ViewRect& bounds, Camera* camera) {
    bounds = kEmptyViewRect;
    if (!visible || !camera || !valid) return;
    if (IsManipulateView(camera)) {
        BringMeshUpToDate();
        for (int32_t i = 0; i < polygons.Count(); ++i)
            bounds = UniteViewRects(bounds, PolygonScreenBounds(polygons[i], *camera, transform));
        if (ghost)
            for (int32_t i = 0; i < ghostPolygons.Count(); ++i)
                bounds = UniteViewRects(bounds, PolygonScreenBounds(ghostPolygons[i], *camera, kIdentityTransform));
        return;
    }
    for (int32_t i = 0, n = EdgeCount(); i < n; ++i) {
        Vec3 a, b;
        EdgeEnds(i, a, b);
        UnitePoint(bounds, a);
        UnitePoint(bounds, b);
    }
    if (camera == buildCamera && !ViewRectEmpty(bounds)) {
        // Leaves room for the pips, which reach past the outline: a PipSize of 6 at zoom 2 gives a
        // margin of 3.
        double grow = CoreConfig().PipSize / camera->zoom;
        bounds = InflateViewRect(bounds, grow, grow);
    }
}

void SphereObject::Pick(PickContext& context) { PickOutlineOrMesh(context, valid, polygons); }

// X follows the sphere's axis, turned toward the eye's side, and Y points from the axis to the
// eye. The frame describes the sphere as built, without its transform.
bool SphereObject::ConstraintFrame(Transform& frame) {
    frame = kIdentityTransform;
    if (!valid || !buildCamera) return false;
    Vec3 eye = buildCamera->Position();
    frame.X = FaceForward(axis.direction, eye - axis.origin);
    frame.Y = Normalized(eye - FootOnLine(axis, eye));
    frame.Z = Cross(frame.X, frame.Y);
    frame.T = axis.origin;
    return true;
}

// ---- render -------------------------------------------------------------------------

int32_t SphereObject::RenderPolygonCount(Camera*) {
    if (!valid || !visible) return 0;
    BringMeshUpToDate();
    return polygons.Count();
}

// Without a camera the whole mesh goes in, with no facing test and no ghosts. Otherwise the ghost
// is judged from the build camera and without the transform. The list receives pointers into this
// object's arrays, which a rebuild may invalidate.
void SphereObject::EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) {
    if (!valid || !visible) return;
    BringMeshUpToDate();
    Camera* ghostCamera = buildCamera ? buildCamera : camera;
    for (int32_t k = 0; k < polygons.Count(); ++k) {
        ObjectPolygon& polygon = polygons[k];
        if (!camera) {
            list.Add(&polygon);
            continue;
        }
        // Judged from each polygon's own corner, as for the box.
        const Vec3& first = vertices[polygon.vertex[0]];
        if (Dot(ApplyToDirection(transform, normals[k]), camera->RayToward(ApplyToPoint(transform, first)).direction) < 0)
            list.Add(&polygon);
        if (ghost && Dot(normals[k], ghostCamera->RayToward(first).direction) < 0) list.Add(&ghostPolygons[k]);
    }
}

void SphereObject::WorldBounds(Bounds3& bounds) {
    bounds = kEmptyBounds;
    if (!valid) return;
    BringMeshUpToDate();
    for (int32_t i = 0; i < vertices.Count(); ++i) ExtendBounds(bounds, ApplyToPoint(transform, vertices[i]));
}

// A sphere reaches one radius either side of its centre's depth, so no mesh is needed: a depth of
// -10 and a radius of 3 widen the range to -13 and -7. Largest is passed before smallest, the
// reverse of Scene::DepthRange.
void SphereObject::DepthRange(const Camera& camera, double& largest, double& smallest) {
    if (!valid) return;
    double c = SignedDepth(camera.ViewAxis(), ApplyToPoint(transform, axis.origin));
    if (c - radius < smallest) smallest = c - radius;
    if (c + radius > largest) largest = c + radius;
}
