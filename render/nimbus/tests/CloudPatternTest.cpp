// The cloud generator against a model written out of place from its
// definition: line enlargement, grid enlargement, noise tables and the whole
// pattern for both Alt states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "render/nimbus/CloudPattern.h"
#include "render/nimbus/tests/CloudModel.h"

namespace {

using namespace cloud_model;

// ---- the test's random source -------------------------------------------------

// A test's own generator, seeded per test.
uint32 gRandomState = 1;
// The state is one global that every call advances, so setting gRandomState back to the same value
// replays the same numbers. The tests use this to give the model and the module identical row
// offsets.
int16 PIAPI TestRandom()
{
    gRandomState = gRandomState * 1103515245u + 12345u;
    // The upper half is returned because the low bits of a generator modulo 2^32 repeat after
    // short periods. The result may be negative; users mask it with 0x1FFF, which leaves 0..8191
    // either way.
    return (int16)(gRandomState >> 16);
}

// Keeps its state in a local, so making test data never moves gRandomState; the same count and
// seed give the same bytes.
std::vector<uint8> RandomBytes(size_t count, uint32 seed)
{
    std::vector<uint8> bytes(count);
    uint32 x = seed;
    for (auto& b : bytes) {
        x = x * 747796405u + 2891336453u;
        b = (uint8)(x >> 24);
    }
    return bytes;
}

// Binds the model to TestRandom. The call must stay qualified: this four-parameter function hides
// the one brought in by the using directive.
Grid ModelClouds(int32 rows, int32 columns, const std::vector<uint8>& bytes, bool altDown)
{
    return cloud_model::ModelClouds(rows, columns, bytes, altDown, &TestRandom);
}

// ---- the midpoint -------------------------------------------------------------

TEST(CloudMidpoint, ExtremesAndClamp)
{
    struct Case { int32 a, b, c, e, want; };
    const Case cases[] = {
        {0, 0, 0, 0, 0},            // (15) >> 5
        {255, 255, 255, 255, 255},  // 8175 >> 5
        {0, 255, 255, 0, 255},      // 9705 >> 5 = 303, clamped
        {255, 0, 0, 255, 0},        // -1515 >> 5 = -48, clamped
        {255, 0, 255, 255, 104},    // 3330 >> 5
        {0, 128, 128, 0, 152},      // 4879 >> 5
        {255, 128, 128, 255, 104},  // 3349 >> 5
        {10, 20, 30, 40, 25},       // 815 >> 5
        {0, 1, 0, 0, 1},            // 34 >> 5
        {1, 0, 0, 0, 0},            // 12 >> 5
        {0, 0, 0, 6, 0},            // -3 >> 5 rounds down to -1, clamped
    };
    for (const Case& c : cases) {
        // Both sides are held to the written number as well as to each other, so a mistake shared
        // by module and model would still show.
        EXPECT_EQ(CloudMidpoint(c.a, c.b, c.c, c.e), c.want) << c.a << "," << c.b << "," << c.c << "," << c.e;
        EXPECT_EQ(ModelMidpoint(c.a, c.b, c.c, c.e), c.want) << "model " << c.a << "," << c.b << "," << c.c << "," << c.e;
    }
    // 15, 17, 51 and 85 all divide 255, so each loop reaches both 0 and 255. The sums then run
    // from -3 * 510 + 15 = -1515 to 19 * 510 + 15 = 9705, which fits the 16-bit arithmetic of
    // CloudMidpoint.
    for (int32 a = 0; a < 256; a += 15)
        for (int32 b = 0; b < 256; b += 17)
            for (int32 c = 0; c < 256; c += 51)
                for (int32 e = 0; e < 256; e += 85)
                    ASSERT_EQ(CloudMidpoint(a, b, c, e), ModelMidpoint(a, b, c, e)) << a << "," << b << "," << c << "," << e;
}

// ---- lines and grids ----------------------------------------------------------

TEST(EnlargeLine, FollowsTheModelInPlace)
{
    struct Case { int32 n, limit; };
    // The limits cover no growth (3, 3), a cut inside the doubled line (100, 150), a dropped last
    // midpoint (17, 33), an exact doubling and a limit beyond 2n (1, 5), where the length stays 2.
    // Below n = 4 the wrap makes the filter read some sample twice.
    const Case cases[] = {{1, 1}, {1, 2}, {1, 5}, {2, 2}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {3, 5}, {3, 6},
                          {4, 7}, {5, 10}, {17, 33}, {64, 128}, {100, 150}, {129, 257}, {1000, 2000}};
    for (const Case& c : cases) {
        // Step 1 is the layout of a grid row; 7 stands for a column, whose samples lie a stride
        // apart.
        for (int32 step : {1, 7}) {
            for (uint32 seed : {1u, 2u, 3u}) {
                std::vector<uint8> samples = RandomBytes(c.n, seed * 31 + c.n);
                if (seed == 2) {   // alternating extremes: every midpoint clamps
                    // Inside such a line the four samples alternate and give 16 * 255 + 15 = 4095,
                    // >> 5 = 127. With an odd n above 1 the wrap puts two zeros between 255s for
                    // the last midpoint: -1515 >> 5 = -48, clamped to 0.
                    for (int32 i = 0; i < c.n; ++i)
                        samples[i] = i % 2 ? 255 : 0;
                }
                // Taken from the separate vector before the in-place run, which overwrites its own
                // input.
                const std::vector<uint8> want = ModelEnlarge(samples, c.limit);
                // The line among guard bytes that must stay as they are.
                std::vector<uint8> buffer((size_t)(c.limit + 1) * step + 16, 0xA5);
                for (int32 i = 0; i < c.n; ++i)
                    buffer[(size_t)i * step] = samples[i];
                const int32 length = EnlargeLine(buffer.data(), c.n, c.limit, step);
                ASSERT_EQ(length, std::min(2 * c.n, c.limit)) << c.n << " to " << c.limit;
                for (int32 i = 0; i < length; ++i)
                    ASSERT_EQ(buffer[(size_t)i * step], want[i]) << c.n << " to " << c.limit << " step " << step
                                                                  << " seed " << seed << " at " << i;
                for (size_t i = 0; i < buffer.size(); ++i)
                    if (i % step || (int32)(i / step) >= length) {
                        ASSERT_EQ(buffer[i], 0xA5) << "guard byte " << i;
                    }
            }
        }
    }
}

// With n = 1 all four indices wrap to the same sample, so the midpoint is (38v - 6v + 15) >> 5 =
// (32v + 15) >> 5 = v. The filter therefore leaves flat areas unchanged.
TEST(EnlargeLine, SingleSampleDoublesToItself)
{
    for (int32 v : {0, 1, 127, 128, 254, 255}) {
        uint8 line[2] = {(uint8)v, 0};
        EXPECT_EQ(EnlargeLine(line, 1, 2, 1), 2);
        EXPECT_EQ(line[0], v);
        EXPECT_EQ(line[1], v);
    }
}

// The order of the two passes matters: the row pass already rounds and clamps to bytes, and the
// column pass works on those results.
TEST(EnlargeGrid, RowsThenColumnsAsTheModel)
{
    struct Case { int32 rows, columns, maxRows, maxColumns, stride; };
    const Case cases[] = {{1, 1, 2, 2, 4},      {1, 1, 1, 2, 4},       {2, 3, 4, 5, 8},
                          {3, 2, 5, 4, 4},      {16, 16, 32, 32, 32},  {100, 150, 200, 300, 300},
                          {40, 700, 70, 1400, 1404}, {64, 1100, 128, 2200, 2200}};
    for (const Case& c : cases) {
        const std::vector<uint8> samples = RandomBytes((size_t)c.rows * c.columns, c.rows * 1000 + c.columns);
        Grid grid(c.rows, std::vector<uint8>(c.columns));
        // Sized for the enlarged grid, since it grows inside the same buffer; the fill marks the
        // padding checked below.
        std::vector<uint8> buffer((size_t)c.maxRows * c.stride, 0x5A);
        for (int32 y = 0; y < c.rows; ++y)
            for (int32 x = 0; x < c.columns; ++x)
                grid[y][x] = buffer[(size_t)y * c.stride + x] = samples[(size_t)y * c.columns + x];
        const Grid want = ModelEnlargeGrid(grid, c.maxRows, c.maxColumns);
        // Copies, because EnlargeGrid overwrites both with the new size while the messages still
        // need the old one.
        int32 rows = c.rows, columns = c.columns;
        EnlargeGrid(buffer.data(), c.stride, &rows, &columns, c.maxRows, c.maxColumns);
        ASSERT_EQ(rows, (int32)want.size());
        ASSERT_EQ(columns, (int32)want[0].size());
        for (int32 y = 0; y < rows; ++y)
            for (int32 x = 0; x < c.stride; ++x) {
                const uint8 got = buffer[(size_t)y * c.stride + x];
                if (x < columns)
                    ASSERT_EQ(got, want[y][x]) << c.rows << "x" << c.columns << " at " << x << "," << y;
                else
                    ASSERT_EQ(got, 0x5A) << "padding " << x << "," << y;
            }
    }
}

// ---- noise --------------------------------------------------------------------

TEST(CloudNoise, TablesFollowTheirFormulas)
{
    struct Case { int32 octave; bool altDown; int32 at0, at127, at128, at255; };
    // 127 and 128 sit on either side of the top bit. With Alt down at octave 1 the mask is 127, so
    // 127 gives 127 - 64 = 63 while 128 wraps to 0 - 64 = -64.
    const Case cases[] = {
        {1, false, 0, 63, 64, 127},  {4, false, 0, 7, 8, 15},   {7, false, 0, 0, 1, 1},
        {0, true, -128, -1, 0, 127}, {1, true, -64, 63, -64, 63}, {4, true, -8, 7, -8, 7},
        {7, true, -1, 0, -1, 0},
    };
    int16 table[256];
    for (const Case& c : cases) {
        CloudNoiseTable(c.octave, c.altDown, table);
        EXPECT_EQ(table[0], c.at0) << c.octave << (c.altDown ? " down" : " up");
        EXPECT_EQ(table[127], c.at127) << c.octave << (c.altDown ? " down" : " up");
        EXPECT_EQ(table[128], c.at128) << c.octave << (c.altDown ? " down" : " up");
        EXPECT_EQ(table[255], c.at255) << c.octave << (c.altDown ? " down" : " up");
    }
    // Octave 0 exists only with Alt down, hence the two starting values.
    for (bool altDown : {false, true})
        for (int32 octave = altDown ? 0 : 1; octave <= 7; ++octave) {
            CloudNoiseTable(octave, altDown, table);
            for (int32 v = 0; v < 256; ++v)
                ASSERT_EQ(table[v], ModelNoise(octave, altDown, v)) << octave << " " << v;
        }
}

TEST(CloudNoise, EachRowReadsFromItsOwnOffsetAndClamps)
{
    // Four bytes of padding per row, to show that noise stops at columns.
    const int32 rows = 5, columns = 40, stride = 44;
    // 40 + 8192 = 8232 bytes; the furthest read is 8191 + 39 = 8230.
    const std::vector<uint8> bytes = RandomBytes(CloudRandomBytes(columns), 9);
    std::vector<uint8> grid((size_t)rows * stride);
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = (uint8)(i * 37);
    const std::vector<uint8> before = grid;
    int16 table[256];
    CloudNoiseTable(0, true, table);
    gRandomState = 77;
    AddCloudNoise(grid.data(), stride, rows, columns, bytes.data(), table, &TestRandom);
    // Rewound so that the loop draws the same offsets again. This holds only while AddCloudNoise
    // calls random once per row, from the top down.
    gRandomState = 77;
    for (int32 y = 0; y < rows; ++y) {
        const int32 offset = TestRandom() & 0x1FFF;
        for (int32 x = 0; x < stride; ++x) {
            const size_t i = (size_t)y * stride + x;
            const int32 want = x < columns ? std::clamp(before[i] + bytes[offset + x] - 128, 0, 255) : before[i];
            ASSERT_EQ(grid[i], want) << x << "," << y;
        }
    }
}

// ---- the whole pattern --------------------------------------------------------

TEST(GenerateClouds, BothAltStatesFollowTheModel)
{
    struct Case { int32 rows, columns; };
    // Sizes that are not multiples of 128 are cut by the limit in the last enlargement: 257 rows
    // start at 3 and go 6, 12, 24, 48, 96, 192, 257. 384 starts at 3 too and doubles exactly.
    const Case cases[] = {{128, 128}, {128, 300}, {200, 128}, {257, 130}, {384, 256}};
    for (const Case& c : cases) {
        for (bool altDown : {false, true}) {
            const int32 stride = (c.columns + 3) & ~3;
            const std::vector<uint8> bytes = RandomBytes(CloudRandomBytes(c.columns), c.rows + c.columns);
            gRandomState = 1234;
            const Grid want = ModelClouds(c.rows, c.columns, bytes, altDown);
            std::vector<uint8> pattern((size_t)c.rows * stride, 0xEE);
            // The same start as for the model. The patterns agree only if both draw offsets in the
            // same order and number: for 128 rows, 127 with Alt up and 255 with Alt down.
            gRandomState = 1234;
            ASSERT_TRUE(GenerateClouds(pattern.data(), c.rows, c.columns, stride, bytes.data(), altDown, &TestRandom,
                                       nullptr));
            ASSERT_EQ((int32)want.size(), c.rows);
            ASSERT_EQ((int32)want[0].size(), c.columns);
            for (int32 y = 0; y < c.rows; ++y)
                for (int32 x = 0; x < c.columns; ++x)
                    ASSERT_EQ(pattern[(size_t)y * stride + x], want[y][x])
                        << c.rows << "x" << c.columns << (altDown ? " Alt down" : " Alt up") << " at " << x << ","
                        << y;
        }
    }
}

// The largest step between neighbours inside the pattern and across the
// joins of the pattern tiled 2 x 2.
struct Steps {
    // inside is the yardstick for join: a seam would show as a join step larger than those within
    // the pattern.
    int32 inside = 0, join = 0;
};

Steps HorizontalSteps(const std::vector<uint8>& p, int32 rows, int32 columns, int32 stride)
{
    Steps s;
    for (int32 y = 0; y < rows; ++y) {
        const uint8* row = p.data() + (size_t)y * stride;
        for (int32 x = 0; x + 1 < columns; ++x)
            s.inside = std::max(s.inside, std::abs(row[x + 1] - row[x]));
        s.join = std::max(s.join, std::abs(row[0] - row[columns - 1]));
    }
    return s;
}

Steps VerticalSteps(const std::vector<uint8>& p, int32 rows, int32 columns, int32 stride)
{
    Steps s;
    for (int32 x = 0; x < columns; ++x) {
        for (int32 y = 0; y + 1 < rows; ++y)
            s.inside = std::max(s.inside, std::abs(p[(size_t)(y + 1) * stride + x] - p[(size_t)y * stride + x]));
        s.join = std::max(s.join, std::abs(p[x] - p[(size_t)(rows - 1) * stride + x]));
    }
    return s;
}

TEST(GenerateClouds, TilesWithoutASeam)
{
    for (bool altDown : {false, true}) {
        // 256 is 2 * 128, so seven doublings from a 2 x 2 grid end exactly there and no line is
        // cut short.
        const int32 rows = 256, columns = 256, stride = 256;
        const std::vector<uint8> bytes = RandomBytes(CloudRandomBytes(columns), 5);
        std::vector<uint8> pattern((size_t)rows * stride);
        gRandomState = 99;
        ASSERT_TRUE(GenerateClouds(pattern.data(), rows, columns, stride, bytes.data(), altDown, &TestRandom, nullptr));
        const Steps across = HorizontalSteps(pattern, rows, columns, stride);
        const Steps down = VerticalSteps(pattern, rows, columns, stride);
        // Without this a constant pattern would pass the next two checks with 0 <= 0.
        EXPECT_GT(across.inside, 0) << "a pattern, not a flat area";
        EXPECT_LE(across.join, across.inside) << (altDown ? "Alt down" : "Alt up");
        EXPECT_LE(down.join, down.inside) << (altDown ? "Alt down" : "Alt up");
    }
}

// gCancelFrom is the number of the first call that asks to stop; 0 means none does.
int32 gCancelCalls = 0, gCancelFrom = 0;
Boolean PIAPI CountingCancel()
{
    ++gCancelCalls;
    return gCancelFrom > 0 && gCancelCalls >= gCancelFrom;
}

TEST(GenerateClouds, PollsCancelOncePerOctave)
{
    const std::vector<uint8> bytes = RandomBytes(CloudRandomBytes(128), 3);
    std::vector<uint8> pattern(128 * 128);
    for (bool altDown : {false, true}) {
        gCancelCalls = 0;
        gCancelFrom = 0;
        EXPECT_TRUE(GenerateClouds(pattern.data(), 128, 128, 128, bytes.data(), altDown, &TestRandom, &CountingCancel));
        // One poll for each of octaves 1 to 7; the extra octave 0 of Alt down adds none.
        EXPECT_EQ(gCancelCalls, 7);
        for (int32 from : {1, 4, 7}) {
            gCancelCalls = 0;
            gCancelFrom = from;
            EXPECT_FALSE(GenerateClouds(pattern.data(), 128, 128, 128, bytes.data(), altDown, &TestRandom,
                                        &CountingCancel));
            // Equality also shows that polling ends with the first request to stop.
            EXPECT_EQ(gCancelCalls, from);
        }
    }
}

}  // namespace
