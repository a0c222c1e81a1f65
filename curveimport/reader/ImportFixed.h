// Fixed-point arithmetic: 16.16 coordinates and matrix elements, 2.30
// fractions for sines, ratios and roots. Computed through doubles and
// saturated instead of overflowing: at or above 2^31 - 1 gives 0x7FFFFFFF,
// at or below -2^31 gives 0x80000000, the rest truncates toward zero.
#pragma once

#include <cstdint>

struct FixedMatrix {
    int32_t a, b, c, d, h, v;
};

struct FixedPoint {
    int32_t x, y;
};

// From a box array [x0 y0 x1 y1]: x0, y1, x1, y0.
struct FixedBox {
    int32_t left, top, right, bottom;
};

constexpr int32_t kFixedOne = 0x10000;
constexpr int32_t kFracOne = 0x40000000;

int32_t ImportSaturate(double value);
int32_t ImportFixMul(int32_t a, int32_t b);
int32_t ImportFixDiv(int32_t a, int32_t b);
int32_t ImportFracMul(int32_t a, int32_t b);
int32_t ImportFracDiv(int32_t a, int32_t b);
int32_t ImportFracSqrt(int32_t a);
int32_t ImportFracSin(int32_t angle);
int32_t ImportFracCos(int32_t angle);
int32_t ImportDegreesToRadians(int32_t degrees);
double ImportFixedToDouble(int32_t value);
int32_t ImportDoubleToFixed(double value);
int32_t ImportIntToFixed(int32_t value);
int32_t ImportFractionToFixed(int32_t numerator, int32_t denominator);
int32_t ImportFixedRatio(int32_t n, int32_t d);
int32_t ImportZeroWord();
int32_t ImportHypot(int32_t x, int32_t y);
int32_t ImportRoundNearInteger(int32_t value);
// The saturating sum of two 16.16 values.
int32_t ImportFixAdd(int32_t a, int32_t b);

FixedMatrix ImportIdentity();
FixedMatrix ImportTranslation(int32_t tx, int32_t ty);
// A x B: a point goes through A first.
FixedMatrix ImportConcat(const FixedMatrix& a, const FixedMatrix& b);
void ImportAppendTranslation(FixedMatrix& m, int32_t tx, int32_t ty);
void ImportAppendRotation(FixedMatrix& m, int32_t radians);
FixedPoint ImportTransform(const FixedMatrix& m, FixedPoint p);
