// Writer of the host's layered-image files (signature LQLM, ".LUD"), for
// tests and for making displacement maps and textures: any channel count
// and size, raw or packed rows. Numbers are big-endian.
#pragma once

#include <string>
#include <vector>

#include "hostapi/HostTypes.h"
#include "host/HostImage.h"

struct LayeredImage {
    int32 rows = 0;
    int32 columns = 0;
    int16 channels = 1;
    int16 colourMode = 1;              // 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab
    int16 bits = 8;                    // 8; 16: two bytes a sample, big-endian; 1: 8 pixels a byte
    // The channels one after another, rows x rowBytes() bytes each.
    std::vector<uint8> planes;

    size_t rowBytes() const { return bits == 1 ? ((size_t)columns + 7) / 8 : (size_t)columns * (bits / 8); }
    uint8* plane(int32 c) { return planes.data() + (size_t)c * rows * rowBytes(); }
    const uint8* plane(int32 c) const { return planes.data() + (size_t)c * rows * rowBytes(); }
};

// What else goes into the file; the defaults give a file the reader accepts
// (with an empty colour section, or 768 zero bytes in indexed mode).
struct LayeredFileOptions {
    bool packed = false;               // compression 1: packed rows
    uint32 signature = 0x4C514C4D;     // "LQLM" as read big-endian
    uint16 version = 1;
    uint16 bitsPerChannel = 0;         // 0: the image's bits
    uint16 compression = 0xFFFF;       // 0xFFFF: 0 or 1 by packed
    bool defaultColourData = true;     // 768 zero bytes in mode 2, else none
    std::vector<uint8> colourData;     // used when defaultColourData is false
    std::vector<uint8> resources;      // the resource section
    std::vector<uint8> layers;         // the layer and mask section
};

// The whole file in memory.
std::vector<uint8> EncodeLayeredImage(const LayeredImage& image, const LayeredFileOptions& options = {});
// Writes it; false and a message on failure.
bool WriteLayeredFile(const std::string& path, const LayeredImage& image, const LayeredFileOptions& options,
                      std::string& error);

// The packed form of one row (runs of at most 128 bytes; control byte c of
// 0..127: c + 1 literal bytes; -127..-1: the next byte 1 - c times).
std::vector<uint8> PackLayeredRow(const uint8* row, int32 columns);

// The image's first channels as planes (at most image.planes()); mode from
// the image.
LayeredImage LayeredFromHostImage(const HostImage& image, int16 channels);
