// Boxes and spheres: the box solver against boxes projected from space,
// ray hits against analytic solids, handles, drawing lists and the render
// polygons.
#include "CoreTestSupport.h"

#include "shapewrap/core/SceneObject.h"

namespace {

using ObjectsTest = SceneFixture;

// A box in space whose corner 0 lies at the camera's dolly distance on the
// ray through a screen point, with its axes turned so that each runs away
// from the viewer (1) or toward it (0) as asked.
struct SpaceBox {
    Vec3 corner[8];
    Vec3 axis[3];
};

// Each axis is a column of the rotation, negated where needed so that its dot product with the
// viewing ray has the asked sign. Flipping one axis can make the frame left-handed and nothing
// here undoes that, so use the axes as directions, not as a rotation.
SpaceBox MakeSpaceBox(const Camera& camera, const Vec3& screenCorner, const Transform& turn, const int away[3],
                      const double length[3]) {
    SpaceBox box;
    Ray ray = camera.ScreenRay(screenCorner);
    const Vec3 columns[3] = {turn.X, turn.Y, turn.Z};
    for (int i = 0; i < 3; ++i) {
        box.axis[i] = columns[i];
        if ((Dot(box.axis[i], ray.direction) > 0) != (away[i] != 0)) box.axis[i] = -box.axis[i];
    }
    const Vec3 e0 = box.axis[0] * length[0], e1 = box.axis[1] * length[1], e2 = box.axis[2] * length[2];
    Vec3* P = box.corner;
    // Corners 0 to 3 form the face spanned by axes 0 and 2, and corners 4 to 7 are the same face
    // shifted along axis 1. Corner 0 thus has neighbours 1, 4 and 3 along axes 0, 1 and 2, and
    // corner 6 lies diagonally opposite. The tests rely on this numbering.
    P[0] = PointOnRay(camera.distance, ray);
    P[1] = P[0] + e0;
    P[2] = P[1] + e2;
    P[3] = P[0] + e2;
    P[4] = P[0] + e1;
    P[5] = P[4] + e0;
    P[6] = P[5] + e2;
    P[7] = P[4] + e2;
    return box;
}

// A box object drawn over the picture of a space box.
BoxObject* PictureBox(Scene& scene, Camera& camera, const SpaceBox& space) {
    // The drag has no extent and merely creates the object; the handle corners are then
    // overwritten with the projected ones. Writing picture directly bypasses MoveHandle, so Solve
    // has to be called here to work out the space corners and the rest of the picture.
    BoxObject* box = DrawBox(scene, camera, {0, 0, 0}, {0, 0, 0});
    for (int32_t corner : kBoxHandleCorner) box->picture[corner] = camera.ProjectToScreen(space.corner[corner]);
    box->Solve();
    return box;
}

TEST_F(ObjectsTest, ProjectedBoxReturnsItsAxesAndCorners) {
    std::mt19937 random(17);
    // A picture of three perpendicular edges fits two boxes, mirrored in depth about corner 0: if
    // one has axes running away, away and toward, its twin has toward, toward and away. The test
    // wants its own axes back, so the table lists just the member of the pair with at least two
    // axes running away.
    const int patterns[4][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    int solved = 0;
    for (int trial = 0; trial < 400 && solved < 80; ++trial) {
        const int* away = patterns[trial % 4];
        Vec3 screen = {Uniform(random, 120, 280), Uniform(random, 90, 210), 0};
        const double lengths[3] = {Uniform(random, 3, 12), Uniform(random, 3, 12), Uniform(random, 3, 12)};
        SpaceBox space = MakeSpaceBox(*build, screen, RandomRotation(random), away, lengths);
        // Pictures whose edges are nearly end-on or nearly parallel are not
        // what this checks.
        const Vec3 V0 = build->ProjectToScreen(space.corner[0]);
        bool clear = true;
        Vec3 edges[3];
        // Corner at the far end of the edge that leaves corner 0 along axis i: axis 1 ends at
        // corner 4 and axis 2 at corner 3.
        const int ends[3] = {1, 4, 3};
        for (int i = 0; i < 3; ++i) {
            Vec3 picture = build->ProjectToScreen(space.corner[ends[i]]) - V0;
            clear &= Length(picture) > 20;
            edges[i] = Normalized(picture);
        }
        // A cosine of 0.95 is about 18 degrees. Taking the absolute value also rejects edges that
        // run in nearly opposite directions, which are just as close to one line.
        for (int i = 0; i < 3 && clear; ++i) clear &= fabs(Dot(edges[i], edges[(i + 1) % 3])) < 0.95;
        if (!clear) continue;

        BoxObject* box = PictureBox(*scene, *build, space);
        ASSERT_TRUE(box->valid) << "trial " << trial;
        for (int i = 0; i < 8; ++i) EXPECT_VEC_NEAR(box->vertices[i], space.corner[i], 1e-6) << "trial " << trial << " corner " << i;
        for (int i = 0; i < 3; ++i) EXPECT_VEC_NEAR(box->axes[i], space.axis[i], 1e-6) << "trial " << trial << " axis " << i;
        for (int i = 0; i < 3; ++i) {
            // The six normals are the three axes followed by their negatives in the same order, so
            // normal i + 3 faces away from normal i.
            EXPECT_VEC_NEAR(box->normals[i], space.axis[i], 1e-6);
            EXPECT_VEC_NEAR(box->normals[i + 3], -space.axis[i], 1e-6);
        }
        // The completed picture is the projection of the corners.
        for (int i = 0; i < 8; ++i) EXPECT_VEC_NEAR(box->picture[i], build->ProjectToScreen(space.corner[i]), 1e-6);
        scene->RemoveObject(box);
        ++solved;
    }
    // Trials with poor pictures are skipped without a failure, so without this count the test
    // could pass having checked nothing.
    EXPECT_GE(solved, 40) << "the table needs clear pictures";
}

TEST_F(ObjectsTest, DragGivesAValidBox) {
    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    ASSERT_TRUE(box->valid);
    // The drag's end becomes corner 1, and corner 3 takes the start's x with the end's y. Corners
    // 0 and 4 sit at the middle x, (150 + 250) / 2 = 200, each 25 less in y than the drag's ends:
    // 120 gives 95 and 200 gives 175.
    EXPECT_VEC_NEAR(box->picture[1], Vec3({250, 120, 0}), 0);
    EXPECT_VEC_NEAR(box->picture[3], Vec3({150, 120, 0}), 0);
    EXPECT_VEC_NEAR(box->picture[0], Vec3({200, 95, 0}), 0);
    EXPECT_VEC_NEAR(box->picture[4], Vec3({200, 175, 0}), 0);
    // One picture cannot tell a small near box from a large far one, so the scale has to be fixed
    // by holding corner 0 at a set distance from the build camera.
    EXPECT_NEAR(build->DistanceTo(box->vertices[0]), 51, 1e-9);
    EXPECT_EQ(box->RenderPolygonCount(manipulate), 6);
    EXPECT_EQ(scene->undo.UndoName(), kBoxName);
    EXPECT_TRUE(box->selected);

    // Drags of every shape anywhere over the image: orthogonal boxes whose
    // corners lie under their picture.
    const Vec3 drags[][2] = {{{0, 0, 0}, {10, 10, 0}},     {{390, 290, 0}, {400, 300, 0}}, {{20, 280, 0}, {170, 130, 0}},
                             {{200, 10, 0}, {210, 290, 0}}, {{10, 140, 0}, {390, 150, 0}}, {{300, 0, 0}, {150, 60, 0}}};
    for (const auto& drag : drags) {
        BoxObject* drawn = DrawBox(*scene, *build, drag[0], drag[1]);
        ASSERT_TRUE(drawn->valid) << drag[0].x << "," << drag[0].y;
        for (int i = 0; i < 8; ++i) EXPECT_VEC_NEAR(build->ProjectToScreen(drawn->vertices[i]), drawn->picture[i], 1e-6);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(Length(drawn->axes[i]), 1, 1e-9);
            EXPECT_NEAR(Dot(drawn->axes[i], drawn->axes[(i + 1) % 3]), 0, 1e-6);
        }
        // For a unit axis the dot product equals the full edge length only if the edge is parallel
        // to the axis and points the same way, so this catches a reversed axis 0 as well as a
        // skewed one.
        EXPECT_NEAR(Dot(drawn->vertices[1] - drawn->vertices[0], drawn->axes[0]), Distance(drawn->vertices[1], drawn->vertices[0]), 1e-6);
    }
}

TEST_F(ObjectsTest, UnbuildablePicturesLeaveTheBoxInvalid) {
    // Both ends have x = 150, and so does their middle, which puts corners 0, 1, 3 and 4 on a
    // single line; no three separate edge directions are left to solve from.
    BoxObject* flat = DrawBox(*scene, *build, {150, 200, 0}, {150, 120, 0});
    EXPECT_FALSE(flat->valid) << "a drag of width 0";
    // An unsolved box still has the three edges that leave corner 0, so the user can see the
    // picture and correct it, but it has no polygons and no extent in space.
    EXPECT_EQ(flat->EdgeCount(), 3);
    EXPECT_EQ(flat->RenderPolygonCount(manipulate), 0);
    Bounds3 bounds;
    flat->WorldBounds(bounds);
    EXPECT_TRUE(BoundsEmpty(bounds));

    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    ASSERT_TRUE(box->valid);
    // Drawing the box has raised updates of its own; clearing them makes the check below depend on
    // the handle move alone.
    ClearUpdates();
    // Handle 1 (V1) onto the line of edge V0-V4: two axes would coincide.
    box->MoveHandle(1, box->picture[0] + 0.5 * (box->picture[4] - box->picture[0]));
    EXPECT_FALSE(box->valid);
    EXPECT_TRUE(PendingUpdates() & kUpdateGeometry) << "validity changed";
    EXPECT_EQ(box->EdgeCount(), 3);
    box->MoveHandle(1, {250, 120, 0});
    EXPECT_TRUE(box->valid) << "the handles make it buildable again";

    // An axis parallel to the image plane has no finite vanishing point.
    std::mt19937 random(2);
    const int away[3] = {1, 1, 1};
    const double lengths[3] = {8, 8, 8};
    Transform frontal = kIdentityTransform;
    // Turning about Y leaves the box's own Y axis as it was, so one of its three edge directions
    // stays level with the image plane while the other two swing.
    RotateAbout(frontal, kUnitY, 0.6);
    SpaceBox space = MakeSpaceBox(*build, {200, 150, 0}, frontal, away, lengths);
    BoxObject* level = PictureBox(*scene, *build, space);
    // The box may be solved or refused, but a solved one must have finite corners. Summing the
    // three coordinates needs one test per corner, since an infinity or a NaN in any of them, even
    // two opposite infinities, leaves the sum not finite.
    if (level->valid)
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(level->vertices[i].x + level->vertices[i].y + level->vertices[i].z));
}

TEST_F(ObjectsTest, SpreadCornerIsNearestTheViewer) {
    // Three edge pictures more than 90 degrees apart pairwise.
    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    const Vec3 V0 = {200, 150, 0};
    // Shifts the whole picture so that corner 0 lands on V0; the handles are then placed relative
    // to it.
    box->MoveBy(V0 - box->picture[0]);
    // The edges point at about -29, 209 and 90 degrees, which leaves gaps of about 119, 119 and
    // 123 degrees. Validity is checked after the last move, as the pictures in between need not be
    // buildable.
    box->MoveHandle(1, V0 + 40 * Vec3({cos(-0.5), sin(-0.5), 0}));
    box->MoveHandle(2, V0 + 40 * Vec3({cos(kPi + 0.5), sin(kPi + 0.5), 0}));
    box->MoveHandle(3, V0 + Vec3({0, 45, 0}));
    ASSERT_TRUE(box->valid);
    double nearest = 1e300;
    int nearestCorner = -1;
    for (int i = 0; i < 8; ++i) {
        double d = build->DistanceTo(box->vertices[i]);
        if (d < nearest) nearest = d, nearestCorner = i;
    }
    // With three obtuse gaps the mirrored solutions are a corner pointing at the viewer and one
    // pointing away. The solver has to choose the first, where all three edges recede and corner 0
    // is nearest.
    EXPECT_EQ(nearestCorner, 0);
}

// The entry parameter of a ray into an oriented box, or -1.
double SlabHit(const Ray& ray, const SpaceBox& box, const double lengths[3]) {
    double enter = -1e300, leave = 1e300;
    for (int i = 0; i < 3; ++i) {
        double origin = Dot(ray.origin - box.corner[0], box.axis[i]), speed = Dot(ray.direction, box.axis[i]);
        // A ray parallel to a pair of faces would divide by almost zero. It either runs between
        // them, which sets no limit, or misses the box altogether.
        if (fabs(speed) < 1e-15) {
            if (origin < 0 || origin > lengths[i]) return -1;
            continue;
        }
        // Which face is crossed first depends on the sign of speed, so the two parameters are
        // sorted below before they narrow the interval.
        double t0 = (0 - origin) / speed, t1 = (lengths[i] - origin) / speed;
        enter = fmax(enter, fmin(t0, t1));
        leave = fmin(leave, fmax(t0, t1));
    }
    // Requiring a positive entry drops boxes behind the eye, and also the case of an eye inside
    // the box, where the entry lies behind it.
    return enter <= leave && enter > 0 ? enter : -1;
}

TEST_F(ObjectsTest, RaysHitTheBoxWhereItStands) {
    std::mt19937 random(9);
    const int away[3] = {1, 1, 1};
    const double lengths[3] = {9, 7, 11};
    SpaceBox space = MakeSpaceBox(*build, {200, 150, 0}, RandomRotation(random), away, lengths);
    BoxObject* box = PictureBox(*scene, *build, space);
    ASSERT_TRUE(box->valid);
    // Turning the manipulate camera picks the box from a side it was not drawn from, so a box that
    // merely matched its picture in the build view would be missed or hit at the wrong depth.
    OrbitCamera(*manipulate, 60, 25);
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        Vec3 s = {Uniform(random, 100, 300), Uniform(random, 60, 240), 0};
        Ray ray = manipulate->ScreenRay(s);
        double t = SlabHit(ray, space, lengths);
        Vec3 hit;
        SceneObject* found = scene->HitTest(manipulate, false, s, &hit);
        if (t < 0) {
            EXPECT_EQ(found, nullptr) << s.x << "," << s.y;
            continue;
        }
        ++hits;
        EXPECT_EQ(found, box);
        EXPECT_VEC_NEAR(hit, PointOnRay(t, ray), 1e-6);
    }
    EXPECT_GT(hits, 20);
}

TEST_F(ObjectsTest, RaysHitTheSphereWithinItsChords) {
    SphereObject* sphere = DrawSphere(*scene, *build, {140, 150, 0}, {260, 150, 0});
    ASSERT_TRUE(sphere->valid);
    OrbitCamera(*manipulate, -70, 40);
    const Vec3 C = sphere->axis.origin;
    const double R = sphere->radius;
    const int n = scene->CurveSegments();
    std::mt19937 random(6);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        Vec3 s = manipulate->ProjectToScreen(C) + Vec3({Uniform(random, -90, 90), Uniform(random, -90, 90), 0});
        Ray ray = manipulate->ScreenRay(s);
        // Putting the ray into the sphere equation gives t * t + 2 * b * t + c = 0 for a unit
        // direction, with roots -b plus or minus the root of b * b - c. The smaller root is where
        // the ray enters.
        double b = Dot(ray.direction, ray.origin - C), c = SquaredDistance(ray.origin, C) - R * R;
        double discriminant = b * b - c;
        Vec3 hit;
        SceneObject* found = scene->HitTest(manipulate, false, s, &hit);
        // Well inside the outline the mesh is hit, well outside it is not.
        double miss = DistanceToLine(ray, C);
        // The mesh vertices lie on the sphere, so the mesh is contained in it and a ray that
        // misses the sphere cannot hit a facet.
        if (miss > R) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // Facets sink below the sphere by up to a factor cos(pi / n) in each of their two
        // directions. For n = 20 the product is about 0.976, so rays passing between 0.976 R and R
        // from the centre may hit or slip past, and are left out.
        if (miss > R * cos(kPi / n) * cos(kPi / n)) continue;
        ASSERT_EQ(found, sphere);
        ASSERT_GE(discriminant, 0);
        ++hits;
        EXPECT_LT(DistanceToLine(ray, hit), 1e-6) << "on the ray";
        double fromCentre = Distance(hit, C);
        EXPECT_LE(fromCentre, R + 1e-9);
        EXPECT_GE(fromCentre, R * cos(kPi / n) * cos(kPi / n) - 1e-9) << "within the chord of a facet";
        double analytic = -b - sqrt(discriminant);
        // The facet lies at most R * (1 - 0.976) below the sphere, but a slanting ray travels
        // farther to cross that gap. Dividing by 0.1 allows ten times the depth, about 0.24 R for
        // n = 20.
        EXPECT_LE(Distance(hit, PointOnRay(analytic, ray)), R * (1 - cos(kPi / n) * cos(kPi / n)) / 0.1);
    }
    EXPECT_GT(hits, 50);
}

TEST_F(ObjectsTest, SphereGeometry) {
    SphereObject* sphere = DrawSphere(*scene, *build, {150, 160, 0}, {230, 140, 0});
    ASSERT_TRUE(sphere->valid);
    // Both handles take the mean of the drag's y values, (160 + 140) / 2 = 150, and keep their own
    // x, so the handles start out level whatever the drag's slant.
    EXPECT_VEC_NEAR(sphere->handles[0], Vec3({150, 150, 0}), 0);
    EXPECT_VEC_NEAR(sphere->handles[1], Vec3({230, 150, 0}), 0);
    EXPECT_NEAR(build->DistanceTo(sphere->axis.origin), 51, 1e-9);
    // Screen fidelity 1: 20 segments; render fidelity 1: 48.
    EXPECT_EQ(sphere->RenderPolygonCount(manipulate), 200);
    // With n segments there are n / 2 bands of n polygons, and n / 2 - 1 rings of n vertices plus
    // two poles: 20 gives 200 polygons and 9 * 20 + 2 = 182 vertices, 48 gives 1152 and 23 * 48 +
    // 2 = 1106.
    EXPECT_EQ(sphere->vertices.Count(), 182);
    scene->SetRenderMode(true);
    EXPECT_EQ(sphere->RenderPolygonCount(manipulate), 1152);
    EXPECT_EQ(sphere->vertices.Count(), 1106);
    scene->SetRenderMode(false);
    for (int i = 0; i < sphere->vertices.Count(); ++i)
        EXPECT_NEAR(Distance(sphere->vertices[i], sphere->axis.origin), sphere->radius, 1e-9);

    // The outline runs through both handles.
    Vec3 a, b;
    sphere->EdgeEnds(0, a, b);
    EXPECT_VEC_NEAR(a, sphere->handles[0], 1e-9);
    // Edge 0 starts at handle 0, so halfway round the outline, at edge 10 of 20, the start is the
    // opposite handle.
    sphere->EdgeEnds(sphere->EdgeCount() / 2, a, b);
    EXPECT_VEC_NEAR(a, sphere->handles[1], 1e-9);
    double radius = sphere->radius;
    sphere->MoveHandle(1, {290, 150, 0});
    EXPECT_GT(sphere->radius, radius) << "handles farther apart: a larger ball";
    EXPECT_NEAR(build->DistanceTo(sphere->axis.origin), 51, 1e-9);

    sphere->MoveBy({-40, 30, 0});
    EXPECT_VEC_NEAR(sphere->handles[0], Vec3({110, 180, 0}), 0);
    EXPECT_NEAR(build->DistanceTo(sphere->axis.origin), 51, 1e-9);

    // Unlike a box of width 0, a sphere whose handles coincide stays valid with radius 0. Its
    // polygons are still counted, and it is the facing test in CollectRenderPolygons that drops
    // them.
    sphere->MoveHandle(1, sphere->handles[0]);
    EXPECT_TRUE(sphere->valid);
    EXPECT_EQ(sphere->halfAngle, 0);
    EXPECT_EQ(sphere->radius, 0);
    EXPECT_GT(sphere->RenderPolygonCount(manipulate), 0);
    GrowArray<ObjectPolygon*> list;
    EXPECT_EQ(CollectRenderPolygons(*scene, manipulate, list), 0) << "a ball of radius 0 faces no one";

    sphere->MoveHandle(0, {NAN, 150, 0});
    EXPECT_FALSE(sphere->valid) << "a handle that is not a number builds nothing";
    EXPECT_EQ(sphere->RenderPolygonCount(manipulate), 0);
    // A finite position must bring the sphere back, so the NaN may not linger in anything the
    // solver reuses.
    sphere->MoveHandle(0, {100, 150, 0});
    EXPECT_TRUE(sphere->valid);
    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    box->MoveHandle(2, {INFINITY, 0, 0});
    EXPECT_FALSE(box->valid);
}

TEST_F(ObjectsTest, RenderPolygonsFaceTheCamera) {
    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    SphereObject* sphere = DrawSphere(*scene, *build, {280, 150, 0}, {340, 150, 0});
    ASSERT_TRUE(box->valid);
    GrowArray<ObjectPolygon*> list;
    CollectRenderPolygons(*scene, manipulate, list);
    int boxFaces = 0, sphereFaces = 0;
    for (int i = 0; i < list.Count(); ++i) {
        ObjectPolygon* polygon = list[i];
        SceneObject* owner = polygon->owner;
        Vec3 first = owner->vertices[polygon->vertex[0]];
        // A polygon faces the camera when its normal points against the ray to it. For a flat face
        // any point of its plane gives the same sign, so the first vertex is enough.
        EXPECT_LT(Dot(owner->normals[polygon->normalIndex], manipulate->RayToward(first).direction), 0);
        EXPECT_EQ(polygon->ghost, 0);
        (owner == box ? boxFaces : sphereFaces)++;
    }
    EXPECT_EQ(boxFaces, 3) << "a box corner seen from in front shows three faces";
    // Of the sphere's 200 polygons a viewer at a finite distance sees somewhat less than half, so
    // the bounds are loose on both sides.
    EXPECT_GT(sphereFaces, 50);
    EXPECT_LT(sphereFaces, 150);

    // Textures come from the build camera for the faces it saw.
    for (int i = 0; i < 6; ++i) {
        const ObjectPolygon& polygon = box->polygons[i];
        bool seen = Dot(box->normals[polygon.normalIndex], build->RayToward(box->vertices[polygon.vertex[0]]).direction) < 0;
        EXPECT_EQ(polygon.textureCamera, seen ? build : nullptr) << "face " << i;
    }

    // Ghosts by their untransformed normals, the box by its transformed ones.
    scene->RemoveObject(sphere);
    box->SetGhost(true);
    Transform turned = kIdentityTransform;
    // Vertices 0 and 6 are opposite ends of a diagonal, so their midpoint is the box's centre. A
    // half turn about a line through it leaves the box in place and swaps which faces look at the
    // camera.
    Vec3 centre = (box->vertices[0] + box->vertices[6]) / 2;
    RotateAboutLine(turned, {centre, kUnitY}, kPi);
    box->SetTransform(turned);
    CollectRenderPolygons(*scene, manipulate, list);
    int ghosts = 0, faces = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const ObjectPolygon& polygon = *list[i];
        if (polygon.ghost) {
            ++ghosts;
            EXPECT_EQ(polygon.textureCamera, nullptr);
            continue;
        }
        ++faces;
        // The vertex is moved as a point and the normal as a direction, which must not pick up the
        // translation part of the transform.
        Vec3 placed = ApplyToPoint(turned, box->vertices[polygon.vertex[0]]);
        EXPECT_LT(Dot(ApplyToDirection(turned, box->normals[polygon.normalIndex]), manipulate->RayToward(placed).direction), 0);
        EXPECT_EQ(polygon.textureCamera, nullptr) << "turned away, the faces the build camera saw are at the back";
    }
    EXPECT_EQ(ghosts, 3);
    // Seen after the turn, a box may show one, two or three faces, so no exact number is expected
    // here, while the ghost keeps the three of the unturned pose.
    EXPECT_GE(faces, 1);

    box->SetVisible(false);
    EXPECT_EQ(box->RenderPolygonCount(manipulate), 0);
    EXPECT_EQ(CollectRenderPolygons(*scene, manipulate, list), 0);
}

class Capture : public CaptureTool {
public:
    // The object takes the mouse by passing itself on the press and gives it up by passing null on
    // the release, so captured shows whether a drag is in progress.
    void SetCaptureObject(SceneObject* object) override { captured = object, ++calls; }
    SceneObject* captured = nullptr;
    int calls = 0;
};

TEST_F(ObjectsTest, HandleDrags) {
    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    Capture tool;
    const int32_t steps = scene->undo.StepCount();
    Vec3 corner = box->picture[1];
    // Press and release within MoveRadius: nothing changes, nothing recorded.
    EXPECT_TRUE(box->EditHandle(&tool, kButtonDown, corner + Vec3({1, 1, 0}), 0));
    EXPECT_EQ(tool.captured, box);
    EXPECT_TRUE(box->EditHandle(&tool, kMouseMove, corner + Vec3({2, 1, 0}), 0));
    EXPECT_TRUE(box->EditHandle(&tool, kButtonUp, corner + Vec3({2, 1, 0}), 0));
    EXPECT_EQ(tool.captured, nullptr);
    EXPECT_VEC_NEAR(box->picture[1], corner, 0);
    EXPECT_EQ(scene->undo.StepCount(), steps);

    // A real drag records one step that undo takes back.
    EXPECT_TRUE(box->EditHandle(&tool, kButtonDown, corner, 0));
    EXPECT_TRUE(box->EditHandle(&tool, kMouseMove, corner + Vec3({10, 5, 0}), 0));
    EXPECT_TRUE(box->EditHandle(&tool, kMouseMove, corner + Vec3({20, 8, 0}), 0));
    EXPECT_TRUE(box->EditHandle(&tool, kButtonUp, corner + Vec3({20, 8, 0}), 0));
    // Offsets count from the press, not from the previous move: moves to (10, 5) and then (20, 8)
    // end at (20, 8), not at their sum. Both belong to the one step undone below.
    EXPECT_VEC_NEAR(box->picture[1], corner + Vec3({20, 8, 0}), 0);
    EXPECT_EQ(scene->undo.UndoName(), kEditBoxStepName);
    scene->undo.Undo();
    EXPECT_VEC_NEAR(box->picture[1], corner, 0);

    // A drag back to the start records nothing.
    scene->undo.Redo();
    int32_t count = scene->undo.StepCount();
    Vec3 now = box->picture[1];
    box->EditHandle(&tool, kButtonDown, now, 0);
    box->EditHandle(&tool, kMouseMove, now + Vec3({30, 0, 0}), 0);
    box->EditHandle(&tool, kMouseMove, now, 0);
    box->EditHandle(&tool, kButtonUp, now, 0);
    // The pointer did leave MoveRadius, so the box was really moved; no step is added because the
    // handle ended where it began.
    EXPECT_EQ(scene->undo.StepCount(), count);

    // Releases end the box's drag even away from a handle; presses away from
    // a handle, and events to a hidden box or in another view, are not taken.
    EXPECT_TRUE(box->EditHandle(&tool, kButtonUp, {0, 0, 0}, 0));
    EXPECT_FALSE(box->EditHandle(&tool, kButtonDown, {5, 5, 0}, 0));
    // A newly drawn object becomes the selected one in place of the box, which the "not selected"
    // check below depends on.
    SphereObject* sphere = DrawSphere(*scene, *build, {280, 150, 0}, {340, 150, 0});
    // The sphere, though selected, leaves a release away from its handles to others, where the box
    // takes it.
    EXPECT_FALSE(sphere->EditHandle(&tool, kButtonUp, {0, 0, 0}, 0));
    EXPECT_FALSE(box->EditHandle(&tool, kButtonDown, box->picture[1], 0)) << "not selected";
    // Selecting the box again leaves the wrong view as the reason for the next refusal; switching
    // back to the build view then leaves hiding as the reason for the last one.
    scene->Select(box, false);
    SetCurrent(scene, manipulate);
    EXPECT_FALSE(box->EditHandle(&tool, kButtonDown, box->picture[1], 0));
    SetCurrent(scene, build);
    box->SetVisible(false);
    EXPECT_FALSE(box->EditHandle(&tool, kButtonDown, box->picture[1], 0));
}

TEST_F(ObjectsTest, HandlesAndEdgesUnderThePickSquare) {
    SphereObject* sphere = DrawSphere(*scene, *build, {100, 150, 0}, {103, 150, 0});
    // Two handles in the square: the lower index wins; the square's edge counts.
    EXPECT_EQ(sphere->HandleAt({101.5, 150, 0}), 0);
    // The point is 4 from handle 1 in both x and y, exactly the half width of the square, and 7 in
    // x from handle 0, which is out of reach.
    EXPECT_EQ(sphere->HandleAt({107, 154, 0}), 1) << "on the square's corner";
    EXPECT_EQ(sphere->HandleAt({107.01, 150, 0}), -1);
    build->SetZoom(2);
    // At zoom 2 the half width drops from 4 to 2 image units, so 105.5, which is 2.5 from handle
    // 1, no longer hits.
    EXPECT_EQ(sphere->HandleAt({105.5, 150, 0}), -1) << "the square shrinks with zoom";
    EXPECT_GE(sphere->EdgeAt({100, 150, 0}), 0);
    EXPECT_EQ(sphere->EdgeAt({200, 150, 0}), -1);
}

TEST_F(ObjectsTest, PickingPrefersSelectedObjects) {
    // Two spheres on one line of sight, the nearer one drawn larger.
    SphereObject* back = DrawSphere(*scene, *build, {180, 150, 0}, {220, 150, 0});
    SphereObject* front = DrawSphere(*scene, *build, {180, 150, 0}, {220, 150, 0});
    Transform nearer = kIdentityTransform;
    nearer.T = {0, 0, 20};
    front->SetTransform(nearer);
    scene->Select(front, false);
    Vec3 centre = manipulate->ProjectToScreen(back->axis.origin);
    EXPECT_EQ(scene->HitTest(manipulate, false, centre, nullptr), front);
    // Selection and depth now disagree, since the selected ball is the farther one, and selection
    // has to win.
    scene->Select(back, false);
    EXPECT_EQ(scene->HitTest(manipulate, false, centre, nullptr), back) << "selected behind unselected";
    // The build view picks outlines: the last hit wins.
    EXPECT_EQ(scene->HitTest(build, true, {180, 150, 0}, nullptr), front);
    EXPECT_EQ(scene->HitTest(build, true, {200, 150, 0}, nullptr), nullptr);
    EXPECT_EQ(scene->HitTest(manipulate, true, centre, nullptr), nullptr) << "restricted to objects built there";

    PickContext rectangle;
    rectangle.mode = kPickRectangle;
    rectangle.camera = build;
    // The rectangle spans x 170 to 190 and the outlines x 180 to 220, so touching an outline is
    // enough; it need not be enclosed.
    rectangle.rect = {170, 140, 20, 20};
    scene->DeselectAll();
    PickObjects(rectangle);
    EXPECT_TRUE(back->selected && front->selected);
    rectangle.toggle = 1;
    PickObjects(rectangle);
    EXPECT_FALSE(back->selected || front->selected);
}

}  // namespace

namespace {

// What the objects hand the raster code.
class RecordingSink : public DrawSink {
public:
    struct Line {
        Vec3 a, b;
        int32_t colour;
    };
    void Line(const DrawContext&, const Vec3& a, const Vec3& b, int32_t colour) override { lines.push_back({a, b, colour}); }
    void Pip(const DrawContext&, const Vec3& p, int32_t shape, int32_t colour0, int32_t colour1) override {
        pips.push_back(p);
        EXPECT_EQ(shape, 0);
        EXPECT_EQ(colour0, -1) << "the background is kept";
        pipColour = colour1;
    }
    void BeginFaces(const DrawContext&) override { ++begins; }
    // Keeps pointers into the object's own polygon array, so the list must be read before the
    // object rebuilds or goes away.
    void Face(const DrawContext&, const ObjectPolygon& polygon) override { faces.push_back(&polygon); }

    // The member function Line hides the struct of the same name, so the type has to be named with
    // the struct keyword.
    std::vector<struct Line> lines;
    std::vector<Vec3> pips;
    std::vector<const ObjectPolygon*> faces;
    int32_t pipColour = 0;
    int begins = 0;
};

// The camera's kind decides what an object hands over: lines and pips for the build view, faces
// for the manipulate view.
DrawContext ContextFor(Camera* camera, DrawSink* sink) {
    DrawContext context = {camera->kind, camera, nullptr, camera->ImageViewRect(), camera->imageRect, sink};
    return context;
}

TEST_F(ObjectsTest, DrawingListsOutlinesHandlesAndFaces) {
    BoxObject* box = DrawBox(*scene, *build, {150, 200, 0}, {250, 120, 0});
    const Vec3 V0 = {200, 150, 0};
    box->MoveBy(V0 - box->picture[0]);
    box->MoveHandle(1, V0 + 40 * Vec3({cos(-0.5), sin(-0.5), 0}));
    box->MoveHandle(2, V0 + 40 * Vec3({cos(kPi + 0.5), sin(kPi + 0.5), 0}));
    box->MoveHandle(3, V0 + Vec3({0, 45, 0}));
    ASSERT_TRUE(box->valid);

    RecordingSink selected;
    EXPECT_TRUE(box->Draw(ContextFor(build, &selected)));
    // The corner nearest the viewer: the three edges of the far corner are
    // hidden.
    EXPECT_EQ(selected.lines.size(), 9u);
    EXPECT_EQ(box->EdgeCount(), 9);
    for (const auto& line : selected.lines) EXPECT_EQ(line.colour, kSelectedValidColour);
    ASSERT_EQ(selected.pips.size(), 4u);
    // Pips come in handle order, and handle 2 sits on corner 3, not on corner 2.
    EXPECT_VEC_NEAR(selected.pips[2], box->picture[3], 0);
    EXPECT_EQ(selected.pipColour, kSelectedValidColour);
    EXPECT_TRUE(selected.faces.empty());

    scene->DeselectAll();
    box->MoveHandle(1, box->picture[0] + 0.5 * (box->picture[4] - box->picture[0]));
    ASSERT_FALSE(box->valid);
    RecordingSink invalid;
    box->Draw(ContextFor(build, &invalid));
    EXPECT_EQ(invalid.lines.size(), 3u) << "only the corner's edges";
    for (const auto& line : invalid.lines) EXPECT_EQ(line.colour, kInvalidColour);
    EXPECT_TRUE(invalid.pips.empty());
    RecordingSink nothing;
    box->Draw(ContextFor(manipulate, &nothing));
    EXPECT_TRUE(nothing.faces.empty()) << "no faces while invalid";

    SphereObject* sphere = DrawSphere(*scene, *build, {280, 150, 0}, {340, 150, 0});
    sphere->SetGhost(true);
    RecordingSink faces;
    sphere->Draw(ContextFor(manipulate, &faces));
    EXPECT_EQ(faces.begins, 1);
    // Draw passes on front and back polygons alike, 200 of the sphere and 200 ghosts, with a ghost
    // expected at index 200; sorting out those that face away is left to CollectRenderPolygons.
    EXPECT_EQ(faces.faces.size(), 400u) << "its polygons and their ghosts";
    EXPECT_EQ(faces.faces[200]->ghost, 1);
    RecordingSink outline;
    sphere->Draw(ContextFor(build, &outline));
    EXPECT_EQ(outline.lines.size(), 20u);
    EXPECT_EQ(outline.pips.size(), 2u);

    sphere->SetVisible(false);
    RecordingSink hidden;
    sphere->Draw(ContextFor(build, &hidden));
    sphere->Draw(ContextFor(manipulate, &hidden));
    EXPECT_TRUE(hidden.lines.empty() && hidden.faces.empty());
    ViewRect bounds;
    sphere->ScreenBounds(bounds, build);
    EXPECT_TRUE(ViewRectEmpty(bounds));
    EXPECT_EQ(scene->HitTest(build, false, {280, 150, 0}, nullptr), nullptr) << "hidden objects are not picked";
}

TEST_F(ObjectsTest, ScreenBoundsGrowByThePipInTheBuildView) {
    SphereObject* sphere = DrawSphere(*scene, *build, {200, 150, 0}, {260, 150, 0});
    ViewRect inBuild, inManipulate;
    sphere->ScreenBounds(inBuild, build);
    sphere->ScreenBounds(inManipulate, manipulate);
    EXPECT_NEAR(inBuild.x, 200 - CoreConfig().PipSize, 1e-6);
    EXPECT_NEAR(inBuild.width, 60 + 2 * CoreConfig().PipSize, 0.5);
    EXPECT_NEAR(inManipulate.x, 200, 0.5) << "the same pose, no pips";
    build->SetZoom(2);
    sphere->ScreenBounds(inBuild, build);
    // Pips keep their size on the screen, so at zoom 2 they cover half as many image units.
    EXPECT_NEAR(inBuild.x, 200 - CoreConfig().PipSize / 2.0, 1e-6);
}

TEST_F(ObjectsTest, TextureCameraWithTheLargestPicture) {
    SphereObject* sphere = DrawSphere(*scene, *build, {150, 150, 0}, {250, 150, 0});
    // A second camera that sees the ball from farther away, so smaller.
    Camera* far = new Camera;
    // The test holds its own reference until the Release at the end, so the camera outlives its
    // use in the sphere's list.
    far->AddReference();
    // With equal focal lengths, distance alone decides which camera shows a polygon larger.
    far->focal = build->focal;
    Transform back = build->placement;
    back.T = back.T + Vec3({0, 0, 60});
    far->SetPlacement(back);
    sphere->TextureCameras.Add(far);
    // The list was changed directly, so the sphere has to be told before its polygons are matched
    // to cameras again.
    sphere->Update(kUpdateCamera);
    GrowArray<ObjectPolygon*> list;
    CollectRenderPolygons(*scene, manipulate, list);
    int fromBuild = 0, fromFar = 0;
    for (int i = 0; i < sphere->polygons.Count(); ++i) {
        const ObjectPolygon& polygon = sphere->polygons[i];
        const Vec3& first = sphere->vertices[polygon.vertex[0]];
        const Vec3& normal = sphere->normals[polygon.normalIndex];
        bool facesBuild = Dot(build->RayToward(first).direction, normal) < 0;
        bool facesFar = Dot(far->RayToward(first).direction, normal) < 0;
        // The nearer view shows every face it shares larger; the farther one
        // sees a little more of the limb.
        EXPECT_EQ(polygon.textureCamera, facesBuild ? build : facesFar ? far : nullptr) << "polygon " << i;
        fromBuild += polygon.textureCamera == build;
        fromFar += polygon.textureCamera == far;
    }
    EXPECT_GT(fromBuild, 50);
    // A more distant eye sees slightly farther round a ball, so the far camera supplies at most a
    // thin ring at the limb.
    EXPECT_LT(fromFar, fromBuild);
    // Cut the far camera from the sphere's list before giving up the test's reference to it.
    sphere->TextureCameras.SetSize(1);
    far->Release();
}

}  // namespace

namespace {

class RecordingPainter : public ViewPainter {
public:
    // Returning the full area means that nothing is clipped, so the counts below reflect what
    // DrawView chose to draw.
    IntRect BeginView(Camera&, const ViewRect& screenRect) override {
        ++begins;
        return ToIntRect(screenRect);
    }
    void OutlinePass(Camera&, const IntRect&) override { ++outlines; }
    void EndView(Camera&, const ViewRect&, const IntRect&, void*) override { ++ends; }
    void Line(const DrawContext&, const Vec3&, const Vec3&, int32_t colour) override { lineColours.push_back(colour); }
    void Pip(const DrawContext&, const Vec3&, int32_t, int32_t, int32_t) override {}
    void BeginFaces(const DrawContext&) override {}
    void Face(const DrawContext&, const ObjectPolygon&) override { ++faces; }

    int begins = 0, outlines = 0, ends = 0, faces = 0;
    std::vector<int32_t> lineColours;
};

TEST_F(ObjectsTest, ManipulateViewDrawsOnlyWhatIsInFront) {
    DrawSphere(*scene, *build, {150, 150, 0}, {250, 150, 0});
    const ViewRect area = manipulate->ImageViewRect();
    RecordingPainter inFront;
    EXPECT_TRUE(manipulate->DrawView(area, nullptr, &inFront));
    EXPECT_GT(inFront.faces, 0);
    EXPECT_EQ(inFront.outlines, 1);
    EXPECT_EQ(inFront.ends, 1);
    EXPECT_GT(manipulate->nearDistance, 0);
    EXPECT_GT(manipulate->farDistance, manipulate->nearDistance);

    // The eye moved past the ball: the background alone, still copied.
    Transform past = manipulate->placement;
    // The ball's centre is 51 in front of the starting pose, so a move of 80 leaves it 29 behind
    // the eye.
    past.T = past.T + Vec3({0, 0, -80});
    manipulate->SetPlacement(past);
    RecordingPainter behind;
    EXPECT_TRUE(manipulate->DrawView(area, nullptr, &behind));
    EXPECT_EQ(behind.faces, 0);
    EXPECT_EQ(behind.outlines, 0);
    EXPECT_EQ(behind.ends, 1);

    // Overlays in the background's contrast.
    manipulate->SetBorder({10, 10, 40, 30});
    manipulate->guideFrom = {1, 1, 0};
    manipulate->guideTo = {50, 60, 0};
    RecordingPainter overlays;
    manipulate->DrawView(area, nullptr, &overlays);
    // Four sides of the border and one guide line make five. The parentheses matter, since braces
    // would build a vector of the two values 5 and -1.
    EXPECT_EQ(overlays.lineColours, std::vector<int32_t>(5, -1));

    RecordingPainter outlines;
    EXPECT_TRUE(build->DrawView(area, nullptr, &outlines));
    EXPECT_EQ(outlines.lineColours.size(), 20u);
    EXPECT_EQ(outlines.outlines, 0) << "no halo in the build view";
    EXPECT_FALSE(build->DrawView(area, nullptr, nullptr));
}

}  // namespace
