// Block pools, record lists, pointer arrays, segmented and huge lists, hash
// tables, rings and the utility routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Exercises each container through ordinary use, its edges and refused memory, reading public
// fields such as capacity and chunkCount where growth itself is the subject. Apart from the
// utility routines, the tests run under CountingMemory and end by comparing allocations with
// frees, so each container must be freed before that line. FailAfter makes later allocations fail,
// and QSGuarded turns a raise into a code that can be compared: 0x40000003 for arguments out of
// range, 0x00000002 when no block can be had.
TEST(BlockPoolTest, SizesChunksAndLimits)
{
    CountingMemory memory;
    QSBlockPool* small = QSBlockPoolNew(3, 0, 0, 0, 0);
    // The size 3 is rounded up to 4, and blocks from the same chunk lie next to each other, hence
    // the distance of 4.
    EXPECT_EQ(small->blockSize, 4u);
    uint8_t* first = static_cast<uint8_t*>(QSBlockPoolAlloc(small));
    uint8_t* second = static_cast<uint8_t*>(QSBlockPoolAlloc(small));
    EXPECT_EQ(second - first, 4);
    // A released block comes back first.
    QSBlockPoolRelease(small, first);
    EXPECT_EQ(QSBlockPoolAlloc(small), first);
    QSBlockPoolFree(small);

    QSBlockPool* default36 = QSBlockPoolNew(36, -1, 0, 0, 0);
    EXPECT_EQ(default36->blocksPerChunk, 60u);
    QSBlockPoolFree(default36);

    // Limit 10 with 2 set aside and 4 per chunk: the area, then 2 chunks.
    QSBlockPool* limited = QSBlockPoolNew(8, 4, 10, 2, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(QSBlockPoolTryAlloc(limited), nullptr) << i;
    EXPECT_EQ(limited->chunkCount, 2u);
    // At the limit the two calls part ways: QSBlockPoolTryAlloc answers null, while
    // QSBlockPoolAlloc raises.
    EXPECT_EQ(QSBlockPoolTryAlloc(limited), nullptr);
    EXPECT_EQ(QSGuarded([&] { QSBlockPoolAlloc(limited); }), 0x00000002u);
    QSBlockPoolFree(limited);

    for (auto arguments : {std::vector<int32_t>{4, -2, 0, 0}, {4, 0, -2, 0}, {4, 0, 0, -1}, {-1, 0, 0, 0}})
        EXPECT_EQ(QSGuarded([&] { QSBlockPoolNew(arguments[0], arguments[1], arguments[2], arguments[3], 0); }),
                  0x40000003u);
    // One allocation is granted and the next refused. The pool record must be given back when the
    // area fails, or the final counts would differ.
    memory.FailAfter(1);  // the record, then the area set aside
    EXPECT_EQ(QSGuarded([] { QSBlockPoolNew(8, 4, 0, 200, 0); }), 0x00000002u);
    memory.FailAfter(-1);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(RecListTest, PooledAndSeparateRecords)
{
    // The sizes straddle the border between the two storage forms: up to 100 bytes a record comes
    // from a pool, from 101 on it is allocated by itself. Size 6 also shows the rounding to a
    // multiple of four.
    for (int32_t recordSize : {6, 100, 101, 400}) {
        CountingMemory memory;
        QSRecList* list = QSRecListNew(recordSize, 0);
        EXPECT_EQ(list->recordSize % 4, 0u);
        // The buffer takes the rounded size from the list, because an append copies that many
        // bytes; one of the requested size would be read past its end.
        std::vector<uint8_t> record(list->recordSize);
        for (uint16_t i = 0; i < 50; ++i) {
            memset(record.data(), i, record.size());
            EXPECT_EQ(QSRecListAppend(list, record.data()), i);
        }
        // A null record appends one filled with zeros, here at index 50. Removing index 10 then
        // moves the later records down, so 51 become 50 and index 10 holds the bytes of value 11.
        QSRecListAppend(list, nullptr);
        EXPECT_EQ(static_cast<uint8_t*>(QSRecListGet(list, 50))[0], 0);
        QSRecListRemove(list, 10);
        EXPECT_EQ(QSRecListCount(list), 50u);
        EXPECT_EQ(static_cast<uint8_t*>(QSRecListGet(list, 10))[list->recordSize - 1], 11);
        EXPECT_EQ(list->pool != nullptr, recordSize <= 100) << recordSize;
        EXPECT_EQ(QSGuarded([&] { QSRecListGet(list, 51); }), 0x40000003u);
        QSRecListFree(list);
        EXPECT_EQ(memory.allocations, memory.frees) << recordSize;
    }
}

TEST(PtrArrayTest, InsertClampsAndRemoveShrinks)
{
    CountingMemory memory;
    QSPtrArray* array = QSPtrArrayNew(0);
    int items[6];
    EXPECT_EQ(QSPtrArrayInsert(array, 0, &items[1]), 1);
    EXPECT_EQ(QSPtrArrayInsert(array, 1, &items[2]), 2);
    EXPECT_EQ(QSPtrArrayInsert(array, 2, &items[3]), 3);
    EXPECT_EQ(QSPtrArrayInsert(array, -5, &items[0]), 4);  // at 0
    EXPECT_EQ(QSPtrArrayInsert(array, 1000, &items[4]), 5);  // appended
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QSPtrArrayGet(array, i), &items[i]);
    EXPECT_EQ(QSPtrArrayGet(array, 5), nullptr);
    EXPECT_EQ(QSPtrArrayGet(array, -1), nullptr);
    EXPECT_EQ(QSPtrArrayIndexOf(array, &items[3]), 3);
    EXPECT_EQ(QSPtrArrayIndexOf(array, &items[5]), -1);
    // The callback returns 0 to stop, so the inequality ends the search at the matching item,
    // which the call then returns.
    EXPECT_EQ(QSPtrArrayFind(
                  array, [](void* item, void* data) -> uint16_t { return item != data; }, &items[2]),
              &items[2]);
    EXPECT_EQ(array->capacity, 8);
    QSPtrArrayRemove(array, 5);  // the count: nothing
    EXPECT_EQ(QSPtrArrayCount(array), 5);
    QSPtrArrayRemove(array, 0);
    QSPtrArrayRemove(array, 0);
    QSPtrArrayRemove(array, 0);  // 2 left of 8: halved
    EXPECT_EQ(array->capacity, 4);
    EXPECT_EQ(QSPtrArrayGet(array, 0), &items[3]);
    QSPtrArrayRemove(array, 0);
    QSPtrArrayRemove(array, 0);
    // An emptied array gives up its storage entirely, and the inserts below have to start again
    // from a null items pointer.
    EXPECT_EQ(array->capacity, 0);
    EXPECT_EQ(array->items, nullptr);

    // Doubling refused: halfway, then just one more.
    for (int i = 0; i < 8; ++i)
        QSPtrArrayInsert(array, i, &items[0]);
    ASSERT_EQ(array->capacity, 8);
    memory.FailAfter(0, 1);  // 16 refused, then 12 given
    QSPtrArrayInsert(array, 0, &items[1]);
    EXPECT_EQ(array->capacity, 12);
    // The array held 9 entries after the growth to 12, so three more fill it exactly and the next
    // insert must grow again.
    for (int i = 0; i < 3; ++i)
        QSPtrArrayInsert(array, 0, &items[1]);
    memory.FailAfter(0);  // nothing given: raises, array intact
    EXPECT_EQ(QSGuarded([&] { QSPtrArrayInsert(array, 0, &items[2]); }), 0x00000002u);
    EXPECT_EQ(QSPtrArrayCount(array), 12);
    memory.FailAfter(-1);
    QSPtrArrayFree(array);
    QSPtrArrayFree(nullptr);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(SegPtrListTest, MoreElementsThanOneListHolds)
{
    CountingMemory memory;
    QSSegPtrList* list = QSSegPtrListNew(0);
    const uint32_t total = 40000;
    // The same address is passed each time, so the list has to copy the value behind it; keeping
    // the pointer would make the entries equal.
    for (uint32_t i = 0; i < total; ++i)
        QSSegPtrListAppend(list, &i);
    EXPECT_EQ(QSSegPtrListCount(list), total);
    EXPECT_GE(list->outer->count, 3u);
    for (uint32_t i = 0; i < total; i += 997)
        EXPECT_EQ(*QSSegPtrListItemPtr(list, i), i);
    EXPECT_EQ(QSSegPtrListItemPtr(list, total), nullptr);
    const uint32_t value = 7;
    // Setting past the end extends the list: index 40005 becomes the last, the count rises to
    // 40006, and the skipped index 40002 reads as zero.
    EXPECT_EQ(*QSSegPtrListSet(list, total + 5, &value), 7u);
    EXPECT_EQ(*QSSegPtrListItemPtr(list, total + 2), 0u);
    EXPECT_EQ(QSSegPtrListCount(list), total + 6);
    QSSegPtrListFree(list);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(HugeListTest, ItemsSpanByteLists)
{
    for (int32_t innerCapacity : {0, 5000}) {
        CountingMemory memory;
        QSHugeList* list = QSHugeListNew(innerCapacity);
        std::vector<uint32_t> items;
        for (uint32_t i = 0; i < 200; ++i) {
            char text[1000];
            memset(text, 'a' + i % 26, sizeof(text));
            // The returned number holds the byte list in its upper 16 bits and the offset in its
            // lower 16. Each 999-byte item takes 1000 bytes to keep offsets at multiples of four,
            // so 200 items need about 200000 bytes, more than a 16-bit offset can reach in one
            // list. Zero is never a valid item.
            items.push_back(QSHugeListAppend(list, text, 999));
        }
        EXPECT_GT(items.back() >> 16, 1u) << "a second byte list was opened";
        for (uint32_t i = 0; i < 200; ++i) {
            const char* at = static_cast<const char*>(QSHugeListItemPtr(list, items[i]));
            EXPECT_EQ(at[0], 'a' + static_cast<char>(i % 26));
            EXPECT_EQ(at[998], 'a' + static_cast<char>(i % 26));
            EXPECT_EQ((items[i] & 0xFFFF) % 4, 0u);
        }
        EXPECT_EQ(QSHugeListItemPtr(list, 0), nullptr);
        // Compacting must leave the numbers already handed out valid, since callers keep those and
        // not addresses.
        QSHugeListCompact(list);
        EXPECT_EQ(static_cast<const char*>(QSHugeListItemPtr(list, items[3]))[0], 'd');
        QSHugeListFree(list);
        EXPECT_EQ(memory.allocations, memory.frees);
    }
}

TEST(HashTableTest, ChainsKeepOrderAndRemoveExposesTheNext)
{
    CountingMemory memory;
    // One bucket, so every entry shares a chain.
    QSHashTable* table = QSHashTableNew(1, 3, 4, nullptr, nullptr);
    const uint32_t one = 1, two = 2, three = 3;
    QSHashTable* many = QSHashTableNew(7, 3, 4, nullptr, nullptr);
    // Equal keys may be added twice. A find returns the older entry and a remove takes only that
    // one, so after removing "abc" the value 2 appears. The seven-bucket table must behave the
    // same as the single chain.
    for (QSHashTable* t : {table, many}) {
        QSHashTableAdd(t, "abc", &one);
        QSHashTableAdd(t, "abc", &two);
        QSHashTableAdd(t, "xyz", &three);
        EXPECT_EQ(*static_cast<uint32_t*>(QSHashTableFind(t, "abc")), 1u);
        EXPECT_EQ(QSHashTableRemove(t, "abc"), 1);
        EXPECT_EQ(*static_cast<uint32_t*>(QSHashTableFind(t, "abc")), 2u);
        EXPECT_EQ(*static_cast<uint32_t*>(QSHashTableFind(t, "xyz")), 3u);
        EXPECT_EQ(QSHashTableRemove(t, "xyz"), 1);
        EXPECT_EQ(QSHashTableRemove(t, "xyz"), 0);
        EXPECT_EQ(QSHashTableFind(t, "xyz"), nullptr);
        QSHashTableAdd(t, "def", nullptr);
        EXPECT_EQ(*static_cast<uint32_t*>(QSHashTableFind(t, "def")), 0u);
    }
    std::string seen;
    QSHashTableEnum(
        table,
        [](void* data, void* key, void*) -> uint16_t {
            // Keys are a fixed 3 bytes, so the length is given instead of relying on a terminator.
            // What is left in the chain is the second "abc" and then "def".
            static_cast<std::string*>(data)->append(static_cast<char*>(key), 3);
            return 1;
        },
        &seen);
    EXPECT_EQ(seen, "abcdef");
    QSHashTableFree(table);
    QSHashTableFree(many);
    EXPECT_EQ(QSGuarded([] { QSHashTableNew(0, 4, 4, nullptr, nullptr); }), 0x40000003u);
    EXPECT_EQ(memory.allocations, memory.frees);
}

// The ring must stay the first member, because the tests cast a QSRing pointer straight to Node.
struct Node {
    QSRing ring;
    char name;
};

TEST(RingTest, EnumerationRunsLastInsertedFirst)
{
    CountingMemory memory;
    // The head and the nodes come from QSMemAlloc because QSRingFree releases them; a head on the
    // stack could not be passed to it.
    QSRing* head = static_cast<QSRing*>(QSMemAlloc(sizeof(QSRing)));
    QSRingInit(head);
    EXPECT_EQ(QSRingEnum(head, [](QSRing*, void*) -> uint16_t { return 0; }, nullptr), head);
    Node* nodes[3];
    for (int i = 0; i < 3; ++i) {
        nodes[i] = static_cast<Node*>(QSMemAlloc(sizeof(Node)));
        nodes[i]->name = static_cast<char>('A' + i);
        QSRingInsertBefore(head, &nodes[i]->ring);
    }
    std::string seen;
    auto note = [](QSRing* node, void* data) -> uint16_t {
        *static_cast<std::string*>(data) += reinterpret_cast<Node*>(node)->name;
        return 1;
    };
    EXPECT_EQ(QSRingEnum(head, note, &seen), head);
    EXPECT_EQ(seen, "CBA");
    // Enumeration stops at the first node for which the callback returns 0 and gives that node
    // back. Getting the head back means that it ran through without stopping.
    EXPECT_EQ(QSRingEnum(head, [](QSRing* node, void*) -> uint16_t { return reinterpret_cast<Node*>(node)->name != 'B'; },
                         nullptr),
              &nodes[1]->ring);
    QSRingUnlink(&nodes[1]->ring);
    EXPECT_EQ(nodes[1]->ring.next, nullptr);
    // An unlinked node no longer belongs to the ring, so QSRingFree will not reach it and it is
    // freed by hand.
    QSMemFree(nodes[1]);
    seen.clear();
    QSRingEnum(head, note, &seen);
    EXPECT_EQ(seen, "CA");
    QSRingFree(head);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(UtilTest, NullSafeRoutines)
{
    // A null first argument gives 0 even against "a", and a null second one gives 1. A result of 0
    // therefore does not prove that two strings are equal unless the first is known not to be
    // null; FSmemcmpSafe behaves alike.
    EXPECT_EQ(FSstrcmpSafe(nullptr, "a"), 0);
    EXPECT_EQ(FSstrcmpSafe("a", nullptr), 1);
    EXPECT_EQ(FSstrcmpSafe("a", "b"), -1);
    EXPECT_EQ(FSstrcmpSafe("\xE9", "a"), 1);  // unsigned bytes
    EXPECT_EQ(FSstrncmpSafe("abcx", "abcy", 3), 0);
    EXPECT_EQ(FSstricmpSafe("Hello", "hELLO"), 0);
    EXPECT_EQ(FSstricmpSafe("abc", "abd"), 'C' - 'D');
    EXPECT_EQ(FSstrnicmpSafe("abc", "xyz", 0), 0);
    EXPECT_EQ(FSmemcmpSafe(nullptr, "x", 1), 0);
    EXPECT_EQ(FSmemcmpSafe("x", nullptr, 1), 1);
    EXPECT_EQ(FSmemcmpSafe("\x01", "\xFF", 1), -1);
    EXPECT_EQ(FSstrlenSafe(nullptr), 0u);
    EXPECT_EQ(FSmemchrSafe(nullptr, 'a', 4), nullptr);
    EXPECT_EQ(FSstrchrSafe(nullptr, 'a'), nullptr);
    EXPECT_EQ(FSstrstrSafe("haystack", nullptr), nullptr);
    const char* hay = "haystack";
    EXPECT_EQ(FSstrstrSafe(hay, "st"), hay + 3);
    char buffer[32] = "ab";
    FSstrcatSafe(buffer, "cd");
    FSstrcatSafe(buffer, nullptr);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(FSstrcpySafe(nullptr, "x"), nullptr);
    EXPECT_EQ(FSsprintf(buffer, "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(buffer, "42-x");
    char* copy = FSstrdup("copy");
    EXPECT_STREQ(copy, "copy");
    QSMemFree(copy);
    EXPECT_EQ(FSstrdup(nullptr), nullptr);

    const char block[] = "abcabc";
    // A pattern longer than the data finds nothing, and an empty one matches at the start. The
    // backward search for "abc" answers offset 3, where a forward one would stop at 0.
    EXPECT_EQ(QSMemSearch("ab", 2, "abc", 3), nullptr);
    EXPECT_EQ(QSMemSearch(block, 6, "", 0), block);
    EXPECT_EQ(QSMemSearch(block, 6, "ca", 2), block + 2);
    EXPECT_EQ(QSMemSearchBack(block, 6, "abc", 3), block + 3);
    EXPECT_EQ(QSMemSearchBack(block, 6, "abd", 3), nullptr);
    // Each step multiplies the hash by 3 and adds the next byte: 97 for 'a', then 97 * 3 + 98 =
    // 389.
    EXPECT_EQ(QSStrHash3("ab"), 97 * 3 + 98);
    QSIntToString(-42, buffer);
    EXPECT_STREQ(buffer, "-42");
    // Leading white space is skipped and the largest 32-bit value survives; in the next case
    // parsing stops at the first character that is no digit.
    EXPECT_EQ(QSAtoi(" 2147483647"), INT32_MAX);
    EXPECT_EQ(QSAtoi("-17z"), -17);
    QSNoOp(1, "two", 3.0);
    EXPECT_GT(QSTimeSeconds(), 1600000000u);
    (void)QSGetTimeSeed();
    (void)QSGetTickSeed();
}

}  // namespace
