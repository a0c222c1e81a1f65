// The import of page 1 (and of the page the second byte names) of any bytes
// through the five selectors, into a table that only counts: it must end
// with a result and nothing left allocated.
#include <cstdlib>

#include "curveimport/native/NativeImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using nativeimport::NativeImport;
    for (int32 page : {1, size > 1 ? 1 + data[1] % 4 : 1}) {
        NativeImport run(std::string(reinterpret_cast<const char*>(data), size), nativeimport::DebianFonts());
        run.page = page;
        run.Run();
        if (NativeImport::Live() != 0) abort();
    }
    return 0;
}
