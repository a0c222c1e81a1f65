// The object store: globals and the document table, the two tables of
// entries in blocks under master indexes, entry allocation and free lists,
// bodies and their charges, and the attach of bodies read by the parser.
#include "pdflib/core/objects/TavStore.h"

#include <cstring>

#include "pdflib/core/QSDeferredTemp.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStoreInternal.h"

namespace {

// Null before TavStoreInit and after TavStoreTerminate. The document table and budget calls test
// for that and answer with -1, null or the minimum budget.
TavGlobals* gGlobals = nullptr;

// The returned pointer goes stale when TavStoreEnsureCount grows the table, because the records
// may move.
TavBlockRecord* Records(TavDoc* doc, uint16_t indirect, uint32_t* count)
{
    *count = indirect ? doc->blockCount : doc->blockCount2;
    return indirect ? doc->masterIndex : doc->blockIndex2;
}

// One past the highest number in use, which may stop in the middle of a block: a slot can exist in
// memory and still lie beyond this count.
uint32_t TableCount(const TavDoc* doc, uint16_t indirect)
{
    return indirect ? doc->objCount : doc->nextNumber2;
}

// Called when the clock runs out of positive values. Stamps made from then on start at 1 again, so
// the old, larger ones must go or stale blocks would look newest.
void ResetStamps(TavDoc* doc)
{
    for (uint32_t i = 0; i < doc->blockCount; ++i)
        doc->masterIndex[i].stamp = 0;
    for (uint32_t i = 0; i < doc->blockCount2; ++i)
        doc->blockIndex2[i].stamp = 0;
    doc->useStamp = 0;
    // Below every stamp, so that the next sweeps start from the oldest block.
    for (int32_t& threshold : doc->sweepThreshold)
        threshold = -1;
}

// Every live in-memory body of a block goes; the block stays.
void DropBlockBodies(TavDoc* doc, uint16_t indirect, uint32_t blockNumber)
{
    uint32_t count = 0;
    TavBlockRecord* records = Records(doc, indirect, &count);
    TavBlockRecord& record = records[blockNumber];
    if (!record.block)
        return;
    const uint32_t per = TavEntriesPerBlock(doc);
    const uint32_t size = TavEntrySize(indirect);
    for (uint32_t slot = 0; slot < per; ++slot) {
        // Entries of the two tables differ in size, so the step is in bytes by TavEntrySize and
        // not by TavEntry pointer arithmetic.
        TavEntry* entry = reinterpret_cast<TavEntry*>(record.block + slot * size);
        // Only the types from TavString to TavStream have a separately allocated body, so this
        // test depends on their staying adjacent in the enum.
        if (!TavEntryIsFree(entry) && (entry->flags & kTavEntryInMemory) && TavEntryType(entry) >= TavString &&
            TavEntryType(entry) <= TavStream)
            TavEntryDropBody(doc, entry, blockNumber * per + slot, indirect);
    }
}

void FreeTable(TavDoc* doc, uint16_t indirect)
{
    uint32_t count = 0;
    TavBlockRecord* records = Records(doc, indirect, &count);
    if (!records)
        return;
    const uint32_t blockBytes = TavEntriesPerBlock(doc) * TavEntrySize(indirect);
    // Bodies go before their block, since the only pointers to them are in the block's entries.
    // Each block is credited at the size of a full one, even if few of its slots were used.
    for (uint32_t i = 0; i < count; ++i) {
        DropBlockBodies(doc, indirect, i);
        if (records[i].block) {
            QSMemFree(records[i].block);
            records[i].block = nullptr;
            TavStoreCreditTable(doc, blockBytes);
        }
    }
    QSMemFree(records);
    // Matches the charges made by NewRecords and TavStoreEnsureCount, which also count whole
    // records.
    TavStoreCreditTable(doc, count * static_cast<uint32_t>(sizeof(TavBlockRecord)));
    // The pointer and counts are cleared together, so a second call returns early and later
    // lookups find an empty table.
    if (indirect) {
        doc->masterIndex = nullptr;
        doc->blockCount = 0;
        doc->objCount = 0;
    } else {
        doc->blockIndex2 = nullptr;
        doc->blockCount2 = 0;
        doc->nextNumber2 = 0;
    }
}

// Raises before anything is charged. The records start zeroed, so each has no block until
// TavStoreGetEntry first asks for one.
TavBlockRecord* NewRecords(TavDoc* doc, uint32_t count)
{
    TavBlockRecord* records =
        static_cast<TavBlockRecord*>(QSMemCallocOrRaise(count, static_cast<uint32_t>(sizeof(TavBlockRecord))));
    for (uint32_t i = 0; i < count; ++i)
        records[i].tempPosition = kTavBlockRebuildable;
    TavStoreChargeTable(doc, count * static_cast<uint32_t>(sizeof(TavBlockRecord)));
    return records;
}

}  // namespace

// Entry 0 heads the table's free list.
TavEntry* TavStoreFreeListHead(TavDoc* doc, uint16_t indirect)
{
    TavEntry* head = TavStoreGetEntry(doc, 0, indirect);
    // With a file behind the document, entry 0 is read first, so that the file's own free list is
    // used rather than replaced by an empty one.
    if (!TavEntryIsFree(head) && indirect && doc->stm && head->position == kTavPosUnread) {
        TavStoreLoadEntry(doc, 0);
        head = TavStoreGetEntry(doc, 0, indirect);
    }
    // An entry 0 that is still not free is turned into the head of an empty list; nextFree 0 marks
    // the end.
    if (!TavEntryIsFree(head)) {
        head->type = TavNull;
        head->generation = 0;
        head->position = kTavPosFree;
        head->pending = kTavPosNone;
        head->nextFree = 0;
    }
    return head;
}

TavGlobals* TavStoreGlobals()
{
    return gGlobals;
}

// Made on the default file system at the first swap: a document only read
// costs no file.
void TavDefaultTempFile(const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSDeferredTempFileSys();
    *path = QSDeferredTempPath(nullptr);
}

// A second call changes nothing: the first procs and budget stay. Raises kQSErrNoMemory, with the
// purge proc unregistered again, if the globals cannot be allocated.
void TavStoreInit(TavTempFileProc tempFileProc, TavFileSpecProc fileSpecProc, uint32_t memoryBudget)
{
    if (gGlobals)
        return;
    QSPurgeProcRegister(TavStorePurgeProc, nullptr, kTavStorePurgePriority);
    TavGlobals* globals = static_cast<TavGlobals*>(QSMemAlloc(sizeof(TavGlobals)));
    if (!globals) {
        QSPurgeProcUnregister(TavStorePurgeProc, nullptr);
        QSRaise(kQSErrNoMemory);
    }
    // The two buffers need no clearing.
    memset(globals, 0, offsetof(TavGlobals, windowBuffer));
    globals->tempFileProc = tempFileProc ? tempFileProc : TavDefaultTempFile;
    globals->fileSpecProc = fileSpecProc;
    globals->budget = memoryBudget > kTavMinBudget ? memoryBudget : kTavMinBudget;
    gGlobals = globals;
}

void TavStoreTerminate()
{
    if (!gGlobals)
        return;
    for (uint32_t i = 0; i < kTavDocTableSize; ++i) {
        TavDoc* doc = gGlobals->docs[i];
        if (!doc)
            continue;
        // The stream is remembered here because the document may no longer be readable once it is
        // released.
        QSStm* stm = doc->stm;
        // Guarded so that a failure in one document does not keep the rest from being released.
        // The slot is emptied below if the release left it filled.
        QSGuarded([&] { TavStoreReleaseDoc(doc); });
        if (gGlobals->docs[i] == doc)
            TavDocTableRemove(static_cast<int32_t>(i));
        if (stm)
            QSStmClose(stm);
    }
    // The globals go only after the loop, since releasing documents and emptying slots still use
    // them.
    QSMemFree(gGlobals);
    gGlobals = nullptr;
    QSPurgeProcUnregister(TavStorePurgeProc, nullptr);
}

// Takes the lowest empty slot and returns it, or -1 when the store is not initialised or the table
// is full. The slot becomes part of the ids made for the document's objects, so it must be set
// before any are allocated.
int32_t TavDocTableAdd(TavDoc* doc)
{
    if (!gGlobals)
        return -1;
    for (uint32_t i = 0; i < kTavDocTableSize; ++i) {
        if (!gGlobals->docs[i]) {
            gGlobals->docs[i] = doc;
            ++gGlobals->openDocs;
            doc->slot = static_cast<int32_t>(i);
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Neither frees nor closes the document, but writes to it, so it must be called while the document
// still exists. An empty or out-of-range slot is ignored.
void TavDocTableRemove(int32_t slot)
{
    if (!gGlobals || slot < 0 || slot >= static_cast<int32_t>(kTavDocTableSize) || !gGlobals->docs[slot])
        return;
    gGlobals->docs[slot]->slot = -1;
    gGlobals->docs[slot] = nullptr;
    --gGlobals->openDocs;
}

TavDoc* TavDocFromIndex(uint32_t index)
{
    return gGlobals && index < kTavDocTableSize ? gGlobals->docs[index] : nullptr;
}

// Finds the smallest use stamp above the given one, so feeding each result's stamp back in walks
// from the least to the most recently used document. With stamps 5, 9 and 12, a call with 5 gives
// the document stamped 9 and a call with 12 gives null. A document stamped 0 is found only from a
// negative start.
TavDoc* TavDocNextByUseStamp(int32_t stamp)
{
    if (!gGlobals)
        return nullptr;
    TavDoc* best = nullptr;
    for (TavDoc* doc : gGlobals->docs) {
        if (doc && doc->useStamp > stamp && (!best || doc->useStamp < best->useStamp))
            best = doc;
    }
    return best;
}

uint32_t TavStoreBudget()
{
    return gGlobals ? gGlobals->budget : kTavMinBudget;
}

void TavStoreSetBudget(uint32_t budget)
{
    if (gGlobals)
        gGlobals->budget = budget > kTavMinBudget ? budget : kTavMinBudget;
}

// Each table starts with a count of 1 because number 0 is taken by the head of its free list. No
// block is made yet, only its record.
void TavStoreTablesNew(TavDoc* doc)
{
    doc->masterIndex = NewRecords(doc, 1);
    doc->blockCount = 1;
    doc->objCount = 1;
    doc->blockIndex2 = NewRecords(doc, 1);
    doc->blockCount2 = 1;
    doc->nextNumber2 = 1;
    doc->tempSpace = TavPosHashNew();
}

void TavStoreTablesFree(TavDoc* doc)
{
    // The shared window may hold bytes of this document's stream. It is forgotten so that a later
    // stream at the same address cannot match it.
    if (gGlobals && gGlobals->windowStm && gGlobals->windowStm == doc->stm) {
        gGlobals->windowStm = nullptr;
        gGlobals->windowStart = gGlobals->windowEnd = 0;
    }
    FreeTable(doc, 1);
    FreeTable(doc, 0);
    if (doc->tempSpace) {
        TavPosHashFree(doc->tempSpace);
        doc->tempSpace = nullptr;
    }
}

// objCount is stored as given, so records must cover it: with 204 entries a block, 409 objects
// need 3 records, because number 408 falls in block 2.
void TavStoreResetIndirect(TavDoc* doc, uint32_t records, uint32_t objCount)
{
    if (records < 1)
        records = 1;
    // Allocated before the old table is freed, so a failure here leaves the document with its old
    // table.
    TavBlockRecord* fresh = NewRecords(doc, records);
    FreeTable(doc, 1);
    doc->masterIndex = fresh;
    doc->blockCount = records;
    doc->objCount = objCount;
}

// Only looks up: it loads no block, sets no stamp and returns null past the table. The caller must
// not keep the pointer across a growth of the table.
TavBlockRecord* TavStoreBlockRecord(TavDoc* doc, uint32_t number, uint16_t indirect)
{
    uint32_t count = 0;
    TavBlockRecord* records = Records(doc, indirect, &count);
    const uint32_t block = number / TavEntriesPerBlock(doc);
    return records && block < count ? &records[block] : nullptr;
}

namespace {

// Block and slot of a number; the two block sizes divide by constants.
inline void Split(const TavDoc* doc, uint32_t number, uint32_t* block, uint32_t* slot)
{
    // Must agree with TavEntriesPerBlock, which other functions divide by. Number 500 is block 2,
    // slot 92 with 4096-byte blocks, and block 9, slot 41 otherwise.
    if (doc->blockSize == 4096) {
        *block = number / 204;
        *slot = number % 204;
    } else {
        *block = number / 51;
        *slot = number % 51;
    }
}

}  // namespace

TavEntry* TavStoreGetEntry(TavDoc* doc, uint32_t number, uint16_t indirect)
{
    TavGlobals* globals = gGlobals;
    // While the guard is positive, entries are fetched without changing the order of use.
    const bool stamping = globals && globals->guard <= 0;
    if (stamping) {
        // Added as unsigned, since signed overflow is undefined. Past the largest positive value
        // the result turns negative, which restarts the clock at 1.
        globals->clock = static_cast<int32_t>(static_cast<uint32_t>(globals->clock) + 1u);
        if (globals->clock < 0) {
            globals->clock = 1;
            ResetStamps(doc);
        }
        // Set after the possible reset, which clears this field too.
        doc->useStamp = globals->clock;
    }
    uint32_t blockNumber = 0;
    uint32_t slot = 0;
    Split(doc, number, &blockNumber, &slot);
    uint32_t count = 0;
    TavBlockRecord* records = Records(doc, indirect, &count);
    // Every handle is made after its table covered its number; anything past
    // the table is a bad handle, refused rather than read out of bounds.
    if (!records || blockNumber >= count)
        QSRaise(kTavErrBadIndex);
    TavBlockRecord& record = records[blockNumber];
    if (stamping)
        record.stamp = globals->clock;
    // The load fills record.block, so the entry's address can be worked out only after it.
    if (!record.block)
        TavStoreLoadBlock(doc, indirect, blockNumber);
    return reinterpret_cast<TavEntry*>(record.block + slot * TavEntrySize(indirect));
}

// Grows the table until number is valid; it never shrinks it. Only records are added, and their
// blocks are loaded on first use. Any numbers skipped over become part of the table too.
void TavStoreEnsureCount(TavDoc* doc, uint32_t number, uint16_t indirect)
{
    if (number > kTavMaxObjNumber)
        QSRaise(kTavErrBadIndex);
    if (number < TableCount(doc, indirect))
        return;
    // With 204 entries a block, number 203 needs 1 record and number 204 needs 2.
    const uint32_t needed = number / TavEntriesPerBlock(doc) + 1;
    uint32_t count = 0;
    TavBlockRecord* records = Records(doc, indirect, &count);
    if (needed > count) {
        // The records may move, so the new pointer is stored back in the document below, along
        // with the new count.
        records = static_cast<TavBlockRecord*>(
            QSMemReallocOrRaise(records, needed * static_cast<uint32_t>(sizeof(TavBlockRecord))));
        for (uint32_t i = count; i < needed; ++i)
            records[i] = TavBlockRecord{0, kTavBlockRebuildable, 0, 0, nullptr};
        TavStoreChargeTable(doc, (needed - count) * static_cast<uint32_t>(sizeof(TavBlockRecord)));
        if (indirect) {
            doc->masterIndex = records;
            doc->blockCount = needed;
        } else {
            doc->blockIndex2 = records;
            doc->blockCount2 = needed;
        }
    }
    if (indirect)
        doc->objCount = number + 1;
    else
        doc->nextNumber2 = number + 1;
}

// The lock is a single flag and not a count: locking twice has the effect of locking once, and one
// unlock ends it. The counters change only when the flag does, so they stay equal to the number of
// locked entries.
void TavEntryLock(TavEntry* entry, TavDoc* doc, uint16_t indirect, uint32_t number)
{
    if (entry->flags & kTavEntryLocked)
        return;
    entry->flags |= kTavEntryLocked;
    if (TavBlockRecord* record = TavStoreBlockRecord(doc, number, indirect))
        ++record->lockedCount;
    if (!indirect)
        ++doc->lockedDirect;
}

void TavEntryUnlock(TavEntry* entry, TavDoc* doc, uint16_t indirect, uint32_t number)
{
    if (!(entry->flags & kTavEntryLocked))
        return;
    entry->flags &= static_cast<uint8_t>(~kTavEntryLocked);
    if (TavBlockRecord* record = TavStoreBlockRecord(doc, number, indirect)) {
        if (record->lockedCount > 0)
            --record->lockedCount;
    }
    if (!indirect && doc->lockedDirect > 0)
        --doc->lockedDirect;
}

// Only a record still marked rebuildable changes. One with any other tempPosition keeps it, as
// that value must not be overwritten.
void TavStoreMarkBlockModified(TavDoc* doc, uint32_t number)
{
    TavBlockRecord* record = TavStoreBlockRecord(doc, number, 1);
    if (record && record->tempPosition == kTavBlockRebuildable)
        record->tempPosition = kTavBlockChanged;
}

// Reuses the first usable number of the free list, or else adds a number at the end of the table.
// The entry comes back as a null object with no position; the caller fills in type, body and
// position. A reused entry keeps the generation it has.
TavEntry* TavStoreAllocEntry(TavDoc* doc, uint16_t indirect, uint32_t* objectId, uint16_t countResident)
{
    TavEntry* head = TavStoreFreeListHead(doc, indirect);
    // The head pointer is used throughout the loop, while fetching candidates can load other
    // blocks, so the head stays locked until return.
    TavEntryLockScope headLock(doc, head, indirect, 0);
    // The lock bit is carried over, because the scope above has just set it and a plain assignment
    // would lose it.
    head->flags = static_cast<uint8_t>(kTavEntryNew | (head->flags & kTavEntryLocked));
    if (indirect)
        TavStoreMarkBlockModified(doc, 0);

    uint32_t number = 0;
    TavEntry* entry = nullptr;
    // Each candidate leaves the list with its link cleared, so a damaged
    // list that loops ends at the second visit.
    for (uint32_t candidate = head->nextFree; candidate != 0;) {
        // A link past the table means the list is damaged. It is cut off here, and the number
        // comes from the end of the table instead.
        if (candidate >= TableCount(doc, indirect)) {
            head->nextFree = 0;
            break;
        }
        TavEntry* e = TavStoreGetEntry(doc, candidate, indirect);
        // Until it is loaded, an unread entry does not tell whether it is free or what it links
        // to.
        if (indirect && e->position == kTavPosUnread) {
            TavStoreLoadEntry(doc, candidate);
            e = TavStoreGetEntry(doc, candidate, indirect);
        }
        // A link to an entry in use also ends the list, as handing it out would overwrite a live
        // object.
        if (!TavEntryIsFree(e)) {
            head->nextFree = 0;
            break;
        }
        head->nextFree = e->nextFree;
        e->nextFree = 0;
        // Such a number leaves the list for good and the next one is tried. If the list is 7, then
        // 3, and 7 is never reused, the call returns 3 and the head links to whatever followed 3.
        if (e->generation == kTavGenerationNeverReused) {
            candidate = head->nextFree;
            continue;
        }
        number = candidate;
        entry = e;
        break;
    }
    if (!entry) {
        // The count is one past the last number, so it is itself the next new number.
        number = TableCount(doc, indirect);
        TavStoreEnsureCount(doc, number, indirect);
        entry = TavStoreGetEntry(doc, number, indirect);
        entry->generation = 0;
    }
    entry->type = TavNull;
    entry->flags = 0;
    entry->position = kTavPosNone;
    entry->pending = kTavPosNone;
    entry->value = 0;
    if (!indirect)
        static_cast<TavDirectEntry*>(entry)->container = 0;
    if (indirect) {
        TavStoreMarkBlockModified(doc, number);
        doc->dirty = 1;
    }
    *objectId = TavObjIdMake(static_cast<uint32_t>(doc->slot), indirect != 0, number);
    // For callers that attach a body at once. The count must match the bodies in the block, since
    // TavEntryDropBody takes one off for each.
    if (countResident)
        ++TavStoreBlockRecord(doc, number, indirect)->residentCount;
    return entry;
}

// Unlike TavStoreGetEntry, this never loads a block, sets a stamp or raises: a number out of
// range, a block out of memory, and a free or unread entry all give null.
TavEntry* TavStoreFindEntry(TavDoc* doc, uint32_t number, uint16_t indirect)
{
    if (number >= TableCount(doc, indirect))
        return nullptr;
    TavBlockRecord* record = TavStoreBlockRecord(doc, number, indirect);
    if (!record || !record->block)
        return nullptr;
    TavEntry* entry =
        reinterpret_cast<TavEntry*>(record->block + (number % TavEntriesPerBlock(doc)) * TavEntrySize(indirect));
    return TavEntryIsFree(entry) || entry->position == kTavPosUnread ? nullptr : entry;
}

TavEntry* TavStoreFindResident(TavDoc* doc, uint32_t number, uint16_t indirect)
{
    TavEntry* entry = TavStoreFindEntry(doc, number, indirect);
    return entry && (entry->flags & kTavEntryInMemory) ? entry : nullptr;
}

// Bodies and their charges.

TavStringBody* TavStringBodyNew(TavDoc* doc, const void* bytes, uint32_t length)
{
    // Checked before the cast to 16 bits below, which would otherwise cut the length short.
    if (length > kTavStringMaxLength)
        QSRaise(kTavSynErrStringTooLong);
    TavStringBody* body = static_cast<TavStringBody*>(QSMemAllocOrRaise(TavStringCharge(length)));
    body->length = static_cast<uint16_t>(length);
    if (bytes)
        memcpy(TavStringBytes(body), bytes, length);
    else
        memset(TavStringBytes(body), 0, length);
    // A zero follows the bytes and is not counted in length, so the charge, which is also the size
    // allocated, must leave room for it.
    TavStringBytes(body)[length] = 0;
    TavStoreNoteAlloc(doc, TavStringCharge(length));
    return body;
}

// The body may move, so the caller must replace its pointer with the result. With more null, the
// added bytes are zeros.
TavStringBody* TavStringBodyAppend(TavDoc* doc, TavStringBody* body, const void* more, uint32_t moreLength,
                                   uint32_t* oldLength)
{
    const uint32_t old = body->length;
    if (oldLength)
        *oldLength = old;
    // Written as a subtraction because old + moreLength could wrap around for a huge moreLength
    // and pass the test.
    if (moreLength > kTavStringMaxLength - old)
        QSRaise(kTavSynErrStringTooLong);
    TavStringBody* grown = static_cast<TavStringBody*>(QSMemReallocOrRaise(body, TavStringCharge(old + moreLength)));
    if (more)
        memcpy(TavStringBytes(grown) + old, more, moreLength);
    else
        memset(TavStringBytes(grown) + old, 0, moreLength);
    grown->length = static_cast<uint16_t>(old + moreLength);
    TavStringBytes(grown)[old + moreLength] = 0;
    // Only the added bytes are charged; the earlier ones were charged when the body was made.
    TavStoreNoteAlloc(doc, moreLength);
    return grown;
}

void TavStringBodyFree(TavDoc* doc, TavStringBody* body)
{
    if (!body)
        return;
    TavStoreNoteFree(doc, TavStringCharge(body->length));
    QSMemFree(body);
}

TavListBody* TavListBodyNew(TavDoc* doc, uint32_t capacity)
{
    if (capacity > kTavListMaxCapacity)
        QSRaise(kTavErrListOverflow);
    TavListBody* body = static_cast<TavListBody*>(QSMemAllocOrRaise(TavListCharge(capacity)));
    body->count = 0;
    body->capacity = static_cast<uint16_t>(capacity);
    TavObj* slots = TavListSlots(body);
    // The whole capacity is cleared although count is 0, so no slot ever holds leftover memory.
    for (uint32_t i = 0; i < capacity; ++i)
        slots[i] = TavObj{0, 0};
    TavStoreNoteAlloc(doc, TavListCharge(capacity));
    return body;
}

// type must be the one the body was made with, since it decides how much is credited. Lists are
// credited by capacity, as they were charged, and not by count.
void TavBodyFree(TavDoc* doc, TavType type, void* body)
{
    if (!body)
        return;
    switch (type) {
    case TavString:
        TavStringBodyFree(doc, static_cast<TavStringBody*>(body));
        return;
    case TavDict:
    case TavArray:
        TavStoreNoteFree(doc, TavListCharge(static_cast<TavListBody*>(body)->capacity));
        break;
    case TavStream:
        TavStoreNoteFree(doc, kTavStreamBodyCharge);
        break;
    default:
        break;
    }
    QSMemFree(body);
}

// The entry keeps its type and position, so TavObjLoadBody can read the body again. An entry at
// kTavPosNone has no bytes to read back, so dropping its body loses the contents.
void TavEntryDropBody(TavDoc* doc, TavEntry* entry, uint32_t number, uint16_t indirect)
{
    const TavType type = TavEntryType(entry);
    if (!(entry->flags & kTavEntryInMemory) || type < TavString || type > TavStream)
        return;
    void* body = entry->body;
    // The entry lets go of the body before it is freed, so it never points to freed memory.
    entry->flags &= static_cast<uint8_t>(~kTavEntryInMemory);
    entry->body = nullptr;
    TavBlockRecord* record = TavStoreBlockRecord(doc, number, indirect);
    if (record && record->residentCount > 0)
        --record->residentCount;
    TavBodyFree(doc, type, body);
}

void TavStoreDropAllBodies(TavDoc* doc)
{
    for (uint32_t i = 0; i < doc->blockCount; ++i)
        DropBlockBodies(doc, 1, i);
    for (uint32_t i = 0; i < doc->blockCount2; ++i)
        DropBlockBodies(doc, 0, i);
    if (doc->tempSpace)
        TavPosHashReset(doc->tempSpace);
}

// Takes over the body: if no entry can be allocated, the body is freed before the error is raised
// again, so the caller must not free it.
TavObj TavStoreNewObject(TavDoc* doc, uint16_t indirect, void* body, TavType type, int32_t position)
{
    uint32_t id = 0;
    TavEntry* entry = nullptr;
    const QSErrorCode code = QSGuarded([&] { entry = TavStoreAllocEntry(doc, indirect, &id, 1); });
    if (code) {
        TavBodyFree(doc, type, body);
        QSRaise(code);
    }
    entry->type = static_cast<uint8_t>(type);
    entry->flags = kTavEntryTypeKnown | kTavEntryInMemory;
    // Without a position the object exists only in memory, so it is marked as new and modified.
    // One read from a file has its position and needs neither flag.
    if (position == kTavPosNone)
        entry->flags |= kTavEntryModified | kTavEntryNew;
    entry->position = position;
    entry->pending = kTavPosNone;
    entry->body = body;
    return TavObjMake(type, indirect != 0, entry->generation, id);
}

// Takes over the body in every case: it is attached, or freed when the object is already in memory
// or an error is raised. existing tells the caller which happened; when it is 1, the body pointer
// is no longer valid.
TavObj TavStoreAttachBody(TavDoc* doc, uint16_t indirect, uint16_t generation, uint32_t number, int32_t position,
                          void* body, TavType type, uint16_t* existing)
{
    if (existing)
        *existing = 0;
    TavEntry* entry = nullptr;
    if (indirect) {
        // Guarded so that the body can be freed when the entry cannot be fetched or is free.
        const QSErrorCode code = QSGuarded([&] {
            entry = TavStoreGetEntry(doc, number, 1);
            if (entry->position == kTavPosUnread) {
                TavStoreLoadEntry(doc, number);
                entry = TavStoreGetEntry(doc, number, 1);
            }
            if (TavEntryIsFree(entry))
                QSRaise(kTavSynErrBadFRef);
        });
        if (code) {
            TavBodyFree(doc, type, body);
            QSRaise(code);
        }
    } else if (number == 0 && generation == 0) {
        // A direct object read without a number may have had an entry before its body was dropped.
        // The position hash finds it by position and type, so that old handles stay valid; without
        // a match a new entry is made.
        const int32_t found = TavPosHashTake(doc, position, type);
        if (found == -1)
            return TavStoreNewObject(doc, 0, body, type, position);
        // The hash gives a full object id, from which only the number is wanted here.
        number = static_cast<uint32_t>(found) & kTavIdNumberMask;
        entry = TavStoreGetEntry(doc, number, 0);
        if ((entry->flags & kTavEntryInMemory) || entry->position != position) {
            TavBodyFree(doc, type, body);
            if (existing)
                *existing = 1;
            return TavObjMake(TavEntryType(entry), false, entry->generation, static_cast<uint32_t>(found));
        }
        generation = entry->generation;
    } else {
        entry = TavStoreGetEntry(doc, number, 0);
        generation = entry->generation;
    }
    const uint32_t id = TavObjIdMake(static_cast<uint32_t>(doc->slot), indirect != 0, number);
    // The body in memory wins, since it may hold changes that the text just parsed lacks.
    if (entry->flags & kTavEntryInMemory) {
        TavBodyFree(doc, type, body);
        if (existing)
            *existing = 1;
        return TavObjMake(TavEntryType(entry), indirect != 0, generation, id);
    }
    entry->type = static_cast<uint8_t>(type);
    entry->body = body;
    entry->flags |= kTavEntryTypeKnown | kTavEntryInMemory;
    // Counted here for an existing entry; a new one is counted by TavStoreAllocEntry, so neither
    // is counted twice.
    if (TavBlockRecord* record = TavStoreBlockRecord(doc, number, indirect))
        ++record->residentCount;
    return TavObjMake(type, indirect != 0, generation, id);
}

namespace {

// Types outside the range TavString to TavStream have no body, so knowing the type is enough for
// them.
bool Loaded(const TavEntry* entry)
{
    const TavType type = TavEntryType(entry);
    return (entry->flags & kTavEntryTypeKnown) &&
           ((entry->flags & kTavEntryInMemory) || type < TavString || type > TavStream);
}

// The outermost container of a direct object that is out of memory while
// the one above it is in (or is none), or the object itself when its
// container is in memory.
TavObj OutermostMissing(TavDoc* doc, TavObj obj, const TavEntry* entry)
{
    TavObj target = obj;
    // Only direct entries have a container field, so callers must pass the entry of a direct
    // object.
    uint32_t id = static_cast<const TavDirectEntry*>(entry)->container;
    // The step limit ends the walk if damaged container links form a loop.
    for (uint32_t steps = 0; id != 0 && steps <= kTavMaxNesting + 1; ++steps) {
        const uint16_t indirect = (id & kTavIdIndirectTable) ? 1 : 0;
        const uint32_t number = id & kTavIdNumberMask;
        if (number >= (indirect ? doc->objCount : doc->nextNumber2))
            break;
        const TavEntry* container = TavStoreGetEntry(doc, number, indirect);
        // Climbing stops at the first container in memory. For a string in an array in indirect
        // dictionary 12, the target is 12 if both containers are out, the array if only 12 is in,
        // and the string itself if the array is in.
        if (TavEntryIsFree(container) || container->position == kTavPosUnread || Loaded(container))
            break;
        target = TavObjMake(TavEntryType(container), indirect != 0, container->generation,
                            TavObjIdMake(static_cast<uint32_t>(doc->slot), indirect != 0, number));
        // An indirect object can be read on its own, so the chain ends there.
        if (indirect)
            break;
        id = static_cast<const TavDirectEntry*>(container)->container;
    }
    return target;
}

}  // namespace

// Returns the entry with its body in memory, reading it if needed, or null when the handle has no
// entry. Raises when there are no bytes to read or the parse fails.
TavEntry* TavObjLoadBody(TavObj obj)
{
    TavEntry* entry = TavObjGetBody(obj);
    if (!entry)
        return nullptr;
    if (Loaded(entry))
        return entry;
    TavDoc* doc = TavDocFromIndex(TavObjDocIndex(obj));
    const uint16_t indirect = TavObjIndirectBit(obj) ? 1 : 0;
    const uint32_t number = TavObjNumber(obj);
    // A direct object is read with its containers: the outermost one out of
    // memory is read first, which attaches the object again through the
    // position hash. So a direct object in memory has its containers in
    // memory, and marking never has to read a container whose text holds
    // the object's contents from before a change.
    for (uint32_t rounds = 0; !indirect && rounds <= kTavMaxNesting + 1; ++rounds) {
        const TavObj target = OutermostMissing(doc, obj, entry);
        // The object itself is the target once no container is missing, and it is then read
        // directly below.
        if (target.b == obj.b)
            break;
        TavObjLoadBody(target);
        // Fetched again, because reading the container may have attached this object and loaded
        // other blocks.
        entry = TavStoreGetEntry(doc, number, 0);
        if (Loaded(entry))
            return entry;
    }
    const TavType known = TavEntryType(entry);
    // Free, unread and memory-only entries have no bytes to read.
    if (entry->position == kTavPosFree || entry->position == kTavPosUnread || entry->position == kTavPosNone)
        QSRaise(kTavErrReadError);
    // The parser is given this entry pointer, so the entry stays locked while it runs.
    TavEntryLockScope lock(doc, entry, indirect, number);
    const bool temporary = (static_cast<uint32_t>(entry->position) & kTavPosTempBit) != 0;
    QSStm* stm = temporary ? doc->tempReadStm : doc->stm;
    if (!stm)
        QSRaise(kTavErrReadError);
    // Positions in the document count from its header, those in the temporary file from 0. With a
    // headerOffset of 16, position 100 is read at 116 in the document and at 100 in the temporary
    // file.
    const int32_t base = temporary ? 0 : doc->headerOffset;
    const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(entry->position) & ~kTavPosTempBit);
    // The load may happen in the middle of another parse. Cleaning up to this depth after an error
    // leaves the outer parse's part of the stack alone.
    const uint32_t depth = TavParseStackDepth(doc->parseStack);
    TavToken token{};
    if (temporary) {
        // The temporary file is written through a different stream, so pending writes must reach
        // the file before it is read.
        if (doc->tempWriteStm)
            QSStmFlush(doc->tempWriteStm);
        QSStmFlush(stm);
    }
    // The stream is shared, so its place is put back whether or not the parse succeeds.
    const int32_t saved = QSStmTell(stm);
    const TavType expected = (entry->flags & kTavEntryTypeKnown) ? known : static_cast<TavType>(kTavTypeUnknown);
    const QSErrorCode code = QSGuarded([&] {
        QSStmSeek(stm, base + offset, 0);
        TavParseObject(doc, stm, expected, entry->position, indirect, entry->generation, number, entry, &token);
    });
    // Guarded on its own, so that a failing seek does not hide the parse's error code.
    QSGuarded([&] { QSStmSeek(stm, saved, 0); });
    if (code) {
        TavParseCleanUp(doc, &token, depth);
        QSRaise(code);
    }
    return TavStoreGetEntry(doc, number, indirect);
}
