// Range lists and their subtraction.
#include "pdflib/core/QSRangeList.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"

namespace {

// Bytes of one entry as the library counts them: two 32-bit words.
constexpr uint32_t kEntryBytes = 8;

// Entries and capacity change only once the reallocation has succeeded, so a raise leaves the list
// as it was. With capacity 20, storing the twentieth entry (count 19) already grows it to 40.
void Append(QSRangeList* list, uint32_t offset, uint32_t length)
{
    // Grows when only one free entry is left.
    if (list->capacity <= list->count + 1) {
        const uint32_t capacity = list->capacity + kQSRangeListStep;
        // Taken in 64 bits, because a 32-bit product could wrap and pass the test.
        if (static_cast<uint64_t>(capacity) * kEntryBytes > 0xFFFFFFFFu)
            QSRaise(kQSErrNoMemory);
        QSRange* grown = static_cast<QSRange*>(
            QSMemReallocOrRaise(list->entries, capacity * static_cast<uint32_t>(sizeof(QSRange))));
        memset(grown + list->capacity, 0, kQSRangeListStep * sizeof(QSRange));
        list->entries = grown;
        list->capacity = capacity;
    }
    list->entries[list->count++] = QSRange{offset, length};
}

// Takes the first entry of minus, in list order, that overlaps the range, and recurses on what
// sticks out on either side, since other entries may overlap those parts. {0, 100} less {40, 20}
// adds {0, 40} and {60, 40}. At depth 10 the search is skipped and the rest goes in whole: the
// result may then cover too much, but it loses no byte.
void AddMinus(QSRangeList* list, uint32_t offset, uint32_t length, const QSRangeList* minus, int depth)
{
    if (length == 0)
        return;
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    const QSRange* hit = nullptr;
    for (uint32_t i = 0; minus && i < minus->count && depth < 10; ++i) {
        const QSRange& r = minus->entries[i];
        const uint64_t rEnd = static_cast<uint64_t>(r.offset) + r.length;
        // Without the length test, an empty entry inside the range would count as an overlap and
        // split it for nothing.
        if (r.length && r.offset < end && rEnd > offset) {
            hit = &r;
            break;
        }
    }
    if (!hit) {
        QSRangeListAdd(list, offset, length);
        return;
    }
    const uint64_t hitEnd = static_cast<uint64_t>(hit->offset) + hit->length;
    if (hit->offset > offset)
        AddMinus(list, offset, hit->offset - offset, minus, depth + 1);
    if (hitEnd < end)
        AddMinus(list, static_cast<uint32_t>(hitEnd), static_cast<uint32_t>(end - hitEnd), minus, depth + 1);
}

}  // namespace

QSRangeList* QSRangeListNew()
{
    QSRangeList* list = static_cast<QSRangeList*>(QSMemCallocOrRaise(1, sizeof(QSRangeList)));
    // The call that answers null is used here, so that the record can be freed before raising.
    list->entries = static_cast<QSRange*>(QSMemCalloc(kQSRangeListStep, sizeof(QSRange)));
    if (!list->entries) {
        QSMemFree(list);
        QSRaise(kQSErrNoMemory);
    }
    list->capacity = kQSRangeListStep;
    return list;
}

// A length of 70,000 at offset 0 becomes {0, 30000}, {30000, 30000} and {60000, 10000}. A zero
// length adds nothing and still answers 1.
int QSRangeListAdd(QSRangeList* list, uint32_t offset, uint32_t length)
{
    if (!list)
        return 0;
    while (length > 0) {
        const uint32_t piece = length < kQSRangePiece ? length : kQSRangePiece;
        Append(list, offset, piece);
        offset += piece;
        length -= piece;
    }
    return 1;
}

// Turns a raise into the answer 0; ranges added before the failure stay in the list.
int QSRangeListAddArray(QSRangeList* list, const QSRange* ranges, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        int added = 0;
        if (QSGuarded([&] { added = QSRangeListAdd(list, ranges[i].offset, ranges[i].length); }) || !added)
            return 0;
    }
    return 1;
}

int QSRangeListGet(const QSRangeList* list, uint32_t index, uint32_t* offset, uint32_t* length)
{
    if (!list || index >= list->count)
        return 0;
    *offset = list->entries[index].offset;
    *length = list->entries[index].length;
    return 1;
}

void QSRangeListClear(QSRangeList* list)
{
    memset(list->entries, 0, list->capacity * sizeof(QSRange));
    list->count = 0;
}

void QSRangeListAddMinus(QSRangeList* list, uint32_t offset, uint32_t length, const QSRangeList* minus)
{
    AddMinus(list, offset, length, minus, 0);
}

// Appends to out without clearing it first.
void QSRangeListSubtract(const QSRangeList* b, const QSRangeList* a, QSRangeList* out)
{
    for (uint32_t i = 0; i < a->count; ++i)
        AddMinus(out, a->entries[i].offset, a->entries[i].length, b, 0);
}

void QSRangeListFree(QSRangeList* list)
{
    if (!list)
        return;
    QSMemFree(list->entries);
    QSMemFree(list);
}
