#include "render/nimbus/CloudPattern.h"

#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

namespace {

// Columns of one pass down the grid in the vertical enlargement: the
// stand-in for row 1 is kept on the stack.
constexpr int32 kStripColumns = 1024;

inline int32 Wrap(int32 i, int32 n)
{
    const int32 r = i % n;
    return r < 0 ? r + n : r;
}

// out[x] = CloudMidpoint(a[x], b[x], c[x], e[x]); out may be any one of the
// inputs (each block is read before it is written).
void MidpointRow(uint8* out, const uint8* a, const uint8* b, const uint8* c, const uint8* e, int32 count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k19 = _mm_set1_epi16(19), k3 = _mm_set1_epi16(3), k15 = _mm_set1_epi16(15);
    int32 x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i va = _mm_loadu_si128((const __m128i*)(a + x));
        const __m128i vb = _mm_loadu_si128((const __m128i*)(b + x));
        const __m128i vc = _mm_loadu_si128((const __m128i*)(c + x));
        const __m128i ve = _mm_loadu_si128((const __m128i*)(e + x));
        const __m128i inLo = _mm_add_epi16(_mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vc, zero));
        const __m128i inHi = _mm_add_epi16(_mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vc, zero));
        const __m128i outLo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(ve, zero));
        const __m128i outHi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(ve, zero));
        __m128i lo = _mm_sub_epi16(_mm_mullo_epi16(inLo, k19), _mm_mullo_epi16(outLo, k3));
        __m128i hi = _mm_sub_epi16(_mm_mullo_epi16(inHi, k19), _mm_mullo_epi16(outHi, k3));
        lo = _mm_srai_epi16(_mm_add_epi16(lo, k15), 5);
        hi = _mm_srai_epi16(_mm_add_epi16(hi, k15), 5);
        // Signed 16 bits to unsigned bytes saturates: the clamp to 0..255.
        _mm_storeu_si128((__m128i*)(out + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < count; ++x)
        out[x] = CloudMidpoint(a[x], b[x], c[x], e[x]);
}

// The vertical enlargement of count columns from column 0 of grid: the
// line algorithm with whole rows as samples, walking rows.
void EnlargeColumns(uint8* grid, int32 stride, int32 n, int32 length, int32 count)
{
    uint8 row1[kStripColumns];
    for (int32 x0 = 0; x0 < count; x0 += kStripColumns) {
        const int32 width = count - x0 < kStripColumns ? count - x0 : kStripColumns;
        uint8* base = grid + x0;
        auto row = [base, stride](int32 i) { return base + (size_t)i * stride; };
        if (length > 1)
            MidpointRow(row1, row(Wrap(-1, n)), row(0), row(Wrap(1, n)), row(Wrap(2, n)), width);
        for (int32 q = length - 1; q >= 2; --q) {
            if (!(q & 1)) {
                memcpy(row(q), row(q >> 1), width);
                continue;
            }
            const int32 j = q >> 1;
            MidpointRow(row(q), row(j - 1), row(j), row(Wrap(j + 1, n)), row(Wrap(j + 2, n)), width);
        }
        if (length > 1)
            memcpy(row(1), row1, width);
    }
}

}  // namespace

// Written from the far end down: output q needs originals up to (q + 3) / 2,
// which lies at or below q from q = 3 on, so no original is overwritten
// before its last use. The wrapped reads (j + 1, j + 2 past the end) fall on
// positions 0 and 1, written last; position 1's value is computed first,
// while s[n - 1] and s[2] are still there.
int32 EnlargeLine(uint8* s, int32 n, int32 limit, int32 step)
{
    const int32 length = 2 * n < limit ? 2 * n : limit;
    auto at = [s, step](int32 i) -> uint8& { return s[(size_t)i * step]; };
    const uint8 second = length > 1 ? CloudMidpoint(at(Wrap(-1, n)), at(0), at(Wrap(1, n)), at(Wrap(2, n))) : 0;
    int32 q = length - 1;
    // Odd positions whose right-hand neighbours wrap: j + 2 >= n.
    for (; q >= 2 && (q >> 1) + 2 >= n; --q) {
        const int32 j = q >> 1;
        at(q) = (q & 1) ? CloudMidpoint(at(j - 1), at(j), at(Wrap(j + 1, n)), at(Wrap(j + 2, n))) : at(j);
    }
    if (step == 1) {
        for (; q >= 2; --q) {
            const int32 j = q >> 1;
            s[q] = (q & 1) ? CloudMidpoint(s[j - 1], s[j], s[j + 1], s[j + 2]) : s[j];
        }
    } else {
        for (; q >= 2; --q) {
            const int32 j = q >> 1;
            at(q) = (q & 1) ? CloudMidpoint(at(j - 1), at(j), at(j + 1), at(j + 2)) : at(j);
        }
    }
    if (length > 1)
        at(1) = second;
    return length;
}

void EnlargeGrid(uint8* grid, int32 stride, int32* rows, int32* columns, int32 maxRows, int32 maxColumns)
{
    int32 newColumns = *columns;
    for (int32 y = 0; y < *rows; ++y)
        newColumns = EnlargeLine(grid + (size_t)y * stride, *columns, maxColumns, 1);
    *columns = newColumns;
    const int32 newRows = 2 * *rows < maxRows ? 2 * *rows : maxRows;
    EnlargeColumns(grid, stride, *rows, newRows, newColumns);
    *rows = newRows;
}

void CloudNoiseTable(int32 octave, bool altDown, int16 table[256])
{
    for (int32 v = 0; v < 256; ++v) {
        if (!altDown)
            table[v] = (int16)(v >> octave);
        else if (octave == 0)
            table[v] = (int16)(v - 128);
        else
            table[v] = (int16)((v & (255 >> octave)) - (128 >> octave));
    }
}

void AddCloudNoise(uint8* grid, int32 stride, int32 rows, int32 columns, const uint8* randomBytes,
                   const int16 table[256], CloudRandomProc random)
{
    for (int32 y = 0; y < rows; ++y) {
        uint8* cell = grid + (size_t)y * stride;
        const uint8* noise = randomBytes + (random() & 0x1FFF);
        for (int32 x = 0; x < columns; ++x) {
            const int32 v = cell[x] + table[noise[x]];
            cell[x] = (uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

bool GenerateClouds(uint8* pattern, int32 rows, int32 columns, int32 stride, const uint8* randomBytes, bool altDown,
                    CloudRandomProc random, CancelCheckProc cancel)
{
    for (int32 y = 0; y < rows; ++y)
        memset(pattern + (size_t)y * stride, altDown ? 128 : 0, columns);
    int32 gridRows = (rows + 127) / 128, gridColumns = (columns + 127) / 128;
    int16 table[256];
    if (altDown) {
        CloudNoiseTable(0, true, table);
        AddCloudNoise(pattern, stride, gridRows, gridColumns, randomBytes, table, random);
    }
    for (int32 octave = 1; octave <= 7; ++octave) {
        if (cancel && cancel())
            return false;
        if (altDown)
            EnlargeGrid(pattern, stride, &gridRows, &gridColumns, rows, columns);
        CloudNoiseTable(octave, altDown, table);
        AddCloudNoise(pattern, stride, gridRows, gridColumns, randomBytes, table, random);
        if (!altDown)
            EnlargeGrid(pattern, stride, &gridRows, &gridColumns, rows, columns);
    }
    return true;
}
