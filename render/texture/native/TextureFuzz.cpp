// Texture fill's reader against any bytes: every load either succeeds with
// a texture of sides 1..30000 whose every pixel can be read, or fails with
// result 1 and a message, or -108; the file is closed and nothing is left
// allocated but the pixels of a success.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "host/fuzz/FuzzCheck.h"
#include "hostapi/SupportLibraryTesting.h"
#include "render/texture/TextureLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32 blocks = PIMemoryLiveBlocks();
    // A copy of its own size, so that a read past the file's end is a report.
    std::vector<uint8> bytes(data, data + size);
    bytes.reserve(1);
    LayeredFile file;
    FUZZ_CHECK(OpenLayeredMemory(bytes.data(), bytes.size(), &file));
    TexturePixels texture;
    const TextureStatus status = LoadTextureData(&file, 0x4C514C4D, &texture);
    FUZZ_CHECK(!file.IsOpen());
    if (status.ok()) {
        FUZZ_CHECK(status.fault == textureFaultNone);
        FUZZ_CHECK(texture.pixels != nullptr);
        FUZZ_CHECK(texture.width >= 1 && texture.width <= 30000 && texture.height >= 1 && texture.height <= 30000);
        // The whole block is the texture's: its first and last bytes are inside it.
        const size_t count = (size_t)texture.width * texture.height;
        volatile uint8 ends = texture.pixels[0] ^ texture.pixels[count - 1];
        (void)ends;
        FUZZ_CHECK(PIMemoryLiveBlocks() == blocks + 1);
    } else {
        FUZZ_CHECK(texture.pixels == nullptr);
        FUZZ_CHECK((status.result == 1 && status.fault != textureFaultNone) ||
                   (status.result == memFullErr && status.fault == textureFaultNone));
    }
    ReleaseTexture(&texture);
    FUZZ_CHECK(PIMemoryLiveBlocks() == blocks);
    return 0;
}
