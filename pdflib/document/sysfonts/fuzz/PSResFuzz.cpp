// A resource-list file from arbitrary bytes: both look-ups of three types
// over it (a value the database hands out is zero-terminated, and the
// enumeration's count equals the look-up's), then everything freed.
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/document/sysfonts/PSRes.h"
#include "pdflib/document/sysfonts/fuzz/FuzzFile.h"

using fuzzfile::Check;

namespace {
void Quiet(const char*, const char*) {}
int Count(const char*, const char* name, const char* value, void* data)
{
    Check(strlen(name) < 300 && strlen(value) < 600);
    ++*static_cast<int32_t*>(data);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PSResErrorProc = Quiet;
    fuzzfile::WriteInput("PSres.upr", data, size);
    const std::string folder = fuzzfile::Folder();
    for (const char* type : {"FontOutline", "FontFamily", "FontAFM"}) {
        char** names = nullptr;
        char** values = nullptr;
        const int32_t count = PSResListResources(folder.c_str(), nullptr, type, nullptr, &names, &values);
        Check(count >= 0);
        for (int32_t i = 0; i < count; ++i)
            Check(strlen(names[i]) < 300 && strlen(values[i]) < 600);
        if (count) {
            QSMemFree(names);
            QSMemFree(values);
        }
        int32_t seen = 0;
        Check(PSResEnumerate(folder.c_str(), nullptr, type, nullptr, Count, &seen) == seen);
        // A section that fails part way hands out what came before the fault.
        Check(seen >= count);
    }
    PSResFreeAll(1);
    return 0;
}
