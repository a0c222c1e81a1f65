// Request helpers shared by the tiling filters: the plane ranges, the first
// tile and the walk from tile to tile over the target area.
#pragma once

#include "hostapi/FilterRecord.h"

// Colour planes 0..PlaneCount-1 for input and output; with the layer planes
// when the host delivers them (SeparateAreaFlag clear and both the colour and
// the transparency counts set).
void SetPlaneRequests(FilterRecord* record);

// The planes of each delivered pixel that hold colour (the rest are
// transparency and masks, which colour filters leave alone).
int32 OutputColourPlanes(const FilterRecord* record);

// OutAreaRect = the target's top-left tile of at most tileHeight x tileWidth.
void SetFirstTile(FilterRecord* record, int32 tileWidth, int32 tileHeight);

// Moves OutAreaRect to the next tile: right by one tile width (clamped to the
// target), else to the start of the next row of tiles (clamped to the
// bottom). After the last tile every request is empty and the answer is false.
bool AdvanceTile(FilterRecord* record, int32 tileWidth);

// Every request empty (the mask's only when the host offers one): the run ends.
void EmptyRequests(FilterRecord* record);

// Tells the host that a module's modal dialog runs (1) or has ended (0).
void SetWatchProperty(FilterRecord* record, int32 on);

// The module's settings handle, made from size bytes of defaults when the
// host holds none; false when out of memory.
bool EnsureSettingsHandle(FilterRecord* record, const void* defaults, int32 size);

// Rows per band for n workers: band k gets rows / n, the last band the rest too.
inline int32 BandFirstRow(int32 rows, int32 n, int32 k) { return k * (rows / n); }
inline int32 BandEndRow(int32 rows, int32 n, int32 k) { return k == n - 1 ? rows : (k + 1) * (rows / n); }
