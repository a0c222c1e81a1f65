// Documents and pages through the library's own entry: files laid out by
// the test kit, opened from the memory file system, every block and file
// accounted for at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflib/core/QSNotify.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/PDInsert.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/Stubs.h"
#include "pdflib/document/words/PDWordFinder.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Generated PDFs are opened and the tests check what comes back: result codes, flags, permissions,
// page geometry, the walk through the page tree and the reuse of page records. PdfObjects builds
// the bytes, the fixture's Open turns them into a PDDoc, and PDDocAcquirePage hands out PDPage
// records that go back through PDPageRelease before PDDocClose drops the document's reference.
// Library errors are raised, so calls expected to fail run inside Raised, which returns the code,
// or 0 when nothing was raised. Where memory is made to fail, the allocation count is compared
// with one taken beforehand.
constexpr QSErrorCode kBadParm = 0x40000003;
constexpr QSErrorCode kBadUnlock = 0x40000005;

// The pages sit directly under one root node, each with the same pageKeys added to its dictionary.
// With n = 0 the root has no kids, which the refusal table uses.
std::string Pages(int n, const std::string& version = "1.4", const std::string& pageKeys = "")
{
    PdfObjects objects;
    std::vector<PdfPageNode> kids;
    for (int i = 0; i < n; ++i)
        kids.push_back(PdfPageNode::Page(pageKeys));
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    return objects.build(version);
}

// A file whose root claims `count` pages over one page object.
std::string Claiming(const std::string& count)
{
    PdfObjects objects;
    PdfPageNode root = PdfPageNode::Node({PdfPageNode::Page()});
    // The text replaces the count the builder would work out; being a string, it can also carry a
    // negative value such as -4.
    root.count = count;
    PdfAddPageTree(&objects, root);
    return objects.build();
}

class PDDocTest : public objtest::LibraryTest {};

TEST_F(PDDocTest, OnePathOpenedTwiceIsOneDocument)
{
    // The lambda copies the text into a byte vector, because the memory file system stores uint8_t
    // data.
    QSMemFileSysPut("a.pdf", [] {
        const std::string bytes = Pages(2);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }());
    PDDoc* first = OpenNamed("a.pdf");
    // The second open by the same name must find the document already open: the same pointer,
    // refCount 2, and still one entry in the open list.
    PDDoc* second = OpenNamed("a.pdf");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->refCount, 2);
    EXPECT_EQ(PDDocOpenList()->count, 1u);
    PDDocClose(first);
    // After the first of two closes the document must still be valid, so this call must not raise.
    PDDocValidate(first);
    EXPECT_EQ(first->refCount, 1);
    PDDocClose(second);
    // The last close ended the document, so the old pointer must now be refused, and the file
    // handle behind it must be closed as well.
    EXPECT_EQ(Raised([&] { PDDocValidate(first); }), kBadParm);
    EXPECT_EQ(QSMemFileSysOpenHandles(), 0u);
    PDDocClose(nullptr);  // a failed creation reaches it
}

TEST_F(PDDocTest, OpensAndRefusals)
{
    PdfObjects badRoot;
    // Object 1 is the catalog here, so the trailer's Root now leads to an integer.
    badRoot.set(1, "42");
    PdfObjects encrypted;
    PdfAddPageTree(&encrypted, PdfPageNode::Node({PdfPageNode::Page()}));
    // The 64 hex digits of O and U make strings of 32 bytes each.
    const int encrypt = encrypted.add("<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, '0') + "> /U <" +
                                      std::string(64, 'F') + "> /P -4 >>");
    encrypted.trailer("/Encrypt @" + std::to_string(encrypt) + " /ID [<0102> <0102>]");
    // The same dictionary direct in the trailer, which the open must keep.
    PdfObjects directlyEncrypted;
    PdfAddPageTree(&directlyEncrypted, PdfPageNode::Node({PdfPageNode::Page()}));
    // body() returns the dictionary's text, so here it is written into the trailer itself, where
    // the case above has a reference to an object.
    directlyEncrypted.trailer("/Encrypt " + encrypted.body(encrypt) + " /ID [<0102> <0102>]");
    std::string damaged = Pages(1);
    // The 10 skips "startxref" and its newline. Three characters are overwritten by three, so the
    // file keeps its length and only the recorded offset goes wrong.
    damaged.replace(damaged.find("startxref\n") + 10, 3, "999");
    // A positive Count within the limit is taken at its word: 32000 over a single page object
    // opens as 32000 pages, and 32001 is refused. Zero and negative counts are replaced by a real
    // count, which gives 1 for the same tree.
    const struct Case {
        const char* name;
        std::string file;
        uint16_t allowRepair;
        QSErrorCode code;
        int32_t pages;
    } cases[] = {
        {"32,000 pages", Claiming("32000"), 1, 0, 32000},
        {"32,001 pages", Claiming("32001"), 1, 0x40030014, 0},
        {"no pages", Pages(0), 1, 0x4003003E, 0},
        {"Root not a dictionary", badRoot.build(), 1, 0x20030003, 0},
        {"encrypted", encrypted.build(), 1, 0x40030027, 0},
        {"encrypted, dictionary in the trailer", directlyEncrypted.build(), 1, 0x40030027, 0},
        {"damaged, repair off", damaged, 0, 0x4003001D, 0},
        {"damaged, repaired", damaged, 1, 0, 1},
        {"negative Count is recounted", Claiming("-4"), 1, 0, 1},
        {"Count 0 is recounted", Claiming("0"), 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSErrorCode code = 0;
        PDDoc* doc = Open(c.file, &code, "f.pdf", c.allowRepair);
        EXPECT_EQ(code, c.code) << std::hex << code;
        if (c.code) {
            EXPECT_EQ(doc, nullptr);
            // A refused open must take the document off the open list and bring the open file
            // count back to the fixture's starting value.
            EXPECT_EQ(PDDocOpenList()->count, 0u);
            EXPECT_EQ(QSFileOpenCount(), filesOpen_);
            continue;
        }
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(PDDocGetNumPages(doc), c.pages);
        // A document is dirty after opening if it was repaired or its pages were recounted, since
        // a recount writes into the tree. The recounted cases are recognised by the word in their
        // name, so renaming one changes what is expected here.
        EXPECT_EQ(TavDocIsDirty(doc->tavDoc) != 0, TavDocWasRepaired(doc->tavDoc) || std::string(c.name).find("recounted") != std::string::npos);
        PDDocClose(doc);
    }
}

TEST_F(PDDocTest, VersionFlagsAndPermissions)
{
    // The version picks one flag bit, or none for 1.2. Version 2.0 also loses the permission bits
    // in 0x68, which leaves 0xFFFF7F97; the other versions listed keep 0xFFFF7FFF.
    const struct Case {
        const char* version;
        uint32_t flags;
        uint32_t permissions;
    } cases[] = {
        {"2.0", 0x20, 0xFFFF7FFF & ~0x68u},
        {"1.3", 0x40, 0xFFFF7FFF},
        {"1.2", 0x00, 0xFFFF7FFF},
        {"1.1", 0x80, 0xFFFF7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        PDDoc* doc = Open(Pages(1, c.version));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->flags, c.flags);
        EXPECT_EQ(PDDocGetPermissions(doc), c.permissions);
        EXPECT_EQ(PDDocGetPermissions(doc) & 0x68u, c.flags == 0x20 ? 0u : 0x68u);
        // Working out the flags and permissions must not mark the document as changed.
        EXPECT_FALSE(TavDocIsDirty(doc->tavDoc));
        PDDocClose(doc);
    }
}

TEST_F(PDDocTest, TooLittleMemoryAfterPurging)
{
    // One below the limit is refused and exactly 120000 is accepted, which pins the comparison at
    // its edge.
    memory_->avail = 119999;
    QSErrorCode code = 0;
    EXPECT_EQ(Open(Pages(1), &code), nullptr);
    EXPECT_EQ(code, 0x40030025u);
    memory_->avail = 120000;
    PDDoc* doc = Open(Pages(1), &code);
    // code still held the first open's failure, so a zero here also shows that a successful open
    // writes it.
    EXPECT_EQ(code, 0u);
    PDDocClose(doc);
}

TEST_F(PDDocTest, EveryRefusedAllocationLeavesNothingBehind)
{
    const std::string file = Pages(3);
    // A first open makes the lasting tables (the open files').
    PDDocClose(Open(file));
    const uint32_t held = memory_->allocations - memory_->frees;
    // n moves the point of failure one allocation further on each round, until an open gets
    // through without an error. That way the failure lands on the successive steps of opening.
    for (int32_t n = 0;; ++n) {
        memory_->FailAfter(n);
        QSErrorCode code = 0;
        PDDoc* doc = Open(file, &code);
        // Failures are switched off before the checks, so that closing the document and the test's
        // own work are not refused memory.
        memory_->FailAfter(-1);
        if (!code) {
            EXPECT_EQ(PDDocGetNumPages(doc), 3);
            PDDocClose(doc);
            break;
        }
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(PDDocOpenList()->count, 0u) << n << " " << std::hex << code;
        EXPECT_EQ(QSFileOpenCount(), filesOpen_) << n;
        EXPECT_EQ(memory_->allocations - memory_->frees, held) << n;
        // Ends the test if opening keeps failing, since the loop has no other limit.
        ASSERT_LT(n, 5000);
    }
}

TEST_F(PDDocTest, WarningsFlagsAndTheStandIns)
{
    PDStubReset();
    PDDoc* doc = PDDocNew(0);
    ASSERT_NE(doc->wordFinder, nullptr);
    EXPECT_EQ(doc->wordFinder->doc, doc);
    EXPECT_EQ(doc->wordFinder->creationFlags, 14u);
    const char* texts[] = {"one", nullptr, "three", "four"};
    for (uint32_t i = 0; i < 4; ++i)
        PDDocAddWarning(doc, 0x40030000u + i, texts[i]);
    // Four warnings were added and the fourth was dropped without an error. The second shows that
    // a warning may come without text and is stored with a null pointer.
    ASSERT_EQ(doc->numWarnings, 3u);
    EXPECT_STREQ(doc->warnings[0].text, "one");
    EXPECT_EQ(doc->warnings[1].text, nullptr);
    EXPECT_EQ(doc->warnings[2].code, 0x40030002u);
    // With every bit requested, 0x30A is what sticks: 0x200, 0x100, 0x8 and 0x2. The version bits
    // 0x20, 0x40 and 0x80 cannot be set this way. Setting flags also marks the document dirty.
    PDDocSetFlags(doc, 0xFFFFFFFF);
    EXPECT_EQ(doc->flags, 0x30Au);
    EXPECT_TRUE(TavDocIsDirty(doc->tavDoc));
    EXPECT_EQ(doc->refCount, 1);
    // Dropping the last reference takes the count to zero without closing the document, and one
    // drop more raises. The reference is then added back so that PDDocClose has one to give up.
    PDDocDropRef(doc);
    EXPECT_EQ(Raised([&] { PDDocDropRef(doc); }), kBadUnlock);
    PDDocAddRef(doc);
    // A merge table with an entry: the close frees it (the memory count).
    PDDocMergeTableAddFont(doc, TavNewDict(doc->tavDoc, 1, 1));
    ASSERT_NE(doc->mergeTable, nullptr);
    // A custom encoding in the document's cache, with its code map and
    // character type: the close frees them (the memory count at the end).
    PDFontRec font{};
    font.resRec = doc->resRec;
    font.encodingIndex = 5;
    font.fontClass = 1;
    font.codeBytes = 1;
    font.fontName = font.cidSystem = kQSAtomNone;
    // Releasing the encoding straight away leaves it in the cache, so there is one entry for the
    // close to free.
    PDEncodingRelease(PDEncodingAcquire(&font));
    EXPECT_EQ(QSRecListCount(doc->resRec->customEncodings), 1u);
    EXPECT_EQ(doc->resRec->lastEncodingIndex, 5);
    PDDocClose(doc);
    EXPECT_EQ(PDStubCalls("PageResCachePurgeDoc"), 1u);
    // A creation that fails at any step, the word finder's last, is closed
    // again.
    const uint32_t held = memory_->allocations - memory_->frees;
    // The same walk as for opening a file, here over PDDocNew, which raises its error, so made
    // stays null on failure.
    for (int32_t n = 0;; ++n) {
        memory_->FailAfter(n);
        PDDoc* made = nullptr;
        const QSErrorCode code = Raised([&] { made = PDDocNew(0); });
        memory_->FailAfter(-1);
        if (!code) {
            PDDocClose(made);
            break;
        }
        EXPECT_EQ(PDDocOpenList()->count, 0u) << n;
        // At most, rather than exactly, the earlier number: a refused allocation can run the purge
        // procedures, which may free blocks that were counted in held.
        EXPECT_LE(memory_->allocations - memory_->frees, held) << n;
        ASSERT_LT(n, 500);
    }
}

void OnDocWillClose(void* document, void* clientData)
{
    // clientData is the vector given at registration; one entry is added per notification.
    static_cast<std::vector<void*>*>(clientData)->push_back(document);
}

TEST_F(PDDocTest, CloseNotifiesOnEveryCall)
{
    std::vector<void*> seen;
    QSNotifyRegister(kQSNotifyDocWillClose, nullptr, QSNotifyProcOf(OnDocWillClose), &seen);
    PDDoc* doc = Open(Pages(1));
    PDDocAddRef(doc);
    PDDocClose(doc);
    PDDocClose(doc);
    // With two references, the first close merely lowers the count, yet it notifies just as the
    // one that ends the document does.
    EXPECT_EQ(seen, (std::vector<void*>{doc, doc}));
    // The registration points at the local vector, so it must go before the test returns; a later
    // close would otherwise write to a dead object. The arguments repeat those of the
    // registration.
    QSNotifyUnregister(kQSNotifyDocWillClose, nullptr, QSNotifyProcOf(OnDocWillClose), &seen);
}

// ---- pages ----------------------------------------------------------------------------

struct Box {
    double left, bottom, right, top;
};

// Coordinates are 16.16 fixed point, so 65536 is one unit; the division is exact in a double, and
// the results can be compared with EXPECT_EQ.
Box Fixed(const QSFixedRect& r)
{
    return Box{r.left / 65536.0, r.bottom / 65536.0, r.right / 65536.0, r.top / 65536.0};
}

TEST_F(PDDocTest, PageAttributes)
{
    // Boxes are rounded to whole units (612.4 to 612, 791.6 to 792), and sides are held between 72
    // and 3240, which marks the page bad. The crop box is cut to the media box: [-50 -50 500 250]
    // within [0 0 200 300] gives [0 0 200 250]. Rotation is brought into one turn, so -90 becomes
    // 270 and 450 becomes 90. Boxes stay unrotated while width and height swap, even for 45, which
    // is kept as it is.
    const struct Case {
        const char* name;
        std::string pageKeys;
        std::string parentKeys;
        Box media, crop;
        int16_t rotate, width, height;
        bool bad;
    } cases[] = {
        {"defaults", "", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 0, 612, 792, false},
        {"fractions round", "/MediaBox [0 0 612.4 791.6]", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 0, 612, 792, false},
        {"inherited box and rotation", "", "/MediaBox [0 0 300 400] /Rotate 90", {0, 0, 300, 400}, {0, 0, 300, 400}, 90, 400, 300, false},
        {"crop cut to the media", "/MediaBox [0 0 200 300] /CropBox [-50 -50 500 250]", "", {0, 0, 200, 300}, {0, 0, 200, 250}, 0, 200, 250, false},
        {"too narrow and tall", "/MediaBox [0 0 50 5000]", "", {0, 0, 72, 3240}, {0, 0, 72, 3240}, 0, 72, 3240, true},
        {"clamped and rotated", "/MediaBox [0 0 50 5000] /Rotate 90", "", {0, 0, 72, 3240}, {0, 0, 72, 3240}, 90, 3240, 72, true},
        {"-90", "/Rotate -90", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 270, 792, 612, false},
        {"450", "/Rotate 450", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 90, 792, 612, false},
        {"45 swaps", "/Rotate 45", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 45, 792, 612, false},
        {"180 keeps", "/Rotate 180", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 180, 612, 792, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfObjects objects;
        // The page hangs two levels down, and parentKeys go on the inner node, so those values
        // reach the page by inheritance alone.
        PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Node({PdfPageNode::Page(c.pageKeys)}, c.parentKeys)}));
        PDDoc* doc = Open(objects.build());
        ASSERT_NE(doc, nullptr);
        PDPage* page = PDDocAcquirePage(doc, 0);
        QSFixedRect media, crop;
        PDPageGetMediaBox(page, &media);
        PDPageGetCropBox(page, &crop);
        const Box m = Fixed(media), k = Fixed(crop);
        EXPECT_EQ(m.left, c.media.left);
        EXPECT_EQ(m.bottom, c.media.bottom);
        EXPECT_EQ(m.right, c.media.right);
        EXPECT_EQ(m.top, c.media.top);
        EXPECT_EQ(k.right, c.crop.right);
        EXPECT_EQ(k.top, c.crop.top);
        EXPECT_EQ(k.bottom, c.crop.bottom);
        EXPECT_EQ(PDPageGetRotate(page), c.rotate);
        EXPECT_EQ(page->width, c.width);
        EXPECT_EQ(page->height, c.height);
        EXPECT_EQ((page->pageFlags & 1) != 0, c.bad);
        // A new record's bounds are inside out, with left at the 16-bit maximum and top at the
        // minimum, so they enclose nothing yet.
        EXPECT_EQ(page->bounds.left, 32767);
        EXPECT_EQ(page->bounds.top, -32768);
        // A default written in leaves the document unchanged.
        EXPECT_TRUE(PDPageHasInheritedAttr(PDPageGetTavObj(page), QSAtomFromString("MediaBox")));
        EXPECT_FALSE(TavDocIsDirty(doc->tavDoc));
        PDPageRelease(page);
        // The record stays in the document's cache after its release, so the pointer can still be
        // passed in; a second release finds no use to give back and raises.
        EXPECT_EQ(Raised([&] { PDPageRelease(page); }), kBadUnlock);
        // With one page, 0 is the sole valid index; both neighbours are refused.
        EXPECT_EQ(Raised([&] { PDDocAcquirePage(doc, 1); }), kBadParm);
        EXPECT_EQ(Raised([&] { PDDocAcquirePage(doc, -1); }), kBadParm);
        // Neither the released page nor the refused calls may leave a reference on the document.
        EXPECT_EQ(doc->refCount, 1);
        PDDocClose(doc);
    }
}

TEST_F(PDDocTest, TreeShapesAndIndexes)
{
    // 2 + (1 + 3) + 1 pages, nested, with a one-page root alone too.
    PdfObjects objects;
    using N = PdfPageNode;
    PdfAddPageTree(&objects, N::Node({N::Page(), N::Page(), N::Node({N::Page(), N::Node({N::Page(), N::Page(), N::Page()})}),
                                      N::Page()}));
    const std::vector<int> numbers = PdfPageNumbers(objects);
    PDDoc* doc = Open(objects.build());
    ASSERT_EQ(PDDocGetNumPages(doc), 7);
    for (int32_t i = 0; i < 7; ++i) {
        PDPage* page = PDDocAcquirePage(doc, i);
        // numbers holds the object numbers in page order, so this checks that index i reaches the
        // right object; the next check goes back from the object to i.
        EXPECT_EQ(TavObjNumber(PDPageGetTavObj(page)), static_cast<uint32_t>(numbers[static_cast<size_t>(i)])) << i;
        EXPECT_EQ(PDPageTreeGetIndex(PDPageGetTavObj(page)), i);
        EXPECT_EQ(page->pageFlags, 0u);
        PDPageRelease(page);
    }
    PDDocClose(doc);

    PdfObjects single;
    // Here the catalog's Pages entry names a page directly, with no tree node and no Count. The
    // width of 100 shows that the page's own box was read and not the default of 612.
    const int page = single.add("<< /Type /Page /MediaBox [0 0 100 100] >>");
    single.catalog("/Pages @" + std::to_string(page));
    doc = Open(single.build());
    ASSERT_EQ(PDDocGetNumPages(doc), 1);
    PDPage* only = PDDocAcquirePage(doc, 0);
    EXPECT_EQ(only->pageFlags, 0u);
    EXPECT_EQ(only->width, 100);
    PDPageRelease(only);
    PDDocClose(doc);
}

TEST_F(PDDocTest, ZeroCountIsRecountedIntoTheTree)
{
    PdfObjects objects;
    using N = PdfPageNode;
    N root = N::Node({N::Node({N::Page(), N::Page()}), N::Page()});
    root.count = "0";
    const int rootNumber = PdfAddPageTree(&objects, root);
    // Strip the inner node's Type, Count and the pages' Parent: the recount restores them.
    const int inner = rootNumber + 1;
    // These edits rely on the builder numbering depth first: the root, the inner node, then that
    // node's two pages.
    objects.set(inner, "<< /Parent @" + std::to_string(rootNumber) + " /Kids [@" + std::to_string(inner + 1) + " @" +
                           std::to_string(inner + 2) + "] >>");
    // Only the inner node's first page loses its Parent, and that is the page fetched below as
    // index 0.
    objects.set(inner + 1, "<< /Type /Page >>");
    PDDoc* doc = Open(objects.build());
    ASSERT_EQ(PDDocGetNumPages(doc), 3);
    const TavObj node = TavArrayGet(TavDictGet(doc->pages, QSAtomFromString("Kids")), 0);
    // The inner node counts its own two pages; the third hangs from the root.
    EXPECT_EQ(TavIntegerValue(TavDictGet(node, QSAtomFromString("Count"))), 2);
    EXPECT_EQ(TavNameValue(TavDictGet(node, QSAtomFromString("Type"))), QSAtomFromString("Pages"));
    PDPage* page = PDDocAcquirePage(doc, 0);
    EXPECT_EQ(page->pageFlags, 0u);
    EXPECT_EQ(PDPageTreeGetIndex(PDPageGetTavObj(page)), 0);
    PDPageRelease(page);
    PDDocClose(doc);
}

TEST_F(PDDocTest, EveryCycleShapeEnds)
{
    // Per shape: the pages counted, and which of the first ones are found
    // (the others are handed out marked, with the default page).
    const struct Expected {
        const char* name;
        int32_t pages;
        // One entry per counted page, since the loop below indexes it by page number.
        std::vector<bool> found;
    } expected[] = {
        {"parent cycle", 1, {false}},
        {"kids name an ancestor", 0, {}},
        {"subtree without pages", 1, {true}},
        {"index past the kids", 3, {true, false, false}},
        {"kid names itself", 2, {false, false}},
    };
    const std::vector<PdfTreeFault> faults = PdfPageTreeFaults();
    // The two lists are paired by position, so a size mismatch must stop the test before expected
    // is read past its end. The name check inside the loop catches a change of order.
    ASSERT_EQ(faults.size(), sizeof expected / sizeof expected[0]);
    for (size_t f = 0; f < faults.size(); ++f) {
        const Expected& e = expected[f];
        SCOPED_TRACE(faults[f].name);
        ASSERT_STREQ(faults[f].name, e.name);
        QSErrorCode code = 0;
        PDDoc* doc = Open(faults[f].file, &code);
        if (e.pages == 0) {
            // The recount meets the bound: a page-tree code, no document.
            EXPECT_EQ(doc, nullptr);
            EXPECT_EQ(code, 0x2003000Au) << std::hex << code;
            continue;
        }
        ASSERT_NE(doc, nullptr) << std::hex << code;
        ASSERT_EQ(PDDocGetNumPages(doc), e.pages);
        for (int32_t i = 0; i < e.pages; ++i) {
            PDPage* page = PDDocAcquirePage(doc, i);
            // Bit 1 of pageFlags marks a page that could not be found. The acquire still succeeds
            // and hands out a record with the default width.
            EXPECT_EQ((page->pageFlags & 1) == 0, e.found[static_cast<size_t>(i)]) << i;
            if (!e.found[static_cast<size_t>(i)])
                EXPECT_EQ(page->width, 612);
            PDPageRelease(page);
        }
        PDDocClose(doc);
    }
}

TEST_F(PDDocTest, TheCacheReusesTheLeastFoundRecord)
{
    PDDoc* doc = Open(Pages(7));
    // Five records, found 3, 1, 0, 2 and 0 more times.
    const int extraHits[5] = {3, 1, 0, 2, 0};
    std::vector<PDPage*> records;
    for (int32_t i = 0; i < 5; ++i) {
        records.push_back(PDDocAcquirePage(doc, i));
        // Each further acquire finds the record already cached and adds to its hits. The inner
        // release pairs with that acquire, while the outer hold lasts until the loop is done.
        for (int h = 0; h < extraHits[i]; ++h)
            PDPageRelease(PDDocAcquirePage(doc, i));
        PDPageRelease(records.back());
    }
    EXPECT_EQ(doc->pageRecs->count, 5u);
    // The sixth page takes the last of the two least found (page 4).
    PDPage* sixth = PDDocAcquirePage(doc, 5);
    // Pages 2 and 4 tie with no extra hits, and the later record is the one reused, so the cache
    // stays at five.
    EXPECT_EQ(sixth, records[4]);
    EXPECT_EQ(sixth->index, 5);
    EXPECT_EQ(doc->pageRecs->count, 5u);
    // With every record in use, a new one is made.
    std::vector<PDPage*> held;
    // Pages 0 to 3 are taken again while the sixth page is still held, which puts all five records
    // in use.
    for (int32_t i = 0; i < 4; ++i)
        held.push_back(PDDocAcquirePage(doc, i));
    PDPage* seventh = PDDocAcquirePage(doc, 6);
    EXPECT_EQ(doc->pageRecs->count, 6u);
    for (PDPage* page : held)
        PDPageRelease(page);
    PDPageRelease(seventh);
    PDPageRelease(sixth);
    EXPECT_EQ(doc->refCount, 1);
    PDDocClose(doc);
}

// ---- a progressive file whose reads are stopped -------------------------------------------

uint32_t ArrivingStatus(QSFileHandle)
{
    return 4 | 1;
}
QSErrorCode NoRequest(QSFileHandle, QSFile*, const void*, uint32_t)
{
    // Reports success without fetching anything; the test delivers the bytes itself through
    // QSFileBytesArrived.
    return 0;
}
// A global, because the stop callback receives a file handle and no client data.
uint32_t gStop = 0;
uint32_t StopQuery(QSFileHandle)
{
    return gStop;
}

TEST_F(PDDocTest, AStopEscapesThePageReadOtherErrorsDoNot)
{
    // Pages long enough that each read of one goes to the file.
    PdfObjects objects;
    std::vector<PdfPageNode> kids(3, PdfPageNode::Page("/Pad (" + std::string(3000, 'x') + ")"));
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    const std::string bytes = objects.build();
    QSMemFileSysPut("p.pdf", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // A copy of the memory file system's table, so replacing three procedures leaves the shared
    // one alone. It is a local, and the file opened through it is closed before the test ends.
    QSFileSys fs = *QSMemFileSys();
    fs.status = ArrivingStatus;
    fs.requestRanges = NoRequest;
    fs.stopQuery = StopQuery;
    QSFile* file = nullptr;
    char name[] = "p.pdf";
    ASSERT_EQ(QSFileSysOpenFile(&fs, name, kQSFileRead, &file), 0u);
    // The whole file is reported as arrived before the document is opened, so a later failure
    // comes from the stop and not from missing data.
    QSFileBytesArrived(file, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    gStop = 0;
    PDDoc* doc = nullptr;
    ASSERT_EQ(Raised([&] { doc = PDDocOpenFromFile(file, nullptr, nullptr, nullptr, 1); }), 0u);
    ASSERT_EQ(PDDocGetNumPages(doc), 3);
    PDPage* page = PDDocAcquirePage(doc, 0);
    EXPECT_EQ(page->pageFlags, 0u);
    PDPageRelease(page);
    // Every read now stops: the stop reaches the caller.
    gStop = 1;
    // Page 2 has not been acquired before, so it must be read. The stop's code is raised to the
    // caller, where an unreadable tree would have given a marked default page.
    EXPECT_EQ(Raised([&] { PDDocAcquirePage(doc, 2); }), 0x300A0014u);
    // The close must work while reads are still being stopped. It leaves the file open, because
    // the test opened it and closes it next.
    PDDocClose(doc);
    EXPECT_EQ(QSFileClose(file), 0u);
    // Reset so that the stop does not carry over into another test.
    gStop = 0;
}

}  // namespace
