// GIF89a writer: one image of palette indexes, a global colour table, an
// optional comment and an optional transparent index, with its own LZW
// encoder. It writes through a byte sink, so it needs no Win32 and builds
// natively; the module's sink wraps the output file's handle.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace indexedexport {

// Where the file goes. The writer rewinds once, then writes in order; a
// short write or a failed rewind ends the file there with writErr (-20).
struct GifByteSink {
    void* context;
    // Writes count bytes; answers how many were written.
    int32_t (*write)(void* context, const uint8_t* bytes, int32_t count);
    // Moves to offset 0; answers false when it cannot.
    bool (*rewind)(void* context);
};

// The encoder's two tables come from here (null: operator new). A null
// answer makes the writer stop with memFullErr after the image descriptor.
struct GifTableAllocator {
    void* context;
    void* (*allocate)(void* context, size_t bytes);
    void (*release)(void* context, void* block);
};

struct GifImage {
    int16_t rows;
    int16_t columns;
    const uint8_t* indexes;     // one palette index per pixel
    int32_t stride;             // bytes between rows of indexes
    bool interlace;
    int16_t transparentIndex;   // -1: none
    const uint8_t* palette;     // 768 bytes: 256 red, 256 green, 256 blue
    int16_t colourCount;        // entries of the palette in use (1-256)
    const char* caption;        // zero-terminated; null: no comment extension
};

// 0, writErr (-20) or memFullErr (-108).
int16_t GIF89aWriter(const GifByteSink& sink, const GifImage& image,
                     const GifTableAllocator* allocator = nullptr);

// ---- the parts, for the writer and its tests ---------------------------------

// Codes go into a block buffer least significant bit first; every 255
// bytes leave as one sub-block. The buffer is 258 bytes: a code of up to
// 12 bits added at bit 2039 touches byte 256, and the byte after it is
// cleared.
struct GifBitSink {
    uint8_t buffer[258];
    int32_t bits;
    const GifByteSink* sink;
    int16_t error;              // sticky: the first failure stops every write
};

void GifSinkStart(GifBitSink& bitSink, const GifByteSink& sink);
void GifSinkWrite(GifBitSink& bitSink, const uint8_t* bytes, int32_t count);
void GifSinkPutCode(GifBitSink& bitSink, int32_t code, int32_t codeBits);
// Writes what remains of the codes as a last sub-block.
void GifSinkFlushCodes(GifBitSink& bitSink);

struct LzwEncoder {
    int32_t minimumCodeSize;
    int32_t codeSize;           // at most 12
    int32_t clearCode;
    int32_t endCode;
    int32_t nextCode;
    int32_t prefix;             // -1 before the first pixel
    int16_t* hashSlots;         // 8191 slots: 0 empty, else a code
    int16_t* codeTable;         // 4096 entries of (prefix code, character)
};

enum : int32_t { kLzwHashSlots = 8191, kLzwCodes = 4096 };

// The tables are the caller's (kLzwHashSlots and 2 x kLzwCodes int16).
void LzwStart(LzwEncoder& encoder, int32_t minimumCodeSize, int16_t* hashSlots, int16_t* codeTable,
              GifBitSink& out);
void LzwEncode(LzwEncoder& encoder, const uint8_t* indexes, int32_t count, GifBitSink& out);
void LzwFinish(LzwEncoder& encoder, GifBitSink& out);

// Bits of the global table: the smallest b with 2^b >= count (count raised to 2).
int32_t GifTableBits(int32_t colourCount);

}  // namespace indexedexport
