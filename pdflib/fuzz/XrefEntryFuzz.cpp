// The cross-reference entries of arbitrary bytes: the check that allows a
// lazily read table, every entry read through the window, and new objects
// taken from the free lists the bytes describe. Nothing may crash, hang or
// leak; a table the check allowed reads without an error.
#include <cstdint>
#include <cstdlib>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"

namespace {

void MemoryTempFile(const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath("xref-fuzz-temp");
}

// The first byte: bit 0 small blocks, bit 1 the table is trusted without
// the check (as a main-table base is), bits 2-7 new objects to make.
void ReadTable(const uint8_t* data, size_t size)
{
    const uint8_t flags = data[0];
    const uint8_t* table = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    QSStm* stm = QSMemStmOpen(table, length);
    TavDoc* doc = nullptr;
    if (QSGuarded([&] { doc = TavDocNew(flags & 1); }))
        abort();
    doc->stm = stm;
    const uint32_t count = length / 20 > 0 ? length / 20 : 1;
    uint16_t lazy = 0;
    if (QSGuarded([&] {
            lazy = TavXrefCheckSection(doc, 0, 0, count);
            if (!lazy && (flags & 2)) {
                doc->xrefBase = 0;
                doc->xrefBaseCount = 0;
            }
            TavStoreResetIndirect(doc, count / TavEntriesPerBlock(doc) + 1, count);
        }))
        abort();
    for (uint32_t number = 0; number < count; ++number) {
        const QSErrorCode code = QSGuarded([&] {
            TavEntry* entry = TavStoreGetEntry(doc, number, 1);
            if (entry->position == kTavPosUnread)
                TavStoreLoadEntry(doc, number);
        });
        if (code && lazy)
            abort();
    }
    for (uint32_t i = 0; i < (flags >> 2u); ++i) {
        QSGuarded([&] {
            const TavObj obj = TavNewInteger(doc, 1, static_cast<int32_t>(i));
            if (TavIntegerValue(obj) != static_cast<int32_t>(i))
                abort();
            if (i % 3 == 0)
                TavObjFree(obj);
        });
    }
    if (QSGuarded([&] { TavDocFree(doc); }))
        abort();
    QSStmClose(stm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    QSAtomTableInit();
    TavStoreInit(MemoryTempFile, nullptr, 100000);
    ReadTable(data, size);
    TavStoreTerminate();
    QSAtomTableFree();
    QSMemFileSysReset();
    return 0;
}
