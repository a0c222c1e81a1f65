// The reduced grey copy of the target area that the editor's views show and
// the texture cameras map: palette indices of the grey ramp (10 + level / 2).
#pragma once

#include "hostapi/FilterRecord.h"
#include "shapewrap/BitmapResource.h"

// Bytes per pixel the module asks for: PlaneCount, or the layer's colour
// and transparency planes when the host has them and delivers them (no
// separate area); with a transparency DataCase the byte after the colour
// bytes is alpha.
int32 RequestedPlanes(const FilterRecord& record);
bool HasAlphaByte(const FilterRecord& record, int32 planes);

// Full-size pixels per reduced pixel for a target of width x height within
// budget bytes: ceil (sqrt (width x height / budget)) in floating point, at
// least 1, and at most the shorter side, so that the copy keeps a pixel.
int32 ProxyFactor(int32 width, int32 height, int32 budget);

// Asks the host for the reduced target and writes its grey indices into the
// target bitmap; transparent pixels are composited over a checkerboard of
// 16-pixel squares (white and light grey). Gives 0 or the host's code;
// factor is the reduction used.
int16 FetchProxyPixels(FilterRecord* record, int32 budget, BitmapTarget& target, int32& factor);
