/*
 * Fetches a reduced copy of the target area from the host and turns it into indices of the grey
 * ramp. FetchProxyPixels picks the reduction with ProxyFactor, allocates the target, fills in the
 * record's request fields and calls the host once. The plane count from RequestedPlanes is both
 * what is asked for and the step between pixels when reading, so the two must agree.
 */
#include "shapewrap/ProxyImage.h"

#include <algorithm>
#include <cmath>

int32 RequestedPlanes(const FilterRecord& r)
{
    if (!r.SeparateAreaFlag && r.InLayerColourPlanes > 0 && r.InTransparencyPlanes > 0)
        return r.InLayerColourPlanes + r.InTransparencyPlanes;
    return std::max<int32>(1, r.PlaneCount);
}

bool HasAlphaByte(const FilterRecord& r, int32 planes)
{
    const int32 colours = r.ImageMode == plugInModeRGBColor ? 3 : 1;
    return r.DataCase >= 4 && r.DataCase <= 7 && planes > colours;
}

int32 ProxyFactor(int32 width, int32 height, int32 budget)
{
    if (width <= 0 || height <= 0)
        return 1;
    // The product is taken in double, since two large sides would overflow 32 bits. For 1000 x 800
    // and a budget of 100000 the ratio is 8, its root 2.83 and the factor 3, giving 333 x 266.
    const double ratio = (double)width * (double)height / (double)std::max<int32>(budget, 1);
    double factor = std::ceil(std::sqrt(ratio));
    // The shorter side wins over the budget: 5000 x 2 with a budget of 100 wants 10 but gets 2, so
    // the copy is 2500 x 1.
    factor = std::clamp(factor, 1.0, (double)std::min(width, height));
    return (int32)factor;
}

int16 FetchProxyPixels(FilterRecord* record, int32 budget, BitmapTarget& target, int32& factor)
{
    FilterRecord& r = *record;
    const int32 x = r.TargetRect.left, y = r.TargetRect.top;
    const int32 width = r.TargetRect.right - r.TargetRect.left, height = r.TargetRect.bottom - r.TargetRect.top;
    factor = ProxyFactor(width, height, budget);
    // The host takes the area in reduced coordinates when a sample rate is set, so the origin is
    // divided as well.
    const int32 rx = x / factor, ry = y / factor, rw = std::max(1, width / factor), rh = std::max(1, height / factor);
    int32 rowBytes = 0;
    uint8* pixels = target.Allocate(rw, rh, rowBytes);

    // An empty output area, as nothing is written back here.
    r.OutAreaRect = Rect{0, 0, 0, 0};
    r.OutFirstPlane = 0;
    r.InAreaRect = Rect{(int16)ry, (int16)rx, (int16)(ry + rh), (int16)(rx + rw)};
    r.InFirstPlane = 0;
    const int32 planes = RequestedPlanes(r);
    r.InLastPlane = (int16)(planes - 1);
    const bool mask = r.MaskPresent && r.SeparateAreaFlag;
    if (mask) {
        r.MaskAreaRect = r.InAreaRect;
        r.MaskRequestMode = -1;
    }
    // The rate is 16.16 fixed point, so a factor of 3 is sent as 3 << 16.
    r.InSampleRate = factor << 16;
    if (r.MaskPresent)
        r.MaskSampleRate = factor << 16;
    r.InRequestMode = r.OutRequestMode = -1;
    const int16 answer = r.AdvanceStateProc ? r.AdvanceStateProc() : (int16)userCanceledErr;
    if (answer != 0)
        return answer;
    if (!r.InPixels)
        return userCanceledErr;

    const bool transparent = HasAlphaByte(r, planes);
    auto composite = [](int32 c, int32 alpha, int32 row, int32 column) {
        // Squares are counted in reduced pixels, so they keep their size whatever the factor.
        const int32 g = ((row / 16) + (column / 16)) & 1 ? 215 : 255;
        // A level of 100 with alpha 128 over white gives (12800 + 32385) / 255 = 177.
        return (uint8)((c * alpha + g * (255 - alpha)) / 255);
    };
    for (int32 row = 0; row < rh; ++row) {
        const uint8* src = (const uint8*)r.InPixels + (size_t)row * r.InRowStride;
        uint8* dst = pixels + (size_t)row * rowBytes;
        if (r.ImageMode == plugInModeRGBColor && planes >= 3) {
            for (int32 column = 0; column < rw; ++column, src += planes) {
                int32 red = src[0], green = src[1], blue = src[2];
                if (transparent && planes >= 4) {
                    red = composite(red, src[3], row, column);
                    green = composite(green, src[3], row, column);
                    blue = composite(blue, src[3], row, column);
                }
                // The weights add up to 12700, so white gives 255 * 12700 / 25500 + 10 = 137, the
                // top of the ramp, and black gives 10.
                dst[column] = (uint8)((red * 3810 + green * 7493 + blue * 1397) / 25500 + 10);
            }
        } else if (r.ImageMode == plugInModeGrayScale) {
            for (int32 column = 0; column < rw; ++column, src += planes) {
                int32 grey = src[0];
                if (transparent && planes >= 2)
                    grey = composite(grey, src[1], row, column);
                dst[column] = (uint8)(grey / 2 + 10);
            }
        }
    }
    return 0;
}
