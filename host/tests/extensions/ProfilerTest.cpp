// profiler through its exported entry over the kit's tables: start-up and
// its refusals, the about box, icc slot 6 on worked tables, the calls it
// hands to the host's routine, and a grid that ends at an unreadable page.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ModalWatcher.h"
#include "host/tests/Harness.h"
#include "host/tests/extensions/ExtensionKit.h"

namespace {

using namespace kit;

// Loads the module for one test and unloads it when the object goes. If the load or the lookup
// fails, entry stays null, and a test that asserts on entry stops before the first call.
struct Profiler {
    HMODULE module = nullptr;
    ExtensionEntryProc entry = nullptr;
    Profiler()
    {
        module = LoadLibraryA((PluginFolder() + "\\profiler.dll").c_str());
        if (module)
            entry = (ExtensionEntryProc)(void*)GetProcAddress(module, "ENTRYPOINT1");
    }
    ~Profiler()
    {
        if (module)
            FreeLibrary(module);
    }
    // Result starts as a pattern, so an entry that writes no answer cannot pass for one that
    // answered 0. When the caller gives no data slot, own stands in for it and must come back
    // unchanged: the module may not keep anything there.
    int16 Call(int16 selector, void* record, int32* data = nullptr)
    {
        int32 own = 0x0DA7A5E7;
        int16 result = 0x7777;
        entry(selector, record, data ? data : &own, &result);
        EXPECT_EQ(own, 0x0DA7A5E7);
        return result;
    }
};

int32 Interpolate(void* routine, int32* values, int32 count, int32 step, const IccTable* table)
{
    return ((IccInterpolateRoutine)routine)(values, count, step, table);
}

TEST(Profiler, StartUpReplacesOnlyIccSlot6AndRefusesAMissingTable)
{
    struct Case {
        const char* name;
        int16 version;
        uint16 count;
        int16 result;
    };
    // Eleven routines are slots 0 to 10. The second case still has a slot 6 but is refused, so the
    // whole table must be there and not just the slot that gets replaced.
    const Case cases[] = {{"icc v1, 11 routines", 1, 11, 0},
                          {"10 routines", 1, 10, kExtensionTableMissing},
                          {"version 2 only", 2, 11, kExtensionTableMissing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetBehaviour();
        KitTables tables(true);
        tables.Entry(kIcc).version = c.version;
        tables.Entry(kIcc).count = c.count;
        // Declared after the tables, so it is destroyed first: the module is unloaded while the
        // tables it was given still exist.
        Profiler profiler;
        ASSERT_TRUE(profiler.entry);
        EXPECT_EQ(profiler.Call(kExtensionStartup, tables.List()), c.result);
        const std::vector<std::pair<int, int>> changed = tables.Changed();
        if (c.result == 0) {
            EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{kIcc, 6}}));
        } else {
            EXPECT_TRUE(changed.empty());
        }
        EXPECT_EQ(profiler.Call(kExtensionShutdown, nullptr), 0);
        EXPECT_EQ(profiler.Call(3, nullptr), kExtensionBadSelector);
        EXPECT_EQ(tables.Changed(), changed);   // shut-down restores nothing
    }
}

TEST(Profiler, TheAboutBoxNamesTheModule)
{
    Profiler profiler;
    ASSERT_TRUE(profiler.entry);
    std::vector<std::string> shown;
    {
        // The watcher must exist before the about call, which may not return while its box is
        // open. The inner block ends the watcher before shown is read below.
        ModalWindowWatcher watcher(shown, false);
        HWND owner = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        void* windowRecord[1] = {owner};
        ExtensionAboutRecord about = {windowRecord};
        EXPECT_EQ(profiler.Call(kExtensionAbout, &about), 0);
        DestroyWindow(owner);
    }
    std::string texts;
    for (const std::string& t : shown)
        texts += t + "\n";
    EXPECT_NE(texts.find("profiler Extension"), std::string::npos) << texts;
    EXPECT_NE(texts.find("ICC 概貌颜色转换的品质"), std::string::npos) << texts;
}

// A grid of n channels whose last entry ends where an unreadable page begins.
struct GuardedGrid {
    uint8* block = nullptr;
    size_t reserved = 0;
    IccTable table{};
    GuardedGrid(int32 n, int32 g, const std::vector<uint16>& entries, uint32 input, uint32 output)
    {
        // The worked grid of 8 entries takes 16 bytes: one readable page plus one guard page are
        // reserved, and the entries start at offset 4080. Rounding up to whole pages leaves any
        // slack in front, so the first byte after the last entry faults when touched.
        const size_t bytes = entries.size() * 2, page = 4096;
        const size_t pages = (bytes + page - 1) / page;
        reserved = (pages + 1) * page;
        block = (uint8*)VirtualAlloc(nullptr, reserved, MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        VirtualProtect(block + pages * page, page, PAGE_NOACCESS, &old);
        uint16* at = (uint16*)(block + pages * page - bytes);
        std::copy(entries.begin(), entries.end(), at);
        table = {n, g, input, output, at};
    }
    ~GuardedGrid() { VirtualFree(block, 0, MEM_RELEASE); }
};

// Two points on each of three axes, one channel. The first input moves the index by 4, the second
// by 2, the third by 1, so entry 6 is the corner where the first two inputs are at the top and the
// third is 0.
const std::vector<uint16> kWorked = {0, 3000, 2000, 6000, 1000, 5000, 4000, 7000};

TEST(Profiler, Slot6InterpolatesXyzAndRgbAndHandsEveryOtherCallToTheHost)
{
    ResetBehaviour();
    KitTables tables(true);
    Profiler profiler;
    ASSERT_EQ(profiler.Call(kExtensionStartup, tables.List()), 0);
    // A second start-up keeps the host's routine as the fallback.
    ASSERT_EQ(profiler.Call(kExtensionStartup, tables.List()), 0);
    void* slot6 = tables.Table(kIcc)[6];
    for (uint32 input : {kSpaceXYZ, kSpaceRGB}) {
        const GuardedGrid grid(1, 2, kWorked, input, kSpaceRGB);
        // Four numbers a pixel: three inputs and a marker that must survive. With one output
        // channel only the first number is replaced, so the second and third inputs stay as they
        // were, even those above the scale.
        std::vector<int32> values = {524288, 262144, 131072, 77,   131072, 262144, 524288, 78,
                                     0,      0,      0,      79,   1048576, 1048576, 1048576, 80,
                                     2000000, 1 << 30, 1048577, 81};
        ClearLog();
        EXPECT_EQ(Interpolate(slot6, values.data(), 5, 4, &grid.table), 0);
        EXPECT_TRUE(TakeLog().empty());
        const int32 last = (int32)IccWordTo20(7000);   // inputs above the scale: clamped
        // The inputs of the first pixel are 1/2, 1/4 and 1/8 of 1048576. Walking the axes from
        // largest to smallest passes entries 0, 4, 6, 7: 500 + 750 + 375 = 1625, which is 26000 on
        // the 20-bit scale. Weighting all eight corners would give 25000. The second pixel walks
        // 0, 1, 3, 7 to 2375, which rounds to 38001.
        const std::vector<int32> want = {26000, 262144,  131072,  77, 38001, 262144,  524288,  78,
                                         0,     0,       0,       79, last,  1048576, 1048576, 80,
                                         last,  1 << 30, 1048577, 81};
        EXPECT_EQ(values, want);
    }
    struct Case {
        const char* name;
        int32 n, g;
        uint32 input;
    };
    // Each row breaks one condition and leaves the rest fit for the module's own path. The 24
    // entries cover a 2-point grid of three channels but come nowhere near 2049 points an axis, so
    // that case has to be handed on before the grid is read.
    const Case others[] = {{"Lab input", 3, 2, kSpaceLab}, {"CMYK input", 3, 2, kSpaceCMYK},
                           {"one grid point", 1, 1, kSpaceRGB}, {"2049 grid points", 1, 2049, kSpaceRGB},
                           {"no channel", 0, 2, kSpaceRGB}};
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        std::vector<uint16> entries(24, 1);
        IccTable table = {c.n, c.g, c.input, kSpaceRGB, entries.data()};
        std::vector<int32> values(12, 5);
        const std::vector<int32> before = values;
        ClearLog();
        EXPECT_EQ((uint32)Interpolate(slot6, values.data(), 3, 4, &table), 0xA5000A06u);
        const std::vector<Call> log = TakeLog();
        ASSERT_EQ(log.size(), 1u);   // the host's routine once, not the module's own
        // The log holds arguments as int32, so the two pointers are compared by their 32-bit
        // values. Together with the return value this shows the call passed through unaltered in
        // both directions.
        EXPECT_EQ(log[0].args, (std::vector<int32>{(int32)values.data(), 3, 4, (int32)&table}));
        EXPECT_EQ(values, before);
    }
    // Count 0: nothing written, answer 0.
    const GuardedGrid grid(1, 2, kWorked, kSpaceRGB, kSpaceRGB);
    std::vector<int32> untouched = {524288, 1, 2};
    EXPECT_EQ(Interpolate(slot6, untouched.data(), 0, 3, &grid.table), 0);
    EXPECT_EQ(untouched, (std::vector<int32>{524288, 1, 2}));
    EXPECT_TRUE(TakeLog().empty());
}

TEST(Profiler, TheLastGridPointIsReadAndNothingPastIt)
{
    ResetBehaviour();
    KitTables tables(true);
    Profiler profiler;
    ASSERT_EQ(profiler.Call(kExtensionStartup, tables.List()), 0);
    for (int32 n : {1, 3, 4, 5}) {
        SCOPED_TRACE(n);
        const int32 g = 17;
        std::vector<uint16> entries((size_t)g * g * g * n);
        // The multiplication wraps and the upper half of the low 32 bits is kept: entry 0 is 0,
        // entry 1 is 40503. Neighbours differ widely, so reading the wrong grid point shows up in
        // the result.
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i] = (uint16)(i * 2654435761u >> 16);
        const GuardedGrid grid(n, g, entries, kSpaceRGB, kSpaceLab);
        std::vector<int32> values;
        // Six numbers a pixel leave room for five output channels. The third pixel sits one step
        // below the top on two axes and at the top on the middle one. Its result is not compared;
        // it is there because a neighbour fetched beyond the grid would hit the guard page.
        for (int32 v : {0, 1048576, 1048575, 2000000})
            for (int k = 0; k < 6; ++k)
                values.push_back(k < 3 ? (k == 1 && v == 1048575 ? 1048576 : v) : 0);
        EXPECT_EQ(Interpolate(tables.Table(kIcc)[6], values.data(), 4, 6, &grid.table), 0);
        const uint16* last = grid.table.entries + entries.size() - n;
        for (int32 c = 0; c < n; ++c) {
            // For three channels of Lab output the first is scaled as a full word and the other
            // two through the shift. With 1, 4 or 5 channels every channel takes the word scaling,
            // although the output space is still Lab.
            const bool shifted = n == 3 && c > 0;
            auto scaled = [&](uint16 e) { return shifted ? IccShiftUp4(e) : (int32)IccWordTo20(e); };
            EXPECT_EQ(values[c], scaled(grid.table.entries[c]));
            EXPECT_EQ(values[6 + c], scaled(last[c]));
            EXPECT_EQ(values[18 + c], scaled(last[c]));   // above the scale: the last point
        }
    }
}

TEST(Profiler, TheHostListsItsProperties)
{
    const HostProcess run = RunHost("list", 60000);
    // The exit code and the output are judged after this check, since a process that has not ended
    // has no final exit code.
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    for (const char* text : {"profiler.dll", "LQXM", "profiler Extension"})
        EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
}

}  // namespace
