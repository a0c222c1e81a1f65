// A profile made by test code: one 16-bit colour table ('mft2') of three
// inputs in its A2B0 tag, identity curves, a ramp over the grid's entries.
#pragma once

#include <cstring>
#include <vector>

#include "hostapi/HostTypes.h"

inline void Big(std::vector<uint8>& to, uint32 v, int bytes)
{
    for (int b = bytes - 1; b >= 0; --b)
        to.push_back((uint8)(v >> (8 * b)));
}

// A profile holding one 16-bit table (A2B0, 'mft2') of three inputs: grid
// points per axis, outputs, curve entries; the grid's entries a ramp.
inline std::vector<uint8> TableProfile(const char* input, const char* output, int grid, int outputs, int entries)
{
    std::vector<uint8> lut;
    Big(lut, FourCC("mft2"), 4);
    Big(lut, 0, 4);
    lut.insert(lut.end(), {3, (uint8)outputs, (uint8)grid, 0});
    for (int i = 0; i < 9; ++i)
        Big(lut, i % 4 == 0 ? 0x10000 : 0, 4);
    Big(lut, (uint32)entries, 2);
    Big(lut, (uint32)entries, 2);
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < entries; ++e)
            Big(lut, (uint32)(65535 * e / (entries - 1)), 2);
    for (int i = 0, n = grid * grid * grid * outputs; i < n; ++i)
        Big(lut, (uint32)(i * 977 % 65536), 2);
    for (int c = 0; c < outputs; ++c)
        for (int e = 0; e < entries; ++e)
            Big(lut, (uint32)(65535 * e / (entries - 1)), 2);
    std::vector<uint8> p(128, 0);
    const uint32 size = (uint32)(128 + 4 + 12 + lut.size());
    for (int b = 0; b < 4; ++b)
        p[b] = (uint8)(size >> (8 * (3 - b)));
    std::memcpy(&p[12], "link", 4);
    std::memcpy(&p[16], input, 4);
    std::memcpy(&p[20], output, 4);
    std::memcpy(&p[36], "acsp", 4);
    Big(p, 1, 4);
    Big(p, FourCC("A2B0"), 4);
    Big(p, 128 + 4 + 12, 4);
    Big(p, (uint32)lut.size(), 4);
    p.insert(p.end(), lut.begin(), lut.end());
    return p;
}

