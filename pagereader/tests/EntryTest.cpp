// pagereader through the host's parser driver: the selectors and their
// results, the page choice, the page box, refused allocations and the stop
// request, progress, the picker of an interactive run, and the page drawn
// into the host's raster; then the host program's own open command, with
// the picker and over a page range. Every run hands back each block of the
// host's memory before its selector returns. Files are generated here.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/ParserHost.h"
#include "host/raster/GraphicsPort.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

struct Reader {
    LoadedModule module;
    // The raster of the last run, at 72 dpi over the page box selector 4 gave.
    std::unique_ptr<raster::Page> page;

    Reader()
    {
        std::string error;
        EXPECT_TRUE(module.Load(PluginFolder() + "\\pagereader.dll", error)) << error;
    }
    ParserEntryProc Entry() const { return (ParserEntryProc)module.Entry(0); }

    ParserReport Run(const std::string& file, ParserOptions options = {})
    {
        options.input.assign(file.begin(), file.end());
        raster::PortOptions portOptions;
        raster::ColourServices colours{};
        raster::InitPortColourServices(colours, portOptions);
        KGMPort* port = nullptr;
        page.reset();
        options.preparePage = [&](ParserCallBlock& block) -> int16 {
            const double box[4] = {block.PageBounds[0] / 65536.0, block.PageBounds[1] / 65536.0,
                                   block.PageBounds[2] / 65536.0, block.PageBounds[3] / 65536.0};
            raster::PageGeometry geometry;
            std::string error;
            if (!raster::PageGeometryAt(box, 72, geometry, error)) return parserNotRecognised;
            page = std::make_unique<raster::Page>(geometry);
            port = raster::NewPagePort(*page, portOptions);
            block.ColourServices = &colours.head;
            block.GraphicsPort = port;
            return noErr;
        };
        ModuleState state;
        ParserReport report = RunParserModule(module, 0, state, options);
        if (port) raster::PortRelease(port);
        EXPECT_TRUE(report.memoryFaults.empty()) << report.memoryFaults.front();
        EXPECT_TRUE(report.suiteFaults.empty()) << report.suiteFaults.front();
        // Nothing of a document outlives its selector, thumbnails included.
        for (const ParserStep& step : report.steps)
            EXPECT_EQ(step.liveBlocks, 0) << "after selector " << step.selector << "\n" << ParserReportText(report);
        return report;
    }
};

int16 Call(ParserEntryProc entry, int16 selector, ParserCallBlock& block)
{
    int32 data = 0;
    int16 result = ParserResultUnwritten;
    entry(selector, &block, &data, &result);
    return result;
}

TEST(PageReader, SelectorsAnswerBeforeAnythingIsBuilt)
{
    Reader reader;
    ParserEntryProc entry = reader.Entry();
    ASSERT_NE(entry, nullptr);
    // No memory procedures, no input: a selector that built a server would fail.
    ParserCallBlock block = {};
    for (int16 selector : {(int16)7, (int16)100, (int16)-1}) EXPECT_EQ(Call(entry, selector, block), -30600) << selector;
    for (int16 selector : {(int16)2, (int16)3}) {
        block.ClearedField = 77;
        EXPECT_EQ(Call(entry, selector, block), 0);
        EXPECT_EQ(block.ClearedField, 0);
    }
    // A page past the count found by selector 4 ends selector 5 at once.
    block.PageNumber = 4;
    block.PageCount = 3;
    EXPECT_EQ(Call(entry, parserSelectorParse, block), -39);
    EXPECT_EQ(Call(entry, parserSelectorFinish, block), 0);
}

TEST(PageReader, TheAboutBoxShowsTheLibraryVersion)
{
    Reader reader;
    ParserEntryProc entry = reader.Entry();
    ASSERT_NE(entry, nullptr);
    // No owner window: no box, and no field past the record is read.
    AboutBoxRecord none{nullptr};
    int32 data = 0;
    int16 result = ParserResultUnwritten;
    entry(parserSelectorAbout, reinterpret_cast<ParserCallBlock*>(&none), &data, &result);
    EXPECT_EQ(result, -1);
    std::wstring version;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"Universal Page Reader");
        if (!dialog) return;
        version = d.ControlText(dialog, 6);
        d.Click(dialog, IDOK);
    });
    ModuleState state;
    EXPECT_EQ(ParserAbout(entry, state), 0);
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(version, L"(VRS 1 . 5 . 25)");
}

TEST(PageReader, OnlyPdfIsRecognised)
{
    Reader reader;
    const std::string file = PdfPageFile("0 0 1 rg 10 10 50 30 re f");
    struct Case {
        const char* name;
        std::string input;
        int16 result;
    } cases[] = {
        {"PDF 1.4", file, 0},
        {"PDF 2.0", "%PDF-2.0" + file.substr(8), -30601},
        {"seven bytes", "%PDF-1.", -30601},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParserReport report = reader.Run(c.input);
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        if (c.result != 0) {
            EXPECT_EQ(report.failedSelector, 1);
        }
    }
}

TEST(PageReader, ThePageIsChosenAmongThoseOfTheDocument)
{
    Reader reader;
    struct Case {
        int pages;
        bool askUser;
        int32 pageNumber;
        int32 failSuiteAcquire;
        int16 result;
        int16 failedSelector;
        int32 page;
    } cases[] = {
        {1, false, 2, 0, -39, 4, 0},
        {1, false, 1, 0, 0, -1, 1},
        {3, false, 4, 0, -39, 4, 0},
        {3, false, 0, 0, -39, 4, 0},
        {3, false, 3, 0, 0, -1, 3},
        // Without the picker's suites an interactive run reads page 1.
        {3, true, 3, 1, 0, -1, 1},
        {3, true, 3, 3, 0, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages, page " + std::to_string(c.pageNumber) +
                     (c.askUser ? " asked" : ""));
        ParserOptions options;
        options.pageNumber = c.pageNumber;
        options.askUser = c.askUser;
        options.failSuiteAcquire = c.failSuiteAcquire;
        const ParserReport report = reader.Run(PdfPageFile("", "/MediaBox [0 0 200 100]", c.pages), options);
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        EXPECT_EQ(report.failedSelector, c.failedSelector);
        if (c.result == 0) {
            EXPECT_EQ(report.pageNumber, c.page);
            EXPECT_EQ(report.pageCount, c.pages);
        }
    }
}

TEST(PageReader, TheBoundsAreTheCropBoxTurnedByRotate)
{
    Reader reader;
    struct Case {
        const char* keys;
        Fixed bounds[4];
    } cases[] = {
        {"/MediaBox [0 0 200 100]", {0, 0, 200 << 16, 100 << 16}},
        // No box at all: a letter page.
        {"", {0, 0, 0x2640000, 0x3180000}},
        {"/MediaBox [0 0 612 792] /CropBox [36 36 576 756] /Rotate 90", {36 << 16, 36 << 16, 756 << 16, 576 << 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const ParserReport report = reader.Run(PdfPageFile("", c.keys));
        ASSERT_EQ(report.result, 0) << ParserReportText(report);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(report.pageBounds[i], c.bounds[i]) << i;
        EXPECT_FALSE(report.nonPdfInput);
    }
}

TEST(PageReader, ThePageIsDrawnIntoTheHostsRaster)
{
    Reader reader;
    // A blue box, and a red one reaching past the page on the right:
    // the clip to the page box keeps the raster whole.
    const ParserReport report = reader.Run(PdfPageFile("0 0 1 rg 10 10 50 30 re f 1 0 0 rg 150 50 100 20 re f"));
    ASSERT_EQ(report.result, 0) << ParserReportText(report);
    ASSERT_TRUE(reader.page);
    ASSERT_EQ(reader.page->Width(), 200);
    ASSERT_EQ(reader.page->Height(), 100);
    // Rows run from the top: y = 100 - 25 is the middle of the blue box.
    EXPECT_EQ(reader.page->Pixel(35, 75), 0x0000FFu);
    EXPECT_EQ(reader.page->Pixel(175, 40), 0xFF0000u);
    EXPECT_EQ(reader.page->Pixel(100, 50), 0xFFFFFFu);
}

BOOL CALLBACK CountLibraryWindow(HWND window, LPARAM data)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[64] = {}, title[64] = {};
    GetClassNameA(window, name, sizeof name);
    GetWindowTextA(window, title, sizeof title);
    if (process == GetCurrentProcessId() && (strcmp(name, "FoliPageContentWindow") == 0 ||
                                             (_stricmp(name, "Edit") == 0 && strcmp(title, "FoliTKWindow") == 0)))
        ++*reinterpret_cast<int*>(data);
    return TRUE;
}

// The top-level windows of this process that are the library's.
int WindowsOfTheLibrary()
{
    int count = 0;
    EnumWindows(CountLibraryWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

// The library's hidden window and font-change window outlive the selectors
// that start it, for the next start to take, and go with the module: a
// font change announced after the unload reaches no procedure of it, and
// the module loaded again draws as before.
TEST(PageReader, TheLibrarysWindowsGoWithTheModule)
{
    ASSERT_EQ(WindowsOfTheLibrary(), 0);
    for (int load = 0; load < 2; ++load) {
        auto reader = std::make_unique<Reader>();
        const HMODULE module = static_cast<HMODULE>(reader->module.Handle());
        for (int run = 0; run < 2; ++run) {
            const ParserReport report = reader->Run(PdfPageFile("0 0 1 rg 10 10 50 30 re f"));
            ASSERT_EQ(report.result, 0) << ParserReportText(report);
            EXPECT_EQ(reader->page->Pixel(35, 75), 0x0000FFu);
            EXPECT_EQ(WindowsOfTheLibrary(), 2) << "load " << load << ", run " << run;
        }
        WNDCLASSA windowClass;
        EXPECT_TRUE(GetClassInfoA(module, "FoliPageContentWindow", &windowClass));
        reader.reset();
        EXPECT_EQ(WindowsOfTheLibrary(), 0);
        EXPECT_FALSE(GetClassInfoA(module, "FoliPageContentWindow", &windowClass));
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    }
}

TEST(PageReader, RefusedAllocationsAndTheStopRequestEndCleanly)
{
    Reader reader;
    const std::string file = PdfPageFile("q 1 0 0 rg 10 10 50 30 re f Q [3 1] 0 d 10 20 m 30 40 l S");
    bool sawParseFailure = false;
    // Each selector opens the document again; every one of a run's blocks
    // is refused in turn.
    const int64_t whole = reader.Run(file).allocations;
    ASSERT_GT(whole, 0);
    for (int32 n = 0; n <= whole; ++n) {
        SCOPED_TRACE(n);
        ParserOptions options;
        options.failAllocationsAfter = n;
        const ParserReport report = reader.Run(file, options);
        if (report.result == 0) break;
        if (report.failedSelector == 5) {
            EXPECT_EQ(report.result, -108) << ParserReportText(report);
            sawParseFailure = true;
        } else {
            EXPECT_EQ(report.result, -30601) << ParserReportText(report);
        }
    }
    EXPECT_TRUE(sawParseFailure);
    bool sawStop = false;
    for (int32 k = 1; k < 100; ++k) {
        SCOPED_TRACE(k);
        ParserOptions options;
        options.cancelFromCall = k;
        const ParserReport report = reader.Run(file, options);
        if (report.result == 0) break;
        EXPECT_EQ(report.failedSelector, 5);
        EXPECT_EQ(report.result, -128);
        sawStop = true;
    }
    EXPECT_TRUE(sawStop);
}

TEST(PageReader, ProgressRisesAndAnEmptyPageIsOnlyPolled)
{
    Reader reader;
    struct Case {
        const char* content;
        std::vector<std::pair<int32, int32>> reported;  // the last one is the entry's own 100 of 100
        int32 cancelChecks;                             // one per element and one before the walk
    } cases[] = {
        {"", {{100, 100}}, 1},
        {"0 0 m 10 10 l S 0 0 m 5 5 l S 1 1 m 2 2 l S", {{1, 3}, {2, 3}, {3, 3}, {100, 100}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const ParserReport report = reader.Run(PdfPageFile(c.content));
        ASSERT_EQ(report.result, 0) << ParserReportText(report);
        std::vector<std::pair<int32, int32>> reported;
        for (const ParserProgress& p : report.progress) reported.push_back({p.done, p.total});
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(report.cancelChecks, c.cancelChecks);
    }
    // The poll of 0 of 0 is answered: a stop asked there stops the parse.
    ParserOptions options;
    options.cancelFromCall = 1;
    const ParserReport stopped = reader.Run(PdfPageFile(""), options);
    EXPECT_EQ(stopped.result, -128) << ParserReportText(stopped);
    EXPECT_EQ(stopped.failedSelector, 5);
    EXPECT_EQ(stopped.progress.size(), 1u) << "only the entry's own 100 of 100";
}

TEST(PageReader, ThePickerChoosesThePageOfAnInteractiveRun)
{
    Reader reader;
    const std::string file = PdfPageFile("0 0 m 10 10 l S", "/MediaBox [0 0 200 100]", 3, "/MediaBox [0 0 300 150]");
    struct Case {
        const char* name;
        std::vector<int> clicks;  // the last one ends the picker
        int16 result;
        int32 page;
    } cases[] = {
        {"next twice", {1005, 1005, IDOK}, 0, 3},
        {"next", {1005, IDOK}, 0, 2},
        {"cancelled", {1005, IDCANCEL}, -128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"Universal Page Reader");
            if (!dialog) return;
            for (int id : c.clicks) d.Click(dialog, id);
        });
        ParserOptions options;
        options.askUser = true;
        options.pageNumber = 3;  // an interactive run starts at page 1 whatever it is given
        const ParserReport report = reader.Run(file, options);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        if (c.result == 0) {
            EXPECT_EQ(report.pageNumber, c.page);
            // The chosen page's own box.
            EXPECT_EQ(report.pageBounds[2], c.page == 1 ? 200 << 16 : 300 << 16);
        } else {
            EXPECT_EQ(report.failedSelector, 4);
        }
    }
}

TEST(PageReader, ThePickerShowsAPagesThumbnail)
{
    Reader reader;
    // Page 1 carries a 4 x 2 RGB thumbnail; pages 2 and 3 none.
    PdfObjects objects;
    const int thumb = objects.addStream("/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                        std::string(24, '\x80'));
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/MediaBox [0 0 200 100] /Thumb @" +
                                                                  std::to_string(thumb)),
                                                PdfPageNode::Page("/MediaBox [0 0 200 100]"),
                                                PdfPageNode::Page("/MediaBox [0 0 200 100]")}));
    const std::string file = objects.build();
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"Universal Page Reader");
        if (!dialog) return;
        d.Click(dialog, 1005);  // to page 2, without a thumbnail, and back
        d.Click(dialog, 1004);
        d.Click(dialog, IDOK);
    });
    ParserOptions options;
    options.askUser = true;
    const ParserReport report = reader.Run(file, options);
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, 0) << ParserReportText(report);
    EXPECT_EQ(report.pageNumber, 1);
    int images = 0;
    for (const std::string& line : report.drawLog)
        if (line.compare(0, 16, "image 4x2 kind 1") == 0) ++images;
    EXPECT_GE(images, 2) << "the thumbnail drawn on page 1, both times";
}

// The host program, as people run it: files in a folder of this test's own.
struct HostFiles {
    std::string folder;
    HostFiles()
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "lumora-pagereader-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    ~HostFiles()
    {
        for (const std::string& name : written) DeleteFileA(Path(name).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    std::string Path(const std::string& name) const { return folder + "\\" + name; }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        written.push_back(name);
        FILE* f = std::fopen(Path(name).c_str(), "wb");
        EXPECT_TRUE(f != nullptr) << Path(name);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return Path(name);
    }
    std::vector<std::string> written;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string ThreePages()
{
    return PdfPageFile("0 0 1 rg 10 10 50 30 re f", "/MediaBox [0 0 200 100]", 3, "/MediaBox [0 0 300 150]");
}

TEST(PageReader, TheHostsInteractiveOpenTakesThePagePicked)
{
    HostFiles files;
    const std::string in = files.Write("three.pdf", ThreePages());
    files.written.push_back("page.png");
    std::wstring caption;
    const HostProcess run = RunHost("open pagereader --in \"" + in + "\" --out \"" + files.Path("page.png") + "\" --dialog",
                                    120000, [&](const PROCESS_INFORMATION& process) {
                                        HWND dialog = WaitForProcessDialog(process);
                                        if (!dialog) return;
                                        wchar_t text[64] = {};
                                        GetWindowTextW(dialog, text, 64);
                                        caption = text;
                                        // Next, then OK: taken in this order.
                                        PostClick(dialog, 1005);
                                        PostClick(dialog, IDOK);
                                    });
    ASSERT_TRUE(run.ended) << "hung";
    EXPECT_EQ(caption, L"Universal Page Reader");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("page 2 of 3, box 0.0000 0.0000 300.0000 150.0000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("suites acquired 5, released 5"), std::string::npos) << run.output;
    // Selectors 1, 2, 4, 5 and 6, none leaving a block behind.
    EXPECT_EQ(Count(run.output, " success, 0 blocks live"), 5u) << run.output;
    EXPECT_EQ(Count(run.output, "blocks live"), 5u) << run.output;
    EXPECT_NE(run.output.find("300 x 150 pixels at 72 dpi"), std::string::npos) << run.output;
}

TEST(PageReader, TheHostRunsAPageRangeThroughTheModuleLoadedOnce)
{
    HostFiles files;
    const std::string in = files.Write("three.pdf", ThreePages());
    const HostProcess run = RunHost("open pagereader --in \"" + in + "\" --pages 2-3 --dpi 150 --time");
    ASSERT_TRUE(run.ended) << "hung";
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Count(run.output, "selector 1 ("), 1u) << run.output;
    EXPECT_EQ(Count(run.output, "selector 4 (page info): 0 success, 0 blocks live"), 2u) << run.output;
    EXPECT_EQ(Count(run.output, "selector 5 (parse): 0 success, 0 blocks live"), 2u) << run.output;
    EXPECT_NE(run.output.find("page 3 of 3, box 0.0000 0.0000 300.0000 150.0000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("2 pages in "), std::string::npos) << run.output;
    // A page past the document ends the range with its result.
    const HostProcess past = RunHost("open pagereader --in \"" + in + "\" --pages 3-4");
    ASSERT_TRUE(past.ended) << "hung";
    EXPECT_EQ(past.exitCode, 1u) << past.output;
    EXPECT_NE(past.output.find("selector 4 (page info): -39 no such page"), std::string::npos) << past.output;
}

}  // namespace
