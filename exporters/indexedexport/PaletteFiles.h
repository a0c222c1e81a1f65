// Readers of the three palette file kinds over a byte source, so they build
// natively; the module opens and closes the file and wraps it as a source.
// Every read asks for an exact number of bytes: a short one is eofErr (-39).
#pragma once

#include <stdint.h>

namespace indexedexport {

// Four-character kinds of palette file.
enum : uint32_t {
    kPaletteSwatches = 0x4C51434Fu,     // 'LQCO', ".KCO"
    kPaletteColourTable = 0x4C514354u,  // 'LQCT', ".KCT"
    kPaletteRiff = 0x50414C20u,         // 'PAL ', ".PAL"
};

struct PaletteByteSource {
    void* context;
    // Reads up to count bytes into bytes, setting *got; answers 0 or a read error.
    int16_t (*read)(void* context, uint8_t* bytes, int32_t count, int32_t* got);
    // Skips count bytes from the current place; answers 0 or the seek's error.
    int16_t (*skip)(void* context, int32_t count);
};

// A source over bytes in memory (tests, fuzzing).
struct MemoryPaletteSource {
    const uint8_t* bytes;
    int32_t size;
    int32_t position;
};
PaletteByteSource MakeMemorySource(MemoryPaletteSource& memory);

// By kind: swatches, RIFF palette, anything else a colour table. On success
// palette (768 bytes, planar) and count are set; on failure both are left
// untouched. -1 bad signature or version (or a colour table longer than
// 768 bytes), -2 a colour space other than RGB, eofErr, or the source's error.
int16_t ReadPaletteFromSource(const PaletteByteSource& source, uint32_t kind, uint8_t palette[768],
                              int32_t& count);

}  // namespace indexedexport
