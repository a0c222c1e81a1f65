// The host stand-in itself: finding modules by their property lists and
// refusing what a list does not offer.

#include <gtest/gtest.h>

#include <algorithm>

#include "host/tests/Harness.h"
#include <windows.h>
#include "hostapi/SupportLibrary.h"

namespace {

// General properties are checked for each listed module, exact values for one of them.
TEST(Host, ListsBuiltModulesByCategoryAndName)
{
    std::vector<std::string> problems;
    std::vector<ModuleEntry> entries = ListModules(PluginFolder(), &problems);
    // The message is evaluated when the check fails, that is when problems has a first entry to
    // show.
    EXPECT_TRUE(problems.empty()) << problems.front();
    bool found = false;
    for (const ModuleEntry& e : entries) {
        EXPECT_FALSE(e.name.empty()) << e.file;
        EXPECT_FALSE(e.entryName.empty()) << e.file;
        if (e.file.find("halfinvert") != std::string::npos) {
            found = true;
            EXPECT_EQ(e.kind, kKindFilter);
            EXPECT_EQ(e.name, "Solarize");
            EXPECT_EQ(e.category, "Stylize");
            EXPECT_EQ(e.entryName, "ENTRYPOINT1");
            EXPECT_EQ(e.resourceId, 16250);
            for (int mode : {1, 3, 4, 7, 8})
                EXPECT_TRUE(e.SupportsMode(mode)) << mode;
            for (int mode : {0, 2, 5, 6, 9})
                EXPECT_FALSE(e.SupportsMode(mode)) << mode;
        }
    }
    // Without this the exact checks above would pass unrun if the module were not listed.
    EXPECT_TRUE(found);
}

// Each list's texts come in the code page its resource language names, so
// the Chinese names and the French one both read as written.
TEST(Host, ModuleNamesDecodeInTheirOwnCodePage)
{
    const struct {
        const char* file;
        uint32 codePage;
        const wchar_t* name;
    } cases[] = {
        {"halfinvert", 936, L"Solarize"},
        {"bulge", 936, L"\u7403\u9762\u5316..."},   // spherize
        {"edgeblur", 1252, L"Flou optimis\u00e9..."},
    };
    const std::vector<ModuleEntry> entries = ListModules(PluginFolder());
    for (const auto& c : cases) {
        // The separator and the extension pin the match to a whole file name, so a longer name
        // that ends in "bulge.dll" does not count.
        const std::string file = std::string("\\") + c.file + ".dll";
        auto e = std::find_if(entries.begin(), entries.end(),
                              [&](const ModuleEntry& m) { return m.file.find(file) != std::string::npos; });
        ASSERT_NE(e, entries.end()) << c.file << " is not among the built modules";
        EXPECT_EQ(e->codePage, c.codePage) << c.file;
        wchar_t name[64] = {};
        // The name is held as bytes of the entry's own code page. The length -1 converts up to and
        // including the terminator, so the result can be compared as a string.
        MultiByteToWideChar(e->codePage, 0, e->name.c_str(), -1, name, 64);
        EXPECT_STREQ(name, c.name) << c.file;
    }
}

TEST(Host, RefusesModesTheListDoesNotOffer)
{
    ModuleHarness harness("halfinvert.dll");
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    HostImage lab = MakeImage(20, 20, plugInModeLabColor, 3, 0);
    // A copy taken before the run, to show that the refusal left the pixels alone.
    const HostImage before = lab;
    RunReport report = harness.Run(lab);
    EXPECT_EQ(report.result, filterBadMode);
    // With no selector in the report, the mode was refused before the module was called.
    EXPECT_TRUE(report.selectors.empty());
    EXPECT_TRUE(lab.pixels == before.pixels);
}

// The running test program stands for a real executable that is no module, and the second path for
// a file that does not exist. Both must come back as false with no entries needed.
TEST(Host, RejectsFilesThatAreNotModules)
{
    std::vector<ModuleEntry> entries;
    std::string error;
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    EXPECT_FALSE(ReadModuleEntries(exe, entries, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ReadModuleEntries(PluginFolder() + "\\no-such-module.dll", entries, error));
}

}  // namespace
