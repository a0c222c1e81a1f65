// Batch runs through the host: modal windows told and closed, module faults
// ending the host with a message and a non-zero exit, progress to the end,
// targets checked before any selector, and the main job's contact sheet.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "host/CrashReport.h"
#include "host/DescriptorText.h"
#include "host/HostImage.h"
#include "host/LayeredWriter.h"
#include "host/ModuleLoader.h"
#include "host/SampleJob.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The test module, from its own folder beside the test programs.
const char* const kTestModule = "..\\testplugins\\crashmodule.dll";

// GetTempPathA ends its path with a backslash, so the folder name is joined directly. The result
// of CreateDirectoryA is not looked at: a folder left by an earlier run is reused with the files
// in it, and a test that expects a file to be absent has to delete it first.
std::string TestFolder(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "lumora-batch-" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// Only the attributes are asked for, so a folder of that name counts as existing too.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A failed write is recorded with EXPECT and the path is returned all the same. gtest's ASSERT
// macros return without a value and cannot be used in a function that returns a string.
std::string WrittenImage(const std::string& folder, const std::string& name, const HostImage& image)
{
    const std::string path = folder + "\\" + name;
    std::string error;
    EXPECT_TRUE(SavePng(path, image, error)) << error;
    return path;
}

// A 16-bit map, which the displacement filter refuses with a warning box.
std::string SixteenBitMap(const std::string& folder)
{
    // One plane of 4 x 4 pixels is 16 samples, all mid-grey. The content does not matter to the
    // callers; the depth set in the options below is what makes the module warn.
    LayeredImage map;
    map.rows = map.columns = 4;
    map.planes.assign(16, 128);
    LayeredFileOptions sixteen;
    sixteen.bitsPerChannel = 16;
    std::string error;
    const std::string path = folder + "\\sixteen.lud";
    EXPECT_TRUE(WriteLayeredFile(path, map, sixteen, error)) << error;
    return path;
}

// A plain byte search: the UTF-8 names and messages below match only if the host writes them in
// the same encoding. An empty part would be found in any text.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- faults ---------------------------------------------------------------------

TEST(BatchRun, ModuleFaultEndsTheHostWithItsMessage)
{
    // Each case is a separate host process, because the fault it provokes ends that process; the
    // test program itself lives on to run the next one.
    struct Case {
        int entry;
        const char* name;                // as the report prints it (UTF-8)
        const char* selector;
    };
    const Case cases[] = {
        {0, "Fault at parameters", "in selector 1 (parameters)"},
        {1, "Fault at prepare", "in selector 2 (prepare)"},
        {2, "Fault at start", "in selector 3 (start)"},
        {3, "Fault at continue", "in selector 4 (continue)"},
        {4, "Fault at finish", "in selector 5 (finish)"},
        // On a thread of the module's own while the host waits in continue.
        {5, "工作线程故障", "in selector 4 (continue)"},
    };
    const std::string folder = TestFolder("faults");
    const std::string in = WrittenImage(folder, "in.png", MakeRgb(48, 32));
    for (const Case& c : cases) {
        const std::string out = folder + "\\out" + std::to_string(c.entry) + ".png";
        // The folder outlives a test run, so an old result could still lie here and make the check
        // for no output at the end of the loop fail.
        DeleteFileA(out.c_str());
        const HostProcess run = RunHost("run \"" + BinFolder() + "testplugins\\crashmodule.dll\" --entry " +
                                        std::to_string(c.entry) + " --in \"" + in + "\" --out \"" + out + "\"");
        // Set after the run so that the host's whole output is printed beside any check that fails
        // below.
        SCOPED_TRACE(std::string(c.name) + "\n" + run.output);
        // Fatal, unlike the checks after it: exit code and output mean something only once the
        // process has ended. It leaves the whole test, so the remaining cases are not run.
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, (DWORD)kCrashExitCode);
        EXPECT_TRUE(Contains(run.output, std::string("module \"") + c.name + "\" (crashmodule.dll)"));
        EXPECT_TRUE(Contains(run.output, "raised exception 0xC0000005 (access violation)"));
        EXPECT_TRUE(Contains(run.output, c.selector));
        // Each entry faults by writing to the same address, so one text serves all the cases, the
        // fault on the worker thread included.
        EXPECT_TRUE(Contains(run.output, "in crashmodule.dll, writing 0x00000010"));
        EXPECT_FALSE(FileExists(out)) << "a crashed run writes no result";
    }
}

// The export and format entries fault at the selector the environment
// names: the report names that selector by the module kind's own numbering.
TEST(BatchRun, ExportAndFormatFaultsNameTheirKindsSelector)
{
    struct Case {
        const char* command;             // export, read or write
        int selector;
        const char* name;
    };
    // Format selectors run through four phases (read, options, estimate, write) of four steps
    // each, numbered 4 * phase + step with the phase counted from 0: "write start" is 4 * 3 + 2 =
    // 14. The export kind has a single phase and puts prepare last, as 4, after start, continue
    // and finish as 1 to 3.
    const Case cases[] = {
        {"export", 4, "prepare"},          {"export", 1, "start"},
        {"export", 2, "continue"},         {"export", 3, "finish"},
        {"read", 1, "read prepare"},       {"read", 2, "read start"},
        {"read", 3, "read continue"},      {"read", 4, "read finish"},
        {"write", 5, "options prepare"},   {"write", 6, "options start"},
        {"write", 7, "options continue"},  {"write", 8, "options finish"},
        {"write", 9, "estimate prepare"},  {"write", 10, "estimate start"},
        {"write", 11, "estimate continue"}, {"write", 12, "estimate finish"},
        {"write", 13, "write prepare"},    {"write", 14, "write start"},
        {"write", 15, "write continue"},   {"write", 16, "write finish"},
    };
    const std::string folder = TestFolder("kind-faults");
    const std::string in = WrittenImage(folder, "in.png", MakeRgb(8, 6));
    const std::string module = "\"" + BinFolder() + "testplugins\\crashmodule.dll\"";
    // Without a fault each command runs to its end: the faults below are the module's alone.
    // A read writes PNG; the export writes no file of its own, which the host tells.
    auto outputOf = [&](const std::string& command, const std::string& stem) {
        // The stem keeps clean and faulting runs apart and the command picks the extension:
        // "clean" with "read" gives clean-read.png, "fault-5" with "write" gives
        // fault-5-write.raw.
        return folder + "\\" + stem + "-" + command + (command == "read" ? ".png" : ".raw");
    };
    // These runs come before any fault is armed and rely on LUMORA_FAULT_SELECTOR being unset in
    // this process.
    for (const char* command : {"export", "read", "write"}) {
        const HostProcess run = RunHost(std::string(command) + " " + module + " --in \"" + in + "\" --out \"" +
                                        outputOf(command, "clean") + "\"");
        ASSERT_TRUE(run.ended);
        // A clean export also exits with 1, so for that command the exit code alone does not tell
        // success from trouble; the check for "raised exception" below does.
        EXPECT_EQ(run.exitCode, std::string(command) == "export" ? 1u : 0u) << command << "\n" << run.output;
        EXPECT_FALSE(Contains(run.output, "raised exception")) << command;
    }
    for (const Case& c : cases) {
        const std::string out = outputOf(c.command, "fault-" + std::to_string(c.selector));
        // Set in this process for the host to inherit when it is started, which is why it has to
        // come before RunHost.
        SetEnvironmentVariableA("LUMORA_FAULT_SELECTOR", std::to_string(c.selector).c_str());
        const HostProcess run = RunHost(std::string(c.command) + " " + module + " --in \"" + in + "\" --out \"" + out + "\"");
        // A null value removes the variable. It is done before the first ASSERT, which could leave
        // the test and hand the fault on to every later test that starts a host from this program.
        SetEnvironmentVariableA("LUMORA_FAULT_SELECTOR", nullptr);
        SCOPED_TRACE(std::string(c.command) + " at " + std::to_string(c.selector) + "\n" + run.output);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, (DWORD)kCrashExitCode);
        // Read and write are two commands on the same format entry, so both report its one name.
        const std::string entry = std::string(c.command) == "export" ? "Fault in export" : "Fault in format";
        EXPECT_TRUE(Contains(run.output, "module \"" + entry + "\" (crashmodule.dll)"));
        EXPECT_TRUE(Contains(run.output, "in selector " + std::to_string(c.selector) + " (" + c.name + ")"));
    }
}

// ---- modal windows ------------------------------------------------------------

TEST(BatchRun, ModalWindowsAreToldAndClosedWithCancelOrTheDefault)
{
    struct Case {
        size_t entry;
        int16 result;                    // the module's own answer to the button
        const char* told;
    };
    const Case cases[] = {
        {6, userCanceledErr, "故障测试: 置换图已损坏。 继续吗？"},   // OK and Cancel: Cancel
        {7, 1, "Question: Apply the inversion?"},                    // Yes and No (default): No
        {8, userCanceledErr, "Stubborn: No button ends this dialog."},   // ended by the host
    };
    // The module is loaded anew for each case, and the image is copied before the run so that its
    // pixels can be compared afterwards. All three windows open in prepare, before start, so a
    // closed window must leave the image as it was.
    for (const Case& c : cases) {
        ModuleHarness harness(kTestModule);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        HostImage image = MakeRgb(40, 30);
        const HostImage before = image;
        RunOptions options;
        options.closeModalWindows = true;
        const RunReport report = harness.Run(image, options, c.entry);
        SCOPED_TRACE(c.told);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
        // Fatal because the next line reads element 0. Exactly one entry also shows that a window
        // is told once, even the one that its buttons do not end.
        ASSERT_EQ(report.closedWindows.size(), 1u);
        EXPECT_EQ(report.closedWindows[0], c.told);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

// The chooser gets the same treatment as the module's own boxes: closed as if cancelled, told
// once, and the run returns the module's cancel result.
TEST(BatchRun, FileChooserIsClosedWithCancel)
{
    ModuleHarness harness(kTestModule);
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    HostImage image = MakeRgb(40, 30);
    RunOptions options;
    options.closeModalWindows = true;
    const RunReport report = harness.Run(image, options, 9);
    EXPECT_EQ(report.result, userCanceledErr);
    ASSERT_EQ(report.closedWindows.size(), 1u);
    // rfind from position 0 can match only at the very start, so this tests a prefix. The rest of
    // the told text is left open and printed on failure.
    EXPECT_EQ(report.closedWindows[0].rfind("Choose a map: ", 0), 0u) << report.closedWindows[0];
}

// The same damaged map is tried twice: in this process, where the exact result and the closed
// window can be read from the report, and then through the command line, where only output and
// exit code are visible. The inner block ends the harness before the host process is started.
TEST(BatchRun, DamagedMapWarningIsToldAndTheRunEndsWithTheModuleResult)
{
    const std::string folder = TestFolder("map");
    const std::string map = SixteenBitMap(folder);
    {
        ModuleHarness harness("offsetmap.dll");
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        HostImage image = MakeRgb(40, 30);
        RunOptions options;
        // The path stands in quotes because the temporary folder's name may contain spaces.
        options.parameters = harness.Parameters("DspF=\"" + map + "\"");
        options.closeModalWindows = true;
        const RunReport report = harness.Run(image, options);
        // Closing a warning is not a cancel: the module's own result comes back, telling that the
        // user has already seen the message.
        EXPECT_EQ(report.result, resultAlreadyReported);
        ASSERT_EQ(report.closedWindows.size(), 1u);
        EXPECT_TRUE(Contains(report.closedWindows[0], "置换图是一个位图")) << report.closedWindows[0];
    }
    // The command line runs without a person at the screen: the warning
    // reaches its standard error and the host ends by itself.
    const std::string in = WrittenImage(folder, "in.png", MakeRgb(40, 30));
    const HostProcess run =
        RunHost("run offsetmap --in \"" + in + "\" --out \"" + folder + "\\out.png\" DspF=\"" + map + "\"");
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.exitCode, 0u);
    EXPECT_TRUE(Contains(run.output, "置换图是一个位图"));
}

// A module's dialog opened in a batch run is closed with its cancel button:
// the run ends cancelled and the image is left as it was.
TEST(BatchRun, ModuleDialogsAreClosedWithTheirCancelButton)
{
    const char* const modules[] = {"bulge.dll", "squeeze.dll", "vortex.dll", "skew.dll", "slabs.dll", "gust.dll",
                                   "radial.dll", "blocks.dll", "edgeblur.dll", "offsetmap.dll", "undulate.dll", "alternatives.dll"};
    for (const char* module : modules) {
        SCOPED_TRACE(module);
        ModuleHarness harness(module);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        HostImage image = MakeRgb(64, 48);
        const HostImage before = image;
        // The two options work as a pair: the first makes the module open its dialog, the second
        // closes it, so that the run does not wait for a person.
        RunOptions options;
        options.showDialog = true;
        options.closeModalWindows = true;
        const RunReport report = harness.Run(image, options);
        // Cancelled, in the module's own words (some answer 1).
        EXPECT_TRUE(report.result == userCanceledErr || report.result == 1) << report.result;
        // When no window was closed, the selector in the message shows how far the module got
        // instead of opening its dialog.
        ASSERT_EQ(report.closedWindows.size(), 1u) << "failed at selector " << report.failedSelector;
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

// ---- progress -------------------------------------------------------------------

// Every filter entry's run ends with the bar at 100%, whether the module
// reports progress, stops short of the end or reports none.
TEST(BatchRun, ProgressReachesTheEndForEveryFilter)
{
    const std::string folder = TestFolder("progress");
    const std::string map = folder + "\\map.lud";
    std::string error;
    // One grey channel: a displacement map and a texture alike.
    LayeredImage grey = LayeredFromHostImage(MakeSampleImage(64, 64), 1);
    grey.colourMode = plugInModeGrayScale;
    ASSERT_TRUE(WriteLayeredFile(map, grey, LayeredFileOptions(), error)) << error;
    // The modules are taken from the plug-in folder instead of a fixed list, so a filter added
    // there is covered without a change here.
    const std::vector<ModuleEntry> entries = ListModules(PluginFolder());
    int ran = 0;
    for (const ModuleEntry& e : entries) {
        if (e.kind != kKindFilter || !e.SupportsMode(plugInModeRGBColor))
            continue;
        // Keeps what follows the last separator. Without a separator find_last_of gives npos, and
        // npos + 1 wraps to 0, which keeps the whole name.
        const std::string file = e.file.substr(e.file.find_last_of("\\/") + 1);
        SCOPED_TRACE(file);
        ModuleHarness harness(file);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        // One file can hold several entries, so the listed one is looked up by resource id to find
        // its index in the loaded module. The index is then needed both to read the parameters and
        // to run the right entry.
        size_t index = 0;
        while (index < harness.Module().Entries().size() && harness.Module().Entries()[index].resourceId != e.resourceId)
            ++index;
        // Every parameter of alias type gets the one grey file as its path. Modules without such a
        // parameter leave the text empty and run with null parameters.
        std::string text;
        for (const ScriptParameter& p : e.parameters)
            if (p.type == typeAlias)
                text += DescriptorCodeText(p.key) + "=\"" + map + "\" ";
        HostImage image = MakeSampleImage(300, 200);
        RunOptions options;
        options.parameters = text.empty() ? nullptr : harness.Parameters(text, index);
        options.closeModalWindows = true;
        if (file == "shapewrap.dll")   // without a scene (or its editor) it has nothing to render
            options.scene = "box 60,50 240,150";
        const RunReport report = harness.Run(image, options, index);
        EXPECT_EQ(report.result, 0);
        EXPECT_EQ(report.progressPercent, 100);
        ++ran;
    }
    // Guards against an empty list, with which the loop would pass without having checked
    // anything.
    EXPECT_GT(ran, 0);
}

// The bar on standard error: its values never go back, 100% comes once and
// last; a failed run never shows 100%.
TEST(BatchRun, ProgressBarOnTheCommandLine)
{
    struct Case {
        const char* module;
        bool succeeds;
    };
    const Case cases[] = {{"bulge", true}, {"squeeze", true}, {"vortex", true}, {"halfinvert", true},
                          {"slabs", true}, {"skew", true}, {"gust", true}, {"radial", true},
                          {"offsetmap", false}};   // no map given: it fails
    const std::string folder = TestFolder("bar");
    const std::string in = WrittenImage(folder, "in.png", MakeSampleImage(900, 700));
    for (const Case& c : cases) {
        const HostProcess run =
            RunHost(std::string("run ") + c.module + " --progress --in \"" + in + "\" --out \"" + folder + "\\" +
                    c.module + ".png\"");
        SCOPED_TRACE(std::string(c.module) + "\n" + run.output);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode == 0, c.succeeds);
        std::vector<int> shown;
        // Each "] " in the output may be the end of a drawn bar. The number two characters further
        // on is taken as its percentage, so "] 45%" adds 45; text without a number there is passed
        // over.
        for (size_t at = run.output.find("] "); at != std::string::npos; at = run.output.find("] ", at + 1)) {
            int percent = -1;
            if (std::sscanf(run.output.c_str() + at + 2, "%d%%", &percent) == 1)
                shown.push_back(percent);
        }
        // Sorted order allows a value to repeat, so the bar may be drawn twice at 45% but not fall
        // back to 44%. The count below is stricter for 100.
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 100), c.succeeds ? 1 : 0);
        if (c.succeeds) {
            // Emptiness is tested first because back() on an empty vector is undefined. A failed
            // run may show no bar at all, so it is not held to this.
            EXPECT_FALSE(shown.empty() || shown.back() != 100);
        }
    }
}

// ---- targets --------------------------------------------------------------------

TEST(BatchRun, TargetsOutsideTheImageAreRefusedBeforeAnySelector)
{
    struct Case {
        Rect target;                     // top, left, bottom, right on a 40 x 30 image
        bool accepted;
    };
    // Right and bottom are exclusive: 30 and 40 just fit the image, 31 or 41 is one too far. Four
    // zeros stand for the whole image, while any other target without height, such as top 5 and
    // bottom 5, is refused.
    const Case cases[] = {
        {{0, 0, 0, 0}, true},            // the whole image
        {{0, 0, 30, 40}, true},
        {{5, 7, 25, 33}, true},
        {{5, 5, 5, 10}, false},          // empty
        {{10, 10, 5, 5}, false},         // inverted
        {{-5, -5, 10, 10}, false},
        {{0, 0, 31, 40}, false},
        {{0, 0, 30, 41}, false},
        {{0, 40, 30, 50}, false},        // wholly beside the image
    };
    for (const char* module : {"edgeblur.dll", "halfinvert.dll"}) {
        ModuleHarness harness(module);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        for (const Case& c : cases) {
            // Printed as left, top, right, bottom, unlike the order in the table: {5, 7, 25, 33}
            // appears as 7,5,33,25.
            SCOPED_TRACE(std::string(module) + " target " + std::to_string(c.target.left) + "," +
                         std::to_string(c.target.top) + "," + std::to_string(c.target.right) + "," +
                         std::to_string(c.target.bottom));
            HostImage image = MakeRgb(40, 30);
            const HostImage before = image;
            RunOptions options;
            options.target = c.target;
            const RunReport report = harness.Run(image, options);
            if (c.accepted) {
                EXPECT_EQ(report.result, 0);
                EXPECT_FALSE(report.selectors.empty());
                continue;
            }
            EXPECT_EQ(report.result, filterBadParameters);
            // The list records the selectors that were called. Empty, it shows that the host
            // itself refused the target and that the error did not come from the module.
            EXPECT_TRUE(report.selectors.empty());
            EXPECT_TRUE(image.pixels == before.pixels);
        }
    }
}

// ---- the main job ------------------------------------------------------------------

bool SameArea(const HostImage& a, int32 ax, int32 ay, const HostImage& b, int32 bx, int32 by, int32 w, int32 h)
{
    // Each row is compared from the first pixel to the one past the last, which covers all
    // channels of w pixels. Both images need the same channel count and the caller keeps both
    // areas inside them, as nothing is checked here.
    for (int32 y = 0; y < h; ++y)
        if (!std::equal(a.at(ax, ay + y), a.at(ax + w, ay + y), b.at(bx, by + y)))
            return false;
    return true;
}

// The host runs once; everything after that is read from its printed lines and the files in the
// folder. The printed order matters, since it gives the cell at which each result must stand on
// the sheet.
TEST(BatchRun, MainJobWritesALabelledContactSheetOfVisibleResults)
{
    const std::string folder = TestFolder("sample");
    const HostProcess run = RunHost("sample \"" + folder + "\" --size 320x240");
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.exitCode, 0u);

    std::string error;
    HostImage sample, sheet;
    ASSERT_TRUE(LoadImageFile(folder + "\\sample.png", sample, error)) << error;
    ASSERT_TRUE(LoadImageFile(folder + "\\index.png", sheet, error)) << error;

    // Results in the order the job printed them ("name -> file.png").
    std::vector<std::string> results;
    // The name runs from behind the arrow to the end of the line. In "bulge -> bulge.png" the
    // arrow's blank is at 5, the name starts at 9 and the line ends at 18, so 18 - 5 - 4 = 9
    // characters are taken.
    for (size_t at = run.output.find(" -> "); at != std::string::npos; at = run.output.find(" -> ", at + 4))
        results.push_back(run.output.substr(at + 4, run.output.find_first_of("\r\n", at) - at - 4));
    ASSERT_FALSE(results.empty());
    for (const std::string& file : results) {
        HostImage result;
        ASSERT_TRUE(LoadImageFile(folder + "\\" + file, result, error)) << error;
        EXPECT_FALSE(result.width == sample.width && result.height == sample.height &&
                     result.pixels == sample.pixels)
            << file << " equals the sample";
    }

    // Then the export's and the format's files as they read back ("name =>
    // file ..."): the Targa exactly the sample, the GIF its 256-colour copy.
    std::vector<std::string> files;
    // Here more text may follow the name on its line, so a blank or comma ends it too. The search
    // for that end starts behind the arrow, because the arrow itself contains blanks.
    for (size_t at = run.output.find(" => "); at != std::string::npos; at = run.output.find(" => ", at + 4))
        files.push_back(run.output.substr(at + 4, run.output.find_first_of(" ,\r\n", at + 4) - at - 4));
    // The order counts as well as the names: the cell checks below take the last cell to be the
    // Targa's.
    ASSERT_EQ(files, (std::vector<std::string>{"sample.gif", "sample.tga"}));
    HostImage gif, targa;
    ASSERT_TRUE(LoadImageFile(folder + "\\sample.gif", gif, error)) << error;
    ASSERT_TRUE(LoadImageFile(folder + "\\sample-tga.png", targa, error)) << error;
    EXPECT_TRUE(targa.pixels == sample.pixels);
    // Fatal, since the loop below indexes both images with one counter and the mean divides by
    // this size.
    ASSERT_EQ(gif.pixels.size(), sample.pixels.size());
    double difference = 0;
    // Sums the distance of every channel value; divided by their number it must stay under 16 of
    // 255 levels. That leaves room for a reduced palette but not for a different picture.
    for (size_t i = 0; i < gif.pixels.size(); ++i)
        difference += std::abs((int)gif.pixels[i] - (int)sample.pixels[i]);
    EXPECT_LT(difference / (double)gif.pixels.size(), 16.0) << "the GIF is not the sample's copy";
    EXPECT_FALSE(gif.pixels == sample.pixels) << "a sample of this many colours cannot pass a GIF unchanged";

    // Cell 0 is the sample, then come the results, then the files. With 12 results filterCells is
    // 13 and cells is 15, so cell 12 is results[11], and cells 13 and 14 are files[0] and
    // files[1].
    const int32 filterCells = (int32)results.size() + 1;
    const int32 cells = filterCells + (int32)files.size();
    // Rounds up so that a part-filled last row counts as a row: with 4 columns, 15 cells would
    // need (15 + 3) / 4 = 4 rows.
    const int32 rows = (cells + kSheetColumns - 1) / kSheetColumns;
    // There is one gap more than there are columns, as a gap also stands at the outer edge; the
    // height follows the same rule with rows.
    ASSERT_EQ(sheet.width, kSheetGap + kSheetColumns * (kSheetCellWidth + kSheetGap));
    ASSERT_EQ(sheet.height, kSheetGap + rows * (kSheetCellHeight + kSheetGap));
    for (int32 i = 0; i < cells; ++i) {
        SCOPED_TRACE(i == 0 ? std::string("sample") : i < filterCells ? results[i - 1] : files[i - filterCells]);
        const int32 left = SheetCellLeft(i), top = SheetCellTop(i);
        // The Targa came back identical to the sample, so its thumbnail must match cell 0 exactly.
        // The other cells must differ from it even at thumbnail size, and cell 0 is not compared
        // with itself.
        if (i == cells - 1) {
            EXPECT_TRUE(SameArea(sheet, left, top, sheet, SheetCellLeft(0), SheetCellTop(0), kSheetThumbWidth,
                                 kSheetThumbHeight))
                << "the Targa cell does not show the sample read back";
        } else if (i > 0) {
            EXPECT_FALSE(SameArea(sheet, left, top, sheet, SheetCellLeft(0), SheetCellTop(0), kSheetThumbWidth,
                                  kSheetThumbHeight))
                << "the cell shows the sample";
        }
        // The label: dark text on the light band.
        int32 dark = 0;
        // The label band is the part of the cell below the thumbnail. A pixel counts as dark by
        // its first channel alone, and more than 20 of them are asked for so that a few stray ones
        // do not pass as text.
        for (int32 y = top + kSheetThumbHeight; y < top + kSheetCellHeight; ++y)
            for (int32 x = left; x < left + kSheetCellWidth; ++x)
                dark += sheet.at(x, y)[0] < 128 ? 1 : 0;
        EXPECT_GT(dark, 20) << "no label drawn";
    }
}

}  // namespace
