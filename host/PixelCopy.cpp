/*
 * Reorders the bytes inside each pixel of a row according to a pick table, and inverts such a
 * table. GatherPixels chooses the way: a plain copy when the order does not change, a sixteen-byte
 * shuffle for three or four planes where the processor has SSSE3, and otherwise a loop with the
 * plane count fixed or read at run time. The shuffle hands the end of each row to the scalar loop.
 */
#include "host/PixelCopy.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_PIXEL_SHUFFLE 1
#endif

namespace {

template <int N>
void GatherScalar(const uint8_t* source, uint8_t* destination, int32_t width, const int32_t* pick)
{
    // uint8_t writes may alias the caller's table, so a local copy spares reading the picks again
    // after each byte stored.
    int32_t m[N];
    for (int p = 0; p < N; ++p)
        m[p] = pick[p];
    for (int32_t x = 0; x < width; ++x, source += N, destination += N)
        for (int p = 0; p < N; ++p)
            destination[p] = source[m[p]];
}

void GatherAny(const uint8_t* source, uint8_t* destination, int32_t width, int32_t planes, const int32_t* pick)
{
    for (int32_t x = 0; x < width; ++x, source += planes, destination += planes)
        for (int32_t p = 0; p < planes; ++p)
            destination[p] = source[pick[p]];
}

#ifdef LUMORA_PIXEL_SHUFFLE
// Has to be asked before GatherShuffled runs, since that function is built for SSSE3 whatever the
// rest of the program targets. The processor is queried once and the answer kept.
bool CanShuffle()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}

// Sixteen source bytes at a time hold whole pixels of N bytes (five of
// three, four of four); the byte after them is stored too and rewritten by
// the next step, so a step needs sixteen bytes on both sides.
template <int N>
__attribute__((target("ssse3"))) void GatherShuffled(const uint8_t* source, uint8_t* destination, int32_t width,
                                                     const int32_t* pick)
{
    constexpr int32_t perStep = 16 / N;
    alignas(16) int8_t order[16];
    // For three planes and pick 2,1,0 the order is 2,1,0, 5,4,3 and so on to 14,13,12, then 15 for
    // the spare byte.
    for (int i = 0; i < 16; ++i)
        order[i] = (int8_t)(i < perStep * N ? (i / N) * N + pick[i % N] : i);
    const __m128i mask = _mm_load_si128((const __m128i*)order);
    int32_t x = 0;
    // Ten pixels of three bytes are 30 bytes: the step at x = 0 fits, the one at x = 5 would end
    // at 31, so five pixels are left. With three planes a step leaves at least one pixel over,
    // which rewrites the spare byte.
    for (; (size_t)x * N + 16 <= (size_t)width * N; x += perStep) {
        const __m128i pixels = _mm_loadu_si128((const __m128i*)(source + (size_t)x * N));
        _mm_storeu_si128((__m128i*)(destination + (size_t)x * N), _mm_shuffle_epi8(pixels, mask));
    }
    GatherScalar<N>(source + (size_t)x * N, destination + (size_t)x * N, width - x, pick);
}
#endif

}  // namespace

void GatherPixels(const uint8_t* source, uint8_t* destination, int32_t width, int32_t planes, const int32_t* pick)
{
    if (width <= 0 || planes <= 0)
        return;
    bool identity = true;
    for (int32_t p = 0; p < planes; ++p)
        identity = identity && pick[p] == p;
    if (identity) {
        std::memcpy(destination, source, (size_t)width * planes);
        return;
    }
#ifdef LUMORA_PIXEL_SHUFFLE
    if (CanShuffle() && planes == 3) {
        GatherShuffled<3>(source, destination, width, pick);
        return;
    }
    if (CanShuffle() && planes == 4) {
        GatherShuffled<4>(source, destination, width, pick);
        return;
    }
#endif
    // Three and four planes come here when there is no shuffle. A single plane can only pick
    // itself and was copied above as an identity.
    switch (planes) {
    case 2: GatherScalar<2>(source, destination, width, pick); return;
    case 3: GatherScalar<3>(source, destination, width, pick); return;
    case 4: GatherScalar<4>(source, destination, width, pick); return;
    default: GatherAny(source, destination, width, planes, pick); return;
    }
}

bool InversePick(const int32_t* pick, int32_t planes, int32_t* inverse)
{
    constexpr int32_t kMost = 64;
    if (planes <= 0 || planes > kMost)
        return false;
    // Built aside and copied at the end, which leaves inverse untouched on failure and lets it be
    // the same array as pick.
    int32_t undone[kMost];
    for (int32_t p = 0; p < planes; ++p)
        undone[p] = -1;
    for (int32_t p = 0; p < planes; ++p) {
        // As many picks as planes, each in range and none repeated, must fill each place, so no
        // gap has to be looked for afterwards. Pick 2,0,1 gives the inverse 1,2,0.
        if (pick[p] < 0 || pick[p] >= planes || undone[pick[p]] >= 0)
            return false;
        undone[pick[p]] = p;
    }
    std::memcpy(inverse, undone, sizeof(int32_t) * (size_t)planes);
    return true;
}
