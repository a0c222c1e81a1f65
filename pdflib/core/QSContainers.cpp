// Block pools, record lists, pointer arrays, segmented and huge lists, hash
// tables and rings.
#include "pdflib/core/QSContainers.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"

namespace {

// Builds the containers on raw memory and on QSList. Block pools supply the storage of hash tables
// and of record lists with small records, so freeing the pool releases all those blocks at once.
// Segmented and huge lists are two levels of QSList, an outer list of pointers to inner ones,
// which lets them hold more than one list can. Lookups that miss return null or -1 in most
// containers, while failed allocations raise, usually after the partly built object is released.
uint32_t RoundUp4(uint32_t n)
{
    return (n + 3) & ~3u;
}

// Copies the link out as bytes because a block need not be aligned for a pointer: on a 64-bit
// platform a pool of 12-byte blocks hands out addresses that are not multiples of 8.
void* Link(void* block)
{
    void* next;
    memcpy(&next, block, sizeof(next));
    return next;
}

void SetLink(void* block, void* next)
{
    memcpy(block, &next, sizeof(next));
}

}  // namespace

// ---- block pools ----------------------------------------------------------------

QSBlockPool* QSBlockPoolNew(int32_t blockSize, int32_t blocksPerChunk, int32_t blockLimit, int32_t setAside,
                            int32_t)
{
    if (blockSize < 0 || blocksPerChunk < -1 || blockLimit < -1 || setAside < 0)
        QSRaise(kQSErrBadParm);
    // A free block holds the link to the next one.
    uint32_t size = RoundUp4(static_cast<uint32_t>(blockSize < 4 ? 4 : blockSize));
    // With 8-byte pointers a 4-byte block is widened to 8, or writing its link would run into the
    // next block.
    if (size < sizeof(void*))
        size = sizeof(void*);
    uint32_t perChunk = static_cast<uint32_t>(blocksPerChunk);
    // Both 0 and -1 ask for the default: as many blocks as fit in kQSPoolDefaultChunkBytes, and
    // one when a single block is larger than that.
    if (blocksPerChunk <= 0) {
        perChunk = kQSPoolDefaultChunkBytes / size;
        if (perChunk < 1)
            perChunk = 1;
    }
    const uint64_t payload = static_cast<uint64_t>(size) * perChunk;
    // Keeps payload and link together within a signed 32-bit size, so the narrowing casts below
    // lose nothing.
    if (payload + sizeof(void*) > 0x7FFFFFFF)
        QSRaise(kQSErrBadParm);
    QSBlockPool* pool = static_cast<QSBlockPool*>(QSMemCallocOrRaise(1, sizeof(QSBlockPool)));
    pool->blockSize = size;
    pool->blocksPerChunk = perChunk;
    pool->chunkPayload = static_cast<uint32_t>(payload);
    pool->chunkBytes = static_cast<uint32_t>(payload) + static_cast<uint32_t>(sizeof(void*));
    if (blockLimit > 0) {
        const int64_t beyond = static_cast<int64_t>(blockLimit) - setAside;
        // Rounds up to whole chunks, so the limit is not exact: a limit of 100 with 20 set aside
        // and 32 per chunk gives (80 + 31) / 32 = 3 chunks, that is up to 116 blocks. A chunkLimit
        // of 0 means no limit, which is why a computed 0 needs the special value below.
        pool->chunkLimit = beyond <= 0 ? 0 : static_cast<uint32_t>((beyond + perChunk - 1) / perChunk);
        // A limit the area set aside already covers allows no chunk at all.
        if (pool->chunkLimit == 0)
            pool->chunkLimit = UINT32_MAX;
    }
    if (setAside > 0) {
        const uint64_t bytes = static_cast<uint64_t>(size) * static_cast<uint32_t>(setAside);
        pool->setAside = bytes > 0xFFFFFFFFu ? nullptr : static_cast<uint8_t*>(QSMemAlloc(static_cast<uint32_t>(bytes)));
        if (!pool->setAside) {
            QSMemFree(pool);
            QSRaise(kQSErrNoMemory);
        }
        // The area set aside is used up first, as if it were the current chunk. It is not on the
        // chunk list and is freed separately.
        pool->current = pool->setAside;
        pool->end = pool->setAside + bytes;
    }
    return pool;
}

// Takes the block released last, then the next unused one of the current chunk, then the first of
// a new chunk. It returns null when the limit is reached or memory runs out. The block's contents
// are not cleared.
void* QSBlockPoolTryAlloc(QSBlockPool* pool)
{
    if (pool->freeList) {
        void* block = pool->freeList;
        pool->freeList = Link(block);
        return block;
    }
    // A chunk's payload is an exact multiple of the block size, so current meets end without a
    // remainder. In a new pool with nothing set aside both are null, which also leads to the first
    // chunk.
    if (pool->current == pool->end) {
        const bool limited = pool->chunkLimit != 0;
        if (limited && (pool->chunkLimit == UINT32_MAX || pool->chunkCount >= pool->chunkLimit))
            return nullptr;
        uint8_t* chunk = static_cast<uint8_t*>(QSMemAlloc(pool->chunkBytes));
        if (!chunk)
            return nullptr;
        // The first bytes of a chunk link it to the one before, so that QSBlockPoolFree can find
        // them all; the blocks start after that link.
        SetLink(chunk, pool->chunks);
        pool->chunks = chunk;
        ++pool->chunkCount;
        pool->current = chunk + sizeof(void*);
        pool->end = pool->current + pool->chunkPayload;
    }
    void* block = pool->current;
    pool->current += pool->blockSize;
    return block;
}

void* QSBlockPoolAlloc(QSBlockPool* pool)
{
    void* block = QSBlockPoolTryAlloc(pool);
    if (!block)
        QSRaise(kQSErrNoMemory);
    return block;
}

// The link overwrites the start of the block, so its contents must not be read after release. The
// memory stays with the pool until the whole pool is freed. The block must come from this pool and
// be released only once, or the free list would loop.
void QSBlockPoolRelease(QSBlockPool* pool, void* block)
{
    if (!block)
        return;
    SetLink(block, pool->freeList);
    pool->freeList = block;
}

void QSBlockPoolFree(QSBlockPool* pool)
{
    if (!pool)
        return;
    for (void* chunk = pool->chunks; chunk;) {
        void* next = Link(chunk);
        QSMemFree(chunk);
        chunk = next;
    }
    QSMemFree(pool->setAside);
    QSMemFree(pool);
}

// ---- record lists -------------------------------------------------------------

namespace {
// In bytes, after rounding up: records up to this size come from a pool, larger ones are allocated
// one by one.
constexpr uint32_t kPooledRecordLimit = 100;
}

QSRecList* QSRecListNew(int32_t recordSize, int32_t chunkBytes)
{
    if (recordSize < 1)
        QSRaise(kQSErrBadParm);
    if (chunkBytes < 1)
        chunkBytes = 1024;
    QSRecList* list = static_cast<QSRecList*>(QSMemCallocOrRaise(1, sizeof(QSRecList)));
    list->recordSize = RoundUp4(static_cast<uint32_t>(recordSize));
    // A chunk of 1024 bytes holds 85 records of 12 bytes; a record larger than the chunk still
    // gets a count of one.
    list->recordsPerChunk = static_cast<uint32_t>(chunkBytes) / list->recordSize;
    if (list->recordsPerChunk < 1)
        list->recordsPerChunk = 1;
    QSGuard guard;
    try {
        list->list = QSListNewPointers(4, 32);
    } catch (const QSException&) {
        guard.Pop();
        QSMemFree(list);
        QSRaise(QSGetExcErrorCode());
    }
    return list;
}

// Stores a copy of the record, or zeros when data is null, and returns what QSListAppend gives.
// The copy takes the rounded size, so data must hold 12 bytes for a list made with a recordSize of
// 10.
uint16_t QSRecListAppend(QSRecList* list, const void* data)
{
    const bool pooled = list->recordSize <= kPooledRecordLimit;
    // The pool is made at the first append, so an empty list has none. Since recordSize never
    // changes, a list that has a pool keeps all its records there, and removal and freeing can
    // decide by the pool alone.
    if (pooled && !list->pool)
        list->pool = QSBlockPoolNew(static_cast<int32_t>(list->recordSize),
                                    static_cast<int32_t>(list->recordsPerChunk), 0, 0, 0);
    void* record = pooled ? QSBlockPoolAlloc(list->pool) : QSMemAllocOrRaise(list->recordSize);
    if (data)
        memcpy(record, data, list->recordSize);
    else
        memset(record, 0, list->recordSize);
    QSGuard guard;
    try {
        return QSListAppend(list->list, &record);
    } catch (const QSException&) {
        // The record is not in the list yet, so it has to go back to where it came from before the
        // error is raised again.
        guard.Pop();
        if (pooled)
            QSBlockPoolRelease(list->pool, record);
        else
            QSMemFree(record);
        QSRaise(QSGetExcErrorCode());
    }
}

void* QSRecListGet(const QSRecList* list, uint16_t index)
{
    if (index >= list->list->count)
        QSRaise(kQSErrBadParm);
    return QSListPointer(list->list, index);
}

uint16_t QSRecListCount(const QSRecList* list)
{
    return list->list->count;
}

void QSRecListRemove(QSRecList* list, uint16_t index)
{
    // Fetched before the slot goes, since the slot holds the only pointer to the record; the call
    // also raises for an index out of range.
    void* record = QSRecListGet(list, index);
    QSListRemove(list->list, index);
    if (list->pool)
        QSBlockPoolRelease(list->pool, record);
    else
        QSMemFree(record);
}

void QSRecListFree(QSRecList* list)
{
    if (!list)
        return;
    if (list->pool) {
        // Frees the records with their chunks, so only records allocated singly need the loop
        // below.
        QSBlockPoolFree(list->pool);
    } else if (list->list) {
        for (uint32_t i = 0; i < list->list->count; ++i)
            QSMemFree(QSListPointer(list->list, i));
    }
    QSListFree(list->list);
    QSMemFree(list);
}

// ---- pointer arrays --------------------------------------------------------------

QSPtrArray* QSPtrArrayNew(int32_t capacity)
{
    // A capacity of zero or less allocates no items; the first insertion does.
    if (capacity < 1)
        capacity = 0;
    QSPtrArray* array = static_cast<QSPtrArray*>(QSMemCallocOrRaise(1, sizeof(QSPtrArray)));
    if (capacity > 0) {
        array->items = static_cast<void**>(QSMemCalloc(static_cast<uint32_t>(capacity), sizeof(void*)));
        if (!array->items) {
            QSMemFree(array);
            QSRaise(kQSErrNoMemory);
        }
    }
    array->capacity = capacity;
    return array;
}

// Frees the array alone; the objects its pointers refer to stay with the caller.
void QSPtrArrayFree(QSPtrArray* array)
{
    if (!array)
        return;
    QSMemFree(array->items);
    QSMemFree(array);
}

int32_t QSPtrArrayCount(const QSPtrArray* array)
{
    return array ? array->count : 0;
}

void* QSPtrArrayGet(const QSPtrArray* array, int32_t index)
{
    if (!array || index < 0 || index >= array->count)
        return nullptr;
    return array->items[index];
}

// The predicate returns 0 for a match, as a comparison does, and the first match in index order is
// returned. Null can also be a stored pointer that matched.
void* QSPtrArrayFind(const QSPtrArray* array, QSPtrArrayPredicate predicate, void* clientData)
{
    for (int32_t i = 0; array && i < array->count; ++i)
        if (predicate(array->items[i], clientData) == 0)
            return array->items[i];
    return nullptr;
}

int32_t QSPtrArrayIndexOf(const QSPtrArray* array, const void* pointer)
{
    for (int32_t i = 0; array && i < array->count; ++i)
        if (array->items[i] == pointer)
            return i;
    return -1;
}

// Inserts before index and returns the new count, not the position. A negative index means the
// front and one past the end means append. The room is made first, so a raise leaves the array as
// it was.
int32_t QSPtrArrayInsert(QSPtrArray* array, int32_t index, void* pointer)
{
    if (array->count >= array->capacity) {
        // Double; when that is refused, try halfway between, down to one more.
        const int32_t floor = array->count + 1;
        int64_t capacity = array->capacity ? 2 * static_cast<int64_t>(array->capacity) : 1;
        for (;;) {
            // A size that does not fit the 32-bit argument counts as a refusal, so a smaller
            // capacity is tried next.
            void* grown = capacity * sizeof(void*) > 0xFFFFFFFFu
                              ? nullptr
                              : QSMemRealloc(array->items, static_cast<uint32_t>(capacity * sizeof(void*)));
            if (grown) {
                array->items = static_cast<void**>(grown);
                array->capacity = static_cast<int32_t>(capacity);
                break;
            }
            if (capacity <= floor)
                QSRaise(kQSErrNoMemory);
            // With 8 items in a full array of 8 the attempts are 16, 12, 10 and 9; when 9 is
            // refused too, the insertion raises.
            capacity = (array->count + capacity) / 2;
            if (capacity < floor)
                capacity = floor;
        }
    }
    if (index < 0)
        index = 0;
    if (index > array->count)
        index = array->count;
    memmove(array->items + index + 1, array->items + index,
            static_cast<size_t>(array->count - index) * sizeof(void*));
    array->items[index] = pointer;
    return ++array->count;
}

// Closes the gap, keeping the order, and ignores an index out of range. The space shrinks too, so
// a capacity reserved at creation does not survive removals.
void QSPtrArrayRemove(QSPtrArray* array, int32_t index)
{
    if (!array || index < 0 || index >= array->count)
        return;
    --array->count;
    memmove(array->items + index, array->items + index + 1,
            static_cast<size_t>(array->count - index) * sizeof(void*));
    if (array->count == 0) {
        QSMemFree(array->items);
        array->items = nullptr;
        array->capacity = 0;
    } else if (2 * array->count < array->capacity) {
        // Half the capacity still holds everything: going from 8 to 7 items in an array of 16
        // gives 14 < 16 and a capacity of 8. If the smaller block is refused, the old one stays in
        // use.
        const int32_t capacity = array->capacity / 2;
        void* shrunk = QSMemRealloc(array->items, static_cast<uint32_t>(capacity * sizeof(void*)));
        if (shrunk) {
            array->items = static_cast<void**>(shrunk);
            array->capacity = capacity;
        }
    }
}

// ---- segmented pointer lists ------------------------------------------------------

namespace {

QSList* Inner(const QSSegPtrList* list, uint32_t index)
{
    return static_cast<QSList*>(QSListPointer(list->outer, index));
}

// Inner lists take 4-byte elements; one fills when growing it would pass 64 KB.
constexpr uint32_t kSegInnerLimit = 65539;

}  // namespace

// Inner lists are made ahead for the outer list's slots, while outer->count tells how many are in
// use. It is set back to 1 after the appends, so the other lists wait as spares.
QSSegPtrList* QSSegPtrListNew(uint32_t)
{
    QSSegPtrList* list = static_cast<QSSegPtrList*>(QSMemCallocOrRaise(1, sizeof(QSSegPtrList)));
    QSGuard guard;
    try {
        list->outer = QSListNewPointers(4, 4);
        for (int i = 0; i < 4; ++i) {
            QSList* inner = QSListNewSized(4, 0, 4, 32);
            inner->flag = 1;
            QSListAppend(list->outer, &inner);
        }
        list->outer->count = 1;
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSSegPtrListFree(list);
        QSRaise(code);
    }
    return list;
}

void QSSegPtrListAppend(QSSegPtrList* list, const uint32_t* element)
{
    QSList* current = Inner(list, list->outer->count - 1u);
    // A full inner list grows on its own until the next step would exceed the limit. With a growth
    // of 32, a full list of 16356 elements would need 16388 * 4 = 65552 bytes, so the next inner
    // list is taken instead.
    if (current->count == current->capacity &&
        (static_cast<uint32_t>(current->capacity) + current->growth) * 4 > kSegInnerLimit) {
        QSList* outer = list->outer;
        if (outer->count == outer->capacity) {
            // New inner lists for every new slot; undone together on failure.
            const uint16_t before = outer->count;
            const uint16_t created = outer->capacity;
            QSGuard guard;
            try {
                QSListGrow(outer);
                // The new slots are cleared first, because freeing the list reads every slot up to
                // the capacity and not just the ones in use.
                memset(QSListItem(outer, created), 0, (outer->capacity - created) * outer->elementSize);
                outer->count = created;
                while (outer->count < outer->capacity) {
                    QSList* inner = QSListNewSized(4, 0, 4, 32);
                    inner->flag = 1;
                    QSListAppend(outer, &inner);
                }
            } catch (const QSException&) {
                guard.Pop();
                for (uint32_t i = created; i < outer->count; ++i) {
                    QSListFree(Inner(list, i));
                    memset(QSListItem(outer, i), 0, outer->elementSize);
                }
                outer->count = before;
                QSRaise(QSGetExcErrorCode());
            }
            // The new lists are only spares so far; the increment below puts the first of them
            // into use.
            outer->count = before;
        }
        ++outer->count;
        current = Inner(list, outer->count - 1u);
    }
    QSListAppend(current, element);
}

uint32_t QSSegPtrListCount(const QSSegPtrList* list)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < list->outer->count; ++i)
        total += Inner(list, i)->count;
    return total;
}

// Walks the inner lists, taking off each count: with lists of 16356 and 10 elements, index 16360
// is element 4 of the second. Returns null past the last element.
uint32_t* QSSegPtrListItemPtr(const QSSegPtrList* list, uint32_t index)
{
    for (uint32_t i = 0; i < list->outer->count; ++i) {
        QSList* inner = Inner(list, i);
        if (index < inner->count)
            return static_cast<uint32_t*>(QSListItem(inner, index));
        index -= inner->count;
    }
    return nullptr;
}

// Makes the list long enough first: setting index 6 in a list of 3 appends four zeros, at 3 to 6,
// and then overwrites the last.
uint32_t* QSSegPtrListSet(QSSegPtrList* list, uint32_t index, const uint32_t* value)
{
    const uint32_t zero = 0;
    for (uint32_t count = QSSegPtrListCount(list); count <= index; ++count)
        QSSegPtrListAppend(list, &zero);
    uint32_t* item = QSSegPtrListItemPtr(list, index);
    *item = *value;
    return item;
}

void QSSegPtrListFree(QSSegPtrList* list)
{
    if (!list)
        return;
    if (list->outer) {
        // Every created inner list, in use or not.
        const uint32_t created = list->outer->capacity;
        for (uint32_t i = 0; i < created; ++i) {
            QSList* inner = static_cast<QSList**>(static_cast<void*>(list->outer->storage))[i];
            QSListFree(inner);
        }
        QSListFree(list->outer);
    }
    QSMemFree(list);
}

// ---- lists of byte lists ---------------------------------------------------------

uint32_t QSByteListAppend(QSList* list, const void* data, uint32_t n)
{
    // Each run starts at a multiple of 4, while count keeps the exact end: after 5 bytes a run of
    // 6 goes to offset 8 and count becomes 14, so the next starts at 16.
    const uint32_t offset = RoundUp4(list->count);
    // Grows until at least one byte stays spare behind the run. If growing raises, count is
    // unchanged and the run has not been added.
    while (offset + n >= list->capacity)
        QSListGrow(list);
    uint8_t* at = static_cast<uint8_t*>(QSListItem(list, offset));
    if (data)
        memcpy(at, data, n);
    else
        memset(at, 0, n);
    list->count = static_cast<uint16_t>(offset + n);
    return offset;
}

namespace {

QSList* NewByteList(const QSHugeList* list)
{
    // A capacity of 0 selects byte lists that start small and grow in large steps; otherwise each
    // is made at the full size asked for.
    return list->innerCapacity == 0 ? QSListNewSized(1, 0, 4, 4096) : QSListNewSized(1, 0, list->innerCapacity, 32);
}

QSList* ByteList(const QSHugeList* list, uint32_t index)
{
    return static_cast<QSList*>(QSListPointer(list->outer, index));
}

// Appends an empty byte list, which becomes the one that takes new runs. Until the outer list has
// accepted it, it belongs to this function and is freed on failure.
void AddByteList(QSHugeList* list)
{
    QSList* inner = NewByteList(list);
    QSGuard guard;
    try {
        QSListAppend(list->outer, &inner);
    } catch (const QSException&) {
        guard.Pop();
        QSListFree(inner);
        QSRaise(QSGetExcErrorCode());
    }
}

}  // namespace

QSHugeList* QSHugeListNew(int32_t innerCapacity)
{
    if (innerCapacity < 0)
        innerCapacity = 0;
    if (innerCapacity > 0xFFFF)
        QSRaise(kQSErrBadParm);
    QSHugeList* list = static_cast<QSHugeList*>(QSMemCallocOrRaise(1, sizeof(QSHugeList)));
    list->innerCapacity = innerCapacity;
    QSGuard guard;
    try {
        list->outer = QSListNewPointers(4, 32);
        // Slot 0 never holds a byte list, so no item number has a zero upper half and 0 can stand
        // for no item. The loops over the byte lists therefore start at 1.
        QSListAppend(list->outer, nullptr);
        AddByteList(list);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSHugeListFree(list);
        QSRaise(code);
    }
    return list;
}

// Returns an item number with the byte list's index in the upper 16 bits and the offset in the
// lower: offset 8 in the first byte list gives 0x00010008. Only the last list is tried, so room
// left in earlier ones is not used again.
uint32_t QSHugeListAppend(QSHugeList* list, const void* data, uint32_t n)
{
    QSList* last = ByteList(list, list->outer->count - 1u);
    uint32_t offset = 0;
    if (list->innerCapacity == 0) {
        // A growing list shows that it is full by raising, so any error here leads to one more try
        // in a fresh list; an error from that try reaches the caller.
        const QSErrorCode code = QSGuarded([&] { offset = QSByteListAppend(last, data, n); });
        if (code) {
            AddByteList(list);
            offset = QSByteListAppend(ByteList(list, list->outer->count - 1u), data, n);
        }
    } else {
        // The 4 covers up to 3 bytes of rounding and the spare byte QSByteListAppend keeps. With a
        // capacity of 100 and 50 bytes used, a run of 46 still fits: it starts at 52 and ends at
        // 98. A run too large even for an empty list makes the new one grow.
        if (static_cast<uint32_t>(list->innerCapacity) < last->count + n + 4)
            AddByteList(list);
        offset = QSByteListAppend(ByteList(list, list->outer->count - 1u), data, n);
    }
    return ((list->outer->count - 1u) << 16) | offset;
}

// Returns null for a list index that is 0 or not in use, but does not check the offset. The
// address depends on the list's present storage, so keep the item number, not the pointer, across
// appends.
void* QSHugeListItemPtr(const QSHugeList* list, uint32_t item)
{
    const uint32_t inner = item >> 16;
    if (inner == 0 || inner >= list->outer->count)
        return nullptr;
    return ByteList(list, inner)->storage + (item & 0xFFFF);
}

void QSHugeListCompact(QSHugeList* list)
{
    for (uint32_t i = 1; i < list->outer->count; ++i)
        QSListCompact(ByteList(list, i));
    QSListCompact(list->outer);
}

void QSHugeListFree(QSHugeList* list)
{
    if (!list)
        return;
    if (list->outer) {
        for (uint32_t i = 1; i < list->outer->count; ++i)
            QSListFree(ByteList(list, i));
        QSListFree(list->outer);
    }
    QSMemFree(list);
}

// ---- hash tables -------------------------------------------------------------------

namespace {

// Reducing at each byte keeps the sum far below 32 bits for any bucket count. With 7 buckets the
// key bytes 1 and 2 give 1, then (32 + 2) % 7 = 6. All key bytes count, so padding in a key must
// be set consistently.
uint16_t DefaultHash(const void* key, uint16_t keySize, uint16_t bucketCount)
{
    uint32_t h = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(key);
    for (uint32_t i = 0; i < keySize; ++i)
        h = (h * 32 + bytes[i]) % bucketCount;
    return static_cast<uint16_t>(h);
}

// Nonzero means equal, the reverse of memcmp, and a comparison supplied by the caller must follow
// the same rule.
uint16_t DefaultCompare(const void* key, const void* storedKey, uint16_t keySize)
{
    return memcmp(key, storedKey, keySize) == 0;
}

QSHashNode* Bucket(const QSHashTable* table, const void* key)
{
    const uint16_t bucket = table->hash(key, table->keySize, table->bucketCount);
    // A hash procedure given by the caller must reduce its result to the bucket count itself; a
    // larger value raises instead of reading past the buckets.
    if (bucket >= table->bucketCount)
        QSRaise(kQSErrBadParm);
    return &table->buckets[bucket];
}

}  // namespace

QSHashTable* QSHashTableNew(uint16_t bucketCount, uint16_t keySize, uint16_t valueSize, QSHashProc hash,
                            QSHashCompareProc compare)
{
    if (bucketCount == 0)
        QSRaise(kQSErrBadParm);
    QSHashTable* table = static_cast<QSHashTable*>(QSMemCallocOrRaise(1, sizeof(QSHashTable)));
    table->bucketCount = bucketCount;
    table->keySize = keySize;
    // An entry is the key, padding to a multiple of 4, then the value: a 6-byte key puts the value
    // at offset 8.
    table->valueOffset = static_cast<uint16_t>(RoundUp4(keySize));
    table->valueSize = valueSize;
    table->hash = hash ? hash : DefaultHash;
    table->compare = compare ? compare : DefaultCompare;
    QSGuard guard;
    try {
        table->nodePool = QSBlockPoolNew(sizeof(QSHashNode), 0, 0, 0, 0);
        table->entryPool = QSBlockPoolNew(static_cast<int32_t>(RoundUp4(table->valueOffset + valueSize)), 0, 0, 0, 0);
        // The buckets are nodes themselves and start zeroed, so a null entry marks an empty bucket
        // and nodePool is needed only for collisions.
        table->buckets = static_cast<QSHashNode*>(QSMemCallocOrRaise(bucketCount, sizeof(QSHashNode)));
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSHashTableFree(table);
        QSRaise(code);
    }
    return table;
}

// Returns the address of the value inside the table, so the caller can change it in place until
// the entry is removed. With a valueSize of 0 a non-null result only says that the key is present.
void* QSHashTableFind(const QSHashTable* table, const void* key)
{
    for (const QSHashNode* node = Bucket(table, key); node && node->entry; node = node->next)
        if (table->compare(key, node->entry, table->keySize))
            return node->entry + table->valueOffset;
    return nullptr;
}

// Copies key and value, or zeros the value when none is given. It does not look for an equal key:
// a duplicate goes to the end of the chain, so QSHashTableFind keeps returning the older entry
// until that one is removed.
void QSHashTableAdd(QSHashTable* table, const void* key, const void* value)
{
    QSHashNode* head = Bucket(table, key);
    uint8_t* entry = static_cast<uint8_t*>(QSBlockPoolAlloc(table->entryPool));
    memcpy(entry, key, table->keySize);
    if (table->valueSize)
        memset(entry + table->valueOffset, 0, table->valueSize);
    if (table->valueSize && value)
        memcpy(entry + table->valueOffset, value, table->valueSize);
    if (!head->entry) {
        head->entry = entry;
        return;
    }
    // Uses the variant that returns null, so that the entry can go back to its pool before the
    // error is raised.
    QSHashNode* node = static_cast<QSHashNode*>(QSBlockPoolTryAlloc(table->nodePool));
    if (!node) {
        QSBlockPoolRelease(table->entryPool, entry);
        QSRaise(kQSErrNoMemory);
    }
    node->entry = entry;
    node->next = nullptr;
    QSHashNode* last = head;
    while (last->next)
        last = last->next;
    last->next = node;
}

// Removes the first entry with an equal key and returns 1, or 0 if there is none. A duplicate
// added later then becomes the one that is found.
int QSHashTableRemove(QSHashTable* table, const void* key)
{
    QSHashNode* head = Bucket(table, key);
    if (!head->entry)
        return 0;
    if (table->compare(key, head->entry, table->keySize)) {
        QSBlockPoolRelease(table->entryPool, head->entry);
        if (QSHashNode* second = head->next) {
            *head = *second;
            // The head is part of the bucket array and cannot be released, so the second node was
            // copied into it first. Only that node goes back to the pool; its entry now belongs to
            // the head.
            QSBlockPoolRelease(table->nodePool, second);
        } else {
            head->entry = nullptr;
        }
        return 1;
    }
    for (QSHashNode* previous = head; previous->next; previous = previous->next) {
        QSHashNode* node = previous->next;
        if (table->compare(key, node->entry, table->keySize)) {
            previous->next = node->next;
            // The entry goes before the node because releasing the node writes a link over its
            // start.
            QSBlockPoolRelease(table->entryPool, node->entry);
            QSBlockPoolRelease(table->nodePool, node);
            return 1;
        }
    }
    return 0;
}

// Visits bucket by bucket, in order of addition within each, until the procedure returns 0. The
// next node is read after the call, so the procedure must not remove entries.
void QSHashTableEnum(const QSHashTable* table, QSHashEnumProc proc, void* clientData)
{
    for (uint32_t b = 0; b < table->bucketCount; ++b)
        for (const QSHashNode* node = &table->buckets[b]; node && node->entry; node = node->next)
            if (proc(clientData, node->entry, node->entry + table->valueOffset) == 0)
                return;
}

void QSHashTableFree(QSHashTable* table)
{
    if (!table)
        return;
    // Accepts a table whose construction stopped halfway, since a missing pool is null. Whatever
    // the stored values point to is not freed.
    QSBlockPoolFree(table->nodePool);
    QSBlockPoolFree(table->entryPool);
    QSMemFree(table->buckets);
    QSMemFree(table);
}

// ---- rings ---------------------------------------------------------------------------

void QSRingInit(QSRing* head)
{
    // An empty ring is a head linked to itself, so inserting and unlinking need no case for a
    // first or last node.
    head->next = head->previous = head;
}

// Inserting before the head puts the node at the end of the ring. The old neighbour is linked
// through node->previous, so that field must change last.
void QSRingInsertBefore(QSRing* node, QSRing* added)
{
    added->previous = node->previous;
    added->next = node;
    node->previous->next = added;
    node->previous = added;
}

// The node itself is not freed. Its links become null, so it must not be unlinked a second time.
void QSRingUnlink(QSRing* node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = node->previous = nullptr;
}

// Goes backwards, so nodes inserted before the head come newest first. Returns the node at which
// the procedure gave 0, or the head if none did. The procedure may unlink or free its own node,
// but not the one before it, which is visited next.
QSRing* QSRingEnum(QSRing* head, QSRingEnumProc proc, void* clientData)
{
    for (QSRing* node = head->previous; node != head;) {
        QSRing* previous = node->previous;  // the procedure may unlink the node
        if (proc(node, clientData) == 0)
            return node;
        node = previous;
    }
    return head;
}

// Frees the nodes and the head as well, so each must be a separate QSMem allocation that begins
// with its QSRing. The null test covers a head whose links are still zero.
void QSRingFree(QSRing* head)
{
    if (!head)
        return;
    for (QSRing* node = head->previous; node && node != head;) {
        QSRing* previous = node->previous;
        QSMemFree(node);
        node = previous;
    }
    QSMemFree(head);
}
