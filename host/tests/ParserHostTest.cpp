// The host's parser driver through the scene test parser loaded from its
// folder beside the test programs: the selectors in turn, the input through
// the host stream, and the memory oracle, cancel and read knobs.

#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/CallbackPage.h"
#include "host/ParserHost.h"
#include "host/fonts/FontTechnology.h"
#include "host/raster/GraphicsPort.h"
#include "host/Paths.h"
#include "host/tests/Harness.h"

namespace {

struct Parser {
    LoadedModule module;
    Parser()
    {
        std::string error;
        EXPECT_TRUE(module.Load(BinFolder() + "testplugins\\parsermodule.dll", error)) << error;
    }
    ParserReport Run(const std::string& script, ParserOptions options = {}, size_t entry = 0)
    {
        options.input.assign(script.begin(), script.end());
        ModuleState state;
        ParserReport report = RunParserModule(module, entry, state, options);
        EXPECT_EQ(state.data, 0) << "finish leaves the data word cleared";
        return report;
    }
};

std::string Selectors(const ParserReport& report)
{
    std::string text;
    for (const ParserStep& step : report.steps) text += std::to_string(step.selector) + ":" + std::to_string(step.result) + " ";
    return text;
}

TEST(ParserHost, ThePropertyListNamesAParserWithEntryMain)
{
    Parser parser;
    ASSERT_EQ(parser.module.Entries().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parser.module.Entries()[i].kind, FourCC("LQYM"));
        EXPECT_EQ(parser.module.Entries()[i].entryName, "main");
        EXPECT_NE(parser.module.Entry(i), nullptr);
    }
    // The second list names the path importer's clipboard format.
    EXPECT_FALSE(parser.module.Entries()[0].NamesCode(FourCC("DLCB")));
    EXPECT_TRUE(parser.module.Entries()[1].NamesCode(FourCC("DLCB")));
}

TEST(ParserHost, AWholeRunGivesPageCountAndBoxAndEndsClean)
{
    Parser parser;
    // A script longer than the module's reads, so that it reads in pieces.
    std::string script = "%SCENE\npages 3\nbox 10 20 300 400\n";
    for (int i = 0; i < 40; ++i) script += "alloc 100\n";
    for (int32 shortReads : {0, 1, 7}) {
        SCOPED_TRACE(shortReads);
        ParserOptions options;
        options.pageNumber = 2;
        options.shortReads = shortReads;
        ParserReport report = parser.Run(script, options);
        EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
        EXPECT_EQ(Selectors(report), "1:0 2:0 4:0 5:0 6:0 ");
        EXPECT_EQ(report.pageCount, 3);
        EXPECT_EQ(report.pageNumber, 2);
        EXPECT_EQ(report.pageBounds[0], 10 << 16);
        EXPECT_EQ(report.pageBounds[3], 400 << 16);
        EXPECT_TRUE(report.nonPdfInput);
        EXPECT_EQ(report.allocations, 2 + 40);  // globals, the input, each alloc
    }
}

struct Case {
    const char* name;
    const char* script;
    ParserOptions options;
    const char* selectors;    // the steps, "selector:result "
    const char* memoryFault;  // a piece of the one fault, or null for none
};

TEST(ParserHost, FailuresEndTheRunAndFinishStillFrees)
{
    ParserOptions page5;
    page5.pageNumber = 5;
    ParserOptions cancelAt3;
    cancelAt3.cancelFromCall = 3;
    ParserOptions failAfter3;
    failAfter3.failAllocationsAfter = 3;
    ParserOptions failSeek;
    failSeek.failSeek = true;
    const Case cases[] = {
        {"not a scene", "%PDF-1.4\n", {}, "1:-30601 6:0 ", nullptr},
        {"no such page", "%SCENE\npages 2\n", page5, "1:0 2:0 4:-39 6:0 ", nullptr},
        {"cancelled", "%SCENE\ncancel\n", cancelAt3, "1:0 2:0 4:0 5:-128 6:0 ", nullptr},
        {"allocation refused", "%SCENE\nalloc 4\nalloc 4\n", failAfter3, "1:0 2:0 4:0 5:-108 6:0 ", nullptr},
        {"seek fails", "%SCENE\n", failSeek, "1:-19 6:0 ", nullptr},
        {"leak", "%SCENE\nleak 24\n", {}, "1:0 2:0 4:0 5:0 6:0 ", "leak: 24 bytes"},
        {"negative size", "%SCENE\nnegative\n", {}, "1:0 2:0 4:0 5:-108 6:0 ", "-1 bytes refused"},
        {"overrun", "%SCENE\noverrun\n", {}, "1:0 2:0 4:0 5:0 6:0 ", "outside its bounds"},
        {"double free", "%SCENE\ndoublefree\n", {}, "1:0 2:0 4:0 5:0 6:0 ", "double free"},
    };
    Parser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserReport report = parser.Run(c.script, c.options);
        EXPECT_EQ(Selectors(report), c.selectors);
        EXPECT_FALSE(report.Succeeded());
        if (c.memoryFault) {
            ASSERT_EQ(report.memoryFaults.size(), 1u) << ParserReportText(report);
            EXPECT_NE(report.memoryFaults[0].find(c.memoryFault), std::string::npos) << report.memoryFaults[0];
        } else {
            EXPECT_TRUE(report.memoryFaults.empty()) << ParserReportText(report);
        }
    }
}

TEST(ParserHost, AboutAndSelectorsOutsideTheRange)
{
    Parser parser;
    auto entry = (ParserEntryProc)(void*)parser.module.Entry(0);
    ModuleState state;
    EXPECT_EQ(ParserAbout(entry, state), 0);
    for (int16 selector : {(int16)7, (int16)-1, (int16)300}) {
        int16 result = ParserResultUnwritten;
        entry(selector, nullptr, &state.data, &result);
        EXPECT_EQ(result, ResultParserBadSelector) << selector;
    }
    EXPECT_EQ(state.data, 0);
}

// The page's services as lumorahost open gives them: the raster made from
// the page box after page info, the port and colour services in the block.
struct PageRun {
    hostfonts::FontTechnology fonts{hostfonts::DebianFontPaths()};
    raster::PortOptions portOptions;
    raster::ColourServices colours{};
    std::unique_ptr<raster::Page> page;
    KGMPort* port = nullptr;
    double dpi = 72;
    PageRun()
    {
        portOptions.fonts = &fonts;
        raster::InitPortColourServices(colours, portOptions);
    }
    ~PageRun()
    {
        if (port) raster::PortRelease(port);
    }
    void Into(ParserOptions& options)
    {
        options.prepareServices = [this](ParserCallBlock& block) { block.FontServices = fonts.Services(false); };
        options.preparePage = [this](ParserCallBlock& block) -> int16 {
            const double box[4] = {block.PageBounds[0] / 65536.0, block.PageBounds[1] / 65536.0,
                                   block.PageBounds[2] / 65536.0, block.PageBounds[3] / 65536.0};
            raster::PageGeometry geometry;
            std::string error;
            if (!raster::PageGeometryAt(box, dpi, geometry, error)) return parserNotRecognised;
            page = std::make_unique<raster::Page>(geometry);
            port = raster::NewPagePort(*page, portOptions);
            block.GraphicsPort = port;
            block.ColourServices = &colours.head;
            return noErr;
        };
    }
};

TEST(ParserHost, AModuleDrawsItsPageThroughThePortAndColourServices)
{
    Parser parser;
    PageRun run;
    run.dpi = 144;  // two pixels a point
    ParserOptions options;
    run.Into(options);
    const int32 spaces = raster::LiveColourSpaces();
    ParserReport report = parser.Run(
        "%SCENE\nbox 0 0 100 50\nrg 1 0 0\nre 10 10 20 20\nf\n"
        "tile 0 coloured 10 10\nk 0 0 0 1\nre 0 0 5 5\nf\nendtile\npat 0\nre 50 0 50 50\nf\n"
        "Tf Helvetica 40\ng 0\nTj 10 -30 <48>\n",
        options);
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
    ASSERT_TRUE(run.page);
    EXPECT_EQ(run.page->Width(), 200);
    EXPECT_EQ(run.page->Height(), 100);
    EXPECT_EQ(run.page->Pixel(40, 60), 0xFF0000u) << "the square at 10..30 points, y up";
    EXPECT_EQ(run.page->Pixel(104, 96), 0x000000u) << "the tile's black corner";
    EXPECT_EQ(run.page->Pixel(116, 96), 0xFFFFFFu) << "the tile's white rest";
    EXPECT_EQ(raster::PortRelease(run.port), 0) << "the module released the cells it made";
    run.port = nullptr;
    EXPECT_EQ(raster::LiveColourSpaces(), spaces) << "every space the module made was released";
}

TEST(ParserHost, APageThatCannotBeMadeEndsTheRunBeforeParse)
{
    Parser parser;
    PageRun run;
    ParserOptions options;
    run.Into(options);
    ParserReport report = parser.Run("%SCENE\nbox 0 0 0 0\nrg 1 0 0\n", options);
    EXPECT_EQ(Selectors(report), "1:0 2:0 4:0 6:0 ");
    EXPECT_EQ(report.result, parserNotRecognised);
    EXPECT_FALSE(run.page);
}

TEST(ParserHost, TheReportNamesEachResult)
{
    Parser parser;
    ParserReport report = parser.Run("%PDF\n");
    EXPECT_NE(ParserReportText(report).find("selector 1 (recognise): -30601 not recognised or parse failed"),
              std::string::npos)
        << ParserReportText(report);
}

}  // namespace

namespace {

hostfonts::FontPaths HostFontPaths()
{
    hostfonts::FontPaths paths = hostfonts::DebianFontPaths();
    paths.systemPath = [](const std::string& path) { return WindowsPath(path); };
    return paths;
}

// A scene's pen paths through the callback table, as --out x.txt prints them.
struct CallbackRun {
    hostfonts::FontTechnology fonts{HostFontPaths()};
    CallbackPage page;
    ParserReport report;
    CallbackRun(const std::string& scene, size_t entry = 0)
    {
        Parser parser;
        ParserOptions options;
        options.fonts = &fonts;
        options.page = &page;
        report = parser.Run("%SCENE\n" + scene, options, entry);
    }
};

}  // namespace

// Paths in page points: the matrix of entry 14 before the current one,
// points transformed when added, the path saved with the state (fill
// between save and restore leaves it for the stroke), clips keeping it.
TEST(ParserHost, CallbacksBecomeTheDocumentsPenPaths)
{
    CallbackRun run(
        "cb cm 1 0 0 1 100 200\n"          // then
        "cb cm 2 0 0 2 0 0\n"              // scaled first: (x, y) -> (2x + 100, 2y + 200)
        "cb rg 1 0 0\n"
        "cb m 0 0\ncb l 10 0\ncb l 10 5\ncb h\n"
        "cb q\ncb f\ncb Q\n"
        "cb w 1.5\ncb g 0.25\ncb S\n"
        "cb m 1 1\ncb c 2 2 3 3 4 1\ncb W\ncb n\n"
        "cb k 0 0 0 1\ncb m 0 0\ncb l 1 1\ncb f*\n"
        "cb S\n");                        // no path: nothing
    ASSERT_TRUE(run.report.Succeeded()) << ParserReportText(run.report);
    EXPECT_EQ("fill rgb 1.0000 0.0000 0.0000\n"
              "m 100.0000 200.0000\nl 120.0000 200.0000\nl 120.0000 210.0000\nh\n"
              "stroke gray 0.2500 width 3.0000\n"
              "m 100.0000 200.0000\nl 120.0000 200.0000\nl 120.0000 210.0000\nh\n"
              "clip\n"
              "m 102.0000 202.0000\nc 104.0000 204.0000 106.0000 206.0000 108.0000 202.0000\n"
              "eofill cmyk 0.0000 0.0000 0.0000 1.0000\n"
              "m 100.0000 200.0000\nl 102.0000 202.0000\n",
              run.page.Text());
}

// An entry that is present only to be present fails the run by its number.
TEST(ParserHost, ANeverCalledEntryFailsTheRun)
{
    for (int entry : {2, 5, 40, 58, 69}) {
        CallbackRun run("cb entry " + std::to_string(entry) + "\n");
        EXPECT_FALSE(run.report.Succeeded()) << entry;
        ASSERT_EQ(1u, run.report.serviceFaults.size()) << entry;
        EXPECT_EQ("callbacks: unexpected " + std::to_string(entry), run.report.serviceFaults[0]);
    }
}

// Both font tables through the module: the page reader's string context and
// the importer's widths (for the entry whose list names DLCB) measure
// "Hello" in Helvetica as its AFM does; RegisterFontProc records the
// metrics and answers a font.
TEST(ParserHost, FontServicesThroughBothTablesAndRegisteredFonts)
{
    for (size_t entry : {0u, 1u}) {
        CallbackRun run("cb hello " + std::to_string(entry) + "\n", entry);
        ASSERT_TRUE(run.report.Succeeded()) << ParserReportText(run.report);
        EXPECT_EQ("stroke gray 0.0000 width 1.0000\nm 0.0000 0.0000\nl 2278.0000 0.0000\n", run.page.Text()) << entry;
    }
    CallbackRun registered("cb font 34 120\n");
    ASSERT_TRUE(registered.report.Succeeded()) << ParserReportText(registered.report);
    EXPECT_EQ("font Registered flags 34 stemv 120 capheight 700 xheight 450 italic 0 widths 256\n", registered.page.Text());
}

// The host's stroker gives the module a stroke's outline: filled, it covers
// the segment's rectangle (butt caps) and nothing beyond.
TEST(ParserHost, ThePathStrokerOutlinesThroughTheModulesSink)
{
    CallbackRun run("cb m 10 10\ncb l 30 10\ncb outline 4\n");
    ASSERT_TRUE(run.report.Succeeded()) << ParserReportText(run.report);
    ASSERT_EQ(1u, run.page.Items().size());
    const PageItem& fill = run.page.Items()[0];
    EXPECT_EQ("fill", fill.paint);
    float box[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (const PageSegment& s : fill.segments) {
        if (s.op == 'h') continue;
        box[0] = std::min(box[0], s.points[0]);
        box[1] = std::min(box[1], s.points[1]);
        box[2] = std::max(box[2], s.points[0]);
        box[3] = std::max(box[3], s.points[1]);
    }
    EXPECT_NEAR(10, box[0], 0.01);
    EXPECT_NEAR(8, box[1], 0.01);
    EXPECT_NEAR(30, box[2], 0.01);
    EXPECT_NEAR(12, box[3], 0.01);
}
