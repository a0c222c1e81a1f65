/*
 * Checks an uncompressed bitmap of 4 or 8 bits per pixel completely, then turns its colour table
 * into a map of palette indices and writes the pixels through that map. The target is asked for
 * memory only after the checks have passed, so bad data leaves it untouched.
 */
#include "shapewrap/BitmapResource.h"

#include <cstring>

namespace {

// The position in this table plus 154 is the palette index. Black stands in it twice and the first
// match wins, so it gives 168 and not 169.
const uint8_t kKeyColours[16][3] = {
    {255, 255, 255}, {255, 255, 0}, {255, 0, 255}, {255, 0, 0}, {132, 132, 255}, {132, 132, 132},
    {132, 0, 132}, {132, 0, 0}, {0, 255, 255}, {0, 255, 0}, {0, 132, 132}, {0, 132, 0},
    {0, 0, 255}, {0, 0, 132}, {0, 0, 0}, {0, 0, 0},
};

constexpr int kNoKeyColour = 170;

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

}  // namespace

int KeyColourIndex(int red, int green, int blue)
{
    for (int i = 0; i < 16; ++i)
        if (kKeyColours[i][0] == red && kKeyColours[i][1] == green && kKeyColours[i][2] == blue)
            return 154 + i;
    return kNoKeyColour;
}

int ReadBitmapResource(const uint8_t* data, size_t size, BitmapTarget& target)
{
    constexpr size_t kFileHeader = 14, kInfoHeader = 40;
    if (!data || size < kFileHeader + kInfoHeader || U16(data) != 0x4D42)
        return kBadFormat;
    const uint8_t* info = data + kFileHeader;
    const int32_t width = (int32_t)U32(info + 4), height = (int32_t)U32(info + 8);
    const int bits = U16(info + 14);
    if (U32(info) != kInfoHeader || U32(info + 16) != 0 || (bits != 4 && bits != 8))
        return kBadFormat;
    // Rows are bottom-up: a top-down (negative) height is not this format.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return kBadFormat;
    const uint32_t used = U32(info + 32);
    const uint32_t colours = used ? used : (1u << bits);
    if (colours > 256)
        return kBadFormat;
    const size_t tableBytes = (size_t)colours * 4;
    if (tableBytes > size - kFileHeader - kInfoHeader)
        return kBadFormat;
    const uint8_t* table = info + kInfoHeader;
    // Rows are padded to 4 bytes: 5 pixels of 4 bits give (20 + 31) / 8 = 6, cut down to 4.
    const size_t fileRowBytes = (((size_t)bits * width + 31) / 8) & ~(size_t)3;
    const uint8_t* rows = table + tableBytes;
    const size_t available = size - (size_t)(rows - data);
    if (fileRowBytes == 0 || (size_t)height > available / fileRowBytes)
        return kBadFormat;

    // The map starts out as 170, so a pixel value beyond a short colour table still has a defined
    // result.
    uint8_t map[256];
    std::memset(map, kNoKeyColour, sizeof map);
    // A table entry is stored as blue, green, red.
    for (uint32_t i = 0; i < colours; ++i)
        map[i] = (uint8_t)KeyColourIndex(table[i * 4 + 2], table[i * 4 + 1], table[i * 4]);

    int32_t rowBytes = 0;
    uint8_t* pixels = target.Allocate(width, height, rowBytes);
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* src = rows + (size_t)j * fileRowBytes;
        // The first row in the file is the lowest of the picture.
        uint8_t* dst = pixels + (size_t)(height - 1 - j) * rowBytes;
        if (bits == 8) {
            for (int32_t x = 0; x < width; ++x)
                dst[x] = map[src[x]];
        } else {
            for (int32_t x = 0; x < width; ++x)
                dst[x] = map[(x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4)];
        }
    }
    return 0;
}
