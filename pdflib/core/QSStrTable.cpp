// String tables: chained buckets over a node list, strings in blocks that
// never move.
#include "pdflib/core/QSStrTable.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"

namespace {

constexpr uint16_t kDescriptorStep = 8;
constexpr int32_t kDefaultBlockSize = 2176;

// h = (h * 32 + c) mod bucketCount over the bytes. The residue is the same
// when the remainder is taken only before the sum could pass 32 bits.
uint16_t Hash(const char* string, uint16_t bucketCount)
{
    uint32_t h = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(string); *c; ++c) {
        if (h >> 26)
            h %= bucketCount;
        h = h * 32 + *c;
    }
    return static_cast<uint16_t>(h % bucketCount);
}

QSStrNode* Node(const QSStrTable* table, uint32_t number)
{
    return static_cast<QSStrNode*>(QSListItem(table->nodes, number));
}

char* NewBlock(uint32_t size)
{
    return static_cast<char*>(QSMemCallocOrRaise(1, size));
}

QSStrTable* gAtoms = nullptr;

}  // namespace

QSStrTable* QSStrTableNew(int32_t bucketCount, int32_t initialEntries, int32_t firstBlockSize,
                          int32_t laterBlockSize)
{
    if (bucketCount < 1 || bucketCount > 0xFFFF)
        QSRaise(kQSErrBadParm);
    if (initialEntries < 1)
        initialEntries = 64;
    if (firstBlockSize < 1)
        firstBlockSize = kDefaultBlockSize;
    if (laterBlockSize < 1)
        laterBlockSize = kDefaultBlockSize;
    QSStrTable* table = nullptr;
    QSGuard guard;
    try {
        table = static_cast<QSStrTable*>(QSMemCallocOrRaise(1, sizeof(QSStrTable)));
        table->bucketCount = static_cast<uint16_t>(bucketCount);
        table->laterBlockSize = static_cast<uint32_t>(laterBlockSize);
        table->nodes = QSListNewSized(sizeof(QSStrNode), 0, bucketCount * 2, 32);
        QSListSetCount(table->nodes, static_cast<uint32_t>(bucketCount));
        memset(table->nodes->storage, 0xFF, static_cast<size_t>(bucketCount) * sizeof(QSStrNode));
        table->entries = QSListNewPointers(initialEntries, 64);
        table->descriptors =
            static_cast<QSStrBlock*>(QSMemCallocOrRaise(kDescriptorStep, sizeof(QSStrBlock)));
        table->descriptorCapacity = kDescriptorStep;
        table->descriptors[0].size = static_cast<uint32_t>(firstBlockSize);
        table->descriptors[0].block = NewBlock(static_cast<uint32_t>(firstBlockSize));
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSStrTableFree(table);
        QSRaise(code);
    }
    return table;
}

uint16_t QSStrTableFind(const QSStrTable* table, const char* string, uint16_t* bucket)
{
    const uint16_t head = Hash(string, table->bucketCount);
    if (bucket)
        *bucket = head;
    const QSStrNode* node = Node(table, head);
    if (node->index == kQSStrNone)
        return kQSStrNone;
    for (;;) {
        if (strcmp(string, QSStrTableGetString(table, node->index)) == 0)
            return node->index;
        if (node->next == kQSStrNone)
            return kQSStrNone;
        node = Node(table, node->next);
    }
}

const char* QSStrTableCopyString(QSStrTable* table, const char* string)
{
    const uint32_t length = static_cast<uint32_t>(strlen(string)) + 1;
    QSStrBlock* current = &table->descriptors[table->current];
    if (current->used + length >= current->size) {
        if (table->current + 1u >= table->descriptorCapacity) {
            const uint32_t capacity = table->descriptorCapacity + kDescriptorStep;
            if (capacity > 0xFFFF)
                QSRaise(kQSErrListOverflow);
            QSStrBlock* grown = static_cast<QSStrBlock*>(
                QSMemReallocOrRaise(table->descriptors, capacity * static_cast<uint32_t>(sizeof(QSStrBlock))));
            memset(grown + table->descriptorCapacity, 0, kDescriptorStep * sizeof(QSStrBlock));
            table->descriptors = grown;
            table->descriptorCapacity = static_cast<uint16_t>(capacity);
        }
        const uint32_t size = length > table->laterBlockSize ? length : table->laterBlockSize;
        QSStrBlock* next = &table->descriptors[table->current + 1];
        next->block = NewBlock(size);
        next->size = size;
        next->used = 0;
        ++table->current;
        current = next;
    }
    char* copy = current->block + current->used;
    memcpy(copy, string, length);
    current->used += length;
    return copy;
}

uint16_t QSStrTableAdd(QSStrTable* table, const char* string, uint16_t bucket)
{
    if (bucket >= table->bucketCount)
        QSRaise(kQSErrBadParm);
    // Room for the chain node first, so that a string is never listed unlinked.
    const bool chained = Node(table, bucket)->index != kQSStrNone;
    if (chained && table->nodes->count >= table->nodes->capacity)
        QSListGrow(table->nodes);
    const char* copy = QSStrTableCopyString(table, string);
    const uint16_t index = QSListAppend(table->entries, &copy);
    QSStrNode* node = Node(table, bucket);
    if (!chained) {
        node->index = index;
        return index;
    }
    uint16_t last = bucket;
    while (Node(table, last)->next != kQSStrNone)
        last = Node(table, last)->next;
    const QSStrNode added{index, kQSStrNone};
    const uint16_t number = QSListAppend(table->nodes, &added);
    Node(table, last)->next = number;
    return index;
}

const char* QSStrTableGetString(const QSStrTable* table, uint16_t index)
{
    return static_cast<const char*>(QSListPointer(table->entries, index));
}

uint32_t QSStrTableCount(const QSStrTable* table)
{
    return table->entries->count;
}

void QSStrTableFree(QSStrTable* table)
{
    if (!table)
        return;
    QSListFree(table->entries);
    if (table->descriptors)
        for (uint32_t i = 0; i < table->descriptorCapacity; ++i)
            QSMemFree(table->descriptors[i].block);
    QSMemFree(table->descriptors);
    QSListFree(table->nodes);
    QSMemFree(table);
}

void QSAtomTableInit()
{
    if (gAtoms)
        QSRaise(kQSErrBadParm);
    QSStrTable* table = QSStrTableNew(523, 1024, 8192, 4096);
    QSGuard guard;
    try {
        for (const char* name : kQSPredefinedAtoms) {
            uint16_t bucket;
            if (QSStrTableFind(table, name, &bucket) == kQSStrNone)
                QSStrTableAdd(table, name, bucket);
        }
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSStrTableFree(table);
        QSRaise(code);
    }
    gAtoms = table;
}

QSAtom QSAtomFromString(const char* string)
{
    if (!gAtoms || !string)
        QSRaise(kQSErrBadParm);
    uint16_t bucket;
    const uint16_t index = QSStrTableFind(gAtoms, string, &bucket);
    return index != kQSStrNone ? index : QSStrTableAdd(gAtoms, string, bucket);
}

const char* QSAtomGetString(QSAtom atom)
{
    if (atom == kQSAtomNone || !gAtoms || atom >= gAtoms->entries->count)
        return "";
    return QSStrTableGetString(gAtoms, atom);
}

void QSAtomTableFree()
{
    QSStrTableFree(gAtoms);
    gAtoms = nullptr;
}

QSStrTable* QSAtomTable()
{
    return gAtoms;
}
