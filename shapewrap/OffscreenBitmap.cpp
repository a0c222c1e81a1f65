/*
 * Owns the pixel and depth buffers of a bitmap, whose rows differ in length: pixel rows are padded
 * to rowBytes, depth rows hold exactly width entries, and a new Allocate drops the depth plane, so
 * SetDepthOn has to come after it.
 */
#include "shapewrap/OffscreenBitmap.h"

#include <algorithm>
#include <cstring>

void OffscreenBitmap::Reset()
{
    CoreFree(pixels);
    CoreFree(depth);
    pixels = nullptr;
    depth = nullptr;
    depthOn = false;
    scale = 1.0;
    width = height = rowBytes = 0;
}

void OffscreenBitmap::Allocate(int32_t w, int32_t h)
{
    CoreFree(pixels);
    CoreFree(depth);
    pixels = nullptr;
    depth = nullptr;
    depthOn = false;
    width = std::max(0, w);
    height = std::max(0, h);
    // Rounds up to a multiple of 4: width 5 gives (5 + 3) & ~3 = 8, while 8 stays 8.
    rowBytes = (width + 3) & ~3;
    // The extra byte keeps the request above zero when either side is 0.
    pixels = (uint8_t*)CoreAllocate((size_t)rowBytes * height + 1);
}

uint8_t* OffscreenBitmap::Allocate(int32_t w, int32_t h, int32_t& rows)
{
    Allocate(w, h);
    rows = rowBytes;
    return pixels;
}

void OffscreenBitmap::SetDepthOn(bool on)
{
    CoreFree(depth);
    depth = nullptr;
    depthOn = false;
    if (on) {
        // Sized from the current width and height.
        depth = (int16_t*)CoreAllocate((size_t)width * height * sizeof(int16_t) + 2);
        depthOn = true;
    }
}

void OffscreenBitmap::FillRegion(const IntRect& r, uint8_t index, int16_t value)
{
    const int32_t x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int32_t x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
    for (int32_t y = y0; y < y1; ++y) {
        std::memset(pixels + (size_t)y * rowBytes + x0, index, (size_t)std::max(0, x1 - x0));
        if (depthOn)
            std::fill(depth + (size_t)y * width + x0, depth + (size_t)y * width + x1, value);
    }
}
