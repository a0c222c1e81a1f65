// Twirl mathematics: the sine and cosine tables, the per-pixel mapping and
// the diagram's arms. No Win32 here: the module and its tests share it.
//
// The geometry is the skeleton's (columns, rows, centre, scales, lastIndex of
// the mapped area). Offsets are stretched on the shorter axis so that the
// inscribed ellipse becomes a circle of half the longer side; the table index
// is that stretched distance in 1/4 pixels, N = lastIndex at most.
#pragma once

#include "kits/skeleton/FilterSkeleton.h"

constexpr int16 kTwirlMin = -999, kTwirlMax = 999, kTwirlDefault = 50;
constexpr int32 kTwirlDiagramPoints = 64;

// D = 2 x max(columns, rows): half the longer side in 1/4 pixels.
inline int32 MappedSpan(const SkeletonGlobals& g) { return 2 * (g.columns > g.rows ? g.columns : g.rows); }

// Bytes of each of the two tables: N + 2 entries of 2.30.
inline int32 TwirlTableBytes(int32 lastIndex) { return lastIndex * 4 + 8; }

// sines[i] and cosines[i], i = 0..N+1, of the angle -(angle / 57) x u^2
// radians with u = max(0, (D - i) / D).
void BuildTwirlTables(Frac* sines, Frac* cosines, const SkeletonGlobals& g, int16 angle);

// Source positions (16.16 row, column pairs, mapped-area coordinates) for
// columns firstColumn..endColumn-1 of output row y. mask, when given, holds
// those columns' selection bytes: an unselected pixel takes the last entry
// (no rotation), a selected one its own distance.
void TwirlRow(const SkeletonGlobals& g, const Frac* sines, const Frac* cosines, int32 y, int32 firstColumn,
              int32 endColumn, const uint8* mask, Fixed* out);

struct DiagramPoint {
    int32 x, y;
};
// The diagram's four arms: point k (radius k + 1) of the downward arm turned
// by the diagram's angle (the reverse of the filter's), and the same point
// turned by 90, 180 and 270 degrees, as pixels of the 129 x 129 bitmap.
void TwirlDiagramArms(int16 angle, DiagramPoint arms[4][kTwirlDiagramPoints]);
