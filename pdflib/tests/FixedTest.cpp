// Fixed-point arithmetic against 64-bit and double models, decimal text,
// matrices, rectangles and quadrilaterals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "pdflib/core/QSFixed.h"

namespace {

// Checks 16.16 fixed-point numbers, in which 1.0 is 65536, from single operations up to geometry.
// F turns a double into that form by truncation, so F(1.5) is 0x18000, and the later tables and
// shapes are written with it. Multiplication and division are tried on tables of edge cases and
// then on random operands against wider arithmetic. The random generators have fixed seeds, so a
// failure comes back on the next run. The geometry tests mostly use values that 16.16 holds
// exactly and so compare for equality; the matrix inverse is given a tolerance.
constexpr QSFixed F(double value)
{
    return static_cast<QSFixed>(value * 65536.0);
}

// The exact product rounded down, saturated where it leaves 16.16.
QSFixed MulModel(QSFixed x, QSFixed y)
{
    // Two 32-bit factors give at most 2^62 in size, so the 64-bit product can't overflow. It
    // carries 32 fraction bits, 16 more than the result.
    const int64_t product = static_cast<int64_t>(x) * y;
    // 2^47 is 2^31 times 65536, the first product whose result no longer fits.
    if (product >= (int64_t(1) << 47))
        return INT32_MAX;
    // Strictly less, because -2^47 itself gives exactly INT32_MIN, which still fits.
    if (product < -(int64_t(1) << 47))
        return INT32_MIN;
    // Products in this range are below 2^53 in size, so the double holds them exactly. floor
    // rounds towards minus infinity: -1 times 1 gives -1, where truncation would give 0.
    return static_cast<QSFixed>(std::floor(static_cast<double>(product) / 65536.0));
}

TEST(FixedTest, MultiplyTableAndModel)
{
    // Results out of range stick at the nearest limit. -0x10000 times INT32_MIN is -1 times
    // -32768; the answer 32768 is just too large and becomes INT32_MAX.
    const struct {
        QSFixed x, y, product;
    } cases[] = {
        {0x7FFF0000, 0x20000, 0x7FFFFFFF}, {INT32_MIN, 0x20000, INT32_MIN}, {F(1.5), F(1.5), F(2.25)},
        {-0x10000, 0x8000, -0x8000},       {-1, 1, -1},                      {1, 1, 0},
        {0x10000, INT32_MIN, INT32_MIN},   {-0x10000, INT32_MIN, INT32_MAX}, {0x7FFFFFFF, 0x10000, 0x7FFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QSFixedMul(c.x, c.y), c.product) << std::hex << c.x << " * " << c.y;
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        // A shift of 0 to 31 places spreads the operands over all sizes. Without it nearly all
        // would be large and most products would only test saturation.
        const QSFixed x = static_cast<QSFixed>(random()) >> (random() % 32);
        const QSFixed y = static_cast<QSFixed>(random()) >> (random() % 32);
        ASSERT_EQ(QSFixedMul(x, y), MulModel(x, y)) << x << " * " << y;
    }
}

TEST(FixedTest, DivideTableAndModel)
{
    // A zero divisor gives the largest value whatever the sign of x, even for 0 / 0. Quotients are
    // cut towards zero, unlike products: -1 / 3 is -0x5555, where rounding down would give
    // -0x5556.
    const struct {
        QSFixed x, y, quotient;
    } cases[] = {
        {0x10000, 0, 0x7FFFFFFF},         {-0x10000, 0, 0x7FFFFFFF},     {0, 0, 0x7FFFFFFF},
        {0x10000, 0x30000, 0x5555},       {-0x10000, 0x30000, -0x5555},  {0x10000, -0x30000, -0x5555},
        {0x7FFF0000, 0x8000, 0x7FFFFFFF}, {-0x7FFF0000, 0x8000, INT32_MIN}, {0x40000000, -0x10000, -0x40000000},
        {INT32_MIN, INT32_MIN, 0x10000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QSFixedDiv(c.x, c.y), c.quotient) << std::hex << c.x << " / " << c.y;
    std::mt19937 random(11);
    for (int i = 0; i < 200000; ++i) {
        const QSFixed x = static_cast<QSFixed>(random()) >> (random() % 32);
        const QSFixed y = static_cast<QSFixed>(random()) >> (random() % 32);
        if (y == 0)
            continue;
        // x * 65536 is at most 2^47 in size and therefore exact in a double; trunc then cuts
        // towards zero as the division does.
        const double exact = std::trunc(static_cast<double>(x) * 65536.0 / y);
        if (std::fabs(exact) >= 2147483647.0)
            continue;  // the saturation cases are the table's
        ASSERT_EQ(QSFixedDiv(x, y), static_cast<QSFixed>(exact)) << x << " / " << y;
    }
    // The short form takes whole numbers and gives a 16.16 quotient: -7 / 2 is -3.5, or -0x38000.
    EXPECT_EQ(QSFixedDivShort(1, 3), 0x5555);
    EXPECT_EQ(QSFixedDivShort(-7, 2), -0x38000);
}

TEST(FixedTest, FixedToText)
{
    // For text that fits, room is size less the text's length, with the closing zero not
    // subtracted: "1.5" in 16 leaves 13. Text that fills every place before the zero gives 0.
    // Trailing zeros of the fraction are dropped, and a value that rounds to zero loses its minus
    // sign.
    const struct {
        QSFixed x;
        int16_t digits;
        uint32_t size;
        const char* text;
        int32_t room;
    } cases[] = {
        {F(1.5), 2, 16, "1.5", 13},
        {0, 2, 16, "0", 15},
        {-0x10, 2, 16, "0", 15},
        {0x7FFFFFFF, 3, 16, "32767.999", 7},
        {INT32_MIN, 3, 16, "-32768", 10},
        {-F(1.5), 4, 16, "-1.5", 12},
        {0x5555, 4, 16, "0.3333", 10},
        {F(1.5), -3, 16, "2", 15},   // digits below 0 mean 0; half rounds up
        {F(1.25), 0, 16, "1", 15},
        {F(1.25), 2, 16, "1.25", 12},
        {F(1.25), 1, 16, "1.3", 13},
        {F(10000.5), 1, 16, "10000.5", 9},
        {0x7FFFFFFF, 3, 6, "32767", 1},   // no room for a fraction
        {0x7FFFFFFF, 3, 7, "32767.", 0},  // the zero takes the last place
        {0x7FFFFFFF, 3, 3, "32", 0},
        {0x7FFFFFFF, 3, 1, "", 0},
    };
    for (const auto& c : cases) {
        char buffer[20];
        // The buffer is longer than any size in the table and filled with 'x', so the byte just
        // past the stated size reveals a write beyond it.
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(QSFixedToCString(c.x, buffer, c.size, c.digits), c.room) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x');
    }
    // Digits above 9 mean 9.
    char nine[20], twelve[20];
    EXPECT_EQ(QSFixedToCString(0x5555, nine, sizeof(nine), 9), QSFixedToCString(0x5555, twelve, sizeof(twelve), 12));
    EXPECT_STREQ(nine, twelve);
    // 0x5555 is 21845 / 65536 = 0.33332824..., so the digits show the stored value and not one
    // third.
    EXPECT_EQ(strncmp(nine, "0.333328", 8), 0);
    char untouched = 'u';
    // With size 0 there is no place even for the closing zero, so the buffer must stay as it was.
    EXPECT_EQ(QSFixedToCString(F(1), &untouched, 0, 2), 0);
    EXPECT_EQ(untouched, 'u');
    EXPECT_EQ(QSFixedToCString(F(1), nullptr, 8, 2), 0);
}

TEST(FixedTest, TextToNumbers)
{
    // Fractions round to the nearest step of 1/65536: 0.00001 is 0.66 of a step and gives 1,
    // 0.000001 is 0.07 of a step and gives 0. Whole parts out of range saturate, and text without
    // a number gives 0.
    const struct {
        const char* text;
        QSFixed value;
    } fixedCases[] = {
        {"  -1.5", -F(1.5)}, {"40000", INT32_MAX}, {"-40000", INT32_MIN}, {"+2", 0x20000},
        {"1.", 0x10000},      {".5", 0x8000},       {"abc", 0},            {"32767", 0x7FFF0000},
        {"32767.99999", INT32_MAX}, {"-32768", INT32_MIN}, {"0.00001", 1}, {"0.000001", 0},
    };
    for (const auto& c : fixedCases)
        EXPECT_EQ(QSCStringToFixed(c.text), c.value) << c.text;
    // Eight fraction digits count; the ninth is ignored.
    EXPECT_EQ(QSCStringToFixed("0.123456789"), QSCStringToFixed("0.12345678"));
    EXPECT_EQ(QSCStringToFixed("0.123456781"), QSCStringToFixed("0.123456789"));

    // consumed counts leading blanks and the sign: " +12x" stops at the x after 4 characters.
    // Digits are still consumed once the value has saturated, and a magnitude of 2147483647
    // already counts as saturated, which turns "-2147483647" into INT32_MIN.
    const struct {
        const char* text;
        int32_t value;
        size_t consumed;
    } intCases[] = {
        {"2147483646", 2147483646, 10}, {"2147483647", INT32_MAX, 10}, {"-2147483647", INT32_MIN, 11},
        {" +12x", 12, 4},                {"99999999999", INT32_MAX, 11}, {"", 0, 0},
        {"-0", 0, 2},                    {"\t-214748364", -214748364, 11},
    };
    for (const auto& c : intCases) {
        // A start value that no case expects, so the empty text shows that 0 is really stored.
        int32_t value = 12345;
        const char* end = QSCStringToInt(c.text, &value);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
}

TEST(FixedTest, TextRoundTrip)
{
    // Five fraction digits tell any two 16.16 values apart.
    std::mt19937 random(3);
    for (int i = 0; i < 100000; ++i) {
        const QSFixed x = static_cast<QSFixed>(random()) >> (random() % 32);
        if (x == INT32_MAX)
            continue;
        char text[20];
        QSFixedToCString(x, text, sizeof(text), 5);
        const QSFixed back = QSCStringToFixed(text);
        // One step of difference is allowed for the rounding on the way out and back. The
        // subtraction is done in 64 bits so that it can't overflow.
        ASSERT_LE(std::abs(static_cast<int64_t>(back) - x), 1) << x << " as " << text;
    }
}

QSFixedMatrix Matrix(double a, double b, double c, double d, double h, double v)
{
    return QSFixedMatrix{F(a), F(b), F(c), F(d), F(h), F(v)};
}

// Exact equality of all six entries, with no tolerance; use it only where no rounding is expected.
bool Same(const QSFixedMatrix& m, const QSFixedMatrix& n)
{
    return memcmp(&m, &n, sizeof(m)) == 0;
}

TEST(FixedTest, Matrices)
{
    QSFixedMatrix identity;
    QSFixedMatrixSetIdentity(&identity);
    EXPECT_TRUE(QSFixedMatrixIsIdentity(&identity));
    const QSFixedMatrix m = Matrix(2, 0.5, -1, 3, 10, -20);
    QSFixedMatrix r;
    QSFixedMatrixConcat(&r, &identity, &m);
    EXPECT_TRUE(Same(r, m));
    QSFixedMatrixConcat(&r, &m, &identity);
    EXPECT_TRUE(Same(r, m));

    // m2 first, then m1: (1, 0) scaled by 2, then moved by 5.
    const QSFixedMatrix move = Matrix(1, 0, 0, 1, 5, 0), scale = Matrix(2, 0, 0, 2, 0, 0);
    QSFixedMatrixConcat(&r, &move, &scale);
    QSFixedPoint p{F(1), 0}, q;
    QSFixedMatrixTransformPoint(&q, &r, &p);
    // 1 * 2 + 5 = 7; the other order would give (1 + 5) * 2 = 12.
    EXPECT_EQ(q.h, F(7));
    // Aliasing the result.
    QSFixedMatrix aliased = move;
    QSFixedMatrixConcat(&aliased, &aliased, &scale);
    EXPECT_TRUE(Same(aliased, r));

    // The inverse maps back.
    QSFixedMatrix inverse;
    QSFixedMatrixInvert(&inverse, &m);
    QSFixedMatrixConcat(&r, &inverse, &m);
    // Each entry is truncated to 16.16: translations of 20 units carry
    // about 20 of those steps.
    for (QSFixed value : {r.a - F(1), r.b, r.c, r.d - F(1)})
        EXPECT_LE(std::abs(value), 4);
    for (QSFixed value : {r.h, r.v})
        EXPECT_LE(std::abs(value), 48);
    // The determinant is 1 * 4 - 2 * 2 = 0. There is no inverse, and the function answers with the
    // identity.
    const QSFixedMatrix singular = Matrix(1, 2, 2, 4, 7, 7);
    QSFixedMatrixInvert(&inverse, &singular);
    EXPECT_TRUE(QSFixedMatrixIsIdentity(&inverse));

    // Translate applies before the matrix; offset after.
    QSFixedMatrix t = scale;
    QSFixedMatrixTranslate(&t, F(3), F(4));
    // The move passes through the scale: 3 * 2 = 6 and 4 * 2 = 8. The offset below is added
    // unscaled, so h goes from 6 to 7.
    EXPECT_EQ(t.h, F(6));
    EXPECT_EQ(t.v, F(8));
    QSFixedMatrixOffset(&t, F(1), F(1));
    EXPECT_EQ(t.h, F(7));
    // A delta leaves out h and v: (1, 0) becomes (2, 0), while as a point it would land at 9.
    QSFixedMatrixTransformDelta(&q, &t, &p);
    EXPECT_EQ(q.h, F(2));
    EXPECT_EQ(q.v, 0);

    // A quarter turn: (x, y) -> (-y, x).
    const QSFixedMatrix turn = Matrix(0, 1, -1, 0, 0, 0);
    // Fields run left, top, right, bottom. y from -1 to 3 turns into x from -3 to 1, and x from 1
    // to 2 becomes y, so the result has to be sorted again into left below right and bottom below
    // top.
    const QSFixedRect box{F(1), F(3), F(2), F(-1)};
    QSFixedRect turned;
    QSFixedMatrixTransformRect(&turned, &turn, &box);
    EXPECT_EQ(turned.left, F(-3));
    EXPECT_EQ(turned.right, F(1));
    EXPECT_EQ(turned.bottom, F(1));
    EXPECT_EQ(turned.top, F(2));
}

TEST(FixedTest, Rectangles)
{
    const QSFixedRect a{0, F(10), F(10), 0};
    const struct {
        QSFixedRect other;
        int intersects;
    } cases[] = {
        {{F(10), F(10), F(20), 0}, 1},    // a shared edge
        {{F(10.5), F(10), F(20), 0}, 0},
        {{F(2), F(8), F(4), F(6)}, 1},    // inside
        {{0, F(-1), F(10), F(-5)}, 0},
        {{F(-5), F(20), F(15), F(10)}, 1},
    };
    // Both orders are tried, as the answer must not depend on which rectangle comes first.
    for (const auto& c : cases) {
        EXPECT_EQ(QSFixedRectIntersects(&a, &c.other), c.intersects);
        EXPECT_EQ(QSFixedRectIntersects(&c.other, &a), c.intersects);
    }
    QSFixedRect u;
    const QSFixedRect b{F(-5), F(3), F(2), F(-4)};
    QSFixedRectUnion(&u, &a, &b);
    EXPECT_EQ(u.left, F(-5));
    EXPECT_EQ(u.top, F(10));
    EXPECT_EQ(u.right, F(10));
    EXPECT_EQ(u.bottom, F(-4));
    const QSFixedPoint far{F(30), F(-30)};
    // The rectangle is both input and result. The far point pushes out only the right and bottom
    // sides.
    QSFixedRectAddPoint(&u, &far, &u);
    EXPECT_EQ(u.right, F(30));
    EXPECT_EQ(u.bottom, F(-30));
    // Left and right are swapped, and so are top and bottom; normalizing has to put both pairs in
    // order to arrive at a.
    QSFixedRect reversed{F(10), 0, 0, F(10)};
    QSFixedRectNormalize(&reversed);
    EXPECT_EQ(memcmp(&reversed, &a, sizeof(a)), 0);
    // Each side moves inwards, by 1 horizontally and 2 vertically: 0 to 10 becomes 1 to 9 across
    // and 2 to 8 upwards.
    QSFixedRectInset(&reversed, F(1), F(2));
    EXPECT_EQ(reversed.left, F(1));
    EXPECT_EQ(reversed.right, F(9));
    EXPECT_EQ(reversed.bottom, F(2));
    EXPECT_EQ(reversed.top, F(8));
}

// A quadrilateral of a box: p1 top left, p2 top right, p3 bottom left, p4 bottom right.
QSFixedQuad Box(double left, double bottom, double right, double top)
{
    return QSFixedQuad{{F(left), F(top)}, {F(right), F(top)}, {F(left), F(bottom)}, {F(right), F(bottom)}};
}

TEST(FixedTest, Quadrilaterals)
{
    QSFixedPoint crossing{};
    // The answer tells three cases apart: 1 for a single crossing, whose point is stored, 2 for
    // segments that overlap on one line, and 0 for none. The point may be null when it isn't
    // wanted.
    EXPECT_EQ(QSFixedSegmentsIntersect({0, 0}, {F(10), F(10)}, {0, F(10)}, {F(10), 0}, &crossing), 1);
    EXPECT_EQ(crossing.h, F(5));
    EXPECT_EQ(crossing.v, F(5));
    EXPECT_EQ(QSFixedSegmentsIntersect({0, 0}, {F(10), 0}, {F(2), 0}, {F(4), 0}, nullptr), 2);
    EXPECT_EQ(QSFixedSegmentsIntersect({0, 0}, {F(1), F(1)}, {F(5), 0}, {F(6), F(1)}, nullptr), 0);

    // When one box lies inside the other no edges cross, so comparing edges alone would miss it.
    // Trying both orders below puts the inner box first once and second once.
    const struct {
        QSFixedQuad q1, q2;
        int intersects;
    } cases[] = {
        {Box(0, 0, 100, 100), Box(10, 10, 20, 20), 1},        // one inside the other
        {Box(0, 0, 10, 10), Box(20, 0, 30, 10), 0},
        {Box(0, 0, 10, 10), Box(5, 5, 15, 15), 1},
        {Box(-100, -100, -50, -50), Box(-80, -80, -70, -70), 1},  // left of x = 0
        {Box(-100, 0, -50, 10), Box(-40, 0, -30, 10), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QSFixedQuadsIntersect(&c.q1, &c.q2), c.intersects);
        EXPECT_EQ(QSFixedQuadsIntersect(&c.q2, &c.q1), c.intersects);
    }
    // A point inside a quadrilateral wholly left of x = 0.
    const QSFixedQuad left = Box(-100, -10, -50, 10);
    // The outside point lies between the box's right edge at -50 and x = 0, at a height the box
    // also covers, so only its horizontal position rules it out.
    const QSFixedPoint inside{F(-75), F(1)}, outside{F(-20), F(1)};
    EXPECT_EQ(QSFixedPointInQuad(&inside, &left), 1);
    EXPECT_EQ(QSFixedPointInQuad(&outside, &left), 0);
}

}  // namespace
