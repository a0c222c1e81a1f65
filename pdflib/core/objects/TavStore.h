// The object store: per document an indirect table (one entry per PDF
// object number, read lazily from the cross-reference) and a direct table
// (one entry per direct string, array or dictionary), each in blocks under
// a master index; the object-layer globals with the 256-slot document
// table; charging of memory and swapping to the document's temporary file.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavObj.h"

struct TavDoc;

// Entry flags.
enum : uint8_t {
    kTavEntryTypeKnown = 0x01,
    kTavEntryInMemory = 0x02,
    kTavEntryModified = 0x04,  // must be written before the body is dropped
    kTavEntryNew = 0x08,       // made or released since the open
    kTavEntryLocked = 0x10,
};

// File positions of an entry (and pending positions).
constexpr int32_t kTavPosFree = -1;
constexpr int32_t kTavPosUnread = -2;  // not yet read from the cross-reference
constexpr int32_t kTavPosNone = -3;    // exists only in memory
constexpr uint32_t kTavPosTempBit = 0x80000000u;  // offset in the temporary file
constexpr uint16_t kTavGenerationNeverReused = 65535;

// An indirect entry (16 bytes); a direct entry adds the container's object
// id (20 bytes). A block holds blockSize / 20 entries of its table's size.
struct TavEntry {
    uint8_t type;  // bits 0-3 the TavType
    uint8_t flags;
    uint16_t generation;
    int32_t position;
    int32_t pending;
    union {
        void* body;       // string, dictionary, array or stream
        uint32_t value;   // indirect scalar
        uint32_t nextFree;
    };
};
struct TavDirectEntry : TavEntry {
    uint32_t container;  // object id, 0 when none
};
static_assert(sizeof(void*) == 4, "the object layer is built for 32-bit targets");
static_assert(sizeof(TavEntry) == 16, "indirect entries are 16 bytes");
static_assert(sizeof(TavDirectEntry) == 20, "direct entries are 20 bytes");

inline bool TavEntryIsFree(const TavEntry* entry) { return entry->position == kTavPosFree; }
inline TavType TavEntryType(const TavEntry* entry) { return static_cast<TavType>(entry->type & 0x0F); }

// Temporary position of a master index record.
constexpr int32_t kTavBlockRebuildable = -2;  // indirect, unchanged: rebuilt from the cross-reference
constexpr int32_t kTavBlockChanged = -1;      // no copy in the temporary file yet

struct TavBlockRecord {
    int32_t stamp;         // clock value of the latest access
    int32_t tempPosition;  // kTavBlockRebuildable, kTavBlockChanged, or a temporary-file offset
    uint16_t lockedCount;
    uint16_t residentCount;
    uint8_t* block;        // null while the block is not in memory
};
static_assert(sizeof(TavBlockRecord) == 16, "master index records are 16 bytes");

// Yields the file system and path of a new temporary file.
typedef void (*TavTempFileProc)(const QSFileSys** fileSys, QSPath* path);
// Turns a stream's F value into a file system and path (path null: none).
typedef void (*TavFileSpecProc)(TavDoc* doc, TavObj fileSpec, const QSFileSys** fileSys, QSPath* path);

constexpr uint32_t kTavDocTableSize = 256;
constexpr uint32_t kTavXrefWindowSize = 4096;
constexpr uint32_t kTavCopyBufferSize = 1024;
constexpr uint32_t kTavMinBudget = 100000;
constexpr uint32_t kTavStorePurgePriority = 100;
constexpr uint32_t kTavXrefEntrySize = 20;

struct TavGlobals {
    TavDoc* docs[kTavDocTableSize];
    uint32_t openDocs;
    TavObj nullObj;
    // The cross-reference bytes last read: [windowStart, windowEnd) of windowStm.
    QSStm* windowStm;
    int32_t windowStart;
    int32_t windowEnd;
    TavTempFileProc tempFileProc;
    TavFileSpecProc fileSpecProc;
    int32_t clock;
    uint32_t budget;
    int32_t guard;
    uint32_t cacheStampCounter;
    uint16_t copyBufferBusy;
    uint8_t windowBuffer[kTavXrefWindowSize];
    uint8_t copyBuffer[kTavCopyBufferSize];
};

// Globals and the document table. The globals live from TavStoreInit to
// TavStoreTerminate; TavStoreGlobals is null outside.
void TavStoreInit(TavTempFileProc tempFileProc, TavFileSpecProc fileSpecProc, uint32_t memoryBudget);
void TavStoreTerminate();
inline void TavStoreTerm() { TavStoreTerminate(); }
TavGlobals* TavStoreGlobals();
// The default temporary-file procedure: a temporary path of the default
// file system (installed when TavStoreInit is given none).
void TavDefaultTempFile(const QSFileSys** fileSys, QSPath* path);
// The first empty slot (lowest first), or -1 when all 256 are taken.
int32_t TavDocTableAdd(TavDoc* doc);
void TavDocTableRemove(int32_t slot);
// The document of a document index, or null.
TavDoc* TavDocFromIndex(uint32_t index);
// The open document with the smallest use stamp above `stamp`, or null.
TavDoc* TavDocNextByUseStamp(int32_t stamp);
// The store's memory budget per document, and a test's way to set it.
uint32_t TavStoreBudget();
void TavStoreSetBudget(uint32_t budget);

// Tables and entries.
inline uint32_t TavEntriesPerBlock(const TavDoc* doc);
inline uint32_t TavEntrySize(uint16_t indirect) { return indirect ? sizeof(TavEntry) : sizeof(TavDirectEntry); }
TavEntry* TavStoreGetEntry(TavDoc* doc, uint32_t number, uint16_t indirect);
void TavStoreLoadEntry(TavDoc* doc, uint32_t number);
void TavStoreEnsureCount(TavDoc* doc, uint32_t number, uint16_t indirect);
TavEntry* TavStoreAllocEntry(TavDoc* doc, uint16_t indirect, uint32_t* objectId, uint16_t countResident);
void TavEntryLock(TavEntry* entry, TavDoc* doc, uint16_t indirect, uint32_t number);
void TavEntryUnlock(TavEntry* entry, TavDoc* doc, uint16_t indirect, uint32_t number);
void TavStoreMarkBlockModified(TavDoc* doc, uint32_t number);
TavEntry* TavStoreFindEntry(TavDoc* doc, uint32_t number, uint16_t indirect);
TavEntry* TavStoreFindResident(TavDoc* doc, uint32_t number, uint16_t indirect);
TavBlockRecord* TavStoreBlockRecord(TavDoc* doc, uint32_t number, uint16_t indirect);
// Makes a document's tables: one record each (temporary position -2), the
// counts 1, 16 table bytes each; and releases them with every block,
// body and the position hash. Used by the document's creation and release.
void TavStoreTablesNew(TavDoc* doc);
void TavStoreTablesFree(TavDoc* doc);
// Replaces the indirect master index by one of `records` fresh records
// (temporary position -2), the old one freed with its blocks; objCount
// becomes `objCount`.
void TavStoreResetIndirect(TavDoc* doc, uint32_t records, uint32_t objCount);

// Bodies.
TavEntry* TavObjGetBody(TavObj obj);
// The entry with its body in memory, read through the parser when needed;
// a direct object is read with those of its containers that are out of
// memory, outermost first.
TavEntry* TavObjLoadBody(TavObj obj);
void* TavObjGetBodyOfType(TavObj obj, TavType type, TavEntry** entry);
// Takes an entry in the direct or indirect table for a new body; position
// -3 (none) also marks it modified and new. The body is released when
// taking the entry fails.
TavObj TavStoreNewObject(TavDoc* doc, uint16_t indirect, void* body, TavType type, int32_t position);
// The parser's attach of a freshly read body (see TavStore.cpp). With
// *existing set, the body was released and the object found already had
// one in memory: the builder leaves it as it is.
TavObj TavStoreAttachBody(TavDoc* doc, uint16_t indirect, uint16_t generation, uint32_t number, int32_t position,
                          void* body, TavType type, uint16_t* existing);
void TavStoreDropAllBodies(TavDoc* doc);
TavStringBody* TavStringBodyNew(TavDoc* doc, const void* bytes, uint32_t length);
TavStringBody* TavStringBodyAppend(TavDoc* doc, TavStringBody* body, const void* more, uint32_t moreLength,
                                   uint32_t* oldLength);
void TavStringBodyFree(TavDoc* doc, TavStringBody* body);
// A new array or dictionary body of `capacity` null slots, charged.
TavListBody* TavListBodyNew(TavDoc* doc, uint32_t capacity);
void TavBodyFree(TavDoc* doc, TavType type, void* body);

// Cross-reference entries. A 20-byte entry in its parsed form.
struct TavXrefEntry {
    int32_t offset;       // or the next free number
    uint16_t generation;
    uint16_t inUse;       // "n"
};
// Parses the entry at `bytes`, which holds 21 bytes (the entry and the byte
// after it, which ends the kind letter of an entry led by two separators);
// false when they are not of the form.
bool TavXrefParseEntry(const uint8_t* bytes, TavXrefEntry* out);
// Stores a parsed cross-reference entry into a store entry (free, in use,
// or "n" at offset 0 as free at 65,535).
void TavXrefApplyEntry(TavEntry* entry, const TavXrefEntry& parsed);
// Reads the entry of `number` from the lazily read table at xrefBase.
void TavStoreReadXrefEntry(TavDoc* doc, uint32_t number, TavEntry* entry);
// Whether the oldest section may be read on demand: at `entriesPos` of the
// document's stream `count` entries of subsection `first` must be followed
// by the keyword "trailer" (after optional white space), first must be 0,
// and every entry must be of the 20-byte form. Answers 1 when so, and then
// sets xrefBase to entriesPos and xrefBaseCount to count (numbers past it
// read as free); 0 means the caller reads the section eagerly (and a
// malformed entry there makes the file damaged). Reads through the
// document's stream and restores its position.
uint16_t TavXrefCheckSection(TavDoc* doc, int32_t entriesPos, uint32_t first, uint32_t count);

// Memory and swapping.
void TavStoreNoteAlloc(TavDoc* doc, uint32_t bytes);
void TavStoreNoteFree(TavDoc* doc, uint32_t bytes);
// Table bytes: entry blocks and master index records.
void TavStoreChargeTable(TavDoc* doc, uint32_t bytes);
void TavStoreCreditTable(TavDoc* doc, uint32_t bytes);
uint32_t TavDocMemoryCount(const TavDoc* doc);
uint16_t TavStorePurge(TavDoc* doc, int32_t bytes, uint16_t mayWrite);
uint32_t TavStorePurgeStep(TavDoc* doc, uint16_t mayWrite);
uint32_t TavStorePurgeProc(int32_t bytesWanted, void* clientData);
void TavObjSwapOut(TavObj obj);
void TavObjSwapOutQuiet(TavObj obj);
void TavStoreCallGuarded(TavObj obj);
void TavSwapWriteObject(TavObj obj, TavEntry* entry);
void TavEntryDropBody(TavDoc* doc, TavEntry* entry, uint32_t number, uint16_t indirect);
// A test hook: with it on, every charge purges the document as far as it
// can (with writing), so stale body addresses are caught.
void TavStoreSetPurgeEveryCharge(uint16_t on);

// The position hash of a document's dropped direct objects.
constexpr uint32_t kTavPosHashBuckets = 1024;
constexpr uint32_t kTavPosHashFirstBlock = 256;
struct TavPosCell {
    uint32_t next;      // slot id: (block << 16) + index; 0 ends a chain
    int32_t position;
    uint32_t objectId;  // 0: empty bucket
};
// Buckets start at 1,024 and double while the pairs held pass two a bucket,
// so that lookups stay short in documents of many direct objects.
struct TavPosHash {
    TavPosCell* buckets;
    uint32_t bucketCount;  // a power of two
    uint32_t cellCount;    // pairs held
    TavPosCell** blocks;
    uint32_t* blockSizes;
    uint32_t blockCount;
    uint32_t freeCount;
    // One bit per 8 x bucketCount positions, set for every position entered:
    // a clear bit answers a lookup without touching the buckets.
    uint32_t* seen;
};
TavPosHash* TavPosHashNew();
void TavPosHashFree(TavPosHash* hash);
void TavPosHashReset(TavPosHash* hash);
void TavPosHashInsert(TavDoc* doc, int32_t position, uint32_t objectId);
// The object id of a dropped direct object of `type` at `position`, or -1
// (always for position -3). The cell stays while it holds: its object is
// live, of the type, and in memory or still at that position; stale cells
// met on the way go.
int32_t TavPosHashTake(TavDoc* doc, int32_t position, TavType type);
// Removes the cell of an object at a position (a freed object's own).
void TavPosHashRemove(TavDoc* doc, int32_t position, uint32_t objectId);
void TavPosHashReserve(TavPosHash* hash, uint32_t n);

// Codes the store raises.
constexpr QSErrorCode kTavErrBadIndex = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrBadIndex);
constexpr QSErrorCode kTavErrDocTableFull = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrDocTableFull);
constexpr QSErrorCode kTavErrCantOpenTempFile = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrCantOpenTempFile);
constexpr QSErrorCode kTavErrTempFileFull = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrTempFileFull);
constexpr QSErrorCode kTavSynErrBadXrefEntry = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadXrefEntry);
constexpr QSErrorCode kTavSynErrBadFRef = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadFRef);

#include "pdflib/core/objects/TavDoc.h"

// blockSize / 20 of the two block sizes, without a division.
inline uint32_t TavEntriesPerBlock(const TavDoc* doc) { return doc->blockSize == 4096 ? 204u : 51u; }
