/*
 * Turns a base ellipse and a profile curve, drawn in one camera's view plane, into a solid of
 * revolution, and draws, picks, edits and renders it. A change to either goes through Rebuild,
 * which solves the axis and vertices at once but only marks the mesh and texture cameras stale;
 * BringMeshUpToDate makes those when a view or render asks. The flag valid says whether the last
 * solution held: without it build views show the flat outline, and no mesh is drawn or rendered.
 * Edits to existing geometry invalidate the object's area before and after the change, so that old
 * and new places are both repainted.
 */
#include "shapewrap/core/CylinderObject.h"

#include <cmath>

#include "shapewrap/core/Scene.h"
#include "shapewrap/core/Undo.h"

namespace {

constexpr double kAlongSightLimit = 0.97;  // |cos| of the axis to the line of sight
constexpr double kRadiusTolerance = 0.01;  // world units

int32_t SceneCurveSegments() {
    Scene* scene = CurrentScene();
    return scene ? scene->CurveSegments() : 20;
}

int32_t SceneProfileSteps() {
    Scene* scene = CurrentScene();
    return scene ? scene->ProfileSegments() : 16;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

CylinderObject::CylinderObject() {
    Scene* scene = CurrentScene();
    SetName(scene ? scene->UniqueName(kCylinderName).c_str() : CoreText(kCylinderName));
}

// ---- geometry -----------------------------------------------------------------------

void CylinderObject::Rebuild() {
    bool solved = false;
    if (buildCamera) {
        ellipse.camera = buildCamera;
        solved = SolveGeometry();
    }
    // The request goes out only when validity flips. Update answers kUpdateGeometry with another
    // Rebuild, so asking on each call could keep itself going.
    if (valid != solved) {
        valid = solved;
        RequestUpdate(kUpdateGeometry);
    }
    meshStale = true;
    textureCamerasStale = true;
}

bool CylinderObject::SolveGeometry() {
    Camera& camera = *buildCamera;
    const Vec3 eye = camera.Position();
    int32_t n = SceneCurveSegments();
    if (n < 4) n = 4;
    // The count must be even, because column n / 2 is the solid's second side and the two arcs
    // between the sides get n / 2 steps each; 5 becomes 6.
    n += n & 1;
    profileSteps = SceneProfileSteps();
    // The outline is sampled before the first refusal, since EdgeCount and EdgeEnds still need it
    // when no solid comes out.
    profile.Tessellate(outline, profileSteps);
    segments = n;
    profileSegments = outline.Count() - 1;
    if (profileSegments < 1) return false;
    const int32_t s = profileSegments;
    // One column of s + 1 outline points for each of the n turns, plus the two cap centres at 0
    // and 1: n = 20 and s = 16 give 342 vertices.
    vertices.SetSize(n * (s + 1) + 2);

    Ray rays[2];
    Vec3 candidates[2];
    double scale = 0;
    const int32_t count = ellipse.Pose(rays, candidates, scale);
    // An axis too close to the line of sight is refused, whichever sign the normal has. The
    // comparison is negated so that a NaN is refused too.
    if (count == 0 || !(fabs(Dot(candidates[0], rays[0].direction)) < kAlongSightLimit)) return false;

    // The direction in which the profile was drawn, in world space.
    const Vec3 drawn = profile.Anchor(profile.Count() - 1).position - profile.Anchor(0).position;
    const Vec3 g = ApplyToDirection(camera.placement, Normalized(drawn));
    // Pose leaves the sign of a normal open; from here on it points the way the profile was drawn,
    // from base to top, which the cap normals and the facing tests rely on.
    for (int32_t i = 0; i < count; ++i)
        if (Dot(candidates[i], g) < 0) candidates[i] = -candidates[i];

    int32_t chosen = 0;
    if (count == 2) {
        // Two orientations can give the same picture, and the side on which Q1 lies settles which
        // is meant. With Q1 on the drawn side of the centre (u against g) the candidate with the
        // smaller product with v is taken, otherwise the one with the larger; v runs against the
        // sight line through the ellipse's centre.
        const Vec3 u = ApplyToDirection(camera.placement, Normalized(ellipse.centre - ellipse.Q[1]));
        const Vec3 v = -camera.ScreenRay(ellipse.centre).direction;
        const double d0 = Dot(v, candidates[0]), d1 = Dot(v, candidates[1]);
        if (Dot(u, g) < 0) chosen = d0 < d1 ? 0 : 1;
        else chosen = d1 < d0 ? 0 : 1;
    }
    // The picture alone leaves size and depth open; putting the centre at the camera's distance
    // along its ray fixes both.
    const Vec3 C = PointOnRay(camera.distance, rays[chosen]);
    const Vec3 normal = candidates[chosen];
    if (!Finite(C) || !Finite(normal)) return false;
    axis = {C, normal};
    const Plane basePlane = PlaneFromNormalAndPoint(normal, C);

    const Ray r0 = camera.ScreenRay(outline[0]);
    // Rounding can carry a dot product of unit vectors past 1.
    double cosine = Dot(rays[chosen].direction, r0.direction);
    cosine = cosine < -1 ? -1 : cosine > 1 ? 1 : cosine;
    outlineAngle = acos(cosine);

    const double d = fabs(DistanceToPlane(basePlane, eye));
    Vec3 P;
    // With the eye in the base plane the ray through the outline's start has no usable hit on it,
    // so the point of that ray nearest to C is taken instead.
    if (d < kGeometryTolerance) {
        P = FootOnLine(r0, C);
    } else {
        if (!RayHitsPlane(r0, basePlane, P)) return false;
        // d / scale is the circle's radius, and the outline must start on that circle. For d = 10
        // and scale = 5 the radius is 2, so a hit 2.02 from C is refused; a NaN fails as well.
        if (!(fabs(d / scale - Distance(P, C)) <= kRadiusTolerance)) return false;
    }

    const Plane profilePlane = PlaneThroughPoints(C, C + normal, P);
    const Vec3 profileNormal = Normalized(profilePlane.Normal());
    // Without a normal, P lies on the axis and spans no plane with it, so there is nothing to
    // turn.
    if (IsZero(profileNormal)) return false;
    // This plane holds the axis and stands square to the profile plane, so the signed depth of an
    // outline point tells on which side of the axis it lies.
    const Ray sidePlane = {C, Normalized(Cross(profileNormal, normal))};  // {point, normal}
    turnSign = Dot(Normalized(C - eye), profileNormal) >= 0 ? 2 : -2;
    // In perspective the two visible sides are not half a turn apart, so the second side is placed
    // at pi plus or minus twice the outline angle. With an angle of 0.1 and turnSign 2, half is
    // about 3.342.
    const double half = turnSign * outlineAngle + kPi;

    largestRadius = 0;
    double firstSide = 0;
    for (int32_t k = 0; k <= s; ++k) {
        Vec3 hit;
        if (!RayHitsPlane(camera.ScreenRay(outline[k]), profilePlane, hit) || !Finite(hit)) return false;
        // Column 0 is the drawn outline itself, carried back along its sight rays into the plane
        // through the axis; the other columns are turned copies of it.
        vertices[VertexIndex(k, 0)] = hit;
        const double radius = DistanceToLine(axis, hit);
        if (radius > largestRadius) largestRadius = radius;
        const double sideOf = SignedDepth(sidePlane, hit);
        if (k == 0) firstSide = sideOf;
        else if (sideOf * firstSide < 0) return false;  // the outline crosses the axis
    }
    vertices[0] = C;
    vertices[1] = FootOnLine(axis, vertices[VertexIndex(s, 0)]);

    Transform forward = kIdentityTransform, backward = kIdentityTransform;
    // Both transforms turn the same way round and differ only in step. For half = 3.342 and n = 20
    // the first ten steps are about 0.334 each and the rest about 0.294, which together make a
    // full turn.
    RotateAboutLine(forward, axis, half / (n / 2));
    RotateAboutLine(backward, axis, (2 * kPi - half) / (n / 2));
    // Each column is turned from the one before it, so the order matters. The turn from column n -
    // 1 back to column 0 is not stored; the mesh closes it by index.
    for (int32_t j = 1; j < n; ++j) {
        const Transform& turn = j <= n / 2 ? forward : backward;
        for (int32_t k = 0; k <= s; ++k) vertices[VertexIndex(k, j)] = ApplyToPoint(turn, vertices[VertexIndex(k, j - 1)]);
    }

    // A cap is turned away when its outward normal, -normal for the base and normal for the top,
    // points along the sight ray to its centre. EdgeCount then gives it only half its rim.
    baseTurnedAway = Dot(camera.RayToward(vertices[0]).direction, -normal) > 0;
    topTurnedAway = Dot(camera.RayToward(vertices[1]).direction, normal) > 0;
    // When the last column is farther from the eye than column 1, the arc that starts at column 0
    // is the near one; EdgeEnds shows that arc of a cap that is turned away.
    baseNearHalfAtZero = Distance(eye, vertices[VertexIndex(0, n - 1)]) > Distance(eye, vertices[VertexIndex(0, 1)]);
    topNearHalfAtZero = Distance(eye, vertices[VertexIndex(s, n - 1)]) > Distance(eye, vertices[VertexIndex(s, 1)]);
    return true;
}

void CylinderObject::BuildMesh() {
    const int32_t n = segments, s = profileSegments;
    // s rings of n quads plus a fan of n triangles for each cap: s = 16 and n = 20 give 360
    // polygons.
    const int32_t total = (s + 2) * n;
    polygons.SetSize(total);
    ghostPolygons.SetSize(total);
    normals.SetSize(total);
    int32_t number = 0;
    auto add = [&](int32_t count, const int32_t* corners, const Vec3& normal) {
        normals[number] = normal;
        MakePolygon(polygons[number], this, count, corners, number);
        // A polygon, its ghost twin and its normal share one number, and EmitRenderPolygons relies
        // on the three arrays running in parallel.
        MakePolygon(ghostPolygons[number], this, count, corners, number);
        ghostPolygons[number].ghost = 1;
        ++number;
    };
    for (int32_t k = 0; k < s; ++k)
        for (int32_t j = 0; j < n; ++j) {
            const int32_t next = (j + 1) % n;
            if (k == 0) {
                // The base fan runs from next to j and the top fan from j to next, so that the two
                // caps, which face opposite ways, are wound oppositely as well.
                const int32_t corners[3] = {0, VertexIndex(0, next), VertexIndex(0, j)};
                add(3, corners, -axis.direction);
            }
            const int32_t corners[4] = {VertexIndex(k, j), VertexIndex(k, next), VertexIndex(k + 1, next),
                                        VertexIndex(k + 1, j)};
            const Vec3& origin = vertices[corners[0]];
            add(4, corners, Normalized(Cross(vertices[corners[1]] - origin, vertices[corners[3]] - origin)));
            if (k == s - 1) {
                const int32_t top[3] = {1, VertexIndex(s, j), VertexIndex(s, next)};
                add(3, top, axis.direction);
            }
        }
    meshStale = false;
    textureCamerasStale = true;
}

void CylinderObject::BringMeshUpToDate() {
    // The order matters: Rebuild can change valid and marks the mesh stale, and BuildMesh marks
    // the texture cameras stale because its polygons are new. Callers must test valid again
    // afterwards, as a mesh that was good before the call may be refused now.
    if (segments != SceneCurveSegments() || profileSteps != SceneProfileSteps()) Rebuild();
    if (!valid) return;
    if (meshStale) BuildMesh();
    if (textureCamerasStale) {
        for (int32_t i = 0; i < polygons.Count(); ++i) ChooseTextureCamera(polygons[i]);
        textureCamerasStale = false;
    }
}

// ---- handles ------------------------------------------------------------------------

void CylinderObject::BuildFromDrag(Camera* camera, const Vec3& p, const Vec3& q, int32_t phase) {
    if (phase == 0) {
        StartBuild(camera);
        ellipse.camera = camera;
    } else {
        InvalidateObject();
    }
    // Sorting the corners makes the result the same for whichever direction the drag takes. A drag
    // from (0,0) to (8,10) gives diameter ends (0,0) and (8,0), the third handle at (4,-2) and a
    // profile from (8,0) up to (8,10).
    const double xl = fmin(p.x, q.x), xr = fmax(p.x, q.x), yb = fmin(p.y, q.y), yt = fmax(p.y, q.y);
    const double w = xr - xl;
    ellipse.Fit({xl, yb, 0}, {xl + w / 2, yb - w / 4, 0}, {xr, yb, 0});
    profile.Reset({xr, yb, 0}, {xr, yt, 0});
    Rebuild();
    InvalidateObject();
}

void CylinderObject::MoveHandle(int32_t index, const Vec3& position) {
    if (index < 0 || index >= HandleCount()) return;
    InvalidateObject();
    if (index < 3) ellipse.MoveHandle(index, position);
    // Handle 2 passes both tests: it is the ellipse's end Q2 and the profile's anchor 0 at once,
    // and the two must move together or the outline no longer starts on the base circle.
    if (index > 1) profile.SetPosition(index - 2, position);
    Rebuild();
    InvalidateObject();
}

void CylinderObject::MoveBy(const Vec3& offset) {
    InvalidateObject();
    ellipse.MoveBy(offset);
    profile.MoveBy(offset);
    Rebuild();
    InvalidateObject();
}

void CylinderObject::HandlePosition(Vec3& position, int32_t index) {
    if (index >= 0 && index < 3) position = ellipse.Q[index];
    else if (index >= 3 && index < HandleCount()) position = profile.Anchor(index - 2).position;
    else position = kZeroVector;
}

int32_t CylinderObject::HandleKind(int32_t index) {
    // The ellipse's handles and the profile's last anchor are of kind 0; only anchors between the
    // profile's ends tell corner (1) from smooth (2).
    if (index < 3 || index >= HandleCount() - 1) return 0;
    return profile.Anchor(index - 2).corner ? 1 : 2;
}

void CylinderObject::Update(uint32_t bits) {
    if (bits & (kUpdateGeometry | kUpdateView | kUpdateFidelity)) {
        InvalidateObject();
        Rebuild();
        InvalidateObject();
    }
    // A camera change leaves the geometry as it is, so only the choice of texture cameras is put
    // off to the next use of the mesh.
    if (bits & kUpdateCamera) textureCamerasStale = true;
}

// ---- the anchor tools ---------------------------------------------------------------

bool CylinderObject::Refuse(int32_t messageId) {
    ShowObjectWarning(*buildCamera, messageId);
    return false;
}

int32_t CylinderObject::MissMessage(int32_t toolId, const Vec3& point) {
    Scene* scene = CurrentScene();
    for (int32_t i = 0; scene && i < scene->objects.Count(); ++i) {
        SceneObject* other = scene->objects[i];
        // Only a visible object that is not selected can explain the miss: the user has probably
        // aimed at it, and the message then tells what the tool works on.
        if (other == this || other->selected || !other->visible) continue;
        if (other->HandleAt(point) >= 0 || other->EdgeAt(point) >= 0)
            return other->HasProfile() ? kOnlySelectedObject : kOnlyCylinderObject;
    }
    if (toolId == kAddAnchorToolId) return kCannotAddHere;
    return toolId == kDeleteAnchorToolId ? kCannotDeleteHere : kCannotConvertHere;
}

void CylinderObject::RecordProfileEdit(int32_t stepName, UndoAction* action) {
    // The record is the step's once added; until then it is ours.
    try {
        BeginUndoStep(stepName);
    } catch (...) {
        delete action;
        throw;
    }
    AddUndoAction(action);
    CommitUndoStep(true);
    // The idle pass delivers pending updates before EditHandle goes on with the same press as a
    // drag.
    if (Editor().runIdlePass) Editor().runIdlePass(false);
}

bool CylinderObject::EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t) {
    // Handles are view-plane points of the build camera, so a position from another camera's view
    // would mean nothing here.
    if (!visible || !buildCamera || CurrentCamera() != buildCamera) return false;
    const int32_t toolId = tool ? tool->ToolId() : 0;
    // Without an editor (a scene script's drag) the press is a selection
    // tool's.
    const bool selectionTool = toolId == kSelectionToolId || toolId == kDirectSelectionToolId || toolId == 0;
    if (message == kButtonDown && !selectionTool) {
        if (!selected) return false;
        const int32_t anchor = profile.AnchorAt(*buildCamera, point);
        const int32_t handle = HandleAt(point);
        switch (toolId) {
        case kAddAnchorToolId: {
            if (anchor >= 0) return Refuse(kCannotAddOnAnchor);
            if (handle >= 0) return Refuse(kCannotAddOnVertex);
            Vec3 q;
            if (!profile.PointOnProfile(*buildCamera, point, q)) return Refuse(MissMessage(toolId, point));
            RecordProfileEdit(kAddAnchorStepName, ProfileAction::Add(this, q, false));
            break;
        }
        case kConvertAnchorToolId:
            if (anchor < 0)
                return Refuse(handle >= 0 ? kCannotConvertVertex : MissMessage(toolId, point));
            RecordProfileEdit(profile.Anchor(anchor).corner ? kSmoothAnchorStepName : kSharpenAnchorStepName,
                              ProfileAction::Convert(this, anchor));
            break;
        case kDeleteAnchorToolId:
            if (anchor < 0)
                return Refuse(handle >= 0 ? kCannotDeleteVertex : MissMessage(toolId, point));
            RecordProfileEdit(kDeleteAnchorStepName, ProfileAction::Delete(this, anchor));
            // The anchor is gone, so unlike after adding or converting there is nothing left to
            // drag, and the press ends here.
            return true;
        default: return false;
        }
        // The press goes on as a selection press: the anchor is dragged at
        // once.
    }
    // With an anchor tool a move counts only while a drag is running; otherwise it is left
    // unhandled.
    if (message == kMouseMove && dragState == 0 && !selectionTool) return false;
    return HandleDragEvent(tool, message, point, kEditVertexStepName, false);
}

// ---- outline ------------------------------------------------------------------------

int32_t CylinderObject::EdgeCount() {
    const int32_t n = segments > 0 ? segments : SceneCurveSegments();
    const int32_t s = outline.Count() - 1;
    if (s < 0) return 0;
    // Without a solution there is one profile line and the whole flat ellipse.
    if (!valid) return s + n;
    // Two sides, then the base rim, then the top rim, a rim turned away counting half. With s =
    // 16, n = 20 and only the base turned away that is 32 + 10 + 20 = 62. EdgeEnds must split an
    // index in this same order.
    return 2 * s + (baseTurnedAway ? n / 2 : n) + (topTurnedAway ? n / 2 : n);
}

bool CylinderObject::IsProfileEdge(int32_t index) { return index >= 0 && index < (valid ? 2 : 1) * (outline.Count() - 1); }

void CylinderObject::EdgeEnds(int32_t index, Vec3& a, Vec3& b) {
    a = b = kZeroVector;
    const int32_t s = outline.Count() - 1;
    if (s < 0 || index < 0 || index >= EdgeCount()) return;
    const int32_t n = segments > 0 ? segments : SceneCurveSegments();
    if (!valid) {
        if (index < s) {
            a = outline[index];
            b = outline[index + 1];
        } else {
            const int32_t i = index - s;
            // The ellipse and the outline already lie in the view plane, so these ends need no
            // projection, unlike those of the solved solid below.
            a = ellipse.PointAt(double(i) / n);
            b = ellipse.PointAt(double(i + 1) / n);
        }
        return;
    }
    if (!buildCamera) return;
    int32_t from, to;
    if (index < 2 * s) {
        // The first s edges follow column 0 and the next s column n / 2, the two sides placed by
        // SolveGeometry.
        const int32_t j = index < s ? 0 : n / 2, k = index % s;
        from = VertexIndex(k, j), to = VertexIndex(k + 1, j);
    } else {
        int32_t e = index - 2 * s;
        const int32_t baseCount = baseTurnedAway ? n / 2 : n;
        int32_t k = 0, start = 0;
        if (e < baseCount) {
            if (baseTurnedAway && !baseNearHalfAtZero) start = n / 2;
        } else {
            e -= baseCount;
            k = s;
            if (topTurnedAway && !topNearHalfAtZero) start = n / 2;
        }
        // The remainder closes the rim: with n = 20, start = 10 and e = 9 the edge runs from
        // column 19 back to column 0.
        const int32_t m = (start + e) % n;
        from = VertexIndex(k, m), to = VertexIndex(k, (m + 1) % n);
    }
    a = buildCamera->ProjectToScreen(vertices[from]);
    b = buildCamera->ProjectToScreen(vertices[to]);
}

// ---- drawing, bounds, picking -------------------------------------------------------

bool CylinderObject::Draw(const DrawContext& context) {
    Camera* camera = context.camera;
    if (!visible || !camera) return true;
    if (context.mode == kBuildCamera) {
        const int32_t colour = OutlineColour(valid);
        for (int32_t i = 0, n = EdgeCount(); i < n; ++i) {
            Vec3 a, b;
            EdgeEnds(i, a, b);
            camera->DrawLine(context, a, b, colour);
        }
        if (selected && camera == buildCamera && dragState == 0) {
            // Pip patterns by handle kind: square, diamond, circle.
            static const int32_t kPipPattern[3] = {0, 4, 1};
            for (int32_t i = 0; i < HandleCount(); ++i) {
                Vec3 handle;
                HandlePosition(handle, i);
                camera->DrawPip(context, handle, kPipPattern[HandleKind(i)], -1, colour);
            }
        }
    } else if (valid) {
        BringMeshUpToDate();
        // valid is tested again because bringing the mesh up to date can rebuild the object and
        // lose the solution.
        if (valid && context.sink) {
            context.sink->BeginFaces(context);
            for (int32_t i = 0; i < polygons.Count(); ++i) context.sink->Face(context, polygons[i]);
            if (ghost)
                for (int32_t i = 0; i < ghostPolygons.Count(); ++i) context.sink->Face(context, ghostPolygons[i]);
        }
    }
    return true;
}

void CylinderObject::ScreenBounds(ViewRect& bounds, Camera* camera) {
    bounds = kEmptyViewRect;
    if (!visible || !camera) return;
    if (IsManipulateView(camera)) {
        if (!valid) return;
        BringMeshUpToDate();
        if (!valid) return;
        for (int32_t i = 0; i < polygons.Count(); ++i)
            bounds = UniteViewRects(bounds, PolygonScreenBounds(polygons[i], *camera, transform));
        // The ghost stays where the solid was built, hence the identity in place of the object's
        // transform; its bounds must be added or a moved object would leave its ghost outside the
        // area.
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
    if (camera == buildCamera) {
        for (int32_t i = 0; i < HandleCount(); ++i) {
            Vec3 handle;
            HandlePosition(handle, i);
            UnitePoint(bounds, handle);
        }
        if (!ViewRectEmpty(bounds)) {
            // PipSize is divided by the zoom to match the units of the bounds: 7 at zoom 2 adds
            // 3.5. Handles lie on the edge of the bounds, so their pips would otherwise stick out.
            double grow = CoreConfig().PipSize / camera->zoom;
            bounds = InflateViewRect(bounds, grow, grow);
        }
    }
}

void CylinderObject::Pick(PickContext& context) { PickOutlineOrMesh(context, valid, polygons); }

bool CylinderObject::ConstraintFrame(Transform& frame) {
    frame = kIdentityTransform;
    if (!valid || !buildCamera) return false;
    const Vec3 eye = buildCamera->Position();
    frame.X = FaceForward(axis.direction, eye - axis.origin);
    // The line from the eye's foot on the axis to the eye is square to the axis, so X and Y are
    // perpendicular and their cross product completes the frame. Its origin is midway between the
    // cap centres.
    frame.Y = Normalized(eye - FootOnLine(axis, eye));
    frame.Z = Cross(frame.X, frame.Y);
    frame.T = Interpolate(vertices[0], vertices[1], 0.5);
    return true;
}

// ---- render -------------------------------------------------------------------------

int32_t CylinderObject::RenderPolygonCount(Camera*) {
    if (!visible) return 0;
    BringMeshUpToDate();
    return valid ? polygons.Count() : 0;
}

void CylinderObject::EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) {
    if (!visible) return;
    BringMeshUpToDate();
    if (!valid) return;
    // Ghosts are judged from the camera they were built in, and from the rendering camera only if
    // there is none.
    Camera* ghostCamera = buildCamera ? buildCamera : camera;
    for (int32_t k = 0; k < polygons.Count(); ++k) {
        ObjectPolygon& polygon = polygons[k];
        // Without a camera there is no facing to test, so the whole mesh is listed, without
        // ghosts.
        if (!camera) {
            list.Add(&polygon);
            continue;
        }
        const Vec3& first = vertices[polygon.vertex[0]];
        // A negative product means that the normal points against the sight ray, so the face is
        // seen from outside. Normal and corner are both taken through the object's transform here,
        // but not for the ghost below.
        if (Dot(ApplyToDirection(transform, normals[k]), camera->RayToward(ApplyToPoint(transform, first)).direction) < 0)
            list.Add(&polygon);
        if (ghost && Dot(normals[k], ghostCamera->RayToward(first).direction) < 0) list.Add(&ghostPolygons[k]);
    }
}

void CylinderObject::WorldBounds(Bounds3& bounds) {
    bounds = kEmptyBounds;
    if (!valid) return;
    BringMeshUpToDate();
    if (!valid) return;
    for (int32_t i = 0; i < vertices.Count(); ++i) ExtendBounds(bounds, ApplyToPoint(transform, vertices[i]));
}

void CylinderObject::DepthRange(const Camera& camera, double& largest, double& smallest) {
    if (!valid) return;
    for (int32_t i = 0; i < 2; ++i) {
        // Stands a ball of largestRadius about each cap centre in for the solid: a centre at depth
        // 10 with radius 2 covers 8 to 12. The range is only ever widened, so the caller must set
        // both values beforehand.
        const double c = SignedDepth(camera.ViewAxis(), ApplyToPoint(transform, vertices[i]));
        if (c - largestRadius < smallest) smallest = c - largestRadius;
        if (c + largestRadius > largest) largest = c + largestRadius;
    }
}
