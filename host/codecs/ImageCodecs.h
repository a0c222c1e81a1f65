// The host's image files: PNG, JPEG, BMP and GIF read into 8-bit interleaved
// samples (grey, grey + alpha, RGB, RGBA), PNG written row by row.
// Pure code over libpng, libjpeg and the C library: it builds natively too.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <functional>
#include <string>

namespace codecs {

// Largest side read, and largest decoded image in bytes: what a 32-bit host
// can hold beside the copies a filter run makes.
constexpr int32_t kMaxImageSide = 30000;
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;

struct ImageLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
};

// Called once, after the header is read and the layout checked: returns room
// for height rows of width * channels bytes each, top row first, or null to
// refuse the image.
using PixelAllocator = std::function<uint8_t*(const ImageLayout& layout)>;

// What a decode says beside its pixels: on failure the reason; on success,
// one line per thing that was not read exactly (16-bit samples, damage that
// was passed over), empty if none.
struct DecodeReport {
    std::string error;
    std::string warnings;
};

// The file's format is told by its first bytes, not its name.
bool DecodeImageMemory(const uint8_t* data, size_t size, const PixelAllocator& allocate, DecodeReport& report);
bool DecodeImageFile(const std::string& path, const PixelAllocator& allocate, DecodeReport& report);

// Row y (top first) of width * channels bytes; valid until the next call.
using RowSource = std::function<const uint8_t*(int32_t y)>;

// Writes a PNG of the given layout; on failure a reason in error and no
// partial file left behind.
bool EncodePngFile(const std::string& path, const ImageLayout& layout, const RowSource& rows, std::string& error);

// The reason a layout cannot be read, or empty if it can.
std::string CheckLayout(int64_t width, int64_t height, int32_t channels);

}  // namespace codecs
