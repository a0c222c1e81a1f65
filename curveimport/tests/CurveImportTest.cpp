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
#include "host/Paths.h"
#include "host/fonts/FontTechnology.h"
#include "hostapi/GraphicsCallbacks.h"
#include "hostapi/KGMColourServices.h"
#include "host/ParserHost.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// ---- a callback table that records each call ----

std::string trace;
// Importer::Run empties this along with trace, so after a run it holds that run's rows alone.
// Bands are appended in the order they come, so an image cut into four bands still compares as one
// string.
std::string bandPixels;  // every band's rows, as delivered

// The host's 16.16 fixed numbers as text: 32768 gives "0.5" and 21845 gives "0.333328". %g keeps
// six significant digits, and the expected traces are written to that precision.
std::string Number(int32 fixed)
{
    char text[32];
    snprintf(text, sizeof text, "%g", fixed / 65536.0);
    return text;
}

// Joins the numbers with single blanks and none at either end, so {65536, 131072} gives "1 2". The
// caller vouches for count readable words behind the pointer.
std::string Words(const int32* words, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + Number(words[i]);
    return text;
}

// An image band: "(top-bottom kind bits mode [matrix])", the rows kept.
std::string Band(const ImageBand* band, const int32* matrix, intptr_t mode)
{
    // The rows are copied during the call, since the test looks at them after the run has ended.
    // bytesPerRow times the row count is taken as size_t; any padding in a row would be kept and
    // show up in the comparison.
    bandPixels.append((const char*)band->pixels, (size_t)band->bytesPerRow * (band->bottom - band->top));
    // The first band of a 100-pixel-wide gray image reads "(0-327 0 8 0 [1 0 0 -1 10 1020])": rows
    // 0 up to but not including 327, kind 0, 8 bits, mode 0, then the matrix.
    return "(" + std::to_string(band->top) + "-" + std::to_string(band->bottom) + " " +
           std::to_string(band->colourKind) + " " + std::to_string(band->bitsPerPixel) + " " + std::to_string(mode) +
           " [" + Words(matrix, 6) + "])";
}

// One function is made for each table entry, and its number is the template argument, so a call
// knows its entry without any help from the context pointer, which is ignored. The four word-sized
// arguments serve every entry; the switch reads those that belong to N and leaves the rest
// untouched.
template <int N>
void PIAPI Record(void*, intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    std::string call = std::to_string(N);
    // An entry without a case here is traced as its bare number, such as "38" or "10". A new case
    // changes the expected text of each test that reaches that entry.
    switch (N) {
    case 1: case 3: call += "(" + Words((const int32*)a, 2) + ")"; break;
    case 4:
        // Three separate point arguments are run together, so a curve reads "4(1 2 3 4 5 6)".
        call += "(" + Words((const int32*)a, 2) + " " + Words((const int32*)b, 2) + " " + Words((const int32*)c, 2) + ")";
        break;
    case 14: call += "[" + Words((const int32*)a, 6) + "]"; break;
    // Here the argument is the number itself and not a pointer to it. It is cut to 32 bits before
    // it is read as 16.16.
    case 16: case 20: case 22: case 25: call += "(" + Number((int32)a) + ")"; break;
    // The first argument is fixed point and the second a plain integer: "[3 1] 0.5 d" gives
    // "17(0.5 2)". The 3 and the 1 are not recorded.
    case 17: call += "(" + Number((int32)a) + " " + std::to_string(b) + ")"; break;
    case 18: case 19: call += "(" + std::to_string(a) + ")"; break;
    case 23: case 26: case 28: {
        // The values come as separate arguments, so they are gathered into an array for Words to
        // format.
        const int32 v[3] = {(int32)a, (int32)b, (int32)c};
        call += "(" + Words(v, 3) + ")";
        break;
    }
    case 24: {
        const int32 v[4] = {(int32)a, (int32)b, (int32)c, (int32)d};
        call += "(" + Words(v, 4) + ")";
        break;
    }
    // Eighteen words behind one pointer. For a CalRGB space with just a white point the trace
    // shows 0.5 1 1, then 0 0 0, then 1 1 1, then the nine numbers of an identity matrix.
    case 30: call += "[" + Words((const int32*)a, 18) + "]"; break;
    case 39: call += Band((const ImageBand*)a, (const int32*)b, c); break;
    // Entry 61 has its matrix and mode one argument later than entry 39. Its second argument is
    // left out of the trace.
    case 61: call += Band((const ImageBand*)a, (const int32*)c, d); break;
    }
    // The blank goes in only between calls, so an expected trace has none at its start.
    trace += (trace.empty() ? "" : " ") + call;
}

// The fold over the comma operator stores &Record<N> at index N for each number of the pack. Entry
// and number must agree, or a trace would name the wrong callback.
template <int... N>
struct Entries {
    static void Fill(void** entries) { ((entries[N] = (void*)&Record<N>), ...); }
};

// Exists to let the compiler deduce the pack 0, 1, 2 ... from the integer_sequence argument and
// hand it on to Entries.
template <int... N>
void FillAll(void** entries, std::integer_sequence<int, N...>)
{
    Entries<N...>::Fill(entries);
}

// A table the importer accepts: version 1, 70 entries and none of them null.
// AMissingInterfaceIsRefusedBeforeAnythingIsRead spoils copies of it one property at a time.
struct TraceTable {
    GraphicsCallbackTable table;
    TraceTable()
    {
        table.version = 1;
        // This count and the length of the sequence below must stay equal, as the importer looks
        // at the last entry as well as at the count.
        table.count = 70;
        FillAll(table.entries, std::make_integer_sequence<int, 70>());
    }
};

// Just the addresses are used, to give a run a port and font services that are not null. Neither
// has a method table behind it, so the tests whose pages show text put working ones in through
// TraceFonts::Edit.
int dummyPort, dummyFonts;

// Colour services that note the calibrated spaces made and released.
struct TraceColours {
    // The interfaces point at the procs beside them in the same object, so a copy would still
    // point into the original. The tables start out zeroed; a slot that the constructor does not
    // fill stays null and cannot be called.
    KGMColourServicesProcs procs = {};
    KGMColourServices services = {&procs};
    KGMColourSpaceProcs spaceProcs = {};
    KGMColourSpace space = {&spaceProcs};
    TraceColours()
    {
        procs.slots[colourNewCalRGB] = (void*)&Make<colourNewCalRGB>;
        procs.slots[colourNewCalGray] = (void*)&Make<colourNewCalGray>;
        procs.slots[colourNewLab] = (void*)&Make<colourNewLab>;
        // Slot 2 of a colour space is the call traced as "release". The "lab" image test expects
        // it after the band that used the space.
        spaceProcs.slots[2] = (void*)&Release;
    }
    // The slot is a template argument for the same reason as N in Record: the call itself doesn't
    // say which maker it is. A Lab space gives "cs9(7 0.5 1 1 0 0 0 -50 50 -60 60)", where 9 is
    // the slot and 7 the kind.
    template <int Slot>
    static KGMColourSpace* HOSTMETHOD Make(KGMColourServices* services, int32 kind, const float* values)
    {
        // The array comes without a length, so the slot decides how many floats may be read. For
        // Lab the ten are 0.5 1 1, then 0 0 0, then the range -50 50 -60 60. A number that is too
        // high would read past the caller's array.
        const int count = Slot == colourNewCalGray ? 7 : Slot == colourNewCalRGB ? 18 : 10;
        std::string text = "cs" + std::to_string(Slot) + "(" + std::to_string(kind);
        // The floats pass through 16.16 on their way to text, so they are cut and printed just
        // like the numbers of the graphics callbacks.
        for (int i = 0; i < count; ++i) text += " " + Number((int32)(values[i] * 65536));
        trace += (trace.empty() ? "" : " ") + text + ")";
        // The call hands over nothing but the address of the services member; taking off its
        // offset gives the TraceColours around it. The result is one shared member, whichever
        // space was asked for.
        return &((TraceColours*)((char*)services - offsetof(TraceColours, services)))->space;
    }
    // Nothing is freed, because the space is part of the static object. A release follows a
    // making, which has already put text in the trace, so the blank needs no test.
    static int32 HOSTMETHOD Release(KGMColourSpace*)
    {
        trace += " release";
        return 0;
    }
} colours;

// Loads the importer's library and keeps it for as long as the object lives. Each test has its
// own, so the module's entry and any runs must stay within the scope of that Importer.
struct Importer {
    LoadedModule module;
    Importer()
    {
        std::string error;
        // EXPECT and not ASSERT, since a googletest ASSERT returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(module.Load(PluginFolder() + "\\curveimport.dll", error)) << error;
    }
    ParserEntryProc Entry() const { return (ParserEntryProc)module.Entry(0); }

    // A run into the tracing table (or the host's page); edit changes the
    // block before the parse.
    ParserReport Run(const std::string& file, ParserOptions options = {}, CallbackPage* page = nullptr,
                     std::function<void(ParserCallBlock&)> edit = {})
    {
        // The file is copied by length, so zero bytes in it reach the importer. options came by
        // value, and the caller's own copy is not changed.
        options.input.assign(file.begin(), file.end());
        options.page = page;
        // Built once and shared by the runs. It holds no results of its own; those go to trace and
        // bandPixels, which are emptied here so that no run sees the calls of the one before.
        static TraceTable tracing;
        trace.clear();
        bandPixels.clear();
        // Both closures refer to page, edit and the other locals, so options must not be kept
        // beyond this call.
        options.prepareServices = [&](ParserCallBlock& block) {
            // With a page the callbacks stay as the host set them, and the drawing goes to that
            // page. trace then holds no graphics calls, and the test reads page.Text() instead.
            if (!page) {
                block.GraphicsCallbacks = &tracing.table;
                block.GraphicsContext = &tracing;
            }
            block.FontServices = (FontServices*)&dummyFonts;
            block.ColourServices = &colours.services;
        };
        options.preparePage = [&](ParserCallBlock& block) -> int16 {
            block.GraphicsPort = (KGMPort*)&dummyPort;
            // edit comes last, so a null or another port put in by it wins over dummyPort. Its
            // changes to the callbacks and the font services also rely on prepareServices having
            // been called earlier.
            if (edit) edit(block);
            return noErr;
        };
        ModuleState state;
        ParserReport report = RunParserModule(module, 0, state, options);
        EXPECT_EQ(state.data, 0) << "finish clears the data word";
        // googletest evaluates the message only when the check fails, so front() is not called on
        // an empty list. The same holds for the Faults() checks further down.
        EXPECT_TRUE(report.memoryFaults.empty()) << report.memoryFaults.front();
        return report;
    }
};

// Calls the module's entry directly, without the host's driver, so that the data word can be
// watched from call to call: filled in by the first call, kept by a refused selector, cleared by
// finish.
TEST(CurveImport, SelectorsOutsideTheTableAreRefusedAndTheGlobalsKept)
{
    Importer importer;
    ParserEntryProc entry = importer.Entry();
    ASSERT_NE(entry, nullptr);
    ParserCallBlock block = {};
    int32 data = 0;
    // The numbers just outside the selectors 0 to 6, one on each side.
    for (int16 selector : {(int16)-1, (int16)7}) {
        // Starts at a value that none of the checks expects, so an entry that returned without
        // writing its result would be noticed.
        int16 result = 1;
        entry(selector, &block, &data, &result);
        EXPECT_EQ(result, -30600) << selector;
        EXPECT_NE(data, 0) << "the globals stay";
    }
    // The same value after recognise shows that the globals are reused and not made anew.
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
    const std::string file = PdfPageFile("10 20 m 30 40 l S");
    std::string tav = file;
    // Nine characters replace nine, so the length of the file and the offsets inside it stay true;
    // only the header's text differs.
    tav.replace(0, 9, "%TAV-0.2 ");
    // With 1000 blanks in front, the header starts at offset 1000, the first one outside 0 to 999.
    // The string with the zero byte is given its length of 5, as it would otherwise end after
    // "ab"; its header starts early enough at offset 5, but a zero byte ends the search before it.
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
        // A refused header fails in selector 2, the preparing step, so the import in selector 5 is
        // not reached.
        if (c.result == 0) EXPECT_EQ(trace, "14[1 0 0 1 0 0] 1(10 20) 3(30 40) 22(0) 38");
        else EXPECT_EQ(report.failedSelector, 2);
    }
}

TEST(CurveImport, APageOutsideTheDocumentEndsANonInteractiveRun)
{
    Importer importer;
    const std::string file = PdfPageFile("", "/MediaBox [0 0 200 100]", 3);
    // Pages count from 1, so with three pages 0 and 4 lie just outside on either side.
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
    // A quarter turn of the 200 by 100 page takes (x, y) to (y, 200 - x): (0, 0) lands on (0, 200)
    // and (200, 100) on (100, 0). -270 is the same turn as 90. For the crop box from -50 to 50,
    // the width of 100 is kept but the centre becomes 100, so the box runs from 50 to 150 and x =
    // 100 arrives as 50.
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
        // Passing a page makes the host's own callbacks build the path, so the expected text is in
        // page points after the matrix has been applied, unlike the raw operands of the traces.
        ParserReport report = importer.Run(PdfPageFile(c.content, c.keys), {}, &page);
        ASSERT_EQ(report.result, 0) << ParserReportText(report);
        EXPECT_EQ(report.pageBounds[0], 0);
        EXPECT_EQ(report.pageBounds[1], 0);
        // The bounds are in 16.16, whose step is about 0.000015, well inside the tolerance.
        EXPECT_NEAR(report.pageBounds[2] / 65536.0, c.width, 1e-4);
        EXPECT_NEAR(report.pageBounds[3] / 65536.0, c.height, 1e-4);
        EXPECT_NE(page.Text().find(c.path), std::string::npos) << page.Text();
    }
    // Rotate 45 is refused while preparing.
    EXPECT_EQ(importer.Run(PdfPageFile("", "/MediaBox [0 0 200 100] /Rotate 45")).result, -30601);
}

TEST(CurveImport, AMissingInterfaceIsRefusedBeforeAnythingIsRead)
{
    Importer importer;
    // Both tables are static so that the captureless lambdas can name them. The copy must also
    // stay in place during the run, as the block keeps a pointer to it.
    static GraphicsCallbackTable copy;
    static TraceTable tracing;
    // Each table case copies the whole good table before it changes one thing, which undoes the
    // change of the case before. Entry 69 is the last of the 70, so clearing it shows that the
    // entries are looked at up to the end.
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
        ParserReport report = importer.Run(PdfPageFile("10 20 m 30 40 l S"), {}, nullptr, c.edit);
        EXPECT_EQ(report.result, -30900);
        // Selector 5 is the import itself: preparing has already succeeded with the same file, and
        // the guard answers before the first callback.
        EXPECT_EQ(report.failedSelector, 5);
        EXPECT_EQ(report.streamCalls > 0, true);  // the header was read while preparing
        EXPECT_EQ(trace, "");
    }
}

TEST(CurveImport, OperatorsGiveTheirCallbacks)
{
    Importer importer;
    // The three calibrated spaces leave out everything they can, to show the defaults that get
    // filled in. The white point of 0.5 1 1 is easy to find again in a trace.
    const char* calRGB = "/MediaBox [0 0 200 100] /Resources << /ColorSpace << /C0 [/CalRGB << /WhitePoint [0.5 1 1] >>] "
                         "/G0 [/CalGray << /WhitePoint [0.5 1 1] /Gamma 2.0 >>] /L0 [/Lab << /WhitePoint [0.5 1 1] >>] >> >>";
    // Colours wait until something is painted, so in "0.5 g ... 0 1 0 0 k" the 0.5 is replaced and
    // never sent. B paints twice: 10 and 11, the calls that q and Q also give, go round the fill
    // 36, and the stroke 38 follows. b* fills with 37 and closes with 6 after the 11. The matrix
    // 14 likewise waits for the first point.
    struct Case {
        const char* content;
        std::string trace;
        // Used by the cases that need no resources; the ones with /C0, /G0 or /L0 give calRGB
        // instead.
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
    // Some numbers worked out. "2 0 0 2 0 0 cm 1 0 0 1 5 5 cm" scales the second shift by the
    // first matrix, 5 * 2 = 10. "10 10 -5 5 re" keeps its negative width, goes to x = 5 and ends
    // with a line back to its start, without a close. v takes the current point 1 2 as its first
    // control point, and y uses its end point 9 10 twice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ParserReport report = importer.Run(PdfPageFile(c.content, c.keys));
        EXPECT_EQ(report.result, 0) << ParserReportText(report);
        // Entries 29 and 32, which choose the gray and Lab spaces, appear as bare numbers because
        // Record has no case for them; their arguments are not checked here.
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(CurveImport, OperandsOutOfRangeEndTheImport)
{
    Importer importer;
    // Values just past a limit (3 J, -1 j, 0.5 M), a fraction where a whole number is needed, a Q
    // without its q, too few operands, and a string in place of a number. Each must stop the
    // import and not be rounded or ignored.
    for (const char* content : {"[1 2 3 4 5 6 7] 0 d", "3 J", "-1 j", "1.5 J", "0.5 M", "Q", "0 0 0 0 0 0 0 0", "1 m",
                                "(a) 1 l", "/Pattern cs 1 sc"}) {
        SCOPED_TRACE(content);
        // The closing "0 0 m" gives the eight loose zeros an operator to stand before: m finds ten
        // operands and uses two.
        ParserReport report = importer.Run(PdfPageFile(std::string(content) + " 0 0 m"));
        if (std::string(content) == "0 0 0 0 0 0 0 0") {
            EXPECT_EQ(report.result, 0);  // operands left over are not an error
            continue;
        }
        EXPECT_EQ(report.result, -30601) << ParserReportText(report);
        EXPECT_EQ(report.failedSelector, 5);
    }
}

// Two sweeps over one page. Each moves the point of failure one step further per run until a run
// gets through, so every point before that has been tried once. Run checks the data word and the
// memory faults each time.
TEST(CurveImport, RefusedAllocationsAndTheStopRequestEndCleanly)
{
    Importer importer;
    // The page has a saved state, colours, a fill, a dash array and a stroke, so that the failures
    // fall in different parts of the import.
    const std::string file = PdfPageFile("q 1 0 0 rg 10 10 50 30 re f Q [3 1] 0 d 10 20 m 30 40 l S");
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
    // Without this the test would also pass if each failure had come while preparing and none
    // during the import.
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
            // A stop asked for by the host ends the run with -128 and no message, unlike an error
            // in an interactive import, which is shown first.
            EXPECT_TRUE(report.alerts.empty());
            sawStop = true;
        }
    }
    EXPECT_TRUE(sawStop);
}

TEST(CurveImport, ThePickerChoosesThePageOfAnInteractiveImport)
{
    Importer importer;
    const std::string file = PdfPageFile("0 0 m 10 10 l S", "/MediaBox [0 0 200 100]", 3);
    // The ids as the cases use them: 1003 first, 1004 previous, 1005 next, 1007 last, and 1002 the
    // counter's text. In the cancelled case the page of 0 is not compared.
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
        // The script is set up before the run because Run doesn't return until the picker has been
        // closed.
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"Universal Page Reader");
            // counters then stays empty, and the comparison at the end reports the missing dialog.
            if (!dialog) return;
            counters = d.ControlText(dialog, 1002);
            for (int id : c.clicks) {
                d.Click(dialog, id);
                // OK and Cancel close the dialog, so there is no counter left to read after them.
                if (id != IDOK && id != IDCANCEL) counters += L"," + d.ControlText(dialog, 1002);
            }
        });
        ParserOptions options;
        options.askUser = true;
        // In a run without the user this same 0 is refused with -39.
        options.pageNumber = 0;  // an interactive run starts at page 1 whatever it is given
        ParserReport report = importer.Run(file, options);
        // Finish comes before counters is looked at, because the script is what fills it.
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        if (c.result == 0) EXPECT_EQ(report.pageNumber, c.page);
        EXPECT_EQ(counters, c.counters);
    }
    // One page: no picker.
    ParserOptions options;
    options.askUser = true;
    ParserReport report = importer.Run(PdfPageFile("0 0 m 10 10 l S"), options);
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.pageNumber, 1);
    EXPECT_TRUE(report.dialogs.empty());
}

TEST(CurveImport, ThePickersThumbnailIsDecodedAsAnImage)
{
    // Page 1's Thumb through its filter, colour space, bit depth and
    // Decode; the host's drawer log names the first pixels as it reads them.
    Importer importer;
    // How the pixels come about: F5 in 4 bits is 15 and 5, each times 17, so 255 and 85. 40 in 1
    // bit begins 0, 1 and picks the table's green and then its blue. /Decode [1 0] turns 00 and 40
    // round to 255 and 255 - 64 = 191. That data begins with a zero byte, so it is given its
    // length.
    struct Case {
        const char* name;
        std::string keys, data, image, pixels;
    } cases[] = {
        {"filtered", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCIIHexDecode", "FF0000 0000FF>",
         "image 2x1 kind 1 bits 8 ", "255 0 0, 0 0 255"},
        {"4-bit gray", "/ColorSpace /DeviceGray /BitsPerComponent 4", "\xF5", "image 2x1 kind 0 bits 8 ",
         "255 255 255, 85 85 85"},
        {"indexed", "/ColorSpace [/Indexed /DeviceRGB 1 <00FF00 0000FF>] /BitsPerComponent 1", "\x40",
         "image 2x1 kind 1 bits 8 ", "0 255 0, 0 0 255"},
        {"calibrated, decoded", "/ColorSpace [/CalGray << /WhitePoint [1 1 1] >>] /BitsPerComponent 8 /Decode [1 0]",
         std::string("\x00\x40", 2), "image 2x1 kind 0 bits 8 ", "255 255 255, 191 191 191"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfObjects objects;
        const int thumb = objects.addStream("/Width 2 /Height 1 " + c.keys, c.data);
        // Two pages, as a document of one page brings up no picker and so draws no thumbnail.
        PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/MediaBox [0 0 200 100] /Thumb @" +
                                                                      std::to_string(thumb)),
                                                    PdfPageNode::Page("/MediaBox [0 0 200 100]")}));
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"Universal Page Reader");
            if (!dialog) return;
            // Lets the dialog finish its work before OK closes it, so that the drawing of the
            // thumbnail is in the log.
            d.Settle(dialog);
            d.Click(dialog, IDOK);
        });
        ParserOptions options;
        options.askUser = true;
        ParserReport report = importer.Run(objects.build(), options);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, 0) << ParserReportText(report);
        // Keeps the last image line of the log. With none at all the string stays empty and both
        // checks below fail.
        std::string drawn;
        for (const std::string& line : report.drawLog)
            if (line.compare(0, 6, "image ") == 0) drawn = line;
        EXPECT_EQ(drawn.compare(0, c.image.size(), c.image), 0) << drawn;
        EXPECT_NE(drawn.find(" first " + c.pixels), std::string::npos) << drawn;
    }
}

// ---- images ----

// A page drawing an image XObject /Im of these keys and data (plus more
// objects named in extra resources) with this content.
std::string ImagePage(const std::string& imageKeys, const std::string& data, const std::string& content,
                      const std::string& resources = "")
{
    PdfObjects objects;
    const int image = objects.addStream("/Type /XObject /Subtype /Image " + imageKeys, data);
    // The form has a path of its own, so drawing it would put "1(0 0) 3(5 5)" into the trace.
    const int form = objects.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 5 5 l S");
    const int stream = objects.addStream("", content);
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page(
                                 "/MediaBox [0 0 200 100] /Resources << /XObject << /Im @" + std::to_string(image) +
                                 " /Fm @" + std::to_string(form) + " >> " + resources + " >> /Contents @" +
                                 std::to_string(stream))}));
    return objects.build();
}

// Each row starts 3 higher than the one above, modulo 256. Bands are 327 rows apart, which shifts
// the values by 981 mod 256 = 213, so a band that is repeated or out of order does not match.
std::string GrayRamp(int width, int rows)
{
    std::string data;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) data += (char)((x + 3 * y) & 255);
    return data;
}

TEST(CurveImport, ImagesArriveInBandsOfDecodedRows)
{
    Importer importer;
    const std::string ramp = GrayRamp(100, 1000);
    const std::string gray = "/Width 100 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8";
    // Two rows of 60000 bytes, each more than a band of 32768 can hold.
    const std::string wide(20000 * 3 * 2, '\x7f');
    const char* lab = "/ColorSpace << /L [/Lab << /WhitePoint [0.5 1 1] /Range [-50 50 -60 60] >>] >>";
    // The matrix takes pixels to the page with rows running down. For "100 0 0 1000 10 20 cm" and
    // 100 by 1000 pixels the steps are 1 and -1, and row 0 lies at 20 + 1000 = 1020. An image
    // carries its matrix itself, so 14 is not sent until the next point. In the wide case 65536 /
    // 20000 = 3.27 is cut to 3, which prints as 4.57764e-05.
    struct Case {
        const char* name;
        std::string keys, data, content;
        std::string trace;
        // "-" says that no pixels at all may arrive, which an empty string cannot say, as that
        // stands for the data itself.
        std::string pixels;  // empty: the data itself
        std::string resources = "";
    } cases[] = {
        // 32768 / 100 = 327 rows a band; the image's unit square is placed by the pending matrix.
        {"gray bands", gray, ramp, "100 0 0 1000 10 20 cm /Im Do",
         "39(0-327 0 8 0 [1 0 0 -1 10 1020]) 39(327-654 0 8 0 [1 0 0 -1 10 1020]) "
         "39(654-981 0 8 0 [1 0 0 -1 10 1020]) 39(981-1000 0 8 0 [1 0 0 -1 10 1020])"},
        // A mask stays packed and is painted in the fill colour, sent first.
        {"mask", "/Width 16 /Height 2 /ImageMask true /BitsPerComponent 1 /Decode [1 0]", "\x0f\xf0\x55\xaa",
         "0.5 g 16 0 0 2 0 0 cm /Im Do", "22(0.5) 39(0-2 0 1 2 [1 0 0 -1 0 2])", "\xf0\x0f\xaa\x55"},
        {"4-bit RGB", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 4", "\x12\x34\x56", "/Im Do",
         "39(0-1 1 24 0 [0.5 0 0 -1 0 1])", "\x11\x22\x33\x44\x55\x66"},
        // Rows of 2 bits end on a byte: the rest of the last byte is dropped.
        {"2-bit gray rows", "/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 2", "\xe4\x1b",
         "/Im Do", "39(0-2 0 8 0 [0.333328 0 0 -0.5 0 1])", std::string("\xff\xaa\x55\x00\x55\xaa", 6)},
        {"indexed", "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 2 <102030 405060 708090>]",
         "\x1b", "/Im Do", "39(0-1 1 24 0 [0.25 0 0 -1 0 1])",
         "\x10\x20\x30\x40\x50\x60\x70\x80\x90\x70\x80\x90"},  // index 3 is limited to the highest, 2
        {"8-bit decode", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
         std::string("\x00\x40", 2), "/Im Do", "39(0-1 0 8 0 [0.5 0 0 -1 0 1])", "\xff\xbf"},
        // Lab goes through the host's space maker and entry 61, released after.
        {"lab", "/Width 1 /Height 1 /ColorSpace /L /BitsPerComponent 8", "abc", "/Im Do",
         "cs9(7 0.5 1 1 0 0 0 -50 50 -60 60) 61(0-1 3 24 0 [1 0 0 -1 0 1]) release", "", lab},
        // Rows over 32768 bytes go one at a time.
        {"wide rows", "/Width 20000 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", wide, "/Im Do",
         "39(0-1 1 24 0 [4.57764e-05 0 0 -0.5 0 1]) 39(1-2 1 24 0 [4.57764e-05 0 0 -0.5 0 1])"},
        // Scanning goes on right after the data.
        {"inline", "", "", "BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI 5 6 m",
         "39(0-2 0 8 0 [0.5 0 0 -0.5 0 1]) 14[1 0 0 1 0 0] 1(5 6)", "\x01\x02\x03\x04"},
        {"inline filtered", "", "", "BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID 0a0b0c0d0e0f> EI 7 8 m",
         "39(0-1 1 24 0 [0.5 0 0 -1 0 1]) 14[1 0 0 1 0 0] 1(7 8)", "\x0a\x0b\x0c\x0d\x0e\x0f"},
        {"inline deflated", "", "", "BI /W 2 /H 1 /CS /G /BPC 8 /F [/AHx /Fl] ID 789c6364020000060004> EI 7 8 m",
         "39(0-1 0 8 0 [0.5 0 0 -1 0 1]) 14[1 0 0 1 0 0] 1(7 8)", "\x01\x02"},
        // A form is not drawn; the page goes on.
        {"form", gray, ramp, "/Fm Do 1 2 m", "14[1 0 0 1 0 0] 1(1 2)", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserReport report = importer.Run(ImagePage(c.keys, c.data, c.content, c.resources));
        EXPECT_EQ(report.result, 0) << ParserReportText(report);
        EXPECT_EQ(trace, c.trace);
        const std::string pixels = c.pixels == "-" ? "" : c.pixels.empty() ? c.data : c.pixels;
        // Comparing a bool keeps a failure from printing both strings, which run to 120000 bytes
        // here; the message gives the length instead.
        EXPECT_EQ(bandPixels == pixels, true) << bandPixels.size() << " bytes delivered";
    }
}

TEST(CurveImport, BadImagesEndTheImportAfterTheBandsAlreadyDelivered)
{
    Importer importer;
    const std::string gray = "/Width 100 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8";
    // The short image has 700 of its 1000 rows. Two bands, up to row 654, can be filled and are
    // sent; the third needs rows up to 981 and ends the import. 1 / 1000 is cut to 65 / 65536, and
    // the offset is a thousand of those steps, 65000 / 65536 = 0.991821, not 1.
    struct Case {
        const char* name;
        std::string keys, data, content;
        int16 result;
        // Left empty by the cases that are refused before a first band goes out.
        std::string trace = "";
    } cases[] = {
        {"short data", gray, GrayRamp(100, 700), "/Im Do", -30601,
         // 1 / 100 and 1 / 1000 truncated to 16.16.
         "39(0-327 0 8 0 [0.00999451 0 0 -0.000991821 0 0.991821]) "
         "39(327-654 0 8 0 [0.00999451 0 0 -0.000991821 0 0.991821])"},
        // Past the colour table's 256 entries: the table's allocation is refused.
        {"hival 300", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 300 <00>]", "a",
         "/Im Do", -108},
        {"negative hival", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray -1 <>]", "a",
         "/Im Do", -30601},
        {"short table", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 3 <0001>]", "a",
         "/Im Do", -30601},
        {"width 0", "/Width 0 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a", "/Im Do", -30601},
        {"width 40000", "/Width 40000 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a", "/Im Do", -30601},
        {"3 bits", "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 3", "a", "/Im Do", -30601},
        {"mask of 8 bits", "/Width 1 /Height 1 /ImageMask true /BitsPerComponent 8", "a", "/Im Do", -30601},
        {"decode of 4", "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1]", "a",
         "/Im Do", -30601},
        {"unknown space", "/Width 1 /Height 1 /ColorSpace /Sepia /BitsPerComponent 8", "a", "/Im Do", -30601},
        {"missing XObject", gray, "", "/Other Do", -30601},
        {"inline without a space", "", "", "BI /W 1 /H 1 /BPC 8 ID a EI", -30601},
        {"inline odd keys", "", "", "BI /W 1 /H ID a EI", -30601},
    };
    // A width of 40000 in gray has shorter rows than the 60000 bytes of "wide rows" above, which
    // are accepted, so it is the pixel count that is refused. The table of /Indexed with a highest
    // index of 3 needs four entries and has two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserReport report = importer.Run(ImagePage(c.keys, c.data, c.content));
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        EXPECT_EQ(report.failedSelector, 5);
        EXPECT_EQ(trace, c.trace);
    }
    // Every refused allocation while drawing images ends cleanly (the
    // runs check that nothing is left allocated).
    const std::string file = ImagePage(gray, GrayRamp(100, 1000), "/Im Do BI /W 2 /H 1 /CS /G /BPC 4 /D [1 0] ID \x12 EI");
    bool sawFailure = false;
    for (int32 n = 0; n < 300; ++n) {
        ParserOptions options;
        options.failAllocationsAfter = n;
        ParserReport report = importer.Run(file, options);
        if (report.result == 0) break;
        // Failures while preparing are passed over here;
        // RefusedAllocationsAndTheStopRequestEndCleanly checks their result.
        if (report.failedSelector == 5) {
            EXPECT_EQ(report.result, -108) << n;
            sawFailure = true;
        }
    }
    EXPECT_TRUE(sawFailure);
}

// ---- text ----

// The host's font technology behind a table that notes the look-ups, the
// registrations and the paints of slot 58 in the trace.
struct TraceFonts {
    // The order of these members matters, as they are initialised from top to bottom: services
    // come from technology, original is copied from their table, and patched from original. The
    // fonts found are the host's real ones, and just the entries replaced in the constructor leave
    // notes.
    hostfonts::FontTechnology technology{Paths()};
    FontServices* services = technology.Services(true);
    FontImportTable original = *(const FontImportTable*)services->table;
    FontImportTable patched = original;
    KGMPortProcs portProcs = {};
    KGMPort port = {&portProcs};
    // Counts the Token calls made while tokenChanges is set, and is not put back to zero. One
    // object can therefore play the change in a single run.
    int32 tokenCalls = 0;
    bool tokenChanges = false;
    bool composite = false;  // Helvetica's face stands in for HeiseiMin-W3

    // The table's entries are plain functions without a place for the object, so they find it
    // here. Only one TraceFonts can be in use at a time.
    static TraceFonts* active;
    // Static, because it is called to initialise technology, before the object is complete.
    static hostfonts::FontPaths Paths()
    {
        hostfonts::FontPaths paths = hostfonts::DebianFontPaths();
        paths.systemPath = [](const std::string& path) { return WindowsPath(path); };
        return paths;
    }
    TraceFonts()
    {
        active = this;
        // From here on calls through the services reach the patched table. Entries that are not
        // replaced below go straight to the technology.
        services->table = &patched;
        patched.FindByName = &FindByName;
        patched.FindWithWidths = &FindWithWidths;
        patched.Token = &Token;
        // The port's other slots stay null; showing text is the one call it can take.
        portProcs.slots[portShowText] = (void*)&ShowText;
    }
    // Takes the tracing entries out of the services again and drops the pointer to this object.
    ~TraceFonts()
    {
        services->table = &original;
        active = nullptr;
    }
    static void Note(const std::string& text) { trace += (trace.empty() ? "" : " ") + text; }
    static HostFont* HOSTMETHOD FindByName(FontServices* self, const char* name)
    {
        Note(std::string("find(") + name + ")");
        return active->original.FindByName(self, name);
    }
    static HostFont* HOSTMETHOD FindWithWidths(FontServices* self, const char* name, int32 attempt, int32* widths,
                                               int32 capacity, int32* count)
    {
        Note(std::string("widths(") + name + ")");
        if (active->composite && !strcmp(name, "HeiseiMin-W3")) name = "Helvetica";
        return active->original.FindWithWidths(self, name, attempt, widths, capacity, count);
    }
    static int32 HOSTMETHOD Token(FontServices* self)
    {
        const int32 token = active->original.Token(self);
        // With tokenChanges set, the first call gives the true token and later ones a token one
        // higher, as if the fonts had changed during the import. The && comes first, so calls are
        // not counted while the flag is off.
        return active->tokenChanges && active->tokenCalls++ > 0 ? token + 1 : token;
    }
    // "58(bits font [a b -c -d] x,y x,y ...)"
    static int32 HOSTMETHOD ShowText(KGMPort*, const KGMTextRecord* run, int32 bits)
    {
        char text[64];
        std::string call = "58(" + std::to_string(bits) + " " + active->technology.NameOf(run->font) + " [";
        // The last two are printed as the record stores them, with their signs turned, so upright
        // text at 10 points reads "[10 0 0 -10]".
        snprintf(text, sizeof text, "%g %g %g %g]", run->a, run->b, run->minusC, run->minusD);
        call += text;
        const GlyphPosition* at = (const GlyphPosition*)run->text;
        // count is in bytes and each position takes 16 of them, so a count of 32 means two glyphs.
        for (int32 i = 0; i < run->count / 16; ++i) {
            snprintf(text, sizeof text, " %g,%g", at[i].x, at[i].y);
            call += text;
        }
        Note(call + ")");
        return 0;
    }
    static HostFont* PIAPI Register(const RegisteredFontMetrics* metrics, int32 registry, HostEncoding*,
                                    ParserMemoryProcs*)
    {
        // Three widths stand for the table. With /Widths [250 333 500] from code 32, code 32 gives
        // 250 and 33 gives 333; 65 lies outside 32 to 34 and gets the MissingWidth of 600.
        Note(std::string("register(") + metrics->name + " " + std::to_string(registry) + " " +
             std::to_string(metrics->widthTable[32]) + " " + std::to_string(metrics->widthTable[33]) + " " +
             std::to_string(metrics->widthTable[65]) + ")");
        // Asks the original table, so this look-up leaves no "find" in the trace. Courier's name
        // in a later 58 shows that the registered font was the one used.
        return active->original.FindByName(active->services, "Courier");
    }
    // For Importer::Run: these services, this port and the registration.
    std::function<void(ParserCallBlock&)> Edit()
    {
        // The closure points back to this object, which has to outlive the run it is passed to. 77
        // is there to be recognised in the trace of Register.
        return [this](ParserCallBlock& block) {
            block.FontServices = services;
            block.GraphicsPort = &port;
            block.RegisterFontProc = (RegisterFontProc)(void*)&Register;
            block.FontRegistry = 77;
        };
    }
};
TraceFonts* TraceFonts::active = nullptr;

std::string TextPage(const std::string& content)
{
    PdfObjects objects;
    const int stream = objects.addStream("", content);
    // There is no /F10, which TextOperatorsRefuseWhatTheyCannotTake relies on. /F6 gives one width
    // for the three codes 32 to 34, an error on purpose; /F5 gives all three.
    const std::string fonts =
        "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
        "/F2 << /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Times,Bold >> "
        "/F3 << /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3-90ms-RKSJ-H /Encoding /90ms-RKSJ-H >> "
        "/F4 << /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] >> "
        "/F5 << /Type /Font /Subtype /TrueType /BaseFont /NoSuch,Face /FirstChar 32 /LastChar 34 "
        "/Widths [250 333 500] /FontDescriptor << /Flags 32 /MissingWidth 600 >> >> "
        "/F6 << /Type /Font /Subtype /TrueType /BaseFont /NoSuch /FirstChar 32 /LastChar 34 /Widths [250] >> "
        "/F7 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        "/Encoding << /Differences [65 /B /C 300 /D] >> >> "
        "/F8 << /Type /Font /Subtype /MMType1 /BaseFont /Helvetica >> "
        "/F9 << /Type /Font /Subtype /MMType1 /BaseFont /NoSuch_400_600 >> "
        "/F11 << /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /90ms-RKSJ-V >> >>";
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page(
                                 "/MediaBox [0 0 200 100] /Resources << " + fonts + " >> /Contents @" +
                                 std::to_string(stream))}));
    return objects.build();
}

TEST(CurveImport, TextIsShownAsPositionedRunsOfTheFontFound)
{
    Importer importer;
    TraceFonts fonts;
    const std::string start = "find(Helvetica) ";  // the fallback, looked for first
    // Ends with the matrix and the black fill that come before a first filled run. The "render 1"
    // case cuts off the last six characters, "22(0) ", because stroked text sends the stroke
    // colour instead.
    const std::string helvetica = start + "find(Helvetica) 14[1 0 0 1 0 0] 22(0) ";
    // Positions by hand: "a b" with 1 Tc and 2 Tw puts the space at 5.56 + 1 + 2 = 8.56 and the b
    // at 8.56 + 2.78 + 1 = 12.34. In [(H) 500 (H)] the second H goes back 5 from 7.22 to 2.22.
    // With 12 TL, T* and ' each go down 12, from 50 to 26.
    struct Case {
        const char* name;
        std::string content, trace;
    } cases[] = {
        // H advances 0.722 em.
        {"Tj", "BT /F1 10 Tf 100 70 Td (HH) Tj ET", helvetica + "58(1 Helvetica [10 0 0 -10] 100,70 107.22,70)"},
        // A string starts where the one before it ended.
        {"Tj twice", "BT /F1 10 Tf (H) Tj (H) Tj ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 0,0) 22(0) 58(1 Helvetica [10 0 0 -10] 7.21999,0)"},  // the end kept in 16.16
        {"after TJ", "BT /F1 10 Tf [(H) 500 (H)] TJ (H) Tj ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 0,0) 22(0) 58(1 Helvetica [10 0 0 -10] 2.21999,0) 22(0) "
                     "58(1 Helvetica [10 0 0 -10] 9.43999,0)"},
        // The matrix's scale becomes s: the size carries it.
        {"Tm", "BT /F1 1 Tf 12 0 0 12 100 70 Tm (H) Tj ET",
         helvetica + "58(1 Helvetica [12 0 0 -12] 100,70)"},
        // Tc before every character but the first; Tw + Tc before a space (a 0.556, space 0.278 em).
        {"spacing", "BT /F1 10 Tf 1 Tc 2 Tw (a b) Tj ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 0,0 8.56,0 12.34,0)"},
        // TJ goes on where the last string ended, after its last Tc; -500 moves half an em on.
        {"TJ", "BT /F1 10 Tf 1 Tc [(a) -500 (b)] TJ ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 0,0) 22(0) 58(1 Helvetica [10 0 0 -10] 11.56,0)"},
        {"Tz and Ts", "BT /F1 10 Tf 50 Tz 3 Ts (H) Tj ET", helvetica + "58(1 Helvetica [5 0 0 -10] 0,3)"},
        {"leading", "BT /F1 10 Tf 12 TL 5 50 Td T* (H) ' ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 5,26)"},
        {"subset and style", "BT /F2 10 Tf (H) Tj ET",
         start + "find(Times-Bold) 14[1 0 0 1 0 0] 22(0) 58(1 Times-Bold [10 0 0 -10] 0,0)"},
        // The CMap is cut from the name; no font of the composite's or its substitutes: the fallback.
        {"composite", "BT /F3 10 Tf ET",
         start + "widths(HeiseiMin-W3) widths(Osaka) widths(HeiseiMin-W3) widths(GothicBBB-Medium) widths(Ryumin-Light)"},
        {"type 3", "BT /F4 10 Tf (H) Tj ET", start + "14[1 0 0 1 0 0] 22(0) 58(1 Helvetica [10 0 0 -10] 0,0)"},
        // A design font found is asked for once more with its widths; one
        // found neither whole nor by its base is replaced by the fallback.
        {"multiple master", "BT /F8 10 Tf (H) Tj ET",
         start + "find(Helvetica) widths(Helvetica) 14[1 0 0 1 0 0] 22(0) 58(1 Helvetica [10 0 0 -10] 0,0)"},
        {"multiple master not found", "BT /F9 10 Tf (H) Tj ET",
         start + "find(NoSuch_400_600) find(NoSuch) 14[1 0 0 1 0 0] 22(0) 58(1 Helvetica [10 0 0 -10] 0,0)"},
        // Not found: registered from its widths by code (MissingWidth elsewhere), once for the same metrics.
        {"registered", "BT /F5 10 Tf /F5 12 Tf (!) Tj ET",
         start + "find(NoSuch-Face) register(NoSuch-Face 77 250 333 600) find(NoSuch-Face) 14[1 0 0 1 0 0] 22(0) "
                 "58(1 Courier [12 0 0 -12] 0,0)"},
        // Differences name codes 65 and 66; 300 is past the codes and dropped.
        {"differences", "BT /F7 10 Tf (AB) Tj ET", helvetica + "58(1 Helvetica [10 0 0 -10] 0,0 6.67,0)"},
        {"render 1", "BT /F1 10 Tf 1 Tr 0.5 G (H) Tj ET",
         helvetica.substr(0, helvetica.size() - 6) + "22(0.5) 58(2 Helvetica [10 0 0 -10] 0,0)"},
        {"render 2", "BT /F1 10 Tf 2 Tr (H) Tj ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 0,0) 22(0) 58(2 Helvetica [10 0 0 -10] 0,0)"},
        {"render 3", "BT /F1 10 Tf 3 Tr (H) Tj ET", start + "find(Helvetica) 14[1 0 0 1 0 0]"},
        {"render 4", "BT /F1 10 Tf 4 Tr (H) Tj ET", helvetica + "58(5 Helvetica [10 0 0 -10] 0,0)"},
        {"render 5", "BT /F1 10 Tf 5 Tr (H) Tj ET", helvetica + "58(6 Helvetica [10 0 0 -10] 0,0)"},
        {"render 6", "BT /F1 10 Tf 6 Tr (H) Tj ET",
         helvetica + "58(1 Helvetica [10 0 0 -10] 0,0) 22(0) 58(6 Helvetica [10 0 0 -10] 0,0)"},
        {"render 7", "BT /F1 10 Tf 7 Tr (H) Tj ET", start + "find(Helvetica) 14[1 0 0 1 0 0] 58(4 Helvetica [10 0 0 -10] 0,0)"},
        // Q brings back the font of the saved state.
        {"saved font", "BT /F1 10 Tf q /F2 10 Tf Q (H) Tj ET",
         start + "find(Helvetica) 10 find(Times-Bold) 11 14[1 0 0 1 0 0] 22(0) 58(1 Helvetica [10 0 0 -10] 0,0)"},
        // Before any Tf there is no font to show with.
        {"no font", "BT (H) Tj ET", "find(Helvetica)"},
    };
    for (const Case& c : cases) {
        // In the render cases the first number of 58 adds up 1 for fill, 2 for stroke and 4 for
        // clip: mode 4 gives 5, mode 5 gives 6 and mode 7 gives 4. Modes 2 and 6 need a separate
        // run for the fill, since the two colours are sent one at a time. Mode 3 gives no call at
        // all.
        SCOPED_TRACE(c.name);
        ParserReport report = importer.Run(TextPage(c.content), {}, nullptr, fonts.Edit());
        EXPECT_EQ(report.result, 0) << ParserReportText(report);
        EXPECT_EQ(trace, c.trace);
    }
    EXPECT_TRUE(fonts.technology.Faults().empty()) << fonts.technology.Faults().front();
    // A token that changed since the import began: nothing is shown.
    fonts.tokenChanges = true;
    // The font is still looked up and the matrix sent, but neither the colour nor the text
    // follows.
    importer.Run(TextPage("BT /F1 10 Tf (H) Tj ET"), {}, nullptr, fonts.Edit());
    EXPECT_EQ(trace, "find(Helvetica) find(Helvetica) 14[1 0 0 1 0 0]") << "no paint";
}

TEST(CurveImport, VerticalTextGoesInRunsOfOneAndTwoByteCharacters)
{
    // Shift-JIS あ, "AB", ぁ and "!" down a vertical line: the two-byte
    // characters with the text matrix, the one-byte ones in a run of their
    // own turned a quarter clockwise and moved off the line's left; "!"
    // stays with the run before it.
    Importer importer;
    TraceFonts fonts;
    fonts.composite = true;
    // The bytes split as 82A0, 41, 42, 829F, 21, that is two bytes, one, one, two and one.
    ParserReport report = importer.Run(TextPage("BT /F11 10 Tf 100 90 Td <82A04142829F21> Tj ET"), {}, nullptr,
                                       fonts.Edit());
    EXPECT_EQ(report.result, 0) << ParserReportText(report);
    std::vector<std::string> paints;
    // Cuts each paint out of the trace, from "58(" to the first closing bracket; the matrix inside
    // has square ones, so it does not end the piece early.
    for (size_t at = trace.find("58("); at != std::string::npos; at = trace.find("58(", at + 1))
        paints.push_back(trace.substr(at, trace.find(')', at) + 1 - at));
    // あ alone, then the turned "AB", then ぁ with the "!". ASSERT, because the pieces are indexed
    // below.
    ASSERT_EQ(paints.size(), 3u) << trace;
    EXPECT_EQ(paints[0], "58(1 Helvetica [10 0 0 -10] 100,90)");
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0, x4 = 0, y4 = 0, m[4] = {};
    ASSERT_EQ(sscanf(paints[1].c_str(), "58(1 Helvetica [%f %f %f %f] %f,%f %f,%f)", &m[0], &m[1], &m[2], &m[3], &x1,
                     &y1, &x2, &y2), 8)
        << paints[1];
    // A quarter turn clockwise: the first pair, 0 and -10, makes the baseline run down the page.
    EXPECT_EQ(std::vector<float>(m, m + 4), (std::vector<float>{0, -10, -10, 0})) << paints[1];
    // The upright matrix is part of the pattern, so reading four numbers also proves that this run
    // was not turned.
    ASSERT_EQ(sscanf(paints[2].c_str(), "58(1 Helvetica [10 0 0 -10] %f,%f %f,%f)", &x3, &y3, &x4, &y4), 4)
        << paints[2];
    // Each two-byte character goes one em down; the turned run goes down
    // by the glyphs' advances, both at one offset across the line.
    EXPECT_FLOAT_EQ(y1, 80);
    EXPECT_LT(x1, 100);
    EXPECT_FLOAT_EQ(x2, x1);
    EXPECT_LT(y2, y1);
    EXPECT_FLOAT_EQ(x3, 100);
    EXPECT_LT(y3, y2);
    // The "!" sits a full em below the ぁ. The small tolerance allows for positions that were
    // printed with six digits.
    EXPECT_NEAR(y4, y3 - 10, 1e-3);
    EXPECT_FLOAT_EQ(x4, 100);
    EXPECT_TRUE(fonts.technology.Faults().empty()) << fonts.technology.Faults().front();
}

TEST(CurveImport, TextOperatorsRefuseWhatTheyCannotTake)
{
    Importer importer;
    TraceFonts fonts;
    // Showing text, ending it or setting Tc is refused outside BT and ET. The others are a render
    // mode above 7, a fractional one, a font name that the page lacks, the font with too few
    // widths, and a name inside a TJ array.
    for (const char* content : {"(H) Tj", "ET", "BT 8 Tr ET", "BT 1.5 Tr ET", "BT /F10 10 Tf ET", "BT /F6 10 Tf ET",
                                "BT /F1 10 Tf [(a) /x] TJ ET", "1 Tc"}) {
        SCOPED_TRACE(content);
        ParserReport report = importer.Run(TextPage(content), {}, nullptr, fonts.Edit());
        EXPECT_EQ(report.result, -30601) << ParserReportText(report);
        EXPECT_EQ(report.failedSelector, 5);
    }
    EXPECT_TRUE(fonts.technology.Faults().empty()) << fonts.technology.Faults().front();
}

TEST(CurveImport, AnIndirectResourcesDictionaryIsFollowed)
{
    Importer importer;
    TraceFonts fonts;
    PdfObjects objects;
    const int image = objects.addStream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                        "/BitsPerComponent 8", "a");
    const int font = objects.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Colour space, image and font are all reached through this one object, and the page has just
    // a reference to it, so each kind of look-up has to follow that reference.
    const int resources = objects.add("<< /ColorSpace << /C0 [/CalRGB << /WhitePoint [0.5 1 1] >>] >> /XObject << /Im @" +
                                      std::to_string(image) + " >> /Font << /F1 @" + std::to_string(font) + " >> >>");
    const int content = objects.addStream("", "/C0 cs 1 0 0 sc 0 0 m f /Im Do BT /F1 10 Tf (H) Tj ET");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/MediaBox [0 0 200 100] /Resources @" +
                                                                  std::to_string(resources) + " /Contents @" +
                                                                  std::to_string(content))}));
    ParserReport report = importer.Run(objects.build(), {}, nullptr, fonts.Edit());
    EXPECT_EQ(report.result, 0) << ParserReportText(report);
    // The fill colour goes out a second time before the text, the CalRGB space included, although
    // it has not changed since the path was filled.
    EXPECT_EQ(trace, "find(Helvetica) 14[1 0 0 1 0 0] 1(0 0) 30[0.5 1 1 0 0 0 1 1 1 1 0 0 0 1 0 0 0 1] 26(1 0 0) 36 "
                     "39(0-1 0 8 0 [1 0 0 -1 0 1]) find(Helvetica) 30[0.5 1 1 0 0 0 1 1 1 1 0 0 0 1 0 0 0 1] 26(1 0 0) "
                     "58(1 Helvetica [10 0 0 -10] 0,0)");
}

// The warnings dialog's title and list read, then the button pressed.
void ReadWarnings(DialogDriver& driver, int button, std::wstring& title, std::wstring& list)
{
    // button is copied because the script may still run after this function has returned. title
    // and list are the caller's strings, taken by reference; they have to live until
    // driver.Finish(), and are read after it.
    driver.Script([&, button](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"导入");
        if (!dialog) return;
        title = d.ControlText(dialog, 1013);
        list = d.ControlText(dialog, 1014);
        // Comes last, as the button closes the dialog and its texts can't be read afterwards.
        d.Click(dialog, button);
    });
}

TEST(CurveImport, AnInteractiveImportShowsItsWarningsAndItsError)
{
    Importer importer;
    // A form drawn (warning 3) and a rendering intent (warning 14).
    const std::string warned = ImagePage("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a",
                                         "/Fm Do /Perceptual ri 1 2 m");
    struct Case {
        const char* name;
        int button;
        int16 result;
    } cases[] = {{"OK", IDOK, 0}, {"cancelled", IDCANCEL, -128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring title, list;
        DialogDriver driver;
        ReadWarnings(driver, c.button, title, list);
        ParserOptions options;
        options.askUser = true;
        ParserReport report = importer.Run(warned, options);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        EXPECT_EQ(title, L"PDF parser 导入时出现以下问题:");
        EXPECT_NE(list.find(L"表单外部对象未被导入。"), std::wstring::npos);
        EXPECT_NE(list.find(L"渲染意图被忽略。"), std::wstring::npos);
        // The same trace for both buttons: the page has been drawn by the time the warnings
        // appear, and Cancel changes just the result.
        EXPECT_EQ(trace, "14[1 0 0 1 0 0] 1(1 2)");
    }
    // A Type 3 font: its text goes out in the fallback font, and the
    // warnings say so.
    {
        // The inner block ends the life of this TraceFonts before the runs that follow, which use
        // the plain placeholders again.
        TraceFonts fonts;
        std::wstring title, list;
        DialogDriver driver;
        ReadWarnings(driver, IDOK, title, list);
        ParserOptions options;
        options.askUser = true;
        ParserReport report = importer.Run(TextPage("BT /F4 10 Tf (H) Tj ET"), options, nullptr, fonts.Edit());
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, 0) << ParserReportText(report);
        EXPECT_NE(list.find(L"Type 3 字体以替代字体显示。"), std::wstring::npos);
        EXPECT_NE(trace.find("58(1 Helvetica [10 0 0 -10] 0,0)"), std::string::npos) << trace;
    }
    // Without a person the same page imports with its warnings unseen.
    EXPECT_EQ(importer.Run(warned).result, 0);
    // An error of an interactive import is shown, then the import is cancelled.
    DialogDriver driver;
    driver.Script([](DialogDriver& d) { d.DismissMessageBox(d.WaitForMessageBox()); });
    ParserOptions options;
    options.askUser = true;
    // The Q has no q before it. Without the user this error gives -30601; here the message takes
    // its place and the run ends as cancelled.
    ParserReport report = importer.Run(ImagePage("", "", "1 2 m Q"), options);
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, -128) << ParserReportText(report);
    // ASSERT, so that alerts[0] is not read from an empty list.
    ASSERT_EQ(report.alerts.size(), 1u);
    EXPECT_NE(report.alerts[0].find("导入路径时出错: 数据不足或对象不存在。"), std::string::npos) << report.alerts[0];
}

}  // namespace
