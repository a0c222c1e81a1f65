// Bitmap resources of the module (a 14-byte file header, a 40-byte bitmap
// header, a colour table, rows bottom-up) read into palette indices: each
// colour of the table names a host colour by its key colour.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int kBadFormat = 905;

// The palette index of a key colour (154 + i), or 170 when the colour is none.
int KeyColourIndex(int red, int green, int blue);

// Where the pixels go: the target makes a bitmap of width x height palette
// indices (rows top-down, rowBytes apart) and hands its first row.
class BitmapTarget {
public:
    virtual uint8_t* Allocate(int32_t width, int32_t height, int32_t& rowBytes) = 0;
protected:
    ~BitmapTarget() = default;
};

// 0, or kBadFormat for data that is not such a bitmap of 4 or 8 bits per
// pixel, or whose colour table or rows run past the end of the data (checked
// before anything is allocated).
int ReadBitmapResource(const uint8_t* data, size_t size, BitmapTarget& target);
