// The library's containers beside the counted list: block pools, record
// lists, pointer arrays, segmented pointer lists, lists of byte lists, hash
// tables and rings. They allocate through QSMem and raise on failure.
#pragma once

#include <cstdint>

#include "pdflib/core/QSList.h"

// ---- block pools: equal blocks carved from chunks -------------------------
struct QSBlockPool {
    uint32_t blockSize;
    uint32_t chunkPayload;
    uint32_t chunkBytes;
    uint32_t blocksPerChunk;
    uint32_t chunkCount;
    uint32_t chunkLimit;  // 0: none
    void* chunks;         // each chunk starts with the link to the next
    void* freeList;       // each free block starts with the link to the next
    uint8_t* current;
    uint8_t* end;
    uint8_t* setAside;
};

// A chunk's link word, counted at the library's 4 bytes.
constexpr uint32_t kQSChunkLinkSize = 4;
constexpr uint32_t kQSPoolDefaultChunkBytes = 2172;

QSBlockPool* QSBlockPoolNew(int32_t blockSize, int32_t blocksPerChunk, int32_t blockLimit, int32_t setAside,
                            int32_t reserved);
void* QSBlockPoolAlloc(QSBlockPool* pool);
void* QSBlockPoolTryAlloc(QSBlockPool* pool);
void QSBlockPoolRelease(QSBlockPool* pool, void* block);
void QSBlockPoolFree(QSBlockPool* pool);

// ---- record lists ----------------------------------------------------------
struct QSRecList {
    QSList* list;  // record pointers
    uint32_t recordSize;  // rounded up to a multiple of 4
    uint32_t recordsPerChunk;
    QSBlockPool* pool;    // records of up to 100 bytes, made at the first append
};

QSRecList* QSRecListNew(int32_t recordSize, int32_t chunkBytes);
uint16_t QSRecListAppend(QSRecList* list, const void* data);
void QSRecListRemove(QSRecList* list, uint16_t index);
void* QSRecListGet(const QSRecList* list, uint16_t index);
uint16_t QSRecListCount(const QSRecList* list);
void QSRecListFree(QSRecList* list);

// ---- pointer arrays ------------------------------------------------------------
struct QSPtrArray {
    int32_t count;
    int32_t capacity;
    void** items;
};

typedef uint16_t (*QSPtrArrayPredicate)(void* item, void* clientData);

QSPtrArray* QSPtrArrayNew(int32_t capacity);
void QSPtrArrayFree(QSPtrArray* array);
int32_t QSPtrArrayCount(const QSPtrArray* array);
void* QSPtrArrayGet(const QSPtrArray* array, int32_t index);
void* QSPtrArrayFind(const QSPtrArray* array, QSPtrArrayPredicate predicate, void* clientData);
int32_t QSPtrArrayIndexOf(const QSPtrArray* array, const void* pointer);
int32_t QSPtrArrayInsert(QSPtrArray* array, int32_t index, void* pointer);
void QSPtrArrayRemove(QSPtrArray* array, int32_t index);

// ---- segmented pointer lists: more 4-byte elements than one list holds -----
struct QSSegPtrList {
    QSList* outer;  // inner lists; count = those in use (at least 1)
};

QSSegPtrList* QSSegPtrListNew(uint32_t flags);
void QSSegPtrListAppend(QSSegPtrList* list, const uint32_t* element);
uint32_t* QSSegPtrListItemPtr(const QSSegPtrList* list, uint32_t index);
uint32_t* QSSegPtrListSet(QSSegPtrList* list, uint32_t index, const uint32_t* value);
uint32_t QSSegPtrListCount(const QSSegPtrList* list);
void QSSegPtrListFree(QSSegPtrList* list);

// ---- lists of byte lists: item = (inner list << 16) | byte offset ------------
struct QSHugeList {
    QSList* outer;  // element 0 empty, then byte lists
    int32_t innerCapacity;
};

QSHugeList* QSHugeListNew(int32_t innerCapacity);
uint32_t QSHugeListAppend(QSHugeList* list, const void* data, uint32_t n);
void* QSHugeListItemPtr(const QSHugeList* list, uint32_t item);
void QSHugeListCompact(QSHugeList* list);
void QSHugeListFree(QSHugeList* list);
uint32_t QSByteListAppend(QSList* list, const void* data, uint32_t n);

// ---- hash tables ---------------------------------------------------------------
typedef uint16_t (*QSHashProc)(const void* key, uint16_t keySize, uint16_t bucketCount);
typedef uint16_t (*QSHashCompareProc)(const void* key, const void* storedKey, uint16_t keySize);
typedef uint16_t (*QSHashEnumProc)(void* clientData, void* key, void* value);

struct QSHashNode {
    uint8_t* entry;  // key, then value at the value offset
    QSHashNode* next;
};

struct QSHashTable {
    uint16_t bucketCount;
    uint16_t keySize;
    uint16_t valueOffset;  // key size rounded up to 4
    uint16_t valueSize;
    QSBlockPool* nodePool;
    QSBlockPool* entryPool;
    QSHashProc hash;
    QSHashCompareProc compare;
    QSHashNode* buckets;  // the first node of each chain, in place
};

QSHashTable* QSHashTableNew(uint16_t bucketCount, uint16_t keySize, uint16_t valueSize, QSHashProc hash,
                            QSHashCompareProc compare);
void* QSHashTableFind(const QSHashTable* table, const void* key);
void QSHashTableAdd(QSHashTable* table, const void* key, const void* value);
int QSHashTableRemove(QSHashTable* table, const void* key);
void QSHashTableEnum(const QSHashTable* table, QSHashEnumProc proc, void* clientData);
void QSHashTableFree(QSHashTable* table);

// ---- rings -------------------------------------------------------------------------
struct QSRing {
    QSRing* next;
    QSRing* previous;
};

typedef uint16_t (*QSRingEnumProc)(QSRing* node, void* clientData);

void QSRingInit(QSRing* head);
void QSRingInsertBefore(QSRing* node, QSRing* added);
void QSRingUnlink(QSRing* node);
// The node for which proc answered 0, or the head after a complete walk.
QSRing* QSRingEnum(QSRing* head, QSRingEnumProc proc, void* clientData);
// Frees every node and the head (each a QSMem block).
void QSRingFree(QSRing* head);
