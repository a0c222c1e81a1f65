// Extrude through the real module in the host stand-in: the block grid and
// its requests, towers and pyramids on known images, the random depth's seed,
// cancelling and the scripting parameters.

#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// ---- a clock the test sets: blocks.dll's import of TickCount is redirected --------

volatile uint32 gFakeTicks = 0;
uint32 PIAPI FakeTickCount() { return gFakeTicks; }

// Points the module's import slot of dll!function at replacement; gives the
// slot's old value (null when the import is not found).
void* RedirectImport(void* module, const char* dll, const char* function, void* replacement)
{
    uint8* base = (uint8*)module;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA((const char*)(base + d->Name), dll) != 0)
            continue;
        auto* names = (IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)byName->Name, function) != 0)
                continue;
            DWORD protection;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
            void* old = (void*)slots->u1.Function;
            slots->u1.Function = (DWORD)(uintptr_t)replacement;
            VirtualProtect(&slots->u1.Function, sizeof(void*), protection, &protection);
            return old;
        }
    }
    return nullptr;
}

HostImage Uniform(int32 width, int32 height, int16 mode, int16 planes, uint8 value)
{
    HostImage image = HostImage::make(width, height, mode, planes);
    memset(image.pixels.data(), value, image.pixels.size());
    return image;
}

class Blocks : public ::testing::Test {
protected:
    ModuleHarness harness{"blocks.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunScripted(HostImage& image, const std::string& parameters, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(parameters);
        return harness.Run(image, options);
    }
};

TEST_F(Blocks, LevelZeroLeavesABlackImageUnchanged)
{
    // Level-based depth of black blocks is 0: every front face lies on its
    // block and no side shows (a pyramid's four faces are black too).
    struct Layout { int16 mode, planes; };
    const Layout layouts[] = {{plugInModeRGBColor, 3}, {plugInModeGrayScale, 1}, {plugInModeCMYKColor, 4}};
    const char* variants[] = {"ExtT=Blks ExtF=false", "ExtT=Blks ExtF=true", "ExtT=Pyrm"};
    for (const Layout& layout : layouts) {
        for (const char* variant : variants) {
            for (int32 size : {2, 7, 30, 255}) {
                HostImage image = Uniform(97, 64, layout.mode, layout.planes, 0);
                const std::string parameters =
                    std::string(variant) + " ExtR=LvlB ExtD=255 ExtM=false ExtS=" + std::to_string(size);
                RunReport report = RunScripted(image, parameters);
                ASSERT_EQ(report.result, 0) << parameters;
                bool black = true;
                for (uint8 v : image.pixels)
                    black = black && v == 0;
                EXPECT_TRUE(black) << parameters << " planes " << layout.planes;
            }
        }
    }
}

TEST_F(Blocks, TowersLeanAwayFromTheCentreWithShadedSides)
{
    // 60 x 60 grey 200, size 30: four blocks with their corners on the centre.
    // Level 200 gives the factor 1 + 30 x 200 x 1.625 / 65536 = 1.1488: the
    // top-left block's front face moves to (-5, -5), leaving its right side
    // (v x 7 >> 3 = 175) and its bottom side (v x 13 >> 4 = 162) in view.
    HostImage image = Uniform(60, 60, plugInModeRGBColor, 3, 200);
    ASSERT_EQ(RunScripted(image, "ExtS=30 ExtD=30 ExtT=Blks ExtR=LvlB ExtF=false ExtM=false").result, 0);
    // The other three blocks touch the centre row or column with their
    // inner corner and so keep their faces in place: only the sides facing
    // away from the centre along the other axis show.
    struct Probe { int32 x, y; uint8 value; };
    const Probe probes[] = {
        {10, 10, 200}, {27, 10, 175}, {10, 27, 162},   // top-left: face, right side, bottom side
        {32, 10, 200}, {49, 27, 162},                  // top-right: face, bottom side
        {10, 32, 200}, {27, 49, 175},                  // bottom-left: face, right side
        {30, 30, 200}, {59, 59, 200},                  // bottom-right: face only
    };
    for (const Probe& p : probes)
        for (int32 k = 0; k < 3; ++k)
            EXPECT_EQ(image.at(p.x, p.y)[k], p.value) << "at " << p.x << "," << p.y;
}

TEST_F(Blocks, BlockRowsAreCentredAndTheFirstRequestStaysInTheTarget)
{
    struct Case {
        int32 width, height, size;
        std::vector<std::pair<int16, int16>> inRows;   // each continue call's input rows
        int32 total;                                     // progress total
    };
    const Case cases[] = {
        // Boundaries on the centre row: -205 and 50 for 255 on 100 rows.
        {100, 100, 255, {{0, 50}, {50, 100}}, 4},
        // Top half down to the centre, then from the bottom edge up.
        {64, 101, 30, {{0, 20}, {20, 50}, {80, 101}, {50, 80}}, 5 * 4},
        // One row: the first request is cut at the target's bottom.
        {50, 1, 30, {{0, 1}}, 2 * 3},
        {1, 40, 16, {{0, 4}, {4, 20}, {36, 40}, {20, 36}}, 4 * 2},
    };
    for (const Case& c : cases) {
        HostImage image = MakeRgb(c.width, c.height, 3);
        RunReport report = RunScripted(image, "ExtR=Rndm ExtT=Blks ExtS=" + std::to_string(c.size));
        ASSERT_EQ(report.result, 0) << c.width << "x" << c.height;
        ASSERT_EQ(report.inRequests.size(), c.inRows.size()) << c.width << "x" << c.height;
        for (size_t i = 0; i < c.inRows.size(); ++i) {
            EXPECT_EQ(report.inRequests[i].top, c.inRows[i].first) << c.width << "x" << c.height << " call " << i;
            EXPECT_EQ(report.inRequests[i].bottom, c.inRows[i].second) << c.width << "x" << c.height << " call " << i;
            EXPECT_EQ(report.inRequests[i].right - report.inRequests[i].left, c.width);
        }
        EXPECT_EQ(report.lastProgressTotal, c.total) << c.width << "x" << c.height;
    }
}

TEST_F(Blocks, MaskIncompleteBlocksKeepTheirPixels)
{
    // Size 255 on 100 x 100: all four blocks reach past the image.
    HostImage image = MakeRgb(100, 100, 9);
    const HostImage before = image;
    ASSERT_EQ(RunScripted(image, "ExtS=255 ExtD=255 ExtR=Rndm ExtM=true").result, 0);
    EXPECT_TRUE(image.pixels == before.pixels);
    // Without the option the same run changes the image.
    ASSERT_EQ(RunScripted(image, "ExtS=255 ExtD=255 ExtR=Rndm ExtM=false").result, 0);
    EXPECT_FALSE(image.pixels == before.pixels);
}

TEST_F(Blocks, TheTickSeedDecidesTheRandomDepths)
{
    void* original = RedirectImport(harness.Module().Handle(), "plugin.dll", "TickCount", (void*)&FakeTickCount);
    ASSERT_NE(original, nullptr);
    auto runWithSeed = [&](uint32 ticks, const char* type) {
        gFakeTicks = ticks;
        HostImage image = MakeRgb(150, 110, 4);
        EXPECT_EQ(RunScripted(image, std::string("ExtS=12 ExtD=90 ExtR=Rndm ExtT=") + type).result, 0);
        return image;
    };
    for (const char* type : {"Blks", "Pyrm"}) {
        const HostImage first = runWithSeed(1234, type);
        const HostImage again = runWithSeed(1234, type);
        const HostImage other = runWithSeed(98765, type);
        EXPECT_TRUE(first.pixels == again.pixels) << type;
        EXPECT_FALSE(first.pixels == other.pixels) << type;
    }
    RedirectImport(harness.Module().Handle(), "plugin.dll", "TickCount", original);
}

TEST_F(Blocks, CancelInTheBlockLoopAnswersOne)
{
    HostImage image = MakeRgb(200, 200, 2);
    RunOptions options;
    options.cancelFromCall = 5;
    RunReport report = RunScripted(image, "ExtS=10", options);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.cancelChecks, 5);
    EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
}

TEST_F(Blocks, ScriptingParametersComeBackAsWritten)
{
    HostImage image = MakeRgb(40, 30, 1);
    ASSERT_EQ(RunScripted(image, "ExtS=17 ExtD=200 ExtF=true ExtM=true ExtT=Pyrm ExtR=LvlB").result, 0);
    const std::pair<const char*, const char*> written[] = {{"ExtS", "17"},  {"ExtD", "200"},  {"ExtF", "true"},
                                                           {"ExtM", "true"}, {"ExtT", "Pyrm"}, {"ExtR", "LvlB"}};
    for (const auto& w : written)
        EXPECT_EQ(harness.LastValue(w.first), w.second) << w.first << ": " << harness.LastParameters();
    // Out-of-range integers are pinned by the reader.
    ASSERT_EQ(RunScripted(image, "ExtS=1 ExtD=999 ExtT=Blks ExtR=Rndm").result, 0);
    const std::pair<const char*, const char*> pinned[] = {{"ExtS", "2"}, {"ExtD", "255"}, {"ExtT", "Blks"}, {"ExtR", "Rndm"}};
    for (const auto& p : pinned)
        EXPECT_EQ(harness.LastValue(p.first), p.second) << p.first << ": " << harness.LastParameters();
}

}  // namespace
