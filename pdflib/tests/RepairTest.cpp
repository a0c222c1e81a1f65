// Repair: generated damaged files scanned in both modes, the entries they
// leave, and the objects then read through the store at the offsets found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavRepair.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Rebuilds documents whose cross-reference data is missing or wrong by scanning their bytes for
// object labels and trailers, then compares what was found with what was written. PdfBuilder turns
// a template into file bytes and remembers where each object landed, which gives the expected
// positions. DocOver puts a stream and a document over the bytes, Rebuild or Open runs the repair,
// and Entry and IntegerOf read the outcome through the store. MemoryTempFile gives the store a
// temporary file in the memory file system, so swapping needs no disk.
void MemoryTempFile(const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath("repair-temp");
}

// Starts the support layer before the store and ends them in reverse. Documents go first in
// TearDown, because they hold their streams and belong to the store; the streams are closed next,
// and only then the store is ended.
class RepairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSMemFileSysReset();
        QSSupportInit();
        ASSERT_EQ(QSGuarded([] { TavStoreInit(MemoryTempFile, nullptr, 0); }), 0u);
    }
    void TearDown() override
    {
        for (TavDoc* doc : docs_)
            EXPECT_EQ(QSGuarded([&] { TavDocFree(doc); }), 0u);
        for (QSStm* stm : stms_)
            QSStmClose(stm);
        EXPECT_EQ(QSGuarded([] { TavStoreTerminate(); }), 0u);
        QSSupportTerminate();
        // Checked after the store has ended, when its temporary file must be closed too, and
        // before the reset clears the file system.
        EXPECT_EQ(QSMemFileSysOpenHandles(), 0u);
        QSMemFileSysReset();
    }

    // A fresh document reading `bytes` (kept alive by the fixture).
    TavDoc* DocOver(const std::string& bytes)
    {
        files_.push_back(bytes);
        QSStm* stm = QSMemStmOpen(files_.back().data(), static_cast<uint32_t>(files_.back().size()));
        stms_.push_back(stm);
        TavDoc* doc = nullptr;
        EXPECT_EQ(QSGuarded([&] { doc = TavDocNew(0); }), 0u);
        docs_.push_back(doc);
        // Rebuild is called without an open, so the stream the scan reads has to be set by hand.
        doc->stm = stm;
        return doc;
    }
    QSErrorCode Rebuild(TavDoc* doc, uint16_t mode)
    {
        // A raised error becomes the return value, and 0 means that the rebuild ran to its end.
        return QSGuarded([&] { TavDocRebuild(doc, mode); });
    }
    // Opening with repair allowed, as the document layer does.
    TavDoc* Open(const std::string& bytes, QSErrorCode* code)
    {
        TavDoc* doc = DocOver(bytes);
        QSStm* stm = doc->stm;
        *code = QSGuarded([&] { TavDocOpenFromStm(doc, stm, nullptr, 1, 0, 0); });
        return doc;
    }
    // Returns a copy because entries live in blocks that the store can swap out; a pointer kept
    // across later store calls might no longer be good.
    static TavEntry Entry(TavDoc* doc, uint32_t number)
    {
        TavEntry copy{};
        EXPECT_EQ(QSGuarded([&] { copy = *TavStoreGetEntry(doc, number, 1); }), 0u);
        return copy;
    }
    static int32_t IntegerOf(TavDoc* doc, uint32_t number)
    {
        // A value that no test expects, so a read that raises cannot pass for a correct result.
        int32_t value = -12345;
        const QSErrorCode code = QSGuarded([&] {
            // The handle names the object only by document slot, number and generation, with its
            // type unknown. The value therefore has to be read from the file at the position in
            // the entry, which proves that the position is usable and not merely equal to the
            // expected one.
            const TavObj obj = TavObjMake(kTavTypeUnknown, true, Entry(doc, number).generation,
                                          TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            value = TavIntegerValue(obj);
        });
        EXPECT_EQ(code, 0u) << number;
        return value;
    }

    std::vector<TavDoc*> docs_;
    std::vector<QSStm*> stms_;
    std::vector<std::string> files_;
};

// Objects 1 and 2 and two trailers naming different roots.
const char kTwoTrailers[] =
    "%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n{obj 2}\n<< /Type /Catalog /Second true >>\nendobj\n"
    "{xref 0-2}trailer\n<< /Size 3 /Root 1 0 R /Info 2 0 R >>\nstartxref\n{off xref}\n%%EOF\n"
    "{obj 3}\n7\nendobj\n"
    "trailer\n<< /Size 4 /Root 2 0 R >>\nstartxref\n{off xref}\n%%EOF\n";

TEST_F(RepairTest, ModesKeepTheLastOrTheFirstTrailer)
{
    PdfBuilder b;
    const std::string file = b.build(kTwoTrailers);
    TavDoc* last = DocOver(file);
    ASSERT_EQ(Rebuild(last, kTavRebuildLastTrailer), 0u);
    EXPECT_EQ(TavObjNumber(last->root), 2u);
    // The last trailer has no Info. Null here shows that trailers are not merged: the Info of the
    // first one is not carried over.
    EXPECT_EQ(TavObjGetType(last->info), TavNull);
    TavDoc* first = DocOver(file);
    ASSERT_EQ(Rebuild(first, kTavRebuildFirstTrailer), 0u);
    EXPECT_EQ(TavObjNumber(first->root), 1u);
    EXPECT_EQ(TavObjNumber(first->info), 2u);
    // Object 3 and its label come after the first trailer, yet both modes find it. The mode
    // chooses which trailer counts and does not shorten the scan.
    for (TavDoc* doc : {last, first}) {
        EXPECT_EQ(Entry(doc, 1).position, static_cast<int32_t>(b.offset("1")));
        EXPECT_EQ(Entry(doc, 3).position, static_cast<int32_t>(b.offset("3")));
        EXPECT_EQ(IntegerOf(doc, 3), 7);
    }
}

TEST_F(RepairTest, NoTrailerOrNoRoot)
{
    // Only a missing trailer is an error. A trailer without Root still gives a successful rebuild
    // with a null root, while a stream without an end swallows the trailer behind it and so counts
    // as having none.
    struct Case {
        const char* name;
        const char* tmpl;
        QSErrorCode code;
    } cases[] = {
        {"no trailer", "%PDF-1.4\n{obj 1}\n<< >>\nendobj\n", kTavErrRebuildFailed},
        {"a trailer without Root", "%PDF-1.4\n{obj 1}\n<< >>\nendobj\ntrailer\n<< /Size 2 >>\n", 0},
        {"a stream that never ends", "%PDF-1.4\n{obj 1}\n<< /Length 9 >>\nstream\nabc\ntrailer\n<< /Root 1 0 R >>\n",
         kTavErrRebuildFailed},
        {"an empty file", "", kTavErrRebuildFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        // Each mode gets a fresh document, since a rebuild fills in the one it is given.
        for (uint16_t mode : {kTavRebuildLastTrailer, kTavRebuildFirstTrailer}) {
            TavDoc* doc = DocOver(b.build(c.tmpl));
            EXPECT_EQ(Rebuild(doc, mode), c.code);
            if (!c.code)
                EXPECT_EQ(TavObjGetType(doc->root), TavNull);
        }
    }
}

TEST_F(RepairTest, EntriesOfLabelsTablesAndGaps)
{
    // Object 2 is labelled twice (the later wins); 4 is in use in the table
    // but has no label; 5 is free in the table; 6 is named by nothing; 3's
    // label sits inside a stream body and is not one.
    PdfBuilder b;
    // The table covers 0 to 5. In its order, 3 is free with generation 0, 4 is in use at 999 with
    // generation 3, and 5 is free with generation 2. Objects 6 and 7 are outside it, and 7 is
    // known only by its label.
    const std::string file = b.build(
        "%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n{mark old2}2 0 obj\n10\nendobj\n"
        "{obj 7}\n<< /Length {len s e} >>\nstream\n{mark s}3 0 obj\n(hidden)\nendobj\n{mark e}\nendstream\nendobj\n"
        "{obj 2 1}\n20\nendobj\n"
        "xref\n0 6\n0000000000 65535 f \n{off10 1} 00000 n \n{off10 2} 00001 n \n0000000000 00000 f \n"
        "0000000999 00003 n \n0000000000 00002 f \n"
        "trailer\n<< /Size 8 /Root 1 0 R >>\n");
    TavDoc* doc = DocOver(file);
    ASSERT_EQ(Rebuild(doc, kTavRebuildLastTrailer), 0u);
    // Both the position and generation 1 come from the second label of object 2, so the value read
    // is 20 and not 10.
    EXPECT_EQ(Entry(doc, 2).position, static_cast<int32_t>(b.offset("2")));
    EXPECT_EQ(Entry(doc, 2).generation, 1u);
    EXPECT_EQ(IntegerOf(doc, 2), 20);
    EXPECT_EQ(Entry(doc, 7).position, static_cast<int32_t>(b.offset("7")));
    // Expected generations of the free entries. 3 and 5 are free in the table and keep 0 and 2. 4
    // was in use with generation 3, and losing its object raises it to 4. 6 appears nowhere and
    // gets 65535, the value that rules out reuse.
    struct Free {
        uint32_t number;
        uint16_t generation;
    } frees[] = {{3, 0}, {4, 4}, {5, 2}, {6, 65535}};
    for (const Free& f : frees) {
        SCOPED_TRACE(f.number);
        const TavEntry e = Entry(doc, f.number);
        EXPECT_EQ(e.position, kTavPosFree);
        EXPECT_EQ(e.generation, f.generation);
        EXPECT_TRUE(e.flags & kTavEntryNew);
    }
    // The free list: 0, then the reusable entries in ascending order; 6
    // (never defined) is free for good and not linked.
    const TavEntry head = Entry(doc, 0);
    EXPECT_EQ(head.generation, 65535u);
    // The chain runs 0, 3, 4, 5 and closes on 0. Entry 6 also holds 0, but no entry leads to it.
    EXPECT_EQ(head.nextFree, 3u);
    EXPECT_EQ(Entry(doc, 3).nextFree, 4u);
    EXPECT_EQ(Entry(doc, 4).nextFree, 5u);
    EXPECT_EQ(Entry(doc, 5).nextFree, 0u);
    EXPECT_EQ(Entry(doc, 6).nextFree, 0u);
}

// Each case hides object 5 (the integer 55) somewhere a careless scan
// loses it; the repair must find it.
TEST_F(RepairTest, LabelsEverywhereAStreamLeavesThem)
{
    // One damaged layout each, with the line end the builder is to use. The templates stop before
    // the trailer, which the loop adds.
    struct Case {
        const char* name;
        PdfBuilder::Eol eol;
        const char* tmpl;
    } cases[] = {
        {"right after endstream, bare LF", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< /Length 3 >>\nstream\nabc\nendstream\n{obj 5}\n55\nendobj\n"},
        {"right after endstream, CR only", PdfBuilder::Eol::CR,
         "%PDF-1.4\n{obj 1}\n<< /Length 3 >>\nstream\nabc\nendstream\n{obj 5}\n55\nendobj\n"},
        {"endstream not at a line start", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< /Length 3 >>\nstream\nabcendstream\nendobj\n{obj 5}\n55\nendobj\n"},
        {"endstream followed by a space", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< /Length 3 >>\nstream\nabc\nendstream \nendobj\n{obj 5}\n55\nendobj\n"},
        {"endstream followed by a delimiter", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< /Length 3 >>\nstream\nabc\nendstream%c\nendobj\n{obj 5}\n55\nendobj\n"},
        {"a longer word is no end", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< /Length 20 >>\nstream\nendstreamX 9 0 obj\nendstream\n{obj 5}\n55\nendobj\n"},
        {"a stray parenthesis", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< >>\nendobj\n) junk ( never closed\n{obj 5}\n55\nendobj\n"},
        {"a stream on the label's line", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 5} 55 endobj\n{obj 1} << /Length 14 >> stream\n5 0 obj 99 end\nendstream endobj\n"},
        {"after startxref and a number", PdfBuilder::Eol::LF,
         "%PDF-1.4\n{obj 1}\n<< >>\nendobj\nstartxref 12 {obj 5}\n55\nendobj\n"},
        {"a label number past 23 bits first", PdfBuilder::Eol::LF,
         "%PDF-1.4\n8388608 0 obj\n1\nendobj\n99999999 0 obj\n2\nendobj\n{obj 5}\n55\nendobj\n"},
    };
    // Puts a string of 3,000 bytes and a name of 600 in front of object 5, so the scan must get
    // past both without losing its place.
    const std::string longString = "%PDF-1.4\n{obj 1}\n<< /S (" + std::string(3000, 'x') + ") /N /" +
                                   std::string(600, 'n') + " >>\nendobj\n{obj 5}\n55\nendobj\n";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Case keeps just the pointer, so longString has to stay alive and unchanged until the loop is
    // done.
    all.push_back({"a long string and a name too long to lex", PdfBuilder::Eol::LF, longString.c_str()});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.eol(c.eol);
        // Without a trailer the rebuild would fail whatever labels it found, so every case gets
        // the same one.
        std::string tmpl = std::string(c.tmpl) + "trailer\n<< /Root 1 0 R >>\n";
        const std::string file = b.build(tmpl);
        TavDoc* doc = DocOver(file);
        ASSERT_EQ(Rebuild(doc, kTavRebuildLastTrailer), 0u);
        EXPECT_EQ(Entry(doc, 5).position, static_cast<int32_t>(b.offset("5")));
        EXPECT_EQ(IntegerOf(doc, 5), 55);
        // Only objects 1 and 5: no label inside a body, none past 23 bits.
        EXPECT_EQ(doc->objCount, 6u);
    }
}

TEST_F(RepairTest, EntriesOutlastTheStoreBudget)
{
    // Far more entries than the smallest budget holds: the blocks the scan
    // filled are swapped out and back, never rebuilt from a table that is
    // not there.
    TavStoreSetBudget(kTavMinBudget);
    constexpr uint32_t kObjects = 30000;
    std::string file = "%PDF-1.4\n";
    std::vector<size_t> offsets(kObjects + 1);
    for (uint32_t n = 1; n <= kObjects; ++n) {
        // Noted before the label is appended, so it is the position of the first digit of the
        // object number, which is what an entry holds. Slot 0 stays unused.
        offsets[n] = file.size();
        file += std::to_string(n) + " 0 obj\n" + std::to_string(n * 7) + "\nendobj\n";
    }
    file += "trailer\n<< /Root 1 0 R >>\n";
    TavDoc* doc = DocOver(file);
    ASSERT_EQ(Rebuild(doc, kTavRebuildLastTrailer), 0u);
    ASSERT_EQ(doc->objCount, kObjects + 1);
    // Mismatches are counted, so a broken rebuild reports one failure and not thousands.
    uint32_t wrong = 0;
    for (uint32_t n = 1; n <= kObjects; ++n)
        wrong += Entry(doc, n).position != static_cast<int32_t>(offsets[n]);
    EXPECT_EQ(wrong, 0u);
    // Going back to object 1 after the walk has ended at 30,000 asks for an early block again. The
    // values are seven times the number, so reading a neighbour would show.
    for (uint32_t n : {1u, 15000u, kObjects})
        EXPECT_EQ(IntegerOf(doc, n), static_cast<int32_t>(n * 7));
}

TEST_F(RepairTest, ALabelNearTheLargestNumber)
{
    // Numbers between the labels are undefined: they read as null, and
    // the blocks that hold only them are never made.
    PdfBuilder b;
    const std::string file = b.build("%PDF-1.4\n{obj 1}\n<< >>\nendobj\n{obj 8388000}\n77\nendobj\n"
                                     "trailer\n<< /Root 1 0 R >>\n");
    TavDoc* doc = DocOver(file);
    ASSERT_EQ(Rebuild(doc, kTavRebuildLastTrailer), 0u);
    // The highest label plus one, although just two objects exist. 8388000 is still below the
    // limit of 8388608.
    EXPECT_EQ(doc->objCount, 8388001u);
    EXPECT_EQ(IntegerOf(doc, 8388000), 77);
    for (uint32_t number : {2u, 4000000u, 8387999u}) {
        // Starts as a type the test does not expect, so a read that raises cannot look like null.
        TavType type = TavInteger;
        EXPECT_EQ(QSGuarded([&] {
                      type = TavObjGetType(TavObjMake(kTavTypeUnknown, true, 0,
                                                      TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number)));
                  }),
                  0u);
        EXPECT_EQ(type, TavNull) << number;
    }
    uint32_t made = 0;
    // Runs after the reads of the gaps above, so a block made merely by reading an undefined
    // number would be counted as well.
    for (uint32_t i = 0; i < doc->blockCount; ++i)
        made += doc->masterIndex[i].block != nullptr;
    EXPECT_LE(made, 5u);
}

// Every object of a document as text: values, dictionaries in order,
// streams with their raw bytes. Numbers the document lacks print nothing.
std::string Canonical(TavObj obj, int depth = 0)
{
    // A nested reference is printed as its number and not followed. Pages point to their parent
    // and the parent to its pages, so following them would never end. At depth 0 the handle is
    // itself indirect and must be resolved.
    if (depth > 0 && TavObjIsIndirect(obj))
        return std::to_string(TavObjNumber(obj)) + " R";
    switch (TavObjGetType(obj)) {
    case TavNull: return "null";
    case TavInteger: return std::to_string(TavIntegerValue(obj));
    // Prints the raw fixed value; the prefix keeps it from looking like an integer with the same
    // digits.
    case TavFixed: return "f" + std::to_string(TavFixedValue(obj));
    case TavBoolean: return TavBooleanValue(obj) ? "true" : "false";
    case TavName: return std::string("/") + QSAtomGetString(TavNameValue(obj));
    case TavString: {
        uint32_t n = 0;
        // The length is passed along because string bytes may include zeros.
        const uint8_t* bytes = TavStringValue(obj, &n);
        return "(" + std::string(reinterpret_cast<const char*>(bytes), n) + ")";
    }
    case TavArray: {
        std::string out = "[";
        for (uint32_t i = 0; i < TavArrayLength(obj); ++i)
            out += Canonical(TavArrayGet(obj, static_cast<int32_t>(i)), depth + 1) + " ";
        return out + "]";
    }
    case TavDict: {
        // The callback is a plain function pointer without captures, so the text and the depth
        // travel through its data argument.
        struct Walk {
            std::string out;
            int depth;
        } walk{"<<", depth};
        TavObjEnum(obj,
                   [](TavObj key, TavObj value, void* data) -> uint16_t {
                       Walk* w = static_cast<Walk*>(data);
                       w->out += std::string(" /") + QSAtomGetString(TavNameValue(key)) + " " +
                                 Canonical(value, w->depth + 1);
                       // A nonzero result asks for the next pair.
                       return 1;
                   },
                   &walk);
        return walk.out + " >>";
    }
    case TavStream: {
        std::string out = Canonical(TavStreamDict(obj), depth + 1) + " stream ";
        // Raw mode gives the bytes as stored, so the comparison does not depend on any filter.
        QSStm* in = TavStreamOpenStm(obj, kTavStreamRaw);
        char buffer[512];
        uint32_t got;
        // With an element size of 1 the result is a byte count, and 0 ends the loop. The last read
        // may fill only part of the buffer, hence the append of exactly that many bytes.
        while ((got = QSStmRead(buffer, 1, sizeof buffer, in)) > 0)
            out.append(buffer, got);
        QSStmClose(in);
        return out;
    }
    default: return "?";
    }
}

TEST_F(RepairTest, AShiftedFileWithUpdatesRepairsToTheSameObjects)
{
    // Three pages with content streams, 5,000 more objects, and three
    // incremental updates that redefine a page and add objects; then the
    // same bytes with 7 more after the header line, so that no offset is
    // right. At the smallest budget the repair must give every object the
    // clean file gives.
    TavStoreSetBudget(kTavMinBudget);
    std::string tmpl = "%PDF-1.4\n{obj 1}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "{obj 2}\n<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count 3 >>\nendobj\n";
    for (int page = 3; page <= 5; ++page) {
        // Page 3 has its content in object 8, page 4 in 9 and page 5 in 10.
        const std::string n = std::to_string(page), c = std::to_string(page + 5);
        tmpl += "{obj " + n + "}\n<< /Type /Page /Parent 2 0 R /Contents " + c + " 0 R >>\nendobj\n";
        // The body contains endobj and 99 0 obj as plain data. A scan that looked for labels
        // inside streams would stop too early or record a false object 99.
        tmpl += "{obj " + c + "}\n<< /Length {len s" + c + " e" + c + "} >>\nstream\n{mark s" + c + "}BT (page " + n +
                ") Tj ET\nendobj 99 0 obj\n{mark e" + c + "}endstream\nendobj\n";
    }
    for (int extra = 20; extra < 5020; ++extra) {
        const std::string n = std::to_string(extra);
        // Every extra object refers to the one before it. Object 20 names 19, which is never
        // defined, but Canonical prints the reference without reading it.
        tmpl += "{obj " + n + "}\n<< /K " + n + " /S (text " + n + ") /A [ " + std::to_string(extra - 1) +
                " 0 R 1.5 /N ] >>\nendobj\n";
    }
    // The table leaves out 11 to 19, so those numbers have no entry of their own in either file.
    tmpl += "{xref 0-10 20-5019}trailer\n<< /Size 5020 /Root 1 0 R >>\nstartxref\n{off xref1}\n%%EOF\n";
    for (int update = 1; update <= 3; ++update) {
        // The updates add objects 5020, 5021 and 5022, and each also writes object 4 again.
        const std::string u = std::to_string(update), added = std::to_string(5019 + update);
        tmpl += "{obj 4}\n<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Update " + u + " >>\nendobj\n";
        tmpl += "{obj " + added + "}\n(added in update " + u + ")\nendobj\n";
        // Prev names the section before and startxref the new one: update 1 has Prev at xref1 and
        // startxref at xref2. That chain is what the clean open follows.
        tmpl += "{xref 4 " + added + "}trailer\n<< /Size " + std::to_string(5020 + update) +
                " /Root 1 0 R /Prev {off xref" + u + "} >>\nstartxref\n{off xref" + std::to_string(update + 1) +
                "}\n%%EOF\n";
    }
    PdfBuilder b;
    const std::string clean = b.build(tmpl);
    const size_t line = clean.find('\n') + 1;
    // The inserted text is a comment line, so it moves everything behind it by 7 bytes without
    // adding an object, and the header stays first.
    const std::string shifted = clean.substr(0, line) + "%shift\n" + clean.substr(line);

    QSErrorCode code = 0;
    TavDoc* good = Open(clean, &code);
    ASSERT_EQ(code, 0u);
    // The clean file must open without repair, or the comparison below would set one repair
    // against another.
    EXPECT_FALSE(TavDocWasRepaired(good));
    TavDoc* repaired = Open(shifted, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_TRUE(TavDocWasRepaired(repaired));
    // Equal counts come first, because the loop takes its range from the clean document alone.
    ASSERT_EQ(repaired->objCount, good->objCount);
    uint32_t differ = 0, first = 0;
    ASSERT_EQ(QSGuarded([&] {
                  // Starts at 1, as entry 0 is the head of the free list and not an object.
                  for (uint32_t n = 1; n < good->objCount; ++n) {
                      const std::string a = Canonical(
                          TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(good->slot), true, n)));
                      const std::string z = Canonical(TavObjMake(
                          kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(repaired->slot), true, n)));
                      // The counter goes up with every difference but equals 0 just once, so the
                      // number kept is that of the first differing object.
                      if (a != z && differ++ == 0)
                          first = n;
                  }
              }),
              0u);
    EXPECT_EQ(differ, 0u) << "first at object " << first;
    std::string page4;
    ASSERT_EQ(QSGuarded([&] {
                  page4 = Canonical(
                      TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(repaired->slot), true, 4)));
              }),
              0u);
    // Object 4 exists in four versions, the original and three updates. Finding Update 3 shows
    // directly that the last one in the file won.
    EXPECT_NE(page4.find("/Update 3"), std::string::npos) << page4;
}

TEST_F(RepairTest, TheOpenFallsBackToRepair)
{
    // No cross-reference at all: the open repairs and objects read.
    PdfBuilder b;
    // The file has a trailer but neither a table nor startxref, so the ordinary way of opening has
    // nothing to start from.
    const std::string file = b.build(
        "%PDF-1.4\n{obj 1}\n<< /Type /Catalog /N 2 0 R >>\nendobj\n{obj 2}\n42\nendobj\n"
        "trailer\n<< /Size 3 /Root 1 0 R >>\n%%EOF\n");
    QSErrorCode code = 0;
    TavDoc* doc = Open(file, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_TRUE(TavDocWasRepaired(doc));
    EXPECT_EQ(TavObjNumber(doc->root), 1u);
    EXPECT_EQ(IntegerOf(doc, 2), 42);

    // Nothing to repair from.
    doc = Open("%PDF-1.4\nno objects here\n", &code);
    // There is no trailer to find, and the error of the rebuild itself comes out of the open. The
    // document is still on the fixture's list and is freed in TearDown.
    EXPECT_EQ(code, kTavErrRebuildFailed);
}

}  // namespace
