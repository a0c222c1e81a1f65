// The weighted histogram of three 8-bit planes: counts added into six arrays
// of 256 (each plane's weighted value, and the halved differences of the
// pairs 1-2, 2-3 and 3-1 around 128). Pixels whose mask byte is not above
// the threshold are skipped. Nothing is cleared: counts add up.
#pragma once

#include "hostapi/HostTypes.h"

struct WeightedHistogramRows {
    const uint8* planes[4];   // three values and a weight, one byte per pixel
    const uint8* mask;        // null: every pixel counts
    int32 rows, columns;
    int32 planeStride, maskStride, threshold;
};

inline void CountWeightedHistogram(const WeightedHistogramRows& h, uint32* counts)
{
    const uint8 *a = h.planes[0], *b = h.planes[1], *c = h.planes[2], *w = h.planes[3];
    const uint8* mask = h.mask;
    uint32* const value1 = counts;
    uint32* const value2 = counts + 256;
    uint32* const value3 = counts + 512;
    uint32* const diff12 = counts + 768;
    uint32* const diff23 = counts + 1024;
    uint32* const diff31 = counts + 1280;
    const int32 planeSkip = h.planeStride - h.columns, maskSkip = h.maskStride - h.columns;
    for (int32 y = 0; y < h.rows; ++y) {
        for (int32 x = 0; x < h.columns; ++x, ++a, ++b, ++c, ++w) {
            if (mask && (int32)*mask++ <= h.threshold)
                continue;
            const int32 wa = (*a * *w + 127) / 255, wb = (*b * *w + 127) / 255, wc = (*c * *w + 127) / 255;
            ++value1[wa];
            ++value2[wb];
            ++value3[wc];
            ++diff12[(wa - wb + 256) >> 1];
            ++diff23[(wb - wc + 256) >> 1];
            ++diff31[(wc - wa + 256) >> 1];
        }
        a += planeSkip;
        b += planeSkip;
        c += planeSkip;
        w += planeSkip;
        if (mask)
            mask += maskSkip;
    }
}
