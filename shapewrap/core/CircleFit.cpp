/*
 * Describes an ellipse by three dragged points and works out which circles in space would look
 * like it through the camera. Fit turns the points into axes, centre and angle, and Set stores
 * these, refreshes the conic through ComputeConic and puts the handles Q back on the curve. Pose
 * scales that conic into a cone with its tip at the eye, takes the cone's axes from SymmetricEigen
 * and reads off up to two circle planes. The conic is measured from the camera's projection
 * offset, so Pose rebuilds it after a pan.
 */
#include "shapewrap/core/CircleFit.h"

#include <math.h>

#include "shapewrap/core/Camera.h"

namespace {

constexpr double kDegenerate = 1e-6;

// Camera axes to the cone's frame and back: (x, y, z) <-> (y, x, -z).
Vec3 SwapAxes(const Vec3& v) { return {v.y, v.x, -v.z}; }

double Determinant3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

Vec3 BaseEllipse::ProjectionOffset() const { return camera ? camera->Offset() : kZeroVector; }

void BaseEllipse::Set(double majorAxis, double minorAxis, double angle, const Vec3& middle, bool minorOnLeft) {
    a = majorAxis;
    // The minor axis never exceeds the major one: with ends 10 apart and Q1 8 away from their
    // line, b becomes 5 and the ellipse a circle.
    b = minorAxis < majorAxis ? minorAxis : majorAxis;
    centre = middle;
    centredCentre = middle - ProjectionOffset();
    theta = angle;
    side = minorOnLeft;
    minorDegenerate = fabs(b) < kDegenerate;
    majorDegenerate = fabs(a) < kDegenerate;
    // A flat or point ellipse would divide by zero here, so the conic keeps its earlier
    // coefficients and must not be read while either flag is set.
    if (!minorDegenerate && !majorDegenerate) ComputeConic();
    // Q2 and Q0 are the ends of the major axis, with theta pointing at Q2; Q1 and Q3 are the ends
    // of the minor axis, and side says which of them lies to the left of the direction Q0 to Q2.
    Q[2] = PointAt(0);
    Q[0] = PointAt(0.5);
    Q[1] = PointAt(side ? 0.25 : 0.75);
    Q[3] = PointAt(side ? 0.75 : 0.25);
}

// Coefficients of Ax² + 2Bxy + Cy² + 2Dx + 2Ey + F = 0, where B, D and E are half the usual
// factors. For a = 5, b = 3, no rotation and a centred ellipse, A = 1/25, C = 1/9, F = -1 and the
// rest are 0.
void BaseEllipse::ComputeConic() {
    const double h = cos(theta), s = sin(theta);
    const double xc = centredCentre.x, yc = centredCentre.y;
    const double r = h * yc - s * xc, u = s * yc + h * xc;
    const double a2 = a * a, b2 = b * b;
    A = h * h / a2 + s * s / b2;
    B = sin(2 * theta) / (2 * a2) - sin(2 * theta) / (2 * b2);
    C = s * s / a2 + h * h / b2;
    D = s * r / b2 - h * u / a2;
    E = -(h * r / b2) - s * u / a2;
    F = u * u / a2 + r * r / b2 - 1;
}

// p0 and p2 span the major axis, and p1 gives only its distance from their line and its side. For
// (0,0), (7,3), (10,0) the half axes are 5 and 3 and the centre is (5,0), so Set moves Q1 to
// (5,3).
void BaseEllipse::Fit(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3 P0{p0.x, p0.y, 0}, P1{p1.x, p1.y, 0}, P2{p2.x, p2.y, 0};
    const double major = Distance(P0, P2) / 2;
    double minor = 0;
    const Vec3 along = P0 - P2;
    const double length = Length(along);
    if (length >= kDegenerate) minor = fabs(Cross(along, P1 - P2).z) / length;
    else minor = Distance(P1, P2);
    const Vec3 middle = Interpolate(P0, P2, 0.5);
    const double angle = atan2(P2.y - middle.y, P2.x - middle.x);
    Set(major, minor, angle, middle, Cross(P2 - P0, P1 - P0).z > 0);
}

void BaseEllipse::MoveBy(const Vec3& offset) {
    for (Vec3& q : Q) q = {q.x + offset.x, q.y + offset.y, 0};
    Fit(Q[0], Q[1], Q[2]);
}

void BaseEllipse::MoveHandle(int32_t i, const Vec3& position) {
    // Q3 is derived from the other three and cannot be dragged.
    if (i < 0 || i > 2) return;
    Q[i] = {position.x, position.y, 0};
    if (i != 1) {
        // Q1 slides with the diameter's middle: its foot on the new line
        // stands where the old centre stood, so its distance from the line,
        // b, is kept.
        const Ray line{Q[2], Normalized(Q[0] - Q[2])};
        const Vec3 foot = Length(Q[0] - Q[2]) >= kDegenerate ? FootOnLine(line, Q[1]) : Q[2];
        Q[1] = Q[1] + (foot - centre);
        Q[1].z = 0;
    }
    Fit(Q[0], Q[1], Q[2]);
}

// t counts turns from the major end at theta, so 0.25 is a quarter of the way round.
Vec3 BaseEllipse::PointAt(double t) const {
    const double phi = 2 * kPi * t, c = cos(phi), s = sin(phi), ct = cos(theta), st = sin(theta);
    return {centre.x + a * c * ct - b * s * st, centre.y + a * c * st + b * s * ct, 0};
}

// Returns how many candidates were stored, 0 when there is none. For two, scale times the circle's
// radius is the distance from the eye to its plane along the normal; a flat ellipse gives one
// candidate and leaves scale 0.
int32_t BaseEllipse::Pose(Ray rays[2], Vec3 normals[2], double& scale) {
    scale = 0;
    if (!camera) return 0;
    if (minorDegenerate) {
        if (majorDegenerate) return 0;
        rays[0] = camera->ScreenRay(centre);
        Vec3 inPlane = ApplyToDirection(camera->placement, {-sin(theta), cos(theta), 0});
        // Removes the part along the line of sight, so the plane is seen exactly edge-on.
        inPlane = inPlane - Dot(inPlane, rays[0].direction) * rays[0].direction;
        normals[0] = Normalized(inPlane);
        return 1;
    }
    const Vec3 centred = centre - ProjectionOffset();
    if (fabs(centred.x - centredCentre.x) >= kDegenerate || fabs(centred.y - centredCentre.y) >= kDegenerate ||
        fabs(centred.z - centredCentre.z) >= kDegenerate)
        Set(a, b, theta, centre, side);  // the camera was panned

    const double f = camera->focal;
    // This is minus the determinant of the conic's matrix. Dividing by it under the cube root
    // makes the determinant of K exactly -1, which the test below checks.
    const double denominator = D * D * C + F * B * B + E * E * A - 2 * D * E * B - F * A * C;
    if (!(denominator != 0) || !(f != 0)) return 0;
    // A signed cube root: the factor must be real for either sign.
    const double k = cbrt(f * f / denominator);
    const double K[3][3] = {{k * C, k * B, k * E / f}, {k * B, k * A, k * D / f}, {k * E / f, k * D / f, k * F / (f * f)}};
    const double det = Determinant3(K);
    // Written as negated comparisons so that NaN is refused too.
    if (!(fabs(det) >= kDegenerate) || !(fabs(det + 1) < kDegenerate)) return 0;

    double l[3];
    Vec3 g[3];
    SymmetricEigen(K, l, g);
    // A real elliptic cone has two positive eigenvalues and one negative, and their product must
    // repeat the determinant of -1.
    if (!(l[2] < 0 && l[1] >= 0 && l[0] >= l[1] && fabs(l[0] * l[1] * l[2] + 1) < kDegenerate)) return 0;

    // The two planes that cut the cone in circles lean equally to either side of its axis. The
    // squares of c1 and c2 add up to 1: eigenvalues 4, 1 and -0.25 give about 0.54 and 0.84.
    const double c2 = sqrt((l[0] - l[1]) / (l[0] - l[2])), c1 = sqrt((l[1] - l[2]) / (l[0] - l[2]));
    const Vec3 m[2] = {Normalized(c2 * g[0] + c1 * g[2]), Normalized(c2 * g[0] - c1 * g[2])};
    // K^-1 = V diag(1/l) V^T.
    const Vec3 eye = camera->Position();
    for (int32_t i = 0; i < 2; ++i) {
        Vec3 towardCentre = kZeroVector;
        // K^-1 times the normal points from the eye to the centre of the circle, which is
        // generally not where the ellipse's own centre appears.
        for (int32_t j = 0; j < 3; ++j) towardCentre = towardCentre + (Dot(g[j], m[i]) / l[j]) * g[j];
        Vec3 direction = ApplyToDirection(camera->placement, SwapAxes(Normalized(towardCentre)));
        if (direction.z > 0) direction = -direction;
        rays[i] = {eye, direction};
        normals[i] = ApplyToDirection(camera->placement, SwapAxes(m[i]));
    }
    // For a centred circular image of radius 50 at focal length 1000 this is 20, so a circle of
    // radius 3 stands 60 away.
    scale = pow(l[1], 1.5);
    // With equal leading eigenvalues c2 is 0 and both normals lie on the cone's axis, so they
    // describe one plane.
    return fabs(l[1] - l[0]) < kDegenerate ? 1 : 2;
}

// Jacobi's method: plane rotations clear the off-diagonal elements in turn until the diagonal
// holds the eigenvalues. Only the diagonal and upper triangle matter. Returns the sweeps used, 1
// for a matrix that is already diagonal and at most 50.
int32_t SymmetricEigen(const double matrix[3][3], double values[3], Vec3 vectors[3]) {
    double m[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double d[3], b[3], z[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) m[p][q] = matrix[p][q];
        d[p] = b[p] = m[p][p];
    }
    int32_t sweep = 1;
    for (; sweep <= 50; ++sweep) {
        const double sm = fabs(m[0][1]) + fabs(m[0][2]) + fabs(m[1][2]);
        if (sm == 0) break;
        // The first three sweeps leave small elements alone and spend their rotations on the large
        // ones.
        const double threshold = sweep < 4 ? 0.2 * sm / 9 : 0;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                const double g = 100 * fabs(m[p][q]);
                // After four sweeps an element too small to alter either diagonal value, even a
                // hundredfold, is simply set to zero.
                if (sweep > 4 && fabs(d[p]) + g == fabs(d[p]) && fabs(d[q]) + g == fabs(d[q])) {
                    m[p][q] = 0;
                    continue;
                }
                if (!(fabs(m[p][q]) > threshold)) continue;
                double h = d[q] - d[p], t;
                if (fabs(h) + g == fabs(h)) {
                    t = m[p][q] / h;
                } else {
                    const double angle = 0.5 * h / m[p][q];
                    // Takes the smaller of the two possible rotations, at most 45 degrees. For
                    // diagonal values 2 and 2 with 1 between them, t is 1 and the values become 1
                    // and 3.
                    t = 1 / (fabs(angle) + sqrt(1 + angle * angle));
                    if (angle < 0) t = -t;
                }
                const double c = 1 / sqrt(1 + t * t), s = t * c, tau = s / (1 + c);
                h = t * m[p][q];
                z[p] -= h, z[q] += h, d[p] -= h, d[q] += h;
                m[p][q] = 0;
                auto rotate = [s, tau](double& x, double& y) {
                    const double gx = x, hy = y;
                    x = gx - s * (hy + gx * tau);
                    y = hy + s * (gx - hy * tau);
                };
                // Upper triangle only: a_rs with r < s.
                for (int j = 0; j < p; ++j) rotate(m[j][p], m[j][q]);
                for (int j = p + 1; j < q; ++j) rotate(m[p][j], m[j][q]);
                for (int j = q + 1; j < 3; ++j) rotate(m[p][j], m[q][j]);
                for (int j = 0; j < 3; ++j) rotate(v[j][p], v[j][q]);
            }
        for (int p = 0; p < 3; ++p) {
            // Each sweep's changes are summed in z and added to b once, which keeps rounding
            // errors from building up in d.
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0;
        }
    }
    // Selection sort, descending; an equal value later in the list takes
    // the place.
    for (int i = 0; i < 2; ++i) {
        int k = i;
        double largest = d[i];
        for (int j = i + 1; j < 3; ++j)
            if (d[j] >= largest) largest = d[k = j];
        if (k != i) {
            d[k] = d[i];
            d[i] = largest;
            // The eigenvectors are the columns of v, so they must change places together with
            // their values.
            for (int j = 0; j < 3; ++j) {
                double t = v[j][i];
                v[j][i] = v[j][k];
                v[j][k] = t;
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        values[i] = d[i];
        vectors[i] = {v[0][i], v[1][i], v[2][i]};
    }
    return sweep > 50 ? 50 : sweep;
}
