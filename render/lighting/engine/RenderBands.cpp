// Light into pixels: per-sample diffuse and specular light in floating
// point, summed in integers (so that the preview can keep the sums and only
// recombine them when the surface settings change), then combined with the
// image colour, material, gloss and exposure; flat, or over the normals of a
// height grid; row by row on the render threads.
#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "render/lighting/Lighting.h"
#include "render/lighting/engine/RenderInternal.h"

namespace {

// One light's share of a sum is bounded so that 16 of them stay inside int32
// even for lights placed absurdly far away.
constexpr float kShareBound = 130000000.0f;

inline int32 Share(int32 component, float amount)
{
    float v = (float)component * amount;
    v = v < kShareBound ? v : kShareBound;   // also for a value that is not a number
    v = v > -kShareBound ? v : -kShareBound;
    return (int32)v;   // truncation toward zero
}

// A light's R, G, B (and an unused 0) as floats, for Shares.
inline __m128 LightColour(const RenderLight& light)
{
    return _mm_setr_ps((float)light.R, (float)light.G, (float)light.B, 0.0f);
}

// Share for R, G and B at once, the same float arithmetic lane by lane
// (minps answers its second operand for a value that is not a number).
inline __m128i Shares(__m128 colour, float amount)
{
    const __m128 v = _mm_mul_ps(colour, _mm_set1_ps(amount));
    return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(v, _mm_set1_ps(kShareBound)), _mm_set1_ps(-kShareBound)));
}

inline void AddShares(__m128 colour, float diffuse, float specular, int32* d, int32* s)
{
    _mm_storeu_si128((__m128i*)d, _mm_add_epi32(_mm_loadu_si128((const __m128i*)d), Shares(colour, diffuse)));
    _mm_storeu_si128((__m128i*)s, _mm_add_epi32(_mm_loadu_si128((const __m128i*)s), Shares(colour, specular)));
}

// The spot's falloff for the cosine c of the angle to its axis; 0 outside the cone.
struct SpotCone {
    float cone, origin, scale;
    int32 last;
    const float* table;

    explicit SpotCone(const RenderLight& light)
        : cone(light.cone), origin(light.tableOrigin), scale(light.tableScale), table(light.falloff)
    {
        // The table holds n entries with scale 2 (n - 1) / (2 - sqrt 2).
        last = (int32)(light.tableScale * 0.29289322f + 0.5f);
        if (last > kFalloffEntries - 1)
            last = kFalloffEntries - 1;
        if (last < 0)
            last = 0;
    }
    float At(float c) const
    {
        if (!(c > cone))
            return 0.0f;
        int32 index = (int32)((c - origin) * scale);
        index = index < 0 ? 0 : index > last ? last : index;
        return table[index];
    }
};

// ---- flat samples: N = (0, 0, 1), so N . L = Lz and the mirrored view is (0, 0, 1) ----

void AccumulateFlatSamples(const RenderLight& light, const float* positions, int count, int32* diffuse,
                           int32* specular)
{
    if (light.kind == Directional) {
        const float inv = 1.0f / sqrtf(light.AX * light.AX + light.AY * light.AY + light.AZ * light.AZ);
        if (!(light.AZ > 0.0f))
            return;
        const float d = light.AZ * inv, s = light.AZ * light.AZ * inv;
        int32 shares[6] = {Share(light.R, d), Share(light.G, d), Share(light.B, d),
                           Share(light.R, s), Share(light.G, s), Share(light.B, s)};
        for (int i = 0; i < count; ++i) {
            int32* dp = diffuse + 4 * i;
            int32* sp = specular + 4 * i;
            dp[0] += shares[0]; dp[1] += shares[1]; dp[2] += shares[2];
            sp[0] += shares[3]; sp[1] += shares[4]; sp[2] += shares[5];
        }
        return;
    }
    const float lz = light.Z;
    if (!(lz > 0.0f))
        return;   // below the image plane every flat sample faces away
    const float lz2 = lz * lz;
    const __m128 colour = LightColour(light);
    if (light.kind == Omni) {
        for (int i = 0; i < count; ++i) {
            const float lx = light.X - positions[2 * i], ly = light.Y - positions[2 * i + 1];
            const float inv = 1.0f / sqrtf(lx * lx + ly * ly + lz2);
            AddShares(colour, lz * inv, lz2 * inv, diffuse + 4 * i, specular + 4 * i);
        }
        return;
    }
    const SpotCone spot(light);
    const float axisZ = light.AZ * lz;
    for (int i = 0; i < count; ++i) {
        const float lx = light.X - positions[2 * i], ly = light.Y - positions[2 * i + 1];
        const float inv = 1.0f / sqrtf(lx * lx + ly * ly + lz2);
        const float f = spot.At(-(light.AX * lx + light.AY * ly + axisZ) * inv);
        if (f == 0.0f)
            continue;
        const float fi = f * inv;
        AddShares(colour, lz * fi, lz2 * fi, diffuse + 4 * i, specular + 4 * i);
    }
}

// ---- bump samples: a pixel's samples share its position, so L, inv and the
// spot falloff are computed once per pixel ----

struct BumpRow {
    const float* positions;   // x, y per pixel
    const float* normals;     // nx, ny, nz per sample
    const uint8* counts;      // samples per pixel
    int pixels;
};

inline void LightSamples(__m128 colour, float lx, float ly, float lz, float inv, float f, const float* normals,
                         int samples, int32* diffuse, int32* specular)
{
    for (int k = 0; k < samples; ++k) {
        const float nx = normals[3 * k], ny = normals[3 * k + 1], nz = normals[3 * k + 2];
        const float dot = nx * lx + ny * ly + nz * lz;
        if (!(dot > 0.0f))
            continue;
        const float twoNz = 2.0f * nz;
        const float r = twoNz * nx * lx + twoNz * ny * ly + (twoNz * nz - 1.0f) * lz;
        const float specular1 = r > 0.0f ? f * r * r * inv : 0.0f;
        AddShares(colour, f * dot * inv, specular1, diffuse + 4 * k, specular + 4 * k);
    }
}

void AccumulateBumpSamples(const RenderLight& light, const BumpRow& row, int32* diffuse, int32* specular)
{
    const float* normals = row.normals;
    const __m128 colour = LightColour(light);
    if (light.kind == Directional) {
        const float inv = 1.0f / sqrtf(light.AX * light.AX + light.AY * light.AY + light.AZ * light.AZ);
        int total = 0;
        for (int p = 0; p < row.pixels; ++p)
            total += row.counts[p];
        LightSamples(colour, light.AX, light.AY, light.AZ, inv, 1.0f, normals, total, diffuse, specular);
        return;
    }
    const float lz = light.Z, lz2 = lz * lz;
    const bool spot = light.kind == Spot;
    const SpotCone cone(light);
    const float axisZ = light.AZ * lz;
    for (int p = 0; p < row.pixels; ++p) {
        const int samples = row.counts[p];
        const float lx = light.X - row.positions[2 * p], ly = light.Y - row.positions[2 * p + 1];
        const float inv = 1.0f / sqrtf(lx * lx + ly * ly + lz2);
        float f = 1.0f;
        if (spot)
            f = cone.At(-(light.AX * lx + light.AY * ly + axisZ) * inv);
        if (f != 0.0f)
            LightSamples(colour, lx, ly, lz, inv, f, normals, samples, diffuse, specular);
        normals += 3 * samples;
        diffuse += 4 * samples;
        specular += 4 * samples;
    }
}

// ---- the combination, per sample and channel ----
// With k the highlight colour (plastic 255, metallic c, in between
// (c m + (256 - m) 255) >> 8), every material gives v = c (A + D) +
// k g (S >> 8). v is formed exactly in double (every term is an integer
// below 2^53, so no 32-bit product can wrap) and clamped to 0 .. 2^31 - 1:
// at or above that bound ((v >> 8) e) >> 15 is 255 for every exposure of 1
// or more, and below 0 it is 0. The shifts of non-negative values are
// truncations, exact in double too.

void ShadeRow(const RenderRecord& record, const uint8* colours, const int32* diffuse, const int32* specular,
              int count, uint8* output)
{
    const int32 exposure = record.exposure;
    if (exposure <= 0) {
        memset(output, 0, 3 * (size_t)count);
        return;
    }
    const int32 m = record.material < 0 ? 0 : record.material > 256 ? 256 : record.material;
    const __m128i material = _mm_set1_epi32(m);   // 16-bit lanes m, 0: madd gives c m
    const __m128i white = _mm_set1_epi32((256 - m) * 255);
    const __m128d gloss = _mm_set1_pd(record.gloss);
    // A + D fits int32: the shares are bounded so that 16 lights and the ambient term do.
    const __m128i ambient = _mm_setr_epi32(record.ambient[0], record.ambient[1], record.ambient[2], 0);
    const __m128i none = _mm_setzero_si128();
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(2147483647.0);
    const __m128d eighth = _mm_set1_pd(1.0 / 256.0);
    const __m128d exposed = _mm_set1_pd(exposure / 32768.0);
    const __m128i most = _mm_set1_epi32(255);
    for (int i = 0; i < count; ++i) {
        const uint8* c = colours + 3 * i;
        const __m128i colour = _mm_unpacklo_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(c[0] | c[1] << 8 | c[2] << 16), none), none);
        const __m128i tint = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(colour, material), white), 8);
        const __m128i light = _mm_add_epi32(_mm_loadu_si128((const __m128i*)(diffuse + 4 * i)), ambient);
        const __m128i high = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(specular + 4 * i)), 8);
        // R, G in one pair of lanes, B in the other.
        __m128d rg = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(light), _mm_cvtepi32_pd(colour)),
                                _mm_mul_pd(_mm_mul_pd(_mm_cvtepi32_pd(high), _mm_cvtepi32_pd(tint)), gloss));
        __m128d b = _mm_add_pd(
            _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(light, light)), _mm_cvtepi32_pd(_mm_unpackhi_epi64(colour, colour))),
            _mm_mul_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(high, high)),
                                  _mm_cvtepi32_pd(_mm_unpackhi_epi64(tint, tint))), gloss));
        rg = _mm_min_pd(_mm_max_pd(rg, zero), top);
        b = _mm_min_pd(_mm_max_pd(b, zero), top);
        const __m128d rgShifted = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_mul_pd(rg, eighth)));
        const __m128d bShifted = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_mul_pd(b, eighth)));
        __m128i bytes = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_mul_pd(rgShifted, exposed)),
                                           _mm_cvttpd_epi32(_mm_mul_pd(bShifted, exposed)));
        // min(x, 255) without SSE4.1, then four bytes of which three are ours.
        const __m128i over = _mm_cmpgt_epi32(bytes, most);
        bytes = _mm_or_si128(_mm_andnot_si128(over, bytes), _mm_and_si128(over, most));
        bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
        const uint32 packed = (uint32)_mm_cvtsi128_si32(bytes);
        uint8* out = output + 3 * i;
        out[0] = (uint8)packed;
        out[1] = (uint8)(packed >> 8);
        out[2] = (uint8)(packed >> 16);
    }
}

void RowPositions(float scale, float y, float firstX, int count, float* positions)
{
    for (int i = 0; i < count; ++i) {
        positions[2 * i] = scale * (firstX + (float)i);
        positions[2 * i + 1] = y;
    }
}

// ---- the band routines ----

const FilterRecord& BandRecord(const BandBlock& band)
{
    return *reinterpret_cast<const FilterRecord*>(band.filterRecord);
}

void PIAPI FlatBandRoutine(void* params, int32)
{
    BandBlock& band = *static_cast<BandBlock*>(params);
    if (band.bandRows <= 0 || !band.rows)
        return;
    const FilterRecord& record = BandRecord(band);
    const RenderRecord& render = *band.record;
    RowBuffers& rows = *band.rows;
    const float halfWidth = 0.5f * (float)band.targetWidth, halfHeight = 0.5f * (float)band.targetHeight;
    for (int32 r; (r = PIAtomicAdd(band.nextRow, 1) - 1) < band.bandRows;) {
        const uint8* input = band.input + (int64_t)r * record.InRowStride;
        uint8* output = band.output + (int64_t)r * record.OutRowStride;
        const float y = band.positionScale * ((float)(band.firstInputRow + r) - halfHeight + 0.5f);
        for (int32 start = 0; start < band.bandWidth; start += kMaxRowSamples) {
            const int count = band.bandWidth - start < kMaxRowSamples ? band.bandWidth - start : kMaxRowSamples;
            const int32 cacheIndex = r * band.cacheRowSamples + start;
            float* positions = band.positions ? band.positions + 2 * cacheIndex : rows.positions;
            if (!(band.positions && band.positionsValid))
                RowPositions(band.positionScale, y, (float)(band.firstColumn + start) - halfWidth + 0.5f, count,
                             positions);
            int32* diffuse = band.diffuse ? band.diffuse + 4 * cacheIndex : rows.diffuse;
            int32* specular = band.specular ? band.specular + 4 * cacheIndex : rows.specular;
            if (!(band.diffuse && band.sumsValid)) {
                memset(diffuse, 0, sizeof(int32) * 4 * count);
                memset(specular, 0, sizeof(int32) * 4 * count);
                for (int l = 0; l < render.lightCount; ++l)
                    AccumulateFlatSamples(render.lights[l], positions, count, diffuse, specular);
            }
            ShadeRow(render, input + 3 * start, diffuse, specular, count, output + 3 * start);
        }
    }
}

// A 2 x 2 quad of height cells: flat, or its normal.
struct Quad {
    int32 flat;
    float nx, ny, nz;
};

// The quads whose top-left cells are top[0 .. count - 1]; bottom is the next cell row.
void QuadRow(const int32* top, const int32* bottom, int count, Quad* quads)
{
    for (int i = 0; i < count; ++i) {
        const int32 falling = bottom[i + 1] - top[i], rising = top[i + 1] - bottom[i];   // br - tl, tr - bl
        const int32 gx = (falling + rising) >> 1;
        const int32 gy = (rising - falling) >> 1;
        Quad& quad = quads[i];
        if (gx == 0 && gy == 0) {
            quad = Quad{1, 0.0f, 0.0f, 1.0f};
            continue;
        }
        const float fx = (float)gx, fy = (float)gy;
        const float scale = 1.0f / sqrtf(fx * fx + fy * fy + 4096.0f * 4096.0f);
        quad = Quad{0, -fx * scale, fy * scale, 4096.0f * scale};
    }
}

// A pixel's samples from its four quads (top-left, top-right, bottom-right,
// bottom-left): flat quads share one sample; gives the count.
inline int PixelSamples(const Quad* upper, const Quad* lower, float* normals, int32* weights)
{
    const Quad* quads[4] = {&upper[0], &upper[1], &lower[1], &lower[0]};
    int count = 0;
    int flat = -1;
    for (const Quad* quad : quads) {
        if (quad->flat) {
            if (flat >= 0) {
                weights[flat] += 4;
                continue;
            }
            flat = count;
        }
        normals[3 * count] = quad->nx;
        normals[3 * count + 1] = quad->ny;
        normals[3 * count + 2] = quad->nz;
        weights[count++] = 4;
    }
    return count;
}

void PIAPI BumpBandRoutine(void* params, int32)
{
    BandBlock& band = *static_cast<BandBlock*>(params);
    if (band.bandRows <= 0 || !band.rows)
        return;
    const FilterRecord& record = BandRecord(band);
    const RenderRecord& render = *band.record;
    RowBuffers& rows = *band.rows;
    const int32 stride = band.heightRowLength;
    const float halfWidth = 0.5f * (float)band.targetWidth, halfHeight = 0.5f * (float)band.targetHeight;
    uint8 counts[kBumpPieceWidth];
    int32 sampleWeights[kMaxRowSamples];
    Quad quadRows[2][kBumpPieceWidth + 1];
    Quad* upper = quadRows[0];
    Quad* lower = quadRows[1];
    // A row's lower quads are the upper ones of the row below, when this
    // thread took that row next and a row is one piece.
    const bool onePiece = band.bandWidth <= kBumpPieceWidth;
    int32 previous = -2;
    for (int32 r; (r = PIAtomicAdd(band.nextRow, 1) - 1) < band.bandRows; previous = r) {
        const uint8* input = band.input + (int64_t)r * record.InRowStride;
        uint8* output = band.output + (int64_t)r * record.OutRowStride;
        const float y = band.positionScale * ((float)(band.firstInputRow + r) - halfHeight + 0.5f);
        const int32* cells = band.heightCells + r * stride;
        for (int32 start = 0; start < band.bandWidth; start += kBumpPieceWidth) {
            const int pixels = band.bandWidth - start < kBumpPieceWidth ? band.bandWidth - start : kBumpPieceWidth;
            const int32 cacheIndex = r * band.cacheRowSamples + start;
            float* positions = band.positions ? band.positions + 2 * cacheIndex : rows.positions;
            if (!(band.positions && band.positionsValid))
                RowPositions(band.positionScale, y, (float)(band.firstColumn + start) - halfWidth + 0.5f, pixels,
                             positions);
            if (onePiece && r == previous + 1) {
                Quad* next = upper;
                upper = lower;
                lower = next;
            } else {
                QuadRow(cells + start, cells + start + stride, pixels + 1, upper);
            }
            QuadRow(cells + start + stride, cells + start + 2 * stride, pixels + 1, lower);
            int samples = 0;
            for (int p = 0; p < pixels; ++p) {
                const int n = PixelSamples(upper + p, lower + p, rows.normals + 3 * samples, sampleWeights + samples);
                counts[p] = (uint8)n;
                const uint8* colour = input + 3 * (start + p);
                for (int k = 0; k < n; ++k) {
                    uint8* c = rows.colours + 3 * (samples + k);
                    c[0] = colour[0]; c[1] = colour[1]; c[2] = colour[2];
                }
                samples += n;
            }
            int32* diffuse = rows.diffuse;
            int32* specular = rows.specular;
            if (band.diffuse && band.sumsValid) {
                // Cached sums sit in four slots per pixel.
                int s = 0;
                for (int p = 0; p < pixels; ++p)
                    for (int k = 0; k < counts[p]; ++k, ++s) {
                        memcpy(diffuse + 4 * s, band.diffuse + 4 * (4 * (cacheIndex + p) + k), 16);
                        memcpy(specular + 4 * s, band.specular + 4 * (4 * (cacheIndex + p) + k), 16);
                    }
            } else {
                memset(diffuse, 0, sizeof(int32) * 4 * samples);
                memset(specular, 0, sizeof(int32) * 4 * samples);
                const BumpRow row{positions, rows.normals, counts, pixels};
                for (int l = 0; l < render.lightCount; ++l)
                    AccumulateBumpSamples(render.lights[l], row, diffuse, specular);
                if (band.diffuse) {
                    int s = 0;
                    for (int p = 0; p < pixels; ++p)
                        for (int k = 0; k < counts[p]; ++k, ++s) {
                            memcpy(band.diffuse + 4 * (4 * (cacheIndex + p) + k), diffuse + 4 * s, 16);
                            memcpy(band.specular + 4 * (4 * (cacheIndex + p) + k), specular + 4 * s, 16);
                        }
                }
            }
            ShadeRow(render, rows.colours, diffuse, specular, samples, rows.output);
            const uint8* shaded = rows.output;
            const int32* weight = sampleWeights;
            uint8* out = output + 3 * start;
            for (int p = 0; p < pixels; ++p, out += 3) {
                int32 sum[3] = {0, 0, 0};
                for (int k = 0; k < counts[p]; ++k, shaded += 3, ++weight) {
                    sum[0] += *weight * shaded[0];
                    sum[1] += *weight * shaded[1];
                    sum[2] += *weight * shaded[2];
                }
                out[0] = (uint8)(sum[0] >> 4);
                out[1] = (uint8)(sum[1] >> 4);
                out[2] = (uint8)(sum[2] >> 4);
            }
        }
    }
}

bool IsEmptyRect(const Rect& r)
{
    return r.bottom <= r.top || r.right <= r.left;
}

// Fills one block per thread that takes part and runs them on the tile.
void RunBands(FilterRecord* record, LightSet* set, const RenderCaches* caches, bool bump, bool singleWorker)
{
    const Rect target = record->TargetRect;
    const Rect area = record->InAreaRect;
    const RenderRecord* render = RecordOf(record);
    if (IsEmptyRect(target) || IsEmptyRect(area) || !render || !record->InPixels || !record->OutPixels)
        return;
    const int32 rows = area.bottom - area.top;
    const int32 targetWidth = target.right - target.left;
    const PIThreadSet threads = singleWorker ? 0 : set->threadSet;
    const int32 workers = threads ? PIThreadsGetNumThreads(threads) : 1;
    // Only threads that own row buffers take part; the calling thread can
    // fall back on the set's own.
    int32 usable = 1;
    while (usable < workers && static_cast<BandBlock*>(PIThreadsGetParamsPtr(threads, usable))->rows)
        ++usable;
    if (usable > rows)
        usable = rows;
    // Every thread takes the tile's next row until none is left, so that a
    // thread the system holds up delays one row only; rows are independent,
    // so the bytes do not depend on who renders which.
    BandBlock* first = static_cast<BandBlock*>(PIThreadsGetParamsPtr(threads, 0));
    first->rowCounter = 0;
    // Caches hold the whole target, one slot per pixel (four with bumps).
    const int32 cacheFirst = (area.top - target.top) * targetWidth + (area.left - target.left);
    const int32 sumSlots = 4 * (bump ? 4 : 1);
    for (int32 i = 0; i < usable; ++i) {
        BandBlock& band = *static_cast<BandBlock*>(PIThreadsGetParamsPtr(threads, i));
        // Set 0's block belongs to the calling thread, not to this set.
        RowBuffers* own = threads ? band.rows : nullptr;
        band.rows = i == 0 && !own ? &set->previewRows : own;
        band.positionsPresent = caches && caches->positions;
        band.positionsValid = caches && caches->positionsValid;
        band.sumsPresent = caches && caches->diffuse && caches->specular;
        band.sumsValid = caches && caches->sumsValid;
        band.targetHeight = target.bottom - target.top;
        band.targetWidth = targetWidth;
        band.bandRows = rows;
        band.bandWidth = area.right - area.left;
        band.positionScale = render->unitScale / (float)targetWidth;
        band.firstInputRow = area.top - target.top;
        band.firstColumn = area.left - target.left;
        band.nextRow = &first->rowCounter;
        band.input = static_cast<const uint8*>(record->InPixels);
        band.output = static_cast<uint8*>(record->OutPixels);
        band.cacheRowSamples = targetWidth;
        band.positions = band.positionsPresent ? caches->positions + 2 * cacheFirst : nullptr;
        band.diffuse = band.sumsPresent ? caches->diffuse + sumSlots * cacheFirst : nullptr;
        band.specular = band.sumsPresent ? caches->specular + sumSlots * cacheFirst : nullptr;
        band.record = render;
        memcpy(band.filterRecord, record, sizeof(FilterRecord));
        band.heightRowLength = set->heightRowLength;
        band.heightCells = set->heightBuffer;
    }
    // Shared: a block whose worker has not begun when the calling thread is
    // done finds no rows left and costs nothing.
    PIThreadsDoShared(usable, threads, bump ? BumpBandRoutine : FlatBandRoutine);
}

} // namespace

RenderRecord* RecordOf(const FilterRecord* record)
{
    if (!record || !record->SettingsHandle || !*record->SettingsHandle)
        return nullptr;
    return reinterpret_cast<RenderRecord*>(*record->SettingsHandle);
}

void RenderFlatWith(FilterRecord* record, LightSet* set, const RenderCaches* caches)
{
    RunBands(record, set, caches, false, false);
}

void RenderBumpWith(FilterRecord* record, LightSet* set, const RenderCaches* caches, bool singleWorker)
{
    // The grid must cover the tile and a cell around it.
    const Rect& area = record->InAreaRect;
    const int32 rows = area.bottom - area.top, width = area.right - area.left;
    if (!set->heightBuffer || set->heightRowLength < width + 2 ||
        (int64_t)(rows + 2) * set->heightRowLength * 4 > set->heightBufferBytes) {
        RunBands(record, set, caches, false, singleWorker);
        return;
    }
    RunBands(record, set, caches, true, singleWorker);
}

void RenderTileFlat(FilterRecord* record, LightSet* set)
{
    RenderFlatWith(record, set, nullptr);
}

void RenderTileBump(FilterRecord* record, LightSet* set)
{
    RenderBumpWith(record, set, nullptr, false);
}

OSErr BuildHeightGrid(FilterRecord* record, LightSet* set)
{
    const Rect& area = record->InAreaRect;
    const int32 rows = area.bottom - area.top, columns = area.right - area.left;
    const int32 gridRows = rows - 2, rowLength = columns - 2;
    if (gridRows <= 0 || rowLength <= 0 || !record->InPixels) {
        set->heightRowLength = rowLength > 0 ? rowLength : 0;
        return 0;
    }
    const int64_t bytes = (int64_t)(gridRows + 1) * rowLength * 4;   // the row sums need one row more
    if (bytes > 0x7FFFFFFF)
        return 1;
    if (!set->heightBuffer || set->heightBufferBytes < bytes) {
        if (set->heightBuffer)
            DisposePtr((Ptr)set->heightBuffer);
        set->heightBuffer = reinterpret_cast<int32*>(NewPtr((int32)bytes));
        set->heightBufferBytes = set->heightBuffer ? (int32)bytes : 0;
        if (!set->heightBuffer)
            return 1;
    }
    set->heightRowLength = rowLength;
    const int32 scale = set->heightScale;
    const int32 stride = record->InRowStride;
    const uint8* pixels = static_cast<const uint8*>(record->InPixels);
    // Cell (r, c) weighs delivered rows r + 1 .. r + 3 and columns c + 1 ..
    // c + 3 with 2 (1 4 1) x (1 4 1): first the row sums of every delivered
    // row y = 1 .. rows - 1 into buffer row y - 1 (one row more than the
    // grid has), then down the columns in place (grid row r reads buffer
    // rows r .. r + 2, which no earlier grid row wrote).
    int32* grid = set->heightBuffer;
    const int32 sumRows = rows - 1;
    for (int32 y = 1; y <= sumRows; ++y) {
        const uint8* p = pixels + (int64_t)y * stride + 1;
        int32* sum = grid + (int64_t)(y - 1) * rowLength;
        for (int32 x = 0; x + 3 < columns; ++x)
            sum[x] = p[x] + 4 * p[x + 1] + p[x + 2];
    }
    for (int32 r = 0; r + 3 < rows; ++r) {
        int32* cell = grid + (int64_t)r * rowLength;
        const int32* below = cell + rowLength;
        const int32* further = below + rowLength;
        for (int32 x = 0; x + 3 < columns; ++x)
            cell[x] = 2 * (cell[x] + 4 * below[x] + further[x]) * scale / 68;
    }
    return 0;
}

OSErr StartRenderThreads(LightSet* set)
{
    EndRenderThreads(set);
    set->threadSet = PIThreadsInit(kBandBlockBytes);
    if (!set->threadSet)
        return 0;   // set 0 renders on the calling thread with the set's own row buffers
    const int32 workers = PIThreadsGetNumThreads(set->threadSet);
    for (int32 i = 0; i < workers; ++i) {
        BandBlock& band = *static_cast<BandBlock*>(PIThreadsGetParamsPtr(set->threadSet, i));
        band.rows = reinterpret_cast<RowBuffers*>(NewPtr(sizeof(RowBuffers)));
        if (!band.rows) {
            EndRenderThreads(set);
            return -108;
        }
    }
    return 0;
}

void EndRenderThreads(LightSet* set)
{
    if (!set->threadSet)
        return;
    const int32 workers = PIThreadsGetNumThreads(set->threadSet);
    for (int32 i = 0; i < workers; ++i) {
        BandBlock& band = *static_cast<BandBlock*>(PIThreadsGetParamsPtr(set->threadSet, i));
        if (band.rows && band.rows != &set->previewRows)
            DisposePtr((Ptr)band.rows);
        band.rows = nullptr;
    }
    PIThreadsEndThreads(set->threadSet);
    set->threadSet = 0;
}
