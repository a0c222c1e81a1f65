// Image files made by test code, each with the 8-bit samples a reader must
// return for it: PNG and JPEG through libpng's and libjpeg's writers, BMP
// and GIF by hand so that every header field can be set, odd ones included.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    Bytes pixels;  // top row first, interleaved
};

struct Fixture {
    Bytes file;
    Image expected;
};

// The sample every fixture encodes: smooth ramps, so lossy files stay near.
inline uint8_t Pattern(int32_t x, int32_t y, int32_t c) { return (uint8_t)((x * 2 + y + c * 40) & 255); }

// colourType and bitDepth as in the PNG header (0 grey, 2 RGB, 3 palette,
// 4 grey + alpha, 6 RGBA); a palette image has 16 entries, some of them
// partly transparent when transparentEntries is set.
struct PngRecipe {
    int32_t width = 16;
    int32_t height = 12;
    int colourType = 2;
    int bitDepth = 8;
    bool interlaced = false;
    bool transparentEntries = false;
};
Fixture MakePng(const PngRecipe& recipe);

// components 1 (grey), 3 (RGB) or 4 (CMYK stored inverted, with the marker
// that says so).
struct JpegRecipe {
    int32_t width = 32;
    int32_t height = 24;
    int components = 3;
    bool progressive = false;
    int quality = 95;
};
Fixture MakeJpeg(const JpegRecipe& recipe);
// How far a decoded JPEG may stray from its expected samples, on average.
constexpr double kJpegMeanError = 3.0;

// bitCount 1, 4, 8 (palette), 16 (5-6-5 masks), 24, 32 (BI_RGB, or masks with
// alpha when alphaMask is set); runLength codes 8- and 4-bit rows as runs.
struct BmpRecipe {
    int32_t width = 13;
    int32_t height = 7;
    int bitCount = 24;
    bool topDown = false;
    bool alphaMask = false;
    bool runLength = false;
};
Fixture MakeBmp(const BmpRecipe& recipe);

// colourBits 1 to 8 (2 to 256 colours, from PaletteColour's ramp); the
// image a frame of the screen, inset by frameInset on every side, with the
// screen's background colour around it; transparentIndex >= 0 adds a
// graphic control extension that makes that index clear (a fourth channel).
// The LZW codes go out with a clear code before the table would widen, so
// every code has colourBits + 1 bits: a writer independent of any reader's
// table logic.
struct GifRecipe {
    int32_t width = 11;
    int32_t height = 9;
    int colourBits = 8;
    bool interlaced = false;
    bool localTable = false;
    int32_t frameInset = 0;
    int transparentIndex = -1;
};
Fixture MakeGif(const GifRecipe& recipe);

// Bytes written into a file in place: fields of headers.
void Put32Little(Bytes& bytes, size_t at, uint32_t value);
void Put32Big(Bytes& bytes, size_t at, uint32_t value);

bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace fixtures
