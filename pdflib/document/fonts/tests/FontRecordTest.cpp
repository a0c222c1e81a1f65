// Font records and descriptor values through opened documents: sharing,
// names and styles, encodings and clean-up flags, boxes, descendants,
// warnings, and the repaired descriptor values.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Objects 1-3 are the catalog, the page tree and its page, whose font
// resources /F0, /F1, ... are objects 4, 5, ...; `extra` objects follow.
std::string FontFile(const std::vector<std::string>& fonts, const std::vector<std::string>& extra = {})
{
    // Font i becomes object 4 + i, so two fonts give "/F0 4 0 R /F1 5 0 R ". The first extra
    // object is then number 4 + fonts.size(): 5 after one font, 6 after two. References written by
    // hand in the tests depend on this.
    std::string resources;
    for (size_t i = 0; i < fonts.size(); ++i)
        resources += "/F" + std::to_string(i) + " " + std::to_string(4 + i) + " 0 R ";
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + resources + ">> >> >>"};
    // Fonts go in before extras because a body's place in the list is its object number. Swapping
    // the two inserts would point /F0 at an extra object.
    bodies.insert(bodies.end(), fonts.begin(), fonts.end());
    bodies.insert(bodies.end(), extra.begin(), extra.end());
    return PdfBuilder::Simple(bodies);
}

// Holds one open document and its first page at a time. Font records are reached through that
// document's resRec, so a PDFontRec pointer must not be used after the next OpenFonts.
class FontRecordTest : public objtest::LibraryTest {
protected:
    // The page is released before its document is closed, and the base class is torn down last
    // because both of those calls still need the library running.
    void TearDown() override
    {
        if (page_)
            PDPageRelease(page_);
        if (doc_)
            PDDocClose(doc_);
        LibraryTest::TearDown();
    }
    // May be called repeatedly within a test, since it first gives back the previous page and
    // document. The ASSERT here leaves only this helper, not the calling test.
    void OpenFonts(const std::vector<std::string>& fonts, const std::vector<std::string>& extra = {})
    {
        if (page_)
            PDPageRelease(page_);
        if (doc_)
            PDDocClose(doc_);
        // Cleared before Open, so that if the assertion below returns early, TearDown does not
        // release the old page a second time.
        page_ = nullptr;
        doc_ = Open(FontFile(fonts, extra));
        ASSERT_NE(doc_, nullptr);
        page_ = PDDocAcquirePage(doc_, 0);
    }
    // Finds the dictionary the way a page does, through its Resources and Font dictionaries. Here
    // n is the position in the list given to OpenFonts, not an object number: Dict(2) reads /F2.
    TavObj Dict(int n)
    {
        const TavObj resources = TavDictGet(PDPageGetTavObj(page_), QSAtomFromString("Resources"));
        return TavDictGet(TavDictGet(resources, QSAtomFromString("Font")), QSAtomFromString(("F" + std::to_string(n)).c_str()));
    }
    // Turns a raised error into a return code, 0 meaning success. When the build raises, *index
    // keeps the value the caller gave it, because the assignment never happens.
    QSErrorCode Build(int n, uint16_t* index)
    {
        return QSGuarded([&] { *index = PDFontRecordFromDict(doc_->resRec, Dict(n), nullptr); });
    }
    // For fonts that should build. A failure is reported but does not stop the test, so a null
    // return has to be checked wherever a crash would hide the message.
    PDFontRec* Record(int n)
    {
        uint16_t index = 0;
        const QSErrorCode code = Build(n, &index);
        EXPECT_EQ(code, 0u) << std::hex << code;
        return code ? nullptr : PDFontAtIndex(doc_->resRec, index);
    }
    // Builds a record from a name alone: the null object stands in place of a dictionary, and the
    // name argument, null in Build, supplies the font name.
    PDFontRec* Bare(const char* name)
    {
        uint16_t index = 0;
        EXPECT_EQ(QSGuarded([&] { index = PDFontRecordFromDict(doc_->resRec, TavNewNull(), name); }), 0u);
        return PDFontAtIndex(doc_->resRec, index);
    }
    uint32_t Warnings() const { return doc_->numWarnings; }

    PDDoc* doc_ = nullptr;
    PDPage* page_ = nullptr;
};

// Converts thousandths of an em to 16.16 fixed point, cutting toward zero: Milli(333) is 333 *
// 65536 / 1000 = 21823. The product is taken in 64 bits because 32768 * 65536 would already
// overflow 32.
QSFixed Milli(int32_t value) { return static_cast<QSFixed>(static_cast<int64_t>(value) * 65536 / 1000); }

// Pins each atom constant to its exact PDF key. Two constants swapped in the atom table would
// otherwise make the font code read the wrong dictionary entry without raising anything.
TEST_F(FontRecordTest, AtomsNameTheirKeys)
{
    const struct {
        QSAtom atom;
        const char* text;
    } atoms[] = {
        {kPDAtomW, "W"}, {kPDAtomUnknown, "Unknown"}, {kPDAtomName, "Name"}, {kPDAtomBaseFont, "BaseFont"},
        {kPDAtomFirstChar, "FirstChar"}, {kPDAtomLastChar, "LastChar"}, {kPDAtomFontFile, "FontFile"},
        {kPDAtomFontFile2, "FontFile2"}, {kPDAtomFontFile3, "FontFile3"}, {kPDAtomType1, "Type1"},
        {kPDAtomMMType1, "MMType1"}, {kPDAtomTrueType, "TrueType"}, {kPDAtomCIDFontType0, "CIDFontType0"},
        {kPDAtomCIDFontType2, "CIDFontType2"}, {kPDAtomCharProcs, "CharProcs"}, {kPDAtomSubtype, "Subtype"},
        {kPDAtomFontBBox, "FontBBox"}, {kPDAtomFontMatrix, "FontMatrix"}, {kPDAtomDescendantFonts, "DescendantFonts"},
        {kPDAtomOrdering, "Ordering"}, {kPDAtomRegistry, "Registry"}, {kPDAtomWMode, "WMode"},
        {kPDAtomFontDescriptor, "FontDescriptor"}, {kPDAtomFlags, "Flags"}, {kPDAtomW2, "W2"}, {kPDAtomDW, "DW"},
        {kPDAtomDW2, "DW2"}, {kPDAtomWidths, "Widths"}, {kPDAtomMissingWidth, "MissingWidth"},
        {kPDAtomStemV, "StemV"}, {kPDAtomStemH, "StemH"}, {kPDAtomCapHeight, "CapHeight"},
        {kPDAtomXHeight, "XHeight"}, {kPDAtomAscent, "Ascent"}, {kPDAtomDescent, "Descent"},
        {kPDAtomLeading, "Leading"}, {kPDAtomMaxWidth, "MaxWidth"}, {kPDAtomAvgWidth, "AvgWidth"},
        {kPDAtomItalicAngle, "ItalicAngle"}, {kPDAtomPanose, "Panose"}, {kPDAtomFD, "FD"}, {kPDAtomStyle, "Style"},
        {kPDAtomDefault, "Default"}, {kPDAtomType0, "Type0"}, {kPDAtomType3, "Type3"},
        {kPDAtomCIDSystemInfo, "CIDSystemInfo"},
    };
    for (const auto& a : atoms)
        EXPECT_STREQ(QSAtomGetString(a.atom), a.text);
}

// The box is in glyph units and the matrix scales it by 0.001, so the record's box should run from
// about -0.2 to 0.8 vertically and 0 to 1 horizontally.
const char kType3[] = "<< /Type /Font /Subtype /Type3 /Name /T3 /FontBBox [0 -200 1000 800] "
                      "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /Encoding << /Differences [65 /A] >> >>";

// Checks both ways two requests can meet in one record: the same dictionary asked for twice, and
// separate dictionaries that describe the same font.
TEST_F(FontRecordTest, RecordsAreSharedByDictionaryAndByWhatTheyDescribe)
{
    // Fonts 0 and 1 have the same text but are separate objects, and so do the two Type 3 fonts.
    // The first pair is expected to share a record and the second pair is not.
    OpenFonts({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >>",
               "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", kType3,
               kType3});
    uint16_t index[6];
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Build(i, &index[i]), 0u) << i;
    // A repeated request for one dictionary must return the earlier index and add nothing to the
    // list, which the count below would show.
    uint16_t again = 0;
    ASSERT_EQ(Build(0, &again), 0u);
    EXPECT_EQ(again, index[0]);
    EXPECT_EQ(index[1], index[0]);  // equal name, encoding, subtype and style
    EXPECT_NE(index[2], index[0]);  // another encoding
    EXPECT_NE(index[3], index[0]);  // another subtype
    EXPECT_NE(index[5], index[4]);  // Type 3: by identity only
    // Six dictionaries give five records, since only fonts 0 and 1 coincide.
    EXPECT_EQ(QSRecListCount(doc_->resRec->fontList), 5u);
    // A record carries its own position in the list, so a holder of the pointer can get back to
    // the index. The two must agree for each entry.
    for (uint16_t i = 0; i < QSRecListCount(doc_->resRec->fontList); ++i)
        EXPECT_EQ(PDFontAtIndex(doc_->resRec, i)->index, i);
}

// The style comes from the text after the comma: 1 is italic, 2 is bold and 3 is both. That text
// has to match whole and in the right case, so "Bold,Italic" and "italic" both give 0.
TEST_F(FontRecordTest, NamesGiveStyles)
{
    // Needed by the two Type0 cases, which refer to it as object 5: one font takes number 4 and
    // the first extra follows. The other cases carry it unused.
    const std::string descendant =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
        "/Supplement 0 >> >>";
    const struct {
        std::string body;
        uint8_t style;
    } cases[] = {
        {"<< /Subtype /TrueType /BaseFont /X,BoldItalic >>", 3},
        {"<< /Subtype /TrueType /BaseFont /X,Bold,Italic >>", 0},
        {"<< /Subtype /TrueType /BaseFont /X,Bold >>", 2},
        {"<< /Subtype /Type1 /BaseFont (X,Italic) >>", 1},
        {"<< /Subtype /Type1 /BaseFont /X,italic >>", 0},
        {"<< /Subtype /Type0 /BaseFont /X,Italic /Encoding /Identity-H /DescendantFonts [5 0 R] >>", 1},
        {"<< /Subtype /Type0 /BaseFont /X-Y,Bold /Encoding /Identity-H /DescendantFonts [5 0 R] >>", 2},
    };
    for (const auto& c : cases) {
        // A new document for each case keeps earlier records from being found and shared.
        OpenFonts({c.body}, {descendant});
        PDFontRec* font = Record(0);
        ASSERT_NE(font, nullptr) << c.body;
        EXPECT_EQ(font->style, c.style) << c.body;
    }
}

// A leading underscore is dropped from a bare name. If another underscore follows later, the font
// counts as multiple master, and a name ending in a digit then gets a closing underscore:
// "_Foo_12" becomes "Foo_12_", while "_Foo_Bar" gets none.
TEST_F(FontRecordTest, BareNames)
{
    // No fonts are needed in the file, as these records are built from names, but the document's
    // resRec must exist to hold them.
    OpenFonts({});
    const struct {
        const char* name;
        const char* fontName;
        QSAtom subtype;
    } cases[] = {
        {"_Foo_12", "Foo_12_", kPDAtomMMType1}, {"_Foo_Bar", "Foo_Bar", kPDAtomMMType1},
        {"_Foo12", "Foo12", kPDAtomType1},       {"Helvetica", "Helvetica", kPDAtomType1},
    };
    for (const auto& c : cases) {
        PDFontRec* font = Bare(c.name);
        EXPECT_STREQ(PDFontGetName(font), c.fontName) << c.name;
        EXPECT_EQ(font->subtype, c.subtype) << c.name;
        EXPECT_EQ(font->encodingIndex, kPDEncodingNone);
        EXPECT_EQ(font->flags & kPDFontFromName, kPDFontFromName);
        // A new record has no place yet in the widths cache or among the realized fonts. Both
        // slots are filled on first use, and zero could not mark "none" because it is a valid
        // position.
        EXPECT_EQ(font->widthsSlot, -1);
        EXPECT_EQ(font->realizedSlot, kPDNoRealizedSlot);
        EXPECT_EQ(TavObjGetType(font->dict), TavNull);
    }
    // 62 bytes ending in a digit take the underscore; 63 are too long.
    const std::string longest = "_A_" + std::string(59, 'x') + "1";
    // The name is 3 + 59 + 1 = 63 characters. Dropping the first leaves 62, and the added
    // underscore makes 63, the longest result accepted.
    EXPECT_EQ(std::strlen(PDFontGetName(Bare(longest.c_str()))), 63u);
    const std::string tooLong = "_A_" + std::string(60, 'x') + "1";
    // One more x leaves 63 characters after the first is dropped, so the closing underscore would
    // make 64. The call raises, hence the guard.
    EXPECT_EQ(QSGuarded([&] { PDFontRecordFromDict(doc_->resRec, TavNewNull(), tooLong.c_str()); }), kPDErrBadFont);
}

// Compares encoding choice, font class and flags for small variations of one font. Naming codes 0
// and 9 in Differences takes the flags from 0x67 to 0x7, naming 0, 9, 10 and 13 leaves 0, and
// naming only 65 leaves 0x3.
TEST_F(FontRecordTest, EncodingsGiveCleanUpFlags)
{
    // The second row differs from the first in its symbolic descriptor, Flags 4, which moves the
    // class from 1 to 0 and drops 0x60 even though the encoding is still WinAnsi.
    const struct {
        std::string body;
        uint16_t encodingIndex;
        uint16_t fontClass;
        uint32_t flags;
    } cases[] = {
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 2, 1, 0x67},
        {"<< /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 4 >> >>", 2, 0, 0x7},
        {"<< /Subtype /Type1 /BaseFont /Foo /Encoding /MacExpertEncoding >>", 1, 2, 0x7},
        {"<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [32 /.notdef] >> >>", 5, 1, 0x67},
        {"<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [0 /a 9 /b 32 /.notdef] >> >>", 5, 1, 0x7},
        {"<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [0 /a 9 /b 10 /c 13 /d] >> >>", 5, 1, 0},
        {"<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [65 /B] >> >>", 5, 1, 0x3},
        {"<< /Subtype /Type1 /BaseFont /Foo >>", 3, 1, 0x67},
        {"<< /Subtype /Type1 /BaseFont /Symbol >>", kPDEncodingNone, 0, 0x7},
    };
    for (const auto& c : cases) {
        // Encoding indexes belong to a document, so reopening makes each Differences encoding the
        // first one added. That is why those rows all expect index 5.
        OpenFonts({c.body});
        PDFontRec* font = Record(0);
        ASSERT_NE(font, nullptr) << c.body;
        EXPECT_EQ(font->encodingIndex, c.encodingIndex) << c.body;
        EXPECT_EQ(font->fontClass, c.fontClass) << c.body;
        EXPECT_EQ(font->flags, c.flags) << c.body;
        EXPECT_EQ(font->codeBytes, 1);
    }
}

// Warnings accumulate in the document, so the order of the Record calls matters: the fonts that
// must stay silent are built before the first one that warns.
TEST_F(FontRecordTest, BoxesAndTheOneFontWarning)
{
    OpenFonts({kType3,
               "<< /Subtype /Type3 /Name /Z /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> >>",
               "<< /Subtype /Type1 /BaseFont /NotStandard >>", "<< /Subtype /TrueType /BaseFont /AlsoNot >>",
               "<< /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Subtype /Type1 /BaseFont /Foo /FontDescriptor << /Flags 32 /FontBBox [10 10 5 5] >> >>",
               "<< /Subtype /Type1 /BaseFont /Bar /FontDescriptor << /Flags 32 /FontBBox [-100 -250 900 750] >> >>"});
    PDFontRec* type3 = Record(0);
    EXPECT_EQ(type3->bbox.left, 0);
    // 0.001 is 65.536 units in 16.16, and the lost fraction grows once multiplied by 1000. Using
    // the library's own conversion gives the same rounding as the parsed matrix, which Milli would
    // not promise.
    const QSFixed scale = QSCStringToFixed("0.001");  // as the file's number reads
    EXPECT_EQ(type3->bbox.bottom, QSFixedMul(scale, -200 * 65536));
    EXPECT_EQ(type3->bbox.top, QSFixedMul(scale, 800 * 65536));
    EXPECT_EQ(type3->bbox.right, QSFixedMul(scale, 1000 * 65536));
    EXPECT_EQ(type3->flags, 0u);
    // An all-zero Type 3 box is not an error. It sets a flag and puts 0x7FFFFFFE in left, with the
    // other sides staying 0, so code reading such a box must look at the flag first.
    PDFontRec* zeros = Record(1);
    EXPECT_EQ(zeros->flags, kPDFontZeroType3Box);
    EXPECT_EQ(zeros->bbox.left, 0x7FFFFFFE);
    EXPECT_EQ(zeros->bbox.top, 0);
    EXPECT_EQ(zeros->bbox.right, 0);
    EXPECT_EQ(zeros->bbox.bottom, 0);
    EXPECT_EQ(Warnings(), 0u);

    // With no descriptor and a name that is not a standard font, there is no box to read. The
    // record gets a default one, from 0 to 1000 across and -500 to 1500 up, together with the
    // warning.
    PDFontRec* unknown = Record(2);
    EXPECT_EQ(unknown->bbox.left, 0);
    EXPECT_EQ(unknown->bbox.top, Milli(1500));
    EXPECT_EQ(unknown->bbox.right, Milli(1000));
    EXPECT_EQ(unknown->bbox.bottom, Milli(-500));
    ASSERT_EQ(Warnings(), 1u);
    EXPECT_EQ(doc_->warnings[0].code, QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadFontBBox));
    EXPECT_STREQ(doc_->warnings[0].text, "NotStandard");
    // This font has the same defect as the previous one, but the warning has already been spent,
    // and its text goes on naming the first font.
    Record(3);
    EXPECT_EQ(Warnings(), 1u);  // one per document

    PDFontRec* helvetica = Record(4);
    // The standard fonts' boxes are stored as left, top, right, bottom in thousandths of an em,
    // not in the order a PDF array uses.
    int16_t box[4];
    ASSERT_TRUE(PDBuiltinBox("Helvetica", box));
    EXPECT_EQ(helvetica->bbox.left, Milli(box[0]));
    EXPECT_EQ(helvetica->bbox.top, Milli(box[1]));
    // Its right side, 5, lies left of its left side, 10, so the box is replaced. The top here is
    // 1000, not the 1500 given to a font without a descriptor.
    PDFontRec* inverted = Record(5);
    EXPECT_EQ(inverted->bbox.left, 0);
    EXPECT_EQ(inverted->bbox.bottom, Milli(-500));
    EXPECT_EQ(inverted->bbox.top, Milli(1000));
    // The plain case: a usable descriptor box is only scaled from thousandths, with negative sides
    // kept.
    PDFontRec* bar = Record(6);
    EXPECT_EQ(bar->bbox.left, Milli(-100));
    EXPECT_EQ(bar->bbox.bottom, Milli(-250));
    EXPECT_EQ(bar->bbox.right, Milli(900));
    EXPECT_EQ(bar->bbox.top, Milli(750));
}

// Covers which dictionaries are refused with kPDErrBadFont, then what a Type0 record takes from
// its descendant.
TEST_F(FontRecordTest, BadFontsAndDescendants)
{
    // The box [0 0 1 1] on the font itself is a decoy. The expectations further down use the
    // numbers from the descriptor's box, which shows that the descriptor is where the box is read.
    const std::string cid = "<< /Subtype /CIDFontType0 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) "
                            "/Ordering (GB1) >> /FontBBox [0 0 1 1] /FontDescriptor << /Flags 4 /FontBBox "
                            "[-100 -200 1000 800] >> >>";
    // Repeats one valid descendant 257 times, so the number of entries is the only thing wrong
    // with the array.
    std::string many = "[";
    for (int i = 0; i < 257; ++i)
        many += "5 0 R ";
    many += "]";
    // The first two rows mark the name limit for dictionaries: 62 characters build and 63 do not.
    // An empty name, a missing name and a missing Subtype are refused as well.
    const struct {
        std::string body;
        QSErrorCode code;
    } cases[] = {
        {"<< /Subtype /Type1 /BaseFont /" + std::string(62, 'a') + " >>", 0},
        {"<< /Subtype /Type1 /BaseFont /" + std::string(63, 'a') + " >>", kPDErrBadFont},
        {"<< /Subtype /Type1 /BaseFont () >>", kPDErrBadFont},
        {"<< /Subtype /Type1 >>", kPDErrBadFont},
        {"<< /BaseFont /Helvetica >>", kPDErrBadFont},
        {"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [] >>", kPDErrBadFont},
        {"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts " + many + " >>", kPDErrBadFont},
        {"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [5 0 R] >>", 0},
        // The Type0 itself, or a simple font, as a descendant.
        {"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [4 0 R] >>", kPDErrBadFont},
        {"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [6 0 R] >>", kPDErrBadFont},
    };
    for (const auto& c : cases) {
        // The font under test is object 4, the CIDFont 5 and the simple font 6, which is what the
        // references in the rows mean.
        OpenFonts({c.body}, {cid, "<< /Subtype /Type1 /BaseFont /Helvetica >>"});
        uint16_t index = 0;
        EXPECT_EQ(Build(0, &index), c.code) << c.body;
    }

    // A Type0 font: two code bytes, its descendant's collection and box.
    OpenFonts({"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-V /DescendantFonts [5 0 R] >>"}, {cid});
    PDFontRec* type0 = Record(0);
    ASSERT_NE(type0, nullptr);
    EXPECT_EQ(type0->codeBytes, 2);
    // Writing mode 1, vertical, comes from the Identity-V encoding name.
    EXPECT_EQ(type0->wMode, 1);
    EXPECT_EQ(type0->descendantCount, 1);
    // Descendants are numbered from 0, and each is a font record of its own.
    PDFontRec* descendant = PDFontGetDescendant(type0, 0);
    EXPECT_EQ(descendant->subtype, kPDAtomCIDFontType0);
    EXPECT_EQ(descendant->encodingIndex, kPDEncodingNone);
    EXPECT_STREQ(QSAtomGetString(descendant->cidSystem), "Adobe-GB1");
    EXPECT_EQ(type0->cidSystem, descendant->cidSystem);
    // With one descendant, index 1 is already out of range. A descendant has none itself, so even
    // index 0 raises there.
    EXPECT_EQ(QSGuarded([&] { PDFontGetDescendant(type0, 1); }), kQSErrBadParm);
    EXPECT_EQ(QSGuarded([&] { PDFontGetDescendant(descendant, 0); }), kQSErrBadParm);
    // Vertical: centred on x, lowered by the default vertical origin 0.88.
    const QSFixed c = (Milli(-100) + Milli(1000)) >> 1;
    // In thousandths, the centre is (-100 + 1000) / 2 = 450, so the sides become -550 and 550.
    // Vertically, 800 - 880 gives -80 and -200 - 880 gives -1080.
    EXPECT_EQ(type0->bbox.left, Milli(-100) - c);
    EXPECT_EQ(type0->bbox.right, Milli(1000) - c);
    EXPECT_EQ(type0->bbox.top, Milli(800) - Milli(880));
    EXPECT_EQ(type0->bbox.bottom, Milli(-200) - Milli(880));

    // A CIDFont without its collection's strings: Unknown, and the warning.
    OpenFonts({"<< /Subtype /CIDFontType2 /BaseFont /D /CIDSystemInfo << /Registry (Adobe) >> >>"});
    PDFontRec* unknown = Record(0);
    EXPECT_EQ(unknown->cidSystem, kPDAtomUnknown);
    // Other warnings may follow for the same font, so only the first is pinned down.
    ASSERT_GE(Warnings(), 1u);
    EXPECT_EQ(doc_->warnings[0].code, QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadFont));
}

// The accessors share state kept in the record: flags are worked out on demand, a mark can
// override an answer, and slots are reserved at the first request.
TEST_F(FontRecordTest, AccessorsMarksRealisedEntriesAndHandles)
{
    // Three fonts take objects 4 to 6, which makes the empty stream object 7. It holds no font
    // data, so the "embedded" answer must rest on the FontFile2 entry being there.
    OpenFonts({"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", kType3,
               "<< /Subtype /TrueType /BaseFont /E /FontDescriptor << /Flags 32 /FontBBox [0 0 1 1] "
               "/FontFile2 7 0 R >> >>"},
              {"<< /Length 0 >>\nstream\n\nendstream"});
    PDFontRec* helvetica = Record(0);
    PDFontRec* type3 = Record(1);
    PDFontRec* embedded = Record(2);
    EXPECT_EQ(PDFontGetSubtype(helvetica), kPDAtomType1);
    EXPECT_EQ(PDFontGetCodeBytes(helvetica), 1);
    EXPECT_STREQ(PDFontGetEncodingName(helvetica), "WinAnsiEncoding");
    // The Type 3 font's encoding is a Differences dictionary without a name, and callers have to
    // be ready for null.
    EXPECT_EQ(PDFontGetEncodingName(type3), nullptr);
    EXPECT_EQ(PDFontGetTextFlags(helvetica), 0x67);
    // The answer is the masked bit itself, 0x4, not 1, so it should be tested against zero.
    // PDFontNotFlag1000 below does answer 1.
    EXPECT_EQ(PDFontHasFlag4(helvetica), 0x4);
    EXPECT_EQ(PDFontHasFlag2000(helvetica), 0);
    EXPECT_EQ(PDFontNotFlag1000(helvetica), 1);
    uint8_t kind = 0;
    EXPECT_EQ(PDFontGetEncodingKind(helvetica, &kind), 0);
    EXPECT_EQ(PDFontGetEncodingKind(Bare("Courier"), &kind), 3);
    QSFixedRect box{1, 2, 3, 4};
    // Four different numbers make a swapped side visible: 3 is stored as right and must come back
    // as right.
    PDFontSetBBox(type3, &box);
    QSFixedRect back{};
    PDFontGetBBox(type3, &back);
    EXPECT_EQ(back.right, 3);

    // A marked nonsymbolic font answers "not embedded" without keeping it.
    EXPECT_EQ(PDFontSetMark(embedded, 1), 0);
    // The return value is the mark held before the call, which gives the sequence 0, 1, 1 over the
    // three calls and lets a caller restore the earlier state.
    EXPECT_EQ(PDFontSetMark(embedded, 1), 1);
    EXPECT_EQ(PDFontHasEmbeddedProgram(embedded), 0);
    EXPECT_EQ(PDFontSetMark(embedded, 0), 1);
    EXPECT_EQ(PDFontHasEmbeddedProgram(embedded), 1);
    // Only the true answer is kept in the flags. Had the marked call stored "not embedded", the
    // unmarked one above could not have answered 1.
    EXPECT_EQ(embedded->flags & (kPDFontEmbedded | kPDFontNotEmbedded), kPDFontEmbedded);
    EXPECT_EQ(PDFontHasEmbeddedProgram(helvetica), 0);

    // A Type 3 font has no handle, which is reported as all bits set, because 0 is a real answer,
    // as the next line shows.
    EXPECT_EQ(PDFontGetHandle(type3), 0xFFFFFFFFu);
    EXPECT_EQ(PDFontGetHandle(helvetica), 0u);
    // This flag records that the handle was looked up, even when the result was 0.
    EXPECT_NE(helvetica->flags & kPDFontHandleResolved, 0u);
    EXPECT_EQ(helvetica->desc, nullptr);  // the descriptor use was given back

    // The first request reserves an entry and stores its slot in the record. A second request must
    // return that same entry rather than use up another, and a new entry has no machine yet.
    PDRealizedFont* entry = PDFontGetRealized(type3);
    EXPECT_NE(type3->realizedSlot, kPDNoRealizedSlot);
    EXPECT_EQ(PDFontGetRealized(type3), entry);
    EXPECT_EQ(entry->machine, nullptr);
}

// ---- descriptors ----------------------------------------------------------------------------

std::string WithDescriptor(const std::string& subtype, const std::string& keys, const std::string& name = "Foo")
{
    // Places the keys inside the font dictionary as a direct descriptor, so no extra object is
    // needed and object numbers do not shift.
    return "<< /Subtype /" + subtype + " /BaseFont /" + name + " /FontDescriptor << " + keys + " >> >>";
}
// A sound descriptor's keys, some replaced or added ("" drops a key).
std::string Good(const std::map<std::string, std::string>& changes = {})
{
    // Each key holds its PDF text. The map lets a change replace a default instead of writing the
    // key twice: Good({{"StemV", "0"}}) has a single StemV.
    std::map<std::string, std::string> keys = {{"Flags", "32"},      {"FontBBox", "[-100 -200 1000 900]"},
                                               {"StemV", "80"},      {"CapHeight", "700"},
                                               {"Ascent", "800"},    {"Descent", "-200"},
                                               {"ItalicAngle", "0"}};
    for (const auto& [key, value] : changes)
        keys[key] = value;
    std::string text;
    // An empty value leaves the key out altogether, which is a different test from giving it 0, as
    // a missing StemV and a zero StemV are treated differently.
    for (const auto& [key, value] : keys)
        if (!value.empty())
            text += "/" + key + " " + value + " ";
    return text;
}

// Values out of range are replaced one at a time while the rest of the descriptor is kept. A
// CapHeight of 0 becomes 900, the box top, a StemV of 0 becomes 100, and a Leading of 3000 becomes
// 0.
TEST_F(FontRecordTest, DescriptorValuesAreRepaired)
{
    const struct {
        std::string keys;
        // A pointer to member lets each row choose which field to check, so one loop serves them
        // all.
        int16_t PDFontDescValues::*field;
        int16_t expected;
        uint32_t warnings;
    } cases[] = {
        {Good({{"Descent", "2000"}}), &PDFontDescValues::descent, -4000, 0},
        {Good({{"StemV", "0"}}), &PDFontDescValues::stemV, 100, 0},
        {Good({{"CapHeight", "0"}}), &PDFontDescValues::capHeight, 900, 0},
        {Good({{"Leading", "3000"}}), &PDFontDescValues::leading, 0, 0},
        {Good({{"XHeight", "-5"}}), &PDFontDescValues::xHeight, 0, 0},
        {Good({{"Ascent", "0"}}), &PDFontDescValues::ascent, 1000, 0},
        {Good({{"MissingWidth", "321"}}), &PDFontDescValues::missingWidth, 321, 0},
        {Good({{"FontBBox", "[0 0 0 0]"}, {"Descent", "0"}}), &PDFontDescValues::descent, -800, 0},
        {Good({{"FontBBox", "[10 10 5 5]"}}), &PDFontDescValues::descent, -200, 1},
        {Good({{"Flags", "1"}}), &PDFontDescValues::stemV, 80, 1},
    };
    for (const auto& c : cases) {
        OpenFonts({WithDescriptor("Type1", c.keys)});
        PDFontRec* font = Record(0);
        ASSERT_NE(font, nullptr);
        // The values are read and repaired when the descriptor is acquired, so the box warning can
        // appear only after this line.
        PDFontDescRec* desc = PDFontDescAcquire(font);
        EXPECT_EQ(desc->values.*c.field, c.expected) << c.keys;
        // Bad Flags warn while the record is built, a bad box here: once.
        EXPECT_EQ(Warnings(), c.warnings) << c.keys;
        // Acquiring again returns the same object with one more use. Two releases must match the
        // two acquires, and the last one detaches the descriptor from the font.
        EXPECT_EQ(desc->useCount, 1);
        EXPECT_EQ(PDFontDescAcquire(font), desc);
        PDFontDescRelease(font);
        PDFontDescRelease(font);
        EXPECT_EQ(font->desc, nullptr);
    }
    // Both boxes that are replaced give the same box.
    for (const char* box : {"[0 0 0 0]", "[10 10 5 5]"}) {
        OpenFonts({WithDescriptor("Type1", Good({{"FontBBox", box}}))});
        PDFontRec* font = Record(0);
        PDFontDescRec* desc = PDFontDescAcquire(font);
        // Descriptor values stay in whole glyph units as 16.16 numbers, so -500 is -500 * 65536
        // here, while the font record's own box is divided by 1000.
        EXPECT_EQ(desc->values.left, -500 * 65536) << box;
        EXPECT_EQ(desc->values.top, 1500 * 65536) << box;
        EXPECT_EQ(desc->values.right, 1500 * 65536) << box;
        EXPECT_EQ(desc->values.bottom, -800 * 65536) << box;
        PDFontDescRelease(font);
    }
}

// Separates the cases that give up on a descriptor altogether from those that keep it, then checks
// how its values are copied out to a caller's buffer.
TEST_F(FontRecordTest, DescriptorFallbacksAndCharInfo)
{
    // Serves as the reference copy for both fallback fonts. It belongs to the caller and is freed
    // with QSMemFree after the comparison.
    PDFontDescRec* helvetica = PDBuiltinDesc("Helvetica");
    ASSERT_NE(helvetica, nullptr);
    OpenFonts({WithDescriptor("Type1", Good({{"StemV", ""}})), "<< /Subtype /Type1 /BaseFont /Times-Bold >>",
               "<< /Subtype /TrueType /BaseFont /NotStandard >>",
               WithDescriptor("CIDFontType2", Good({{"Ascent", "880"}, {"Descent", "-120"}})),
               WithDescriptor("Type1", Good({{"ItalicAngle", "-12"}, {"Style", "<< /Panose <0102030405060708> >>"}}),
                              "Slanted")});
    // Font 0 has a descriptor without StemV, and font 2 has no descriptor and an unknown name.
    // Both end up with Helvetica's values entirely, whereas a StemV of 0 would merely be repaired.
    for (int n : {0, 2}) {
        PDFontRec* font = Record(n);
        PDFontDescRec* desc = PDFontDescAcquire(font);
        // Compares the raw bytes of the whole structure, so any field left unset would show up as
        // well.
        EXPECT_EQ(std::memcmp(&desc->values, &helvetica->values, sizeof desc->values), 0) << n;
        PDFontDescRelease(font);
    }
    QSMemFree(helvetica);
    PDFontRec* times = Record(1);
    EXPECT_EQ(PDFontGetMetricsVal(times), 50u);

    PDFontRec* cid = Record(3);
    PDFontDescRec* desc = PDFontDescAcquire(cid);
    EXPECT_EQ(desc->values.verticalOrigin, 0);
    PDFontDescRelease(cid);

    PDFontRec* italic = Record(4);
    // Larger than PDFontDescValues on purpose, so that the bytes past the structure can be checked
    // to be zero.
    uint8_t info[60];
    PDFontGetCharInfo(italic, kPDAtomDefault, info, sizeof info);
    PDFontDescValues values;
    // Copied out rather than cast, because a byte array need not have the alignment the structure
    // requires.
    std::memcpy(&values, info, sizeof values);
    // The descriptor says 32. The nonzero italic angle adds the italic bit, 64, giving 0x60.
    EXPECT_EQ(values.flags, 0x60u);
    EXPECT_EQ(values.italicAngle, -12);
    // Panose bytes are stored in file order, so byte i of this string holds i + 1.
    EXPECT_EQ(values.panose[0], 1);
    EXPECT_EQ(values.panose[5], 6);
    for (size_t i = sizeof values; i < sizeof info; ++i)
        EXPECT_EQ(info[i], 0);
    // Twenty bytes: Flags and the box only.
    std::memset(info, 0xCC, sizeof info);
    PDFontGetCharInfo(italic, kPDAtomDefault, info, 20);
    // Twenty bytes are 4 of flags and 4 for each of the box's sides. They must match the start of
    // the full copy, and the 0xCC filling beyond them must be untouched.
    EXPECT_EQ(std::memcmp(info, &values, 20), 0);
    for (size_t i = 20; i < sizeof info; ++i)
        EXPECT_EQ(info[i], 0xCC);
    // PDFontGetCharInfo takes a use of the descriptor for itself and has to give it back, or the
    // descriptor would stay attached.
    EXPECT_EQ(italic->desc, nullptr);
}

// The FD dictionary of a CIDFont maps a class name to a descriptor of its own, and the atom passed
// to PDFontGetCharInfo chooses among them.
TEST_F(FontRecordTest, ClassDescriptorsOfCIDFonts)
{
    OpenFonts({WithDescriptor("CIDFontType0",
                              Good({{"FD", "<< /Dingbats << /Flags 4 /StemV 50 /FontBBox [0 0 500 500] >> "
                                           "/Bad << /Flags 4 /Descent 5000 /FontBBox [0 0 1 1] >> >>"}}))});
    PDFontRec* font = Record(0);
    // Must be no smaller than PDFontDescValues, as the whole structure is copied from it below.
    uint8_t info[52];
    PDFontDescValues values;
    PDFontGetCharInfo(font, QSAtomFromString("Dingbats"), info, sizeof info);
    std::memcpy(&values, info, sizeof values);
    // The class's Flags, 4, replace the font's 32; nothing is merged between the two.
    EXPECT_EQ(values.flags, 4u);
    EXPECT_EQ(values.stemV, 50);
    EXPECT_EQ(values.ascent, 1000);  // absent: 0, then repaired
    PDFontGetCharInfo(font, QSAtomFromString("Bad"), info, sizeof info);
    std::memcpy(&values, info, sizeof values);
    // Class descriptors go through the same repair: a Descent of 5000 becomes -4000, just as 2000
    // does in the font's own descriptor.
    EXPECT_EQ(values.descent, -4000);
    PDFontGetCharInfo(font, kPDAtomDefault, info, sizeof info);
    std::memcpy(&values, info, sizeof values);
    EXPECT_EQ(values.stemV, 80);
    // A class that FD does not list falls back to the font's own descriptor, whose StemV of 80
    // tells it apart from the 50 of Dingbats.
    PDFontGetCharInfo(font, QSAtomFromString("Absent"), info, sizeof info);
    std::memcpy(&values, info, sizeof values);
    EXPECT_EQ(values.stemV, 80);
}

}  // namespace

// ---- widths ---------------------------------------------------------------------------------

namespace {

// Measures exactly one code. The width procedure moves the cursor and lowers the count by the
// bytes it read, so anything left over means the code length was misjudged.
QSFixed WidthOf(PDFontWidths* widths, const std::string& code)
{
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(code.data());
    int32_t count = static_cast<int32_t>(code.size());
    const QSFixed width = widths->procs->width(widths, &cursor, &count);
    EXPECT_EQ(count, 0) << "the whole code read";
    return width;
}

std::string Byte(int code) { return std::string(1, static_cast<char>(code)); }
// Writes a CID as two bytes, high byte first: 258 becomes 01 02. The braces matter, since
// parentheses would take the first value as a repeat count.
std::string Cid(int cid) { return std::string{static_cast<char>(cid >> 8), static_cast<char>(cid & 0xFF)}; }

}  // namespace

// Widths of one-byte fonts: inside the array, outside it, through a Type 3 matrix, and after the
// WinAnsi adjustments.
TEST_F(FontRecordTest, SimpleWidths)
{
    // With the leading 250 these make 129 widths, exactly the codes 32 to 160, so the file itself
    // gives code 160 a width of 0.
    std::string zeros;
    for (int i = 0; i < 128; ++i)
        zeros += " 0";
    OpenFonts({"<< /Subtype /TrueType /BaseFont /A /FirstChar 32 /LastChar 34 /Widths [250 333 408] "
               "/FontDescriptor << /Flags 32 /MissingWidth 100 >> >>",
               "<< /Subtype /Type3 /Name /T /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
               "/FirstChar 65 /LastChar 66 /Widths [500] /Encoding << /Differences [65 /A] >> >>",
               "<< /Subtype /TrueType /BaseFont /B /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 160 "
               "/Widths [250" + zeros + "] >>",
               "<< /Subtype /Type3 /Name /M /FontBBox [0 0 1 1] /FontMatrix [0 0.001 0.001 0 0.1 0] "
               "/CharProcs << >> /FirstChar 65 /LastChar 65 /Widths [500] >>"});
    PDFontRec* plain = Record(0);
    PDFontWidths* widths = PDFontAcquireWidths(plain);
    // One use is the caller's and the other stays with the cached entry, which is why the count
    // returns to 1, not 0, after the release.
    EXPECT_EQ(widths->useCount, 2);
    // Codes 31 and 35 lie just outside FirstChar and LastChar, so both get the descriptor's
    // MissingWidth of 100.
    EXPECT_EQ(WidthOf(widths, Byte(31)), Milli(100));
    EXPECT_EQ(WidthOf(widths, Byte(33)), Milli(333));
    EXPECT_EQ(WidthOf(widths, Byte(35)), Milli(100));
    // Two codes in one buffer show that each call reads a single code and leaves the cursor on the
    // next. The integer form gives the file's units, 333, not a fraction of an em.
    const uint8_t text[] = {33, 34};
    const uint8_t* cursor = text;
    int32_t count = 2;
    EXPECT_EQ(widths->procs->intWidth(widths, &cursor, &count), 333);
    EXPECT_EQ(widths->procs->intWidth(widths, &cursor, &count), 408);
    EXPECT_EQ(count, 0);
    PDFontReleaseWidths(widths);
    EXPECT_EQ(widths->useCount, 1);
    EXPECT_EQ(widths->encoding, nullptr);

    const QSFixed scale = QSCStringToFixed("0.001");
    PDFontRec* type3 = Record(1);
    widths = PDFontAcquireWidths(type3);
    // Type 3 widths are in glyph space and go through the font's own matrix instead of the fixed
    // division by 1000.
    EXPECT_EQ(WidthOf(widths, Byte(65)), QSFixedMul(500 * 65536, scale));
    EXPECT_EQ(WidthOf(widths, Byte(66)), 0);  // past the array
    PDFontReleaseWidths(widths);
    PDFontRec* turned = Record(3);
    widths = PDFontAcquireWidths(turned);
    EXPECT_EQ(WidthOf(widths, Byte(65)), QSCStringToFixed("0.1"));  // x of (500, 0): 0 * 500 + e
    PDFontReleaseWidths(widths);

    // WinAnsi's two spaces and two hyphens are evened.
    PDFontRec* winAnsi = Record(2);
    int16_t integer[256];
    ASSERT_EQ(PDFontIntWidths(winAnsi, integer), 1);
    EXPECT_EQ(integer[32], 250);
    // The file gives 160 a width of 0, and the 250 is carried over from code 32.
    EXPECT_EQ(integer[160], 250);
    EXPECT_EQ(integer[45], 0);
    // Below FirstChar and without a descriptor there is no MissingWidth, so the entry is 0.
    EXPECT_EQ(integer[31], 0);
    for (uint32_t i = 0; i < Warnings(); ++i)
        EXPECT_NE(doc_->warnings[i].code, kPDErrBadFontWidths);
}

// A widths look-up that ran out of memory at any of its allocations leaves
// the cache usable: an entry whose build raised is left without procedures,
// and the next look-up of that font builds it again rather than calling
// through it; the uses balance once a build succeeds.
TEST_F(FontRecordTest, AWidthsBuildThatRaisedIsBuiltAgain)
{
    // Guards against a sweep that proves nothing: at least one failure has to strike after the
    // cache entry exists but before it has its procedures.
    bool rebuilt = false;
    // Lets one more allocation succeed on each round until the build gets through. The limit of 64
    // only keeps the loop from running on.
    for (int32_t successes = 0; successes < 64; ++successes) {
        SCOPED_TRACE("allocations before the failure: " + std::to_string(successes));
        // Starts from an empty cache each round, so the allocations fall in the same order and the
        // failing point moves forward one at a time.
        OpenFonts({"<< /Subtype /TrueType /BaseFont /A /FirstChar 32 /LastChar 34 /Widths [250 333 408] >>",
                   "<< /Subtype /TrueType /BaseFont /B /FirstChar 32 /LastChar 34 /Widths [500 600 700] >>"});
        PDFontRec* first = Record(0);
        PDFontRec* second = Record(1);
        ASSERT_TRUE(first && second);
        // In use, the first entry stays where it is through the purge a
        // failed allocation runs.
        PDFontWidths* held = PDFontAcquireWidths(first);
        PDFontWidths* widths = nullptr;
        memory_->FailAfter(successes, 2);  // an allocation, and its second attempt once the store purged
        const QSErrorCode failed = QSGuarded([&] { widths = PDFontAcquireWidths(second); });
        // Failures are switched off before anything else runs, otherwise the release and the
        // repeated build could fail too.
        memory_->FailAfter(-1);
        // Released before the result is examined, so that both the early exit and the retry leave
        // no use behind.
        PDFontReleaseWidths(held);
        if (!failed) {
            PDFontReleaseWidths(widths);
            break;
        }
        EXPECT_EQ(failed, kQSErrNoMemory) << std::hex << failed;
        QSRecList* cache = doc_->resRec->widthsCache;
        // Looks for the half-built entry: it already names the second font, but its procedures are
        // null.
        for (uint16_t i = 0; i < QSRecListCount(cache); ++i) {
            const PDFontWidths* entry = static_cast<const PDFontWidths*>(QSRecListGet(cache, i));
            rebuilt |= entry->font == second && !entry->procs;
        }
        ASSERT_EQ(QSGuarded([&] { widths = PDFontAcquireWidths(second); }), 0u);
        ASSERT_NE(widths->procs, nullptr);
        EXPECT_EQ(WidthOf(widths, Byte(33)), Milli(600));
        // The cache's use plus this caller's. A use left over from the failed attempt would make
        // it 3.
        EXPECT_EQ(widths->useCount, 2);
        PDFontReleaseWidths(widths);
        EXPECT_EQ(widths->useCount, 1);
        int16_t integer[256];
        ASSERT_EQ(PDFontIntWidths(second, integer), 1);
        EXPECT_EQ(integer[34], 700);
    }
    EXPECT_TRUE(rebuilt);   // some failure left an entry to build again
}

// Fonts without usable widths take Helvetica's, with one warning for fonts in general and a
// separate error for a broken Type 3.
TEST_F(FontRecordTest, WidthsFallBackToHelvetica)
{
    // The small valid boxes in the descriptors prevent the font box warning, so the warnings
    // counted below come from widths alone.
    OpenFonts({"<< /Subtype /TrueType /BaseFont /NotStandard /FontDescriptor << /Flags 32 /FontBBox [0 0 1 1] >> >>",
               "<< /Subtype /Type3 /Name /T /FontBBox [0 0 1 1] /CharProcs << >> /FirstChar 65 /LastChar 65 "
               "/Widths [500] >>",
               "<< /Subtype /TrueType /BaseFont /Bad /FirstChar 40 /LastChar 30 /Widths [1] "
               "/FontDescriptor << /Flags 32 /FontBBox [0 0 1 1] >> >>",
               "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"});
    // An otherwise empty record is enough for the built-in table, which here gives the reference
    // widths under the standard encoding.
    PDFontRec helveticaFont{};
    helveticaFont.encodingIndex = kPDEncodingStandard;
    PDWidthsRec helvetica{};
    ASSERT_NE(PDBuiltinWidths(&helveticaFont, "Helvetica", &helvetica), nullptr);

    PDFontRec* trueType = Record(0);
    PDFontWidths* widths = PDFontAcquireWidths(trueType);
    EXPECT_EQ(WidthOf(widths, Byte('A')), helvetica.widths['A']);
    PDFontReleaseWidths(widths);
    ASSERT_EQ(Warnings(), 1u);
    EXPECT_EQ(doc_->warnings[0].code, QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadFontWidths));
    EXPECT_STREQ(doc_->warnings[0].text, "NotStandard");

    PDFontRec* type3 = Record(1);  // no FontMatrix: a deferred error, no text
    widths = PDFontAcquireWidths(type3);
    EXPECT_EQ(WidthOf(widths, Byte('A')), helvetica.widths['A']);
    PDFontReleaseWidths(widths);
    ASSERT_EQ(Warnings(), 2u);
    EXPECT_EQ(doc_->warnings[1].code, kPDPErrBadType3Font);
    EXPECT_EQ(doc_->warnings[1].text, nullptr);

    // FirstChar 40 is greater than LastChar 30, so the array describes no codes and is ignored as
    // a whole.
    PDFontRec* bad = Record(2);
    widths = PDFontAcquireWidths(bad);
    EXPECT_EQ(WidthOf(widths, Byte('A')), helvetica.widths['A']);
    PDFontReleaseWidths(widths);
    EXPECT_EQ(Warnings(), 2u);  // the font warning was had

    PDFontRec* times = Record(3);
    widths = PDFontAcquireWidths(times);
    // A standard font uses its own built-in widths, not the fallback: the space in Times is 250,
    // in Helvetica 278.
    EXPECT_EQ(WidthOf(widths, Byte(' ')), Milli(250));
    PDFontReleaseWidths(widths);
}

// One descendant is read through a horizontal and a vertical Type0 font, showing that writing mode
// decides which of its tables is used.
TEST_F(FontRecordTest, CIDFontWidths)
{
    // W gives CID 1 a width of 500, CID 2 a width of 600, and CIDs 10 to 20 a width of 1000 each.
    // W2 gives CID 5 a vertical advance of -900 and an origin of (250, 800). Other CIDs use DW and
    // DW2.
    OpenFonts({"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
               "<< /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [6 0 R] >>"},
              {"<< /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
               "/DW 700 /W [1 [500 600] 10 20 1000] /DW2 [880 -1000] /W2 [5 [-900 250 800]] >>"});
    PDFontRec* horizontal = Record(0);
    PDFontWidths* widths = PDFontAcquireWidths(horizontal);
    // Both ends of the range 10 to 20 are included, while 21, 3 and 0 fall back to DW.
    const struct {
        int cid;
        int32_t width;
    } cases[] = {{1, 500}, {2, 600}, {3, 700}, {10, 1000}, {15, 1000}, {20, 1000}, {21, 700}, {0, 700}};
    for (const auto& c : cases)
        EXPECT_EQ(WidthOf(widths, Cid(c.cid)), Milli(c.width)) << c.cid;
    // Four bytes hold two codes, since an Identity encoding takes two bytes for each.
    const std::string two = Cid(2) + Cid(15);
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(two.data());
    int32_t count = 4;
    EXPECT_EQ(widths->procs->intWidth(widths, &cursor, &count), 600);
    EXPECT_EQ(widths->procs->intWidth(widths, &cursor, &count), 1000);
    EXPECT_EQ(widths->procs->intWidth(widths, &cursor, &count), 0);  // nothing left
    // DW2 [880 -1000] reads as no DW2 does.
    const PDCIDWidths* cid =
        static_cast<const PDCIDWidths*>(static_cast<const PDType0Widths*>(widths->widths)->entries[0].widths);
    // The first number of DW2 is the height of the vertical origin and the second is the advance.
    EXPECT_EQ(cid->vy, Milli(880));
    EXPECT_EQ(cid->w1y, Milli(-1000));
    PDFontReleaseWidths(widths);

    PDFontRec* vertical = Record(1);
    widths = PDFontAcquireWidths(vertical);
    // CID 5 has its own W2 entry. CID 2 has none and takes the advance from DW2, not its
    // horizontal 600.
    EXPECT_EQ(WidthOf(widths, Cid(5)), Milli(-900));
    EXPECT_EQ(WidthOf(widths, Cid(2)), Milli(-1000));
    QSFixed width = 0;
    QSFixedPoint vector{};
    const std::string five = Cid(5) + Cid(2);
    cursor = reinterpret_cast<const uint8_t*>(five.data());
    count = 4;
    widths->procs->widthAndVector(widths, &cursor, &count, &width, &vector);
    EXPECT_EQ(width, Milli(-900));
    EXPECT_EQ(vector.h, Milli(250));
    EXPECT_EQ(vector.v, Milli(800));
    widths->procs->widthAndVector(widths, &cursor, &count, &width, &vector);
    EXPECT_EQ(width, Milli(-1000));
    // Without a W2 entry the origin is centred over the glyph, half of its horizontal width of
    // 600, at the default height of 880.
    EXPECT_EQ(vector.h, Milli(600) / 2);
    EXPECT_EQ(vector.v, Milli(880));
    PDFontReleaseWidths(widths);

    int16_t integer[256];
    EXPECT_EQ(PDFontIntWidths(horizontal, integer), 1);
    EXPECT_EQ(integer[32], 500);  // CID 1
    EXPECT_EQ(integer[33], 600);
    // Index 34 would be CID 3, which has only the default width. The table reports 0 for it
    // instead of 700, so callers cannot take 0 to mean a glyph of no width.
    EXPECT_EQ(integer[34], 0);
}

// Malformed width arrays must not stop the font. Entries read before the bad spot are kept, and
// the rest use the default width of 1000.
TEST_F(FontRecordTest, BadCIDWidthArrays)
{
    const struct {
        std::string keys;
        int cid;
        int32_t width;
    } cases[] = {
        {"/W 5", 1, 1000},
        {"/W [1 [500] 2 /x 3]", 1, 500},
        {"/W [1 [500 600] 3]", 2, 600},
        {"/W [0 65535 7]", 40000, 7},
        {"/W2 [1 [1 2]]", 1, 1000},
        {"/DW2 [1]", 1, 1000},
        {"/W [" + std::string(50, '1') + " [1]]", 1, 1000},
    };
    for (const auto& c : cases) {
        OpenFonts({"<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [5 0 R] >>"},
                  {"<< /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (A) /Ordering (B) >> " +
                   c.keys + " >>"});
        PDFontRec* font = Record(0);
        ASSERT_NE(font, nullptr) << c.keys;
        PDFontWidths* widths = nullptr;
        // Guarded so that an error raised by one array fails with its keys shown instead of ending
        // the run.
        ASSERT_EQ(QSGuarded([&] { widths = PDFontAcquireWidths(font); }), 0u) << c.keys;
        EXPECT_EQ(WidthOf(widths, Cid(c.cid)), Milli(c.width)) << c.keys;
        PDFontReleaseWidths(widths);
    }

    // Merging keeps the file's numbers and the CIDs already there.
    OpenFonts({"<< /Subtype /CIDFontType2 /BaseFont /C /W [1 [500 600]] /W2 [1 2 -1000 250 880] >>"});
    // The table is the caller's to free, and its key decides the kind of value stored: a single
    // width for W, a PDCIDVertical for W2.
    QSHashTable* table = PDCIDWidthTableNew(kPDAtomW);
    const uint16_t one = 1, two = 2;
    const QSFixed kept = 123;
    // Seeds CID 1 with a value that differs from the file's 500, so an overwrite by the merge
    // would be noticed.
    QSHashTableAdd(table, &one, &kept);
    EXPECT_EQ(PDCIDWidthsMerge(Dict(0), kPDAtomW, table), 1);
    EXPECT_EQ(*static_cast<const QSFixed*>(QSHashTableFind(table, &one)), 123);
    // Stored as 600 * 65536, in the file's units; nothing has been divided by 1000 at this stage.
    EXPECT_EQ(*static_cast<const QSFixed*>(QSHashTableFind(table, &two)), 600 * 65536);
    // DW is a single default and not an array of entries, so there is nothing to merge and the
    // answer is 0.
    EXPECT_EQ(PDCIDWidthsMerge(Dict(0), kPDAtomDW, table), 0);
    QSHashTableFree(table);
    table = PDCIDWidthTableNew(kPDAtomW2);
    EXPECT_EQ(PDCIDWidthsMerge(Dict(0), kPDAtomW2, table), 1);
    // Looks at the end of the range 1 to 2 to show that the last CID is included. In the file the
    // five numbers are first, last, advance, origin x and origin y.
    const PDCIDVertical* v = static_cast<const PDCIDVertical*>(QSHashTableFind(table, &two));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->w1y, -1000 * 65536);
    EXPECT_EQ(v->vy, 880 * 65536);
    QSHashTableFree(table);
}

// Walks the cache through filling, growing and replacing, with uses arranged so that the entry to
// be given up is known at each step.
TEST_F(FontRecordTest, TheWidthsCacheEvictsTheLowestScoreButNeverTheFirstEntry)
{
    // Font i has the width 100 + i, so a look-up answered from another font's entry gives a wrong
    // number at once.
    std::vector<std::string> fonts;
    for (int i = 0; i < 14; ++i)
        fonts.push_back("<< /Subtype /TrueType /BaseFont /F" + std::to_string(i) +
                        " /FirstChar 65 /LastChar 65 /Widths [" + std::to_string(100 + i) + "] >>");
    OpenFonts(fonts);
    std::vector<PDFontRec*> records;
    for (int i = 0; i < 14; ++i)
        records.push_back(Record(i));
    // Releases straight away, so that no entry is in use when the next look-up has to choose one
    // to give up.
    auto use = [&](int i) {
        PDFontWidths* widths = PDFontAcquireWidths(records[i]);
        EXPECT_EQ(WidthOf(widths, Byte(65)), Milli(100 + i)) << i;
        PDFontReleaseWidths(widths);
    };
    QSRecList* cache = doc_->resRec->widthsCache;
    for (int i = 0; i < 12; ++i)
        use(i);
    // The first twelve fonts take entries in order, which makes slot i belong to font i.
    EXPECT_EQ(QSRecListCount(cache), 12u);
    // Every entry but 0 and 5 gains a hit: the lowest is the first entry,
    // so the 13th font takes a new entry.
    for (int i = 1; i < 12; ++i)
        if (i != 5)
            use(i);
    use(12);
    EXPECT_EQ(QSRecListCount(cache), 13u);
    // Entry 5 scored as low as entry 0, but the tie falls to entry 0, which may not be given up,
    // and the cache grows instead.
    EXPECT_EQ(records[12]->widthsSlot, 12);
    // With entry 0 hit too (and the new one), entry 5 is the lowest.
    use(0);
    use(12);
    use(13);
    EXPECT_EQ(QSRecListCount(cache), 13u);
    // Entry 5 changed hands while the count stayed at 13, so this was a replacement and not
    // growth.
    EXPECT_EQ(records[13]->widthsSlot, 5);
    // Font 5 lost its entry and builds it again, in the entry that is now
    // the lowest: the one font 13 took.
    use(5);
    EXPECT_EQ(records[5]->widthsSlot, 5);
    // The entry must carry the key of its new owner, or a later look-up for font 13 would find the
    // widths of font 5.
    EXPECT_EQ(static_cast<PDFontWidths*>(QSRecListGet(cache, 5))->key[0], static_cast<int16_t>(records[5]->fontName));
    // The key of the latest look-up is remembered separately and has to follow the replacement
    // too.
    EXPECT_EQ(doc_->resRec->lastWidthsKey[0], static_cast<int16_t>(records[5]->fontName));
    EXPECT_EQ(QSRecListCount(cache), 13u);
}
