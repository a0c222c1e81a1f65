// Swapping: the memory count of a document and its budget, purge steps
// that sweep blocks from the least recently used, swap-out of objects with
// their direct descendants, writes to the temporary file, block drops and
// reads, and the position hash that keeps dropped direct objects' ids.
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStoreInternal.h"
#include "pdflib/core/objects/TavWrite.h"

namespace {

// When set, each charge in TavStoreNoteAlloc purges as much as it can instead of waiting for the
// budget to be passed.
uint16_t gPurgeEveryCharge = 0;

// Nesting depth of the guard scopes. At 1 or more, charges no longer start a purge; at 2 or more,
// TavStorePurgeProc releases nothing and TavPosHashReserve refuses to grow. It is a reference so
// that the scopes can count on it directly; the static serves while there are no globals.
int32_t& GuardCount()
{
    static int32_t fallback = 0;
    TavGlobals* globals = TavStoreGlobals();
    return globals ? globals->guard : fallback;
}

// Relies on the order of the type values: all types from TavString to TavStream have a body of
// their own that can be dropped.
bool IsBodyType(TavType type)
{
    return type >= TavString && type <= TavStream;
}

// Number of entries in use in a table. The last block may be only partly filled, so a sweep stops
// at this count and not at the block's end.
uint32_t TableCount(const TavDoc* doc, uint16_t indirect)
{
    return indirect ? doc->objCount : doc->nextNumber2;
}

TavBlockRecord* RecordsOf(TavDoc* doc, uint16_t indirect, uint32_t* count)
{
    *count = indirect ? doc->blockCount : doc->blockCount2;
    return indirect ? doc->masterIndex : doc->blockIndex2;
}

TavEntry* EntryInBlock(uint8_t* block, uint32_t slot, uint16_t indirect)
{
    return reinterpret_cast<TavEntry*>(block + slot * TavEntrySize(indirect));
}

bool WriteStreamFailed(const TavDoc* doc)
{
    return doc->tempWriteStm && doc->tempWriteStm->errorFlag;
}

// Stops a sweep while a few cells are still free, since under two guards the hash can't grow and a
// swap-out would fail for want of a slot.
bool HashNearlyFull(const TavDoc* doc)
{
    return doc->tempSpace && doc->tempSpace->freeCount <= 4 && GuardCount() > 0;
}

// Direct composite children of a body in memory, by handle.
template <class Visit>
void EachDirectChild(TavEntry* entry, Visit&& visit)
{
    const TavType type = TavEntryType(entry);
    if (!(entry->flags & kTavEntryInMemory) || !entry->body)
        return;
    // A stream has one direct child to follow, its dictionary.
    if (type == TavStream) {
        visit(static_cast<TavStreamRec*>(entry->body)->dict);
        return;
    }
    if (type != TavDict && type != TavArray)
        return;
    TavListBody* body = static_cast<TavListBody*>(entry->body);
    for (uint32_t i = 0; i < body->count; ++i) {
        const TavObj child = TavListSlots(body)[i];
        // Indirect children are left out: they have entries of their own in the other table and
        // are swapped on their own account.
        if (!TavObjIndirectBit(child) && TavObjTypeBits(child) >= TavString && TavObjTypeBits(child) <= TavStream)
            visit(child);
    }
}

// The live direct entry of a handle whose block is in memory, or null.
TavEntry* DirectChildEntry(TavDoc* doc, TavObj child)
{
    if (TavObjDocIndex(child) != static_cast<uint32_t>(doc->slot))
        return nullptr;
    TavEntry* entry = TavStoreFindEntry(doc, TavObjNumber(child), 0);
    // The generation check rejects a handle whose number has since been given to another object.
    return entry && entry->generation == TavObjGeneration(child) ? entry : nullptr;
}

// Counts the direct composite descendants; false when one of them is locked.
bool CountDescendants(TavDoc* doc, TavEntry* entry, uint32_t* count, uint32_t level)
{
    bool free = true;
    EachDirectChild(entry, [&](TavObj child) {
        // The visit can't be broken off, so after a locked descendant the remaining calls return
        // at once.
        if (!free)
            return;
        TavEntry* e = DirectChildEntry(doc, child);
        if (!e)
            return;
        if (e->flags & kTavEntryLocked) {
            free = false;
            return;
        }
        ++*count;
        if (level < kTavMaxNesting && !CountDescendants(doc, e, count, level + 1))
            free = false;
    });
    return free;
}

// Turns the positions noted by a write into the entries' real ones. Direct children are part of
// their container's text, so one write settles the whole tree. After a failed write only the
// pending positions are cleared, and each entry keeps its old position and its modified mark.
void CommitPositions(TavDoc* doc, TavEntry* entry, uint16_t indirect, bool written, uint32_t level)
{
    // The writer records temporary-file positions with bit 31 set already.
    if (written && entry->pending != kTavPosNone) {
        entry->position = static_cast<int32_t>(static_cast<uint32_t>(entry->pending) | kTavPosTempBit);
        entry->flags &= static_cast<uint8_t>(~kTavEntryModified);
        // An indirect object without a body has nothing for TavEntryDropBody to release, so it
        // counts as out of memory as soon as it is written.
        if (indirect && !IsBodyType(TavEntryType(entry)))
            entry->flags &= static_cast<uint8_t>(~kTavEntryInMemory);
    }
    entry->pending = kTavPosNone;
    if (level >= kTavMaxNesting)
        return;
    EachDirectChild(entry, [&](TavObj child) {
        if (TavEntry* e = DirectChildEntry(doc, child))
            CommitPositions(doc, e, 0, written, level + 1);
    });
}

void SwapOutAt(TavObj obj, uint32_t level);

// Writes a block's entries at its copy in the temporary file, or at the
// end when it has none yet.
void WriteBlock(TavDoc* doc, TavBlockRecord& record, uint32_t bytes)
{
    QSStm* write = doc->tempWriteStm;
    if (!write)
        QSRaise(kTavErrWriteError);
    // Both streams are flushed first, so that neither holds buffered bytes that are out of step
    // with the file once the block is written.
    QSStmFlush(write);
    if (doc->tempReadStm)
        QSStmFlush(doc->tempReadStm);
    // The caller may be in the middle of writing an object, so the stream's position is noted here
    // and restored below even when the write fails.
    const int32_t noted = QSStmTell(write);
    QSErrorCode code = QSGuarded([&] {
        if (record.tempPosition >= 0) {
            QSStmSeek(write, record.tempPosition, 0);
        } else {
            QSStmSeek(write, 0, 2);
        }
        const int32_t at = QSStmTell(write);
        if (QSStmWrite(record.block, 1, bytes, write) != bytes || QSStmFlush(write) != 0 || write->errorFlag)
            QSRaise(kTavErrWriteError);
        // Recorded only after the full write and flush, so a failed first write leaves the block
        // without a copy instead of pointing at a partial one.
        record.tempPosition = at;
    });
    const QSErrorCode back = QSGuarded([&] { QSStmSeek(write, noted, 0); });
    // The first error wins; a failed seek back counts only if the write itself went well.
    if (!code)
        code = back;
    if (code)
        QSRaise(code);
}

// Frees a block's memory and answers the bytes released, or 0 if the block has to stay. A block
// with locked or resident entries stays, because its entries hold the only pointers to bodies in
// memory.
uint32_t DropBlock(TavDoc* doc, uint16_t indirect, uint32_t blockNumber)
{
    uint32_t count = 0;
    TavBlockRecord* records = RecordsOf(doc, indirect, &count);
    TavBlockRecord& record = records[blockNumber];
    if (!record.block || record.lockedCount || record.residentCount)
        return 0;
    const uint32_t bytes = TavEntriesPerBlock(doc) * TavEntrySize(indirect);
    // Such a block is freed without a write, as its entries can be made again from elsewhere.
    const bool rebuildable = indirect && record.tempPosition == kTavBlockRebuildable;
    if (!rebuildable) {
        // While an object is being written, a block without a copy would be appended in the middle
        // of that object's text. A block that has a copy is overwritten in place, which does no
        // harm there.
        if (doc->writeNesting > 0 && record.tempPosition < 0)
            return 0;
        // A failed write keeps the block in memory, so no entry is lost.
        if (QSGuarded([&] { WriteBlock(doc, record, bytes); }))
            return 0;
    }
    QSMemFree(record.block);
    record.block = nullptr;
    TavStoreCreditTable(doc, bytes);
    return bytes;
}

// Whether an entry may be swapped by a sweep of its table.
bool Swappable(TavDoc* doc, TavEntry* entry, uint16_t indirect, bool write)
{
    if (TavEntryIsFree(entry) || entry->position == kTavPosUnread)
        return false;
    if (entry->flags & kTavEntryLocked)
        return false;
    if (!(entry->flags & kTavEntryInMemory) || !IsBodyType(TavEntryType(entry)))
        return false;
    // A modified object can leave memory only by being written first, so a purge without writing
    // passes it over.
    if ((entry->flags & kTavEntryModified) && !write)
        return false;
    if (indirect)
        return true;
    if (!(entry->flags & kTavEntryTypeKnown))
        return false;
    // A direct object goes with its container unless that is out of memory.
    const uint32_t container = static_cast<TavDirectEntry*>(entry)->container;
    // No container: nothing else would ever take this object out, so the sweep does.
    if (container == 0)
        return true;
    // Inside another direct object it goes with the indirect object at the top of the tree.
    if (!(container & kTavIdIndirectTable))
        return false;
    return !TavStoreFindResident(doc, container & kTavIdNumberMask, 1);
}

// Does one unit of work: swaps out what it can of one block, or drops one block whose entries are
// all out of memory. True means something was released. The cursor stays on that block, so the
// next call goes on with it and can drop it once it is empty.
bool Sweep(TavDoc* doc, uint16_t indirect, bool write)
{
    // Each pair of table and write mode has its own cursor, because a block that yields nothing
    // without writing may still yield something with it.
    int32_t& threshold = doc->sweepThreshold[(indirect ? kTavSweepIndirectNoWrite : kTavSweepDirectNoWrite) + (write ? 1 : 0)];
    const uint32_t per = TavEntriesPerBlock(doc);
    for (;;) {
        uint32_t count = 0;
        TavBlockRecord* records = RecordsOf(doc, indirect, &count);
        int32_t chosen = -1;
        // Picks the oldest block newer than the cursor. With stamps 5, 9 and 7 and the cursor at
        // -1, blocks that yield nothing are visited as 5, 7, 9, and then the cursor goes back to
        // -1.
        for (uint32_t i = 0; i < count; ++i) {
            if (records[i].block && records[i].stamp > threshold &&
                (chosen < 0 || records[i].stamp < records[chosen].stamp))
                chosen = static_cast<int32_t>(i);
        }
        if (chosen < 0) {
            // Below every stamp, so that the next sweep starts again from the
            // oldest block.
            threshold = -1;
            return false;
        }
        const uint32_t blockNumber = static_cast<uint32_t>(chosen);
        const int32_t stamp = records[blockNumber].stamp;
        bool swapped = false;
        // Skips the scan when a busy scope is open or when every resident entry is locked.
        if (doc->busy == 0 && records[blockNumber].lockedCount < records[blockNumber].residentCount) {
            const uint32_t first = blockNumber * per;
            const uint32_t tableCount = TableCount(doc, indirect);
            for (uint32_t slot = 0; slot < per && first + slot < tableCount; ++slot) {
                // Looked up again for each slot, because the swap-out before it may have allocated
                // and moved or dropped tables and blocks.
                records = RecordsOf(doc, indirect, &count);
                uint8_t* block = records[blockNumber].block;
                if (!block)
                    break;
                TavEntry* entry = EntryInBlock(block, slot, indirect);
                if (!Swappable(doc, entry, indirect, write))
                    continue;
                const uint32_t number = first + slot;
                const TavObj obj = TavObjMake(TavEntryType(entry), indirect != 0, entry->generation,
                                              TavObjIdMake(static_cast<uint32_t>(doc->slot), indirect != 0, number));
                const QSErrorCode code = QSGuarded([&] { SwapOutAt(obj, 0); });
                if (code) {
                    // The cursor moves past a block whose swap-out failed, or the next step would
                    // run into the same error again.
                    threshold = stamp;
                    return swapped;
                }
                // Checked by looking, as SwapOutAt returns without a sign when it leaves an object
                // in memory, for example over a locked descendant.
                if (!TavStoreFindResident(doc, number, indirect))
                    swapped = true;
                if (HashNearlyFull(doc) || WriteStreamFailed(doc))
                    break;
            }
        }
        records = RecordsOf(doc, indirect, &count);
        bool dropped = false;
        // Only when nothing was swapped in this call; a block emptied just now is dropped by a
        // later one.
        if (!swapped && records[blockNumber].block && records[blockNumber].lockedCount == 0 &&
            records[blockNumber].residentCount == 0)
            dropped = DropBlock(doc, indirect, blockNumber) > 0;
        if (swapped || dropped)
            return true;
        threshold = stamp;
    }
}

// One purge step for one document, answering the net fall in its memory count. The direct table is
// swept only when the indirect one yields nothing, since most direct objects leave with their
// containers.
uint32_t StepDoc(TavDoc* doc, uint16_t mayWrite)
{
    if (HashNearlyFull(doc) || WriteStreamFailed(doc))
        return 0;
    // No writing inside a write, where the text of two objects would be mixed, nor while direct
    // objects are locked.
    const bool write = mayWrite && doc->writeNesting == 0 && doc->lockedDirect == 0;
    const uint32_t before = TavDocMemoryCount(doc);
    {
        // Keeps the charges made during the sweep from starting another purge inside it.
        TavStoreGuardScope guard;
        if (!Sweep(doc, 1, write))
            Sweep(doc, 0, write);
    }
    const uint32_t after = TavDocMemoryCount(doc);
    return before > after ? before - after : 0;
}

// Repeats steps until enough is released or a step yields nothing. A negative `bytes` sets no
// limit. The sum can pass the request, as a step releases whole objects or blocks.
uint32_t PurgeBytes(TavDoc* doc, int32_t bytes, uint16_t mayWrite)
{
    uint32_t released = 0;
    for (;;) {
        const uint32_t step = TavStorePurgeStep(doc, mayWrite);
        if (step == 0)
            break;
        released += step;
        if (bytes >= 0 && released >= static_cast<uint32_t>(bytes))
            break;
    }
    return released;
}

// Position hash cells by slot id.
TavPosCell& Cell(TavPosHash* hash, uint32_t slot)
{
    // A slot id holds the block number in its upper 16 bits and the index in the lower 16: slot
    // 0x20005 is cell 5 of block 2.
    return hash->blocks[slot >> 16][slot & 0xFFFF];
}

void PushFree(TavPosHash* hash, uint32_t slot)
{
    // Cell 0 of block 0 never holds a pair: it is the head of the free list. That is why slot 0
    // can stand for "no next cell" and, in the chain walks, for the bucket itself.
    TavPosCell& head = hash->blocks[0][0];
    TavPosCell& cell = Cell(hash, slot);
    cell.objectId = 0;
    cell.position = 0;
    cell.next = head.next;
    head.next = slot;
    ++hash->freeCount;
}

// The caller has to make sure that freeCount is above 0; an empty list would hand out the head
// cell.
uint32_t PopFree(TavPosHash* hash)
{
    TavPosCell& head = hash->blocks[0][0];
    const uint32_t slot = head.next;
    head.next = Cell(hash, slot).next;
    --hash->freeCount;
    return slot;
}

uint32_t BucketOf(const TavPosHash* hash, int32_t position)
{
    uint32_t value = static_cast<uint32_t>(position);
    // Moves temporary-file positions away from equal offsets without the bit. With 1024 buckets,
    // position 0x10 falls in bucket 16 and 0x80000010 in bucket 272.
    if (value & kTavPosTempBit)
        value += 256;
    // The mask works only while bucketCount is a power of two, which doubling keeps.
    return value & (hash->bucketCount - 1);
}

// The bit of a position in `seen` (8 x bucketCount bits); a multiplicative
// hash, so that positions of one bucket fall on different bits.
uint32_t SeenBit(const TavPosHash* hash, int32_t position)
{
    return (static_cast<uint32_t>(position) * 2654435761u) & (8 * hash->bucketCount - 1);
}

// A clear bit proves that the position was never entered since the last reset or rebuild; a set
// bit means only that it may be there. Removing a pair leaves its bit set, since other positions
// can share it.
bool Seen(const TavPosHash* hash, int32_t position)
{
    const uint32_t bit = SeenBit(hash, position);
    return (hash->seen[bit >> 5] >> (bit & 31)) & 1;
}

void MarkSeen(TavPosHash* hash, int32_t position)
{
    const uint32_t bit = SeenBit(hash, position);
    hash->seen[bit >> 5] |= 1u << (bit & 31);
}

// Adds free slots: the last block is doubled while it has at most 512 cells, and otherwise, or if
// that fails, a new block is added. Doubling keeps slot ids valid, because they hold an index and
// not an address.
void Grow(TavPosHash* hash)
{
    const uint32_t last = hash->blockCount - 1;
    const uint32_t size = hash->blockSizes[last];
    if (size <= 512) {
        TavPosCell* grown = nullptr;
        {
            // If a sweep's guard is already open, this one makes two, and TavStorePurgeProc then
            // won't start a purge while the block is being moved.
            TavStoreGuardScope guard;
            grown = static_cast<TavPosCell*>(QSMemRealloc(hash->blocks[last], 2 * size * sizeof(TavPosCell)));
        }
        if (grown) {
            // Set before the cells are pushed: the grown block may be block 0, which holds the
            // head of the free list.
            hash->blocks[last] = grown;
            hash->blockSizes[last] = 2 * size;
            for (uint32_t i = size; i < 2 * size; ++i)
                PushFree(hash, (last << 16) + i);
            return;
        }
    }
    TavPosCell** blocks = static_cast<TavPosCell**>(
        QSMemRealloc(hash->blocks, (hash->blockCount + 1) * static_cast<uint32_t>(sizeof(TavPosCell*))));
    if (!blocks)
        QSRaise(kQSErrNoMemory);
    // Stored at once, since the old array is gone. blockCount goes up only when all three
    // allocations have succeeded, so a failure in between leaves a usable hash.
    hash->blocks = blocks;
    uint32_t* sizes = static_cast<uint32_t*>(
        QSMemRealloc(hash->blockSizes, (hash->blockCount + 1) * static_cast<uint32_t>(sizeof(uint32_t))));
    if (!sizes)
        QSRaise(kQSErrNoMemory);
    hash->blockSizes = sizes;
    TavPosCell* block = static_cast<TavPosCell*>(QSMemCalloc(kTavPosHashFirstBlock, sizeof(TavPosCell)));
    if (!block)
        QSRaise(kQSErrNoMemory);
    const uint32_t number = hash->blockCount++;
    hash->blocks[number] = block;
    hash->blockSizes[number] = kTavPosHashFirstBlock;
    for (uint32_t i = 0; i < kTavPosHashFirstBlock; ++i)
        PushFree(hash, (number << 16) + i);
}

// Doubles the buckets while the pairs held pass two a bucket: the pairs are
// gathered, every slot freed, and the pairs entered again. Without the
// memory for it the hash stays as it is.
void GrowBuckets(TavPosHash* hash)
{
    // With 1024 buckets the rebuild starts at pair 2049 and leaves 2048 buckets. From 0x100000
    // buckets on, the chains just get longer.
    if (hash->cellCount <= 2 * hash->bucketCount || hash->bucketCount >= 0x100000u)
        return;
    const uint32_t count = hash->bucketCount * 2;
    TavPosCell* buckets = nullptr;
    TavPosCell* pairs = nullptr;
    uint32_t* seen = nullptr;
    {
        TavStoreGuardScope guard;
        buckets = static_cast<TavPosCell*>(QSMemCalloc(count, sizeof(TavPosCell)));
        pairs = static_cast<TavPosCell*>(QSMemAlloc(hash->cellCount * static_cast<uint32_t>(sizeof(TavPosCell))));
        // A quarter of the bucket count in 32-bit words gives the 8 bits a bucket that SeenBit
        // expects.
        seen = static_cast<uint32_t*>(QSMemCalloc(count / 4, sizeof(uint32_t)));
    }
    if (!buckets || !pairs || !seen) {
        QSMemFree(buckets);
        QSMemFree(pairs);
        QSMemFree(seen);
        return;
    }
    // The pairs are copied out before anything is freed; up to here the old hash is untouched.
    uint32_t held = 0;
    for (uint32_t b = 0; b < hash->bucketCount; ++b) {
        for (TavPosCell cell = hash->buckets[b]; cell.objectId != 0 && held < hash->cellCount;) {
            pairs[held++] = cell;
            if (cell.next == 0)
                break;
            cell = Cell(hash, cell.next);
        }
    }
    QSMemFree(hash->buckets);
    QSMemFree(hash->seen);
    hash->buckets = buckets;
    hash->bucketCount = count;
    hash->seen = seen;
    // The free list is built anew from all slots, pushed from the highest down, so that low slots
    // are handed out first.
    hash->blocks[0][0] = TavPosCell{0, 0, 0};
    hash->freeCount = 0;
    for (uint32_t b = hash->blockCount; b-- > 0;) {
        for (uint32_t i = hash->blockSizes[b]; i-- > 0;) {
            if (b != 0 || i != 0)
                PushFree(hash, (b << 16) + i);
        }
    }
    // Every pair had a cell before, so the slots suffice.
    for (uint32_t i = 0; i < held; ++i) {
        // The filter is filled from the held pairs alone, which also clears the bits left over
        // from removed ones.
        MarkSeen(hash, pairs[i].position);
        TavPosCell& bucket = hash->buckets[BucketOf(hash, pairs[i].position)];
        // The first pair of a bucket sits in the bucket itself and takes no slot. A later one
        // takes its place and moves the former head to a slot.
        if (bucket.objectId == 0) {
            bucket = TavPosCell{0, pairs[i].position, pairs[i].objectId};
            continue;
        }
        const uint32_t slot = PopFree(hash);
        Cell(hash, slot) = bucket;
        bucket = TavPosCell{slot, pairs[i].position, pairs[i].objectId};
    }
    hash->cellCount = held;
    QSMemFree(pairs);
}

// Raises a document's busy count for the scope.
class BusyScope {
public:
    explicit BusyScope(TavDoc* doc) : doc_(doc) { ++doc_->busy; }
    ~BusyScope() { --doc_->busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TavDoc* doc_;
};

// Takes one object and its direct descendants out of memory. A modified object is written first,
// which settles the positions of the whole tree; then the children are dropped, deepest first,
// with their positions entered in the hash; the body itself goes last. `level` is 0 for the object
// asked for. Errors from the write or the reserve are raised.
void SwapOutAt(TavObj obj, uint32_t level)
{
    TavDoc* doc = TavDocFromIndex(TavObjDocIndex(obj));
    if (!doc)
        return;
    const uint16_t indirect = TavObjIndirectBit(obj) ? 1 : 0;
    const uint32_t number = TavObjNumber(obj);
    TavEntry* entry = TavStoreFindResident(doc, number, indirect);
    // A stale handle, a locked object or one already out of memory is left alone, without an
    // error.
    if (!entry || entry->generation != TavObjGeneration(obj) || (entry->flags & kTavEntryLocked))
        return;
    if (entry->flags & kTavEntryModified) {
        TavSwapWriteObject(obj, entry);
        // The write can allocate and so move things about, so the entry is looked up again.
        entry = TavStoreFindResident(doc, number, indirect);
        if (!entry)
            return;
    }
    uint32_t descendants = 0;
    // One locked descendant keeps the whole tree in memory, as its body must stay reachable from
    // its container.
    if (!CountDescendants(doc, entry, &descendants, level))
        return;
    // A direct object dropped on its own (its container, if any, is out of
    // memory) goes into the position hash too, so that the container's
    // next read finds it.
    const bool alone = !indirect && level == 0;
    // The cells are set aside before anything is dropped, so that a lack of memory shows up while
    // the tree is still whole.
    if (alone)
        TavPosHashReserve(doc->tempSpace, descendants + 1);
    if (descendants > 0) {
        TavPosHashReserve(doc->tempSpace, descendants);
        entry = TavStoreFindResident(doc, number, indirect);
        if (!entry)
            return;
        // Children are collected first: dropping them leaves this body as it is.
        TavEntryLockScope lock(doc, entry, indirect, number);
        TavListBody* body = nullptr;
        uint32_t childCount = 0;
        if (TavEntryType(entry) == TavStream) {
            childCount = 1;
        } else {
            body = static_cast<TavListBody*>(entry->body);
            childCount = body->count;
        }
        for (uint32_t i = 0; i < childCount; ++i) {
            const TavObj child = body ? TavListSlots(static_cast<TavListBody*>(entry->body))[i]
                                      : static_cast<TavStreamRec*>(entry->body)->dict;
            // The same test as in EachDirectChild: only direct children with a body need an entry
            // in the hash.
            if (TavObjIndirectBit(child) || TavObjTypeBits(child) < TavString || TavObjTypeBits(child) > TavStream)
                continue;
            TavEntry* e = DirectChildEntry(doc, child);
            if (!e || !(e->flags & kTavEntryInMemory))
                continue;
            if (level + 1 < kTavMaxNesting)
                SwapOutAt(child, level + 1);
            e = DirectChildEntry(doc, child);
            // Entered only if the child really left memory. When the container is parsed again,
            // TavPosHashTake finds this pair by position and gives back the old id, so handles to
            // the child keep working.
            if (e && !(e->flags & kTavEntryInMemory) && e->position != kTavPosNone)
                TavPosHashInsert(doc, e->position, child.b);
        }
    }
    entry = TavStoreFindResident(doc, number, indirect);
    // Checked again after the children: a body that is locked, has changed or has no copy in a
    // file must not be dropped.
    if (entry && !(entry->flags & kTavEntryLocked) && !(entry->flags & kTavEntryModified) &&
        entry->position != kTavPosNone) {
        TavEntryDropBody(doc, entry, number, indirect);
        if (alone)
            TavPosHashInsert(doc, entry->position, obj.b);
    }
}

}  // namespace

// Guards.

TavStoreGuardScope::TavStoreGuardScope()
{
    ++GuardCount();
}

TavStoreGuardScope::~TavStoreGuardScope()
{
    --GuardCount();
}

int32_t TavStoreGuardLevel()
{
    return GuardCount();
}

// Memory counts.

uint32_t TavDocMemoryCount(const TavDoc* doc)
{
    return doc->bodyBytes + doc->tableBytes;
}

void TavStoreSetPurgeEveryCharge(uint16_t on)
{
    gPurgeEveryCharge = on;
}

// Charges a body to the document and purges when that goes over the budget. The purge can swap
// objects out, so a caller must not count on body pointers of unlocked objects after this call.
void TavStoreNoteAlloc(TavDoc* doc, uint32_t bytes)
{
    if (!doc)
        return;
    doc->bodyBytes += bytes;
    TavGlobals* globals = TavStoreGlobals();
    // A document without a slot is not swept: object handles are made from the slot number.
    if (!globals || globals->guard > 0 || doc->slot < 0)
        return;
    if (gPurgeEveryCharge) {
        QSGuarded([&] { PurgeBytes(doc, -1, 1); });
        return;
    }
    const uint32_t budget = globals->budget;
    // The margin keeps purges apart. With a budget of 1,000,000 it is 100,000: the purge starts at
    // 1,050,000 and aims for 950,000. With a budget of 100,000 it is 50,000, giving 125,000 and
    // 75,000.
    const uint32_t margin = budget / 2 < 100000 ? budget / 2 : 100000;
    const uint32_t total = TavDocMemoryCount(doc);
    if (total >= budget + margin / 2) {
        const uint32_t target = budget - margin / 2;
        // The charge itself stands even if the purge fails, so the purge's errors are dropped.
        QSGuarded([&] { PurgeBytes(doc, static_cast<int32_t>(total - target), 1); });
    }
}

void TavStoreNoteFree(TavDoc* doc, uint32_t bytes)
{
    if (!doc)
        return;
    // Held at 0, because an unsigned count that wrapped would look like a huge use and set off
    // purges: 100 less 160 would give 4,294,967,236.
    doc->bodyBytes = doc->bodyBytes > bytes ? doc->bodyBytes - bytes : 0;
}

// Unlike TavStoreNoteAlloc this never purges, so a block just loaded can't be dropped again by its
// own charge.
void TavStoreChargeTable(TavDoc* doc, uint32_t bytes)
{
    doc->tableBytes += bytes;
}

void TavStoreCreditTable(TavDoc* doc, uint32_t bytes)
{
    doc->tableBytes = doc->tableBytes > bytes ? doc->tableBytes - bytes : 0;
}

// Purging.

uint16_t TavStorePurge(TavDoc* doc, int32_t bytes, uint16_t mayWrite)
{
    const uint32_t released = PurgeBytes(doc, bytes, mayWrite);
    // With a negative `bytes` any release counts as success; otherwise the full amount has to be
    // reached.
    return bytes < 0 ? released > 0 : released >= static_cast<uint32_t>(bytes);
}

uint32_t TavStorePurgeStep(TavDoc* doc, uint16_t mayWrite)
{
    if (doc)
        return StepDoc(doc, mayWrite);
    int32_t stamp = -1;
    // Without a document, the documents are tried in the order of their use stamps until one
    // releases something.
    while (TavDoc* next = TavDocNextByUseStamp(stamp)) {
        const uint32_t released = StepDoc(next, mayWrite);
        if (released)
            return released;
        stamp = next->useStamp;
    }
    return 0;
}

// Frees memory across all documents. It passes 0 for mayWrite, so modified objects stay. A request
// for 0 bytes means as much as possible. The answer is 1 if anything was released, even if less
// than asked for.
uint32_t TavStorePurgeProc(int32_t bytesWanted, void*)
{
    if (!TavStoreGlobals() || GuardCount() >= 2)
        return 0;
    uint32_t released = 0;
    QSGuarded([&] { released = PurgeBytes(nullptr, bytesWanted == 0 ? -1 : bytesWanted, 0); });
    return released ? 1 : 0;
}

// Swapping objects.

void TavObjSwapOut(TavObj obj)
{
    SwapOutAt(obj, 0);
}

// For callers that can go on with the object still in memory: a failed write is dropped, and the
// object stays modified.
void TavObjSwapOutQuiet(TavObj obj)
{
    QSGuarded([&] { SwapOutAt(obj, 0); });
}

void TavStoreCallGuarded(TavObj obj)
{
    TavObjSwapOutQuiet(obj);
}

// Appends the object's text to the temporary file and moves the entries of its tree to the new
// positions. Text written earlier for it is not reused, so the file grows with each write of a
// modified object.
void TavSwapWriteObject(TavObj obj, TavEntry* entry)
{
    TavDoc* doc = TavDocFromIndex(TavObjDocIndex(obj));
    if (!doc || !doc->tempWriteStm)
        QSRaise(kTavErrWriteError);
    QSStm* write = doc->tempWriteStm;
    const uint16_t indirect = TavObjIndirectBit(obj) ? 1 : 0;
    const uint32_t number = TavObjNumber(obj);
    QSStmFlush(write);
    const int32_t noted = QSStmTell(write);
    QSErrorCode code = 0;
    {
        TavEntryLockScope lock(doc, entry, indirect, number);
        // While this is raised, StepDoc allows no writes and DropBlock appends no blocks, which
        // keeps the object's text in one piece.
        ++doc->writeNesting;
        code = QSGuarded([&] {
            QSStmSeek(write, 0, 2);
            TavWriteObject(obj, write);
            if (QSStmFlush(write) != 0 || write->errorFlag)
                QSRaise(kTavErrWriteError);
        });
        // Runs after a failure too, so that an outer write goes on where it stopped.
        QSGuarded([&] { QSStmSeek(write, noted, 0); });
        entry = TavStoreGetEntry(doc, number, indirect);
        // Done while the entry is still locked, and also after a failure, when it only clears the
        // pending positions.
        CommitPositions(doc, entry, indirect, code == 0, 0);
        --doc->writeNesting;
    }
    if (code)
        QSRaise(code);
}

// Blocks.

void TavStoreLoadBlock(TavDoc* doc, uint16_t indirect, uint32_t blockNumber)
{
    const uint32_t per = TavEntriesPerBlock(doc);
    const uint32_t bytes = per * TavEntrySize(indirect);
    uint8_t* block = static_cast<uint8_t*>(QSMemAllocOrRaise(bytes));
    uint32_t count = 0;
    // Fetched after the allocation above, which may itself set off a purge.
    TavBlockRecord* records = RecordsOf(doc, indirect, &count);
    TavBlockRecord& record = records[blockNumber];
    // No copy in the temporary file: the entries start out zeroed and marked as unread, which also
    // keeps Swappable away from them.
    if (record.tempPosition < 0) {
        memset(block, 0, bytes);
        for (uint32_t i = 0; i < per; ++i) {
            TavEntry* entry = EntryInBlock(block, i, indirect);
            entry->position = kTavPosUnread;
            entry->pending = kTavPosNone;
        }
    } else {
        QSStm* read = doc->tempReadStm;
        uint32_t got = 0;
        const QSErrorCode code = QSGuarded([&] {
            if (!read)
                QSRaise(kTavErrReadError);
            // Blocks and objects are written through another stream, so its buffer has to reach
            // the file before this one reads.
            if (doc->tempWriteStm)
                QSStmFlush(doc->tempWriteStm);
            QSStmFlush(read);
            const int32_t saved = QSStmTell(read);
            QSStmSeek(read, record.tempPosition, 0);
            got = QSStmRead(block, 1, bytes, read);
            QSStmSeek(read, saved, 0);
        });
        if (code || got != bytes) {
            QSMemFree(block);
            QSRaise(code ? code : kTavErrReadError);
        }
    }
    // Attached only once it is completely filled, so a failed read leaves the record without a
    // block and can be tried again.
    record.block = block;
    TavStoreChargeTable(doc, bytes);
}

void TavStoreReleaseDoc(TavDoc* doc)
{
    TavDocFree(doc);
}

// The position hash.

TavPosHash* TavPosHashNew()
{
    TavPosHash* hash = static_cast<TavPosHash*>(QSMemCallocOrRaise(1, sizeof(TavPosHash)));
    hash->buckets = static_cast<TavPosCell*>(QSMemCalloc(kTavPosHashBuckets, sizeof(TavPosCell)));
    hash->bucketCount = kTavPosHashBuckets;
    hash->seen = static_cast<uint32_t*>(QSMemCalloc(kTavPosHashBuckets / 4, sizeof(uint32_t)));
    hash->blocks = static_cast<TavPosCell**>(QSMemAlloc(sizeof(TavPosCell*)));
    hash->blockSizes = static_cast<uint32_t*>(QSMemAlloc(sizeof(uint32_t)));
    TavPosCell* first = static_cast<TavPosCell*>(QSMemCalloc(kTavPosHashFirstBlock, sizeof(TavPosCell)));
    if (!hash->buckets || !hash->seen || !hash->blocks || !hash->blockSizes || !first) {
        QSMemFree(hash->buckets);
        QSMemFree(hash->seen);
        QSMemFree(first);
        QSMemFree(hash->blockSizes);
        QSMemFree(hash->blocks);
        QSMemFree(hash);
        QSRaise(kQSErrNoMemory);
    }
    hash->blocks[0] = first;
    hash->blockSizes[0] = kTavPosHashFirstBlock;
    hash->blockCount = 1;
    TavPosHashReset(hash);
    return hash;
}

void TavPosHashFree(TavPosHash* hash)
{
    if (!hash)
        return;
    for (uint32_t i = 0; i < hash->blockCount; ++i)
        QSMemFree(hash->blocks[i]);
    QSMemFree(hash->blocks);
    QSMemFree(hash->blockSizes);
    QSMemFree(hash->buckets);
    QSMemFree(hash->seen);
    QSMemFree(hash);
}

// Empties the hash but keeps the memory it has grown to. Every slot except the list head goes back
// to the free list.
void TavPosHashReset(TavPosHash* hash)
{
    for (uint32_t i = 0; i < hash->bucketCount; ++i)
        hash->buckets[i] = TavPosCell{0, 0, 0};
    for (uint32_t i = 0; i < hash->bucketCount / 4; ++i)
        hash->seen[i] = 0;
    hash->cellCount = 0;
    hash->blocks[0][0] = TavPosCell{0, 0, 0};
    hash->freeCount = 0;
    for (uint32_t b = hash->blockCount; b-- > 0;) {
        for (uint32_t i = hash->blockSizes[b]; i-- > 0;) {
            if (b == 0 && i == 0)
                continue;
            PushFree(hash, (b << 16) + i);
        }
    }
}

// Enters a pair at the head of its chain. SwapOutAt reserves slots beforehand, so that on its path
// growing should not be needed at the point where bodies are already gone.
void TavPosHashInsert(TavDoc* doc, int32_t position, uint32_t objectId)
{
    TavPosHash* hash = doc->tempSpace;
    BusyScope busy(doc);
    const uint32_t bucketNumber = BucketOf(hash, position);
    // A pair already there (the object dropped again from the same place)
    // is not entered twice.
    const bool seen = Seen(hash, position);
    MarkSeen(hash, position);
    // The chain is walked only if the filter says the position may be there. The step limit ends
    // the walk even if a chain ran in a circle.
    for (uint32_t slot = 0, steps = 0; seen; ++steps) {
        const TavPosCell& cell = slot ? Cell(hash, slot) : hash->buckets[bucketNumber];
        if (cell.objectId == 0 || steps > hash->blockCount * 65536u)
            break;
        if (cell.position == position && cell.objectId == objectId)
            return;
        if (cell.next == 0)
            break;
        slot = cell.next;
    }
    TavPosCell& bucket = hash->buckets[bucketNumber];
    if (bucket.objectId == 0) {
        bucket = TavPosCell{0, position, objectId};
        ++hash->cellCount;
        GrowBuckets(hash);
        return;
    }
    // Grow may move the cell blocks, so references to cells are taken only after it. GrowBuckets
    // replaces the bucket array, so it comes last and no reference is used after it.
    if (hash->freeCount == 0)
        Grow(hash);
    const uint32_t slot = PopFree(hash);
    TavPosCell& moved = Cell(hash, slot);
    TavPosCell& head = hash->buckets[bucketNumber];
    moved = head;
    head = TavPosCell{slot, position, objectId};
    ++hash->cellCount;
    GrowBuckets(hash);
}

namespace {

// Unlinks the cell at `current` (0: the bucket itself) whose predecessor is
// `previous` (0: the bucket); answers the slot that now holds the cell that
// followed it (the bucket again when current was the bucket).
uint32_t RemoveCell(TavPosHash* hash, uint32_t bucketNumber, uint32_t previous, uint32_t current)
{
    if (hash->cellCount > 0)
        --hash->cellCount;
    TavPosCell& bucket = hash->buckets[bucketNumber];
    if (current == 0) {
        if (bucket.next) {
            const uint32_t next = bucket.next;
            // A bucket can't be unlinked, so the next cell is copied into it and that cell's slot
            // freed. The copy comes first, because PushFree clears the cell.
            bucket = Cell(hash, next);
            PushFree(hash, next);
        } else {
            bucket = TavPosCell{0, 0, 0};
        }
        return 0;
    }
    // Read before PushFree, which reuses `next` for the free list. With a chain of bucket, 7, 9,
    // removing 7 sets the bucket's next to 9 and answers 9.
    const uint32_t next = Cell(hash, current).next;
    if (previous == 0)
        bucket.next = next;
    else
        Cell(hash, previous).next = next;
    PushFree(hash, current);
    return next;
}

}  // namespace

// Answers the id of the live direct object of this type last dropped from `position`, or -1.
// Despite the name, a pair that matches stays in the hash.
int32_t TavPosHashTake(TavDoc* doc, int32_t position, TavType type)
{
    if (position == kTavPosNone || !doc->tempSpace)
        return -1;
    TavPosHash* hash = doc->tempSpace;
    if (!Seen(hash, position))
        return -1;
    // No sweep of this document runs while a block read for the check
    // allocates.
    BusyScope busy(doc);
    const uint32_t bucketNumber = BucketOf(hash, position);
    // A cell stays while it is true, so that every parse of a text that
    // holds the object (its container's, and an outer container's that holds
    // both) finds it. A cell whose object was freed, is of another type, or
    // is out of memory at another position, is stale and goes.
    uint32_t previous = 0;
    uint32_t current = 0;
    for (uint32_t steps = 0; steps <= hash->blockCount * 65536u; ++steps) {
        // Copied, not referenced, since RemoveCell overwrites the cell and GetEntry may load a
        // block.
        const TavPosCell cell = current ? Cell(hash, current) : hash->buckets[bucketNumber];
        if (cell.objectId == 0)
            return -1;
        if (cell.position == position) {
            const uint32_t number = cell.objectId & kTavIdNumberMask;
            TavEntry* entry = number < doc->nextNumber2 ? TavStoreGetEntry(doc, number, 0) : nullptr;
            const bool live = entry && !TavEntryIsFree(entry) && TavEntryType(entry) == type;
            // An object back in memory is accepted even if its position has changed since; one out
            // of memory has to be at exactly this position.
            if (live && ((entry->flags & kTavEntryInMemory) || entry->position == position))
                return static_cast<int32_t>(cell.objectId);
            const uint32_t following = RemoveCell(hash, bucketNumber, previous, current);
            if (current == 0)
                continue;  // the bucket now holds the next cell
            if (following == 0)
                return -1;
            // `previous` stays as it is, because the cell after the removed one now follows the
            // same predecessor.
            current = following;
            continue;
        }
        if (cell.next == 0)
            return -1;
        previous = current;
        current = cell.next;
    }
    return -1;
}

// Removes one exact pair. Other objects entered for the same position stay, and nothing happens if
// the pair isn't there.
void TavPosHashRemove(TavDoc* doc, int32_t position, uint32_t objectId)
{
    if (position == kTavPosNone || !doc->tempSpace)
        return;
    TavPosHash* hash = doc->tempSpace;
    const uint32_t bucketNumber = BucketOf(hash, position);
    uint32_t previous = 0;
    uint32_t current = 0;
    for (uint32_t steps = 0; steps <= hash->blockCount * 65536u; ++steps) {
        const TavPosCell cell = current ? Cell(hash, current) : hash->buckets[bucketNumber];
        if (cell.objectId == 0)
            return;
        if (cell.position == position && cell.objectId == objectId) {
            RemoveCell(hash, bucketNumber, previous, current);
            return;
        }
        if (cell.next == 0)
            return;
        previous = current;
        current = cell.next;
    }
}

// Makes sure that at least n slots are free, or raises. Below two guards it also aims for 128
// spare ones: for n = 3 the target is 131.
void TavPosHashReserve(TavPosHash* hash, uint32_t n)
{
    const int32_t guard = GuardCount();
    const uint32_t target = n + (guard < 2 ? 128 : 0);
    if (hash->freeCount >= target)
        return;
    // Under two guards memory is already being purged, so growing the hash then is refused.
    if (guard >= 2)
        QSRaise(kQSErrNoMemory);
    const QSErrorCode code = QSGuarded([&] {
        while (hash->freeCount < target)
            Grow(hash);
    });
    // Missing the spare slots is no error: with 100 free and a target of 131, a failed Grow still
    // covers n = 3.
    if (code && hash->freeCount < n)
        QSRaise(code);
}
