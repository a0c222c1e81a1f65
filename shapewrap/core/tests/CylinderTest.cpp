// Circle fitting against circles projected from space, the Jacobi
// decomposition against matrices it must reconstruct, the anchor profile,
// and the cylinder: its first drag, mesh counts, validity, anchor tools and
// their undo records.
#include "CoreTestSupport.h"

#include <utility>
#include <vector>

#include "shapewrap/core/CircleFit.h"
#include "shapewrap/core/CylinderObject.h"
#include "shapewrap/core/SceneObject.h"

namespace {

using CircleFitTest = SceneFixture;
using CylinderTest = SceneFixture;

// ---- ground truth: the picture of a circle in space ----------------------------------

struct PictureEllipse {
    Vec3 q0, q1, q2;  // the ends of the major axis and an end of the minor one (screen)
    bool ok;
};

// The circle's rays form the cone X^T Q X = 0 with, for the plane m.X = d,
// Q = I - (c m^T + m c^T) / d + (|c|^2 - r^2) m m^T / d^2 (camera space).
// On the image plane X = (x, y, -f): a conic in the centred coordinates
// whose centre and axes give the handles.
PictureEllipse ProjectCircle(const Camera& camera, const Vec3& centreWorld, const Vec3& normalWorld, double r) {
    const Vec3 c = ApplyToPoint(camera.viewTransform, centreWorld);
    const Vec3 m = Normalized(ApplyToDirection(camera.viewTransform, normalWorld));
    // Zero when the circle's plane passes through the camera and the circle is seen edge-on; Q is
    // not finite then, so callers pass circles clear of that case.
    const double d = Dot(m, c);
    double Q[3][3];
    const double cv[3] = {c.x, c.y, c.z}, mv[3] = {m.x, m.y, m.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Q[i][j] = (i == j) - (cv[i] * mv[j] + mv[i] * cv[j]) / d + (Dot(c, c) - r * r) * mv[i] * mv[j] / (d * d);
    // The third coordinate of X is always -f, so scaling the last row and column by it turns Q
    // into the matrix of a conic in (x, y, 1).
    const double s[3] = {1, 1, -camera.focal};
    double M[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = s[i] * Q[i][j] * s[j];
    // Centre: M2 x0 = -(M02, M12).
    const double a = M[0][0], b = M[0][1], cc = M[1][1];
    const double det = a * cc - b * b;
    PictureEllipse out{};
    // A conic is an ellipse only when this determinant is positive. Written as a negated test, it
    // also turns away NaN.
    if (!(det > 0)) return out;
    const double x0 = (-M[0][2] * cc + M[1][2] * b) / det, y0 = (-M[1][2] * a + M[0][2] * b) / det;
    // The conic's value at its own centre; with the linear terms gone, it alone sets the size of
    // the ellipse, and zero would leave a single point.
    const double value = M[0][0] * x0 * x0 + 2 * M[0][1] * x0 * y0 + M[1][1] * y0 * y0 + 2 * M[0][2] * x0 +
                         2 * M[1][2] * y0 + M[2][2];
    if (!(value != 0)) return out;
    // Axes of (x - x0)^T M2 (x - x0) = -value.
    const double mean = (a + cc) / 2, spread = sqrt((a - cc) * (a - cc) / 4 + b * b);
    // Half-axis lengths are sqrt(-value / eigenvalue), so the smaller eigenvalue belongs to the
    // major axis: with value -100, eigenvalues 1 and 4 give lengths 10 and 5.
    const double smallEigen = mean - spread, largeEigen = mean + spread;
    const double majorLength = sqrt(-value / smallEigen), minorLength = sqrt(-value / largeEigen);
    if (!std::isfinite(majorLength) || !std::isfinite(minorLength)) return out;
    // The eigenvector formula collapses towards zero when b vanishes; the matrix is then diagonal
    // and the major axis is the coordinate axis with the smaller entry.
    Vec3 major = fabs(b) > 1e-15 ? Normalized(Vec3{b, smallEigen - a, 0}) : (a <= cc ? kUnitX : kUnitY);
    const Vec3 minor = {-major.y, major.x, 0};
    // Camera-centred coordinates become screen ones by adding the projection centre.
    const Vec3 centre = Vec3{x0, y0, 0} + camera.Offset();
    out = {centre - majorLength * major, centre + minorLength * minor, centre + majorLength * major, true};
    return out;
}

TEST_F(CircleFitTest, JacobiReconstructsAndSortsSymmetricMatrices) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 200; ++trial) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) m[i][j] = m[j][i] = Uniform(random, -10, 10);
        if (trial % 10 == 0) m[0][1] = m[1][0] = m[0][2] = m[2][0] = 0;  // already partly diagonal
        double values[3];
        Vec3 vectors[3];
        // The eigenvalues must come in falling order with unit, mutually perpendicular vectors.
        // Summing value times vector times its transpose must then give the matrix back.
        SymmetricEigen(m, values, vectors);
        EXPECT_GE(values[0], values[1]);
        EXPECT_GE(values[1], values[2]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(Length(vectors[i]), 1, 1e-12);
            for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(Dot(vectors[i], vectors[j]), 0, 1e-12);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                // Reads each vector's x, y and z as consecutive doubles, so i and j can index the
                // coordinates.
                const double* column[3] = {&vectors[0].x, &vectors[1].x, &vectors[2].x};
                for (int k = 0; k < 3; ++k) sum += column[k][i] * values[k] * column[k][j];
                EXPECT_NEAR(sum, m[i][j], 1e-10) << "trial " << trial;
            }
    }
    const double diagonal[3][3] = {{1, 0, 0}, {0, 3, 0}, {0, 0, 3}};
    double values[3];
    Vec3 vectors[3];
    // A diagonal input already holds its eigenvalues, so they are compared exactly: 1, 3, 3 comes
    // back sorted with 3 first and 1 last.
    EXPECT_EQ(SymmetricEigen(diagonal, values, vectors), 1);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[2], 1);
    // Of two equal values the later index goes first.
    EXPECT_VEC_NEAR(vectors[0], kUnitZ, 0);
    EXPECT_VEC_NEAR(vectors[1], kUnitY, 0);
}

TEST_F(CircleFitTest, PoseOfAProjectedCircleFindsItsNormalCentreAndRadius) {
    std::mt19937 random(11);
    int checked = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const Vec3 screen = {Uniform(random, 100, 300), Uniform(random, 80, 220), 0};
        const Ray ray = build->ScreenRay(screen);
        // The centre is placed on the ray through a chosen screen point, so the circle is in view
        // at 0.7 to 1.3 times the dolly distance.
        const Vec3 centre = PointOnRay(build->distance * Uniform(random, 0.7, 1.3), ray);
        const Vec3 normal = RandomUnit(random);
        // Near edge-on the ellipse loses its minor axis, and near face-on the two possible poses
        // merge, so neither would give a well-conditioned pair.
        if (fabs(Dot(normal, ray.direction)) < 0.15 || fabs(Dot(normal, ray.direction)) > 0.95) continue;
        const double r = build->distance * Uniform(random, 0.02, 0.1);
        PictureEllipse picture = ProjectCircle(*build, centre, normal, r);
        ASSERT_TRUE(picture.ok);
        BaseEllipse ellipse;
        ellipse.camera = build;
        ellipse.Fit(picture.q0, picture.q1, picture.q2);
        EXPECT_VEC_NEAR(ellipse.Q[0], picture.q0, 1e-7);
        EXPECT_VEC_NEAR(ellipse.Q[1], picture.q1, 1e-7);
        EXPECT_VEC_NEAR(ellipse.Q[2], picture.q2, 1e-7);
        Ray rays[2];
        Vec3 normals[2];
        double scale = 0;
        // One ellipse is the picture of circles in two different tilts, so two poses are expected
        // and only one has to be the circle drawn.
        ASSERT_EQ(ellipse.Pose(rays, normals, scale), 2) << "trial " << trial;
        const Vec3 towardCentre = Normalized(centre - build->Position());
        bool found = false;
        for (int k = 0; k < 2 && !found; ++k)
            found = fabs(fabs(Dot(normals[k], normal)) - 1) < 1e-6 && Distance(rays[k].direction, towardCentre) < 1e-6;
        EXPECT_TRUE(found) << "trial " << trial;
        // scale relates the plane's distance to the radius: a plane at distance 50 with scale 10
        // carries a circle of radius 5.
        const double d = fabs(Dot(normal, centre - build->Position()));
        EXPECT_NEAR(d / scale, r, 1e-6 * r);
        ++checked;
    }
    // Skipped trials are not counted, so this makes sure the loop did not pass by checking almost
    // nothing.
    EXPECT_GT(checked, 50);
}

TEST_F(CircleFitTest, DegenerateAndFaceOnEllipses) {
    Ray rays[2];
    Vec3 normals[2];
    double scale;
    BaseEllipse ellipse;
    ellipse.camera = build;

    // Both ends of the diameter coincide, which leaves no major axis and therefore no pose.
    ellipse.Fit({200, 150, 0}, {200, 120, 0}, {200, 150, 0});
    EXPECT_TRUE(ellipse.majorDegenerate);
    EXPECT_EQ(ellipse.Pose(rays, normals, scale), 0);
    ellipse.Fit({200, 150, 0}, {200, 150, 0}, {200, 150, 0});
    EXPECT_TRUE(ellipse.majorDegenerate && ellipse.minorDegenerate);
    EXPECT_EQ(ellipse.Pose(rays, normals, scale), 0);

    // Q1 on the diameter: seen edge-on.
    ellipse.Fit({150, 140, 0}, {190, 145, 0}, {250, 152.5, 0});
    // The diameter climbs 12.5 over 100, so 40 along it has climbed 5, from 140 to 145, exactly
    // where Q1 is.
    EXPECT_TRUE(ellipse.minorDegenerate);
    ASSERT_EQ(ellipse.Pose(rays, normals, scale), 1);
    // Edge-on means that the line of sight lies in the circle's plane, at right angles to the
    // normal.
    EXPECT_NEAR(Dot(normals[0], rays[0].direction), 0, 1e-12);
    EXPECT_NEAR(Length(normals[0]), 1, 1e-12);

    // Q1 dragged beyond a: a circle, Q1 back on it.
    ellipse.Fit({150, 150, 0}, {200, 60, 0}, {250, 150, 0});
    // The diameter is 100 long, so a is 50. Q1 was put 90 away from the middle, and b is held at
    // 50, which brings Q1 to y = 100.
    EXPECT_EQ(ellipse.b, ellipse.a);
    EXPECT_VEC_NEAR(ellipse.Q[1], Vec3({200, 100, 0}), 1e-9);
    EXPECT_FALSE(ellipse.side);

    // A circle around the projection centre faces the camera.
    const Vec3 o = build->Offset();
    ellipse.Fit(o - Vec3{40, 0, 0}, o + Vec3{0, 40, 0}, o + Vec3{40, 0, 0});
    // Face-on the two tilts coincide, so one pose is left, with its normal along the camera's Z
    // axis in either direction.
    ASSERT_EQ(ellipse.Pose(rays, normals, scale), 1);
    EXPECT_NEAR(fabs(Dot(normals[0], build->placement.Z)), 1, 1e-9);
}

TEST_F(CircleFitTest, HandleMovesKeepTheMinorAxisAndAPanRecomputesTheConic) {
    BaseEllipse ellipse;
    ellipse.camera = build;
    ellipse.Fit({150, 150, 0}, {200, 130, 0}, {250, 150, 0});
    // The middle of the diameter is (200, 150) and Q1 is 20 away from it, square to the diameter.
    EXPECT_NEAR(ellipse.b, 20, 1e-12);
    // Along the diameter: Q1 follows the middle and b stays.
    ellipse.MoveHandle(2, {270, 150, 0});
    EXPECT_NEAR(ellipse.b, 20, 1e-9);
    // The middle has moved from x = 200 to x = 210, and Q1 has gone with it at the same distance.
    EXPECT_VEC_NEAR(ellipse.Q[1], Vec3({210, 130, 0}), 1e-9);
    // Tilted: Q1 keeps its side.
    ellipse.MoveHandle(2, {250, 190, 0});
    EXPECT_FALSE(ellipse.side);
    EXPECT_GT(ellipse.b, 10);
    EXPECT_VEC_NEAR(ellipse.Q[2], Vec3({250, 190, 0}), 1e-9);
    ellipse.MoveHandle(1, {200, 100, 0});
    // Dragging Q1 changes the minor axis alone; the ends of the diameter stay put.
    EXPECT_VEC_NEAR(ellipse.Q[0], Vec3({150, 150, 0}), 1e-9);
    ellipse.MoveBy({10, -5, 0});
    EXPECT_VEC_NEAR(ellipse.Q[0], Vec3({160, 145, 0}), 1e-9);
    // Every handle lies on the conic.
    for (int i = 0; i < 4; ++i) {
        // The conic's coefficients are relative to the projection centre, so the offset is taken
        // off before a handle is put into the equation.
        Vec3 p = ellipse.Q[i] - build->Offset();
        double value = ellipse.A * p.x * p.x + 2 * ellipse.B * p.x * p.y + ellipse.C * p.y * p.y + 2 * ellipse.D * p.x +
                       2 * ellipse.E * p.y + ellipse.F;
        EXPECT_NEAR(value, 0, 1e-9) << i;
    }

    Ray rays[2], panned[2];
    Vec3 normals[2], pannedNormals[2];
    double scale, pannedScale;
    ASSERT_EQ(ellipse.Pose(rays, normals, scale), 2);
    // D is a linear coefficient and depends on where the projection centre lies, so a pan must
    // change it although no handle moved.
    const double before = ellipse.D;
    build->SetPan({30, -20, 0});
    // No handle call comes between the pan and this one, so Pose itself has to notice the new
    // offset and recompute the conic.
    ASSERT_EQ(ellipse.Pose(panned, pannedNormals, pannedScale), 2);
    EXPECT_VEC_NEAR(ellipse.centredCentre, ellipse.centre - build->Offset(), 1e-12);
    EXPECT_NE(ellipse.D, before);
    // Against a fresh fit made after the pan.
    BaseEllipse fresh;
    // Fitting the same three handles under the new pan gives the reference; agreement shows that
    // nothing from before the pan was kept.
    fresh.camera = build;
    fresh.Fit(ellipse.Q[0], ellipse.Q[1], ellipse.Q[2]);
    Ray freshRays[2];
    Vec3 freshNormals[2];
    double freshScale;
    ASSERT_EQ(fresh.Pose(freshRays, freshNormals, freshScale), 2);
    for (int k = 0; k < 2; ++k) EXPECT_VEC_NEAR(panned[k].direction, freshRays[k].direction, 1e-12);
}

// ---- the anchor profile --------------------------------------------------------------

TEST_F(CircleFitTest, ProfileRunsTessellationAndPicking) {
    AnchorProfile profile;
    GrowArray<Vec3> points;
    profile.Reset({100, 100, 0}, {100, 200, 0});
    // Two anchors make one straight run, which needs only its two ends whatever the step count.
    EXPECT_EQ(profile.Tessellate(points, 8), 2);
    profile.Insert(1, {130, 150, 0}, false);
    // A smooth inner anchor bends both spans: 2 * 8 + 1 = 17 points, with the anchor itself at
    // index 8.
    EXPECT_EQ(profile.Tessellate(points, 8), 17);
    EXPECT_VEC_NEAR(points[8], Vec3({130, 150, 0}), 1e-9);
    profile.ToggleCorner(1);
    // As a corner the anchor ends two straight runs, so only the three anchors remain.
    ASSERT_EQ(profile.Tessellate(points, 8), 3);
    const Vec3 expected[3] = {{100, 100, 0}, {130, 150, 0}, {100, 200, 0}};
    for (int i = 0; i < 3; ++i) EXPECT_VEC_NEAR(points[i], expected[i], 0);

    // Only interior anchors are picked.
    EXPECT_EQ(profile.AnchorAt(*build, {100, 100, 0}), -1);
    EXPECT_EQ(profile.AnchorAt(*build, {100, 200, 0}), -1);
    EXPECT_EQ(profile.AnchorAt(*build, {131, 151, 0}), 1);

    // Insertion: on each straight run, after its first anchor.
    EXPECT_EQ(profile.InsertionIndex({115, 125, 0}), 1);
    // (115, 175) is halfway along the second run, so a new anchor there goes in at index 2,
    // between anchors 1 and 2.
    EXPECT_EQ(profile.InsertionIndex({115, 175, 0}), 2);
    // 0.02 in x is about 0.017 off the slanted run, already too far for an insertion.
    EXPECT_EQ(profile.InsertionIndex({115.02, 125, 0}), -1);
    EXPECT_EQ(profile.InsertionIndex({300, 300, 0}), -1);
    Vec3 q;
    // Picking is looser than insertion: this point is about 1.7 off the run and still counts,
    // while the next one is nearly 39 away.
    EXPECT_TRUE(profile.PointOnProfile(*build, {117, 125, 0}, q));
    EXPECT_FALSE(profile.PointOnProfile(*build, {160, 125, 0}, q));
    profile.Delete(1);
    EXPECT_EQ(profile.Tessellate(points, 8), 2);
}

// ---- the cylinder ---------------------------------------------------------------------

TEST_F(CylinderTest, AFreshDragSpansTheWidthAndRisesAtTheRightEnd) {
    CoreConfig().ScreenCurveFidelity = 1;
    // The drag runs leftwards, yet the ellipse spans the same width with Q0 at the left. The top
    // handle takes its x from the right end and its y from the drag's end, (240, 180).
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {240, 100, 0}, {160, 180, 0});
    EXPECT_EQ(scene->undo.StepCount(), 1);
    EXPECT_EQ(scene->undo.UndoName(), kCylinderName);
    EXPECT_VEC_NEAR(cylinder->ellipse.Q[0], Vec3({160, 100, 0}), 1e-9);
    EXPECT_VEC_NEAR(cylinder->ellipse.Q[1], Vec3({200, 80, 0}), 1e-9);
    EXPECT_VEC_NEAR(cylinder->ellipse.Q[2], Vec3({240, 100, 0}), 1e-9);
    ASSERT_EQ(cylinder->HandleCount(), 4);
    Vec3 top;
    cylinder->HandlePosition(top, 3);
    EXPECT_VEC_NEAR(top, Vec3({240, 180, 0}), 0);
    const int32_t kinds[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cylinder->HandleKind(i), kinds[i]);

    ASSERT_TRUE(cylinder->valid);
    // At this fidelity there are 20 meridians: three polygons for each make 60, and two cap
    // centres with two rings of 20 make 42 vertices.
    EXPECT_EQ(cylinder->RenderPolygonCount(nullptr), 60);
    EXPECT_EQ(cylinder->vertices.Count(), 42);
    EXPECT_EQ(cylinder->normals.Count(), 60);
    // Meridians 0 and n/2 lie under the drawn outline and its mirror.
    for (int k = 0; k <= 1; ++k)
        EXPECT_VEC_NEAR(build->ProjectToScreen(cylinder->vertices[cylinder->VertexIndex(k, 0)]), cylinder->outline[k], 1e-6);
    // Meridian 10 of 20 is opposite meridian 0, so it should appear at the other end of the
    // diameter, Q0.
    const Vec3 mirror = build->ProjectToScreen(cylinder->vertices[cylinder->VertexIndex(0, 10)]);
    EXPECT_NEAR(mirror.x, 160, 0.5);
    EXPECT_NEAR(mirror.y, 100, 0.5);
    // Rings: every point of a ring at the same radius, the axis through
    // both cap centres.
    for (int k = 0; k <= 1; ++k) {
        // The first vertex of each ring sets the radius that the other 19 must match, relative to
        // its size.
        const double r = DistanceToLine(cylinder->axis, cylinder->vertices[cylinder->VertexIndex(k, 0)]);
        for (int32_t j = 1; j < 20; ++j)
            EXPECT_NEAR(DistanceToLine(cylinder->axis, cylinder->vertices[cylinder->VertexIndex(k, j)]), r, 1e-9 * r);
    }
    // Vertices 0 and 1 are the base and top cap centres; the top must lie above the base in the
    // camera's Y direction.
    EXPECT_NEAR(DistanceToLine(cylinder->axis, cylinder->vertices[1]), 0, 1e-9);
    EXPECT_GT(Dot(cylinder->vertices[1] - cylinder->vertices[0], build->placement.Y), 0);
    // Seen from above: the base cap faces away, so only the near half of
    // its ring is an edge.
    EXPECT_TRUE(cylinder->baseTurnedAway);
    EXPECT_FALSE(cylinder->topTurnedAway);
    // Two profile lines come first, then 10 edges for the near half of the base ring and 20 for
    // the whole top ring.
    EXPECT_EQ(cylinder->EdgeCount(), 2 + 10 + 20);
    for (int i = 0; i < cylinder->EdgeCount(); ++i) EXPECT_EQ(cylinder->IsProfileEdge(i), i < 2);

    // The first render step of a zero-length drag enters the scene too.
    CylinderObject* dot = DrawCylinder(*scene, *build, {50, 50, 0}, {50, 50, 0});
    // A drag without length has no usable shape, so the object is invalid, but it still has its
    // own undo step that takes it out again.
    EXPECT_FALSE(dot->valid);
    EXPECT_EQ(scene->objects.Count(), 2);
    scene->undo.Undo();
    EXPECT_EQ(scene->objects.Count(), 1);
}

// Right circular cylinders in space, their pictures drawn through the
// handles (Q1 on the base circle's near half): the cylinder finds the axis,
// the base centre and the radius.
TEST_F(CylinderTest, HandlesOverAProjectedCylinderRecoverIt) {
    struct Case {
        const char* what;
        Vec3 axis;
        Vec3 screenCentre;
        bool profileLeft;
    } cases[] = {
        {"seen from above", {0.1, 1, 0.45}, {200, 110, 0}, false},
        {"the profile at the left end", {0.1, 1, 0.45}, {200, 110, 0}, true},
        {"seen from below", {-0.2, 1, -0.4}, {200, 170, 0}, false},
        {"seen from below, the profile at the left", {-0.2, 1, -0.4}, {200, 170, 0}, true},
        {"tilted sideways", {0.5, 1, 0.3}, {180, 130, 0}, true},
    };
    for (const Case& c : cases) {
        const Vec3 axis = Normalized(c.axis);
        const Vec3 centre = PointOnRay(build->distance, build->ScreenRay(c.screenCentre));
        // Sizes follow the dolly distance, so the picture keeps its proportions whatever that
        // distance is.
        const double radius = build->distance * 0.12, height = build->distance * 0.25;
        PictureEllipse picture = ProjectCircle(*build, centre, axis, radius);
        ASSERT_TRUE(picture.ok) << c.what;
        Vec3 q0 = picture.q0, q2 = picture.q2;
        // The profile starts at Q2, so the ends are exchanged when Q2 is not on the side the case
        // asks for.
        if ((q2.x < q0.x) != c.profileLeft) std::swap(q0, q2);
        // The minor end on the near half.
        const Vec3 middle = Interpolate(q0, q2, 0.5);
        // The ellipse is symmetric about its middle, so the other minor end is the reflection 2 *
        // middle - q1.
        const Vec3 ends[2] = {picture.q1, middle * 2 - picture.q1};
        const Plane base = PlaneFromNormalAndPoint(axis, centre);
        double nearest = kHuge;
        Vec3 q1 = ends[0];
        for (const Vec3& end : ends) {
            Vec3 hit;
            ASSERT_TRUE(RayHitsPlane(build->ScreenRay(end), base, hit));
            // Both ends are traced back to the base plane, and the one whose point is closer to
            // the camera becomes Q1.
            if (build->DistanceTo(hit) < nearest) nearest = build->DistanceTo(hit), q1 = end;
        }
        Vec3 start;
        ASSERT_TRUE(RayHitsPlane(build->ScreenRay(q2), base, start));
        // The profile's foot is the point of the base circle seen at Q2; raising it along the axis
        // by the height and projecting it gives the place for the top handle.
        const Vec3 top = build->ProjectToScreen(start + height * axis);

        // Any starting shape will do, since all four handles are dragged next. The minor handle
        // follows the two ends because moving an end carries Q1 along.
        CylinderObject* cylinder = DrawCylinder(*scene, *build, {100, 100, 0}, {150, 150, 0});
        DragHandle(*cylinder, 0, q0);
        DragHandle(*cylinder, 2, q2);
        DragHandle(*cylinder, 1, q1);
        DragHandle(*cylinder, 3, top);
        ASSERT_TRUE(cylinder->valid) << c.what;
        EXPECT_VEC_NEAR(cylinder->axis.direction, axis, 1e-6) << c.what;
        EXPECT_VEC_NEAR(cylinder->axis.origin, centre, 1e-6 * build->distance) << c.what;
        // Vertex 2 is the first one after the two cap centres and lies on the base ring, so its
        // distance from the axis is the radius.
        EXPECT_NEAR(DistanceToLine(cylinder->axis, cylinder->vertices[2]), radius, 1e-6 * radius) << c.what;
        EXPECT_VEC_NEAR(cylinder->vertices[1], centre + height * axis, 1e-6 * build->distance) << c.what;
    }
}

TEST_F(CylinderTest, ValidityFollowsTheHandles) {
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {160, 100, 0}, {240, 180, 0});
    ASSERT_TRUE(cylinder->valid);
    // Kept from the valid state, to compare with the number of edges drawn round the whole ellipse
    // once the shape is invalid.
    const int32_t n = cylinder->segments;
    struct Case {
        const char* what;
        int32_t handle;
        Vec3 position;
        bool valid;
    } cases[] = {
        {"the minor handle nearly at a: the axis near the line of sight", 1, {200, 60.5, 0}, false},
        {"the minor handle back", 1, {200, 80, 0}, true},
        {"the profile's top over the axis to the other side", 3, {140, 180, 0}, false},
        {"the top back", 3, {240, 180, 0}, true},
    };
    // The cases share one cylinder and depend on their order: each refused position is followed by
    // one that makes the shape valid again. Half the diameter is 40, so the minor handle at y =
    // 60.5 gives 39.5, almost a circle.
    for (const Case& c : cases) {
        // The drag is accepted even when the resulting shape is invalid; validity is reported
        // separately.
        EXPECT_TRUE(DragHandle(*cylinder, c.handle, c.position)) << c.what;
        EXPECT_EQ(cylinder->valid, c.valid) << c.what;
        const int32_t s = cylinder->outline.Count() - 1;
        if (!c.valid) {
            // An invalid cylinder shows its s outline lines and all n pieces of the ellipse, and
            // gives the renderer nothing.
            EXPECT_EQ(cylinder->EdgeCount(), s + n) << c.what;
            EXPECT_EQ(cylinder->RenderPolygonCount(nullptr), 0) << c.what;
            for (int32_t i = 0; i < cylinder->EdgeCount(); ++i) EXPECT_EQ(cylinder->IsProfileEdge(i), i < s);
        }
    }
}

// Each anchor edit and its undo and redo: the profile before and after.
struct ProfileState {
    std::vector<Vec3> positions;
    std::vector<int> corners;
};

// Copies the anchors, so that edits, undo and redo cannot change a state that was saved for
// comparison.
ProfileState Snapshot(const AnchorProfile& profile) {
    ProfileState state;
    for (int32_t i = 0; i < profile.Count(); ++i) {
        state.positions.push_back(profile.Anchor(i).position);
        state.corners.push_back(profile.Anchor(i).corner);
    }
    return state;
}

::testing::AssertionResult SameProfile(const ProfileState& a, const ProfileState& b) {
    // Checked first, because the loop below indexes both states by the length of a.
    if (a.positions.size() != b.positions.size()) return ::testing::AssertionFailure() << "anchor counts differ";
    for (size_t i = 0; i < a.positions.size(); ++i)
        if (PointsDiffer(a.positions[i], b.positions[i]) || a.corners[i] != b.corners[i])
            return ::testing::AssertionFailure() << "anchor " << i << " differs";
    return ::testing::AssertionSuccess();
}

TEST_F(CylinderTest, AnchorToolsAndTheirUndoRecords) {
    CoreConfig().NumUndo = 50;
    // Room for all the steps below, so that none is trimmed while the test goes back through them.
    scene->undo.SetLimit(50);
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {160, 100, 0}, {240, 200, 0});
    ASSERT_TRUE(cylinder->valid);
    const ProfileState start = Snapshot(cylinder->profile);

    // Adding and dragging: one gesture, two steps.
    const int32_t stepsBefore = scene->undo.CurrentIndex();
    // The press at x = 241 is 1 beside the profile, so the anchor first lands on it at (240, 150)
    // and is then dragged to x = 255.
    ASSERT_TRUE(AddAnchor(*cylinder, {241, 150, 0}, {255, 150, 0}));
    EXPECT_EQ(scene->undo.CurrentIndex(), stepsBefore + 2);
    EXPECT_EQ(scene->undo.UndoName(), kEditVertexStepName);
    ASSERT_EQ(cylinder->profile.Count(), 3);
    EXPECT_FALSE(cylinder->profile.Anchor(1).corner);
    EXPECT_VEC_NEAR(cylinder->profile.Anchor(1).position, Vec3({255, 150, 0}), 1e-9);
    // Three ellipse handles come before the inner anchors, so anchor 1 is handle 3 and the top end
    // moves up to handle 4.
    EXPECT_EQ(cylinder->HandleKind(3), 2);
    EXPECT_EQ(cylinder->HandleKind(4), 0);
    EXPECT_TRUE(cylinder->valid);
    const ProfileState added = Snapshot(cylinder->profile);
    // Takes back the drag only, which leaves the anchor where it was inserted; the second undo
    // removes it.
    scene->undo.Undo();
    EXPECT_EQ(scene->undo.UndoName(), kAddAnchorStepName);
    EXPECT_VEC_NEAR(cylinder->profile.Anchor(1).position, Vec3({240, 150, 0}), 1e-9);
    scene->undo.Undo();
    EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start));
    scene->undo.Redo();
    scene->undo.Redo();
    EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), added));

    struct Edit {
        const char* what;
        bool (*run)(CylinderObject&);
        int32_t stepName;
    } edits[] = {
        {"sharpen", [](CylinderObject& c) { return ConvertAnchor(c, 1); }, kSharpenAnchorStepName},
        {"smooth", [](CylinderObject& c) { return ConvertAnchor(c, 1); }, kSmoothAnchorStepName},
        {"delete", [](CylinderObject& c) { return DeleteAnchor(c, 1); }, kDeleteAnchorStepName},
    };
    // The edits run in order on anchor 1: the first conversion makes it a corner, the second makes
    // it smooth again, and the deletion removes it.
    for (const Edit& edit : edits) {
        const ProfileState before = Snapshot(cylinder->profile);
        ASSERT_TRUE(edit.run(*cylinder)) << edit.what;
        EXPECT_EQ(scene->undo.UndoName(), edit.stepName) << edit.what;
        const ProfileState after = Snapshot(cylinder->profile);
        EXPECT_FALSE(SameProfile(before, after)) << edit.what;
        // Two rounds show that a record survives being replayed; the delete record, for one, must
        // save the anchor again on each redo.
        for (int round = 0; round < 2; ++round) {
            scene->undo.Undo();
            EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), before)) << edit.what;
            scene->undo.Redo();
            EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), after)) << edit.what;
        }
        EXPECT_TRUE(cylinder->valid) << edit.what;
    }
    // The only added anchor is gone, so the profile is back to the two it began with.
    EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start));
    // End anchors cannot be converted or deleted.
    EXPECT_FALSE(ConvertAnchor(*cylinder, 0));
    // With two anchors left, index 1 is the far end and no longer an inner anchor.
    EXPECT_FALSE(DeleteAnchor(*cylinder, 1));
}

TEST_F(CylinderTest, AddRecordFindsItsIndexOnEachRedo) {
    scene->undo.SetLimit(50);
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {160, 100, 0}, {240, 200, 0});
    const ProfileState start = Snapshot(cylinder->profile);
    // The pointer stays readable after it is handed over because the history keeps the record, but
    // only as long as its step exists.
    ProfileAction* action = ProfileAction::Add(cylinder, {240, 130, 0}, true);
    BeginUndoStep(kAddAnchorStepName);
    AddUndoAction(action);
    CommitUndoStep(true);
    // The index is -1 until the commit applies the record; y = 130 lies between the two ends, so
    // the new anchor goes in at 1.
    EXPECT_EQ(action->index, 1);
    ASSERT_EQ(cylinder->profile.Count(), 3);
    EXPECT_TRUE(cylinder->profile.Anchor(1).corner);
    scene->undo.Undo();
    EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start));

    // Off the profile: no index, and neither direction changes anything.
    ProfileAction* off = ProfileAction::Add(cylinder, {400, 130, 0}, false);
    // Opening a new step drops the undone one together with its record, so the earlier pointer
    // must not be used after this call.
    BeginUndoStep(kAddAnchorStepName);
    AddUndoAction(off);
    CommitUndoStep(true);
    EXPECT_EQ(off->index, -1);
    EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start));
    scene->undo.Undo();
    EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start));

    // A delete record of an end anchor: nothing out, nothing back.
    for (int32_t end : {0, 1}) {
        // Neither end is an inner anchor, so the redo removes nothing, the record's removed flag
        // stays false and the undo has nothing to insert.
        BeginUndoStep(kDeleteAnchorStepName);
        AddUndoAction(ProfileAction::Delete(cylinder, end));
        CommitUndoStep(true);
        EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start)) << end;
        scene->undo.Undo();
        EXPECT_TRUE(SameProfile(Snapshot(cylinder->profile), start)) << end;
    }
}

TEST_F(CylinderTest, RefusedPressesShowTheirMessages) {
    CylinderObject* other = DrawCylinder(*scene, *build, {20, 20, 0}, {60, 60, 0});
    SphereObject* ball = DrawSphere(*scene, *build, {300, 200, 0}, {360, 200, 0});
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {160, 100, 0}, {240, 200, 0});
    // Press and release at the same point leave the anchor on the profile at (240, 150), where the
    // first case presses.
    ASSERT_TRUE(AddAnchor(*cylinder, {240, 150, 0}, {240, 150, 0}));
    ASSERT_EQ(cylinder->profile.Count(), 3);
    Vec3 otherEdge, ballEdge, unused;
    // The start of an object's first edge is sure to lie on its drawing, which gives a press point
    // for the two cases about other objects.
    other->EdgeEnds(0, otherEdge, unused);
    ball->EdgeEnds(0, ballEdge, unused);
    struct Case {
        const char* what;
        int32_t tool;
        Vec3 point;
        int32_t message;
    } cases[] = {
        {"add on an anchor", 120, {240, 150, 0}, kCannotAddOnAnchor},
        {"add on an ellipse handle", 120, {160, 100, 0}, kCannotAddOnVertex},
        {"add beside the profile", 120, {200, 150, 0}, kCannotAddHere},
        {"delete on an ellipse handle", 118, {160, 100, 0}, kCannotDeleteVertex},
        {"delete on empty space", 118, {200, 150, 0}, kCannotDeleteHere},
        {"convert on an ellipse handle", 119, {200, 80, 0}, kCannotConvertVertex},
        {"convert on empty space", 119, {200, 150, 0}, kCannotConvertHere},
        {"delete on another cylinder's edge", 118, otherEdge, kOnlySelectedObject},
        {"convert on a sphere's edge", 119, ballEdge, kOnlyCylinderObject},
    };
    // Stands in for the editor's tool: it reports the id under test and remembers any object that
    // tries to capture it.
    struct Tool : CaptureTool {
        int32_t id = 0;
        SceneObject* captured = nullptr;
        void SetCaptureObject(SceneObject* object) override { captured = object; }
        int32_t ToolId() const override { return id; }
    };
    scene->Select(cylinder, false);
    for (const Case& c : cases) {
        Tool tool;
        tool.id = c.tool;
        // The last warning persists between presses, so it is cleared to tie the message to this
        // case.
        ClearObjectWarning();
        const int32_t steps = scene->undo.StepCount();
        // A refused press must return false, show its message, capture nothing and leave no undo
        // step behind.
        EXPECT_FALSE(cylinder->EditHandle(&tool, kButtonDown, c.point, 0)) << c.what;
        EXPECT_EQ(LastObjectWarning(), c.message) << c.what;
        EXPECT_EQ(tool.captured, nullptr) << c.what;
        EXPECT_EQ(scene->undo.StepCount(), steps) << c.what;
    }
    // An unselected cylinder leaves the press to others.
    scene->Select(other, false);
    // The same press on empty space gave a message while the cylinder was selected; now it must
    // stay silent.
    Tool tool;
    tool.id = 118;
    ClearObjectWarning();
    EXPECT_FALSE(cylinder->EditHandle(&tool, kButtonDown, {200, 150, 0}, 0));
    EXPECT_EQ(LastObjectWarning(), 0);
}

// What a cylinder hands the raster code.
struct CylinderSink : DrawSink {
    struct Pip {
        Vec3 p;
        int32_t shape, colour;
    };
    void Line(const DrawContext&, const Vec3& a, const Vec3& b, int32_t colour) override {
        lines.push_back({a, b});
        colours.push_back(colour);
    }
    void Pip(const DrawContext&, const Vec3& p, int32_t shape, int32_t, int32_t colour) override {
        pips.push_back({p, shape, colour});
    }
    void BeginFaces(const DrawContext&) override { ++begins; }
    void Face(const DrawContext&, const ObjectPolygon&) override { ++faces; }
    // Assigning a fresh sink empties the lists and zeroes the counters in one go.
    void Clear() { *this = CylinderSink(); }

    std::vector<std::pair<Vec3, Vec3>> lines;
    std::vector<int32_t> colours;
    // The keyword is needed because the method Pip hides the type of the same name inside this
    // struct.
    std::vector<struct Pip> pips;
    int begins = 0, faces = 0;
};

TEST_F(CylinderTest, DrawingShowsOutlinePipsAndFaces) {
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {160, 100, 0}, {240, 200, 0});
    ASSERT_TRUE(AddAnchor(*cylinder, {240, 150, 0}, {250, 150, 0}));
    ASSERT_TRUE(AddAnchor(*cylinder, {248.6, 125, 0}, {248.6, 125, 0}));
    // The second anchor, at y = 125, came in before the first, which is now anchor 2; it is made
    // sharp while anchor 1 stays smooth.
    ConvertAnchor(*cylinder, 2);
    ASSERT_EQ(cylinder->profile.Count(), 4);
    ASSERT_TRUE(cylinder->valid);
    CylinderSink sink;
    DrawContext context = {build->kind, build, nullptr, build->ImageViewRect(), build->imageRect, &sink};
    ASSERT_TRUE(cylinder->Draw(context));
    // While selected and valid, each edge is drawn as one line, all in the same colour.
    EXPECT_EQ(int32_t(sink.lines.size()), cylinder->EdgeCount());
    for (int32_t colour : sink.colours) EXPECT_EQ(colour, kSelectedValidColour);
    // Square ellipse handles and ends (pattern 0), a circle for the smooth
    // anchor (1), a diamond for the sharp one (4); all at the handles.
    const int32_t shapes[6] = {0, 0, 0, 1, 4, 0};
    // Three ellipse handles, two inner anchors and the top end make six; the profile's start
    // shares its handle with the ellipse.
    ASSERT_EQ(sink.pips.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sink.pips[i].shape, shapes[i]) << i;
        Vec3 handle;
        cylinder->HandlePosition(handle, i);
        EXPECT_VEC_NEAR(sink.pips[i].p, handle, 0);
    }
    // Edges end on the pictures of the mesh's rings and outline lines: the
    // drawn profile is meridian 0.
    const int32_t s = cylinder->outline.Count() - 1;
    // The outline was drawn on the screen and the edges come from the mesh in space, so agreement
    // here checks the way there and back.
    for (int32_t k = 0; k < s; ++k) EXPECT_VEC_NEAR(sink.lines[k].first, cylinder->outline[k], 1e-6);

    // Unselected: no pips; invalid: the drawn outline and the whole ellipse
    // in the invalid colour, and nothing in the manipulate view.
    scene->DeselectAll();
    sink.Clear();
    cylinder->Draw(context);
    EXPECT_TRUE(sink.pips.empty());
    // Brings the minor half-axis to 39.5 of 40, the position that also makes the shape invalid in
    // the validity test.
    DragHandle(*cylinder, 1, {200, 60.5, 0});
    ASSERT_FALSE(cylinder->valid);
    scene->DeselectAll();
    sink.Clear();
    cylinder->Draw(context);
    EXPECT_EQ(int32_t(sink.lines.size()), s + cylinder->segments);
    for (int32_t colour : sink.colours) EXPECT_EQ(colour, kInvalidColour);
    // PointAt takes a fraction of the whole turn, so these lines start at evenly spaced parameters
    // once round the ellipse.
    for (int32_t i = 0; i < cylinder->segments; ++i)
        EXPECT_VEC_NEAR(sink.lines[s + i].first, cylinder->ellipse.PointAt(double(i) / cylinder->segments), 0);
    sink.Clear();
    // Same sink with the other camera: this view draws faces, and an invalid cylinder has none to
    // give.
    DrawContext faces = {manipulate->kind, manipulate, nullptr, manipulate->ImageViewRect(), manipulate->imageRect, &sink};
    cylinder->Draw(faces);
    EXPECT_EQ(sink.faces, 0);
    DragHandle(*cylinder, 1, {200, 80, 0});
    ASSERT_TRUE(cylinder->valid);
    sink.Clear();
    cylinder->Draw(faces);
    // One opening call serves the whole object, followed by a call for each render polygon.
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.faces, cylinder->RenderPolygonCount(nullptr));
}

TEST_F(CylinderTest, RenderFidelityGivesTheMeridians) {
    CylinderObject* cylinder = DrawCylinder(*scene, *build, {160, 100, 0}, {240, 200, 0});
    const int32_t expected[3] = {32, 48, 64};
    // The render fidelity counts only in render mode, so the mode is on for the loop and off again
    // after it.
    scene->SetRenderMode(true);
    for (int fidelity = 0; fidelity < 3; ++fidelity) {
        CoreConfig().RenderCurveFidelity = fidelity;
        // Asked for before segments is read, since this call is what rebuilds the mesh for the new
        // setting. Settings 0, 1 and 2 give 96, 144 and 192 polygons.
        const int32_t count = cylinder->RenderPolygonCount(nullptr);
        EXPECT_EQ(cylinder->segments, expected[fidelity]);
        EXPECT_EQ(count, 3 * expected[fidelity]);
    }
    scene->SetRenderMode(false);
}

// A cylinder session with every allocation failing in turn: each failure
// ends it with the out-of-memory error and gives back every block.
TEST(CylinderMemory, EveryFailedAllocationGivesBackWhatItTook) {
    CoreConfig() = CoreSettings();
    const int32_t liveBefore = RefCounted::LiveCount();
    bool completed = false;
    int failures = 0;
    // Each round lets one more allocation succeed, until a session gets through; the cap ends the
    // loop if none ever does.
    for (long failAt = 0; !completed && failAt < 5000; ++failAt) {
        CountingAllocator counter;
        counter.failAfter = failAt;
        counter.Install();
        // Declared outside the try block so that it can be released after a failure; it stays null
        // when creating the scene is what failed.
        Scene* scene = nullptr;
        try {
            scene = new Scene;
            scene->AddReference();
            // Keeps the history's length the same whatever the default settings say.
            scene->undo.SetLimit(10);
            CameraSetup setup;
            setup.imageWidth = 200;
            setup.imageHeight = 100;
            setup.diagonal = 400;
            CameraPair cameras = CreateCameras(*scene, setup, 35, 40);
            CylinderObject* cylinder = DrawCylinder(*scene, *cameras.build, {60, 30, 0}, {120, 90, 0});
            AddAnchor(*cylinder, {120, 60, 0}, {130, 60, 0});
            AddAnchor(*cylinder, {120, 45, 0}, {120, 45, 0});
            ConvertAnchor(*cylinder, 1);
            DeleteAnchor(*cylinder, 2);
            OrbitCamera(*cameras.manipulate, 20, 5);
            scene->SetRenderMode(true);
            GrowArray<ObjectPolygon*> list;
            CollectRenderPolygons(*scene, cameras.manipulate, list);
            // Replays deletion, conversion and anchor records, so that failures are also met in
            // the middle of undo and redo.
            for (int i = 0; i < 4; ++i) scene->undo.Undo();
            for (int i = 0; i < 4; ++i) scene->undo.Redo();
            completed = true;
        } catch (const ErrData& error) {
            // Only the core's own error type is caught, and it must carry the out-of-memory code;
            // another exception would fail the test.
            EXPECT_EQ(error.code, kErrOutOfMemory);
            ++failures;
        }
        // Freeing never allocates.
        counter.failAfter = counter.allocations;
        if (scene) scene->Release();
        // A session cut short may leave a current scene or camera set; clearing both gives the
        // next round a clean start.
        SetCurrent(nullptr, nullptr);
        // The installed allocator holds a pointer to counter, which goes out of scope at the end
        // of this round.
        CountingAllocator::Uninstall();
        EXPECT_EQ(counter.allocations, counter.frees) << "failing at allocation " << failAt;
        EXPECT_EQ(RefCounted::LiveCount(), liveBefore) << "failing at allocation " << failAt;
        // One unbalanced round is enough to report; the following ones would mostly repeat it.
        if (counter.allocations != counter.frees) break;
    }
    EXPECT_TRUE(completed);
    // Shows that the failures really reached the session, and that it did not complete because few
    // allocations went through the counter.
    EXPECT_GT(failures, 20);
}

}  // namespace
