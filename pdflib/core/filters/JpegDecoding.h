// The JPEG decoder's state as its routines see it: the shared decoder
// (markers, tables, restart intervals and the driver of MCU rows and
// lines) works with a table of four routines, and a caller of the decoder
// may bring its own. The bit reader is shared by every block decoder.
// Internal to the codec sources and to the routines given to it.
#pragma once

#include <cstdint>

#include "pdflib/core/filters/JpegCodec.h"

namespace jpeg {
struct Decoder;
}

// A decoder's routines. Coefficients and the scaled table are 32-bit, in
// each routine set's own fixed point; the shared decoder only passes them.
struct JpegRoutines {
    // The dequantisation table of one quantisation table (64 quantisers in
    // zigzag order) in the form the inverse DCT needs, zigzag order.
    void (*scaleTable)(const uint16_t* quantisers, int32_t* scaled);
    // One block: coefficients in natural order, dequantised, the DC term
    // with the level shift and rounding added; lastRow and lastColumn are
    // at or past the highest row and column holding a non-zero
    // coefficient. Writes 8 rows of 8 samples stride bytes apart.
    void (*inverseDct)(const int32_t* coef, int32_t lastRow, int32_t lastColumn, uint8_t* out, int32_t stride);
    // count MCUs of the current MCU row from MCU first on (in a scan of
    // one component each block is an MCU, the row's blocks numbered row by
    // row) into the components' lines; restart markers lie outside them.
    void (*decodeMcus)(jpeg::Decoder& d, int32_t first, int32_t count);
    // The current line of the MCU row (d.lineInRow) from the components'
    // lines, upsampled, interleaved and colour-converted, d.lineBytes long.
    const uint8_t* (*produceLine)(jpeg::Decoder& d);
    // The level shift and rounding in the coefficients' fixed point, which
    // the block decoding adds to the DC term.
    int32_t dcBias;
};

namespace jpeg {

// The bit reader's pending "marker" when the source ended.
constexpr int kSourceEnd = 0x100;

enum State { kNotStarted = 0, kHeaders = 1, kFinished = 2, kMcuRow = 4, kLines = 5 };

struct Decoder : Codec {
    JpegParams params;
    const JpegRoutines* routines;
    JpegSource source;
    const uint8_t* next;
    const uint8_t* end;
    bool sourceEnded;

    int32_t state;
    bool sawSOI, sawSOF, sawDQT, sawDHT;
    int32_t frameComponents;
    Component frame[kMaxComponents];
    int32_t frameHMax, frameVMax;
    int32_t scanComponents;

    uint16_t quant[4][64];  // zigzag order
    bool quantDefined[4];
    int32_t quantTables;    // the highest table number seen + 1
    int32_t scaled[4][64];  // zigzag order, with the transform's factors

    int32_t restartInterval;
    int32_t restartCountdown;
    int32_t nextRestart;

    bool makerSegment;  // a transform segment was seen
    int32_t makerVersion;
    int32_t makerTransform;
    int32_t transform;

    // Entropy-coded data: the bits most significant first; once a marker
    // or the end of the source is met, zero bits are appended and counted,
    // so a block that used any of them is known at its end. The bits past
    // bitCount are zero or the bits of the plain bytes at next, in their
    // places, so that taking those bytes in again ors in the same bits.
    uint32_t bitBuffer;
    int32_t bitCount;
    int32_t fakeBits;
    int32_t pendingMarker;  // a marker code the bit reader met, -1 none

    int32_t mcuRow;
    int32_t lineInRow;
    int32_t linesDone;
    int32_t lineBytes;
    int32_t blockRows;  // block rows of a one-component scan
    uint8_t* line;
    uint8_t* expanded[kMaxComponents];
    // YCbCr with the colour components at half the horizontal resolution:
    // the red, green and blue offsets of one chroma row, a run of
    // offsetsLength each, and the row of the first colour component they
    // were computed from, Cb's and Cr's (null when none are current). Lines
    // that share chroma rows share them.
    int16_t* offsets;
    int32_t offsetsLength;
    const uint8_t* offsetsRows[2];
    int32_t coef[64];  // for a block decoder of a caller's routines

    // The own block decoder's tables of each scan component, set at the
    // start of the scan and side by side, so that one pointer reaches the
    // coefficients, the look-up, the quantisers and the positions in the
    // coefficients' loop and no register holds a table's address.
    struct BlockTables {
        // The block's coefficients, natural order; zero between blocks
        // (the transform clears what it reads).
        alignas(16) int32_t coef[64];
        int32_t fastAc[1 << kLookaheadBits];  // the AC table's whole coefficients
        // Zigzag order, with 16 zero entries for a run that passes index 63
        // (the block fails then, after its loop).
        int32_t scaled[64 + 16];
        uint8_t natural[64 + 16];  // kZigzagToNatural
        // Some AC value of 1023 or less in magnitude times some quantiser
        // passes the coefficients' bound, so products are clamped.
        bool clamp;
    } blockTables[kMaxComponents];
};

// The decoder's own routines.
extern const JpegRoutines kDecoderRoutines;

// ---- the bit reader -----------------------------------------------------------

// Tops the decoder's bit buffer up to 24 bits or more (31 at most, so that
// a shift by the count stays below 32), through markers, stuffed bytes and
// the ends of the source's chunks: before an 0xFF byte is used it is read
// as a marker or as stuffing.
void FillBitsFrom(Decoder& d);

// FillBitsFrom on a block loop's own copies of the buffer and count, which
// pass through the decoder's fields, so that their addresses never escape.
__attribute__((always_inline)) inline void FillBitsThrough(Decoder& d, uint32_t& buffer, int32_t& count)
{
    d.bitBuffer = buffer;
    d.bitCount = count;
    FillBitsFrom(d);
    buffer = d.bitBuffer;
    count = d.bitCount;
}

// Tops a block loop's own copies up as FillBitsFrom does: plain bytes with
// more to come are taken here, inline; anything else goes through
// FillBitsThrough, so that the copies stay in registers.
__attribute__((always_inline)) inline void FillBits(Decoder& d, uint32_t& buffer, int32_t& count)
{
    if (d.pendingMarker < 0 && d.end - d.next >= 4) {
        const uint8_t* next = d.next;
        // The callers come with fewer than 16 bits: two plain bytes are
        // enough for any code or value, and a fixed step keeps the branch
        // predictable.
        if (count < 16 && next[0] != 0xFF && next[1] != 0xFF) {
            buffer |= (static_cast<uint32_t>(next[0]) << 8 | next[1]) << (16 - count);
            count += 16;
            d.next = next + 2;
            return;
        }
        while (count < 24 && *next != 0xFF) {
            buffer |= static_cast<uint32_t>(*next++) << (24 - count);
            count += 8;
        }
        d.next = next;
        if (count >= 24)
            return;
    }
    FillBitsThrough(d, buffer, count);
}

__attribute__((always_inline)) inline int DecodeSymbol(Decoder& d, const HuffTable& table, uint32_t& buffer, int32_t& count)
{
    if (count < 16)
        FillBits(d, buffer, count);
    const uint32_t entry = table.lookahead[buffer >> (32 - kLookaheadBits)];
    if (entry) {
        const int length = static_cast<int>(entry >> 8);
        buffer <<= length;
        count -= length;
        return static_cast<int>(entry & 0xFF);
    }
    int length = kLookaheadBits + 1;
    int32_t code = static_cast<int32_t>(buffer >> (32 - length));
    while (code > table.maxCode[length]) {
        ++length;
        code = static_cast<int32_t>(buffer >> (32 - length));
    }
    if (length > 16)
        Fail(d, "Bad Huffcodes in 8x8 block no. %ld", static_cast<long>(d.blocksDone));
    buffer <<= length;
    count -= length;
    return table.values[(table.valueOffset[length] + code) & 0xFF];
}

__attribute__((always_inline)) inline int32_t ReceiveExtend(Decoder& d, int size, uint32_t& buffer, int32_t& count)
{
    if (count < size)
        FillBits(d, buffer, count);
    const int32_t bits = static_cast<int32_t>(buffer >> (32 - size));
    buffer <<= size;
    count -= size;
    return bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
}

// The failure of a block that used bits past a marker or the source's end.
[[noreturn]] void FailMarkerInBlock(Decoder& d);

// ---- MCUs ---------------------------------------------------------------------

// A routine table's decodeMcus over a block decoder of its own: the blocks
// of each MCU in order, each into its place in the component's lines.
template <void (*decodeBlock)(Decoder& d, Component& c, uint8_t* out, int32_t stride)>
void DecodeMcusWith(Decoder& d, int32_t first, int32_t count)
{
    if (d.scanComponents == 1) {
        Component& c = d.component[0];
        for (int32_t i = first; i < first + count; ++i) {
            const int32_t by = i / c.blocksPerLine;
            const int32_t bx = i - by * c.blocksPerLine;
            decodeBlock(d, c, c.lines + static_cast<size_t>(by) * 8 * c.lineWidth + bx * 8, c.lineWidth);
        }
        return;
    }
    for (int32_t mcu = first; mcu < first + count; ++mcu)
        for (int i = 0; i < d.scanComponents; ++i) {
            Component& c = d.component[i];
            for (int32_t by = 0; by < c.v; ++by) {
                uint8_t* row = c.lines + static_cast<size_t>(by) * 8 * c.lineWidth + mcu * c.h * 8;
                for (int32_t bx = 0; bx < c.h; ++bx)
                    decodeBlock(d, c, row + bx * 8, c.lineWidth);
            }
        }
}

// ---- line output ----------------------------------------------------------------

// The component row (within the MCU row) that output line a x vMax + b of
// the MCU row takes, by replication.
int32_t ComponentRow(int32_t a, int32_t b, int32_t v, int32_t vMax);

// Widens one component row to hMax samples per group of h.
void Expand(const uint8_t* in, uint8_t* out, int32_t groups, int32_t h, int32_t hMax);

}  // namespace jpeg
