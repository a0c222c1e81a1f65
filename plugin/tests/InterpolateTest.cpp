// Resampling: identity, rounding, edge repetition and a floating-point model.
#include <math.h>
#include <vector>
#include <gtest/gtest.h>
#include "hostapi/PIPlugin.h"

namespace {

constexpr int32 kRows = 7, kColumns = 9, kPlanes = 3;

// An interleaved 3-plane image; the tests resample plane 1.
struct Fixture {
    std::vector<uint8> pixels = std::vector<uint8>(kRows * kColumns * kPlanes);
    Fixture()
    {
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kColumns; ++c)
                for (int32 p = 0; p < kPlanes; ++p)
                    pixels[(r * kColumns + c) * kPlanes + p] = (uint8)((r * 53 + c * c * 7 + p * 90) & 255);
    }
    const uint8* Plane() const { return pixels.data() + 1; }
    uint8 At(int32 r, int32 c) const
    {
        r = r < 0 ? 0 : (r >= kRows ? kRows - 1 : r);
        c = c < 0 ? 0 : (c >= kColumns ? kColumns - 1 : c);
        return pixels[(r * kColumns + c) * kPlanes + 1];
    }
    // Samples the given positions; the output has column stride 2.
    std::vector<uint8> Sample(const std::vector<Fixed>& coords, int32 rows, int32 columns, int16 method,
                              int32 top = 0, int32 left = 0) const
    {
        std::vector<uint8> out(rows * columns * 2, 0xEE);
        Interpolate2D(nullptr, coords.data(), Plane(), out.data(), rows, columns, kColumns * kPlanes, kPlanes,
                      columns * 2, 2, kRows, kColumns, top, left, method);
        return out;
    }
};

double CatmullRom(double t, int tap)
{
    const double t2 = t * t, t3 = t2 * t;
    switch (tap) {
    case 0: return (-t3 + 2 * t2 - t) / 2;
    case 1: return (3 * t3 - 5 * t2 + 2) / 2;
    case 2: return (-3 * t3 + 4 * t2 + t) / 2;
    default: return (t3 - t2) / 2;
    }
}

TEST(Interpolate2D, IdentityMapCopiesTheSourceForEveryMethod)
{
    Fixture f;
    for (int32 origin : {0, 40}) {
        std::vector<Fixed> coords;
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kColumns; ++c) {
                coords.push_back((r + origin) << 16);
                coords.push_back((c - origin) << 16);
            }
        for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
            const std::vector<uint8> out = f.Sample(coords, kRows, kColumns, method, origin, -origin);
            for (int32 r = 0; r < kRows; ++r)
                for (int32 c = 0; c < kColumns; ++c) {
                    ASSERT_EQ(out[(r * kColumns + c) * 2], f.At(r, c)) << method << " at " << r << "," << c;
                    ASSERT_EQ(out[(r * kColumns + c) * 2 + 1], 0xEE);   // column stride kept
                }
        }
    }
}

TEST(Interpolate2D, NearestRoundsHalfUpAndEdgesRepeat)
{
    Fixture f;
    struct Case {
        Fixed row, column;
        int32 r, c;
    } const cases[] = {
        {(2 << 16) + 0x7FFF, (3 << 16) + 0x7FFF, 2, 3}, {(2 << 16) + 0x8000, (3 << 16) + 0x8000, 3, 4},
        {-0x8001, -0x8000, 0, 0}, {-(100 << 16), (4 << 16), 0, 4}, {(100 << 16), (4 << 16), kRows - 1, 4},
        {(3 << 16), 0x7FFFFFFF, 3, kColumns - 1}, {(int32)0x80000000, (int32)0x80000000, 0, 0},
    };
    std::vector<Fixed> coords;
    for (const Case& c : cases) {
        coords.push_back(c.row);
        coords.push_back(c.column);
    }
    const int32 n = (int32)(sizeof cases / sizeof cases[0]);
    const std::vector<uint8> out = f.Sample(coords, 1, n, interpolationNearest);
    for (int32 i = 0; i < n; ++i)
        EXPECT_EQ(out[i * 2], f.At(cases[i].r, cases[i].c)) << "case " << i;
    // Far outside, every method gives the edge pixel on a whole column.
    for (int16 method : {interpolationBilinear, interpolationBicubic}) {
        const std::vector<Fixed> outside = {-(50 << 16), 4 << 16, 1000 << 16, 6 << 16, 3 << 16, -(9 << 16),
                                            2 << 16, 0x7FFF0000};
        const std::vector<uint8> o = f.Sample(outside, 1, 4, method);
        EXPECT_EQ(o[0], f.At(0, 4));
        EXPECT_EQ(o[2], f.At(kRows - 1, 6));
        EXPECT_EQ(o[4], f.At(3, 0));
        EXPECT_EQ(o[6], f.At(2, kColumns - 1));
    }
}

TEST(Interpolate2D, BilinearMidpointsAndBicubicMatchModels)
{
    const uint8 ramp[2] = {0, 255};
    const Fixed coords[] = {0, 0x8000, 0, 0x4000, 0x8000, 0x8000};
    uint8 out[3];
    Interpolate2D(nullptr, coords, ramp, out, 1, 3, 2, 1, 3, 1, 1, 2, 0, 0, interpolationBilinear);
    EXPECT_EQ(out[0], 128);   // 127.5 rounds up
    EXPECT_EQ(out[1], 64);    // 63.75
    EXPECT_EQ(out[2], 128);

    Fixture f;
    std::vector<Fixed> positions;
    uint32 s = 9;
    for (int i = 0; i < 400; ++i) {
        s = s * 1664525u + 1013904223u;
        positions.push_back((Fixed)((s >> 8) % ((kRows + 2) << 16)) - (1 << 16));
        s = s * 1664525u + 1013904223u;
        positions.push_back((Fixed)((s >> 8) % ((kColumns + 2) << 16)) - (1 << 16));
    }
    const std::vector<uint8> bilinear = f.Sample(positions, 1, 400, interpolationBilinear);
    const std::vector<uint8> bicubic = f.Sample(positions, 1, 400, interpolationBicubic);
    for (int i = 0; i < 400; ++i) {
        const double y = positions[2 * i] / 65536.0, x = positions[2 * i + 1] / 65536.0;
        const int32 r = (int32)floor(y), c = (int32)floor(x);
        const double ty = y - r, tx = x - c;
        const double linear = (f.At(r, c) * (1 - tx) + f.At(r, c + 1) * tx) * (1 - ty) +
                              (f.At(r + 1, c) * (1 - tx) + f.At(r + 1, c + 1) * tx) * ty;
        EXPECT_NEAR(bilinear[2 * i], linear, 1.25) << y << ", " << x;
        double cubic = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                cubic += CatmullRom(ty, j) * CatmullRom(tx, k) * f.At(r - 1 + j, c - 1 + k);
        cubic = cubic < 0 ? 0 : (cubic > 255 ? 255 : cubic);
        EXPECT_NEAR(bicubic[2 * i], cubic, 1.5) << y << ", " << x;
    }
}

TEST(Interpolate1D, ReadsEachRowAtItsOwnColumns)
{
    Fixture f;
    std::vector<Fixed> columns;
    for (int32 r = 0; r < kRows; ++r)
        for (int32 c = 0; c < kColumns; ++c)
            columns.push_back(((c + r - 3) << 16));   // row r shifted by r - 3, edges repeated
    for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
        std::vector<uint8> out(kRows * kColumns);
        Interpolate1D(nullptr, columns.data(), f.Plane(), out.data(), kRows, kColumns, kColumns * kPlanes, kPlanes,
                      kColumns, 1, kColumns, 0, method);
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kColumns; ++c)
                ASSERT_EQ(out[r * kColumns + c], f.At(r, c + r - 3)) << method << " at " << r << "," << c;
    }
    const uint8 ramp[2] = {0, 255};
    const Fixed half[] = {0x8000};
    uint8 mid = 0;
    Interpolate1D(nullptr, half, ramp, &mid, 1, 1, 2, 1, 1, 1, 2, 0, interpolationBilinear);
    EXPECT_EQ(mid, 128);
}

} // namespace
