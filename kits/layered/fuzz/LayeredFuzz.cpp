// Layered-image files as a displacement map could come: the header step,
// then the data step into a buffer of exactly the size the map asks for
// (the address sanitizer stops any write past it). Maps larger than a fuzz
// input could fill get a one-byte buffer, which must be refused.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "host/fuzz/FuzzCheck.h"
#include "hostapi/SupportLibraryTesting.h"
#include "kits/layered/LayeredImage.h"

namespace {

constexpr uint32 kLargestBuffer = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32 blocks = PIMemoryLiveBlocks();
    // A copy of its own size, so that a read past the file's end is a report;
    // never a null pointer, also for an empty file.
    std::vector<uint8> bytes(data, data + size);
    bytes.reserve(1);
    LayeredFile file;
    FUZZ_CHECK(OpenLayeredMemory(bytes.data(), bytes.size(), &file));
    LayeredMap map;
    const LayeredStatus header = LoadDisplacementMap(&map, file);
    FUZZ_CHECK(header.ok() == map.file.IsOpen());
    FUZZ_CHECK(header.ok() || header.result != 0);
    if (header.ok()) {
        FUZZ_CHECK(map.channelsUsed >= 1 && map.channelsUsed <= 2);
        FUZZ_CHECK(map.rows >= 1 && map.rows <= kLayeredMaxSide && map.columns >= 1 && map.columns <= kLayeredMaxSide);
        const uint32 needed = LayeredMapBytes(map);
        FUZZ_CHECK(needed > 0);
        if (needed <= kLargestBuffer) {
            uint8* buffer = (uint8*)malloc(needed);
            FUZZ_CHECK(buffer);
            const LayeredStatus read = ReadMapData(&map, buffer, needed);
            FUZZ_CHECK(read.ok() || read.result != 0);
            free(buffer);
        } else {
            uint8 one = 0;
            FUZZ_CHECK(ReadMapData(&map, &one, 1).result == layeredBadBufferSize);
        }
        FUZZ_CHECK(!map.file.IsOpen());
    }
    CloseLayeredMap(&map);
    CloseLayeredMap(&map);

    // A packed row on its own, against a destination of exactly its columns.
    if (size >= 2) {
        const int32 columns = 1 + data[0] % 200;
        std::vector<uint8> row(columns);
        const int32 used = UnpackRow(data + 1, (int32)(size - 1), row.data(), columns);
        FUZZ_CHECK(used >= -1 && used <= (int32)(size - 1));
    }
    FUZZ_CHECK(PIMemoryLiveBlocks() == blocks);
    return 0;
}
