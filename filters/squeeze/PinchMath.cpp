#include "filters/squeeze/PinchMath.h"

#include "kits/skeleton/RowHypot.h"

namespace {

// FixMul of the plugin library (rounded half up), inline for the per-pixel
// loop. Without its saturation: with D at most 23000 every offset is below
// 2^30 and every factor below 1 in size, so every product fits.
inline Fixed Mul(Fixed a, Fixed b) { return (Fixed)(((int64_t)a * b + 0x8000) >> 16); }


// u^2 x (1 - u/2)^2 x strength, u/2 taken as u >> 1.
Fixed Falloff(Fixed u, Fixed strength)
{
    if (u < 0)
        u = 0;
    const Fixed half = 0x10000 - (u >> 1);
    return FixMul(FixMul(FixMul(u, u), FixMul(half, half)), strength);
}

}  // namespace

bool BuildPinchTable(Fixed* table, const SkeletonGlobals& g, int16 amount)
{
    const int32 span = MappedSpan(g);
    if (span > kMaxTableSpan)
        return false;
    const Fixed strength = (Fixed)amount << 11;   // amount / 32
    for (int32 i = 0; i <= g.lastIndex; ++i)
        table[i] = span > 0 ? Falloff(FixDiv(span - i, span), strength) : 0;
    return true;
}

void PinchRow(const SkeletonGlobals& g, const Fixed* table, int32 y, int32 firstColumn, int32 endColumn,
              const uint8* mask, Fixed* out)
{
    const bool wide = g.rows < g.columns, tall = g.columns < g.rows;
    const Fixed dy = (y - g.centreRow) << 16;
    const int32 qy = (wide ? Mul(dy, g.scaleColumnsPerRow) : dy) >> 14;
    const Fixed centreRow = (Fixed)g.centreRow << 16, centreColumn = (Fixed)g.centreColumn << 16;
    const Fixed stretchColumns = tall ? g.scaleRowsPerColumn : 0x10000;
    const int32 last = g.lastIndex;
    const RowHypot hypot(qy);
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
        const Fixed dx = (x - g.centreColumn) << 16;
        int32 index = hypot(Mul(dx, stretchColumns) >> 14);
        if (index > last)
            index = last;   // rounding of the stretch can step past the corner; the table ends at N
        Fixed t = table[index];
        if (mask)
            t = Mul((Fixed)mask[x - firstColumn] << 8, t);
        // Stretching, scaling by 1 + t and shrinking back on the same axis is
        // the scaling alone; so t = 0 maps every pixel exactly onto itself.
        out[0] = centreRow + dy + Mul(dy, t);
        out[1] = centreColumn + dx + Mul(dx, t);
    }
}

void BuildPinchDiagramTable(Fixed table[kPinchDiagramEntries], int16 amount)
{
    const Fixed strength = -((Fixed)amount << 11);
    for (int32 i = 0; i < kPinchDiagramEntries; ++i)
        table[i] = Falloff(FixDiv(64 - i, 64), strength);
}

void PinchDiagramLine(const Fixed table[kPinchDiagramEntries], const PIHypotTable* hypot, int32 b,
                      DiagramPoint points[17])
{
    for (int32 k = 0; k <= 16; ++k) {
        const int32 i = 4 * k;
        int32 index = Hypot(hypot, -b, i);
        if (index >= kPinchDiagramEntries)
            index = kPinchDiagramEntries - 1;
        const int64_t factor = 0x10000 + (int64_t)table[index];
        const int32 x = 64 - (int32)((b * factor + 0x8000) >> 16);
        const int32 y = 64 + (int32)((i * factor + 0x8000) >> 16);
        points[k].x = x < 0 ? 0 : (x > 128 ? 128 : x);
        points[k].y = y < 0 ? 0 : (y > 128 ? 128 : y);
    }
}
