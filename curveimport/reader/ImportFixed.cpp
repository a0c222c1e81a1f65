// Fixed-point arithmetic and matrices.
#include "curveimport/reader/ImportFixed.h"

#include <cmath>
#include <cstdlib>

namespace {

// Does 16.16 and 2.30 arithmetic, then builds matrix composition and point transforms on it. Most
// products and quotients are formed in double and narrowed by ImportSaturate, so an overflow
// becomes a limit value that ImportFixAdd then carries through later sums. Rotation takes its sine
// and cosine in 2.30 and rounds them to 16.16 before they enter a matrix. Points are row vectors,
// so in a concatenation the left matrix acts first. The functions share no mutable state and can
// be called in any order.
constexpr int32_t kPositiveLimit = 0x7FFFFFFF;
constexpr int32_t kNegativeLimit = static_cast<int32_t>(0x80000000u);
// The quotient of a negative value by zero.
constexpr int32_t kNegativeByZero = static_cast<int32_t>(0x80000001u);
// A 16.16 angle in radians, per unit.
constexpr double kAngleUnit = 1.5258745794677734e-05;
// pi / 180 in 2.30.
constexpr int32_t kDegreesToRadians = 18740384;
// sqrt(2) in 2.30, for equal legs of the hypotenuse.
constexpr int32_t kRootTwo = 1518500250;

// 2.30 to 16.16, rounded.
int32_t FracToFixed(int32_t frac)
{
    // 8192 is half of the 2^14 being dropped. The sum is 64-bit because a frac near the top of the
    // range would overflow 32 bits.
    return static_cast<int32_t>((static_cast<int64_t>(frac) + 8192) >> 14);
}

}  // namespace

int32_t ImportSaturate(double value)
{
    // NaN fails both range tests below and would reach the cast, where the conversion is
    // undefined.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return kPositiveLimit;
    if (value <= -2147483648.0)
        return kNegativeLimit;
    return static_cast<int32_t>(value);
}

int32_t ImportFixMul(int32_t a, int32_t b)
{
    return ImportSaturate(static_cast<double>(a) * b / 65536.0);
}

int32_t ImportFixDiv(int32_t a, int32_t b)
{
    // Zero over zero counts as positive. The negative result is one above kNegativeLimit, so
    // ImportFixAdd does not treat it as a saturated operand.
    if (b == 0)
        return a < 0 ? kNegativeByZero : kPositiveLimit;
    return ImportSaturate(static_cast<double>(a) * 65536.0 / b);
}

int32_t ImportFracMul(int32_t a, int32_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return ImportSaturate(static_cast<double>(a) * b / 1073741824.0);
}

int32_t ImportFracDiv(int32_t a, int32_t b)
{
    if (b == 0)
        return a < 0 ? kNegativeByZero : kPositiveLimit;
    return ImportSaturate(static_cast<double>(a) * 1073741824.0 / b);
}

int32_t ImportFracSqrt(int32_t a)
{
    if (a <= 0)
        return 0;
    return ImportSaturate(std::sqrt(a / 1073741824.0) * 1073741824.0);
}

int32_t ImportFracSin(int32_t angle)
{
    return ImportSaturate(std::sin(angle * kAngleUnit) * 1073741824.0);
}

int32_t ImportFracCos(int32_t angle)
{
    return ImportSaturate(std::cos(angle * kAngleUnit) * 1073741824.0);
}

int32_t ImportDegreesToRadians(int32_t degrees)
{
    // A 2.30 factor leaves the other operand's format unchanged, so 16.16 degrees give 16.16
    // radians.
    return degrees == 0 ? 0 : ImportFracMul(degrees, kDegreesToRadians);
}

double ImportFixedToDouble(int32_t value)
{
    return value / 65536.0;
}

int32_t ImportDoubleToFixed(double value)
{
    return ImportSaturate(value * 65536.0);
}

int32_t ImportIntToFixed(int32_t value)
{
    // Shifts without saturating: the upper 16 bits are lost, so 32768 comes out as -32768.0. The
    // unsigned cast keeps the shift of a negative value defined.
    return static_cast<int32_t>(static_cast<uint32_t>(value) << 16);
}

int32_t ImportFractionToFixed(int32_t numerator, int32_t denominator)
{
    if (denominator == 0)
        return numerator < 0 ? kNegativeByZero : kPositiveLimit;
    return ImportSaturate(static_cast<double>(numerator) / denominator * 65536.0);
}

int32_t ImportFixedRatio(int32_t n, int32_t d)
{
    // Just the low 16 bits of either argument count, read as signed: a d of 65536 is a zero
    // divisor, and bit 15 of n is its sign.
    const int16_t divisor = static_cast<int16_t>(d);
    if (divisor == 0)
        return (n & 0x8000) ? kNegativeByZero : kPositiveLimit;
    const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(n) << 16);
    return static_cast<int32_t>(static_cast<int64_t>(shifted) / divisor);
}

int32_t ImportZeroWord()
{
    return 0;
}

int32_t ImportHypot(int32_t x, int32_t y)
{
    // Negating -2^31 would overflow as an integer; through double it saturates to 0x7FFFFFFF.
    const int32_t ax = x < 0 ? ImportSaturate(-static_cast<double>(x)) : x;
    const int32_t ay = y < 0 ? ImportSaturate(-static_cast<double>(y)) : y;
    if (ax == 0)
        return ay;
    if (ay == 0)
        return ax;
    // Equal legs would make the sum under the root below exactly 2.0, just past what 2.30 can
    // hold.
    if (ax == ay)
        return ImportFracMul(ax, kRootTwo);
    const int32_t m = ax > ay ? ax : ay;
    const int32_t r = ImportFracDiv(ax > ay ? ay : ax, m);
    // Computes m * sqrt(1 + r^2) with r below 1, so no leg is squared at full size. Legs 3.0 and
    // 4.0 give r = 0.75, a root of 1.25 and a result of 5.0.
    return ImportFracMul(m, ImportFracSqrt(ImportSaturate(static_cast<double>(ImportFracMul(r, r)) + kFracOne)));
}

int32_t ImportRoundNearInteger(int32_t value)
{
    const bool negative = value < 0;
    const int64_t magnitude = negative ? -static_cast<int64_t>(value) : value;
    const int64_t fraction = magnitude & 0xFFFF;
    if (fraction == 0)
        return value;
    const int64_t whole = magnitude >> 16;
    // The tolerance, in 1/65536 units, grows with the magnitude: 0x63FF40 has whole 99 and
    // tolerance 200, lies 192 below 100.0 and becomes 0x640000. From 16383.0 up every value snaps,
    // with the upper integer tried first.
    const int64_t tolerance = whole * 2 + 2;
    int64_t rounded = magnitude;
    if (0x10000 - fraction <= tolerance)
        rounded = (whole + 1) << 16;
    else if (fraction < tolerance)
        rounded = whole << 16;
    if (negative)
        rounded = -rounded;
    return ImportSaturate(static_cast<double>(rounded));
}

int32_t ImportFixAdd(int32_t a, int32_t b)
{
    // Limits are sticky: adding -1.0 to kPositiveLimit leaves it there. When both limits meet, the
    // positive one wins.
    if (a == kPositiveLimit || b == kPositiveLimit)
        return kPositiveLimit;
    if (a == kNegativeLimit || b == kNegativeLimit)
        return kNegativeLimit;
    const int64_t sum = static_cast<int64_t>(a) + b;
    if (sum > kPositiveLimit)
        return kPositiveLimit;
    if (sum < kNegativeLimit)
        return kNegativeLimit;
    return static_cast<int32_t>(sum);
}

FixedMatrix ImportIdentity()
{
    return {kFixedOne, 0, 0, kFixedOne, 0, 0};
}

FixedMatrix ImportTranslation(int32_t tx, int32_t ty)
{
    return {kFixedOne, 0, 0, kFixedOne, tx, ty};
}

FixedMatrix ImportConcat(const FixedMatrix& A, const FixedMatrix& B)
{
    FixedMatrix r;
    // With no linear part in A the products would just reproduce B, so they are skipped; A's
    // translation still has to pass through B below.
    if (A.a == kFixedOne && A.b == 0 && A.c == 0 && A.d == kFixedOne) {
        r.a = B.a;
        r.b = B.b;
        r.c = B.c;
        r.d = B.d;
    } else {
        r.a = ImportFixAdd(ImportFixMul(A.a, B.a), ImportFixMul(A.b, B.c));
        r.b = ImportFixAdd(ImportFixMul(A.a, B.b), ImportFixMul(A.b, B.d));
        r.c = ImportFixAdd(ImportFixMul(A.c, B.a), ImportFixMul(A.d, B.c));
        r.d = ImportFixAdd(ImportFixMul(A.c, B.b), ImportFixMul(A.d, B.d));
    }
    r.h = ImportFixAdd(ImportFixAdd(ImportFixMul(A.h, B.a), ImportFixMul(A.v, B.c)), B.h);
    r.v = ImportFixAdd(ImportFixAdd(ImportFixMul(A.h, B.b), ImportFixMul(A.v, B.d)), B.v);
    return r;
}

void ImportAppendTranslation(FixedMatrix& m, int32_t tx, int32_t ty)
{
    m = ImportConcat(m, ImportTranslation(tx, ty));
}

void ImportAppendRotation(FixedMatrix& m, int32_t radians)
{
    const int32_t cosine = FracToFixed(ImportFracCos(radians));
    const int32_t sine = FracToFixed(ImportFracSin(radians));
    // Appended on the right, so it also turns the translation already in m about the origin. A
    // quarter turn takes (1, 0) to (0, 1).
    m = ImportConcat(m, FixedMatrix{cosine, sine, -sine, cosine, 0, 0});
}

FixedPoint ImportTransform(const FixedMatrix& m, FixedPoint p)
{
    return {ImportFixAdd(ImportFixAdd(ImportFixMul(m.a, p.x), ImportFixMul(m.c, p.y)), m.h),
            ImportFixAdd(ImportFixAdd(ImportFixMul(m.b, p.x), ImportFixMul(m.d, p.y)), m.v)};
}
