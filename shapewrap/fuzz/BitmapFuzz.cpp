// The bitmap resource reader over any bytes: it either reads a bitmap whose
// rows lie inside the data or answers 905, never touching memory outside.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "shapewrap/BitmapResource.h"

namespace {
struct Target : BitmapTarget {
    std::vector<uint8_t> pixels;
    uint8_t* Allocate(int32_t width, int32_t height, int32_t& rowBytes) override
    {
        rowBytes = (width + 3) & ~3;
        pixels.assign((size_t)rowBytes * height, 0);
        return pixels.data();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    Target target;
    const int answer = ReadBitmapResource(copy.data(), copy.size(), target);
    if (answer != 0 && answer != kBadFormat)
        __builtin_trap();
    return 0;
}
