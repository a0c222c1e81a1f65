// The interpreter's play through its entry: the text state and text
// layout in a standard font, Type 3 glyphs compiled into and played from
// their font's machine, paths, clips, XObjects, forms and patterns, the
// marked area and the object procedure's calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/content/PagePlay.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/tests/PdfBuilder.h"
#include "pdflib/tests/content/MachineKit.h"

using contenttest::Fix;
using contenttest::MachineTest;
using contenttest::PageCode;

namespace {

struct Call {
    uint16_t kind;
    QSFixedMatrix ctm;
    IntRect bounds;  // paths and text records
};

uint16_t LogObject(PageMachine* machine, uint16_t kind, PagePosition position, const QSFixed*, void* data)
{
    Call call{kind, machine->gstate ? machine->gstate->ctm : QSFixedMatrix{}, kPageEmptyRect};
    if (kind == 1 || kind == 2 || kind == 3) {
        const uint8_t* at = PageMachineAt(machine, position);
        memcpy(&call.bounds, at, sizeof call.bounds);
    }
    static_cast<std::vector<Call>*>(data)->push_back(call);
    return 1;
}

std::vector<uint16_t> Kinds(const std::vector<Call>& calls)
{
    std::vector<uint16_t> kinds;
    for (const Call& c : calls)
        kinds.push_back(c.kind);
    return kinds;
}

bool SameRect(const IntRect& a, const IntRect& b)
{
    return a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top;
}

// A Type 3 font of one glyph, code 65: a unit square in a 1000-unit glyph
// space, drawn with d1 and a filled rectangle.
const char* const kSquareFont =
    "<< /Type /Font /Subtype /Type3 /Name /Sq /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
    "/Encoding << /Differences [65 /sq] >> /FirstChar 65 /LastChar 65 /Widths [1000] "
    "/CharProcs << /sq @SQ >> >>";

}  // namespace

class PlayTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        PdfObjects objects;
        PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page()}));
        doc = objtest::LibraryTest::Open(objects.build());
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override
    {
        for (PageMachine* m : machines_)
            PageMachineFree(m);
        machines_.clear();
        if (doc)
            PDDocClose(doc);
        MachineTest::TearDown();
    }
    TavObj DocObj(const std::string& text) { return Obj(text, doc->tavDoc); }
    TavObj DocStream(const std::string& dict, const std::string& data) { return Stream(dict, data, doc->tavDoc); }
    // Resources with the square font as /T3 (its glyph procedure given).
    TavObj SquareResources(const std::string& glyph, const std::string& more = "")
    {
        std::string font = kSquareFont;
        font.replace(font.find("@SQ"), 3, "null");
        const TavObj resources = DocObj("<< /Font << /T3 " + font + " /F1 << /Type /Font /Subtype /Type1 "
                                        "/BaseFont /Helvetica >> >> " + more + " >>");
        const TavObj procs = TavDictGet(TavDictGet(TavDictGet(resources, A("Font")), A("T3")), A("CharProcs"));
        TavDictPut(procs, A("sq"), DocStream("<< >>", glyph));
        return resources;
    }
    // The content compiled and played with the flags, calls logged.
    PageMachine* Play(const std::string& content, TavObj resources, uint16_t flags, QSErrorCode expected = 0)
    {
        PageMachine* machine = Open(DocStream("<< >>", content), resources, false, doc);
        machine->client.object = LogObject;
        machine->client.objectData = &calls;
        EXPECT_EQ(RunAll(machine), 0u) << content;
        EXPECT_EQ(PlayAll(machine, flags), expected) << content;
        return machine;
    }
    PDFontRec* FontOf(PageMachine* machine)
    {
        return PDFontAtIndex(doc->resRec, static_cast<uint16_t>(machine->gstate->fontIndex));
    }

    PDDoc* doc = nullptr;
    std::vector<Call> calls;
};

TEST_F(PlayTest, TextStateOperators)
{
    struct Case {
        const char* content;
        QSFixed horizontalScaling, leading;
        QSFixedMatrix textMatrix;
    };
    const QSFixed one = kQSFixedOne;
    const std::vector<Case> cases = {
        {"BT 50 Tz", one / 2, 0, {one, 0, 0, one, 0, 0}},
        {"BT 12 TL T*", one, -12 * one, {one, 0, 0, one, 0, -12 * one}},
        {"BT 3 4 TD T*", one, 4 * one, {one, 0, 0, one, 3 * one, 8 * one}},
        {"BT 2 0 0 2 10 10 Tm 1 1 Td", one, 0, {2 * one, 0, 0, 2 * one, 12 * one, 12 * one}},
        {"BT 1 2 (x) \"", one, 0, {one, 0, 0, one, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        reports_.clear();
        PageMachine* machine = Play(c.content, TavNewNull(), 0);
        const PageGState* state = machine->gstate;
        EXPECT_EQ(state->horizontalScaling, c.horizontalScaling);
        EXPECT_EQ(state->leading, c.leading);
        EXPECT_EQ(memcmp(&state->textMatrix, &c.textMatrix, sizeof c.textMatrix), 0)
            << state->textMatrix.h / 65536.0 << " " << state->textMatrix.v / 65536.0;
    }
    // The double quote sets both spacings before it shows (no font: reported).
    const PageMachine* quoted = machines_.back();
    EXPECT_EQ(quoted->gstate->wordSpacing, one);
    EXPECT_EQ(quoted->gstate->charSpacing, 2 * one);
}

TEST_F(PlayTest, TextOperatorsOutOfPlaceAreReported)
{
    struct Case {
        const char* content;
        std::vector<QSErrorCode> reported;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"BT (a) Tj ET", {PageCode(pageErrFontNotSet)}, ""},
        {"1 2 Td", {PageCode(pageErrIllegalTextOp)}, "Td"},
        {"ET", {PageCode(pageErrIllegalTextOp)}, "ET"},
        {"T*", {PageCode(pageErrIllegalTextOp)}, "T*"},
        {"/F1 10 Tf (a) '", {PageCode(pageErrIllegalTextOp)}, "'"},
        {"BT q Q ET", {PageCode(pageErrIllegalOpInTextObj), PageCode(pageErrIllegalOpInTextObj)}, "q"},
        {"q Q Q", {PageCode(pageErrInvalidGRestore)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        reports_.clear();
        Play(c.content, DocObj("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"),
             kPagePlayTextBounds);
        EXPECT_EQ(Codes(), c.reported);
        if (!reports_.empty())
            EXPECT_EQ(reports_[0].text, c.text);
    }
    // Q at the base depth leaves the state where it is.
    EXPECT_EQ(machines_.back()->gstates->count, 1u);
}

TEST_F(PlayTest, ShownTextIsLaidOutInTheFontsWidths)
{
    const TavObj resources =
        DocObj("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    PageMachine* machine =
        Play("BT /F1 12 Tf 200 Tz 5 Ts 10 20 Td (ab) Tj (ab) Tj ET", resources, kPagePlayTextBounds | kPagePlayObjects);
    EXPECT_TRUE(reports_.empty());
    ASSERT_EQ(Kinds(calls), (std::vector<uint16_t>{1, 1}));
    const QSFixedMatrix expected{Fix(24), 0, 0, Fix(12), Fix(10), Fix(25)};
    // The second run's matrix: the first's moved by 2 x 0.556 em at 24 units an em.
    const QSFixedMatrix& trm = machine->gstate->textRenderMatrix;
    EXPECT_EQ(trm.a, expected.a);
    EXPECT_EQ(trm.d, expected.d);
    EXPECT_NEAR(trm.h / 65536.0, 36.688, 0.001);
    EXPECT_EQ(trm.v, expected.v);
    // The font's box with its top raised to 1.0 and its bottom lowered to
    // -0.5, widened by the advance (2 x 0.556 em), at 24 by 12 units an em.
    QSFixedRect box;
    PDFontGetBBox(FontOf(machine), &box);
    const double left = std::floor(10 + 24 * box.left / 65536.0);
    const double right = std::ceil(10 + 24 * (box.right / 65536.0 + 1.112));
    const double top = std::ceil(25 + 12 * std::max(1.0, box.top / 65536.0));
    const double bottom = std::floor(25 + 12 * std::min(-0.5, box.bottom / 65536.0));
    const IntRect& b = calls[0].bounds;
    EXPECT_EQ(b.left, left);
    EXPECT_EQ(b.right, right);
    EXPECT_EQ(b.top, top);
    EXPECT_EQ(b.bottom, bottom);
    EXPECT_LE(b.bottom, 19);
    EXPECT_GE(b.top, 37);
    // Bounds are computed once per record: a second play keeps what is stored.
    const IntRect poked{1, 2, 3, 4};
    uint8_t* record = nullptr;
    PagePosition starts[4];
    PageMachineGetStarts(machine, starts);
    machine->client.object = [](PageMachine* m, uint16_t, PagePosition at, const QSFixed*, void* data) -> uint16_t {
        uint8_t** out = static_cast<uint8_t**>(data);
        if (!*out)
            *out = PageMachineAt(m, at);
        return 1;
    };
    machine->client.objectData = &record;
    ASSERT_EQ(PlayAll(machine, kPagePlayObjects), 0u);
    ASSERT_NE(record, nullptr);
    memcpy(record, &poked, sizeof poked);
    ASSERT_EQ(PlayAll(machine, kPagePlayTextBounds | kPagePlayObjects), 0u);
    IntRect kept;
    memcpy(&kept, record, sizeof kept);
    EXPECT_TRUE(SameRect(kept, poked));
    // Over a CIDFontType2, horizontal text's box rises by the descendant's
    // default vertical origin: 800 - 0.88 x (800 + 200) = -80 thousandths.
    for (const char* subtype : {"CIDFontType0", "CIDFontType2"}) {
        SCOPED_TRACE(subtype);
        const TavObj type0 = DocObj(
            std::string("<< /Font << /C0 << /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H "
                        "/DescendantFonts [<< /Type /Font /Subtype /") +
            subtype +
            " /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
            "/FontDescriptor << /Type /FontDescriptor /FontName /Cid /Flags 32 /FontBBox [0 -200 1000 800] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> /DW 1000 >>] >> >> >>");
        calls.clear();
        Play("BT /C0 100 Tf <0001> Tj ET", type0, kPagePlayTextBounds | kPagePlayObjects);
        ASSERT_EQ(calls.size(), 1u);
        const bool type2 = subtype[11] == '2';
        // Rounded outwards from 16.16: -0.08 em is a little less than that.
        EXPECT_EQ(calls[0].bounds.top, type2 ? 108 : 100);
        EXPECT_NEAR(calls[0].bounds.bottom, type2 ? -42.5 : -50, 0.5);
    }
}

TEST_F(PlayTest, ArraysAdvanceByTheirAdjustmentsAndRefuseOtherElements)
{
    const TavObj resources =
        DocObj("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    // (a) -1000 (b): 0.556 + 1 + 0.556 em at 10 units an em, then the next run.
    PageMachine* machine = Play("BT /F1 10 Tf [(a) -1000 (b)] TJ (b) Tj ET", resources, kPagePlayTextBounds);
    EXPECT_NEAR(machine->gstate->textRenderMatrix.h / 65536.0, 21.12, 0.001);
    // A name inside the array record is refused when its layout is computed.
    calls.clear();
    PageMachine* named = Play("BT /F1 10 Tf [(a) 1] TJ ET", resources, 0);
    PagePosition starts[4];
    PageMachineGetStarts(named, starts);
    uint8_t* aux = PageMachineListAt(named, static_cast<uint16_t>(starts[kPageListAux] >> 16))->storage;
    // The array record is the first thing in the list: its count and two items.
    uint16_t tag = PageTagName;
    memcpy(aux + 4 + 8 + 4, &tag, 2);
    reports_.clear();
    EXPECT_EQ(PlayAll(named, kPagePlayTextBounds), PageCode(pageErrBadTypeInXTextArray));
    // Strings of 65536 bytes or more in one array are refused. No compiled
    // array holds as many (its strings list ends at 64 KB first), so its
    // record is made to name one 22000-byte string three times.
    calls.clear();
    PageMachine* large = Play("BT /F1 10 Tf [(" + std::string(22000, 'a') + ") (b) (c)] TJ ET", resources, 0);
    PageMachineGetStarts(large, starts);
    aux = PageMachineListAt(large, static_cast<uint16_t>(starts[kPageListAux] >> 16))->storage;
    memcpy(aux + 4 + 8, aux + 4, 4);
    memcpy(aux + 4 + 16, aux + 4, 4);
    reports_.clear();
    EXPECT_EQ(PlayAll(large, 0), 0x40000004u);
}

TEST_F(PlayTest, TextRunsAreReportedStringByString)
{
    struct Run {
        std::string bytes;
        uint16_t inArray, index;
        double x;
    };
    std::vector<Run> runs;
    const TavObj resources =
        DocObj("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    PageMachine* machine =
        Open(DocStream("<< >>", "BT /F1 10 Tf [-500 (ab) -1000 (c)] TJ (d) Tj ET"), resources, false, doc);
    machine->client.textRun = [](PageMachine*, const void* run, void* data) -> uint16_t {
        const PageTextRun* r = static_cast<const PageTextRun*>(run);
        static_cast<std::vector<Run>*>(data)->push_back(
            Run{std::string(reinterpret_cast<const char*>(r->bytes), r->length), r->inArray, r->index,
                r->offset.h / 65536.0});
        return 1;
    };
    machine->client.objectData = &runs;
    ASSERT_EQ(RunAll(machine), 0u);
    ASSERT_EQ(PlayAll(machine, kPagePlayForms), 0u);
    ASSERT_EQ(runs.size(), 3u);
    // A number before the first string does not move the runs; after it,
    // 1000 moves one em back to front: (0.556 x 2 + 1) em at 10 units an em.
    EXPECT_EQ(runs[0].bytes, "ab");
    EXPECT_EQ(runs[0].inArray, 1);
    EXPECT_NEAR(runs[0].x, 0, 1e-4);
    EXPECT_EQ(runs[1].bytes, "c");
    EXPECT_EQ(runs[1].index, 2);
    EXPECT_NEAR(runs[1].x, 21.12, 0.001);
    EXPECT_EQ(runs[2].bytes, "d");
    EXPECT_EQ(runs[2].inArray, 0);
}

TEST_F(PlayTest, Type3GlyphsCompileOnceAndPlayUnderTheGlyphAndFontMatrices)
{
    const TavObj resources = SquareResources("1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    const uint16_t flags = kPagePlayBounds | kPagePlayTextBounds | kPagePlayClipTests | kPagePlayObjects;
    PageMachine* machine = Play("BT /T3 10 Tf 5 0 Td (AA) Tj ET", resources, flags);
    EXPECT_TRUE(reports_.empty()) << std::hex << (reports_.empty() ? 0 : reports_[0].code);
    ASSERT_EQ(Kinds(calls), (std::vector<uint16_t>{1, 9, 3, 9, 3}));
    // glyph matrix [10 0 0 10 x 0] then the font matrix: 0.01 a unit, the
    // second glyph one em (10 units) further.
    EXPECT_EQ(calls[2].ctm.a, QSFixedMul(Fix(10), Fix(0.001)));
    EXPECT_EQ(calls[2].ctm.h, Fix(5));
    // (0.001 in 16.16 is 66 / 65536: the width is 1.007 em.)
    EXPECT_NEAR(calls[4].ctm.h / 65536.0, 15.07, 0.01);
    // The zero FontBBox became the glyphs' marked area widened by a tenth.
    PDFontRec* font = FontOf(machine);
    QSFixedRect box;
    PDFontGetBBox(font, &box);
    EXPECT_NEAR(box.left / 65536.0, -0.1, 0.01);
    EXPECT_NEAR(box.right / 65536.0, 1.1, 0.01);
    EXPECT_NEAR(box.top / 65536.0, 1.1, 0.01);
    // Compiled once: a second show adds nothing to the font's display list.
    PDRealizedFont* realized = PDFontGetRealized(font);
    ASSERT_NE(realized->machine, nullptr);
    const uint16_t compiled = realized->machine->lists[kPageListOps]->count;
    calls.clear();
    ASSERT_EQ(PlayAll(machine, flags), 0u);
    EXPECT_EQ(Kinds(calls), (std::vector<uint16_t>{1, 9, 3, 9, 3}));
    EXPECT_EQ(realized->machine->lists[kPageListOps]->count, compiled);
}

TEST_F(PlayTest, BrokenAndSelfShowingType3FontsReportOnce)
{
    const uint16_t flags = kPagePlayTextBounds | kPagePlayClipTests | kPagePlayObjects;
    struct Case {
        const char* name;
        std::string font;
        std::string glyph;
        QSErrorCode reported;
    };
    std::string noProcs = kSquareFont;
    noProcs.replace(noProcs.find("/CharProcs << /sq @SQ >>"), 24, "");
    std::string badMatrix = kSquareFont;
    badMatrix.replace(badMatrix.find("[0.001 0 0 0.001 0 0]"), 21, "[0.001 0 0]");
    const std::vector<Case> cases = {
        {"no CharProcs", noProcs, "", PageCode(pageErrBadType3Font)},
        {"short FontMatrix", badMatrix, "", PageCode(pageErrBadType3Font)},
        // The glyph shows its own font (the font has no Resources: the page's serve).
        {"self-showing", kSquareFont, "1000 0 0 0 1000 1000 d1 BT /T3 1 Tf (A) Tj ET 0 0 9 9 re f",
         PageCode(pageErrRecursiveMachine)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        calls.clear();
        std::string font = c.font;
        if (font.find("@SQ") != std::string::npos)
            font.replace(font.find("@SQ"), 3, "null");
        const TavObj resources = DocObj("<< /Font << /T3 " + font + " >> >>");
        const TavObj procs = TavDictGet(TavDictGet(TavDictGet(resources, A("Font")), A("T3")), A("CharProcs"));
        if (TavObjGetType(procs) == TavDict)
            TavDictPut(procs, A("sq"), DocStream("<< >>", c.glyph));
        Play("BT /T3 10 Tf (A) Tj (AA) Tj ET", resources, flags);
        EXPECT_EQ(Codes(), std::vector<QSErrorCode>{c.reported});
        if (c.reported == PageCode(pageErrRecursiveMachine)) {
            // The outer glyphs draw; the inner show draws nothing.
            size_t paths = 0;
            for (const Call& call : calls)
                paths += call.kind == 3;
            EXPECT_EQ(paths, 3u);
        }
        for (PageMachine* m : machines_)
            PageMachineFree(m);
        machines_.clear();
    }
}

TEST_F(PlayTest, TrackedCodesAndJapaneseClasses)
{
    const TavObj resources = SquareResources("1000 0 0 0 1000 1000 d1");
    TavDictPut(TavDictGet(resources, A("Font")), A("J"),
               DocObj("<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /90ms-RKSJ-H /DescendantFonts "
                      "[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho /CIDSystemInfo << /Registry (Adobe) "
                      "/Ordering (Japan1) /Supplement 2 >> >>] >>"));
    PageMachine* machine = Open(DocStream("<< >>", "BT /T3 10 Tf (AB) Tj ET"), resources, false, doc);
    machine->client.trackType3Codes = 1;
    ASSERT_EQ(RunAll(machine), 0u);
    ASSERT_EQ(PlayAll(machine, 0), 0u);
    ASSERT_EQ(QSRecListCount(machine->glyphs->codeMaps), 1);
    const uint8_t* map = static_cast<const uint8_t*>(QSRecListGet(machine->glyphs->codeMaps, 0));
    EXPECT_EQ(map[2 + 'A'], 1);
    EXPECT_EQ(map[2 + 'B'], 1);
    EXPECT_EQ(map[2 + 'C'], 0);
    // 41, 82 A0, B1: one-byte, two-byte and one-byte codes; a trailing lead
    // byte is a two-byte code that is not read past.
    struct Case {
        const char* text;
        uint16_t classes;
    };
    for (const Case& c : std::vector<Case>{{"<4182A0B1>", 12}, {"<41>", 8}, {"<4182>", 12}, {"<82>", 4}}) {
        SCOPED_TRACE(c.text);
        reports_.clear();
        PageMachine* japanese =
            Open(DocStream("<< >>", std::string("BT /J 10 Tf ") + c.text + " Tj ET"), resources, false, doc);
        japanese->client.classifyJapanese = 1;
        ASSERT_EQ(RunAll(japanese), 0u);
        ASSERT_EQ(PlayAll(japanese, 0), 0u);
        EXPECT_TRUE(reports_.empty());
        EXPECT_EQ(japanese->glyphs->codeClasses, c.classes);
    }
}

TEST_F(PlayTest, PathBoundsAndTheMarkedArea)
{
    struct Case {
        const char* content;
        IntRect bounds;
        IntRect marked;
    };
    const IntRect none = kPageEmptyRect;
    const std::vector<Case> cases = {
        // Half the width times sqrt(2) on every side: 1.414, rounded outwards.
        {"2 w 0 0 m 100 0 l S", {-2, -2, 102, 2}, {-2, -2, 102, 2}},
        {"10 0 0 10 0 0 cm 2 w 0 0 m 100 0 l S", {-15, -15, 1015, 15}, {-15, -15, 1015, 15}},
        {"0 w 0 0 m 10 10 l S", {-1, -1, 11, 11}, {-1, -1, 11, 11}},
        {"1 g 0 0 10 10 re f", {0, 0, 10, 10}, none},
        {"1 0 0 rg 0 0 10 10 re f", {0, 0, 10, 10}, {0, 0, 10, 10}},
        {"0 0 0 0 k 1 0 0 1 5 5 cm 0 0 10 10 re f", {5, 5, 15, 15}, none},
        // Width 0 reaches a quarter unit.
        {"1 1 1 RG 1 0 0 rg 2 3 m 4 9 l 8 1 5 6 7 7 c B", {1, 0, 9, 10}, {1, 0, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        calls.clear();
        PageMachine* machine = Play(c.content, TavNewNull(), kPagePlayBounds | kPagePlayObjects);
        ASSERT_EQ(Kinds(calls), std::vector<uint16_t>{3});
        EXPECT_TRUE(SameRect(calls[0].bounds, c.bounds)) << calls[0].bounds.left << " " << calls[0].bounds.bottom
                                                         << " " << calls[0].bounds.right << " " << calls[0].bounds.top;
        EXPECT_TRUE(SameRect(machine->marked, c.marked));
    }
}

TEST_F(PlayTest, FrameClipsArePassedOverWhenAsked)
{
    struct Case {
        const char* content;
        uint16_t skip;
        uint16_t applied;
    };
    const std::vector<Case> cases = {
        {"30 30 552 732 re W n", 1, 0},
        {"40 40 532 712 re W n", 1, 1},
        {"30 30 552 732 re W n", 0, 1},
        {"30 30 m 582 30 l 582 762 l 30 762 l h W n", 1, 0},
        {"30 30 m 582 30 l 582 762 l 40 700 l h W n", 1, 1},
        {"1 0 0 1 0 0.5 cm 30 30 552 732 re W n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        PageMachine* machine = Open(DocStream("<< >>", c.content), TavNewNull(), false, doc);
        machine->client.frame = IntRect{0, 0, 612, 792};
        machine->client.skipFrameClip = c.skip;
        ASSERT_EQ(RunAll(machine), 0u);
        ASSERT_EQ(PlayAll(machine, kPagePlayBounds | kPagePlayClipTests), 0u);
        EXPECT_EQ(machine->gstate->clipChanges, c.applied);
    }
}

TEST_F(PlayTest, XObjectsFormsAndPatterns)
{
    const std::string image = "/Im1 << /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray /Length 1 >>";
    const TavObj resources = DocObj("<< /XObject << /Im1 null /Fm1 null >> >>");
    const TavObj xobjects = TavDictGet(resources, A("XObject"));
    TavDictPut(xobjects, A("Im1"),
               DocStream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                         "/ColorSpace /DeviceGray >>",
                         "x"));
    TavDictPut(xobjects, A("Fm1"),
               DocStream("<< /Type /XObject /Subtype /Form /BBox [0 0 20 10] /Matrix [2 0 0 2 1 1] >>", "0 0 5 5 re f"));
    PageMachine* machine =
        Play("q 0 0 9 9 re f Q /Im1 Do /Fm1 Do", resources, kPagePlayBounds | kPagePlayType3Marks | kPagePlayObjects);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(Kinds(calls), (std::vector<uint16_t>{6, 3, 7, 5, 5}));
    // The form's box through its matrix: 1..41 by 1..21; the image's unit square.
    EXPECT_TRUE(SameRect(machine->marked, IntRect{0, 0, 41, 21}));
    // With flag 0x10 the form plays on the page's stack and leaves it as it was.
    calls.clear();
    ASSERT_EQ(PlayAll(machine, kPagePlayForms), 0u);
    EXPECT_EQ(machine->gstates->count, 1u);

    struct Case {
        const char* name;
        std::string dict;
        std::string content;
        std::vector<QSErrorCode> reported;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"FormType 2", "<< /Subtype /Form /FormType 2 /BBox [0 0 1 1] >>", "",
         {PageCode(pageErrFormTypeNotAvailable), PageCode(pageErrFormNotFound)}, "2"},
        // Once as the form loads, once as it plays.
        {"stray q", "<< /Subtype /Form /BBox [0 0 1 1] >>", "q 0 0 1 1 re f",
         {PageCode(pageErrInvalidGRestore), PageCode(pageErrInvalidGRestore)}, ""},
        {"unmatched Q", "<< /Subtype /Form /BBox [0 0 1 1] >>", "Q",
         {PageCode(pageErrInvalidGRestore), PageCode(pageErrInvalidGRestore)}, ""},
        // Without Resources of its own the form finds itself in the page's:
        // that use fails while the form loads, and is left out after.
        {"self-drawing", "<< /Subtype /Form /BBox [0 0 1 1] >>", "0 0 1 1 re f /Fm1 Do",
         {PageCode(pageErrFormNotFound)}, "Fm1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        const TavObj res = DocObj("<< /XObject << /Fm1 null >> >>");
        TavDictPut(TavDictGet(res, A("XObject")), A("Fm1"), DocStream(c.dict, c.content));
        PageMachine* m = Play("/Fm1 Do", res, kPagePlayBounds | kPagePlayForms);
        EXPECT_EQ(Codes(), c.reported);
        if (!reports_.empty())
            EXPECT_EQ(reports_[0].text, c.text);
        EXPECT_EQ(m->gstates->count, 1u);
        PageResCachePurgeDoc(doc->tavDoc);
    }

    // Forms nest at most 16 deep: a chain of 20 ends with one report there.
    reports_.clear();
    TavObj inner = DocStream("<< /Subtype /Form /BBox [0 0 1 1] >>", "0 0 1 1 re f");
    for (int depth = 0; depth < 20; ++depth) {
        const TavObj outer = DocStream("<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N null >> >> >>",
                                       "/N Do");
        TavDictPut(TavDictGet(TavDictGet(outer, A("Resources")), A("XObject")), A("N"), inner);
        inner = outer;
    }
    const TavObj chain = DocObj("<< /XObject << /N null >> >>");
    TavDictPut(TavDictGet(chain, A("XObject")), A("N"), inner);
    PageMachine* deep = Play("/N Do", chain, kPagePlayBounds | kPagePlayForms);
    const std::vector<QSErrorCode> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), PageCode(pageErrRecursiveMachine)), 1);
    EXPECT_EQ(deep->gstates->count, 1u);
    PageResCachePurgeDoc(doc->tavDoc);

    const std::vector<Case> patterns = {
        {"PaintType 3", "<< /PatternType 1 /PaintType 3 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 >>", "",
         {PageCode(pageErrBadPattern), PageCode(pageErrBadPattern)}, ""},
        {"PatternType 2", "<< /PatternType 2 /PaintType 1 /TilingType 1 >>", "",
         {PageCode(pageErrPatternTypeNotAvailable), PageCode(pageErrBadPattern)}, "2"},
        {"tiling", "<< /PatternType 1 /PaintType 2 /TilingType 3 /BBox [0 0 1 1] /XStep 1 /YStep 1 >>",
         "0 0 1 1 re f", {}, ""},
    };
    for (const Case& c : patterns) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        const TavObj res = DocObj("<< /Pattern << /P0 null >> >>");
        TavDictPut(TavDictGet(res, A("Pattern")), A("P0"), DocStream(c.dict, c.content));
        Play("/Pattern cs /P0 scn 0 0 1 1 re f", res, kPagePlayBounds);
        EXPECT_EQ(Codes(), c.reported);
        if (!reports_.empty())
            EXPECT_EQ(reports_[0].text, c.text);
        PageResCachePurgeDoc(doc->tavDoc);
    }
}

TEST_F(PlayTest, InlineImagesAreBoundedByTheirUnitSquare)
{
    PageMachine* machine = Play("q 10 0 0 20 3 4 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q", TavNewNull(),
                                kPagePlayBounds | kPagePlayType3Marks | kPagePlayObjects);
    EXPECT_EQ(Kinds(calls), (std::vector<uint16_t>{6, 4, 7}));
    EXPECT_TRUE(SameRect(machine->marked, IntRect{3, 4, 13, 24}));
}
