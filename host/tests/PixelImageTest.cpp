// Drawer 34's pixels: images of every colour kind through matrices that
// stretch, flip and turn, against the inverse mapping worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/kdm/PixelImage.h"

namespace {

constexpr Fixed kOne = 65536;

struct Canvas {
    int32 box[4];
    std::vector<uint8> bgrx;
    Canvas(const KDMPixelImage& image, const Fixed* matrix)
    {
        EXPECT_TRUE(PixelImageBox(image, matrix, box));
        bgrx.assign((size_t)(box[2] - box[0]) * (size_t)(box[3] - box[1]) * 4, 0x11);
        PaintPixelImage(image, matrix, box, bgrx.data());
    }
    int32 Width() const { return box[2] - box[0]; }
    int32 Height() const { return box[3] - box[1]; }
    // Red, green, blue at drawing pixel (x, y) as 0xRRGGBB.
    uint32 At(int32 x, int32 y) const
    {
        const uint8* p = &bgrx[((size_t)(y - box[1]) * (size_t)Width() + (size_t)(x - box[0])) * 4];
        return (uint32)p[2] << 16 | (uint32)p[1] << 8 | p[0];
    }
};

// A 4 x 3 RGB image whose pixel (x, y) is red x * 60, green y * 100, blue 7.
struct RgbImage {
    uint8 pixels[3 * 12 + 4];   // rows of 13 bytes: padded rows are allowed
    KDMPixelImage image;
    RgbImage()
    {
        memset(pixels, 0, sizeof pixels);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                uint8* p = pixels + y * 13 + x * 3;
                p[0] = (uint8)(x * 60), p[1] = (uint8)(y * 100), p[2] = 7;
            }
        image = KDMPixelImage{0, 0, 4, 3, pixels, 13, kdmImageThreeComponents, 8, 0, 0, nullptr};
    }
    static uint32 Expected(int32 x, int32 y) { return (uint32)(x * 60) << 16 | (uint32)(y * 100) << 8 | 7; }
};

TEST(PixelImage, StretchesFlipsAndTurnsByTheInverseOfItsMatrix)
{
    RgbImage rgb;
    struct Case {
        const char* name;
        Fixed matrix[6];
        int32 box[4];
        // The image pixel a drawing pixel's centre falls in.
        void (*source)(int32 x, int32 y, int32& sx, int32& sy);
    } cases[] = {
        {"identity moved", {kOne, 0, 0, kOne, 10 * kOne, 20 * kOne}, {10, 20, 14, 23},
         [](int32 x, int32 y, int32& sx, int32& sy) { sx = x - 10, sy = y - 20; }},
        {"twice", {2 * kOne, 0, 0, 2 * kOne, 0, 0}, {0, 0, 8, 6},
         [](int32 x, int32 y, int32& sx, int32& sy) { sx = x / 2, sy = y / 2; }},
        // 2.5 across, 1.5 down: the centre x + 0.5 over the scale, truncated;
        // the last row's centre lies on the image's lower edge.
        {"stretched apart", {5 * kOne / 2, 0, 0, 3 * kOne / 2, 0, 0}, {0, 0, 10, 5},
         [](int32 x, int32 y, int32& sx, int32& sy) { sx = (2 * x + 1) / 5, sy = (2 * y + 1) / 3; }},
        {"mirrored", {-kOne, 0, 0, kOne, 4 * kOne, 0}, {0, 0, 4, 3},
         [](int32 x, int32 y, int32& sx, int32& sy) { sx = 3 - x, sy = y; }},
        // A quarter turn: x' = -y + 3, y' = x.
        {"turned", {0, kOne, -kOne, 0, 3 * kOne, 0}, {0, 0, 3, 4},
         [](int32 x, int32 y, int32& sx, int32& sy) { sx = y, sy = 2 - x; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(rgb.image, c.matrix);
        ASSERT_EQ(std::vector<int32>(canvas.box, canvas.box + 4), std::vector<int32>(c.box, c.box + 4));
        for (int32 y = canvas.box[1]; y < canvas.box[3]; ++y)
            for (int32 x = canvas.box[0]; x < canvas.box[2]; ++x) {
                int32 sx, sy;
                c.source(x, y, sx, sy);
                // A pixel whose centre falls past the image keeps what it held.
                const bool inside = sx >= 0 && sy >= 0 && sx < 4 && sy < 3;
                ASSERT_EQ(canvas.At(x, y), inside ? RgbImage::Expected(sx, sy) : 0x111111u) << x << "," << y;
            }
    }
}

TEST(PixelImage, PixelsOutsideATurnedImageKeepWhatTheyHeld)
{
    RgbImage rgb;
    // An eighth of a turn, scaled by 8: the box's corners lie outside the image.
    const Fixed s = (Fixed)(0.70710678 * 8 * kOne);
    const Fixed matrix[6] = {s, s, -s, s, 40 * kOne, 0};
    Canvas canvas(rgb.image, matrix);
    EXPECT_EQ(canvas.At(canvas.box[0], canvas.box[1]), 0x111111u);
    EXPECT_EQ(canvas.At(canvas.box[2] - 1, canvas.box[3] - 1), 0x111111u);
    // The first pixel lies just right of and below the turn's centre.
    EXPECT_EQ(canvas.At(40, 2), RgbImage::Expected(0, 0));
}

TEST(PixelImage, GreyPaletteAndCmykPixelsBecomeRgb)
{
    const Fixed identity[6] = {kOne, 0, 0, kOne, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8> row;
        int16 kind, bits;
        std::vector<uint8> palette;   // four bytes an entry
        std::vector<uint32> expected;
    } cases[] = {
        {"grey 8", {0, 128, 255}, kdmImageOneComponent, 8, {}, {0x000000, 0x808080, 0xFFFFFF}},
        {"grey 1", {0xA0}, kdmImageOneComponent, 1, {}, {0xFFFFFF, 0x000000, 0xFFFFFF}},
        {"grey 2", {0x1B}, kdmImageOneComponent, 2, {}, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {"grey 4", {0x0F, 0x70}, kdmImageOneComponent, 4, {}, {0x000000, 0xFFFFFF, 0x777777}},
        {"palette 8", {2, 0, 1}, kdmImageOneComponent, 8, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0},
         {0x46505A, 0x0A141E, 0x28323C}},
        // Index 3 lies past a palette of 3: its first entry.
        {"palette 2", {0xE4}, kdmImageOneComponent, 2, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0},
         {0x0A141E, 0x46505A, 0x28323C, 0x0A141E}},
        // Each of red, green, blue is 1 - min(1, c + k) of its ink.
        {"cmyk", {100, 0, 50, 50, 0, 0, 0, 255, 200, 200, 200, 100}, kdmImageFourComponents, 8, {},
         {0x69CD9B, 0x000000, 0x000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KDMPixelImage image{0, 0, (int16)c.expected.size(), 1, c.row.data(), (int16)c.row.size(), c.kind, c.bits, 0,
                            (int32)(c.palette.size() / 4), c.palette.empty() ? nullptr : c.palette.data()};
        std::string why;
        ASSERT_TRUE(PixelImageIsSound(&image, why)) << why;
        Canvas canvas(image, identity);
        for (size_t x = 0; x < c.expected.size(); ++x)
            EXPECT_EQ(canvas.At((int32)x, 0), c.expected[x]) << x;
    }
}

TEST(PixelImage, UnsoundImagesAndSingularMatricesAreRefused)
{
    static const uint8 bytes[64] = {};
    static const uint8 palette[16] = {};
    struct Case {
        const char* name;
        KDMPixelImage image;
        const char* why;
    } cases[] = {
        {"no pixels", {0, 0, 2, 2, nullptr, 8, kdmImageThreeComponents, 8, 0, 0, nullptr}, "no pixels"},
        {"empty", {0, 0, 0, 2, bytes, 8, kdmImageThreeComponents, 8, 0, 0, nullptr}, "empty bounds"},
        {"upside down", {0, 5, 2, 2, bytes, 8, kdmImageThreeComponents, 8, 0, 0, nullptr}, "empty bounds"},
        {"3 bits", {0, 0, 2, 2, bytes, 8, kdmImageOneComponent, 3, 0, 0, nullptr}, "bits per component 3"},
        {"16-bit RGB", {0, 0, 2, 2, bytes, 12, kdmImageThreeComponents, 16, 0, 0, nullptr}, "bits per component 16"},
        {"kind 3", {0, 0, 2, 2, bytes, 8, 3, 8, 0, 0, nullptr}, "colour kind 3"},
        {"short rows", {0, 0, 3, 2, bytes, 8, kdmImageThreeComponents, 8, 0, 0, nullptr}, "rows shorter than the width"},
        {"short bit rows", {0, 0, 17, 2, bytes, 2, kdmImageOneComponent, 1, 0, 0, nullptr}, "rows shorter than the width"},
        {"palette without bytes", {0, 0, 2, 2, bytes, 2, kdmImageOneComponent, 8, 0, 4, nullptr}, "palette of 4"},
        {"palette of RGB", {0, 0, 2, 2, bytes, 8, kdmImageThreeComponents, 8, 0, 4, palette}, "palette of 4"},
        {"palette too long", {0, 0, 2, 2, bytes, 2, kdmImageOneComponent, 8, 0, 300, palette}, "palette of 300"},
        {"negative palette", {0, 0, 2, 2, bytes, 2, kdmImageOneComponent, 8, 0, -1, palette}, "palette of -1"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(PixelImageIsSound(&c.image, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    RgbImage rgb;
    const Fixed flat[6] = {kOne, 2 * kOne, kOne / 2, kOne, 0, 0};   // a d = b c
    int32 box[4];
    EXPECT_FALSE(PixelImageBox(rgb.image, flat, box));
}

}  // namespace
