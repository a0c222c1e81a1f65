// 16.16 fixed-point numbers, matrices, rectangles and quadrilaterals, and
// their decimal text. Overflow saturates; nothing here raises.
#pragma once

#include <cstdint>

typedef int32_t QSFixed;

constexpr QSFixed kQSFixedOne = 0x10000;
constexpr QSFixed kQSFixedMax = 0x7FFFFFFF;
constexpr QSFixed kQSFixedMin = INT32_MIN;

struct QSFixedPoint {
    QSFixed h, v;
};

// y grows upwards: normalised means left <= right and bottom <= top.
struct QSFixedRect {
    QSFixed left, top, right, bottom;
};

// (x, y) maps to (a x + c y + h, b x + d y + v).
struct QSFixedMatrix {
    QSFixed a, b, c, d, h, v;
};

struct QSFloatMatrix {
    float a, b, c, d, h, v;
};

// The outline runs p1 -> p2 -> p4 -> p3 -> p1.
struct QSFixedQuad {
    QSFixedPoint p1, p2, p3, p4;
};

QSFixed QSFixedMul(QSFixed x, QSFixed y);
QSFixed QSFixedDiv(QSFixed x, QSFixed y);
QSFixed QSFixedDivShort(int16_t a, int16_t b);
float QSFixedToFloat(QSFixed x);
QSFixed QSFloatToFixed(float f);

// Writes x with at most `digits` (0..9) fraction digits, trailing zeros
// dropped; answers the room left in the buffer.
int32_t QSFixedToCString(QSFixed x, char* buffer, uint32_t size, int16_t digits);
QSFixed QSCStringToFixed(const char* text);
const char* QSCStringToInt(const char* text, int32_t* value);
int QSIsSpace(uint8_t byte);
int QSIsDigit(uint8_t byte);

void QSFixedMatrixSet(QSFixedMatrix* m, QSFixed a, QSFixed b, QSFixed c, QSFixed d, QSFixed h, QSFixed v);
void QSFixedMatrixSetIdentity(QSFixedMatrix* m);
int QSFixedMatrixIsIdentity(const QSFixedMatrix* m);
// result = m2 followed by m1; result may alias either.
void QSFixedMatrixConcat(QSFixedMatrix* result, const QSFixedMatrix* m1, const QSFixedMatrix* m2);
void QSFixedMatrixInvert(QSFixedMatrix* result, const QSFixedMatrix* m);
void QSFixedMatrixTranslate(QSFixedMatrix* m, QSFixed x, QSFixed y);
void QSFixedMatrixOffset(QSFixedMatrix* m, QSFixed x, QSFixed y);
void QSFixedMatrixTransformPoint(QSFixedPoint* out, const QSFixedMatrix* m, const QSFixedPoint* in);
void QSFixedMatrixTransformDelta(QSFixedPoint* out, const QSFixedMatrix* m, const QSFixedPoint* in);
void QSFixedMatrixTransformRect(QSFixedRect* out, const QSFixedMatrix* m, const QSFixedRect* in);
void QSFloatMatrixInvert(QSFloatMatrix* out, const QSFloatMatrix* in);

void QSFixedRectInset(QSFixedRect* r, QSFixed dx, QSFixed dy);
void QSFixedRectUnion(QSFixedRect* out, const QSFixedRect* r1, const QSFixedRect* r2);
void QSFixedRectAddPoint(QSFixedRect* out, const QSFixedPoint* point, const QSFixedRect* r);
void QSFixedRectNormalize(QSFixedRect* r);
int QSFixedRectIntersects(const QSFixedRect* r1, const QSFixedRect* r2);

// 0 apart, 1 crossing (the point is written when asked), 2 lying along
// each other; coordinates are rounded to whole units first.
int QSFixedSegmentsIntersect(QSFixedPoint a, QSFixedPoint b, QSFixedPoint c, QSFixedPoint d, QSFixedPoint* crossing);
int QSFixedPointInQuad(const QSFixedPoint* point, const QSFixedQuad* quad);
int QSFixedQuadsIntersect(const QSFixedQuad* q1, const QSFixedQuad* q2);
