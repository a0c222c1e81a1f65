// Copies of whole pixels between two rows of the same pixel size whose
// planes come in another order: a band in a file's plane order (blue first)
// and the document's rows. One pass per row; three- and four-byte pixels
// take sixteen bytes at a time where the processor can shuffle them.
#pragma once

#include <cstdint>

// Destination byte p of each of width pixels of `planes` bytes is source
// byte pick[p] of the same pixel (0 <= pick[p] < planes; picks may repeat).
// The rows do not overlap.
void GatherPixels(const uint8_t* source, uint8_t* destination, int32_t width, int32_t planes, const int32_t* pick);

// The pick that undoes a permutation: false (inverse untouched) when pick
// is not one, two planes going to the same place.
bool InversePick(const int32_t* pick, int32_t planes, int32_t* inverse);
