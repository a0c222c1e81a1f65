// The shear curve's spline and row offsets (see ShearCurve.h).

#include "filters/skew/ShearCurve.h"

#include <math.h>

namespace {

// Sums of 16.16 terms are formed in 64 bits and saturated like FixMul, so
// that a steep curve saturates instead of wrapping.
inline Fixed Saturate(int64_t v)
{
    return v > 0x7FFFFFFF ? (Fixed)0x7FFFFFFF : v < -(int64_t)0x80000000 ? (Fixed)0x80000000 : (Fixed)v;
}

inline Fixed Add(Fixed a, Fixed b) { return Saturate((int64_t)a + b); }
inline Fixed Sub(Fixed a, Fixed b) { return Saturate((int64_t)a - b); }

constexpr Fixed kOne = 0x10000;
constexpr Fixed kAlmostOne = 0xFFFF;   // the solver's diagonal
constexpr Fixed kHalf = 0x7FFF;        // end rows: zero second derivative
constexpr Fixed kTwo = 0x20000;

// Cubic Hermite form on one segment: end values x0, x1, end slopes d0, d1
// (x per row), as x0 + (x1 - x0) h01 + d0 e h10 - d1 e h11 with
// h01 = t^2 (u - t + 2), h10 = t u^2, h11 = u t^2 (u = 1 - t). Written so that
// both ends come out exactly and a segment of constant x stays exactly
// constant: a whole-pixel shift must not pick up a fraction that the
// resampling would turn into changed pixels.
void EvaluateSegment(Fixed x0, Fixed x1, Fixed d0, Fixed d1, int32 y0, int32 y1, Fixed* table, int32 entries)
{
    const int32 e = y1 - y0;
    const Fixed span = e << 16;
    const Fixed rise = Sub(x1, x0);
    const Fixed startSlope = FixMul(d0, span), endSlope = FixMul(d1, span);
    const int32 from = y0 < 0 ? 0 : y0;
    const int32 to = y1 > entries - 1 ? entries - 1 : y1;
    for (int32 j = from; j <= to; ++j) {
        const Fixed t = FixDiv(j - y0, e);
        const Fixed u = FixDiv(y1 - j, e);
        const Fixed tt = FixMul(t, t), uu = FixMul(u, u);
        const Fixed h01 = FixMul(Add(Sub(u, t), kTwo), tt);
        const int64_t v = (int64_t)x0 + FixMul(rise, h01) + FixMul(startSlope, FixMul(t, uu)) -
                          FixMul(endSlope, FixMul(u, tt));
        table[j] = Saturate(v);
    }
}

bool Between(int32 v, int32 low, int32 high) { return v >= low && v <= high; }

}  // namespace

void DefaultCurve(ShearCurve* curve)
{
    curve->count = 2;
    curve->first = 0;
    curve->last = 1;
    for (int32 i = 0; i < kMaxCurvePoints; ++i) {
        curve->x[i] = 0;
        curve->y[i] = 0;
    }
    curve->y[0] = 1;
    curve->y[1] = kCurveRows;
}

bool CurveIsValid(const ShearCurve& curve)
{
    if (!Between(curve.count, kMinCurvePoints, kMaxCurvePoints) || curve.first != 0 || curve.last != curve.count - 1)
        return false;
    if (curve.y[0] > 1 || curve.y[0] < 0 || curve.y[curve.count - 1] != kCurveRows)
        return false;
    for (int32 i = 0; i < curve.count; ++i) {
        if (!Between(curve.x[i], -kCurveHalfWidth, kCurveHalfWidth))
            return false;
        if (i > 0 && curve.y[i] <= curve.y[i - 1])
            return false;
    }
    return true;
}

bool CurveFromScript(const double* xs, const double* ys, int32 count, ShearCurve* curve)
{
    if (count > kMaxCurvePoints)
        count = kMaxCurvePoints;
    if (count < kMinCurvePoints)
        return false;
    Fixed x[kMaxCurvePoints];
    int32 y[kMaxCurvePoints];
    int32 kept = 0;
    for (int32 i = 0; i < count; ++i) {
        if (!isfinite(xs[i]) || !isfinite(ys[i]))
            return false;
        Fixed px = X2Fix(xs[i]);
        px = px < -kCurveHalfWidth ? -kCurveHalfWidth : px > kCurveHalfWidth ? kCurveHalfWidth : px;
        const double height = ys[i] < 0 ? 0 : ys[i] > kCurveRows ? kCurveRows : ys[i];
        const int32 py = (int32)height;   // truncated toward zero
        // Insert in height order after the points of a lower or equal height;
        // a height already present keeps its first point.
        int32 at = kept;
        while (at > 0 && y[at - 1] > py)
            --at;
        if (at > 0 && y[at - 1] == py)
            continue;
        for (int32 k = kept; k > at; --k) {
            x[k] = x[k - 1];
            y[k] = y[k - 1];
        }
        x[at] = px;
        y[at] = py;
        ++kept;
    }
    if (kept < kMinCurvePoints || y[0] > 1 || y[kept - 1] != kCurveRows)
        return false;
    DefaultCurve(curve);
    curve->count = (int16)kept;
    curve->first = 0;
    curve->last = (int16)(kept - 1);
    for (int32 i = 0; i < kept; ++i) {
        curve->x[i] = x[i];
        curve->y[i] = y[i];
    }
    return true;
}

void ComputeCurve(const ShearCurve& curve, Fixed* table, int32 entries, Fixed* slopes)
{
    const int32 first = curve.first, last = curve.last;
    if (first < 0 || last >= kMaxCurvePoints || last <= first || !table || entries <= 0)
        return;
    for (int32 k = first + 1; k <= last; ++k)
        if (curve.y[k] <= curve.y[k - 1])
            return;
    const Fixed* x = curve.x;
    const int32* y = curve.y;
    Fixed* d = slopes;

    // Chord slopes of the segments k (points k - 1 to k) and first estimates.
    Fixed h[kMaxCurvePoints] = {}, s[kMaxCurvePoints] = {};
    for (int32 k = first + 1; k <= last; ++k) {
        h[k] = (y[k] - y[k - 1]) << 16;
        s[k] = FixDiv(Sub(x[k], x[k - 1]), h[k]);
    }
    d[first] = s[first + 1];
    for (int32 j = first + 1; j < last; ++j)
        d[j] = FixDiv(Add(FixMul(s[j], h[j + 1]), FixMul(s[j + 1], h[j])), h[j] + h[j + 1]);
    d[last] = Sub(Add(s[last], s[last]), d[last - 1]);
    d[first] = Sub(Add(d[first], d[first]), d[first + 1]);

    // Two points: a straight line. Otherwise the tridiagonal system of a
    // natural spline, rows scaled by one half so that the diagonal is ~1.
    if (last - first > 1) {
        Fixed lower[kMaxCurvePoints] = {}, upper[kMaxCurvePoints] = {}, r[kMaxCurvePoints] = {};
        for (int32 j = first + 1; j < last; ++j) {
            const int32 span = 2 * (y[j + 1] - y[j - 1]);
            lower[j] = FixDiv(y[j + 1] - y[j], span);
            upper[j] = FixDiv(y[j] - y[j - 1], span);
            r[j] = Add(d[j], d[j] >> 1);
        }
        upper[first] = kHalf;
        lower[last] = kHalf;
        Fixed sum = Add(d[first], d[first + 1]);
        r[first] = Sub(sum, sum >> 2);
        sum = Add(d[last - 1], d[last]);
        r[last] = Sub(sum, sum >> 2);
        for (int32 j = first + 1; j <= last; ++j) {
            const Fixed w = kAlmostOne - FixMul(upper[j - 1], lower[j]);
            if (j != last)
                upper[j] = FixDiv(upper[j], w);
            r[j] = FixDiv(Sub(r[j], FixMul(r[j - 1], lower[j])), w);
        }
        for (int32 j = last - 1; j >= first; --j)
            r[j] = Sub(r[j], FixMul(upper[j], r[j + 1]));
        for (int32 j = first; j <= last; ++j)
            d[j] = r[j];
    }

    // The segment's last row is written again by the next segment, alike.
    for (int32 k = first; k < last; ++k)
        EvaluateSegment(x[k], x[k + 1], d[k], d[k + 1], y[k], y[k + 1], table, entries);
}

void BuildRowOffsets(const ShearCurve& curve, int32 height, Fixed* curveTable, Fixed* rowTable)
{
    if (height <= 0 || !rowTable)
        return;
    Fixed slopes[kMaxCurvePoints];
    if (height >= kCurveRows) {
        // Points in image rows and pixels, rows numbered from 1 (h + 1 the
        // row after the last).
        ShearCurve scaled = curve;
        for (int32 i = curve.first; i <= curve.last; ++i) {
            scaled.x[i] = -((((curve.x[i] >> 8) * height) / kCurveRows) * 256);
            scaled.y[i] = (curve.y[i] * height) / kCurveRows;
        }
        scaled.y[curve.first] = 1;
        scaled.y[curve.last] = height + 1;
        // Points one editor row apart may meet after scaling: keep the rows
        // strictly increasing (the last stays far below).
        for (int32 i = curve.first + 1; i < curve.last; ++i)
            if (scaled.y[i] <= scaled.y[i - 1])
                scaled.y[i] = scaled.y[i - 1] + 1;
        ComputeCurve(scaled, rowTable, height + 8, slopes);
        return;
    }
    if (!curveTable)
        return;
    ComputeCurve(curve, curveTable, kCurveTableEntries, slopes);
    const int32 step = 0x800000 / height;            // editor rows per image row, 16.16
    const Fixed scale = (height << 16) / kCurveRows;  // pixels per editor unit
    for (int32 i = 1; i <= height; ++i) {
        const int32 b = step * i;
        const int32 at = b >> 16;
        const Fixed fraction = b & 0xFFFF;
        // A height dividing 0x800000 ends exactly on row 128 with no fraction.
        const int32 next = at < kCurveRows ? at + 1 : kCurveRows;
        const Fixed v = Add(FixMul(curveTable[at], kOne - fraction), FixMul(curveTable[next], fraction));
        rowTable[i] = FixMul(Sub(0, v), scale);
    }
}
