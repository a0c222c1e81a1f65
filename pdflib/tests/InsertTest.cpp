// Page insertion through the test kit's driver and the insertion
// procedures: fonts, descriptors and encodings reused and merged, subset
// fonts refused, page references cut and pointed again, beads dropped,
// encoding records, deep equality, and documents saved and read back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDInsert.h"
#include "pdflib/tests/CopyTestSupport.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/InsertKit.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using copytest::CanonOf;
using copytest::ReadStream;

QSAtom Atom(const char* name)
{
    return QSAtomFromString(name);
}

// A document of one page per entry, each page using the objects that its
// entry adds (a font as /F1) and showing its own content.
struct PageSpec {
    std::vector<std::string> objects;  // "@+k" names the k-th object of this list
    std::string pageKeys;              // extra page keys, "@+k" allowed
};

// Turns references relative to a page's list into object numbers: with base 7, "@+2" becomes "@9".
// Other text, plain "@5" included, passes unchanged.
std::string Resolve(const std::string& text, int base)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "@+") == 0) {
            size_t end = i + 2;
            while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            out += "@" + std::to_string(base + std::stoi(text.substr(i + 2, end - i - 2)));
            // One back, since the loop's own step moves on to the character after the digits.
            i = end - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Builds the file page by page: first the entry's objects, then a content stream with the page's
// index, then the page node. The index in the content lets a test tell after saving which page it
// is reading.
std::string Document(const std::vector<PageSpec>& pages)
{
    PdfObjects objects;
    std::vector<PdfPageNode> kids;
    int index = 0;
    for (const PageSpec& page : pages) {
        // The number the next added object will get. It must be taken before the entry's objects
        // are added, or the relative references would be off.
        const int base = objects.count() + 1;
        for (const std::string& body : page.objects)
            objects.add(Resolve(body, base));
        const int content = objects.addStream("", "BT /F1 12 Tf (page " + std::to_string(index++) + ") Tj ET");
        kids.push_back(PdfPageNode::Page("/MediaBox [0 0 200 100] /Contents @" + std::to_string(content) + " " +
                                         Resolve(page.pageKeys, base)));
    }
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    return objects.build();
}

class InsertTest : public objtest::LibraryTest {
protected:
    // The documents are closed while the library is still up; the base class's part comes last.
    void TearDown() override
    {
        for (PDDoc* doc : open_)
            PDDocClose(doc);
        LibraryTest::TearDown();
    }
    // The name carries a running number, so documents open at the same time in one test do not
    // share a file name.
    PDDoc* OpenDoc(const std::string& bytes)
    {
        const std::string name = "doc" + std::to_string(open_.size()) + ".pdf";
        PDDoc* doc = Open(bytes, nullptr, name.c_str());
        open_.push_back(doc);
        return doc;
    }
    static TavObj PageObj(PDDoc* doc, int32_t index)
    {
        PDPage* page = PDDocAcquirePage(doc, index);
        const TavObj obj = PDPageGetTavObj(page);
        PDPageRelease(page);
        return obj;
    }
    // Reads the page's own Resources without inheritance. That suits these tests, as their pages
    // with fonts carry Resources directly and the driver gives inserted pages their own.
    static TavObj PageFont(PDDoc* doc, int32_t index)
    {
        return TavDictGet(TavDictGet(TavDictGet(PageObj(doc, index), Atom("Resources")), Atom("Font")), Atom("F1"));
    }

    std::vector<PDDoc*> open_;
};

std::string Font(const std::string& base, const std::string& more)
{
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " " + more + " >>";
}

// The target's font takes in the child's range, and a width the target already has wins over the
// child's. In the first case code 66 is 0 in the target and takes the child's 111, code 67 keeps
// 600 although the child says 222, and codes 68 to 70 come from the child.
TEST_F(InsertTest, AMatchingFontIsReusedWithItsWidthsWidened)
{
    struct Case {
        const char* name;
        const char* target;  // FirstChar, LastChar and Widths
        const char* child;
        // FirstChar, LastChar and the Widths array in canonical text, where a fixed number is an f
        // and its value times 65536: 3.25 gives f212992.
        const char* merged;
    };
    const Case cases[] = {
        {"child range around and beside", "/FirstChar 65 /LastChar 67 /Widths [500 0 600]",
         "/FirstChar 66 /LastChar 70 /Widths [111 222 333 444 555]", "65 70 [ 500 111 600 333 444 555 ]"},
        {"child range inside", "/FirstChar 60 /LastChar 63 /Widths [1 0 null 4]",
         "/FirstChar 61 /LastChar 62 /Widths [7 8]", "60 63 [ 1 7 8 4 ]"},
        // Arrays shorter than their ranges: what lies outside counts as null.
        {"short arrays", "/FirstChar 10 /LastChar 14 /Widths [5]", "/FirstChar 12 /LastChar 16 /Widths [0 9]",
         "10 16 [ 5 0 0 9 0 0 0 ]"},
        // Widths that are not whole numbers are kept as they are.
        {"fixed widths", "/FirstChar 1 /LastChar 1 /Widths [250.5]", "/FirstChar 0 /LastChar 1 /Widths [3.25 9]",
         "0 1 [ f212992 f16416768 ]"},
    };
    for (const Case& c : cases) {
        PDDoc* target = OpenDoc(Document({{{Font("Helvetica", c.target)}, "/Resources << /Font << /F1 @+0 >> >>"}}));
        PDDoc* source = OpenDoc(Document({{{Font("Helvetica", c.child)}, "/Resources << /Font << /F1 @+0 >> >>"}}));
        // Taken before the insertion, so the comparison below proves that the new page uses the
        // very object that was there before and not an equal copy.
        const TavObj targetFont = PageFont(target, 0);
        ASSERT_EQ(PdfInsertPages(target, source, 0, 0), 1) << c.name;
        ASSERT_EQ(PDDocGetNumPages(target), 2) << c.name;
        const TavObj used = PageFont(target, 1);
        EXPECT_TRUE(TavObjEqual(used, targetFont)) << c.name;
        const std::string merged = std::to_string(TavIntegerValue(TavDictGet(used, Atom("FirstChar")))) + " " +
                                   std::to_string(TavIntegerValue(TavDictGet(used, Atom("LastChar")))) + " " +
                                   CanonOf(TavDictGet(used, Atom("Widths")));
        EXPECT_EQ(merged, c.merged) << c.name;
    }
}

// The fonts share their base name throughout, so whether one is reused depends on the encoding in
// the table and on the subtype in the last check.
TEST_F(InsertTest, FontsMatchOnlyWithTheSameSubtypeAndEncoding)
{
    struct Case {
        const char* target;
        const char* child;
        bool reused;
    };
    // Differences count by meaning, not spelling: [32 /space /a] and [32 /space 33 /a] both put a
    // at code 33. A missing Encoding does not match a named one, and a base encoding alone does
    // not match an empty Differences.
    const Case cases[] = {
        {"/Encoding /WinAnsiEncoding", "/Encoding /WinAnsiEncoding", true},
        {"/Encoding /WinAnsiEncoding", "/Encoding /MacRomanEncoding", false},
        {"/Encoding /WinAnsiEncoding", "", false},
        {"/Encoding << /Differences [32 /space /a] >>", "/Encoding << /Differences [32 /space 33 /a] >>", true},
        {"/Encoding << /Differences [32 /space /a] >>", "/Encoding << /Differences [32 /space /b] >>", false},
        {"/Encoding << /BaseEncoding /WinAnsiEncoding >>", "/Encoding << /Differences [] >>", false},
    };
    for (const Case& c : cases) {
        PDDoc* target = OpenDoc(Document({{{Font("Times", c.target)}, "/Resources << /Font << /F1 @+0 >> >>"}}));
        PDDoc* source = OpenDoc(Document({{{Font("Times", c.child)}, "/Resources << /Font << /F1 @+0 >> >>"}}));
        PdfInsertPages(target, source, 0, 0);
        // Equal handles mean the inserted page was given the target's font; a font copied beside
        // it has a handle of its own.
        EXPECT_EQ(TavObjEqual(PageFont(target, 1), PageFont(target, 0)) != 0, c.reused) << c.target << " / " << c.child;
    }
    // Another subtype, or a Type 3 font, is never matched.
    PDDoc* target = OpenDoc(Document({{{Font("Times", "")}, "/Resources << /Font << /F1 @+0 >> >>"}}));
    PDDoc* source = OpenDoc(Document({{{"<< /Type /Font /Subtype /TrueType /BaseFont /Times >>"},
                                       "/Resources << /Font << /F1 @+0 >> >>"}}));
    PdfInsertPages(target, source, 0, 0);
    EXPECT_FALSE(TavObjEqual(PageFont(target, 1), PageFont(target, 0)));
}

// A W or W2 array read as CID -> its numbers (whole units).
std::map<int32_t, std::vector<int32_t>> WidthMap(TavObj array, size_t per)
{
    // Both notations are read: a first CID with an array of widths, or a first and last CID with
    // one set for the range. With per 1, [1 [500 600] 10 12 700] gives 500 for CID 1, 600 for 2
    // and 700 for 10 to 12. Numbers are appended, so a CID listed twice gets a longer list and
    // fails the comparison instead of hiding the duplicate.
    std::map<int32_t, std::vector<int32_t>> widths;
    const int32_t n = static_cast<int32_t>(TavArrayLength(array));
    // Fixed numbers hold 65536 to the unit; the division drops any fraction.
    auto number = [](TavObj obj) { return TavFixedValue(obj) / 65536; };
    for (int32_t i = 0; i + 1 < n;) {
        const int32_t first = TavIntegerValue(TavArrayGet(array, i));
        const TavObj next = TavArrayGet(array, i + 1);
        if (TavObjGetType(next) == TavArray) {
            // Steps by whole groups, one number for W and three for W2; an incomplete group at the
            // end is ignored.
            for (uint32_t k = 0; k + per <= TavArrayLength(next); k += per)
                for (size_t j = 0; j < per; ++j)
                    widths[first + static_cast<int32_t>(k / per)].push_back(
                        number(TavArrayGet(next, static_cast<int32_t>(k + j))));
            i += 2;
        } else {
            for (int32_t cid = first; cid <= TavIntegerValue(next); ++cid)
                for (size_t j = 0; j < per; ++j)
                    widths[cid].push_back(number(TavArrayGet(array, i + 2 + static_cast<int32_t>(j))));
            // Passes first, last and the numbers of the range: three items for W, five for W2.
            i += 2 + static_cast<int32_t>(per);
        }
    }
    return widths;
}

// Here the child wins, unlike in the Widths arrays of simple fonts. CID 2 is 600 in the target and
// 650 in the child and ends as 650; CIDs known to one side only are kept from that side.
TEST_F(InsertTest, CIDWidthsMergeWithTheChildWinningSharedCIDs)
{
    // The page names the Type 0 font, which leads to the descendant holding W and W2, and that to
    // its descriptor. The two files differ in the width arrays alone, so the fonts match.
    auto file = [](const std::string& w, const std::string& w2) {
        return Document({{{"<< /Type /Font /Subtype /Type0 /BaseFont /Ming /Encoding /Identity-H /DescendantFonts [@+1] >>",
                           "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Ming /FontDescriptor @+2 " + w + " " + w2 + " >>",
                           "<< /Type /FontDescriptor /FontName /Ming /Flags 4 >>"},
                          "/Resources << /Font << /F1 @+0 >> >>"}});
    };
    PDDoc* target = OpenDoc(file("/W [1 [500 600] 10 12 700]", "/W2 [1 [900 10 20]]"));
    PDDoc* source = OpenDoc(file("/W [2 [650 660] 20 [800]]", "/W2 [1 [-1000 5 6] 3 [7 8 9]]"));
    ASSERT_EQ(PdfInsertPages(target, source, 0, 0), 1);
    const TavObj font = PageFont(target, 1);
    EXPECT_TRUE(TavObjEqual(font, PageFont(target, 0)));
    const TavObj descendant = TavArrayGet(TavDictGet(font, Atom("DescendantFonts")), 0);
    using Map = std::map<int32_t, std::vector<int32_t>>;
    EXPECT_EQ(WidthMap(TavDictGet(descendant, Atom("W")), 1),
              (Map{{1, {500}}, {2, {650}}, {3, {660}}, {10, {700}}, {11, {700}}, {12, {700}}, {20, {800}}}));
    EXPECT_EQ(WidthMap(TavDictGet(descendant, Atom("W2")), 3), (Map{{1, {-1000, 5, 6}}, {3, {7, 8, 9}}}));

    // Damaged child widths leave the target's as they were.
    PDDoc* again = OpenDoc(file("/W [1 [500 600] 10 12 700]", ""));
    // W is a number instead of an array, and the W2 group has two numbers where three are needed.
    PDDoc* damaged = OpenDoc(file("/W 5", "/W2 [1 [1 2]]"));
    ASSERT_EQ(PdfInsertPages(again, damaged, 0, 0), 1);
    const TavObj kept = TavArrayGet(TavDictGet(PageFont(again, 0), Atom("DescendantFonts")), 0);
    // The five CIDs are 1, 2, 10, 11 and 12, as in the target before the insertion.
    EXPECT_EQ(WidthMap(TavDictGet(kept, Atom("W")), 1).size(), 5u);
    // The target had no W2, and the damaged one must not create it.
    EXPECT_EQ(TavObjGetType(TavDictGet(kept, Atom("W2"))), TavNull);
}

// A page whose font /F1 is a TrueType font with a descriptor holding an
// eight-byte program under key, its last byte given.
std::string EmbeddedFontPage(const std::string& base, const std::string& key, char last)
{
    PdfObjects objects;
    // Object numbers are fixed by the order of adding: font 2, descriptor 3, program 4. Another
    // object put in between would break the references.
    objects.add("<< /Type /Font /Subtype /TrueType /BaseFont /" + base + " /FontDescriptor @3 >>");
    // With an empty key the descriptor names no program, though the stream is still added so that
    // the numbering stays the same.
    objects.add("<< /Type /FontDescriptor /FontName /" + base + " /Flags 4" + (key.empty() ? "" : " /" + key + " @4") +
                " >>");
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end.
    objects.addStream("", std::string("\x00\x01\x02\x03\x04\x05\x06", 7) + last);
    const int content = objects.addStream("", "BT /F1 1 Tf (x) Tj ET");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page(
                                 "/MediaBox [0 0 10 10] /Resources << /Font << /F1 @2 >> >> /Contents @" +
                                 std::to_string(content))}));
    return objects.build();
}

// A subset name has six capital letters and a plus sign before the font name. Two subsets of the
// same name may hold different glyphs, so sharing one program is right only when the bytes are
// equal; otherwise the insertion is refused.
TEST_F(InsertTest, SubsetFontsMergeOnlyWithEqualPrograms)
{
    struct Case {
        const char* name;
        const char* base;
        const char* targetKey;
        const char* childKey;
        // The target's program always ends in 7, so a child ending in 7 has equal bytes and one
        // ending in 8 differs in the last.
        char childLast;
        bool refused;
    };
    const Case cases[] = {
        {"equal programs", "ABCDEF+Times", "FontFile2", "FontFile2", 7, false},
        {"one byte differs", "ABCDEF+Times", "FontFile2", "FontFile2", 8, true},
        {"other kinds", "ABCDEF+Times", "FontFile2", "FontFile3", 7, true},
        // Not a subset: the target keeps its own program.
        {"no subset", "Times", "FontFile2", "FontFile2", 8, false},
        {"lower-case prefix", "ABCDEf+Times", "FontFile2", "FontFile2", 8, false},
    };
    for (const Case& c : cases) {
        PDDoc* target = OpenDoc(EmbeddedFontPage(c.base, c.targetKey, 7));
        PDDoc* source = OpenDoc(EmbeddedFontPage(c.base, c.childKey, c.childLast));
        // Turns a raised error into its code, so refused and accepted cases run through the same
        // loop.
        const QSErrorCode code = Raised([&] { PdfInsertPages(target, source, 0, 0); });
        if (c.refused) {
            EXPECT_EQ(code, kPDErrCannotMergeWithSubsetFonts) << c.name;
            // The refusal comes while pages are being copied, before the driver touches Kids or
            // Count.
            EXPECT_EQ(PDDocGetNumPages(target), 1) << c.name;
            continue;
        }
        ASSERT_EQ(code, 0u) << c.name;
        const TavObj font = PageFont(target, 1);
        EXPECT_TRUE(TavObjEqual(font, PageFont(target, 0))) << c.name;
        const TavObj program = TavDictGet(TavDictGet(font, Atom("FontDescriptor")), Atom(c.targetKey));
        // Ends in 7 even where the child's program ended in 8: for names that are not subsets the
        // target's program is kept, not replaced.
        EXPECT_EQ(ReadStream(program, kTavStreamRaw), std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8)) << c.name;
    }
}

// The target's descriptor names no program and the child's has one. The fonts still match, and the
// program moves into the descriptor already there.
TEST_F(InsertTest, AProgramIsCopiedIntoADescriptorWithout)
{
    PDDoc* target = OpenDoc(EmbeddedFontPage("Garamond", "", 0));
    PDDoc* source = OpenDoc(EmbeddedFontPage("Garamond", "FontFile", 'P'));
    ASSERT_EQ(PdfInsertPages(target, source, 0, 0), 1);
    const TavObj font = PageFont(target, 1);
    EXPECT_TRUE(TavObjEqual(font, PageFont(target, 0)));
    const TavObj program = TavDictGet(TavDictGet(font, Atom("FontDescriptor")), Atom("FontFile"));
    ASSERT_EQ(TavObjGetType(program), TavStream);
    // The stream must belong to the target; a handle into the source would dangle once the source
    // is closed.
    EXPECT_EQ(TavObjGetDoc(program), target->tavDoc);
    EXPECT_EQ(ReadStream(program, kTavStreamRaw), std::string("\x00\x01\x02\x03\x04\x05\x06P", 8));
}

// Covers both kinds of slot a page reference can sit in: the annotation's P is a dictionary entry,
// the first element of the link's Dest an array element. The source is built through the object
// calls because the annotations need the page objects themselves.
TEST_F(InsertTest, PageReferencesAreCutRecordedAndPointedAtTheNewPages)
{
    // Page 0's annotation names its page; page 1's link names page 0.
    PDDoc* source = OpenDoc(Document({{{}, ""}, {{}, ""}}));
    const TavObj page0 = PageObj(source, 0);
    const TavObj page1 = PageObj(source, 1);
    const TavObj annot0 = TavNewDict(source->tavDoc, 1, 2);
    TavDictPut(annot0, Atom("Subtype"), TavNewName(source->tavDoc, 0, Atom("Text")));
    TavDictPut(annot0, Atom("P"), page0);
    TavObj annots0 = TavNewArray(source->tavDoc, 0, 1);
    TavArrayPut(annots0, 0, annot0);
    TavDictPut(page0, Atom("Annots"), annots0);
    const TavObj dest = TavNewArray(source->tavDoc, 0, 2);
    TavArrayPut(dest, 0, page0);
    TavArrayPut(dest, 1, TavNewName(source->tavDoc, 0, Atom("Fit")));
    const TavObj link = TavNewDict(source->tavDoc, 1, 2);
    TavDictPut(link, Atom("Dest"), dest);
    TavObj annots1 = TavNewArray(source->tavDoc, 0, 1);
    TavArrayPut(annots1, 0, link);
    TavDictPut(page1, Atom("Annots"), annots1);

    // The procedures alone: the reference is null, its slot recorded with
    // the annotation's copy.
    PDDoc* target = OpenDoc(Document({{{}, ""}}));
    // Set up as the driver does it, with font merging off, so no merge table is needed.
    PDInsertContext context{target, nullptr, nullptr, 1, 0};
    context.copied = QSHashTableNew(211, sizeof(TavObj), sizeof(TavObj), TavObjHash, TavObjCompare);
    context.pageSlots = QSHashTableNew(kTavCopyBuckets, sizeof(TavCopySlot), sizeof(PDInsertPageSlot),
                                       TavCopySlotHash, TavCopySlotCompare);
    // The page given as the root is copied, while references to pages met on the way, its own
    // included, are cut.
    const TavObj copy = TavObjCopyGraph(page0, target->tavDoc, &kPDInsertCopyProcs, &context);
    const TavObj annotCopy = TavArrayGet(TavDictGet(copy, Atom("Annots")), 0);
    EXPECT_EQ(TavObjGetType(TavDictGet(annotCopy, Atom("P"))), TavNull);
    // Parent leads to the source's page tree and is cut too; otherwise the copy would pull in the
    // whole tree.
    EXPECT_EQ(TavObjGetType(TavDictGet(copy, Atom("Parent"))), TavNull);
    // A slot is looked up by the source's container and key, with index 0 for a dictionary entry.
    // The value found holds the source page and the container's copy, which is what the driver
    // needs to fill the slot later.
    const TavCopySlot slot{annot0, Atom("P"), 0};
    const PDInsertPageSlot* recorded = static_cast<const PDInsertPageSlot*>(QSHashTableFind(context.pageSlots, &slot));
    ASSERT_NE(recorded, nullptr);
    EXPECT_TRUE(TavObjEqual(recorded->node, page0));
    EXPECT_TRUE(TavObjEqual(recorded->parentCopy, annotCopy));
    QSHashTableFree(context.copied);
    QSHashTableFree(context.pageSlots);

    // Through the driver the references name the inserted pages; a page
    // not inserted stays null.
    PDDoc* both = OpenDoc(Document({{{}, ""}}));
    ASSERT_EQ(PdfInsertPages(both, source, 0, 1), 2);
    // The target had one page, so the inserted ones are at indexes 1 and 2.
    const TavObj new0 = PageObj(both, 1);
    const TavObj new1 = PageObj(both, 2);
    EXPECT_TRUE(TavObjEqual(TavDictGet(TavArrayGet(TavDictGet(new0, Atom("Annots")), 0), Atom("P")), new0));
    EXPECT_TRUE(TavObjEqual(TavArrayGet(TavDictGet(TavArrayGet(TavDictGet(new1, Atom("Annots")), 0), Atom("Dest")), 0),
                            new0));
    PDDoc* second = OpenDoc(Document({{{}, ""}}));
    // Page 1 goes in alone, so the page its Dest names has no copy and the slot is left null.
    ASSERT_EQ(PdfInsertPages(second, source, 1, 1), 1);
    const TavObj only = PageObj(second, 1);
    EXPECT_EQ(TavObjGetType(TavArrayGet(TavDictGet(TavArrayGet(TavDictGet(only, Atom("Annots")), 0), Atom("Dest")), 0)),
              TavNull);
}

// The same bead is reached twice, through the array B and through the dictionary key Bead. What
// happens depends on the container: the array element becomes null, the dictionary entry is
// copied.
TEST_F(InsertTest, BeadsReachedFromArraysBecomeNull)
{
    PDDoc* source = OpenDoc(Document({{{"<< /T @+2 /N @+1 /V @+1 /R [0 0 1 1] >>", "<< /Thread 1 >>", "<< /I 1 >>"},
                                       "/B [@+0] /Bead @+0"}}));
    PDDoc* target = OpenDoc(Document({{{}, ""}}));
    ASSERT_EQ(PdfInsertPages(target, source, 0, 0), 1);
    const TavObj page = PageObj(target, 1);
    EXPECT_EQ(CanonOf(TavDictGet(page, Atom("B"))), "[ null ]");
    // From a dictionary it is copied.
    EXPECT_EQ(TavObjGetType(TavDictGet(page, Atom("Bead"))), TavDict);
}

// The text lists the names with a code written only where it is not the next one expected,
// counting from 0. For [0 /a /b 5 /c] the 0 is left out, a and b take codes 0 and 1, and 5 is
// written because 2 was due: " a b 5 c".
TEST_F(InsertTest, EncodingRecordsOfDifferences)
{
    const std::string longName(100, 'n');
    // Here no name is as long as the one above, 90 letters against 100, but 400 of them make over
    // 36,000 characters, which must be refused as a whole.
    std::string tooLong = "[";
    for (int i = 0; i < 400; ++i)
        tooLong += " /" + std::string(90, 'a');
    tooLong += "]";
    struct Case {
        std::string encoding;
        bool made;
        // Null and empty are different results: an empty Differences array gives a text of length
        // 0, a missing one gives no text.
        const char* text;  // null: no text
        bool base;
    };
    const Case cases[] = {
        {"<< /Differences [0 /a /b 5 /c] >>", true, " a b 5 c", false},
        {"<< /Differences [24 /x] >>", true, " 24 x", false},
        {"<< /Differences [1 /a 1 /b] >>", true, " 1 a 1 b", false},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [] >>", true, "", true},
        {"<< /BaseEncoding /WinAnsiEncoding >>", true, nullptr, true},
        {"<< /Type /Encoding >>", false, nullptr, false},
        {"<< /Differences [0 (a)] >>", false, nullptr, false},
        {"<< /Differences [0 /" + longName + "] >>", false, nullptr, false},
        {"<< /Differences " + tooLong + " >>", false, nullptr, false},
        {"<< /Differences /a >>", false, nullptr, false},
    };
    for (const Case& c : cases) {
        PdfObjects objects;
        // The encoding is the first object added and so has number 2; the catalogue key E makes it
        // reachable.
        objects.catalog("/E @2");
        objects.add(c.encoding);
        PDDoc* holder = OpenDoc(objects.build());
        const TavObj encoding = TavDictGet(TavDocGetRoot(holder->tavDoc), Atom("E"));
        PDInsertEncodingRecord record{};
        // Asserted rather than expected, because the checks below read a record that is filled
        // only on success.
        ASSERT_EQ(PDInsertEncodingRecordMake(encoding, &record), c.made) << c.encoding.substr(0, 60);
        if (!c.made)
            continue;
        EXPECT_EQ(record.baseAtom, c.base ? Atom("WinAnsiEncoding") : kQSAtomNone);
        if (c.text) {
            ASSERT_NE(record.text, nullptr);
            // Compared by the record's own length, so the check does not lean on a terminating
            // zero.
            EXPECT_EQ(std::string(record.text, record.length), c.text);
        } else {
            EXPECT_EQ(record.text, nullptr);
        }
        PDInsertEncodingRecordFree(&record);
    }
}

TEST_F(InsertTest, DeepEqualityIsSymmetric)
{
    // Strings of 201 bytes that differ in the last one, so a comparison that looked at a leading
    // part only would wrongly call them equal.
    const std::string longA = std::string(200, 'x') + "a";
    const std::string longB = std::string(200, 'x') + "b";
    PdfObjects objects;
    // The values get numbers from 2 on, which the cases use: 4 to 6 are the arrays, 7 and 8 the
    // long strings, 11 and 12 the integer and the real. Numbers 13 and 14 name each other, so
    // comparing them must come to an end in spite of the cycle. Inserting a value here shifts the
    // numbers in the cases and in those two references.
    const std::vector<std::string> values = {
        "<< /A 1 >>", "<< /A 1 /B 2 >>", "[1 2 3]", "[1 2]", "[3 2 1]", "(" + longA + ")", "(" + longB + ")",
        "<< /X [1 << /Y /Z >>] >>", "<< /X [1 << /Y /Z >>] >>", "1", "1.0", "<< /Other @14 >>", "<< /Other @13 >>",
    };
    std::string names;
    for (const std::string& value : values) {
        const int n = objects.add(value);
        names += " /V" + std::to_string(n) + " @" + std::to_string(n);
    }
    // s1 and s2 agree in dictionary and bytes, s3 differs in its last byte and s4 in one more key,
    // so both parts of a stream have to be compared.
    const int s1 = objects.addStream("/K 1", "same bytes");
    const int s2 = objects.addStream("/K 1", "same bytes");
    const int s3 = objects.addStream("/K 1", "same bytez");
    const int s4 = objects.addStream("/K 1 /M 2", "same bytes");
    for (int s : {s1, s2, s3, s4})
        names += " /V" + std::to_string(s) + " @" + std::to_string(s);
    objects.catalog(names);
    PDDoc* doc = OpenDoc(objects.build());
    auto value = [&](int n) { return TavDictGet(TavDocGetRoot(doc->tavDoc), Atom(("V" + std::to_string(n)).c_str())); };
    struct Case {
        int a, b;
        bool equal;
    };
    // Numbers are equal only with the same type: 1 and 1.0 are not. The two nested dictionaries 9
    // and 10 are separate objects with equal contents and do match.
    const Case cases[] = {
        {2, 3, false}, {4, 5, false}, {4, 6, false}, {7, 8, false}, {9, 10, true},  {11, 12, false},
        {2, 2, true},  {s1, s2, true}, {s1, s3, false}, {s1, s4, false}, {13, 14, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PDInsertObjEqual(value(c.a), value(c.b)) != 0, c.equal) << c.a << " " << c.b;
        // The swapped order catches a comparison that walks one side only: << /A 1 >> is contained
        // in << /A 1 /B 2 >>, but not the other way round.
        EXPECT_EQ(PDInsertObjEqual(value(c.b), value(c.a)) != 0, c.equal) << c.b << " " << c.a;
    }
}

// Takes a document through insertion, writing and reading again. The same file is opened twice, as
// target and as source, so pages 2 and 3 repeat pages 0 and 1 and the index modulo 2 tells what
// each must show.
TEST_F(InsertTest, SavedDocumentsReadBackWithEveryPage)
{
    const std::string targetFile = Document({{{Font("Courier", "")}, "/Resources << /Font << /F1 @+0 >> >>"},
                                             {{Font("Symbol", "")}, "/Resources << /Font << /F1 @+0 >> >> /Rotate 90"}});
    PDDoc* target = OpenDoc(targetFile);
    PDDoc* source = OpenDoc(targetFile);
    ASSERT_EQ(PdfInsertPages(target, source, 0, 1), 2);
    const std::string saved = PdfWriteClassic(target);
    PDDoc* back = OpenDoc(saved);
    ASSERT_EQ(PDDocGetNumPages(back), 4);
    for (int32_t i = 0; i < 4; ++i) {
        PDPage* page = PDDocAcquirePage(back, i);
        // Page 2 reads 0 since the driver writes a Rotate where the source has none; page 3 brings
        // its 90 along.
        EXPECT_EQ(PDPageGetRotate(page), i % 2 ? 90 : 0) << i;
        const TavObj contents = TavDictGet(PDPageGetTavObj(page), Atom("Contents"));
        EXPECT_EQ(ReadStream(contents, kTavStreamDecoded),
                  "BT /F1 12 Tf (page " + std::to_string(i % 2) + ") Tj ET")
            << i;
        PDPageRelease(page);
    }
    // The inserted pages share the target's fonts: one font object per name.
    EXPECT_TRUE(TavObjEqual(PageFont(back, 2), PageFont(back, 0)));
    EXPECT_TRUE(TavObjEqual(PageFont(back, 3), PageFont(back, 1)));
    // Written without repair: the cross-reference table is right.
    EXPECT_EQ(TavDocWasRepaired(back->tavDoc), 0);
}

}  // namespace
