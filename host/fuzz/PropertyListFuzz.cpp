// A module's property list and terminology, as a foreign or damaged DLL
// could carry them. The input is a property list and a terminology resource
// after it: a 4-byte little-endian length of the list, the list, then the
// terminology. Each parser also reads the other part and the whole input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "host/PropertyList.h"
#include "host/fuzz/FuzzCheck.h"

namespace {

// A copy in a block of its own size: a read past the end is a sanitizer report.
std::vector<uint8> Exact(const uint8* data, size_t size) { return std::vector<uint8>(data, data + size); }

void ParseBoth(const std::vector<uint8>& bytes)
{
    PropertyList list;
    std::string error;
    if (!ParsePropertyList(bytes.data(), bytes.size(), list, error))
        FUZZ_CHECK(!error.empty());
    for (const PropertyItem& item : list.items)
        FUZZ_CHECK(item.offset <= bytes.size() && item.length <= bytes.size() - item.offset);
    Terminology terminology;
    error.clear();
    if (!ParseTerminology(bytes.data(), bytes.size(), terminology, error))
        FUZZ_CHECK(!error.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParseBoth(Exact(data, size));
    if (size < 4)
        return 0;
    uint32 listBytes;
    memcpy(&listBytes, data, 4);
    if (listBytes > size - 4)
        listBytes = (uint32)(size - 4);
    const std::vector<uint8> list = Exact(data + 4, listBytes);
    const std::vector<uint8> terminology = Exact(data + 4 + listBytes, size - 4 - listBytes);
    ParseBoth(list);
    ParseBoth(terminology);

    ModuleEntry entry;
    std::string error;
    if (FillEntryFromPropertyList(list.data(), list.size(), entry, error) && entry.terminologyId != 0) {
        if (!FillEntryFromTerminology(terminology.data(), terminology.size(), entry, error))
            FUZZ_CHECK(!error.empty());
    }
    return 0;
}
