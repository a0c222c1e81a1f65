// The tetrahedral interpolation against worked values, the formula itself
// written per case, a linear grid and the table's bounds (each table sits
// in a block of its own size, so the sanitizer sees any read past it).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extensions/profiler/Tetrahedral.h"

namespace {

// Owns the entries its table points into. A copied Grid would carry a pointer to the source's
// entries, so grids are passed by reference.
struct Grid {
    std::vector<uint16> entries;
    IccTable table;
    Grid(int32 n, int32 g, std::vector<uint16> e, uint32 output = kSpaceRGB) : entries(std::move(e))
    {
        // The pointer comes from the member, not from e, which has been moved from by now.
        table = {n, g, kSpaceRGB, output, entries.data()};
    }
};

// The interpolation overwrites its pixels, so it works on the by-value copy and the caller's
// inputs stay available for comparison. The size should be a multiple of step; words after the
// last whole pixel are not processed.
std::vector<int32> Interpolated(const Grid& grid, std::vector<int32> values, int32 step)
{
    IccTetrahedral(values.data(), (int32)(values.size() / step), step, grid.table);
    return values;
}

// One channel on a 2 x 2 x 2 grid, input 0 varying slowest: entry 4 (1000) is one step along input
// 0, entry 2 (2000) along input 1 and entry 1 (3000) along input 2.
const std::vector<uint16> kWorked = {0, 3000, 2000, 6000, 1000, 5000, 4000, 7000};

TEST(Tetrahedral, WorkedValuesAndTheEndsOfTheScale)
{
    EXPECT_EQ(IccWordTo20(0), 0u);
    // (32768 x 32 + 16 + 1) >> 1 = 524296. The term from the upper bits is what brings 65535 to
    // exactly 1048576, while the plain shift by 4 ends 16 short of it.
    EXPECT_EQ(IccWordTo20(32768), 524296u);
    EXPECT_EQ(IccWordTo20(65535), 1048576u);
    EXPECT_EQ(IccShiftUp4(32768), 524288);
    EXPECT_EQ(IccShiftUp4(65535), 1048560);
    const Grid worked(1, 2, kWorked);
    struct Case {
        const char* name;
        std::vector<int32> in;
        int32 out;
    };
    std::vector<uint16> corner(8, 0);
    // Only the far corner is set. Three equal inputs of one half give it weight 16384 and the two
    // middle corners 0, so r = (65535 x 16384 + 16384) >> 15 = 32768, or 524296 on the 20-bit
    // scale.
    corner[7] = 65535;
    const Grid lastCorner(1, 2, corner);
    // Input 524288 becomes (524288 + 16) >> 5 = 16384, half of a cell. The results are the blended
    // words on the 20-bit scale: 1625 gives (1625 x 32 + 1) >> 1 = 26000. On the last grid point
    // the fraction is 0, so the answer is the entry itself.
    const Case cases[] = {
        {"input 0 first", {524288, 262144, 131072}, 26000},   // (1000 x 8192 + 4000 x 4096 + 7000 x 4096) >> 15 = 1625
        {"input 2 first", {131072, 262144, 524288}, 38001},   // 2375
        {"the first grid point", {0, 0, 0}, 0},
        {"the last grid point", {1048576, 1048576, 1048576}, (int32)IccWordTo20(7000)},
        {"below the scale: clamped to 0", {-5, -(1 << 30), 0}, 0},
        {"above the scale: clamped to 1.0", {1048577, 0x7FFFFFFF, 1 << 21}, (int32)IccWordTo20(7000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Interpolated(worked, c.in, 3)[0], c.out);
        EXPECT_EQ(Interpolated(worked, c.in, 3)[2], c.in[2]);   // n = 1: words 1 and 2 keep their inputs
    }
    EXPECT_EQ(Interpolated(lastCorner, {524288, 524288, 524288}, 3)[0], 524296);
}

// r for one pixel by the formula, with the tetrahedron through axis a then b.
int32 Formula(const Grid& grid, const std::vector<int32>& in, int a, int b, int channel)
{
    // Inputs are not clamped here, so callers must stay within 0..1048576, and a and b must name
    // the axes of the largest and middle fractions.
    const int32 g = grid.table.grid, n = grid.table.channels;
    int32 index[3], f[3];
    for (int k = 0; k < 3; ++k) {
        const int32 p = ((g - 1) * in[k] + 16) >> 5;
        index[k] = p >> 15;
        f[k] = p & 0x7FFF;
    }
    // The axis left over, since 0 + 1 + 2 = 3.
    const int c = 3 - a - b;
    const int32 stride[3] = {n * g * g, n * g, n};
    const int32 base = index[0] * stride[0] + index[1] * stride[1] + index[2] * stride[2];
    auto at = [&](int32 e) { return (int64_t)grid.entries[(size_t)(e + channel)]; };
    // A corner is read only when its weight is above 0. On the last grid point the next corner
    // would lie outside the entries, and its weight there is 0.
    const int64_t sum = at(base) * (32768 - f[a]) + (f[a] > f[b] ? at(base + stride[a]) * (f[a] - f[b]) : 0) +
                        (f[b] > f[c] ? at(base + stride[a] + stride[b]) * (f[b] - f[c]) : 0) +
                        (f[c] > 0 ? at(base + stride[0] + stride[1] + stride[2]) * f[c] : 0) + 16384;
    return (int32)(sum >> 15);
}

// With equal fractions several axis orders describe the same point. Each permitted order is worked
// out by the formula, and all must agree with the single result of the interpolation.
TEST(Tetrahedral, TiesGiveTheSameWhicheverTiedAxisLeads)
{
    std::mt19937 random(7);
    std::vector<uint16> e(4 * 4 * 4 * 3);
    for (uint16& v : e)
        v = (uint16)random();
    const Grid grid(3, 4, e);
    // Two equal inputs allow two orders and three allow six. 349525 on a grid of 4 gives (3 x
    // 349525 + 16) >> 5 = 32768, exactly grid point 1, so in the last row all three fractions are
    // 0.
    const std::vector<std::vector<int32>> inputs = {
        {700000, 700000, 100000}, {100000, 700000, 700000}, {700000, 100000, 700000}, {300000, 300000, 300000},
        {349525, 349525, 0},
    };
    for (const std::vector<int32>& in : inputs) {
        const std::vector<int32> out = Interpolated(grid, in, 3);
        for (int channel = 0; channel < 3; ++channel) {
            std::vector<int32> ways;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    if (a == b)
                        continue;
                    const int c = 3 - a - b;
                    // Must match the size given to grid above, or the fractions tested here would
                    // not be those of the interpolation.
                    const int32 g = 4;
                    auto frac = [&](int k) { return (((g - 1) * in[k] + 16) >> 5) & 0x7FFF; };
                    if (frac(a) >= frac(b) && frac(b) >= frac(c))   // every order the fractions allow
                        ways.push_back(Formula(grid, in, a, b, channel));
                }
            // Without an order to compare, the loop below would pass without checking anything.
            ASSERT_FALSE(ways.empty());
            for (int32 r : ways)
                EXPECT_EQ(out[channel], (int32)IccWordTo20((uint32)r)) << in[0] << " " << in[1] << " " << in[2];
        }
    }
}

TEST(Tetrahedral, OutputScalingByChannelsAndSpace)
{
    std::mt19937 random(11);
    const int32 g = 5;
    std::vector<uint16> e4((size_t)g * g * g * 4);
    for (uint16& v : e4)
        v = (uint16)random();
    std::vector<int32> pixels;
    // Words 0 to 2 are random inputs over the full scale, both ends included. Words 3 to 5 get a
    // value that differs for each pixel and word, so a stray write past the outputs shows.
    for (int i = 0; i < 200; ++i)
        for (int k = 0; k < 6; ++k)
            pixels.push_back(k < 3 ? (int32)(random() % 1048577) : (int32)(0x5EED0000 + i * 8 + k));
    // n = 4 is four n = 1 tables cut from it.
    const Grid four(4, g, e4);
    const std::vector<int32> all = Interpolated(four, pixels, 6);
    // One channel takes the scalar path and four the SSE2 path, so this also holds the two
    // implementations to identical results.
    for (int c = 0; c < 4; ++c) {
        std::vector<uint16> cut;
        for (size_t i = c; i < e4.size(); i += 4)
            cut.push_back(e4[i]);
        const std::vector<int32> one = Interpolated(Grid(1, g, cut), pixels, 6);
        for (int p = 0; p < 200; ++p)
            ASSERT_EQ(all[p * 6 + c], one[p * 6]) << "pixel " << p << " channel " << c;
    }
    for (int p = 0; p < 200; ++p) {
        EXPECT_EQ(all[p * 6 + 4], pixels[p * 6 + 4]);   // words n .. step-1 untouched
        EXPECT_EQ(all[p * 6 + 5], pixels[p * 6 + 5]);
    }
    // Three channels: Lab output puts 16 r in words 1 and 2, RGB the 20-bit word.
    std::vector<uint16> e3;
    // Dropping every fourth entry leaves the first three channels of the same grid.
    for (size_t i = 0; i < e4.size(); ++i)
        if (i % 4 != 3)
            e3.push_back(e4[i]);
    const std::vector<int32> rgb = Interpolated(Grid(3, g, e3, kSpaceRGB), pixels, 6);
    const std::vector<int32> lab = Interpolated(Grid(3, g, e3, kSpaceLab), pixels, 6);
    for (int p = 0; p < 200; ++p)
        for (int c = 0; c < 3; ++c) {
            std::vector<uint16> cut;
            for (size_t i = c; i < e3.size(); i += 3)
                cut.push_back(e3[i]);
            // The expected 20-bit word again comes from a one-channel table cut from the three,
            // through the scalar path.
            const int32 r20 = Interpolated(Grid(1, g, cut), {pixels[p * 6], pixels[p * 6 + 1], pixels[p * 6 + 2]}, 3)[0];
            EXPECT_EQ(rgb[p * 6 + c], r20);
            if (c == 0)
                EXPECT_EQ(lab[p * 6], r20);
            else
                EXPECT_EQ(lab[p * 6 + c] % 16, 0);
            // Undo the scales back to r: the two must name the same value.
            const int32 r = c == 0 ? 0 : lab[p * 6 + c] / 16;
            // Dividing the Lab word by 16 gives back r, and r on the 20-bit scale must equal the
            // word of the RGB output.
            if (c != 0)
                EXPECT_EQ((int32)IccWordTo20((uint32)r), r20);
        }
    // Five channels are never Lab-scaled.
    std::vector<uint16> e5((size_t)g * g * g * 5);
    for (uint16& v : e5)
        v = (uint16)random();
    std::vector<int32> five;
    for (int i = 0; i < 50; ++i)
        for (int k = 0; k < 5; ++k)
            five.push_back((int32)(random() % 1048577));
    // The output space matters only for three channels, so both tables must give the same words.
    // Here step equals the channel count, the smallest step allowed.
    const std::vector<int32> asLab = Interpolated(Grid(5, g, e5, kSpaceLab), five, 5);
    const std::vector<int32> asRgb = Interpolated(Grid(5, g, e5, kSpaceRGB), five, 5);
    EXPECT_EQ(asLab, asRgb);
}

TEST(Tetrahedral, ALinearGridReproducesTheMapWithinRounding)
{
    // entry = 65535 x (x + 2y + 3z) / 6 for grid coordinates in 0..1: linear,
    // so every tetrahedron gives the plane itself.
    for (int32 g : {2, 9, 17, 33}) {
        // Input 0 is the slowest index, as in the tables. The largest entry is 65535 + 0.5 before
        // truncation, so it still fits 16 bits.
        std::vector<uint16> e((size_t)g * g * g);
        for (int32 i = 0; i < g; ++i)
            for (int32 j = 0; j < g; ++j)
                for (int32 k = 0; k < g; ++k)
                    e[((size_t)i * g + j) * g + k] =
                        (uint16)((65535.0 * (i + 2.0 * j + 3.0 * k)) / (6.0 * (g - 1)) + 0.5);
        const Grid grid(1, g, e);
        std::mt19937 random(g);
        for (int t = 0; t < 2000; ++t) {
            const int32 in[3] = {(int32)(random() % 1048577), (int32)(random() % 1048577), (int32)(random() % 1048577)};
            // The same plane computed straight from the inputs, which reach 1.0 at 1048576.
            const double want = 65535.0 * (in[0] + 2.0 * in[1] + 3.0 * in[2]) / (6.0 * 1048576.0);
            const int32 got = Interpolated(grid, {in[0], in[1], in[2]}, 3)[0];
            // Back to 16 bits: within the rounding of the entries, of the 15-bit
            // positions (one unit over the sum of the weights) and of the result.
            EXPECT_NEAR(got * 65535.0 / 1048576.0, want, 2.0) << g;
        }
    }
}

TEST(Tetrahedral, UsableTablesAndSpaces)
{
    uint16 e[8] = {};
    struct Case {
        int32 n, g;
        bool usable;
    };
    // 1024 cubed is exactly 2^30 entries and still allowed. One million channels at 17 points are
    // 4913000000 entries, which would wrap to 618032704 in 32 bits and pass, so the product has to
    // be taken in 64. The check reads no entries, so the eight in e serve for every size.
    const Case cases[] = {{1, 2, true}, {3, 2048, false}, {1, 1024, true}, {0, 2, false}, {-1, 2, false},
                          {1, 1, false}, {1, 2049, false}, {1, -5, false}, {1000000, 17, false}};
    for (const Case& c : cases) {
        const IccTable t = {c.n, c.g, kSpaceRGB, kSpaceRGB, e};
        EXPECT_EQ(IccTableUsable(t), c.usable) << c.n << " " << c.g;
    }
    const IccTable none = {3, 17, kSpaceRGB, kSpaceRGB, nullptr};
    EXPECT_FALSE(IccTableUsable(none));
    EXPECT_TRUE(IccInterpolatesInput(kSpaceXYZ));
    EXPECT_TRUE(IccInterpolatesInput(kSpaceRGB));
    EXPECT_FALSE(IccInterpolatesInput(kSpaceLab));
    EXPECT_FALSE(IccInterpolatesInput(kSpaceCMYK));
}

}  // namespace
