// The parser memory oracle: each misuse a module can make is reported and
// corrupts nothing; a clean run reports nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/ParserMemory.h"

namespace {

// Drives ParserMemory first by direct calls and at the end through the ParserMemoryProcs record a
// module receives. Faults gather as text in the oracle: some are recorded by the call that makes
// them, while a leak can only be known in CheckAtEnd, so each test calls that before it reads
// Faults or Failed. One test runs a table of misuses, each on an oracle of its own; the others
// cover correct use, refused allocations and binding.
struct Misuse {
    const char* name;
    std::function<void(ParserMemory&)> act;
    const char* reported;  // a piece of the one fault expected
};

TEST(ParserMemory, EachMisuseIsReportedOnce)
{
    int foreignWord = 0;
    // Blocks of 5 bytes have valid indexes 0 to 4, so p[5] and p[-1] are the nearest bytes
    // outside, and the guard must start at the requested size, not a rounded one. In the last case
    // the second free must succeed: a free with a foreign tag leaves the block live, or a double
    // free or leak would add a second fault.
    const Misuse cases[] = {
        {"double free", [](ParserMemory& m) { void* p = m.Allocate(8, m.Tag()); m.Free(p, m.Tag()); m.Free(p, m.Tag()); }, "double free"},
        {"overrun by one", [](ParserMemory& m) { auto* p = static_cast<char*>(m.Allocate(5, m.Tag())); p[5] = 0; m.Free(p, m.Tag()); }, "outside its bounds"},
        {"underrun by one", [](ParserMemory& m) { auto* p = static_cast<char*>(m.Allocate(5, m.Tag())); p[-1] = 0; m.Free(p, m.Tag()); }, "outside its bounds"},
        {"leak", [](ParserMemory& m) { m.Allocate(12, m.Tag()); }, "leak: 12 bytes"},
        {"write after free", [](ParserMemory& m) { auto* p = static_cast<char*>(m.Allocate(4, m.Tag())); m.Free(p, m.Tag()); p[2] = 1; }, "after its free"},
        {"negative size", [](ParserMemory& m) { EXPECT_EQ(m.Allocate(-4, m.Tag()), nullptr); }, "-4 bytes refused"},
        {"zero size", [](ParserMemory& m) { EXPECT_EQ(m.Allocate(0, m.Tag()), nullptr); }, "0 bytes refused"},
        {"over a gibibyte", [](ParserMemory& m) { EXPECT_EQ(m.Allocate((1 << 30) + 1, m.Tag()), nullptr); }, "refused"},
        {"foreign free", [&](ParserMemory& m) { m.Free(&foreignWord, m.Tag()); }, "not a block of this run"},
        {"wrong tag on allocate", [&](ParserMemory& m) { EXPECT_EQ(m.Allocate(4, &foreignWord), nullptr); }, "foreign tag"},
        {"wrong tag on free", [&](ParserMemory& m) { void* p = m.Allocate(4, m.Tag()); m.Free(p, &foreignWord); m.Free(p, m.Tag()); }, "foreign tag"},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.name);
        ParserMemory memory;
        c.act(memory);
        // The write after free happens after the last call to the oracle, so only this check can
        // find it.
        memory.CheckAtEnd();
        ASSERT_EQ(memory.Faults().size(), 1u);
        EXPECT_NE(memory.Faults()[0].find(c.reported), std::string::npos) << memory.Faults()[0];
    }
    EXPECT_EQ(foreignWord, 0);  // a foreign free touched nothing
}

TEST(ParserMemory, CleanUseReportsNothingAndBlocksAreGuardedAndFilled)
{
    ParserMemory memory;
    auto* a = static_cast<unsigned char*>(memory.Allocate(3, memory.Tag()));
    auto* b = static_cast<unsigned char*>(memory.Allocate(1000, memory.Tag()));
    ASSERT_TRUE(a && b);
    // Fresh memory is not zero, so a module relying on that is seen.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], ParserMemory::freshByte);
    memset(b, 7, 1000);
    EXPECT_EQ(memory.LiveCount(), 2u);
    memory.Free(b, memory.Tag());
    memory.Free(a, memory.Tag());
    // Freeing null is accepted without a fault; the next test relies on this too.
    memory.Free(nullptr, memory.Tag());
    EXPECT_EQ(memory.LiveCount(), 0u);
    memory.CheckAtEnd();
    EXPECT_FALSE(memory.Failed());
}

TEST(ParserMemory, AllocationsAfterTheNthFailWithoutAFault)
{
    for (int limit : {0, 1, 3}) {
        SCOPED_TRACE(limit);
        ParserMemory memory;
        memory.FailAfter(limit);
        void* blocks[5];
        for (int i = 0; i < 5; ++i) {
            blocks[i] = memory.Allocate(16, memory.Tag());
            // With a limit of 3, blocks 0, 1 and 2 are handed out and 3 and 4 are null.
            EXPECT_EQ(blocks[i] != nullptr, i < limit) << i;
        }
        for (void* p : blocks) memory.Free(p, memory.Tag());
        memory.CheckAtEnd();
        EXPECT_FALSE(memory.Failed());
        // Refused requests count as well, so the count is 5 whatever the limit.
        EXPECT_EQ(memory.AllocationCount(), 5);
    }
}

// What a module sees: the record's procedures and tag.
TEST(ParserMemory, TheModulesRecordReachesTheOracle)
{
    ParserMemory memory;
    ParserMemoryProcs procs{};
    BindParserMemoryProcs(memory, procs);
    auto* p = static_cast<char*>(procs.Allocate(32, procs.Tag));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memory.LiveCount(), 1u);
    p[32] = 'x';  // one past the end
    procs.Free(p, procs.Tag);
    // The first free reports the overrun yet still releases the block, so this one is a double
    // free.
    procs.Free(p, procs.Tag);
    EXPECT_EQ(procs.Allocate(-1, procs.Tag), nullptr);
    UnbindParserMemoryProcs(memory);
    EXPECT_EQ(procs.Allocate(8, procs.Tag), nullptr);  // no oracle bound: nothing handed out
    memory.CheckAtEnd();
    // The faults stand in call order, and the call made after unbinding adds none.
    ASSERT_EQ(memory.Faults().size(), 3u);
    EXPECT_NE(memory.Faults()[0].find("outside its bounds"), std::string::npos);
    EXPECT_NE(memory.Faults()[1].find("double free"), std::string::npos);
    EXPECT_NE(memory.Faults()[2].find("refused"), std::string::npos);
}

}  // namespace
