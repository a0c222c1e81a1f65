// The base ellipse of a cylinder: the picture, in its build camera's view
// plane, of a circle in space. Three handles fix it (the two ends of a
// diameter and a point of the other axis); the pose finds the circles
// whose perspective picture it is: up to two orientations, each with the
// direction from the eye toward the circle's centre.
#pragma once

#include "shapewrap/core/Geometry.h"

class Camera;

class BaseEllipse {
public:
    // b is cut to a; M is a view-plane point of the camera.
    void Set(double majorAxis, double minorAxis, double angle, const Vec3& middle, bool minorOnLeft);
    // From the diameter's ends P0, P2 and a point P1 of the other axis's
    // side; the handles then lie on the ellipse (P1 on its minor axis).
    void Fit(const Vec3& p0, const Vec3& p1, const Vec3& p2);
    void MoveBy(const Vec3& offset);
    // i = 0, 1 or 2; a moved end carries Q1 along so that b stays.
    void MoveHandle(int32_t i, const Vec3& position);
    // 0 <= t < 1; Q2 at 0, Q0 at 0.5.
    Vec3 PointAt(double t) const;
    // Candidates 0, 1 or 2: rays from the eye toward the circle's centre,
    // the circle's unit normals (either sign), and the scale s with
    // radius = (distance of the circle's plane from the eye) / s.
    int32_t Pose(Ray rays[2], Vec3 normals[2], double& scale);

    bool minorDegenerate = false;
    bool majorDegenerate = false;
    bool side = false;           // Q1 lies left of the direction from Q0 to Q2
    Camera* camera = nullptr;    // the cylinder's build camera (the cylinder holds it)
    Vec3 centre{0, 0, 0};        // M
    Vec3 centredCentre{0, 0, 0}; // M less the camera's projection offset
    double theta = 0;            // direction from M toward Q2
    double a = 0, b = 0;         // semi-axes, b <= a
    double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;  // A x^2 + 2B xy + C y^2 + 2D x + 2E y + F = 0
    Vec3 Q[4]{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

private:
    void ComputeConic();
    Vec3 ProjectionOffset() const;
};

// A symmetric 3x3 matrix's eigenvalues in descending order with their unit
// eigenvectors (cyclic Jacobi with thresholds, at most 50 sweeps; the
// estimates after the last sweep are taken as they are). Gives the sweeps
// used.
int32_t SymmetricEigen(const double matrix[3][3], double values[3], Vec3 vectors[3]);
