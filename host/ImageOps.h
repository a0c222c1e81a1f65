// The host's own image operations, run through its routine tables (so an
// extension's replacements run them) on the host's thread, whole images at
// a time.
#pragma once

#include <string>

#include "host/HostImage.h"

// Every plane blurred with a size x size box (odd size), edges repeated;
// each output byte the rounded mean of its box.
bool BoxBlurThroughTables(const HostImage& in, int32 size, HostImage& out, std::string& error);

// The weighted histogram of the first three colour planes (a grey image's
// one plane three times) with one weight for every pixel: counts are the
// six arrays of 256 of the host's histogram, added to what they hold.
bool HistogramThroughTables(const HostImage& in, uint8 weight, uint32* counts, std::string& error);
