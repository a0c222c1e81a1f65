#include "host/RoutineTables.h"

#include <cstring>

#include <emmintrin.h>

#include "kits/histogram/WeightedHistogram.h"
#include "kits/resample/MultiplyTables.h"

namespace {

// A slot the host's operations do not use yet: does nothing.
uint32 PIAPI HostIdleRoutine() { return 0; }
// core 11: the host is idle (no band of a split in progress).
uint32 PIAPI HostIdleTest() { return 1; }

Handle gKernel = nullptr;
uint32* gHistogram = nullptr;

uint32 PIAPI HostKernelSetup(uint32, uint32 kernel, uint32, uint32)
{
    gKernel = (Handle)kernel;
    return 0;
}

// Columns at a time: the row's sums stay in the cache.
constexpr int32 kSumChunk = 2048;

uint32 PIAPI HostKernelRows(uint32 source, uint32 destination, uint32 rowWord, uint32 widthWord, uint32 sourceWord,
                            uint32 destinationWord)
{
    KernelOffsetTable* kernel = gKernel ? (KernelOffsetTable*)*gKernel : nullptr;
    const int32 rows = (int16)rowWord, width = (int16)widthWord;
    const int32 sourceStride = (int16)sourceWord, destinationStride = (int16)destinationWord;
    if (!kernel || kernel->divisor <= 0)
        return 0;
    if (kernel->stride != sourceStride) {
        for (int32 e = 0; e <= kernel->last; ++e)
            kernel->entries[e].offset = kernel->entries[e].row * sourceStride + kernel->entries[e].column;
        kernel->stride = sourceStride;
    }
    const int32 divisor = kernel->divisor, start = kernel->bias * divisor + divisor / 2;
    const float reciprocal = 1.0f / (float)divisor;
    int32 sums[kSumChunk];
    for (int32 y = 0; y < rows; ++y) {
        const uint8* in = (const uint8*)source + y * sourceStride;
        uint8* out = (uint8*)destination + y * destinationStride;
        for (int32 x0 = 0; x0 < width; x0 += kSumChunk) {
            const int32 n = width - x0 < kSumChunk ? width - x0 : kSumChunk;
            for (int32 x = 0; x < n; ++x)
                sums[x] = start;
            for (int32 e = 0; e <= kernel->last; ++e) {
                const int32 weight = kernel->entries[e].weight;
                const uint8* tap = in + x0 + kernel->entries[e].offset;
                if (weight == 1)
                    for (int32 x = 0; x < n; ++x)
                        sums[x] += tap[x];
                else
                    for (int32 x = 0; x < n; ++x)
                        sums[x] += weight * tap[x];
            }
            for (int32 x = 0; x < n; ++x) {
                // The quotient from the reciprocal, then made exact.
                const int32 sum = sums[x] < 0 ? 0 : sums[x];
                int32 v = (int32)(sum * reciprocal);
                while ((v + 1) * divisor <= sum)
                    ++v;
                while (v * divisor > sum)
                    --v;
                out[x0 + x] = (uint8)(v > 255 ? 255 : v);
            }
        }
    }
    return 0;
}

uint32 PIAPI HostHistogramSetup(uint32 counts)
{
    gHistogram = (uint32*)counts;
    return 0;
}

uint32 PIAPI HostHistogramRows(uint32 a, uint32 b, uint32 c, uint32 weight, uint32 mask, uint32 rows, uint32 columns,
                               uint32 planeStride, uint32 maskStride, uint32 threshold)
{
    if (!gHistogram)
        return 0;
    WeightedHistogramRows h;
    h.planes[0] = (const uint8*)a;
    h.planes[1] = (const uint8*)b;
    h.planes[2] = (const uint8*)c;
    h.planes[3] = (const uint8*)weight;
    h.mask = (const uint8*)mask;
    h.rows = (int16)rows;
    h.columns = (int16)columns;
    h.planeStride = (int16)planeStride;
    h.maskStride = (int16)maskStride;
    h.threshold = (int16)threshold;
    CountWeightedHistogram(h, gHistogram);
    return 0;
}

uint32 PIAPI HostMultiplyTables(uint32 n, uint32 weights, uint32 tables)
{
    BuildMultiplyTables((int16)n, (const int16*)weights, (uint32*)tables, kMultiplyBias, (int16)n);
    return 0;
}

// A sum of the taps' products in 16.16 with its half: the byte it rounds to.
inline uint8 SumToByte(uint32 sum)
{
    const int32 v = (int32)sum >> 16;
    return (uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Most taps the vector forms take (a reduction to a third with Lanczos 3
// needs 18); more go through the tables' products one by one.
constexpr int32 kVectorTaps = 32;

// The multiply tables of one pass as 16-bit weights and a constant a phase.
// Where every table holds base + v x step (32-bit values that wrap) with
// step four times a 16-bit weight, as slot 4 builds them, a sum of products
// equals the phase's bases + 4 x the bytes' weighted sum, exactly in 32-bit
// wrapping arithmetic: the vector forms compute that. Weights of taps past
// the last are 0, so a vector may read beyond them.
struct LinearTaps {
    alignas(16) int16 weights[kMultiplyTablesPerEntry][kVectorTaps];
    uint32 bases[kMultiplyTablesPerEntry];
};

// False where a table is not such a line or the taps too many: the passes
// then add the products themselves.
bool ReadLinearTaps(const uint32* tables, int32 taps, LinearTaps& linear)
{
    if (taps < 1 || taps > kVectorTaps)
        return false;
    std::memset(&linear, 0, sizeof linear);
    for (int32 r = 0; r < taps; ++r)
        for (int32 k = 0; k < kMultiplyTablesPerEntry; ++k) {
            const uint32* products = tables + r * kMultiplyEntryWords + k * 256;
            const uint32 base = products[0], step = products[1] - base;
            const int32 weight = (int32)step / 4;
            if (step % 4 != 0 || weight < -32768 || weight > 32767)
                return false;
            for (uint32 v = 0, value = base; v < 256; ++v, value += step)
                if (products[v] != value)
                    return false;
            linear.weights[k][r] = (int16)weight;
            linear.bases[k] += base;
        }
    return true;
}

// Four 32-bit lanes' sums of four vectors, one a lane.
inline __m128i LaneSums(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Weighted sums of bytes in 32-bit lanes as the 16.16 sums of their
// products, (4 x weighted sum + bases), and their whole parts, which packing
// with saturation then clamps to bytes as SumToByte does.
inline __m128i WholeParts(__m128i weighted, __m128i bases)
{
    return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(weighted, 2), bases), 16);
}

// One row of the horizontal pass through the tables: each output pixel's
// Planes bytes summed over its taps from one offset a tap, the tap's
// products at the pixel's phase. Taps 0: a count known only at run time.
template <int32 Planes, int32 Taps>
void ResampleRow(const uint8* in, uint8* out, int32 width, const int32* offsets, const uint8* phases,
                 const uint32* tables, int32 taps)
{
    if (Taps)
        taps = Taps;
    for (int32 x = 0; x < width; ++x, offsets += taps, out += Planes) {
        const uint32* phase = tables + phases[x] * 256;
        // One register for the phase's tables, each tap's a fixed distance
        // from it (the compiler would otherwise keep a register a tap).
        __asm__("" : "+r"(phase));
        uint32 sums[Planes] = {};
#pragma GCC unroll 12
        for (int32 r = 0; r < taps; ++r) {
            const uint8* pixel = in + offsets[r];
            const uint32* products = phase + r * kMultiplyEntryWords;
            for (int32 p = 0; p < Planes; ++p)
                sums[p] += products[pixel[p]];
        }
        for (int32 p = 0; p < Planes; ++p)
            out[p] = SumToByte(sums[p]);
    }
}

// Any other number of interleaved planes: a plane at a time.
void ResampleRowPlanes(const uint8* in, uint8* out, int32 width, const int32* offsets, const uint8* phases,
                       const uint32* tables, int32 taps, int32 planes)
{
    for (int32 x = 0; x < width; ++x, offsets += taps, out += planes) {
        const uint32* phase = tables + phases[x] * 256;
        for (int32 p = 0; p < planes; ++p) {
            uint32 sum = 0;
            for (int32 r = 0; r < taps; ++r)
                sum += phase[r * kMultiplyEntryWords + in[offsets[r] + p]];
            out[p] = SumToByte(sum);
        }
    }
}

typedef void (*ResampleRowFunction)(const uint8*, uint8*, int32, const int32*, const uint8*, const uint32*, int32);

// The row routine for planes and taps: the tap loop unrolled for the counts
// the kernels give at common scales, the plane loop for 1, 3 and 4 planes;
// null for other planes (ResampleRowPlanes).
template <int32 Planes>
ResampleRowFunction ResampleRowFor(int32 taps)
{
    switch (taps) {
    case 4: return &ResampleRow<Planes, 4>;
    case 6: return &ResampleRow<Planes, 6>;
    case 8: return &ResampleRow<Planes, 8>;
    case 12: return &ResampleRow<Planes, 12>;
    default: return &ResampleRow<Planes, 0>;
    }
}

ResampleRowFunction ResampleRowFor(int32 planes, int32 taps)
{
    return planes == 3   ? ResampleRowFor<3>(taps)
           : planes == 1 ? ResampleRowFor<1>(taps)
           : planes == 4 ? ResampleRowFor<4>(taps)
                         : nullptr;
}

// Columns x0..x1-1 of one row through the tables.
void ResampleColumnsOfRow(ResampleRowFunction row, const uint8* in, uint8* out, int32 x0, int32 x1,
                          const ResamplePass& pass, const uint32* tables)
{
    const int32 taps = pass.taps, planes = pass.planes;
    if (x1 <= x0)
        return;
    const int32* offsets = pass.tapOffsets + (size_t)x0 * taps;
    if (row)
        row(in, out + x0 * planes, x1 - x0, offsets, pass.phases + x0, tables, taps);
    else
        ResampleRowPlanes(in, out + x0 * planes, x1 - x0, offsets, pass.phases + x0, tables, taps, planes);
}

// The horizontal pass's rows split into planes, each with room for a
// vector's reach past its last column: within a 16-bit stride.
constexpr int32 kPlanarBytes = 32768 + 4 * kVectorTaps;

// columns pixels of Planes interleaved bytes into planes planeBytes apart.
template <int32 Planes>
inline void SplitPlanes(const uint8* from, int32 columns, uint8* planes, int32 planeBytes)
{
    uint8* to[Planes];
    for (int32 p = 0; p < Planes; ++p)
        to[p] = planes + p * planeBytes;
    int32 c = 0;
    if (Planes == 3)
        // Four pixels from three words: r0 g0 b0 r1, g1 b1 r2 g2, b2 r3 g3 b3.
        for (; c + 4 <= columns; c += 4, from += 12) {
            uint32 w[3];
            std::memcpy(w, from, 12);
            const uint32 r = (w[0] & 0xFF) | (w[0] >> 24) << 8 | (w[1] >> 16 & 0xFF) << 16 | (w[2] >> 8 & 0xFF) << 24;
            const uint32 g = (w[0] >> 8 & 0xFF) | (w[1] & 0xFF) << 8 | (w[1] >> 24) << 16 | (w[2] >> 16 & 0xFF) << 24;
            const uint32 b = (w[0] >> 16 & 0xFF) | (w[1] >> 8 & 0xFF) << 8 | (w[2] & 0xFF) << 16 | (w[2] >> 24) << 24;
            std::memcpy(to[0] + c, &r, 4);
            std::memcpy(to[1] + c, &g, 4);
            std::memcpy(to[2] + c, &b, 4);
        }
    for (; c < columns; ++c, from += Planes)
        for (int32 p = 0; p < Planes; ++p)
            to[p][c] = from[p];
}

// The horizontal pass in vectors over the columns whose taps are whole runs
// of neighbouring pixels (all but a few at the edges; those through the
// tables): each row's pixels split into planes, the weighted sums of four
// pixels' bytes at a time, each over Chunks x 8 taps of one plane. False,
// having done nothing, where the columns do not allow it.
template <int32 Planes, int32 Chunks>
bool ResampleRowsVector(const uint8* source, uint8* destination, int32 rows, int32 width, const ResamplePass& pass,
                        int32 sourceStride, int32 destinationStride, const uint32* tables, const LinearTaps& linear)
{
    const int32 taps = pass.taps;
    auto whole = [&](int32 x) {
        const int32* offsets = pass.tapOffsets + (size_t)x * taps;
        if (offsets[0] < 0 || offsets[0] % Planes != 0)
            return false;
        for (int32 r = 1; r < taps; ++r)
            if (offsets[r] != offsets[0] + r * Planes)
                return false;
        return true;
    };
    int32 x0 = 0;
    while (x0 < width && !whole(x0))
        ++x0;
    int32 x1 = x0, lowest = 0x7FFFFFFF, highest = 0;
    for (; x1 < width && whole(x1); ++x1) {
        const int32 column = pass.tapOffsets[(size_t)x1 * taps] / Planes;
        lowest = column < lowest ? column : lowest;
        highest = column > highest ? column : highest;
    }
    if (x1 - x0 < 4)
        return false;
    // Each plane's row of columns lowest..highest + taps - 1, then zeros
    // for the vectors that reach past the last tap.
    const int32 columns = highest + taps - lowest, planeBytes = columns + Chunks * 8;
    if ((int64_t)planeBytes * Planes > kPlanarBytes)
        return false;
    alignas(16) uint8 planar[kPlanarBytes];
    std::memset(planar, 0, (size_t)planeBytes * Planes);
    const ResampleRowFunction row = ResampleRowFor(Planes, taps);
    const __m128i zero = _mm_setzero_si128();
    // Four pixels at a time, Planes vectors of four bytes; the last few
    // pixels through the tables.
    const int32 vectorEnd = x0 + (x1 - x0) / 4 * 4;
    for (int32 y = 0; y < rows; ++y) {
        const uint8* in = source + y * sourceStride;
        uint8* out = destination + y * destinationStride;
        SplitPlanes<Planes>(in + lowest * Planes, columns, planar, planeBytes);
        for (int32 x = x0; x < vectorEnd; x += 4) {
            __m128i lanes[4 * Planes];
            uint32 bases[4 * Planes];
            for (int32 i = 0; i < 4; ++i) {
                const int32 phase = pass.phases[x + i];
                const uint8* bytes = planar + (pass.tapOffsets[(size_t)(x + i) * taps] / Planes - lowest);
                const __m128i* weights = (const __m128i*)linear.weights[phase];
                for (int32 p = 0; p < Planes; ++p, bytes += planeBytes) {
                    // Sixteen bytes a load, the last eight alone.
                    __m128i sum = zero;
                    for (int32 c = 0; c + 1 < Chunks; c += 2) {
                        const __m128i v = _mm_loadu_si128((const __m128i*)(bytes + 8 * c));
                        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights[c]));
                        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights[c + 1]));
                    }
                    if (Chunks % 2) {
                        const __m128i v = _mm_loadl_epi64((const __m128i*)(bytes + 8 * (Chunks - 1)));
                        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights[Chunks - 1]));
                    }
                    lanes[i * Planes + p] = sum;
                    bases[i * Planes + p] = linear.bases[phase];
                }
            }
            for (int32 g = 0; g < Planes; ++g) {
                const __m128i* four = lanes + 4 * g;
                const uint32* b = bases + 4 * g;
                const __m128i sums = LaneSums(four[0], four[1], four[2], four[3]);
                const __m128i words = _mm_packs_epi32(
                    WholeParts(sums, _mm_set_epi32((int)b[3], (int)b[2], (int)b[1], (int)b[0])), zero);
                const uint32 bytes = (uint32)_mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
                std::memcpy(out + x * Planes + 4 * g, &bytes, 4);
            }
        }
        ResampleColumnsOfRow(row, in, out, vectorEnd, x1, pass, tables);
        ResampleColumnsOfRow(row, in, out, 0, x0, pass, tables);
        ResampleColumnsOfRow(row, in, out, x1, width, pass, tables);
    }
    return true;
}

typedef bool (*ResampleRowsVectorFunction)(const uint8*, uint8*, int32, int32, const ResamplePass&, int32, int32,
                                           const uint32*, const LinearTaps&);

// The vector form for taps of at most kVectorTaps, 8 a chunk.
template <int32 Planes>
ResampleRowsVectorFunction ResampleRowsVectorFor(int32 taps)
{
    static const ResampleRowsVectorFunction byChunks[] = {
        &ResampleRowsVector<Planes, 1>, &ResampleRowsVector<Planes, 2>, &ResampleRowsVector<Planes, 3>,
        &ResampleRowsVector<Planes, 4>};
    static_assert(sizeof byChunks / sizeof byChunks[0] * 8 == kVectorTaps, "a form for every chunk count");
    return byChunks[(taps + 7) / 8 - 1];
}

// The passes keep vectors on the stack; a caller (a module's thread) may
// hand over a stack aligned to 4 bytes only.
__attribute__((force_align_arg_pointer)) uint32 PIAPI HostResampleRows(uint32 source, uint32 destination,
                                                                       uint32 rowWord, uint32 widthWord,
                                                                       uint32 passWord, uint32 sourceWord,
                                                                       uint32 destinationWord, uint32 tablesWord)
{
    const ResamplePass& pass = *(const ResamplePass*)passWord;
    const uint32* tables = (const uint32*)tablesWord;
    const int32 rows = (int16)rowWord, width = (int16)widthWord, planes = pass.planes;
    const int32 sourceStride = (int16)sourceWord, destinationStride = (int16)destinationWord;
    const uint8* in = (const uint8*)source;
    uint8* out = (uint8*)destination;
    if (rows <= 0 || width <= 0 || pass.taps <= 0)
        return 0;
    LinearTaps linear;
    if ((planes == 1 || planes == 3 || planes == 4) && ReadLinearTaps(tables, pass.taps, linear)) {
        const ResampleRowsVectorFunction vectors = planes == 3   ? ResampleRowsVectorFor<3>(pass.taps)
                                                   : planes == 1 ? ResampleRowsVectorFor<1>(pass.taps)
                                                                 : ResampleRowsVectorFor<4>(pass.taps);
        if (vectors(in, out, rows, width, pass, sourceStride, destinationStride, tables, linear))
            return 0;
    }
    const ResampleRowFunction row = ResampleRowFor(planes, pass.taps);
    for (int32 y = 0; y < rows; ++y)
        ResampleColumnsOfRow(row, in + y * sourceStride, out + y * destinationStride, 0, width, pass, tables);
    return 0;
}

// Bytes of a row at a time in the vertical pass through the tables: the
// taps' stretches of their rows, the sums and the tables of one phase stay
// in the first-level cache.
constexpr int32 kColumnChunk = 1024;
// Taps whose rows the vertical pass holds (a reduction to 1/64 with
// Lanczos 3 needs 384).
constexpr int32 kMostTapRows = 512;

// Bytes x0..x1-1 of one output row through the tables, from the taps' rows.
void ResampleBytesByLookup(const uint8* const* rows, int32 taps, const uint32* phase, uint8* out, int32 x0, int32 x1)
{
    uint32 sums[kColumnChunk];
    for (; x0 < x1; x0 += kColumnChunk) {
        const int32 n = x1 - x0 < kColumnChunk ? x1 - x0 : kColumnChunk;
        // Four taps at a time into the sums, the last four (or fewer)
        // straight into the bytes.
        int32 r = 0;
        for (; r + 4 < taps; r += 4) {
            const uint8 *a = rows[r] + x0, *b = rows[r + 1] + x0, *c = rows[r + 2] + x0, *d = rows[r + 3] + x0;
            const uint32* products = phase + r * kMultiplyEntryWords;
            if (r == 0)
                for (int32 x = 0; x < n; ++x)
                    sums[x] = products[a[x]] + products[kMultiplyEntryWords + b[x]] +
                              products[2 * kMultiplyEntryWords + c[x]] + products[3 * kMultiplyEntryWords + d[x]];
            else
                for (int32 x = 0; x < n; ++x)
                    sums[x] += products[a[x]] + products[kMultiplyEntryWords + b[x]] +
                               products[2 * kMultiplyEntryWords + c[x]] + products[3 * kMultiplyEntryWords + d[x]];
        }
        if (r == 0)
            for (int32 x = 0; x < n; ++x)
                sums[x] = 0;
        const uint32* products = phase + r * kMultiplyEntryWords;
        uint8* to = out + x0;
        const uint8* a = rows[r] + x0;
        switch (taps - r) {
        case 4: {
            const uint8 *b = rows[r + 1] + x0, *c = rows[r + 2] + x0, *d = rows[r + 3] + x0;
            for (int32 x = 0; x < n; ++x)
                to[x] = SumToByte(sums[x] + products[a[x]] + products[kMultiplyEntryWords + b[x]] +
                                  products[2 * kMultiplyEntryWords + c[x]] + products[3 * kMultiplyEntryWords + d[x]]);
            break;
        }
        case 3: {
            const uint8 *b = rows[r + 1] + x0, *c = rows[r + 2] + x0;
            for (int32 x = 0; x < n; ++x)
                to[x] = SumToByte(sums[x] + products[a[x]] + products[kMultiplyEntryWords + b[x]] +
                                  products[2 * kMultiplyEntryWords + c[x]]);
            break;
        }
        case 2: {
            const uint8* b = rows[r + 1] + x0;
            for (int32 x = 0; x < n; ++x)
                to[x] = SumToByte(sums[x] + products[a[x]] + products[kMultiplyEntryWords + b[x]]);
            break;
        }
        default:
            for (int32 x = 0; x < n; ++x)
                to[x] = SumToByte(sums[x] + products[a[x]]);
        }
    }
}

// Sixteen bytes of one output row in vectors: the taps' rows two at a time,
// their bytes interleaved, each pair's weights in every 32-bit lane.
inline void ResampleSixteen(const uint8* const* rows, const __m128i* pairs, int32 pairCount, __m128i bases,
                            uint8* out, int32 x)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int32 i = 0; i < pairCount; ++i) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(rows[2 * i] + x));
        const __m128i b = _mm_loadu_si128((const __m128i*)(rows[2 * i + 1] + x));
        const __m128i low = _mm_unpacklo_epi8(a, b), high = _mm_unpackhi_epi8(a, b);
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), pairs[i]));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), pairs[i]));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), pairs[i]));
        s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), pairs[i]));
    }
    const __m128i words0 = _mm_packs_epi32(WholeParts(s0, bases), WholeParts(s1, bases));
    const __m128i words1 = _mm_packs_epi32(WholeParts(s2, bases), WholeParts(s3, bases));
    _mm_storeu_si128((__m128i*)(out + x), _mm_packus_epi16(words0, words1));
}

__attribute__((force_align_arg_pointer)) uint32 PIAPI HostResampleColumns(uint32 source, uint32 destination,
                                                                          uint32 rowWord, uint32 bytesWord,
                                                                          uint32 sourceWord, uint32 tapsWord,
                                                                          uint32 firstRows, uint32 passWord, uint32,
                                                                          uint32 destinationWord, uint32 tablesWord,
                                                                          uint32)
{
    const ResamplePass& pass = *(const ResamplePass*)passWord;
    const uint32* tables = (const uint32*)tablesWord;
    const int32 rows = (int16)rowWord, bytes = (int16)bytesWord, taps = (int16)tapsWord;
    const int32 sourceStride = (int16)sourceWord, destinationStride = (int16)destinationWord;
    const int16* first = (const int16*)firstRows;
    if (taps <= 0 || bytes <= 0)
        return 0;
    LinearTaps linear;
    const bool vectors = bytes >= 16 && ReadLinearTaps(tables, taps, linear);
    // The taps' rows of one output row (edges repeated); one more than an odd
    // count, weighted 0, so the rows go in pairs.
    const uint8* tapRows[kMostTapRows + 1];
    alignas(16) __m128i pairs[kVectorTaps / 2];
    for (int32 y = 0; y < rows; ++y) {
        // The band's rows are known only by where their entries lie.
        const int32 phase = pass.phases[first + y - pass.firstRowsBase];
        uint8* out = (uint8*)destination + y * destinationStride;
        auto rowOf = [&](int32 r) {
            int32 row = first[y] + r;
            row = row < 0 ? 0 : row > pass.lastRow ? pass.lastRow : row;
            return (const uint8*)source + row * sourceStride;
        };
        if (taps > kMostTapRows) {
            // Every tap's row found as it comes.
            uint32 sums[kColumnChunk];
            const uint32* products = tables + phase * 256;
            for (int32 x0 = 0; x0 < bytes; x0 += kColumnChunk) {
                const int32 n = bytes - x0 < kColumnChunk ? bytes - x0 : kColumnChunk;
                for (int32 x = 0; x < n; ++x)
                    sums[x] = 0;
                for (int32 r = 0; r < taps; ++r) {
                    const uint8* in = rowOf(r) + x0;
                    for (int32 x = 0; x < n; ++x)
                        sums[x] += products[r * kMultiplyEntryWords + in[x]];
                }
                for (int32 x = 0; x < n; ++x)
                    out[x0 + x] = SumToByte(sums[x]);
            }
            continue;
        }
        for (int32 r = 0; r < taps; ++r)
            tapRows[r] = rowOf(r);
        tapRows[taps] = tapRows[taps - 1];
        if (!vectors) {
            ResampleBytesByLookup(tapRows, taps, tables + phase * 256, out, 0, bytes);
            continue;
        }
        const int16* weights = linear.weights[phase];
        const int32 pairCount = (taps + 1) / 2;
        for (int32 i = 0; i < pairCount; ++i)
            pairs[i] = _mm_set1_epi32((int)((uint16)weights[2 * i] | (uint32)(uint16)weights[2 * i + 1] << 16));
        const __m128i bases = _mm_set1_epi32((int)linear.bases[phase]);
        for (int32 x = 0; x + 16 <= bytes; x += 16)
            ResampleSixteen(tapRows, pairs, pairCount, bases, out, x);
        // The last few bytes: the row's last sixteen again (the same values).
        if (bytes % 16)
            ResampleSixteen(tapRows, pairs, pairCount, bases, out, bytes - 16);
    }
    return 0;
}

// The layer over the plane: (layer x a + plane x (255 - a)) / 255, rounded.
uint32 PIAPI HostBlendRows(uint32 base, uint32 layer, uint32 alpha, uint32 rowWord, uint32 widthWord,
                           uint32 baseWord, uint32 layerWord, uint32 alphaWord)
{
    const int32 rows = (int16)rowWord, width = (int16)widthWord;
    const int32 baseStride = (int16)baseWord, layerStride = (int16)layerWord, alphaStride = (int16)alphaWord;
    for (int32 y = 0; y < rows; ++y) {
        uint8* d = (uint8*)base + y * baseStride;
        const uint8* s = (const uint8*)layer + y * layerStride;
        const uint8* a = (const uint8*)alpha + y * alphaStride;
        for (int32 x = 0; x < width; ++x) {
            const uint32 sa = a[x], da = 255 - sa;
            for (int c = 0; c < 3; ++c)
                d[3 * x + c] = (uint8)((s[3 * x + c] * sa + d[3 * x + c] * da + 127) / 255);
        }
    }
    return 0;
}

// The layer's pixels over the base's, both RGBA: alpha sa + da (1 - sa),
// colours weighted by sa and by the base's share.
uint32 PIAPI HostBlendRecord(uint32 recordWord)
{
    const BlendRecord& r = *(const BlendRecord*)recordWord;
    const int32 width = (int32)r.first;
    for (int32 y = 0; y < r.rows; ++y) {
        const uint8* s = r.areaA + y * r.strideA;
        uint8* d = r.areaB + y * r.strideB;
        for (int32 x = 0; x < width; ++x, s += 4, d += 4) {
            const uint32 sa = s[3];
            if (sa == 255) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                continue;
            }
            if (sa == 0)
                continue;
            const uint32 da = d[3] * (255 - sa) / 255;
            const uint32 a = sa + da;
            for (int c = 0; c < 3; ++c)
                d[c] = (uint8)((s[c] * sa + d[c] * da + a / 2) / a);
            d[3] = (uint8)a;
        }
    }
    return 0;
}

uint32 PIAPI HostDitherRows(uint32 rowData, uint32 plane, uint32 rowWord, uint32 widthWord, uint32 step,
                            uint32 methodWord, uint32 strideWord)
{
    const int32 rows = (int16)rowWord, width = (int16)widthWord, stride = (int16)strideWord;
    if ((int16)methodWord == kDitherDiffusion) {
        // Floyd and Steinberg, errors in 16ths: 7 to the right, 3, 5 and 1
        // below. rowData holds two rows of width + 2 errors.
        int32* now = (int32*)rowData;
        int32* next = now + width + 2;
        for (int32 x = 0; x < 2 * (width + 2); ++x)
            now[x] = 0;
        for (int32 y = 0; y < rows; ++y) {
            uint8* p = (uint8*)plane + y * stride;
            for (int32 x = 0; x < width; ++x) {
                const int32 want = p[x] + ((now[x + 1] + 8) >> 4);
                const int32 got = want >= 128 ? 255 : 0;
                const int32 error = want - got;
                p[x] = (uint8)got;
                now[x + 2] += 7 * error;
                next[x] += 3 * error;
                next[x + 1] += 5 * error;
                next[x + 2] += error;
            }
            int32* done = now;
            now = next;
            next = done;
            for (int32 x = 0; x < width + 2; ++x)
                next[x] = 0;
        }
        return 0;
    }
    for (int32 y = 0; y < rows; ++y) {
        const uint8* thresholds = (const uint8*)rowData + y * (int32)step;
        uint8* p = (uint8*)plane + y * stride;
        for (int32 x = 0; x < width; ++x)
            p[x] = p[x] > thresholds[x & 7] ? 255 : 0;
    }
    return 0;
}

// The colour over each pixel by the mask's share (255: the colour alone).
uint32 PIAPI HostFillRows(uint32 pixels, uint32 mask, uint32 rowWord, uint32 redGreen, uint32 planes,
                          uint32 maskStride, uint32 blue, uint32 widthWord)
{
    const int32 rows = (int16)rowWord, width = (int16)widthWord, step = (int32)planes;
    const uint32 colour[3] = {redGreen & 0xFF, (redGreen >> 8) & 0xFF, blue & 0xFF};
    for (int32 y = 0; y < rows; ++y) {
        uint8* p = (uint8*)pixels + (size_t)y * step * width;
        const uint8* m = (const uint8*)mask + y * (int32)maskStride;
        for (int32 x = 0; x < width; ++x, p += step) {
            const uint32 share = m[x];
            for (int c = 0; c < 3; ++c)
                p[c] = (uint8)((colour[c] * share + p[c] * (255 - share) + 127) / 255);
        }
    }
    return 0;
}

// icc slot 6, the host's own: trilinear in the cell, every output on the
// 20-bit scale (a Lab table's a and b as 16 x the value, so that neutral
// 32768 is half scale exactly); any input space.
int32 PIAPI HostIccInterpolate(int32* values, int32 count, int32 step, const IccTable* table)
{
    const int32 n = table->channels, g = table->grid;
    if (n < 1 || g < 2 || g > 2048 || !table->entries)
        return 0;
    const int32 strides[3] = {n * g * g, n * g, n};
    const bool lab = table->output == kSpaceLab && n == 3;
    for (int32 i = 0; i < count; ++i, values += step) {
        int32 base = 0, f[3], step3[3];
        for (int k = 0; k < 3; ++k) {
            const int32 v = values[k] < 0 ? 0 : values[k] > kIccOne ? kIccOne : values[k];
            const int32 p = ((g - 1) * v + 16) >> 5;
            const int32 index = p >> 15;
            f[k] = p & 0x7FFF;
            base += index * strides[k];
            step3[k] = index < g - 1 ? strides[k] : 0;
        }
        for (int32 c = 0; c < n; ++c) {
            const uint16* e = table->entries + base + c;
            int64_t sum = 0;
            for (int corner = 0; corner < 8; ++corner) {
                int64_t w = 1;
                int32 at = 0;
                for (int k = 0; k < 3; ++k) {
                    const bool up = corner >> (2 - k) & 1;
                    w *= up ? f[k] : 32768 - f[k];
                    at += up ? step3[k] : 0;
                }
                sum += w * e[at];
            }
            const uint32 r = (uint32)((sum + ((int64_t)1 << 44)) >> 45);
            values[c] = lab && c > 0 ? IccShiftUp4((int32)r) : (int32)IccWordTo20(r);
        }
    }
    return 0;
}

struct TableSpec {
    uint32 code;
    int16 version;
    uint16 count;
};
// Codes, versions and routine counts as the host offers them.
constexpr TableSpec kSpecs[] = {
    {kTableCore, 2, 12},  {kTableFilt, 2, 73},  {kTableMemo, 2, 51},     {kTablePntg, 1, 48},
    {kTableSele, 1, 50},  {kTableBlnd, 1, 124}, {kTableRsmp, 1, 14},     {kTableDisp, 2, 30},
    {kTableConv, -508, 17}, {kTableRast, 2, 4}, {kTableIcc, 1, 11},
};
constexpr int kTables = sizeof(kSpecs) / sizeof(kSpecs[0]);
constexpr int kMostRoutines = 124;

uint32 PIAPI HostFindTable(uint32 kind, uint32 code, BottleneckEntry** entry);

struct Tables {
    void* routines[kTables][kMostRoutines];
    // The list handed to extensions, and a second one only the host's own
    // lookup (core 5) reads.
    struct {
        uint32 reserved;
        int32 count;
        BottleneckEntry entries[kTables];
    } list, hidden;

    Tables()
    {
        list.reserved = hidden.reserved = 0;
        list.count = hidden.count = kTables;
        for (int t = 0; t < kTables; ++t) {
            for (int s = 0; s < kMostRoutines; ++s)
                routines[t][s] = (void*)&HostIdleRoutine;
            list.entries[t] = {kSpecs[t].code, kSpecs[t].version, kSpecs[t].count, routines[t]};
            hidden.entries[t] = list.entries[t];
        }
        void** core = Find(kTableCore);
        core[kCoreLookupSlot] = (void*)&HostFindTable;
        core[11] = (void*)&HostIdleTest;
        void** filt = Find(kTableFilt);
        filt[kFiltKernelSetup] = (void*)&HostKernelSetup;
        filt[kFiltKernelRows] = (void*)&HostKernelRows;
        void** sele = Find(kTableSele);
        sele[kSeleHistogramSetup] = (void*)&HostHistogramSetup;
        sele[kSeleHistogramRows] = (void*)&HostHistogramRows;
        void** rsmp = Find(kTableRsmp);
        rsmp[kRsmpMultiplyTables] = (void*)&HostMultiplyTables;
        rsmp[kRsmpRows] = (void*)&HostResampleRows;
        rsmp[kRsmpColumns] = (void*)&HostResampleColumns;
        Find(kTableBlnd)[kBlndOverAlpha] = (void*)&HostBlendRows;
        Find(kTableBlnd)[kBlndOverRecord] = (void*)&HostBlendRecord;
        Find(kTableIcc)[kIccInterpolateSlot] = (void*)&HostIccInterpolate;
        Find(kTableDisp)[kDispDither] = (void*)&HostDitherRows;
        Find(kTableRast)[kRastFill] = (void*)&HostFillRows;
    }

    void** Find(uint32 code)
    {
        for (int t = 0; t < kTables; ++t)
            if (kSpecs[t].code == code)
                return routines[t];
        return nullptr;
    }
};

Tables& TheTables()
{
    static Tables tables;
    return tables;
}

uint32 PIAPI HostFindTable(uint32, uint32 code, BottleneckEntry** entry)
{
    auto& hidden = TheTables().hidden;
    for (int t = 0; t < hidden.count; ++t)
        if (hidden.entries[t].code == code) {
            *entry = &hidden.entries[t];
            return 1;
        }
    return 0;
}

}  // namespace

BottleneckList* HostBottleneckList() { return (BottleneckList*)&TheTables().list; }

void** HostRoutineTable(uint32 code) { return TheTables().Find(code); }
