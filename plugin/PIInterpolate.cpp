// Resampling of one 8-bit plane at 16.16 source positions: nearest, bilinear
// and Catmull-Rom bicubic, with edge pixels repeated outside the source.
#include "hostapi/PIPlugin.h"

namespace {

// Fractions are taken to 1/256 of a pixel, rounded; 256 means the next pixel.
constexpr int fractionSteps = 256;

struct CubicWeights {
    int16 w[fractionSteps + 1][4];   // Q14, each row sums to 16384
    CubicWeights()
    {
        for (int i = 0; i <= fractionSteps; ++i) {
            const double t = (double)i / fractionSteps, t2 = t * t, t3 = t2 * t;
            const double k[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2,
                                 (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2};
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                const double scaled = k[j] * 16384.0;
                w[i][j] = (int16)(scaled < 0 ? -(int)(-scaled + 0.5) : (int)(scaled + 0.5));
                sum += w[i][j];
            }
            w[i][1] += (int16)(16384 - sum);   // keep flat areas exact
        }
    }
};

const CubicWeights& Cubic()
{
    static const CubicWeights table;
    return table;
}

inline int32 Shifted(Fixed position, Fixed origin)
{
    int32 r;
    if (__builtin_sub_overflow(position, origin, &r))
        r = origin > 0 ? (int32)0x80000000 : 0x7FFFFFFF;
    return r;
}

inline int32 Clamp(int32 i, int32 limit) { return i < 0 ? 0 : (i > limit ? limit : i); }

inline uint8 ClampByte(int32 v) { return (uint8)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One output plane: position(pixel) gives the shifted 16.16 (row, column).
struct Plane {
    const uint8* source;
    int32 rowBytes, columnBytes;
    int32 lastRow, lastColumn;   // sourceRows - 1, sourceColumns - 1

    uint8 At(int32 row, int32 column) const
    {
        return source[Clamp(row, lastRow) * rowBytes + Clamp(column, lastColumn) * columnBytes];
    }

    uint8 Nearest(int32 y, int32 x) const
    {
        const int32 row = (y >> 16) + ((y >> 15) & 1), column = (x >> 16) + ((x >> 15) & 1);
        if ((uint32)row <= (uint32)lastRow && (uint32)column <= (uint32)lastColumn)
            return source[row * rowBytes + column * columnBytes];
        return At(row, column);
    }

    uint8 Bilinear(int32 y, int32 x) const
    {
        const int32 row = y >> 16, column = x >> 16;
        const int32 fy = ((y & 0xFFFF) + 0x80) >> 8, fx = ((x & 0xFFFF) + 0x80) >> 8;
        int32 a, b, c, d;
        if ((uint32)row < (uint32)lastRow && (uint32)column < (uint32)lastColumn) {
            const uint8* p = source + row * rowBytes + column * columnBytes;
            a = p[0];
            b = p[columnBytes];
            c = p[rowBytes];
            d = p[rowBytes + columnBytes];
        } else {
            a = At(row, column);
            b = At(row, column + 1);
            c = At(row + 1, column);
            d = At(row + 1, column + 1);
        }
        const int32 top = a * (256 - fx) + b * fx, bottom = c * (256 - fx) + d * fx;
        return (uint8)((top * (256 - fy) + bottom * fy + 0x8000) >> 16);
    }

    uint8 Bicubic(int32 y, int32 x, const CubicWeights& cubic) const
    {
        int32 row = y >> 16, column = x >> 16;
        int32 fy = ((y & 0xFFFF) + 0x80) >> 8, fx = ((x & 0xFFFF) + 0x80) >> 8;
        const int16* wy = cubic.w[fy];
        const int16* wx = cubic.w[fx];
        int32 total = 0;
        if (fy == 0 || fy == fractionSteps) {   // on a row: one line of taps
            const int32 r = fy == 0 ? row : row + 1;
            int32 line;
            if ((uint32)r <= (uint32)lastRow && column >= 1 && column + 2 <= lastColumn) {
                const uint8* p = source + r * rowBytes + (column - 1) * columnBytes;
                line = wx[0] * p[0] + wx[1] * p[columnBytes] + wx[2] * p[2 * columnBytes] + wx[3] * p[3 * columnBytes];
            } else {
                line = wx[0] * At(r, column - 1) + wx[1] * At(r, column) + wx[2] * At(r, column + 1) +
                       wx[3] * At(r, column + 2);
            }
            return ClampByte((((line + 64) >> 7) * 16384 + (1 << 20)) >> 21);
        }
        if (row >= 1 && column >= 1 && row + 2 <= lastRow && column + 2 <= lastColumn) {
            const uint8* p = source + (row - 1) * rowBytes + (column - 1) * columnBytes;
            for (int j = 0; j < 4; ++j, p += rowBytes) {
                const int32 line = wx[0] * p[0] + wx[1] * p[columnBytes] + wx[2] * p[2 * columnBytes] +
                                   wx[3] * p[3 * columnBytes];
                total += wy[j] * ((line + 64) >> 7);
            }
        } else {
            for (int j = 0; j < 4; ++j) {
                const int32 r = row - 1 + j;
                const int32 line = wx[0] * At(r, column - 1) + wx[1] * At(r, column) + wx[2] * At(r, column + 1) +
                                   wx[3] * At(r, column + 2);
                total += wy[j] * ((line + 64) >> 7);
            }
        }
        return ClampByte((total + (1 << 20)) >> 21);
    }
};

enum Method { methodNearest, methodBilinear, methodBicubic };

Method MethodOf(int16 interpolation)
{
    if (interpolation < interpolationBilinear)
        return methodNearest;
    return interpolation == interpolationBilinear ? methodBilinear : methodBicubic;
}

// Positions: rowOf(i) and columnOf(i) for pixel i in output order.
template <Method method, typename Positions>
void Resample(const Plane& plane, Positions positions, uint8* destination, int32 rows, int32 columns,
              int32 destinationRowBytes, int32 destinationColumnBytes)
{
    const CubicWeights& cubic = Cubic();
    int32 index = 0;
    for (int32 r = 0; r < rows; ++r) {
        uint8* out = destination + r * destinationRowBytes;
        for (int32 c = 0; c < columns; ++c, ++index, out += destinationColumnBytes) {
            const int32 y = positions.Row(index, r), x = positions.Column(index);
            if (method == methodNearest)
                *out = plane.Nearest(y, x);
            else if (method == methodBilinear)
                *out = plane.Bilinear(y, x);
            else
                *out = plane.Bicubic(y, x, cubic);
        }
    }
}

struct PairPositions {
    const Fixed* coords;
    Fixed top, left;
    int32 Row(int32 i, int32) const { return Shifted(coords[2 * i], top); }
    int32 Column(int32 i) const { return Shifted(coords[2 * i + 1], left); }
};

struct ColumnPositions {
    const Fixed* coords;
    Fixed left;
    int32 Row(int32, int32) const { return 1 << 16; }   // row 1 of a plane whose rows all alias
    int32 Column(int32 i) const { return Shifted(coords[i], left); }
};

template <typename Positions>
void Dispatch(Method method, const Plane& plane, Positions positions, uint8* destination, int32 rows,
              int32 columns, int32 destinationRowBytes, int32 destinationColumnBytes)
{
    switch (method) {
    case methodNearest:
        Resample<methodNearest>(plane, positions, destination, rows, columns, destinationRowBytes,
                                destinationColumnBytes);
        break;
    case methodBilinear:
        Resample<methodBilinear>(plane, positions, destination, rows, columns, destinationRowBytes,
                                 destinationColumnBytes);
        break;
    default:
        Resample<methodBicubic>(plane, positions, destination, rows, columns, destinationRowBytes,
                                destinationColumnBytes);
        break;
    }
}

Fixed OriginOf(int32 v)
{
    if (v > 32767)
        return 0x7FFF0000;
    if (v < -32768)
        return (Fixed)0x80000000;
    return (Fixed)((uint32)v << 16);
}

} // namespace

PLUGIN_API void PIAPI Interpolate2D(FilterRecord*, const Fixed* coords, const uint8* source, uint8* destination,
    int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes,
    int32 destinationColumnBytes, int32 sourceRows, int32 sourceColumns, int32 sourceTop, int32 sourceLeft,
    int16 interpolation)
{
    if (!coords || !source || !destination || rows <= 0 || columns <= 0 || sourceRows <= 0 || sourceColumns <= 0)
        return;
    const Plane plane = {source, sourceRowBytes, sourceColumnBytes, sourceRows - 1, sourceColumns - 1};
    const PairPositions positions = {coords, OriginOf(sourceTop), OriginOf(sourceLeft)};
    Dispatch(MethodOf(interpolation), plane, positions, destination, rows, columns, destinationRowBytes,
             destinationColumnBytes);
}

PLUGIN_API void PIAPI Interpolate1D(FilterRecord*, const Fixed* columnsPerPixel, const uint8* source,
    uint8* destination, int32 rows, int32 columns, int32 sourceRowBytes, int32 sourceColumnBytes,
    int32 destinationRowBytes, int32 destinationColumnBytes, int32 sourceColumns, int32 sourceLeft,
    int16 interpolation)
{
    if (!columnsPerPixel || !source || !destination || rows <= 0 || columns <= 0 || sourceColumns <= 0)
        return;
    // Each output row reads only its own source row: the plane is that row.
    const Method method = MethodOf(interpolation);
    const ColumnPositions positions = {columnsPerPixel, OriginOf(sourceLeft)};
    for (int32 r = 0; r < rows; ++r) {
        // Row stride 0 makes rows 0..3 the same row, so the in-bounds paths apply.
        const Plane row = {source + r * sourceRowBytes, 0, sourceColumnBytes, 3, sourceColumns - 1};
        const ColumnPositions rowPositions = {positions.coords + r * columns, positions.left};
        Dispatch(method, row, rowPositions, destination + r * destinationRowBytes, 1, columns, 0,
                 destinationColumnBytes);
    }
}
