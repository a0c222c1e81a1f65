// Default-appearance strings parsed and written back, colours and render
// modes, the limits of the parser, and the form dictionary a fresh
// document gets (fonts, the encoding, DA).
#include <gtest/gtest.h>

#include <cstring>

#include "pdflib/document/forms/tests/FormTestSupport.h"

namespace {

using formtest::FormTest;

// Parses default-appearance strings into PDFormDA records and writes them back, then checks the
// form dictionary made for a document that has none. Strings are created in an empty TavDoc that
// lives for one test: it is made after the base fixture's set-up and freed before the base
// tear-down. Parse answers the error code raised, and Write runs the writer on a fresh buffer and
// answers its text. FormDictTest works on opened documents instead.
class FormDATest : public FormTest {
protected:
    // Parses text; answers the code raised.
    QSErrorCode Parse(const std::string& text, PDFormDA* da)
    {
        return Raised([&] {
            PDFormDAParse(TavNewString(doc_, 0, text.data(), static_cast<int32_t>(text.size())), da);
        });
    }
    static std::string Write(PDFormDA* da, uint16_t* result = nullptr)
    {
        PDFormDABuf buf;
        EXPECT_EQ(PDFormDABufInit(&buf, 120), 0);
        const uint16_t written = PDFormDAWrite(da, &buf);
        if (result)
            *result = written;
        // The text is copied out before the buffer is freed, and a null text counts as empty.
        std::string text(buf.text ? buf.text : "", buf.length);
        PDFormDABufFree(&buf);
        return text;
    }
    void SetUp() override
    {
        FormTest::SetUp();
        doc_ = TavDocNewEmpty(0);
    }
    void TearDown() override
    {
        TavDocFree(doc_);
        FormTest::TearDown();
    }
    TavDoc* doc_ = nullptr;
};

TEST_F(FormDATest, RoundTrips)
{
    // The expected strings fix the writer's order: font and size, then text state such as Tc and
    // Tz, then Tr, stroke colour and fill colour. Default values are left out, so 100 Tz
    // disappears, and a CMYK fill of four zeros comes back as "0 g". Mode 2 writes both colours,
    // while mode 1 writes the stroke and drops the ".5 g" fill.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Helv 12 Tf 0 g", "/Helv 12 Tf 0 g "},
        {"0 0 1 rg /HeBo 9.5 Tf 2 Tr 1 0 0 RG", "/HeBo 9.5 Tf 2 Tr 1 0 0 RG 0 0 1 rg "},
        {"/F1 0 Tf", "/F1 0 Tf 0 g "},
        {"  /Cour 10 Tf 0.25 Tc 50 Tz 0 0 0 1 k", "/Cour 10 Tf 0.25 Tc 50 Tz 0 0 0 1 k "},
        {"/Helv 8 Tf 100 Tz 0 0 0 0 k", "/Helv 8 Tf 0 g "},
        {"/Helv 8 Tf 1 Tr 0.5 G .5 g", "/Helv 8 Tf 1 Tr 0.5 G "},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        PDFormDA da;
        ASSERT_EQ(Parse(cases[i].first, &da), 0u) << cases[i].first;
        EXPECT_EQ(Write(&da), cases[i].second) << cases[i].first;
    }
}

TEST_F(FormDATest, NumbersAndFailures)
{
    PDFormDA da;
    // Two operands are one too many for g, which takes exactly one. The failed parse leaves a
    // zeroed record, with both font atoms set to kQSAtomNone, as the comparison below shows.
    EXPECT_EQ(Parse("0.5 0.5 g /Helv 0 Tf", &da), 0x20020003u);
    PDFormDA zero;
    memset(&zero, 0, sizeof zero);
    zero.baseFont = zero.fontName = kQSAtomNone;
    EXPECT_TRUE(PDFormDAEqual(&da, &zero));
    // "2" is not pushed, so g finds no number; "1.5" is pushed as 1.
    EXPECT_EQ(Parse("/Helv 1 Tf 2 g", &da), 0x20020003u);
    ASSERT_EQ(Parse("/Helv 1 Tf 1.5 g", &da), 0u);
    EXPECT_EQ(da.fillColor.space, kPDFormGray);
    // 0x10000 is 1.0 in 16.16 fixed point, so the fraction of 1.5 is gone.
    EXPECT_EQ(da.fillColor.values[0], 0x10000);
    // Five numbers, no Tf, and a DA that is not a string.
    EXPECT_EQ(Parse("/Helv 1 Tf 0 0 0 0 0 k", &da), 0x20020003u);
    EXPECT_EQ(Parse("0 g", &da), 0x20020003u);
    EXPECT_EQ(da.fillColor.space, kPDFormGray);
    // An object of the wrong type raises a different code from a malformed string.
    EXPECT_EQ(Raised([&] { PDFormDAParse(TavNewInteger(doc_, 0, 1), &da); }), 0x40000003u);
    ASSERT_EQ(Parse("/F1 0 Tf", &da), 0u);
    // A size of 0 is valid and is kept as 0.
    EXPECT_EQ(da.fontSize, 0);
    EXPECT_EQ(da.fontName, Atom("F1"));
}

TEST_F(FormDATest, WriterOrderAndRefusals)
{
    PDFormDA da;
    PDFormDASetDefaults(&da);
    da.fontSize = 10 << 16;
    da.renderMode = 0;
    PDFormColorSet(&da.strokeColor, kPDFormRGB, 0x10000, 0, 0, 0);
    PDFormColorSet(&da.fillColor, kPDFormCMYK, 0, 0, 0, 0);
    da.horizScale = 50 << 16;
    da.leading = 0x8000;
    // Mode 0 only fills, so the RGB stroke colour is not written. Leading 0x8000 is 0.5 in 16.16,
    // hence "0.5 TL".
    EXPECT_EQ(Write(&da), "/Helv 10 Tf 50 Tz 0.5 TL 0 g ");
    da.renderMode = 1;
    PDFormColorSet(&da.strokeColor, kPDFormGray, 0x4000, 0, 0, 0);
    PDFormColorSet(&da.fillColor, kPDFormGray, 0x10000, 0, 0, 0);
    // Mode 1 only strokes: 0x4000 gives 0.25 G and the gray fill stays out.
    EXPECT_EQ(Write(&da), "/Helv 10 Tf 50 Tz 0.5 TL 1 Tr 0.25 G ");
    uint16_t result = 0;
    // Each lambda spoils one member of a copy of a record that was just written, so a result of 1
    // comes from that member alone. The unary plus turns the lambdas into function pointers,
    // giving the list a single element type.
    for (auto spoil : {+[](PDFormDA* d) { d->quadding = 3; }, +[](PDFormDA* d) { d->renderMode = 4; },
                       +[](PDFormDA* d) { d->baseFont = kQSAtomNone; }, +[](PDFormDA* d) { d->fontSize = -1; }}) {
        PDFormDA bad = da;
        spoil(&bad);
        Write(&bad, &result);
        EXPECT_EQ(result, 1);
    }
}

TEST_F(FormDATest, ManyTokensStayInBounds)
{
    // Three tokens for the font and 80 for the colours make 83; Tf is among the first three, so
    // the parse succeeds.
    std::string text = "/Helv 9 Tf";
    for (int i = 0; i < 40; ++i)
        text += " 0 g";
    PDFormDA da;
    EXPECT_EQ(Parse(text, &da), 0u);
    EXPECT_EQ(da.fontSize, 9 << 16);
    // Past the 30 tokens nothing is read: a size there is not found.
    std::string late;
    // Here 80 tokens come before the font.
    for (int i = 0; i < 40; ++i)
        late += "0 g ";
    EXPECT_EQ(Parse(late + "/Helv 9 Tf", &da), 0x20020003u);
}

TEST_F(FormDATest, BufferGrowsInStepsOf255)
{
    PDFormDABuf buf;
    ASSERT_EQ(PDFormDABufInit(&buf, 120), 0);
    ASSERT_EQ(PDFormDABufAppend(&buf, std::string(121, 'x').c_str()), 0);
    // Capacities are multiples of 255, not the old size plus 255: 121 characters fit in 255, and
    // 321 need 510.
    EXPECT_EQ(buf.capacity, 255);
    ASSERT_EQ(PDFormDABufAppend(&buf, std::string(200, 'y').c_str()), 0);
    EXPECT_EQ(buf.capacity, 510);
    EXPECT_EQ(buf.length, 321);
    PDFormDABufFree(&buf);
    EXPECT_EQ(buf.capacity, 0);
}

class FormDictTest : public FormTest {};

TEST_F(FormDictTest, AFreshFormGetsFontsEncodingAndDA)
{
    // "none" opens the document without a form dictionary, so the one checked below is made by
    // PDFormDictCreate.
    PDDoc* doc = OpenForm({"<< >>"}, "", "none");
    ASSERT_EQ(TavObjGetType(PDDocGetFormDict(doc)), TavNull);
    const TavObj form = PDFormDictCreate(doc);
    ASSERT_TRUE(PDFormDictIsValid(form));
    EXPECT_EQ(Text(TavDictGet(form, Atom("DA"))), "/Helv 0 Tf 0 g ");
    const TavObj fonts = TavDictGet(TavDictGet(form, Atom("DR")), Atom("Font"));
    ASSERT_EQ(TavObjGetType(fonts), TavDict);
    const TavObj helv = TavDictGet(fonts, Atom("Helv"));
    const TavObj zadb = TavDictGet(fonts, Atom("ZaDb"));
    EXPECT_EQ(PDFontBaseFontAtom(helv), Atom("Helvetica"));
    EXPECT_EQ(PDFontBaseFontAtom(zadb), Atom("ZapfDingbats"));
    EXPECT_EQ(TavObjGetType(TavDictGet(zadb, Atom("Encoding"))), TavNull);
    const TavObj differences = TavDictGet(TavDictGet(helv, Atom("Encoding")), Atom("Differences"));
    ASSERT_EQ(TavObjGetType(differences), TavArray);
    // The array is one starting code, 24, followed by 137 glyph names, so its last index is 137.
    EXPECT_EQ(TavArrayLength(differences), 138u);
    EXPECT_EQ(TavIntegerValue(TavArrayGet(differences, 0)), 24);
    EXPECT_EQ(TavNameValue(TavArrayGet(differences, 137)), Atom("ydieresis"));
    // Read back as the form's record.
    PDFormDA da;
    PDFormGetDefaultAppearance(form, &da);
    // The DA only names Helv; the base font is found by looking that name up in the form's DR
    // fonts.
    EXPECT_EQ(da.baseFont, Atom("Helvetica"));
    EXPECT_EQ(da.fontName, Atom("Helv"));
    // A second font shares the encoding; quadding changes Q.
    const TavObj times = PDFormFindOrMakeFont(doc, Atom("Times-Roman"));
    EXPECT_TRUE(TavObjEqual(TavDictGet(times, Atom("Encoding")), TavDictGet(helv, Atom("Encoding"))));
    // The result tells whether anything changed: a form without Q already counts as 0, so setting
    // 0 gives 0, and setting 2 gives 32 only the first time.
    EXPECT_EQ(PDFormSetQuadding(form, 0), 0u);
    EXPECT_EQ(PDFormSetQuadding(form, 2), 32u);
    EXPECT_EQ(PDFormSetQuadding(form, 2), 0u);
    EXPECT_TRUE(PDFormIsSpace(' ') && PDFormIsSpace('\t') && PDFormIsSpace(13) && !PDFormIsSpace('x'));
}

}  // namespace
