// Thumbnails, annotations and FileSpec objects through documents the
// test lays out: decoding, reuse and refusal of thumbnails, counting,
// checking and removing annotations under the permission word, and files
// named from inside a document.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pdflib/core/QSNotify.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Codes the tests compare with what Raised returns. Raised gives 0 when its callable finishes
// without raising, so an expected 0 stands for success.
constexpr QSErrorCode kThumbError = 0x20030008;
constexpr QSErrorCode kNotPermitted = 0x40030028;
constexpr QSErrorCode kBadFileSpec = 0x20030038;
constexpr QSErrorCode kBadAnnotation = 0x20030009;

// Deterministic sample bytes.
std::string Samples(size_t n, unsigned seed)
{
    // The term i >> 3 keeps the pattern from repeating every 256 bytes: byte i + 256 is 32 higher
    // than byte i, modulo 256, so a row taken from the wrong offset shows up. With seed 1, byte 0
    // is 17, byte 1 is 148 and byte 8 is 42. Another seed shifts every byte by a multiple of 17,
    // which lets a test tell two images of equal size apart.
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 3)) & 0xFF);
    return bytes;
}

// A file of `pages` pages whose first carries the thumbnail of these keys
// and data (none when keys is empty).
std::string WithThumb(const std::string& keys, const std::string& data, int pages = 1, int* thumbNumber = nullptr)
{
    PdfObjects objects;
    std::string pageKeys;
    // With empty keys no stream is added, pageKeys stays empty and *thumbNumber is left as the
    // caller set it.
    if (!keys.empty()) {
        const int thumb = objects.addStream(keys, data);
        if (thumbNumber)
            *thumbNumber = thumb;
        pageKeys = "/Thumb @" + std::to_string(thumb);
    }
    std::vector<PdfPageNode> kids{PdfPageNode::Page(pageKeys)};
    // The further pages get the same pageKeys as the first, so they all name the one thumbnail
    // stream. Tests that ask for index 1 rely on that: a null answer there cannot come from a page
    // that lacks a Thumb.
    for (int i = 1; i < pages; ++i)
        kids.push_back(PdfPageNode::Page(pageKeys));
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    return objects.build();
}

// The colour space goes in verbatim, so a caller may pass a name such as /DeviceGray or a whole
// array such as [/Indexed ...].
std::string ImageKeys(int width, int height, int bits, const std::string& space)
{
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) + " /BitsPerComponent " +
           std::to_string(bits) + " /ColorSpace " + space;
}

class PDThumbTest : public objtest::LibraryTest {
protected:
    // The first page's thumbnail: the record or null, and the code raised.
    PDThumb* Acquire(PDDoc* doc, QSErrorCode* code, int32_t index = 0)
    {
        // When PDPageAcquireThumb raises, the assignment never happens and null is returned beside
        // the code. A null with code 0 therefore means that the library answered "no thumbnail",
        // and a null with another code that it refused.
        PDThumb* thumb = nullptr;
        *code = Raised([&] { thumb = PDPageAcquireThumb(doc, index); });
        return thumb;
    }
};

TEST_F(PDThumbTest, DecodedRows)
{
    // 200 RGB entries of 3 bytes each, the palette of the 199-highest-index case. It is compared
    // again with the palette the record keeps.
    const std::string palette200 = Samples(600, 9);
    // A row is the pixel bits rounded up to whole bytes: 75 RGB pixels take 225 bytes, 9 gray
    // pixels of 4 bits take 36 bits, hence 5 bytes, and 7 such pixels take 4. The two 75-pixel
    // cases have identical keys and differ in nothing but the amount of data, 3 * 225 = 675
    // against 3 * 228 = 684 bytes, so the kept row length has to follow from the data length.
    // Palette bytes are entries times components of the base space: 200 * 3 = 600, 16 * 1 = 16.
    const struct Case {
        const char* name;
        int width, height, bits;
        std::string space;
        uint32_t rowBytes, dataRow;  // row length kept, row length in the data
        uint16_t bitsPerPixel, components, paletteBytes;
    } cases[] = {
        {"76 pixels of RGB", 76, 3, 8, "/DeviceRGB", 228, 228, 24, 3, 0},
        {"75 pixels of RGB", 75, 3, 8, "/DeviceRGB", 225, 225, 24, 3, 0},
        {"75 pixels, rows padded", 75, 3, 8, "/DeviceRGB", 228, 228, 24, 3, 0},
        {"gray in 4 bits", 9, 4, 4, "/DeviceGray", 5, 5, 4, 1, 0},
        {"one-element array", 9, 4, 8, "[/DeviceGray]", 9, 9, 8, 1, 0},
        {"200 colours, 8 bits", 10, 2, 8, "[/Indexed /DeviceRGB 199 <" + [&] {
             // Writes the palette as a PDF hex string, two digits per byte, high half first. The
             // 600 bytes become 1,200 digits.
             static const char hex[] = "0123456789ABCDEF";
             std::string text;
             for (unsigned char c : palette200) {
                 text += hex[c >> 4];
                 text += hex[c & 15];
             }
             return text;
         }() + ">]", 10, 10, 8, 3, 600},
        {"16 gray levels, 4 bits", 7, 2, 4, "[/Indexed /DeviceGray 15 (0123456789abcdef)]", 4, 4, 4, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The padded case is the 225-byte image given 228-byte rows.
        const bool padded = std::string(c.name).find("padded") != std::string::npos;
        const std::string data = Samples(c.height * (padded ? 228 : c.dataRow), 3);
        PDDoc* doc = Open(WithThumb(ImageKeys(c.width, c.height, c.bits, c.space), data));
        QSErrorCode code = 0;
        PDThumb* thumb = Acquire(doc, &code);
        // Both checks are ASSERTs because the lines below read through the pointer.
        ASSERT_EQ(code, 0u) << std::hex << code;
        ASSERT_NE(thumb, nullptr);
        const PDThumbPixels* pixels = static_cast<const PDThumbPixels*>(thumb->pixels);
        const PDThumbColors* colors = static_cast<const PDThumbColors*>(thumb->colors);
        EXPECT_EQ(pixels->width, c.width);
        EXPECT_EQ(pixels->height, c.height);
        EXPECT_EQ(pixels->rowBytes, c.rowBytes);
        EXPECT_EQ(colors->bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(colors->components, c.components);
        EXPECT_EQ(colors->paletteBytes, c.paletteBytes);
        // One comparison covers the whole image: the rows lie one after another without gaps, so
        // height * rowBytes is exactly data.size().
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(PDThumbRows(thumb->pixels)), data.size()), data);
        if (c.paletteBytes == 600)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(PDThumbPalette(thumb->colors)), 600), palette200);
        // The same page again: the same record, two uses.
        PDThumb* again = Acquire(doc, &code);
        // Two acquisitions give one record with a use count of 2. The document's count of 3 fits
        // its own reference plus one for each use, so every acquired thumbnail needs its own
        // release.
        EXPECT_EQ(again, thumb);
        EXPECT_EQ(thumb->useCount, 2);
        EXPECT_EQ(doc->refCount, 3);
        PDThumbRelease(thumb);
        PDThumbRelease(again);
        // A release beyond the two acquisitions raises instead of taking the count below zero. The
        // call comes before PDDocClose, while the document still holds the record.
        EXPECT_EQ(Raised([&] { PDThumbRelease(thumb); }), 0x40000005u);
        PDDocClose(doc);
    }
}

TEST_F(PDThumbTest, RefusedThumbnailsSwitchThumbnailsOff)
{
    // Each case spoils one thing where it can. The CMYK image has its full 4 * 4 * 4 = 64 bytes,
    // and the CMYK palette its full 2 * 4 = 8, so the space alone is at fault. The short palette
    // gives 4 bytes where indexes 0 to 3 over RGB need 12, and the short data is 15 bytes of 16. A
    // highest index of 300 is beyond what 8 bits can hold. At 3 bits a row takes 2 bytes, so 16
    // bytes would be plenty.
    const struct Case {
        const char* name;
        std::string keys;
        size_t dataBytes;
    } cases[] = {
        {"CMYK", ImageKeys(4, 4, 8, "/DeviceCMYK"), 64},
        {"indexed over CMYK", ImageKeys(4, 4, 8, "[/Indexed /DeviceCMYK 1 <0000000000000000>]"), 16},
        {"indexed array of 3", ImageKeys(4, 4, 8, "[/Indexed /DeviceRGB 1]"), 16},
        {"short palette", ImageKeys(4, 4, 8, "[/Indexed /DeviceRGB 3 <00112233>]"), 16},
        {"short data", ImageKeys(4, 4, 8, "/DeviceGray"), 15},
        {"width 0", ImageKeys(0, 4, 8, "/DeviceGray"), 16},
        {"width 40,000", ImageKeys(40000, 4, 8, "/DeviceGray"), 16},
        {"height beyond 16 bits", ImageKeys(4, 70000, 8, "/DeviceGray"), 16},
        {"highest index 300", ImageKeys(4, 4, 8, "[/Indexed /DeviceGray 300 <00>]"), 16},
        {"highest index -1", ImageKeys(4, 4, 8, "[/Indexed /DeviceGray -1 <00>]"), 16},
        {"3 bits", ImageKeys(4, 4, 3, "/DeviceGray"), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pages, so that the loop below can also ask for a page whose thumbnail has not been
        // tried yet.
        PDDoc* doc = Open(WithThumb(c.keys, Samples(c.dataBytes, 1), 2));
        const uint32_t blocks = memory_->allocations;
        QSErrorCode code = 0;
        EXPECT_EQ(Acquire(doc, &code), nullptr);
        EXPECT_EQ(code, kThumbError) << std::hex << code;
        (void)blocks;
        // The refusal is remembered in the document's stateFlags under bit 0x20, not on the page
        // that caused it.
        EXPECT_EQ(doc->stateFlags & 0x20, 0x20u);
        // Every later request of the document answers null, without error.
        for (int32_t i = 0; i < 2; ++i) {
            // Index 0 repeats the refused page and index 1 is a fresh one. Both answer null with
            // code 0, so a caller sees the error once per document and afterwards just "no
            // thumbnail".
            EXPECT_EQ(Acquire(doc, &code, i), nullptr);
            EXPECT_EQ(code, 0u);
        }
        // The refused image leaves no half-built record in the document's table.
        EXPECT_EQ(doc->thumbs->count, 0u);
        PDDocClose(doc);
    }
}

TEST_F(PDThumbTest, NoThumbAndAReplacedThumb)
{
    PDDoc* doc = Open(WithThumb("", ""));
    QSErrorCode code = 0;
    EXPECT_EQ(Acquire(doc, &code), nullptr);
    EXPECT_EQ(code, 0u);
    // A page without a Thumb is no failure: bit 0x20 stays clear, unlike after a refused image.
    EXPECT_EQ(doc->stateFlags, 0u);
    PDDocClose(doc);

    // Same size, different seeds. Width, height and depth will match before and after the swap, so
    // the bytes alone show which stream was decoded.
    const std::string first = Samples(16, 1), second = Samples(16, 2);
    doc = Open(WithThumb(ImageKeys(4, 4, 8, "/DeviceGray"), first));
    PDThumb* thumb = Acquire(doc, &code);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(PDThumbRows(thumb->pixels)), 16), first);
    // The record is given back before the swap, so the next acquisition starts from a record
    // without uses.
    PDThumbRelease(thumb);
    // The page's Thumb now names another stream.
    PDPage* page = PDDocAcquirePage(doc, 0);
    // The new stream takes its data from this memory stream, which is opened on the bytes of
    // second. The test keeps both until the document is closed, and closes source last of all.
    QSStm* source = QSMemStmOpen(second.data(), 16);
    const TavObj dict = TavNewDict(doc->tavDoc, 0, 4);
    const TavObj replacement = TavNewStream(doc->tavDoc, 1, source, 0, 0, dict, TavNewNull(), 16);
    const QSAtom keys[4] = {QSAtomFromString("Width"), QSAtomFromString("Height"), QSAtomFromString("BitsPerComponent"),
                            QSAtomFromString("ColorSpace")};
    const int32_t values[3] = {4, 4, 8};
    // The entries are put through the stream object itself, which accepts dictionary calls for its
    // dictionary. The values repeat the old image: 4 by 4 pixels at 8 bits.
    for (int i = 0; i < 3; ++i)
        TavDictPut(replacement, keys[i], TavNewInteger(doc->tavDoc, 0, values[i]));
    TavDictPut(replacement, keys[3], TavNewName(doc->tavDoc, 0, QSAtomFromString("DeviceGray")));
    // Changes the page's dictionary in memory; the record made from the old stream is not told.
    // The next acquisition has to notice by itself that Thumb names another object.
    TavDictPut(PDPageGetTavObj(page), QSAtomFromString("Thumb"), replacement);
    PDThumb* again = Acquire(doc, &code);
    EXPECT_EQ(again, thumb);  // the record is reused, its image decoded anew
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(PDThumbRows(again->pixels)), 16), second);
    PDThumbRelease(again);
    PDPageRelease(page);
    PDDocClose(doc);
    QSStmClose(source);
}

TEST_F(PDThumbTest, TheHintPathAnswersNullWithoutLoadingThePage)
{
    // All three pages do name a valid thumbnail. A null answer below can therefore come from the
    // hint record alone, not from the page.
    PDDoc* doc = Open(WithThumb(ImageKeys(4, 4, 8, "/DeviceGray"), Samples(16, 1), 3));
    TavLinearHead head{};
    head.fileLength = QSFileGetEOF(doc->file);
    head.numPages = 3;
    // The record is filled in by hand rather than read from a linearized file. With tablesRead and
    // hasThumbTable set and lastThumbPage at -1, each page index lies beyond the last page known
    // to have a thumbnail, index 1 included.
    TavLinearRecord* record = TavLinearNewRecord(doc->file, head, 1024);
    record->tablesRead = 1;
    record->hasThumbTable = 1;
    record->lastThumbPage = -1;  // the hints know no thumbnail
    record->numPages = 3;
    doc->linear = record;
    QSErrorCode code = 0;
    EXPECT_EQ(Acquire(doc, &code, 1), nullptr);
    EXPECT_EQ(code, 0u);
    // The count of page records is still 0, which proves that the question was answered before any
    // page was loaded.
    EXPECT_EQ(doc->pageRecs->count, 0u);
    PDDocClose(doc);
}

TEST_F(PDThumbTest, ValidationOfThumbnailPointers)
{
    // Ordinary stack memory that is no thumbnail. The pointer one byte further on is also
    // misaligned, and it gets the same code as null and as the plain wrong pointer.
    int local = 0;
    EXPECT_EQ(Raised([&] { PDThumbValidate(nullptr); }), 0x40000003u);
    EXPECT_EQ(Raised([&] { PDThumbValidate(&local); }), 0x40000003u);
    EXPECT_EQ(Raised([&] { PDThumbValidate(reinterpret_cast<char*>(&local) + 1); }), 0x40000003u);
    // Called outside Raised on purpose: releasing null must do nothing, and here a raise would not
    // be caught by the test's own check.
    PDThumbRelease(nullptr);
}

// ---- annotations -----------------------------------------------------------------------------

struct Notes {
    // Announcements in the order in which they arrived, as text. Tests compare the whole vector,
    // so a missing, extra or reordered call fails.
    std::vector<std::string> seen;
};
// The callbacks are plain functions registered with null data, so they reach the running test
// through this pointer. It is good from SetUp until the callbacks are unregistered in TearDown.
Notes* gNotes;
void WillRemove(void*, int32_t index, void*) { gNotes->seen.push_back("will remove " + std::to_string(index)); }
void DidRemove(void*, int32_t index, QSErrorCode error, void*)
{
    // A non-zero error adds " failed", so the same vector also shows whether the announced
    // operation went through.
    gNotes->seen.push_back("did remove " + std::to_string(index) + (error ? " failed" : ""));
}
void WillChange(uint32_t, uint32_t, QSAtom key, void*) { gNotes->seen.push_back(std::string("will change ") + QSAtomGetString(key)); }
void DidChange(uint32_t, uint32_t, QSAtom key, QSErrorCode error, void*)
{
    gNotes->seen.push_back(std::string("did change ") + QSAtomGetString(key) + (error ? " failed" : ""));
}

// Listens to the four annotation notifications for the length of each test and collects them in
// notes_. Tests that care about one step clear notes_.seen just before it.
class PDAnnotTest : public objtest::LibraryTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs before the registrations and the base TearDown after the removals,
        // so both happen while the library is up.
        objtest::LibraryTest::SetUp();
        gNotes = &notes_;
        QSNotifyRegister(kQSNotifyAnnotWillRemove, nullptr, QSNotifyProcOf(WillRemove), nullptr);
        QSNotifyRegister(kQSNotifyAnnotDidRemove, nullptr, QSNotifyProcOf(DidRemove), nullptr);
        QSNotifyRegister(kQSNotifyAnnotWillChange, nullptr, QSNotifyProcOf(WillChange), nullptr);
        QSNotifyRegister(kQSNotifyAnnotDidChange, nullptr, QSNotifyProcOf(DidChange), nullptr);
    }
    void TearDown() override
    {
        // Each removal repeats the notification, object, procedure and data of its registration.
        // Keep the two lists in step, or a callback outlives the notes_ it writes to.
        QSNotifyUnregister(kQSNotifyAnnotWillRemove, nullptr, QSNotifyProcOf(WillRemove), nullptr);
        QSNotifyUnregister(kQSNotifyAnnotDidRemove, nullptr, QSNotifyProcOf(DidRemove), nullptr);
        QSNotifyUnregister(kQSNotifyAnnotWillChange, nullptr, QSNotifyProcOf(WillChange), nullptr);
        QSNotifyUnregister(kQSNotifyAnnotDidChange, nullptr, QSNotifyProcOf(DidChange), nullptr);
        objtest::LibraryTest::TearDown();
    }
    // One page with a Text and a Link annotation, a dictionary without
    // Rect and an integer in its Annots.
    static std::string Annotated(const std::string& version = "1.4")
    {
        PdfObjects objects;
        const int text = objects.add("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /F 4 >>");
        const int link = objects.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
        // Fails in two ways at once: it has no Rect, and its Subtype is an integer instead of a
        // name.
        const int bare = objects.add("<< /Subtype 7 >>");
        // The first page's Annots has four items: Text at 0, Link at 1, the bare dictionary at 2
        // and the integer 42 at 3. The second page's Annots is a number instead of an array, and
        // the third page has none.
        PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/Annots [@" + std::to_string(text) + " @" +
                                                                      std::to_string(link) + " @" + std::to_string(bare) + " 42]"),
                                                    PdfPageNode::Page("/Annots 5"), PdfPageNode::Page()}));
        return objects.build(version);
    }
    Notes notes_;
};

TEST_F(PDAnnotTest, CountGetAndCheck)
{
    PDDoc* doc = Open(Annotated());
    PDPage* page = PDDocAcquirePage(doc, 0);
    // Each item counts, whatever it is, so the bare dictionary and the 42 are included.
    ASSERT_EQ(PDPageGetNumAnnots(page), 4);
    const TavObj text = PDPageGetAnnot(page, 0), bare = PDPageGetAnnot(page, 2), number = PDPageGetAnnot(page, 3);
    // An index outside 0 to 3 gives the null object and does not raise.
    EXPECT_EQ(TavObjGetType(PDPageGetAnnot(page, 4)), TavNull);
    EXPECT_EQ(TavObjGetType(PDPageGetAnnot(page, -1)), TavNull);
    EXPECT_EQ(PDAnnotGetSubtype(text), QSAtomFromString("Text"));
    EXPECT_EQ(PDAnnotGetFlags(text), 4);
    // Getters forgive what a dictionary lacks: a Subtype that is no name reads as kQSAtomNone, and
    // a missing F reads as 0.
    EXPECT_EQ(PDAnnotGetSubtype(bare), kQSAtomNone);
    EXPECT_EQ(PDAnnotGetFlags(bare), 0);
    // Without Rect: not valid, but a dictionary all the same.
    EXPECT_TRUE(PDAnnotIsValid(text));
    EXPECT_FALSE(PDAnnotIsValid(bare));
    // Runs unguarded since it must not raise. PDAnnotValidate is satisfied with a dictionary,
    // while PDAnnotIsValid also minds the missing Rect.
    PDAnnotValidate(bare);
    // The two conversions judge the same object alike and differ in how they say so: the plain one
    // gives null, the checked one raises.
    EXPECT_EQ(TavObjGetType(PDAnnotFromTavObj(bare)), TavNull);
    EXPECT_EQ(Raised([&] { PDAnnotFromTavObjChecked(bare); }), kBadAnnotation);
    EXPECT_EQ(Raised([&] { PDAnnotValidate(number); }), kBadAnnotation);
    EXPECT_EQ(Raised([&] { PDAnnotGetSubtype(number); }), kBadAnnotation);
    PDPageRelease(page);
    // An Annots that is no array counts as 0, just like one that is absent.
    for (int32_t i : {1, 2}) {
        PDPage* other = PDDocAcquirePage(doc, i);
        EXPECT_EQ(PDPageGetNumAnnots(other), 0) << i;
        PDPageRelease(other);
    }
    PDDocClose(doc);
}

TEST_F(PDAnnotTest, FlagsChangeWithBothNotifications)
{
    PDDoc* doc = Open(Annotated());
    PDPage* page = PDDocAcquirePage(doc, 0);
    // The Link starts without F, so setting its flags has to add a key, which is the step that can
    // run out of memory.
    const TavObj link = PDPageGetAnnot(page, 1);
    // A change that fails (the dictionary cannot grow) is announced all
    // the same, then raised; allocations are refused from the n-th on.
    bool failedAfterNotice = false;
    // Each round lets one more allocation through. Early rounds may fail before anything is
    // announced and leave seen empty; later ones fail between the two notices. The first round
    // that succeeds ends the loop, with 100 as a bound.
    for (int32_t n = 0; n < 100; ++n) {
        notes_.seen.clear();
        memory_->FailAfter(n);
        const QSErrorCode code = Raised([&] { PDAnnotSetFlags(link, 6); });
        // Allocation is restored before anything else runs, since the checks and the strings below
        // must not meet the simulated shortage.
        memory_->FailAfter(-1);
        if (!code)
            break;
        if (!notes_.seen.empty()) {
            EXPECT_EQ(notes_.seen, (std::vector<std::string>{"will change F", "did change F failed"}));
            EXPECT_EQ(PDAnnotGetFlags(link), 0);
            failedAfterNotice = true;
        }
    }
    // Without this check the test would pass even if no failure ever fell between the two notices.
    EXPECT_TRUE(failedAfterNotice);
    // The loop ended with flags of 6. Setting 0 takes F out again, and clearing the notes
    // afterwards keeps this change out of the four notices expected below.
    PDAnnotSetFlags(link, 0);
    notes_.seen.clear();
    PDAnnotSetFlags(link, 2);
    EXPECT_EQ(PDAnnotGetFlags(link), 2);
    PDAnnotSetFlags(link, 0);
    // Flags of 0 are stored as the absence of F, and that removal is announced like any other
    // change of the key.
    EXPECT_FALSE(TavDictKnown(link, QSAtomFromString("F")));
    EXPECT_EQ(notes_.seen, (std::vector<std::string>{"will change F", "did change F", "will change F", "did change F"}));
    PDPageRelease(page);
    PDDocClose(doc);
}

TEST_F(PDAnnotTest, RemovalUnderThePermissionWord)
{
    // Read with the bits cleared, removing the Link hangs on 0x8 and removing the Text on 0x20.
    // The 2.0 case clears no bit, so its refusals come from the version alone.
    const struct Case {
        const char* name;
        std::string version;
        uint32_t permissionsCleared;
        bool textRemoved, linkRemoved;
    } cases[] = {
        {"all permitted", "1.4", 0, true, true},
        {"2.0: none", "2.0", 0, false, false},
        {"notes only", "1.4", 0x8, true, false},
        {"edits only", "1.4", 0x20, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.seen.clear();
        PDDoc* doc = Open(Annotated(c.version));
        doc->permissions &= ~c.permissionsCleared;
        PDPage* page = PDDocAcquirePage(doc, 0);
        // The Link (index 1) first, then the Text (index 0).
        EXPECT_EQ(Raised([&] { PDPageRemoveAnnot(page, 1); }), c.linkRemoved ? 0u : kNotPermitted);
        EXPECT_EQ(Raised([&] { PDPageRemoveAnnot(page, 0); }), c.textRemoved ? 0u : kNotPermitted);
        const int32_t left = 4 - (c.linkRemoved ? 1 : 0) - (c.textRemoved ? 1 : 0);
        EXPECT_EQ(PDPageGetNumAnnots(page), left);
        std::vector<std::string> expected;
        if (c.linkRemoved)
            expected = {"will remove 1", "did remove 1"};
        if (c.textRemoved) {
            expected.push_back("will remove 0");
            expected.push_back("did remove 0");
        }
        // A refused removal must announce nothing, so in the 2.0 case the expected list is empty.
        EXPECT_EQ(notes_.seen, expected);
        // A Subtype that is not a name cannot be removed.
        EXPECT_EQ(Raised([&] { PDPageRemoveAnnot(page, left - 2); }), 0x20010012u);
        PDPageRelease(page);
        PDDocClose(doc);
    }
}

TEST_F(PDAnnotTest, RemovingTheLastAnnotationRemovesAnnots)
{
    PdfObjects objects;
    const int text = objects.add("<< /Subtype /Text /Rect [0 0 1 1] >>");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/Annots [@" + std::to_string(text) + "]")}));
    PDDoc* doc = Open(objects.build());
    PDPage* page = PDDocAcquirePage(doc, 0);
    PDPageRemoveAnnot(page, 0);
    // The key itself leaves the page dictionary, rather than an empty array staying behind.
    EXPECT_FALSE(TavDictKnown(PDPageGetTavObj(page), QSAtomFromString("Annots")));
    EXPECT_EQ(PDPageGetNumAnnots(page), 0);
    PDPageRelease(page);
    PDDocClose(doc);
}

// ---- FileSpec objects ------------------------------------------------------------------

class PDFileSpecTest : public objtest::LibraryTest {};

TEST_F(PDFileSpecTest, PathsFromStringsAndDictionaries)
{
    PdfObjects objects;
    const int plain = objects.add("(sub/a.pdf)");
    const int named = objects.add("<< /F (f.pdf) /MemoryFileSystem (m.pdf) >>");
    const int unknownFS = objects.add("<< /FS /Elsewhere /F (e.pdf) /MemoryFileSystem (m.pdf) >>");
    const int nonString = objects.add("<< /F 12 >>");
    const int number = objects.add("7");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page()}));
    PDDoc* doc = Open(objects.build());
    // Builds a reference from a bare object number and the document's slot. Its type is left
    // unknown, so the object is looked up when a FileSpec call first asks for it.
    auto object = [&](int n) {
        return TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->tavDoc->slot), true,
                                                                   static_cast<uint32_t>(n)));
    };
    auto text = [&](int n) {
        char buffer[64];
        // The returned length leaves out the terminator, which the comparison with strlen checks
        // for each path, the empty ones included.
        const int32_t length = PDFileSpecGetDIPath(object(n), buffer, sizeof buffer);
        EXPECT_EQ(static_cast<size_t>(length), strlen(buffer));
        return std::string(buffer);
    };
    EXPECT_EQ(text(plain), "sub/a.pdf");
    EXPECT_EQ(text(named), "m.pdf");      // the key of the document's file system
    EXPECT_EQ(text(unknownFS), "e.pdf");  // F, since FS is a name
    EXPECT_EQ(text(nonString), "");
    EXPECT_EQ(text(number), "");
    char one[1] = {'x'};
    // The full length comes back even if the buffer is too small: "sub/a.pdf" has 9 characters,
    // yet only the terminator fits in one byte. The return value is therefore no measure of what
    // was written.
    EXPECT_EQ(PDFileSpecGetDIPath(object(plain), one, 1), 9);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(PDFileSpecGetPDDoc(object(plain)), doc);
    EXPECT_EQ(PDFileSpecGetFileSys(object(plain)), QSMemFileSys());
    // No file system goes by the name Elsewhere, so null is returned without raising, while the
    // name itself can still be read.
    EXPECT_EQ(PDFileSpecGetFileSys(object(unknownFS)), nullptr);
    EXPECT_EQ(PDFileSpecGetFSName(object(unknownFS)), QSAtomFromString("Elsewhere"));
    EXPECT_EQ(PDFileSpecGetFSName(object(named)), QSAtomFromString("MemoryFileSystem"));
    EXPECT_EQ(PDFileSpecFindHandlerForFileSys(nullptr), nullptr);  // the registry is empty
    // The unary plus turns each lambda into a plain function pointer, which gives the three one
    // common type for the list. These calls raise on the integer 7, whereas PDFileSpecGetDIPath
    // above answers it with an empty path.
    for (auto* call : {+[](TavObj o) { PDFileSpecCheck(o); }, +[](TavObj o) { PDFileSpecGetPDDoc(o); },
                       +[](TavObj o) {
                           const QSFileSys* fs = nullptr;
                           QSPath path = nullptr;
                           PDFileSpecOpenProc(nullptr, o, &fs, &path);
                       }})
        EXPECT_EQ(Raised([&] { call(object(number)); }), kBadFileSpec);
    PDDocClose(doc);
}

// Files on the default file system, in a folder of the test's own.
class PDFileSpecFilesTest : public objtest::LibraryTest {
protected:
    void SetUp() override
    {
        objtest::LibraryTest::SetUp();
        // The document's folder lies inside the test's: a.bin beside the
        // folder is outside it.
        root_ = std::filesystem::temp_directory_path() /
                ("pdfspec-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + std::to_string(time(nullptr)));
        folder_ = root_ / "doc";
        // Clears anything left under the same name, then creates the folder together with its
        // missing parents. The two a.bin files hold different text, so the content read shows
        // which of them was opened.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(folder_ / "sub");
        PdfBuilder::WriteFile((folder_ / "sub" / "a.bin").string(), "inside the folder");
        PdfBuilder::WriteFile((root_ / "a.bin").string(), "outside the folder");
    }
    void TearDown() override
    {
        // The library is shut down before its files are deleted, so nothing is removed while it
        // may still be open.
        objtest::LibraryTest::TearDown();
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

TEST_F(PDFileSpecFilesTest, AStreamsFileIsReadInsideTheDocumentsFolderOnly)
{
    PdfObjects objects;
    // Both streams have no data of their own, so any bytes read must come from the file that F
    // names.
    const int inside = objects.addStream("/F (sub/a.bin)", "");
    const int outside = objects.addStream("/F (../a.bin)", "");
    const int fileSpecObj = objects.add("(sub/a.bin)");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page()}));
    const std::string path = (folder_ / "doc.pdf").string();
    PdfBuilder::WriteFile(path, objects.build());
    PDDoc* doc = nullptr;
    ASSERT_EQ(Raised([&] { doc = PDDocOpen(const_cast<char*>(path.c_str()), nullptr, nullptr, 1); }), 0u);
    auto object = [&](int n) {
        return TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->tavDoc->slot), true,
                                                                   static_cast<uint32_t>(n)));
    };
    char buffer[64] = {};
    int32_t read = 0;
    EXPECT_EQ(Raised([&] { read = TavStreamReadBytes(object(inside), buffer, sizeof buffer - 1); }), 0u);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(read)), "inside the folder");
    // The file at ../a.bin exists and is readable, so the failure is due to its place outside the
    // document's folder. The test asks for some error and does not fix which.
    EXPECT_NE(Raised([&] { TavStreamReadBytes(object(outside), buffer, sizeof buffer - 1); }), 0u);
    // The path of a string, relative to the document's own.
    QSPath relative = QSFileGetPath(doc->file);
    QSPath made = PDFileSpecAcquirePath(object(fileSpecObj), relative);
    ASSERT_NE(made, nullptr);
    // Asks whether both names lead to the same file, so differences in separators or in links
    // within the temporary folder's path do not matter.
    EXPECT_TRUE(std::filesystem::equivalent(static_cast<const char*>(made), folder_ / "sub" / "a.bin"));
    QSFileSysDisposePath(nullptr, made);
    QSFileSysDisposePath(nullptr, relative);
    PDDocClose(doc);
}

}  // namespace
