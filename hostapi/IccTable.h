// The record of the host's colour-table slot (icc slot 6) and the colour
// spaces it names. Pure declarations: the interpolation builds natively.
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"

// icc slot 6: a run of pixels through a profile's three-dimensional table,
// in place: values (step words a pixel, inputs in words 0-2 and outputs in
// words 0 to n-1 on a 20-bit scale, 1048576 = 1.0), count, step, table.
struct IccTable {
    int32 channels;     // n: outputs per pixel
    int32 grid;         // g: points per input axis
    uint32 input;       // colour-space signature of the input
    uint32 output;      // and of the output
    uint16* entries;    // g x g x g x n, input 0 slowest, the channels of a point adjacent
};
static_assert(offsetof(IccTable, grid) == 4, "IccTable.grid");
static_assert(offsetof(IccTable, input) == 8, "IccTable.input");
static_assert(offsetof(IccTable, output) == 12, "IccTable.output");
static_assert(offsetof(IccTable, entries) == 16, "IccTable.entries");
typedef int32(PIAPI* IccInterpolateRoutine)(int32* values, int32 count, int32 step, const IccTable* table);
constexpr int kIccInterpolateSlot = 6;
constexpr uint16 kIccMinimumRoutines = 11;
constexpr int32 kIccOne = 1048576;   // 1.0 on the 20-bit scale
constexpr uint32 kSpaceXYZ = FourCC("XYZ ");
constexpr uint32 kSpaceRGB = FourCC("RGB ");
constexpr uint32 kSpaceLab = FourCC("Lab ");
constexpr uint32 kSpaceCMYK = FourCC("CMYK");

// A 16-bit table entry on the 20-bit scale, both ends exact (0 -> 0,
// 32768 -> 524296, 65535 -> 1048576).
inline uint32 IccWordTo20(uint32 v) { return (v * 32 + (v >> 11) + 1) >> 1; }
// The a and b outputs of a Lab table: neutral 32768 -> 524288 exactly.
inline int32 IccShiftUp4(int32 v) { return (int32)((uint32)v << 4); }
