// JPEG data through the DCT layer, read to its end.
#include <vector>

#include "curveimport/reader/ImportFilters.h"
#include "curveimport/reader/fuzz/ReaderFuzz.h"

// Decodes the input in 4096-byte reads and ignores any import error, since broken data may fail;
// taking the layers down in a second run must succeed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace readerfuzz;
    MemoryInput input(std::string(reinterpret_cast<const char*>(data), size));
    input.Install();
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    ImportRun([&] {
        base = OpenBaseLayer();
        top = PushNamedFilter(base, "DCT", NullCell());
        char buffer[4096];
        int64_t total = 0;
        // Stops once 256 MB have come out, so expanding data can't run on.
        for (int32_t n; (n = LayerRead(top, buffer, sizeof buffer)) > 0 && total < (256 << 20);)
            total += n;
    });
    Check(ImportRun([&] {
        if (top)
            PopLayersTo(top, base);
        FreeBaseLayer(base);
    }) == 0);
    Idle();
    return 0;
}
