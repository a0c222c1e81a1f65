// Linearized files: the head check on generated first kilobytes, the hint
// readers on bit fields packed by the test, the hint tables of a generated
// hint stream, and the byte ranges asked of a fake progressive file system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavLinear.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Packs fields most significant bit first; align() ends an item on a byte.
class BitWriter {
public:
    // Walks from bit bits-1 down to bit 0 and moves acc_ into bytes_ when eight bits have
    // gathered. Fewer than eight leftover bits stay in acc_, so the next put() carries on in the
    // middle of a byte. put(5, 3) adds the bits 1, 0, 1.
    void put(uint64_t value, uint32_t bits)
    {
        for (uint32_t i = bits; i-- > 0;) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++n_ == 8) {
                bytes_.push_back(static_cast<uint8_t>(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    void align()
    {
        // Fills the open byte with zero bits: with n_ at 3, put(0, 5) completes it. On a byte
        // boundary nothing is written; without the test, put(0, 8) would add a whole zero byte and
        // shift what follows.
        if (n_)
            put(0, 8 - n_);
    }
    void u32(uint32_t v) { put(v, 32); }
    void u16(uint32_t v) { put(v, 16); }
    // Writes one column of a hint table, the same field for one entry after another, then pads
    // once at the end. Three 3-bit values take 9 bits and so 2 bytes.
    void item(const std::vector<uint32_t>& values, uint32_t bits)
    {
        for (uint32_t v : values)
            put(v, bits);
        align();
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    // Counts finished bytes and leaves out bits waiting in acc_, so it is a true table offset only
    // right after align() or whole-byte fields.
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    // Bits not yet moved to bytes_; between calls it holds n_ of them, 0 to 7.
    uint64_t acc_ = 0;
    uint32_t n_ = 0;
};

// Base of the fixtures here. The memory file system is emptied before the library starts and again
// after it ends, so files put by one test are not there for the next.
class LinearizedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSMemFileSysReset();
        QSSupportInit();
    }
    void TearDown() override
    {
        QSSupportTerminate();
        QSMemFileSysReset();
    }
};

// The first kilobyte of a file whose linearization dictionary holds
// `keys`, followed by a first-page section "xref\n7 3\n" and filler.
std::string Head(const std::string& keys)
{
    // The position of "xref" moves with the length of `keys`, so tests search for it instead of
    // using a constant. The final resize pads with spaces up to 1,024 bytes and would cut off keys
    // too long to fit.
    std::string s = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n7 0 obj\n<< " + keys + " >>\nendobj\nxref\n7 3\n";
    s += "0000000015 00000 n \n0000000120 00000 n \n0000000300 00000 n \n";
    s.resize(1024, ' ');
    return s;
}

// L must equal the file length handed to the reader, so users of these keys pass or build 50,000
// bytes. E and T both lie below L.
const char kGoodKeys[] = "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /E 3000 /N 3 /T 40000";

TEST_F(LinearizedTest, HeadCheck)
{
    // Rows that expect false break one condition of the good head, so a failing row points at the
    // check concerned. Rows that expect true vary the spelling or add foreign keys and must still
    // give the same values.
    struct Case {
        const char* name;
        std::string keys;
        uint32_t fileLength;
        bool linearized;
    } cases[] = {
        {"good", kGoodKeys, 50000, true},
        {"fraction of zeros", "/Linearized 1.0 /L 50000 /H [1100 200] /O 9 /E 3000 /N 3 /T 40000", 50000, true},
        {"delimiters right after keys", "/Linearized 1/L 50000/H[1100 200]/O 9/E 3000/N 3/T 40000", 50000, true},
        {"Linearized 2", "/Linearized 2 /L 50000 /H [ 1100 200 ] /O 9 /E 3000 /N 3 /T 40000", 50000, false},
        {"L differs from the file", kGoodKeys, 50001, false},
        {"no E", "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /N 3 /T 40000", 50000, false},
        {"N 0", "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /E 3000 /N 0 /T 40000", 50000, false},
        {"no O", "/Linearized 1 /L 50000 /H [ 1100 200 ] /E 3000 /N 3 /T 40000", 50000, false},
        {"hint length 0", "/Linearized 1 /L 50000 /H [ 1100 0 ] /O 9 /E 3000 /N 3 /T 40000", 50000, false},
        {"no bracket after H", "/Linearized 1 /L 50000 /H 1100 200 /O 9 /E 3000 /N 3 /T 40000", 50000, false},
        {"E past the end", "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /E 50000 /N 3 /T 40000", 50000, false},
        {"T past the end", "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /E 3000 /N 3 /T 60000", 50000, false},
        // Keys count only as whole names: "/XL", "/EE" and a value naming
        // "/N" as text do not stand in for the keys.
        {"longer names are other keys", "/Linearized 1 /XL 7 /L 50000 /H [ 1100 200 ] /O 9 /EE 5 /E 3000 /N 3 /T 40000",
         50000, true},
        {"no E but a longer name", "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /EE 3000 /N 3 /T 40000", 50000, false},
        {"text E in a string", "/Linearized 1 /L 50000 /H [ 1100 200 ] /O 9 /S (E 3000 ) /N 3 /T 40000", 50000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Head(c.keys);
        TavLinearHead head;
        const bool answer = TavLinearReadHintHeader(reinterpret_cast<const uint8_t*>(bytes.data()), 1024,
                                                    c.fileLength, &head);
        EXPECT_EQ(answer, c.linearized);
        // The fields of a refused head are not looked at: `head` starts without values, and
        // nothing here relies on what a refusal leaves in it.
        if (!answer || !c.linearized)
            continue;
        EXPECT_EQ(head.hintOffset, 1100u);
        EXPECT_EQ(head.hintLength, 200u);
        EXPECT_EQ(head.firstPageObj, 9u);
        EXPECT_EQ(head.firstPageEnd, 3000u);
        EXPECT_EQ(head.numPages, 3u);
        EXPECT_EQ(head.mainXref, 40000u);
        // The keys name no first page, so page 0 is the expected default.
        EXPECT_EQ(head.firstPage, 0u);
        const size_t xref = bytes.find("xref\n7 3");
        EXPECT_EQ(head.firstXref, xref);
        EXPECT_EQ(head.firstXrefFirstObj, 7u);
        // The expected base lies one 20-byte entry before the end of "7 3". That text is 8 bytes
        // long, so the base is xref - 12, and adding 20 gives the line end just ahead of the first
        // entry.
        EXPECT_EQ(head.firstXrefEntries, xref + strlen("xref\n7 3") - 20);
    }
}

TEST_F(LinearizedTest, KeysOfALaterDictionaryDoNotCount)
{
    // The first dictionary is an ordinary one; a linearization dictionary
    // after it does not make the file linearized.
    std::string bytes = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n<< " + std::string(kGoodKeys) +
                        " >>\nendobj\nxref\n7 3\n";
    bytes.resize(1024, ' ');
    TavLinearHead head;
    // The length passed equals L, so the refusal can come only from where the dictionary stands.
    EXPECT_FALSE(TavLinearReadHintHeader(reinterpret_cast<const uint8_t*>(bytes.data()), 1024, 50000, &head));
}

TEST_F(LinearizedTest, BytesForBits)
{
    // Bits round up to whole bytes: 8 give 1, 9 give 2. The last pair guards the rounding itself:
    // adding 7 to 0xFFFFFFFF in 32 bits wraps to 6, which would give 0 bytes instead of
    // 0x20000000.
    const uint32_t cases[][2] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {32, 4}, {33, 5}, {0xFFFFFFFF, 0x20000000}};
    for (const auto& c : cases)
        EXPECT_EQ(TavHintBytesForBits(c[0]), c[1]) << c[0];
}

TEST_F(LinearizedTest, FieldsOfEveryWidthAcrossBytes)
{
    // An odd count of 37 fields makes the data end inside a byte for widths that are not multiples
    // of 8. With 3 bits it is 111 bits, so 14 bytes with one padding bit.
    for (uint32_t bits = 1; bits <= 32; ++bits) {
        SCOPED_TRACE(bits);
        std::vector<uint32_t> values;
        // The values follow from the width alone, so a failure repeats with the same numbers. The
        // unsigned arithmetic wraps by definition.
        uint32_t seed = 0x9E3779B9u * bits;
        for (int i = 0; i < 37; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Width 32 has its own branch because shifting a 32-bit value by 32 is undefined.
            const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
            // A field of all ones followed by one of all zeros shows bits leaking from one field
            // into its neighbour, which random values might hide.
            values.push_back(i == 0 ? mask : (i == 1 ? 0 : seed & mask));
        }
        BitWriter w;
        w.item(values, bits);
        w.put(0xA5, 8);  // a byte after the fields stays unread
        QSStm* stm = QSMemStmOpen(w.bytes().data(), w.size());
        const uint32_t bytes = TavHintBytesForBits(bits * 37);
        TavHintList list = TavHintReadFields(stm, bits, bytes, 37);
        // Stops the test before the loop below would index past a short list.
        ASSERT_EQ(list.count, 37u);
        for (int i = 0; i < 37; ++i)
            EXPECT_EQ(list.values[i], values[i]) << i;
        // This byte comes next only if the reader took exactly `bytes` bytes, padding included,
        // and did not read ahead.
        EXPECT_EQ(QSStmGetc(stm), 0xA5);
        TavHintListFree(&list);
        QSStmClose(stm);
    }
}

TEST_F(LinearizedTest, UntrustedWidthsAndShortData)
{
    const uint8_t data[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    struct Case {
        const char* name;
        // The first three are the reader's arguments; `available` is how many bytes of `data` the
        // stream really holds. In the overflow row 32 * 0x80000000 is 0 modulo 2^32, so a 32-bit
        // product would seem to fit in 8 bytes. In "one byte short" two 16-bit fields need 4 bytes
        // and the stream has 3.
        uint32_t bits, byteCount, fieldCount, available;
    } cases[] = {
        {"width 33", 33, 8, 1, 8},
        {"fields beyond the byte count", 8, 3, 4, 8},
        {"a count that overflows the bits", 32, 8, 0x80000000u, 8},
        {"one byte short", 16, 4, 2, 3},
        {"nothing there", 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSStm* stm = QSMemStmOpen(data, c.available);
        // Starts empty because the error leaves the lambda before the assignment; the null check
        // below then shows that no list came back.
        TavHintList list = {};
        const QSErrorCode code = QSGuarded([&] { list = TavHintReadFields(stm, c.bits, c.byteCount, c.fieldCount); });
        EXPECT_EQ(code, kTavSynErrBadLinearized);
        EXPECT_EQ(list.values, nullptr);
        QSStmClose(stm);
    }
    // Seven bytes: the 32-bit and the first 16-bit read use six, so the last 16-bit read finds a
    // single byte and must raise the error instead of returning half a value.
    QSStm* stm = QSMemStmOpen(data, 7);
    EXPECT_EQ(TavHintReadUInt32(stm), 0x12345678u);
    EXPECT_EQ(TavHintReadUInt16(stm), 0x9ABCu);
    EXPECT_EQ(QSGuarded([&] { TavHintReadUInt16(stm); }), kTavSynErrBadLinearized);
    QSStmClose(stm);
}

// A three-page file's hints: the values a linearizer would write, in the
// table layout, and what the reader must make of them.
struct HintFixture {
    uint32_t hintLength = 200;
    // Page table.
    uint32_t leastObjs = 4, firstLocation = 1000, leastLength = 500;
    // Deltas are added to the least values: the pages get 4+3, 4+0 and 4+5 objects, and lengths of
    // 500+1500, 500+0 and 500+260 bytes.
    std::vector<uint32_t> objDeltas = {3, 0, 5}, lengthDeltas = {1500, 0, 260};
    std::vector<uint32_t> refCounts = {2, 0, 3};
    // One flat run for the whole file, split by refCounts: page 0 owns the first two entries, page
    // 1 none, and page 2 the last three, groups 2, 3, 2 with numerators 0, 5, 9. The length must
    // equal the sum of refCounts.
    std::vector<uint32_t> refGroups = {0, 1, 2, 3, 2}, numerators = {0, 0, 0, 5, 9};
    // Shared table: two first-page groups, then two more.
    uint32_t secondFirstObj = 20, secondLocation = 5000, firstPageGroups = 2, numGroups = 4;
    uint32_t leastGroupLength = 40;
    // Added to leastGroupLength, these give group lengths of 50, 40, 100 and 47.
    std::vector<uint32_t> groupDeltas = {10, 0, 60, 7};
    bool withThumbs = true;
    bool withForm = true;
    uint32_t thumbLocation = 7000;  // before the hint stream's length is added

    // Writes the page table, the shared table and the optional tables in that order, noting in
    // `offsets` where the later ones begin. The thumb and form offsets are set only when their
    // table is written. `cut` drops bytes from the very end, after the offsets are fixed, so they
    // still describe the uncut stream.
    std::vector<uint8_t> build(TavHintTableOffsets* offsets, uint32_t cut = 0) const
    {
        BitWriter w;
        w.u32(leastObjs);
        w.u32(firstLocation);
        // Width of the object count deltas. The widths in this header must agree with those given
        // to item() below, and the largest value must fit: 5 needs 3 bits.
        w.u16(3);
        w.u32(leastLength);
        // Width of the page length deltas; 1500 fits because 11 bits reach 2047.
        w.u16(11);
        w.u32(0);
        w.u16(5);
        w.u32(0);
        // The header gives width 0 for the content lengths, yet the column below is written with
        // 11 bits. A reader that believed this field would be 5 bytes off for whatever it read
        // next.
        w.u16(0);
        // Widths of the reference counts, the group numbers and the numerators, in that order: 3
        // fits 2 bits, group 3 fits 3 bits, and 9 fits 4.
        w.u16(2);
        w.u16(3);
        w.u16(4);
        // Denominator of the numerators: a reference with numerator 5 sits five sixteenths into
        // its page.
        w.u16(16);
        // The header above is 36 bytes long. This column adds 9 bits in 2 bytes and the next one
        // 33 bits in 5; the damaged-table test cuts the stream by these sizes.
        w.item(objDeltas, 3);
        w.item(lengthDeltas, 11);
        w.item(refCounts, 2);
        w.item(refGroups, 3);
        w.item(numerators, 4);
        w.item({1, 2, 3}, 5);
        w.item({4, 5, 6}, 11);  // content lengths take the page-length width
        // The gap forces the reader to go to offsets->shared: one that simply read on from the
        // page table would take these three zero bytes for the shared header.
        w.put(0, 24);           // padding before the shared table
        offsets->shared = static_cast<int32_t>(w.size());
        w.u32(secondFirstObj);
        w.u32(secondLocation);
        w.u32(firstPageGroups);
        w.u32(numGroups);
        // Width of the per-group object counts, which are written further down only when an
        // optional table follows.
        w.u16(2);
        w.u32(leastGroupLength);
        // Width of the group length deltas; the largest, 60, fits easily in 7 bits.
        w.u16(7);
        w.item(groupDeltas, 7);
        // With neither optional table the stream ends after the group lengths, and the tests that
        // leave both out expect the tables to read without these two columns.
        if (withThumbs || withForm) {
            // Signature flags and object counts: read only beside optional tables.
            w.item({0, 0, 0, 0}, 1);
            w.item({0, 1, 2, 3}, 2);
        }
        if (withThumbs) {
            offsets->thumb = static_cast<int32_t>(w.size());
            w.u32(30);    // first object
            w.u32(thumbLocation);
            w.u32(2);     // entries
            w.u16(2);     // bits for skipped pages
            w.u32(100);   // least length
            w.u16(4);
            w.u32(1);  // least object count
            w.u16(1);
            w.u32(40);
            w.u32(8000);
            w.u32(2);
            w.u32(99);
            // Values are pages skipped before each entry: skip 1 from page 0 lands on page 1, then
            // skip 0 takes the next page, 2.
            w.item({1, 0}, 2);  // pages 1 and 2 have thumbnails
            // Object counts above the least of 1: page 1's thumbnail has one object and page 2's
            // has two. Numbering from 30, the second therefore starts at 31.
            w.item({0, 1}, 1);
            // Lengths above the least of 100: 105 and 109 bytes, so the second thumbnail starts
            // 105 bytes after the first.
            w.item({5, 9}, 4);
        }
        if (withForm) {
            offsets->form = static_cast<int32_t>(w.size());
            // First object 50, location 9000, 3 objects and 120 bytes in total, then two shared
            // references of 3 bits each, to groups 1 and 3.
            w.u32(50);
            w.u32(9000);
            w.u32(3);
            w.u32(120);
            w.u32(2);
            w.u16(3);
            w.item({1, 3}, 3);
        }
        std::vector<uint8_t> bytes = w.bytes();
        bytes.resize(bytes.size() - cut);
        return bytes;
    }
};

// Matches HintFixture without any real file behind it. The hint stream sits at 900, ahead of the
// table locations, which start at 1000, so the reader has to move them all by the 200 bytes of
// hintLength.
TavLinearHead FixtureHead()
{
    TavLinearHead head{};
    head.fileLength = 60000;
    head.hintOffset = 900;
    head.hintLength = 200;
    head.firstPage = 0;
    head.firstPageObj = 9;
    head.numPages = 3;
    head.firstPageEnd = 3000;
    head.mainXref = 40000;
    head.firstXref = 60;
    head.firstXrefFirstObj = 7;
    head.firstXrefEntries = 50;
    return head;
}

TEST_F(LinearizedTest, HintTablesOfAGeneratedStream)
{
    HintFixture f;
    TavHintTableOffsets offsets;
    const std::vector<uint8_t> bytes = f.build(&offsets);
    // No file is given: the tables come straight from `stm`, so this test needs neither a document
    // nor a request.
    TavLinearRecord* r = TavLinearNewRecord(nullptr, FixtureHead(), 1024);
    QSStm* stm = QSMemStmOpen(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(QSGuarded([&] { TavLinearReadHintTables(r, stm, offsets); }), 0u);
    QSStmClose(stm);

    ASSERT_EQ(r->pageOffset.count, 3u);
    const uint32_t lengths[3] = {2000, 500, 760};
    const uint32_t objs[3] = {7, 4, 9};
    uint32_t offset = 1200;  // the location plus the hint stream's length
    // Pages follow one another without gaps, so offsets are running sums of the lengths: 1200,
    // 3200, 3700.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r->pageOffset.values[i], offset) << i;
        offset += lengths[i];
    }
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(r->pageObjCount.values[i], objs[i]) << i;
    // The first page's object number comes from the head. The other pages are numbered from 1 in
    // page order: page 1 has objects 1 to 4, so page 2 starts at 5.
    EXPECT_EQ(r->pageFirstObj.values[0], 9u);
    EXPECT_EQ(r->pageFirstObj.values[1], 1u);
    EXPECT_EQ(r->pageFirstObj.values[2], 1u + objs[1]);
    EXPECT_EQ(r->lastPageObjs, 9u);
    EXPECT_EQ(r->lastPageLength, 760u);
    EXPECT_EQ(r->numeratorBits, 4u);
    ASSERT_EQ(r->pageRefTotal, 5u);
    EXPECT_EQ(r->pageRefCount.values[0], 2u);
    EXPECT_EQ(r->pageRefCount.values[1], 0u);
    // Index of the page's first entry in pageRefs: 2 from page 0 plus 0 from page 1.
    EXPECT_EQ(r->pageRefStart.values[2], 2u);
    for (uint32_t j = 0; j < 5; ++j) {
        EXPECT_EQ(r->pageRefs[j].group, f.refGroups[j]);
        EXPECT_EQ(r->pageRefs[j].numerator, f.numerators[j]);
    }

    ASSERT_EQ(r->numGroups, 4u);
    EXPECT_EQ(r->firstPageGroups, 2u);
    EXPECT_EQ(r->secondGroupsFirstObj, 20u);
    EXPECT_EQ(r->secondGroupsOffset, 5200u);
    // Group offsets run in two chains. The first-page groups start at the first page, 1200, then
    // 1200+50. The later ones start at 5000+200, then 5200+100.
    const TavHintGroup groups[4] = {{1200, 50}, {1250, 40}, {5200, 100}, {5300, 47}};
    for (uint32_t g = 0; g < 4; ++g) {
        EXPECT_EQ(r->groups[g].offset, groups[g].offset) << g;
        EXPECT_EQ(r->groups[g].length, groups[g].length) << g;
    }
    EXPECT_EQ(r->lastGroupLength, 47u);

    EXPECT_TRUE(r->hasThumbTable);
    EXPECT_EQ(r->lastThumbPage, 2);
    // Offset 0 stands for "no thumbnail"; the lookup functions below rely on it, and page 3, past
    // the last page, gets the same answer.
    EXPECT_EQ(r->thumbOffsets.values[0], 0u);
    EXPECT_EQ(r->thumbOffsets.values[1], 7200u);
    // 7000 plus the 200 bytes of the hint stream is 7200 for page 1; its 105 bytes put page 2 at
    // 7305.
    EXPECT_EQ(r->thumbOffsets.values[2], 7305u);
    EXPECT_EQ(r->thumbObjs.values[1], 30u);
    EXPECT_EQ(r->thumbObjs.values[2], 31u);
    EXPECT_EQ(r->thumbSharedOffset, 8200u);
    EXPECT_EQ(TavLinearThumbOffset(r, 0), 0);
    EXPECT_EQ(TavLinearThumbOffset(r, 2), 7305);
    EXPECT_FALSE(TavLinearThumbKnown(r, 0));
    EXPECT_TRUE(TavLinearThumbKnown(r, 1));
    EXPECT_EQ(TavLinearThumbOffset(r, 3), 0);

    EXPECT_TRUE(r->hasFormTable);
    EXPECT_EQ(r->form.offset, 9200u);
    ASSERT_EQ(r->formGroups.count, 2u);
    EXPECT_EQ(r->formGroups.values[1], 3u);

    // Offsets to pages: the page whose bytes hold the offset.
    const struct {
        uint32_t offset;
        // Checks both edges of the half-open page ranges: 3199 is the last byte of page 0 and 3200
        // the first of page 1. 4460 is 3700+760, one past the last page, and belongs to none.
        int32_t page;
    } lookups[] = {{0, -1}, {1199, -1}, {1200, 0}, {3199, 0}, {3200, 1}, {3700, 2}, {4459, 2}, {4460, -1}};
    for (const auto& l : lookups)
        EXPECT_EQ(TavLinearPageAtOffset(r, l.offset), l.page) << l.offset;
    EXPECT_EQ(TavLinearGetNumPages(r), 3);
    TavLinearFree(r);
}

TEST_F(LinearizedTest, DamagedHintTablesFailWhole)
{
    // The page count comes from the head, not from the stream, so the third row pairs intact
    // tables with a count they cannot satisfy: 70,000 object deltas of 3 bits alone would need
    // 26,250 bytes.
    struct Case {
        const char* name;
        uint32_t cut;
        bool thumbs;
        bool form;
        uint32_t pages;
    } cases[] = {
        {"one byte short", 1, true, true, 3},
        {"cut inside the page lengths", 0, false, false, 3},
        {"more pages than the stream holds", 0, false, false, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HintFixture f;
        f.withThumbs = c.thumbs;
        f.withForm = c.form;
        TavHintTableOffsets offsets;
        std::vector<uint8_t> bytes = f.build(&offsets, c.cut);
        // Picks out the second row, whose damage is inside the page table and cannot be made by
        // `cut` without knowing the full size.
        if (c.cut == 0 && c.pages == 3)
            bytes.resize(36 + 2 + 4);  // header, object counts, 4 of the 5 bytes of page lengths
        TavLinearHead head = FixtureHead();
        head.numPages = c.pages;
        TavLinearRecord* r = TavLinearNewRecord(nullptr, head, 1024);
        QSStm* stm = QSMemStmOpen(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(QSGuarded([&] { TavLinearReadHintTables(r, stm, offsets); }), kTavSynErrBadLinearized);
        QSStmClose(stm);
        // A failed read leaves nothing behind: even columns read before the damage are gone, so
        // later code cannot mix good and missing tables.
        EXPECT_EQ(r->tablesRead, 0u);
        EXPECT_EQ(r->pageOffset.values, nullptr);
        EXPECT_EQ(r->groups, nullptr);
        EXPECT_EQ(r->pageRefs, nullptr);
        TavLinearFree(r);
    }
}

TEST_F(LinearizedTest, ARecordWithoutTablesAnswersAsAnOrdinaryFile)
{
    // No hint stream can be read without the object layer's document: the
    // tables fail once and every lookup falls back.
    TavLinearRecord* r = TavLinearNewRecord(nullptr, FixtureHead(), 1024);
    // This lookup is what starts the attempt to read the tables, so it has to come before `failed`
    // is checked.
    EXPECT_EQ(TavLinearPageAtOffset(r, 1300), -1);
    EXPECT_TRUE(r->failed);
    EXPECT_FALSE(TavLinearIsUsable(r));
    EXPECT_EQ(TavLinearGetNumPages(r), -1);
    EXPECT_FALSE(TavLinearHasThumbHints(r));
    EXPECT_EQ(TavLinearThumbOffset(r, 1), 0);
    EXPECT_FALSE(TavLinearRequestPages(r, 1, 1));
    TavLinearFree(r);
    // A null record is a valid argument for these two calls and answers like an ordinary file.
    EXPECT_EQ(TavLinearGetNumPages(nullptr), -1);
    EXPECT_FALSE(TavLinearIsUsable(nullptr));
}

TEST_F(LinearizedTest, PurgeFreesReadTablesOnlyWhenIdle)
{
    HintFixture f;
    TavHintTableOffsets offsets;
    const std::vector<uint8_t> bytes = f.build(&offsets);
    TavLinearRecord* r = TavLinearNewRecord(nullptr, FixtureHead(), 1024);
    QSStm* stm = QSMemStmOpen(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TavLinearReadHintTables(r, stm, offsets);
    QSStmClose(stm);
    // Set by hand to imitate a call still using the tables; purging then would free arrays in use.
    // The return value tells whether anything was freed: 0 here, 1 once idle, and 0 again when
    // nothing is left.
    r->busy = 1;
    EXPECT_EQ(TavLinearPurgeProc(0, r), 0u);
    EXPECT_NE(r->pageOffset.values, nullptr);
    r->busy = 0;
    EXPECT_EQ(TavLinearPurgeProc(0, r), 1u);
    EXPECT_EQ(r->pageOffset.values, nullptr);
    EXPECT_EQ(r->tablesRead, 0u);
    EXPECT_EQ(TavLinearPurgeProc(0, r), 0u);
    TavLinearFree(r);
}

// ---- requests through a fake progressive file system --------------------------------

struct Requests {
    // One element per call to the file system, holding that call's ranges, so tests can count
    // calls apart from ranges.
    std::vector<std::vector<QSRange>> calls;
};
// NoteRequest is a plain function without a place for test data, so it finds the running test's
// list here. SetUp points it at the fixture's member before the file is opened.
Requests* gRequests;

uint32_t ArrivingStatus(QSFileHandle)
{
    return 4 | 1;  // progressive, bytes still to come
}

QSErrorCode NoteRequest(QSFileHandle, QSFile*, const void* ranges, uint32_t count)
{
    const QSRange* r = static_cast<const QSRange*>(ranges);
    // Copies the ranges, because the record fills its range list anew for later requests.
    gRequests->calls.emplace_back(r, r + count);
    return 0;
}

class LinearizedRequestTest : public LinearizedTest {
protected:
    void SetUp() override
    {
        LinearizedTest::SetUp();
        gRequests = &requests;
        // A copy of the memory file system with two entries replaced. Changing the shared one
        // would make files of other tests look progressive as well. The open file is given this
        // copy's address, so `fs` lives as long as the fixture.
        fs = *QSMemFileSys();
        fs.status = ArrivingStatus;
        fs.requestRanges = NoteRequest;
        std::string bytes = Head(kGoodKeys);
        // Grown to the length that L states; otherwise the head check would refuse the file.
        bytes.resize(50000, ' ');
        QSMemFileSysPut("lin", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        char name[] = "lin";
        ASSERT_EQ(QSFileSysOpenFile(&fs, name, kQSFileRead, &file), 0u);
        // Drops whatever opening the file asked for, so the tests count their own requests only.
        // Then the first 1,024 bytes are reported as arrived, as if the download had just begun.
        requests.calls.clear();
        QSFileBytesArrived(file, 0, bytes.data(), 1024);
    }
    void TearDown() override
    {
        // The file has to be closed before the base class ends the library and empties the file
        // system under it.
        EXPECT_EQ(QSFileClose(file), 0u);
        LinearizedTest::TearDown();
    }
    // Looks for a range with exactly this offset and length. A larger range covering it does not
    // count, so merging ranges would change the results of these tests.
    static bool Has(const std::vector<QSRange>& ranges, uint32_t offset, uint32_t length)
    {
        for (const QSRange& r : ranges)
            if (r.offset == offset && r.length == length)
                return true;
        return false;
    }
    Requests requests;
    QSFileSys fs;
    QSFile* file = nullptr;
};

TEST_F(LinearizedRequestTest, OpenKeepsARecordForAnArrivingFileAndAsksForTheFirstPage)
{
    TavLinearRecord* r = nullptr;
    // Values the call would not produce, so the checks below prove that both were written.
    int32_t start = -5, base = -5;
    EXPECT_TRUE(TavLinearOpen(&r, file, 1024, &start, &base));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(start, static_cast<int32_t>(Head(kGoodKeys).find("xref\n7 3")));
    EXPECT_EQ(base, 40000);
    // The record comes back idle, so a purge may free its tables.
    EXPECT_EQ(r->busy, 0u);
    ASSERT_EQ(requests.calls.size(), 1u);
    // From 1,024, E plus the margin; what already arrived is not asked for.
    ASSERT_EQ(r->ranges->count, 1u);
    EXPECT_EQ(r->ranges->entries[0].offset, 1024u);
    EXPECT_EQ(r->ranges->entries[0].length, 3000u + 1024u);
    // The same page again asks nothing.
    EXPECT_TRUE(TavLinearRequestPages(r, 0, 1));
    // The call still reports success, but no second request reaches the file system.
    EXPECT_EQ(requests.calls.size(), 1u);
    TavLinearFree(r);
}

TEST_F(LinearizedRequestTest, PagesAskForTheirEntriesBytesAndGroups)
{
    HintFixture f;
    TavHintTableOffsets offsets;
    const std::vector<uint8_t> bytes = f.build(&offsets);
    TavLinearRecord* r = TavLinearNewRecord(file, FixtureHead(), 1024);
    QSStm* stm = QSMemStmOpen(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TavLinearReadHintTables(r, stm, offsets);
    QSStmClose(stm);

    // Page 1: no shared references, asked whole.
    ASSERT_TRUE(TavLinearRequestPages(r, 1, 1));
    // Copied at once: r->ranges describes the latest request only and is refilled by the next.
    std::vector<QSRange> asked(r->ranges->entries, r->ranges->entries + r->ranges->count);
    EXPECT_TRUE(Has(asked, 40000, 1024 + 20));                  // the main table's first block
    EXPECT_TRUE(Has(asked, 40000 - 2, 20 * 4 + 2 * 1024 + 2));   // entries of objects 1-4
    EXPECT_TRUE(Has(asked, 3200, 500 + 1024));                  // the page whole
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(requests.calls.size(), 1u);
    EXPECT_TRUE(TavLinearRequestPages(r, 1, 1));
    EXPECT_EQ(requests.calls.size(), 1u);

    // Page 2 (760 bytes, 9 objects from 5): walked by numerator; a
    // sixteenth is 47 bytes.
    ASSERT_TRUE(TavLinearRequestPages(r, 2, 1));
    asked.assign(r->ranges->entries, r->ranges->entries + r->ranges->count);
    // Cross-reference entries are asked for in blocks of 51 entries of 20 bytes. Object 5's entry
    // is at byte 100, which rounds down to block 0, so the range starts at 40000 - 2.
    const uint32_t blockBytes = 1020;
    EXPECT_TRUE(Has(asked, 40000 + (5 * 20) / blockBytes * blockBytes - 2, 20 * 9 + 2 * 1024 + 2));
    // Worked through with a sixteenth of 47 bytes and references at 0, 5 and 9: the pieces are
    // 3700 to 4047, on to 4282, on to 4470, and the rest to 4460+1024 = 5484. Each piece starts
    // where the one before ended, so the page has no gaps.
    EXPECT_TRUE(Has(asked, 3700, 47 * 1 + 300));            // up to the first reference
    EXPECT_TRUE(Has(asked, 3700 + 47 * 1 + 300, 47 * 5));   // numerator 0 to 5
    EXPECT_TRUE(Has(asked, 3700 + 47 * 6 + 300, 47 * 4));   // 5 to 9
    EXPECT_TRUE(Has(asked, 3700 + 47 * 10 + 300, 4460 + 1024 - (3700 + 47 * 10 + 300)));  // the rest
    // Group 2 (a later group: object 20, from the main table) and group 3
    // (the last: its own length).
    EXPECT_TRUE(Has(asked, 5200, 100 + 1024));
    EXPECT_TRUE(Has(asked, 5300, 47 + 1024));
    EXPECT_TRUE(Has(asked, 40000 - 2, 1024 + 22));
    EXPECT_FALSE(Has(asked, 40000, 1024 + 20));  // asked once per record
    // Page, groups and table entries for page 2 went out together in a single call.
    EXPECT_EQ(requests.calls.size(), 2u);

    // The form objects once, and the end of the file.
    TavLinearRequestRanges(r, 1, 0);
    asked.assign(r->ranges->entries, r->ranges->entries + r->ranges->count);
    EXPECT_TRUE(Has(asked, 9200, 120 + 1024));
    EXPECT_TRUE(Has(asked, 1250, 3000 - 1250 + 1024));  // group 1, the first page's last: up to E
    EXPECT_TRUE(Has(asked, 50 - 2, 1024 + 22));          // its entry in the first-page section
    TavLinearRequestRanges(r, 1, 0);
    // The repeated call leaves an empty list, since these objects were asked for before.
    EXPECT_EQ(r->ranges->count, 0u);
    TavLinearRequestRanges(r, 2, 0);
    asked.assign(r->ranges->entries, r->ranges->entries + r->ranges->count);
    EXPECT_TRUE(Has(asked, 60000 - 1024, 1024));
    EXPECT_TRUE(Has(asked, 60000 - 8192, 8192));
    TavLinearFree(r);
}

TEST_F(LinearizedTest, OpenOfCompleteFiles)
{
    struct Case {
        const char* name;
        std::string keys;
        size_t size;
        bool linearized;
    } cases[] = {
        {"linearized", kGoodKeys, 50000, true},
        {"wrong length", kGoodKeys, 49000, false},
        {"shorter than the head", kGoodKeys, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Head(c.keys);
        bytes.resize(c.size, ' ');
        QSMemFileSysPut("f", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        QSFile* file = nullptr;
        char name[] = "f";
        ASSERT_EQ(QSFileSysOpenFile(QSMemFileSys(), name, kQSFileRead, &file), 0u);
        // A pointer that is not null and must not be followed: it shows that the call itself
        // writes null. The -1 values do the same for start and base, which must become 0 when the
        // file is not linearized.
        TavLinearRecord* r = reinterpret_cast<TavLinearRecord*>(1);
        int32_t start = -1, base = -1;
        EXPECT_EQ(TavLinearOpen(&r, file, 4096, &start, &base), c.linearized);
        EXPECT_EQ(r, nullptr);  // a complete file keeps no record
        EXPECT_EQ(start, c.linearized ? static_cast<int32_t>(bytes.find("xref\n7 3")) : 0);
        EXPECT_EQ(base, c.linearized ? 40000 : 0);
        EXPECT_EQ(QSFileClose(file), 0u);
    }
    QSMemFileSysPut("empty", {});
    QSFile* file = nullptr;
    char name[] = "empty";
    ASSERT_EQ(QSFileSysOpenFile(QSMemFileSys(), name, kQSFileRead, &file), 0u);
    TavLinearRecord* r = nullptr;
    int32_t start = 0, base = 0;
    // An empty file raises a read error instead of answering false, so this call has to be
    // guarded, unlike those above.
    EXPECT_EQ(QSGuarded([&] { TavLinearOpen(&r, file, 4096, &start, &base); }), kQSFileErrRead);
    EXPECT_EQ(QSFileClose(file), 0u);
}

// ---- a generated linearized file, its hint stream read through the document -----------

void MemoryTempFile(const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath("linear-temp");
}

// Object 9 is the linearization dictionary, 10 the hint stream, 11 the
// first page; the main table (objects 0-8) is at the end, its first entry
// at T.
const char kLinearFile[] =
    "%PDF-1.5\n{obj 9}\n<< /Linearized 1 /L {off eof} /H [ {off 10} {len 10 endhint} ] /O 11 /E {off end1} /N 3 "
    "/T {off main0} >>\nendobj\n"
    "{mark xref1}xref\n9 4\n{off10 9} 00000 n\r\n{off10 10} 00000 n\r\n{off10 11} 00000 n\r\n"
    "{off10 12} 00000 n\r\n"
    "trailer\n<< /Size 13 /Root 1 0 R /Prev {off mainxref} >>\nstartxref\n0\n%%EOF\n"
    "{obj 10}\n<< /Length {blen hint} /S {blen pages} {blob keys}>>\nstream\n{blob hint}\nendstream\nendobj\n"
    "{mark endhint}"
    "{obj 11}\n<< /Type /Page /Parent 2 0 R /First true >>\nendobj\n{mark end1}"
    "{obj 1}\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "{obj 2}\n<< /Type /Pages /Kids [ 11 0 R 3 0 R 4 0 R ] /Count 3 >>\nendobj\n"
    "{obj 3}\n<< /Type /Page /Parent 2 0 R /Thumb 12 0 R >>\nendobj\n{obj 4}\n<< /Type /Page /Parent 2 0 R >>\nendobj\n"
    "{obj 12}\n<< /Width 1 /Height 1 /Length 3 >>\nstream\nRGB\nendstream\nendobj\n"
    "% {junk 1100}\n"
    "{mark mainxref}xref\n0 9\n{mark main0}0000000000 65535 f\r\n{off10 1} 00000 n\r\n{off10 2} 00000 n\r\n"
    "{off10 3} 00000 n\r\n{off10 4} 00000 n\r\n0000000000 65535 f\r\n0000000000 65535 f\r\n"
    "0000000000 65535 f\r\n0000000000 65535 f\r\n"
    "trailer\n<< /Size 9 >>\nstartxref\n{off xref1}\n%%EOF\n{mark eof}";

// Adds the object store and a document to the base fixture. A test calls Open() with packed hints;
// the members it fills are released in TearDown.
class LinearizedFileTest : public LinearizedTest {
protected:
    void SetUp() override
    {
        LinearizedTest::SetUp();
        // The store comes after the library has started and is ended before it, so the base calls
        // enclose the store's whole life.
        ASSERT_EQ(QSGuarded([] { TavStoreInit(MemoryTempFile, nullptr, 0); }), 0u);
    }
    void TearDown() override
    {
        // Released from the top down: the record, which refers to the document, then the document,
        // which reads from the stream, then the stream and the file below it. The null tests cover
        // an Open() that stopped halfway.
        EXPECT_EQ(QSGuarded([&] {
                      TavLinearFree(record);
                      if (doc)
                          TavDocFree(doc);
                  }),
                  0u);
        if (stm)
            QSStmClose(stm);
        if (file)
            EXPECT_EQ(QSFileClose(file), 0u);
        EXPECT_EQ(QSGuarded([] { TavStoreTerminate(); }), 0u);
        LinearizedTest::TearDown();
    }
    // Opens the file made from `hint` as the document layer does: the head
    // checked, the object layer opened from the first-page section.
    // The offset of the thumbnail object in the file made from a hint
    // stream of `hintSize` bytes (the hint values do not move anything).
    static size_t ThumbOffset(size_t hintSize, uint32_t pagesBytes, const std::string& keys)
    {
        // Zeros stand in for the hint bytes because positions depend on sizes alone. `keys` must
        // be the final text, since its length moves the objects behind it.
        PdfBuilder b;
        b.blob("keys", keys);
        b.blob("hint", std::string(hintSize, '\0'));
        b.blob("pages", std::string(pagesBytes, 'x'));
        b.build(kLinearFile);
        return b.offset("12");
    }
    // keys: more entries of the hint stream's dictionary.
    void Open(const std::vector<uint8_t>& hint, uint32_t pagesBytes, const std::string& keys = "")
    {
        PdfBuilder b;
        b.blob("keys", keys);
        b.blob("hint", std::string(hint.begin(), hint.end()));
        // Used for its length only: the template writes that length as /S, which tells the reader
        // where the shared table starts.
        b.blob("pages", std::string(pagesBytes, 'x'));
        bytes = b.build(kLinearFile);
        firstPage = b.offset("11");
        QSMemFileSysPut("lin", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        char name[] = "lin";
        ASSERT_EQ(QSFileSysOpenFile(QSMemFileSys(), name, kQSFileRead, &file), 0u);
        TavLinearRecord* none = nullptr;
        int32_t start = 0, base = 0;
        bool linearized = false;
        ASSERT_EQ(QSGuarded([&] { linearized = TavLinearOpen(&none, file, 1024, &start, &base); }), 0u);
        ASSERT_TRUE(linearized);
        // The file is complete, so opening keeps no record; the test makes its own below to reach
        // the hint functions.
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(start, static_cast<int32_t>(b.offset("xref1")));
        EXPECT_EQ(base, static_cast<int32_t>(b.offset("main0")));
        TavLinearHead head;
        ASSERT_TRUE(TavLinearReadHintHeader(reinterpret_cast<const uint8_t*>(bytes.data()), 1024,
                                            static_cast<uint32_t>(bytes.size()), &head));
        // Results go straight into the members, so TearDown can release what exists if a later
        // step raises an error. The document is opened with the start and base found by the head
        // check, and joins the record last, once it is usable.
        ASSERT_EQ(QSGuarded([&] {
                      record = TavLinearNewRecord(file, head, 1024);
                      stm = QSFileStmOpenRead(file, 1024);
                      doc = TavDocNew(1);
                      TavDocOpenFromStm(doc, stm, nullptr, 0, start, base);
                      TavLinearSetDoc(record, doc);
                  }),
                  0u);
    }
    std::string bytes;
    size_t firstPage = 0;
    QSFile* file = nullptr;
    QSStm* stm = nullptr;
    TavDoc* doc = nullptr;
    TavLinearRecord* record = nullptr;
};

TEST_F(LinearizedFileTest, HintsReadThroughTheDocument)
{
    HintFixture f;
    f.withThumbs = false;
    f.withForm = false;
    TavHintTableOffsets offsets;
    const std::vector<uint8_t> hint = f.build(&offsets);
    Open(hint, static_cast<uint32_t>(offsets.shared));
    // The tables have not been read so far; this call decodes the hint stream through the document
    // and fills them.
    ASSERT_TRUE(TavLinearTablesReady(record));
    EXPECT_EQ(TavLinearGetNumPages(record), 3);
    // Here hintLength is the real size of object 10 in the generated file, not the 200 of
    // FixtureHead. Page 1 starts after it and the 2,000 bytes of page 0.
    EXPECT_EQ(record->pageOffset.values[1], 1000u + record->hintLength + 2000u);
    {
        uint8_t probe[4096];
        int32_t got = -1;
        QSGuarded([&] { got = TavStreamReadBytes(record->hintStream, probe, sizeof probe); });
        // The buffer is larger than the hints, so an equal count means the stream ends where the
        // packed bytes do. The starting -1 makes a raised error show up as a mismatch.
        EXPECT_EQ(got, static_cast<int32_t>(hint.size()));
    }
    EXPECT_EQ(record->numGroups, 4u);
    EXPECT_FALSE(TavLinearHasThumbHints(record));
    // The first page comes from its cross-reference entry.
    TavObj page{};
    ASSERT_EQ(QSGuarded([&] { page = TavLinearLoadObject(record, TavNewNull(), 0); }), 0u);
    ASSERT_EQ(QSGuarded([&] {
                  EXPECT_EQ(TavObjGetType(page), TavDict);
                  EXPECT_TRUE(TavDictKnown(page, QSAtomFromString("First")));
              }),
              0u);
    // The hinted offset of page 1 holds no object of this file: null, no
    // error.
    ASSERT_EQ(QSGuarded([&] { page = TavLinearLoadObject(record, TavNewNull(), 1); }), 0u);
    EXPECT_EQ(TavObjGetType(page), TavNull);
    EXPECT_EQ(QSGuarded([&] {
                  // Builds a reference to object 11 by hand and expects the same page as a lookup
                  // by that object's file offset, so the two routes must agree.
                  EXPECT_EQ(TavLinearObjectHint(record, TavObjMake(kTavTypeUnknown, true, 0,
                                                                   TavObjIdMake(static_cast<uint32_t>(doc->slot),
                                                                                true, 11))),
                            TavLinearPageAtOffset(record, static_cast<uint32_t>(firstPage)));
              }),
              0u);
}

TEST_F(LinearizedFileTest, AHintStreamOneByteShortFailsTheTables)
{
    HintFixture f;
    f.withThumbs = false;
    f.withForm = false;
    TavHintTableOffsets offsets;
    // The template measures the shortened bytes for /Length, so the stream object itself is in
    // order and the failure comes from the tables running out.
    const std::vector<uint8_t> hint = f.build(&offsets, 1);
    Open(hint, static_cast<uint32_t>(offsets.shared));
    EXPECT_FALSE(TavLinearTablesReady(record));
    EXPECT_TRUE(record->failed);
    // Every lookup answers as for an ordinary file.
    EXPECT_EQ(TavLinearGetNumPages(record), -1);
    EXPECT_EQ(TavLinearPageAtOffset(record, 1300), -1);
    TavObj page{};
    // Even the first page gives null once the tables have failed, and no error is raised.
    ASSERT_EQ(QSGuarded([&] { page = TavLinearLoadObject(record, TavNewNull(), 0); }), 0u);
    EXPECT_EQ(TavObjGetType(page), TavNull);
    EXPECT_FALSE(TavLinearRequestPages(record, 1, 1));
}

TEST_F(LinearizedFileTest, ThumbnailsAtTheirHintedOffsets)
{
    HintFixture f;
    f.withForm = false;
    TavHintTableOffsets offsets;
    // A first build just for the size and table offsets. The thumbnail location is a 32-bit field,
    // so its value changes neither.
    const size_t size = f.build(&offsets).size();
    // Page 1's thumbnail is object 12; the table's location leaves out
    // the hint stream, whose length the reader adds.
    const std::string keys = "/T " + std::to_string(offsets.thumb) + " ";
    PdfBuilder probe;
    probe.blob("keys", keys);
    probe.blob("hint", std::string(size, '\0'));
    probe.blob("pages", std::string(static_cast<size_t>(offsets.shared), 'x'));
    probe.build(kLinearFile);
    // From the start of object 10 to the end mark, the same span that the template writes as the
    // length in /H and that the reader adds to locations.
    const uint32_t hintLength = static_cast<uint32_t>(probe.offset("endhint") - probe.offset("10"));
    // Takes off beforehand what the reader will add, so thumbLocation + hintLength lands exactly
    // on object 12.
    f.thumbLocation =
        static_cast<uint32_t>(ThumbOffset(size, static_cast<uint32_t>(offsets.shared), keys)) - hintLength;
    const std::vector<uint8_t> hint = f.build(&offsets);
    // The location was worked out for this size; a different one would move object 12 away from
    // its hint.
    ASSERT_EQ(hint.size(), size);
    Open(hint, static_cast<uint32_t>(offsets.shared), keys);
    EXPECT_TRUE(TavLinearHasThumbHints(record));
    EXPECT_FALSE(TavLinearThumbKnown(record, 0));
    EXPECT_TRUE(TavLinearThumbKnown(record, 1));
    TavObj thumb{};
    ASSERT_EQ(QSGuarded([&] { thumb = TavLinearLoadThumb(record, 1); }), 0u);
    char data[8] = {};
    int32_t got = 0;
    ASSERT_EQ(QSGuarded([&] {
                  ASSERT_EQ(TavObjGetType(thumb), TavStream);
                  // Confirms that the offset led to the intended object and not to another stream
                  // nearby.
                  EXPECT_EQ(TavObjNumber(thumb), 12u);
                  got = TavStreamReadBytes(thumb, data, sizeof data);
              }),
              0u);
    EXPECT_EQ(std::string(data, static_cast<size_t>(got)), "RGB");
    ASSERT_EQ(QSGuarded([&] { thumb = TavLinearLoadThumb(record, 0); }), 0u);
    // Page 0 has no thumbnail entry: the answer is null without an error.
    EXPECT_EQ(TavObjGetType(thumb), TavNull);
}

}  // namespace
