// Range lists: pieces of 30,000 bytes, growth, subtraction.
#include <gtest/gtest.h>

#include <string>

#include "pdflib/core/QSRangeList.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Renders range lists as text, so a single string comparison covers the count, order and bounds of
// the entries. Text prints each entry half-open, from its offset to offset plus length, and both
// tests read their results through it. The first test takes one list through splitting, growth,
// clearing and a refused growth; the second subtracts one list from another.
std::string Text(const QSRangeList* list)
{
    std::string text;
    for (uint32_t i = 0; i < list->count; ++i)
        text += "[" + std::to_string(list->entries[i].offset) + "," +
                std::to_string(list->entries[i].offset + list->entries[i].length) + ")";
    return text;
}

TEST(RangeListTest, PiecesAndGrowth)
{
    CountingMemory memory;
    QSRangeList* list = QSRangeListNew();
    EXPECT_EQ(list->capacity, 20u);
    EXPECT_EQ(QSRangeListAdd(list, 5, 70000), 1);
    // 70,000 bytes from 5 are cut into 30,000, 30,000 and 10,000, each piece starting where the
    // one before ends.
    EXPECT_EQ(Text(list), "[5,30005)[30005,60005)[60005,70005)");
    uint32_t offset = 0, length = 0;
    EXPECT_EQ(QSRangeListGet(list, 2, &offset, &length), 1);
    EXPECT_EQ(length, 10000u);
    EXPECT_EQ(QSRangeListGet(list, 3, &offset, &length), 0);
    // An addition that finds one free entry left grows the list by 20.
    for (uint32_t i = 0; i < 16; ++i)
        QSRangeListAdd(list, 100000 + i, 1);
    // 3 pieces and 16 single bytes make 19 entries. The last of these still found two free, so
    // nothing has grown yet.
    EXPECT_EQ(list->count, 19u);
    EXPECT_EQ(list->capacity, 20u);
    QSRangeListAdd(list, 7, 1);
    EXPECT_EQ(list->capacity, 40u);
    QSRangeListClear(list);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(QSRangeListAdd(nullptr, 0, 1), 0);
    // Allocations are refused from here on. 39 entries bring a capacity of 40 to its last free
    // one, where the next addition has to grow.
    memory.FailAfter(0);
    for (uint32_t i = 0; i < 39; ++i)
        QSRangeListAdd(list, i, 1);
    const QSRange more[2] = {{0, 1}, {5, 5}};
    EXPECT_EQ(QSRangeListAddArray(list, more, 2), 0);  // growth refused
    memory.FailAfter(-1);
    QSRangeListFree(list);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(RangeListTest, Subtraction)
{
    const struct {
        std::vector<QSRange> minus;
        QSRange range;
        const char* left;
    } cases[] = {
        {{{100, 100}}, {0, 1000}, "[0,100)[200,1000)"},
        {{{0, 1000}}, {100, 10}, ""},
        {{{50, 100}}, {0, 100}, "[0,50)"},
        {{{0, 60}}, {50, 50}, "[60,100)"},
        {{{10, 10}, {30, 10}, {50, 10}}, {0, 70}, "[0,10)[20,30)[40,50)[60,70)"},
        {{}, {3, 4}, "[3,7)"},
    };
    for (const auto& c : cases) {
        QSRangeList* minus = QSRangeListNew();
        QSRangeList* a = QSRangeListNew();
        QSRangeList* out = QSRangeListNew();
        QSRangeListAddArray(minus, c.minus.data(), static_cast<uint32_t>(c.minus.size()));
        QSRangeListAdd(a, c.range.offset, c.range.length);
        // The ranges to take away come first, then the source, then the list that receives the
        // rest.
        QSRangeListSubtract(minus, a, out);
        EXPECT_EQ(Text(out), c.left);
        QSRangeListFree(minus);
        QSRangeListFree(a);
        QSRangeListFree(out);
    }
    // Past ten levels the rest is added whole.
    QSRangeList* holes = QSRangeListNew();
    for (uint32_t i = 0; i < 12; ++i)
        QSRangeListAdd(holes, 10 * i + 5, 1);
    QSRangeList* out = QSRangeListNew();
    // The holes lie at 5, 15 and so on up to 115. Cutting out all twelve would leave 13 pieces, so
    // 12 or fewer shows that the cutting stopped early.
    QSRangeListAddMinus(out, 0, 120, holes);
    EXPECT_EQ(out->entries[0].offset, 0u);
    EXPECT_EQ(out->entries[0].length, 5u);
    EXPECT_LE(out->count, 12u);
    QSRangeListFree(holes);
    QSRangeListFree(out);
}

}  // namespace
