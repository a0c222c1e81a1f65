// Any bytes as a profile: the table reader stays inside them, and a table
// it accepts converts colours without leaving its curves or grid (through
// the interpolation the host's conversion hands it to).
#include <cstdlib>
#include <vector>

#include "extensions/profiler/Tetrahedral.h"
#include "host/IccLink.h"
#include "host/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> copy(data, data + size);   // exactly size bytes: overreads are seen
    IccLink link;
    std::string error;
    if (!ReadIccLink(copy.data(), copy.size(), link, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(link.entries.size() == (size_t)link.grid * link.grid * link.grid * link.outputs);
    const IccTable table = {link.outputs, link.grid, kSpaceRGB, link.output, link.entries.data()};
    if (!IccTableUsable(table))
        return 0;
    const uint16 corners[][3] = {{0, 0, 0}, {65535, 65535, 65535}, {1, 32768, 65534}};
    std::vector<int32> words((size_t)(link.outputs > 3 ? link.outputs : 3));
    std::vector<uint16> out((size_t)link.outputs);
    const IccLinkLookups lookups(link);
    for (const auto& c : corners) {
        IccLinkInputs(link, lookups, c, 1, words.data(), (int32)words.size());
        IccTetrahedral(words.data(), 1, (int32)words.size(), table);
        IccLinkOutputs(link, lookups, words.data(), (int32)words.size(), 1, out.data());
    }
    return 0;
}
