// Bytes in memory through the image reader: an image or an error, never a
// read outside the input or the pixels given, never an unbounded run.

#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "host/codecs/ImageCodecs.h"

// Images whose pixels would pass this are refused by the allocator, as the
// host refuses what it cannot hold; it keeps each run short.
static const size_t kFuzzMaxBytes = size_t(64) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> pixels;
    size_t expected = 0;
    auto allocate = [&](const codecs::ImageLayout& layout) -> uint8_t* {
        expected = (size_t)layout.width * layout.height * layout.channels;
        if (expected > kFuzzMaxBytes)
            return nullptr;
        pixels.resize(expected);
        return pixels.data();
    };
    codecs::DecodeReport report;
    if (codecs::DecodeImageMemory(data, size, allocate, report)) {
        // A success has pixels and says nothing went wrong.
        if (pixels.empty() || pixels.size() != expected || !report.error.empty())
            __builtin_trap();
    } else if (report.error.empty()) {
        __builtin_trap();
    }
    return 0;
}
