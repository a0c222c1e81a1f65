// The resolution an image file states. Pure byte reading: it builds natively.
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"

// Pixels per inch a PNG (pHYs in pixels per metre), JPEG (JFIF density in
// dots per inch or centimetre) or BMP (pixels per metre) header states, 0
// when it states none. Every read is bounded by size.
double FileResolution(const uint8* data, size_t size);
