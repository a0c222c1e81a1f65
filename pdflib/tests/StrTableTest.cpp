// String tables and the atom table with its predefined names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "pdflib/core/QSStrTable.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Checks that a string table gives each string one stable number, keeps its text in blocks that
// grow by a fixed rule, and gives back its memory even when creation fails. Intern is the usual
// path: a find that misses also reports the bucket, which the add then takes, so the two must run
// in that order on the same string. The atom tests work on one global table that has to be set up
// before use and freed afterwards. The StrTableTest cases build small tables of their own to reach
// the edges of blocks and buckets.
uint16_t Intern(QSStrTable* table, const char* string)
{
    uint16_t bucket;
    const uint16_t found = QSStrTableFind(table, string, &bucket);
    return found != kQSStrNone ? found : QSStrTableAdd(table, string, bucket);
}

class AtomTest : public ::testing::Test {
protected:
    // Each test gets a fresh table, so numbers handed out in one test, such as 696, are free again
    // in the next.
    void SetUp() override { QSAtomTableInit(); }
    void TearDown() override { QSAtomTableFree(); }
};

TEST_F(AtomTest, PredefinedNamesHaveTheirNumbers)
{
    const struct {
        const char* name;
        QSAtom atom;
    } cases[] = {
        {"", 0}, {"startxref", 1}, {"Type", 59}, {"ETen-B5_V", 133}, {"tilda", 398},
        {"CanEdit", 358}, {"Product", 359}, {"DeviceGray", 221}, {"Pattern", 449},
        {"Contents", 58}, {"Resources", 101}, {"NonFullScreenPageMode", 695},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QSAtomFromString(c.name), c.atom) << c.name;
        EXPECT_STREQ(QSAtomGetString(c.atom), c.name);
    }
    // Looking up predefined names must not add any, so the next new name gets number 696.
    EXPECT_EQ(QSStrTableCount(QSAtomTable()), 696u);
    EXPECT_EQ(QSAtomFromString("a name of this test"), 696u);
    EXPECT_EQ(QSAtomFromString("a name of this test"), 696u);
    EXPECT_EQ(QSAtomFromString("another"), 697u);
    // The value for no atom gives an empty string, not a null pointer, so callers can use it as
    // text.
    EXPECT_STREQ(QSAtomGetString(kQSAtomNone), "");
}

// A start like a kept one begins with the kept names under their numbers;
// a name kept by number is found by it only where the image holds it.
TEST(AtomImageTest, AStartBeginsFromTheKeptTable)
{
    // Clears an image that an earlier test may have kept, so this start has the predefined names
    // alone: alpha gets 696 and beta 697.
    QSAtomTableDropImage();
    QSAtomTableInit();
    QSAtomFromString("alpha");
    const QSAtom beta = QSAtomFromString("beta");
    const uint32_t lineage = QSAtomTableLineage();
    const uint32_t count = QSStrTableCount(QSAtomTable());
    // The image is taken with 698 names. Gamma comes next as 698 and so is in this table but not
    // in the image.
    QSAtomTableKeepImage(7);
    const QSAtom gamma = QSAtomFromString("gamma");  // after the image
    QSAtomTableFree();

    // The key has to be set before the table is created, because creation is when the image is
    // picked up.
    QSAtomTableWantImage(7);
    QSAtomTableInit();
    EXPECT_TRUE(QSAtomTableFromImage());
    EXPECT_EQ(QSStrTableCount(QSAtomTable()), count);
    EXPECT_EQ(QSAtomFromString("beta"), beta);
    // This compares pointers, not text: for a name the image holds, the table's own stored string
    // is returned.
    EXPECT_EQ(QSAtomKeptText(beta, lineage, "beta"), QSAtomGetString(beta));
    EXPECT_EQ(QSAtomFromString("delta"), gamma) << "the first name after the image takes its number";
    // Number 698 now belongs to delta. Looking it up by number alone would give the wrong name, so
    // the text passed in comes back.
    EXPECT_STREQ(QSAtomKeptText(gamma, lineage, "gamma"), "gamma");
    // Gamma is a new name to this table and takes the number after delta, 699.
    EXPECT_NE(QSAtomFromString("gamma"), gamma);
    QSAtomTableFree();

    // Another key, or none asked for: the predefined names alone.
    for (bool want : {true, false}) {
        if (want) QSAtomTableWantImage(8);
        QSAtomTableInit();
        EXPECT_FALSE(QSAtomTableFromImage());
        EXPECT_EQ(QSStrTableCount(QSAtomTable()), kQSPredefinedAtomCount);
        // Beta's old number 697 is past the end of this table, and the passed text is the answer
        // again.
        EXPECT_STREQ(QSAtomKeptText(beta, lineage, "beta"), "beta");
        QSAtomTableFree();
    }
    // Leaves no image behind for later tests, which count on starting with 696 names.
    QSAtomTableDropImage();
}

TEST_F(AtomTest, EveryPredefinedNameIsDistinctAndFound)
{
    std::set<std::string> seen;
    for (uint32_t i = 0; i < kQSPredefinedAtomCount; ++i) {
        // Insertion fails on a repeated name. Two equal names could not both be found under their
        // own index.
        EXPECT_TRUE(seen.insert(kQSPredefinedAtoms[i]).second) << kQSPredefinedAtoms[i];
        EXPECT_EQ(QSAtomFromString(kQSPredefinedAtoms[i]), i);
    }
    EXPECT_EQ(QSStrTableCount(QSAtomTable()), 696u);
}

TEST_F(AtomTest, RegisteringTwiceStoresOnce)
{
    const QSAtom atom = QSAtomFromString("Twice");
    const char* stored = QSAtomGetString(atom);
    const QSStrTable* table = QSAtomTable();
    // The bytes used in the current block show whether the second call stored the text again,
    // which the equal atom alone would not.
    const uint32_t used = table->descriptors[table->current].used;
    EXPECT_EQ(QSAtomFromString("Twice"), atom);
    // The comparison is of addresses, so the stored text must not have moved either.
    EXPECT_EQ(QSAtomGetString(atom), stored);
    EXPECT_EQ(table->descriptors[table->current].used, used);
}

TEST_F(AtomTest, TheEntriesListHolds16320Strings)
{
    char name[16];
    uint32_t count = QSStrTableCount(QSAtomTable());
    const QSErrorCode fill = QSGuarded([&] {
        while (count < 16320) {
            // Names take the number they are about to get, from n696 to n16319, so none repeats
            // and the later lookup can tell its number from its name.
            snprintf(name, sizeof(name), "n%u", count);
            // A failed assertion returns from the lambda only, which ends the loop and lets the
            // checks below run.
            ASSERT_EQ(QSAtomFromString(name), count);
            ++count;
        }
    });
    ASSERT_EQ(fill, 0u);
    // The limit raises before anything is counted, so the table stays at 16320 and its names can
    // still be looked up.
    EXPECT_EQ(QSGuarded([&] { QSAtomFromString("one too many"); }), 0x40000002u);
    EXPECT_EQ(QSStrTableCount(QSAtomTable()), 16320u);
    // What is there stays found.
    EXPECT_EQ(QSAtomFromString("n16319"), 16319u);
    EXPECT_EQ(QSAtomFromString("Type"), 59u);
}

TEST(StrTableTest, BlocksFillStrictlyBelowTheirSize)
{
    // Seven buckets, a first block of 16 bytes and later blocks of 32.
    QSStrTable* table = QSStrTableNew(7, 4, 16, 32);
    Intern(table, "abcdefghijklmn");  // 15 bytes: fits in the 16
    EXPECT_EQ(table->current, 0u);
    Intern(table, "");  // 1 byte: 15 + 1 is the size, so a new block
    EXPECT_EQ(table->current, 1u);
    EXPECT_EQ(table->descriptors[1].size, 32u);
    // Longer than a later block: a block of its own length.
    const std::string longName(40, 'q');
    // The 40 letters and the terminator need 41 bytes, more than 32. The block made for them is
    // filled exactly, so the strict limit does not hold for a string with its own block.
    const uint16_t index = Intern(table, longName.c_str());
    EXPECT_EQ(table->current, 2u);
    EXPECT_EQ(table->descriptors[2].size, 41u);
    EXPECT_EQ(QSStrTableGetString(table, index), longName);
    QSStrTableFree(table);
}

TEST(StrTableTest, OneBucketChainsEveryString)
{
    // Declared before the table, so that its allocations are counted from the first one and can be
    // matched with the frees.
    CountingMemory memory;
    // With a single bucket each hash is 0, so finding a string depends on comparing whole strings
    // along the chain. The pair beta and beta2 would catch a comparison that stops early.
    QSStrTable* table = QSStrTableNew(1, 1, 1, 1);
    const char* names[] = {"alpha", "beta", "gamma", "delta", "", "beta2"};
    for (uint16_t i = 0; i < 6; ++i)
        EXPECT_EQ(Intern(table, names[i]), i);
    for (uint16_t i = 0; i < 6; ++i) {
        // Starts at a value that is no bucket here, so the check below proves that a successful
        // find also sets it.
        uint16_t bucket = 99;
        EXPECT_EQ(QSStrTableFind(table, names[i], &bucket), i);
        EXPECT_EQ(bucket, 0u);
    }
    // The bucket pointer may be null when the caller does not mean to add the string.
    EXPECT_EQ(QSStrTableFind(table, "epsilon", nullptr), kQSStrNone);
    // Heads, then one node per string after the first.
    EXPECT_EQ(table->nodes->count, 6u);
    QSStrTableFree(table);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(StrTableTest, HashPicksTheBucket)
{
    // h = (h * 32 + c) mod B: "ab" with B = 523 is (97 * 32 + 98) mod 523 = 64.
    QSStrTable* table = QSStrTableNew(523, 0, 0, 0);
    // Here 97 * 32 + 98 = 3202, and 3202 - 6 * 523 = 64. The bucket is reported although the
    // string is not found, which is what Intern needs.
    uint16_t bucket = 0;
    EXPECT_EQ(QSStrTableFind(table, "ab", &bucket), kQSStrNone);
    EXPECT_EQ(bucket, 64u);
    // No buckets would mean a remainder by zero in the hash, so the table is refused when it is
    // created.
    EXPECT_EQ(QSGuarded([&] { QSStrTableNew(0, 1, 1, 1); }), 0x40000003u);
    QSStrTableFree(table);
    // Freeing null has no effect, so cleanup code needs no test of its own.
    QSStrTableFree(nullptr);
}

TEST(StrTableTest, FailureAtEveryAllocationReleasesAll)
{
    // Refuse the n-th allocation of creating the atom table, for every n
    // until it succeeds.
    for (int32_t n = 0;; ++n) {
        // A new counter each round, so the totals cover one attempt only.
        CountingMemory memory;
        memory.FailAfter(n);
        const QSErrorCode code = QSGuarded([] { QSAtomTableInit(); });
        // Refusals are switched off before the checks, so nothing after the attempt can fail
        // because of them.
        memory.FailAfter(-1);
        if (code == 0) {
            // Success at n means creation needed no more than n allocations, and a value above 3
            // shows that at least four different points of failure were tried.
            EXPECT_GT(n, 3);
            QSAtomTableFree();
            EXPECT_EQ(memory.allocations, memory.frees);
            break;
        }
        EXPECT_TRUE(code == 0x00000002u || code == 0x40000002u) << std::hex << code;
        // A failed start must leave no half-built table in the global pointer, or the next round
        // would begin with it.
        EXPECT_EQ(QSAtomTable(), nullptr);
        EXPECT_EQ(memory.allocations, memory.frees) << "refusing allocation " << n;
        // Ends the loop if creation never succeeds.
        ASSERT_LT(n, 1000);
    }
}

}  // namespace
