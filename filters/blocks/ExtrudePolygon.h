// The antialiased even-odd polygon fill of the extrude filter: polygons of
// three or four integer points are turned into per-pixel coverage bytes
// (0..255) in a scratch coverage plane. Pure 16.16 arithmetic; no Win32.
//
// Use: open, add points, close (bounding box); AccumulatePolygon walks the
// edge nodes of every edge in order and adds each piece's area to the plane;
// ResolveCoverageRow then gives a row its final coverage. The caller reads
// the resolved span and sets it back to 0, so that the plane is all zero
// between polygons.
#pragma once

#include "hostapi/SupportLibrary.h"

// One crossing of an edge with a whole row or column (16.16 pixels), in
// order along the edge.
struct EdgeNode {
    Fixed x, y;
    EdgeNode* next;
};
static_assert(sizeof(EdgeNode) == 12, "edge nodes are three 32-bit words");

constexpr int32 kPolygonMaxPoints = 4;

// Size word (10 + 4 per point), bounding box, points as (vertical,
// horizontal) pairs.
struct PolygonRecord {
    int16 size;
    int16 top, left, bottom, right;
    int16 points[kPolygonMaxPoints][2];
};

void OpenPolygon(PolygonRecord* polygon);
// Ignored beyond kPolygonMaxPoints.
void AddPolygonPoint(PolygonRecord* polygon, int32 horizontal, int32 vertical);
// Computes the bounding box.
void ClosePolygon(PolygonRecord* polygon);
inline int32 PolygonPointCount(const PolygonRecord* polygon) { return (polygon->size - 10) / 4; }

// Per-row state of the polygon being filled: the span of cells touched and
// the columns whose cells to the right are inverted (even-odd), kept aside
// instead of rewriting the rest of the row for every crossing.
constexpr int32 kRowInversions = 8;
struct CoverageRow {
    int16 first, last;             // cells touched; first > last: none
    int16 inversions;
    int16 inversionColumn[kRowInversions];
};

struct CoverageArea {
    uint8* coverage;               // height rows of stride bytes; width cells used
    int32 stride;
    int32 width, height;           // cells; the polygon is clipped to them
    EdgeNode* nodes;               // room for the nodes of one edge
    int32 nodeCapacity;
    CoverageRow* rows;             // height entries
};

// Bytes for an area of width x height: the edge nodes (36 x the larger
// side, three nodes per pixel of it) and the row table.
int32 EdgeBufferBytes(int32 width, int32 height);
// Splits an EdgeBufferBytes block into the area's nodes and rows.
void AttachEdgeBuffer(CoverageArea* area, void* buffer, int32 width, int32 height);

// Adds the polygon (in area coordinates) to the coverage plane; rows
// polygon->top .. bottom of the table are reset first.
void AccumulatePolygon(CoverageArea* area, const PolygonRecord* polygon);

// Row y before its inversions are applied: the span that may be non-zero
// (first > last: none) and the inversion columns in ascending order; a cell
// x of the span is covered 255 - v when an odd number of them lie left of
// x, else v. False when the span is empty.
struct CoverageSpan {
    int32 first, last;
    int32 inversions;
    const int16* columns;
};
bool CoverageRowSpan(CoverageArea* area, const PolygonRecord* polygon, int32 y, CoverageSpan* span);

// Final coverage of row y in place; *first and *last get the span that may
// be non-zero (first > last: none). Cells beyond it are 0.
void ResolveCoverageRow(CoverageArea* area, const PolygonRecord* polygon, int32 y, int32* first, int32* last);
