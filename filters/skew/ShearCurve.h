// The shear curve: a natural cubic spline through the editor's points in
// 16.16 fixed point, and the per-row offsets of an image built from it.
// Pure arithmetic (no Win32): the dialog, the filter and the tests share it.
#pragma once

#include "hostapi/SupportLibrary.h"

// Editor coordinates: 128 units wide and high. y is a whole row 0..128 (top
// to bottom); x is 16.16, -64..64 units, 0 on the centre line.
constexpr int32 kCurveRows = 128;
constexpr int32 kCurveTableEntries = kCurveRows + 1;   // one per editor row 0..128
constexpr int32 kMaxCurvePoints = 50;
constexpr int32 kMinCurvePoints = 2;
constexpr Fixed kCurveHalfWidth = 64 << 16;

// A point list as the editor keeps it: count points in strictly increasing
// y, the first at y 0 or 1, the last at y 128; the spline runs from point
// first to point last (0 and count - 1).
struct ShearCurve {
    int16 count;
    int16 first;
    int16 last;
    Fixed x[kMaxCurvePoints];
    int32 y[kMaxCurvePoints];
};

// Two points on the centre line: the identity.
void DefaultCurve(ShearCurve* curve);

// True when the list keeps the editor's invariants (above).
bool CurveIsValid(const ShearCurve& curve);

// Points as scripting hands them (x in units, y truncated toward zero),
// brought to what the editor could have made: heights and offsets clamped
// into the editor, points sorted by height, points of an equal height after
// the first dropped, at most 50 kept. False (curve untouched) when the
// values are not numbers, fewer than two heights remain, or the ends do not
// reach the top (y 0 or 1) and the bottom (y 128).
bool CurveFromScript(const double* xs, const double* ys, int32 count, ShearCurve* curve);

// Solves the spline through the points first..last and writes table[y] for
// every whole row y from the first point's height to the last's; other rows
// keep their values. Heights must increase strictly; rows outside
// 0..tableEntries - 1 are never written. slopes receives one 16.16 slope
// (x units per row) per point.
void ComputeCurve(const ShearCurve& curve, Fixed* table, int32 tableEntries, Fixed* slopes);

// One 16.16 pixel offset per image row for an image of height rows:
// rowTable[1..height] (rowTable holds height + 8 entries, index 0 unused).
// Heights from 128 up scale the points to image rows and evaluate the spline
// at every row; smaller ones evaluate it in curveTable (129 entries) and
// resample that linearly. A point x units right of the centre gives rows an
// offset of -x * height / 128 pixels: each pixel takes the one that far to
// its left. The curve itself is not changed.
void BuildRowOffsets(const ShearCurve& curve, int32 height, Fixed* curveTable, Fixed* rowTable);
