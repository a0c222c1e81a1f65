// The band of image rows the path importer hands to graphics callback
// entries 39 and 61, apart from the table so that a module's own point and
// matrix types need not meet the table's.
#pragma once

#include <stddef.h>
#include "HostTypes.h"

// One band of an image's rows (entries 39 and 61).
struct ImageBand {
    int16 left, top, right, bottom;  // 0: image pixels; left 0, right the width
    const uint8* pixels;             // 8: rows, each starting on a byte boundary
    int32 bytesPerRow;               // 12
    int16 colourKind;                // 16: 0 gray, 1 RGB, 2 CMYK, 3 Lab
    int16 bitsPerPixel;              // 18: 1 for masks and 1-bit gray, else 8 x components
    int32 reserved[3];               // 20
};
static_assert(offsetof(ImageBand, left) == 0, "ImageBand rectangle");
static_assert(offsetof(ImageBand, bottom) == 6, "ImageBand bottom");
static_assert(offsetof(ImageBand, pixels) == 8, "ImageBand pixels");
static_assert(offsetof(ImageBand, bytesPerRow) == 12, "ImageBand row bytes");
static_assert(offsetof(ImageBand, colourKind) == 16, "ImageBand colour kind");
static_assert(offsetof(ImageBand, bitsPerPixel) == 18, "ImageBand bits");
static_assert(sizeof(ImageBand) == 32, "ImageBand is 32 bytes");

// Entry 39's and 61's mode: an image mask painted in the fill colour where
// the sample is 0.
constexpr int32 imageModeMask = 2;
