// Fixed-point arithmetic. Sums wrap as 32-bit additions; products and
// quotients saturate.
#include "pdflib/core/QSFixed.h"

#include <cmath>
#include <initializer_list>

namespace {

// 4.28 place units: floor(2^28 / 10^k), the first one short of 2^28.
constexpr uint32_t kPlaceUnits[10] = {0xFFFFFFF, 0x1999999, 0x28F5C2, 0x41893, 0x68DB,
                                      0xA7C,     0x10C,     0x1A,     0x2,     0};

// Goes through unsigned arithmetic because signed overflow is undefined. A sum past the range
// changes sign instead of saturating: kQSFixedMax plus a raw 1 gives kQSFixedMin.
QSFixed Add(QSFixed x, QSFixed y)
{
    return static_cast<QSFixed>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
}

QSFixed Negate(QSFixed x)
{
    return static_cast<QSFixed>(0u - static_cast<uint32_t>(x));
}

}  // namespace

QSFixed QSFixedMul(QSFixed x, QSFixed y)
{
    const int64_t product = static_cast<int64_t>(x) * y;
    // Bits 47 to 63 must all equal the sign for the shifted product to fit 32 bits. 256.0 times
    // 128.0 is 2^47, so high is 1 and the answer is kQSFixedMax.
    const int64_t high = product >> 47;
    if (high == 0 || high == -1)
        return static_cast<QSFixed>(product >> 16);
    return product > 0 ? kQSFixedMax : kQSFixedMin;
}

QSFixed QSFixedDiv(QSFixed x, QSFixed y)
{
    int64_t dividend = x;
    int64_t divisor = y;
    if (dividend < 0) {
        dividend = -dividend;
        divisor = -divisor;
    }
    const bool negative = divisor < 0;
    const uint64_t magnitude = static_cast<uint64_t>(negative ? -divisor : divisor);
    // True exactly when the quotient would reach 2^31: 1.0 over a raw 2 gives 65536 >> 15 = 2, not
    // below 2, and saturates. A zero divisor also ends here, with kQSFixedMax for either sign of
    // x, so the division below never sees 0.
    if ((static_cast<uint64_t>(dividend) >> 15) >= magnitude)
        return negative ? kQSFixedMin : kQSFixedMax;
    const uint64_t quotient = (static_cast<uint64_t>(dividend) << 16) / magnitude;
    return negative ? Negate(static_cast<QSFixed>(quotient)) : static_cast<QSFixed>(quotient);
}

QSFixed QSFixedDivShort(int16_t a, int16_t b)
{
    if (b == 0)
        return a < 0 ? kQSFixedMin : kQSFixedMax;
    return static_cast<QSFixed>(static_cast<int32_t>(a) * 65536 / b);
}

float QSFixedToFloat(QSFixed x)
{
    return static_cast<float>(x) / 65536.0f;
}

QSFixed QSFloatToFixed(float f)
{
    const double scaled = static_cast<double>(f) * 65536.0;
    // Written as a negated test so that NaN, which fails any less-than, enters this branch and
    // becomes 0. Both range tests must precede the cast, since converting an out-of-range double
    // is undefined.
    if (!(scaled < 2147483647.0))
        return std::isnan(scaled) ? 0 : kQSFixedMax;
    if (scaled <= -2147483648.0)
        return kQSFixedMin;
    return static_cast<QSFixed>(scaled);
}

int QSIsSpace(uint8_t byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

int QSIsDigit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

// Widens the fraction to 28 bits, adds half of the last wanted place, then peels off digits by
// multiplying by 10. With two digits, 1.5 starts as fraction 0x8147AE2; the first step yields 5
// and leaves 13421780, below kPlaceUnits[1], so the loop stops at "1.5".
int32_t QSFixedToCString(QSFixed x, char* buffer, uint32_t size, int16_t digits)
{
    if (!buffer || size == 0)
        return 0;
    const int places = digits < 0 ? 0 : digits > 9 ? 9 : digits;
    const uint32_t magnitude = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    const uint32_t f = ((magnitude & 0xFFFF) << 12) + (kPlaceUnits[places] >> 1) + 1;
    uint32_t whole = (magnitude >> 16) + (f >> 28);
    uint32_t fraction = f & 0x0FFFFFFF;
    if (fraction <= kPlaceUnits[places])
        fraction = 0;
    // Rounding can carry past the range. A positive value then prints nines, 32767.99 for
    // kQSFixedMax with two digits, and a negative one prints -32768.
    if (whole > 0x7FFF) {
        whole = x < 0 ? 0x8000 : 0x7FFF;
        fraction = x < 0 ? 0 : 0x0FFFFFFF;
    }

    uint32_t room = size;
    char* out = buffer;
    auto put = [&](char c) {
        if (room == 0)
            return false;
        *out++ = c;
        --room;
        return true;
    };
    // The sign waits for the rounded parts, so that -0.001 with two digits prints 0 and not -0.
    if (x < 0 && (whole != 0 || fraction != 0))
        put('-');
    static const uint32_t kPowers[5] = {10000, 1000, 100, 10, 1};
    bool leading = true;
    for (uint32_t power : kPowers) {
        if (leading && power > whole && power != 1)
            continue;
        leading = false;
        put(static_cast<char>('0' + whole / power));
        whole %= power;
    }
    if (fraction != 0 && room >= 2) {
        put('.');
        // The fraction grows tenfold with each digit, so the cut-off moves up one place with it.
        // kPlaceUnits[0] is the largest possible fraction, which ends the loop after at most
        // `places` digits.
        for (int k = places; k >= 0 && room > 0; --k) {
            if (fraction <= kPlaceUnits[k])
                break;
            put(static_cast<char>('0' + ((fraction * 10) >> 28)));
            fraction = (fraction * 10) & 0x0FFFFFFF;
        }
    }
    // In a full buffer the last character gives way to the terminator, so 0 means the text was
    // cut. Otherwise the terminator's byte still counts as room: "1.5" in 8 bytes answers 5.
    if (room == 0)
        out[-1] = '\0';
    else
        *out = '\0';
    return static_cast<int32_t>(room);
}

QSFixed QSCStringToFixed(const char* text)
{
    if (!text)
        return 0;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    while (QSIsSpace(*at))
        ++at;
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    const QSFixed saturated = negative ? kQSFixedMin : kQSFixedMax;
    uint32_t whole = 0;
    for (; QSIsDigit(*at); ++at) {
        whole = whole * 10 + (*at - '0');
        if (whole > 0x7FFF)
            return saturated;
    }
    uint32_t sum = 0;
    if (*at == '.') {
        ++at;
        for (int k = 1; QSIsDigit(*at); ++at, ++k)
            if (k <= 8)
                sum += (*at - '0') * kPlaceUnits[k];
    }
    // 0x800 is half a 16.16 unit in 4.28 terms. It also makes up for the floored table: 0.5 sums
    // to 0x7FFFFFD, and only with the half added does the shift give 0x8000.
    const uint32_t rounded = sum + 0x800;
    whole += rounded >> 28;
    if (whole >= 0x8000)
        return saturated;
    const QSFixed value = static_cast<QSFixed>(((rounded >> 12) & 0xFFFF) | (whole << 16));
    return negative ? Negate(value) : value;
}

// Answers where reading stopped, so that a caller can go on from there; digits after an overflow
// are still consumed. Without digits the value is 0 and the pointer stands after the spaces and
// sign.
const char* QSCStringToInt(const char* text, int32_t* value)
{
    int32_t result = 0;
    if (!text) {
        if (value)
            *value = 0;
        return text;
    }
    while (QSIsSpace(static_cast<uint8_t>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint32_t magnitude = 0;
    bool overflow = false;
    for (; QSIsDigit(static_cast<uint8_t>(*text)); ++text) {
        const uint32_t digit = static_cast<uint32_t>(*text - '0');
        if (overflow)
            continue;
        if (magnitude < 214748364 || (magnitude == 214748364 && digit <= 6))
            magnitude = magnitude * 10 + digit;
        else
            overflow = true;
    }
    if (overflow)
        result = negative ? kQSFixedMin : kQSFixedMax;
    else
        result = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    if (value)
        *value = result;
    return text;
}

void QSFixedMatrixSet(QSFixedMatrix* m, QSFixed a, QSFixed b, QSFixed c, QSFixed d, QSFixed h, QSFixed v)
{
    *m = QSFixedMatrix{a, b, c, d, h, v};
}

void QSFixedMatrixSetIdentity(QSFixedMatrix* m)
{
    *m = QSFixedMatrix{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};
}

int QSFixedMatrixIsIdentity(const QSFixedMatrix* m)
{
    return m->a == kQSFixedOne && m->b == 0 && m->c == 0 && m->d == kQSFixedOne && m->h == 0 && m->v == 0;
}

void QSFixedMatrixConcat(QSFixedMatrix* result, const QSFixedMatrix* m1, const QSFixedMatrix* m2)
{
    // With result equal to m1, the line for c would otherwise read an a that is already
    // overwritten.
    const QSFixedMatrix x = *m1, y = *m2;
    result->a = Add(QSFixedMul(y.a, x.a), QSFixedMul(y.b, x.c));
    result->b = Add(QSFixedMul(y.a, x.b), QSFixedMul(y.b, x.d));
    result->c = Add(QSFixedMul(y.c, x.a), QSFixedMul(y.d, x.c));
    result->d = Add(QSFixedMul(y.c, x.b), QSFixedMul(y.d, x.d));
    result->h = Add(Add(QSFixedMul(y.h, x.a), QSFixedMul(y.v, x.c)), x.h);
    result->v = Add(Add(QSFixedMul(y.h, x.b), QSFixedMul(y.v, x.d)), x.v);
}

// The determinant is b c - a d, the negative of the usual one, so a and d are negated to match.
// Scales 2 and 4 with h = 10 give -8, hence a = 0.5, d = 0.25 and h = -5. A singular matrix yields
// the identity.
void QSFloatMatrixInvert(QSFloatMatrix* out, const QSFloatMatrix* in)
{
    const QSFloatMatrix m = *in;
    const double determinant = static_cast<double>(m.b) * m.c - static_cast<double>(m.d) * m.a;
    if (determinant == 0.0) {
        *out = QSFloatMatrix{1, 0, 0, 1, 0, 0};
        return;
    }
    const float a = static_cast<float>(-m.d / determinant);
    const float b = static_cast<float>(m.b / determinant);
    const float c = static_cast<float>(m.c / determinant);
    const float d = static_cast<float>(-m.a / determinant);
    *out = QSFloatMatrix{a, b, c, d, -(m.h * a + m.v * c), -(m.h * b + m.v * d)};
}

// The way through floats cuts back to 16.16, so the inverse is approximate: a scale of 3 gives raw
// 21845, and concatenating both gives 65535, which QSFixedMatrixIsIdentity rejects.
void QSFixedMatrixInvert(QSFixedMatrix* result, const QSFixedMatrix* m)
{
    const QSFloatMatrix in{QSFixedToFloat(m->a), QSFixedToFloat(m->b), QSFixedToFloat(m->c),
                           QSFixedToFloat(m->d), QSFixedToFloat(m->h), QSFixedToFloat(m->v)};
    QSFloatMatrix out;
    QSFloatMatrixInvert(&out, &in);
    *result = QSFixedMatrix{QSFloatToFixed(out.a), QSFloatToFixed(out.b), QSFloatToFixed(out.c),
                            QSFloatToFixed(out.d), QSFloatToFixed(out.h), QSFloatToFixed(out.v)};
}

// The shift happens before the matrix applies: with a scale of 2, x = 5 adds 10 to h, where
// QSFixedMatrixOffset adds 5.
void QSFixedMatrixTranslate(QSFixedMatrix* m, QSFixed x, QSFixed y)
{
    m->h = Add(m->h, Add(QSFixedMul(m->a, x), QSFixedMul(m->c, y)));
    m->v = Add(m->v, Add(QSFixedMul(m->b, x), QSFixedMul(m->d, y)));
}

void QSFixedMatrixOffset(QSFixedMatrix* m, QSFixed x, QSFixed y)
{
    m->h = Add(m->h, x);
    m->v = Add(m->v, y);
}

void QSFixedMatrixTransformDelta(QSFixedPoint* out, const QSFixedMatrix* m, const QSFixedPoint* in)
{
    const QSFixedPoint p = *in;
    out->h = Add(QSFixedMul(m->a, p.h), QSFixedMul(m->c, p.v));
    out->v = Add(QSFixedMul(m->b, p.h), QSFixedMul(m->d, p.v));
}

void QSFixedMatrixTransformPoint(QSFixedPoint* out, const QSFixedMatrix* m, const QSFixedPoint* in)
{
    QSFixedMatrixTransformDelta(out, m, in);
    out->h = Add(out->h, m->h);
    out->v = Add(out->v, m->v);
}

// Carries all four corners, since a rotation or shear can make any of them the extreme one. The
// first corner seeds the bounds; starting from zeros would draw in the origin.
void QSFixedMatrixTransformRect(QSFixedRect* out, const QSFixedMatrix* m, const QSFixedRect* in)
{
    const QSFixedPoint corners[4] = {
        {in->left, in->top}, {in->right, in->top}, {in->right, in->bottom}, {in->left, in->bottom}};
    QSFixedRect bounds{};
    for (int i = 0; i < 4; ++i) {
        QSFixedPoint p;
        QSFixedMatrixTransformPoint(&p, m, &corners[i]);
        if (i == 0) {
            bounds = QSFixedRect{p.h, p.v, p.h, p.v};
            continue;
        }
        if (p.h < bounds.left)
            bounds.left = p.h;
        if (p.h > bounds.right)
            bounds.right = p.h;
        if (p.v < bounds.bottom)
            bounds.bottom = p.v;
        if (p.v > bounds.top)
            bounds.top = p.v;
    }
    *out = bounds;
}

void QSFixedRectInset(QSFixedRect* r, QSFixed dx, QSFixed dy)
{
    r->left = Add(r->left, dx);
    r->right = Add(r->right, Negate(dx));
    r->bottom = Add(r->bottom, dy);
    r->top = Add(r->top, Negate(dy));
}

// No rectangle counts as empty: one of all zeros stretches the union to the origin. The copies let
// out be either input.
void QSFixedRectUnion(QSFixedRect* out, const QSFixedRect* r1, const QSFixedRect* r2)
{
    const QSFixedRect a = *r1, b = *r2;
    out->left = a.left < b.left ? a.left : b.left;
    out->right = a.right > b.right ? a.right : b.right;
    out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    out->top = a.top > b.top ? a.top : b.top;
}

void QSFixedRectAddPoint(QSFixedRect* out, const QSFixedPoint* point, const QSFixedRect* r)
{
    const QSFixedRect around{point->h, point->v, point->h, point->v};
    QSFixedRectUnion(out, r, &around);
}

void QSFixedRectNormalize(QSFixedRect* r)
{
    if (r->left > r->right) {
        const QSFixed t = r->left;
        r->left = r->right;
        r->right = t;
    }
    if (r->bottom > r->top) {
        const QSFixed t = r->bottom;
        r->bottom = r->top;
        r->top = t;
    }
}

// Expects normalised rectangles; touching edges count as meeting.
int QSFixedRectIntersects(const QSFixedRect* r1, const QSFixedRect* r2)
{
    return !(r2->right < r1->left || r1->right < r2->left || r2->top < r1->bottom || r1->top < r2->bottom);
}

namespace {

// Halves round upwards: 1.5 gives 2, -1.5 gives -1. Values near kQSFixedMax give 32768, which
// ToFixed saturates.
int64_t Whole(QSFixed v)
{
    return (static_cast<int64_t>(v) + 0x8000) >> 16;
}

// n / d rounded half away from zero; d is not 0.
int64_t RoundedQuotient(int64_t n, int64_t d)
{
    const bool negative = (n < 0) != (d < 0);
    const int64_t an = n < 0 ? -n : n, ad = d < 0 ? -d : d;
    const int64_t q = (2 * an + ad) / (2 * ad);
    return negative ? -q : q;
}

bool SameSignOrZero(int64_t value, int64_t reference)
{
    return value == 0 || (value < 0) == (reference < 0);
}

QSFixed ToFixed(int64_t whole)
{
    if (whole > 0x7FFF)
        return kQSFixedMax;
    if (whole < -0x8000)
        return kQSFixedMin;
    return static_cast<QSFixed>(whole * 65536);
}

}  // namespace

// Finds the crossing as a + (b - a) * t / r, with u / r the place along c to d. For (0,0)-(10,0)
// and (4,-5)-(4,5), r = 100, t = 40 and u = 50, so they cross at (4,0).
int QSFixedSegmentsIntersect(QSFixedPoint a, QSFixedPoint b, QSFixedPoint c, QSFixedPoint d, QSFixedPoint* crossing)
{
    const int64_t x1 = Whole(a.h), y1 = Whole(a.v), x2 = Whole(b.h), y2 = Whole(b.v);
    const int64_t x3 = Whole(c.h), y3 = Whole(c.v), x4 = Whole(d.h), y4 = Whole(d.v);
    auto lo = [](int64_t p, int64_t q) { return p < q ? p : q; };
    auto hi = [](int64_t p, int64_t q) { return p > q ? p : q; };
    if (hi(x1, x2) < lo(x3, x4) || hi(x3, x4) < lo(x1, x2) || hi(y1, y2) < lo(y3, y4) || hi(y3, y4) < lo(y1, y2))
        return 0;
    const int64_t r = (y2 - y1) * (x3 - x4) - (y3 - y4) * (x2 - x1);
    // r is 0 for parallel directions, or when rounding has shrunk a segment to a point. Horizontal
    // pairs that passed the box test share one line.
    if (r == 0)
        return 2;
    const int64_t t = (y3 - y4) * (x1 - x3) - (x3 - x4) * (y1 - y3);
    const int64_t u = (y1 - y3) * (x2 - x1) - (y2 - y1) * (x1 - x3);
    const int64_t ar = r < 0 ? -r : r;
    // Checks that t / r and u / r lie within 0 to 1 without dividing; end points count as
    // crossing.
    if (!SameSignOrZero(t, r) || !SameSignOrZero(u, r) || (t < 0 ? -t : t) > ar || (u < 0 ? -u : u) > ar)
        return 0;
    if (crossing) {
        crossing->h = ToFixed(x1 + RoundedQuotient((x2 - x1) * t, r));
        crossing->v = ToFixed(y1 + RoundedQuotient((y2 - y1) * t, r));
    }
    return 1;
}

// Sends a horizontal ray through the point and counts edge crossings on each side; an odd count
// means inside. In a square 0..10, (5,5) has one on each side, while (15,5) has two on the left
// and none on the right.
int QSFixedPointInQuad(const QSFixedPoint* point, const QSFixedQuad* quad)
{
    const QSFixedPoint corners[4] = {quad->p1, quad->p2, quad->p3, quad->p4};
    QSFixed smallest = corners[0].h, largest = corners[0].h;
    for (const QSFixedPoint& corner : corners) {
        if (corner.h < smallest)
            smallest = corner.h;
        if (corner.h > largest)
            largest = corner.h;
    }
    // The ray starts left of every corner: a quadrilateral at negative x
    // is crossed like any other.
    const QSFixedPoint from{Add(smallest, -10 * kQSFixedOne), point->v};
    const QSFixedPoint to{Add(largest, 10 * kQSFixedOne), point->v};
    if (from.h > point->h || to.h < point->h)
        return 0;  // the sums wrapped: the quadrilateral spans the whole range
    struct Edge {
        QSFixedPoint first, second;
        bool horizontalTest;  // along it: x between its corners, else y
    };
    // Corner order within an edge matters: when the edge lies along the ray, the point counts as
    // between only if the first corner has the smaller coordinate.
    const Edge edges[4] = {{quad->p3, quad->p1, false}, {quad->p3, quad->p4, true},
                           {quad->p4, quad->p2, false}, {quad->p1, quad->p2, true}};
    int left = 0, right = 0;
    for (const Edge& edge : edges) {
        QSFixedPoint crossing;
        const int result = QSFixedSegmentsIntersect(from, to, edge.first, edge.second, &crossing);
        if (result == 2) {
            const bool between = edge.horizontalTest
                                     ? edge.first.h < point->h && point->h < edge.second.h
                                     : edge.first.v < point->v && point->v < edge.second.v;
            if (between)
                return 1;
        } else if (result == 1) {
            if (crossing.h < point->h)
                ++left;
            else
                ++right;
        }
    }
    return (left & 1) || (right & 1);
}

int QSFixedQuadsIntersect(const QSFixedQuad* q1, const QSFixedQuad* q2)
{
    const QSFixedPoint sides1[4][2] = {{q1->p1, q1->p2}, {q1->p3, q1->p4}, {q1->p1, q1->p3}, {q1->p2, q1->p4}};
    const QSFixedPoint edges2[4][2] = {{q2->p3, q2->p1}, {q2->p3, q2->p4}, {q2->p4, q2->p2}, {q2->p1, q2->p2}};
    for (const auto& side : sides1)
        for (const auto& edge : edges2)
            if (QSFixedSegmentsIntersect(side[0], side[1], edge[0], edge[1], nullptr))
                return 1;
    // With no sides meeting, one quadrilateral may still lie wholly inside the other, so corners
    // are tried both ways.
    for (const QSFixedPoint* corner : {&q1->p1, &q1->p2, &q1->p4, &q1->p3})
        if (QSFixedPointInQuad(corner, q2))
            return 1;
    for (const QSFixedPoint* corner : {&q2->p1, &q2->p2, &q2->p4, &q2->p3})
        if (QSFixedPointInQuad(corner, q1))
            return 1;
    return 0;
}
