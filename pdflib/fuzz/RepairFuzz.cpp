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

void RepairAndRead(const uint8_t* data, size_t size, uint16_t mode)
{
    QSStm* stm = QSMemStmOpen(data, static_cast<uint32_t>(size));
    TavDoc* doc = nullptr;
    if (QSGuarded([&] { doc = TavDocNew(0); }))
        abort();
    doc->stm = stm;
    if (QSGuarded([&] { TavDocRebuild(doc, mode); }) == 0) {
        // Each object found, and the trailer's values, read as far as
        // they go.
        const uint32_t count = doc->objCount < 2000 ? doc->objCount : 2000;
        for (uint32_t number = 1; number < count; ++number) {
            QSGuarded([&] {
                const TavEntry* entry = TavStoreGetEntry(doc, number, 1);
                if (entry->position < 0)
                    return;
                const TavObj obj = TavObjMake(kTavTypeUnknown, true, entry->generation,
                                              TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
                TavObjGetType(obj);
            });
        }
        QSGuarded([&] { TavObjGetType(doc->root); });
    }
    if (QSGuarded([&] { TavDocFree(doc); }))
        abort();
    QSStmClose(stm);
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
