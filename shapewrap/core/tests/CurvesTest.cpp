// Point in polygon, Bezier chains and the nearest point on them.
#include "CoreTestSupport.h"

#include "shapewrap/core/Curves.h"

namespace {

TEST(PointInPolygon, QuadrantWinding) {
    const Vec3 square[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const Vec3 twice[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const Vec3 reversed[] = {{0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}};
    struct Case {
        const Vec3* polygon;
        int count;
        Vec3 point;
        bool inside;
    } cases[] = {
        {square, 4, {5, 5, 0}, true},
        {reversed, 4, {5, 5, 0}, true},
        {square, 4, {15, 5, 0}, false},
        {square, 4, {5, -0.1, 0}, false},
        {square, 4, {0, 0, 0}, true},     // the lower-left vertex counts in
        {square, 4, {10, 10, 0}, false},  // the upper-right one out
        {twice, 8, {5, 5, 0}, false},     // winding sum 8
        {square, 2, {5, 5, 0}, false},
    };
    // One turn round the point sums to four quadrants in either direction, so both vertex orders
    // count as inside, while the doubled square reaches 8 and does not.
    for (const Case& c : cases)
        EXPECT_EQ(PointInPolygon(c.point, c.polygon, c.count), c.inside) << c.point.x << "," << c.point.y;

    // A concave polygon: the notch is outside.
    const Vec3 notch[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 3, 0}, {0, 10, 0}};
    // At x = 5 the notch reaches down to y = 3, so y = 6 is in the gap and y = 2 is in the
    // polygon.
    EXPECT_FALSE(PointInPolygon({5, 6, 0}, notch, 5));
    EXPECT_TRUE(PointInPolygon({5, 2, 0}, notch, 5));
}

struct Chain {
    Vec3* controls = nullptr;
    int32_t count = 0;
    // ChainThroughPoints allocates the control points, and the destructor returns them through
    // CoreFree.
    Chain(const Vec3* points, int32_t n) { ChainThroughPoints(points, n, controls, count); }
    ~Chain() { CoreFree(controls); }
};

TEST(Chains, ThroughPoints) {
    const Vec3 two[] = {{0, 0, 0}, {9, 3, 0}};
    Chain straight(two, 2);
    ASSERT_EQ(straight.count, 4);
    // With only two points the inner controls sit at two thirds and one third, in that order. The
    // curve still runs forwards: its x speed is 9(2 - 6t + 6t^2), which is lowest at t = 0.5 and
    // 4.5 there.
    EXPECT_VEC_NEAR(straight.controls[1], Vec3({6, 2, 0}), 1e-12);
    EXPECT_VEC_NEAR(straight.controls[2], Vec3({3, 1, 0}), 1e-12);

    const Vec3 run[] = {{0, 0, 0}, {10, 5, 0}, {20, 0, 0}, {30, 8, 0}};
    Chain chain(run, 4);
    // Four points make three cubic segments that share their ends: 3 * 3 + 1 = 10 controls, with
    // the run's points at every third index.
    ASSERT_EQ(chain.count, 10);
    for (int i = 0; i < 4; ++i) EXPECT_VEC_NEAR(chain.controls[3 * i], run[i], 0);
    // Catmull-Rom tangents: the inner control points follow the neighbours.
    EXPECT_VEC_NEAR(chain.controls[4], run[1] + (run[2] - run[0]) / 6, 1e-12);
    // The missing neighbour before the first point is its mirror image, (-10, -5), which puts this
    // control at (3.33, 1.67), a third of the way to run[1].
    EXPECT_VEC_NEAR(chain.controls[1], run[0] + (run[1] - (2 * run[0] - run[1])) / 6, 1e-12);

    // A closed run takes its phantoms from the other end.
    const Vec3 closed[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}};
    Chain loop(closed, 4);
    // The last point repeats the first, so the neighbour before the start is closed[2], and the
    // control comes to (0, -1.67).
    EXPECT_VEC_NEAR(loop.controls[1], closed[0] + (closed[1] - closed[2]) / 6, 1e-12);
}

TEST(Chains, Tessellation) {
    const Vec3 two[] = {{0, 0, 0}, {8, 4, 0}};
    Chain segment(two, 2);
    Vec3* points;
    int32_t count;
    TessellateChain(segment.controls, segment.count, 8, points, count);
    ASSERT_EQ(count, 9);
    EXPECT_EQ(TessellatedCount(segment.count, 8), 9);
    EXPECT_VEC_NEAR(points[8], two[1], 1e-12);
    EXPECT_VEC_NEAR(points[0], two[0], 0);
    // TessellateChain hands over a new array on each call, so this one is freed before the pointer
    // is used again.
    CoreFree(points);

    const Vec3 run[] = {{0, 0, 0}, {10, 5, 0}, {20, 0, 0}};
    Chain chain(run, 3);
    TessellateChain(chain.controls, chain.count, 5, points, count);
    // Two segments of 5 steps give 2 * 5 + 1 points; the joint is stored once, so run[1] is at
    // index 5.
    ASSERT_EQ(count, 11);
    EXPECT_VEC_NEAR(points[5], run[1], 1e-12);
    EXPECT_VEC_NEAR(points[10], run[2], 1e-12);
    CoreFree(points);
}

// The true nearest distance, by dense sampling and a golden-section polish.
double BruteNearest(const Vec3* controls, int32_t count, const Vec3& p) {
    double best = 1e300;
    // Squared distance in x and y only; z plays no part.
    auto distance = [&](const Vec3* segment, double t) {
        Vec3 q = EvaluateBezier(segment, 3, t);
        return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    };
    for (int32_t s = 0; 3 * s + 3 < count; ++s) {
        const Vec3* segment = controls + 3 * s;
        const int samples = 2000;
        int bestI = 0;
        double segmentBest = 1e300;
        for (int i = 0; i <= samples; ++i) {
            double d = distance(segment, double(i) / samples);
            if (d < segmentBest) segmentBest = d, bestI = i;
        }
        // The minimum lies between the neighbours of the best sample; the clamps keep the bracket
        // on the segment when that sample is an end.
        double lo = fmax(0.0, (bestI - 1.0) / samples), hi = fmin(1.0, (bestI + 1.0) / samples);
        // Each round keeps 0.618 of the bracket, so 100 rounds shrink it beyond double precision.
        for (int k = 0; k < 100; ++k) {
            double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
            if (distance(segment, a) < distance(segment, b)) hi = b;
            else lo = a;
        }
        best = fmin(best, fmin(segmentBest, distance(segment, 0.5 * (lo + hi))));
    }
    return best;
}

TEST(Chains, NearestPointAgreesWithBruteForce) {
    std::mt19937 random(21);
    for (int trial = 0; trial < 60; ++trial) {
        Vec3 run[6];
        // Gives 2 to 6 points in turn, which covers the two-point case and fills run at most
        // exactly.
        int n = 2 + trial % 5;
        for (int i = 0; i < n; ++i) run[i] = {Uniform(random, 0, 100), Uniform(random, 0, 100), 0};
        Chain chain(run, n);
        for (int q = 0; q < 10; ++q) {
            Vec3 p = {Uniform(random, -20, 120), Uniform(random, -20, 120), 0};
            Vec3 nearest = NearestPointOnChain(chain.controls, chain.count, p);
            double found = (nearest.x - p.x) * (nearest.x - p.x) + (nearest.y - p.y) * (nearest.y - p.y);
            double brute = BruteNearest(chain.controls, chain.count, p);
            // Roots are compared, so that the tolerance is a length and not a squared one.
            EXPECT_NEAR(sqrt(found), sqrt(brute), 1e-6) << "trial " << trial << " query " << q;
        }
    }
}

TEST(Chains, NearestOnAStraightSegment) {
    const Vec3 two[] = {{0, 0, 0}, {10, 0, 0}};
    Chain segment(two, 2);
    // The foot of the perpendicular, then a point before the start that is held to the end anchor,
    // then an empty chain that yields the zero vector.
    EXPECT_VEC_NEAR(NearestPointOnChain(segment.controls, segment.count, {3, 4, 0}), Vec3({3, 0, 0}), 1e-9);
    EXPECT_VEC_NEAR(NearestPointOnChain(segment.controls, segment.count, {-3, 4, 0}), Vec3({0, 0, 0}), 1e-12);
    EXPECT_VEC_NEAR(NearestPointOnChain(nullptr, 0, {1, 2, 0}), kZeroVector, 0);
}

TEST(Chains, ParameterAndSpan) {
    const Vec3 run[] = {{0, 0, 0}, {10, 10, 0}, {20, 0, 0}, {30, 10, 0}};
    Chain chain(run, 4);
    EXPECT_EQ(ParameterOnChain(chain.controls, chain.count, {15, 30, 0}), -1) << "farther than 0.01";
    EXPECT_EQ(SpanOfPoint(chain.controls, chain.count, run, 4, {15, 30, 0}), -1);

    Vec3 onSecond = EvaluateBezier(chain.controls + 3, 3, 0.4);
    double parameter = ParameterOnChain(chain.controls, chain.count, onSecond);
    // The parameter is the segment's index plus the position on it: 0.4 along segment 1 is 1.4.
    EXPECT_NEAR(parameter, 1.4, 1e-6);
    EXPECT_EQ(SpanOfPoint(chain.controls, chain.count, run, 4, onSecond), 1);
    EXPECT_EQ(SpanOfPoint(chain.controls, chain.count, run, 4, EvaluateBezier(chain.controls, 3, 0.5)), 0);
    // Beyond every run point: the last index.
    EXPECT_EQ(SpanOfPoint(chain.controls, chain.count, run, 3, EvaluateBezier(chain.controls + 6, 3, 0.5)), 2);
}

}  // namespace
