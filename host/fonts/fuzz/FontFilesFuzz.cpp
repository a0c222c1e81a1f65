// The font map and CMap readers on any bytes (the first byte picks one):
// every font map entry has a name and either a file or an alias; every CMap
// code space and range is whole, and a code length always lies within the
// bytes left.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/fonts/FontFiles.h"
#include "host/fonts/FontTechnology.h"
#include "host/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string text((const char*)data + 1, size - 1);
    if (data[0] % 2 == 0) {
        for (const hostfonts::FontMapEntry& entry : hostfonts::ReadFontMap(text)) {
            FUZZ_CHECK(!entry.name.empty());
            FUZZ_CHECK(entry.file.empty() != entry.target.empty());
        }
        return 0;
    }
    const hostfonts::CMapTable table = hostfonts::ReadCMap(text);
    FUZZ_CHECK(table.spaces.size() <= 256);
    for (const hostfonts::CMapTable::Space& space : table.spaces) FUZZ_CHECK(space.bytes >= 1 && space.bytes <= 4);
    for (const hostfonts::CMapTable::Range& range : table.ranges) {
        FUZZ_CHECK(range.bytes >= 1 && range.bytes <= 4);
        FUZZ_CHECK(range.low <= range.high);
    }
    // The input's own bytes decoded as text under the CMap.
    const uint8_t* bytes = (const uint8_t*)text.data();
    for (size_t at = 0; at < text.size();) {
        const int length = table.CodeLength(bytes + at, (int32_t)(text.size() - at));
        FUZZ_CHECK(length >= 1 && (size_t)length <= text.size() - at);
        at += (size_t)length;
    }
    return 0;
}
