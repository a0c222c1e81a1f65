/*
 * Supplies the arithmetic of position and shape that other code builds on: affine transforms,
 * planes, rays, boxes, view rectangles and 3x3 matrices. The functions are free and keep no state;
 * they return a value or write through a reference argument. A transform holds the images of the
 * three unit axes plus a translation, and a plane holds the points p where Dot(n, p) + offset is
 * zero, which the plane functions read as a distance and so want a unit n. Many tolerance tests
 * are written negated, so that a NaN falls on the failing side.
 */
#include "shapewrap/core/Geometry.h"

#include <limits.h>

const Transform kIdentityTransform = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
const Transform kZeroTransform = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
const Vec3 kZeroVector = {0, 0, 0};
const Vec3 kUnitX = {1, 0, 0}, kUnitY = {0, 1, 0}, kUnitZ = {0, 0, 1};
// Inverted on purpose: the minima start high and the maxima low, so the first point given to
// ExtendBounds sets both, and UnionBounds with it returns the other box.
const Bounds3 kEmptyBounds = {kHuge, -kHuge, kHuge, -kHuge, kHuge, -kHuge};
const Ray kAxisRayX = {{0, 0, 0}, {1, 0, 0}}, kAxisRayY = {{0, 0, 0}, {0, 1, 0}}, kAxisRayZ = {{0, 0, 0}, {0, 0, 1}};
const ViewRect kZeroViewRect = {0, 0, 0, 0};
const ViewRect kEmptyViewRect = {kHuge, kHuge, -kHuge, -kHuge};
// The sizes are -INT_MAX rather than INT_MIN, so x + width comes to 0 without overflow.
const IntRect kNothingIntRect = {INT_MAX, INT_MAX, -INT_MAX, -INT_MAX};
const IntRect kEverythingIntRect = {0, 0, INT_MAX, INT_MAX};
const Matrix3 kIdentityMatrix3 = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
const Matrix3 kZeroMatrix3 = {{0, 0, 0, 0, 0, 0, 0, 0, 0}};

int32_t FixedRatio(int32_t a, int32_t b) {
    if (b == 0) return 0;
    // The result is 16.16 fixed point: 1 over 2 gives 32768. Widening to 64 bits first keeps the
    // product from overflowing, and the division drops the remainder toward zero.
    int64_t ratio = int64_t(a) * 65536 / b;
    // A ratio too large for 32 bits keeps its low bits instead of saturating: 40000 over 1 comes
    // out negative.
    return int32_t(uint32_t(uint64_t(ratio)));
}

// ---- transforms -------------------------------------------------------------

Transform Compose(const Transform& inner, const Transform& outer) {
    // The result applies inner first and outer second. The inner axes are directions and take only
    // outer's linear part, while the inner translation is a position and also picks up outer.T.
    Transform t;
    t.X = ApplyToDirection(outer, inner.X);
    t.Y = ApplyToDirection(outer, inner.Y);
    t.Z = ApplyToDirection(outer, inner.Z);
    t.T = ApplyToDirection(outer, inner.T) + outer.T;
    return t;
}

void Translate(Transform& t, const Vec3& v) { t.T = t.T + v; }

// Builds the rotation from Rodrigues' formula, which needs a unit axis. Positive angles are
// right-handed: about Z by 90 degrees, c = 0 and s = 1, so X becomes {0, 1, 0}.
void RotateAbout(Transform& t, const Vec3& axis, double angle) {
    double c = cos(angle), s = sin(angle), k = 1 - c;
    double x = axis.x, y = axis.y, z = axis.z;
    Transform r;
    r.X = {c + k * x * x, k * x * y + s * z, k * x * z - s * y};
    r.Y = {k * x * y - s * z, c + k * y * y, k * y * z + s * x};
    r.Z = {k * x * z + s * y, k * y * z - s * x, c + k * z * z};
    r.T = kZeroVector;
    // The rotation comes after what t already does, so t's translation also swings about the
    // origin.
    t = Compose(t, r);
}

void RotateAboutLine(Transform& t, const Ray& line, double angle) {
    // The line has to pass through the origin while RotateAbout runs, so its origin is moved there
    // first and put back afterwards. The direction must be of unit length.
    Translate(t, -line.origin);
    RotateAbout(t, line.direction, angle);
    Translate(t, line.origin);
}

Transform Inverse(const Transform& t) {
    // Rows of the linear part: m[row][column], columns X, Y, Z.
    const double a = t.X.x, b = t.Y.x, c = t.Z.x;
    const double d = t.X.y, e = t.Y.y, f = t.Z.y;
    const double g = t.X.z, h = t.Y.z, i = t.Z.z;
    // These are the six signed products of the determinant. Summing positive and negative ones
    // apart makes positive - negative the sum of their magnitudes, the yardstick for the
    // singularity test.
    const double terms[6] = {a * e * i, b * f * g, c * d * h, -c * e * g, -b * d * i, -a * f * h};
    double positive = 0, negative = 0;
    for (double term : terms) (term >= 0 ? positive : negative) += term;
    double det = positive + negative;
    // Singular relative to the size of its own terms.
    if (!(det != 0) || fabs(det / (positive - negative)) < 1e-7) return kZeroTransform;
    Transform r;
    r.X = {(e * i - f * h) / det, -(d * i - f * g) / det, (d * h - e * g) / det};
    r.Y = {-(b * i - c * h) / det, (a * i - c * g) / det, -(a * h - b * g) / det};
    r.Z = {(b * f - c * e) / det, -(a * f - c * d) / det, (a * e - b * d) / det};
    // Undoing x' = Lx + T gives x = L'x' - L'T, so the translation must wait until the inverse
    // linear part is filled in.
    r.T = -ApplyToDirection(r, t.T);
    return r;
}

// Transposes the linear part instead of dividing by a determinant. That is the inverse only while
// the columns are unit length and mutually perpendicular; a transform with scale or shear needs
// Inverse.
Transform RigidInverse(const Transform& t) {
    Transform r;
    r.X = {t.X.x, t.Y.x, t.Z.x};
    r.Y = {t.X.y, t.Y.y, t.Z.y};
    r.Z = {t.X.z, t.Y.z, t.Z.z};
    r.T = -ApplyToDirection(r, t.T);
    return r;
}

// Maps a point p to its coordinates in the frame at P: the dot products of p - P with X, Y and Z.
// The axes are therefore laid out as rows, and P itself maps to zero. The axes must be orthonormal
// for these to be true coordinates.
Transform BasisTransform(const Vec3& X, const Vec3& Y, const Vec3& Z, const Vec3& P) {
    Transform r;
    r.X = {X.x, Y.x, Z.x};
    r.Y = {X.y, Y.y, Z.y};
    r.Z = {X.z, Y.z, Z.z};
    r.T = {-Dot(X, P), -Dot(Y, P), -Dot(Z, P)};
    return r;
}

bool TransformsEqual(const Transform& a, const Transform& b) {
    // The loop steps from X through Y and Z to T, so it depends on these four members staying
    // adjacent and in that order.
    const Vec3* pa = &a.X;
    const Vec3* pb = &b.X;
    for (int k = 0; k < 4; ++k) {
        Vec3 d = pa[k] - pb[k];
        if (!(fabs(d.x) <= kGeometryTolerance && fabs(d.y) <= kGeometryTolerance && fabs(d.z) <= kGeometryTolerance))
            return false;
    }
    return true;
}

void Set(Transform& t, const double v[12]) {
    t.X = {v[0], v[1], v[2]};
    t.Y = {v[3], v[4], v[5]};
    t.Z = {v[6], v[7], v[8]};
    t.T = {v[9], v[10], v[11]};
}

// ---- planes, rays, boxes ------------------------------------------------------

Plane PlaneFromNormalAndPoint(const Vec3& normal, const Vec3& point) {
    Vec3 n = Normalized(normal);
    // A normal of {0, 0, 2} through {5, 5, 3} gives {0, 0, 1, -3}: the offset is taken with the
    // normalised n, not with the argument.
    return {n.x, n.y, n.z, -Dot(n, point)};
}

Plane PlaneThroughPoints(const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 n = Cross(b - a, c - a);
    // The cross product's length is twice the triangle's area, so coincident or collinear points
    // end here. The zero normal returned makes RayHitsPlane report no hit.
    if (NormalizeInPlace(n) < kGeometryTolerance) return {0, 0, 0, kHuge};
    return {n.x, n.y, n.z, -Dot(a, n)};
}

Plane TransformPlane(const Plane& plane, const Transform& t) {
    Vec3 n = plane.Normal();
    Vec3 nearest = n * -plane.offset;  // the point nearest the origin, for a unit normal
    Vec3 point = ApplyToPoint(t, nearest);
    // Normals go through the transposed inverse, because the linear part itself would tilt them
    // off the surface under uneven scale. With x doubled, a normal along {1, 1, 0} has to turn
    // toward {0.5, 1, 0}.
    Vec3 normal = Normalized(TransposeApply(Inverse(t), n));
    return PlaneFromNormalAndPoint(normal, point);
}

Ray TransformRay(const Ray& ray, const Transform& t) {
    // The direction is made unit again, so a parameter along the new ray measures distance after
    // the transform and does not match the old ray's parameter under scale.
    return {ApplyToPoint(t, ray.origin), Normalized(ApplyToDirection(t, ray.direction))};
}

Bounds3 TransformBounds(const Bounds3& box, const Transform& t) {
    const double mins[3] = {box.minX, box.minY, box.minZ};
    const double maxs[3] = {box.maxX, box.maxY, box.maxZ};
    const Vec3* columns[3] = {&t.X, &t.Y, &t.Z};
    const double translation[3] = {t.T.x, t.T.y, t.T.z};
    double outMin[3], outMax[3];
    for (int a = 0; a < 3; ++a) {
        // Each output axis starts at the translation and adds, per input axis, the smaller product
        // to the minimum and the larger to the maximum. This gives the box of all eight corners
        // without visiting them.
        outMin[a] = outMax[a] = translation[a];
        for (int i = 0; i < 3; ++i) {
            const Vec3& column = *columns[i];
            double e = a == 0 ? column.x : a == 1 ? column.y : column.z;
            double lo = e * mins[i], hi = e * maxs[i];
            // A negative coefficient reverses the interval: -2 times 1..3 gives -2 and -6, which
            // must be swapped to -6..-2.
            if (lo > hi) {
                double swap = lo;
                lo = hi;
                hi = swap;
            }
            outMin[a] += lo;
            outMax[a] += hi;
        }
    }
    return {outMin[0], outMax[0], outMin[1], outMax[1], outMin[2], outMax[2]};
}

Bounds3 UnionBounds(const Bounds3& a, const Bounds3& b) {
    return {fmin(a.minX, b.minX), fmax(a.maxX, b.maxX), fmin(a.minY, b.minY),
            fmax(a.maxY, b.maxY), fmin(a.minZ, b.minZ), fmax(a.maxZ, b.maxZ)};
}

void ExtendBounds(Bounds3& box, const Vec3& p) {
    // Both sides of an axis are tested independently, since the first point added to kEmptyBounds
    // has to set the minimum and the maximum.
    if (p.x < box.minX) box.minX = p.x;
    if (p.x > box.maxX) box.maxX = p.x;
    if (p.y < box.minY) box.minY = p.y;
    if (p.y > box.maxY) box.maxY = p.y;
    if (p.z < box.minZ) box.minZ = p.z;
    if (p.z > box.maxZ) box.maxZ = p.z;
}

Vec3 FootOnLine(const Ray& line, const Vec3& point) {
    Vec3 n = Normalized(line.direction);
    // This plane is perpendicular to the line and, for a unit direction, holds the point, so the
    // line crosses it at the foot.
    Plane plane = {n.x, n.y, n.z, -Dot(point, line.direction)};
    // RayHitsPlane leaves its output alone on failure, so a line without a usable direction yields
    // its own origin.
    Vec3 foot = line.origin;
    RayHitsPlane(line, plane, foot);
    return foot;
}

Ray Perpendicular(const Ray& line, const Vec3& point) {
    Vec3 foot = FootOnLine(line, point);
    return {foot, UnitDirection(point, foot)};
}

double DistanceToLine(const Ray& line, const Vec3& point) { return Distance(point, FootOnLine(line, point)); }

double AngleAboutAxis(const Vec3& axis, const Vec3& reference, const Vec3& v) {
    if (IsZero(v)) return 0;
    // Removing the part along the axis leaves the direction to measure; axis and reference must be
    // unit length and perpendicular to each other.
    Vec3 p = Normalized(v - axis * Dot(v, axis));
    double k = Dot(reference, p);
    // Rounding can push the cosine just past 1, where acos returns NaN.
    k = k < -1 ? -1 : k > 1 ? 1 : k;
    double a = acos(k);
    // acos covers only half a turn; the side of the reference picks the other half. With axis Z
    // and reference X, a v along -Y gives acos 0 = 90 degrees, but the cross product points along
    // -Z, so the answer is 270 degrees.
    return Dot(Cross(reference, p), axis) >= 0 ? a : 2 * kPi - a;
}

Vec3 ProjectOnPlane(const Plane& plane, const Vec3& p) {
    Vec3 n = plane.Normal();
    return p - n * (Dot(n, p) + plane.offset);
}

double DistanceToPlane(const Plane& plane, const Vec3& p) { return Distance(p, ProjectOnPlane(plane, p)); }

bool RayHitsPlane(const Ray& ray, const Plane& plane, Vec3& hit) {
    Vec3 n = plane.Normal();
    double q = Dot(ray.direction, n);
    // A ray running nearly parallel to the plane is refused, and hit keeps its former value, which
    // FootOnLine relies on.
    if (!(fabs(q) >= kGeometryTolerance)) return false;
    // t may be negative: the ray counts as a full line here, and a crossing behind its origin is
    // also a hit.
    double t = -(Dot(n, ray.origin) + plane.offset) / q;
    hit = PointOnRay(t, ray);
    return true;
}

namespace {
double Det3Rows(const Vec3& r0, const Vec3& r1, const Vec3& r2) { return Dot(r0, Cross(r1, r2)); }
}  // namespace

bool ClosestPoints(const Ray& a, const Ray& b, Vec3& onA, Vec3& onB) {
    Vec3 c = Cross(a.direction, b.direction);
    double c2 = Dot(c, c);
    // For unit directions c2 is the squared sine of the angle between the lines. Near-parallel
    // lines have no single closest pair, so a.origin and its foot on b are stored, and false tells
    // the caller that the choice was arbitrary.
    if (!(c2 >= kGeometryTolerance)) {
        onA = a.origin;
        onB = FootOnLine(b, a.origin);
        return false;
    }
    Vec3 w = b.origin - a.origin;
    // Take a along X from the origin and b along Y from {2, -3, 1}: c is Z, tA = 2 and tB = 3,
    // giving {2, 0, 0} and {2, 0, 1}.
    double tA = Det3Rows(w, b.direction, c) / c2;
    double tB = Det3Rows(w, a.direction, c) / c2;
    onA = PointOnRay(tA, a);
    onB = PointOnRay(tB, b);
    return true;
}

bool RayMeetsLine(const Ray& a, const Ray& b, Vec3& hit) {
    Vec3 c = Cross(a.direction, b.direction);
    double c2 = Dot(c, c);
    if (!(c2 >= kGeometryTolerance)) {
        hit = a.origin;
        return false;
    }
    Vec3 w = b.origin - a.origin;
    double tA = Det3Rows(w, b.direction, c) / c2;
    // Only a is one-sided; b counts in both directions. On this exit hit is left untouched.
    if (tA < 0) return false;
    double tB = Det3Rows(w, a.direction, c) / c2;
    Vec3 onA = PointOnRay(tA, a), onB = PointOnRay(tB, b);
    // Stored even when the lines pass each other at a distance, so hit is a meeting point only if
    // the function returns true.
    hit = onA;
    return PointsEqual(onA, onB);
}

// ---- view rectangles ----------------------------------------------------------

ViewRect FlipViewRect(const ViewRect& r, double extent) { return {r.x, extent - (r.y + r.height), r.width, r.height}; }

int32_t ClampToInt(double value) {
    // Only NaN differs from itself. It and the out-of-range values are handled before the cast,
    // whose result would otherwise be undefined.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return int32_t(value);
}

IntRect ToIntRect(const ViewRect& r) {
    // Halved limits keep right - left within int32.
    auto clampHalf = [](double v) { return v != v ? 0.0 : v > 1073741823.0 ? 1073741823.0 : v < -1073741823.0 ? -1073741823.0 : v; };
    // Near edges round down and far edges up, so the result covers the whole source: x 1.2 with
    // width 2.5 spans 1.2..3.7 and becomes 1..4.
    int32_t l = ClampToInt(floor(clampHalf(r.x))), t = ClampToInt(floor(clampHalf(r.y)));
    int32_t rr = ClampToInt(ceil(clampHalf(r.x + r.width))), b = ClampToInt(ceil(clampHalf(r.y + r.height)));
    return {l, t, rr - l, b - t};
}

ViewRect FromIntRect(const IntRect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

ViewRect IntersectViewRects(const ViewRect& a, const ViewRect& b) {
    ViewRect r;
    r.x = fmax(a.x, b.x);
    // Clamping at zero keeps disjoint inputs from giving a negative width: 0..10 and 20..30 meet
    // as x 20, width 0.
    r.width = fmax(0.0, fmin(a.x + a.width, b.x + b.width) - r.x);
    r.y = fmax(a.y, b.y);
    r.height = fmax(0.0, fmin(a.y + a.height, b.y + b.height) - r.y);
    return r;
}

ViewRect UniteViewRects(const ViewRect& a, const ViewRect& b) {
    // Empty inputs must bypass the minima and maxima below: kEmptyViewRect's right edge works out
    // as kHuge - kHuge = 0, which would drag the union to zero.
    if (ViewRectEmpty(a)) return b;
    if (ViewRectEmpty(b)) return a;
    ViewRect r;
    r.x = fmin(a.x, b.x);
    r.width = fmax(a.x + a.width, b.x + b.width) - r.x;
    r.y = fmin(a.y, b.y);
    r.height = fmax(a.y + a.height, b.y + b.height) - r.y;
    return r;
}

// The point enters as a rectangle of zero size, so this depends on ViewRectEmpty not counting such
// a rectangle as empty.
void UnitePoint(ViewRect& r, const Vec3& p) { r = UniteViewRects(r, {p.x, p.y, 0, 0}); }

bool ViewRectsOverlap(const ViewRect& a, const ViewRect& b) {
    // Rectangles that merely share an edge or a corner count as overlapping.
    return b.x <= a.x + a.width && b.x + b.width >= a.x && b.y <= a.y + a.height && b.y + b.height >= a.y;
}

bool ViewRectContains(const ViewRect& r, const Vec3& p) {
    return r.x <= p.x && p.x <= r.x + r.width && r.y <= p.y && p.y <= r.y + r.height;
}

ViewRect InflateViewRect(const ViewRect& r, double dx, double dy) {
    return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy};
}

void SetHostRect(HostRect16& r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    r.top = top;
    r.left = left;
    r.bottom = bottom;
    r.right = right;
}

// Clips the segment by the Cohen-Sutherland method, in x and y only. Touching an edge counts as a
// hit, and a segment with both ends inside skips the loop.
bool SegmentHitsRect(const Vec3& a, const Vec3& b, const ViewRect& r) {
    const double x0 = r.x, x1 = r.x + r.width, y0 = r.y, y1 = r.y + r.height;
    auto outcode = [&](const Vec3& p) {
        int code = 0;
        if (p.y > y1) code |= 8;
        if (p.y < y0) code |= 4;
        if (p.x > x1) code |= 2;
        if (p.x < x0) code |= 1;
        return code;
    };
    Vec3 p = a, q = b;
    int codeP = outcode(p), codeQ = outcode(q);
    // Each pass moves one end onto a violated line; the nudges keep a point
    // on a far edge from reading as outside again. Bounded: a NaN point
    // never settles.
    for (int pass = 0; pass < 16 && (codeP | codeQ); ++pass) {
        // A shared bit means both ends lie beyond the same edge, so nothing can cross. Past this
        // test the other end is not beyond the edge being clipped, which keeps dx or dy in the
        // matching division from being zero.
        if (codeP & codeQ) return false;
        Vec3& point = codeP ? p : q;
        int& code = codeP ? codeP : codeQ;
        const Vec3& other = codeP ? q : p;
        double dx = other.x - point.x, dy = other.y - point.y;
        if (code & 8) {
            point = {point.x + dx * (y1 - point.y) / dy, y1, point.z};
            point.x -= 1e-6;
            point.y -= 1e-6;
        } else if (code & 4) {
            point = {point.x + dx * (y0 - point.y) / dy, y0, point.z};
        } else if (code & 2) {
            point = {x1, point.y + dy * (x1 - point.x) / dx, point.z};
            point.x -= 1e-6;
            point.y -= 1e-6;
        } else {
            // For a rectangle 0..10 both ways, the segment {-10, 0} to {10, 10} has its first end
            // moved to y = 0 + 10 * 10 / 20 = 5, which is inside.
            point = {x0, point.y + dy * (x0 - point.x) / dx, point.z};
        }
        code = outcode(point);
    }
    return !(codeP | codeQ);
}

// ---- 3x3 matrices -------------------------------------------------------------

Matrix3 AddMatrices(const Matrix3& a, const Matrix3& b) {
    Matrix3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = a.m[i] + b.m[i];
    return r;
}
Matrix3 SubtractMatrices(const Matrix3& a, const Matrix3& b) {
    Matrix3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = a.m[i] - b.m[i];
    return r;
}
Matrix3 ScaleMatrix(const Matrix3& a, double s) {
    Matrix3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = a.m[i] * s;
    return r;
}
Matrix3 DivideMatrix(const Matrix3& a, double s) {
    Matrix3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = a.m[i] / s;
    return r;
}
Matrix3 OuterProduct(const Vec3& a, const Vec3& b) {
    // Elements are stored by columns, so multiplying this matrix by v through MultiplyMatrix gives
    // b scaled by Dot(a, v).
    return {{a.x * b.x, a.x * b.y, a.x * b.z, a.y * b.x, a.y * b.y, a.y * b.z, a.z * b.x, a.z * b.y, a.z * b.z}};
}
double Determinant(const Matrix3& a) {
    const double* m = a.m;
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) + m[6] * (m[1] * m[5] - m[4] * m[2]);
}
// Divides the cofactors by the determinant without testing it, so the caller must rule out a
// singular matrix first, for instance with NearSingular.
Matrix3 InverseMatrix(const Matrix3& a) {
    const double* m = a.m;
    double det = Determinant(a);
    Matrix3 r;
    r.m[0] = (m[4] * m[8] - m[7] * m[5]) / det;
    r.m[3] = -(m[3] * m[8] - m[6] * m[5]) / det;
    r.m[6] = (m[3] * m[7] - m[6] * m[4]) / det;
    r.m[1] = -(m[1] * m[8] - m[7] * m[2]) / det;
    r.m[4] = (m[0] * m[8] - m[6] * m[2]) / det;
    r.m[7] = -(m[0] * m[7] - m[6] * m[1]) / det;
    r.m[2] = (m[1] * m[5] - m[4] * m[2]) / det;
    r.m[5] = -(m[0] * m[5] - m[3] * m[2]) / det;
    r.m[8] = (m[0] * m[4] - m[3] * m[1]) / det;
    return r;
}
// The limit is absolute, unlike the one in Inverse: a uniform scale of 0.001, with determinant
// 1e-9, counts as singular here. A NaN determinant does too.
bool NearSingular(const Matrix3& a) { return !(fabs(Determinant(a)) >= 1e-6); }
Matrix3 MatrixFromRows(const Vec3& r0, const Vec3& r1, const Vec3& r2) {
    // Storage runs down the columns, element [column * 3 + row], so the x parts of all three rows
    // come first.
    return {{r0.x, r1.x, r2.x, r0.y, r1.y, r2.y, r0.z, r1.z, r2.z}};
}
Vec3 MultiplyMatrix(const Matrix3& a, const Vec3& v) {
    const double* m = a.m;
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}
