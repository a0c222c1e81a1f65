#include "filters/vortex/TwirlMath.h"

#include "kits/skeleton/RowHypot.h"

namespace {

constexpr Frac kFracOne = 0x40000000;

// FixMul and FracMul of the plugin library (rounded half up), inline for the
// per-pixel loop. Without their saturation: with D at most 23000 every
// stretched offset is below 2^29 and every product fits.
inline Fixed Mul(Fixed a, Fixed b) { return (Fixed)(((int64_t)a * b + 0x8000) >> 16); }
inline int32 MulFrac(int32 a, Frac b) { return (int32)(((int64_t)a * b + 0x20000000) >> 30); }


// u^2 x turn: 2.30 u, 16.16 turn and result.
Fixed Turn(Frac u, Fixed turn)
{
    if (u < 0)
        u = 0;
    return FracMul(FracMul(u, u), turn);
}

}  // namespace

void BuildTwirlTables(Frac* sines, Frac* cosines, const SkeletonGlobals& g, int16 angle)
{
    const int32 span = MappedSpan(g);
    const Fixed turn = FixRatio(angle, -57);   // radians at the centre
    for (int32 i = 0; i <= g.lastIndex + 1; ++i) {
        const Fixed a = span > 0 ? Turn(FracDiv(span - i, span), turn) : 0;
        sines[i] = FracSin(a);
        cosines[i] = FracCos(a);
    }
}

void TwirlRow(const SkeletonGlobals& g, const Frac* sines, const Frac* cosines, int32 y, int32 firstColumn,
              int32 endColumn, const uint8* mask, Fixed* out)
{
    const bool wide = g.rows < g.columns, tall = g.columns < g.rows;
    const Fixed dy = (y - g.centreRow) << 16;
    const Fixed sy = wide ? Mul(dy, g.scaleColumnsPerRow) : dy;   // stretched
    const int32 qy = sy >> 14;                                    // 1/4 pixels
    const Fixed centreRow = (Fixed)g.centreRow << 16, centreColumn = (Fixed)g.centreColumn << 16;
    const Fixed stretchColumns = tall ? g.scaleRowsPerColumn : 0x10000;
    const int32 last = g.lastIndex;
    const RowHypot hypot(qy);
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
        const Fixed dx = (x - g.centreColumn) << 16;
        const Fixed sx = Mul(dx, stretchColumns);
        int32 index = hypot(sx >> 14);
        if (index > last)
            index = last;   // rounding of the stretch can step past the corner
        if (mask)
            index = last - Mul((Fixed)mask[x - firstColumn] << 8, last - index);
        const Frac s = sines[index], c = cosines[index] - kFracOne;
        // The rotation's displacement in the stretched frame, shrunk back on
        // the stretched axis: the same as rotating and shrinking the whole
        // offset, and exact where there is no rotation.
        Fixed column = MulFrac(sx, c) - MulFrac(sy, s);
        Fixed row = MulFrac(sy, c) + MulFrac(sx, s);
        if (wide)
            row = Mul(row, g.scaleRowsPerColumn);
        if (tall)
            column = Mul(column, g.scaleColumnsPerRow);
        out[0] = centreRow + dy + row;
        out[1] = centreColumn + dx + column;
    }
}

void TwirlDiagramArms(int16 angle, DiagramPoint arms[4][kTwirlDiagramPoints])
{
    const Fixed turn = FixRatio(angle, 57);
    for (int32 k = 0; k < kTwirlDiagramPoints; ++k) {
        const Fixed a = Turn(FracDiv(64 - k, 64), turn);
        const int32 r = k + 1;
        // The downward arm's offsets from (64, 64), rounded to pixels.
        const int32 ox = -(int32)(((int64_t)r * FracSin(a) + 0x20000000) >> 30);
        const int32 oy = (int32)(((int64_t)r * FracCos(a) + 0x20000000) >> 30);
        arms[0][k] = {64 + ox, 64 + oy};
        arms[1][k] = {64 - oy, 64 + ox};   // turned by 90 degrees
        arms[2][k] = {64 - ox, 64 - oy};
        arms[3][k] = {64 + oy, 64 - ox};
    }
}
