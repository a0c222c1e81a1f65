// The three palette readers over any bytes: the first byte picks the kind.
// A read never passes the data, and a failure leaves the palette alone.
#include <stdint.h>
#include <string.h>

#include "exporters/indexedexport/PaletteFiles.h"

using namespace indexedexport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t kKinds[3] = {kPaletteSwatches, kPaletteRiff, kPaletteColourTable};
    uint32_t kind = kKinds[data[0] % 3];
    MemoryPaletteSource memory = {data + 1, static_cast<int32_t>(size - 1), 0};
    PaletteByteSource source = MakeMemorySource(memory);
    uint8_t palette[768];
    memset(palette, 0x5A, sizeof palette);
    int32_t count = -9;
    int16_t result = ReadPaletteFromSource(source, kind, palette, count);
    if (result != 0) {
        if (count != -9) __builtin_trap();
        for (uint8_t v : palette)
            if (v != 0x5A) __builtin_trap();
    } else if (count < 0 || count > 256) {
        __builtin_trap();
    }
    return 0;
}
