/*
 * Tests points against polygons and builds, samples and searches chains of cubic Bezier segments,
 * in which neighbours share an end control point. The nearest-point search turns a segment into a
 * quintic whose roots mark where the distance is stationary, isolates the roots by halving its
 * control polygon, and compares them with the two ends. The chain queries run that search segment
 * by segment; a place is expressed as segment index plus t, which lets SpanOfPoint order points
 * along the chain. Nothing is kept between calls, and arrays given out belong to the caller.
 */
#include "shapewrap/core/Curves.h"

#include "shapewrap/core/CoreMemory.h"

// ---- point in polygon -----------------------------------------------------------

namespace {

// Quadrants of v seen from p, numbered counterclockwise from the upper right with y up. A
// coordinate equal to p's counts as left or below, so a vertex level with the point still falls in
// exactly one quadrant.
int Quadrant(const Vec3& v, const Vec3& p) {
    if (v.x > p.x) return v.y > p.y ? 0 : 3;
    return v.y > p.y ? 1 : 2;
}

}  // namespace

bool PointInPolygon(const Vec3& point, const Vec3* vertices, int32_t count) {
    if (count < 3) return false;
    // The sum counts quarter turns around the point. For the square (1,1), (-1,1), (-1,-1), (1,-1)
    // about the origin the quadrants are 0, 1, 2, 3: the closing edge from 3 to 0 gives -3, taken
    // as 1, and the other three edges give 1 each, so the sum is 4.
    int sum = 0;
    const Vec3* a = &vertices[count - 1];
    int quadrantA = Quadrant(*a, point);
    for (int32_t i = 0; i < count; ++i) {
        const Vec3& b = vertices[i];
        int quadrantB = Quadrant(b, point);
        int delta = quadrantB - quadrantA;
        if (delta == 3) delta = -1;
        else if (delta == -3) delta = 1;
        else if (delta == 2 || delta == -2) {
            // A diagonal jump: a and b lie on different sides of p.y.
            double x = b.x - (a->x - b.x) / (a->y - b.y) * (b.y - point.y);
            // Two quarter turns as they stand lead round the left of the point; an edge that
            // crosses the point's height on its right goes round the other way.
            if (x > point.x) delta = -delta;
        }
        sum += delta;
        a = &b;
        quadrantA = quadrantB;
    }
    return sum == 4 || sum == -4;
}

// ---- chains ---------------------------------------------------------------------

void ChainThroughPoints(const Vec3* points, int32_t n, Vec3*& controls, int32_t& controlCount) {
    controls = nullptr;
    controlCount = 0;
    if (n < 2) return;
    controlCount = 3 * n - 2;
    controls = static_cast<Vec3*>(CoreAllocate(sizeof(Vec3) * size_t(controlCount)));
    if (n == 2) {
        const Vec3& a = points[0];
        const Vec3& b = points[1];
        controls[0] = a;
        controls[1] = (a + 2 * b) / 3;
        controls[2] = (2 * a + b) / 3;
        controls[3] = b;
        return;
    }
    Vec3 before, after;
    if (PointsDiffer(points[0], points[n - 1])) {
        // An open run is extended by reflecting the second point through the first, so that the
        // end tangent follows the first chord: x values 0, 3, 6 give before = -3 and the first
        // controls 0, 1, 2, 3.
        before = 2 * points[0] - points[1];
        after = 2 * points[n - 1] - points[n - 2];
    } else {  // a closed run
        // The run's ends coincide, so the neighbours wrap round past the duplicate and the
        // tangents agree at the seam.
        before = points[n - 2];
        after = points[1];
    }
    auto at = [&](int32_t k) -> const Vec3& { return k < 0 ? before : k >= n ? after : points[k]; };
    for (int32_t k = 0; k + 1 < n; ++k) {
        Vec3* c = controls + 3 * k;
        c[0] = at(k);
        c[1] = at(k) + (at(k + 1) - at(k - 1)) / 6;
        c[2] = at(k + 1) + (at(k) - at(k + 2)) / 6;
        c[3] = at(k + 1);
    }
}

Vec3 EvaluateBezier(const Vec3* controls, int32_t degree, double t) {
    Vec3 work[6];
    if (degree < 0) return kZeroVector;
    if (degree > 5) degree = 5;
    for (int32_t i = 0; i <= degree; ++i) work[i] = controls[i];
    for (int32_t level = 1; level <= degree; ++level)
        for (int32_t i = 0; i <= degree - level; ++i) work[i] = work[i] + t * (work[i + 1] - work[i]);
    return work[0];
}

void TessellateChain(const Vec3* controls, int32_t controlCount, int32_t steps, Vec3*& points, int32_t& pointCount) {
    points = nullptr;
    pointCount = 0;
    int32_t segments = (controlCount - 1) / 3;
    if (segments < 1 || steps < 1) return;
    pointCount = TessellatedCount(controlCount, steps);
    points = static_cast<Vec3*>(CoreAllocate(sizeof(Vec3) * size_t(pointCount)));
    double step = 1.0 / steps;
    int32_t k = 0;
    // A segment leaves out its end, which the next one starts with; the last end is added
    // afterwards. Seven controls and 16 steps give 2 x 16 + 1 = 33 points.
    for (int32_t s = 0; s < segments; ++s)
        for (int32_t i = 0; i < steps; ++i) points[k++] = EvaluateBezier(controls + 3 * s, 3, i * step);
    points[k] = EvaluateBezier(controls + 3 * (segments - 1), 3, steps * step);
}

// ---- nearest point: roots of a quintic in Bezier form ---------------------------

namespace {

constexpr int kMaxDepth = 64;
const double kFlatness = ldexp(1.0, -kMaxDepth - 1);

struct Control {
    double t, f;
};

int CrossingCount(const Control* w) {
    int count = 0;
    bool positive = w[0].f >= 0;
    for (int i = 1; i <= 5; ++i) {
        bool next = w[i].f >= 0;
        if (next != positive) ++count;
        positive = next;
    }
    return count;
}

// The band in which the chord and its parallels through the farthest
// control points above and below it cut the t axis is narrow enough.
bool FlatEnough(const Control* w) {
    double a = w[0].f - w[5].f, b = w[5].t - w[0].t, c = w[0].t * w[5].f - w[5].t * w[0].f;
    double above = 0, below = 0;
    for (int i = 1; i < 5; ++i) {
        double d = a * w[i].t + b * w[i].f + c;
        if (d > above) above = d;
        else if (d < below) below = d;
    }
    if (a == 0) return false;
    double intercept1 = -(c + above) / a, intercept2 = -(c + below) / a;
    // Only the difference of the intercepts counts here: half is (above - below) / (2 |a|).
    double half = 0.5 * fabs(intercept1 - intercept2);
    return half < kFlatness;
}

double ChordIntercept(const Control* w) {
    double df = w[5].f - w[0].f;
    if (df == 0) return 0.5 * (w[0].t + w[5].t);
    return w[0].t - w[0].f * (w[5].t - w[0].t) / df;
}

void Subdivide(const Control* w, Control* left, Control* right) {
    Control work[6][6];
    for (int i = 0; i <= 5; ++i) work[0][i] = w[i];
    for (int level = 1; level <= 5; ++level)
        for (int i = 0; i <= 5 - level; ++i) {
            work[level][i].t = 0.5 * (work[level - 1][i].t + work[level - 1][i + 1].t);
            work[level][i].f = 0.5 * (work[level - 1][i].f + work[level - 1][i + 1].f);
        }
    for (int i = 0; i <= 5; ++i) {
        left[i] = work[i][0];
        right[i] = work[5 - i][i];
    }
}

// Roots in t order; at most 5 (a quintic).
int FindRoots(const Control* w, double* roots, int depth) {
    // The curve crosses zero no more often than its control polygon does, so a polygon without a
    // sign change ends the branch, and one with a single change holds a single crossing. With more
    // changes the halves are searched separately, left first, which keeps the roots in order.
    switch (CrossingCount(w)) {
    case 0: return 0;
    case 1:
        if (depth >= kMaxDepth) {
            roots[0] = 0.5 * (w[0].t + w[5].t);
            return 1;
        }
        if (FlatEnough(w)) {
            roots[0] = ChordIntercept(w);
            return 1;
        }
        break;
    default: break;
    }
    Control left[6], right[6];
    Subdivide(w, left, right);
    double leftRoots[5], rightRoots[5];
    int leftCount = FindRoots(left, leftRoots, depth + 1);
    int rightCount = FindRoots(right, rightRoots, depth + 1);
    int count = 0;
    for (int i = 0; i < leftCount && count < 5; ++i) roots[count++] = leftRoots[i];
    for (int i = 0; i < rightCount && count < 5; ++i) roots[count++] = rightRoots[i];
    return count;
}

double SquaredDistance2D(const Vec3& a, const Vec3& b) {
    double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

double NearestParameterOnSegment(const Vec3& point, const Vec3 controls[4]) {
    // The weight of d[j] . c[i] in the quintic's control i + j is C(2,j) C(3,i) / C(5,i+j); for j
    // = 1 and i = 1 that is 2 x 3 / 10 = 0.6.
    static const double kWeights[3][4] = {{1.0, 0.6, 0.3, 0.1}, {0.4, 0.6, 0.6, 0.4}, {0.1, 0.3, 0.6, 1.0}};
    Vec3 c[4], d[3];
    for (int i = 0; i < 4; ++i) c[i] = controls[i] - point;
    for (int j = 0; j < 3; ++j) d[j] = 3 * (controls[j + 1] - controls[j]);
    Control w[6];
    for (int k = 0; k <= 5; ++k) w[k] = {k / 5.0, 0};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) w[i + j].f += Dot(d[j], c[i]) * kWeights[j][i];

    double roots[5];
    int count = FindRoots(w, roots, 0);
    // A root can also be a farthest point, and the nearest point can be an end where the product
    // is not zero, so distances decide. On a tie the earlier candidate stays.
    double best = SquaredDistance2D(point, controls[0]), bestT = 0;
    for (int i = 0; i < count; ++i) {
        double distance = SquaredDistance2D(point, EvaluateBezier(controls, 3, roots[i]));
        if (distance < best) {
            best = distance;
            bestT = roots[i];
        }
    }
    if (SquaredDistance2D(point, controls[3]) < best) bestT = 1;
    return bestT;
}

Vec3 NearestPointOnChain(const Vec3* controls, int32_t controlCount, const Vec3& point) {
    Vec3 best = kZeroVector;
    double bestDistance = kHuge;
    for (int32_t s = 0; 3 * s + 3 < controlCount; ++s) {
        const Vec3* segment = controls + 3 * s;
        Vec3 candidate = EvaluateBezier(segment, 3, NearestParameterOnSegment(point, segment));
        double distance = SquaredDistance2D(point, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

double ParameterOnChain(const Vec3* controls, int32_t controlCount, const Vec3& point) {
    for (int32_t s = 0; 3 * s + 3 < controlCount; ++s) {
        const Vec3* segment = controls + 3 * s;
        double t = NearestParameterOnSegment(point, segment);
        // t = 1 on segment s and t = 0 on segment s + 1 give the same number, so the parameter is
        // continuous across a join.
        if (Distance(EvaluateBezier(segment, 3, t), point) <= 0.01) return s + t;
    }
    return -1;
}

int32_t SpanOfPoint(const Vec3* controls, int32_t controlCount, const Vec3* run, int32_t runCount, const Vec3& point) {
    double parameter = ParameterOnChain(controls, controlCount, point);
    if (parameter < 0) return -1;
    // Run points off the chain give -1 and so never exceed the parameter. With run parameters 0,
    // 1.2 and 2 and the point at 1.5, j = 2 is the first beyond it and the result is 1.
    for (int32_t j = 0; j < runCount; ++j)
        if (ParameterOnChain(controls, controlCount, run[j]) > parameter) return j - 1;
    return runCount - 1;
}
