// curveimport through the host's parser driver: the selectors, the header
// test, the page choice and bounds, the guard on the host's interfaces, the
// mapping of import errors, and the content operators as the trace of
// graphics callbacks they give. Files are generated here.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/CallbackPage.h"
#include "host/ParserHost.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// One page of content under these page keys (besides Contents), plus
// more pages of nothing.
std::string PageFile(const std::string& content, const std::string& keys = "/MediaBox [0 0 200 100]",
                     int pages = 1)
{
    PdfObjects objects;
    const int stream = objects.addStream("", content);
    std::vector<PdfPageNode> kids;
    kids.push_back(PdfPageNode::Page(keys + " /Contents @" + std::to_string(stream)));
    for (int i = 1; i < pages; ++i) kids.push_back(PdfPageNode::Page("/MediaBox [0 0 10 10]"));
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    return objects.build();
}

// ---- a callback table that records each call ----

std::string trace;

std::string Number(int32 fixed)
{
    char text[32];
    snprintf(text, sizeof text, "%g", fixed / 65536.0);
    return text;
}

std::string Words(const int32* words, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + Number(words[i]);
    return text;
}

template <int N>
void PIAPI Record(void*, intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    std::string call = std::to_string(N);
    switch (N) {
    case 1: case 3: call += "(" + Words((const int32*)a, 2) + ")"; break;
    case 4:
        call += "(" + Words((const int32*)a, 2) + " " + Words((const int32*)b, 2) + " " + Words((const int32*)c, 2) + ")";
        break;
    case 14: call += "[" + Words((const int32*)a, 6) + "]"; break;
    case 16: case 20: case 22: case 25: call += "(" + Number((int32)a) + ")"; break;
    case 17: call += "(" + Number((int32)a) + " " + std::to_string(b) + ")"; break;
    case 18: case 19: call += "(" + std::to_string(a) + ")"; break;
    case 23: case 26: case 28: {
        const int32 v[3] = {(int32)a, (int32)b, (int32)c};
        call += "(" + Words(v, 3) + ")";
        break;
    }
    case 24: {
        const int32 v[4] = {(int32)a, (int32)b, (int32)c, (int32)d};
        call += "(" + Words(v, 4) + ")";
        break;
    }
    case 30: call += "[" + Words((const int32*)a, 18) + "]"; break;
    }
    trace += (trace.empty() ? "" : " ") + call;
}

template <int... N>
struct Entries {
    static void Fill(void** entries) { ((entries[N] = (void*)&Record<N>), ...); }
};

template <int... N>
void FillAll(void** entries, std::integer_sequence<int, N...>)
{
    Entries<N...>::Fill(entries);
}

struct TraceTable {
    GraphicsCallbackTable table;
    TraceTable()
    {
        table.version = 1;
        table.count = 70;
        FillAll(table.entries, std::make_integer_sequence<int, 70>());
    }
};

int dummyPort, dummyFonts;

struct Importer {
    LoadedModule module;
    Importer()
    {
        std::string error;
        EXPECT_TRUE(module.Load(PluginFolder() + "\\curveimport.dll", error)) << error;
    }
    ParserEntryProc Entry() const { return (ParserEntryProc)module.Entry(0); }

    // A run into the tracing table (or the host's page); edit changes the
    // block before the parse.
    ParserReport Run(const std::string& file, ParserOptions options = {}, CallbackPage* page = nullptr,
                     std::function<void(ParserCallBlock&)> edit = {})
    {
        options.input.assign(file.begin(), file.end());
        options.page = page;
        static TraceTable tracing;
        trace.clear();
        options.prepareServices = [&](ParserCallBlock& block) {
            if (!page) {
                block.GraphicsCallbacks = &tracing.table;
                block.GraphicsContext = &tracing;
            }
            block.FontServices = (FontServices*)&dummyFonts;
        };
        options.preparePage = [&](ParserCallBlock& block) -> int16 {
            block.GraphicsPort = (KGMPort*)&dummyPort;
            if (edit) edit(block);
            return noErr;
        };
        ModuleState state;
        ParserReport report = RunParserModule(module, 0, state, options);
        EXPECT_EQ(state.data, 0) << "finish clears the data word";
        EXPECT_TRUE(report.memoryFaults.empty()) << report.memoryFaults.front();
        return report;
    }
};

TEST(CurveImport, SelectorsOutsideTheTableAreRefusedAndTheGlobalsKept)
{
    Importer importer;
    ParserEntryProc entry = importer.Entry();
    ASSERT_NE(entry, nullptr);
    ParserCallBlock block = {};
    int32 data = 0;
    for (int16 selector : {(int16)-1, (int16)7}) {
        int16 result = 1;
        entry(selector, &block, &data, &result);
        EXPECT_EQ(result, -30600) << selector;
        EXPECT_NE(data, 0) << "the globals stay";
    }
    const int32 kept = data;
    int16 result = 1;
    entry(parserSelectorRecognise, &block, &data, &result);  // any input
    EXPECT_EQ(result, 0);
    EXPECT_EQ(data, kept);
    entry(parserSelectorFinish, &block, &data, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(data, 0);
}

TEST(CurveImport, TheHeaderIsFoundInTheFirstThousandBytes)
{
    Importer importer;
    const std::string file = PageFile("10 20 m 30 40 l S");
    std::string tav = file;
    tav.replace(0, 9, "%TAV-0.2 ");
    struct Case {
        const char* name;
        std::string input;
        int16 result;
    } cases[] = {
        {"plain", file, 0},
        // Offsets count from the header, wherever it starts.
        {"header at 37", std::string(37, 'x') + file, 0},
        {"old header", tav, 0},
        {"past 1000 bytes", std::string(1000, ' ') + file, -30601},
        {"after a zero byte", std::string("ab\0cd", 5) + file, -30601},
        {"no header", std::string(2000, 'a'), -30601},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserReport report = importer.Run(c.input);
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        if (c.result == 0) EXPECT_EQ(trace, "14[1 0 0 1 0 0] 1(10 20) 3(30 40) 22(0) 38");
        else EXPECT_EQ(report.failedSelector, 2);
    }
}

TEST(CurveImport, APageOutsideTheDocumentEndsANonInteractiveRun)
{
    Importer importer;
    const std::string file = PageFile("", "/MediaBox [0 0 200 100]", 3);
    for (int32 page : {0, 4, -1}) {
        ParserOptions options;
        options.pageNumber = page;
        EXPECT_EQ(importer.Run(file, options).result, -39) << page;
    }
    ParserOptions options;
    options.pageNumber = 3;
    ParserReport report = importer.Run(file, options);
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.pageNumber, 3);
    EXPECT_EQ(report.pageCount, 3);
}

TEST(CurveImport, BoundsAndTheBoxCornersFollowRotateAndTheBoxes)
{
    Importer importer;
    struct Case {
        std::string keys, content;
        float width, height;
        std::string path;  // the host's pen path, page points
    } cases[] = {
        {"/MediaBox [0 0 200 100]", "0 0 m 200 100 l S", 200, 100, "m 0.0000 0.0000\nl 200.0000 100.0000\n"},
        {"/MediaBox [0 0 200 100] /Rotate 90", "0 0 m 200 100 l S", 100, 200, "m 0.0000 200.0000\nl 100.0000 0.0000\n"},
        {"/MediaBox [0 0 200 100] /Rotate -270", "0 0 m 200 100 l S", 100, 200, "m 0.0000 200.0000\nl 100.0000 0.0000\n"},
        {"/MediaBox [0 0 200 100] /Rotate 180", "0 0 m 200 100 l S", 200, 100, "m 200.0000 100.0000\nl 0.0000 0.0000\n"},
        // A crop box centred on x = 0 takes the media box's centre.
        {"/MediaBox [0 0 200 100] /CropBox [-50 0 50 100]", "100 50 m 150 100 l S", 100, 100,
         "m 50.0000 50.0000\nl 100.0000 100.0000\n"},
        {"/MediaBox [0 0 200 100] /CropBox [50 0 150 100]", "50 0 m 150 100 l S", 100, 100,
         "m 0.0000 0.0000\nl 100.0000 100.0000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        CallbackPage page;
        ParserReport report = importer.Run(PageFile(c.content, c.keys), {}, &page);
        ASSERT_EQ(report.result, 0) << ParserReportText(report);
        EXPECT_EQ(report.pageBounds[0], 0);
        EXPECT_EQ(report.pageBounds[1], 0);
        EXPECT_NEAR(report.pageBounds[2] / 65536.0, c.width, 1e-4);
        EXPECT_NEAR(report.pageBounds[3] / 65536.0, c.height, 1e-4);
        EXPECT_NE(page.Text().find(c.path), std::string::npos) << page.Text();
    }
    // Rotate 45 is refused while preparing.
    EXPECT_EQ(importer.Run(PageFile("", "/MediaBox [0 0 200 100] /Rotate 45")).result, -30601);
}

TEST(CurveImport, AMissingInterfaceIsRefusedBeforeAnythingIsRead)
{
    Importer importer;
    static GraphicsCallbackTable copy;
    static TraceTable tracing;
    struct Case {
        const char* name;
        std::function<void(ParserCallBlock&)> edit;
    } cases[] = {
        {"count 69", [](ParserCallBlock& b) { copy = tracing.table; copy.count = 69; b.GraphicsCallbacks = &copy; }},
        {"entry 69 null", [](ParserCallBlock& b) { copy = tracing.table; copy.entries[69] = nullptr; b.GraphicsCallbacks = &copy; }},
        {"version 2", [](ParserCallBlock& b) { copy = tracing.table; copy.version = 2; b.GraphicsCallbacks = &copy; }},
        {"no table", [](ParserCallBlock& b) { b.GraphicsCallbacks = nullptr; }},
        {"no port", [](ParserCallBlock& b) { b.GraphicsPort = nullptr; }},
        {"no font services", [](ParserCallBlock& b) { b.FontServices = nullptr; }},
        {"no stroker", [](ParserCallBlock& b) { b.PathStrokerProcs = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserReport report = importer.Run(PageFile("10 20 m 30 40 l S"), {}, nullptr, c.edit);
        EXPECT_EQ(report.result, -30900);
        EXPECT_EQ(report.failedSelector, 5);
        EXPECT_EQ(report.streamCalls > 0, true);  // the header was read while preparing
        EXPECT_EQ(trace, "");
    }
}

TEST(CurveImport, OperatorsGiveTheirCallbacks)
{
    Importer importer;
    const char* calRGB = "/MediaBox [0 0 200 100] /Resources << /ColorSpace << /C0 [/CalRGB << /WhitePoint [0.5 1 1] >>] "
                         "/G0 [/CalGray << /WhitePoint [0.5 1 1] /Gamma 2.0 >>] /L0 [/Lab << /WhitePoint [0.5 1 1] >>] >> >>";
    struct Case {
        const char* content;
        std::string trace;
        std::string keys = "/MediaBox [0 0 200 100]";
    } cases[] = {
        {"10 20 m 30 40 l S", "14[1 0 0 1 0 0] 1(10 20) 3(30 40) 22(0) 38"},
        {"0 0 m B", "14[1 0 0 1 0 0] 1(0 0) 10 22(0) 36 11 22(0) 38"},
        {"0 0 m b*", "14[1 0 0 1 0 0] 1(0 0) 10 22(0) 37 11 6 22(0) 38"},
        {"0 0 m s", "14[1 0 0 1 0 0] 1(0 0) 6 22(0) 38"},
        // Two matrices make one, sent before the first point.
        {"2 0 0 2 0 0 cm 1 0 0 1 5 5 cm 0 0 m", "14[2 0 0 2 10 10] 1(0 0)"},
        // A matrix inside q ... Q goes with the restore.
        {"q 1 0 0 1 5 5 cm Q 0 0 m", "10 11 14[1 0 0 1 0 0] 1(0 0)"},
        {"10 10 -5 5 re", "14[1 0 0 1 0 0] 1(10 10) 3(5 10) 3(5 15) 3(10 15) 3(10 10)"},
        {"1 2 m 3 4 5 6 v 7 8 9 10 y", "14[1 0 0 1 0 0] 1(1 2) 4(1 2 3 4 5 6) 4(7 8 9 10 9 10)"},
        {"0.5 g 1 0 0 RG 0 1 0 0 k 0 0 m f S F* n",
         "14[1 0 0 1 0 0] 1(0 0) 24(0 1 0 0) 36 23(1 0 0) 38 24(0 1 0 0) 37 0"},
        {"W W* 2 w 1 J 2 j 4 M [3 1] 0.5 d 10 i", "7 8 16(2) 18(1) 19(2) 20(4) 17(0.5 2)"},
        // CalRGB without Matrix: the identity.
        {"/C0 cs 1 0 0 sc 0 0 m f", "14[1 0 0 1 0 0] 1(0 0) 30[0.5 1 1 0 0 0 1 1 1 1 0 0 0 1 0 0 0 1] 26(1 0 0) 36",
         calRGB},
        {"/G0 CS 0.25 SC 0 0 m S", "14[1 0 0 1 0 0] 1(0 0) 29 25(0.25) 38", calRGB},
        {"/L0 cs 50 10 20 sc 0 0 m f", "14[1 0 0 1 0 0] 1(0 0) 32 28(50 10 20) 36", calRGB},
        // An operator outside the table drops its operands.
        {"/GS0 gs 1 2 3 zz 0 0 m", "14[1 0 0 1 0 0] 1(0 0)"},
        {"/Perceptual ri 0 0 m", "14[1 0 0 1 0 0] 1(0 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ParserReport report = importer.Run(PageFile(c.content, c.keys));
        EXPECT_EQ(report.result, 0) << ParserReportText(report);
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(CurveImport, OperandsOutOfRangeEndTheImport)
{
    Importer importer;
    for (const char* content : {"[1 2 3 4 5 6 7] 0 d", "3 J", "-1 j", "1.5 J", "0.5 M", "Q", "0 0 0 0 0 0 0 0", "1 m",
                                "(a) 1 l", "/Pattern cs 1 sc"}) {
        SCOPED_TRACE(content);
        ParserReport report = importer.Run(PageFile(std::string(content) + " 0 0 m"));
        if (std::string(content) == "0 0 0 0 0 0 0 0") {
            EXPECT_EQ(report.result, 0);  // operands left over are not an error
            continue;
        }
        EXPECT_EQ(report.result, -30601) << ParserReportText(report);
        EXPECT_EQ(report.failedSelector, 5);
    }
}

TEST(CurveImport, RefusedAllocationsAndTheStopRequestEndCleanly)
{
    Importer importer;
    const std::string file = PageFile("q 1 0 0 rg 10 10 50 30 re f Q [3 1] 0 d 10 20 m 30 40 l S");
    bool sawImportFailure = false;
    for (int32 n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        ParserOptions options;
        options.failAllocationsAfter = n;
        ParserReport report = importer.Run(file, options);
        if (report.result == 0) break;
        // Preparing answers not recognised; the import answers out of memory.
        if (report.failedSelector == 2) EXPECT_EQ(report.result, -30601);
        else {
            EXPECT_EQ(report.failedSelector, 5);
            EXPECT_EQ(report.result, -108);
            sawImportFailure = true;
        }
    }
    EXPECT_TRUE(sawImportFailure);
    bool sawStop = false;
    for (int32 k = 1; k < 200; ++k) {
        SCOPED_TRACE(k);
        ParserOptions options;
        options.cancelFromCall = k;
        ParserReport report = importer.Run(file, options);
        if (report.result == 0) break;
        if (report.failedSelector == 2) EXPECT_EQ(report.result, -30601);
        else {
            EXPECT_EQ(report.result, -128);
            EXPECT_TRUE(report.alerts.empty());
            sawStop = true;
        }
    }
    EXPECT_TRUE(sawStop);
}

TEST(CurveImport, ThePickerChoosesThePageOfAnInteractiveImport)
{
    Importer importer;
    const std::string file = PageFile("0 0 m 10 10 l S", "/MediaBox [0 0 200 100]", 3);
    struct Case {
        const char* name;
        std::vector<int> clicks;  // the last one ends the picker
        int16 result;
        int32 page;
        std::wstring counters;  // the counter at the start and after each arrow
    } cases[] = {
        {"next twice", {1005, 1005, IDOK}, 0, 3, L"1 of 3,2 of 3,3 of 3"},
        {"last then previous", {1007, 1004, IDOK}, 0, 2, L"1 of 3,3 of 3,2 of 3"},
        // At the first page first and previous are disabled: nothing moves.
        {"disabled arrows", {1003, 1004, IDOK}, 0, 1, L"1 of 3,1 of 3,1 of 3"},
        {"cancelled", {1005, IDCANCEL}, -128, 0, L"1 of 3,2 of 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring counters;
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"Universal Page Reader");
            if (!dialog) return;
            counters = d.ControlText(dialog, 1002);
            for (int id : c.clicks) {
                d.Click(dialog, id);
                if (id != IDOK && id != IDCANCEL) counters += L"," + d.ControlText(dialog, 1002);
            }
        });
        ParserOptions options;
        options.askUser = true;
        options.pageNumber = 0;  // an interactive run starts at page 1 whatever it is given
        ParserReport report = importer.Run(file, options);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        if (c.result == 0) EXPECT_EQ(report.pageNumber, c.page);
        EXPECT_EQ(counters, c.counters);
    }
    // One page: no picker.
    ParserOptions options;
    options.askUser = true;
    ParserReport report = importer.Run(PageFile("0 0 m 10 10 l S"), options);
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.pageNumber, 1);
    EXPECT_TRUE(report.dialogs.empty());
}

}  // namespace
