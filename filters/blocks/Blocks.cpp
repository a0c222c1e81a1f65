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
    g->cellCoverage = g->cellOpacity = nullptr;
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

// One cell of a side with coverage c (PaintCoverage).
inline void PaintCell(uint32* cell, uint8* opacity, uint32 c, uint32 packed)
{
    if (c == 255) {
        *cell = packed;
        *opacity = 255;
    } else if (c != 0) {
        if (*opacity == 0) {
            *cell = packed;
            *opacity = (uint8)c;
        } else {
            const uint32 old = *cell;
            uint32 mixed = 0;
            for (int32 shift = 0; shift < 32; shift += 8) {
                const uint32 v = (c * ((packed >> shift) & 0xFF) + (255 - c) * ((old >> shift) & 0xFF)) >> 8;
                mixed |= v << shift;
            }
            *cell = mixed;
            const uint32 sum = *opacity + c;
            *opacity = (uint8)(sum > 255 ? 255 : sum);
        }
    }
}

// count cells of a side from their coverage, flipped (255 - v) when flip is
// 255; the coverage is cleared on the way. Out of line for its registers.
__attribute__((noinline)) void PaintRun(uint32* cells, uint8* opacity, uint8* coverage, int32 count, uint32 flip,
                                        uint32 packed)
{
    uint8* const end = coverage + count;
    const uint32 flipWord = flip * 0x01010101u;
    // Four cells at a time: all fully covered or all uncovered (the inside
    // and outside of a side) without a branch per cell.
    for (; end - coverage >= 4; coverage += 4, opacity += 4, cells += 4) {
        uint32 word;
        memcpy(&word, coverage, 4);
        memset(coverage, 0, 4);
        word ^= flipWord;
        if (word == 0xFFFFFFFFu) {
            cells[0] = cells[1] = cells[2] = cells[3] = packed;
            memcpy(opacity, &word, 4);
        } else if (word != 0) {
            PaintCell(cells, opacity, word & 0xFF, packed);
            PaintCell(cells + 1, opacity + 1, (word >> 8) & 0xFF, packed);
            PaintCell(cells + 2, opacity + 2, (word >> 16) & 0xFF, packed);
            PaintCell(cells + 3, opacity + 3, word >> 24, packed);
        }
    }
    for (; coverage < end; ++coverage, ++opacity, ++cells) {
        const uint32 c = *coverage ^ flip;   // 255 - v for bytes
        *coverage = 0;
        PaintCell(cells, opacity, c, packed);
    }
}

// Paints one side (points in target coordinates) into the work area with
// its coverage (PaintCoverage). False when the edge buffer cannot be had.
bool PaintSide(ExtrudeGlobals* g, const int32 (*points)[2], int32 count, const uint8 colour[4])
{
    if (!g->edgeBuffer) {
        g->edgeBuffer = NewPtr(EdgeBufferBytes(g->areaWidth, g->areaHeight));
        if (!g->edgeBuffer) {
            g->result = MemoryError();
            return false;
        }
        AttachEdgeBuffer(&g->coverage, g->edgeBuffer, g->areaWidth, g->areaHeight);
    }
    PolygonRecord polygon;
    OpenPolygon(&polygon);
    for (int32 i = 0; i < count; ++i)
        AddPolygonPoint(&polygon, points[i][0] - g->boundsLeft, points[i][1] - g->boundsTop);
    ClosePolygon(&polygon);

    CoverageArea& area = g->coverage;
    area.coverage = g->cellCoverage;
    area.stride = g->areaWidth;
    area.width = g->workWidth;
    area.height = g->workHeight;
    AccumulatePolygon(&area, &polygon);

    const uint32 packed = PackColour(colour);
    const int32 firstRow = Max(polygon.top, 0), lastRow = Min(polygon.bottom, area.height - 1);
    for (int32 y = firstRow; y <= lastRow; ++y) {
        CoverageSpan span;
        if (!CoverageRowSpan(&area, &polygon, y, &span))
            continue;
        const size_t row = (size_t)y * g->areaWidth;
        uint8* coverage = g->cellCoverage + row;
        uint8* opacity = g->cellOpacity + row;
        uint32* cells = g->cellColour + row;
        // Segments between inversion columns: a stored v is covered v, or
        // 255 - v after an odd number of them.
        int32 k = 0, inverted = 0;
        while (k < span.inversions && span.columns[k] < span.first) {
            inverted ^= 1;
            ++k;
        }
        for (int32 x = span.first; x <= span.last;) {
            const int32 end = k < span.inversions ? Min(span.columns[k], span.last) : span.last;
            const uint32 flip = inverted ? 255 : 0;
            if (x <= end) {
                PaintRun(cells + x, opacity + x, coverage + x, end - x + 1, flip, packed);
                x = end + 1;
            }
            if (k < span.inversions) {
                inverted ^= 1;
                ++k;
            }
        }
        // The span bounds what was painted; Composite skips the unpainted cells in it.
        if (span.first < g->paintedFirst[y])
            g->paintedFirst[y] = (int16)span.first;
        if (span.last > g->paintedLast[y])
            g->paintedLast[y] = (int16)span.last;
    }
    return true;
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

// count cells onto packed three-plane pixels, clearing their opacity; kept
// out of line so that its pointers stay in registers.
__attribute__((noinline)) void CompositeRun3(uint8* pixel, const uint32* cells, uint8* opacity, int32 count)
{
    const uint8* const end = opacity + count;
    // Four opaque cells at a time: the bulk of a painted row.
    for (; end - opacity >= 4; opacity += 4, cells += 4, pixel += 12) {
        uint32 word;
        memcpy(&word, opacity, 4);
        memset(opacity, 0, 4);
        if (word == 0xFFFFFFFFu) {
            const uint32 c0 = cells[0], c1 = cells[1], c2 = cells[2], c3 = cells[3];
            const uint32 w0 = (c0 & 0xFFFFFF) | (c1 << 24);
            const uint32 w1 = ((c1 >> 8) & 0xFFFF) | (c2 << 16);
            const uint32 w2 = ((c2 >> 16) & 0xFF) | (c3 << 8);
            memcpy(pixel, &w0, 4);
            memcpy(pixel + 4, &w1, 4);
            memcpy(pixel + 8, &w2, 4);
        } else if (word != 0) {
            BlendCell3(pixel, cells[0], word & 0xFF);
            BlendCell3(pixel + 3, cells[1], (word >> 8) & 0xFF);
            BlendCell3(pixel + 6, cells[2], (word >> 16) & 0xFF);
            BlendCell3(pixel + 9, cells[3], word >> 24);
        }
    }
    for (; opacity < end; ++opacity, ++cells, pixel += 3) {
        BlendCell3(pixel, *cells, *opacity);
        *opacity = 0;
    }
}

// Blends the painted cells onto the output and leaves the work area clear.
void Composite(ExtrudeGlobals* g, const RowBand& band)
{
    const int32 planes = g->planes;
    for (int32 wy = 0; wy < g->workHeight; ++wy) {
        const int32 first = g->paintedFirst[wy], last = g->paintedLast[wy];
        if (first > last)
            continue;
        g->paintedFirst[wy] = kNoPaint;
        g->paintedLast[wy] = -1;
        const size_t row = (size_t)wy * g->areaWidth;
        uint8* opacity = g->cellOpacity + row;
        const uint32* cells = g->cellColour + row;
        const int32 y = g->boundsTop + wy;
        if (y >= band.outTop && y < band.outBottom && y < g->height) {
            const int32 from = Max(first, -g->boundsLeft), to = Min(last, g->width - 1 - g->boundsLeft);
            const int32 stride = band.outPixelStride;
            uint8* pixel = band.out + (size_t)(y - band.outTop) * band.outRowStride +
                           (size_t)(g->boundsLeft + from) * stride;
            if (planes == 3 && stride == 3) {
                if (from <= to) {
                    CompositeRun3(pixel, cells + from, opacity + from, to - from + 1);
                    // Cleared by the run; what lies outside the image is cleared below.
                    if (from > first)
                        memset(opacity + first, 0, (size_t)(from - first));
                    if (to < last)
                        memset(opacity + to + 1, 0, (size_t)(last - to));
                    continue;
                }
            } else if (planes == 3) {
                for (int32 x = from; x <= to; ++x, pixel += stride)
                    BlendCell3(pixel, cells[x], opacity[x]);
            } else {
                for (int32 x = from; x <= to; ++x, pixel += stride) {
                    const uint32 a = opacity[x];
                    if (a == 0)
                        continue;
                    const uint32 cell = cells[x];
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
        memset(opacity + first, 0, (size_t)(last - first + 1));
    }
}

void Shade(const uint8 colour[4], uint8 out[4], int32 multiplier, int32 divisor)
{
    for (int32 k = 0; k < 4; ++k) {
        const int32 v = colour[k] * multiplier / divisor;
        out[k] = (uint8)(v > 255 ? 255 : v);
    }
}

void DrawBlock(ExtrudeGlobals* g, const RowBand& band, int32 r, int32 c)
{
    const int32 s = g->blockSize;
    const int32 cx = g->width >> 1, cy = g->height >> 1;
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
    bool ok = true;
    if (g->type == extrudeBlocks) {
        if (ok && c < x1) {
            const int32 p[4][2] = {{x1, y1}, {c, r}, {c, r + s}, {x1, y2}};
            Shade(colour, shaded, 15, 16);
            ok = PaintSide(g, p, 4, shaded);
        }
        if (ok && c + s > x2) {
            const int32 p[4][2] = {{x2, y1}, {x2, y2}, {c + s, r + s}, {c + s, r}};
            Shade(colour, shaded, 7, 8);
            ok = PaintSide(g, p, 4, shaded);
        }
        if (ok && r < y1) {
            const int32 p[4][2] = {{x1, y1}, {x2, y1}, {c + s, r}, {c, r}};
            Shade(colour, shaded, 9, 8);
            ok = PaintSide(g, p, 4, shaded);
        }
        if (ok && r + s > y2) {
            const int32 p[4][2] = {{x1, y2}, {c, r + s}, {c + s, r + s}, {x2, y2}};
            Shade(colour, shaded, 13, 16);
            ok = PaintSide(g, p, 4, shaded);
        }
    } else {
        if (ok && c < apexX) {
            const int32 p[3][2] = {{c, r}, {c, r + s}, {apexX, apexY}};
            Shade(colour, shaded, 1020 - level, 1020);
            ok = PaintSide(g, p, 3, shaded);
        }
        if (ok && c + s > apexX) {
            const int32 p[3][2] = {{c + s, r}, {apexX, apexY}, {c + s, r + s}};
            Shade(colour, shaded, 640 - level, 640);
            ok = PaintSide(g, p, 3, shaded);
        }
        if (ok && r < apexY) {
            const int32 p[3][2] = {{apexX, apexY}, {c + s, r}, {c, r}};
            Shade(colour, shaded, 765 + level, 765);
            ok = PaintSide(g, p, 3, shaded);
        }
        if (ok && r + s > apexY) {
            const int32 p[3][2] = {{apexX, apexY}, {c, r + s}, {c + s, r + s}};
            Shade(colour, shaded, 510 - level, 510);
            ok = PaintSide(g, p, 3, shaded);
        }
    }
    Composite(g, band);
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
    if (r->DescriptorAccess) {
        int16 readResult = noErr;
        UtilReadDescriptors(g, r->HandleProcs, r->DescriptorAccess, &ReadScriptParams, &readResult);
        if (readResult != noErr) {
            g->result = readResult;
            return;
        }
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
    g->cellCoverage = g->workBuffer + (size_t)cells * 4;
    g->cellOpacity = g->cellCoverage + cells;
    g->paintedFirst = (int16*)(g->cellOpacity + cells);
    g->paintedLast = g->paintedFirst + g->areaHeight;
    memset(g->cellCoverage, 0, (size_t)cells * 2);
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
    if (r->DescriptorAccess && r->SettingsHandle) {
        int16 writeResult = noErr;
        UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, &WriteScriptParams, &writeResult);
        g->result = writeResult;
    }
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

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data, int16* result)
{
    RunFilterEntry(kSelectors, selector, record, data, result);
}
