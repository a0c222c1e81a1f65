// Key=Value text as a person or a script types it, against a table of keys
// of every kind. What parses must print back to words that parse to the
// same list, and encode and decode unchanged.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/DescriptorText.h"
#include "host/fuzz/FuzzCheck.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

bool Lookup(OSType key, DescriptorKeyInfo& info)
{
    info = DescriptorKeyInfo();
    switch (key) {
    case FourCC("Amnt"): info.type = typeInteger; return true;
    case FourCC("Scl "): info.type = typeFloat; return true;
    case FourCC("Flag"): info.type = typeBoolean; return true;
    case FourCC("DspF"): info.type = typeAlias; return true;
    case FourCC("SphM"):
        info.type = typeEnumerated;
        info.enumType = FourCC("SphM");
        info.values = {FourCC("Nrml"), FourCC("HrzO"), FourCC("VrtO")};
        return true;
    case FourCC("Mode"):
        info.type = typeEnumerated;
        info.enumType = FourCC("Mode");
        return true;
    case FourCC("Pstn"): info.type = typeObject; info.elementClass = classPoint; return true;
    case FourCC("ShrP"): info.type = typeValueList; info.elementClass = classPoint; return true;
    case FourCC("Clr "): info.type = typeObject; info.elementClass = FourCC("RGBC"); return true;
    case FourCC("Lst "): info.type = typeValueList; info.elementClass = FourCC("RGBC"); return true;
    default: return false;
    }
}

bool SameAsPrinted(const DescriptorList& a, const DescriptorList& b);

// A number a float holds exactly prints with the float's digits (what a
// module wrote, as it wrote it), so it reads back as that decimal: the same
// float, not always the same double.
bool SameAsPrinted(const DescriptorValue& a, const DescriptorValue& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case typeFloat:
        return a.number == b.number || ((double)(float)a.number == a.number && (float)a.number == (float)b.number);
    case typeObject: return a.object.classCode == b.object.classCode && SameAsPrinted(a.object.members, b.object.members);
    case typeValueList:
        if (a.elements.size() != b.elements.size())
            return false;
        for (size_t i = 0; i < a.elements.size(); ++i)
            if (a.elements[i].classCode != b.elements[i].classCode ||
                !SameAsPrinted(a.elements[i].members, b.elements[i].members))
                return false;
        return true;
    default: return a == b;
    }
}

bool SameAsPrinted(const DescriptorList& a, const DescriptorList& b)
{
    if (a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (a.items[i].key != b.items[i].key || !SameAsPrinted(a.items[i].value, b.items[i].value))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32 blocks = PIMemoryLiveBlocks();
    const std::string text((const char*)data, size);
    DescriptorList list;
    std::string error;
    if (!ParseDescriptorText(text, Lookup, list, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    // A path prints up to its first zero byte, so only text without zero
    // bytes (all a command line can hold) prints back to the same list.
    if (text.find('\0') != std::string::npos)
        return 0;
    const std::string words = FormatDescriptorWords(list);
    DescriptorList again;
    if (!ParseDescriptorText(words, Lookup, again, error)) {
        fprintf(stderr, "printed as [%s], which does not read back: %s\n", words.c_str(), error.c_str());
        FUZZ_CHECK(!"printed words read back");
    }
    FUZZ_CHECK(SameAsPrinted(list, again));
    FUZZ_CHECK(FormatDescriptorWords(again) == words);
    FormatDescriptorText(list);

    const std::vector<uint8> bytes = EncodeDescriptorList(list);
    DescriptorList decoded;
    FUZZ_CHECK(DecodeDescriptorList(bytes.data(), bytes.size(), decoded) == noErr);
    FUZZ_CHECK(decoded == list);
    FUZZ_CHECK(PIMemoryLiveBlocks() == blocks);
    return 0;
}
