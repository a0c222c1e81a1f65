// Style files made by the tests: the head, the header and light records in
// the file's big-endian layout (see render/lighting/StyleFile.h), written
// field by field so that a test states exactly what the file holds.
#pragma once

#include <vector>

#include "render/lighting/StyleFile.h"

struct StyleBytes {
    std::vector<uint8> bytes;

    StyleBytes& U16(uint16 v)
    {
        bytes.push_back((uint8)(v >> 8));
        bytes.push_back((uint8)v);
        return *this;
    }
    StyleBytes& U32(uint32 v) { return U16((uint16)(v >> 16)).U16((uint16)v); }

    StyleBytes& Head()
    {
        U16(0x4242);
        for (char c : {'L', 'U', 'L', 'W'})
            bytes.push_back((uint8)c);
        return *this;
    }
    // Version and globals: channel 0, white high, height 128, white ambient,
    // material 0, gloss 128, exposure 128, ambience 16.
    StyleBytes& Header(uint16 count, uint16 unit, uint16 current = 0, uint32 version = kStyleVersion)
    {
        U32(version);
        U16(0).U16(1).U16(128).U16(65535).U16(65535).U16(65535).U16(0).U16(128).U16(128).U16(16);
        return U16(count).U16(current).U16(unit);
    }
    StyleBytes& Light(const StoredLight& l)
    {
        U16(l.color[0]).U16(l.color[1]).U16(l.color[2]).U16((uint16)l.intensity).U16((uint16)l.focus);
        U16(l.on).U16(l.kindCode).U16((uint16)l.positionX).U16((uint16)l.positionY);
        U16((uint16)l.vector0X).U16((uint16)l.vector0Y).U16((uint16)l.vector1X).U16((uint16)l.vector1Y);
        return U16((uint16)l.radius);
    }
};

// A spot light whose fields tell lights apart: position x = index.
inline StoredLight NumberedLight(int index)
{
    StoredLight l = {};
    l.color[0] = 65535, l.color[1] = (uint16)(1000 * index), l.color[2] = 0;
    l.intensity = (int16)(10 + index);
    l.focus = 128;
    l.on = 1;
    l.kindCode = 3;
    l.positionX = (int16)index, l.positionY = (int16)-index;
    l.vector0X = 30, l.vector0Y = 30, l.vector1X = -15, l.vector1Y = 15;
    l.radius = 30;
    return l;
}
