// The layout of the JPEG fuzz targets' inputs, shared with their seeds.
//
// Decoding (JpegDecodeFuzz.cpp): byte 0, bits 0-1 the ColorTransform
// parameter (0, 1, 2, 3 meaning -1), bits 2-7 the bytes the source hands
// out per fill (0: all at once, else 7 x value - 6); then the JPEG data.
//
// Round trips (JpegRoundTripFuzz.cpp): byte 0 bits 0-1 components - 1, bit
// 2 ColorTransform 0 instead of the default; byte 1 columns - 1 (to 64),
// byte 2 rows - 1 (to 64), byte 3 the QFactor in 1/64 steps; bytes 4-7 one
// component's sampling each (bits 0-1 horizontal - 1, bits 2-3 vertical
// - 1); then samples, repeated as needed.
#pragma once

#include <cstddef>

constexpr size_t kJpegDecodeHeader = 1;
constexpr size_t kJpegTripHeader = 8;
