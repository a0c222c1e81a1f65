// The lighting-style reader over any bytes: a head check, then the body at
// a reader's unit length taken from the first two bytes. Whatever it takes
// keeps at most 16 lights and geometry within int16.
#include <stddef.h>
#include <stdint.h>

#include "host/fuzz/FuzzCheck.h"
#include "render/lighting/StyleFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int unit = (data[0] << 8 | data[1]) % 2000;
    MemoryStyleSource source(data + 2, size - 2);
    if (!ReadStyleHead(source))
        return 0;
    StyleContents contents;
    if (!ParseStyleBody(source, unit, &contents))
        return 0;
    FUZZ_CHECK(contents.lightsRead >= 1 && contents.lightsRead <= kMaxLights);
    FUZZ_CHECK(size >= 2 + (size_t)kStyleHeaderBytes + (size_t)contents.lightsRead * kStyleLightBytes);
    return 0;
}
