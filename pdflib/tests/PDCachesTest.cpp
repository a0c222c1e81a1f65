// The document caches under memory that fails on demand: page content,
// remembered page flags, realised Type 3 fonts, the widths cache, and the
// interpreter record's release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflib/content/PageMachine.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

constexpr QSErrorCode kBadUnlock = 0x40000005;

std::string Pages(int n)
{
    PdfObjects objects;
    PdfAddPageTree(&objects, PdfPageNode::Node(std::vector<PdfPageNode>(static_cast<size_t>(n), PdfPageNode::Page())));
    return objects.build();
}

// A content record holding a machine with a few owned blocks.
PDPageContent* NewContent(int16_t uses = 1)
{
    PageMachine* machine = PageMachineNew(nullptr, 1);
    PDPageContent* content = static_cast<PDPageContent*>(QSMemCallocOrRaise(1, sizeof(PDPageContent)));
    content->machine = machine;
    content->useCount = uses;
    return content;
}

// One failing allocation: the purge procedures run, and the allocation then goes through.
void PurgeThroughAFailingAllocation(CountingMemory* memory)
{
    memory->FailAfter(0, 1);
    void* block = QSMemAlloc(1000);
    memory->FailAfter(-1);
    ASSERT_NE(block, nullptr);
    QSMemFree(block);
}

class PDCachesTest : public objtest::LibraryTest {};

TEST_F(PDCachesTest, APurgeReleasesContentAndFreesUnreferencedRecords)
{
    PDDoc* doc = Open(Pages(6));
    std::vector<PDPage*> pages;
    for (int32_t i = 0; i < 5; ++i) {
        pages.push_back(PDDocAcquirePage(doc, i));
        pages.back()->content = NewContent();
        pages.back()->contentValid = 1;
    }
    // Pages 1 and 3 stay referenced.
    for (int32_t i : {0, 2, 4})
        PDPageRelease(pages[static_cast<size_t>(i)]);
    PurgeThroughAFailingAllocation(memory_.get());
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[static_cast<size_t>(i)]->content, nullptr);
        EXPECT_EQ(pages[static_cast<size_t>(i)]->contentValid, 0u);
        const bool referenced = i == 1 || i == 3;
        EXPECT_EQ(pages[static_cast<size_t>(i)]->index, referenced ? i : -1);
        EXPECT_EQ(TavObjGetType(pages[static_cast<size_t>(i)]->pageObj), referenced ? TavDict : TavNull);
    }
    // A record marked keep holds its content through a purge.
    PDPage* kept = PDDocAcquirePage(doc, 4);
    kept->content = NewContent();
    kept->keep = 1;
    PDPageRelease(kept);
    PurgeThroughAFailingAllocation(memory_.get());
    EXPECT_NE(kept->content, nullptr);
    EXPECT_EQ(kept->index, 4);
    PDPageRelease(pages[1]);
    PDPageRelease(pages[3]);
    // The purge answers whether it freed content; nothing is left to free.
    EXPECT_EQ(PDDocPurgePages(doc), 0u);
    PDDocClose(doc);  // the kept content goes with the document
}

TEST_F(PDCachesTest, AReleasedPageGetsItsFlagsBack)
{
    PDDoc* doc = Open(Pages(2));
    PDPage* page = PDDocAcquirePage(doc, 1);
    EXPECT_EQ(page->pageFlags, 0u);
    page->pageFlags |= 1;  // the content layer found it damaged
    PDPageRelease(page);
    PurgeThroughAFailingAllocation(memory_.get());
    EXPECT_EQ(page->index, -1);
    PDPage* again = PDDocAcquirePage(doc, 1);
    EXPECT_EQ(again->pageFlags, 1u);
    PDPageRelease(again);
    PDPage* other = PDDocAcquirePage(doc, 0);
    EXPECT_EQ(other->pageFlags, 0u);
    PDPageRelease(other);
    PDDocClose(doc);
}

TEST_F(PDCachesTest, ContentReleaseCountsItsUses)
{
    PDPageContent* shared = NewContent(2);
    PDContentRelease(shared);
    EXPECT_EQ(shared->useCount, 1);
    PDContentRelease(shared);  // freed now
    PDPageContent* released = NewContent(0);
    EXPECT_EQ(objtest::LibraryTest::Raised([&] { PDContentRelease(released); }), kBadUnlock);
    released->useCount = 1;
    PDContentRelease(released);
    PDContentRelease(nullptr);
}

int32_t gEnded = 0;
void Ended(PageMachine*, int32_t value, void* clientData)
{
    gEnded += value;
    EXPECT_EQ(clientData, &gEnded);
}

TEST_F(PDCachesTest, AMachineIsReleasedWhole)
{
    // A machine holding an open stream, compiled chunks, strings, an
    // inline image's data and nested machines sharing its records or not.
    static const char bytes[] = "q (ab) Tj BI /W 90 /H 100 /IM true ID ";
    std::string content = bytes + std::string(90 * 100 / 8 + 1, 'x') + " EI Q";
    PDDoc* doc = Open(Pages(1));
    for (uint16_t shared : {0, 1}) {
        SCOPED_TRACE(shared);
        gEnded = 0;
        const uint32_t before = memory_->allocations - memory_->frees;
        PageMachine* top = PageMachineNew(nullptr, 1);
        top->glyphs = PageGlyphListNew();
        QSStm* stm = QSMemStmOpen(content.data(), static_cast<uint32_t>(content.size()));
        top->stm = stm;
        top->client.doc = doc;
        top->endProc = Ended;
        top->endValue = 7;
        top->endClientData = &gEnded;
        for (int i = 0; i < 4; ++i)
            PageMachineRun(top, 0);
        PageMachine* nested = PageMachineNewNested(top, shared);
        EXPECT_EQ(nested->glyphsShared, shared);
        PageMachineEndCallback(top);
        PageMachineEndCallback(top);  // once only
        EXPECT_EQ(gEnded, 7);
        EXPECT_EQ(top->endValue, -1);
        PageMachineFree(nested);
        PageMachineFree(top);
        EXPECT_EQ(gEnded, 7);
        EXPECT_EQ(memory_->allocations - memory_->frees, before);
    }
    PDDocClose(doc);
    PageMachineFree(nullptr);
    GrowBuf empty{};
    GrowBufFree(&empty);
}

// ---- realised fonts and the widths cache --------------------------------------------------

PDRealizedFont RealizedWithMachine()
{
    PDRealizedFont entry{};
    entry.machine = PageMachineNew(nullptr, 1);
    entry.buffers[0].storage = static_cast<uint8_t*>(QSMemAllocOrRaise(32));
    return entry;
}

TEST_F(PDCachesTest, AType3EntryInUseSurvivesThePurge)
{
    PDDoc* doc = Open(Pages(1));
    PDDocResRec* rec = doc->resRec;
    const QSAtom subtypes[3] = {kPDAtomType3, kPDAtomType3, QSAtomFromString("Type1")};
    const uint16_t inUse[3] = {1, 0, 0};
    for (uint16_t i = 0; i < 3; ++i) {
        PDRealizedFont entry = RealizedWithMachine();
        entry.inUse = inUse[i];
        const uint16_t slot = QSRecListAppend(rec->realizedFonts, &entry);
        PDFontRec font{};
        font.subtype = subtypes[i];
        font.realizedSlot = slot;
        font.resRec = rec;
        font.doc = doc;
        QSRecListAppend(rec->fontList, &font);
    }
    PurgeThroughAFailingAllocation(memory_.get());
    auto entry = [&](uint16_t i) { return static_cast<PDRealizedFont*>(QSRecListGet(rec->realizedFonts, i)); };
    EXPECT_NE(entry(0)->machine, nullptr);  // in use
    EXPECT_EQ(entry(1)->machine, nullptr);  // freed
    EXPECT_NE(entry(2)->machine, nullptr);  // not a Type 3 font: not the purge's
    EXPECT_EQ(PDDocPurgeRealizedFonts(doc), 0u);
    PDValidateDocRecord(static_cast<PDFontRec*>(QSRecListGet(rec->fontList, 0)));
    PDFontRec stranger{};
    stranger.doc = doc;
    stranger.resRec = rec;
    EXPECT_EQ(Raised([&] { PDValidateDocRecord(&stranger); }), 0x40000003u);
    // The font that is not Type 3 owns its entry's machine: freed here.
    PDCacheRecordFree(entry(2));
    PDDocClose(doc);  // the in-use entry goes with its font's caches
}

std::vector<int> gReleased;
void ReleaseWidths(PDFontWidths* widths)
{
    gReleased.push_back(widths->score);
}
const PDWidthsProcs kWidthsProcs = {nullptr, nullptr, nullptr, ReleaseWidths};

TEST_F(PDCachesTest, TheWidthsPurgeSparesTheLastUsedAndEntriesInUse)
{
    PDDoc* doc = Open(Pages(1));
    PDDocResRec* rec = doc->resRec;
    rec->lastWidthsKey[0] = 5;
    rec->lastWidthsKey[1] = 6;
    rec->lastWidthsKey[2] = 7;
    const struct Entry {
        int score;
        bool procs;
        int32_t uses;
        int16_t key0;
    } entries[] = {
        {1, true, 1, 5},   // the last used: spared
        {2, true, 2, 9},   // held by a font: spared
        {3, true, 1, 9},   // destroyed
        {4, false, 1, 9},  // its build failed: passed by
        {5, true, 0, 8},   // destroyed
    };
    for (const Entry& e : entries) {
        PDFontWidths widths{};
        widths.procs = e.procs ? &kWidthsProcs : nullptr;
        widths.useCount = e.uses;
        widths.key[0] = e.key0;
        widths.key[1] = 6;
        widths.key[2] = 7;
        widths.score = e.score;
        QSRecListAppend(rec->widthsCache, &widths);
    }
    gReleased.clear();
    PurgeThroughAFailingAllocation(memory_.get());
    EXPECT_EQ(gReleased, (std::vector<int>{5, 3}));
    ASSERT_EQ(QSRecListCount(rec->widthsCache), 3u);
    gReleased.clear();
    PDDocClose(doc);
    // The document's end releases what is left, through each table there is.
    EXPECT_EQ(gReleased, (std::vector<int>{1, 2}));
}

}  // namespace
