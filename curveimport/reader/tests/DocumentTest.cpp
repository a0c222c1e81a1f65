// The document reader over files that PdfBuilder lays out: cross-reference
// sections, objects, the page tree with inheritance, boxes and Rotate, and
// the content run with its progress.
#include <string>
#include <utility>
#include <vector>

#include "curveimport/reader/tests/ReaderFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using DocumentTest = ReaderTest;

// Opens file and runs body with the document; answers the import error.
template <class Body>
int32_t WithDocument(const std::string& file, Body&& body, int32_t headerOffset = 0)
{
    // The input is a local of this frame and the host holds it through a pointer, so it has to be
    // installed before OpenDocument reads and taken out again before the function returns.
    MemoryInput input(file);
    input.Install(headerOffset);
    ImportDocument* document = nullptr;
    // The assignment sits inside the run: when OpenDocument raises, body is skipped, document
    // stays null and code carries the error. An error raised by body comes out in the same way, so
    // callers can't tell from the code alone which of the two failed.
    const int32_t code = ImportRun([&] {
        document = OpenDocument();
        body(document);
    });
    // The cleanup has a run of its own because the first one may have ended anywhere. Operands
    // left by a failing body go first, then the document, which is still null if opening failed.
    // An error here fails the test but does not replace code.
    EXPECT_EQ(ImportRun([&] {
        DropAndFreeStack();
        CloseDocument(document);
    }), 0);
    // Without this the host would keep a pointer to the local input after it is gone.
    gImportHost.input = nullptr;
    return code;
}

int32_t Open(const std::string& file, int32_t headerOffset = 0)
{
    // The body is empty, so the code is that of opening alone: the end of the file, the sections
    // and the trailer.
    return WithDocument(file, [](ImportDocument*) {}, headerOffset);
}

// The header and a comment long enough that every file passes the reader's
// 256-byte minimum.
const std::string kHead = "%PDF-1.4\n%{junk 256}\n";

// A catalog, then the page tree of the given kids and pages (object 2 on).
std::string Pages(const std::vector<std::string>& bodies, const std::string& trailer = "/Root 1 0 R")
{
    // The catalog takes number 1, so bodies[0] is object 2 and bodies[1] is what "3 0 R" names in
    // the callers' texts.
    std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>"};
    all.insert(all.end(), bodies.begin(), bodies.end());
    std::string tmpl = kHead;
    for (size_t i = 0; i < all.size(); ++i)
        tmpl += "{obj " + std::to_string(i + 1) + "}\n" + all[i] + "\nendobj\n";
    // Size is one more than the highest object number: two bodies make three objects, "{xref 0-3}"
    // and "/Size 4". A caller that passes its own trailer replaces the default, so it has to
    // repeat Root.
    tmpl += "{xref 0-" + std::to_string(all.size()) + "}trailer\n<< /Size " + std::to_string(all.size() + 1) + " " +
            trailer + " >>\nstartxref\n{off xref}\n%%EOF\n";
    PdfBuilder builder;
    return builder.build(tmpl);
}

TEST_F(DocumentTest, OpensAndCountsThroughTheLastSection)
{
    // One catalog, one node and one page; Count agrees with the kids, so the same file also serves
    // as the valid one for the damaged endings below.
    const std::string file = Pages({"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] >>"});
    int32_t count = 0;
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) { count = CountPages(d); }), 0);
    EXPECT_EQ(count, 1);

    // The offset is the last number of the file: digits after the end
    // comment are taken instead of startxref's.
    EXPECT_EQ(Open(file + "7\n"), kImportErrSyntax);
    EXPECT_EQ(Open(file.substr(0, file.rfind("startxref")) + "startxref\nnone\n%%EOF\n"), kImportErrSyntax);
    // These three blank files hold the length limit from both sides: 255 bytes are refused as too
    // short, while 256 and 300 pass that check and fail because no offset is found at their end.
    EXPECT_EQ(Open(std::string(255, ' ')), kImportErrShortData);
    EXPECT_EQ(Open(std::string(300, ' ')), kImportErrSyntax);
    EXPECT_EQ(Open(std::string(256, ' ')), kImportErrSyntax);
    EXPECT_EQ(Open(Pages({"<< /Count 1 >>"}, "/Root 1 0 R /Encrypt << >>")), kImportErrEncrypted);
    EXPECT_EQ(Open(Pages({"<< /Count 1 >>"}, "/Root 1 0 R /Prev /x")), kImportErrType);
    // The code covers opening and counting together, as the body calls CountPages on a Count that
    // is a string.
    EXPECT_EQ(WithDocument(Pages({"<< /Count (1) >>"}), [](ImportDocument* d) { CountPages(d); }), kImportErrType);
    // A cancel request stops the reading.
    gImportHost.cancel = [] { return Boolean(1); };
    // The same file opened without an error at the top of the test, so the code comes from the
    // request. This stands last because cancel remains set in the host and would stop a later open
    // as well.
    EXPECT_EQ(Open(file), kImportErrUserStop);
}

TEST_F(DocumentTest, NewestSectionWinsAndPrevLoopsEnd)
{
    PdfBuilder builder;
    // The last startxref leads to xref2, which lists just object 5 at new. Its Prev is xref3,
    // which lists 5 at old along with 1 and 2, and whose Prev is xref2 again. Reading has to
    // follow the first Prev, keep the entry it already has for 5, and stop on coming back to
    // xref2. The section at the top is on neither path.
    const std::string file = builder.build(
        kHead + "{obj 1}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "{obj 2}\n<< /Count 1 >>\nendobj\n"
        "{mark old}5 0 obj\n(old)\nendobj\n"
        "xref\n0 1\n0000000000 65535 f\r\n5 1\n{off10 old} 00000 n\r\n"
        "{mark xref1}1 2\n{off10 1} 00000 n\r\n{off10 2} 00000 n\r\n"
        "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n"
        "{mark new}5 0 obj\n(new)\nendobj\n"
        "{mark xref2}xref\n5 1\n{off10 new} 00000 n\r\n"
        "trailer\n<< /Size 6 /Root 1 0 R /Prev {off xref3} >>\nstartxref\n0\n%%EOF\n"
        "{mark xref3}xref\n0 1\n0000000000 65535 f\r\n5 1\n{off10 old} 00000 n\r\n"
        "1 2\n{off10 1} 00000 n\r\n{off10 2} 00000 n\r\n"
        "trailer\n<< /Size 6 /Root 1 0 R /Prev {off xref2} >>\n"
        "startxref\n{off xref2}\n%%EOF\n");
    std::string five;
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
        // The table's offset decides which of the two "5 0 obj" is read, so the text shows which
        // section won. The cell belongs to the caller here: its text is copied into five before it
        // is freed.
        ImportCell ref = ReadObjectAt(d, 5, 0, FindObject(d, 5)->offset);
        five = CellText(ref);
        FreeCell(ref);
        // Objects 1 and 2 are listed in xref3 and not in xref2, so a count of 1 shows that Prev
        // was followed.
        EXPECT_EQ(CountPages(d), 1);
    }), 0);
    EXPECT_EQ(five, "new");
}

TEST_F(DocumentTest, SectionEntriesInEveryLayoutGiveOneTable)
{
    // Two subsections of 120 and 80 entries, every fifth free: laid out
    // in the usual 20-byte form, with other white space, in short numbers,
    // with comments between the tokens and mixed entry by entry, they are
    // one table (a 1024-byte token buffer ends inside some entries).
    struct Entry {
        // For an entry not in use, offset and generation are still written to the file, but the
        // object must not be found afterwards.
        int32_t number, offset, generation;
        bool inUse;
    };
    std::vector<Entry> entries;
    // The first 120 entries are objects 0 to 119. Entry 120 becomes 180 + 120 = 300 and entry 199
    // becomes 379, which is why Size is 380. With i % 5 == 0 free, 40 of the 200 are not in use.
    for (int32_t i = 0; i < 200; ++i)
        entries.push_back({i < 120 ? i : 180 + i, 1000 + 7 * i, i % 3, i % 5 != 0});
    auto entryText = [](const Entry& e, int layout) {
        char text[64];
        const char kind = e.inUse ? 'n' : 'f';
        switch (layout) {
        // Ten digits, a space, five digits, a space, the letter and two end-of-line bytes make the
        // usual 20 bytes. The next layout has the same length with a space and a line feed at the
        // end.
        case 0: snprintf(text, sizeof text, "%010d %05d %c\r\n", e.offset, e.generation, kind); break;
        case 1: snprintf(text, sizeof text, "%010d %05d %c \n", e.offset, e.generation, kind); break;
        // No padding and other white space: entry 1 becomes "1007", a tab, "1", two spaces and
        // "n", so its length gives no hint of where the next entry starts.
        case 2: snprintf(text, sizeof text, "%d\t%d  %c\n", e.offset, e.generation, kind); break;
        // The doubled percent signs print as one, which starts a PDF comment up to the end of the
        // line. The generation therefore stands on the next line, and the second comment touches
        // the letter without a space.
        default: snprintf(text, sizeof text, "%010d %%a\n%05d %c%%b\r\n", e.offset, e.generation, kind); break;
        }
        return std::string(text);
    };
    // Layouts 0 to 3 use one form for the whole section; layout 4 gives entry i the form i % 4, so
    // the form changes from one entry to the next.
    for (int layout = 0; layout < 5; ++layout) {
        std::string section = "xref\n0 120\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            // The second subsection's header must come right before entry 120, whose object number
            // is 300.
            if (i == 120)
                section += "300 80\n";
            section += entryText(entries[i], layout < 4 ? layout : static_cast<int>(i % 4));
        }
        PdfBuilder builder;
        const std::string file = builder.build(kHead + "{mark xref}" + section +
                                               "trailer\n<< /Size 380 >>\nstartxref\n{off xref}\n%%EOF\n");
        EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
            // The table holds the 160 entries in use and none of the 40 free ones.
            EXPECT_EQ(d->objects.count, 160);
            for (const Entry& e : entries) {
                const ImportObjectEntry* found = FindObject(d, e.number);
                // A failed ASSERT returns from this lambda and not from the test, so WithDocument
                // still closes the document.
                ASSERT_EQ(found != nullptr, e.inUse) << "layout " << layout << ", object " << e.number;
                if (found) {
                    EXPECT_EQ(found->offset, e.offset);
                    EXPECT_EQ(found->generation, e.generation);
                }
            }
        }), 0) << "layout " << layout;

        // A subsection promising more entries than it holds leaves its
        // header before trailer; one holding more leaves an entry without one.
        const std::pair<const char*, int32_t> wrongCounts[] = {{"0 121", kImportErrSyntax},
                                                               {"0 119", kImportErrUnderflow}};
        for (const auto& [count, code] : wrongCounts) {
            std::string wrong = section;
            // The first "0 120" in the section is the header right after "xref", ahead of all
            // entries. The replacement is just as long, so nothing else in the section moves.
            wrong.replace(wrong.find("0 120"), 5, count);
            PdfBuilder wrongBuilder;
            EXPECT_EQ(Open(wrongBuilder.build(kHead + "{mark xref}" + wrong +
                                              "trailer\n<< /Size 380 >>\nstartxref\n{off xref}\n%%EOF\n")),
                      code) << "layout " << layout << ", " << count;
        }
    }

    // Digit runs too long for an offset go to the token path whole; their
    // value is never summed past what 64 bits hold (the sanitizers judge).
    std::string longRun = "xref\n0 2\n0000000000 65535 f\n" + std::string(40, '9') + " 00000 n\n";
    PdfBuilder longBuilder;
    Open(longBuilder.build(kHead + "{mark xref}" + longRun + "trailer\n<< /Size 2 >>\nstartxref\n{off xref}\n%%EOF\n"));
}

TEST_F(DocumentTest, ObjectsReadByNumberAndChecked)
{
    PdfBuilder builder;
    // The entries for 5 and 6 both carry the offset of mark 5, where "6 0 obj" stands: right for 6
    // and wrong for 5. Objects 3 and 4 are free. Object 7 ends its stream keyword with a line
    // feed, object 9 with a carriage return and a line feed.
    const std::string file = builder.build(
        kHead + "{obj 1}\n<< /Type /Catalog /Pages 2 0 R /Six 6 0 R /Seven 7 0 R /Eight 8 0 R /Nine 9 0 R >>\nendobj\n"
        "{obj 2}\n<< /Count 1 >>\nendobj\n"
        "{mark 5}6 0 obj\n1\nendobj\n"
        "{obj 7}\n<< /Length 7 0 R >>\nstream\nabc\nendstream\nendobj\n"
        "{obj 8}\nendobj\n"
        "{obj 9}\n<< /Length 3 >>\nstream\r\nxyz\nendstream\nendobj\n"
        "{mark xref}xref\n0 10\n0000000000 65535 f\r\n{off10 1} 00000 n\r\n{off10 2} 00000 n\r\n"
        "0000000000 65535 f\r\n0000000000 65535 f\r\n{off10 5} 00000 n\r\n{off10 5} 00000 n\r\n"
        "{off10 7} 00000 n\r\n{off10 8} 00000 n\r\n{off10 9} 00000 n\r\n"
        "trailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    struct Case {
        const char* key;
        int32_t code;
    } cases[] = {
        {"Six", 0},                   // listed as 6 and found there
        {"Seven", kImportErrSyntax},  // its Length is itself
        {"Eight", kImportErrSyntax},  // no object between obj and endobj
        {"Nine", 0},
    };
    for (const Case& c : cases) {
        // Each key gets a newly opened document, so an error or operands left by one case can't
        // reach the next.
        EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
            PushCell(BorrowCell(d->trailer));
            // The lookups chain over the stack: the trailer is on top, Root's value takes over as
            // the dictionary for the next lookup, and that one follows the key's reference to the
            // object under test.
            DictGetResolved("Root");
            DictGetResolved(c.key);
        }), c.code) << c.key;
    }
    // Object 5's entry leads to "6 0 obj".
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
        // An operand is already on the stack when ReadObjectAt raises, so the cleanup in
        // WithDocument runs with something that may still have to be dropped.
        PushCell(MakeText(kCellName, "x"));
        ReadObjectAt(d, 5, 0, FindObject(d, 5)->offset);
    }), kImportErrSyntax);
    // A number the table does not hold.
    EXPECT_EQ(WithDocument(file, [&](ImportDocument*) { ParseText("40 0 R"); }), 0);
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
        PushCell(BorrowCell(d->trailer));
        DictGetResolved("Root");
        DictGetResolved("Nine");
        int32_t length = 0;
        ImportCell stream = StackCell(0);
        EXPECT_EQ(CellKind(stream), kCellStream);
        // The difference of these two cells is the length of the data. "xyz" gives 3, so the two
        // end-of-line bytes after the stream keyword are not counted.
        length = stream.cells[2].value - stream.cells[1].value;
        EXPECT_EQ(length, 3);
        // The number and the generation go on the stack in the order of "40 0 R". The table ends
        // at 9, and as the steps before this succeed, the expected underflow belongs to resolving
        // 40.
        PushInteger(40);
        PushInteger(0);
        BuildReference();
        OpResolve();
    }), kImportErrUnderflow);
}

TEST_F(DocumentTest, PagesInheritTheirAttributes)
{
    // Pages are numbered depth first. Object 2 has the kids 3 and 4, but 3 is a node with the kids
    // 5 and 6, so page 1 is object 5, page 2 is object 6 and page 3 is object 4.
    const std::string file = Pages({
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /Rotate 90 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 100] /Resources << /F 1 >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [1 2 3 4] /Rotate -270 /CropBox [0 0 5.5 6] >>",
        "<< /Type /Page /Parent 3 0 R /Rotate 0 >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 8 9] >>",
    });
    struct Case {
        int32_t page;
        // The boxes are in 16.16 fixed point and ordered left, top, right, bottom, whereas the PDF
        // array gives left, bottom, right, top: [1 2 3 4] is expected as 1, 4, 3, 2. The 5.5 of
        // the CropBox becomes 0x58000.
        FixedBox media;
        // All zeros stand for a page without a CropBox; PageBox does not put the MediaBox in its
        // place.
        FixedBox crop;
        // Page 1 has its own Rotate of 0, which wins over the 90 in object 2. Page 2 gets that 90
        // through object 3, which has none. Page 3 keeps its -270 with the sign and is not turned
        // into 90.
        int32_t rotate;
    } cases[] = {
        {1, {0, 100 << 16, 200 << 16, 0}, {0, 0, 0, 0}, 0},
        {2, {0, 9 << 16, 8 << 16, 0}, {0, 0, 0, 0}, 90 << 16},
        {3, {1 << 16, 4 << 16, 3 << 16, 2 << 16}, {0, 6 << 16, 0x58000, 0}, -(270 << 16)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
            EXPECT_EQ(CountPages(d), 3);
            SelectPage(d, c.page);
            const FixedBox media = PageBox(d, kPageMediaBox), crop = PageBox(d, kPageCropBox);
            EXPECT_EQ(std::vector<int32_t>({media.left, media.top, media.right, media.bottom}),
                      std::vector<int32_t>({c.media.left, c.media.top, c.media.right, c.media.bottom})) << c.page;
            EXPECT_EQ(std::vector<int32_t>({crop.left, crop.top, crop.right, crop.bottom}),
                      std::vector<int32_t>({c.crop.left, c.crop.top, c.crop.right, c.crop.bottom})) << c.page;
            EXPECT_EQ(PageRotate(d), c.rotate) << c.page;
            // Pages 1 and 2 find their Resources in object 3. Page 3 hangs directly below object
            // 2, so there is none on its way up.
            if (c.page < 3) {
                EXPECT_EQ(CellKind(PageResources(d)), kCellDictionary);
            } else {
                // The inner run catches the error, so the body goes on to check the stack instead
                // of ending here.
                EXPECT_EQ(ImportRun([&] { PageResources(d); }), kImportErrSyntax);
            }
            // Neither the lookups nor the failed search for Resources on page 3 may leave an
            // operand behind.
            EXPECT_EQ(StackDepth(), 0);
        }), 0) << c.page;
    }
    // Page numbers run from 1 to 3 here; one past the end and zero give the same error.
    EXPECT_EQ(WithDocument(file, [](ImportDocument* d) { SelectPage(d, 4); }), kImportErrUnderflow);
    EXPECT_EQ(WithDocument(file, [](ImportDocument* d) { SelectPage(d, 0); }), kImportErrUnderflow);
}

TEST_F(DocumentTest, BadPageTreesAndAttributesEnd)
{
    struct Case {
        const char* name;
        std::vector<std::string> bodies;
        // The page asked for matters in "Count above its kids": page 2 is within the Count of 5,
        // but the tree has a single page, so the walk runs out of kids. Where a kid is its own
        // ancestor the descent goes from 2 to 3 and back to 2, and has to end with an error
        // instead of going on.
        int32_t page;
        int32_t code;
    } cases[] = {
        {"no MediaBox", {"<< /Kids [3 0 R] /Count 1 >>", "<< /Parent 2 0 R >>"}, 1, kImportErrSyntax},
        {"indirect MediaBox", {"<< /Kids [3 0 R] /Count 1 >>", "<< /MediaBox 4 0 R >>", "[0 0 1 1]"}, 1, kImportErrType},
        {"Rotate 45", {"<< /Kids [3 0 R] /Count 1 >>", "<< /MediaBox [0 0 1 1] /Rotate 45 >>"}, 1, kImportErrRange},
        {"Rotate real", {"<< /Kids [3 0 R] /Count 1 >>", "<< /MediaBox [0 0 1 1] /Rotate 90.0 >>"}, 1, kImportErrType},
        {"short box", {"<< /Kids [3 0 R] /Count 1 >>", "<< /MediaBox [0 0 1] >>"}, 1, kImportErrType},
        {"Kids a name", {"<< /Kids /No /Count 1 >>"}, 1, kImportErrType},
        {"Count above its kids", {"<< /Kids [3 0 R] /Count 5 >>", "<< /MediaBox [0 0 1 1] >>"}, 2, kImportErrUnderflow},
        {"a kid is its ancestor", {"<< /Kids [3 0 R] /Count 5 >>", "<< /Kids [2 0 R] /Count 5 >>"}, 1, kImportErrOverflow},
        {"Parent loop", {"<< /Kids [3 0 R] /Count 1 >>", "<< /Parent 4 0 R >>", "<< /Parent 4 0 R >>"}, 1, kImportErrSyntax},
    };
    for (const Case& c : cases) {
        // The calls run in this order and the first error ends the body. Cases about Rotate
        // therefore need a good MediaBox to get that far, and a missing MediaBox is noticed before
        // Rotate is read. In "Parent loop" it is the search for the MediaBox that goes round in
        // object 4.
        EXPECT_EQ(WithDocument(Pages(c.bodies), [&](ImportDocument* d) {
            SelectPage(d, c.page);
            PageBox(d, kPageMediaBox);
            PageRotate(d);
        }), c.code) << c.name;
    }
}

TEST_F(DocumentTest, HeaderOffsetShiftsEveryOffset)
{
    // The junk before the origin mark is 9 bytes long, which is the header offset passed below;
    // the offsets written in the file count from the mark.
    PdfBuilder builder;
    const std::string file = builder.build(
        "junk junk{origin}" + kHead + "{obj 1}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "{obj 2}\n<< /Count 4 >>\nendobj\n{xref 0-2}trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    int32_t count = 0;
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) { count = CountPages(d); }, 9), 0);
    // Object 2 has no Kids at all, so CountPages takes the number from Count without walking the
    // tree.
    EXPECT_EQ(count, 4);
    // Without the offset the reader looks 9 bytes too early. Which error that gives depends on the
    // bytes it meets there, so the test asks just for a failure.
    EXPECT_NE(Open(file, 0), 0);
}

// The progress callback captures nothing, so it leaves its reports in a global; the test clears it
// before each part it measures.
std::vector<std::pair<int32_t, int32_t>> gProgress;

TEST_F(DocumentTest, ContentStreamsRunWithRisingProgress)
{
    // 300 groups of ten bytes, each two numbers and x, which is no PDF operator. Its operands must
    // still be gone when the run ends with an empty stack.
    std::string big(3000, ' ');
    for (size_t i = 0; i < big.size(); i += 10)
        big.replace(i, 5, "1 2 x");
    PdfBuilder builder;
    // 149 groups of four operands, a string, a number, an array and a hex string, with no operator
    // among them. They pile up over the whole second stream until the third one brings an x.
    std::string other(3000, ' ');
    for (size_t i = 0; i + 20 < other.size(); i += 20)
        other.replace(i, 16, "(one) 2 [3] <34>");
    builder.blob("a", big).blob("b", other).blob("c", big);
    const std::string file = builder.build(
        kHead + "{obj 1}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "{obj 2}\n<< /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "{obj 3}\n<< /Parent 2 0 R /MediaBox [0 0 1 1] /Contents [4 0 R 5 0 R 6 0 R] >>\nendobj\n"
        "{obj 4}\n<< /Length {blen a} >>\nstream\n{blob a}\nendstream\nendobj\n"
        "{obj 5}\n<< /Length {blen b} >>\nstream\n{blob b}\nendstream\nendobj\n"
        "{obj 6}\n<< /Length {blen c} >>\nstream\n{blob c}\nendstream\nendobj\n"
        "{xref 0-6}trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    gImportHost.progress = [](int32 done, int32 total) { gProgress.push_back({done, total}); };
    gProgress.clear();
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
        // Cleared again after opening, so reports made while the document was opened are not
        // counted with those of the content.
        gProgress.clear();
        SelectPage(d, 1);
        RunPageContent(d, ImportIdentity());
        EXPECT_EQ(StackDepth(), 0);
    }), 0);
    // Reported as the window moves, a buffer's worth at a time: once per
    // stream here, then the whole.
    ASSERT_EQ(gProgress.size(), 4u);
    const int32_t total = gProgress.back().second;
    // The total is the sum of the three stream lengths, so progress runs over the whole page and
    // doesn't start again with each stream.
    EXPECT_EQ(total, 3000 * 3);
    EXPECT_EQ(gProgress.back(), std::make_pair(total, total));
    // The last report is left out, since it was compared with the total above. This leaves the
    // reports of the second and third streams, each of which must lie beyond the one before.
    for (size_t i = 1; i + 1 < gProgress.size(); ++i) {
        EXPECT_GT(gProgress[i].first, gProgress[i - 1].first) << i;
        EXPECT_EQ(gProgress[i].second, total);
    }
    // More than 6000 of 9000 bytes, so this report was made inside the third stream.
    EXPECT_GT(gProgress[gProgress.size() - 2].first, 2 * total / 3);

    // NoProgress: none reported.
    gProgress.clear();
    // The callback is still installed, so an empty list is the flag's doing. This time the list is
    // cleared before WithDocument, and opening must stay silent too.
    gImportHost.noProgress = true;
    EXPECT_EQ(WithDocument(file, [&](ImportDocument* d) {
        SelectPage(d, 1);
        RunPageContent(d, ImportIdentity());
    }), 0);
    EXPECT_TRUE(gProgress.empty());
}

}  // namespace
