// A floating-point model of resampling an image that repeats as tiles, for
// the wrap-mode tests of the warping modules: nearest rounds half up,
// bilinear and Catmull-Rom bicubic weigh the wrapped neighbours.
#pragma once

#include <math.h>

#include <gtest/gtest.h>

#include "host/HostImage.h"
#include "hostapi/HostTypes.h"

inline double CatmullRomWeight(double t, int tap)
{
    const double t2 = t * t, t3 = t2 * t;
    switch (tap) {
    case 0: return (-t3 + 2 * t2 - t) / 2;
    case 1: return (3 * t3 - 5 * t2 + 2) / 2;
    case 2: return (-3 * t3 + 4 * t2 + t) / 2;
    default: return (t3 - t2) / 2;
    }
}

inline double WrappedPixel(const HostImage& image, int64_t y, int64_t x, int32 plane)
{
    const int64_t w = image.width, h = image.height;
    return image.at((int32)(((x % w) + w) % w), (int32)(((y % h) + h) % h))[plane];
}

// The image at (y, x) pixels, pixel centres on whole positions.
inline double WrappedSample(const HostImage& image, double y, double x, int32 plane, int16 method)
{
    if (method == interpolationNearest)
        return WrappedPixel(image, (int64_t)floor(y + 0.5), (int64_t)floor(x + 0.5), plane);
    const int64_t r = (int64_t)floor(y), c = (int64_t)floor(x);
    const double ty = y - r, tx = x - c;
    if (method == interpolationBilinear)
        return (WrappedPixel(image, r, c, plane) * (1 - tx) + WrappedPixel(image, r, c + 1, plane) * tx) * (1 - ty) +
               (WrappedPixel(image, r + 1, c, plane) * (1 - tx) + WrappedPixel(image, r + 1, c + 1, plane) * tx) * ty;
    double total = 0;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            total += CatmullRomWeight(ty, j) * CatmullRomWeight(tx, k) *
                     WrappedPixel(image, r - 1 + j, c - 1 + k, plane);
    return total < 0 ? 0 : (total > 255 ? 255 : total);
}

// The resampler takes fractions to 1/256 pixel and rounds its sums.
inline double WrappedTolerance(int16 method)
{
    return method == interpolationNearest ? 0 : method == interpolationBilinear ? 1.0 : 1.5;
}

// Every pixel of out against the model of in at (y + dy(x, y), x + dx(x, y)),
// colour planes only.
template <typename Shift>
void ExpectWrappedModel(const HostImage& in, const HostImage& out, int16 method, Shift shift)
{
    for (int32 y = 0; y < in.height; ++y)
        for (int32 x = 0; x < in.width; ++x) {
            double dy = 0, dx = 0;
            shift(x, y, dy, dx);
            for (int32 p = 0; p < in.colourPlanes; ++p)
                ASSERT_NEAR(out.at(x, y)[p], WrappedSample(in, y + dy, x + dx, p, method), WrappedTolerance(method))
                    << "pixel " << x << "," << y << " plane " << p << " from " << y + dy << "," << x + dx;
        }
}
