// Band arithmetic of the splitters: the rows of each band, the arguments a
// band gets by role, and the band block's layout.

#include <gtest/gtest.h>

#include <vector>

#include "extensions/parallel/BandRoles.h"

namespace {

using band::BandArguments;
using band::ParseShape;
using band::PlanBands;

// An even split gives each band count / n rows and the last band the rest as well: 10 rows in 4
// bands are 2, 2, 2 and 4. A count below n, a zero or negative count, or a single band is expected
// to stay whole.
TEST(BandPlan, RowsPerBand)
{
    struct Case {
        int32_t count;
        int n;
        bool split;
        int32_t band, last;
    };
    const Case cases[] = {
        {10, 4, true, 2, 4},  {4, 4, true, 1, 1},    {3, 4, false, 0, 3},   {0, 2, false, 0, 0},
        {-8, 4, false, -2, -2}, {-3, 2, false, -1, -1}, {40000, 2, true, 20000, 20000}, {7, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " rows, " << c.n << " bands");
        const band::BandPlan p = PlanBands(c.count, c.n);
        EXPECT_EQ(p.split, c.split);
        // The band sizes are compared only for a split plan, so the figures in the unsplit rows,
        // such as -2 for -8 rows, are not checked.
        if (c.split) {
            EXPECT_EQ(p.band, c.band);
            EXPECT_EQ(p.last, c.last);
        }
    }
}

// Words of one band from the roles; pointers are 32-bit addresses here.
std::vector<uint32_t> Band(const char* roles, std::vector<uint32_t> words, int32_t start, int32_t rows)
{
    // The result has one word per role in the text, so words must hold at least as many.
    const band::Shape s = ParseShape(roles);
    EXPECT_TRUE(s.valid) << roles;
    std::vector<uint32_t> out(s.argc);
    BandArguments(s, words.data(), start, rows, out.data());
    return out;
}

TEST(BandArguments, EachRoleAdvancesByItsRule)
{
    struct Case {
        const char* name;
        const char* roles;
        std::vector<uint32_t> words;
        int32_t start, rows;
        // The complete argument list, so arguments that do not move are checked too, with their
        // narrowing: a c given as 0x12340008 must come out as 8.
        std::vector<uint32_t> want;
    };
    // An arbitrary address that is only added to, never read through. The expected pointers are
    // written as base plus start times stride, so each rule can be read from its row.
    const uint32_t base = 0x10000000;
    // Numbers in a role count arguments from 1. P5 moves by start x argument 5, P7x3 by start x
    // argument 7 x argument 3, and a bracketed number multiplies by the element size: P5(4) with
    // start 2 and stride 6 moves 2 x 6 x 4 = 48 bytes. The factors are the values that came in, so
    // P4L beside a count of 9 in argument 4 moves 2 x 9 = 18, although that band has 1 row.
    const Case cases[] = {
        {"band 3 of (10, 4) starts at row 6", "P5 P6 R c c c", {base, base, 10, 8, 64, 32}, 6, 4,
         {base + 6 * 64, base + 6 * 32, 4, 8, 64, 32}},
        {"negative 16-bit strides, upper bits ignored", "P5 P6 R c c c",
         {base, base, 0xBEEF0009, 0x12340008, 0xFFFF0000u | (uint16_t)-100, 0x77770000u | 20}, 2, 3,
         {base - 200, base + 40, 3, 8, (uint32_t)-100, 20}},
        {"a 32-bit stride past 32767", "P5L R c c C", {base, 50000, 1, 2, 40000}, 3, 7,
         {base + 120000, 7, 1, 2, 40000}},
        {"halves: (3 x 7) rounded down to even bytes", "P4L H5 R32 C C", {base, base, 9, 1, 7}, 3, 3,
         {base + 3, base + 20, 3, 1, 7}},
        {"a product of two arguments", "P7x3 P7x4 c c R c c c C", {base, base, 3, 5, 9, 1, 16, 2, 0xAAAA5555}, 2, 4,
         {base + 2 * 16 * 3, base + 2 * 16 * 5, 3, 5, 4, 1, 16, 2, 0xAAAA5555}},
        {"entries of 1, 2 and 4 bytes", "T1 T2 T4 R32", {base, base, base, 100}, 10, 20,
         {base + 10, base + 20, base + 40, 20}},
        {"row origins up and down, wrapping at 16 bits", "P8L Y- c Y+ c R c C",
         {base, 5, 0x0000FFFF, 32765, 1, 8, 2, 16}, 4, 2, {base + 64, 1, (uint32_t)-1, (uint32_t)-32767, 1, 2, 2, 16}},
        {"an unsigned count above 32767", "T1 Ru", {base, 0xFFFF0000u | 40000}, 20000, 20000, {base + 20000, 20000}},
        {"bytes narrowed", "P5 P6 R c c c b", {base, base, 4, 1, 4, 4, 0x123456F0}, 0, 2, {base, base, 2, 1, 4, 4, 0xF0}},
        {"a null that stays null beside one that moves", "P5? P5L? R c C", {0, base, 9, 1, 12}, 3, 3,
         {0, base + 36, 3, 1, 12}},
        {"a nullable pointer that is set", "P6x10 P7L P8L? R c C C C c c",
         {base, base, base, 9, 7, 3, 4, 5, 1, 100}, 4, 5, {base + 1200, base + 16, base + 20, 5, 7, 3, 4, 5, 1, 100}},
        {"elements of 4 and 8 bytes", "P5(4) P5(8) P4L R c", {base, base, base, 9, 0xFFFF0006}, 2, 1,
         {base + 48, base + 96, base + 18, 1, 6}},
        {"the square of an argument, in 4-byte elements", "P4(4) P4x5x5(4) R c c", {base, base, 6, 2, 3}, 3, 3,
         {base + 24, base + 216, 3, 2, 3}},
        {"32-byte entries", "P7L P8L R c c T32 C C b", {base, base, 10, 3, 4, base, 5, 6, 7}, 5, 5,
         {base + 25, base + 30, 5, 3, 4, base + 160, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Band(c.roles, c.words, c.start, c.rows), c.want);
    }
}

// Pointers and C take 4 bytes, c, R and Y take 2, b takes 1, each aligned to its own size. The
// total is not padded at the end: a b after 16 bytes makes 17.
TEST(BandBlock, FieldsSitAtTheirNaturalOffsetsAndComeBackExtended)
{
    struct Case {
        const char* roles;
        // True keeps the first 4 bytes free, so every offset and the total grow by 4.
        bool front;
        std::vector<int> offsets;
        int bytes;
    };
    const Case cases[] = {
        {"P5 P6 R c c c", false, {0, 4, 8, 10, 12, 14}, 16},
        {"P5 P6 R c c c", true, {4, 8, 12, 14, 16, 18}, 20},
        {"T1 c R C", false, {0, 4, 6, 8}, 12},
        {"P5 P6 R c c c b", false, {0, 4, 8, 10, 12, 14, 16}, 17},
        {"c Y+ c R c P7 c c", false, {0, 2, 4, 6, 8, 12, 16, 18}, 20},
        {"P8L Y- c Y- c R c C C b", false, {0, 4, 6, 8, 10, 12, 14, 16, 20, 24}, 25},
        {"b b C", false, {0, 1, 4}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roles);
        const band::Shape s = ParseShape(c.roles, c.front);
        // "b b C" has no count and so is not a valid shape, yet its layout is still wanted: the C
        // skips from 2 to 4. A shape may be invalid here only for want of a count.
        ASSERT_TRUE(s.valid || s.countArg < 0);
        // Fatal on purpose: the loop below indexes offsets by argument and would run past its end
        // if the numbers differed.
        ASSERT_EQ(s.argc, (int)c.offsets.size());
        for (int i = 0; i < s.argc; ++i)
            EXPECT_EQ(s.args[i].offset, c.offsets[i]) << "argument " << i + 1;
        EXPECT_EQ(s.bytes, c.bytes);
    }
    const band::Shape s = ParseShape("P5 P6 R c c c b");
    // The upper halves hold junk or a sign, to show what survives the block. R and c come back
    // sign-extended from 16 bits (0xAAAAFFFE becomes 0xFFFFFFFE), b zero-extended from 8
    // (0xFFFFFF80 becomes 0x80).
    const uint32_t words[] = {0x11223344, 0x55667788, 0xFFFF8001, 0x00017FFF, 0xAAAAFFFE, 0x1, 0xFFFFFF80};
    uint8_t block[256] = {};
    uint32_t back[7] = {};
    band::StoreBlock(s, words, block);
    band::LoadBlock(s, block, back);
    const uint32_t want[] = {0x11223344, 0x55667788, 0xFFFF8001, 0x7FFF, 0xFFFFFFFE, 0x1, 0x80};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(back[i], want[i]) << "argument " << i + 1;
}

// Each rule starts from count / n and adjusts it, and the last band absorbs the difference. For 30
// rows in 4 bands the quotient 7 drops to 4, leaving 30 - 3 x 4 = 18. A band that would drop to 0
// means no split.
TEST(BandPlan, RulesRoundTheBand)
{
    struct Case {
        const char* name;
        int32_t count;
        int n;
        band::Rule rule;
        int32_t multiple;
        bool split;
        int32_t band, last;
    };
    // With multiple -4 the remainder 10 % -4 is 2, so the band is 8, as with +4. The short rule is
    // tested on both sides of its limit: 65534 / 2 = 32767 still splits, 65536 / 2 = 32768 does
    // not.
    const Case cases[] = {
        {"four-row bands", 30, 4, band::kFourRowBands, 0, true, 4, 18},
        {"a quotient below 4", 12, 4, band::kFourRowBands, 0, false, 0, 0},
        {"a multiple of 4", 21, 2, band::kMultipleBands, 4, true, 8, 13},
        {"below the multiple", 6, 2, band::kMultipleBands, 4, false, 0, 0},
        {"multiple 0 leaves it", 21, 2, band::kMultipleBands, 0, true, 10, 11},
        {"a negative multiple: the signed remainder", 21, 2, band::kMultipleBands, -4, true, 8, 13},
        {"a 32-bit count in 32 bits", 100000, 3, band::kEvenBands, 0, true, 33333, 33334},
        {"a 16-bit band that fits", 60000, 2, band::kShortBands, 0, true, 30000, 30000},
        {"a band past 16 bits runs whole", 80000, 2, band::kShortBands, 0, false, 0, 0},
        {"exactly 32767", 65534, 2, band::kShortBands, 0, true, 32767, 32767},
        {"32768", 65536, 2, band::kShortBands, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const band::BandPlan p = PlanBands(c.count, c.n, c.rule, c.multiple);
        EXPECT_EQ(p.split, c.split);
        if (c.split) {
            EXPECT_EQ(p.band, c.band);
            EXPECT_EQ(p.last, c.last);
        }
    }
}

TEST(BandShape, TextsThatDoNotReadAreRefused)
{
    // Among the faults are a missing count, two counts, an argument number of 0 or past the end, a
    // Y without its sign, an element size of 0 and a bracket left open.
    for (const char* roles : {"P5 P6 c c c", "P5 R R", "P9 R", "Q R", "T3 R", "Y R", "P0 R", "R c cc", "P2(0) R",
                              "P2(4 R", "P1x2x0 R", "P1x2x9 R", "T16 R"})
        EXPECT_FALSE(ParseShape(roles).valid) << roles;
    // This needs ParseShape to stay usable in a constant expression; a change that breaks that, or
    // refuses this text, stops the build.
    static_assert(ParseShape("H7 P8L P8L P8L R32 C C C C C C C").valid, "constant roles read at compile time");
}

}  // namespace
