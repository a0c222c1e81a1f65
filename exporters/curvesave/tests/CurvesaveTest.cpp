// curvesave through its DLL in the host stand-in: the Save dialog answered
// by the host, the path list and its choice, the warnings and refusals, and
// the file's text end to end.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/ExportHost.h"
#include "host/tests/Harness.h"

namespace {

// Runs the export module as a host would and judges it by its report and by the bytes of the file
// it leaves. The fixture loads the DLL and picks a file name of its own; a test builds paths as
// raw records, passes them through Options to Run, and compares the result with Header, the
// expected path text and kTrailer. Paths, image and module state are made anew for each run, while
// the loaded module and the output path last for the whole test.
const int32 kOne = 16777216;   // 1.0 in 8.24

void PutRecord(std::vector<uint8>& out, int selector, std::initializer_list<int32> fields)
{
    out.push_back((uint8)(selector >> 8));
    out.push_back((uint8)selector);
    int n = 0;
    for (int32 v : fields) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back((uint8)(v >> s));
        ++n;
    }
    // Pads to six fields, keeping the record at 26 bytes.
    for (; n < 6; ++n)
        out.insert(out.end(), 4, 0);
}

// A knot at (h, v) fractions with its controls, as (vertical, horizontal) pairs.
void PutKnot(std::vector<uint8>& out, int selector, double h, double v, double ph, double pv, double lh, double lv)
{
    // The cast cuts toward zero, which loses nothing for the fractions used here, such as 0.375.
    // The pairs are then swapped, as records store the vertical first.
    auto f = [](double x) { return (int32)(x * kOne); };
    PutRecord(out, selector, {f(pv), f(ph), f(v), f(h), f(lv), f(lh)});
}

HostPath Triangle()
{
    // The leading record of selector 6 has to vanish from the output.
    HostPath path{"Triangle", {}};
    PutRecord(path.records, 6, {});   // not part of a subpath
    PutRecord(path.records, 0, {3 << 16});
    PutKnot(path.records, 2, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25);
    PutKnot(path.records, 2, 0.75, 0.25, 0.75, 0.25, 0.75, 0.25);
    PutKnot(path.records, 2, 0.5, 0.75, 0.5, 0.75, 0.5, 0.75);
    return path;
}

HostPath OpenCurve()
{
    HostPath path{"Curve", {}};
    PutRecord(path.records, 3, {2 << 16});
    // Unlinked, with the preceding control on the anchor. Its leaving control at (0.25, 0.375)
    // becomes "153 495" on a 612 by 792 page.
    PutKnot(path.records, 5, 0.125, 0.5, 0.125, 0.5, 0.25, 0.375);
    // This knot's link gives the segment its lower-case "c"; the first knot is unlinked.
    PutKnot(path.records, 4, 0.875, 0.5, 0.75, 0.625, 0.875, 0.5);
    path.records.insert(path.records.end(), {0, 3, 0, 0, 0});   // a tail short of a record
    return path;
}

// The y values count from the bottom: v = 0.25 gives 0.75 * 792 = 594, and v = 0.75 gives 198.
const char kTriangleText[] = "153 594 m\r459 594 L\r306 198 L\r153 594 L\rn\r";
const char kCurveText[] = "76.5 396 m\r153 495 459 297 535.5 396 c\rN\r";

std::string Header(const std::string& fileName, const char* width = "612", const char* height = "792")
{
    // One text serves all three boxes, which holds only for whole points; with a fraction the
    // plain box would show fewer digits.
    const std::string box = std::string("0 0 ") + width + " " + height + "\r";
    return "%!PS-Corvane-2.0\r%%Creator: Corvane Lumora(TM) Riz Udod Orared 3.0\r%%Title: (" + fileName + ")\r"
           "%%DocumentProcSets: Corvane_Delinea_1.1 0 0\r%%ColorUsage: Black&White\r"
           "%%BoundingBox: " + box + "%%HiResBoundingBox: " + box + "%DL3_Cropmarks: " + box +
           "%%DocumentPreview: None\r%%EndComments\r%%EndProlog\r%%BeginSetup\rCorvane_Delinea_1.1 begin\rn\r"
           "%%EndSetup\r0.0 0.0 0.0 1.0 k\r0 i 0 J 0 j 1 w 4 M []0 d\r%%Note:\r";
}
const char kTrailer[] = "%%Trailer\r%%EOF\r";

// Holds the loaded module, its entry point and the output path for one test. Google Test calls
// TearDown even when an ASSERT in SetUp has failed, so the members may still be empty there.
class Curvesave : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryA((PluginFolder() + "\\curvesave.dll").c_str());
        ASSERT_NE(module_, nullptr);
        entry_ = (ExportEntryProc)(void*)GetProcAddress(module_, "ENTRYPOINT1");
        ASSERT_NE(entry_, nullptr);
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        // The process id keeps test processes running side by side off each other's file.
        fileName_ = "curvesave-" + std::to_string(GetCurrentProcessId()) + ".dl";
        path_ = std::string(folder) + fileName_;
        // Removes a leftover, so that FileExists speaks of this run only.
        DeleteFileA(path_.c_str());
    }
    void TearDown() override
    {
        DeleteFileA(path_.c_str());
        if (module_)
            FreeLibrary(module_);
    }
    ExportOptions Options(std::vector<HostPath> paths = {}, int32 choice = -1)
    {
        ExportOptions options;
        options.saveAs = path_;
        // A choice of -1 leaves the dialog's own selection in place, which the list test relies
        // on; other values name an entry.
        options.choice = choice;
        options.paths = std::move(paths);
        options.closeModalWindows = true;
        return options;
    }
    ExportReport Run(const ExportOptions& options, int32 width = 612, int32 height = 792)
    {
        HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
        ModuleState state;
        return RunExport(entry_, state, image, options);
    }
    bool FileExists() const { return GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::string Text() const
    {
        // Binary mode hands over the carriage returns untouched.
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    HMODULE module_ = nullptr;
    ExportEntryProc entry_ = nullptr;
    std::string path_, fileName_;
};

TEST_F(Curvesave, AllPathsEndToEndByteForByte)
{
    ExportReport report = Run(Options({Triangle(), OpenCurve()}, 1));
    // Stops here on a failed export, whose file would say little.
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(report.saveDialogAnswered);
    EXPECT_TRUE(report.closedWindows.empty());
    EXPECT_EQ(report.memoryBudgetAfterPrepare, 0);
    EXPECT_EQ(Text(), Header(fileName_) + kTriangleText + kCurveText + kTrailer);
    EXPECT_EQ(report.liveHostHandles, 0);
}

TEST_F(Curvesave, ListEntriesGiveTheChoice)
{
    struct Case { int32 paths, target, entry; std::string body; };
    const std::string both = std::string(kTriangleText) + kCurveText;
    // With two paths, entry 0 writes none, 1 both, 2 the first and 3 the second. The rows with -1
    // show which entry is selected beforehand, depending on the target path.
    const Case cases[] = {
        {2, -1, 0, ""}, {2, -1, 1, both}, {2, -1, 2, kTriangleText}, {2, -1, 3, kCurveText},
        {2, -1, -1, both},                     // no target: "all paths" is selected
        {2, 1, -1, kCurveText},                // the target path is selected
        {1, -1, -1, kTriangleText},            // one path: its entry, meaning all
        {1, 0, 1, kTriangleText},
        {0, -1, -1, ""},                       // no paths: the page alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.paths) + " paths, target " + std::to_string(c.target) + ", entry " + std::to_string(c.entry));
        std::vector<HostPath> paths = {Triangle(), OpenCurve()};
        // Keeps the first c.paths paths, so one path means the triangle and zero an export of
        // header and trailer alone.
        paths.resize((size_t)c.paths);
        ExportOptions options = Options(paths, c.entry);
        options.targetPath = c.target;
        ExportReport report = Run(options);
        ASSERT_EQ(report.result, 0);
        EXPECT_EQ(Text(), Header(fileName_) + c.body + kTrailer);
    }
}

TEST_F(Curvesave, RefusalsLeaveNoFile)
{
    // One refusal: the input, the page and its resolution, the faults the host plays, and the
    // result and warning expected. The rows are positional, so a new field has to be added to all
    // of them.
    struct Case {
        const char* name;
        std::vector<HostPath> paths;
        int32 width, height;
        Fixed resolution;
        int16 result;
        const char* warning;   // the warning's text, or null
        bool noPropertyProcs;
        std::vector<PropertyFailure> failures;
        int32 cancelFromCall;
        bool answer;
    };
    const char* kTooLarge = "Документ слишком велик для координат Delinea.";
    const char* kOutOfRange = "Точка пути лежит за пределами координат Delinea.";
    const char* kMalformed = "Записи пути повреждены.";
    HostPath wrongKind{"wrong", {}};
    // Announces a closed subpath of two knots, the second of which carries an open subpath's
    // selector.
    PutRecord(wrongKind.records, 0, {2 << 16});
    PutKnot(wrongKind.records, 2, 0, 0, 0, 0, 0, 0);
    PutKnot(wrongKind.records, 5, 0, 0, 0, 0, 0, 0);
    HostPath beyond{"beyond", {}};
    // Announces four knots and delivers one.
    PutRecord(beyond.records, 3, {4 << 16});
    PutKnot(beyond.records, 4, 0, 0, 0, 0, 0, 0);
    HostPath tooFar{"far", {}};
    PutRecord(tooFar.records, 3, {1 << 16});
    // On the 20000-point page of its row this gives y = (1 - 3) * 20000 = -40000.
    PutKnot(tooFar.records, 4, 0.5, 3.0, 0.5, 3.0, 0.5, 3.0);
    HostPath tooWide{"wide", {}};
    PutRecord(tooWide.records, 3, {1 << 16});
    // Twice a width of 20000 points is 40000, past the limit to the right.
    PutKnot(tooWide.records, 4, 2.0, 0.5, 2.0, 0.5, 2.0, 0.5);
    HostPath tooHigh{"high", {}};
    PutRecord(tooHigh.records, 3, {1 << 16});
    // One page height above the top is y = 2 * 20000 = 40000.
    PutKnot(tooHigh.records, 4, 0.5, -1.0, 0.5, -1.0, 0.5, -1.0);
    // In the size row, 500 pixels at 1 per inch make 500 * 72 = 36000 points, so the page itself
    // is too large. The rows with a warning expect resultAlreadyReported, while a failing host
    // property comes back as its own error code without a window.
    const Case cases[] = {
        {"no property procedures", {Triangle()}, 612, 792, 72 << 16, errPlugInHostInsufficient, nullptr, true, {}, 0, true},
        {"above 32767 points", {Triangle()}, 500, 10, 1 << 16, resultAlreadyReported, kTooLarge, false, {}, 0, true},
        {"open knot in a closed subpath", {wrongKind}, 612, 792, 72 << 16, resultAlreadyReported, kMalformed, false, {}, 0, true},
        {"knot count beyond the records", {beyond}, 612, 792, 72 << 16, resultAlreadyReported, kMalformed, false, {}, 0, true},
        {"vertical 3.0 on a 20000-point page", {tooFar}, 100, 20000, 72 << 16, resultAlreadyReported, kOutOfRange, false, {}, 0, true},
        {"twice the page's width", {tooWide}, 20000, 100, 72 << 16, resultAlreadyReported, kOutOfRange, false, {}, 0, true},
        {"above the page's top", {tooHigh}, 100, 20000, 72 << 16, resultAlreadyReported, kOutOfRange, false, {}, 0, true},
        {"'path' fails", {Triangle()}, 612, 792, 72 << 16, -1701, nullptr, false, {{propPathRecords, 0, -1701}}, 0, true},
        {"'nupa' fails", {Triangle()}, 612, 792, 72 << 16, -1702, nullptr, false, {{propPathCount, -1, -1702}}, 0, true},
        {"'nmpa' fails", {Triangle(), OpenCurve()}, 612, 792, 72 << 16, -1703, nullptr, false, {{propPathName, 1, -1703}}, 0, true},
        {"cancel while writing", {Triangle(), OpenCurve()}, 612, 792, 72 << 16, resultAlreadyReported, nullptr, false, {}, 1, true},
        {"Save dialog cancelled", {Triangle()}, 612, 792, 72 << 16, 0, nullptr, false, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportOptions options = Options(c.paths, 1);
        // Without a file name the Save dialog counts as cancelled, which the module answers with 0
        // rather than an error.
        if (!c.answer)
            options.saveAs.clear();
        options.resolution = c.resolution;
        options.noPropertyProcs = c.noPropertyProcs;
        options.propertyFailures = c.failures;
        options.cancelFromCall = c.cancelFromCall;
        ExportReport report = Run(options, c.width, c.height);
        EXPECT_EQ(report.result, c.result);
        // Holds for refusals that come after writing has begun as well: a partly written file must
        // not stay behind.
        EXPECT_FALSE(FileExists());
        EXPECT_EQ(report.liveHostHandles, 0);
        // Exactly one window, its title and text joined by a colon. The cancelled dialog's row
        // checks neither branch.
        if (c.warning) {
            ASSERT_EQ(report.closedWindows.size(), 1u);
            EXPECT_EQ(report.closedWindows[0], std::string("Пути: ") + c.warning);
        } else if (c.answer) {
            EXPECT_TRUE(report.closedWindows.empty());
        }
    }
}

TEST_F(Curvesave, AboutBoxAndSelectorsOutsideTheKind)
{
    {
        // Has to exist before the call that brings the box up.
        DialogCloser closer(L"О модуле", IDOK);
        ModuleState about;
        EXPECT_EQ(ExportAbout(entry_, about), 0);
        EXPECT_TRUE(closer.Found());
    }
    ModuleState state;
    ExportModuleRecord record = {};
    int16 result = 0;
    entry_(7, &record, &state.data, &result);
    EXPECT_EQ(result, exportBadSelector);
    // Preset to a nonzero value, so that the 0 below shows the entry really stored its answer.
    result = 5;
    entry_(exportSelectorContinue, &record, &state.data, &result);
    EXPECT_EQ(result, 0);

}

}  // namespace
