// Vectors, transforms, planes, rays, boxes, view rectangles and 3x3
// matrices of the 3D filter. All components are doubles. A length or a
// component below 1e-6 counts as zero; a linear part whose determinant is
// below 1e-7 of the size of its own terms counts as singular.
#pragma once

#include <math.h>
#include <stdint.h>

constexpr double kGeometryTolerance = 1e-6;
constexpr double kHuge = 1e300;  // start of minima (and, negated, of maxima)
constexpr double kPi = 3.14159265358979323846;

struct Vec3 {
    double x, y, z;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator/(const Vec3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec3& v) { return sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// v / |v| when |v| >= 1e-6, else v unchanged.
inline Vec3 Normalized(const Vec3& v) {
    double length = Length(v);
    return length >= kGeometryTolerance ? v / length : v;
}
// Divides only when the length is above 1e-6; gives the length.
inline double NormalizeInPlace(Vec3& v) {
    double length = Length(v);
    if (length > kGeometryTolerance) v = v / length;
    return length;
}
// From b towards a.
inline Vec3 UnitDirection(const Vec3& a, const Vec3& b) { return Normalized(a - b); }
inline Vec3 Negate(const Vec3& v) { return -v; }
inline bool IsZero(const Vec3& v) {
    return fabs(v.x) < kGeometryTolerance && fabs(v.y) < kGeometryTolerance && fabs(v.z) < kGeometryTolerance;
}
// Every coordinate within 1e-6 (never a distance).
inline bool PointsEqual(const Vec3& a, const Vec3& b) { return IsZero(a - b); }
inline bool PointsDiffer(const Vec3& a, const Vec3& b) { return !PointsEqual(a, b); }
inline double SquaredDistance(const Vec3& a, const Vec3& b) {
    Vec3 d = a - b;
    return Dot(d, d);
}
inline double Distance(const Vec3& a, const Vec3& b) { return sqrt(SquaredDistance(a, b)); }
inline Vec3 FaceForward(const Vec3& a, const Vec3& reference) { return Dot(a, reference) >= 0 ? a : -a; }
// b + t (a - b): t = 0.5 is the midpoint.
inline Vec3 Interpolate(const Vec3& a, const Vec3& b, double t) { return b + t * (a - b); }

// a * 65536 / b in 64 bits, truncated to 32 (a 16.16 ratio); 0 for b = 0.
int32_t FixedRatio(int32_t a, int32_t b);

// Columns X, Y, Z (images of the axes), then the translation T.
struct Transform {
    Vec3 X, Y, Z, T;
};

extern const Transform kIdentityTransform;
extern const Transform kZeroTransform;
extern const Vec3 kZeroVector;
extern const Vec3 kUnitX, kUnitY, kUnitZ;

inline Vec3 ApplyToDirection(const Transform& t, const Vec3& d) { return t.X * d.x + t.Y * d.y + t.Z * d.z; }
inline Vec3 ApplyToPoint(const Transform& t, const Vec3& p) { return ApplyToDirection(t, p) + t.T; }
// (X.v, Y.v, Z.v); with the inverse it maps normals.
inline Vec3 TransposeApply(const Transform& t, const Vec3& v) { return {Dot(t.X, v), Dot(t.Y, v), Dot(t.Z, v)}; }
// outer after inner.
Transform Compose(const Transform& inner, const Transform& outer);
void Translate(Transform& t, const Vec3& v);
// t becomes R after t, R the right-handed turn by angle (radians) about the
// axis through the origin; the axis is taken as unit length.
void RotateAbout(Transform& t, const Vec3& axis, double angle);
struct Ray;
void RotateAboutLine(Transform& t, const Ray& line, double angle);
// The zero transform for a singular linear part.
Transform Inverse(const Transform& t);
// For a rotation with translation.
Transform RigidInverse(const Transform& t);
// Rows X, Y, Z; maps P to the origin.
Transform BasisTransform(const Vec3& X, const Vec3& Y, const Vec3& Z, const Vec3& P);
bool TransformsEqual(const Transform& a, const Transform& b);
void Set(Transform& t, const double values[12]);

// Points p with n.p + offset = 0.
struct Plane {
    double nx, ny, nz, offset;
    Vec3 Normal() const { return {nx, ny, nz}; }
};

// An infinite line or a ray, as each operation says.
struct Ray {
    Vec3 origin, direction;
};

struct Bounds3 {
    double minX, maxX, minY, maxY, minZ, maxZ;
};

extern const Bounds3 kEmptyBounds;  // minima 1e300, maxima -1e300
extern const Ray kAxisRayX, kAxisRayY, kAxisRayZ;

inline bool BoundsEmpty(const Bounds3& b) { return b.minX > b.maxX || b.minY > b.maxY || b.minZ > b.maxZ; }

Plane PlaneFromNormalAndPoint(const Vec3& normal, const Vec3& point);
// Degenerate (collinear points): zero normal, offset 1e300.
Plane PlaneThroughPoints(const Vec3& a, const Vec3& b, const Vec3& c);
Plane TransformPlane(const Plane& plane, const Transform& t);
Ray TransformRay(const Ray& ray, const Transform& t);
Bounds3 TransformBounds(const Bounds3& box, const Transform& t);
Bounds3 UnionBounds(const Bounds3& a, const Bounds3& b);
void ExtendBounds(Bounds3& box, const Vec3& p);

inline Vec3 PointOnRay(double t, const Ray& ray) { return ray.origin + t * ray.direction; }
Vec3 FootOnLine(const Ray& line, const Vec3& point);
Ray Perpendicular(const Ray& line, const Vec3& point);
double DistanceToLine(const Ray& line, const Vec3& point);
// 0..2 pi: the angle from reference to v about the axis; 0 for a zero v.
double AngleAboutAxis(const Vec3& axis, const Vec3& reference, const Vec3& v);
Vec3 ProjectOnPlane(const Plane& plane, const Vec3& p);
double DistanceToPlane(const Plane& plane, const Vec3& p);
// Plane as {point O on it, normal n}: n.P - n.O, not divided by |n|.
inline double SignedDepth(const Ray& plane, const Vec3& p) { return Dot(plane.direction, p) - Dot(plane.direction, plane.origin); }

// The line through the ray (negative t accepted); false and hit untouched
// when the ray runs along the plane.
bool RayHitsPlane(const Ray& ray, const Plane& plane, Vec3& hit);
// False for parallel lines, with A's origin and its foot on B.
bool ClosestPoints(const Ray& a, const Ray& b, Vec3& onA, Vec3& onB);
// A a ray, B a line: the point on A when it lies ahead and meets B within
// 1e-6 per coordinate.
bool RayMeetsLine(const Ray& a, const Ray& b, Vec3& hit);

// View-plane rectangle (y up): the corner with the smaller coordinates.
struct ViewRect {
    double x, y, width, height;
};

// Integer rectangle for window and pixel work.
struct IntRect {
    int32_t x, y, width, height;
};

// The host's rectangle order.
struct HostRect16 {
    int16_t top, left, bottom, right;
};

extern const ViewRect kZeroViewRect;
extern const ViewRect kEmptyViewRect;  // x, y 1e300; width, height -1e300
extern const IntRect kNothingIntRect;  // INT_MAX, INT_MAX, -INT_MAX, -INT_MAX
extern const IntRect kEverythingIntRect;

// Negative sizes (the empty rectangle) hold nothing; a point is not empty.
inline bool ViewRectEmpty(const ViewRect& r) { return !(r.width >= 0 && r.height >= 0); }
ViewRect FlipViewRect(const ViewRect& r, double extent);
// floor of the low edges, ceil of the high ones; values clamped to the
// int32 range first.
IntRect ToIntRect(const ViewRect& r);
ViewRect FromIntRect(const IntRect& r);
ViewRect IntersectViewRects(const ViewRect& a, const ViewRect& b);
// An empty rectangle adds nothing.
ViewRect UniteViewRects(const ViewRect& a, const ViewRect& b);
void UnitePoint(ViewRect& r, const Vec3& p);
bool ViewRectsOverlap(const ViewRect& a, const ViewRect& b);
bool ViewRectContains(const ViewRect& r, const Vec3& p);
ViewRect InflateViewRect(const ViewRect& r, double dx, double dy);
void SetHostRect(HostRect16& r, int16_t left, int16_t top, int16_t right, int16_t bottom);
// Clamps a double into int32 (NaN gives 0) before any conversion.
int32_t ClampToInt(double value);

// The 2D segment a-b (x, y) meets the rectangle; outcode clipping.
bool SegmentHitsRect(const Vec3& a, const Vec3& b, const ViewRect& r);

// 3x3 matrix stored column by column: x' = m0 x + m3 y + m6 z.
struct Matrix3 {
    double m[9];
};

extern const Matrix3 kIdentityMatrix3, kZeroMatrix3;

Matrix3 AddMatrices(const Matrix3& a, const Matrix3& b);
Matrix3 SubtractMatrices(const Matrix3& a, const Matrix3& b);
Matrix3 ScaleMatrix(const Matrix3& a, double s);
Matrix3 DivideMatrix(const Matrix3& a, double s);
// Column j = a_j b.
Matrix3 OuterProduct(const Vec3& a, const Vec3& b);
double Determinant(const Matrix3& a);
// Adjugate / determinant: test NearSingular first.
Matrix3 InverseMatrix(const Matrix3& a);
bool NearSingular(const Matrix3& a);
Matrix3 MatrixFromRows(const Vec3& r0, const Vec3& r1, const Vec3& r2);
Vec3 MultiplyMatrix(const Matrix3& a, const Vec3& v);
inline Vec3 ComponentProduct(const Vec3& a, const Vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 FillVec3(double v) { return {v, v, v}; }
