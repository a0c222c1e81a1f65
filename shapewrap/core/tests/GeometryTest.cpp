// Vectors, transforms, planes, rays, rectangles and 3x3 matrices.
#include "CoreTestSupport.h"

#include "shapewrap/core/Geometry.h"

namespace {

// Both functions use 1e-6 as the shortest length worth dividing by, but they treat a length of
// exactly 1e-6 differently, so swapping one for the other changes the result there.
TEST(Vectors, NormalisationLeavesShortVectorsAlone) {
    struct Case {
        Vec3 v;
        Vec3 normalized;
    } cases[] = {
        {{1e-7, 0, 0}, {1e-7, 0, 0}},
        {{3, 0, 4}, {0.6, 0, 0.8}},
        {{0, 0, 0}, {0, 0, 0}},
        {{1e-6, 0, 0}, {1, 0, 0}},  // Normalized divides at exactly 1e-6
    };
    for (const Case& c : cases) EXPECT_VEC_NEAR(Normalized(c.v), c.normalized, 1e-12);

    Vec3 edge = {1e-6, 0, 0};
    // The return value is the measured length, reported even when the vector is too short to be
    // divided.
    EXPECT_DOUBLE_EQ(NormalizeInPlace(edge), 1e-6);
    EXPECT_EQ(edge.x, 1e-6) << "NormalizeInPlace divides only above 1e-6";
    // The test is made per component and not on the length: this vector is about 1.27e-6 long, yet
    // it counts as zero because each component stays under 1e-6.
    EXPECT_TRUE(IsZero({9e-7, -9e-7, 0}));
    EXPECT_FALSE(IsZero({1e-6, 0, 0}));
}

TEST(Vectors, FixedRatio) {
    // The result is the quotient scaled by 65536, so 1/2 gives 32768 and -3/2 gives -98304.
    EXPECT_EQ(FixedRatio(1, 2), 32768);
    EXPECT_EQ(FixedRatio(-3, 2), -98304);
    // 100000 * 65536 = 6553600000 does not fit in 32 bits. The expected result wraps modulo 2^32
    // to -2036334592 and is not saturated.
    EXPECT_EQ(FixedRatio(100000, 1), int32_t(uint32_t(100000ull * 65536)));
    EXPECT_EQ(FixedRatio(5, 0), 0);
}

TEST(Transforms, InverseCountsRelativeSingularity) {
    // The determinant here is about 1e-9, the same as that of the tiny transform below, which does
    // invert. Singularity must therefore be judged relative to the axis lengths; a fixed limit on
    // the determinant could not tell the two apart.
    Transform nearlyParallel = {{1, 1, 0}, {1, 1 + 1e-9, 0}, {0, 0, 1}, {1, 2, 3}};
    EXPECT_TRUE(TransformsEqual(Inverse(nearlyParallel), kZeroTransform));
    Transform tiny = {{1e-3, 0, 0}, {0, 1e-3, 0}, {0, 0, 1e-3}, {1, 2, 3}};
    Transform inverse = Inverse(tiny);
    EXPECT_NEAR(inverse.X.x, 1000, 1e-9);
    EXPECT_VEC_NEAR(ApplyToPoint(inverse, ApplyToPoint(tiny, {4, 5, 6})), Vec3({4, 5, 6}), 1e-9);
    EXPECT_TRUE(TransformsEqual(Inverse(kZeroTransform), kZeroTransform));
}

TEST(Transforms, RandomRigidTransformsInvert) {
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Transform t = RandomRotation(random);
        t.T = {Uniform(random, -500, 500), Uniform(random, -500, 500), Uniform(random, -500, 500)};
        // RigidInverse agrees with the general inverse here because t holds just a rotation and a
        // translation; scaled axes would break the match.
        Transform rigid = RigidInverse(t), general = Inverse(t);
        EXPECT_TRUE(TransformsEqual(rigid, general));
        EXPECT_TRUE(TransformsEqual(Compose(t, rigid), kIdentityTransform));
        EXPECT_TRUE(TransformsEqual(Compose(rigid, t), kIdentityTransform));
        Vec3 p = {Uniform(random, -100, 100), Uniform(random, -100, 100), Uniform(random, -100, 100)};
        EXPECT_VEC_NEAR(ApplyToPoint(rigid, ApplyToPoint(t, p)), p, 1e-9);
        // Normals go through the transposed inverse.
        Vec3 n = RandomUnit(random);
        // The inverse of a rotation is its transpose, so transposing the inverse gives the
        // rotation back and normals turn like directions. With uneven scale the two sides would
        // differ.
        EXPECT_VEC_NEAR(TransposeApply(general, n), ApplyToDirection(t, n), 1e-9);
    }
}

TEST(Transforms, RotateAboutTurnsPointAndTranslation) {
    Transform t = kIdentityTransform;
    t.T = {1, 0, 0};
    // The rotation applies after what t already does, so the translation turns too: the origin
    // first moves to (1,0,0), then a quarter turn takes it to (0,1,0).
    RotateAbout(t, kUnitZ, kPi / 2);
    EXPECT_VEC_NEAR(ApplyToPoint(t, kZeroVector), Vec3({0, 1, 0}), 1e-12);
    EXPECT_VEC_NEAR(ApplyToDirection(t, kUnitX), Vec3({0, 1, 0}), 1e-12);

    // About a line: its points stay put.
    Transform u = kIdentityTransform;
    Ray line = {{2, 3, 4}, Normalized({1, 1, 0})};
    RotateAboutLine(u, line, 1.2);
    EXPECT_VEC_NEAR(ApplyToPoint(u, PointOnRay(5, line)), PointOnRay(5, line), 1e-12);
}

TEST(Transforms, EqualityToleratesOneMillionth) {
    Transform a = kIdentityTransform, b = kIdentityTransform;
    // The tolerance is inclusive: a difference of exactly 1e-6 still compares equal.
    b.T.y = 1e-6;
    EXPECT_TRUE(TransformsEqual(a, b));
    b.T.y = 2e-6;
    EXPECT_FALSE(TransformsEqual(a, b));
}

TEST(Transforms, BasisMapsPointAndAxes) {
    std::mt19937 random(3);
    Transform r = RandomRotation(random);
    Vec3 P = {5, -2, 9};
    // The result maps from the outer space into the frame: P becomes the origin and the frame's
    // own Y axis becomes unit Y.
    Transform basis = BasisTransform(r.X, r.Y, r.Z, P);
    EXPECT_VEC_NEAR(ApplyToPoint(basis, P), kZeroVector, 1e-12);
    EXPECT_VEC_NEAR(ApplyToDirection(basis, r.Y), kUnitY, 1e-12);
}

TEST(Transforms, BoundsHoldEveryTransformedCorner) {
    std::mt19937 random(11);
    for (int i = 0; i < 50; ++i) {
        Transform t = RandomRotation(random);
        // Stretching one axis makes the transform non-rigid, so the bounds are checked for more
        // than pure rotations.
        t.X = t.X * Uniform(random, 0.5, 2);
        t.T = {Uniform(random, -10, 10), 0, 3};
        Bounds3 box = {-1, 2, -3, 0.5, 4, 6};
        Bounds3 out = TransformBounds(box, t);
        Bounds3 corners = kEmptyBounds;
        // The three bits of c pick min or max per axis, so c = 5 (binary 101) gives maxX, minY,
        // maxZ.
        for (int c = 0; c < 8; ++c)
            ExtendBounds(corners, ApplyToPoint(t, {c & 1 ? box.maxX : box.minX, c & 2 ? box.maxY : box.minY,
                                                   c & 4 ? box.maxZ : box.minZ}));
        EXPECT_NEAR(out.minX, corners.minX, 1e-9);
        EXPECT_NEAR(out.maxY, corners.maxY, 1e-9);
        EXPECT_NEAR(out.minZ, corners.minZ, 1e-9);
        EXPECT_NEAR(out.maxZ, corners.maxZ, 1e-9);
    }
}

TEST(Planes, ConstructionAndTransport) {
    // Collinear points span no plane. The result is marked by a zero normal and an offset of
    // 1e300, which callers can test for.
    Plane degenerate = PlaneThroughPoints({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(degenerate.offset, 1e300);
    EXPECT_TRUE(IsZero(degenerate.Normal()));

    // The order of the points sets the normal's side: (1,0,0) cross (0,1,0) is +Z. Points on the
    // plane satisfy Dot(normal, point) + offset = 0, hence -1 for z = 1.
    Plane p = PlaneThroughPoints({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
    EXPECT_VEC_NEAR(p.Normal(), kUnitZ, 1e-12);
    EXPECT_NEAR(p.offset, -1, 1e-12);
    // The point lies 3 below the plane along the normal, yet the distance is positive, so the side
    // is lost.
    EXPECT_NEAR(DistanceToPlane(p, {3, 4, -2}), 3, 1e-12);
    EXPECT_VEC_NEAR(ProjectOnPlane(p, {3, 4, -2}), Vec3({3, 4, 1}), 1e-12);

    std::mt19937 random(5);
    Transform t = RandomRotation(random);
    t.T = {1, 2, 3};
    Plane moved = TransformPlane(p, t);
    Vec3 onPlane = ApplyToPoint(t, {7, -3, 1});
    EXPECT_NEAR(Dot(moved.Normal(), onPlane) + moved.offset, 0, 1e-9);
}

TEST(Rays, PlaneHitsAndMisses) {
    Plane floor = PlaneFromNormalAndPoint(kUnitZ, {0, 0, 0});
    struct Case {
        Ray ray;
        bool hits;
        Vec3 at;
    } cases[] = {
        {{{0, 0, 5}, {0, 0, -1}}, true, {0, 0, 0}},
        {{{1, 2, 5}, {0, 0, 1}}, true, {1, 2, 0}},  // pointing away still meets the line
        {{{0, 0, 5}, {1, 0, 0}}, false, {9, 9, 9}},  // parallel
        {{{0, 0, 0}, {1, 0, 5e-7}}, false, {9, 9, 9}},  // within the tolerance
    };
    for (const Case& c : cases) {
        // The 9s are a marker: on a miss the output must be left untouched.
        Vec3 hit = {9, 9, 9};
        EXPECT_EQ(RayHitsPlane(c.ray, floor, hit), c.hits);
        EXPECT_VEC_NEAR(hit, c.at, 1e-12);
    }
}

TEST(Rays, ClosestPointsOfLines) {
    // Both are treated as endless lines: the closest point on b lies 5 units behind its origin.
    Ray a = {{0, 0, 0}, {1, 0, 0}}, b = {{0, 1, 5}, {0, 0, 1}};
    Vec3 onA, onB;
    EXPECT_TRUE(ClosestPoints(a, b, onA, onB));
    EXPECT_VEC_NEAR(onA, kZeroVector, 1e-12);
    EXPECT_VEC_NEAR(onB, Vec3({0, 1, 0}), 1e-12);

    Ray parallel = {{3, 2, 0}, {1, 0, 0}};
    // Parallel lines return false but still fill both outputs: a's origin, and its foot on the
    // other line, here 3 units behind that line's origin.
    EXPECT_FALSE(ClosestPoints(a, parallel, onA, onB));
    EXPECT_VEC_NEAR(onA, a.origin, 1e-12);
    EXPECT_VEC_NEAR(onB, Vec3({0, 2, 0}), 1e-12);

    Vec3 hit = {7, 7, 7};
    Ray through = {{0, 0, 5}, {0, 0, 1}};
    EXPECT_FALSE(RayMeetsLine({{0, 0, 0}, {0, 0, -1}}, {{0, 1, 3}, {0, 1, 0}}, hit)) << "behind the ray";
    EXPECT_VEC_NEAR(hit, Vec3({7, 7, 7}), 0);
    // The second argument extends both ways, since the meeting point is one unit behind its
    // origin. The first counts just forwards.
    EXPECT_TRUE(RayMeetsLine({{0, 0, 0}, {0, 0, 1}}, {{0, 1, 3}, {0, 1, 0}}, hit));
    EXPECT_VEC_NEAR(hit, Vec3({0, 0, 3}), 1e-12);
    EXPECT_FALSE(RayMeetsLine({{0, 0, 0}, {0, 0, 1}}, {{1, 1, 3}, {0, 1, 0}}, hit)) << "skew lines do not meet";
    (void)through;
}

TEST(Rays, AngleAboutAxis) {
    // A point on the axis has no angle, so 0 is returned.
    EXPECT_EQ(AngleAboutAxis(kUnitZ, kUnitX, kZeroVector), 0);
    EXPECT_NEAR(AngleAboutAxis(kUnitZ, kUnitX, {0, 2, 7}), kPi / 2, 1e-12);
    // Angles run through the full turn from 0 upwards, so the -Y side gives 3 * pi / 2 and not -pi
    // / 2. Height along the axis, 7 here, has no effect.
    EXPECT_NEAR(AngleAboutAxis(kUnitZ, kUnitX, {0, -2, 7}), 3 * kPi / 2, 1e-12);
    // Rounding past 1 in the cosine is clamped.
    EXPECT_NEAR(AngleAboutAxis(kUnitZ, kUnitX, {1, 1e-17, 0}), 0, 1e-12);
}

TEST(Rays, FootAndDistance) {
    Ray line = {{0, 0, 0}, Normalized({1, 1, 0})};
    EXPECT_VEC_NEAR(FootOnLine(line, {2, 0, 3}), Vec3({1, 1, 0}), 1e-12);
    EXPECT_NEAR(DistanceToLine(line, {2, 0, 3}), sqrt(2.0 + 9.0), 1e-12);
    Ray perpendicular = Perpendicular(line, {2, 0, 3});
    EXPECT_NEAR(Dot(perpendicular.direction, line.direction), 0, 1e-12);
    // Depth is measured along the direction from the origin, -3 - 2 = -5, and sideways offset is
    // ignored.
    EXPECT_NEAR(SignedDepth({{0, 0, 2}, {0, 0, 1}}, {5, 5, -3}), -5, 1e-12);
}

TEST(ViewRects, Operations) {
    ViewRect a = {0, 0, 10, 10}, touching = {10, 2, 5, 5};
    // Sharing an edge counts as overlap, so an overlapping pair can still have an intersection of
    // zero width.
    EXPECT_TRUE(ViewRectsOverlap(a, touching));
    ViewRect meet = IntersectViewRects(a, touching);
    EXPECT_EQ(meet.width, 0);
    EXPECT_EQ(meet.height, 5);
    EXPECT_FALSE(ViewRectsOverlap(a, {10.5, 0, 1, 1}));

    // Edges round outwards: 0.5 to 1.5 becomes 0 to 2, so the integer rectangle covers the
    // original.
    IntRect whole = ToIntRect({0.5, 0.5, 1, 1});
    EXPECT_EQ(whole.x, 0);
    EXPECT_EQ(whole.y, 0);
    EXPECT_EQ(whole.width, 2);
    EXPECT_EQ(whole.height, 2);
    IntRect huge = ToIntRect({-1e300, 0, 2e300, 1e30});
    EXPECT_GE(huge.width, 0) << "clamped before conversion";

    ViewRect u = UniteViewRects(kEmptyViewRect, {-10, -10, 5, 5});
    EXPECT_EQ(u.x, -10);
    EXPECT_EQ(u.width, 5) << "the empty rectangle adds nothing";
    // The union spans the gap as well: from -10 to 1 is 11.
    u = UniteViewRects(u, {0, 0, 1, 1});
    EXPECT_EQ(u.width, 11);

    // The far edge becomes the near one: 100 - 3 - 5 = 92.
    ViewRect flipped = FlipViewRect({2, 3, 4, 5}, 100);
    EXPECT_EQ(flipped.y, 92);
    EXPECT_TRUE(ViewRectContains(a, {10, 10, 0}));
    EXPECT_FALSE(ViewRectContains(a, {10.1, 10, 0}));
    ViewRect grown = InflateViewRect(a, 1, 2);
    EXPECT_EQ(grown.x, -1);
    EXPECT_EQ(grown.height, 14);
    HostRect16 host;
    // The arguments are edges in the order left, top, right, bottom, not a position and a size.
    SetHostRect(host, 1, 2, 3, 4);
    EXPECT_EQ(host.top, 2);
    EXPECT_EQ(host.left, 1);
    EXPECT_EQ(host.bottom, 4);
    EXPECT_EQ(host.right, 3);
    EXPECT_EQ(ClampToInt(1e20), INT32_MAX);
    EXPECT_EQ(ClampToInt(-1e20), INT32_MIN);
    // NaN compares false against both limits, so range checks alone would let it through to an
    // undefined conversion.
    EXPECT_EQ(ClampToInt(NAN), 0);
}

TEST(ViewRects, SegmentsAgainstRectangle) {
    ViewRect r = {0, 0, 10, 10};
    // The corner case at (-5, 8) has a bounding box that overlaps the rectangle, but the segment
    // is already at y = 13 when it reaches x = 0, so comparing boxes is not enough.
    struct Case {
        Vec3 a, b;
        bool hits;
    } cases[] = {
        {{2, 2, 0}, {3, 3, 0}, true},      // inside
        {{-5, 5, 0}, {15, 5, 0}, true},    // across
        {{-5, -5, 0}, {-1, 20, 0}, false}, // beside
        {{-5, 5, 0}, {5, 12, 0}, true},    // in through the left, out through the top
        {{-5, 12, 0}, {12, -5, 0}, true},  // diagonal through
        {{-5, 8, 0}, {2, 15, 0}, false},   // cuts the corner outside
        {{20, 20, 0}, {30, 30, 0}, false},
        {{10, 0, 0}, {10, 10, 0}, true},   // on the right edge
    };
    for (const Case& c : cases) EXPECT_EQ(SegmentHitsRect(c.a, c.b, r), c.hits) << c.a.x << "," << c.a.y;
}

TEST(Matrices, InverseAndProducts) {
    Matrix3 m = MatrixFromRows({2, 1, 0}, {0, 3, 1}, {1, 0, 4});
    EXPECT_VEC_NEAR(MultiplyMatrix(m, {1, 1, 1}), Vec3({3, 4, 5}), 1e-12);
    EXPECT_NEAR(Determinant(m), 2 * 12 - 1 * (0 - 1), 1e-12);
    // ASSERT ends the test here, because the inverse checks below mean nothing for a singular
    // matrix.
    ASSERT_FALSE(NearSingular(m));
    Matrix3 inverse = InverseMatrix(m);
    Vec3 v = {0.3, -2, 5};
    EXPECT_VEC_NEAR(MultiplyMatrix(inverse, MultiplyMatrix(m, v)), v, 1e-12);
    Matrix3 outer = OuterProduct({1, 2, 3}, {4, 5, 6});
    EXPECT_VEC_NEAR(MultiplyMatrix(outer, {1, 0, 0}), Vec3({4, 5, 6}), 0);  // column 0 = a.x b
    // Each column is a multiple of the same vector, so the determinant is zero.
    EXPECT_TRUE(NearSingular(OuterProduct({1, 2, 3}, {4, 5, 6})));
    Matrix3 twice = AddMatrices(m, m);
    EXPECT_VEC_NEAR(MultiplyMatrix(SubtractMatrices(twice, m), v), MultiplyMatrix(m, v), 1e-12);
    EXPECT_VEC_NEAR(MultiplyMatrix(DivideMatrix(ScaleMatrix(m, 4), 2), v), MultiplyMatrix(twice, v), 1e-12);
}

TEST(ChainedBlocks, LinkAndFree) {
    CountingAllocator counter;
    counter.Install();
    void* head = nullptr;
    double* first = static_cast<double*>(AllocateChained(head, 10, sizeof(double)));
    // Writing the last element checks that the block really holds all ten doubles.
    first[9] = 1;
    AllocateChained(head, 3, 24);
    FreeChain(head);
    EXPECT_EQ(head, nullptr);
    CountingAllocator::Uninstall();
    // Two calls make two allocations, so a block's link needs no allocation of its own.
    EXPECT_EQ(counter.allocations, 2);
    EXPECT_EQ(counter.frees, 2);

    // With failAfter at 0 the next request fails, and AllocateChained must report that by
    // throwing. FreeChain has already reset head to null, so it can be reused.
    counter.failAfter = 0;
    counter.Install();
    EXPECT_THROW(AllocateChained(head, 1, 8), ErrData);
    CountingAllocator::Uninstall();
}

}  // namespace
