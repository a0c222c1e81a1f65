// Counted lists. Every storage change goes through Resize, which holds the
// 64 KB limit.
#include "pdflib/core/QSList.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"

namespace {

// Storage reaching 64 KB raises genErrNoMemory, as does a heap that refuses.
void Resize(QSList* list, uint32_t capacity)
{
    // The limit is measured with countedSize but memory is allocated with elementSize; the two can
    // differ for pointer lists. Either raise leaves the list unchanged.
    if (capacity * list->countedSize >= kQSListStorageLimit)
        QSRaise(kQSErrListNoMemory);
    void* storage = QSMemRealloc(list->storage, capacity * list->elementSize);
    if (!storage)
        QSRaise(kQSErrListNoMemory);
    list->storage = static_cast<uint8_t*>(storage);
    list->capacity = static_cast<uint16_t>(capacity);
}

QSList* Create(uint16_t elementSize, uint16_t countedSize, int32_t capacity, int32_t growth)
{
    if (elementSize == 0 || countedSize == 0)
        QSRaise(kQSErrBadParm);
    if (capacity < 1)
        capacity = 4;
    if (growth < 1)
        growth = 32;
    // Both numbers are kept in 16-bit fields.
    if (capacity > 0xFFFF || growth > 0xFFFF)
        QSRaise(kQSErrBadParm);
    QSList* list = static_cast<QSList*>(QSMemAllocOrRaise(sizeof(QSList)));
    *list = QSList{elementSize, 0, 0, static_cast<uint16_t>(growth), nullptr, 0, countedSize, 0};
    const uint32_t bytes = static_cast<uint32_t>(capacity) * elementSize;
    if (static_cast<uint32_t>(capacity) * countedSize >= kQSListStorageLimit ||
        !(list->storage = static_cast<uint8_t*>(QSMemCalloc(1, bytes)))) {
        QSMemFree(list);
        QSRaise(kQSErrListNoMemory);
    }
    list->capacity = static_cast<uint16_t>(capacity);
    return list;
}

}  // namespace

QSList* QSListNew(uint16_t elementSize, int32_t)
{
    return Create(elementSize, elementSize, 4, 32);
}

QSList* QSListNewSized(uint16_t elementSize, int32_t, int32_t capacity, int32_t growth)
{
    return Create(elementSize, elementSize, capacity, growth);
}

QSList* QSListNewPointers(int32_t capacity, int32_t growth)
{
    return Create(sizeof(void*), kQSPointerElementSize, capacity, growth);
}

void QSListGrow(QSList* list)
{
    const uint32_t capacity = static_cast<uint32_t>(list->capacity) + list->growth;
    // Only a size above the limit raises the overflow error here. One that lands exactly on it
    // passes and is then refused by Resize with kQSErrListNoMemory.
    if (capacity * list->countedSize > kQSListStorageLimit)
        QSRaise(kQSErrListOverflow);
    Resize(list, capacity);
}

// Answers the new element's index; a null element appends zeros. On a full list, element must not
// point into the list itself, because growing can move the storage.
uint16_t QSListAppend(QSList* list, const void* element)
{
    if (list->count >= list->capacity)
        QSListGrow(list);
    uint8_t* slot = static_cast<uint8_t*>(QSListItem(list, list->count));
    if (element)
        memcpy(slot, element, list->elementSize);
    else
        memset(slot, 0, list->elementSize);
    return list->count++;
}

uint16_t QSListAppendCopyOfLast(QSList* list)
{
    if (list->count == 0)
        QSRaise(kQSErrBadParm);
    if (list->count >= list->capacity)
        QSListGrow(list);
    // Both addresses are worked out after growing, so they refer to the current storage.
    memcpy(QSListItem(list, list->count), QSListItem(list, list->count - 1u), list->elementSize);
    return list->count++;
}

void QSListRemove(QSList* list, uint16_t index)
{
    if (index >= list->count)
        QSRaise(kQSErrBadParm);
    const uint32_t later = list->count - 1u - index;
    memmove(QSListItem(list, index), QSListItem(list, index + 1u), later * list->elementSize);
    --list->count;
    // Gives back one growth step when more than that lies spare. With capacity 36 and growth 32,
    // falling to 3 elements shrinks to 4, which leaves a slot for the next append.
    if (static_cast<uint32_t>(list->count) + list->growth < list->capacity)
        Resize(list, list->capacity - list->growth);
}

void QSListSetCount(QSList* list, uint32_t n)
{
    if (static_cast<uint64_t>(n) * list->countedSize > kQSListStorageLimit)
        QSRaise(kQSErrListOverflow);
    // One slot is kept even for a count of 0, so no zero-byte reallocation is requested. Capacity
    // becomes exactly n otherwise, and elements added this way are not cleared here.
    Resize(list, n < 1 ? 1 : n);
    list->count = static_cast<uint16_t>(n);
}

void QSListCompact(QSList* list)
{
    if (list->count < list->capacity)
        Resize(list, list->count < 1 ? 1 : list->count);
}

// Frees the storage and the header only; what stored pointers refer to stays with its owner.
void QSListFree(QSList* list)
{
    if (!list)
        return;
    QSMemFree(list->storage);
    QSMemFree(list);
}
