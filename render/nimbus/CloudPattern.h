// The cloud pattern: a small grid of random values enlarged two-fold seven
// times, with random noise added at every scale. Plain C++ on a byte buffer,
// built into the module and natively for its tests.
//
// Every enlargement wraps its line ends round, so the pattern tiles without a
// seam. The pattern lies in the top-left rows x columns of a buffer whose
// rows are stride bytes apart.
#pragma once

#include "hostapi/FilterRecord.h"

// The random source: the plugin library's Random in the module.
typedef int16 (PIAPI *CloudRandomProc)(void);

// Bytes of random data the noise reads: the grid is at most columns wide and
// each grid row starts at an offset below 8192.
constexpr int32 kCloudNoiseOffsets = 8192;
inline int32 CloudRandomBytes(int32 columns) { return columns + kCloudNoiseOffsets; }

// The odd sample between b and c of the line a, b, c, e:
// (19 (b + c) - 3 (a + e) + 15) >> 5 in 16-bit arithmetic, clamped to 0..255.
inline uint8 CloudMidpoint(int32 a, int32 b, int32 c, int32 e)
{
    const int32 v = (int16)(19 * (b + c) - 3 * (a + e) + 15) >> 5;
    return (uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Enlarges the n samples at line[0], line[step], ... in place to
// L = min(2n, limit) samples (limit >= n): sample j moves to 2j, and each odd
// position 2j + 1 below L gets CloudMidpoint(s[j-1], s[j], s[j+1], s[j+2]) of
// the original samples, indices wrapping modulo n. Gives L.
int32 EnlargeLine(uint8* line, int32 n, int32 limit, int32 step);

// Enlarges every grid row along x to min(2 columns, maxColumns), then every
// column along y to min(2 rows, maxRows); rows and columns become the new size.
void EnlargeGrid(uint8* grid, int32 stride, int32* rows, int32* columns, int32 maxRows, int32 maxColumns);

// The noise of one octave: octave 1 to 7 with Alt up, 0 to 7 with Alt down.
//   Alt up:   t[v] = v >> octave
//   Alt down: t[v] = v - 128 at octave 0, else (v AND (255 >> octave)) - (128 >> octave)
void CloudNoiseTable(int32 octave, bool altDown, int16 table[256]);

// Adds table[byte] to every cell of the rows x columns grid, clamped to
// 0..255; each grid row reads randomBytes from offset (random() AND 0x1FFF).
void AddCloudNoise(uint8* grid, int32 stride, int32 rows, int32 columns, const uint8* randomBytes,
                   const int16 table[256], CloudRandomProc random);

// Fills the rows x columns pattern (each at least 1) from randomBytes
// (CloudRandomBytes(columns) of them). The grid starts at ceil(rows / 128) x
// ceil(columns / 128) over a pattern of 0 (Alt up) or 128 (Alt down); seven
// enlargements bring it to the full size. cancel (may be null) is polled once
// per octave; false when it asked to stop, the pattern then unfinished.
bool GenerateClouds(uint8* pattern, int32 rows, int32 columns, int32 stride, const uint8* randomBytes, bool altDown,
                    CloudRandomProc random, CancelCheckProc cancel);
