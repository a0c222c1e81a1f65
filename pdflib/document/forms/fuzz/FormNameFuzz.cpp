// Arbitrary full names split: the caller's text stays, the parts joined
// with dots give the name without its trailing dots, and the limits hold.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "pdflib/document/forms/PDForm.h"
#include "pdflib/fuzz/PagesFuzz.h"

// Cuts the input at its first NUL, splits it as a full field name inside a guard, and compares the
// outcome with a model kept in std::string. An array has to join back to the name without its
// trailing dots; anything else is accepted only when that trimmed name is empty, too long or has
// too many parts. The document is freed after the guard, so an error raised inside still reaches
// the cleanup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    fuzzsupport::StartLibraryOnce();
    // The input carries no terminator of its own, so strnlen bounds the search by size.
    const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::string before = name;
    TavDoc* doc = TavDocNewEmpty(0);
    QSGuarded([&] {
        const TavObj parts = PDFieldNameSplit(doc, name.c_str());
        fuzzsupport::Check(name == before);
        std::string trimmed = name;
        while (!trimmed.empty() && trimmed.back() == '.')
            trimmed.pop_back();
        // Parts are counted as dots plus one: "a.b.." trims to "a.b", one dot, two parts.
        if (TavObjGetType(parts) != TavArray) {
            fuzzsupport::Check(trimmed.empty() || trimmed.size() > kPDFieldNameMax ||
                               static_cast<uint32_t>(std::count(trimmed.begin(), trimmed.end(), '.')) + 1 >
                                   kPDFieldNameMaxParts);
            return;
        }
        std::string joined;
        for (uint32_t i = 0; i < TavArrayLength(parts); ++i) {
            uint32_t length = 0;
            const uint8_t* bytes = TavStringValue(TavArrayGet(parts, static_cast<int32_t>(i)), &length);
            joined += (i ? "." : "") + std::string(reinterpret_cast<const char*>(bytes), length);
        }
        fuzzsupport::Check(joined == trimmed && TavArrayLength(parts) <= kPDFieldNameMaxParts);
        TavObjFree(parts);
    });
    TavDocFree(doc);
    return 0;
}
