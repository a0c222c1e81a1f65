// The content-stream parser and its operator handlers through
// PDEContentCreateFromStream, with the leak oracle after every test.
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/content/PEParse.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/tests/content/ContentKit.h"
#include "pdflib/tools/ContentObjectsDump.h"

using contenttest::ContentTest;
using contenttest::Fix;

namespace {

constexpr QSErrorCode kWrongOpType = 0x20070002;
constexpr QSErrorCode kTooFewPathOps = 0x2007000D;
constexpr QSErrorCode kPStackUnderflow = 0x40100004;
constexpr QSErrorCode kBadParm = 0x40000003;

class ParserTest : public ContentTest {
protected:
    void TearDown() override
    {
        for (PDEContentRec* content : contents_)
            Release(content);
        ContentTest::TearDown();
    }
    // The resources every case may name: a simple font, an image, a mask
    // image, a form, a pattern, an extended graphics state and properties.
    TavObj Resources()
    {
        if (TavObjGetType(resources_) != TavNull)
            return resources_;
        resources_ = Obj("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                         "/ExtGState << /GS1 << /LW 3 >> >> /Pattern << /P0 << /PatternType 2 >> >> "
                         "/Properties << /Pr1 << /MCID 7 >> >> /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> >>");
        const TavObj xobjects = Obj("<< >>");
        TavDictPut(xobjects, A("Im1"), Stream("<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "ab"));
        TavDictPut(xobjects, A("Mk1"), Stream("<< /Subtype /Image /Width 8 /Height 1 /ImageMask true >>", "\x0F"));
        TavDictPut(xobjects, A("Fm1"), Stream("<< /Subtype /Form /BBox [0 0 10 10] >>", "0 0 5 5 re f"));
        TavDictPut(resources_, A("XObject"), xobjects);
        return resources_;
    }
    TavObj Contents(const std::string& text) { return Stream("<< >>", text); }
    PDEContentRec* Parse(const std::string& text, TavObj resources)
    {
        PDEContentRec* content = nullptr;
        const QSErrorCode code = Raised([&] { content = PDEContentCreateFromStream(Contents(text), resources); });
        EXPECT_EQ(code, 0u) << text;
        if (content)
            contents_.push_back(content);
        return content;
    }
    PDEContentRec* Parse(const std::string& text) { return Parse(text, Resources()); }
    QSErrorCode ParseFails(const std::string& text)
    {
        const TavObj contents = Contents(text);
        const TavObj resources = Resources();
        const uint32_t live = PDELiveListCount(), interned = PDEInternCount();
        PDEContentRec* content = nullptr;
        const QSErrorCode code = Raised([&] { content = PDEContentCreateFromStream(contents, resources); });
        EXPECT_EQ(content, nullptr) << text;
        EXPECT_EQ(PDELiveListCount(), live) << text;
        EXPECT_EQ(PDEInternCount(), interned) << text;
        return code;
    }
    static PDEObject Elem(PDEContentRec* content, int32_t i) { return PDEContentGetElem(content, i); }
    static std::vector<int32_t> Words(PDEObject path)
    {
        PDEPathRec* p = reinterpret_cast<PDEPathRec*>(path);
        std::vector<int32_t> words(PDEPathGetData(p, nullptr, 0) / 4);
        PDEPathGetData(p, words.data(), static_cast<uint32_t>(words.size() * 4));
        return words;
    }
    static uint32_t Paint(PDEObject path) { return PDEPathGetPaintOp(reinterpret_cast<PDEPathRec*>(path)); }
    static PDEGState GState(PDEObject element)
    {
        PDEGState state;
        PDEElementGetGState(element, &state, sizeof state);
        return state;
    }
    static int32_t ClipCount(PDEObject element)
    {
        PDEClipRec* clip = PDEElementGetClip(element);
        return clip ? PDEClipGetNumElems(clip) : 0;
    }
    static QSFixedMatrix RunMatrix(PDEObject text, int32_t run)
    {
        QSFixedMatrix m;
        PDETextGetMatrix(text, kPDETextRun, run, &m);
        return m;
    }

    TavObj resources_ = TavNewNull();
    std::vector<PDEContentRec*> contents_;
};

std::string Bytes(PDEObject text, int32_t run)
{
    std::string bytes(static_cast<size_t>(PDETextGetRunNumBytes(text, run)), '\0');
    PDETextGetText(text, kPDETextRun, run, reinterpret_cast<uint8_t*>(&bytes[0]));
    return bytes;
}

}  // namespace

TEST_F(ParserTest, ContentsOfEveryShape)
{
    // Null and numbers give an empty content without parsing.
    for (const char* text : {"null", "12", "(text)"}) {
        PDEContentRec* content = PDEContentCreateFromStream(Obj(text), TavNewNull());
        EXPECT_EQ(PDEContentGetNumElems(content), 0) << text;
        Release(content);
    }
    // A page takes its Contents and the Resources its parent holds.
    const TavObj parent = Obj("<< /Type /Pages >>");
    TavDictPut(parent, A("Resources"), Resources());
    const TavObj page = Obj("<< /Type /Page >>");
    TavDictPut(page, A("Parent"), parent);
    TavDictPut(page, A("Contents"), Contents("/Im1 Do"));
    PDEContentRec* content = PDEContentCreateFromStream(page, TavNewNull());
    ASSERT_EQ(PDEContentGetNumElems(content), 1);
    EXPECT_EQ(PDEObjectGetKind(Elem(content, 0)), kPDEImage);
    Release(content);
    // Two streams split inside an operator's operands read as one; an
    // element that is no stream is passed over.
    const TavObj array = Obj("[]");
    TavArrayPut(array, 0, Contents("0 0 10"));
    TavArrayPut(array, 1, Obj("5"));
    TavArrayPut(array, 2, Contents(" 20 re f"));
    content = PDEContentCreateFromStream(array, TavNewNull());
    ASSERT_EQ(PDEContentGetNumElems(content), 1);
    EXPECT_EQ(Words(Elem(content, 0)), (std::vector<int32_t>{5, 0, 0, Fix(10), Fix(20)}));
    Release(content);
    // The table is built once and freed at the layer's end.
    EXPECT_EQ(PEOpTableCount(), 78u);
}

TEST_F(ParserTest, OperandsOfEveryKind)
{
    // An unknown operator clears the operands and does nothing else.
    EXPECT_EQ(ParseFails("2 bogus w"), kBadParm);
    PDEContentRec* content = Parse("1 0 0 RG 7 bogus 0 0 m 5 5 l S");
    ASSERT_EQ(PDEContentGetNumElems(content), 1);
    EXPECT_EQ(GState(Elem(content, 0)).stroke.values[0], kQSFixedOne);
    // Brackets are operands that survive until d; a longer array keeps its last 11.
    content = Parse("[1 2] 0.5 d 0 0 m 1 1 l S [1 2 3 4 5 6 7 8 9 10 11 12] 3 d 0 0 m 2 2 l S");
    PDEGState first = GState(Elem(content, 0)), second = GState(Elem(content, 1));
    EXPECT_EQ(first.dashCount, 2);
    EXPECT_EQ(first.dash[0], Fix(1));
    EXPECT_EQ(first.dash[1], Fix(2));
    EXPECT_EQ(first.dashPhase, Fix(0.5));
    EXPECT_TRUE(first.setFlags & kPDEDashSet);
    EXPECT_EQ(second.dashCount, 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(second.dash[i], Fix(i + 2));
    // Names of 20 bytes and more (the zero counted) live in allocated
    // memory; a tag of 19 letters stays inline.
    for (const std::string& tag : {std::string(18, 'a'), std::string(19, 'b'), std::string(40, 'c')}) {
        content = Parse("/" + tag + " BMC EMC");
        PDEPlaceRec* place = reinterpret_cast<PDEPlaceRec*>(Elem(content, 0));
        EXPECT_EQ(QSAtomGetString(place->tag), tag);
    }
    // Past 40 entries the stack grows; short strings keep their bytes.
    std::string show = "BT /F1 10 Tf [";
    for (int i = 0; i < 45; ++i)
        show += "(s" + std::to_string(i) + ") 10 ";
    content = Parse(show + "] TJ ET");
    PDEObject text = Elem(content, 0);
    ASSERT_EQ(PDETextGetNumRuns(text), 45);
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(Bytes(text, i), "s" + std::to_string(i));
    // Strings of every length keep all their bytes, names of every length theirs.
    for (size_t length : {20u, 21u, 255u, 300u, 510u, 511u, 4000u}) {
        std::string body;
        for (size_t i = 0; i < length; ++i)
            body += static_cast<char>('a' + i % 26);
        content = Parse("BT /F1 10 Tf (" + body + ") Tj ET");
        EXPECT_EQ(Bytes(Elem(content, 0), 0), body) << length;
    }
    // Operand errors.
    EXPECT_EQ(ParseFails("0 0 m (x) 1 l"), kWrongOpType);
    EXPECT_EQ(ParseFails("0 0 m 1 l"), kTooFewPathOps);
    EXPECT_EQ(ParseFails("BT /F1 1 Tf 5 Tj ET"), kWrongOpType);
    EXPECT_EQ(ParseFails("/Name w"), kWrongOpType);
}

TEST_F(ParserTest, ErrorsMidParseLeaveNothingBehind)
{
    // Each fails after elements, states, a text and a container were made.
    const std::string before = "q 1 0 0 rg 0 0 9 9 re W n /Im1 Do BT /F1 12 Tf 7 Tr (a) Tj ET /Sp BMC ";
    struct Case {
        const char* rest;
        QSErrorCode code;
    };
    for (const Case& c : {Case{"Q Q", kPStackUnderflow}, Case{"EMC EMC", kPStackUnderflow},
                          Case{"(x) TJ", kWrongOpType}, Case{"/T 5 BDC", kBadParm},
                          Case{"/T << /A 1 /B >> BDC", kBadParm}, Case{"/T << /A [1 >> >> BDC", kBadParm},
                          Case{"/T << /A 1", kBadParm}, Case{"1 /x 2 sc", kBadParm}})
        EXPECT_EQ(ParseFails(before + c.rest), c.code) << c.rest;
    // Q at the initial state raises without popping it.
    EXPECT_EQ(ParseFails("0 0 5 5 re W n Q"), kPStackUnderflow);
}

TEST_F(ParserTest, PathsAndClips)
{
    // W n: a clip path of rule 2 and nothing drawn; the next path is clipped.
    PDEContentRec* content = Parse("0 0 10 10 re W n 1 1 m 2 2 l S");
    ASSERT_EQ(PDEContentGetNumElems(content), 1);
    PDEClipRec* clip = PDEElementGetClip(Elem(content, 0));
    ASSERT_EQ(PDEClipGetNumElems(clip), 1);
    EXPECT_EQ(Paint(PDEClipGetElem(clip, 0)), 2u);
    EXPECT_EQ(Words(PDEClipGetElem(clip, 0)), (std::vector<int32_t>{5, 0, 0, Fix(10), Fix(10)}));
    // W* f: the fill is drawn without the clip it makes, a rule-4 copy clips what follows.
    content = Parse("0 0 10 10 re W* f 1 1 m 2 2 l S");
    ASSERT_EQ(PDEContentGetNumElems(content), 2);
    EXPECT_EQ(Paint(Elem(content, 0)), 2u);
    EXPECT_EQ(ClipCount(Elem(content, 0)), 0);
    clip = PDEElementGetClip(Elem(content, 1));
    ASSERT_EQ(PDEClipGetNumElems(clip), 1);
    EXPECT_EQ(Paint(PDEClipGetElem(clip, 0)), 4u);
    // Clips inside q...Q leave the outer clip and what was drawn under it alone.
    content = Parse("0 0 10 10 re W n 0 0 1 1 re f q 0 0 5 5 re W n 1 1 2 2 re f Q 3 3 1 1 re f "
                    "0 0 4 4 re W n 0 0 2 2 re f");
    ASSERT_EQ(PDEContentGetNumElems(content), 4);
    EXPECT_EQ(ClipCount(Elem(content, 0)), 1);
    EXPECT_EQ(ClipCount(Elem(content, 1)), 2);
    EXPECT_EQ(ClipCount(Elem(content, 2)), 1);
    EXPECT_EQ(ClipCount(Elem(content, 3)), 2);
    // Each path kind and closing paint; the CTM is the path's matrix.
    content = Parse("2 0 0 2 5 5 cm 1 2 m 3 4 l 1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y h b* 0 0 m 1 1 l s");
    EXPECT_EQ(Words(Elem(content, 0)),
              (std::vector<int32_t>{0, Fix(1), Fix(2), 1, Fix(3), Fix(4), 2, Fix(1), Fix(2), Fix(3), Fix(4), Fix(5),
                                    Fix(6), 3, Fix(1), Fix(2), Fix(3), Fix(4), 4, Fix(1), Fix(2), Fix(3), Fix(4), 6, 6}));
    EXPECT_EQ(Paint(Elem(content, 0)), 5u);
    EXPECT_EQ(Paint(Elem(content, 1)), 1u);
    QSFixedMatrix m;
    PDEElementGetMatrix(Elem(content, 0), &m);
    EXPECT_EQ(m.a, Fix(2));
    EXPECT_EQ(m.h, Fix(5));
    // A paint without a path does nothing and a pending clip stays pending.
    content = Parse("W n 0 0 1 1 re f");
    EXPECT_EQ(PDEContentGetNumElems(content), 1);
    EXPECT_EQ(ClipCount(Elem(content, 0)), 0);
}

TEST_F(ParserTest, GraphicsStateAndColour)
{
    PDEContentRec* content = Parse("2 w 3 M 0.5 i 1 J 2 j /Perceptual ri /GS1 gs /GS9 gs 0 0 1 1 re S "
                                   "/P0 scn 0.5 g 0 0 1 1 re f /CS0 cs 1 sc 0.2 0.4 0.6 RG 0 0 1 1 re B "
                                   "q 1 0 0 0 k Q 0 0 1 1 re f");
    ASSERT_EQ(PDEContentGetNumElems(content), 4);
    const PDEGState s = GState(Elem(content, 0));
    EXPECT_EQ(s.lineWidth, Fix(2));
    EXPECT_EQ(s.miterLimit, Fix(3));
    EXPECT_EQ(s.flatness, Fix(0.5));
    EXPECT_EQ(s.lineCap, 1);
    EXPECT_EQ(s.lineJoin, 2);
    EXPECT_EQ(s.renderingIntent, A("Perceptual"));
    ASSERT_NE(s.extGState, nullptr);
    TavObj backing = PDEExtGStateGetTavObj(s.extGState);
    EXPECT_EQ(TavIntegerValue(TavDictGet(backing, A("LW"))), 3);
    // GS1 sets LW after w did: the width in force is the ExtGState's.
    EXPECT_EQ(s.setFlags, 0x40u | 0x80 | 0x100 | 0x200 | 0x400);
    EXPECT_EQ(GState(Elem(Parse("/GS1 gs 2 w 0 0 1 1 re S"), 0)).setFlags, 0x20u);
    // g after a pattern keeps the pattern and sets DeviceGray.
    const PDEGState g = GState(Elem(content, 1));
    ASSERT_NE(g.fill.pattern, nullptr);
    EXPECT_EQ(PDEColorSpaceGetFamily(g.fill.space), A("DeviceGray"));
    EXPECT_EQ(g.fill.values[0], Fix(0.5));
    const PDEGState named = GState(Elem(content, 2));
    EXPECT_EQ(PDEColorSpaceGetFamily(named.fill.space), A("Indexed"));
    EXPECT_EQ(named.fill.values[0], Fix(1));
    EXPECT_EQ(PDEColorSpaceGetFamily(named.stroke.space), A("DeviceRGB"));
    EXPECT_EQ(named.stroke.values[2], Fix(0.6));
    EXPECT_EQ(named.setFlags & 0x0F, 0x0Fu);
    // Q restores the colour k set.
    EXPECT_EQ(PDEColorSpaceGetFamily(GState(Elem(content, 3)).fill.space), A("Indexed"));
    // Operands before BI are not left to the next operator.
    content = Parse("7 BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI 0.25 sc 0 0 1 1 re f");
    ASSERT_EQ(PDEContentGetNumElems(content), 2);
    EXPECT_EQ(GState(Elem(content, 1)).fill.values[0], Fix(0.25));
    EXPECT_EQ(PDEColorSpaceGetFamily(PDEImageGetColorSpace(reinterpret_cast<PDEImageRec*>(Elem(content, 0)))),
              A("DeviceGray"));
    EXPECT_EQ(PDEImageGetDataLen(reinterpret_cast<PDEImageRec*>(Elem(content, 0))), 1u);
    // Data that ends before the image is full keeps the page: what was
    // read, then zeros; a copy keeps them.
    content = Parse("BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 6162> EI 0 0 1 1 re f");
    ASSERT_EQ(PDEContentGetNumElems(content), 2);
    PDEImageRec* image = reinterpret_cast<PDEImageRec*>(Elem(content, 0));
    PDEObject copy = PDEElementCopy(Elem(content, 0), 0);
    for (PDEImageRec* each : {image, reinterpret_cast<PDEImageRec*>(copy)}) {
        ASSERT_EQ(PDEImageGetDataLen(each), 4u);
        std::string data(4, 'x');
        PDEImageGetData(each, 0, reinterpret_cast<uint8_t*>(&data[0]));
        EXPECT_EQ(data, std::string("ab\0\0", 4));
    }
    PDEObjectRelease(copy);
    EXPECT_EQ(PDEObjectGetKind(Elem(content, 1)), kPDEPath);
}

TEST_F(ParserTest, TextRunsAndPositions)
{
    // Two text objects with nothing between them make one element; the
    // run matrix holds size, scaling, rise and position.
    PDEContentRec* content = Parse("BT /F1 12 Tf 200 Tz 5 Ts 10 20 Td (ab) Tj (c) Tj ET BT /F1 10 Tf (d) Tj ET");
    ASSERT_EQ(PDEContentGetNumElems(content), 1);
    PDEObject text = Elem(content, 0);
    ASSERT_EQ(PDETextGetNumRuns(text), 3);
    QSFixedMatrix m = RunMatrix(text, 0);
    EXPECT_EQ(m.a, Fix(24));
    EXPECT_EQ(m.b, 0);
    EXPECT_EQ(m.c, 0);
    EXPECT_EQ(m.d, Fix(12));
    EXPECT_EQ(m.h, Fix(10));
    EXPECT_EQ(m.v, Fix(25));
    // Helvetica's a and b are 556 wide: 10 + 1.112 x 24.
    EXPECT_NEAR(RunMatrix(text, 1).h / 65536.0, 36.688, 0.001);
    EXPECT_EQ(RunMatrix(text, 2).h, 0);
    // TL, T*, ', " and Tm; the CTM follows the run matrix.
    content = Parse("2 0 0 2 100 0 cm BT /F1 10 Tf 14 TL 0 50 Td (a) Tj T* (b) Tj (c) ' 3 1 (d) \" "
                    "1 0 0 1 7 8 Tm (e) Tj 0 -20 TD (f) Tj T* (g) Tj ET");
    text = Elem(content, 0);
    ASSERT_EQ(PDETextGetNumRuns(text), 7);
    const double ys[7] = {50, 36, 22, 8, 8, -12, -32};
    for (int i = 0; i < 7; ++i) {
        m = RunMatrix(text, i);
        EXPECT_NEAR(m.v / 65536.0, 2 * ys[i], 0.001) << i;
        EXPECT_EQ(m.a, Fix(20)) << i;
    }
    EXPECT_EQ(RunMatrix(text, 4).h, Fix(114));
    PDETextState state;
    PDETextGetTextState(text, kPDETextRun, 3, &state, sizeof state);
    EXPECT_EQ(state.charSpacing, QSFixedDiv(Fix(1), Fix(10)));
    EXPECT_EQ(state.wordSpacing, QSFixedDiv(Fix(3), Fix(10)));
    EXPECT_EQ(state.setFlags, 0u);
    // A trailing TJ number moves nothing; one before a string moves it.
    content = Parse("BT /F1 10 Tf [(a) -500] TJ (b) Tj [(a)] TJ (b) Tj [-1000 (c)] TJ ET");
    text = Elem(content, 0);
    const double a = RunMatrix(text, 1).h / 65536.0;
    EXPECT_NEAR(a, 5.56, 0.001);
    EXPECT_NEAR(RunMatrix(text, 3).h / 65536.0, 3 * a, 0.001);
    EXPECT_NEAR((RunMatrix(text, 4).h - RunMatrix(text, 3).h) / 65536.0, a + 10, 0.001);
    // A justified line's word spaces add up without drifting (0.29 em cut
    // to 16.16 lost 0.0026 pt over 40 words), and numbers past 32767 move
    // as far as they say (a real as its nearest integer).
    std::string line = "BT /F1 10 Tf [";
    for (int i = 0; i < 40; ++i)
        line += "(a) -290 ";
    content = Parse(line + "] TJ [(a) -41457.3 (a) -43467 (a)] TJ ET");
    text = Elem(content, 0);
    ASSERT_EQ(PDETextGetNumRuns(text), 43);
    EXPECT_NEAR(RunMatrix(text, 39).h / 65536.0, 39 * 8.46, 0.001);
    const double last = RunMatrix(text, 40).h / 65536.0;
    EXPECT_NEAR(RunMatrix(text, 41).h / 65536.0 - last, 5.56 + 414.57, 0.001);
    EXPECT_NEAR(RunMatrix(text, 42).h / 65536.0 - last, 2 * 5.56 + 414.57 + 434.67, 0.001);
    // Tr 7: an invisible run and a clip run clipping what follows.
    content = Parse("BT /F1 10 Tf 7 Tr 1 Tc 2 Tw (a) Tj ET 0 0 1 1 re f");
    ASSERT_EQ(PDEContentGetNumElems(content), 2);
    PDETextGetTextState(Elem(content, 0), kPDETextRun, 0, &state, sizeof state);
    EXPECT_EQ(state.renderMode, 3);
    EXPECT_EQ(state.setFlags, 7u);
    EXPECT_EQ(state.charSpacing, QSFixedDiv(Fix(1), Fix(10)));
    PDEClipRec* clip = PDEElementGetClip(Elem(content, 1));
    ASSERT_EQ(PDEClipGetNumElems(clip), 1);
    EXPECT_EQ(PDEObjectGetKind(PDEClipGetElem(clip, 0)), kPDEText);
    // A show without Tf, or of a font the resources lack, uses Helvetica.
    content = Parse("BT (a) Tj /F9 10 Tf (b) Tj ET", TavNewNull());
    text = Elem(content, 0);
    for (int i = 0; i < 2; ++i) {
        PDEFontAttrs attrs;
        PDEFontGetAttrs(PDETextGetFont(text, kPDETextRun, i), &attrs, sizeof attrs);
        EXPECT_EQ(attrs.name, A("Helvetica"));
    }
    EXPECT_NEAR(RunMatrix(text, 1).h / 65536.0, 0.0, 0.001);
}

TEST_F(ParserTest, XObjectsMarkedContentAndGlyphMetrics)
{
    PDEContentRec* content =
        Parse("0 0 9 9 re W n 1 0 0 rg 3 0 0 4 1 2 cm /Im1 Do /Mk1 Do /Fm1 Do /Nope Do /Pr1 BMC /Sp /Pr1 BDC "
              "/Sp << /MCID 3 /A [1 (x) true null] >> BDC /Tag MP /Tag /Pr1 DP /Tag << /K 1 >> DP EMC EMC EMC "
              "/Sp /Pr1 BDC EMC");
    ASSERT_EQ(PDEContentGetNumElems(content), 5);
    PDEObject image = Elem(content, 0);
    ASSERT_EQ(PDEObjectGetKind(image), kPDEImage);
    EXPECT_EQ(ClipCount(image), 1);
    QSFixedMatrix m;
    PDEElementGetMatrix(image, &m);
    EXPECT_EQ(m.a, Fix(3));
    EXPECT_EQ(m.v, Fix(2));
    EXPECT_EQ(PDEColorSpaceGetFamily(PDEImageGetColorSpace(reinterpret_cast<PDEImageRec*>(image))), A("DeviceGray"));
    // A mask takes the fill colour.
    PDEImageRec* mask = reinterpret_cast<PDEImageRec*>(Elem(content, 1));
    ASSERT_NE(mask->colorSpace, nullptr);
    EXPECT_EQ(PDEColorSpaceGetFamily(mask->colorSpace), A("DeviceRGB"));
    EXPECT_EQ(mask->maskColor.values[0], kQSFixedOne);
    EXPECT_EQ(PDEObjectGetKind(Elem(content, 2)), kPDEForm);
    EXPECT_EQ(ClipCount(Elem(content, 2)), 1);
    // Do records the names it drew under.
    const TavObj xobjects = TavDictGet(Resources(), A("XObject"));
    int32_t count = 0;
    QSAtom* names = PDEResNamesOfObject(doc_, TavDictGet(xobjects, A("Im1")), &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[0], A("Im1"));
    QSMemFree(names);
    // Nested containers: properties by name (not owned) and inline (owned).
    PDEContainerRec* outer = reinterpret_cast<PDEContainerRec*>(Elem(content, 3));
    EXPECT_EQ(outer->place.tag, A("Pr1"));
    EXPECT_EQ(TavObjGetType(outer->place.dict), TavNull);
    PDEContentRec* level1 = PDEContainerGetContent(outer);
    ASSERT_EQ(PDEContentGetNumElems(level1), 1);
    PDEContainerRec* named = reinterpret_cast<PDEContainerRec*>(Elem(level1, 0));
    EXPECT_EQ(named->place.owned, 0);
    EXPECT_EQ(TavIntegerValue(TavDictGet(named->place.dict, A("MCID"))), 7);
    PDEContentRec* level2 = PDEContainerGetContent(named);
    PDEContainerRec* owned = reinterpret_cast<PDEContainerRec*>(Elem(level2, 0));
    EXPECT_EQ(owned->place.owned, 1);
    EXPECT_EQ(TavIntegerValue(TavDictGet(owned->place.dict, A("MCID"))), 3);
    const TavObj array = TavDictGet(owned->place.dict, A("A"));
    ASSERT_EQ(TavArrayLength(array), 4u);
    EXPECT_EQ(TavObjGetType(TavArrayGet(array, 1)), TavString);
    EXPECT_EQ(TavObjGetType(TavArrayGet(array, 2)), TavBoolean);
    PDEContentRec* level3 = PDEContainerGetContent(owned);
    ASSERT_EQ(PDEContentGetNumElems(level3), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PDEObjectGetKind(Elem(level3, i)), kPDEPlace);
    EXPECT_EQ(reinterpret_cast<PDEPlaceRec*>(Elem(level3, 2))->owned, 1);
    // A name while the resources hold no Properties: no properties.
    content = Parse("/Sp /Pr1 BDC EMC", Obj("<< >>"));
    EXPECT_EQ(TavObjGetType(reinterpret_cast<PDEPlaceRec*>(Elem(content, 0))->dict), TavNull);
    // The switch leaves marked content out.
    PDEContentRec* plain = PDEContentCreate();
    PEParseContent(plain, Contents("/A BMC /B /Pr1 BDC /C MP /D << /E 1 >> DP EMC EMC 0 0 1 1 re f"), Resources(),
                   kPEParseNoMarkedContent, [](PDEObject e, void* d) { PDEContentAddElem(static_cast<PDEContentRec*>(d), 0x7FFFFFFE, e); }, plain);
    ASSERT_EQ(PDEContentGetNumElems(plain), 1);
    EXPECT_EQ(PDEObjectGetKind(Elem(plain, 0)), kPDEPath);
    Release(plain);
    // d0 and d1 set the content's glyph metrics.
    content = Parse("500 0 d0");
    EXPECT_EQ(content->flags, kPDEContentCharWidth);
    EXPECT_EQ(content->glyphMetrics[0], Fix(500));
    content = Parse("600 0 10 -20 590 700 d1 0 0 m 1 1 l S");
    EXPECT_EQ(content->flags, kPDEContentCacheDevice);
    EXPECT_EQ(content->glyphMetrics[5], Fix(700));
    // A form that draws itself is shown expanded once, its second use marked.
    TavDictPut(TavDictGet(Resources(), A("XObject")), A("Fm2"),
               Stream("<< /Subtype /Form /BBox [0 0 1 1] >>", "0 0 1 1 re f /Fm2 Do"));
    content = Parse("/Fm2 Do");
    ContentObjectsOptions options;
    options.expandForms = true;
    QSFixedMatrix identity;
    QSFixedMatrixSetIdentity(&identity);
    const std::string text = ContentObjectsText(content, identity, options);
    EXPECT_NE(text.find("\n path paint 2"), std::string::npos) << text;
    EXPECT_NE(text.find("\n form "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  recursive\n"), std::string::npos) << text;
}

TEST_F(ParserTest, APageOfEveryKindDumpsCanonically)
{
    PDEContentRec* content = Parse("q 0 0 100 50 re W n 1 0 0 rg 2 w [3 1] 0 d 10 10 m 20 20 l S Q "
                                   "BT /F1 10 Tf 7 Tr 5 6 Td (AB) Tj ET "
                                   "0.5 g 2 0 0 2 0 0 cm /Im1 Do BI /W 1 /H 1 /BPC 8 /CS /G ID x EI /Fm1 Do "
                                   "/Sp BMC /Pl /Pr1 DP EMC");
    ContentObjectsOptions options;
    options.expandForms = true;
    QSFixedMatrix identity;
    QSFixedMatrixSetIdentity(&identity);
    // Written out by hand from the content above: the clip of q...Q and
    // the text clip of Tr 7 after ET, the CTM in the images' and the
    // form's matrices, the form's own path under it in the gray its Do
    // met, B after A's 0.667 em.
    const std::string expected =
        "path paint 1 matrix 1 0 0 1 0 0\n"
        " ops m 10 10 l 20 20\n"
        " state fill DeviceRGB 1 0 0 stroke - 0 width 2 miter 10 cap 0 join 0 dash [3 1] 0 flatness 1 intent - gs - flags 0x33\n"
        " clip\n"
        "  clippath rule 2 matrix 1 0 0 1 0 0\n"
        "   ops re 0 0 100 50\n"
        "text\n"
        " run font Helvetica d type Type1 mode 3 tc 0 tw 0 flags 4 matrix 10 0 0 10 5 6\n"
        "  state fill - 0 stroke - 0 width 0 miter 10 cap 0 join 0 dash [] 0 flatness 1 intent - gs - flags 0x0\n"
        "  g 0x41 5 6\n"
        "  g 0x42 11.66992 6\n"
        "image xobject 2 width 2 height 1 bpc 8 space DeviceGray components 1 matrix 2 0 0 2 0 0\n"
        " state fill DeviceGray 0.5 stroke - 0 width 0 miter 10 cap 0 join 0 dash [] 0 flatness 1 intent - gs - flags 0x3\n"
        " clip\n"
        "  cliptext\n"
        "   run font Helvetica d type Type1 mode 3 tc 0 tw 0 flags 4 matrix 10 0 0 10 5 6\n"
        "    g 0x41 5 6\n"
        "    g 0x42 11.66992 6\n"
        "image inline width 1 height 1 bpc 8 space DeviceGray components 1 matrix 2 0 0 2 0 0\n"
        " state fill DeviceGray 0.5 stroke - 0 width 0 miter 10 cap 0 join 0 dash [] 0 flatness 1 intent - gs - flags 0x3\n"
        " clip\n"
        "  cliptext\n"
        "   run font Helvetica d type Type1 mode 3 tc 0 tw 0 flags 4 matrix 10 0 0 10 5 6\n"
        "    g 0x41 5 6\n"
        "    g 0x42 11.66992 6\n"
        "form 4 matrix 2 0 0 2 0 0\n"
        " clip\n"
        "  cliptext\n"
        "   run font Helvetica d type Type1 mode 3 tc 0 tw 0 flags 4 matrix 10 0 0 10 5 6\n"
        "    g 0x41 5 6\n"
        "    g 0x42 11.66992 6\n"
        " path paint 2 matrix 2 0 0 2 0 0\n"
        "  ops re 0 0 5 5\n"
        "  state fill DeviceGray 0.5 stroke - 0 width 0 miter 10 cap 0 join 0 dash [] 0 flatness 1 intent - gs - flags 0x3\n"
        "container Sp props -\n"
        " place Pl props d\n";
    EXPECT_EQ(ContentObjectsText(content, identity, options), expected);
}
