// Plane curves and polygons: the point-in-polygon test of polygon picking,
// and the cubic Bezier chains of a profile with their nearest-point search.
// Points are view-plane Vec3 values (z = 0); distances use x and y unless
// said otherwise.
#pragma once

#include "shapewrap/core/Geometry.h"

// Quadrant winding: inside when the winding sum is +4 or -4.
bool PointInPolygon(const Vec3& point, const Vec3* vertices, int32_t count);

// The chain through n >= 2 points (Catmull-Rom tangents): 3n - 2 control
// points in a new array from CoreAllocate that the caller frees (CoreFree).
void ChainThroughPoints(const Vec3* points, int32_t n, Vec3*& controls, int32_t& controlCount);

// de Casteljau; degree at most 5.
Vec3 EvaluateBezier(const Vec3* controls, int32_t degree, double t);

inline int32_t TessellatedCount(int32_t controlCount, int32_t steps) { return steps * ((controlCount - 1) / 3) + 1; }
// steps x k + 1 points in a new array (CoreFree).
void TessellateChain(const Vec3* controls, int32_t controlCount, int32_t steps, Vec3*& points, int32_t& pointCount);

// t in [0, 1] of the point of the segment nearest the point: the roots of
// (B(t) - p) . B'(t), a quintic in Bezier form, isolated on its control
// polygon.
double NearestParameterOnSegment(const Vec3& point, const Vec3 controls[4]);
// The zero vector for a chain with no segment.
Vec3 NearestPointOnChain(const Vec3* controls, int32_t controlCount, const Vec3& point);
// i + t of the first segment whose nearest point lies within 0.01 of the
// point (x, y and z), or -1.
double ParameterOnChain(const Vec3* controls, int32_t controlCount, const Vec3& point);
// j: the point lies after run point j and before j + 1 on the chain; -1
// before the first or off the chain.
int32_t SpanOfPoint(const Vec3* controls, int32_t controlCount, const Vec3* run, int32_t runCount, const Vec3& point);
