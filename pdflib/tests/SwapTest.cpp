// Swapping: a document kept within its budget by dropping bodies to the
// temporary file and reading them back, identities of direct objects
// through the position hash, locks that block a drop, unchanged blocks
// released without a write, a full temporary disk, the purge procedure's
// guard, the sweep's restart from the oldest block, and object work with a
// purge at every charge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

uint32_t gTempFiles = 0;

// Temporary files in the memory file system, so that a full disk can be
// injected and what is left over seen.
void MemTemp(const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath(("swap-" + std::to_string(gTempFiles++)).c_str());
}

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSMemFileSysReset();
        gTempFiles = 0;
        QSAtomTableInit();
        TavStoreInit(MemTemp, nullptr, 200000);
        doc_ = TavDocNew(0);
    }
    void TearDown() override
    {
        TavStoreSetPurgeEveryCharge(0);
        TavDocFree(doc_);
        for (QSStm* stm : streams_)
            QSStmClose(stm);
        TavStoreTerminate();
        QSAtomTableFree();
        // Every temporary file went with its document.
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < gTempFiles; ++i)
            EXPECT_FALSE(QSMemFileSysGet("swap-" + std::to_string(i), &bytes)) << i;
        QSMemFileSysReset();
    }

    TavEntry* Entry(TavObj obj) { return TavStoreGetEntry(doc_, TavObjNumber(obj), TavObjIsIndirect(obj)); }
    bool Resident(TavObj obj)
    {
        return TavStoreFindResident(doc_, TavObjNumber(obj), TavObjIsIndirect(obj)) != nullptr;
    }
    uint32_t TempBytes()
    {
        std::vector<uint8_t> bytes;
        QSStmFlush(doc_->tempWriteStm);
        return QSMemFileSysGet("swap-0", &bytes) ? static_cast<uint32_t>(bytes.size()) : 0;
    }

    TavDoc* doc_ = nullptr;
    std::vector<QSStm*> streams_;
    std::vector<std::unique_ptr<std::string>> files_;
};

std::string Bytes(uint32_t seed, uint32_t n)
{
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((seed * 7 + i) & 0xFF);
    return s;
}

std::string StringOf(TavObj obj)
{
    uint32_t length = 0;
    const uint8_t* bytes = TavStringValue(obj, &length);
    return std::string(reinterpret_cast<const char*>(bytes), length);  // copied at once
}

// One group of objects: an indirect string of every byte value, and an
// indirect dictionary holding a direct dictionary with a fixed value and a
// direct array of fixed values.
struct Group {
    TavObj str, dict;
};

QSFixed FixedOf(uint32_t i, uint32_t k)
{
    return static_cast<QSFixed>(i * 0x10001u + k * 0x3331u + 1u);
}

Group MakeGroup(TavDoc* doc, uint32_t i)
{
    const std::string bytes = Bytes(i, 256);
    Group g{TavNewString(doc, 1, bytes.data(), 256), TavNewDict(doc, 1, 2)};
    const TavObj inner = TavNewDict(doc, 0, 2);
    TavDictPut(inner, QSAtomFromString("F"), TavNewFixed(nullptr, 0, FixedOf(i, 0)));
    const TavObj arr = TavNewArray(doc, 0, 3);
    for (uint32_t k = 1; k <= 3; ++k)
        TavArrayPut(arr, static_cast<int32_t>(k - 1), TavNewFixed(nullptr, 0, FixedOf(i, k)));
    TavDictPut(inner, QSAtomFromString("A"), arr);
    TavDictPut(g.dict, QSAtomFromString("Inner"), inner);
    TavDictPut(g.dict, QSAtomFromString("N"), TavNewInteger(nullptr, 0, static_cast<int32_t>(i)));
    return g;
}

void ExpectGroup(const Group& g, uint32_t i)
{
    EXPECT_EQ(StringOf(g.str), Bytes(i, 256)) << i;
    EXPECT_EQ(TavIntegerValue(TavDictGet(g.dict, QSAtomFromString("N"))), static_cast<int32_t>(i));
    const TavObj inner = TavDictGet(g.dict, QSAtomFromString("Inner"));
    EXPECT_EQ(TavFixedValue(TavDictGet(inner, QSAtomFromString("F"))), FixedOf(i, 0)) << i;
    const TavObj arr = TavDictGet(inner, QSAtomFromString("A"));
    ASSERT_EQ(TavArrayLength(arr), 3u) << i;
    for (uint32_t k = 1; k <= 3; ++k)
        EXPECT_EQ(TavFixedValue(TavArrayGet(arr, static_cast<int32_t>(k - 1))), FixedOf(i, k)) << i;
}

TEST_F(SwapTest, PastTheBudgetBodiesGoAndReadBack)
{
    std::vector<Group> groups;
    uint32_t previous = TavDocMemoryCount(doc_);
    uint32_t purges = 0;
    for (uint32_t i = 0; i < 1500; ++i) {
        groups.push_back(MakeGroup(doc_, i));
        const uint32_t count = TavDocMemoryCount(doc_);
        // Never past the start of purging by more than the last group.
        EXPECT_LT(count, 250000u + 2000u) << i;
        if (count < previous) {
            ++purges;
            EXPECT_LE(count, 150000u + 2000u) << i;
        }
        previous = count;
    }
    EXPECT_GE(purges, 2u);
    EXPECT_GT(TempBytes(), 0u);
    // Thousands of dropped direct objects: the hash has more buckets.
    EXPECT_GT(doc_->tempSpace->cellCount, 2048u);
    EXPECT_GT(doc_->tempSpace->bucketCount, 1024u);
    for (uint32_t i = 0; i < groups.size(); ++i)
        ExpectGroup(groups[i], i);
    EXPECT_LT(TavDocMemoryCount(doc_), 250000u + 2000u);
}

TEST_F(SwapTest, ADirectDictionaryKeepsItsIdentityThroughADrop)
{
    const TavObj arr = TavNewArray(doc_, 1, 2);
    const TavObj dict = TavNewDict(doc_, 0, 2);
    TavDictPut(dict, QSAtomFromString("K"), TavNewInteger(nullptr, 0, 77));
    TavArrayPut(arr, 0, dict);
    TavArrayPut(arr, 1, TavNewString(doc_, 0, "direct", 6));
    for (int order = 0; order < 2; ++order) {
        TavObjSwapOut(arr);
        EXPECT_FALSE(Resident(arr)) << order;
        EXPECT_FALSE(Resident(dict)) << order;
        EXPECT_EQ(Entry(arr)->flags & kTavEntryModified, 0) << order;
        if (order == 0) {
            // The dictionary first, by its own handle, then its container.
            EXPECT_EQ(TavIntegerValue(TavDictGet(dict, QSAtomFromString("K"))), 77);
            EXPECT_TRUE(TavObjEqual(TavArrayGet(arr, 0), dict));
        } else {
            // The container first: it finds the dictionary by its position.
            EXPECT_TRUE(TavObjEqual(TavArrayGet(arr, 0), dict));
            EXPECT_TRUE(Resident(dict));
            EXPECT_EQ(TavIntegerValue(TavDictGet(dict, QSAtomFromString("K"))), 77);
        }
        EXPECT_EQ(StringOf(TavArrayGet(arr, 1)), "direct");
    }
    // A change after the drop is kept through the next one.
    TavDictPut(dict, QSAtomFromString("K"), TavNewInteger(nullptr, 0, 78));
    EXPECT_TRUE(Entry(arr)->flags & kTavEntryModified);
    TavObjSwapOut(arr);
    EXPECT_EQ(TavIntegerValue(TavDictGet(TavArrayGet(arr, 0), QSAtomFromString("K"))), 78);
}

TEST_F(SwapTest, ALockedDescendantBlocksTheDrop)
{
    const TavObj arr = TavNewArray(doc_, 1, 1);
    const TavObj dict = TavNewDict(doc_, 0, 1);
    const TavObj deep = TavNewArray(doc_, 0, 1);
    TavDictPut(dict, QSAtomFromString("D"), deep);
    TavArrayPut(arr, 0, dict);
    TavEntry* locked = Entry(deep);
    TavEntryLock(locked, doc_, 0, TavObjNumber(deep));
    TavObjSwapOut(arr);
    EXPECT_TRUE(Resident(arr));
    EXPECT_TRUE(Resident(dict));
    EXPECT_TRUE(Resident(deep));
    TavEntryUnlock(locked, doc_, 0, TavObjNumber(deep));
    TavObjSwapOut(arr);
    EXPECT_FALSE(Resident(arr));
    EXPECT_FALSE(Resident(deep));
    EXPECT_EQ(TavArrayLength(TavDictGet(TavArrayGet(arr, 0), QSAtomFromString("D"))), 0u);
}

TEST_F(SwapTest, UnchangedBlocksOfAFileGoWithoutAWrite)
{
    // A file of 300 string objects read through a lazily read table.
    std::string file = "%PDF-1.4\n";
    std::vector<int32_t> offsets;
    for (int i = 1; i <= 300; ++i) {
        offsets.push_back(static_cast<int32_t>(file.size()));
        file += std::to_string(i) + " 0 obj\n(" + std::string(400, static_cast<char>('a' + i % 26)) + ")\nendobj\n";
    }
    const int32_t xref = static_cast<int32_t>(file.size());
    file += "xref\n0 301\n0000000000 65535 f\r\n";
    for (int32_t offset : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010d 00000 n\r\n", offset);
        file += line;
    }
    file += "trailer\n<< /Size 301 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    files_.push_back(std::make_unique<std::string>(file));
    QSStm* stm = QSMemStmOpen(files_.back()->data(), static_cast<uint32_t>(file.size()));
    streams_.push_back(stm);
    ASSERT_EQ(QSGuarded([&] { TavDocOpenFromStm(doc_, stm, nullptr, 0, 0, 0); }), 0u);
    for (uint32_t n = 1; n <= 300; ++n) {
        const TavObj ref = TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc_->slot), true, n));
        ASSERT_EQ(StringOf(ref), std::string(400, static_cast<char>('a' + n % 26))) << n;
    }
    // Everything the store holds can be released; of the indirect table
    // nothing is written (only the direct table's block, which has no file
    // behind it, may be).
    while (TavStorePurgeStep(doc_, 1) > 0) {
    }
    for (uint32_t i = 0; i < doc_->blockCount; ++i) {
        EXPECT_EQ(doc_->masterIndex[i].block, nullptr) << i;
        EXPECT_EQ(doc_->masterIndex[i].tempPosition, -2) << i;
    }
    EXPECT_LE(TempBytes(), doc_->blockCount2 * 204u * 20u);
    const TavObj last = TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc_->slot), true, 300));
    EXPECT_EQ(StringOf(last), std::string(400, static_cast<char>('a' + 300 % 26)));
}

TEST_F(SwapTest, AFullTemporaryDiskStopsTheSweep)
{
    const TavObj dict = TavNewDict(doc_, 1, 1);
    TavDictPut(dict, QSAtomFromString("V"), TavNewString(doc_, 0, "kept", 4));
    QSStmFlush(doc_->tempWriteStm);
    QSMemFileSysFaultsOf().quota = 0;
    EXPECT_NE(QSGuarded([&] { TavObjSwapOut(dict); }), 0u);
    EXPECT_TRUE(Resident(dict));
    EXPECT_TRUE(Entry(dict)->flags & kTavEntryModified);
    EXPECT_EQ(Entry(dict)->pending, kTavPosNone);
    // Sweeps stop early and purge steps pass the document by.
    EXPECT_EQ(TavStorePurgeStep(doc_, 1), 0u);
    EXPECT_TRUE(Resident(dict));
    // Still usable.
    TavDictPut(dict, QSAtomFromString("W"), TavNewInteger(nullptr, 0, 5));
    EXPECT_EQ(StringOf(TavDictGet(dict, QSAtomFromString("V"))), "kept");
    EXPECT_EQ(TavIntegerValue(TavDictGet(dict, QSAtomFromString("W"))), 5);
    QSMemFileSysFaultsOf().quota = UINT32_MAX;
}

TEST_F(SwapTest, ThePurgeProcedureStandsStillAtGuardTwo)
{
    const TavObj dict = TavNewDict(doc_, 1, 1);
    TavObjSwapOut(dict);  // written once: unchanged from here on
    TavDictGet(dict, QSAtomFromString("X"));
    ASSERT_TRUE(Resident(dict));
    TavStoreGlobals()->guard = 2;
    EXPECT_EQ(TavStorePurgeProc(-1, nullptr), 0u);
    EXPECT_TRUE(Resident(dict));
    TavStoreGlobals()->guard = 0;
    EXPECT_NE(TavStorePurgeProc(-1, nullptr), 0u);
    EXPECT_FALSE(Resident(dict));
    // It never writes: a changed object stays.
    TavDictPut(dict, QSAtomFromString("X"), TavNewInteger(nullptr, 0, 1));
    const uint32_t written = TempBytes();
    TavStorePurgeProc(-1, nullptr);
    EXPECT_TRUE(Resident(dict));
    EXPECT_EQ(TempBytes(), written);
}

TEST_F(SwapTest, ASweepWithNothingAboveItsThresholdStartsAgainFromTheOldest)
{
    std::vector<TavObj> objects;
    for (int i = 0; i < 10; ++i)
        objects.push_back(TavNewString(doc_, 1, "abc", 3));
    for (int32_t& threshold : doc_->sweepThreshold)
        threshold = TavStoreGlobals()->clock;
    EXPECT_EQ(TavStorePurgeStep(doc_, 1), 0u);
    EXPECT_LT(doc_->sweepThreshold[kTavSweepIndirectWrite], 0);
    EXPECT_LT(doc_->sweepThreshold[kTavSweepDirectWrite], 0);
    EXPECT_GT(TavStorePurgeStep(doc_, 1), 0u);
    for (const TavObj& obj : objects)
        EXPECT_EQ(StringOf(obj), "abc");
}

TEST_F(SwapTest, ObjectWorkWithAPurgeAtEveryCharge)
{
    TavStoreSetPurgeEveryCharge(1);
    std::vector<Group> groups;
    for (uint32_t i = 0; i < 60; ++i)
        groups.push_back(MakeGroup(doc_, i));
    for (uint32_t i = 0; i < groups.size(); ++i)
        ExpectGroup(groups[i], i);
    // Changes between drops; the direct objects keep their identities.
    std::vector<TavObj> inners;
    for (uint32_t i = 0; i < groups.size(); i += 3) {
        const TavObj inner = TavDictGet(groups[i].dict, QSAtomFromString("Inner"));
        const TavObj added = TavNewString(doc_, 0, "new", 3);
        TavArrayInsert(TavDictGet(inner, QSAtomFromString("A")), 0, added);
        inners.push_back(inner);
        TavDictRemove(inner, QSAtomFromString("F"));
    }
    for (uint32_t i = 0; i < groups.size(); ++i) {
        const TavObj inner = TavDictGet(groups[i].dict, QSAtomFromString("Inner"));
        const TavObj arr = TavDictGet(inner, QSAtomFromString("A"));
        if (i % 3 == 0) {
            EXPECT_TRUE(TavObjEqual(inner, inners[i / 3])) << i;
            EXPECT_EQ(TavArrayLength(arr), 4u) << i;
            EXPECT_EQ(StringOf(TavArrayGet(arr, 0)), "new") << i;
            EXPECT_EQ(TavDictKnown(inner, QSAtomFromString("F")), 0) << i;
        } else {
            ExpectGroup(groups[i], i);
        }
    }
    TavStoreSetPurgeEveryCharge(0);
}

TEST_F(SwapTest, ADetachedDirectObjectOutlivesItsOldContainersReadings)
{
    // An indirect dictionary holding a chain of direct ones; the middle one
    // is replaced (so it has no container) while everything is dropped and
    // read back at every charge. It and its child stay whole.
    TavStoreSetPurgeEveryCharge(1);
    const QSAtom key = QSAtomFromString("A");
    const TavObj top = TavNewDict(doc_, 1, 1);
    const TavObj first = TavNewDict(doc_, 0, 1);
    TavDictPut(top, key, first);
    const TavObj middle = TavNewDict(doc_, 0, 1);
    TavDictPut(first, key, middle);
    const TavObj last = TavNewDict(doc_, 0, 1);
    TavDictPut(middle, key, last);
    TavDictPut(first, key, TavNewDict(doc_, 0, 1));
    TavDictPut(last, QSAtomFromString("N"), TavNewInteger(nullptr, 0, 9));
    EXPECT_TRUE(TavObjEqual(TavDictGet(middle, key), last));
    EXPECT_EQ(TavIntegerValue(TavDictGet(last, QSAtomFromString("N"))), 9);
    EXPECT_FALSE(TavObjEqual(TavDictGet(first, key), middle));
    EXPECT_TRUE(TavObjEqual(TavDictGet(top, key), first));
    TavStoreSetPurgeEveryCharge(0);
}

TEST(SwapPurgeTest, ARefusedAllocationIsMetByDroppingBodies)
{
    // The store's purge procedure is the memory layer's, at priority 100:
    // when the heap refuses, unchanged bodies go and the allocation is
    // tried again.
    CountingMemory memory;
    QSMemFileSysReset();
    QSAtomTableInit();
    TavStoreInit(MemTemp, nullptr, 200000);
    // What the layers below keep once they have been used.
    TavDocFree(TavDocNew(0));
    const uint32_t kept = memory.allocations - memory.frees;
    TavDoc* doc = TavDocNew(0);
    const TavObj dict = TavNewDict(doc, 1, 1);
    TavDictPut(dict, QSAtomFromString("K"), TavNewString(doc, 0, "value", 5));
    TavObjSwapOut(dict);
    EXPECT_EQ(StringOf(TavDictGet(dict, QSAtomFromString("K"))), "value");
    ASSERT_NE(TavStoreFindResident(doc, TavObjNumber(dict), 1), nullptr);
    memory.FailAfter(0, 1);
    TavObj made{};
    EXPECT_EQ(QSGuarded([&] { made = TavNewString(doc, 1, "new", 3); }), 0u);
    memory.FailAfter(-1);
    EXPECT_EQ(TavStoreFindResident(doc, TavObjNumber(dict), 1), nullptr);
    EXPECT_EQ(StringOf(made), "new");
    EXPECT_EQ(StringOf(TavDictGet(dict, QSAtomFromString("K"))), "value");
    // Nothing to give back: the refusal stands.
    TavStoreGlobals()->guard = 2;
    memory.FailAfter(0);
    EXPECT_NE(QSGuarded([&] { TavNewString(doc, 1, "x", 1); }), 0u);
    memory.FailAfter(-1);
    TavStoreGlobals()->guard = 0;
    TavDocFree(doc);
    EXPECT_EQ(memory.allocations - memory.frees, kept);
    TavStoreTerminate();
    QSAtomTableFree();
    QSMemFileSysReset();
}

std::string ReadAll(TavObj stream)
{
    std::string out(100000, '\0');
    const int32_t got = TavStreamReadBytes(stream, &out[0], static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(got));
    return out;
}

TEST_F(SwapTest, ANewStreamOwnsItsBytesAtOnce)
{
    auto data = std::make_unique<std::string>(Bytes(3, 300));
    QSStm* source = QSMemStmOpen(data->data(), 300);
    // Start -1: the source is read from where it stands, to its end.
    const TavObj stream = TavNewStream(doc_, 1, source, -1, 0, TavNewNull(), TavNewNull(), -1);
    QSStmClose(source);
    data->assign(300, 'x');
    EXPECT_FALSE(Resident(stream));
    const TavObj dict = TavStreamDict(stream);
    TavListBody* body = static_cast<TavListBody*>(TavObjGetBodyOfType(dict, TavDict, nullptr));
    ASSERT_EQ(body->count, 2);
    EXPECT_EQ(TavListSlots(body)[0].b, QSAtomFromString("Length"));
    const TavObj length = TavDictGet(dict, QSAtomFromString("Length"));
    EXPECT_TRUE(TavObjIsIndirect(length));
    EXPECT_EQ(TavIntegerValue(length), 300);
    EXPECT_EQ(ReadAll(stream), Bytes(3, 300));

    // From a start with no length: the source read from there to its end.
    QSStm* tail = QSMemStmOpen(data->data(), 300);
    const TavObj fromStart = TavNewStream(doc_, 1, tail, 100, 0, TavNewNull(), TavNewNull(), -1);
    QSStmClose(tail);
    EXPECT_EQ(TavIntegerValue(TavDictGet(TavStreamDict(fromStart), QSAtomFromString("Length"))), 200);
    EXPECT_EQ(ReadAll(fromStart), std::string(200, 'x'));

    // A known length is a direct Length, the caller's dictionary is kept.
    QSStm* second = QSMemStmOpen("0123456789", 10);
    const TavObj own = TavNewDict(doc_, 0, 2);
    TavDictPut(own, QSAtomFromString("Kind"), TavNewName(nullptr, 0, QSAtomFromString("Test")));
    const TavObj known = TavNewStream(doc_, 1, second, 2, 0, own, TavNewNull(), 5);
    QSStmClose(second);
    EXPECT_TRUE(TavObjEqual(TavStreamDict(known), own));
    EXPECT_FALSE(TavObjIsIndirect(TavDictGet(own, QSAtomFromString("Length"))));
    EXPECT_EQ(ReadAll(known), "23456");
}

TEST_F(SwapTest, ANewStreamRefusesBadArgumentsAndMakesNothing)
{
    const TavObj indirectDict = TavNewDict(doc_, 1, 1);
    const TavObj held = TavNewDict(doc_, 0, 1);
    TavArrayPut(TavNewArray(doc_, 0, 1), 0, held);
    QSStm* source = QSMemStmOpen("abc", 3);
    const struct {
        const char* what;
        uint16_t indirect;
        TavObj dict;
        QSErrorCode code;
    } cases[] = {
        {"direct", 0, TavNewNull(), 0x40000003},
        {"an indirect dictionary", 1, indirectDict, 0x40010020},
        {"not a dictionary", 1, TavNewInteger(nullptr, 0, 1), 0x2001000E},
        {"a dictionary in a container", 1, held, 0x40010015},
    };
    for (const auto& c : cases) {
        const uint32_t count = doc_->objCount;
        const uint32_t bytes = doc_->bodyBytes;
        EXPECT_EQ(QSGuarded([&] { TavNewStream(doc_, c.indirect, source, 0, 0, c.dict, TavNewNull(), 3); }), c.code)
            << c.what;
        EXPECT_EQ(doc_->bodyBytes, bytes) << c.what;
        // The next new object takes the number it would have taken before.
        const TavObj next = TavNewInteger(doc_, 1, 0);
        EXPECT_LE(TavObjNumber(next), count) << c.what;
        TavObjFree(next);
    }
    EXPECT_EQ(TavDictKnown(held, QSAtomFromString("Length")), 0);
    QSStmClose(source);
}

TEST_F(SwapTest, NewDataForAStream)
{
    QSStm* first = QSMemStmOpen("first data", 10);
    const TavObj oldDict = TavNewDict(doc_, 0, 1);
    const TavObj stream = TavNewStream(doc_, 1, first, -1, 0, oldDict, TavNewNull(), -1);
    QSStmClose(first);
    ASSERT_EQ(ReadAll(stream), "first data");

    // A locked stream is refused.
    TavEntry* entry = nullptr;
    TavStreamBody(stream, &entry);
    TavEntryLock(entry, doc_, 1, TavObjNumber(stream));
    QSStm* second = QSMemStmOpen("second", 6);
    EXPECT_EQ(QSGuarded([&] { TavStreamSetSource(stream, second, 0, 0, TavNewNull(), TavNewNull(), 6); }),
              0x40010017u);
    TavEntryUnlock(entry, doc_, 1, TavObjNumber(stream));
    EXPECT_EQ(QSGuarded([&] { TavStreamSetSource(stream, second, 0, 0, TavNewInteger(nullptr, 0, 1), TavNewNull(), 6); }),
              0x4001000Eu);

    // New data and a new dictionary, whose Length is set by the write.
    const TavObj replacement = TavNewDict(doc_, 0, 1);
    TavDictPut(replacement, QSAtomFromString("Length"), TavNewInteger(doc_, 1, -1));
    TavStreamSetSource(stream, second, -1, 0, replacement, TavNewNull(), -1);
    QSStmClose(second);
    EXPECT_TRUE(TavObjEqual(TavStreamDict(stream), replacement));
    EXPECT_EQ(ReadAll(stream), "second");
    EXPECT_EQ(TavIntegerValue(TavDictGet(replacement, QSAtomFromString("Length"))), 6);
    TavArrayPut(TavNewArray(doc_, 0, 1), 0, oldDict);  // released by the stream

    // A failed write puts dictionary, data and Length back (the temporary
    // file takes no more writes after it).
    QSStm* third = QSMemStmOpen("third data", 10);
    const TavObj newDict = TavNewDict(doc_, 0, 1);
    QSStmFlush(doc_->tempWriteStm);
    QSMemFileSysFaultsOf().quota = 0;
    EXPECT_NE(QSGuarded([&] { TavStreamSetSource(stream, third, -1, 0, newDict, TavNewNull(), -1); }), 0u);
    EXPECT_NE(QSGuarded([&] { TavStreamSetSource(stream, third, -1, 0, TavNewNull(), TavNewNull(), -1); }), 0u);
    QSMemFileSysFaultsOf().quota = UINT32_MAX;
    EXPECT_TRUE(TavObjEqual(TavStreamDict(stream), replacement));
    EXPECT_EQ(TavIntegerValue(TavDictGet(replacement, QSAtomFromString("Length"))), 6);
    EXPECT_EQ(ReadAll(stream), "second");
    TavArrayPut(TavNewArray(doc_, 0, 1), 0, newDict);  // it has no container
    QSStmClose(third);
}

}  // namespace
