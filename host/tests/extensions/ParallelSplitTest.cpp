// parallel's band splits over the kit's tables: the threads of a split, the
// guards, the slots with worked calls, every slot against the host's own
// routine, and the host's operations with and without the module.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/ImageOps.h"
#include "host/RoutineTables.h"
#include "host/tests/Harness.h"
#include "host/tests/extensions/ExtensionKit.h"

namespace {

using namespace kit;

// The module started over the kit's tables with N threads.
struct Started {
    // Declared before the module so that it is destroyed after it: members go in reverse order,
    // and the module has been started over these tables.
    KitTables tables;
    std::unique_ptr<ParallelModule> module;
    // The import record is made afresh and the processor count set before the module is
    // constructed, so that nothing is left from an earlier test. The log is cleared last, which
    // leaves only calls made after the start in it.
    explicit Started(int n)
    {
        ResetBehaviour();
        Patched() = Imports();
        Patched().processors = n;
        module.reset(new ParallelModule);
        start = module->Loaded() ? module->Start(tables.List()) : -1;
        ClearLog();
    }
    // Stays -1 when the module does not load. A fatal gtest assertion cannot be used in a
    // constructor, so the answer is kept here and each test checks it for 0 before it calls a
    // slot.
    int16 start = -1;
    // Looks the slot up at the time of the call, so it gives whatever routine stands in the table
    // then, after Start the module's own where it has replaced one.
    void* Live(int table, int slot) { return tables.Table(table)[slot]; }
};

// Keeps the order of the calls it is given. Bands log in the order their threads get there, so
// sort with ByPointer first unless the rows expected are all equal.
std::vector<int32> RowsOf(const std::vector<Call>& calls, int arg)
{
    std::vector<int32> rows;
    for (const Call& c : calls)
        rows.push_back(c.args[arg]);
    return rows;
}

// Calls sorted by the pointer argument, top band first.
std::vector<Call> ByPointer(std::vector<Call> calls, int arg)
{
    // Arguments are logged as signed words. The cast compares them as addresses, otherwise a
    // buffer above 0x7FFFFFFF would sort before a lower one. Top band first holds only for a
    // pointer whose rows go down in memory; with a negative stride the order turns round.
    std::sort(calls.begin(), calls.end(), [arg](const Call& a, const Call& b) { return (uint32)a.args[arg] < (uint32)b.args[arg]; });
    return calls;
}

// A wait of zero length only polls: WAIT_TIMEOUT means the event is not signalled, and a signalled
// event or a failed wait both give false. Polling takes the signal from an auto-reset event, so
// call it only once the split is over.
bool AllEventsClear()
{
    for (HANDLE h : Patched().createdEvents)
        if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT)
            return false;
    return true;
}

// Ten rows on four threads give 10 / 4 = 2 rows a band, and the last band takes the remainder too,
// 4 rows. The barrier is set for four bands of the slot, so it counts as met only if all four are
// inside the routine together.
TEST(ParallelThreads, EveryBandRunsAtOnceTheLastOnTheCallersThread)
{
    Started s(4);
    ASSERT_EQ(s.start, 0);
    Behave().barrierTable = kFilt;
    Behave().barrierSlot = 5;
    Behave().barrierBands = 4;
    std::vector<uint8> a(64 * 10), b(64 * 10);
    CallWords(s.Live(kFilt, 5), {(uint32)a.data(), (uint32)b.data(), 10, 8, 64, 64});
    EXPECT_TRUE(BarrierMet());
    const std::vector<Call> log = ByPointer(TakeLog(), 0);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(RowsOf(log, 2), (std::vector<int32>{2, 2, 2, 4}));
    std::set<DWORD> threads;
    for (int i = 0; i < 4; ++i) {
        // Each plane moves by its own stride times the rows above the band. The last band starts
        // at row 6, byte 384, because the bands above it have two rows each, although it has four
        // itself.
        EXPECT_EQ((uint32)log[i].args[0], (uint32)a.data() + 64 * 2 * i);
        EXPECT_EQ((uint32)log[i].args[1], (uint32)b.data() + 64 * 2 * i);
        EXPECT_EQ(log[i].busy, 1);
        threads.insert(log[i].thread);
    }
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(log[3].thread, GetCurrentThreadId());
    // After the split the busy flag is down and no event is left signalled. A leftover of either
    // would carry over into the next split.
    EXPECT_EQ(s.module->Busy(), 0);
    EXPECT_TRUE(AllEventsClear());
}

// Nine rows on three threads are three rows a band, and the routine of slot 5 calls the live slot
// 6 from inside each band. Split again, those three rows would show up as nine calls of one row
// instead of three calls of three.
TEST(ParallelThreads, AWrapperCalledInABandRunsUnsplitThere)
{
    Started s(3);
    ASSERT_EQ(s.start, 0);
    Behave().nestTable = kFilt;
    Behave().nestSlot = 5;
    Behave().nestedSlot = 6;
    Behave().nestLive = s.tables.Table(kFilt);
    std::vector<uint8> a(32 * 9), b(32 * 9);
    CallWords(s.Live(kFilt, 5), {(uint32)a.data(), (uint32)b.data(), 9, 8, 32, 32});
    const std::vector<Call> log = TakeLog();
    const std::vector<Call> outer = CallsOf(log, kFilt, 5), inner = CallsOf(log, kFilt, 6);
    ASSERT_EQ(outer.size(), 3u);
    ASSERT_EQ(inner.size(), 3u);
    for (const Call& c : inner) {
        EXPECT_EQ(c.args[2], 3);   // a band's rows, not split again
        EXPECT_EQ(c.busy, 1);
        // Exactly one outer call has the same thread and the same first pointer, so the nested
        // call ran on its own band's thread with that band's rows.
        EXPECT_EQ(std::count_if(outer.begin(), outer.end(), [&](const Call& o) { return o.thread == c.thread && o.args[0] == c.args[0]; }), 1);
    }
    // The nested call must leave the flag up. If it cleared it on the way out, later calls in the
    // other bands would split while the outer split is still running.
    EXPECT_EQ(Behave().busyAfterNest, 1);
    EXPECT_EQ(s.module->Busy(), 0);
    EXPECT_TRUE(AllEventsClear());
}

// Compares the answers of core slots 1 and 11 outside a split with those given inside a band. Slot
// 1 goes from the host's answer to a fixed 1, slot 11 from 1 to 0.
TEST(ParallelThreads, CoreGuardsAnswerFromTheBusyFlag)
{
    Started s(4);
    ASSERT_EQ(s.start, 0);
    // Outside a split: slot 1 is the host's (its low byte), slot 11 answers 1 alone.
    EXPECT_EQ(CallWords(s.Live(kCore, 1), {}), 0x5Au);
    EXPECT_EQ(CallWords(s.Live(kCore, 11), {}), 1u);
    EXPECT_EQ(Behave().idleCalls, 0);
    // Each argument enters the answer with its own shift, so a dropped or swapped one changes it:
    // 7 ^ 18 ^ 44 = 57.
    EXPECT_EQ(CallWords(s.Live(kCore, 3), {7, 9, 11}), 7u ^ (9u << 1) ^ (11u << 2));
    for (int slot : {1, 11}) {
        SCOPED_TRACE(slot);
        // The answers of the nested calls are collected in the same record, and exactly four are
        // expected below, so each slot starts from a clean one.
        ResetBehaviour();
        Behave().nestTable = kFilt;
        Behave().nestSlot = 5;
        Behave().nestedSlot = slot;
        Behave().nestLive = s.tables.Table(kCore);
        std::vector<uint8> a(16 * 8), b(16 * 8);
        CallWords(s.Live(kFilt, 5), {(uint32)a.data(), (uint32)b.data(), 8, 8, 16, 16});
        const std::vector<Call> log = TakeLog();
        EXPECT_TRUE(CallsOf(log, kCore, slot).empty());   // the host is never asked in a split
        // Eight rows on four threads make four bands and so four nested answers. All are equal,
        // which makes the order in which the bands finish irrelevant.
        EXPECT_EQ(Behave().nestAnswers, std::vector<uint32>(4, slot == 1 ? 1u : 0u));
        EXPECT_EQ(Behave().idleCalls, 0);
    }
}

// Arguments 2 and 4, the 50 and the 60, fall by one for each row the pointer goes down. Band 2
// starts at row 4, so it gets the plane plus 400 bytes, 46 and 56, while the 3 and the last
// argument pass unchanged.
TEST(ParallelSlots, MemoRowOriginsGoDownAsTheBandsGoDown)
{
    Started s(4);
    ASSERT_EQ(s.start, 0);
    std::vector<uint8> plane(100 * 10);
    CallWords(s.Live(kMemo, 27), {(uint32)plane.data(), 50, 3, 60, 5, 10, 7, 100, 11, 0x11});
    const std::vector<Call> log = ByPointer(TakeLog(), 0);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(RowsOf(log, 5), (std::vector<int32>{2, 2, 2, 4}));
    EXPECT_EQ((uint32)log[2].args[0], (uint32)plane.data() + 4 * 100);
    EXPECT_EQ(log[2].args[1], 46);
    EXPECT_EQ(log[2].args[3], 56);
    EXPECT_EQ(log[2].args[2], 3);
    EXPECT_EQ(log[2].args[9], 0x11);
}

// The table holds a row, a column and a ready offset for each entry, and the offset depends on
// plane A's stride. Slot 0 makes the handle known; a later split of slot 11 recomputes the offsets
// when the stride differs from the one stored in the table.
TEST(ParallelSlots, TheKernelOffsetsFollowPlaneAsStrideOnTheCallersThread)
{
    Started s(2);
    ASSERT_EQ(s.start, 0);
    std::vector<uint8> a(40 * 8), b(40 * 8);
    // Room for four entries, one more than the table declares in use. The fourth keeps its poison
    // and shows a loop that runs too far.
    std::vector<uint8> record(sizeof(KernelOffsetTable) + 4 * sizeof(KernelOffsetEntry), 0);
    KernelOffsetTable* kernel = (KernelOffsetTable*)record.data();
    kernel->last = 2;   // entries 0 to 2
    for (int e = 0; e < 4; ++e) {
        kernel->entries[e].row = (int16)(e - 1);
        kernel->entries[e].column = (int16)(3 * e);
        kernel->entries[e].offset = 0x7A7A7A7A;   // poison
    }
    // The stored stride already says 40 while the offsets are poison. A call with stride 40 must
    // therefore leave the poison alone, which shows that the stride is compared before anything is
    // written.
    kernel->stride = 40;
    // A handle is the address of a master pointer, so this variable has to live as long as the
    // slots are called with it.
    char* master = (char*)kernel;
    const uint32 handle = (uint32)&master;
    // Before slot 0 there is no handle: the split goes on, nothing is read.
    CallWords(s.Live(kFilt, 11), {(uint32)a.data(), (uint32)b.data(), 8, 8, 41, 40});
    EXPECT_EQ(kernel->entries[0].offset, 0x7A7A7A7A);
    EXPECT_EQ(CallWords(s.Live(kFilt, 0), {0x1FF, handle, 3, 4}), 0xA5000100u);
    // The upper half of the stride argument is filled with junk. Only the low 16 bits count: taken
    // whole, the value would differ from 40 and the offsets would be rewritten.
    CallWords(s.Live(kFilt, 11), {(uint32)a.data(), (uint32)b.data(), 8, 8, 0xABCD0000u | 40, 40});
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(kernel->entries[e].offset, 0x7A7A7A7A);   // same stride: kept
    // Rows going up: plane A's first row is its buffer's last.
    CallWords(s.Live(kFilt, 11), {(uint32)(a.data() + 24 * 7), (uint32)b.data(), 8, 8, 0xFFFF0000u | (uint16)-24, 40});
    // With stride -24 the offsets are row x stride + column: entry 0 gives -1 x -24 + 0 = 24,
    // entry 1 gives 3, entry 2 gives -24 + 6 = -18.
    EXPECT_EQ(kernel->stride, -24);
    for (int e = 0; e < 3; ++e)
        EXPECT_EQ(kernel->entries[e].offset, (e - 1) * -24 + 3 * e);
    EXPECT_EQ(kernel->entries[3].offset, 0x7A7A7A7A);   // n + 1 entries only
    const std::vector<Call> log = TakeLog();
    EXPECT_EQ(CallsOf(log, kFilt, 11).size(), 6u);   // three calls, two bands each
    EXPECT_EQ(CallsOf(log, kFilt, 0).size(), 1u);
}

// Bands that run at once cannot share one scratch buffer. On four threads the three worker bands
// get areas of their own and the band on the caller's thread keeps the caller's; on eight the call
// goes through whole.
TEST(ParallelSlots, Slot31GivesEachWorkerBandAScratchAreaUpToFourThreads)
{
    for (int n : {4, 8}) {
        SCOPED_TRACE(n);
        Started s(n);
        ASSERT_EQ(s.start, 0);
        std::vector<uint8> a(16 * 40), b(16 * 40), scratch(8192);
        CallWords(s.Live(kFilt, 31), {(uint32)a.data(), (uint32)b.data(), 40, 8, 16, 16, 3, (uint32)scratch.data()});
        const std::vector<Call> log = ByPointer(TakeLog(), 0);
        if (n == 8) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ((uint32)log[0].args[7], (uint32)scratch.data());
            continue;
        }
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ((uint32)log[3].args[7], (uint32)scratch.data());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE((uint32)log[i].args[7], (uint32)scratch.data());
            if (i > 0) {
                // The worker areas lie one after another in band order, 8192 bytes apart, the same
                // size as the caller's scratch buffer, so that no band can reach into its
                // neighbour's.
                EXPECT_EQ((uint32)log[i].args[7] - (uint32)log[i - 1].args[7], 8192u);
            }
        }
    }
}

// The count is 16 bits and unsigned. Read as signed, 40000 would be -25536 and nothing would be
// split; read as 32 bits, the junk 0x5555 above it would count. One entry is one byte, so band 1
// starts 20000 bytes in.
TEST(ParallelSlots, AnUnsignedCountAbove32767SplitsAsUnsigned)
{
    Started s(2);
    ASSERT_EQ(s.start, 0);
    std::vector<uint8> entries(40000);
    CallWords(s.Live(kFilt, 43), {(uint32)entries.data(), 0x55550000u | 40000});
    const std::vector<Call> log = ByPointer(TakeLog(), 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(RowsOf(log, 1), (std::vector<int32>{20000, 20000}));
    EXPECT_EQ((uint32)log[1].args[0], (uint32)entries.data() + 20000);
}

// The module does not call the host's slot 38 or 41. It runs slot 29 whole, then core slot 8, then
// slot 37 or 40 in bands: five calls on three threads, 1 + 1 + 3.
TEST(ParallelSlots, Slots38And41ChainTwoHostStepsThenASplitOne)
{
    for (int slot : {38, 41}) {
        SCOPED_TRACE(slot);
        const int last = slot == 38 ? 37 : 40;
        Started s(3);
        ASSERT_EQ(s.start, 0);
        std::vector<uint8> a(16 * 12), b(16 * 12);
        const std::vector<uint32> words = {(uint32)a.data(), (uint32)b.data(), 12, 8, 16, 16};
        CallWords(s.Live(kFilt, slot), words);
        std::vector<Call> log = TakeLog();
        ASSERT_EQ(log.size(), 5u);
        // The log is read unsorted here because the first two steps run one after the other before
        // the bands start, so their places in it are fixed.
        EXPECT_EQ(log[0].slot, 29);
        EXPECT_EQ(log[0].args[2], 12);
        EXPECT_EQ(log[1].table, kCore);
        EXPECT_EQ(log[1].slot, 8);
        EXPECT_EQ(RowsOf(CallsOf(log, kFilt, last), 2), (std::vector<int32>{4, 4, 4}));
        EXPECT_TRUE(CallsOf(log, kFilt, slot).empty());
        // While busy: all three steps, the last one whole.
        ResetBehaviour();
        Behave().nestTable = kFilt;
        Behave().nestSlot = 5;
        Behave().nestedSlot = slot;
        Behave().nestLive = s.tables.Table(kFilt);
        CallWords(s.Live(kFilt, 5), words);
        log = TakeLog();
        // Called inside a band, the chain runs once for each of the three bands, each with the
        // four rows of its band. The last step is therefore seen three times again, this time
        // without a split of its own.
        EXPECT_EQ(CallsOf(log, kFilt, 29).size(), 3u);
        EXPECT_EQ(CallsOf(log, kCore, 8).size(), 3u);
        EXPECT_EQ(RowsOf(CallsOf(log, kFilt, last), 2), (std::vector<int32>{4, 4, 4}));
    }
}

TEST(ParallelSlots, PaintingBandsAreStripsOfTheArea)
{
    {
        // No plane pointer, fewer rows than bands: unsplit.
        Started four(4);
        ASSERT_EQ(four.start, 0);
        CallWords(four.Live(kPntg, 20), {1, 2, 3, 50, 5, 3, 7, 8});
        EXPECT_EQ(TakeLog().size(), 1u);
    }
    Started s(2);
    ASSERT_EQ(s.start, 0);
    std::vector<uint8> planes[4];
    for (std::vector<uint8>& p : planes)
        p.resize(24 * 9);
    CallWords(s.Live(kPntg, 22), {1, 100, 2, 9, 3, (uint32)planes[0].data(), (uint32)planes[1].data(),
                                  (uint32)planes[2].data(), (uint32)planes[3].data(), 24});
    // Sorted by argument 6, the first of the four plane pointers, since the first argument is the
    // same for both bands.
    const std::vector<Call> log = ByPointer(TakeLog(), 5);
    ASSERT_EQ(log.size(), 2u);
    // Nine rows on two threads are 4 and 5. The top coordinate moves with the band, from 100 to
    // 104, and all four plane pointers go down the same four rows of 24 bytes.
    EXPECT_EQ(log[0].args[1], 100);
    EXPECT_EQ(log[0].args[3], 4);
    EXPECT_EQ(log[1].args[1], 104);
    EXPECT_EQ(log[1].args[3], 5);
    EXPECT_EQ(log[1].thread, GetCurrentThreadId());
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ((uint32)log[1].args[5 + p], (uint32)planes[p].data() + 4 * 24);
}

// Every band but the last is a multiple of 8 units, and the last takes what remains, which may be
// any number.
TEST(ParallelSlots, Slot26SplitsInMultiplesOf8)
{
    struct Case {
        int n, units;
        std::vector<int32> bands;
    };
    // With 20 units on two threads the first band takes 8 and the last 12; 100 on three gives 32,
    // 32 and 36. Eight on two leave nothing for the last band once the first has its 8, and 20 on
    // four cannot fill three bands of 8, so both go through whole.
    const Case cases[] = {{2, 8, {8}}, {4, 20, {20}}, {2, 20, {8, 12}}, {2, 9, {8, 1}}, {3, 100, {32, 32, 36}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " threads, " << c.units << " units");
        Started s(c.n);
        ASSERT_EQ(s.start, 0);
        std::vector<uint8> units(200);
        CallWords(s.Live(kSele, 26), {(uint32)units.data(), 5, (uint32)c.units, 77});
        const std::vector<Call> log = ByPointer(TakeLog(), 0);
        EXPECT_EQ(RowsOf(log, 2), c.bands);
        // A call that went through whole has no second band to look at. One unit is one byte, so
        // band 1 starts as many bytes in as band 0 has units.
        if (log.size() > 1) {
            EXPECT_EQ((uint32)log[1].args[0], (uint32)units.data() + c.bands[0]);
        }
    }
}

// ---- the split histogram ----------------------------------------------------------

struct HistogramCase {
    const char* name;
    int n, rows, columns;
    bool mask;
    int weight;   // -1: random weights
    // Used as a flag: when not 0, the next global allocation after the start is refused, and the
    // split has to fall back on the host's routine.
    int failGlobal;
};

// Slot 0 is given the histogram's address and slot 2 counts into it, so slot 0 comes first on
// either side. Both histograms start from the same random numbers, because counting adds to what
// is there: a split that cleared or overwrote the bins would differ.
TEST(ParallelHistogram, SplitCountsEqualTheHostsCountIntoAFilledHistogram)
{
    const HistogramCase cases[] = {
        {"N 4, 100 rows", 4, 100, 37, false, -1, 0}, {"with a mask", 4, 100, 37, true, -1, 0},
        {"weight 0", 3, 20, 9, false, 0, 0},          {"allocation refused", 4, 100, 37, true, -1, 1},
        {"fewer rows than threads", 8, 5, 37, true, -1, 0},
    };
    for (const HistogramCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The two strides are wider than the columns by different amounts, 3 and 5, so a band that
        // steps by the columns or by the other stride reads the wrong rows.
        const int stride = c.columns + 3, maskStride = c.columns + 5, threshold = 130;
        std::mt19937 random(c.rows * 7 + c.columns);
        std::vector<uint8> planes[4], mask((size_t)maskStride * c.rows);
        for (std::vector<uint8>& p : planes) {
            p.resize((size_t)stride * c.rows);
            for (uint8& v : p)
                v = (uint8)random();
        }
        if (c.weight >= 0)
            std::fill(planes[3].begin(), planes[3].end(), (uint8)c.weight);
        // The mask bytes are 129, 130 or 131 around a threshold of 130, so a comparison off by
        // one, or the wrong way round for equal values, changes the counts.
        for (uint8& m : mask)   // the threshold and one above it, among others
            m = (uint8)(threshold - 1 + random() % 3);
        std::vector<uint32> expected(1536), got(1536);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = got[i] = (uint32)random() % 1000;
        const std::vector<uint32> filled = expected;
        const std::vector<uint32> words = {(uint32)planes[0].data(), (uint32)planes[1].data(), (uint32)planes[2].data(),
                                           (uint32)planes[3].data(), c.mask ? (uint32)mask.data() : 0u,
                                           (uint32)c.rows, (uint32)c.columns, (uint32)stride, (uint32)maskStride,
                                           (uint32)threshold};
        Started s(c.n);
        ASSERT_EQ(s.start, 0);
        // The kit's routine is called directly for the expected counts. The live slot 0 below then
        // names the other histogram, so the order of the two pairs of calls matters.
        CallWords(KitRoutine(kSele, 0), {(uint32)expected.data()});
        CallWords(KitRoutine(kSele, 2), words);
        // The number is taken from the counter as it stands after the start, so the refusal falls
        // on the split's own allocation and not on one the start needed.
        Patched().failGlobalAt = c.failGlobal ? Patched().globals + 1 : 0;
        ClearLog();
        CallWords(s.Live(kSele, 0), {(uint32)got.data()});
        CallWords(s.Live(kSele, 2), Dirty(*SignatureOf(kSele, 2), words, 5));
        EXPECT_EQ(got, expected);
        const std::vector<Call> log = CallsOf(TakeLog(), kSele, 2);
        // The module's bands do the counting without the host's routine, so a split leaves no call
        // in the log. A refused allocation, or five rows on eight threads, leaves exactly one
        // whole call.
        EXPECT_EQ(log.size(), c.failGlobal || c.rows < c.n ? 1u : 0u);   // the bands count themselves
        if (c.weight == 0) {
            uint32 counted = 0;
            for (int a = 0; a < 6; ++a)
                for (int v = 0; v < 256; ++v) {
                    // With weight 0 a pixel's value no longer matters: the first three arrays may
                    // change only at bin 0 and the last three only at bin 128. Bin 0 of the first
                    // array grows by one for each pixel, 20 x 9 = 180.
                    if (v != (a < 3 ? 0 : 128)) {
                        EXPECT_EQ(got[a * 256 + v], filled[a * 256 + v]);
                    }
                }
            counted = got[0] - filled[0];
            EXPECT_EQ(counted, (uint32)(c.rows * c.columns));
        }
    }
}

// ---- every slot against the host's routine -------------------------------------

// One call's arguments and buffers, made twice from the same seed.
struct Fixture {
    std::vector<uint32> words;
    std::vector<std::vector<uint8>> buffers;
    // One flag for each buffer, not for each argument: an argument that is no pointer, or a null
    // one, has no entry here. False only for scratch, whose contents may differ between a split
    // call and a whole one.
    std::vector<bool> compared;

    // Works in three passes: mark what each argument is used for, draw values that suit the use,
    // then size the buffers from those values. Two fixtures of one seed match because each draw
    // depends only on the signature, the rows and earlier draws, never on an address.
    Fixture(const Signature& s, int32 rows, uint32 seed)
    {
        std::mt19937 random(seed);
        const int n = (int)s.args.size();
        words.assign(n, 0);
        std::vector<bool> factor(n, false), stride(n, false), even(n, false);
        // The references j, k and third count arguments from 1, with third 0 for none, while
        // countArg counts from 0. A value used by a pointer must be kept small or even, so the
        // marks are set before any value is drawn.
        for (const Argument& a : s.args) {
            if (a.role == kProduct) {
                factor[a.j - 1] = factor[a.k - 1] = true;
                if (a.third)
                    factor[a.third - 1] = true;
            }
            else if (a.role == kStride16 || a.role == kStride32)
                stride[a.k - 1] = true;
            else if (a.role == kHalves)
                even[a.k - 1] = true;
        }
        // The order of the tests decides when an argument has two uses: the row count wins, then
        // factor, even and stride. Factors are 2 to 5, even values 4 to 18, strides 4 to 24 in
        // steps of 4 and negative in about a third of the draws.
        for (int i = 0; i < n; ++i) {
            const Role r = s.args[i].role;
            if (i == s.countArg)
                words[i] = (uint32)rows;
            else if (factor[i])
                words[i] = 2 + random() % 4;
            else if (even[i])
                words[i] = 4 + 2 * (random() % 8);
            else if (stride[i])
                words[i] = (uint32)((int32)(4 + 4 * (random() % 6)) * (random() % 3 == 0 ? -1 : 1));
            else if (r == kRowUp || r == kRowDown)
                words[i] = (uint32)(int32)(random() % 2001) - 1000;
            else
                words[i] = random();
        }
        // Each pointer its own buffer: 64 canary bytes, the rows, 64 more.
        for (int i = 0; i < n; ++i) {
            const Argument& a = s.args[i];
            int32 step = 0;
            int bytes = 4;
            // step is the signed distance in bytes from one row to the next, and bytes is the room
            // added past it. Roles that are no pointer leave the loop by default and keep the
            // value drawn above.
            switch (a.role) {
            case kStride16: step = (int16)words[a.k - 1] * a.scale; break;
            case kStride32: step = (int32)words[a.k - 1] * a.scale; break;
            case kProduct:
                step = (int32)words[a.j - 1] * (int32)words[a.k - 1] * (a.third ? (int32)words[a.third - 1] : 1) * a.scale;
                break;
            case kHalves: step = (int32)words[a.k - 1], bytes = 2; break;
            case kEntries: step = a.k, bytes = a.k; break;
            case kScratch: step = 0, bytes = 8192; break;
            default: continue;
            }
            if (a.nullable && random() % 2) {   // the null a band must keep
                words[i] = 0;
                continue;
            }
            // At least one row is allowed for, so a call with 0 rows still gets a real buffer.
            // With step -24, 9 rows and 4 bytes the span is 220 and the pointer sits at 64 + 192 =
            // 256; the ninth row then starts at 64, just after the leading canary.
            const int32 span = std::abs(step) * std::max(rows, 1) + bytes;
            std::vector<uint8> buffer((size_t)span + 128);
            for (uint8& v : buffer)
                v = (uint8)random();
            uint8* first = buffer.data() + 64 + (step < 0 ? (size_t)(-step) * (std::max(rows, 1) - 1) : 0);
            buffers.push_back(std::move(buffer));
            compared.push_back(a.role != kScratch);
            words[i] = (uint32)first;
            // words of the later buffers point into vectors that keep their storage
        }
    }
};

// Both sides are made from one seed; pointers differ, bytes must not.
void CompareSlot(Started& s, const Signature& sig, int32 rows, uint32 seed, int n)
{
    SCOPED_TRACE(testing::Message() << Tables()[sig.table].name << " " << sig.slot << ", " << rows << " rows, N " << n);
    // Two sets of buffers, one for the host's routine and one for the live slot, so that neither
    // call sees what the other has written.
    Fixture host(sig, rows, seed), split(sig, rows, seed);
    const std::vector<uint32> hostWords = Dirty(sig, host.words, seed), splitWords = Dirty(sig, split.words, seed);
    uint32 expected = 0;
    // The live slots 38 and 41 are a chain of three steps, so the expected bytes come from the
    // same three host routines in the same order. No answer is taken from them, which leaves
    // expected at 0 and explains the exception in the last check.
    if (sig.table == kFilt && (sig.slot == 38 || sig.slot == 41)) {
        CallWords(KitRoutine(kFilt, 29), hostWords);
        CallWords(KitRoutine(kCore, 8), {});
        CallWords(KitRoutine(kFilt, sig.slot == 38 ? 37 : 40), hostWords);
    } else
        expected = CallWords(KitRoutine(sig.table, sig.slot), hostWords);
    const uint32 answer = CallWords(s.Live(sig.table, sig.slot), splitWords);
    // Whole buffers are compared, canaries included, so a band that writes before the first row or
    // after the last one shows as well as a wrong value.
    for (size_t b = 0; b < host.buffers.size(); ++b) {
        if (host.compared[b]) {
            EXPECT_TRUE(host.buffers[b] == split.buffers[b]) << "buffer " << b;
        }
    }
    if (rows < n && !(sig.table == kFilt && (sig.slot == 38 || sig.slot == 41))) {
        EXPECT_EQ(answer, expected);   // unsplit: the host's answer passed on
    }
}

// One module serves all slots for a thread count, so state left by one slot's split would show in
// the next.
TEST(ParallelEquality, EverySlotGivesTheHostsBytes)
{
    for (int n : {2, 3, 4, 7, 8, 16}) {
        Started s(n);
        ASSERT_EQ(s.start, 0);
        // Taken after the start, whose own allocations are allowed. Every split between here and
        // the end of the loop must leave both counters as they are.
        const LONG buffers = Patched().buffers, globals = Patched().globals;
        for (const Signature& sig : SplitSignatures()) {
            if ((sig.table == kSele && sig.slot == 2) || sig.special != kArguments)
                continue;   // counts itself, a record, no rows: tests of their own
            if (std::find(ReplacedSlots(sig.table).begin(), ReplacedSlots(sig.table).end(), sig.slot) ==
                ReplacedSlots(sig.table).end())
                continue;
            const Role count = sig.args[sig.countArg].role;
            // The counts lie around the thread count, where the split changes: n - 1 rows go
            // through whole, n give one row a band, and 2n - 1 leave n rows to the last band, as 7
            // on four threads gives 1, 1, 1 and 4.
            std::vector<int32> rows = {0, 1, n - 1, n, n + 1, 2 * n - 1, 10, 1000};
            // 40000 does not fit a signed 16-bit count, so slots that take one are left out of it.
            if (count != kRows16)
                rows.push_back(40000);
            for (int32 r : rows)
                CompareSlot(s, sig, r, (uint32)(sig.slot * 7919 + r * 31 + n), n);
            ClearLog();
        }
        EXPECT_EQ(Patched().buffers, buffers);   // no allocation per split
        EXPECT_EQ(Patched().globals, globals);
        // Stops after the first thread count that fails, since the higher ones would mostly repeat
        // the same messages.
        if (HasFailure())
            return;
    }
}

// ---- blnd, rsmp, disp and rast -----------------------------------------------------

// One call of a live slot; its log sorted by a pointer argument, top band first.
std::vector<Call> Split(Started& s, int table, int slot, const std::vector<uint32>& words, int pointerArg)
{
    // Clears the log first and keeps only the calls of the slot asked for, so the result is one
    // entry for each band, or a single one for a whole call.
    ClearLog();
    CallWords(s.Live(table, slot), words);
    return ByPointer(CallsOf(TakeLog(), table, slot), pointerArg);
}

uint32 Address(const std::vector<uint8>& v) { return (uint32)v.data(); }

TEST(ParallelPixelSlots, BandsAndPointersOfWorkedCalls)
{
    // A megabyte each, so the longest case, 100000 entries of 4 bytes, stays inside its buffer
    // with every band's offset.
    std::vector<uint8> a(1 << 20), b(1 << 20), c(1 << 20), d(1 << 20), e(1 << 20);
    const uint32 A = Address(a), B = Address(b), C = Address(c), D = Address(d), E = Address(e);
    struct Case {
        const char* name;
        int n, table, slot;
        std::vector<uint32> words;
        int rowsArg;
        std::vector<int32> rows;                 // per band, top first
        // Each inner vector is a pair: the argument's index from 0 and the value it must have in
        // band 1. Arguments that a case does not name are not checked.
        std::vector<std::vector<uint32>> band1;   // band 1's value of (argument from 0, value)
        // Normally the first argument. With disp 8 and multiple 0 the first pointer does not move
        // from band to band, so that case orders by the second one.
        int orderArg = 0;                          // the pointer that orders the bands
    };
    // Bands rounded to a multiple are rounded down and the last takes the rest: 30 rows on 4 are
    // 7, cut to 4, so 4, 4, 4 and 18; 12 on 4 are 3, cut to 0, so whole. A 16-bit count must also
    // hold the band: 80000 on 2 would be 40000, above 32767, while 30000 fits.
    const Case cases[] = {
        {"blnd 2, 10 rows on 4", 4, kBlnd, 2, {A, B, C, 10, 5, 16, 32, 8}, 3, {2, 2, 2, 4},
         {{0, A + 2 * 16}, {1, B + 2 * 32}, {2, C + 2 * 8}}},
        {"blnd 2, 3 rows on 4: whole", 4, kBlnd, 2, {A, B, C, 3, 5, 16, 32, 8}, 3, {3}, {}},
        {"blnd 100: the null fourth pointer stays null", 2, kBlnd, 100,
         {A, B, C, 0, D, 9, 1, 40, 20, 7, 8, 2}, 5, {4, 5}, {{0, A + 4 * 40}, {2, C + 4 * 40}, {3, 0}, {4, D + 80}}},
        {"blnd 114, 80000 rows on 2: the band would pass 16 bits", 2, kBlnd, 114, {A, B, C, 80000, 3, 2, 2, 1}, 3,
         {80000}, {}},
        {"blnd 114, 60000 rows on 2", 2, kBlnd, 114, {A, B, C, 60000, 3, 2, 2, 1}, 3, {30000, 30000},
         {{0, A + 60000}, {1, B + 60000}, {2, C + 30000}}},
        {"rsmp 3, 30 rows on 4: multiples of 4", 4, kRsmp, 3, {A, B, 5, 30, 6, 7, 8, 9}, 3, {4, 4, 4, 18},
         {{0, A + 4}, {1, B + 4}}},
        {"rsmp 3, 12 rows on 4: whole", 4, kRsmp, 3, {A, B, 5, 12, 6, 7, 8, 9}, 3, {12}, {}},
        {"rsmp 9, 10 rows on 2: 32-byte entries", 2, kRsmp, 9, {A, B, 10, 3, 4, C, 5, 6, 7}, 2, {5, 5},
         {{0, A + 5 * 5}, {1, B + 5 * 6}, {5, C + 160}}},
        {"rsmp 10: elements of 4 bytes", 2, kRsmp, 10, {A, B, C, 8, 6, 20, 1, 3, 3, 4, 5, 6}, 3, {4, 4},
         {{0, A + 4 * 6 * 4}, {1, B + 4 * 20}, {2, C + 4 * 3}}},
        {"disp 8, 21 rows on 2, multiple 4", 2, kDisp, 8, {A, B, 21, 3, 4, 1}, 2, {8, 13}, {{0, A + 32}, {1, B + 8 * 3 * 4}}},
        {"disp 8, 6 rows on 2, multiple 4: whole", 2, kDisp, 8, {A, B, 6, 3, 4, 1}, 2, {6}, {}},
        {"disp 8, multiple 0 leaves the band", 2, kDisp, 8, {A, B, 21, 3, 0, 1}, 2, {10, 11}, {{1, B + 10 * 3 * 4}}, 1},
        {"disp 4, argument 6 = 1: whole", 2, kDisp, 4, {A, B, 20, 1, 2, 1, 9}, 2, {20}, {}},
        {"disp 7, the same arguments: split", 2, kDisp, 7, {A, B, 20, 1, 2, 1, 9}, 2, {10, 10}, {{0, A + 20}}},
        {"disp 4, argument 6 = 2", 2, kDisp, 4, {A, B, 20, 1, 2, 2, 9}, 2, {10, 10}, {}},
        {"disp 24, 40 rows on 4 from row 100", 4, kDisp, 24, {A, 40, 1, 100, 2, 3, 4, 5}, 1, {10, 10, 10, 10},
         {{3, 110}, {0, A + 10 * 1 * 4}}},
        {"disp 23, 100000 entries on 3", 3, kDisp, 23, {A, 100000, 7}, 1, {33333, 33333, 33334}, {{0, A + 133332}}},
        {"disp 28: a pointer by the square of argument 5", 2, kDisp, 28, {A, B, 6, 2, 3}, 2, {3, 3},
         {{0, A + 3 * 2 * 4}, {1, B + 3 * 2 * 3 * 3 * 4}}},
        {"rast 0, 9 rows on 2", 2, kRast, 0, {A, B, 9, 7, 3, 4, 1, 100}, 2, {4, 5}, {{0, A + 1200}, {1, B + 4 * 4}}},
        {"rast 2: the null third pointer stays null", 2, kRast, 2, {A, B, 0, 9, 7, 3, 4, 5, 1, 100}, 3, {4, 5},
         {{0, A + 4 * 3 * 100}, {1, B + 4 * 4}, {2, 0}}},
        {"rast 2 with a third pointer", 2, kRast, 2, {A, B, E, 9, 7, 3, 4, 5, 1, 100}, 3, {4, 5}, {{2, E + 4 * 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature is dereferenced below, so a case that names an unknown slot must end the
        // test here.
        ASSERT_NE(SignatureOf(c.table, c.slot), nullptr);
        Started s(c.n);
        ASSERT_EQ(s.start, 0);
        const Signature& sig = *SignatureOf(c.table, c.slot);
        const std::vector<Call> log = Split(s, c.table, c.slot, Dirty(sig, c.words, c.slot), c.orderArg);
        EXPECT_EQ(RowsOf(log, c.rowsArg), c.rows);
        if (log.size() > 1) {
            for (const std::vector<uint32>& v : c.band1)
                EXPECT_EQ((uint32)log[1].args[v[0]], v[1]) << "argument " << v[0] + 1;
            EXPECT_EQ(log.back().thread, GetCurrentThreadId());
        }
    }
}

// Several slots have the same argument layout and may go through one splitter. Both bands must
// reach the routine of the slot that was called, not that of another one with the same layout.
TEST(ParallelPixelSlots, SharedSplittersCallTheirOwnSlotsRoutine)
{
    Started s(2);
    ASSERT_EQ(s.start, 0);
    std::vector<uint8> a(4096), b(4096);
    for (const auto& pair : std::vector<std::pair<int, int>>{{kRast, 3}, {kRast, 0}, {kBlnd, 115}, {kDisp, 25}}) {
        ClearLog();
        const Signature& sig = *SignatureOf(pair.first, pair.second);
        // All arguments start as 1, so strides and factors stay small and eight rows remain well
        // inside the 4096 bytes.
        std::vector<uint32> words(sig.args.size(), 1);
        for (size_t i = 0; i < sig.args.size(); ++i)
            if (sig.args[i].role == kStride16 || sig.args[i].role == kStride32 || sig.args[i].role == kProduct)
                words[i] = i == 0 ? Address(a) : Address(b);
        words[sig.countArg] = 8;
        CallWords(s.Live(pair.first, pair.second), words);
        const std::vector<Call> log = TakeLog();
        ASSERT_EQ(log.size(), 2u);
        for (const Call& c : log)
            EXPECT_EQ(std::make_pair(c.table, c.slot), pair);
    }
}

// A blend record with its areas in buffers; A and B 16-bit where wide.
struct RecordFixture {
    // The record holds pointers into the areas beside it, so a copied fixture would still point
    // into the original's buffers. Make a second one from the same seed instead.
    std::vector<uint8> record;
    std::vector<std::vector<uint8>> areas;
    RecordFixture(Special kind, int32 rows, const int32 strides[3], const bool present[3], uint32 seed)
        : record(64), areas(3)
    {
        std::mt19937 random(seed);
        // Random bytes fill the record before the known fields are set, so a band's copy that
        // drops or alters one of the other fields has something to get wrong.
        for (uint8& v : record)
            v = (uint8)random();
        // The same struct is used to fill both kinds of record, so the rows, strides and areas
        // must lie at the same places in BlendRecord and BlendRecord16.
        BlendRecord& r = *(BlendRecord*)record.data();
        r.rows = (int16)rows;
        uint8** pointers[3] = {&r.areaA, &r.areaB, &r.areaC};
        int32* strideFields[3] = {&r.strideA, &r.strideB, &r.strideC};
        for (int i = 0; i < 3; ++i) {
            *strideFields[i] = strides[i];
            *pointers[i] = nullptr;
            // An absent area keeps its stride in the record. A band must not add its offset to the
            // null pointer, which would turn it into a wild address.
            if (!present[i])
                continue;
            const int32 step = std::abs(strides[i]);
            // Laid out as in Fixture: 64 canary bytes, the rows and 64 more. A negative stride
            // puts the pointer at the last row in memory.
            areas[i].resize((size_t)step * std::max(rows, 1) + 4 + 128);
            for (uint8& v : areas[i])
                v = (uint8)random();
            *pointers[i] = areas[i].data() + 64 + (strides[i] < 0 ? (size_t)step * (std::max(rows, 1) - 1) : 0);
        }
        (void)kind;
    }
};

TEST(ParallelPixelSlots, RecordBandsGetTheirOwnCopiesAndTheCallersRecordIsOnlyRead)
{
    {
        Started s(2);
        ASSERT_EQ(s.start, 0);
        // BlendRecord: area C null in every copy, A and B by their own strides.
        const int32 strides[3] = {40, -24, 8};
        const bool present[3] = {true, true, false};
        RecordFixture f(kRecord8, 9, strides, present, 77);
        // A snapshot of the caller's record. The bands run at once, so the split may not move the
        // pointers in the record itself; it has to come out byte for byte the same.
        const std::vector<uint8> before = f.record;
        const BlendRecord& r = *(const BlendRecord*)f.record.data();
        const std::vector<Call> log = Split(s, kBlnd, 80, {(uint32)f.record.data()}, 1);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(f.record, before);
        // The kit logs the fields of a record call as arguments: the record's address first, then
        // the three areas, then the rows.
        EXPECT_EQ(RowsOf(log, 4), (std::vector<int32>{4, 5}));
        EXPECT_EQ((uint32)log[1].args[1], (uint32)r.areaA + 4 * 40);
        EXPECT_EQ((uint32)log[1].args[2], (uint32)r.areaB - 4 * 24);   // rows going up
        for (const Call& c : log) {
            EXPECT_EQ(c.args[3], 0) << "area C";
            EXPECT_NE((uint32)c.args[0], (uint32)f.record.data());   // a copy, not the caller's record
        }
    }
    {
        // BlendRecord16, stride A 7: band 1 of 3-row bands starts 20 bytes (10 samples) in.
        Started three(3);
        ASSERT_EQ(three.start, 0);
        const int32 strides[3] = {7, 12, 5};
        const bool present[3] = {true, true, true};
        RecordFixture f(kRecord16, 9, strides, present, 78);
        const BlendRecord16& r = *(const BlendRecord16*)f.record.data();
        const std::vector<uint8> before = f.record;
        const std::vector<Call> log = Split(three, kBlnd, 116, {(uint32)f.record.data()}, 1);
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(f.record, before);
        EXPECT_EQ(RowsOf(log, 4), (std::vector<int32>{3, 3, 3}));
        // Three rows of stride 7 are 21 bytes, and area A holds 16-bit samples, so the offset is
        // cut to the even 20. Area C is 8-bit and keeps its odd 15.
        EXPECT_EQ((uint32)log[1].args[1], (uint32)r.areaA + 20);
        EXPECT_EQ((uint32)log[1].args[2], (uint32)r.areaB + 36);
        EXPECT_EQ((uint32)log[1].args[3], (uint32)r.areaC + 3 * 5);
        // Six rows are 42 bytes, already even. The cut is made on each band's whole offset; adding
        // up the cut offsets of the bands would give 40.
        EXPECT_EQ((uint32)log[2].args[1], (uint32)r.areaA + 42);
    }
    {
        // Fewer rows than bands: the caller's record itself, once.
        Started s(2);
        ASSERT_EQ(s.start, 0);
        const int32 strides[3] = {4, 4, 4};
        const bool present[3] = {true, true, true};
        RecordFixture f(kRecord8, 1, strides, present, 79);
        const std::vector<Call> log = Split(s, kBlnd, 111, {(uint32)f.record.data()}, 1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ((uint32)log[0].args[0], (uint32)f.record.data());
    }
}

// The counterpart of EverySlotGivesTheHostsBytes for slots whose only argument is a record. Areas
// are compared with their canaries, and an absent one is an empty vector on both sides.
TEST(ParallelEquality, EveryRecordSlotGivesTheHostsBytes)
{
    for (int n : {2, 3, 8}) {
        Started s(n);
        ASSERT_EQ(s.start, 0);
        for (const Signature& sig : SplitSignatures()) {
            if (sig.special != kRecord8 && sig.special != kRecord16)
                continue;
            for (int32 rows : {0, 1, n - 1, n, n + 1, 10, 300}) {
                const uint32 seed = (uint32)(sig.slot * 131 + rows * 7 + n);
                std::mt19937 random(seed);
                int32 strides[3];
                bool present[3];
                for (int i = 0; i < 3; ++i) {
                    // Always even, from 4 to 42 bytes either way, so the 16-bit areas of the wide
                    // records stay aligned on every row.
                    strides[i] = (int32)(2 * (2 + random() % 20)) * (random() % 3 == 0 ? -1 : 1);
                    present[i] = random() % 4 != 0;
                }
                SCOPED_TRACE(testing::Message() << "blnd " << sig.slot << ", " << rows << " rows, N " << n);
                RecordFixture host(sig.special, rows, strides, present, seed), split(sig.special, rows, strides, present, seed);
                const std::vector<uint8> record = split.record;
                const uint32 expected = CallWords(KitRoutine(kBlnd, sig.slot), {(uint32)host.record.data()});
                const uint32 answer = CallWords(s.Live(kBlnd, sig.slot), {(uint32)split.record.data()});
                for (int i = 0; i < 3; ++i)
                    EXPECT_TRUE(host.areas[i] == split.areas[i]) << "area " << i;
                EXPECT_EQ(split.record, record);
                // Only a call that went through whole has a single host answer to pass on, so the
                // answer is compared for fewer rows than threads only.
                if (rows < n) {
                    EXPECT_EQ(answer, expected);
                }
            }
        }
        if (HasFailure())
            return;
    }
}

// The multiply tables as the resampler wants them: bias in entry 0 only,
// weight r + k x n of entry r, 32-bit values that wrap.
std::vector<uint32> MultiplyModel(const std::vector<int16>& weights, int n)
{
    // Each of the n entries has 32 tables of 256 words, 8192 words in all. A negative n is raised
    // to 0 first, because the cast to size_t would turn it into a huge size.
    std::vector<uint32> tables((size_t)std::max(n, 0) * 32 * 256);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < 32; ++k)
            for (int v = 0; v < 256; ++v)
                tables[((size_t)r * 32 + k) * 256 + v] =
                    (r == 0 ? 32768u : 0u) + (uint32)v * 4u * (uint32)(int32)weights[r + k * n];
    return tables;
}

// The module fills the tables itself and splits the work by entries: 3 entries on 4 threads are
// done whole, 37 on 8 in bands. Every word is compared with MultiplyModel, and some are checked
// against plain numbers as well.
TEST(ParallelPixelSlots, Rsmp4BuildsTheMultiplyTablesWithoutTheHost)
{
    struct Case {
        const char* name;
        int n, threads;
        int pattern;   // 0: weights[0] = 16384 alone; 1: random; 2: weight -1 at entry 1, table 2
    };
    const Case cases[] = {
        {"n 3, one weight, whole on 4 threads", 3, 4, 0}, {"n 3, one weight, on 2", 3, 2, 0},
        {"n 5 on 2", 5, 2, 1},  {"n 37 on 8", 37, 8, 1}, {"a weight of -1", 4, 2, 2},
        {"n 0 builds nothing", 0, 2, 1}, {"n -3 builds nothing", -3, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Started s(c.threads);
        ASSERT_EQ(s.start, 0);
        const int count = std::max(c.n, 0);
        // At least 32 weights even when n is 0 or negative, so the slot still gets a real pointer.
        std::vector<int16> weights((size_t)std::max(count, 1) * 32, 0);
        std::mt19937 random(c.n * 3 + c.threads);
        if (c.pattern == 0)
            weights[0] = 16384;
        else if (c.pattern == 1)
            for (int16& w : weights)
                w = (int16)random();
        else
            weights[1 + 2 * c.n] = -1;
        const uint32 poison = 0xC0FFEE00u;
        // 256 words of poison follow the tables and must survive. When n is 0 or negative they are
        // all there is, so a single write would show.
        std::vector<uint32> tables((size_t)count * 32 * 256 + 256, poison);
        ClearLog();
        // The upper half of n is junk, so only the low 16 bits may be read, and as signed: -3
        // arrives as 0xABCDFFFD and must build nothing.
        CallWords(s.Live(kRsmp, 4), {(uint32)(0xABCD0000u | (uint16)c.n), (uint32)weights.data(), (uint32)tables.data()});
        EXPECT_TRUE(TakeLog().empty());   // the host's routine is never asked
        const std::vector<uint32> model = MultiplyModel(weights, c.n);
        EXPECT_TRUE(std::equal(model.begin(), model.end(), tables.begin()));
        EXPECT_TRUE(std::all_of(tables.begin() + model.size(), tables.end(), [&](uint32 v) { return v == poison; }));
        if (c.pattern == 0) {
            // A weight of 16384 times 4 is 65536, so each step of the byte adds one whole unit
            // above the low 16 bits, on top of the bias of 32768, which is half a unit.
            for (int v = 0; v < 256; v += 51)
                EXPECT_EQ(tables[v], 32768u + 65536u * v);
            // Table 31 of entry 0 has weight 0 and so holds the bias alone. Entry 1 starts at word
            // 8192 and has no bias, so its words are 0.
            EXPECT_EQ(tables[256 * 31 + 200], 32768u);
            EXPECT_EQ(tables[8192 + 5], 0u);
        } else if (c.pattern == 2) {
            for (int v = 0; v < 256; v += 85)
                EXPECT_EQ(tables[8192 + 2 * 256 + v], (uint32)(0u - 4u * v));
        }
    }
}

// ---- the host's operations --------------------------------------------------------

// The host's tables with parallel's routines while it runs, the host's own after.
struct HostTablesTaken {
    // Copies of the host's routine pointers, taken before Start replaces any of them. They are the
    // only way back, as the module works on the host's real tables here and not on the kit's.
    std::vector<std::vector<void*>> kept;
    std::unique_ptr<ParallelModule> module;
    int16 start = -1;
    explicit HostTablesTaken(int n)
    {
        BottleneckList* list = HostBottleneckList();
        for (int32 t = 0; t < list->count; ++t)
            kept.emplace_back(list->entries[t].table, list->entries[t].table + list->entries[t].count);
        Patched() = Imports();
        Patched().processors = n;
        module.reset(new ParallelModule);
        start = module->Start(list);
    }
    // The module goes first and the copies are written back after it, so the saved pointers have
    // the last word on every slot.
    ~HostTablesTaken()
    {
        module.reset();
        BottleneckList* list = HostBottleneckList();
        for (int32 t = 0; t < list->count; ++t)
            std::copy(kept[t].begin(), kept[t].end(), list->entries[t].table);
    }
};

TEST(ParallelHost, BlurAndHistogramAreTheSameWithAndWithoutTheModule)
{
    for (int16 planes : {1, 3}) {
        HostImage image = MakeImage(203, 117, planes == 1 ? plugInModeGrayScale : plugInModeRGBColor, planes, 0, 11);
        HostImage direct;
        std::string error;
        // The results without the module are made before it is ever started, while the host's
        // tables still hold its own routines.
        ASSERT_TRUE(BoxBlurThroughTables(image, 5, direct, error)) << error;
        std::vector<uint32> directCounts(1536, 0);
        ASSERT_TRUE(HistogramThroughTables(image, 255, directCounts.data(), error)) << error;
        // The histogram at weight 255 is each plane's own count.
        for (int v = 0; v < 256; ++v) {
            // Counts the first plane by stepping over the others, and compares it with the first
            // 256 bins. This ties the reference to the pixels themselves, so the later comparison
            // is not just one table routine against another.
            uint32 count = 0;
            for (size_t i = 0; i < image.pixels.size(); i += planes)
                count += image.pixels[i] == v;
            ASSERT_EQ(directCounts[v], count);
        }
        for (int n = 2; n <= 16; ++n) {
            SCOPED_TRACE(testing::Message() << planes << " planes, N " << n);
            // Lives for one pass of the loop. It must be gone before the next one is made, which
            // would otherwise save the module's routines as if they were the host's.
            HostTablesTaken taken(n);
            ASSERT_EQ(taken.start, 0);
            HostImage blurred;
            ASSERT_TRUE(BoxBlurThroughTables(image, 5, blurred, error));
            EXPECT_TRUE(blurred.pixels == direct.pixels);
            std::vector<uint32> counts(1536, 0);
            ASSERT_TRUE(HistogramThroughTables(image, 255, counts.data(), error));
            EXPECT_EQ(counts, directCounts);
        }
    }
}

TEST(ParallelHost, RowsPastTheStridesResizeInStripsAsAColumnDoes)
{
    // One row of RGBA values repeated down a wide image, the same values down
    // a one-pixel column: the passes do the same sums, so the wide image's
    // resized rows are the column's resized column (the other pass leaves
    // repeated values as they are).
    for (const auto& [from, to] : {std::pair<int32, int32>{9000, 6000}, {5000, 9000}, {20000, 17000}}) {
        SCOPED_TRACE(testing::Message() << from << " to " << to);
        // Four bytes a pixel: 9000 pixels make a row of 36000 bytes, past a signed 16-bit stride,
        // and 20000 make 80000, past an unsigned one. In the second pair only the output, 9000
        // wide, is past it. The column's rows are 4 bytes, so it never meets the limit.
        HostImage wide = HostImage::make(from, 3, plugInModeRGBColor, 3, 1);
        HostImage column = HostImage::make(1, from, plugInModeRGBColor, 3, 1);
        for (int32 x = 0; x < from; ++x)
            for (int p = 0; p < 4; ++p) {
                // x * 7 alone would repeat every 256 pixels as a byte. Mixing in x >> 3 breaks
                // that up, so a strip taken from a wrong place does not match by chance.
                const uint8 v = (uint8)((x * 7 + p * 50) ^ (x >> 3));
                for (int32 y = 0; y < 3; ++y)
                    wide.row(y)[x * 4 + p] = v;
                column.row(x)[p] = v;
            }
        HostImage wideOut, columnOut;
        std::string error;
        ASSERT_TRUE(ResizeThroughTables(wide, to, 2, ResampleKernel::bicubic, wideOut, error)) << error;
        ASSERT_TRUE(ResizeThroughTables(column, 1, to, ResampleKernel::bicubic, columnOut, error)) << error;
        for (int32 y = 0; y < 2; ++y)
            for (int32 x = 0; x < to; ++x)
                for (int p = 0; p < 4; ++p)
                    ASSERT_EQ(wideOut.row(y)[x * 4 + p], columnOut.row(x)[p]) << "row " << y << " pixel " << x;
    }
}

// An image resized to width x height.
struct ResizeCase {
    // Not owned: the images are locals of the test and must outlive its list of cases.
    const HostImage* in;
    int32 width, height;
    ResampleKernel kernel;
};

// Each operation runs once on the host's own routines and then again with the module on 2 to 16
// threads. The bytes must be equal each time, whatever remainder the rows leave for the last band.
TEST(ParallelHost, ResizeBlendMergeDitherAndFillAreTheSameWithAndWithoutTheModule)
{
    const HostImage rgb = MakeImage(157, 93, plugInModeRGBColor, 3, 0, 5);
    const HostImage rgba = MakeImage(157, 93, plugInModeRGBColor, 3, 1, 6);
    // Rows of 36000 and 40000 bytes: in column strips.
    const HostImage wide = MakeImage(9000, 7, plugInModeRGBColor, 3, 1, 9);
    const HostImage narrow = MakeImage(5000, 4, plugInModeRGBColor, 3, 1, 10);
    const ResizeCase resizes[] = {{&rgb, 78, 46, ResampleKernel::lanczos3},  {&rgba, 211, 40, ResampleKernel::bicubic},
                              {&rgb, 5, 300, ResampleKernel::lanczos3},   {&wide, 6000, 5, ResampleKernel::lanczos3},
                              {&narrow, 10000, 6, ResampleKernel::bicubic}};
    std::string error;
    std::vector<HostImage> direct;
    for (const ResizeCase& r : resizes) {
        direct.emplace_back();
        ASSERT_TRUE(ResizeThroughTables(*r.in, r.width, r.height, r.kernel, direct.back(), error)) << error;
    }
    HostImage blended;
    ASSERT_TRUE(BlendThroughTables(rgb, rgba, blended, error)) << error;
    // A layer over RGBA pixels in a window of them (the merge of layers).
    const HostImage layer = MakeImage(150, 90, plugInModeRGBColor, 3, 1, 7);
    // Starts from a fresh copy of rgba on each call, because the merge writes into the pixels
    // below. The window of 140 x 85 fits both images: 3 + 140 is within 150 and 5 + 140 within
    // 157.
    const auto merge = [&] {
        HostImage below = rgba;
        OverThroughTables(layer.at(3, 2), layer.rowBytes(), below.at(5, 1), below.rowBytes(), 140, 85);
        return below;
    };
    const HostImage merged = merge();
    // Makes sure the merge changed something at all, otherwise the comparisons in the loop would
    // prove nothing.
    EXPECT_FALSE(merged.pixels == rgba.pixels);
    // A 1-bit picture both ways (diffusion carries errors from row to row:
    // split, it would differ), and a fill through a mask.
    const HostImage tall = MakeImage(61, 203, plugInModeRGBColor, 3, 0, 8);
    HostImage diffused, ordered;
    ASSERT_TRUE(DitherThroughTables(tall, true, diffused, error)) << error;
    ASSERT_TRUE(DitherThroughTables(tall, false, ordered, error)) << error;
    EXPECT_FALSE(diffused.pixels == ordered.pixels);
    std::vector<uint8> mask((size_t)tall.width * tall.height);
    // 37 is odd, so the mask runs through all 256 byte values before it repeats, from no cover to
    // full cover.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = (uint8)(i * 37);
    const uint8 colour[3] = {250, 20, 90};
    HostImage filled = tall;
    ASSERT_TRUE(FillThroughTables(filled, mask, colour, error)) << error;
    for (int n = 2; n <= 16; ++n) {
        SCOPED_TRACE(testing::Message() << "N " << n);
        HostTablesTaken taken(n);
        ASSERT_EQ(taken.start, 0);
        for (size_t i = 0; i < direct.size(); ++i) {
            HostImage out;
            ASSERT_TRUE(ResizeThroughTables(*resizes[i].in, resizes[i].width, resizes[i].height, resizes[i].kernel,
                                            out, error));
            EXPECT_TRUE(out.pixels == direct[i].pixels) << "resize " << i;
        }
        HostImage out;
        ASSERT_TRUE(BlendThroughTables(rgb, rgba, out, error));
        EXPECT_TRUE(out.pixels == blended.pixels);
        EXPECT_TRUE(merge().pixels == merged.pixels);
        HostImage bits;
        ASSERT_TRUE(DitherThroughTables(tall, true, bits, error));
        EXPECT_TRUE(bits.pixels == diffused.pixels) << "diffusion";
        ASSERT_TRUE(DitherThroughTables(tall, false, bits, error));
        EXPECT_TRUE(bits.pixels == ordered.pixels) << "ordered";
        // The fill works in place, so each pass needs the untouched picture again.
        HostImage again = tall;
        ASSERT_TRUE(FillThroughTables(again, mask, colour, error));
        EXPECT_TRUE(again.pixels == filled.pixels) << "fill";
    }
}


// The host's slot 4 with one phase's tables bent off their lines (products
// of bytes from 128 up raised by 64 levels), so that no pass can read them
// as weights and every product is looked up.
int gBentPhase = -1;
// The host's own routine, set by the test before BentTables is put in its slot. BentTables calls
// it, so it must not be null by then.
MultiplyTablesRoutine gStraightTables = nullptr;

// Builds the host's tables and then adds 64 x 65536 to one phase's products of bytes 128 to 255,
// in every entry. Bytes below 128 keep their values, so the phase no longer follows a single
// weight. gBentPhase must be a phase below the number of tables in an entry.
void PIAPI BentTables(uint32 n, uint32 weights, uint32 tables)
{
    gStraightTables(n, weights, tables);
    for (int32 r = 0; r < (int16)n; ++r)
        for (int v = 128; v < 256; ++v)
            ((uint32*)tables)[r * kMultiplyEntryWords + gBentPhase * 256 + v] += 64u << 16;
}

// Each case is resized three times: with the host's tables, with an unused phase bent and with a
// used one bent. The first two must be equal and the third must differ, which shows that the sums
// use the tables' contents and only those of the planned phases.
TEST(ParallelHost, ResizeSumsAreTheSameLookedUpAsReadFromTheTablesLines)
{
    // Halving (phase 16 alone), doubling (phases 8 and 24) and a scale of
    // many phases; RGB, RGBA and grey; taps up to 24 (both forms) and past.
    const HostImage rgb = MakeImage(160, 92, plugInModeRGBColor, 3, 0, 11);
    const HostImage rgba = MakeImage(61, 40, plugInModeRGBColor, 3, 1, 12);
    const HostImage grey = MakeImage(203, 77, plugInModeGrayScale, 1, 0, 13);
    const ResizeCase cases[] = {{&rgb, 80, 46, ResampleKernel::lanczos3},  {&rgb, 320, 184, ResampleKernel::bicubic},
                       {&rgba, 122, 80, ResampleKernel::lanczos3}, {&grey, 101, 38, ResampleKernel::bicubic},
                       {&rgb, 40, 23, ResampleKernel::lanczos3},   {&grey, 17, 9, ResampleKernel::lanczos3},
                       {&rgba, 43, 29, ResampleKernel::lanczos3}};
    void** rsmp = HostRoutineTable(kTableRsmp);
    gStraightTables = (MultiplyTablesRoutine)rsmp[kRsmpMultiplyTables];
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in->width << "x" << c.in->height << " to " << c.width << "x" << c.height);
        const auto across = TableResize::PlanAxis(c.in->width, c.width, c.kernel);
        const auto down = TableResize::PlanAxis(c.in->height, c.height, c.kernel);
        // Both passes use the same slot for their tables, so a phase counts as unused only if
        // neither axis plans it.
        std::set<int> used(across.phases.begin(), across.phases.end());
        used.insert(down.phases.begin(), down.phases.end());
        std::string error;
        HostImage straight, unused, bent;
        ASSERT_TRUE(ResizeThroughTables(*c.in, c.width, c.height, c.kernel, straight, error)) << error;
        rsmp[kRsmpMultiplyTables] = (void*)&BentTables;
        gBentPhase = 0;
        // Stops at the first phase not in the set. When every phase is used it ends at the number
        // of tables in an entry, which is no valid phase, so that run is left out.
        while (used.count(gBentPhase))
            ++gBentPhase;
        // Kept apart because gBentPhase is changed to a used phase before the checks below read
        // the number.
        const int unusedPhase = gBentPhase;
        const bool someUnused = unusedPhase < kMultiplyTablesPerEntry;
        if (someUnused)
            ResizeThroughTables(*c.in, c.width, c.height, c.kernel, unused, error);
        gBentPhase = *used.begin();
        ResizeThroughTables(*c.in, c.width, c.height, c.kernel, bent, error);
        // Put back before anything is checked, so the next case and later tests find the host's
        // own routine in the slot.
        rsmp[kRsmpMultiplyTables] = (void*)gStraightTables;
        if (someUnused) {
            EXPECT_TRUE(unused.pixels == straight.pixels) << "phase " << unusedPhase << " unused";
        }
        // A used phase bent shows: the tables are what the passes sum.
        EXPECT_FALSE(bent.pixels == straight.pixels);
    }
}

}  // namespace
