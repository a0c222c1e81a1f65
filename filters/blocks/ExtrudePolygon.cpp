// Antialiased even-odd polygon coverage for the extrude filter.
//
// Every edge is cut at whole rows and whole columns into pieces that each lie
// in one pixel. A piece adds a, the share of its pixel to the right of the
// edge, as v = |v - a x 255|; a piece that completes the edge's crossing of
// its row also inverts every cell to its right (v = 255 - v), so that cells
// between an odd number of crossings come out covered. The inversions are
// kept per row and applied once when the row is resolved.
//
// Crossings are computed from the integer end points directly (exact to
// 1/65536), so row and column crossings of one edge always agree on their
// order; nodes are merged by their exact position along the edge.

#include "filters/blocks/ExtrudePolygon.h"

#include <emmintrin.h>

namespace {

constexpr Fixed kOne = 0x10000;
constexpr Fixed kSnap = 131;          // 1/65536 units: a crossing this close to a whole pixel is taken as whole
constexpr int16 kNoCell = 0x7FFF;

inline Fixed FloorFixed(Fixed v) { return v & ~0xFFFF; }
inline int32 FloorInt(Fixed v) { return v >> 16; }
inline int32 Min(int32 a, int32 b) { return a < b ? a : b; }
inline int32 Max(int32 a, int32 b) { return a > b ? a : b; }
// FixMul's rounding for operands of at most one pixel, where it cannot
// saturate; inline because it runs for every piece of every edge.
inline Fixed FixMulInline(Fixed a, Fixed b) { return (Fixed)(((int64_t)a * b + 0x8000) >> 16); }

inline int64_t FloorDiv(int64_t num, int32 den)
{
    int64_t q = num / den;
    if (num % den < 0)
        --q;
    return q;
}

// base + round(k x delta / divisor) for k = first, first + 1, ... without a
// division per step (64-bit division is a library call on this target).
struct LineStepper {
    Fixed value;
    int32 quotient, remainderStep, remainder, divisor;

    void Start(Fixed base, int64_t delta, int32 den, int32 first)
    {
        divisor = den;
        const int64_t n = (int64_t)first * delta + den / 2;
        const int64_t q = FloorDiv(n, den);
        value = base + (Fixed)q;
        remainder = (int32)(n - q * den);
        const int64_t step = FloorDiv(delta, den);
        quotient = (int32)step;
        remainderStep = (int32)(delta - step * den);
    }
    void Next()
    {
        value += quotient;
        remainder += remainderStep;
        if (remainder >= divisor) {
            remainder -= divisor;
            ++value;
        }
    }
};

struct EdgeContext {
    CoverageArea* area;
    int32 rightBound;                 // last cell of the polygon's box in the area
};

// count cells become 255 - v (v ^ 255 for bytes); the inside of a polygon's
// row is one long run.
void InvertCells(uint8* cells, int32 count)
{
    const __m128i ones = _mm_set1_epi8((char)0xFF);
    for (; count >= 16; count -= 16, cells += 16)
        _mm_storeu_si128((__m128i*)cells, _mm_xor_si128(_mm_loadu_si128((const __m128i*)cells), ones));
    for (; count > 0; --count, ++cells)
        *cells = (uint8)~*cells;
}

// Parity of the row's pending inversions left of column.
inline int32 ParityLeftOf(const CoverageRow& row, int32 column)
{
    int32 parity = 0;
    for (int32 k = 0; k < row.inversions; ++k)
        parity ^= row.inversionColumn[k] < column;
    return parity;
}

inline void Touch(CoverageRow& row, int32 column)
{
    if (column < row.first)
        row.first = (int16)column;
    if (column > row.last)
        row.last = (int16)column;
}

// The cells of the row right of column are inverted.
void AddInversion(const EdgeContext& edge, CoverageRow& row, uint8* cells, int32 column)
{
    if (column >= edge.area->width - 1)
        return;   // nothing of the area lies right of it
    if (column < -1)
        column = -1;
    if (row.inversions < kRowInversions) {
        row.inversionColumn[row.inversions++] = (int16)column;
        return;
    }
    // More crossings than the table holds: invert the stored cells now,
    // which is the same as keeping the inversion aside.
    for (int32 x = column + 1; x <= edge.rightBound; ++x)
        cells[x] = (uint8)(255 - cells[x]);
    if (column + 1 <= edge.rightBound) {
        Touch(row, column + 1);
        Touch(row, edge.rightBound);
    }
}

// One piece's contribution: the cell (rowIndex, column) takes the area a
// (16.16, 0..1); with invert the cells right of it are inverted.
inline __attribute__((always_inline)) void AddPiece(const EdgeContext& edge, int32 rowIndex, int32 column, Fixed a,
                                                    bool invert)
{
    CoverageArea* area = edge.area;
    if (rowIndex < 0 || rowIndex >= area->height)
        return;
    CoverageRow& row = area->rows[rowIndex];
    uint8* cells = area->coverage + (size_t)rowIndex * area->stride;
    if (column >= 0 && column < area->width) {
        if (a < 0)
            a = 0;
        else if (a > kOne)
            a = kOne;
        const int32 amount = (a * 255) >> 16;   // FixMul(a, 255) exactly: a x 255 x 65536 has no fraction to round
        const int32 parity = ParityLeftOf(row, column);
        int32 value = parity ? 255 - cells[column] : cells[column];
        value = value >= amount ? value - amount : amount - value;
        cells[column] = (uint8)(parity ? 255 - value : value);
        Touch(row, column);
    }
    if (invert)
        AddInversion(edge, row, cells, column);
}

// The coverage of the piece between successive nodes (x0, y0) and (x1, y1)
// of an edge (AccumulateEdgeCoverage). A node is a row crossing (y whole)
// or a column crossing (y never whole: those near a whole row are dropped);
// fromRow and toRow say which the ends are.
template <bool goingRight>
inline __attribute__((always_inline)) void AccumulatePiece(const EdgeContext& edge, Fixed x0, Fixed y0, bool fromRow,
                                                           Fixed x1, Fixed y1, bool toRow)
{
    const int32 rowIndex = FloorInt(y0);
    const int32 column = FloorInt(x0 < x1 ? x0 : x1);
    Fixed a = 0;
    bool invert;
    if (fromRow && toRow) {
        // The piece crosses the whole row inside one column (a vertical
        // edge included: its share is the whole pixel). Only the inversion
        // counts left of the area; inside it both ends are not negative.
        if (column >= 0)
            a = ((column + 1) << 16) - (Fixed)(((uint32)x0 + (uint32)x1) >> 1);
        invert = true;
    } else if (fromRow) {
        const Fixed width = goingRight ? x1 - x0 : x0 - x1;
        const Fixed triangle = FixMulInline(width, y1 - y0) / 2;
        a = goingRight ? triangle : kOne - triangle;
        invert = !goingRight;
    } else if (toRow) {
        const Fixed width = goingRight ? x1 - x0 : x0 - x1;
        const Fixed triangle = FixMulInline(width, y1 - y0) / 2;
        a = goingRight ? kOne - triangle : triangle;
        invert = goingRight;
    } else {
        // Column to column: the share above (going right) or below (going
        // left) the piece; column crossings lie inside the area's rows.
        const Fixed centre = (Fixed)(((uint32)y0 + (uint32)y1) >> 1);
        a = goingRight ? centre - FloorFixed(y0) : FloorFixed(y0) + kOne - centre;
        invert = false;
    }
    AddPiece(edge, rowIndex, column, a, invert);
}

// Walks the nodes of the edge (x0, y0) - (x1, y1), y0 < y1, integer area
// coordinates, in order along it and accumulates its coverage piece by
// piece; goingRight: x1 > x0 (either for a vertical edge).
template <bool goingRight>
void FillEdgeGoing(const EdgeContext& edge, int32 x0, int32 y0, int32 x1, int32 y1)
{
    CoverageArea* area = edge.area;
    const int32 width = area->width, height = area->height;
    const int32 dx = x1 - x0, dy = y1 - y0;
    const int32 absDx = dx < 0 ? -dx : dx;
    const Fixed rightLimit = width << 16;

    if (dx == 0) {
        // A vertical edge on a whole column x0: each of its pixels takes
        // the whole pixel (|v - 255| = 255 - v) and the cells right of it
        // are inverted, which together is an inversion from x0 on.
        const int32 first = y0 > 0 ? y0 : 0, end = y1 < height ? y1 : height;
        for (int32 y = first; y < end; ++y)
            AddInversion(edge, area->rows[y], area->coverage + (size_t)y * area->stride, x0 - 1);
        return;
    }

    // Row crossings: whole rows from the upper end to the lower, within the area.
    int32 row = y0 > 0 ? y0 : 0;
    const int32 rowEnd = y1 < height ? y1 : height;
    // Column crossings strictly between the ends and inside the area; none
    // for a whole inverse slope (they all fall on rows).
    constexpr int32 step = goingRight ? 1 : -1;
    int32 column = x0 + step;
    int32 columnsLeft = 0;
    LineStepper rowX{}, columnY{};
    rowX.Start(x0 << 16, (int64_t)dx << 16, dy, row - y0);
    // Exact order along the edge: (row - y0) / dy against (column - x0) / dx,
    // compared as (row - y0) x |dx| and |column - x0| x dy; both stay below
    // 2^31 for sides of at most 32000 cells.
    int32 rowAt = (row - y0) * absDx;
    int32 columnAt = 0;
    if (dy % dx != 0) {
        int32 columnEnd = x1;   // exclusive
        if (goingRight) {
            if (column < 0)
                column = 0;
            if (columnEnd > width + 1)
                columnEnd = width + 1;
            columnsLeft = columnEnd - column;
        } else {
            if (column > width)
                column = width;
            if (columnEnd < -1)
                columnEnd = -1;
            columnsLeft = column - columnEnd;
        }
        columnY.Start(y0 << 16, (int64_t)dy << 16, absDx, (column - x0) * step);
        columnAt = (column - x0) * step * dy;
        // Crossings before the first row lie above the area.
        for (; columnsLeft > 0 && columnAt < rowAt; --columnsLeft) {
            column += step;
            columnY.Next();
            columnAt += dy;
        }
    }

    // Each node closes the piece from the one before it: the pieces are
    // accumulated as the nodes come, in their order along the edge. Nodes
    // right of the area are dropped, and column crossings this close to a
    // whole row.
    Fixed lastX = 0, lastY = 0;
    bool lastRow = false, started = false;
    auto addNode = [&](Fixed x, Fixed y, bool onRow) {
        if (started)
            AccumulatePiece<goingRight>(edge, lastX, lastY, lastRow, x, y, onRow);
        lastX = x;
        lastY = y;
        lastRow = onRow;
        started = true;
    };
    for (;;) {
        Fixed x = rowX.value;
        const Fixed fraction = x & 0xFFFF;
        if (fraction <= kSnap)
            x -= fraction;
        else if (fraction >= kOne - kSnap)
            x += kOne - fraction;
        if (x <= rightLimit)
            addNode(x, row << 16, true);
        if (row >= rowEnd)
            break;
        // Column crossings before the next row; one on the row itself
        // comes after it (and is dropped, being whole).
        const int32 nextRowAt = rowAt + absDx;
        for (; columnsLeft > 0 && columnAt < nextRowAt; --columnsLeft) {
            const Fixed y = columnY.value;
            const Fixed yFraction = y & 0xFFFF;
            if (yFraction > kSnap && yFraction < kOne - kSnap && y >= 0 && y <= (height << 16))
                addNode(column << 16, y, false);
            column += step;
            columnY.Next();
            columnAt += dy;
        }
        ++row;
        rowX.Next();
        rowAt = nextRowAt;
    }
}

void FillEdge(const EdgeContext& edge, int32 x0, int32 y0, int32 x1, int32 y1)
{
    if (x1 > x0)
        FillEdgeGoing<true>(edge, x0, y0, x1, y1);
    else
        FillEdgeGoing<false>(edge, x0, y0, x1, y1);
}

}  // namespace

void OpenPolygon(PolygonRecord* polygon)
{
    polygon->size = 10;
    polygon->top = polygon->left = polygon->bottom = polygon->right = 0;
}

void AddPolygonPoint(PolygonRecord* polygon, int32 horizontal, int32 vertical)
{
    const int32 n = PolygonPointCount(polygon);
    if (n >= kPolygonMaxPoints)
        return;
    polygon->points[n][0] = (int16)vertical;
    polygon->points[n][1] = (int16)horizontal;
    polygon->size = (int16)(polygon->size + 4);
}

void ClosePolygon(PolygonRecord* polygon)
{
    const int32 n = PolygonPointCount(polygon);
    if (n == 0)
        return;
    int16 top = polygon->points[0][0], bottom = top;
    int16 left = polygon->points[0][1], right = left;
    for (int32 i = 1; i < n; ++i) {
        const int16 v = polygon->points[i][0], h = polygon->points[i][1];
        top = v < top ? v : top;
        bottom = v > bottom ? v : bottom;
        left = h < left ? h : left;
        right = h > right ? h : right;
    }
    polygon->top = top;
    polygon->left = left;
    polygon->bottom = bottom;
    polygon->right = right;
}

int32 EdgeBufferBytes(int32 width, int32 height)
{
    const int32 larger = width > height ? width : height;
    return 36 * larger + height * (int32)sizeof(CoverageRow);
}

void AttachEdgeBuffer(CoverageArea* area, void* buffer, int32 width, int32 height)
{
    const int32 larger = width > height ? width : height;
    area->nodes = (EdgeNode*)buffer;
    area->nodeCapacity = 3 * larger;
    area->rows = (CoverageRow*)((uint8*)buffer + 36 * larger);
}

void AccumulatePolygon(CoverageArea* area, const PolygonRecord* polygon)
{
    const int32 n = PolygonPointCount(polygon);
    if (n < 2 || area->width <= 0 || area->height <= 0)
        return;
    const int32 firstRow = polygon->top > 0 ? polygon->top : 0;
    const int32 lastRow = polygon->bottom < area->height - 1 ? polygon->bottom : area->height - 1;
    for (int32 y = firstRow; y <= lastRow; ++y) {
        area->rows[y].first = kNoCell;
        area->rows[y].last = -1;
        area->rows[y].inversions = 0;
    }
    EdgeContext edge;
    edge.area = area;
    edge.rightBound = polygon->right < area->width - 1 ? polygon->right : area->width - 1;
    for (int32 i = 0; i < n; ++i) {
        const int16* p = polygon->points[i];
        const int16* q = polygon->points[i + 1 < n ? i + 1 : 0];
        int32 x0 = p[1], y0 = p[0], x1 = q[1], y1 = q[0];
        if (y0 == y1)
            continue;   // horizontal: crosses no row
        if (y0 > y1) {
            int32 t = x0; x0 = x1; x1 = t;
            t = y0; y0 = y1; y1 = t;
        }
        if (y1 < 0 || y0 >= area->height || (x0 >= area->width && x1 >= area->width))
            continue;
        FillEdge(edge, x0, y0, x1, y1);
    }
}

bool CoverageRowSpan(CoverageArea* area, const PolygonRecord* polygon, int32 y, CoverageSpan* span)
{
    span->first = 1;
    span->last = 0;
    span->inversions = 0;
    span->columns = nullptr;
    if (y < 0 || y >= area->height || y < polygon->top || y > polygon->bottom)
        return false;
    CoverageRow& row = area->rows[y];
    const int32 n = row.inversions;
    int16* columns = row.inversionColumn;
    for (int32 i = 1; i < n; ++i) {   // a handful: insertion sort
        const int16 c = columns[i];
        int32 j = i;
        for (; j > 0 && columns[j - 1] > c; --j)
            columns[j] = columns[j - 1];
        columns[j] = c;
    }
    const int32 rightBound = polygon->right < area->width - 1 ? polygon->right : area->width - 1;
    int32 from = row.first, to = row.last;
    if (n > 0) {
        if (columns[0] + 1 < from)
            from = columns[0] + 1;
        // An odd count leaves the rest of the polygon's row inverted.
        const int32 end = (n & 1) ? rightBound : columns[n - 1];
        if (end > to)
            to = end;
    }
    if (from < 0)
        from = 0;
    if (to > area->width - 1)
        to = area->width - 1;
    if (from > to)
        return false;
    span->first = from;
    span->last = to;
    span->inversions = n;
    span->columns = columns;
    return true;
}

void ResolveCoverageRow(CoverageArea* area, const PolygonRecord* polygon, int32 y, int32* first, int32* last)
{
    CoverageSpan span;
    const bool any = CoverageRowSpan(area, polygon, y, &span);
    *first = span.first;
    *last = span.last;
    if (!any)
        return;
    uint8* cells = area->coverage + (size_t)y * area->stride;
    // Cells after an odd number of inversion columns are inverted: runs
    // from one column + 1 to the next.
    for (int32 k = 0; k < span.inversions; k += 2) {
        const int32 runFirst = Max(span.columns[k] + 1, span.first);
        const int32 runLast = k + 1 < span.inversions ? Min(span.columns[k + 1], span.last) : span.last;
        if (runFirst <= runLast)
            InvertCells(cells + runFirst, runLast - runFirst + 1);
    }
}
