// A failed allocation purging and asking once more, the raising variants, the purge list and the byte blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/tests/CountingMemory.h"

namespace {

// Purge procedures that note their calls in a shared log.
struct PurgeProbe {
    // Several probes share one string, so the order of their calls can be read off as text.
    std::string* log;
    char name;
    uint32_t result;
    bool raises;
};

// The name is logged before the raise, so a probe that raises still shows up in the log.
uint32_t Probe(int32_t, void* data)
{
    PurgeProbe* probe = static_cast<PurgeProbe*>(data);
    *probe->log += probe->name;
    if (probe->raises)
        QSRaise(0x00000001);
    return probe->result;
}

TEST(MemoryTest, PurgeOrderFollowsPriorityThenRegistration)
{
    std::string log;
    // All three return 0, meaning nothing was freed, so the walk does not stop early and visits
    // the whole list.
    PurgeProbe first{&log, '1', 0, false}, second{&log, '2', 0, false}, third{&log, '3', 0, false};
    QSPurgeProcRegister(Probe, &first, 100);
    QSPurgeProcRegister(Probe, &second, 150);
    QSPurgeProcRegister(Probe, &third, 150);
    EXPECT_EQ(QSPurgeMemory(0), 0);
    // The two at 150 come before the one at 100, and among equals the earlier registration goes
    // first: 2, 3, then 1.
    EXPECT_EQ(log, "231");
    // The list outlives the test while the probes are locals, so they have to be taken off before
    // the function returns.
    QSPurgeProcUnregister(Probe, &first);
    QSPurgeProcUnregister(Probe, &second);
    QSPurgeProcUnregister(Probe, &third);
    EXPECT_EQ(QSPurgeProcCount(), 0u);
}

TEST(MemoryTest, RaisingPurgeIsSkippedAndTheWalkGoesOn)
{
    std::string log;
    // The low half of 0x10001 is 1, so this probe counts as having freed something and ends the
    // walk before 'n'.
    PurgeProbe raising{&log, 'r', 1, true}, freeing{&log, 'f', 0x10000 | 1, false}, never{&log, 'n', 1, false};
    QSPurgeProcRegister(Probe, &raising, 190);
    QSPurgeProcRegister(Probe, &freeing, 150);
    QSPurgeProcRegister(Probe, &never, 100);
    // The raising probe has result 1 but never returns it; the 1 comes from the probe at 150.
    EXPECT_EQ(QSPurgeMemory(0), 1);
    EXPECT_EQ(log, "rf");
    // The handler set up around the raising procedure must be off the stack again after the walk.
    EXPECT_EQ(QSExcStackDepth(), 0u);
    // Only the low 16 bits of a result count.
    freeing.result = 0x10000;
    log.clear();
    // The low half of 0x10000 is 0, so the walk now goes past 'f' and gets its success from 'n'.
    EXPECT_EQ(QSPurgeMemory(0), 1);
    EXPECT_EQ(log, "rfn");
    QSPurgeProcUnregister(Probe, &raising);
    QSPurgeProcUnregister(Probe, &freeing);
    QSPurgeProcUnregister(Probe, &never);
    // Unregistering what is not there changes nothing.
    QSPurgeProcUnregister(Probe, &never);
    EXPECT_EQ(QSPurgeProcCount(), 0u);
    EXPECT_EQ(QSPurgeMemory(0), 0);
}

// Takes its own entry off the list in the middle of the walk, then reports 0 so that the walk has
// to find the next entry from there.
uint32_t Unregisters(int32_t, void* data)
{
    QSPurgeProcUnregister(Unregisters, data);
    return 0;
}

TEST(MemoryTest, PurgeThatUnregistersItselfKeepsTheWalk)
{
    std::string log;
    PurgeProbe later{&log, 'l', 1, false};
    QSPurgeProcRegister(Unregisters, nullptr, 200);
    QSPurgeProcRegister(Probe, &later, 100);
    EXPECT_EQ(QSPurgeMemory(0), 1);
    // The entry behind the removed one is still reached, and reached once.
    EXPECT_EQ(log, "l");
    EXPECT_EQ(QSPurgeProcCount(), 1u);
    QSPurgeProcUnregister(Probe, &later);
}

struct RetryCase {
    const char* what;
    int32_t failures;     // calls refused before the heap gives again
    uint32_t purgeResult;
    bool expectBlock;
    uint32_t expectCalls;
};

TEST(MemoryTest, AllocationPurgesAndRetriesOnce)
{
    // A second request is made only when the purge reports success. Refused once with purge result
    // 0 stays at one call; refused twice with result 1 stops at two calls and gives null.
    const RetryCase cases[] = {
        {"first call succeeds", 0, 1, true, 1},
        {"refused once, purge freed", 1, 1, true, 2},
        {"refused once, purge freed nothing", 1, 0, false, 1},
        {"refused twice, purge freed", 2, 1, false, 2},
    };
    for (const RetryCase& c : cases) {
        // The three ways to get a new block, 24 bytes each time: alloc, realloc of null, and
        // calloc of 3 x 8.
        for (int operation = 0; operation < 3; ++operation) {
            CountingMemory memory;
            std::string log;
            PurgeProbe probe{&log, 'p', c.purgeResult, false};
            QSPurgeProcRegister(Probe, &probe, 100);
            memory.FailAfter(0, c.failures);
            // Both counters are summed because the operations may reach the heap through either
            // procedure.
            const uint32_t callsBefore = memory.mallocCalls + memory.reallocCalls;
            void* block = operation == 0   ? QSMemAlloc(24)
                          : operation == 1 ? QSMemRealloc(nullptr, 24)
                                           : QSMemCalloc(3, 8);
            const uint32_t calls = memory.mallocCalls + memory.reallocCalls - callsBefore;
            EXPECT_EQ(block != nullptr, c.expectBlock) << c.what << " operation " << operation;
            EXPECT_EQ(calls, c.expectCalls) << c.what << " operation " << operation;
            // One purge at most, even when the second request is refused as well.
            EXPECT_EQ(log.size(), c.failures ? 1u : 0u) << c.what;
            if (block && operation == 2) {
                for (int i = 0; i < 24; ++i)
                    EXPECT_EQ(static_cast<uint8_t*>(block)[i], 0);
            }
            QSMemFree(block);
            QSPurgeProcUnregister(Probe, &probe);
            // Holds for the refused cases too, where block is null and neither count may move.
            EXPECT_EQ(memory.allocations, memory.frees);
        }
    }
}

TEST(MemoryTest, ReallocFailureKeepsTheOldBlock)
{
    CountingMemory memory;
    char* block = static_cast<char*>(QSMemAlloc(8));
    ASSERT_NE(block, nullptr);
    memcpy(block, "abcdefg", 8);
    memory.FailAfter(0);
    // A null result leaves the old block with the caller, contents intact, so the caller still has
    // to free it.
    EXPECT_EQ(QSMemRealloc(block, 4096), nullptr);
    EXPECT_STREQ(block, "abcdefg");
    // The raising variant fails the same way without giving up the block, which is freed further
    // down.
    EXPECT_EQ(QSGuarded([&] { QSMemReallocOrRaise(block, 4096); }), 2u);
    memory.FailAfter(-1);
    QSMemFree(block);
}

TEST(MemoryTest, CallocProductPast32BitsIsNull)
{
    CountingMemory memory;
    // 65536 x 65537 is 2^32 + 65536, which would wrap to 65536 in 32 bits and give a block far too
    // small. The next product would wrap to 0xFFFFFFFE.
    EXPECT_EQ(QSMemCalloc(65536, 65537), nullptr);
    EXPECT_EQ(QSMemCalloc(0xFFFFFFFFu, 2), nullptr);
    // The product is checked before the heap is asked, so the procedure is not called.
    EXPECT_EQ(memory.mallocCalls, 0u);
    EXPECT_EQ(QSGuarded([] { QSMemCallocOrRaise(65536, 65537); }), 2u);
    // Count 0: the procedure is asked for 0 bytes and nothing is cleared.
    void* empty = QSMemCalloc(0, 16);
    EXPECT_EQ(memory.mallocCalls, 1u);
    EXPECT_EQ(memory.lastSize, 0u);
    QSMemFree(empty);
}

TEST(MemoryTest, RaisingVariantsRaisePlainNoMemory)
{
    CountingMemory memory;
    memory.FailAfter(0);
    EXPECT_EQ(QSGuarded([] { QSMemAllocOrRaise(16); }), 0x00000002u);
    EXPECT_EQ(QSGuarded([] { QSMemCallocOrRaise(2, 16); }), 0x00000002u);
    EXPECT_EQ(QSGuarded([] { QSMemReallocOrRaise(nullptr, 16); }), 0x00000002u);
    EXPECT_EQ(memory.allocations, 0u);
}

TEST(MemoryTest, SecondInstallRaisesUntilReset)
{
    CountingMemory memory;  // installs
    EXPECT_TRUE(QSMemProcsInstalled());
    const QSMemProcs& defaults = QSDefaultMemProcs();
    EXPECT_EQ(QSSetMemProcsGuarded(defaults.malloc, defaults.realloc, defaults.free, defaults.avail, nullptr),
              0x40000003u);
    // The first set stays.
    void* block = QSMemAlloc(4);
    // The block was counted by CountingMemory, so the refused install has not replaced its
    // procedures.
    EXPECT_EQ(memory.allocations, 1u);
    // Freed before the reset, so that the block goes back through the same set of procedures that
    // gave it out.
    QSMemFree(block);
    QSResetMemProcs();
    EXPECT_FALSE(QSMemProcsInstalled());
    EXPECT_EQ(QSSetMemProcsGuarded(defaults.malloc, defaults.realloc, defaults.free, defaults.avail, nullptr), 0u);
    QSResetMemProcs();
}

TEST(MemoryTest, PurgeInsidePurgeDoesNotRecurse)
{
    CountingMemory memory;
    // Static, so that the lambda can use it without a capture; only a lambda without captures
    // converts to a plain procedure pointer. It is set to 0 separately because a static keeps its
    // value when the test is repeated.
    static int calls;
    calls = 0;
    QSPurgeProc allocating = [](int32_t, void*) -> uint32_t {
        ++calls;
        return QSMemAlloc(64) != nullptr;  // refused, and must not purge again
    };
    QSPurgeProcRegister(allocating, nullptr, 100);
    memory.FailAfter(0);
    // The refused inner request makes the procedure return 0, so the outer request is not retried
    // either.
    EXPECT_EQ(QSMemAlloc(16), nullptr);
    EXPECT_EQ(calls, 1);
    QSPurgeProcUnregister(allocating, nullptr);
}

struct AvailProbe {
    CountingMemory* memory;
    uint32_t step;
    uint32_t calls;
};

// Reports success whether or not step is 0, so only the available amount can tell the caller that
// nothing was gained.
uint32_t Grows(int32_t, void* data)
{
    AvailProbe* probe = static_cast<AvailProbe*>(data);
    ++probe->calls;
    probe->memory->avail += probe->step;
    return 1;
}

TEST(MemoryTest, PurgeUntilAvailable)
{
    struct Case {
        uint32_t step, wanted, calls, growth;
    };
    const Case cases[] = {
        {0, 5000, 11, 0},       // always successful, never grows: 11 calls, 0
        {1000, 3500, 3, 3000},  // 1000 + 3 x 1000 reaches 3500 after 3 calls
        {1000, 500, 1, 1000},   // already enough after the first
    };
    for (const Case& c : cases) {
        CountingMemory memory;
        memory.avail = 1000;
        AvailProbe probe{&memory, c.step, 0};
        QSPurgeProcRegister(Grows, &probe, 100);
        // The result is the growth, not the total: in the last case 2000 - 1000 = 1000, and one
        // purge runs although 1000 already covers the 500 wanted.
        EXPECT_EQ(QSPurgeUntilAvailable(c.wanted), c.growth);
        EXPECT_EQ(probe.calls, c.calls);
        QSPurgeProcUnregister(Grows, &probe);
    }
}

TEST(MemoryTest, ByteBlocks)
{
    char bytes[12];
    memcpy(bytes, "0123456789AB", 12);
    // Source and target overlap with the target higher; a plain forward copy would smear the first
    // '0' over the whole range. The 'A' at index 10 is overwritten and the 'B' stays.
    QSMemMove(bytes + 1, bytes, 10);
    EXPECT_EQ(std::string(bytes, 12), "00123456789B");
    memcpy(bytes, "0123456789AB", 12);
    QSMemMove(bytes, bytes + 1, 10);
    EXPECT_EQ(std::string(bytes, 12), "123456789AAB");
    QSMemFill(bytes, '*', 3);
    QSMemClear(bytes + 3, 2);
    // The literal is split because "\06" would be read as one octal escape, and the length is
    // given because the text contains zeros.
    EXPECT_EQ(std::string(bytes, 6), std::string("***\0\0" "6", 6));
    QSMemCopy(bytes, "xy", 2);
    EXPECT_EQ(bytes[0], 'x');
    // n below 1 or a null pointer: nothing.
    memcpy(bytes, "0123456789AB", 12);
    QSMemFill(bytes, '*', 0);
    QSMemFill(bytes, '*', -5);
    QSMemClear(nullptr, 4);
    QSMemCopy(bytes, nullptr, 4);
    QSMemCopy(nullptr, bytes, 4);
    QSMemMove(bytes, bytes + 1, -1);
    EXPECT_EQ(std::string(bytes, 12), "0123456789AB");
}

TEST(MemoryTest, DefaultProcedures)
{
    QSResetMemProcs();
    const QSMemProcs& procs = QSDefaultMemProcs();
    void* block = procs.realloc(nullptr, nullptr, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(procs.realloc(nullptr, block, 0), nullptr);  // frees it
    // Taken after the realloc to size 0, and only the difference is checked, so earlier frees do
    // not count.
    const uint32_t before = QSDefaultFreeCount();
    for (int i = 0; i < 300; ++i)
        QSMemFree(QSMemAlloc(16));
    EXPECT_EQ(QSDefaultFreeCount() - before, 300u);
    EXPECT_GT(QSMemAvail(), 0u);
}

}  // namespace
