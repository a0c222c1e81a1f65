// Colour reduction: exact lists, median cut, the inverse map against brute
// force, error diffusion against a floating-point model of the same rule,
// palette assembly and the transparency of indexed images.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "exporters/indexedexport/ColourReduction.h"
#include "exporters/indexedexport/tests/native/TestSupport.h"

using namespace indexedexport;
using gif_test::Noise;

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Palettes are planar: 256 reds, then 256 greens, then 256 blues, so entry i lies at i, 256 + i
// and 512 + i whatever the number of entries in use.
Rgb Entry(const uint8_t* palette, int32_t i) { return {palette[i], palette[256 + i], palette[512 + i]}; }

// Pixels are packed without row padding, so a test may view the result as any rows x columns of
// the same product. alpha is written only for 4-byte pixels.
std::vector<uint8_t> Solid(int32_t pixels, Rgb colour, int32_t bytesPerPixel = 3, uint8_t alpha = 255) {
    std::vector<uint8_t> image;
    for (int32_t i = 0; i < pixels; ++i) {
        image.push_back(colour.r);
        image.push_back(colour.g);
        image.push_back(colour.b);
        if (bytesPerPixel == 4) image.push_back(alpha);
    }
    return image;
}

// A smooth image with some noise: many colours, all of the cube's regions.
std::vector<uint8_t> Gradient(int32_t rows, int32_t columns, int32_t bytesPerPixel, uint32_t seed) {
    std::vector<uint8_t> image(size_t(rows) * columns * bytesPerPixel);
    Noise noise(seed);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            uint8_t* p = &image[(size_t(y) * columns + x) * bytesPerPixel];
            // The max with 1 here and below keeps a single row or column from dividing by zero.
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, columns - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, rows - 1));
            // At most 127 from the slope and 63 from the noise, so the sum of 190 never wraps.
            p[2] = static_cast<uint8_t>((x + y) * 127 / std::max(1, rows + columns - 2) + noise.Next() % 64);
            // Mixes the three kinds of alpha the reduction treats differently: 0, 255 and values
            // to be blended. The conditions draw from the noise in a fixed order, though the
            // number of draws differs from pixel to pixel.
            if (bytesPerPixel == 4) p[3] = static_cast<uint8_t>(noise.Next() % 4 == 0 ? 0 : noise.Next() % 2 ? 255 : noise.Next());
        }
    }
    return image;
}

// Hands an image of 3-byte pixels over as one row, counting the reads.
struct OneRowReader {
    const std::vector<uint8_t>* image;
    int32_t bytesPerPixel = 3;
    int32_t reads = 0;
    // Static so that it can be passed as a plain callback, with the reader itself as the context.
    // It calls visit once, before returning, with the row length in bytes, one row and the pixel
    // count; 0 reports success.
    static int16_t Read(void* context, BandVisit visit, void* visitContext) {
        OneRowReader& reader = *static_cast<OneRowReader*>(context);
        ++reader.reads;
        int32_t pixels = static_cast<int32_t>(reader.image->size()) / reader.bytesPerPixel;
        visit(visitContext, reader.image->data(), pixels * reader.bytesPerPixel, 1, pixels);
        return 0;
    }
};

}  // namespace

TEST(ExactColours, TheListHoldsAtMost256WithWhiteAndBlack) {
    struct Case {
        int32_t others;     // distinct colours besides white and black
        int16_t result;
        int32_t count;
    };
    // White and black take two of the 256 places. With 254 others the list is just full; the 255th
    // makes 257, which gives result 1 and a count of -1.
    const Case cases[] = {{0, 0, 2}, {1, 0, 3}, {254, 0, 256}, {255, 1, -1}, {400, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.others);
        std::vector<uint8_t> image;
        for (int32_t i = 0; i < c.others; ++i) {
            // Red runs from 1 to 200 and green steps up after each 200 colours, so no two are
            // equal. The constant blue of 7 keeps them all apart from white and black.
            image.push_back(static_cast<uint8_t>(1 + i % 200));
            image.push_back(static_cast<uint8_t>(i / 200));
            image.push_back(7);
        }
        // Repeats and white and black add nothing.
        std::vector<uint8_t> twice = image;
        twice.insert(twice.end(), image.begin(), image.end());
        for (uint8_t v : {255, 255, 255, 0, 0, 0}) twice.push_back(v);
        ExactColourList list;
        ExactListReset(list);
        int32_t pixels = static_cast<int32_t>(twice.size() / 3);
        EXPECT_EQ(CollectExactColours(list, twice.data(), pixels * 3, 1, pixels, 3), c.result);
        EXPECT_EQ(list.count, c.count);
        // An overflowed list has no colours to check or to turn into a palette.
        if (c.count < 0) continue;
        // Strictly falling order proves two things at once: no duplicates, and white first with
        // black last, which the palette checks below rely on.
        for (int32_t i = 1; i < list.count; ++i) EXPECT_GT(list.colours[i - 1], list.colours[i]);
        uint8_t palette[768];
        ExactListPalette(list, palette);
        EXPECT_EQ(Entry(palette, 0).r, 255);
        EXPECT_EQ(Entry(palette, 0).b, 255);
        Rgb last = Entry(palette, list.count - 1);
        EXPECT_EQ(last.r + last.g + last.b, 0);
    }
}

TEST(ExactColours, BandsAddUpAndFourBytePixelsReadThree) {
    std::vector<uint8_t> image = Gradient(20, 6, 4, 5u);
    ExactColourList whole, bands;
    ExactListReset(whole);
    ExactListReset(bands);
    CollectExactColours(whole, image.data(), 24, 20, 6, 4);
    // Bands of 7, 7 and 6 rows. The list is not reset between them, so colours met again in a
    // later band must not be added twice.
    for (int32_t top = 0; top < 20; top += 7)
        CollectExactColours(bands, image.data() + top * 24, 24, std::min(7, 20 - top), 6, 4);
    ASSERT_EQ(whole.count, bands.count);
    // Compares the whole array, including the slots beyond count, so those must agree as well.
    EXPECT_EQ(0, memcmp(whole.colours, bands.colours, sizeof whole.colours));
}

TEST(MedianCut, SmallCountsAndOneGrey) {
    int32_t histogram[kHistogramCells];
    uint8_t palette[768];
    HistogramClear(histogram);
    std::vector<uint8_t> grey = Solid(10, {128, 128, 128});
    const uint8_t matte[3] = {0, 0, 0};
    HistogramAddRows(histogram, grey.data(), 30, 1, 10, 3, matte);
    // Two colours leave no room for a box between white and black, so the grey in the histogram
    // has no effect on the palette.
    MedianCutPalette(palette, 2, histogram);
    EXPECT_EQ(Entry(palette, 0).r, 255);
    for (int32_t i = 1; i < 256; ++i) EXPECT_EQ(Entry(palette, i).g, 0) << i;

    for (int32_t n : {3, 16, 256}) {
        SCOPED_TRACE(n);
        // The histogram is filled afresh for each count, so no result depends on what the previous
        // cut left in it.
        HistogramClear(histogram);
        HistogramAddRows(histogram, grey.data(), 30, 1, 10, 3, matte);
        MedianCutPalette(palette, n, histogram);
        EXPECT_EQ(Entry(palette, 0).r, 255);
        // 128 falls in bin 128 >> 3 = 16, which widens to 16 x 8 + (16 >> 2) = 132. One occupied
        // bin cannot be split, so larger counts give the same single grey.
        EXPECT_EQ(Entry(palette, 1).r, 132);
        EXPECT_EQ(Entry(palette, 1).g, 132);
        EXPECT_EQ(Entry(palette, 1).b, 132);
        for (int32_t i = 2; i < 256; ++i) EXPECT_EQ(Entry(palette, i).r + Entry(palette, i).b, 0) << i;

        // Mapped and dithered: every pixel takes the grey entry.
        uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
        BuildInverseColourMap(palette, map, distance, n);
        std::vector<uint8_t> image = Solid(16 * 16, {128, 128, 128});
        // Filled with 9 so that a pixel the dither skips is caught by the check for 1.
        std::vector<uint8_t> indexes(256, 9);
        // DitherErrorBytes counts bytes, hence the division by 2 for 16-bit elements. The errors
        // start at zero because nothing lies above the first row.
        std::vector<int16_t> errors(DitherErrorBytes(16) / 2, 0);
        DitherBand band = {image.data(), 48, 3, indexes.data(), 16, 16, 16, 0, palette, map, errors.data(), {0, 0, 0}, 0};
        DitherRows(band);
        // Each pixel is 4 darker than its entry, and as only about three quarters of the passed
        // error is applied, the value settles near 116. That is bin 14, at a distance of 6 from
        // the grey's cell but 42 from black's, so the index never changes.
        for (uint8_t index : indexes) ASSERT_EQ(index, 1);
    }
}

TEST(MedianCut, BoxesMedianAndHsvOrder) {
    std::vector<uint8_t> image = Gradient(64, 64, 3, 9u);
    int32_t histogram[kHistogramCells];
    uint8_t palette[768];
    for (int32_t n : {3, 4, 10, 64, 256}) {
        SCOPED_TRACE(n);
        HistogramClear(histogram);
        const uint8_t matte[3] = {0, 0, 0};
        HistogramAddRows(histogram, image.data(), 64 * 3, 64, 64, 3, matte);
        MedianCutPalette(palette, n, histogram);
        // The AND of the three channels is 255 only if each of them is 255.
        EXPECT_EQ(Entry(palette, 0).r & Entry(palette, 0).g & Entry(palette, 0).b, 255);
        Rgb last = Entry(palette, n - 1);
        EXPECT_EQ(last.r + last.g + last.b, 0);
        int32_t boxes = 0;
        for (int32_t i = 1; i < n - 1; ++i) {
            Rgb e = Entry(palette, i);
            // Black ends the count, so a palette padded with black before entry n - 1 fails the
            // comparison with n - 2 below. White and black hold the other two places.
            if (e.r + e.g + e.b == 0) break;
            ++boxes;
            // Widened bins: m x 8 + m >> 2.
            for (uint8_t v : {e.r, e.g, e.b}) EXPECT_EQ(v, (v >> 3) * 8 + ((v >> 3) >> 2));
        }
        EXPECT_EQ(boxes, n - 2);
        for (int32_t i = 2; i <= boxes; ++i) {
            // Entry i - 1: its green is at 256 + (i - 1) = 255 + i and its blue at 511 + i.
            Hsv16 a = RgbToHsv16(palette[i - 1], palette[255 + i], palette[511 + i]);
            Hsv16 b = RgbToHsv16(palette[i], palette[256 + i], palette[512 + i]);
            // The order is checked on the high byte of each component, hue first, then saturation,
            // then value. Entries that differ only in the low bytes count as equal, which is why
            // the test is <= and not <.
            uint32_t ka = (a.hue >> 8) << 16 | (a.saturation >> 8) << 8 | (a.value >> 8);
            uint32_t kb = (b.hue >> 8) << 16 | (b.saturation >> 8) << 8 | (b.value >> 8);
            EXPECT_LE(ka, kb) << i;
        }
    }
}

TEST(MedianCut, HsvOfPrimaries) {
    struct Case {
        Rgb colour;
        uint16_t hue, saturation, value;
    };
    // Components span 0 to 65535: green is a third of the circle, 21845, and magenta five sixths,
    // 54612.5 cut to 54612. Value is the largest channel times 257, so 128 gives 32896. Greys have
    // neither hue nor saturation and must yield 0, although the spread they would be divided by is
    // zero.
    const Case cases[] = {{{255, 0, 0}, 0, 65535, 65535},     {{0, 255, 0}, 21845, 65535, 65535},
                          {{0, 0, 255}, 43690, 65535, 65535}, {{128, 128, 128}, 0, 0, 32896},
                          {{0, 0, 0}, 0, 0, 0},               {{255, 0, 255}, 54612, 65535, 65535}};
    for (const Case& c : cases) {
        Hsv16 hsv = RgbToHsv16(c.colour.r, c.colour.g, c.colour.b);
        EXPECT_EQ(hsv.hue, c.hue) << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b);
        EXPECT_EQ(hsv.saturation, c.saturation);
        EXPECT_EQ(hsv.value, c.value);
    }
}

TEST(Histogram, AlphaBlendsOverTheMatteAndZeroSkips) {
    const uint8_t matte[3] = {200, 10, 100};
    struct Case {
        uint8_t alpha;
        int32_t expected[3];    // channel values counted; -1: skipped
    };
    // Blends round to nearest. At alpha 128 red is (0 x 128 + 200 x 127) / 255 = 99.6, so 100, and
    // green is (250 x 128 + 10 x 127) / 255 = 130.5 less a little, so 130. At alpha 1 green is
    // 2790 / 255 = 10.9, so 11. Blue equals the matte and stays 100.
    const Case cases[] = {{0, {-1, -1, -1}}, {255, {0, 250, 100}}, {128, {100, 130, 100}}, {1, {199, 11, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.alpha));
        int32_t histogram[kHistogramCells];
        HistogramClear(histogram);
        std::vector<uint8_t> pixel = Solid(1, {0, 250, 100}, 4, c.alpha);
        HistogramAddRows(histogram, pixel.data(), 4, 1, 1, 4, matte);
        int32_t total = 0;
        // The total over all cells shows that a pixel lands in one cell only, or in none when its
        // alpha is 0.
        for (int32_t i = 0; i < kHistogramCells; ++i) total += histogram[i];
        if (c.expected[0] < 0) {
            EXPECT_EQ(total, 0);
            continue;
        }
        EXPECT_EQ(total, 1);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(BlendOverMatte(pixel[ch], matte[ch], c.alpha), c.expected[ch]) << ch;
        // A cell number holds five bits each of red, green and blue. For alpha 128 the bins are
        // 12, 16 and 12, so the cell is 12 x 1024 + 16 x 32 + 12 = 12812.
        EXPECT_EQ(histogram[(c.expected[0] >> 3) * 1024 + (c.expected[1] >> 3) * 32 + (c.expected[2] >> 3)], 1);
    }
}

TEST(InverseMap, EqualsBruteForceCityBlockDistance) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        for (int32_t count : {1, 2, 7, 100, 256}) {
            // Seed and count in one number: 3007 means seed 3 with 7 entries.
            SCOPED_TRACE(seed * 1000 + count);
            Noise noise(seed * 977 + count);
            uint8_t palette[768] = {};
            for (int32_t i = 0; i < count; ++i)
                for (int ch = 0; ch < 3; ++ch) palette[ch * 256 + i] = static_cast<uint8_t>(noise.Next());
            uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
            BuildInverseColourMap(palette, map, distance, count);
            for (int32_t cell = 0; cell < kInverseMapBytes; ++cell) {
                // Undoes the packing of the cell number: red in the top five bits, then green,
                // then blue.
                int32_t r = cell >> 10, g = (cell >> 5) & 31, b = cell & 31;
                // Far above any real distance, which is at most 3 x 31 = 93 and so also fits the
                // byte plane.
                int32_t best = 1 << 30;
                for (int32_t i = 0; i < count; ++i)
                    best = std::min(best, abs((palette[i] >> 3) - r) + abs((palette[256 + i] >> 3) - g) +
                                              abs((palette[512 + i] >> 3) - b));
                int32_t chosen = map[cell];
                // Entries past count are zero, so a map that seeded them would give dark cells an
                // index outside the palette. The check also comes before chosen is used to read an
                // entry.
                ASSERT_LT(chosen, count) << cell;
                int32_t got = abs((palette[chosen] >> 3) - r) + abs((palette[256 + chosen] >> 3) - g) +
                              abs((palette[512 + chosen] >> 3) - b);
                // Compares distances and not indexes, since several entries may be equally near to
                // a cell. Which of them wins is left to ALowerIndexWinsItsCell.
                ASSERT_EQ(got, best) << cell;
                ASSERT_EQ(distance[cell], best) << cell;
            }
        }
    }
}

TEST(InverseMap, TheExcludedEntryIsNoPixelsColour) {
    uint8_t palette[768] = {};
    // White, black, a grey, and the transparency colour 193 grey.
    const Rgb entries[4] = {{255, 255, 255}, {0, 0, 0}, {100, 100, 100}, {193, 193, 193}};
    for (int32_t i = 0; i < 4; ++i) {
        palette[i] = entries[i].r;
        palette[256 + i] = entries[i].g;
        palette[512 + i] = entries[i].b;
    }
    uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
    BuildInverseColourMap(palette, map, distance, 4);
    // Without an exclusion the grey owns its own cell, as 193 >> 3 = 24. This shows that the loop
    // below has something to prevent.
    EXPECT_EQ(map[24 * 1024 + 24 * 32 + 24], 3);
    // Once the last entry and once one in the middle, so exclusion cannot work merely by
    // shortening the palette.
    for (int32_t excluded : {3, 1}) {
        SCOPED_TRACE(excluded);
        BuildInverseColourMap(palette, map, distance, 4, excluded);
        for (int32_t cell = 0; cell < kInverseMapBytes; ++cell) ASSERT_NE(map[cell], excluded) << cell;
    }
}

TEST(InverseMap, ALowerIndexWinsItsCell) {
    uint8_t palette[768] = {};
    // Entries 1 and 3 share a cell; zero padding past the count is no seed.
    const Rgb entries[4] = {{255, 255, 255}, {130, 130, 130}, {10, 200, 30}, {128, 133, 134}};
    for (int32_t i = 0; i < 4; ++i) {
        palette[i] = entries[i].r;
        palette[256 + i] = entries[i].g;
        palette[512 + i] = entries[i].b;
    }
    uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
    BuildInverseColourMap(palette, map, distance, 4);
    // 130, 128, 133 and 134 all shift down to 16, so both entries claim this cell at distance 0
    // and the first must keep it.
    EXPECT_EQ(map[16 * 1024 + 16 * 32 + 16], 1);
    EXPECT_NE(map[0], 3);
    // The nearest entry to cell 0 is number 2, at 1 + 25 + 3 = 29. A distance of 0 would mean that
    // the black padding after entry 3 had been taken for a colour.
    EXPECT_NE(distance[0], 0);
}

TEST(NearestColour, SearchesOnlyTheEntriesInUse) {
    uint8_t palette[768] = {};
    const Rgb entries[3] = {{255, 255, 255}, {90, 90, 90}, {250, 0, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        palette[i] = entries[i].r;
        palette[256 + i] = entries[i].g;
        palette[512 + i] = entries[i].b;
    }
    // Tells the measure apart from the city-block one of the inverse map: by that, red would win
    // with 250 against 270. By squares the grey wins, 24300 against 62500.
    EXPECT_EQ(NearestPaletteIndex(palette, 3, 0, 0, 0), 1);
    EXPECT_EQ(NearestPaletteIndex(palette, 3, 90, 90, 90), 1);
    EXPECT_EQ(NearestPaletteIndex(palette, 3, 255, 10, 10), 2);
    // With a count of 256 the zero entries from 3 on take part. All of them match black exactly,
    // and the first is returned.
    EXPECT_EQ(NearestPaletteIndex(palette, 256, 0, 0, 0), 3);
    // Ties: the lowest index.
    palette[3] = 90, palette[256 + 3] = 90, palette[512 + 3] = 90;
    EXPECT_EQ(NearestPaletteIndex(palette, 4, 91, 91, 91), 1);
}

// The diffusion rule in floating point with floor, for one image in one pass.
std::vector<uint8_t> DitherModel(const std::vector<uint8_t>& image, int32_t rows, int32_t columns, int32_t bpp,
                                 const uint8_t* palette, const uint8_t* map, const uint8_t matte[3], uint8_t t) {
    std::vector<uint8_t> out(size_t(rows) * columns);
    // One spare slot at each end, so the errors of pixel x sit at slot x + 1 and a write beyond
    // either edge needs no test. What falls into the spare slots is never read.
    std::vector<double> current((columns + 2) * 3, 0), next((columns + 2) * 3, 0);
    for (int32_t y = 0; y < rows; ++y) {
        // The errors gathered for the row below become those of the current row. The other buffer
        // still holds the finished row and must be cleared before anything is added to it.
        if (y > 0) std::swap(current, next);
        std::fill(next.begin(), next.end(), 0.0);
        // Direction changes every two rows: rows 0 and 1 run left to right, 2 and 3 right to left,
        // 4 and 5 left to right again.
        bool backward = (y & 2) != 0;
        int32_t step = backward ? -1 : 1;
        for (int32_t n = 0, x = backward ? columns - 1 : 0; n < columns; ++n, x += step) {
            const uint8_t* p = &image[(size_t(y) * columns + x) * bpp];
            double c[3] = {double(p[0]), double(p[1]), double(p[2])};
            // A transparent pixel takes t, drops the error that reached it and passes none on, so
            // hidden colours do not bleed into visible neighbours.
            if (bpp == 4 && p[3] == 0) {
                out[size_t(y) * columns + x] = t;
                continue;
            }
            if (bpp == 4 && p[3] != 255)
                for (int ch = 0; ch < 3; ++ch) c[ch] = BlendOverMatte(p[ch], matte[ch], p[3]);
            int32_t v[3];
            for (int ch = 0; ch < 3; ++ch) {
                double e = current[(x + 1) * 3 + ch];
                // Applies the incoming error less its floored quarter: 10 adds 10 - 2 = 8, and -2
                // adds -2 + 1 = -1. Clamping comes before the new error is measured, so an excess
                // beyond 0 or 255 is not carried along.
                v[ch] = static_cast<int32_t>(std::min(255.0, std::max(0.0, c[ch] + e - floor(e / 4))));
            }
            uint8_t index = map[(v[0] >> 3) * 1024 + (v[1] >> 3) * 32 + (v[2] >> 3)];
            out[size_t(y) * columns + x] = index;
            for (int ch = 0; ch < 3; ++ch) {
                double e = v[ch] - palette[ch * 256 + index];
                // An error of 10 splits into 2, 4 and 4. Floor matters below zero: -4 gives -1, -2
                // and -2, where truncation would give -1 for the halves. Integer code has to round
                // the same way to match pixel for pixel.
                double q1 = floor(e / 4), q2 = floor((e - q1) / 2);
                // The quarter goes to the row below, one pixel behind the direction of travel. The
                // halves go straight below and to the next pixel of this row, which reads its
                // share on the following step.
                next[(x + 1 - step) * 3 + ch] += q1;
                next[(x + 1) * 3 + ch] += q2;
                current[(x + 1 + step) * 3 + ch] += q2;
            }
        }
    }
    return out;
}

// Runs the model once over the whole image and DitherRows over the same image in bands, then asks
// for identical indexes. Any rounding, direction or carried error that differs shows up as a
// mismatch.
TEST(Dither, MatchesTheFloorModelAcrossBands) {
    const int32_t rows = 37, columns = 53;
    for (int32_t bpp : {3, 4}) {
        for (int32_t colours : {2, 16, 256}) {
            SCOPED_TRACE(bpp * 1000 + colours);
            std::vector<uint8_t> image = Gradient(rows, columns, bpp, 17u + colours);
            int32_t histogram[kHistogramCells];
            uint8_t palette[768];
            const uint8_t matte[3] = {193, 193, 193};
            HistogramClear(histogram);
            HistogramAddRows(histogram, image.data(), columns * bpp, rows, columns, bpp, matte);
            MedianCutPalette(palette, colours, histogram);
            uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
            BuildInverseColourMap(palette, map, distance, colours);
            // Only a marker here: with 2 or 16 colours it lies beyond the entries in use, so
            // transparent pixels stand out from mapped ones.
            const uint8_t t = 255;
            std::vector<uint8_t> expected = DitherModel(image, rows, columns, bpp, palette, map, matte, t);
            // Single rows, bands of 5 that leave a last one of 2, and the whole image. Bands of 1
            // and 5 also begin in the middle of a pair of rows that share a direction.
            for (int32_t bandRows : {1, 5, rows}) {
                SCOPED_TRACE(bandRows);
                std::vector<uint8_t> indexes(size_t(rows) * columns, 0);
                // Zeroed for each band height but kept from band to band, since it carries the
                // errors of the last row into the next band.
                std::vector<int16_t> errors(DitherErrorBytes(columns) / 2, 0);
                for (int32_t top = 0; top < rows; top += bandRows) {
                    // Passes top as the row number within the image; the direction follows from
                    // that and not from the row within the band.
                    DitherBand band = {&image[size_t(top) * columns * bpp], columns * bpp, bpp,
                                       &indexes[size_t(top) * columns], columns, std::min(bandRows, rows - top),
                                       columns, top, palette, map, errors.data(), {193, 193, 193}, t};
                    DitherRows(band);
                }
                ASSERT_EQ(indexes, expected);
            }
        }
    }
}

TEST(Dither, MidGreyOnWhiteAndBlackIsAboutHalfWhite) {
    uint8_t palette[768] = {};
    // Entry 0 becomes white; entry 1 is black already from the zeroed palette.
    palette[0] = palette[256] = palette[512] = 255;
    uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
    BuildInverseColourMap(palette, map, distance, 2);
    const int32_t side = 64;
    std::vector<uint8_t> image = Solid(side * side, {128, 128, 128});
    std::vector<uint8_t> indexes(side * side);
    std::vector<int16_t> errors(DitherErrorBytes(side) / 2, 0);
    DitherBand band = {image.data(), side * 3, 3, indexes.data(), side, side, side, 0, palette, map, errors.data(),
                       {0, 0, 0}, 0};
    DitherRows(band);
    int32_t white = static_cast<int32_t>(std::count(indexes.begin(), indexes.end(), 0));
    // The share of white has to reproduce the mean brightness, 128 / 255 = 0.502. The tolerance of
    // 0.02 is about 82 of the 4096 pixels.
    EXPECT_NEAR(white / double(side * side), 128.0 / 255.0, 0.02);
    // Not in stripes: every row holds both.
    for (int32_t y = 0; y < side; ++y) {
        // Allows 17 to 47 white pixels in a row of 64. The overall share alone would also accept
        // rows of solid white and solid black by turns.
        int32_t rowWhite = static_cast<int32_t>(std::count(&indexes[y * side], &indexes[y * side] + side, 0));
        EXPECT_GT(rowWhite, side / 4) << y;
        EXPECT_LT(rowWhite, side * 3 / 4) << y;
    }
}

// Takes one request type through its sources of colour in turn: an exact list, median cut, a
// histogram callback, a fixed palette and a choice from a fixed palette. The reader's count shows
// which of them have to read pixels.
TEST(AssemblePalette, ExactAdaptiveFixedAndBestMatch) {
    std::vector<uint8_t> image = Gradient(32, 32, 3, 3u);
    OneRowReader reader{&image};
    int32_t histogram[kHistogramCells];
    uint8_t palette[768];
    int32_t count = 0;
    int16_t transparent = 0;

    ExactColourList list;
    ExactListReset(list);
    std::vector<uint8_t> few = Solid(3, {10, 20, 30});
    CollectExactColours(list, few.data(), 9, 1, 3, 3);
    PaletteRequest exact = {true, false, false, 256, &list, nullptr, 0, false, {193, 193, 193}, false, nullptr, nullptr};
    ASSERT_EQ(AssemblePalette(exact, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
    // White, the one colour of the image and black. No transparency was asked for, so the
    // transparent index is -1.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(transparent, -1);
    EXPECT_EQ(Entry(palette, 1).r, 10);
    // The list already holds every colour, so the pixels are not read again.
    EXPECT_EQ(reader.reads, 0);
    exact.transparencyPresent = true;
    ASSERT_EQ(AssemblePalette(exact, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
    EXPECT_EQ(count, 4);
    // There is room after the three colours, so the transparency colour is added as entry 3 and
    // the other indexes stay as they were.
    EXPECT_EQ(transparent, 3);
    EXPECT_EQ(Entry(palette, 3).g, 193);
    for (int32_t i = 4; i < 256; ++i) EXPECT_EQ(Entry(palette, i).r, 0);

    PaletteRequest adaptive = {false, false, false, 64, nullptr, nullptr, 0, false, {193, 193, 193}, false, nullptr, nullptr};
    ASSERT_EQ(AssemblePalette(adaptive, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(Entry(palette, 0).r, 255);
    EXPECT_EQ(reader.reads, 1);
    adaptive.colourCount = 256;
    ASSERT_EQ(AssemblePalette(adaptive, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
    EXPECT_EQ(count, 256);
    EXPECT_EQ(transparent, -1);
    // A histogram filled in one call gives the same palette, never refined.
    struct Fill {
        static int16_t Histogram(void* context, int32_t* histogram) {
            const std::vector<uint8_t>& pixels = *static_cast<const std::vector<uint8_t>*>(context);
            const uint8_t matte[3] = {193, 193, 193};
            // Cleared here, as the callback hands over a complete histogram. The matte repeats the
            // one in the request.
            HistogramClear(histogram);
            HistogramAddRows(histogram, pixels.data(), 32 * 3, 32, 32, 3, matte);
            return 0;
        }
    };
    uint8_t filled[768];
    int32_t filledCount = 0;
    uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
    // Refinement is asked for and both planes are supplied, yet the palette must equal the
    // unrefined one: a ready histogram offers no pixels to average.
    adaptive.refineMeans = true;
    adaptive.map = map;
    adaptive.distance = distance;
    ASSERT_EQ(AssemblePalette(adaptive, histogram, Fill::Histogram, &image, filled, filledCount, transparent), 0);
    EXPECT_EQ(filledCount, 256);
    EXPECT_EQ(0, memcmp(filled, palette, 768));

    // A fixed palette of 6 greys, and best match for 3 colours of it.
    uint8_t fixed[768] = {};
    // Greys 255, 204, 153, 102, 51 and 0.
    for (int32_t i = 0; i < 6; ++i) fixed[i] = fixed[256 + i] = fixed[512 + i] = static_cast<uint8_t>(255 - i * 51);
    PaletteRequest plain = {false, true, false, 6, nullptr, fixed, 6, false, {1, 2, 3}, false, nullptr, nullptr};
    ASSERT_EQ(AssemblePalette(plain, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
    EXPECT_EQ(count, 6);
    // All 768 bytes, so the entries after the sixth must be zero too.
    EXPECT_EQ(0, memcmp(palette, fixed, 768));
    // 200 lies in bin 25, which widens to 200 + 6 = 206 and is nearest to 204. 60 lies in bin 7,
    // widens to 56 + 1 = 57 and is nearest to 51.
    std::vector<uint8_t> greys = Solid(50, {200, 200, 200});
    std::vector<uint8_t> more = Solid(50, {60, 60, 60});
    greys.insert(greys.end(), more.begin(), more.end());
    OneRowReader greyReader{&greys};
    PaletteRequest best = {false, true, true, 4, nullptr, fixed, 6, false, {1, 2, 3}, false, nullptr, nullptr};
    ASSERT_EQ(AssemblePalette(best, histogram, OneRowReader::Read, &greyReader, palette, count, transparent), 0);
    ASSERT_EQ(count, 4);
    // Adaptive: white, 57 and 206 (bins 7 and 25), black; marked in fixed
    // order 255, 204, 51, 0; nothing unmarked is needed.
    const uint8_t expected[4] = {255, 204, 51, 0};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Entry(palette, i).r, expected[i]) << i;
    for (int32_t i = 4; i < 256; ++i) EXPECT_EQ(Entry(palette, i).r, 0) << i;
}

TEST(AssemblePalette, RefinedEntriesAreTheMeansOfTheirPixels) {
    // Flat colours inside bins whose widened value is off by up to 7.
    struct Case {
        std::vector<Rgb> colours;
        int32_t n;
    };
    // With 256 entries each flat colour gets a box to itself, so its mean is the colour. With 3
    // there is a single box between white and black, and three different colours must share it.
    const Case cases[] = {{{{128, 128, 128}}, 256},
                          {{{208, 32, 32}, {32, 64, 192}, {48, 160, 64}, {240, 192, 0}}, 256},
                          {{{208, 32, 32}, {209, 33, 34}, {100, 101, 102}}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colours.size() * 1000 + c.n);
        std::vector<uint8_t> image;
        for (const Rgb& colour : c.colours) {
            // The same number of pixels for each colour, so that the mean of a shared box is the
            // plain mean of its colours.
            std::vector<uint8_t> part = Solid(40, colour);
            image.insert(image.end(), part.begin(), part.end());
        }
        OneRowReader reader{&image};
        int32_t histogram[kHistogramCells];
        uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
        uint8_t palette[768];
        int32_t count = 0;
        int16_t transparent = 0;
        PaletteRequest request = {false, false, false, c.n, nullptr, nullptr, 0, false, {193, 193, 193}, true, map, distance};
        ASSERT_EQ(AssemblePalette(request, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
        // One pass fills the histogram and a second averages the pixels of each entry.
        EXPECT_EQ(reader.reads, 2);
        // The count is the one requested, even where the image has fewer colours; the last entry
        // in use is still black.
        EXPECT_EQ(count, c.n);
        EXPECT_EQ(Entry(palette, 0).r & Entry(palette, 0).g & Entry(palette, 0).b, 255);
        Rgb last = Entry(palette, c.n - 1);
        EXPECT_EQ(last.r | last.g | last.b, 0);
        if (c.n == 3) {
            // One box takes all three: their mean, rounded.
            EXPECT_EQ(Entry(palette, 1).r, (208 + 209 + 100 + 1) / 3);
            EXPECT_EQ(Entry(palette, 1).b, (32 + 34 + 102 + 1) / 3);
            continue;
        }
        for (const Rgb& colour : c.colours) {
            // Finds the entry by colour, since its position depends on the sort. The exact match
            // then tells refined entries from widened bins: 128 must come back as 128 and not 132.
            int32_t i = NearestPaletteIndex(palette, count, colour.r, colour.g, colour.b);
            Rgb e = Entry(palette, i);
            EXPECT_EQ(e.r, colour.r);
            EXPECT_EQ(e.g, colour.g);
            EXPECT_EQ(e.b, colour.b);
        }
    }
    // Without work planes the median bins' colours stay: no refinement.
    std::vector<uint8_t> grey = Solid(10, {128, 128, 128});
    OneRowReader reader{&grey};
    int32_t histogram[kHistogramCells];
    uint8_t palette[768];
    int32_t count = 0;
    int16_t transparent = 0;
    // Refinement is requested, but both planes are null. That is no error: the call succeeds and
    // leaves the widened 132.
    PaletteRequest request = {false, false, false, 256, nullptr, nullptr, 0, false, {193, 193, 193}, true, nullptr, nullptr};
    ASSERT_EQ(AssemblePalette(request, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
    EXPECT_EQ(Entry(palette, 1).r, 132);
}

TEST(AssemblePalette, FullyTransparentImageIsAllTransparent) {
    const int32_t side = 8;
    // Alpha is 0 throughout, so the histogram stays empty. The green underneath must not appear in
    // the palette.
    std::vector<uint8_t> image = Solid(side * side, {10, 200, 30}, 4, 0);
    OneRowReader reader{&image, 4};
    int32_t histogram[kHistogramCells];
    uint8_t palette[768];
    uint8_t map[kInverseMapBytes], distance[kInverseMapBytes];
    int32_t count = 0;
    int16_t transparent = -1;
    // Refinement must also cope with entries to which no pixel belongs, where a mean would divide
    // by zero.
    for (bool refine : {false, true}) {
        SCOPED_TRACE(refine);
        PaletteRequest request = {false, false, false, 256, nullptr, nullptr, 0, true, {193, 193, 193}, refine, map, distance};
        ASSERT_EQ(AssemblePalette(request, histogram, OneRowReader::Read, &reader, palette, count, transparent), 0);
        EXPECT_EQ(Entry(palette, 0).r, 255);
        // Stops before entry 255, which is not checked here. The transparent index is checked
        // below by nearness to 193 grey, whichever entry that turns out to be.
        for (int32_t i = 1; i < 255; ++i) EXPECT_EQ(Entry(palette, i).r, 0);
        EXPECT_EQ(count, 256);
        EXPECT_EQ(transparent, NearestPaletteIndex(palette, 256, 193, 193, 193));
        BuildInverseColourMap(palette, map, distance, count);
        std::vector<uint8_t> indexes(side * side, 0);
        std::vector<int16_t> errors(DitherErrorBytes(side) / 2, 0);
        DitherBand band = {image.data(), side * 4, 4, indexes.data(), side, side, side, 0, palette, map, errors.data(),
                           {193, 193, 193}, static_cast<uint8_t>(transparent)};
        DitherRows(band);
        for (uint8_t index : indexes) EXPECT_EQ(index, transparent);
    }
    // A failing read passes its error through, on either pass.
    struct Failing {
        int32_t goodReads;
        OneRowReader inner;
        static int16_t Read(void* context, BandVisit visit, void* visitContext) {
            Failing& f = *static_cast<Failing*>(context);
            // Lets goodReads calls through and fails each one after them. The test moves also
            // lowers the counter.
            if (f.goodReads-- <= 0) return -19;
            return OneRowReader::Read(&f.inner, visit, visitContext);
        }
    };
    std::vector<uint8_t> colours = Gradient(8, 8, 3, 1u);
    // With 0 the histogram pass fails, with 1 the refinement pass does. The second case needs the
    // refine flag and both planes in the request, or there would be no second read to fail.
    for (int32_t goodReads : {0, 1}) {
        Failing failing{goodReads, {&colours}};
        PaletteRequest request = {false, false, false, 256, nullptr, nullptr, 0, false, {193, 193, 193}, true, map, distance};
        EXPECT_EQ(AssemblePalette(request, histogram, Failing::Read, &failing, palette, count, transparent), -19);
    }
}

namespace {

// Stands in for the host that supplies channel masks. Fetch lends a pointer into its own vector,
// so the host has to outlive the use of the pixels; the call count and last channel show when a
// mask was asked for.
struct MaskHost {
    std::vector<uint8_t> mask;
    int32_t stride;
    int32_t calls = 0;
    int32_t lastChannel = -1;
    static int16_t Fetch(void* context, int32_t channel, const uint8_t** pixels, int32_t* stride) {
        MaskHost& host = *static_cast<MaskHost*>(context);
        ++host.calls;
        host.lastChannel = channel;
        *pixels = host.mask.data();
        *stride = host.stride;
        return 0;
    }
};

}  // namespace

TEST(IndexedTransparency, AllEntriesUsedTakesTheLeastUsedOfTwoTo255) {
    const int32_t rows = 40, columns = 64;
    std::vector<uint8_t> indexes(rows * columns);
    // Every index at least 9 times, 0 and 1 once, 77 twice.
    for (int32_t i = 0; i < rows * columns; ++i) indexes[i] = static_cast<uint8_t>(2 + i % 254);
    indexes[5] = 0;
    indexes[6] = 1;
    int32_t seventySevens = 0;
    for (uint8_t& index : indexes)
        if (index == 77 && ++seventySevens > 2) index = 78;
    uint8_t palette[768];
    for (int32_t i = 0; i < 256; ++i) {
        palette[i] = static_cast<uint8_t>(i);
        palette[256 + i] = static_cast<uint8_t>(255 - i);
        palette[512 + i] = static_cast<uint8_t>(i / 2);
    }
    IndexedImage image = {indexes.data(), columns, rows, columns};
    // The mask is opaque everywhere, so only the pixels that used 77 may change. Its rows are 4
    // bytes longer than those of the indexes, so the two strides must be kept apart.
    MaskHost host{std::vector<uint8_t>((rows) * (columns + 4), 255), columns + 4};
    std::vector<uint8_t> result(rows * columns);
    // The result plane belongs to the test; both -1 values start the state without a channel and
    // without a transparent index.
    MaskTransparency state = {result.data(), -1, false, -1};
    ASSERT_EQ(ChannelToTransparency(state, image, palette, 4, false, MaskHost::Fetch, &host), 0);
    EXPECT_EQ(state.transparentIndex, 77);
    // Entry 77 is (77, 178, 38): 76 is nearest, 78 next.
    for (int32_t i = 0; i < rows * columns; ++i) {
        if (indexes[i] == 77) {
            // Index 77 now means transparent, so its two opaque pixels move to the nearest other
            // entry. 76 is (76, 179, 38), off by 1 in two channels; 78 is (78, 177, 39), off by 1
            // in all three.
            EXPECT_EQ(result[i], 76);
        } else {
            EXPECT_EQ(result[i], indexes[i]);
        }
    }
}

TEST(IndexedTransparency, TheOtherPolarityOfTheSameChannelAsksNothing) {
    const int32_t rows = 9, columns = 11;
    std::vector<uint8_t> indexes(rows * columns);
    Noise noise(8u);
    // Only 0 to 4 occur, so index 5 is free and no pixel has to be moved to make room for
    // transparency.
    for (uint8_t& index : indexes) index = static_cast<uint8_t>(noise.Next() % 5);
    MaskHost host{std::vector<uint8_t>(rows * columns), columns};
    for (uint8_t& m : host.mask) m = static_cast<uint8_t>(noise.Next());
    uint8_t palette[768];
    for (int32_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    IndexedImage image = {indexes.data(), columns, rows, columns};
    std::vector<uint8_t> result(rows * columns);
    MaskTransparency state = {result.data(), -1, false, -1};
    // Goes through both polarities twice with the same state. The call count stays at 1, so each
    // switch has to work from what the first fetch left behind.
    for (bool inverted : {false, true, false, true}) {
        SCOPED_TRACE(inverted);
        ASSERT_EQ(ChannelToTransparency(state, image, palette, 3, inverted, MaskHost::Fetch, &host), 0);
        EXPECT_EQ(host.calls, 1);
        EXPECT_EQ(state.transparentIndex, 5);
        for (int32_t i = 0; i < rows * columns; ++i) {
            // Mask values from 128 up are opaque, and inversion swaps the two sides. Opaque pixels
            // must get their own index back even after a round in which they were transparent.
            bool opaque = (host.mask[i] >= 128) != inverted;
            EXPECT_EQ(result[i], opaque ? indexes[i] : 5) << i;
        }
    }
    // A different channel cannot be answered from the state, so a second fetch is due.
    ASSERT_EQ(ChannelToTransparency(state, image, palette, 4, false, MaskHost::Fetch, &host), 0);
    EXPECT_EQ(host.calls, 2);
    EXPECT_EQ(host.lastChannel, 4);
}

TEST(IndexedTransparency, MergeAndCompaction) {
    const int32_t rows = 3, columns = 4;
    uint8_t palette[768] = {};
    // Red rises with the index, so an entry can still be recognised after it has moved.
    for (int32_t i = 0; i < 10; ++i) palette[i] = static_cast<uint8_t>(10 + i);
    const uint8_t colour[3] = {192, 192, 192};
    struct Case {
        std::vector<uint8_t> indexes;
        std::vector<uint8_t> picked;    // indexes picked
        int16_t transparent;
        int32_t count;
        std::vector<uint8_t> after;
    };
    // Without a pick nothing changes, not even the unused entries. Picking 7 and 3 merges both
    // into 3; the used entries 1, 3, 5 and 9 then close up to 0, 1, 2 and 3, which makes the
    // transparent index 1. Picking 8 leaves 0, 2, 4, 6 and 8, which become 0 to 4.
    const Case cases[] = {
        {{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 9, 9}, {}, -1, 10, {1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 9, 9}},
        {{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 9, 9}, {7, 3}, 1, 4, {0, 0, 1, 1, 2, 2, 1, 1, 3, 3, 3, 3}},
        {{0, 2, 4, 6, 8, 0, 2, 4, 6, 8, 0, 2}, {8}, 4, 5, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}},
    };
    for (const Case& c : cases) {
        // The merge changes palette, indexes and count in place, so each case works on copies.
        uint8_t p[768];
        memcpy(p, palette, 768);
        std::vector<uint8_t> indexes = c.indexes;
        uint8_t picked[256] = {};
        // The picks are passed as one flag for each possible index, so their order, 7 before 3,
        // has no meaning.
        for (uint8_t i : c.picked) picked[i] = 1;
        int32_t count = 10;
        IndexedImage image = {indexes.data(), columns, rows, columns};
        int16_t t = MergePickedColours(image, p, count, colour, nullptr, picked);
        EXPECT_EQ(t, c.transparent);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(indexes, c.after);
        if (t < 0) {
            EXPECT_EQ(0, memcmp(p, palette, 768));
            continue;
        }
        // The merged entry takes the transparency colour, which is 192 and breaks the rising
        // order; the loop below therefore steps over it on both sides.
        EXPECT_EQ(p[t], 192);
        for (int32_t i = 0; i < count; ++i) {
            if (i == t) continue;
            // Order kept: the compacted entries rise as the old ones did.
            if (i > 0 && i - 1 != t) EXPECT_GT(p[i], p[i - 1]);
        }
        // Entries freed by the compaction are cleared.
        for (int32_t i = count; i < 256; ++i) EXPECT_EQ(p[i], 0);
    }

    // A mask result replaces the indexes; T keeps its entry though unused.
    std::vector<uint8_t> indexes = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
    std::vector<uint8_t> maskResult = {1, 0, 3, 0, 1, 0, 3, 0, 1, 0, 3, 0};
    // A finished mask result, with 0 as its transparent index.
    MaskTransparency mask = {maskResult.data(), 3, false, 0};
    uint8_t p[768];
    memcpy(p, palette, 768);
    int32_t count = 10;
    IndexedImage image = {indexes.data(), columns, rows, columns};
    EXPECT_EQ(MergePickedColours(image, p, count, colour, &mask, nullptr), 0);
    EXPECT_EQ(count, 3);
    // The result uses 0, 1 and 3, so 3 moves down to 2 and index 0 stays the transparent one.
    // Entries 1 and 2 then hold the old reds 11 and 13.
    EXPECT_EQ(indexes, (std::vector<uint8_t>{1, 0, 2, 0, 1, 0, 2, 0, 1, 0, 2, 0}));
    EXPECT_EQ(p[0], 192);
    EXPECT_EQ(p[1], 11);
    EXPECT_EQ(p[2], 13);
}

TEST(IndexedTransparency, ColourCountIsTheLastUsedOrNonBlackEntry) {
    uint8_t palette[768] = {};
    std::vector<uint8_t> indexes = {0, 3, 2, 1};
    IndexedImage image = {indexes.data(), 2, 2, 2};
    // The palette is all black, so the count comes from the highest index used, 3, plus one.
    EXPECT_EQ(IndexedColourCount(image, palette), 4);
    // A blue of 1 is enough to make entry 9 count, although no pixel uses it.
    palette[512 + 9] = 1;
    EXPECT_EQ(IndexedColourCount(image, palette), 10);
    std::vector<uint8_t> zeros = {0, 0, 0, 0};
    IndexedImage black = {zeros.data(), 2, 2, 2};
    uint8_t none[768] = {};
    // Index 0 is in use even in an all-black image, so the count does not fall below 1 here.
    EXPECT_EQ(IndexedColourCount(black, none), 1);
}
