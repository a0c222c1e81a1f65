// The resampler's multiply tables: for every tap (an entry) 32 tables, one
// per sub-pixel phase, of 256 32-bit products bias + v x 4 x weight, so that
// a weight of 16384 (1.0) gives v in 16.16. Only the first entry carries the
// bias, which a sum over the taps then holds once. The weight of entry r at
// phase k lies at r + k x stride.
#pragma once

#include "hostapi/HostTypes.h"

inline void BuildMultiplyTables(int32 count, const int16* weights, uint32* tables, uint32 bias, int32 stride)
{
    for (int32 r = 0; r < count; ++r) {
        for (int32 k = 0; k < 32; ++k) {
            // 32-bit values that wrap: a negative weight's products below zero.
            const uint32 step = 4u * (uint32)(int32)weights[r + k * stride];
            uint32 value = bias;
            for (int v = 0; v < 256; ++v) {
                *tables++ = value;
                value += step;
            }
        }
        bias = 0;
    }
}
