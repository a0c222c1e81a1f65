// What the JPEG decoder and encoder share: the codec state's common part,
// the failure sink, Huffman code construction, sampling set-up, colour
// transform resolution, the scaled fast DCT's factors and working memory.
// Internal to the codec sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "pdflib/core/filters/Jpeg.h"

namespace jpeg {

// Thrown by Fail, caught at every entry of Jpeg.h; never leaves the codec.
struct Failure {};

constexpr int kMaxComponents = 4;
constexpr int kMaxDCValues = 12;
constexpr int kMaxACValues = 162;
constexpr int kLookaheadBits = 11;

// Natural (row-major) position of each zigzag index, with 16 extra entries
// so that a run past 63 still indexes inside the table.
extern const uint8_t kZigzagToNatural[64 + 16];

// The scaled fast DCT's factor per frequency: 1 for 0, else
// cos(k pi / 16) x sqrt(2).
extern const double kAanScale[8];

struct Component {
    int32_t id;
    int32_t h;
    int32_t v;
    int32_t quantTable;
    int32_t dcTable;
    int32_t acTable;
    int32_t dcPredictor;
    int32_t lineWidth;      // samples per buffer line
    int32_t blocksPerLine;  // blocks coded per block row (one-component scans)
    uint8_t* lines;         // 8 x v lines of lineWidth
    bool fullResolution;
};

struct HuffTable {
    bool defined;
    uint8_t counts[17];  // [1..16]
    uint8_t values[256];
    int32_t valueCount;
    // Decoding: the largest code of each length (-1 none), the offset from
    // a code to its value index, and a look-up by the next 11 bits holding
    // (length << 8) | value, 0 for longer codes.
    int32_t maxCode[18];
    int32_t valueOffset[17];
    uint16_t lookahead[1 << kLookaheadBits];
    // By the next 11 bits, a whole coefficient (or DC difference) whose
    // code and extra bits fit them: (value << 8) | (run << 4) | bits used;
    // 0 none.
    int32_t fastAc[1 << kLookaheadBits];
    // Encoding: code and length per value (length 0: no code).
    uint16_t code[256];
    uint8_t size[256];
};

struct Codec {
    JpegMemory memory;
    char message[96];
    int status;  // kJpegOk until a failure, then kJpegFailed

    int32_t width;
    int32_t height;
    int32_t componentCount;  // of the frame (decoder) or image (encoder)
    Component component[kMaxComponents];
    int32_t hMax;
    int32_t vMax;
    int32_t mcusPerRow;
    int32_t mcuRows;
    int32_t colorTransform;

    HuffTable dcTable[4];
    HuffTable acTable[4];

    // Working memory: every block taken since the last release.
    void* blocks[12];
    int32_t blockCount;

    uint32_t blocksDone;  // 8x8 blocks coded so far, for messages
};

// Records the message (printf form with one long value) and throws.
[[noreturn]] void Fail(Codec& codec, const char* format, long value = 0);

void* Allocate(Codec& codec, size_t size);
void ReleaseWorking(Codec& codec);
void* StateAllocate(const JpegMemory* memory, size_t size);
void StateRelease(const JpegMemory& memory, void* block);

// A decoder's or encoder's state made in a block from StateAllocate, with
// the memory procs (when given) and the parameters; null without a block.
template <class State>
State* StateNew(const JpegMemory* memory, const JpegParams& params)
{
    void* block = StateAllocate(memory, sizeof(State));
    if (!block)
        return nullptr;
    State* state = new (block) State();
    if (memory)
        state->memory = *memory;
    state->params = params;
    return state;
}

// Checks the counts (over-commitment, the class's value limit) of a table
// whose counts are set; valueLimit is 12 for DC and 162 for AC.
void CheckCounts(Codec& codec, const HuffTable& table, int32_t valueLimit);
// Builds the canonical codes of T.81 Annex C for decoding and encoding.
void BuildCodes(HuffTable& table);

// Checks each component's sampling (1 to 4), sets the maxima, the MCU
// geometry and the line widths of the count components at the front of
// component[] (for decoding, the scan's components, interleaved when more
// than one). hMax and vMax are the frame's maxima, 0 to take them from
// these components. blocksLimit: refuse more than 10 blocks per MCU.
void SetupSampling(Codec& codec, int32_t count, bool blocksLimit, int32_t hMax, int32_t vMax);
// The largest sampling of the first count components; refuses values
// outside 1 to 4.
void SamplingMaxima(Codec& codec, int32_t count, int32_t* hMax, int32_t* vMax);

// The colour transform for a scan of n components; transform 0x3FFF is
// undecided (frameComponents tells it then).
int32_t ResolveTransform(Codec& codec, int32_t transform, int32_t n, int32_t frameComponents);

constexpr int32_t kTransformUndecided = 0x3FFF;

}  // namespace jpeg
