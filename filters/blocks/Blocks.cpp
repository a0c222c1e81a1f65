// Extrude: cuts the target into square blocks aligned on its centre and
// turns each into a tower or a pyramid seen from above the centre. How far a
// block sticks out comes from a random number or its brightness; the
// projection grows with the distance from the centre. Block rows are done
// from the top edge down to the centre, then from the bottom edge up, and in
// each row from the left edge and from the right edge towards the centre, so
// that inner blocks cover outer ones. One block row per continue call, on
// the host's thread. Sides are antialiased polygons painted into a work area
// and then blended onto the output.

#include "kits/skeleton/TileRequests.h"
#include "kits/skeleton/FilterEntry.h"
#include <string.h>

#include "filters/blocks/Blocks.h"

namespace {

constexpr Fixed kOne = 0x10000;
constexpr Fixed kDepthScale = 0x1A000;   // 1.625

constexpr OSType keySize = FourCC("ExtS");
constexpr OSType keyDepth = FourCC("ExtD");
constexpr OSType keySolidFront = FourCC("ExtF");
constexpr OSType keyMaskIncomplete = FourCC("ExtM");
constexpr OSType keyType = FourCC("ExtT");
constexpr OSType keyRandom = FourCC("ExtR");
constexpr OSType enumBlocks = FourCC("Blks");
constexpr OSType enumPyramids = FourCC("Pyrm");
constexpr OSType enumRandom = FourCC("Rndm");
constexpr OSType enumLevelBased = FourCC("LvlB");

constexpr int16 kNoPaint = 0x7FFF;

// The delivered row band: input rows [inTop, inBottom) and output rows
// [outTop, outBottom), relative to the target's top; every column of the target.
struct RowBand {
    const uint8* in;
    int32 inRowStride, inPixelStride, inTop, inBottom;
    uint8* out;
    int32 outRowStride, outPixelStride, outTop, outBottom;
};

inline int32 Min(int32 a, int32 b) { return a < b ? a : b; }
inline int32 Max(int32 a, int32 b) { return a > b ? a : b; }

int16 MemoryError()
{
    const OSErr error = MemError();
    return error ? error : (int16)memFullErr;
}

// Rows [inFirst, inEnd) in, [outFirst, outEnd) out, relative to the target; full width.
void SetRowRequests(FilterRecord* r, int32 inFirst, int32 inEnd, int32 outFirst, int32 outEnd)
{
    const Rect& t = r->TargetRect;
    r->InAreaRect = Rect{(int16)(t.top + inFirst), t.left, (int16)(t.top + inEnd), t.right};
    r->OutAreaRect = Rect{(int16)(t.top + outFirst), t.left, (int16)(t.top + outEnd), t.right};
    if (r->MaskPresent)
        r->MaskAreaRect = r->SeparateAreaFlag ? r->OutAreaRect : r->InAreaRect;
}

void SetPlanes(FilterRecord* r)
{
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(r->PlaneCount - 1);
    if (!r->SeparateAreaFlag && r->InLayerColourPlanes && r->InTransparencyPlanes)
        r->InLastPlane = (int16)(r->InLayerColourPlanes + r->InTransparencyPlanes + r->InLayerMaskPlanes - 1);
    if (!r->SeparateAreaFlag && r->OutLayerColourPlanes && r->OutTransparencyPlanes)
        r->OutLastPlane = (int16)(r->OutLayerColourPlanes + r->OutTransparencyPlanes + r->OutLayerMaskPlanes - 1);
}

void FreeBuffers(ExtrudeGlobals* g)
{
    DisposePtr((Ptr)g->workBuffer);
    DisposePtr((Ptr)g->edgeBuffer);
    g->workBuffer = nullptr;
    g->edgeBuffer = nullptr;
    g->cellColour = nullptr;
    g->paintedFirst = g->paintedLast = nullptr;
}

// ---- parameters ---------------------------------------------------------------

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    ExtrudeGlobals* g = (ExtrudeGlobals*)globals;
    g->dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    ExtrudeParams* p = Params(g->record);
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        int32 value = 0;
        Boolean flag = 0;
        OSType code = 0;
        switch (key) {
        case keySize:
            if ((*result = reader->getPinnedIntegerProc(*token, kBlockSizeMin, kBlockSizeMax, &value)) == noErr)
                p->blockSize = (int16)value;
            break;
        case keyDepth:
            if ((*result = reader->getPinnedIntegerProc(*token, kDepthMin, kDepthMax, &value)) == noErr)
                p->depth = (int16)value;
            break;
        case keySolidFront:
            if ((*result = reader->getBooleanProc(*token, &flag)) == noErr)
                p->solidFront = flag ? 1 : 0;
            break;
        case keyMaskIncomplete:
            if ((*result = reader->getBooleanProc(*token, &flag)) == noErr)
                p->maskIncomplete = flag ? 1 : 0;
            break;
        case keyType:
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                p->type = code == enumBlocks ? extrudeBlocks : extrudePyramids;
            break;
        case keyRandom:
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                p->random = code == enumRandom ? 1 : 0;
            break;
        default:
            break;
        }
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const ExtrudeGlobals* g = (const ExtrudeGlobals*)globals;
    const ExtrudeParams* p = Params(g->record);
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    int16 error = writer->putIntegerProc(*token, keySize, p->blockSize);
    int16 next = writer->putIntegerProc(*token, keyDepth, p->depth);
    if (!error) error = next;
    next = writer->putBooleanProc(*token, keySolidFront, p->solidFront ? 1 : 0);
    if (!error) error = next;
    next = writer->putBooleanProc(*token, keyMaskIncomplete, p->maskIncomplete ? 1 : 0);
    if (!error) error = next;
    next = writer->putEnumeratedProc(*token, keyType, keyType, p->type == extrudeBlocks ? enumBlocks : enumPyramids);
    if (!error) error = next;
    next = writer->putEnumeratedProc(*token, keyRandom, keyRandom, p->random ? enumRandom : enumLevelBased);
    if (!error) error = next;
    *result = error;
    return error == noErr;
}

// Parameters into the globals, out-of-range values of a damaged record pinned.
void LoadParameters(ExtrudeGlobals* g)
{
    const ExtrudeParams* p = Params(g->record);
    g->blockSize = (int16)Min(Max(p->blockSize, kBlockSizeMin), kBlockSizeMax);
    g->depth = (int16)Min(Max(p->depth, kDepthMin), kDepthMax);
    g->type = p->type == extrudeBlocks ? extrudeBlocks : extrudePyramids;
    g->random = p->random ? 1 : 0;
    g->solidFront = p->solidFront ? 1 : 0;
    g->maskIncomplete = p->maskIncomplete ? 1 : 0;
    const Rect& t = g->record->TargetRect;
    g->width = (int16)Max(t.right - t.left, 0);
    g->height = (int16)Max(t.bottom - t.top, 0);
}

// FixMul without saturation: reaches of large images times the largest
// factor pass 32767 pixels.
inline int64_t WideFixMul(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

// The work area for the largest projection a block can have; false when it
// cannot be addressed (the memory error then follows).
bool SizeWorkArea(ExtrudeGlobals* g)
{
    const int32 size = g->blockSize, width = g->width, height = g->height;
    const int64_t largest = kOne + (FixMul(kDepthScale, g->depth << 16) >> 8);
    int64_t reachH, reachV;
    if (g->type == extrudeBlocks) {
        reachH = (int64_t)((width >> 1) + size) << 16;
        reachV = (int64_t)((height >> 1) + size) << 16;
    } else {
        reachH = (int64_t)(width + size) << 15;
        reachV = (int64_t)(height + size) << 15;
    }
    int64_t workWidth = (WideFixMul(reachH, largest) >> 16) - (width >> 1) + 2;
    int64_t workHeight = (WideFixMul(reachV, largest) >> 16) - (height >> 1) + 2;
    if (workWidth < size + 2)
        workWidth = size + 2;
    if (workHeight < size + 2)
        workHeight = size + 2;
    // Rounding of the projection lets a pyramid's apex pass the reach by a
    // pixel for odd sizes: two cells of margin each way.
    workWidth += 2;
    workHeight += 2;
    const int64_t workBytes = workWidth * workHeight * 6;
    const int64_t edgeBytes = 36 * (workWidth > workHeight ? workWidth : workHeight);
    // Cell coordinates are 16-bit in the polygon records.
    if (workWidth > 32000 || workHeight > 32000 || workBytes + edgeBytes + 8 * workHeight > 0x7FFFFFFF) {
        g->workBytes = g->edgeBytes = 0;
        return false;
    }
    g->areaWidth = (int32)workWidth;
    g->areaHeight = (int32)workHeight;
    g->workBytes = (int32)workBytes;
    g->edgeBytes = (int32)edgeBytes;
    return true;
}

// ---- one block ------------------------------------------------------------------

inline int32 Project(int32 v, int32 centre, Fixed factor)
{
    return centre + (FixMul((v - centre) << 16, factor) >> 16);
}

// Block colour: the average of each plane over its pixels inside the image.
void AverageColour(const ExtrudeGlobals* g, const RowBand& band, int32 r, int32 c, uint8 colour[4])
{
    const int32 s = g->blockSize, planes = g->planes;
    const int32 top = Max(Max(r, 0), band.inTop), bottom = Min(Min(r + s, g->height), band.inBottom);
    const int32 left = Max(c, 0), right = Min(c + s, g->width);
    uint32 sums[4] = {0, 0, 0, 0};
    const int32 stride = band.inPixelStride;
    for (int32 y = top; y < bottom; ++y) {
        const uint8* p = band.in + (size_t)(y - band.inTop) * band.inRowStride + (size_t)left * stride;
        if (planes == 3) {
            uint32 s0 = 0, s1 = 0, s2 = 0;   // in registers: at most 255 x 255 per row
            for (int32 x = left; x < right; ++x, p += stride) {
                s0 += p[0];
                s1 += p[1];
                s2 += p[2];
            }
            sums[0] += s0;
            sums[1] += s1;
            sums[2] += s2;
            continue;
        }
        for (int32 x = left; x < right; ++x, p += stride)
            for (int32 k = 0; k < planes; ++k)
                sums[k] += p[k];
    }
    const int32 count = (bottom - top) * (right - left);
    for (int32 k = 0; k < 4; ++k)
        colour[k] = (uint8)(count > 0 && k < planes ? sums[k] / (uint32)count : 0);
}

int32 BlockLevel(ExtrudeGlobals* g, const uint8 colour[4])
{
    if (g->random) {
        g->seed = (int32)((uint32)g->seed * 1103515245u + 12345u);
        return ((uint32)g->seed >> 8) & 0xFF;
    }
    if (g->planes == 1)
        return colour[0];
    const int32 grey = (colour[0] + colour[1] + colour[2]) / 3;   // planes past the count are 0
    return g->planes == 4 ? (grey * colour[3]) >> 8 : grey;
}

// Copies rows [top, bottom) x columns [left, right) of the input (target
// coordinates) to the output moved by (dy, dx), clipped to both bands.
void CopyPixels(const ExtrudeGlobals* g, const RowBand& band, int32 top, int32 left, int32 bottom, int32 right,
                int32 dy, int32 dx)
{
    top = Max(Max(top, band.inTop), band.outTop - dy);
    bottom = Min(Min(bottom, band.inBottom), band.outBottom - dy);
    left = Max(Max(left, 0), -dx);
    right = Min(Min(right, g->width), g->width - dx);
    if (top >= bottom || left >= right)
        return;
    const int32 planes = g->planes;
    for (int32 y = top; y < bottom; ++y) {
        const uint8* src = band.in + (size_t)(y - band.inTop) * band.inRowStride + (size_t)left * band.inPixelStride;
        uint8* dst = band.out + (size_t)(y + dy - band.outTop) * band.outRowStride +
                     (size_t)(left + dx) * band.outPixelStride;
        if (band.inPixelStride == planes && band.outPixelStride == planes) {
            memmove(dst, src, (size_t)(right - left) * planes);
            continue;
        }
        for (int32 x = left; x < right; ++x, src += band.inPixelStride, dst += band.outPixelStride)
            for (int32 k = 0; k < planes; ++k)
                dst[k] = src[k];
    }
}

// The solid front face: rows [top, bottom) x columns [left, right) in the block's colour.
void FillPixels(const ExtrudeGlobals* g, const RowBand& band, int32 top, int32 left, int32 bottom, int32 right,
                const uint8 colour[4])
{
    top = Max(top, band.outTop);
    bottom = Min(Min(bottom, band.outBottom), g->height);
    left = Max(left, 0);
    right = Min(right, g->width);
    const int32 planes = g->planes;
    for (int32 y = top; y < bottom; ++y) {
        uint8* dst = band.out + (size_t)(y - band.outTop) * band.outRowStride + (size_t)left * band.outPixelStride;
        for (int32 x = left; x < right; ++x, dst += band.outPixelStride)
            for (int32 k = 0; k < planes; ++k)
                dst[k] = colour[k];
    }
}

inline uint32 PackColour(const uint8 c[4])
{
    return (uint32)c[0] | ((uint32)c[1] << 8) | ((uint32)c[2] << 16) | ((uint32)c[3] << 24);
}

// The sides of one block are kept as coverage planes until the block is
// composited: plane k is the coverage of side k, final (inversions applied)
// and all zero between blocks. They live in the work area's colour cells,
// which the fused composite has no other use for: four planes of one byte a
// cell, as many as a pyramid has sides.
constexpr int32 kMaxSides = 4;

inline uint8* CoveragePlane(const ExtrudeGlobals* g, int32 side)
{
    return (uint8*)g->cellColour + (size_t)side * g->areaWidth * g->areaHeight;
}

// Work-area state of one cell after the sides painted onto it in order
// (PaintCoverage): its colour and opacity. c = 255 takes the side's colour
// whole, c = 0 leaves the cell, other values blend by c.
inline uint32 FoldCell(uint8* const* planes, int32 sides, const uint32* packed, int32 x, uint32* opacity)
{
    uint32 cell = 0, a = 0;
    for (int32 k = 0; k < sides; ++k) {
        const uint32 c = planes[k][x];
        if (c == 255) {
            cell = packed[k];
            a = 255;
        } else if (c != 0) {
            if (a == 0) {
                cell = packed[k];
                a = c;
            } else {
                uint32 mixed = 0;
                for (int32 shift = 0; shift < 32; shift += 8) {
                    const uint32 v = (c * ((packed[k] >> shift) & 0xFF) + (255 - c) * ((cell >> shift) & 0xFF)) >> 8;
                    mixed |= v << shift;
                }
                cell = mixed;
                a = a + c > 255 ? 255 : a + c;
            }
        }
    }
    *opacity = a;
    return cell;
}

// One cell of three planes onto its output pixel with opacity a.
inline void BlendCell3(uint8* pixel, uint32 cell, uint32 a)
{
    if (a == 255) {
        pixel[0] = (uint8)cell;
        pixel[1] = (uint8)(cell >> 8);
        pixel[2] = (uint8)(cell >> 16);
    } else if (a != 0) {
        const uint32 b = 255 - a;
        pixel[0] = (uint8)(((cell & 0xFF) * a + pixel[0] * b) >> 8);
        pixel[1] = (uint8)((((cell >> 8) & 0xFF) * a + pixel[1] * b) >> 8);
        pixel[2] = (uint8)((((cell >> 16) & 0xFF) * a + pixel[2] * b) >> 8);
    }
}

// Cells [from, from + count) of the sides' planes onto packed three-plane
// pixels. Kept out of line so that its pointers stay in registers.
__attribute__((noinline)) void CompositeRun3(uint8* pixel, uint8* const* planes, int32 sides, const uint32* packed,
                                             int32 from, int32 count)
{
    int32 x = from;
    const int32 end = from + count;
    // Four cells at a time: where the last side that touches them covers
    // them whole, they take its colour whatever lies under it (the bulk of
    // a side), and where no side touches them they stay.
    for (; end - x >= 4; x += 4, pixel += 12) {
        int32 top = sides - 1;
        uint32 word = 0;
        for (; top >= 0; --top) {
            memcpy(&word, planes[top] + x, 4);
            if (word != 0)
                break;
        }
        if (top < 0)
            continue;
        if (word == 0xFFFFFFFFu) {
            const uint32 c = packed[top] & 0xFFFFFF;
            const uint32 w0 = c | (c << 24), w1 = (c >> 8) | (c << 16), w2 = (c >> 16) | (c << 8);
            memcpy(pixel, &w0, 4);
            memcpy(pixel + 4, &w1, 4);
            memcpy(pixel + 8, &w2, 4);
            continue;
        }
        // Mixed: cell by cell, still taking the whole cover of the top side
        // without folding.
        for (int32 i = 0; i < 4; ++i) {
            const uint32 c = (word >> (8 * i)) & 0xFF;
            uint8* p = pixel + 3 * i;
            if (c == 255) {
                const uint32 colour = packed[top];
                p[0] = (uint8)colour;
                p[1] = (uint8)(colour >> 8);
                p[2] = (uint8)(colour >> 16);
            } else {
                uint32 a;
                const uint32 cell = FoldCell(planes, c ? top + 1 : top, packed, x + i, &a);
                BlendCell3(p, cell, a);
            }
        }
    }
    for (; x < end; ++x, pixel += 3) {
        uint32 a;
        const uint32 cell = FoldCell(planes, sides, packed, x, &a);
        BlendCell3(pixel, cell, a);
    }
}

// Adds one side (points in target coordinates) to coverage plane `side`
// with its inversions applied, widening the rows' painted spans. False when
// the edge buffer cannot be had.
bool AccumulateSide(ExtrudeGlobals* g, int32 side, const int32 (*points)[2], int32 count)
{
    if (!g->edgeBuffer) {
        g->edgeBuffer = NewPtr(EdgeBufferBytes(g->areaWidth, g->areaHeight));
        if (!g->edgeBuffer) {
            g->result = MemoryError();
            return false;
        }
        AttachEdgeBuffer(&g->coverage, g->edgeBuffer, g->areaWidth, g->areaHeight);
        // The coverage planes start clear; compositing keeps them so.
        memset(g->cellColour, 0, (size_t)g->areaWidth * g->areaHeight * 4);
    }
    PolygonRecord polygon;
    OpenPolygon(&polygon);
    for (int32 i = 0; i < count; ++i)
        AddPolygonPoint(&polygon, points[i][0] - g->boundsLeft, points[i][1] - g->boundsTop);
    ClosePolygon(&polygon);

    CoverageArea& area = g->coverage;
    area.coverage = CoveragePlane(g, side);
    area.stride = g->areaWidth;
    area.width = g->workWidth;
    area.height = g->workHeight;
    AccumulatePolygon(&area, &polygon);

    const int32 firstRow = Max(polygon.top, 0), lastRow = Min(polygon.bottom, area.height - 1);
    for (int32 y = firstRow; y <= lastRow; ++y) {
        int32 first, last;
        ResolveCoverageRow(&area, &polygon, y, &first, &last);
        if (first > last)
            continue;
        if (first < g->paintedFirst[y])
            g->paintedFirst[y] = (int16)first;
        if (last > g->paintedLast[y])
            g->paintedLast[y] = (int16)last;
    }
    return true;
}

// Brings the cache line holding p in ahead of its use (the compiler emits
// no prefetch for this target's base architecture).
inline void Prefetch(const void* p)
{
    __asm__ __volatile__("prefetcht0 %0" : : "m"(*(const char*)p));
}

// Asks for the output pixels of work row wy's painted span ahead of their
// blending: a side's rows lie one output row apart, too far for the
// hardware to guess.
inline void PrefetchOutputRow(const ExtrudeGlobals* g, const RowBand& band, int32 wy)
{
    if (wy >= g->workHeight)
        return;
    const int32 y = g->boundsTop + wy;
    if (y < band.outTop || y >= band.outBottom || y >= g->height)
        return;
    const int32 from = Max(g->paintedFirst[wy], -g->boundsLeft);
    const int32 to = Min(g->paintedLast[wy], g->width - 1 - g->boundsLeft);
    if (from > to)
        return;
    const uint8* row = band.out + (size_t)(y - band.outTop) * band.outRowStride;
    const uint8* p = row + (size_t)(g->boundsLeft + from) * band.outPixelStride;
    const uint8* end = row + (size_t)(g->boundsLeft + to) * band.outPixelStride;
    for (; p <= end; p += 64)
        Prefetch(p);
    Prefetch(end);
}

constexpr int32 kPrefetchRows = 3;   // work rows ahead: about a microsecond of compositing

// Paints the sides' coverage in order into each cell and blends the result
// onto the output in one pass; leaves the planes clear.
void Composite(ExtrudeGlobals* g, const RowBand& band, int32 sides, const uint32* packed)
{
    const int32 planes = g->planes;
    for (int32 wy = 0; wy < kPrefetchRows; ++wy)
        PrefetchOutputRow(g, band, wy);
    for (int32 wy = 0; wy < g->workHeight; ++wy) {
        PrefetchOutputRow(g, band, wy + kPrefetchRows);
        const int32 first = g->paintedFirst[wy], last = g->paintedLast[wy];
        if (first > last)
            continue;
        g->paintedFirst[wy] = kNoPaint;
        g->paintedLast[wy] = -1;
        const size_t row = (size_t)wy * g->areaWidth;
        uint8* rowPlanes[kMaxSides];
        for (int32 k = 0; k < sides; ++k)
            rowPlanes[k] = CoveragePlane(g, k) + row;
        const int32 y = g->boundsTop + wy;
        if (y >= band.outTop && y < band.outBottom && y < g->height) {
            const int32 from = Max(first, -g->boundsLeft), to = Min(last, g->width - 1 - g->boundsLeft);
            const int32 stride = band.outPixelStride;
            uint8* pixel = band.out + (size_t)(y - band.outTop) * band.outRowStride +
                           (size_t)(g->boundsLeft + from) * stride;
            if (from <= to) {
                if (planes == 3 && stride == 3) {
                    CompositeRun3(pixel, rowPlanes, sides, packed, from, to - from + 1);
                } else if (planes == 3) {
                    for (int32 x = from; x <= to; ++x, pixel += stride) {
                        uint32 a;
                        const uint32 cell = FoldCell(rowPlanes, sides, packed, x, &a);
                        BlendCell3(pixel, cell, a);
                    }
                } else {
                    for (int32 x = from; x <= to; ++x, pixel += stride) {
                        uint32 a;
                        const uint32 cell = FoldCell(rowPlanes, sides, packed, x, &a);
                        if (a == 0)
                            continue;
                        if (a == 255) {
                            for (int32 k = 0; k < planes; ++k)
                                pixel[k] = (uint8)(cell >> (8 * k));
                        } else {
                            for (int32 k = 0; k < planes; ++k)
                                pixel[k] = (uint8)((((cell >> (8 * k)) & 0xFF) * a + pixel[k] * (255 - a)) >> 8);
                        }
                    }
                }
            }
        }
        for (int32 k = 0; k < sides; ++k)
            memset(rowPlanes[k] + first, 0, (size_t)(last - first + 1));
    }
}

void Shade(const uint8 colour[4], uint8 out[4], int32 multiplier, int32 divisor)
{
    for (int32 k = 0; k < 4; ++k) {
        const int32 v = colour[k] * multiplier / divisor;
        out[k] = (uint8)(v > 255 ? 255 : v);
    }
}

// Asks for the input pixels of the block at column c of row r ahead of
// their averaging: its rows lie a whole image row apart.
void PrefetchBlockInput(const ExtrudeGlobals* g, const RowBand& band, int32 r, int32 c)
{
    const int32 s = g->blockSize;
    const int32 top = Max(Max(r, 0), band.inTop), bottom = Min(Min(r + s, g->height), band.inBottom);
    const int32 left = Max(c, 0), right = Min(c + s, g->width);
    if (top >= bottom || left >= right)
        return;
    const size_t first = (size_t)left * band.inPixelStride, last = (size_t)right * band.inPixelStride - 1;
    for (int32 y = top; y < bottom; ++y) {
        const uint8* row = band.in + (size_t)(y - band.inTop) * band.inRowStride;
        for (size_t x = first; x <= last; x += 64)
            Prefetch(row + x);
        Prefetch(row + last);
    }
}

void DrawBlock(ExtrudeGlobals* g, const RowBand& band, int32 r, int32 c)
{
    const int32 s = g->blockSize;
    const int32 cx = g->width >> 1, cy = g->height >> 1;
    // The next block of the row: the left half is worked rightward, the
    // right half leftward.
    PrefetchBlockInput(g, band, r, c < cx ? c + s : c - s);
    uint8 colour[4];
    AverageColour(g, band, r, c, colour);
    const int32 level = BlockLevel(g, colour);
    const Fixed factor = kOne + FixMul(g->depth * level, kDepthScale);

    int32 x1 = 0, y1 = 0, x2 = 0, y2 = 0, apexX = 0, apexY = 0;
    int32 top, left, bottom, right;
    if (g->type == extrudeBlocks) {
        x1 = Project(c, cx, factor);
        y1 = Project(r, cy, factor);
        if (g->solidFront) {
            x2 = Project(c + s, cx, factor);
            y2 = Project(r + s, cy, factor);
        } else {
            x2 = x1 + s;
            y2 = y1 + s;
        }
        top = Min(r, y1);
        left = Min(c, x1);
        bottom = Max(r + s, y2);
        right = Max(c + s, x2);
    } else {
        apexX = Project(c + (s >> 1), cx, factor);
        apexY = Project(r + (s >> 1), cy, factor);
        top = Min(r, apexY);
        left = Min(c, apexX);
        bottom = Max(r + s, apexY);
        right = Max(c + s, apexX);
    }
    ++bottom;
    ++right;

    if (g->maskIncomplete && (left < 0 || top < 0 || right > g->width || bottom > g->height)) {
        CopyPixels(g, band, r, c, r + s, c + s, 0, 0);
        return;
    }
    if (g->type == extrudeBlocks) {
        if (g->solidFront)
            FillPixels(g, band, y1, x1, y2, x2, colour);
        else
            CopyPixels(g, band, r, c, r + s, c + s, y1 - r, x1 - c);
    }
    // Bounds beyond the area sized at prepare cannot arise from its
    // formula; should they, the front face alone is drawn.
    if (right - left > g->areaWidth || bottom - top > g->areaHeight)
        return;
    g->boundsTop = top;
    g->boundsLeft = left;
    g->boundsBottom = bottom;
    g->boundsRight = right;
    g->workWidth = (int16)(right - left);
    g->workHeight = (int16)(bottom - top);

    uint8 shaded[4];
    uint32 packed[kMaxSides];
    int32 sides = 0;
    bool ok = true;
    if (g->type == extrudeBlocks) {
        if (ok && c < x1) {
            const int32 p[4][2] = {{x1, y1}, {c, r}, {c, r + s}, {x1, y2}};
            Shade(colour, shaded, 15, 16);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 4);
            sides += ok ? 1 : 0;
        }
        if (ok && c + s > x2) {
            const int32 p[4][2] = {{x2, y1}, {x2, y2}, {c + s, r + s}, {c + s, r}};
            Shade(colour, shaded, 7, 8);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 4);
            sides += ok ? 1 : 0;
        }
        if (ok && r < y1) {
            const int32 p[4][2] = {{x1, y1}, {x2, y1}, {c + s, r}, {c, r}};
            Shade(colour, shaded, 9, 8);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 4);
            sides += ok ? 1 : 0;
        }
        if (ok && r + s > y2) {
            const int32 p[4][2] = {{x1, y2}, {c, r + s}, {c + s, r + s}, {x2, y2}};
            Shade(colour, shaded, 13, 16);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 4);
            sides += ok ? 1 : 0;
        }
    } else {
        if (ok && c < apexX) {
            const int32 p[3][2] = {{c, r}, {c, r + s}, {apexX, apexY}};
            Shade(colour, shaded, 1020 - level, 1020);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 3);
            sides += ok ? 1 : 0;
        }
        if (ok && c + s > apexX) {
            const int32 p[3][2] = {{c + s, r}, {apexX, apexY}, {c + s, r + s}};
            Shade(colour, shaded, 640 - level, 640);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 3);
            sides += ok ? 1 : 0;
        }
        if (ok && r < apexY) {
            const int32 p[3][2] = {{apexX, apexY}, {c + s, r}, {c, r}};
            Shade(colour, shaded, 765 + level, 765);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 3);
            sides += ok ? 1 : 0;
        }
        if (ok && r + s > apexY) {
            const int32 p[3][2] = {{apexX, apexY}, {c, r + s}, {c + s, r + s}};
            Shade(colour, shaded, 510 - level, 510);
            packed[sides] = PackColour(shaded);
            ok = AccumulateSide(g, sides, p, 3);
            sides += ok ? 1 : 0;
        }
    }
    Composite(g, band, sides, packed);
}

// ---- selectors ------------------------------------------------------------------

bool DoParameters(ExtrudeGlobals* g)
{
    g->dialogPending = 1;
    if (!EnsureExtrudeParams(g->record)) {
        g->result = memFullErr;
        return false;
    }
    return true;
}

void DoPrepare(ExtrudeGlobals* g)
{
    FilterRecord* r = g->record;
    if (!EnsureExtrudeParams(r)) {
        g->result = memFullErr;
        return;
    }
    if (const int16 readResult = ReadScriptDescriptors(g, r, &ReadScriptParams)) {
        g->result = readResult;
        return;
    }
    if (g->dialogPending)
        RunPlainDialog(g);   // a cancel leaves result 1; the sizes are still set
    LoadParameters(g);
    if (!SizeWorkArea(g)) {
        if (!g->result)
            g->result = memFullErr;
        return;
    }
    r->MemoryReserve = g->workBytes + g->edgeBytes;
}

void DoStart(ExtrudeGlobals* g)
{
    FilterRecord* r = g->record;
    if (!EnsureExtrudeParams(r)) {
        g->result = memFullErr;
        return;
    }
    LoadParameters(g);
    if (g->width <= 0 || g->height <= 0) {
        EmptyRequests(r);
        return;
    }
    if (!SizeWorkArea(g)) {
        g->result = memFullErr;
        EmptyRequests(r);
        return;
    }
    g->seed = (int32)TickCount();
    FreeBuffers(g);   // a start that comes again without a finish
    const int32 cells = g->areaWidth * g->areaHeight;
    g->workBuffer = (uint8*)NewPtr(g->workBytes + 4 * g->areaHeight);
    if (!g->workBuffer) {
        g->result = MemoryError();
        EmptyRequests(r);
        return;
    }
    g->cellColour = (uint32*)g->workBuffer;
    g->paintedFirst = (int16*)(g->workBuffer + (size_t)cells * 6);
    g->paintedLast = g->paintedFirst + g->areaHeight;
    for (int32 y = 0; y < g->areaHeight; ++y) {
        g->paintedFirst[y] = kNoPaint;
        g->paintedLast[y] = -1;
    }

    const int32 s = g->blockSize, width = g->width, height = g->height;
    int32 rowOffset = (height >> 1) % s;
    if (rowOffset)
        rowOffset -= s;
    g->blockRow = (int16)rowOffset;
    g->blockColumn = 0;
    g->topPhase = 1;
    g->blocksDone = 0;
    g->blocksTotal = (height / s + (height % s ? 2 : 0)) * (width / s + (width % s ? 2 : 0));
    g->planes = (int16)Min(Max(r->PlaneCount, 1), 4);

    // A target of one row has no block boundary above its end: the first
    // block row is cut at the target's bottom.
    const int32 firstEnd = Min(rowOffset + s, height);
    SetRowRequests(r, 0, firstEnd, 0, firstEnd);
    if (r->MaskPresent && r->SeparateAreaFlag)
        r->MaskSampleRate = r->InSampleRate;
    SetPlanes(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
}

// Next block row's requests; false when the run is done.
bool AdvanceRow(ExtrudeGlobals* g)
{
    FilterRecord* r = g->record;
    const int32 s = g->blockSize, height = g->height, cy = height >> 1;
    int32 row = g->blockRow;
    if (g->topPhase) {
        row += s;
        if (row < cy) {
            // The output grows upward to the target's top: the top half projects upward.
            SetRowRequests(r, row, Min(row + s, height), 0, Min(row + s, height));
        } else {
            g->topPhase = 0;
            if (row >= height)
                return false;   // one-row target: its only block row is done
            while (row + s < height)
                row += s;
            SetRowRequests(r, row, height, row, height);
        }
    } else {
        row -= s;
        if (row < cy)
            return false;
        SetRowRequests(r, row, row + s, row, height);
    }
    g->blockRow = (int16)row;
    return true;
}

// After each block: progress, then the host's cancel check; false to stop.
bool BlockDone(ExtrudeGlobals* g)
{
    FilterRecord* r = g->record;
    if (g->result)
        return false;
    ++g->blocksDone;
    if (r->ProgressReportProc)
        r->ProgressReportProc(g->blocksDone, g->blocksTotal);
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        return false;
    }
    return true;
}

void DoContinue(ExtrudeGlobals* g)
{
    FilterRecord* r = g->record;
    if (!g->workBuffer || !r->InPixels || !r->OutPixels) {
        // Requests left standing would have the host call again and again.
        g->result = errPlugInHostInsufficient;
        EmptyRequests(r);
        return;
    }
    RowBand band;
    band.in = (const uint8*)r->InPixels;
    band.inRowStride = r->InRowStride;
    band.inPixelStride = r->InColumnStride > 0 ? r->InColumnStride : r->InLastPlane - r->InFirstPlane + 1;
    band.inTop = r->InAreaRect.top - r->TargetRect.top;
    band.inBottom = r->InAreaRect.bottom - r->TargetRect.top;
    band.out = (uint8*)r->OutPixels;
    band.outRowStride = r->OutRowStride;
    band.outPixelStride = r->OutColumnStride > 0 ? r->OutColumnStride : r->OutLastPlane - r->OutFirstPlane + 1;
    band.outTop = r->OutAreaRect.top - r->TargetRect.top;
    band.outBottom = r->OutAreaRect.bottom - r->TargetRect.top;

    const int32 s = g->blockSize, width = g->width, cx = width >> 1;
    const int32 row = g->blockRow;
    int32 column = (width >> 1) % s;
    if (column)
        column -= s;
    // Left half from the left edge towards the centre, right half from the right edge.
    for (; column < cx; column += s) {
        g->blockColumn = (int16)column;
        DrawBlock(g, band, row, column);
        if (!BlockDone(g)) {
            EmptyRequests(r);
            return;
        }
    }
    while (column + s < width)
        column += s;
    for (; column >= cx; column -= s) {
        g->blockColumn = (int16)column;
        DrawBlock(g, band, row, column);
        if (!BlockDone(g)) {
            EmptyRequests(r);
            return;
        }
    }
    if (!AdvanceRow(g))
        EmptyRequests(r);
}

void DoFinish(ExtrudeGlobals* g)
{
    FilterRecord* r = g->record;
    FreeBuffers(g);
    g->dialogPending = 0;
    WriteScriptDescriptors(g, r, &WriteScriptParams, &g->result);
}

}  // namespace

bool EnsureExtrudeParams(FilterRecord* record)
{
    return EnsureSettingsHandle(record, &kDefaultParams, sizeof kDefaultParams);
}

const FilterSelectors<ExtrudeGlobals> kSelectors = {
    ShowExtrudeAbout,
    [](ExtrudeGlobals* g) { DoParameters(g); },
    DoPrepare,
    DoStart,
    DoContinue,
    DoFinish,
    nullptr,
};

FILTER_ENTRY_POINT(kSelectors)
