// Counted lists: 16-bit counts and storage that stays below 64 KB.
//
// The limits count each element at its declared size: a pointer counts 4
// bytes whatever the build's pointer size, so a list overflows at the same
// count everywhere.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"

// Bytes a pointer element counts against the 64 KB storage limit.
constexpr uint16_t kQSPointerElementSize = 4;
constexpr uint32_t kQSListStorageLimit = 65536;

struct QSList {
    uint16_t elementSize;   // bytes per element in storage
    uint16_t count;
    uint16_t capacity;
    uint16_t growth;
    uint8_t* storage;
    uint8_t flag;
    uint16_t countedSize;   // bytes per element against the storage limit
    uint16_t owner;         // the owner's word: the content interpreter keeps a list's pool slot here
};
static_assert(sizeof(void*) != 4 || sizeof(QSList) == 20, "a list head is 20 bytes");

QSList* QSListNew(uint16_t elementSize, int32_t ignored);
QSList* QSListNewSized(uint16_t elementSize, int32_t ignored, int32_t capacity, int32_t growth);
// A list of pointers: each element holds one, and counts 4 bytes.
QSList* QSListNewPointers(int32_t capacity, int32_t growth);
uint16_t QSListAppend(QSList* list, const void* element);
uint16_t QSListAppendCopyOfLast(QSList* list);
void QSListRemove(QSList* list, uint16_t index);
void QSListGrow(QSList* list);
void QSListSetCount(QSList* list, uint32_t n);
void QSListCompact(QSList* list);
void QSListFree(QSList* list);

inline void* QSListItem(const QSList* list, uint32_t index)
{
    return list->storage + index * list->elementSize;
}
inline void* QSListPointer(const QSList* list, uint32_t index)
{
    return static_cast<void**>(static_cast<void*>(list->storage))[index];
}
