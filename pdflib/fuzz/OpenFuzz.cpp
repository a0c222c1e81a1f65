// Document open of arbitrary bytes, without and with repair, then every
// object number read through the store and every stream's raw bytes read.
// Nothing may crash, hang or leak; errors are answers.
#include <cstdint>
#include <cstdlib>

#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

void OpenAndRead(const uint8_t* data, size_t size, uint16_t allowRepair)
{
    fuzzsupport::ReadDocument(
        data, size, [&](TavDoc* doc, QSStm* stm) { TavDocOpenFromStm(doc, stm, nullptr, allowRepair, 0, 0); },
        [](TavDoc* doc, uint32_t number) {
            const TavObj obj =
                TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            const TavEntry* entry = TavObjGetBody(obj);
            if (!entry || entry->position < 0)
                return;
            const TavObj labelled = TavObjMake(kTavTypeUnknown, true, entry->generation,
                                               TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            if (TavObjGetType(labelled) != TavStream)
                return;
            QSStm* bytes = TavStreamOpenStm(labelled, kTavStreamRaw);
            uint8_t buffer[4096];
            QSGuarded([&] {
                while (QSStmRead(buffer, 1, sizeof buffer, bytes) == sizeof buffer) {
                }
            });
            QSStmClose(bytes);
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    fuzzsupport::StartMemoryStore();
    OpenAndRead(data, size, 0);
    OpenAndRead(data, size, 1);
    fuzzsupport::StopMemoryStore();
    return 0;
}
