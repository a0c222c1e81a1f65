#include "extensions/profiler/Tetrahedral.h"

namespace {

constexpr int32 kFractionOne = 32768;   // 15 fraction bits

// One pixel's cell: the base entry, the corners C1 and C2 from it, and the
// weights of C0..C3 (adding up to 32768).
struct Cell {
    uint32 base, c1, c2, c3;
    int32 w0, w1, w2, w3;
};

inline int32 Clamp20(int32 v) { return v < 0 ? 0 : v > kIccOne ? kIccOne : v; }

// An input on the last grid point has fraction 0: its axis does not step,
// so no corner lies past the grid.
inline Cell Locate(const int32* in, int32 g, const uint32 strides[3])
{
    uint32 index[3], step[3];
    int32 f[3];
    for (int k = 0; k < 3; ++k) {
        const int32 p = ((g - 1) * Clamp20(in[k]) + 16) >> 5;
        index[k] = (uint32)p >> 15;
        f[k] = p & 0x7FFF;
        step[k] = index[k] < (uint32)(g - 1) ? strides[k] : 0;
    }
    Cell c;
    c.base = index[0] * strides[0] + index[1] * strides[1] + index[2] * strides[2];
    int a, b, fmax, fmid, fmin;
    if (f[0] >= f[1]) {
        if (f[1] >= f[2])
            a = 0, b = 1, fmax = f[0], fmid = f[1], fmin = f[2];
        else if (f[0] >= f[2])
            a = 0, b = 2, fmax = f[0], fmid = f[2], fmin = f[1];
        else
            a = 2, b = 0, fmax = f[2], fmid = f[0], fmin = f[1];
    } else {
        if (f[0] >= f[2])
            a = 1, b = 0, fmax = f[1], fmid = f[0], fmin = f[2];
        else if (f[1] >= f[2])
            a = 1, b = 2, fmax = f[1], fmid = f[2], fmin = f[0];
        else
            a = 2, b = 1, fmax = f[2], fmid = f[1], fmin = f[0];
    }
    c.c1 = c.base + step[a];
    c.c2 = c.c1 + step[b];
    c.c3 = c.base + step[0] + step[1] + step[2];
    c.w0 = kFractionOne - fmax;
    c.w1 = fmax - fmid;
    c.w2 = fmid - fmin;
    c.w3 = fmin;
    return c;
}

// Below 2^31: 65535 x 32768 + 16384 at most.
inline uint32 Blend(const uint16* e, const Cell& c, uint32 channel)
{
    return (uint32)((int32)e[c.base + channel] * c.w0 + (int32)e[c.c1 + channel] * c.w1 +
                    (int32)e[c.c2 + channel] * c.w2 + (int32)e[c.c3 + channel] * c.w3 + 16384) >>
           15;
}

}  // namespace

bool IccInterpolatesInput(uint32 space) { return space == kSpaceXYZ || space == kSpaceRGB; }

bool IccTableUsable(const IccTable& table)
{
    if (table.channels < 1 || table.grid < 2 || table.grid > kIccMostGridPoints || !table.entries)
        return false;
    // Entries a 32-bit address space can hold, so no index wraps.
    const uint64_t g = (uint64_t)table.grid;
    return g * g * g * (uint64_t)table.channels <= (uint64_t)1 << 30;
}

void IccTetrahedral(int32* values, int32 count, int32 step, const IccTable& table)
{
    const int32 n = table.channels, g = table.grid;
    const uint32 strides[3] = {(uint32)(n * g * g), (uint32)(n * g), (uint32)n};
    const uint16* e = table.entries;
    const bool lab = table.output == kSpaceLab;
    if (n == 3) {
        for (int32 i = 0; i < count; ++i, values += step) {
            const Cell c = Locate(values, g, strides);
            const uint32 r0 = Blend(e, c, 0), r1 = Blend(e, c, 1), r2 = Blend(e, c, 2);
            values[0] = (int32)IccWordTo20(r0);
            values[1] = lab ? IccShiftUp4((int32)r1) : (int32)IccWordTo20(r1);
            values[2] = lab ? IccShiftUp4((int32)r2) : (int32)IccWordTo20(r2);
        }
    } else if (n == 4) {
        for (int32 i = 0; i < count; ++i, values += step) {
            const Cell c = Locate(values, g, strides);
            const uint32 r0 = Blend(e, c, 0), r1 = Blend(e, c, 1), r2 = Blend(e, c, 2), r3 = Blend(e, c, 3);
            values[0] = (int32)IccWordTo20(r0);
            values[1] = (int32)IccWordTo20(r1);
            values[2] = (int32)IccWordTo20(r2);
            values[3] = (int32)IccWordTo20(r3);
        }
    } else {
        for (int32 i = 0; i < count; ++i, values += step) {
            const Cell c = Locate(values, g, strides);
            // Every output from the inputs as they came: the cell first, then the words.
            for (int32 k = 0; k < n; ++k)
                values[k] = (int32)IccWordTo20(Blend(e, c, (uint32)k));
        }
    }
}
