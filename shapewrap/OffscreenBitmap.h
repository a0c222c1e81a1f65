// An 8-bit bitmap of palette indices (rows top-down, rowBytes a multiple of
// 4) with an optional 16-bit depth plane (larger is farther, 0x7fff nothing
// drawn) and the scale of the image it holds. The display side (a DIB
// section, blitting) belongs to the editor's views.
#pragma once

#include "shapewrap/BitmapResource.h"
#include "shapewrap/core/Geometry.h"
#include "shapewrap/core/RefCounted.h"

class OffscreenBitmap : public RefCounted, public BitmapTarget {
public:
    OffscreenBitmap() = default;
    ~OffscreenBitmap() override { Reset(); }

    void Reset();
    // Frees the old pixels and depth plane; the new pixels are undefined.
    void Allocate(int32_t width, int32_t height);
    void SetDepthOn(bool on);
    void FillRegion(const IntRect& rect, uint8_t index, int16_t depth);

    uint8_t* Allocate(int32_t width, int32_t height, int32_t& rowBytes) override;

    uint8_t* pixels = nullptr;
    int16_t* depth = nullptr;
    bool depthOn = false;
    int32_t width = 0, height = 0, rowBytes = 0, pixelBytes = 1;
    double scale = 1.0;
};
