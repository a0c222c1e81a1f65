// The JPEG codec's shared part: failures, memory, Huffman codes, sampling
// and the colour transform.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdflib/core/filters/JpegCodec.h"

namespace jpeg {

// Maps index 2 to 8, which is row 1, column 0. The padding is enough because the decoder adds a
// run of at most 15 to an index of at most 63, giving 78.
const uint8_t kZigzagToNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

const double kAanScale[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                             1.0,         0.785694958, 0.541196100, 0.275899379};

// Status is set before the throw, so a later JpegDecoderNextLine answers kJpegFailed at once.
// Working memory is left to the entry that catches the Failure; a long message is cut to the
// buffer.
void Fail(Codec& codec, const char* format, long value)
{
    snprintf(codec.message, sizeof codec.message, format, value);
    codec.status = kJpegFailed;
    throw Failure{};
}

// Clears the block whichever allocator supplied it, so a caller's alloc need not return zeroed
// memory.
void* StateAllocate(const JpegMemory* memory, size_t size)
{
    void* block = memory && memory->alloc ? memory->alloc(size, memory->client) : malloc(size);
    if (block)
        memset(block, 0, size);
    return block;
}

// alloc and release are tested separately, so a client must set both or neither; otherwise a block
// goes back to the wrong allocator.
void StateRelease(const JpegMemory& memory, void* block)
{
    if (!block)
        return;
    if (memory.release)
        memory.release(block, memory.client);
    else
        free(block);
}

void* Allocate(Codec& codec, size_t size)
{
    // Tested before allocating, since a block without a slot could never be released. A decoder
    // scan takes at most 10: four line buffers, four expanded rows, the output line and the
    // offsets.
    if (codec.blockCount == static_cast<int32_t>(sizeof codec.blocks / sizeof codec.blocks[0]))
        Fail(codec, "Cannot allocate %ld bytes", static_cast<long>(size));
    void* block = StateAllocate(&codec.memory, size);
    if (!block) {
        ReleaseWorking(codec);
        Fail(codec, "Cannot allocate %ld bytes", static_cast<long>(size));
    }
    codec.blocks[codec.blockCount++] = block;
    return block;
}

// May be called repeatedly, as the count drops to zero. Only the components' line pointers are
// cleared here; NextLine resets the decoder's expanded pointers itself.
void ReleaseWorking(Codec& codec)
{
    for (int32_t i = 0; i < codec.blockCount; ++i)
        StateRelease(codec.memory, codec.blocks[i]);
    codec.blockCount = 0;
    for (Component& component : codec.component)
        component.lines = nullptr;
}

void CheckCounts(Codec& codec, const HuffTable& table, int32_t valueLimit)
{
    // r is the number of codes still free at a length, counted so that the
    // code of all 1 bits is never handed out.
    int32_t r = 2;
    int32_t total = 0;
    for (int length = 1; length <= 16; ++length) {
        // With one 1-bit code, r is 2 * (2 - 1) = 2; two 2-bit codes then make it 0 and fail,
        // because they would use up 10 and 11.
        r = 2 * (r - table.counts[length]);
        if (r <= 0)
            Fail(codec, "Over-committed Huffman spec.");
        total += table.counts[length];
    }
    // ReadHuffman relies on this limit before it stores the values, which have room for 256.
    if (total > valueLimit)
        Fail(codec, "Code table over %ld entries", valueLimit);
}

// Needs counts that passed CheckCounts. Two 2-bit codes and one 3-bit code become 00, 01 and 100;
// valueOffset[3] is 2 - 4 = -2, so code 4 finds value index 2.
void BuildCodes(HuffTable& table)
{
    int32_t code = 0;
    int32_t index = 0;
    // A table can be defined again, so entries of its previous codes must not survive.
    memset(table.lookahead, 0, sizeof table.lookahead);
    memset(table.size, 0, sizeof table.size);
    for (int length = 1; length <= 16; ++length) {
        const int32_t count = table.counts[length];
        table.valueOffset[length] = index - code;
        for (int32_t i = 0; i < count; ++i, ++code, ++index) {
            const uint8_t value = table.values[index];
            table.code[value] = static_cast<uint16_t>(code);
            table.size[value] = static_cast<uint8_t>(length);
            if (length <= kLookaheadBits) {
                const int32_t shift = kLookaheadBits - length;
                const uint16_t entry = static_cast<uint16_t>((length << 8) | value);
                // A short code owns every 11-bit pattern it begins: 100 fills entries 1024 to
                // 1279.
                for (int32_t j = 0; j < (1 << shift); ++j)
                    table.lookahead[(code << shift) | j] = entry;
            }
        }
        table.maxCode[length] = count ? code - 1 : -1;
        code <<= 1;
    }
    table.maxCode[17] = 0x7FFFFFFF;  // stops the long-code search
    table.valueCount = index;

    memset(table.fastAc, 0, sizeof table.fastAc);
    for (int32_t bits = 0; bits < (1 << kLookaheadBits); ++bits) {
        const uint16_t entry = table.lookahead[bits];
        if (!entry)
            continue;
        const int32_t length = entry >> 8;
        const int32_t run = (entry >> 4) & 15;
        const int32_t size = entry & 15;
        // Size 0 carries no coefficient (end of block, a run of 16 zeros, or a zero DC
        // difference), so it stays with the symbol decoder.
        if (!size || length + size > kLookaheadBits)
            continue;
        const int32_t extra = (bits >> (kLookaheadBits - length - size)) & ((1 << size) - 1);
        // Values whose top extra bit is 0 are negative: with size 3, bits 010 give 2 - 8 + 1 = -5,
        // while 101 stays 5.
        const int32_t value = extra < (1 << (size - 1)) ? extra - (1 << size) + 1 : extra;
        // Run -5, 1 and 7 bits used pack to -1280 + 16 + 7 = -1257; an arithmetic shift by 8
        // restores -5.
        table.fastAc[bits] = value * 256 + (run << 4) + length + size;
    }
}

void SamplingMaxima(Codec& codec, int32_t count, int32_t* hMax, int32_t* vMax)
{
    *hMax = 1;
    *vMax = 1;
    for (int32_t i = 0; i < count; ++i) {
        const Component& c = codec.component[i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
            Fail(codec, "Sampling not [1..4]");
        if (c.h > *hMax)
            *hMax = c.h;
        if (c.v > *vMax)
            *vMax = c.v;
    }
}

void SetupSampling(Codec& codec, int32_t count, bool blocksLimit, int32_t hMax, int32_t vMax)
{
    int32_t ownH;
    int32_t ownV;
    SamplingMaxima(codec, count, &ownH, &ownV);
    // A zero hMax replaces both maxima. The decoder passes the frame's, so a scan of one
    // subsampled component is still widened to the full image.
    if (!hMax) {
        hMax = ownH;
        vMax = ownV;
    }
    int32_t blocks = 0;
    for (int32_t i = 0; i < count; ++i)
        blocks += codec.component[i].h * codec.component[i].v;
    if (blocksLimit && blocks > 10)
        Fail(codec, "Sum(HSamples * VSamples) > 10 limit");
    codec.hMax = hMax;
    codec.vMax = vMax;
    codec.mcusPerRow = (codec.width + 8 * hMax - 1) / (8 * hMax);
    codec.mcuRows = (codec.height + 8 * vMax - 1) / (8 * vMax);
    for (int32_t i = 0; i < count; ++i) {
        Component& c = codec.component[i];
        c.lineWidth = c.h * 8 * codec.mcusPerRow;
        const int32_t samples = (codec.width * c.h + hMax - 1) / hMax;
        // A lone component codes only the blocks its samples reach, while interleaved ones fill
        // whole MCUs. At width 17 with h and hMax 2, that is 3 blocks against 4.
        c.blocksPerLine = count == 1 ? (samples + 7) / 8 : codec.mcusPerRow * c.h;
        if (c.blocksPerLine * 8 > c.lineWidth)
            c.lineWidth = c.blocksPerLine * 8;
        c.fullResolution = c.h == hMax && c.v == vMax;
    }
}

int32_t ResolveTransform(Codec& codec, int32_t transform, int32_t n, int32_t frameComponents)
{
    // Undecided means YCbCr only for a three-component scan of a three-component frame; four
    // components stay untransformed.
    if (transform == kTransformUndecided)
        return n == 3 && frameComponents == 3 ? 1 : 0;
    // A request for 1 adapts to the count: YCCK for four components, none for one or two.
    if (transform == 1) {
        if (n == 4)
            return 2;
        return n < 3 ? 0 : 1;
    }
    if (transform == 0 || (transform == 2 && n == 4))
        return transform;
    Fail(codec, "Unusable ColorTransform=%ld", static_cast<long>(transform));
}

}  // namespace jpeg
