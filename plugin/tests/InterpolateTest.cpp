// Resampling: identity, rounding, edge repetition, wrapping and floating-point models.
#include <math.h>
#include <vector>
#include <gtest/gtest.h>
#include "hostapi/SupportLibrary.h"

namespace {

// Rows and columns differ, so a mix-up of the two axes changes the results.
constexpr int32 kRows = 7, kColumns = 9, kPlanes = 3;

// An interleaved 3-plane image; the tests resample plane 1.
struct Fixture {
    std::vector<uint8> pixels = std::vector<uint8>(kRows * kColumns * kPlanes);
    Fixture()
    {
        // The pattern differs by row, column and plane. Row 2, column 3, plane 1 gives 106 + 63 +
        // 90 = 259, which is stored as 3.
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kColumns; ++c)
                for (int32 p = 0; p < kPlanes; ++p)
                    pixels[(r * kColumns + c) * kPlanes + p] = (uint8)((r * 53 + c * c * 7 + p * 90) & 255);
    }
    // Points at plane 1 of the first pixel; a column stride of kPlanes then stays on that plane.
    const uint8* Plane() const { return pixels.data() + 1; }
    // The reference for repeated edges: an index outside the image is moved to the nearest row or
    // column, so At(-2, 11) is At(0, 8).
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
        // The filler shows up any write to the odd bytes, which lie between the output pixels.
        std::vector<uint8> out(rows * columns * 2, 0xEE);
        // Coordinates are row and column pairs in 16.16 fixed point, one pair per output pixel.
        // Strides are in bytes: 27 per source row and 3 per source pixel, so only one plane is
        // read.
        Interpolate2D(nullptr, coords.data(), Plane(), out.data(), rows, columns, kColumns * kPlanes, kPlanes,
                      columns * 2, 2, kRows, kColumns, top, left, method);
        return out;
    }
};

// Weight of one of four neighbours, at offsets -1, 0, 1 and 2 from the pixel below the position,
// where t is the fraction from 0 to 1. The four add up to 1. At t = 0.5 they are -0.0625, 0.5625,
// 0.5625 and -0.0625; the negative ones can push a sum outside 0 to 255, so callers clamp it.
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
    // The second pass moves the coordinates and passes the same shift as top and left, which must
    // cancel out. With 40, row 2 is asked for as 42 with top 40, and column 3 as -37 with left
    // -40.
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
                    // Whole positions put all the weight on one pixel, so even the filtered
                    // methods must return it exactly.
                    ASSERT_EQ(out[(r * kColumns + c) * 2], f.At(r, c)) << method << " at " << r << "," << c;
                    ASSERT_EQ(out[(r * kColumns + c) * 2 + 1], 0xEE);   // column stride kept
                }
        }
    }
}

TEST(Interpolate2D, NearestRoundsHalfUpAndEdgesRepeat)
{
    Fixture f;
    // A position and the pixel expected for it. A fraction of 0x7FFF stays and 0x8000 moves up;
    // -0x8000 is -0.5 and rounds to 0, while -0x8001 rounds to -1 and is brought back to 0. The
    // last two cases use the ends of the 32-bit range, where adding a half in 32 bits would
    // overflow.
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
        // Four row and column pairs, each with one axis far outside and the other on a whole pixel
        // inside. All neighbours on the outside axis are then the same edge pixel, so the weights
        // cannot alter it.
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
    // A single row of two pixels, so any position between them is a plain mix of 0 and 255.
    const uint8 ramp[2] = {0, 255};
    // The pairs are (0, 0.5), (0, 0.25) and (0.5, 0.5). The last one also lies halfway to a second
    // row that does not exist; the only row is repeated, so the result equals the first.
    const Fixed coords[] = {0, 0x8000, 0, 0x4000, 0x8000, 0x8000};
    uint8 out[3];
    Interpolate2D(nullptr, coords, ramp, out, 1, 3, 2, 1, 3, 1, 1, 2, 0, 0, interpolationBilinear);
    EXPECT_EQ(out[0], 128);   // 127.5 rounds up
    EXPECT_EQ(out[1], 64);    // 63.75
    EXPECT_EQ(out[2], 128);

    Fixture f;
    std::vector<Fixed> positions;
    // A fixed start value makes the positions the same on every run.
    uint32 s = 9;
    for (int i = 0; i < 400; ++i) {
        s = s * 1664525u + 1013904223u;
        // Gives rows from -1 up to just below 8 for the 7 rows, so positions beyond both edges are
        // included. The low bits are shifted out because they repeat quickly in a generator of
        // this kind.
        positions.push_back((Fixed)((s >> 8) % ((kRows + 2) << 16)) - (1 << 16));
        s = s * 1664525u + 1013904223u;
        positions.push_back((Fixed)((s >> 8) % ((kColumns + 2) << 16)) - (1 << 16));
    }
    const std::vector<uint8> bilinear = f.Sample(positions, 1, 400, interpolationBilinear);
    const std::vector<uint8> bicubic = f.Sample(positions, 1, 400, interpolationBicubic);
    for (int i = 0; i < 400; ++i) {
        const double y = positions[2 * i] / 65536.0, x = positions[2 * i + 1] / 65536.0;
        // Uses floor and not a plain cast, which would round -0.5 towards zero. Here -0.5 gives
        // pixel -1 and fraction 0.5, so the fraction stays between 0 and 1.
        const int32 r = (int32)floor(y), c = (int32)floor(x);
        const double ty = y - r, tx = x - c;
        const double linear = (f.At(r, c) * (1 - tx) + f.At(r, c + 1) * tx) * (1 - ty) +
                              (f.At(r + 1, c) * (1 - tx) + f.At(r + 1, c + 1) * tx) * ty;
        // Rounding to a byte alone can differ from the model by 0.5; the rest of the margin allows
        // for less exact arithmetic in the routine.
        EXPECT_NEAR(bilinear[2 * i], linear, 1.25) << y << ", " << x;
        double cubic = 0;
        // The sixteen neighbours start one row and one column before the position's own pixel,
        // matching the tap order of CatmullRom.
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                cubic += CatmullRom(ty, j) * CatmullRom(tx, k) * f.At(r - 1 + j, c - 1 + k);
        // The output is a byte, so the model has to be limited in the same way before comparing.
        cubic = cubic < 0 ? 0 : (cubic > 255 ? 255 : cubic);
        EXPECT_NEAR(bicubic[2 * i], cubic, 1.5) << y << ", " << x;
    }
}

// Positions for the many-plane and grid routines: whole pixels, halves, the
// fractions that round to the next pixel, steps below a pixel, and points
// far outside the source.
std::vector<Fixed> MixedPositions(int32 count, int32 side, uint32 seed)
{
    // Kept at the front, so they appear in the result whenever count is at least 13.
    const Fixed special[] = {0, 0x8000, 0x7F, 0x80, 0xFF80, 0xFFFF, (side - 1) << 16, ((side - 1) << 16) + 0xFF80,
                             -(3 << 16), (side + 5) << 16, (Fixed)0x80000000, 0x7FFFFFFF, -0x8001};
    std::vector<Fixed> positions(special, special + sizeof special / sizeof special[0]);
    while ((int32)positions.size() < count) {
        seed = seed * 1664525u + 1013904223u;
        // Spreads the rest from -3 up to just below side + 3, so both edges are crossed by up to
        // three pixels.
        positions.push_back((Fixed)((seed >> 4) % ((uint32)(side + 6) << 16)) - (3 << 16));
    }
    // Matters only for a count below the number of special values, where it cuts them off.
    positions.resize(count);
    return positions;
}

TEST(Interpolate2DPlanes, MatchesOnePlaneAtATime)
{
    constexpr int32 rows = 6, columns = 7;
    for (int32 columnBytes : {3, 4, 5}) {
        std::vector<uint8> source(rows * columns * columnBytes);
        uint32 s = 5;
        for (uint8& v : source) {
            s = s * 1664525u + 1013904223u;
            // Takes the top byte, the best mixed bits of the generator.
            v = (uint8)(s >> 24);
        }
        const std::vector<Fixed> ys = MixedPositions(300, rows, 11), xs = MixedPositions(300, columns, 12);
        std::vector<Fixed> coords;
        for (size_t i = 0; i < ys.size(); ++i) {
            coords.push_back(ys[i]);
            // 7 and 300 have no common factor, so each column position is used exactly once, yet
            // mostly with a row position of a different index.
            coords.push_back(xs[(i * 7) % xs.size()]);
        }
        // Fewer planes than columnBytes are tried as well, so source bytes that belong to no
        // requested plane must be skipped. At 5 bytes per pixel the limit of 4 planes applies.
        for (int32 planes = 1; planes <= columnBytes && planes <= 4; ++planes)
            for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
                // Output rows of 30 pixels, column stride 5: bytes past the planes stay as they were.
                std::vector<uint8> together(10 * 30 * 5, 0xEE), alone(together);
                // The 10 x 30 output takes exactly the 300 pairs. The origin of 1 and -2 goes to
                // both routines, so a difference in handling it shows up too.
                Interpolate2DPlanes(nullptr, coords.data(), source.data(), together.data(), 10, 30,
                                    columns * columnBytes, columnBytes, 30 * 5, 5, planes, rows, columns, 1, -2, method);
                // Builds the expected bytes one plane at a time, with source and output both moved
                // by p.
                for (int32 p = 0; p < planes; ++p)
                    Interpolate2D(nullptr, coords.data(), source.data() + p, alone.data() + p, 10, 30,
                                  columns * columnBytes, columnBytes, 30 * 5, 5, rows, columns, 1, -2, method);
                // Compares the whole buffers, filler included, so a write past the requested
                // planes fails as well.
                ASSERT_EQ(together, alone) << "column bytes " << columnBytes << ", planes " << planes << ", method "
                                           << method;
            }
    }
}

TEST(InterpolateGrid, MatchesThePairsOfItsRowsAndColumns)
{
    constexpr int32 sourceRows = 9, sourceColumns = 140;   // more columns than one run of the grid
    // Two bytes per pixel with only the first one filled; the second stays zero, so reading the
    // wrong byte gives wrong results.
    std::vector<uint8> source(sourceRows * sourceColumns * 2);
    for (int32 r = 0; r < sourceRows; ++r)
        for (int32 c = 0; c < sourceColumns; ++c)
            source[(r * sourceColumns + c) * 2] = (uint8)((r * 97 + c * c * 13 + (c >> 2) * 41) & 255);
    std::vector<Fixed> stretched;   // rows advancing by less than a pixel, as a stretched map's
    // The step is 9 / 40 = 0.225 of a pixel. Output rows 0 to 4 lie at 0, 0.225, 0.45, 0.675 and
    // 0.9, all between source rows 0 and 1, so neighbouring output rows share their source rows.
    for (int32 i = 0; i < 40; ++i)
        stretched.push_back(i * (sourceRows << 16) / 40);
    // The grid takes one list of rows and one of columns. The mixed rows jump up and down, so
    // nothing may rely on increasing positions, and the last case is a single pixel at row 1.5,
    // column 2.5.
    struct Case {
        const char* name;
        std::vector<Fixed> rowPositions, columnPositions;
    } const cases[] = {
        {"stretched", stretched, MixedPositions(300, sourceColumns, 3)},
        {"mixed rows, going back", MixedPositions(60, sourceRows, 4), MixedPositions(131, sourceColumns, 5)},
        {"one row, one column", {0x18000}, {0x28000}},
    };
    for (const Case& c : cases) {
        const int32 rows = (int32)c.rowPositions.size(), columns = (int32)c.columnPositions.size();
        // Writes the grid out as a pair for each output pixel, row by row, the form Interpolate2D
        // takes.
        std::vector<Fixed> pairs;
        for (Fixed y : c.rowPositions)
            for (Fixed x : c.columnPositions) {
                pairs.push_back(y);
                pairs.push_back(x);
            }
        for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
            // Both buffers start with the same filler, so the untouched second byte of each pixel
            // is compared too.
            std::vector<uint8> grid(rows * columns * 2, 0xEE), expected(grid);
            InterpolateGrid(nullptr, c.rowPositions.data(), c.columnPositions.data(), source.data(), grid.data(),
                            rows, columns, sourceColumns * 2, 2, columns * 2, 2, sourceRows, sourceColumns, method);
            // The grid call has no origin, so the reference uses 0 and 0.
            Interpolate2D(nullptr, pairs.data(), source.data(), expected.data(), rows, columns, sourceColumns * 2, 2,
                          columns * 2, 2, sourceRows, sourceColumns, 0, 0, method);
            // Equality is exact: the grid routine has to round just as the general one does.
            ASSERT_EQ(grid, expected) << c.name << ", method " << method;
        }
    }
}

TEST(Interpolate1D, ReadsEachRowAtItsOwnColumns)
{
    Fixture f;
    // One position per output pixel, with no row given: output row r reads source row r.
    std::vector<Fixed> columns;
    for (int32 r = 0; r < kRows; ++r)
        for (int32 c = 0; c < kColumns; ++c)
            columns.push_back(((c + r - 3) << 16));   // row r shifted by r - 3, edges repeated
    for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
        std::vector<uint8> out(kRows * kColumns);
        // The output here is tightly packed, one byte per pixel, unlike that of Fixture::Sample.
        Interpolate1D(nullptr, columns.data(), f.Plane(), out.data(), kRows, kColumns, kColumns * kPlanes, kPlanes,
                      kColumns, 1, kColumns, 0, method);
        for (int32 r = 0; r < kRows; ++r)
            for (int32 c = 0; c < kColumns; ++c)
                ASSERT_EQ(out[r * kColumns + c], f.At(r, c + r - 3)) << method << " at " << r << "," << c;
    }
    // The same midpoint as in the two-axis test: 127.5 rounds up to 128.
    const uint8 ramp[2] = {0, 255};
    const Fixed half[] = {0x8000};
    uint8 mid = 0;
    Interpolate1D(nullptr, half, ramp, &mid, 1, 1, 2, 1, 1, 1, 2, 0, interpolationBilinear);
    EXPECT_EQ(mid, 128);
}

// ---- edges ---------------------------------------------------------------------

// Random bytes, rows x columns pixels of columnBytes bytes.
std::vector<uint8> RandomPixels(int32 rows, int32 columns, int32 columnBytes, uint32 seed)
{
    std::vector<uint8> pixels(rows * columns * columnBytes);
    for (uint8& v : pixels) {
        // The seed is a copy, so equal arguments give equal pixels and a caller's value does not
        // change.
        seed = seed * 1664525u + 1013904223u;
        v = (uint8)(seed >> 24);
    }
    return pixels;
}

TEST(InterpolateEdges, RepeatEdgesMatchTheCallsWithoutEdges)
{
    constexpr int32 rows = 6, columns = 7;
    for (int32 columnBytes : {3, 4}) {
        const std::vector<uint8> source = RandomPixels(rows, columns, columnBytes, 21);
        const std::vector<Fixed> ys = MixedPositions(300, rows, 11), xs = MixedPositions(300, columns, 12);
        std::vector<Fixed> coords;
        for (size_t i = 0; i < ys.size(); ++i) {
            coords.push_back(ys[i]);
            coords.push_back(xs[(i * 7) % xs.size()]);
        }
        // Goes up to all bytes of a pixel, so every plane count from 1 to 3 or 4 is covered.
        for (int32 planes = 1; planes <= columnBytes; ++planes)
            for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
                SCOPED_TRACE(::testing::Message() << "column bytes " << columnBytes << ", planes " << planes
                                                  << ", method " << method);
                std::vector<uint8> edges(10 * 30 * 5, 0xEE), planesCall(edges);
                // This call takes no origin, so the call it is compared with gets 0 for both.
                Interpolate2DEdges(nullptr, coords.data(), source.data(), edges.data(), 10, 30,
                                   columns * columnBytes, columnBytes, 30 * 5, 5, planes, rows, columns, method,
                                   edgeRepeat);
                Interpolate2DPlanes(nullptr, coords.data(), source.data(), planesCall.data(), 10, 30,
                                    columns * columnBytes, columnBytes, 30 * 5, 5, planes, rows, columns, 0, 0,
                                    method);
                ASSERT_EQ(edges, planesCall);

                // One axis: every row at its own 30 columns, against one plane at a time.
                std::vector<uint8> oneAxis(rows * 30 * 5, 0xEE), perPlane(oneAxis);
                // Uses the first 6 x 30 = 180 column positions, the special ones among them; they
                // fall in output row 0.
                Interpolate1DEdges(nullptr, xs.data(), source.data(), oneAxis.data(), rows, 30,
                                   columns * columnBytes, columnBytes, 30 * 5, 5, planes, columns, method, edgeRepeat);
                // Plane p starts p bytes further in both buffers, as in the test of the many-plane
                // routine.
                for (int32 p = 0; p < planes; ++p)
                    Interpolate1D(nullptr, xs.data(), source.data() + p, perPlane.data() + p, rows, 30,
                                  columns * columnBytes, columnBytes, 30 * 5, 5, columns, 0, method);
                ASSERT_EQ(oneAxis, perPlane);
            }
    }
}

// The source repeated as tiles, in floating point: nearest rounds half up,
// bilinear and Catmull-Rom weigh the wrapped neighbours.
struct WrappedModel {
    // Only a reference, so the pixels must outlive the model.
    const std::vector<uint8>& pixels;
    int32 rows, columns, columnBytes;
    // In C++ the remainder keeps the sign of i, hence the second step. For n = 7, -1 gives -1,
    // then 6, and stays 6; 7 gives 0.
    static int32 Wrap(int64_t i, int32 n) { return (int32)(((i % n) + n) % n); }
    double At(int64_t r, int64_t c, int32 plane) const
    {
        return pixels[(Wrap(r, rows) * columns + Wrap(c, columns)) * columnBytes + plane];
    }
    // Returns the value before rounding to a byte, so a comparison needs a tolerance for the two
    // filtered methods.
    double Sample(Fixed row, Fixed column, int32 plane, int16 method) const
    {
        const double y = row / 65536.0, x = column / 65536.0;
        // Half a pixel past the last column rounds up to the column count, which wraps to 0: with
        // 7 columns, 6.5 becomes 7 and then column 0.
        if (method == interpolationNearest)
            return At((int64_t)floor(y + 0.5), (int64_t)floor(x + 0.5), plane);
        // The floor may be negative or beyond the source; only At brings the indexes back, so each
        // neighbour wraps on its own.
        const int64_t r = (int64_t)floor(y), c = (int64_t)floor(x);
        const double ty = y - r, tx = x - c;
        if (method == interpolationBilinear)
            return (At(r, c, plane) * (1 - tx) + At(r, c + 1, plane) * tx) * (1 - ty) +
                   (At(r + 1, c, plane) * (1 - tx) + At(r + 1, c + 1, plane) * tx) * ty;
        double cubic = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                cubic += CatmullRom(ty, j) * CatmullRom(tx, k) * At(r - 1 + j, c - 1 + k, plane);
        return cubic < 0 ? 0 : (cubic > 255 ? 255 : cubic);
    }
};

TEST(InterpolateEdges, WrapMatchesAModelOfTheRepeatedSource)
{
    // Sizes of 1 and 2 are below the four neighbours that the cubic method needs, so the same
    // pixel is used more than once in a sum.
    struct Case {
        const char* name;
        int32 rows, columns;
    } const cases[] = {
        {"6 x 7", 6, 7}, {"one row", 1, 9}, {"one column", 8, 1}, {"2 x 3", 2, 3}, {"40 x 33", 40, 33},
    };
    // Indexed by the method constant, so the order must match their values. Nearest only copies a
    // pixel and is allowed no difference.
    const double tolerance[] = {0, 1.25, 1.5};
    for (const Case& c : cases) {
        const std::vector<uint8> source = RandomPixels(c.rows, c.columns, 3, 31);
        const WrappedModel model = {source, c.rows, c.columns, 3};
        // Positions across and beyond a few tiles, both signs, the last pixel's
        // right half and the halves between the last and the first pixel.
        std::vector<Fixed> ys = MixedPositions(400, 3 * c.rows, 13), xs = MixedPositions(400, 3 * c.columns, 14);
        // Moves the positions back by one tile, so the range starts before the source and reaches
        // past its second copy.
        for (int32 i = 0; i < 400; ++i) {
            ys[i] -= (c.rows << 16);
            xs[i] -= (c.columns << 16);
        }
        // Replaces the first two entries with positions on the seam. Half a pixel past the last
        // row, nearest must already take row 0.
        ys[0] = ((c.rows - 1) << 16) + 0x8000;
        xs[0] = ((c.columns - 1) << 16) + 0x8000;
        // Halfway between the last row, at -1, and the first.
        ys[1] = -0x8000;
        // Three quarters past the last column: bilinear weighs the last column by 1/4 and the
        // first by 3/4.
        xs[1] = ((c.columns - 1) << 16) + 0xC000;
        std::vector<Fixed> coords;
        for (int32 i = 0; i < 400; ++i) {
            coords.push_back(ys[i]);
            // 7 and 400 have no common factor, so each column position is used once, including the
            // two set above.
            coords.push_back(xs[(i * 7) % 400]);
        }
        for (int16 method : {interpolationNearest, interpolationBilinear, interpolationBicubic}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", method " << method);
            // No filler is needed here, as the three planes fill each pixel completely.
            std::vector<uint8> out(400 * 3);
            Interpolate2DEdges(nullptr, coords.data(), source.data(), out.data(), 20, 20, c.columns * 3, 3, 20 * 3, 3,
                               3, c.rows, c.columns, method, edgeWrap);
            for (int32 i = 0; i < 400; ++i)
                for (int32 p = 0; p < 3; ++p)
                    ASSERT_NEAR(out[i * 3 + p], model.Sample(coords[2 * i], coords[2 * i + 1], p, method),
                                tolerance[method])
                        << "at " << coords[2 * i] / 65536.0 << ", " << coords[2 * i + 1] / 65536.0 << " plane " << p;

            // A whole tile further in any direction samples the same bytes.
            std::vector<Fixed> shifted(coords);
            // Moves each row by -1, 0 or 1 tiles and each column by -2 to 2, always by whole
            // multiples of the source size, so the fractions do not change.
            for (int32 i = 0; i < 400; ++i) {
                shifted[2 * i] += ((i % 3) - 1) * (c.rows << 16);
                shifted[2 * i + 1] += ((i % 5) - 2) * (c.columns << 16);
            }
            std::vector<uint8> again(400 * 3);
            Interpolate2DEdges(nullptr, shifted.data(), source.data(), again.data(), 20, 20, c.columns * 3, 3, 20 * 3,
                               3, 3, c.rows, c.columns, method, edgeWrap);
            // Must be equal byte for byte, with no tolerance: the same fraction and the same
            // wrapped pixels go into both sums.
            ASSERT_EQ(again, out);

            // One axis: row r at its columns, as the two-axis call on row r.
            std::vector<Fixed> onRows;
            // Whole row positions put all the vertical weight on row r, which makes the two-axis
            // call a fair reference for the one-axis call.
            for (int32 r = 0; r < c.rows; ++r)
                for (int32 k = 0; k < 20; ++k) {
                    onRows.push_back(r << 16);
                    onRows.push_back(xs[(r * 20 + k) % 400]);
                }
            // The same positions without their rows; the one-axis call takes the row from the
            // output row instead.
            std::vector<Fixed> columnsOnly(c.rows * 20);
            for (int32 i = 0; i < c.rows * 20; ++i)
                columnsOnly[i] = onRows[2 * i + 1];
            std::vector<uint8> oneAxis(c.rows * 20 * 3), twoAxes(oneAxis);
            Interpolate1DEdges(nullptr, columnsOnly.data(), source.data(), oneAxis.data(), c.rows, 20, c.columns * 3,
                               3, 20 * 3, 3, 3, c.columns, method, edgeWrap);
            Interpolate2DEdges(nullptr, onRows.data(), source.data(), twoAxes.data(), c.rows, 20, c.columns * 3, 3,
                               20 * 3, 3, 3, c.rows, c.columns, method, edgeWrap);
            // Covers the one-row and one-column sources as well, where the wrapped neighbours are
            // the pixel itself.
            ASSERT_EQ(oneAxis, twoAxes);
        }
    }
}

// Half a pixel past the last column lies halfway between it and the first:
// the bilinear mean of the two, where repeated edges give the last pixel.
TEST(InterpolateEdges, TheLastColumnBlendsWithTheFirst)
{
    // The first and last columns differ clearly in both rows, so wrapping and repeating cannot
    // give the same result.
    const uint8 source[2][4] = {{0, 10, 20, 200}, {40, 50, 60, 120}};
    // The pairs are (0, 3.5), (1, -0.5) and (0.5, 3.5): past the right edge, before the left edge,
    // and past the right edge halfway between the rows.
    const Fixed coords[] = {0, (3 << 16) + 0x8000, 1 << 16, -0x8000, 0x8000, (3 << 16) + 0x8000};
    uint8 wrapped[3], repeated[3];
    Interpolate2DEdges(nullptr, coords, &source[0][0], wrapped, 1, 3, 4, 1, 3, 1, 1, 2, 4, interpolationBilinear,
                       edgeWrap);
    Interpolate2DEdges(nullptr, coords, &source[0][0], repeated, 1, 3, 4, 1, 3, 1, 1, 2, 4, interpolationBilinear,
                       edgeRepeat);
    EXPECT_EQ(wrapped[0], 100);   // (200 + 0) / 2
    EXPECT_EQ(wrapped[1], 80);    // (120 + 40) / 2
    EXPECT_EQ(wrapped[2], 90);    // the mean of 200, 0, 120 and 40
    // With repeated edges both neighbours are the same edge pixel: 200 on the right of row 0 and
    // 40 on the left of row 1. Between the rows this gives (200 + 120) / 2 = 160.
    EXPECT_EQ(repeated[0], 200);
    EXPECT_EQ(repeated[1], 40);
    EXPECT_EQ(repeated[2], 160);
}

} // namespace
