// Counted lists: growth, the 64 KB storage limit and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pdflib/core/QSList.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Drives the counted list through its calls and reads count, capacity and storage directly to see
// what they left behind. Calls expected to fail run inside QSGuarded, which hands back the raised
// code as a value, 0 meaning none, so a test can go on using the list after a failure. Where a
// CountingMemory is in scope it is declared before the list, and its allocations must equal its
// frees once the list is gone.
struct LimitCase {
    const char* what;
    bool pointers;
    uint16_t elementSize;
    int32_t capacity;
    int32_t growth;
    uint32_t appended;    // elements that fit
    QSErrorCode raised;   // by the next append
};

TEST(ListTest, GrowthStopsBelowSixtyFourKilobytes)
{
    // Storage grows from capacity in steps of growth, and the last capacity below the limit is
    // what fits. In the first row 16,352 elements take 65,408 bytes and 32 more would make 65,536.
    // With 3-byte elements 21,828 take 65,484 bytes and the next step asks for 65,580.
    const LimitCase cases[] = {
        // Storage would reach exactly 65,536 bytes: no memory.
        {"4-byte, 32 + 32k", false, 4, 32, 32, 16352, 0x40000002},
        {"pointers, 32 + 32k", true, 4, 32, 32, 16352, 0x40000002},
        // Beyond it: overflow.
        {"4-byte, 4 + 32k", false, 4, 4, 32, 16356, 0x40000004},
        {"pointers, 1024 + 64k", true, 4, 1024, 64, 16320, 0x40000002},
        {"1-byte, 65,504 + 32", false, 1, 65504, 32, 65504, 0x40000002},
        {"3-byte, 4 + 32k", false, 3, 4, 32, 21828, 0x40000004},
        {"4096-byte: the first growth overflows", false, 4096, 4, 32, 4, 0x40000004},
    };
    for (const LimitCase& c : cases) {
        CountingMemory memory;
        QSList* list = c.pointers ? QSListNewPointers(c.capacity, c.growth)
                                  : QSListNewSized(c.elementSize, 0, c.capacity, c.growth);
        std::vector<uint8_t> bytes(c.pointers ? sizeof(void*) : c.elementSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i + 1);
        const uint8_t* element = bytes.data();
        // ASSERT_EQ leaves just the lambda, not the test, so the checks below still run after a
        // wrong index.
        const QSErrorCode fill = QSGuarded([&] {
            for (uint32_t i = 0; i < c.appended; ++i)
                ASSERT_EQ(QSListAppend(list, element), i);
        });
        EXPECT_EQ(fill, 0u) << c.what;
        EXPECT_EQ(QSGuarded([&] { QSListAppend(list, element); }), c.raised) << c.what;
        EXPECT_EQ(list->count, c.appended) << c.what;
        EXPECT_EQ(memcmp(QSListItem(list, list->count - 1u), element, list->elementSize), 0) << c.what;
        QSListFree(list);
        EXPECT_EQ(memory.allocations, memory.frees) << c.what;
    }
}

TEST(ListTest, RemoveShrinksByAGrowthStep)
{
    // Elements before a removal, and the capacity after it (capacity 100, growth 32).
    const struct {
        uint32_t count, capacity;
    } cases[] = {{1, 68}, {61, 68}, {68, 68}, {69, 100}, {100, 100}};
    // The capacity drops when fewer than 68 elements are left: 67 left gives 68, while 68 left
    // stays at 100. One removal takes off a single step, even when the list becomes empty.
    for (const auto& c : cases) {
        QSList* list = QSListNewSized(4, 0, 100, 32);
        for (uint32_t v = 0; v < c.count; ++v)
            QSListAppend(list, &v);
        QSListRemove(list, static_cast<uint16_t>(c.count - 1));
        EXPECT_EQ(list->count, c.count - 1);
        EXPECT_EQ(list->capacity, c.capacity) << c.count;
        for (uint32_t v = 0; v + 1 < c.count; ++v)
            EXPECT_EQ(*static_cast<uint32_t*>(QSListItem(list, v)), v);
        QSListFree(list);
    }
}

TEST(ListTest, RemoveMovesLaterElementsDown)
{
    QSList* list = QSListNew(4, 0);
    for (uint32_t v = 0; v < 10; ++v)
        QSListAppend(list, &v);
    QSListRemove(list, 3);
    // Index 8 counts after the first removal, when nine elements remain, so this takes the last
    // one, value 9.
    QSListRemove(list, 8);
    const uint32_t expected[] = {0, 1, 2, 4, 5, 6, 7, 8};
    ASSERT_EQ(list->count, 8u);
    EXPECT_EQ(memcmp(list->storage, expected, sizeof(expected)), 0);
    QSListFree(list);
}

TEST(ListTest, BadIndexesRaiseBadParm)
{
    QSList* list = QSListNew(2, 0);
    EXPECT_EQ(QSGuarded([&] { QSListRemove(list, 0); }), 0x40000003u);
    EXPECT_EQ(QSGuarded([&] { QSListAppendCopyOfLast(list); }), 0x40000003u);
    const uint16_t v = 0xBEEF;
    QSListAppend(list, &v);
    EXPECT_EQ(QSGuarded([&] { QSListRemove(list, 1); }), 0x40000003u);
    EXPECT_EQ(QSListAppendCopyOfLast(list), 1u);
    EXPECT_EQ(*static_cast<uint16_t*>(QSListItem(list, 1)), 0xBEEF);
    EXPECT_EQ(list->count, 2u);
    QSListFree(list);
}

TEST(ListTest, AppendNullClearsAndSetCountBounds)
{
    QSList* list = QSListNew(4, 0);
    // All bits set, so that zeros read back from slot 0 must come from the null append and not
    // from bytes left there.
    const uint32_t v = 0xFFFFFFFF;
    QSListAppend(list, &v);
    QSListRemove(list, 0);
    QSListAppend(list, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(QSListItem(list, 0)), 0u);
    // 16,385 elements of 4 bytes need 65,540 bytes and overflow; 16,384 need exactly 65,536 and
    // count as no memory.
    EXPECT_EQ(QSGuarded([&] { QSListSetCount(list, 16385); }), 0x40000004u);
    EXPECT_EQ(QSGuarded([&] { QSListSetCount(list, 16384); }), 0x40000002u);
    QSListSetCount(list, 0);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->capacity, 1u);
    QSListSetCount(list, 20);
    QSListCompact(list);
    EXPECT_EQ(list->capacity, 20u);
    QSListFree(list);
    QSListFree(nullptr);
}

TEST(ListTest, FailedCreationFreesTheHeader)
{
    CountingMemory memory;
    memory.FailAfter(1);  // the header, then the storage is refused
    EXPECT_EQ(QSGuarded([] { QSListNew(4, 0); }), 0x40000002u);
    EXPECT_EQ(memory.allocations, memory.frees);
    memory.FailAfter(0);
    EXPECT_EQ(QSGuarded([] { QSListNew(4, 0); }), 0x00000002u);
    memory.FailAfter(-1);
    QSList* list = QSListNewSized(4, 0, 4, 4);
    // Four appends fit the storage made at creation and need no memory; the fifth must grow, is
    // refused, and leaves count and capacity alone.
    memory.FailAfter(0);
    const uint32_t v = 1;
    for (int i = 0; i < 4; ++i)
        QSListAppend(list, &v);
    EXPECT_EQ(QSGuarded([&] { QSListAppend(list, &v); }), 0x40000002u);
    EXPECT_EQ(list->count, 4u);
    EXPECT_EQ(list->capacity, 4u);
    memory.FailAfter(-1);
    QSListFree(list);
    EXPECT_EQ(memory.allocations, memory.frees);
}

}  // namespace
