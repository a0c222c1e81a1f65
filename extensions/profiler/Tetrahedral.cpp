#include "extensions/profiler/Tetrahedral.h"

#include <emmintrin.h>

#include <cstring>

namespace {

constexpr int32 kFractionOne = 32768;   // 15 fraction bits

// One pixel's cell: the base entry, the corners C1 and C2 from it, and the
// weights of C0..C3 (adding up to 32768).
struct Cell {
    uint32 base, c1, c2, c3;
    int32 w0, w1, w2, w3;
};

inline int32 Clamp20(int32 v) { return v < 0 ? 0 : v > kIccOne ? kIccOne : v; }

// An input on the last grid point has fraction 0: its axis does not step,
// so no corner lies past the grid. last = g - 1.
inline Cell Locate(const int32* in, int32 last, const uint32 strides[3])
{
    int32 f[3];
    uint32 step[3], base = 0;
    for (int k = 0; k < 3; ++k) {
        const int32 p = (last * Clamp20(in[k]) + 16) >> 5;
        const uint32 index = (uint32)p >> 15;
        f[k] = p & 0x7FFF;
        base += index * strides[k];
        step[k] = index < (uint32)last ? strides[k] : 0;
    }
    // The steps of the axes of the largest and the smallest fraction, by
    // selection (random colours would mispredict branches). Between equal
    // fractions either axis serves: the corner between them has weight 0.
    const int32 f01 = f[0] >= f[1] ? f[0] : f[1];
    const uint32 s01 = f[0] >= f[1] ? step[0] : step[1];
    const int32 fmax = f01 >= f[2] ? f01 : f[2];
    const uint32 sMax = f01 >= f[2] ? s01 : step[2];
    const int32 g01 = f[0] <= f[1] ? f[0] : f[1];
    const uint32 t01 = f[0] <= f[1] ? step[0] : step[1];
    const int32 fmin = g01 <= f[2] ? g01 : f[2];
    const uint32 sMin = g01 <= f[2] ? t01 : step[2];
    const int32 fmid = f[0] + f[1] + f[2] - fmax - fmin;
    const uint32 all = step[0] + step[1] + step[2];
    Cell c;
    c.base = base;
    c.c1 = base + sMax;
    c.c2 = base + all - sMin;
    c.c3 = base + all;
    c.w0 = kFractionOne - fmax;
    c.w1 = fmax - fmid;
    c.w2 = fmid - fmin;
    c.w3 = fmin;
    return c;
}

// Below 2^31: 65535 x 32768 + 16384 at most.
inline uint32 Blend(const uint16* e, const Cell& c, uint32 channel)
{
    return (uint32)((int32)e[c.base + channel] * c.w0 + (int32)e[c.c1 + channel] * c.w1 +
                    (int32)e[c.c2 + channel] * c.w2 + (int32)e[c.c3 + channel] * c.w3 + 16384) >>
           15;
}

// The three or four channels of one grid point in 16-bit lanes 0-3 (a
// three-channel point's lane 3 is 0: nothing past the point is read).
template <int channels>
inline __m128i Point(const uint16* p)
{
    if (channels == 4)
        return _mm_loadl_epi64((const __m128i*)p);
    int32 two;
    std::memcpy(&two, p, sizeof two);
    return _mm_insert_epi16(_mm_cvtsi32_si128(two), p[2], 2);
}

// Blend for the channels of a point at once: the unsigned 16 x 16-bit
// products from their low and high halves, summed in 32-bit lanes (the
// same sums as Blend, so the same results), then rounded and on the 20-bit
// scale.
template <int channels>
inline __m128i BlendPoints(const uint16* e, const Cell& c)
{
    const __m128i near = _mm_unpacklo_epi64(Point<channels>(e + c.base), Point<channels>(e + c.c1));
    const __m128i far = _mm_unpacklo_epi64(Point<channels>(e + c.c2), Point<channels>(e + c.c3));
    // Weights up to 32768 fit 16 unsigned bits: w0 w0 w1 w1 w2 w2 w3 w3, spread over each point's lanes.
    const __m128i w = _mm_unpacklo_epi32(_mm_cvtsi32_si128(c.w0 | c.w1 << 16), _mm_cvtsi32_si128(c.w2 | c.w3 << 16));
    const __m128i pairs = _mm_unpacklo_epi16(w, w);
    const __m128i wNear = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i wFar = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128i lowNear = _mm_mullo_epi16(near, wNear), highNear = _mm_mulhi_epu16(near, wNear);
    const __m128i lowFar = _mm_mullo_epi16(far, wFar), highFar = _mm_mulhi_epu16(far, wFar);
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(lowNear, highNear), _mm_unpackhi_epi16(lowNear, highNear));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(lowFar, highFar), _mm_unpackhi_epi16(lowFar, highFar)));
    return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(16384)), 15);
}

// IccWordTo20 in every lane.
inline __m128i WordsTo20(__m128i r)
{
    const __m128i v = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(r, 5), _mm_srli_epi32(r, 11)), _mm_set1_epi32(1));
    return _mm_srli_epi32(v, 1);
}

// Three channels, the tetrahedron chosen once for all three; with Lab
// output words 1 and 2 are 16 r (IccShiftUp4), word 0 and every other
// output the 20-bit word. Words from 3 on are not written.
void Three(int32* values, int32 count, int32 step, const uint16* e, int32 g, const uint32 strides[3], bool lab)
{
    const __m128i shifted = lab ? _mm_set_epi32(0, -1, -1, 0) : _mm_setzero_si128();
    for (int32 i = 0; i < count; ++i, values += step) {
        const __m128i r = BlendPoints<3>(e, Locate(values, g - 1, strides));
        const __m128i out = _mm_or_si128(_mm_andnot_si128(shifted, WordsTo20(r)), _mm_and_si128(shifted, _mm_slli_epi32(r, 4)));
        _mm_storel_epi64((__m128i*)values, out);
        values[2] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(out, out));
    }
}

void Four(int32* values, int32 count, int32 step, const uint16* e, int32 g, const uint32 strides[3])
{
    for (int32 i = 0; i < count; ++i, values += step)
        _mm_storeu_si128((__m128i*)values, WordsTo20(BlendPoints<4>(e, Locate(values, g - 1, strides))));
}

}  // namespace

bool IccInterpolatesInput(uint32 space) { return space == kSpaceXYZ || space == kSpaceRGB; }

bool IccTableUsable(const IccTable& table)
{
    if (table.channels < 1 || table.grid < 2 || table.grid > kIccMostGridPoints || !table.entries)
        return false;
    // Entries a 32-bit address space can hold, so no index wraps.
    const uint64_t g = (uint64_t)table.grid;
    return g * g * g * (uint64_t)table.channels <= (uint64_t)1 << 30;
}

void IccTetrahedral(int32* values, int32 count, int32 step, const IccTable& table)
{
    const int32 n = table.channels, g = table.grid;
    const uint32 strides[3] = {(uint32)(n * g * g), (uint32)(n * g), (uint32)n};
    const uint16* e = table.entries;
    if (n == 3)
        Three(values, count, step, e, g, strides, table.output == kSpaceLab);
    else if (n == 4)
        Four(values, count, step, e, g, strides);
    else {
        for (int32 i = 0; i < count; ++i, values += step) {
            const Cell c = Locate(values, g - 1, strides);
            // Every output from the inputs as they came: the cell first, then the words.
            for (int32 k = 0; k < n; ++k)
                values[k] = (int32)IccWordTo20(Blend(e, c, (uint32)k));
        }
    }
}
