// The object store: 20-byte cross-reference entries read lazily through
// the window, the check that allows it, growth far past the table, free
// lists from the file, the access clock's wrap, retries after a failed
// read, locks and the document table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tests/DocumentFixture.h"

namespace {

// Builds small cross-reference tables as strings, attaches them to documents made by hand and
// checks what the store makes of them. Lazy points a document at the entries and sizes its
// indirect table, while New gives one without a stream. The tests then look at single entries
// through Read, or go through Ref and the object calls as a caller would, and QSGuarded turns a
// raised error into a code to compare. The clock, the read window and the number of open documents
// are shared by the documents through TavStoreGlobals.
constexpr QSErrorCode kBadXrefEntry = 0x20020007;
constexpr QSErrorCode kBadIndex = 0x40010021;
const char kFreeHead[] = "0000000000 65535 f\r\n";

class StoreTest : public objtest::OpenedDocumentsTest {
protected:
    // A document whose indirect table of `count` numbers is read lazily
    // from the entries at offset `base` of `bytes`.
    TavDoc* Lazy(const std::string& bytes, int32_t base, uint32_t count, uint16_t smallBlocks = 0)
    {
        TavDoc* doc = TavDocNew(smallBlocks);
        // Recorded before the remaining setup, so the fixture already knows the document if a
        // later step raises.
        docs_.push_back(doc);
        doc->stm = Keep(bytes);
        doc->xrefBase = base;
        doc->xrefBaseCount = count;
        // The quotient plus one makes room for the last number: 300 entries at 204 to a block give
        // 1 + 1 = 2 blocks. An exact multiple gets one block more than it needs.
        TavStoreResetIndirect(doc, count / TavEntriesPerBlock(doc) + 1, count);
        return doc;
    }

    TavDoc* New(uint16_t smallBlocks = 0)
    {
        TavDoc* doc = TavDocNew(smallBlocks);
        docs_.push_back(doc);
        return doc;
    }

    static TavObj Ref(TavDoc* doc, uint32_t number, uint16_t generation = 0)
    {
        // The type is left unknown, so a call such as TavObjGetType has to go to the entry for it.
        // The reference carries the slot the document has now, and one made before the document
        // leaves its slot no longer fits.
        return TavObjMake(kTavTypeUnknown, true, generation,
                          TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
    }

    // The entry of `number` with its cross-reference entry read; the code
    // raised, if any.
    static QSErrorCode Read(TavDoc* doc, uint32_t number, TavEntry** out)
    {
        // If the load raises, the assignment to out is never reached, so the caller's pointer
        // keeps its earlier value and may be used only when the code is 0.
        return QSGuarded([&] {
            TavEntry* entry = TavStoreGetEntry(doc, number, 1);
            // Only an unread entry is loaded, and the entry is then looked up again instead of
            // trusting the pointer from before the load.
            if (entry->position == kTavPosUnread) {
                TavStoreLoadEntry(doc, number);
                entry = TavStoreGetEntry(doc, number, 1);
            }
            *out = entry;
        });
    }

};

TEST_F(StoreTest, TwentyByteEntries)
{
    // Each entry is number 1, at bytes 20 to 39 behind the free head. An in-use entry at offset 0
    // counts as free with generation 65535. Generations keep their low 16 bits, so 70000 becomes
    // 70000 - 65536 = 4464. Up to two leading separators are skipped; a third leaves room for only
    // nine offset digits in the 20 bytes, and the entry is refused.
    const struct {
        const char* what;
        std::string entry;   // 20 bytes
        std::string after;   // what follows it
        QSErrorCode code;
        int32_t position;    // -1 free
        uint16_t generation;
        uint32_t nextFree;
    } cases[] = {
        {"free head", "0000000000 65535 f\r\n", "", 0, -1, 65535, 0},
        {"free with a next", "0000000017 00003 f\r\n", "", 0, -1, 3, 17},
        {"in use, CR LF", "0000012345 00002 n\r\n", "", 0, 12345, 2, 0},
        {"in use, space LF", "0000012345 00000 n \n", "", 0, 12345, 0, 0},
        {"in use, space CR", "0000012345 00000 n \r", "", 0, 12345, 0, 0},
        {"in use at offset 0", "0000000000 00000 n\r\n", "", 0, -1, 65535, 0},
        {"generation past 16 bits", "0000012345 70000 n\r\n", "", 0, 12345, 4464, 0},
        {"one leading separator", "\n0000012345 00001 n\r", "", 0, 12345, 1, 0},
        {"two leading separators", "\r\n0000012345 00001 n", " ", 0, 12345, 1, 0},
        {"three leading separators", "\r\n 000012345 00001 n", " ", kBadXrefEntry, 0, 0, 0},
        {"nine-digit offset", "000012345  00000 n\r\n", "", kBadXrefEntry, 0, 0, 0},
        {"four-digit generation", "0000012345 0000 n \r\n", "", kBadXrefEntry, 0, 0, 0},
        {"kind neither f nor n", "0000012345 00000 x\r\n", "", kBadXrefEntry, 0, 0, 0},
        {"kind not ended", "0000012345 00000 nn\n", "", kBadXrefEntry, 0, 0, 0},
        {"letters for digits", "00000123a5 00000 n\r\n", "", kBadXrefEntry, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.entry.size(), 20u) << c.what;
        // The after text supplies bytes just past the entry. With two leading separators the n is
        // the twentieth byte, so the separator that ends it is byte 21.
        const std::string bytes = std::string(kFreeHead) + c.entry + c.after + "trailer\n<< >>\n";
        TavDoc* doc = Lazy(bytes, 0, 2);
        TavEntry* entry = nullptr;
        EXPECT_EQ(Read(doc, 1, &entry), c.code) << c.what;
        if (c.code) {
            // Left unread: the next use tries again and fails the same way.
            EXPECT_EQ(TavStoreGetEntry(doc, 1, 1)->position, kTavPosUnread) << c.what;
            // The same failure has to come out through the public object call, not only through
            // the direct load in Read.
            EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 1)); }), c.code) << c.what;
            continue;
        }
        EXPECT_EQ(entry->position, c.position) << c.what;
        EXPECT_EQ(entry->generation, c.generation) << c.what;
        // The next free number is compared for free entries only, since the table gives 0 there
        // for the entries in use.
        if (c.position == -1) {
            EXPECT_EQ(entry->nextFree, c.nextFree) << c.what;
        }
        EXPECT_EQ(entry->type, TavNull);
    }
}

TEST_F(StoreTest, AWindowServesTheWholeBlock)
{
    // 300 entries: the second block of 204 starts at 204.
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // A line is 20 characters and its terminator, so 32 bytes are enough. Entry i gets offset
        // 1000 + i, which lets a position show which entry it was read from.
        char line[32];
        snprintf(line, sizeof line, "%010d 00000 n\r\n", 1000 + i);
        bytes += i == 0 ? std::string(kFreeHead) : std::string(line);
    }
    bytes += "trailer\n";
    TavDoc* doc = Lazy(bytes, 0, 300);
    TavEntry* entry = nullptr;
    ASSERT_EQ(Read(doc, 250, &entry), 0u);
    EXPECT_EQ(entry->position, 1250);
    // The block's other entries were read with it.
    EXPECT_EQ(TavStoreGetEntry(doc, 204, 1)->position, 1204);
    EXPECT_EQ(TavStoreGetEntry(doc, 299, 1)->position, 1299);
    // Number 203 is the last of the first block, so it shows that the load stops at the block's
    // edge.
    EXPECT_EQ(TavStoreGetEntry(doc, 203, 1)->position, kTavPosUnread);
    // The window begins at the block's first entry, byte 204 * 20 = 4080, and not at entry 250,
    // which was asked for.
    EXPECT_EQ(TavStoreGlobals()->windowStart, 204 * 20);
    // A damaged entry after the one asked for does not fail it.
    std::string damaged = bytes;
    // Byte 20 * 210 = 4200 is the first offset digit of entry 210, in the same block as entry 205.
    damaged.replace(20 * 210, 4, "xxxx");
    TavDoc* second = Lazy(damaged, 0, 300);
    ASSERT_EQ(Read(second, 205, &entry), 0u);
    EXPECT_EQ(entry->position, 1205);
    EXPECT_EQ(TavStoreGetEntry(second, 210, 1)->position, kTavPosUnread);
    // Asked for by itself, the damaged entry does raise; until then it was only left unread.
    EXPECT_EQ(Read(second, 210, &entry), kBadXrefEntry);
    // The stream stays where it was.
    EXPECT_EQ(QSStmTell(second->stm), 0);
}

TEST_F(StoreTest, TheCheckThatAllowsLazyEntries)
{
    // Entry 0 is the free head and the others are in use at offset 100. The junk goes between the
    // last entry and the tail, where the check looks for the trailer.
    auto section = [](uint32_t count, const std::string& junk, const std::string& tail) {
        std::string s;
        for (uint32_t i = 0; i < count; ++i)
            s += i == 0 ? std::string(kFreeHead) : "0000000100 00000 n\r\n";
        return s + junk + tail;
    };
    // A count of 6 puts the trailer text where the sixth entry should be, and a count of 4 finds
    // an entry where the trailer should be. The malformed case changes byte 45, a digit in the
    // offset of entry 2. Cutting at 90 bytes leaves four and a half entries. A count of 0 is
    // refused even with the trailer in place.
    const struct {
        const char* what;
        std::string bytes;
        uint32_t first, count;
        uint16_t lazy;
    } cases[] = {
        {"one subsection from 0", section(5, "", "trailer\n<<>>"), 0, 5, 1},
        {"white space before trailer", section(5, "\r\n", "trailer\n<<>>"), 0, 5, 1},
        {"not from 0", section(5, "", "trailer\n<<>>"), 1, 5, 0},
        {"another subsection follows", section(5, "", "7 1\n0000000100 00000 n\r\ntrailer"), 0, 5, 0},
        {"count too large", section(5, "", "trailer\n<<>>"), 0, 6, 0},
        {"count too small", section(5, "", "trailer\n<<>>"), 0, 4, 0},
        {"a malformed entry", section(5, "", "trailer") .replace(45, 1, "x"), 0, 5, 0},
        {"truncated", section(5, "", "").substr(0, 90), 0, 5, 0},
        {"empty", "trailer", 0, 0, 0},
    };
    for (const auto& c : cases) {
        TavDoc* doc = New();
        doc->stm = Keep(c.bytes);
        // An odd starting position, so that a check that leaves the stream at 0 or at the
        // section's end is noticed below.
        QSStmSeek(doc->stm, 3, 0);
        EXPECT_EQ(TavXrefCheckSection(doc, 0, c.first, c.count), c.lazy) << c.what;
        EXPECT_EQ(QSStmTell(doc->stm), 3) << c.what;
        // A refused section has to leave the base at -1 and the count at 0, so nothing is later
        // read lazily from it.
        EXPECT_EQ(doc->xrefBase, c.lazy ? 0 : -1) << c.what;
        EXPECT_EQ(doc->xrefBaseCount, c.lazy ? c.count : 0u) << c.what;
    }
    // Numbers past the checked section read as free, whatever bytes follow.
    TavDoc* doc = New();
    doc->stm = Keep(section(3, "", "trailer\n") + "0000000100 00000 n\r\n");
    ASSERT_EQ(TavXrefCheckSection(doc, 0, 0, 3), 1);
    // The table holds ten numbers but the section only three, so 3 to 9 have no entry in the file.
    TavStoreResetIndirect(doc, 1, 10);
    TavEntry* entry = nullptr;
    ASSERT_EQ(Read(doc, 2, &entry), 0u);
    EXPECT_EQ(entry->position, 100);
    // Entry 5 would start at byte 100, while the stream has 60 + 8 + 20 = 88 bytes. The count must
    // decide before the stream is touched, or this read would raise.
    ASSERT_EQ(Read(doc, 5, &entry), 0u);
    EXPECT_EQ(entry->position, kTavPosFree);
    EXPECT_EQ(entry->generation, 65535);
}

TEST_F(StoreTest, FarPastTheTableNothingIsReadUntilUsed)
{
    std::string bytes(kFreeHead);
    for (int i = 1; i < 50; ++i)
        bytes += "0000000100 00000 n\r\n";
    bytes += "trailer\n";
    TavDoc* doc = Lazy(bytes, 0, 50);
    const uint32_t tableBytes = doc->tableBytes;
    TavStoreEnsureCount(doc, 100000, 1);
    // 100000 / 204 is 490, so there are 491 records, the last of them starting at number 99960.
    const uint32_t records = 100000 / 204 + 1;
    EXPECT_EQ(doc->blockCount, records);
    EXPECT_EQ(doc->objCount, 100001u);
    // The table starts with one record, so growth adds 490 records of 16 bytes, 7840 in all. The
    // blocks themselves are not part of it.
    EXPECT_EQ(doc->tableBytes - tableBytes, 16 * (records - 1));
    for (uint32_t i = 0; i < records; ++i)
        EXPECT_EQ(doc->masterIndex[i].block, nullptr) << i;
    // No window has been filled, so growing the table did not read the stream.
    EXPECT_EQ(TavStoreGlobals()->windowStm, nullptr);
    // The first use makes the block that holds the number, and only that one: record 490 gets a
    // block while record 1 stays empty. The number is past the file's 50 entries and reads as
    // null.
    EXPECT_EQ(TavObjGetType(Ref(doc, 100000)), TavNull);
    EXPECT_NE(doc->masterIndex[records - 1].block, nullptr);
    EXPECT_EQ(doc->masterIndex[1].block, nullptr);
    // The direct table has no such growth: a number past it is refused.
    EXPECT_EQ(QSGuarded([&] { TavStoreGetEntry(doc, 5000, 0); }), kBadIndex);
}

TEST_F(StoreTest, NewObjectsTakeTheFileFreeListFirst)
{
    // 0 -> 3 -> 5 -> 6: 3 carries 65,535 and is dropped; 5 and 6 are taken.
    const std::string bytes = std::string("0000000003 65535 f\r\n") + "0000000100 00000 n\r\n" +
                              "0000000200 00000 n\r\n" + "0000000005 65535 f\r\n" + "0000000300 00000 n\r\n" +
                              "0000000006 00001 f\r\n" + "0000000000 00004 f\r\n" + "trailer\n";
    TavDoc* doc = Lazy(bytes, 0, 7);
    // A new object keeps the generation found in its free entry, here 1 for number 5 and 4 for
    // number 6. Entry 6 links to 0, which ends the list, so the third object extends the table
    // with number 7 and generation 0.
    const TavObj a = TavNewInteger(doc, 1, 1);
    const TavObj b = TavNewInteger(doc, 1, 2);
    const TavObj c = TavNewInteger(doc, 1, 3);
    EXPECT_EQ(TavObjNumber(a), 5u);
    EXPECT_EQ(TavObjGeneration(a), 1);
    EXPECT_EQ(TavObjNumber(b), 6u);
    EXPECT_EQ(TavObjGeneration(b), 4);
    EXPECT_EQ(TavObjNumber(c), 7u);
    EXPECT_EQ(TavObjGeneration(c), 0);
    EXPECT_EQ(TavIntegerValue(b), 2);
    // A free list that loops, or points at an object in use, ends the walk.
    const std::string looped = std::string("0000000002 65535 f\r\n") + "0000000100 00000 n\r\n" +
                               "0000000002 65535 f\r\n" + "trailer\n";
    TavDoc* second = Lazy(looped, 0, 3);
    // Entry 2 links to itself and carries 65535. The walk has to stop and give the first number
    // past the table, 3.
    EXPECT_EQ(TavObjNumber(TavNewInteger(second, 1, 0)), 3u);
    const std::string inUse = std::string("0000000001 65535 f\r\n") + "0000000100 00000 n\r\n" + "trailer\n";
    TavDoc* third = Lazy(inUse, 0, 2);
    // The head links to 1, which is in use and must not be handed out, so the object gets number
    // 2.
    EXPECT_EQ(TavObjNumber(TavNewInteger(third, 1, 0)), 2u);
}

TEST_F(StoreTest, TheClockWrapsWithEveryBlockFound)
{
    TavDoc* doc = New(1);
    std::vector<TavObj> objects;
    // With number 0 the 200 objects fill 201 entries, and 201 / 51 rounds up to four blocks.
    // Values are i * 3 so that a mixed-up entry shows.
    for (int i = 0; i < 200; ++i)  // four blocks of 51
        objects.push_back(TavNewInteger(doc, 1, i * 3));
    // Set after the objects are made, 15 steps below the largest 32-bit signed value, so the clock
    // passes its limit during the reads below.
    TavStoreGlobals()->clock = 0x7FFFFFF0;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < objects.size(); ++i)
            ASSERT_EQ(TavIntegerValue(objects[i]), static_cast<int32_t>(i) * 3) << round << " " << i;
    }
    const int32_t clock = TavStoreGlobals()->clock;
    // A small positive clock shows that it started again low and did not turn negative. The bound
    // of 2000 leaves ample room for 400 reads.
    EXPECT_GT(clock, 0);
    EXPECT_LT(clock, 2000);
    EXPECT_EQ(doc->useStamp, clock);
    for (uint32_t i = 0; i < doc->blockCount; ++i) {
        // A stamp kept from before the wrap would be near 0x7FFFFFFF and make its block look newer
        // than anything used since.
        EXPECT_LE(doc->masterIndex[i].stamp, clock) << i;
        EXPECT_GE(doc->masterIndex[i].stamp, 0) << i;
    }
    // The sweeps start again from the oldest block: with nothing changed
    // since the last write, every block can go.
    for (int32_t threshold : doc->sweepThreshold)
        EXPECT_LT(threshold, doc->masterIndex[0].stamp + 1);
    // Each call is one step, repeated until it reports nothing more to release.
    while (TavStorePurgeStep(doc, 1) > 0) {
    }
    for (uint32_t i = 0; i < doc->blockCount; ++i)
        EXPECT_EQ(doc->masterIndex[i].block, nullptr) << i;
    // The blocks are gone from memory, so these reads must bring each one back with its values
    // unchanged.
    for (size_t i = 0; i < objects.size(); ++i)
        ASSERT_EQ(TavIntegerValue(objects[i]), static_cast<int32_t>(i) * 3) << i;
}

TEST_F(StoreTest, AFailedReadIsTriedAgain)
{
    // The x is the tenth offset digit of entry 1, at byte 20 + 9 = 29. Once it is replaced by 0,
    // the offset reads 100.
    std::string bytes = std::string(kFreeHead) + "000000010x 00000 n\r\n" + "trailer\n";
    TavDoc* doc = Lazy(bytes, 0, 2);
    // Called twice on purpose: a first failure must not leave the entry marked as read, or the
    // second call would return without raising.
    EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 1)); }), kBadXrefEntry);
    EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 1)); }), kBadXrefEntry);
    // With good bytes behind the document the same entry reads.
    bytes[29] = '0';
    doc->stm = Keep(bytes);
    TavEntry* entry = nullptr;
    ASSERT_EQ(Read(doc, 1, &entry), 0u);
    EXPECT_EQ(entry->position, 100);
    // A window shorter than an entry is refused, never read past.
    TavDoc* shortDoc = Lazy(std::string(kFreeHead).substr(0, 15), 0, 1);
    // The stream holds 15 of the entry's 20 bytes, so even entry 0 cannot be read.
    EXPECT_EQ(Read(shortDoc, 0, &entry), kBadXrefEntry);
}

TEST_F(StoreTest, LocksAreCountedOnce)
{
    TavDoc* doc = New();
    const TavObj dict = TavNewDict(doc, 0, 1);
    TavEntry* entry = TavStoreGetEntry(doc, TavObjNumber(dict), 0);
    TavBlockRecord* record = TavStoreBlockRecord(doc, TavObjNumber(dict), 0);
    // The count is compared with its value here, so the test does not depend on locks the block
    // may already have.
    const uint16_t before = record->lockedCount;
    // The second lock of the same entry adds nothing, so locks do not nest: one unlock releases
    // the entry however often it was locked.
    TavEntryLock(entry, doc, 0, TavObjNumber(dict));
    TavEntryLock(entry, doc, 0, TavObjNumber(dict));
    EXPECT_EQ(record->lockedCount, before + 1);
    EXPECT_EQ(doc->lockedDirect, 1u);
    TavEntryUnlock(entry, doc, 0, TavObjNumber(dict));
    // The second unlock finds the entry already unlocked. Subtracting again would take the
    // unsigned counts below zero.
    TavEntryUnlock(entry, doc, 0, TavObjNumber(dict));
    EXPECT_EQ(record->lockedCount, before);
    EXPECT_EQ(doc->lockedDirect, 0u);
    EXPECT_EQ(TavStoreFindResident(doc, TavObjNumber(dict), 0), entry);
    // A lookup with FindEntry answers null for a number it has no entry for, where
    // TavStoreGetEntry raises for a direct number past the table.
    EXPECT_EQ(TavStoreFindEntry(doc, 400, 0), nullptr);
}

TEST_F(StoreTest, DocumentTableByUseStamp)
{
    TavDoc* a = New();
    TavDoc* b = New();
    TavDoc* c = New();
    EXPECT_EQ(TavDocFromIndex(static_cast<uint32_t>(b->slot)), b);
    // Creating an object stamps its document, so the order of use is b, a, c, different from the
    // order in which they were made.
    TavNewInteger(b, 1, 0);
    TavNewInteger(a, 1, 0);
    TavNewInteger(c, 1, 0);
    // The call returns the document with the smallest stamp above its argument. Starting from -1
    // and passing each result's stamp back in visits them all, then ends with null.
    EXPECT_EQ(TavDocNextByUseStamp(-1), b);
    EXPECT_EQ(TavDocNextByUseStamp(b->useStamp), a);
    EXPECT_EQ(TavDocNextByUseStamp(a->useStamp), c);
    EXPECT_EQ(TavDocNextByUseStamp(c->useStamp), nullptr);
    const uint32_t open = TavStoreGlobals()->openDocs;
    TavDocTableRemove(a->slot);
    EXPECT_EQ(TavStoreGlobals()->openDocs, open - 1);
    EXPECT_EQ(a->slot, -1);
    // With a out of the table, the step from b goes straight to c, although a still has a stamp
    // between theirs.
    EXPECT_EQ(TavDocNextByUseStamp(b->useStamp), c);
    // Adding a again puts it back in the table before the test ends.
    EXPECT_GE(TavDocTableAdd(a), 0);
}

}  // namespace
