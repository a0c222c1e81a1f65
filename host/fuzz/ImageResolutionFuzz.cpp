// Any bytes as an image file's head: the resolution reader stays inside
// them and answers a finite, non-negative figure.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/ImageResolution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> copy(data, data + size);   // exactly size bytes: overreads are seen
    const double ppi = FileResolution(copy.data(), copy.size());
    if (!std::isfinite(ppi) || ppi < 0)
        std::abort();
    return 0;
}
