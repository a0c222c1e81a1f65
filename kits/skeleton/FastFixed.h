// Inline fixed point for per-pixel loops: the same results as the plugin
// library's FixMul (rounded to nearest, saturated) and Hypot
// (rounded to nearest, saturated at 32767), without a call per pixel.
// No Win32 and no plugin import: pure arithmetic.
#pragma once

#include "hostapi/HostTypes.h"

inline Fixed FastFixMul(Fixed a, Fixed b)
{
    const int64_t r = ((int64_t)a * b + 0x8000) >> 16;
    return r > 0x7FFFFFFF ? (Fixed)0x7FFFFFFF : (r < -(int64_t)0x80000000 ? (Fixed)0x80000000 : (Fixed)r);
}

inline int32 FastHypot(int32 dx, int32 dy)
{
    const uint32 ax = dx < 0 ? 0u - (uint32)dx : (uint32)dx;
    const uint32 ay = dy < 0 ? 0u - (uint32)dy : (uint32)dy;
    if (ax > 32767 || ay > 32767)
        return 32767;
    const uint32 n = ax * ax + ay * ay;
    const uint32 r = (uint32)__builtin_sqrt((double)n);
    const uint32 rounded = r + (n - r * r > r ? 1u : 0u);
    return rounded > 32767 ? 32767 : (int32)rounded;
}
