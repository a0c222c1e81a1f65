// 16.16 and 2.30 fixed-point arithmetic and integer distances. Products and
// quotients are exact integer arithmetic rounded half up; the transcendental
// functions use only IEEE double operations (no library calls), so results
// are the same on every machine.
#include "hostapi/SupportLibrary.h"

namespace {

constexpr int32 fixedMax = 0x7FFFFFFF;
constexpr int32 fixedMin = (int32)0x80000000;

int32 Saturate(int64_t v)
{
    if (v > fixedMax)
        return fixedMax;
    if (v < fixedMin)
        return fixedMin;
    return (int32)v;
}

int64_t FloorDiv(int64_t x, int64_t y)   // y > 0
{
    int64_t q = x / y;
    if ((x % y) != 0 && x < 0)
        --q;
    return q;
}

// Nearest integer to numerator / denominator, ties up; denominator != 0.
int32 RoundedQuotient(int64_t numerator, int32 denominator)
{
    int64_t d = denominator;
    if (d < 0) {
        numerator = -numerator;
        d = -d;
    }
    return Saturate(FloorDiv(2 * numerator + d, 2 * d));
}

int32 DivideByZero(int32 dividend) { return dividend < 0 ? fixedMin : fixedMax; }

// Nearest integer to v, ties up; v must be within int64 range.
int64_t RoundToInteger(double v)
{
    double shifted = v + 0.5;
    int64_t i = (int64_t)shifted;   // truncates toward zero
    if ((double)i > shifted)
        --i;
    return i;
}

// sin and cos for |t| <= pi/4 by their Taylor series (error below 1e-16).
double SinSmall(double t)
{
    const double t2 = t * t;
    double s = 1.0;
    for (int k = 17; k >= 3; k -= 2)
        s = 1.0 - s * t2 / (double)(k * (k - 1));
    return t * s;
}

double CosSmall(double t)
{
    const double t2 = t * t;
    double c = 1.0;
    for (int k = 18; k >= 2; k -= 2)
        c = 1.0 - c * t2 / (double)(k * (k - 1));
    return c;
}

// Reduces a 16.16 angle by quarter turns: angle = t + quadrant x pi/2, |t| <= pi/4.
void ReduceAngle(Fixed radians, double* t, int* quadrant)
{
    const int64_t quarter = 442139859501778LL;       // pi/2 x 2^48, rounded
    const int64_t x = (int64_t)radians * 4294967296LL;   // 2^-48 units
    int64_t k = x / quarter;                          // truncated: |k x quarter| <= |x|
    int64_t r = x - k * quarter;
    if (r > quarter / 2) {
        r -= quarter;
        ++k;
    } else if (r < -quarter / 2) {
        r += quarter;
        --k;
    }
    *t = (double)r / 281474976710656.0;               // 2^48
    *quadrant = (int)(k & 3);
}

Frac ToFrac(double v) { return Saturate(RoundToInteger(v * 1073741824.0)); }

// atan(u) for |u| <= tan(pi/8) by its series (error below 1e-15).
double AtanSmall(double u)
{
    const double u2 = u * u;
    double s = 0.0;
    for (int k = 39; k >= 3; k -= 2)
        s = (1.0 / (double)k - s) * u2;
    return u * (1.0 - s);
}

constexpr double pi = 3.14159265358979323846;

double Atan2(double y, double x)
{
    const double ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    const bool swap = ay > ax;
    const double ratio = swap ? ax / ay : ay / ax;   // 0..1
    double a;
    if (ratio > 0.41421356237309503)                 // tan(pi/8)
        a = pi / 4 + AtanSmall((ratio - 1.0) / (ratio + 1.0));
    else
        a = AtanSmall(ratio);
    if (swap)
        a = pi / 2 - a;
    if (x < 0)
        a = pi - a;
    return y < 0 ? -a : a;
}

uint64_t RoundedSqrt64(uint64_t n)
{
    uint64_t r = (uint64_t)__builtin_sqrt((double)n);
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return (n - r * r > r) ? r + 1 : r;   // sqrt(n) is never exactly r + 1/2
}

} // namespace

PLUGIN_API Fixed PIAPI FixMul(Fixed a, Fixed b)
{
    return Saturate(((int64_t)a * b + 0x8000) >> 16);
}

PLUGIN_API Fixed PIAPI FixDiv(Fixed a, Fixed b)
{
    return b == 0 ? DivideByZero(a) : RoundedQuotient((int64_t)a * 65536, b);
}

PLUGIN_API Fixed PIAPI FixRatio(int16 numerator, int16 denominator)
{
    return denominator == 0 ? DivideByZero(numerator) : RoundedQuotient((int64_t)numerator * 65536, denominator);
}

PLUGIN_API Fixed PIAPI FixATan2(int32 x, int32 y)
{
    if (x == 0 && y == 0)
        return 0;
    return (Fixed)RoundToInteger(Atan2((double)y, (double)x) * 65536.0);
}

PLUGIN_API Frac PIAPI Fix2Frac(Fixed x) { return Saturate((int64_t)x * 16384); }

PLUGIN_API Fixed PIAPI Frac2Fix(Frac x) { return (Fixed)(((int64_t)x + 0x2000) >> 14); }

PLUGIN_API Frac PIAPI FracSin(Fixed radians)
{
    double t;
    int quadrant;
    ReduceAngle(radians, &t, &quadrant);
    switch (quadrant) {
    case 0: return ToFrac(SinSmall(t));
    case 1: return ToFrac(CosSmall(t));
    case 2: return ToFrac(-SinSmall(t));
    default: return ToFrac(-CosSmall(t));
    }
}

PLUGIN_API Frac PIAPI FracCos(Fixed radians)
{
    double t;
    int quadrant;
    ReduceAngle(radians, &t, &quadrant);
    switch (quadrant) {
    case 0: return ToFrac(CosSmall(t));
    case 1: return ToFrac(-SinSmall(t));
    case 2: return ToFrac(-CosSmall(t));
    default: return ToFrac(SinSmall(t));
    }
}

PLUGIN_API Frac PIAPI FracMul(Frac a, Frac b)
{
    return Saturate(((int64_t)a * b + 0x20000000) >> 30);
}

PLUGIN_API Frac PIAPI FracDiv(Frac a, Frac b)
{
    return b == 0 ? DivideByZero(a) : RoundedQuotient((int64_t)a * 0x40000000, b);
}

PLUGIN_API Frac PIAPI FracSqrt(Frac x)
{
    return (Frac)(uint32)RoundedSqrt64((uint64_t)(uint32)x << 30);
}

PLUGIN_API double PIAPI Fix2X(Fixed x) { return (double)x / 65536.0; }

PLUGIN_API Fixed PIAPI X2Fix(double x)
{
    if (x != x)
        return 0;
    if (x >= 32768.0)
        return fixedMax;
    if (x <= -32768.0)
        return fixedMin;
    return Saturate(RoundToInteger(x * 65536.0));
}

PLUGIN_API Fixed PIAPI Long2Fix(int32 x) { return Saturate((int64_t)x * 65536); }

// ---- distances ---------------------------------------------------------------

PLUGIN_API void PIAPI InitHypotTable(PIHypotTable* table)
{
    if (!table)
        return;
    for (uint32 n = 0; n < 512; ++n)
        table->roots[n] = (uint16)RoundedSqrt64(n);
}

PLUGIN_API int32 PIAPI Hypot(const PIHypotTable* table, int32 dx, int32 dy)
{
    const uint32 ax = dx < 0 ? 0u - (uint32)dx : (uint32)dx;
    const uint32 ay = dy < 0 ? 0u - (uint32)dy : (uint32)dy;
    if (ax > 32767 || ay > 32767)
        return 32767;                                 // at least max(|dx|, |dy|)
    const uint32 n = ax * ax + ay * ay;               // below 2^31
    if (n < 512 && table)
        return table->roots[n];
    // For n < 2^52 the rounded double root never reaches the next integer,
    // so truncation gives floor(sqrt(n)) exactly.
    const uint32 r = (uint32)__builtin_sqrt((double)n);
    const uint32 rounded = r + (n - r * r > r ? 1u : 0u);
    return rounded > 32767 ? 32767 : (int32)rounded;
}
