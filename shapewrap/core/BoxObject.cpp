/*
 * Recovers a box in space from four picture points: one corner and the far ends of its three
 * edges. Each change to those points goes through Solve, which derives the box axes, the other
 * four picture corners and all eight vertices, or marks the box invalid. The build view draws and
 * edits the picture points, while other views, picking and rendering work from the vertices and
 * need a valid box. Changes are bracketed by InvalidateObject so that both the old and the new
 * extent are covered.
 */
#include "shapewrap/core/BoxObject.h"

#include "shapewrap/core/Scene.h"
#include "shapewrap/core/Undo.h"

// Faces: four corners, then the normal index.
const int32_t kBoxFaces[6][5] = {
    {0, 1, 5, 4, 5}, {1, 2, 6, 5, 0}, {2, 3, 7, 6, 2}, {3, 0, 4, 7, 3}, {4, 5, 6, 7, 1}, {0, 3, 2, 1, 4},
};
// Edges: always drawn, the two faces that share it, its two ends.
const int32_t kBoxEdges[12][5] = {
    {1, 0, 5, 0, 1}, {0, 1, 5, 1, 2}, {0, 2, 5, 2, 3}, {1, 3, 5, 3, 0}, {0, 0, 4, 4, 5}, {0, 1, 4, 5, 6},
    {0, 2, 4, 6, 7}, {0, 3, 4, 7, 4}, {1, 3, 0, 0, 4}, {0, 0, 1, 1, 5}, {0, 1, 2, 2, 6}, {0, 2, 3, 3, 7},
};
// Corner 0 and its neighbours along axes 0, 2 and 1. Only these are the user's input; corners 2,
// 5, 6 and 7 are results of the solver.
const int32_t kBoxHandleCorner[4] = {0, 1, 3, 4};

namespace {

// The view-plane line from a picture corner (centred coordinates) toward a
// vanishing point.
Ray VanishingLine(const Vec3& corner, const Vec3& vanishing) {
    return {corner, UnitDirection(vanishing, corner)};
}

// The closest point on the first line to the second; false for parallel
// lines.
bool MeetLines(const Ray& first, const Ray& second, Vec3& point) {
    Vec3 onSecond;
    return ClosestPoints(first, second, point, onSecond);
}

}  // namespace

BoxObject::BoxObject() {
    Scene* scene = CurrentScene();
    SetName(scene ? scene->UniqueName(kBoxName).c_str() : CoreText(kBoxName));
    vertices.SetSize(8);
    normals.SetSize(6);
    for (int32_t i = 0; i < 8; ++i) picture[i] = kZeroVector;
    for (int32_t i = 0; i < 3; ++i) axes[i] = kZeroVector;
    for (int32_t face = 0; face < 6; ++face) {
        MakePolygon(polygons[face], this, 4, kBoxFaces[face], kBoxFaces[face][4]);
        MakePolygon(ghostPolygons[face], this, 4, kBoxFaces[face], kBoxFaces[face][4]);
        // Same corners and normals as the solid face; the flag alone makes the painter use the
        // build camera and the unmoved vertices.
        ghostPolygons[face].ghost = 1;
    }
}

// ---- the solver -------------------------------------------------------------------

bool BoxObject::Solve() {
    bool wasValid = valid;
    valid = buildCamera && SolveCorners(*buildCamera);
    // Requested only when validity flips, so an update that solves again with the same outcome
    // asks for nothing further.
    if (valid != wasValid) RequestUpdate(kUpdateGeometry);
    textureCamerasStale = true;
    return valid;
}

// The steps of the solver; false leaves the box invalid and the corners as
// they were.
bool BoxObject::SolveCorners(Camera& camera) {
    const double f = camera.focal, D = camera.distance;
    const Vec3 o = camera.Offset();
    const Vec3 V0 = picture[0], V1 = picture[1], V3 = picture[3], V4 = picture[4];
    if (!(f > 0) || !PointsDiffer(V1, V0) || !PointsDiffer(V4, V0) || !PointsDiffer(V3, V0)) return false;
    // Image directions of the corner's edges and the junction they make.
    const Vec3 e[3] = {Normalized(V1 - V0), Normalized(V4 - V0), Normalized(V3 - V0)};
    // The signs tell which edge lies between the others. A fresh drag from (0, 0) to (4, 2) has
    // edges toward (2, 1), (0, 2) and (-2, 1), so g = -0.6 and h = k = 0.45, which gives junction
    // 1.
    const double g = Dot(e[0], e[2]), h = Dot(e[0], e[1]), k = Dot(e[1], e[2]);
    int junction;
    if (g < 0 && h < 0 && k < 0) junction = -1;
    else if (g < 0 && h >= 0 && k >= 0) junction = 1;
    else if (k < 0 && h >= 0 && g >= 0) junction = 0;
    else if ((h < 0 && k >= 0 && g >= 0) || (g > h && k > h)) junction = 2;
    else junction = (k >= h || g <= k) ? 1 : 0;

    // Planes through the eye and each edge's picture (camera space).
    auto ray = [&](const Vec3& p) { return Normalized({p.x - o.x, p.y - o.y, -f}); };
    const Vec3 d0 = ray(V0);
    // An edge in space lies in the plane through the eye and its drawn line, so axis i is
    // perpendicular to q_i. Axes 1 and 2 are also perpendicular to a0, which makes them q1 x a0
    // and q2 x a0. Requiring those two to be perpendicular leaves one quadratic condition on a0,
    // the matrix A below.
    const Vec3 q0 = Normalized(Cross(d0, ray(V1)));
    const Vec3 q1 = Normalized(Cross(d0, ray(V4)));
    const Vec3 q2 = Normalized(Cross(d0, ray(V3)));

    // a0 lies in plane 0 with (q1 x a0) . (q2 x a0) = 0: a0' A a0 = 0.
    Matrix3 A = SubtractMatrices(ScaleMatrix(kIdentityMatrix3, Dot(q1, q2)),
                                 ScaleMatrix(AddMatrices(OuterProduct(q1, q2), OuterProduct(q2, q1)), 0.5));
    // u lies in plane 0 and is parallel to the picture. w, below, lies in plane 0 too and is
    // perpendicular to Au, so the mixed term vanishes and a0 = alpha u + beta w only has to
    // satisfy alpha² s + beta² t = 0.
    const Vec3 u = Normalized(Cross(q0, {0, 0, -1}));
    const Vec3 Au = MultiplyMatrix(A, u);
    Vec3 candidates[2];
    int candidateCount = 0;
    const Vec3 AuDirection = Normalized(Au);
    const Vec3 w = Normalized(Cross(q0, Au));
    // In these degenerate cases u . Au is zero, so u itself solves the condition and is the only
    // candidate.
    if (PointsEqual(AuDirection, q0) || PointsEqual(AuDirection, -q0) || PointsEqual(w, u) || PointsEqual(w, -u)) {
        candidates[candidateCount++] = u;
    } else {
        // u and w are conjugate under A: a0 = alpha u + beta w.
        const double s = Dot(u, Au), t = Dot(w, MultiplyMatrix(A, w));
        // Equal signs leave no real solution; the small margin admits rounding noise. With s = 4
        // and t = -1, alpha is 1 and beta 2, and 1 x 4 + 4 x (-1) = 0.
        if (s * t > 1e-6) return false;
        const double alpha = sqrt(fabs(t)), beta = sqrt(fabs(s));
        candidates[candidateCount++] = Normalized(alpha * u + beta * w);
        candidates[candidateCount++] = Normalized(alpha * u - beta * w);
    }

    // Frames, each axis along its drawn edge.
    Vec3 solutions[2][3];
    int solutionCount = 0;
    for (int c = 0; c < candidateCount; ++c) {
        Vec3 a[3] = {candidates[c], Normalized(Cross(q1, candidates[c])), Normalized(Cross(q2, candidates[c]))};
        if (Dot(Cross(a[0], a[1]), a[2]) < 0) a[2] = -a[2];
        bool rejected = false;
        // Catches cross products that collapsed to nothing and, through the negated comparison,
        // NaN.
        for (int i = 0; i < 3; ++i) rejected |= !(Length(a[i]) >= kGeometryTolerance);
        for (int i = 0; i < 3 && !rejected; ++i)
            rejected |= !(fabs(Dot(a[i], a[(i + 1) % 3])) < kGeometryTolerance);
        if (rejected) {
            // A bad first candidate fails the whole solve, while a bad second one just leaves a
            // single solution.
            if (c == 0) return false;
            break;
        }
        for (int i = 0; i < 3; ++i) {
            // The picture direction of a line along a[i] through the
            // corner's ray: its x, y scaled by f plus its z times the
            // corner's centred position.
            Vec3 image = {a[i].x * f + a[i].z * (V0.x - o.x), a[i].y * f + a[i].z * (V0.y - o.y), 0};
            // An axis and its opposite fit the same plane, so the sign comes from the direction in
            // which the edge was drawn.
            if (Dot(image, e[i]) < 0) a[i] = -a[i];
            solutions[solutionCount][i] = a[i];
        }
        ++solutionCount;
    }
    int chosen = 0;
    if (solutionCount == 0) return false;
    // The same drawing can be read as two boxes in depth; the junction picks one. Junction 1
    // selects {1, 0, 1}: axes 0 and 2 recede from the viewer and axis 1 does not. A single
    // solution is taken without this test.
    if (solutionCount == 2) {
        // Which axes run away from the viewer, by junction class.
        static const int kPatterns[4][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
        const int* pattern = kPatterns[junction + 1];
        chosen = -1;
        for (int sIndex = 0; sIndex < 2 && chosen < 0; ++sIndex) {
            bool match = true;
            for (int i = 0; i < 3; ++i) match &= (Dot(solutions[sIndex][i], d0) > 0 ? 1 : 0) == pattern[i];
            if (match) chosen = sIndex;
        }
        if (chosen < 0) return false;
    }
    const Vec3* a = solutions[chosen];
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (PointsEqual(a[i], a[j])) return false;

    // The other picture corners through the vanishing points.
    Vec3 vanishing[3];
    for (int i = 0; i < 3; ++i) {
        // An axis parallel to the picture plane has no vanishing point, and the corners below
        // can't be found without one. Otherwise it is where the axis direction through the eye
        // meets z = -f: f = 100 and (0.6, 0, -0.8) give x = 75.
        if (a[i].z == 0) return false;
        vanishing[i] = {-f * a[i].x / a[i].z, -f * a[i].y / a[i].z, 0};
        if (!(fabs(vanishing[i].x) < kHuge && fabs(vanishing[i].y) < kHuge)) return false;
    }
    Vec3 c[8];
    for (int i = 0; i < 8; ++i) c[i] = {picture[i].x - o.x, picture[i].y - o.y, 0};
    // Each unknown corner is where two edge lines cross. Corner 6 needs 5 and 7, so it comes after
    // them.
    if (!MeetLines(VanishingLine(c[1], vanishing[1]), VanishingLine(c[4], vanishing[0]), c[5])) return false;
    if (!MeetLines(VanishingLine(c[3], vanishing[1]), VanishingLine(c[4], vanishing[2]), c[7])) return false;
    if (!MeetLines(VanishingLine(c[7], vanishing[0]), VanishingLine(c[5], vanishing[2]), c[6])) return false;
    if (!MeetLines(VanishingLine(c[3], vanishing[0]), VanishingLine(c[1], vanishing[2]), c[2])) return false;
    Vec3 newPicture[8];
    for (int i = 0; i < 8; ++i) newPicture[i] = {c[i].x + o.x, c[i].y + o.y, 0};
    // The input corners are copied back exactly, so that repeated solves don't let rounding in the
    // offset shift them.
    for (int32_t corner : kBoxHandleCorner) newPicture[corner] = picture[corner];

    // The corners in space, each from a known corner along an axis
    // to the camera ray through its picture.
    Vec3 world[3];
    for (int i = 0; i < 3; ++i) world[i] = Normalized(ApplyToDirection(camera.placement, a[i]));
    Vec3 P[8];
    // The picture fixes the box only up to scale; placing corner 0 by the camera's distance
    // settles its size.
    P[0] = PointOnRay(D, camera.ScreenRay(newPicture[0]));
    struct Step {
        int from, to;
        Vec3 along;
    };
    // The order matters: each step starts from a corner that an earlier one has placed.
    const Step steps[7] = {{0, 1, world[0]}, {1, 2, world[2]}, {2, 3, -world[0]}, {0, 4, world[1]},
                           {4, 5, world[0]}, {5, 6, world[2]}, {6, 7, -world[0]}};
    for (const Step& step : steps)
        if (!RayMeetsLine({P[step.from], step.along}, camera.ScreenRay(newPicture[step.to]), P[step.to]))
            return false;

    // Members are written only here, past the last failure exit, so a failed solve leaves picture,
    // vertices, axes and normals untouched.
    for (int i = 0; i < 8; ++i) {
        picture[i] = newPicture[i];
        vertices[i] = P[i];
    }
    for (int i = 0; i < 3; ++i) {
        axes[i] = world[i];
        // The axes point away from corner 0, so they are the outward normals of the three faces
        // opposite it; the negatives belong to the faces that meet there.
        normals[i] = world[i];
        normals[i + 3] = -world[i];
    }
    return true;
}

void BoxObject::BuildFromDrag(Camera* camera, const Vec3& p, const Vec3& q, int32_t phase) {
    if (phase == 0) StartBuild(camera);
    else InvalidateObject();
    double left = fmin(p.x, q.x), right = fmax(p.x, q.x), bottom = fmin(p.y, q.y), top = fmax(p.y, q.y);
    double width = right - left;
    // The corner sits a quarter of the width below the middle of the lower
    // side; its vertical edge is as tall as the drag.
    picture[1] = {right, bottom, 0};
    picture[3] = {left, bottom, 0};
    // A drag from (0, 0) to (4, 2) puts corner 0 at (2, -1) and corner 4 at (2, 1). A drag without
    // width or height makes input corners coincide, and Solve then reports the box invalid.
    picture[0] = {left + width / 2, bottom - width / 4, 0};
    picture[4] = {picture[0].x, picture[0].y + (top - bottom), 0};
    Solve();
    InvalidateObject();
}

// ---- handles and edges --------------------------------------------------------------

void BoxObject::MoveHandle(int32_t index, const Vec3& position) {
    if (index < 0 || index >= 4) return;
    InvalidateObject();
    picture[kBoxHandleCorner[index]] = {position.x, position.y, 0};
    Solve();
    InvalidateObject();
}

void BoxObject::MoveBy(const Vec3& offset) {
    InvalidateObject();
    // Only the input corners move; Solve works out the others, since perspective doesn't shift
    // them by the same offset.
    for (int32_t corner : kBoxHandleCorner) {
        picture[corner].x += offset.x;
        picture[corner].y += offset.y;
    }
    Solve();
    InvalidateObject();
}

void BoxObject::HandlePosition(Vec3& position, int32_t index) {
    position = index >= 0 && index < 4 ? picture[kBoxHandleCorner[index]] : kZeroVector;
}

void BoxObject::Update(uint32_t bits) {
    if (bits & (kUpdateGeometry | kUpdateView)) {
        InvalidateObject();
        Solve();
        InvalidateObject();
    }
    if (bits & kUpdateCamera) textureCamerasStale = true;
}

// An edge is hidden only when both of its faces turn away. Its first end lies on both faces, so
// one ray from the camera judges them both. This uses the box as built, without the transform.
bool BoxObject::EdgeVisible(int32_t edge, const Camera& camera) const {
    Vec3 toward = camera.RayToward(vertices[kBoxEdges[edge][3]]).direction;
    bool away1 = Dot(normals[kBoxFaces[kBoxEdges[edge][1]][4]], toward) > 0;
    bool away2 = Dot(normals[kBoxFaces[kBoxEdges[edge][2]][4]], toward) > 0;
    return !(away1 && away2);
}

void BoxObject::ListEdges() {
    edgeListCount_ = 0;
    for (int32_t edge = 0; edge < 12; ++edge) {
        // An invalid box shows only the three edges at corner 0, whose ends are all input corners;
        // the remaining picture corners may be left over from an earlier solve.
        bool show = valid ? (kBoxEdges[edge][0] || (buildCamera && EdgeVisible(edge, *buildCamera))) : kBoxEdges[edge][0];
        if (show) edgeList_[edgeListCount_++] = edge;
    }
}

int32_t BoxObject::EdgeCount() {
    ListEdges();
    return edgeListCount_;
}

void BoxObject::EdgeEnds(int32_t index, Vec3& a, Vec3& b) {
    // The index counts shown edges, not table rows, so the list is refreshed to match the box as
    // it stands now.
    ListEdges();
    if (index < 0 || index >= edgeListCount_) {
        a = b = kZeroVector;
        return;
    }
    a = picture[kBoxEdges[edgeList_[index]][3]];
    b = picture[kBoxEdges[edgeList_[index]][4]];
}

bool BoxObject::EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t) {
    return HandleDragEvent(tool, message, point, kEditBoxStepName, true);
}

// ---- drawing, bounds, picking -------------------------------------------------------

void BoxObject::RefreshTextureCameras() {
    if (!valid || !textureCamerasStale) return;
    for (ObjectPolygon& polygon : polygons) ChooseTextureCamera(polygon);
    textureCamerasStale = false;
}

bool BoxObject::Draw(const DrawContext& context) {
    Camera* camera = context.camera;
    if (!visible || !camera) return true;
    if (context.mode == kBuildCamera) {
        const int32_t colour = OutlineColour(valid);
        const bool inBuild = camera == buildCamera;
        for (int32_t edge = 0; edge < 12; ++edge) {
            bool show = (kBoxEdges[edge][0] && inBuild) || (valid && EdgeVisible(edge, *camera));
            if (!show) continue;
            int32_t from = kBoxEdges[edge][3], to = kBoxEdges[edge][4];
            // In its own build view the outline uses the picture points directly, which keeps it
            // on the handles and lets an invalid box be drawn. Other cameras must project the
            // vertices.
            if (inBuild) camera->DrawLine(context, picture[from], picture[to], colour);
            else camera->DrawLine(context, camera->ProjectToScreen(vertices[from]), camera->ProjectToScreen(vertices[to]), colour);
        }
        if (selected && inBuild && dragState == 0)
            for (int32_t corner : kBoxHandleCorner) camera->DrawPip(context, picture[corner], 0, -1, colour);
    } else if (valid) {
        // Faces carry their texture camera with them, so the choice has to be current before they
        // are passed on.
        RefreshTextureCameras();
        if (context.sink) {
            context.sink->BeginFaces(context);
            for (const ObjectPolygon& polygon : polygons) context.sink->Face(context, polygon);
            if (ghost)
                for (const ObjectPolygon& polygon : ghostPolygons) context.sink->Face(context, polygon);
        }
    }
    return true;
}

void BoxObject::ScreenBounds(ViewRect& bounds, Camera* camera) {
    bounds = kEmptyViewRect;
    if (!visible || !camera) return;
    const bool inBuild = camera == buildCamera;
    if (valid) {
        if (IsManipulateView(camera)) {
            for (int32_t i = 0; i < 8; ++i) UnitePoint(bounds, camera->ProjectToScreen(ApplyToPoint(transform, vertices[i])));
            if (ghost && buildCamera)
                for (int32_t i = 0; i < 8; ++i) UnitePoint(bounds, buildCamera->ProjectToScreen(vertices[i]));
        } else {
            for (int32_t i = 0; i < 8; ++i) UnitePoint(bounds, camera->ProjectToScreen(vertices[i]));
        }
    } else if (inBuild) {
        for (int32_t corner : kBoxHandleCorner) UnitePoint(bounds, picture[corner]);
    }
    if (inBuild && !ViewRectEmpty(bounds)) {
        // Leaves room for the handles. PipSize is divided by the zoom to give screen units: 6 at
        // zoom 2 comes to 3.
        double grow = CoreConfig().PipSize / camera->zoom;
        bounds = InflateViewRect(bounds, grow, grow);
    }
}

void BoxObject::Pick(PickContext& context) {
    if (!visible || !context.camera) return;
    const bool manipulate = IsManipulateView(context.camera);
    if (context.mode == kPickRectangle) {
        bool hit = false;
        if (!manipulate) {
            hit = OutlineHitsRect(context.rect);
        } else if (valid) {
            Camera* current = CurrentCamera() ? CurrentCamera() : context.camera;
            for (int32_t i = 0; i < 6 && !hit; ++i) hit = PolygonHitsRect(polygons[i], *current, context.rect);
        }
        ApplyRectanglePick(context, hit);
        return;
    }
    if (!manipulate) {
        if (OutlineHitsRect(context.camera->PipRect(context.point))) {
            context.found = this;
            context.hitKind = kHitOutline;
            context.hitPoint = context.point;
        }
    } else if (valid) {
        for (const ObjectPolygon& polygon : polygons) PickPolygon(polygon, context);
    }
}

bool BoxObject::ConstraintFrame(Transform& frame) {
    frame = kIdentityTransform;
    if (!valid || !buildCamera) return false;
    Vec3 centre = kZeroVector;
    for (int32_t i = 0; i < 8; ++i) centre = centre + vertices[i] / 8;
    Vec3 toward = buildCamera->Position() - centre;
    frame.X = FaceForward(axes[0], toward);
    frame.Y = FaceForward(axes[1], toward);
    // Taken from X and Y after they are turned, so the frame stays right-handed whichever way they
    // face. On failure the caller gets the identity.
    frame.Z = Cross(frame.X, frame.Y);
    frame.T = centre;
    return true;
}

// ---- render -------------------------------------------------------------------------

int32_t BoxObject::RenderPolygonCount(Camera*) { return valid && visible ? 6 : 0; }

void BoxObject::EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) {
    if (!valid || !visible) return;
    RefreshTextureCameras();
    for (int32_t k = 0; k < 6; ++k) {
        ObjectPolygon& polygon = polygons[k];
        // Without a camera there is nothing to judge facing by: all six solid faces are listed and
        // no ghosts. The list holds pointers into this box, so it must not outlive it.
        if (!camera) {
            list.Add(&polygon);
            continue;
        }
        // Each face is judged from its own corner: one direction for all
        // would drop faces that perspective shows nearly edge-on.
        const Vec3& first = vertices[polygon.vertex[0]];
        Vec3 placed = ApplyToPoint(transform, first);
        if (Dot(ApplyToDirection(transform, normals[polygon.normalIndex]), camera->RayToward(placed).direction) < 0)
            list.Add(&polygon);
        // The ghost stands as built and is seen through the build camera.
        Camera* ghostCamera = buildCamera ? buildCamera : camera;
        if (ghost && Dot(normals[polygon.normalIndex], ghostCamera->RayToward(first).direction) < 0)
            list.Add(&ghostPolygons[k]);
    }
}

void BoxObject::WorldBounds(Bounds3& bounds) {
    bounds = kEmptyBounds;
    if (!valid) return;
    for (int32_t i = 0; i < 8; ++i) ExtendBounds(bounds, ApplyToPoint(transform, vertices[i]));
}

void BoxObject::DepthRange(const Camera& camera, double& largest, double& smallest) {
    // The range is only widened, never reset, so the caller sets the start values and can pass the
    // same pair through several objects. An invalid box adds nothing.
    if (!valid) return;
    const Ray axis = camera.ViewAxis();
    for (int32_t i = 0; i < 8; ++i) {
        double depth = SignedDepth(axis, ApplyToPoint(transform, vertices[i]));
        if (depth < smallest) smallest = depth;
        if (depth > largest) largest = depth;
    }
}
