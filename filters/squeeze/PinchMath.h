// Pinch mathematics: the radial table, the per-pixel mapping and the
// diagram. No Win32 here: the module and its tests share it.
//
// The geometry is the skeleton's (columns, rows, centre, scales, lastIndex of
// the mapped area). Offsets are stretched on the shorter axis so that the
// inscribed ellipse becomes a circle of half the longer side; the table index
// is that stretched distance in 1/4 pixels, N = lastIndex at most.
#pragma once

#include "kits/skeleton/FilterSkeleton.h"

constexpr int16 kPinchMin = -100, kPinchMax = 100, kPinchDefault = 50;
constexpr int32 kPinchDiagramEntries = 101;

// D = 2 x max(columns, rows): half the longer side in 1/4 pixels.
inline int32 MappedSpan(const SkeletonGlobals& g) { return 2 * (g.columns > g.rows ? g.columns : g.rows); }

// table[0..N] = u^2 x (1 - u/2)^2 x amount / 32 with u = max(0, (D - i) / D).
// False, nothing written, when D is beyond the distance table's range.
bool BuildPinchTable(Fixed* table, const SkeletonGlobals& g, int16 amount);

// Source positions (16.16 row, column pairs, mapped-area coordinates) for
// columns firstColumn..endColumn-1 of output row y. mask, when given, holds
// those columns' selection bytes, each scaling its pixel's displacement.
void PinchRow(const SkeletonGlobals& g, const Fixed* table, int32 y, int32 firstColumn, int32 endColumn,
              const uint8* mask, Fixed* out);

// The diagram's 101 entries for a radius of 64 pixels, sign reversed: the
// diagram shows where points go, the filter where they come from.
void BuildPinchDiagramTable(Fixed table[kPinchDiagramEntries], int16 amount);

struct DiagramPoint {
    int32 x, y;
};
// Grid line at distance b (8, 16, ..., 56) in its first position: the
// points (-b, i) for i = 0, 4, ..., 64 each moved by 1 + T, T the diagram
// entry at their distance, as pixels of the 129 x 129 bitmap.
void PinchDiagramLine(const Fixed table[kPinchDiagramEntries], const PIHypotTable* hypot, int32 b,
                      DiagramPoint points[17]);
