// Resampling of 8-bit planes at 16.16 source positions: nearest, bilinear
// and Catmull-Rom bicubic, with edge pixels repeated outside the source or
// the source repeated as tiles.
#include <emmintrin.h>
#include <string.h>

#include <type_traits>

#include "hostapi/SupportLibrary.h"

namespace {

// Fractions are taken to 1/256 of a pixel, rounded; 256 means the next pixel.
constexpr int fractionSteps = 256;

// Catmull-Rom weights for the four taps at offsets -1, 0, +1 and +2 around a position, one row per
// 1/256 step. Row 0 is {0, 16384, 0, 0} and row 256 is {0, 0, 16384, 0}, so both ends pick a
// single pixel; row 128 is {-1024, 9216, 9216, -1024}.
struct CubicWeights {
    int16 w[fractionSteps + 1][4];   // Q14, each row sums to 16384
    CubicWeights()
    {
        for (int i = 0; i <= fractionSteps; ++i) {
            const double t = (double)i / fractionSteps, t2 = t * t, t3 = t2 * t;
            const double k[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2,
                                 (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2};
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                const double scaled = k[j] * 16384.0;
                // The int cast truncates toward zero, so negative weights are rounded through
                // their magnitude; adding 0.5 directly would round them differently from positive
                // ones.
                w[i][j] = (int16)(scaled < 0 ? -(int)(-scaled + 0.5) : (int)(scaled + 0.5));
                sum += w[i][j];
            }
            // The rounding error of the four weights goes to the second tap. With a sum of exactly
            // 16384, four equal pixels come back unchanged; a sum off by one would scale flat
            // areas slightly.
            w[i][1] += (int16)(16384 - sum);   // keep flat areas exact
        }
    }
};

// The table is built on the first call and shared afterwards; the language makes this
// initialization happen once even when several threads arrive together.
const CubicWeights& Cubic()
{
    static const CubicWeights table;
    return table;
}

inline int32 Shifted(Fixed position, Fixed origin)
{
    int32 r;
    if (__builtin_sub_overflow(position, origin, &r))
        r = origin > 0 ? (int32)0x80000000 : 0x7FFFFFFF;
    return r;
}

inline int32 Clamp(int32 i, int32 limit) { return i < 0 ? 0 : (i > limit ? limit : i); }

// Needed after the bicubic sums, whose negative weights can push a result below 0 or above 255
// next to a sharp edge.
inline uint8 ClampByte(int32 v) { return (uint8)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One output plane: position(pixel) gives the shifted 16.16 (row, column).
struct Plane {
    const uint8* source;
    // Byte distances between neighbouring rows and columns. columnBytes exceeds 1 for interleaved
    // planes, and rowBytes may be 0, which Interpolate1D uses to make several rows alias one.
    int32 rowBytes, columnBytes;
    int32 lastRow, lastColumn;   // sourceRows - 1, sourceColumns - 1

    // Reads a pixel with both indices clamped, so a tap outside the source repeats the nearest
    // edge pixel. It needs lastRow and lastColumn to be at least 0, which the entry points ensure
    // by rejecting empty sources.
    uint8 At(int32 row, int32 column) const
    {
        return source[Clamp(row, lastRow) * rowBytes + Clamp(column, lastColumn) * columnBytes];
    }

    uint8 Nearest(int32 y, int32 x) const
    {
        // Floor plus the half bit rounds halves upward: 1.5 gives 2, and -0.5 (0xFFFF8000) gives
        // -1 + 1 = 0. Adding 0x8000 to the position first could overflow near the top of the
        // range.
        const int32 row = (y >> 16) + ((y >> 15) & 1), column = (x >> 16) + ((x >> 15) & 1);
        // The unsigned comparison also rejects negative indices, which turn into huge values, so
        // one test per axis covers both ends.
        if ((uint32)row <= (uint32)lastRow && (uint32)column <= (uint32)lastColumn)
            return source[row * rowBytes + column * columnBytes];
        return At(row, column);
    }

    // Blends the 2 x 2 pixels around the position, horizontally first and then vertically,
    // rounding once at the end.
    uint8 Bilinear(int32 y, int32 x) const
    {
        const int32 row = y >> 16, column = x >> 16;
        // Fractions become 0..256. From 0xFF80 upward the rounding reaches 256, which gives the
        // next pixel the full weight while row and column stay as they are, so no carry is needed.
        const int32 fy = ((y & 0xFFFF) + 0x80) >> 8, fx = ((x & 0xFFFF) + 0x80) >> 8;
        int32 a, b, c, d;
        // Strictly less than, because the pixels at row + 1 and column + 1 are read as well. The
        // last row and column take the clamped branch.
        if ((uint32)row < (uint32)lastRow && (uint32)column < (uint32)lastColumn) {
            const uint8* p = source + row * rowBytes + column * columnBytes;
            a = p[0];
            b = p[columnBytes];
            c = p[rowBytes];
            d = p[rowBytes + columnBytes];
        } else {
            a = At(row, column);
            b = At(row, column + 1);
            c = At(row + 1, column);
            d = At(row + 1, column + 1);
        }
        // Each pass has weights summing to 256, so the total stays below 2^24 and fits int32. With
        // 10 and 20 on both rows and fx = 64, each pass is 10 * 192 + 20 * 64 = 3200; times 256
        // plus 0x8000, shifted by 16, gives 13, the rounded 12.5.
        const int32 top = a * (256 - fx) + b * fx, bottom = c * (256 - fx) + d * fx;
        return (uint8)((top * (256 - fy) + bottom * fy + 0x8000) >> 16);
    }

    // Sixteen-tap bicubic: four horizontal passes weighted by wx, then one vertical sum weighted
    // by wy. Its rounding steps are the reference for the lane and grid versions below, so a
    // change here has to be made there too.
    uint8 Bicubic(int32 y, int32 x, const CubicWeights& cubic) const
    {
        int32 row = y >> 16, column = x >> 16;
        int32 fy = ((y & 0xFFFF) + 0x80) >> 8, fx = ((x & 0xFFFF) + 0x80) >> 8;
        const int16* wy = cubic.w[fy];
        const int16* wx = cubic.w[fx];
        int32 total = 0;
        // At these two fractions the vertical weights are 16384 on one row and 0 on the others, so
        // the other three passes would add nothing.
        if (fy == 0 || fy == fractionSteps) {   // on a row: one line of taps
            const int32 r = fy == 0 ? row : row + 1;
            int32 line;
            // The taps reach from column - 1 to column + 2, so the direct read needs that whole
            // span inside the source.
            if ((uint32)r <= (uint32)lastRow && column >= 1 && column + 2 <= lastColumn) {
                const uint8* p = source + r * rowBytes + (column - 1) * columnBytes;
                line = wx[0] * p[0] + wx[1] * p[columnBytes] + wx[2] * p[2 * columnBytes] + wx[3] * p[3 * columnBytes];
            } else {
                line = wx[0] * At(r, column - 1) + wx[1] * At(r, column) + wx[2] * At(r, column + 1) +
                       wx[3] * At(r, column + 2);
            }
            // Multiplying by 16384 stands for the single unit vertical weight, so this shortcut
            // rounds exactly as the four-row sum would.
            return ClampByte((((line + 64) >> 7) * 16384 + (1 << 20)) >> 21);
        }
        // Here both axes need one tap before and two after the position. A source narrower or
        // lower than four pixels therefore uses the clamped branch throughout.
        if (row >= 1 && column >= 1 && row + 2 <= lastRow && column + 2 <= lastColumn) {
            const uint8* p = source + (row - 1) * rowBytes + (column - 1) * columnBytes;
            for (int j = 0; j < 4; ++j, p += rowBytes) {
                const int32 line = wx[0] * p[0] + wx[1] * p[columnBytes] + wx[2] * p[2 * columnBytes] +
                                   wx[3] * p[3 * columnBytes];
                // The pass drops from 14 to 7 fraction bits before the vertical weight is applied.
                // Unshifted, a pass can exceed 4 million, and multiplied by a weight of 16384 it
                // would overflow int32.
                total += wy[j] * ((line + 64) >> 7);
            }
        } else {
            for (int j = 0; j < 4; ++j) {
                const int32 r = row - 1 + j;
                const int32 line = wx[0] * At(r, column - 1) + wx[1] * At(r, column) + wx[2] * At(r, column + 1) +
                                   wx[3] * At(r, column + 2);
                total += wy[j] * ((line + 64) >> 7);
            }
        }
        // Seven bits from the pass and fourteen from the vertical weight leave 21 to remove, with
        // 1 << 20 as the half. Flat 200 gives passes of 25600, a total of 25600 * 16384, and 200
        // again after the shift.
        return ClampByte((total + (1 << 20)) >> 21);
    }
};

enum Method { methodNearest, methodBilinear, methodBicubic };

// Accepts any value: those below interpolationBilinear become nearest and those above it bicubic,
// so an unknown setting still selects a method.
Method MethodOf(int16 interpolation)
{
    if (interpolation < interpolationBilinear)
        return methodNearest;
    return interpolation == interpolationBilinear ? methodBilinear : methodBicubic;
}

// Positions: rowOf(i) and columnOf(i) for pixel i in output order.
template <Method method, typename Positions>
void Resample(const Plane& plane, Positions positions, uint8* destination, int32 rows, int32 columns,
              int32 destinationRowBytes, int32 destinationColumnBytes)
{
    // Fetched once ahead of the loops, so the check for the table's first-time construction isn't
    // repeated for each pixel.
    const CubicWeights& cubic = Cubic();
    // Counts pixels across row ends without a reset, so the positions must be packed, rows *
    // columns entries with no padding between rows.
    int32 index = 0;
    for (int32 r = 0; r < rows; ++r) {
        uint8* out = destination + r * destinationRowBytes;
        for (int32 c = 0; c < columns; ++c, ++index, out += destinationColumnBytes) {
            const int32 y = positions.Row(index, r), x = positions.Column(index);
            // method is a template argument, so these tests are constant in each instance and cost
            // nothing per pixel once optimized.
            if (method == methodNearest)
                *out = plane.Nearest(y, x);
            else if (method == methodBilinear)
                *out = plane.Bilinear(y, x);
            else
                *out = plane.Bicubic(y, x, cubic);
        }
    }
}

// Positions given as one (row, column) pair per pixel, row first, each reduced by the source
// origin. The coordinates are borrowed and must outlive the call.
struct PairPositions {
    const Fixed* coords;
    Fixed top, left;
    int32 Row(int32 i, int32) const { return Shifted(coords[2 * i], top); }
    int32 Column(int32 i) const { return Shifted(coords[2 * i + 1], left); }
};

struct ColumnPositions {
    const Fixed* coords;
    Fixed left;
    // With lastRow = 3 from Interpolate1D, row 1 satisfies the interior tests of both bilinear (1
    // < 3) and bicubic (1 + 2 <= 3). Its zero fraction also lets bicubic use the single-line
    // branch.
    int32 Row(int32, int32) const { return 1 << 16; }   // row 1 of a plane whose rows all alias
    int32 Column(int32 i) const { return Shifted(coords[i], left); }
};

// Calls body with the method as a compile-time constant.
template <typename Body>
void WithMethod(Method method, Body body)
{
    // The method travels in the type of the argument, so a generic lambda can read it back as a
    // template argument through decltype.
    switch (method) {
    case methodNearest: body(std::integral_constant<Method, methodNearest>()); break;
    case methodBilinear: body(std::integral_constant<Method, methodBilinear>()); break;
    default: body(std::integral_constant<Method, methodBicubic>()); break;
    }
}

// Turns the run-time method into the matching Resample instance, so the choice is made once per
// call and not per pixel.
template <typename Positions>
void Dispatch(Method method, const Plane& plane, Positions positions, uint8* destination, int32 rows,
              int32 columns, int32 destinationRowBytes, int32 destinationColumnBytes)
{
    WithMethod(method, [&](auto m) {
        Resample<decltype(m)::value>(plane, positions, destination, rows, columns, destinationRowBytes,
                                     destinationColumnBytes);
    });
}

// Whole pixel origin to 16.16, saturated at the limits of the format: 40000 becomes 32767.0 and
// -40000 becomes -32768.0. The shift goes through uint32 because shifting a negative signed value
// left was undefined before C++20.
Fixed OriginOf(int32 v)
{
    if (v > 32767)
        return 0x7FFF0000;
    if (v < -32768)
        return (Fixed)0x80000000;
    return (Fixed)((uint32)v << 16);
}

// ---- several planes at one position, and separable positions ---------------
// The same arithmetic as Plane, with the edges folded into byte offsets: an
// offset outside the source reads the pixel the edge policy names.

// Edge policies: Index brings any tap index into 0..last; Position brings a
// 16.16 position into the range whose taps Index serves (modulus: the
// side x 65536).
struct RepeatEdges {
    static int32 Index(int32 i, int32 last) { return Clamp(i, last); }
    // Positions pass through unchanged, since Index clamps an index however far outside it lies.
    static int32 Position(int32 p, int64_t) { return p; }
};

// Treats the source as one tile of an endless pattern, so taps across the right or bottom edge
// continue at the opposite one.
struct WrapEdges {
    static int32 Index(int32 i, int32 last)
    {
        // Taps inside the source avoid the division, which is needed only when a tap crosses an
        // edge.
        if ((uint32)i <= (uint32)last)
            return i;
        // The remainder keeps the sign of i, so negative results are moved up by one side. For a
        // side of 10, index -1 gives -1 and then 9, while index 10 gives 0.
        const int32 count = last + 1, r = i % count;
        return r < 0 ? r + count : r;
    }
    // Into 0 .. modulus - 1: the taps then lie within one side of it.
    static int32 Position(int32 p, int64_t modulus)
    {
        if (p >= 0 && p < modulus)
            return p;
        // The fraction survives the wrap: for a side of 10, position -0.25 is -16384, and adding
        // 655360 gives 638976, which is 9.75. Bilinear then blends columns 9 and 0 with fx = 192.
        const int64_t r = (int64_t)p % modulus;
        return (int32)(r < 0 ? r + modulus : r);
    }
};

// Byte offsets of the four taps on each axis, with the edge policy already applied. A tap's
// address is the source plus one row and one column offset, shared by the planes of a pixel.
struct Offsets {
    int32 rows[4], columns[4];
};

// Offsets of rows first - 1 .. first + 2 (or columns), each brought into
// 0..last by the edge policy.
template <typename Edges = RepeatEdges>
inline void TapOffsets(int32 first, int32 last, int32 stride, int32* offsets)
{
    // When the whole span lies inside, the offsets are evenly spaced and neither policy would
    // change them.
    if (first >= 1 && first + 2 <= last) {
        const int32 base = (first - 1) * stride;
        offsets[0] = base;
        offsets[1] = base + stride;
        offsets[2] = base + 2 * stride;
        offsets[3] = base + 3 * stride;
        return;
    }
    // Near an edge each tap is mapped by itself. With first = 0, last = 9 and stride 4, repeated
    // edges give 0, 0, 4, 8 and wrapped ones give 36, 0, 4, 8.
    for (int k = 0; k < 4; ++k)
        offsets[k] = Edges::Index(first - 1 + k, last) * stride;
}

// The four offsets have to be compared because wrapping can put the largest one anywhere, as in
// 36, 0, 4, 8.
inline int32 LargestOf(const int32* v)
{
    const int32 a = v[0] > v[1] ? v[0] : v[1], b = v[2] > v[3] ? v[2] : v[3];
    return a > b ? a : b;
}

// The horizontal pass of a bicubic tap row, as Plane::Bicubic rounds it.
inline int32 CubicLine(const uint8* row, const int32* columns, const int16* wx)
{
    // The result keeps 7 fraction bits, so a flat row of value v gives 128 * v.
    return (wx[0] * row[columns[0]] + wx[1] * row[columns[1]] + wx[2] * row[columns[2]] + wx[3] * row[columns[3]] +
            64) >> 7;
}

// Four 32-bit lanes: the planes of a pixel (plane k in lane k), or four
// columns of a grid row; the integer arithmetic is CubicLine's and
// Plane::Bicubic's step for step. Each tap reads four bytes, the caller keeps
// them inside the source.
inline __m128i TapPair(const uint8* first, const uint8* second)
{
    // memcpy reads four bytes from any address without alignment or aliasing trouble; a cast to an
    // int32 pointer would not allow that.
    int32 a, b;
    memcpy(&a, first, 4);
    memcpy(&b, second, 4);
    const __m128i zero = _mm_setzero_si128();
    // Lane k ends up with first[k] in its low half and second[k] in its high half. A multiply-add
    // with a weight pair then yields first[k] * w[0] + second[k] * w[1] in each lane.
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), zero),
                              _mm_unpacklo_epi8(_mm_cvtsi32_si128(b), zero));
}

// Weights w[0] and w[1] as the (low, high) halves of every lane: on this
// little-endian processor the two int16 read as one int32 are just that.
inline __m128i WeightPair(const int16* w)
{
    int32 pair;
    memcpy(&pair, w, 4);
    return _mm_set1_epi32(pair);
}

inline __m128i CubicLines(const uint8* row, const int32* columns, __m128i w01, __m128i w23)
{
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(TapPair(row + columns[0], row + columns[1]), w01),
                                      _mm_madd_epi16(TapPair(row + columns[2], row + columns[3]), w23));
    // The shift is arithmetic because the negative outer weights can make a lane negative.
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(64)), 7);
}

// Lanes of a and b (each within int16) as (low, high) halves.
inline __m128i HalfPair(__m128i a, __m128i b)
{
    // The mask keeps the sign bits of a negative a out of the high half, where they would corrupt
    // b.
    return _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(b, 16));
}

inline void StoreBytes(__m128i total, uint8* out, int32 planes)
{
    // Saturating packs clamp to 0..255 as ClampByte does.
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(total, _mm_set1_epi32(1 << 20)), 21),
                                          _mm_setzero_si128());
    // After the packs the four results sit in the lowest 32 bits, one byte per lane.
    const uint32 bytes = (uint32)_mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    out[0] = (uint8)bytes;
    out[1] = (uint8)(bytes >> 8);
    out[2] = (uint8)(bytes >> 16);
    // With three planes the fourth byte of the destination is left untouched; it may belong to the
    // next pixel or lie past the buffer.
    if (planes == 4)
        out[3] = (uint8)(bytes >> 24);
}

// Passes range -4080..36720: halved they fit int16, so the vertical sum is
// twice the halves' sum plus the low bits' sum.
inline __m128i CubicColumn(const __m128i lines[4], const int16* wy)
{
    const __m128i wy01 = WeightPair(wy), wy23 = WeightPair(wy + 2);
    const __m128i one = _mm_set1_epi32(1);
    // The multiply-add takes signed 16-bit inputs, and 36720 exceeds 32767. Splitting loses
    // nothing, since a value is twice its arithmetic half plus its low bit: -4079 splits into
    // -2040 and 1, and 2 * -2040 + 1 is -4079 again.
    const __m128i halves = _mm_add_epi32(
        _mm_madd_epi16(HalfPair(_mm_srai_epi32(lines[0], 1), _mm_srai_epi32(lines[1], 1)), wy01),
        _mm_madd_epi16(HalfPair(_mm_srai_epi32(lines[2], 1), _mm_srai_epi32(lines[3], 1)), wy23));
    const __m128i bits =
        _mm_add_epi32(_mm_madd_epi16(HalfPair(_mm_and_si128(lines[0], one), _mm_and_si128(lines[1], one)), wy01),
                      _mm_madd_epi16(HalfPair(_mm_and_si128(lines[2], one), _mm_and_si128(lines[3], one)), wy23));
    return _mm_add_epi32(_mm_add_epi32(halves, halves), bits);
}

// Bilinear over the planes of a pixel in the lanes, Plane::Bilinear's
// arithmetic step for step: a horizontal sum (at most 65280) halved fits
// int16, so the vertical sum is twice the halves' sum plus the low bits'.
// Each tap reads four bytes, the caller keeps them inside the source.
inline void BilinearLanes(const uint8* top, const uint8* bottom, int32 left, int32 right, int32 fx, int32 fy,
                          uint8* out, int32 planes)
{
    // The left weight goes into the low half and the right one into the high half, matching the
    // order TapPair gives the pixels.
    const __m128i wx = _mm_set1_epi32((fx << 16) | (256 - fx));
    const __m128i wy = _mm_set1_epi32((fy << 16) | (256 - fy));
    const __m128i upper = _mm_madd_epi16(TapPair(top + left, top + right), wx);
    const __m128i lower = _mm_madd_epi16(TapPair(bottom + left, bottom + right), wx);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i halves = _mm_madd_epi16(HalfPair(_mm_srai_epi32(upper, 1), _mm_srai_epi32(lower, 1)), wy);
    const __m128i bits = _mm_madd_epi16(HalfPair(_mm_and_si128(upper, one), _mm_and_si128(lower, one)), wy);
    const __m128i total = _mm_add_epi32(_mm_add_epi32(halves, halves), bits);
    // A logical shift is enough here, because bilinear weights are never negative and neither is
    // the total.
    const __m128i words =
        _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(total, _mm_set1_epi32(0x8000)), 16), _mm_setzero_si128());
    const uint32 bytes = (uint32)_mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    out[0] = (uint8)bytes;
    out[1] = (uint8)(bytes >> 8);
    out[2] = (uint8)(bytes >> 16);
    if (planes == 4)
        out[3] = (uint8)(bytes >> 24);
}

// Output row r of a one-axis resampling sits on source row r.
struct RowPositions {
    // One column position per output pixel, packed row after row and measured from the source's
    // first column; no origin is subtracted.
    const Fixed* coords;
    int32 Row(int32, int32 r) const { return r << 16; }
    int32 Column(int32 i) const { return coords[i]; }
};

// Computes the position, fractions and tap offsets once per pixel and applies them to its planes,
// which must be adjacent bytes. Three or four planes go through the SSE2 lanes where the four-byte
// reads stay inside the source; the scalar loops give the same results for the rest.
template <Method method, typename Edges, typename Positions>
void ResamplePlanes(const Plane& plane, const Positions& positions, uint8* destination, int32 rows,
                    int32 columns, int32 destinationRowBytes, int32 destinationColumnBytes, int32 planes)
{
    const CubicWeights& cubic = Cubic();
    const uint8* source = plane.source;
    const int32 rowBytes = plane.rowBytes, columnBytes = plane.columnBytes;
    // Widened before the shift, as a side of 32768 or more times 65536 no longer fits int32.
    const int64_t rowModulus = ((int64_t)plane.lastRow + 1) << 16;
    const int64_t columnModulus = ((int64_t)plane.lastColumn + 1) << 16;
    // Three planes read a fourth byte past a pixel: a row below the tap
    // rows keeps it inside the source.
    const bool vector = (planes == 3 || planes == 4) && columnBytes >= planes && rowBytes >= columnBytes;
    // A row offset below this one has another source row after it, which is what the three-plane
    // reads rely on.
    const int32 lastRowOffset = plane.lastRow * rowBytes;
    int32 index = 0;
    for (int32 r = 0; r < rows; ++r) {
        uint8* out = destination + r * destinationRowBytes;
        for (int32 c = 0; c < columns; ++c, ++index, out += destinationColumnBytes) {
            // The wrap has to come before the split into index and fraction, so that both are
            // taken from the same wrapped position.
            const int32 y = Edges::Position(positions.Row(index, r), rowModulus);
            const int32 x = Edges::Position(positions.Column(index), columnModulus);
            if (method == methodNearest) {
                // Rounding can step past the last pixel even after Position: on a side of 10, 9.6
                // rounds to 10. Index then makes that 0 for wrapped edges or 9 for repeated ones.
                const int32 row = (y >> 16) + ((y >> 15) & 1), column = (x >> 16) + ((x >> 15) & 1);
                const uint8* p = source + Edges::Index(row, plane.lastRow) * rowBytes +
                                 Edges::Index(column, plane.lastColumn) * columnBytes;
                for (int32 k = 0; k < planes; ++k)
                    out[k] = p[k];
            } else if (method == methodBilinear) {
                const int32 row = y >> 16, column = x >> 16;
                const int32 fy = ((y & 0xFFFF) + 0x80) >> 8, fx = ((x & 0xFFFF) + 0x80) >> 8;
                const int32 topRow = Edges::Index(row, plane.lastRow);
                // Mapped separately from the top row, because on a wrapped last row the lower
                // neighbour is row 0 and not one stride further on.
                const int32 bottomRow = Edges::Index(row + 1, plane.lastRow);
                const uint8* top = source + topRow * rowBytes;
                const uint8* bottom = source + bottomRow * rowBytes;
                const int32 left = Edges::Index(column, plane.lastColumn) * columnBytes;
                const int32 right = Edges::Index(column + 1, plane.lastColumn) * columnBytes;
                // Four planes read exactly their own bytes. With three, the extra byte after the
                // last pixel of the last row would be outside the source, so both tap rows must
                // lie above it; wrapping can make either of them the last.
                if (vector && (planes == 4 || (topRow < plane.lastRow && bottomRow < plane.lastRow))) {
                    BilinearLanes(top, bottom, left, right, fx, fy, out, planes);
                    continue;
                }
                // Handles other plane counts, tight layouts, and three-plane pixels touching the
                // last source row.
                for (int32 k = 0; k < planes; ++k) {
                    const int32 upper = top[left + k] * (256 - fx) + top[right + k] * fx;
                    const int32 lower = bottom[left + k] * (256 - fx) + bottom[right + k] * fx;
                    out[k] = (uint8)((upper * (256 - fy) + lower * fy + 0x8000) >> 16);
                }
            } else {
                const int32 row = y >> 16, column = x >> 16;
                const int32 fy = ((y & 0xFFFF) + 0x80) >> 8, fx = ((x & 0xFFFF) + 0x80) >> 8;
                const int16* wx = cubic.w[fx];
                Offsets at;
                // The column offsets come first because both bicubic branches use them; the row
                // offsets are filled in only when four rows are needed.
                TapOffsets<Edges>(column, plane.lastColumn, columnBytes, at.columns);
                if (fy == 0 || fy == fractionSteps) {   // on a row: one line of taps
                    const int32 lineRow = Edges::Index(fy == 0 ? row : row + 1, plane.lastRow);
                    const uint8* line = source + lineRow * rowBytes;
                    if (fx == 0 || fx == fractionSteps) {   // on a pixel: its unit weight picks it exactly
                        // Tap 1 is the pixel at column and tap 2 the one at column + 1, the tap
                        // holding the unit weight when fx is 256.
                        const uint8* p = line + at.columns[fx == 0 ? 1 : 2];
                        for (int32 k = 0; k < planes; ++k)
                            out[k] = p[k];
                        continue;
                    }
                    // One source row is read here, so it alone has to lie above the last one for
                    // three planes.
                    if (vector && (planes == 4 || lineRow < plane.lastRow)) {
                        const __m128i h = CubicLines(line, at.columns, WeightPair(wx),
                                                     WeightPair(wx + 2));
                        // The shift by 14 is the multiplication by the unit vertical weight 16384,
                        // giving StoreBytes the 21 fraction bits it expects.
                        StoreBytes(_mm_slli_epi32(h, 14), out, planes);
                        continue;
                    }
                    for (int32 k = 0; k < planes; ++k)
                        out[k] = ClampByte((CubicLine(line + k, at.columns, wx) * 16384 + (1 << 20)) >> 21);
                    continue;
                }
                const int16* wy = cubic.w[fy];
                TapOffsets<Edges>(row, plane.lastRow, rowBytes, at.rows);
                // The largest row offset decides for the four tap rows: if it lies above the last
                // row, so do the others.
                if (vector && (planes == 4 || LargestOf(at.rows) < lastRowOffset)) {
                    const __m128i w01 = WeightPair(wx), w23 = WeightPair(wx + 2);
                    const __m128i lines[4] = {
                        CubicLines(source + at.rows[0], at.columns, w01, w23),
                        CubicLines(source + at.rows[1], at.columns, w01, w23),
                        CubicLines(source + at.rows[2], at.columns, w01, w23),
                        CubicLines(source + at.rows[3], at.columns, w01, w23),
                    };
                    StoreBytes(CubicColumn(lines, wy), out, planes);
                    continue;
                }
                // Moving the base by k selects the plane, so the same row and column offsets serve
                // each of them.
                for (int32 k = 0; k < planes; ++k) {
                    const uint8* p = source + k;
                    const int32 total = wy[0] * CubicLine(p + at.rows[0], at.columns, wx) +
                                        wy[1] * CubicLine(p + at.rows[1], at.columns, wx) +
                                        wy[2] * CubicLine(p + at.rows[2], at.columns, wx) +
                                        wy[3] * CubicLine(p + at.rows[3], at.columns, wx);
                    out[k] = ClampByte((total + (1 << 20)) >> 21);
                }
            }
        }
    }
}

// Grid sampling works on column runs of this many, its tables on the stack.
constexpr int32 gridChunk = 128;

// Horizontal passes of source rows, at most four kept: rows of a grid repeat
// them while the row positions advance by less than a pixel.
struct LineCache {
    // -1 marks an empty slot; it can't match a request, because source rows are clamped to 0 or
    // more first.
    int32 sourceRow[4] = {-1, -1, -1, -1};
    int32 values[4][gridChunk];
};

// The slot holding the pass of source row s, computed when missing into a
// slot no row of needed[] holds.
template <typename Fill>
const int32* CachedLine(LineCache& cache, int32 s, const int32* needed, int32 neededCount, Fill fill)
{
    // The lookup comes first, so a row requested twice, as when clamping repeats row 0 at the top
    // edge, shares one slot.
    for (int i = 0; i < 4; ++i)
        if (cache.sourceRow[i] == s)
            return cache.values[i];
    // Only a slot whose row is not in needed[] may be refilled, since the caller may already hold
    // pointers to the others. Going from rows 2, 3, 4, 5 to 3, 4, 5, 6 overwrites row 2's slot
    // with row 6 and computes one pass instead of four.
    for (int i = 0; i < 4; ++i) {
        bool inUse = false;
        for (int j = 0; j < neededCount; ++j)
            inUse |= cache.sourceRow[i] == needed[j];
        if (!inUse) {
            cache.sourceRow[i] = s;
            fill(s, cache.values[i]);
            return cache.values[i];
        }
    }
    return cache.values[0];   // unreachable: at most four rows are needed at once
}

// Uses the fact that each output column keeps its source column for all rows: offsets and
// fractions are worked out once per column, and horizontal passes are reused between output rows.
// The image is done in vertical strips of gridChunk columns, each going through all rows before
// the next begins.
template <Method method>
void ResampleGrid(const Plane& plane, const Fixed* rowPositions, const Fixed* columnPositions, uint8* destination,
                  int32 rows, int32 columns, int32 destinationRowBytes, int32 destinationColumnBytes)
{
    const CubicWeights& cubic = Cubic();
    const int32 rowBytes = plane.rowBytes, columnBytes = plane.columnBytes;
    // Byte offsets of the taps per column of the strip: nearest fills one entry, bilinear two and
    // bicubic four.
    int32 columnAt[gridChunk][4];
    int16 fraction[gridChunk];
    LineCache cache;
    for (int32 c0 = 0; c0 < columns; c0 += gridChunk) {
        // The last strip may be narrower: 300 columns are done as 128, 128 and 44.
        const int32 n = columns - c0 < gridChunk ? columns - c0 : gridChunk;
        for (int32 c = 0; c < n; ++c) {
            const int32 x = columnPositions[c0 + c];
            if (method == methodNearest) {
                columnAt[c][0] = Clamp((x >> 16) + ((x >> 15) & 1), plane.lastColumn) * columnBytes;
            } else if (method == methodBilinear) {
                columnAt[c][0] = Clamp(x >> 16, plane.lastColumn) * columnBytes;
                columnAt[c][1] = Clamp((x >> 16) + 1, plane.lastColumn) * columnBytes;
            } else {
                TapOffsets(x >> 16, plane.lastColumn, columnBytes, columnAt[c]);
            }
            fraction[c] = (int16)(((x & 0xFFFF) + 0x80) >> 8);
        }
        // Cached passes belong to the columns of one strip, so they must be dropped before the
        // next; otherwise a matching row number would return the previous strip's pixels.
        for (int i = 0; i < 4; ++i)
            cache.sourceRow[i] = -1;
        // Computes the horizontal pass of source row s for the strip. Bilinear values keep 8
        // fraction bits and bicubic ones 7, and the vertical steps below depend on those scales.
        const auto fill = [&](int32 s, int32* values) {
            const uint8* line = plane.source + s * rowBytes;
            for (int32 c = 0; c < n; ++c) {
                const int32* at = columnAt[c];
                const int32 fx = fraction[c];
                if (method == methodBilinear)
                    values[c] = line[at[0]] * (256 - fx) + line[at[1]] * fx;
                else
                    values[c] = CubicLine(line, at, cubic.w[fx]);
            }
        };
        for (int32 r = 0; r < rows; ++r) {
            uint8* out = destination + r * destinationRowBytes + c0 * destinationColumnBytes;
            const int32 y = rowPositions[r];
            if (method == methodNearest) {
                const uint8* line = plane.source + Clamp((y >> 16) + ((y >> 15) & 1), plane.lastRow) * rowBytes;
                for (int32 c = 0; c < n; ++c, out += destinationColumnBytes)
                    *out = line[columnAt[c][0]];
                continue;
            }
            const int32 row = y >> 16, fy = ((y & 0xFFFF) + 0x80) >> 8;
            if (method == methodBilinear) {
                // Both rows are named before either lookup, so fetching the lower one can't evict
                // the upper one still in use. Past an edge the two are the same row and share a
                // slot.
                const int32 needed[2] = {Clamp(row, plane.lastRow), Clamp(row + 1, plane.lastRow)};
                const int32* upper = CachedLine(cache, needed[0], needed, 2, fill);
                const int32* lower = CachedLine(cache, needed[1], needed, 2, fill);
                for (int32 c = 0; c < n; ++c, out += destinationColumnBytes)
                    *out = (uint8)((upper[c] * (256 - fy) + lower[c] * fy + 0x8000) >> 16);
                continue;
            }
            if (fy == 0 || fy == fractionSteps) {
                // A position on a row needs one pass, weighted as in the single-line branch of
                // Plane::Bicubic.
                const int32 needed[1] = {Clamp(fy == 0 ? row : row + 1, plane.lastRow)};
                const int32* line = CachedLine(cache, needed[0], needed, 1, fill);
                for (int32 c = 0; c < n; ++c, out += destinationColumnBytes)
                    *out = ClampByte((line[c] * 16384 + (1 << 20)) >> 21);
                continue;
            }
            const int16* wy = cubic.w[fy];
            int32 needed[4];
            for (int j = 0; j < 4; ++j)
                needed[j] = Clamp(row - 1 + j, plane.lastRow);
            const int32* lines[4];
            // The four pointers stay valid together because the whole needed list is passed to
            // each lookup.
            for (int j = 0; j < 4; ++j)
                lines[j] = CachedLine(cache, needed[j], needed, 4, fill);
            int32 c = 0;
            for (; c + 4 <= n; c += 4, out += 4 * destinationColumnBytes) {   // four columns in the lanes
                // Unaligned loads, as the cached int32 values are not declared with 16-byte
                // alignment.
                const __m128i passes[4] = {
                    _mm_loadu_si128((const __m128i*)(lines[0] + c)), _mm_loadu_si128((const __m128i*)(lines[1] + c)),
                    _mm_loadu_si128((const __m128i*)(lines[2] + c)), _mm_loadu_si128((const __m128i*)(lines[3] + c)),
                };
                // The four results are adjacent bytes, while the destination columns are
                // destinationColumnBytes apart, so they go through a small buffer.
                uint8 bytes[4];
                StoreBytes(CubicColumn(passes, wy), bytes, 4);
                for (int k = 0; k < 4; ++k)
                    out[k * destinationColumnBytes] = bytes[k];
            }
            // Takes the columns left over after groups of four, at most three, with the same
            // arithmetic: a strip of 130 - 128 = 2 columns is done entirely here.
            for (; c < n; ++c, out += destinationColumnBytes) {
                const int32 total = wy[0] * lines[0][c] + wy[1] * lines[1][c] + wy[2] * lines[2][c] +
                                    wy[3] * lines[3][c];
                *out = ClampByte((total + (1 << 20)) >> 21);
            }
        }
    }
}

} // namespace

// Resamples one plane at a (row, column) pair per output pixel. The pairs use the coordinate
// system in which the first source pixel is at (sourceTop, sourceLeft), and positions outside
// repeat the edge. Missing pointers or empty sizes leave the destination untouched, without an
// error.
PLUGIN_API void PIAPI Interpolate2D(FilterRecord*, const Fixed* coords, const uint8* source, uint8* destination,
    int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes,
    int32 destinationColumnBytes, int32 sourceRows, int32 sourceColumns, int32 sourceTop, int32 sourceLeft,
    int16 interpolation)
{
    if (!coords || !source || !destination || rows <= 0 || columns <= 0 || sourceRows <= 0 || sourceColumns <= 0)
        return;
    const Plane plane = {source, sourceRowBytes, sourceColumnBytes, sourceRows - 1, sourceColumns - 1};
    const PairPositions positions = {coords, OriginOf(sourceTop), OriginOf(sourceLeft)};
    Dispatch(MethodOf(interpolation), plane, positions, destination, rows, columns, destinationRowBytes,
             destinationColumnBytes);
}

// Resamples along rows only: output row r reads source row r, so the source must have at least
// rows rows. columnsPerPixel holds rows * columns positions, measured in the coordinates where the
// first source column is sourceLeft.
PLUGIN_API void PIAPI Interpolate1D(FilterRecord*, const Fixed* columnsPerPixel, const uint8* source,
    uint8* destination, int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes,
    int32 destinationRowBytes, int32 destinationColumnBytes, int32 sourceColumns, int32 sourceLeft,
    int16 interpolation)
{
    if (!columnsPerPixel || !source || !destination || rows <= 0 || columns <= 0 || sourceColumns <= 0)
        return;
    // Each output row reads only its own source row: the plane is that row.
    const Method method = MethodOf(interpolation);
    const ColumnPositions positions = {columnsPerPixel, OriginOf(sourceLeft)};
    for (int32 r = 0; r < rows; ++r) {
        // Row stride 0 makes rows 0..3 the same row, so the in-bounds paths apply.
        const Plane row = {source + r * sourceRowBytes, 0, sourceColumnBytes, 3, sourceColumns - 1};
        // Resample counts its pixels from 0 on each call, so the coordinates are moved ahead by
        // one row's worth here.
        const ColumnPositions rowPositions = {positions.coords + r * columns, positions.left};
        Dispatch(method, row, rowPositions, destination + r * destinationRowBytes, 1, columns, 0,
                 destinationColumnBytes);
    }
}

// Interpolate2D for several interleaved planes sharing a position, always with repeated edges.
// Plane k is read from byte k of a source pixel and written to byte k of an output pixel.
PLUGIN_API void PIAPI Interpolate2DPlanes(FilterRecord*, const Fixed* coords, const uint8* source,
    uint8* destination, int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes,
    int32 destinationRowBytes, int32 destinationColumnBytes, int32 planes, int32 sourceRows, int32 sourceColumns,
    int32 sourceTop, int32 sourceLeft, int16 interpolation)
{
    if (!coords || !source || !destination || rows <= 0 || columns <= 0 || planes <= 0 || sourceRows <= 0 ||
        sourceColumns <= 0)
        return;
    const Plane plane = {source, sourceRowBytes, sourceColumnBytes, sourceRows - 1, sourceColumns - 1};
    const PairPositions positions = {coords, OriginOf(sourceTop), OriginOf(sourceLeft)};
    WithMethod(MethodOf(interpolation), [&](auto m) {
        ResamplePlanes<decltype(m)::value, RepeatEdges>(plane, positions, destination, rows, columns,
                                                        destinationRowBytes, destinationColumnBytes, planes);
    });
}

// Calls body with the edge policy as a type.
template <typename Body>
void WithEdges(int16 edges, Body body)
{
    // Any value other than edgeWrap repeats the edge pixels.
    if (edges == edgeWrap)
        body(WrapEdges());
    else
        body(RepeatEdges());
}

PLUGIN_API void PIAPI Interpolate2DEdges(FilterRecord*, const Fixed* coords, const uint8* source,
    uint8* destination, int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes,
    int32 destinationRowBytes, int32 destinationColumnBytes, int32 planes, int32 sourceRows, int32 sourceColumns,
    int16 interpolation, int16 edges)
{
    if (!coords || !source || !destination || rows <= 0 || columns <= 0 || planes <= 0 || sourceRows <= 0 ||
        sourceColumns <= 0)
        return;
    const Plane plane = {source, sourceRowBytes, sourceColumnBytes, sourceRows - 1, sourceColumns - 1};
    // Zero origins leave the coordinates as given, so here they count from the first source pixel.
    const PairPositions positions = {coords, 0, 0};
    WithMethod(MethodOf(interpolation), [&](auto m) {
        WithEdges(edges, [&](auto e) {
            ResamplePlanes<decltype(m)::value, decltype(e)>(plane, positions, destination, rows, columns,
                                                             destinationRowBytes, destinationColumnBytes, planes);
        });
    });
}

// The one-axis version with a choice of edges. The policy matters only for columns, since output
// row r sits exactly on source row r.
PLUGIN_API void PIAPI Interpolate1DEdges(FilterRecord*, const Fixed* columnsPerPixel, const uint8* source,
    uint8* destination, int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes,
    int32 destinationRowBytes, int32 destinationColumnBytes, int32 planes, int32 sourceColumns,
    int16 interpolation, int16 edges)
{
    if (!columnsPerPixel || !source || !destination || rows <= 0 || columns <= 0 || planes <= 0 ||
        sourceColumns <= 0)
        return;
    // Positions on whole rows take only their own row's taps: rows of
    // weight 0 are read, never added.
    const Plane plane = {source, sourceRowBytes, sourceColumnBytes, rows - 1, sourceColumns - 1};
    const RowPositions positions = {columnsPerPixel};
    WithMethod(MethodOf(interpolation), [&](auto m) {
        WithEdges(edges, [&](auto e) {
            ResamplePlanes<decltype(m)::value, decltype(e)>(plane, positions, destination, rows, columns,
                                                             destinationRowBytes, destinationColumnBytes, planes);
        });
    });
}

// For positions that form a grid: rows row positions and columns column positions replace a pair
// per pixel. They count from the first source pixel, edges are repeated, and one plane is written
// per call, with the rounding of Interpolate2D.
PLUGIN_API void PIAPI InterpolateGrid(FilterRecord*, const Fixed* rowPositions, const Fixed* columnPositions,
    const uint8* source, uint8* destination, int32 rows, int32 columns, int32 sourceRowBytes,
    int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes, int32 sourceRows,
    int32 sourceColumns, int16 interpolation)
{
    if (!rowPositions || !columnPositions || !source || !destination || rows <= 0 || columns <= 0 ||
        sourceRows <= 0 || sourceColumns <= 0)
        return;
    const Plane plane = {source, sourceRowBytes, sourceColumnBytes, sourceRows - 1, sourceColumns - 1};
    WithMethod(MethodOf(interpolation), [&](auto m) {
        ResampleGrid<decltype(m)::value>(plane, rowPositions, columnPositions, destination, rows, columns,
                                         destinationRowBytes, destinationColumnBytes);
    });
}
