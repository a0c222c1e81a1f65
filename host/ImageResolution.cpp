/*
 * Recognises PNG, JPEG and BMP by their leading bytes and converts the density each header holds
 * to pixels per inch. Once a signature matches, that format alone decides the result, so a PNG
 * without a usable density gives 0 at once.
 */
#include "host/ImageResolution.h"

#include <cstring>

double FileResolution(const uint8* data, size_t size)
{
    auto u32be = [&](size_t at) {
        return (uint32)data[at] << 24 | (uint32)data[at + 1] << 16 | (uint32)data[at + 2] << 8 | data[at + 3];
    };
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        // A chunk is length, type, data and a 4-byte checksum, hence the step of 12 + length. The
        // length test keeps the data inside the buffer before any of it is read.
        for (size_t at = 8; at + 8 <= size;) {
            const uint32 length = u32be(at);
            if (std::memcmp(data + at + 4, "IDAT", 4) == 0 || length > size - at - 8)
                break;
            // Unit byte 1 means per metre: 2835 gives 2835 x 0.0254, about 72.01.
            if (std::memcmp(data + at + 4, "pHYs", 4) == 0 && length >= 9 && data[at + 16] == 1)
                return u32be(at + 8) * 0.0254;
            at += 12 + (size_t)length;
        }
        return 0;
    }
    if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8) {
        // APP0 "JFIF\0" right after the start: version(2), units, x density(2), y density(2)
        if (size >= 18 && data[2] == 0xFF && data[3] == 0xE0 && std::memcmp(data + 6, "JFIF", 5) == 0) {
            const uint32 density = (uint32)data[14] << 8 | data[15];
            if (data[13] == 1)
                return density;
            if (data[13] == 2)
                return density * 2.54;
        }
        return 0;
    }
    if (size >= 42 && data[0] == 'B' && data[1] == 'M') {
        const uint32 perMetre = (uint32)data[38] | (uint32)data[39] << 8 | (uint32)data[40] << 16 | (uint32)data[41] << 24;
        return perMetre ? perMetre * 0.0254 : 0;
    }
    return 0;
}

