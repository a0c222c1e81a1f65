// Fixed-point arithmetic and matrices: the saturation rules and the
// exact values the page placement depends on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "curveimport/reader/ImportFixed.h"

namespace {

// Checks the fixed-point helpers and the matrix functions built on them against exact 32-bit
// results, mostly values with 16 fraction bits and, for the Frac functions, 30. The first test
// tables saturation and division by zero, the second compares random products with double
// arithmetic, the third covers snapping to whole numbers, and the last covers matrix order and
// overflow. The tests share only the two limits below, so they can run in any order.
constexpr int32_t kMax = 0x7FFFFFFF;
// One further from zero than -kMax. The difference matters below: an overflowing product gives
// kMin, but a negative number divided by zero gives 0x80000001, which is -kMax.
constexpr int32_t kMin = INT32_MIN;

// Rounding differs by function, so the last unit counts. FixMul(-1, 0x8000) is -0.5 unit and must
// give 0, where a plain right shift would give -1. Pi is 205887.4 units but 205888 is expected,
// while the square root of 2 is 92681.9 units and gives 92681.
TEST(FixedTest, ProductsAndQuotientsSaturate)
{
    struct Case {
        const char* what;
        int32_t got;
        int32_t want;
    } cases[] = {
        {"FixMul saturates up", ImportFixMul(0x7FFF0000, 0x20000), kMax},
        {"FixMul saturates down", ImportFixMul(0x7FFF0000, -0x20000), kMin},
        {"FixMul truncates toward zero", ImportFixMul(-0x10000, 0x8000), -0x8000},
        {"FixMul -1/65536 x 1/2", ImportFixMul(-1, 0x8000), 0},
        {"FixDiv by zero", ImportFixDiv(0x10000, 0), kMax},
        {"FixDiv negative by zero", ImportFixDiv(-1, 0), static_cast<int32_t>(0x80000001u)},
        {"FixDiv", ImportFixDiv(0x30000, 0x20000), 0x18000},
        {"FixDiv saturates", ImportFixDiv(0x7FFF0000, 0x100), kMax},
        {"FracMul zero", ImportFracMul(0, kMax), 0},
        {"FracMul half of half", ImportFracMul(0x20000000, 0x20000000), 0x10000000},
        {"FracDiv", ImportFracDiv(1, 2), 0x20000000},
        {"FracDiv by zero", ImportFracDiv(-5, 0), static_cast<int32_t>(0x80000001u)},
        {"FracSqrt of a quarter", ImportFracSqrt(0x10000000), 0x20000000},
        {"FracSin of 0", ImportFracSin(0), 0},
        {"FracCos of 0", ImportFracCos(0), kFracOne},
        {"degrees to radians of 0", ImportDegreesToRadians(0), 0},
        {"180 degrees", ImportDegreesToRadians(180 << 16), 205888},
        {"FixedRatio", ImportFixedRatio(3, 4), 0xC000},
        {"FixedRatio by zero low word", ImportFixedRatio(0x8000, 0x10000), static_cast<int32_t>(0x80000001u)},
        {"FixedRatio by zero", ImportFixedRatio(1, 0), kMax},
        {"fraction to fixed", ImportFractionToFixed(1, 3), 21845},
        {"hypotenuse 3 4", ImportHypot(3 << 16, -(4 << 16)), 5 << 16},
        {"hypotenuse of equal legs", ImportHypot(1 << 16, 1 << 16), 92681},
        {"hypotenuse with a zero leg", ImportHypot(0, -(7 << 16)), 7 << 16},
        {"sum saturates", ImportFixAdd(kMax - 5, 10), kMax},
        {"a saturated term wins", ImportFixAdd(kMin, kMax), kMax},
        {"double to fixed", ImportDoubleToFixed(-1e12), kMin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(FixedTest, ProductsMatchTheRealValueWithinOneUnit)
{
    // The fixed seed gives the same 10000 pairs on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        // The shift by 0 to 15 bits keeps the sign and mixes large and small operands.
        const int32_t a = static_cast<int32_t>(random()) >> (random() % 16);
        const int32_t b = static_cast<int32_t>(random()) >> (random() % 16);
        const double product = static_cast<double>(a) * b / 65536.0;
        // Leaves out products near or past 2^31 units, about 2.147e9, where FixMul saturates and
        // the real value no longer applies.
        if (std::fabs(product) < 2e9) {
            EXPECT_LE(std::fabs(ImportFixMul(a, b) - product), 1.0) << a << " " << b;
        }
    }
}

// The snapping range is lopsided: up to 7 units above a whole number are dropped (0x30007), but
// only 2 below are filled up (0xFFFE). 0x7FFFFFFF stays because the next whole number does not fit
// in 32 bits.
TEST(FixedTest, RoundingNearAnInteger)
{
    struct Case {
        int32_t in, out;
    } cases[] = {
        {0x30001, 0x30000}, {0x2FFFF, 0x30000}, {0x28000, 0x28000}, {-0x30001, -0x30000},
        {-0x2FFFF, -0x30000}, {0x30000, 0x30000}, {0x30007, 0x30000}, {0x30008, 0x30008},
        {0xFFFE, 0x10000}, {0xFFFD, 0xFFFD}, {0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportRoundNearInteger(c.in), c.out) << std::hex << c.in;
}

TEST(FixedTest, MatricesConcatenateAndRotate)
{
    FixedMatrix m = ImportIdentity();
    // The angle in radians is inexact, yet the entries must come out as exactly 0 and one; a
    // residue of a single unit fails the test.
    ImportAppendRotation(m, ImportDegreesToRadians(-(90 << 16)));
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.b, -kFixedOne);
    EXPECT_EQ(m.c, kFixedOne);
    EXPECT_EQ(m.d, 0);
    EXPECT_EQ(m.h, 0);
    EXPECT_EQ(m.v, 0);

    // A translation then a scale: the point moves first.
    FixedMatrix t = ImportTranslation(10 << 16, 0);
    // For the point (1, 1), x becomes 1 + 10 = 11, then 11 * 2 + 1 = 23. With the factors swapped
    // it would be 1 * 2 + 1 + 10 = 13.
    const FixedMatrix product = ImportConcat(t, FixedMatrix{2 << 16, 0, 0, 3 << 16, 1 << 16, 0});
    const FixedPoint p = ImportTransform(product, FixedPoint{1 << 16, 1 << 16});
    EXPECT_EQ(p.x, ((1 + 10) * 2 + 1) << 16);
    EXPECT_EQ(p.y, 3 << 16);

    // An identity first keeps B's linear part as it is, saturated or not.
    const FixedMatrix saturated{kMax, kMin, kMax, 5, 0, 0};
    const FixedMatrix kept = ImportConcat(ImportIdentity(), saturated);
    EXPECT_EQ(kept.a, kMax);
    EXPECT_EQ(kept.b, kMin);
    EXPECT_EQ(kept.c, kMax);
    EXPECT_EQ(kept.d, 5);
    // Saturated products keep their saturation through the sums.
    const FixedMatrix big{0x7FFF0000, 0, 0, 0x7FFF0000, 0, 0};
    // 32767 squared is far out of range, so the product saturates before the zero from the other
    // term is added.
    const FixedMatrix square = ImportConcat(big, big);
    EXPECT_EQ(square.a, kMax);
    EXPECT_EQ(square.d, kMax);

    FixedMatrix moved = ImportIdentity();
    ImportAppendTranslation(moved, -(5 << 16), 7 << 16);
    EXPECT_EQ(moved.h, -(5 << 16));
    EXPECT_EQ(moved.v, 7 << 16);
}

}  // namespace
