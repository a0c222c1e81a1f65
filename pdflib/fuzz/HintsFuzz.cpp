// The linearization head and the hint readers on arbitrary bytes: the
// first byte splits the input into a head and a hint stream, the next
// twelve name the tables' places; lookups and requests then run on what
// was read. Damaged hints must fail cleanly, never index or allocate
// from unchecked values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/objects/TavLinear.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 14 || size > 100000)
        return 0;
    const size_t headSize = (static_cast<size_t>(data[0]) * 8) % (size - 13);
    const uint8_t* head = data + 13;
    const uint8_t* hints = head + headSize;
    const size_t hintSize = size - 13 - headSize;
    if (QSGuarded([] { QSSupportInit(); }))
        abort();
    TavLinearHead values;
    const uint32_t fileLength = 100000;
    TavLinearReadHintHeader(head, static_cast<uint32_t>(headSize), fileLength, &values);
    // Whatever the head said, tables are read under bounds of their own.
    values.fileLength = fileLength;
    if (values.numPages == 0)
        values.numPages = 1 + data[1] % 64;
    TavHintTableOffsets offsets;
    int32_t* places[6] = {&offsets.shared, &offsets.thumb, &offsets.outline,
                          &offsets.article, &offsets.form, &offsets.dest};
    for (int i = 0; i < 6; ++i) {
        const int32_t place = data[1 + 2 * i] << 8 | data[2 + 2 * i];
        *places[i] = place >= 0x8000 ? -1 : place;
    }
    TavLinearRecord* record = nullptr;
    if (QSGuarded([&] { record = TavLinearNewRecord(nullptr, values, 1024); }))
        abort();
    QSStm* stm = QSMemStmOpen(hints, static_cast<uint32_t>(hintSize));
    if (QSGuarded([&] { TavLinearReadHintTables(record, stm, offsets); }) == 0) {
        if (QSGuarded([&] {
                for (uint32_t offset = 0; offset < 70000; offset += 997)
                    TavLinearPageAtOffset(record, offset);
                const int32_t pages = static_cast<int32_t>(record->numPages < 50 ? record->numPages : 50);
                for (int32_t page = -1; page <= pages; ++page) {
                    TavLinearThumbOffset(record, page);
                    TavLinearRequestPages(record, page, 1);
                }
                TavLinearRequestRanges(record, 3, 0);
            }))
            abort();
    }
    QSStmClose(stm);
    TavLinearFree(record);
    if (QSGuarded([] { QSSupportTerminate(); }))
        abort();
    return 0;
}
