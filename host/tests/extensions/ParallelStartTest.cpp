// parallel's entry, thread count, table lookup and capture, start-up
// failures and shut-down, through its exported entry over the kit's tables.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/ModalWatcher.h"
#include "host/tests/Harness.h"
#include "host/tests/extensions/ExtensionKit.h"

namespace {

using namespace kit;

// Drives the loaded module through its entry with a set of tables, then compares what comes back:
// the result code, the slots that changed, and the process's thread and handle counts. State
// shared through the kit, such as Patched() and the lookup set by SetLookup, steers the module, so
// a test sets it before Start. The fixture resets that state before each test, and tests that loop
// over cases with their own imports assign Patched() afresh in each round. The last test stands
// apart: it runs the host executable as a process and reads its exit code and output.
struct Fresh : ::testing::Test {
    void SetUp() override
    {
        ResetBehaviour();
        Patched() = Imports();
    }
};

// The slots the module replaces, per table.
std::set<std::pair<int, int>> Listed()
{
    // Pairs are (table index, slot index), the same form as KitTables::Changed() gives, so the two
    // can be compared directly.
    std::set<std::pair<int, int>> listed;
    for (int t = 0; t < (int)Tables().size(); ++t)
        for (int s : ReplacedSlots(t))
            listed.insert({t, s});
    return listed;
}

TEST_F(Fresh, SelectorsOtherThanTheThreeAreRefusedAndTheDataSlotIsNeverTouched)
{
    KitTables tables(false);
    {
        ParallelModule module;
        ASSERT_TRUE(module.Loaded());
        EXPECT_EQ(module.Call(3, tables.List()), kExtensionBadSelector);
        EXPECT_EQ(module.Call(-1, tables.List()), kExtensionBadSelector);
        EXPECT_TRUE(tables.Changed().empty());
        // Shut-down before any start-up does nothing.
        EXPECT_EQ(module.Call(kExtensionShutdown, nullptr), 0);
        std::vector<std::string> shown;
        {
            // The watcher has to exist before the about call, and its scope closes before the
            // collected texts are read.
            ModalWindowWatcher watcher(shown, false);
            HWND owner = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            // The about record reaches the window through one more pointer: its field points at a
            // record whose first element is the window handle.
            void* windowRecord[1] = {owner};
            ExtensionAboutRecord about = {windowRecord};
            EXPECT_EQ(module.Call(kExtensionAbout, &about), 0);
            DestroyWindow(owner);
        }
        // The texts are joined because it does not matter which window text holds the words; the
        // newline keeps a match from spanning two of them.
        std::string texts;
        for (const std::string& t : shown)
            texts += t + "\n";
        EXPECT_NE(texts.find("Multiprocessor Support Extension"), std::string::npos) << texts;
        EXPECT_NE(texts.find("Multiprocessor architectures."), std::string::npos) << texts;
        EXPECT_EQ(module.Start(tables.List()), 0);
        EXPECT_TRUE(module.DataSlotKept());
    }
    // The count is kept in Patched(), so it can still be read after the module's scope has ended.
    // The default imports give three workers, as the shut-down test shows, which makes six events
    // two per worker.
    EXPECT_TRUE(Patched().createdEvents.size() == 6u);
}

// Each case: what the system answers, and the start-up's result.
struct CountCase {
    const char* name;
    int processors;
    bool win9x;
    int profile;       // -1: the real INI file
    const char* ini;   // Lumora30.ini's text in the Windows folder, or null: none
    // A result other than 0 also requires that no table slot has changed.
    int16 result;
    int workers;       // threads the pool adds
};

std::string IniPath()
{
    char folder[MAX_PATH] = {};
    GetWindowsDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\Lumora30.ini";
}

TEST_F(Fresh, TheThreadCountFollowsTheSystemAndTheIniSwitch)
{
    // The calling thread does a share of the work, so the pool adds one thread fewer than there
    // are processors: 5 give 4 workers. A Windows wait covers at most 64 objects, and 100
    // processors end at 63 workers. The absent-key row puts Multithreading=0 under another
    // section, so a lookup that ignored sections would wrongly give a single thread. In the
    // 95-family row, neither 8 processors nor a switch of 1 brings a pool.
    const CountCase cases[] = {
        {"INI key 0", 8, false, -1, "[Lumora]\r\nMultithreading=0\r\n", kExtensionSingleThread, 0},
        {"INI key 1", 3, false, -1, "[Lumora]\r\nMultithreading=1\r\n", 0, 2},
        {"key absent: the processors decide", 5, false, -1, "[Other]\r\nMultithreading=0\r\n", 0, 4},
        {"no file", 2, false, -1, nullptr, 0, 1},
        {"Windows 95 family", 8, true, 1, nullptr, kExtensionSingleThread, 0},
        {"one processor", 1, false, 1, nullptr, kExtensionSingleThread, 0},
        {"more than one wait can cover", 100, false, 1, nullptr, 0, 63},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleted first so that a row with no INI text really finds no file, even after an earlier
        // row wrote one.
        DeleteFileA(IniPath().c_str());
        if (c.ini) {
            // Binary mode keeps the \r\n in the text as written; text mode would expand each \n
            // once more.
            FILE* f = fopen(IniPath().c_str(), "wb");
            ASSERT_TRUE(f);
            fputs(c.ini, f);
            fclose(f);
        }
        Patched() = Imports();
        Patched().processors = c.processors;
        Patched().win9x = c.win9x;
        Patched().profileAnswer = c.profile;
        KitTables tables(false);
        // Taken before the module is loaded, so a thread started by loading alone would count too.
        const int before = ThreadCount();
        {
            ParallelModule module;
            ASSERT_TRUE(module.Loaded());
            EXPECT_EQ(module.Start(tables.List()), c.result);
            EXPECT_EQ(ThreadCount() - before, c.workers);
            if (c.result != 0) {
                EXPECT_TRUE(tables.Changed().empty());   // byte-identical
            }
            module.Shutdown();
            EXPECT_EQ(ThreadCount(), before);
        }
    }
    // Leaves no file behind that could decide the thread count of a later test.
    DeleteFileA(IniPath().c_str());
}

TEST_F(Fresh, AfterStartUpExactlyTheListedSlotsHoldTheModulesRoutines)
{
    KitTables tables(false);
    ParallelModule module;
    ASSERT_EQ(module.Start(tables.List()), 0);
    const std::vector<std::pair<int, int>> changed = tables.Changed();
    const std::set<std::pair<int, int>> listed = Listed();
    const std::set<std::pair<int, int>> changedSet(changed.begin(), changed.end());
    // Equality of sets fails both for a listed slot left alone and for an unlisted slot that was
    // replaced.
    EXPECT_EQ(changedSet, listed);
    std::vector<int> perTable(Tables().size(), 0);
    for (const auto& slot : changed)
        ++perTable[slot.first];
    // One count per table in the order of Tables(); the two zeros are tables in which nothing is
    // replaced. The counts add up to the 261 checked next.
    EXPECT_EQ(perTable, (std::vector<int>{3, 42, 15, 33, 19, 119, 13, 13, 0, 4, 0}));
    // Counted on the vector rather than the set, so a slot reported twice would show here.
    EXPECT_EQ(changed.size(), 261u);
    std::set<void*> routines;
    for (const auto& slot : changed)
        routines.insert(tables.Table(slot.first)[slot.second]);
    // Every slot its own routine: a shared splitter is reached through a wrapper per slot.
    EXPECT_EQ(routines.size(), changed.size());
}

TEST_F(Fresh, EveryTableAtItsMinimumPassesAndOneLessIsRefused)
{
    // The loop stops before kIcc, so the minimum of that table and of those after it is not tested
    // here.
    for (int t = 0; t < kIcc; ++t) {
        SCOPED_TRACE(Tables()[t].name);
        for (int less : {0, 1}) {
            // Declared before the module so that it is destroyed after it: the tables outlive the
            // module that was started on them.
            KitTables tables(false);
            tables.Entry(t).count = (uint16)(Tables()[t].minimum - less);
            ParallelModule module;
            EXPECT_EQ(module.Start(tables.List()), less ? kExtensionTableMissing : 0);
            if (less) {
                EXPECT_TRUE(tables.Changed().empty());
                // Shows the order of the start-up: table sizes are checked before any buffer is
                // requested.
                EXPECT_EQ(Patched().buffers, 0);   // nothing allocated
            }
        }
    }
}

TEST_F(Fresh, TheLookupTakesAnExactMatchElseAsksTheHostsCoreSlot5)
{
    struct Case {
        const char* name;
        bool exact;          // sele v1 listed
        uint16 coreCount;    // routines in the core table
        // Only the low byte counts as the answer: 0x100 is not zero as a whole, yet its low byte
        // is 0 and the start-up is refused.
        uint32 answer;       // core 5's result
        int give;            // core 5 gives: 0 null, 1 a v1 entry, 2 a v2 entry
        int16 result;
        bool asked;
    };
    const Case cases[] = {
        {"exact match", true, 12, 1, 1, 0, false},
        {"sele only as v2, the host gives v1", false, 12, 1, 1, 0, true},
        {"the host gives v2", false, 12, 1, 2, kExtensionTableMissing, true},
        {"low byte 0", false, 12, 0x100, 1, kExtensionTableMissing, true},
        {"null entry", false, 12, 1, 0, kExtensionTableMissing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetBehaviour();
        KitTables tables(true);
        // Copied before the listed version is changed, so the entries handed out differ from the
        // real one in version alone. The array is indexed by give; element 0 is never handed out,
        // since give 0 means a null entry.
        BottleneckEntry sele = tables.Entry(kSele);
        BottleneckEntry given[3] = {sele, sele, sele};
        given[1].version = 1;
        given[2].version = 2;
        if (!c.exact)
            tables.Entry(kSele).version = 2;
        // The lookup holds a pointer into this round's local array, which therefore has to live
        // through Start.
        SetLookup(c.give ? &given[c.give] : nullptr, c.answer);
        ParallelModule module;
        EXPECT_EQ(module.Start(tables.List()), c.result);
        EXPECT_EQ(LookupCalls() > 0, c.asked);
        module.Shutdown();
    }
    // Only the core entry of version 2 with more than five routines is asked.
    ResetBehaviour();
    KitTables tables(true);
    tables.Entry(kSele).version = 2;
    tables.Entry(kCore).count = 5;   // below core's own minimum too: refused either way
    BottleneckEntry sele = tables.Entry(kSele);
    sele.version = 1;
    // The lookup would give a usable entry, so the zero calls checked below show that it was not
    // consulted. With a count of 5 the last routine is slot 4, and slot 5 lies outside the table.
    SetLookup(&sele, 1);
    ParallelModule module;
    EXPECT_EQ(module.Start(tables.List()), kExtensionTableMissing);
    EXPECT_EQ(LookupCalls(), 0);
}

TEST_F(Fresh, APoolThatCannotBeMadeLeavesNothingBehind)
{
    struct Case {
        const char* name;
        // Which call of each kind fails, counted from 1; 0 lets all of them succeed.
        int thread, event, buffer;
    };
    const Case cases[] = {
        {"the second thread", 2, 0, 0}, {"the first thread", 1, 0, 0}, {"the first event", 0, 1, 0},
        {"the fourth event", 0, 4, 0},  {"the first allocation", 0, 0, 1}, {"the block area", 0, 0, 5},
    };
    const int threads = ThreadCount(), handles = HandleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patched() = Imports();
        // Four processors call for three workers, so failing the second thread leaves one already
        // running that must be ended again.
        Patched().processors = 4;
        Patched().failThreadAt = c.thread;
        Patched().failEventAt = c.event;
        Patched().failBufferAt = c.buffer;
        KitTables tables(false);
        {
            ParallelModule module;
            EXPECT_EQ(module.Start(tables.List()), kExtensionNoMemory);
            EXPECT_TRUE(tables.Changed().empty());
            // Compared while the module is still loaded, so the failed start-up itself must have
            // cleaned up, not the unloading.
            EXPECT_EQ(ThreadCount(), threads);
            EXPECT_EQ(HandleCount(), handles);
            module.Shutdown();   // nothing is freed twice
            EXPECT_EQ(HandleCount(), handles);
        }
    }
}

TEST_F(Fresh, ShutDownTakesEveryThreadAndHandleAndLaterCallsRunUnsplit)
{
    const int threads = ThreadCount(), handles = HandleCount();
    KitTables tables(true);
    ParallelModule module;
    ASSERT_EQ(module.Start(tables.List()), 0);
    EXPECT_EQ(ThreadCount(), threads + 3);
    module.Shutdown();
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(HandleCount(), handles);
    // A wrapper after shut-down: the host's routine once, whole, here.
    std::vector<uint8> a(64 * 16), b(64 * 16);
    ClearLog();
    CallWords(tables.Table(kFilt)[5], {(uint32)a.data(), (uint32)b.data(), 16, 8, 64, 64});
    std::vector<Call> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].args[2], 16);
    // With the pool gone, the work runs on the calling thread.
    EXPECT_EQ(log[0].thread, GetCurrentThreadId());
    // A second start-up brings the pool back and keeps the first capture.
    EXPECT_EQ(module.Start(tables.List()), 0);
    EXPECT_EQ(ThreadCount(), threads + 3);
    CallWords(tables.Table(kFilt)[5], {(uint32)a.data(), (uint32)b.data(), 16, 8, 64, 64});
    log = TakeLog();
    ASSERT_EQ(log.size(), 4u);   // four bands of the host's routine, no wrapper calling itself
    // Sixteen rows over the caller and three workers make four each. The same value is expected of
    // every call, so the order in which the threads log does not matter.
    for (const Call& c : log)
        EXPECT_EQ(c.args[2], 4);
    EXPECT_EQ(module.Start(tables.List()), 0);   // a third while running: nothing new
    EXPECT_EQ(ThreadCount(), threads + 3);
}

}  // namespace

namespace {

// The host executable as people run it: extensions started at its start,
// listed, their about box read, and the option that picks them.
TEST(ParallelCommandLine, TheHostListsStartsAndPicksExtensions)
{
    struct Case {
        const char* arguments;
        uint32 exitCode;
        // Every text must occur somewhere in the output, in no particular order.
        std::vector<std::string> said;
    };
    // Exit code 2 goes with a complaint about the arguments, 1 with a named file that is not
    // there: --size 4 gives 2, while a complete command naming nothere.icc gives 1. In the nosuch
    // row the word after --extensions is taken as the names and list remains the command; with
    // nothing after it, the option itself is refused.
    const Case cases[] = {
        {"list", 0, {"parallel.dll", "LQXM", "Multiprocessor Support"}},
        {"about parallel", 0, {"Multiprocessor Support Extension", "5.0", "An extension module to support"}},
        {"--extensions nosuch list", 2, {"no extension module nosuch"}},
        {"list --extensions", 2, {"--extensions needs none or the names"}},
        {"--extensions none op blur --in nothere.png --out x.png", 1, {"nothere.png"}},
        {"op blur --in x.png --out y.png --size 4", 2, {"not an odd number"}},
        {"op sharpen --in x.png --out y.png", 2, {"unknown operation sharpen"}},
        {"--extensions parallel op histogram --in x.png --out y.txt --weight 300", 2, {"0 to 255"}},
        {"op resize --in x.png --out y.png --scale 0", 2, {"--scale '0' is not a number above 0"}},
        {"op resize --in x.png --out y.png --width 40", 2, {"needs --scale, or --width and --height"}},
        {"op resize --in x.png --out y.png --scale 2 --kernel box", 2, {"neither lanczos3 nor bicubic"}},
        {"op blend --in x.png --out y.png", 2, {"op blend needs --layer"}},
        {"op convert --in x.png --out y.png", 2, {"op convert needs --link"}},
        {"op convert --link nothere.icc --in x.png --out y.png", 1, {"cannot read"}},
        {"op dither --in x.png --out y.png --method halftone", 2, {"neither diffusion nor ordered"}},
        {"op fill --in x.png --out y.png --mask m.png --colour 1,2", 2, {"not three values from 0 to 255"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const HostProcess run = RunHost(c.arguments, 60000);
        // Checked first, because the exit code and output say nothing about a host that has not
        // ended. A failure here stops the remaining rows as well.
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& text : c.said)
            EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
    }
}

}  // namespace
