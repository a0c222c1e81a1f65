// Tetrahedral interpolation in the host's three-dimensional colour tables,
// integer arithmetic only. No Win32: built and tested natively too.
#pragma once

#include "hostapi/IccTable.h"

// The largest grid whose (g - 1) x input still fits in 31 bits.
constexpr int32 kIccMostGridPoints = 2048;

// Input spaces interpolated here; the others go to the host's routine.
bool IccInterpolatesInput(uint32 space);
// A table this routine can walk: n >= 1, 2 <= g <= 2048, entries given,
// and no more of them than a 32-bit address space holds.
bool IccTableUsable(const IccTable& table);

// count pixels of step words in place: inputs in words 0-2 (clamped to
// 0..1048576), outputs in words 0 to n-1; the words from n on untouched.
// The table must be usable and step at least the larger of 3 and n.
void IccTetrahedral(int32* values, int32 count, int32 step, const IccTable& table);
