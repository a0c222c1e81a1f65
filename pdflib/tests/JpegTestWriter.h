// A baseline JPEG writer for tests, independent of the library's codec:
// a floating-point DCT, the example quantisation and Huffman tables of
// T.81 Annex K, and the samples a decoder should reconstruct (a
// floating-point inverse DCT of the coefficients written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct TestJpegComponent {
    int id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;  // 0 luminance, 1 chrominance (Annex K)
    int huffTable = 0;   // 0 luminance, 1 chrominance (Annex K)
    // Samples at the component's resolution: ceil(width x h / hMax) by
    // ceil(height x v / vMax).
    std::vector<uint8_t> samples;
};

struct TestJpegRecipe {
    int width = 0;
    int height = 0;
    std::vector<TestJpegComponent> components;
    int quality = 50;            // scales the Annex K quantisers: 50 as printed
    int restartInterval = 0;     // MCUs; 0 none
    bool restartNumbersWrong = false;  // every marker RST5
    int transformSegment = -1;   // -1 none, else an APP14 segment with this transform byte
    bool wideQuant = false;      // 16-bit quantisation values
    int huffNumberBase = 0;      // tables written as numbers base and base + 1
    int frameMarker = 0xC0;
    int precision = 8;
};

struct TestJpeg {
    std::vector<uint8_t> bytes;
    // Reconstructed samples per component, at the component's resolution
    // padded to whole blocks: width blocksWide x 8.
    std::vector<std::vector<uint8_t>> reconstructed;
    std::vector<int> reconstructedWidth;
    // Offsets of each marker (its 0xFF) and the marker code, in order.
    std::vector<std::pair<int, size_t>> markers;
    // Offset in bytes where each MCU row's entropy-coded data ends.
    std::vector<size_t> mcuRowEnds;
};

TestJpeg WriteTestJpeg(const TestJpegRecipe& recipe);

// The largest sampling of a recipe's components.
int TestJpegHMax(const TestJpegRecipe& recipe);
int TestJpegVMax(const TestJpegRecipe& recipe);
// The component's sample grid size.
int TestJpegComponentWidth(const TestJpegRecipe& recipe, size_t i);
int TestJpegComponentHeight(const TestJpegRecipe& recipe, size_t i);

// Adds components 1, 2, ... with the sampling factors (h, v) given, the
// second and third on the chrominance tables, the others on the luminance
// ones; each one's samples from samples(width, height, index) at its grid
// size. The recipe's width and height are set first.
void TestJpegAddComponents(TestJpegRecipe& recipe, const std::vector<std::pair<int, int>>& sampling,
                           std::vector<uint8_t> (*samples)(int width, int height, int index));

// The Annex K luminance code of a DC size or an AC run/size symbol.
void TestJpegLumaCode(bool ac, int symbol, uint32_t* bits, int* length);

// What a decoder should deliver: each component's reconstructed samples
// upsampled by replication (with the interpolating forms of 2 under 3 and
// 3 under 4), then colour-converted by the floating-point formulas
// (transform 0 none, 1 YCbCr, 2 YCCK with the fourth passed through).
std::vector<uint8_t> TestJpegModel(const TestJpegRecipe& recipe, const TestJpeg& jpeg, int transform);

// A grey 8 x 8 file: the writer's headers with hand-made entropy data, each
// symbol (AC or DC, value) in the Annex K luminance codes, a symbol with a
// size s followed by the extra bits 0...01 (the value 1 for s = 1, else
// 2 - 2^s). A quantiser other than 0 makes the tables 16-bit with that
// value throughout.
std::vector<uint8_t> TestJpegOneBlock(const std::vector<std::pair<bool, int>>& symbols, int quantiser = 0);
