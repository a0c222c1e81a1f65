// Fixed-point maths, distances and proxy rectangles against independent models.
#include <math.h>
#include <gtest/gtest.h>
#include "hostapi/SupportLibrary.h"

namespace {

constexpr int32 kMax = 0x7FFFFFFF;
constexpr int32 kMin = (int32)0x80000000;
const double kPi = 3.14159265358979323846;

// Nearest integer, ties up, of an exactly representable double.
int64_t Nearest(double v) { return (int64_t)floor(v + 0.5); }

// Steps the state in place, modulo 2^32, and returns it. Both constants are odd, so the lowest bit
// merely alternates; the fixed-point tests therefore shift the low bits away. Fixed seeds make
// each failure repeatable.
uint32 LcgNext(uint32& s) { return s = s * 1664525u + 1013904223u; }

struct BinaryCase {
    int32 a, b, expected;
};

TEST(FixedPoint, FixMulRoundsToNearestAndSaturates)
{
    // Values are 16.16, so 0x18000 is 1.5 and 1.5 x 1.5 = 0x24000 (2.25). The last row is -32768 x
    // -2 = 65536, which is past the top and clamps to kMax.
    const BinaryCase cases[] = {
        {0x10000, 0x10000, 0x10000}, {0x18000, 0x18000, 0x24000}, {-0x18000, 0x18000, -0x24000},
        {1, 0x8000, 1},              // +0.5 rounds up
        {-1, 0x8000, 0},             // -0.5 rounds up too
        {3, 0x5555, 1},              // 0.99998
        {kMax, 0x20000, kMax}, {kMin, 0x20000, kMin}, {kMin, -0x20000, kMax},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(FixMul(c.a, c.b), c.expected) << c.a << " x " << c.b;
    uint32 s = 7;
    for (int i = 0; i < 20000; ++i) {
        // The shifts leave |a| at most 2^23 and |b| at most 2^22, so the result stays within 2^29
        // and the model needs no saturation.
        const int32 a = (int32)LcgNext(s) >> 8, b = (int32)LcgNext(s) >> 9;   // product below 2^53
        ASSERT_EQ(FixMul(a, b), Nearest((double)a * b / 65536.0)) << a << " x " << b;
    }
}

TEST(FixedPoint, FixDivRoundsSaturatesAndHandlesZero)
{
    // 2/3 is 43690.67 units and rounds to 43691, and the negative case mirrors it. A zero divisor
    // gives the limit with the dividend's sign, and 0 / 0 counts as positive.
    const BinaryCase cases[] = {
        {1 << 16, 3 << 16, 21845}, {2 << 16, 3 << 16, 43691}, {-(2 << 16), 3 << 16, -43691},
        {1 << 16, -(2 << 16), -32768}, {5, 0, kMax}, {-5, 0, kMin}, {0, 0, kMax},
        {0x7FFF0000, 0x100, kMax}, {-0x7FFF0000, 0x100, kMin},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(FixDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
    uint32 s = 11;
    for (int i = 0; i < 20000; ++i) {
        // Setting the low bit keeps the divisor from being zero. An odd divisor also cannot give
        // an exact half, so ties are left to the other tests.
        const int32 a = (int32)LcgNext(s) >> 12, b = ((int32)LcgNext(s) >> 10) | 1;
        ASSERT_EQ(FixDiv(a, b), Nearest((double)a * 65536.0 / b)) << a << " / " << b;
    }
    // FixRatio takes plain integers and returns 16.16: 1/3 is 21845.33 units, hence 21845.
    EXPECT_EQ(FixRatio(1, 3), 21845);
    EXPECT_EQ(FixRatio(-1, 2), -32768);
    EXPECT_EQ(FixRatio(7, 0), kMax);
    // Frac values are 2.30, so 0x40000000 is 1.0 and the range runs from -2 to just under 2. The
    // next line is 0.5 x -1.5 = -0.75.
    EXPECT_EQ(FracMul(0x40000000, 0x40000000), 0x40000000);
    EXPECT_EQ(FracMul(0x20000000, -0x60000000), -0x30000000);
    EXPECT_EQ(FracDiv(0x20000000, 0x40000000), 0x20000000);
    EXPECT_EQ(FracDiv(1, 0), kMax);
    EXPECT_EQ(FracDiv(0x40000000, 0x10000000), kMax);   // 4.0 does not fit
}

// Quotients at the edges of the range, negative dividends included, against
// the extended-precision quotient rounded half up and saturated (64 mantissa
// bits keep every dividend scaled by 2^30 exact and the quotient far closer
// than half a unit to the true one).
int32 ModelQuotient(int32 a, int32 b, int32 fractionBits)
{
    // Zero is handled before the division; 0 / 0 falls on the kMax side because a < 0 is false.
    if (b == 0)
        return a < 0 ? kMin : kMax;
    const long double q = floorl(ldexpl((long double)a, fractionBits) / b + 0.5L);
    // The limits are compared before the cast, since converting an out-of-range floating value to
    // int32 is undefined. For example, kMin / -1 with 16 fraction bits is 2^47 and becomes kMax.
    return q > kMax ? kMax : (q < kMin ? kMin : (int32)q);
}

TEST(FixedPoint, QuotientsAndScalingAtTheEdgesOfTheRange)
{
    // Every value serves as both dividend and divisor, which gives 441 pairs, among them division
    // by zero and kMin / -1, whose plain 32-bit quotient would overflow.
    const int32 edges[] = {kMin, kMin + 1, -0x7FFF0000, -0x10001, -0x10000, -0xFFFF, -0x8000, -3, -2, -1, 0,
                           1, 2, 3, 0x8000, 0xFFFF, 0x10000, 0x10001, 0x7FFF0000, kMax - 1, kMax};
    for (int32 a : edges)
        for (int32 b : edges) {
            EXPECT_EQ(FixDiv(a, b), ModelQuotient(a, b, 16)) << a << " / " << b;
            EXPECT_EQ(FracDiv(a, b), ModelQuotient(a, b, 30)) << a << " / " << b;
        }
    // -32768 / -1 is the narrow case: 32768.0 needs 2^31 units, one more than kMax, and must
    // saturate.
    const int16 shorts[] = {-32768, -32767, -256, -1, 0, 1, 255, 32767};
    for (int16 n : shorts)
        for (int16 d : shorts)
            EXPECT_EQ(FixRatio(n, d), ModelQuotient(n, d, 16)) << n << " / " << d;
    for (int32 x : {kMin, -40000, -32769, -32768, -32767, -1, 0, 1, 32767, 32768, kMax})
        EXPECT_EQ(Long2Fix(x), x < -32768 ? kMin : (x > 32767 ? kMax : x * 65536)) << x;
}

TEST(FixedPoint, ConversionsRoundAndSaturate)
{
    // Going from 16 to 30 fraction bits multiplies by 2^14. Thus 2.0 becomes 2^31 and must clamp,
    // while -2.0 is exactly kMin.
    EXPECT_EQ(Fix2Frac(0x10000), 0x40000000);
    EXPECT_EQ(Fix2Frac(0x20000), kMax);
    EXPECT_EQ(Fix2Frac(-0x20000), kMin);
    EXPECT_EQ(Frac2Fix(0x40000000), 0x10000);
    EXPECT_EQ(Frac2Fix(0x2000), 1);      // half a 16.16 unit rounds up
    EXPECT_EQ(Frac2Fix(0x1FFF), 0);
    EXPECT_EQ(X2Fix(1.5), 0x18000);
    EXPECT_EQ(X2Fix(-1.5), -0x18000);
    EXPECT_EQ(X2Fix(1e9), kMax);
    EXPECT_EQ(X2Fix(-1e9), kMin);
    // NaN fails every ordered comparison, so a range clamp alone would not catch it.
    EXPECT_EQ(X2Fix(NAN), 0);
    EXPECT_DOUBLE_EQ(Fix2X(-0x18000), -1.5);
    EXPECT_EQ(Long2Fix(3), 0x30000);
    EXPECT_EQ(Long2Fix(40000), kMax);
    EXPECT_EQ(Long2Fix(-40000), kMin);
}

TEST(FixedPoint, FixATan2CoversAllQuadrants)
{
    struct Case {
        // The arguments are given as x, y, the reverse of atan2. Only their ratio matters, so
        // plain integers work as well as fixed-point values.
        int32 x, y;
    } const cases[] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                       {1000, 3}, {-5, 12345}, {-70000, -1}, {kMax, kMin}};
    for (const Case& c : cases) {
        const double expected = atan2((double)c.y, (double)c.x) * 65536.0;
        // Half a unit means the result must be the nearest 16.16 angle; the tiny extra covers the
        // rounding of the double model.
        EXPECT_NEAR(FixATan2(c.x, c.y), expected, 0.5 + 1e-6) << c.x << ", " << c.y;
    }
    EXPECT_EQ(FixATan2(0, 0), 0);
    EXPECT_EQ(FixATan2(-1, 0), 205887);     // pi
    EXPECT_EQ(FixATan2(0, 1), 102944);      // pi / 2: atan2(y, x)
    // arcsine as the filters build it: atan2(t, sqrt(1 - t^2)).
    const Fixed t = 0x8000;
    // With t = 0.5, FixMul gives 0x4000, the difference is 0xC000 (0.75) and the root is about
    // 0.866. Both arguments are 2.30, so their scale cancels, and the angle is pi / 6, about
    // 34315.
    const Fixed s = FixATan2(FracSqrt(Fix2Frac(0x10000 - FixMul(t, t))), Fix2Frac(t));
    EXPECT_NEAR(s, asin(0.5) * 65536.0, 1.0);
}

TEST(FixedPoint, FracSinCosAndSqrtAreAccurate)
{
    uint32 s = 3;
    for (int i = 0; i < 5000; ++i) {
        // The shift by 13 leaves -2^18 to 2^18 - 1, or -4 to just under 4 radians, which is more
        // than a full turn. The last 1000 draws use all 32 bits to test the reduction of large
        // angles.
        const Fixed a = i < 4000 ? (Fixed)((int32)LcgNext(s) >> 13) : (Fixed)LcgNext(s);   // +-8 rad, then any
        const double radians = a / 65536.0;
        ASSERT_NEAR(FracSin(a), sin(radians) * 1073741824.0, 2.0) << a;
        ASSERT_NEAR(FracCos(a), cos(radians) * 1073741824.0, 2.0) << a;
    }
    EXPECT_EQ(FracSin(0), 0);
    EXPECT_EQ(FracCos(0), 0x40000000);
    // 102944 misses pi / 2 by about 4.5e-6 radians, which lowers the sine by only about 0.01 of a
    // 2.30 unit, so exactly 1.0 is expected.
    EXPECT_EQ(FracSin(102944), 0x40000000);   // nearest 16.16 to pi / 2

    EXPECT_EQ(FracSqrt(0x40000000), 0x40000000);
    EXPECT_EQ(FracSqrt(0x10000000), 0x20000000);
    EXPECT_EQ(FracSqrt((Frac)0x80000000u), 1518500250);   // sqrt 2; input unsigned
    // The input is just under 4.0 and its root lies a quarter unit below 2^31, so it rounds up to
    // 2.0. That is negative as a Frac, hence the unsigned comparison.
    EXPECT_EQ((uint32)FracSqrt((Frac)0xFFFFFFFFu), 0x80000000u);
    for (int i = 0; i < 5000; ++i) {
        const uint32 x = LcgNext(s);
        ASSERT_NEAR((double)(uint32)FracSqrt((Frac)x), sqrt((double)x * 1073741824.0), 0.5 + 1e-3) << x;
    }
}

// Nearest integer to sqrt(n), bit by bit.
int32 ModelDistance(int64_t dx, int64_t dy)
{
    uint64_t n = (uint64_t)(dx * dx + dy * dy), root = 0, bit = 1ull << 62;
    // Starts at the largest power of four not above n. For n = 0 the bit runs out to zero, the
    // next loop is skipped and the result is 0.
    while (bit > n)
        bit >>= 2;
    while (bit) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    // (root + 0.5)^2 is root^2 + root + 0.25, so the root rounds up exactly when the remainder
    // exceeds it. For 1, 2: n = 5 leaves root 2 and remainder 1, giving 2; n = 3 would leave root
    // 1 and remainder 2, giving 2.
    const uint64_t rounded = n > root ? root + 1 : root;   // n is now the remainder
    return rounded > 32767 ? 32767 : (int32)rounded;
}

TEST(Distances, HypotIsExactAndSaturates)
{
    PIHypotTable table;
    InitHypotTable(&table);
    struct Case {
        int32 dx, dy, expected;
    } const cases[] = {{0, 0, 0}, {3, 4, 5}, {1, 1, 1}, {1, 2, 2}, {-15, 15, 21}, {22, 5, 23},
                       {23000, 0, 23000}, {0, -23000, 23000}, {23000, 23000, 32527}, {-23000, 23000, 32527},
                       {30000, 30000, 32767}, {40000, 0, 32767}, {kMin, 0, 32767}, {5, kMin, 32767}};
    for (const Case& c : cases)
        EXPECT_EQ(Hypot(&table, c.dx, c.dy), c.expected) << c.dx << ", " << c.dy;
    for (int32 dy = -40; dy <= 40; ++dy)
        for (int32 dx = -40; dx <= 40; ++dx)
            ASSERT_EQ(Hypot(&table, dx, dy), ModelDistance(dx, dy)) << dx << ", " << dy;
    uint32 s = 5;
    for (int i = 0; i < 50000; ++i) {
        // 23000 on both axes gives 32526.9, below the cap of 32767, so these draws test the
        // rounding and never the saturation. The modulo is taken unsigned, before the cast, to
        // keep it non-negative.
        const int32 dx = (int32)(LcgNext(s) % 46001) - 23000, dy = (int32)(LcgNext(s) % 46001) - 23000;
        ASSERT_EQ(Hypot(&table, dx, dy), ModelDistance(dx, dy)) << dx << ", " << dy;
    }
    // Near the rounding edges: k^2 + 1 and 2k^2 - 2k + 1.
    for (int32 k = 100; k < 32767; k += 97) {
        ASSERT_EQ(Hypot(&table, k, 1), ModelDistance(k, 1));
        // Above k of about 23,170 this distance passes 32767, so the later steps check the cap as
        // well.
        ASSERT_EQ(Hypot(&table, k - 1, k), ModelDistance(k - 1, k));
    }
}

TEST(Rectangles, CalcProxyRectTakesTheSmallestIntegerStep)
{
    // Rectangles are top, left, bottom, right. In the third case 300 / 50 needs step 6 and 400 /
    // 100 only 4, so the larger wins. The origin 10, 20 is divided by 6 and rounded down to 1, 3,
    // and the width 400 / 6 is rounded up to 67, so right is 70. An empty target gives an empty
    // proxy at rate 1.0.
    struct Case {
        int32 width, height;
        Rect target;
        Rect proxy;
        Fixed rate;
    } const cases[] = {
        {90, 90, {0, 0, 90, 90}, {0, 0, 90, 90}, 0x10000},
        {90, 90, {0, 0, 91, 50}, {0, 0, 46, 25}, 0x20000},
        {100, 50, {10, 20, 310, 420}, {1, 3, 51, 70}, 0x60000},     // 300 high into 50: step 6
        {90, 90, {0, 0, 0, 10}, {0, 0, 0, 0}, 0x10000},
    };
    for (const Case& c : cases) {
        Rect proxy;
        Fixed rate = 0;
        CalcProxyRect(c.width, c.height, &c.target, &proxy, &rate);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(proxy.top, c.proxy.top);
        EXPECT_EQ(proxy.left, c.proxy.left);
        EXPECT_EQ(proxy.bottom, c.proxy.bottom);
        EXPECT_EQ(proxy.right, c.proxy.right);
    }
    Rect a = {0, 0, 10, 10}, b = {5, 5, 20, 20}, c = {20, 20, 30, 30}, out;
    EXPECT_TRUE(SectRect(&a, &b, &out));
    EXPECT_EQ(out.top, 5);
    EXPECT_EQ(out.right, 10);
    // The output still holds the previous intersection here, so the check after this one shows
    // that a miss overwrites it with an empty rectangle.
    EXPECT_FALSE(SectRect(&a, &c, &out));
    EXPECT_TRUE(EmptyRect(&out));
}

} // namespace
