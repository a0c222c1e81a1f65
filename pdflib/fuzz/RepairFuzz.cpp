// Repair of arbitrary bytes in both modes, then every object the repair
// found read through the store. Nothing may crash, hang or leak; errors
// are answers.
#include <cstdint>
#include <cstdlib>

#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavRepair.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

// Each object found, and the trailer's values, read as far as they go.
void RepairAndRead(const uint8_t* data, size_t size, uint16_t mode)
{
    fuzzsupport::ReadDocument(
        data, size,
        [&](TavDoc* doc, QSStm* stm) {
            doc->stm = stm;
            TavDocRebuild(doc, mode);
        },
        [](TavDoc* doc, uint32_t number) {
            const TavEntry* entry = TavStoreGetEntry(doc, number, 1);
            if (entry->position < 0)
                return;
            const TavObj obj = TavObjMake(kTavTypeUnknown, true, entry->generation,
                                          TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            TavObjGetType(obj);
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    fuzzsupport::StartMemoryStore();
    RepairAndRead(data, size, kTavRebuildLastTrailer);
    RepairAndRead(data, size, kTavRebuildFirstTrailer);
    fuzzsupport::StopMemoryStore();
    return 0;
}
