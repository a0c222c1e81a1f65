// The host's image files under Wine, through LoadImageFile, LoadMaskFile and
// SavePng: the shared table of made files, masks, and written PNGs read back.

#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "host/HostImage.h"
#include "host/codecs/tests/Cases.h"

namespace {

using fixtures::Bytes;

// The process id in the name keeps two test runs at the same time from sharing a file. Within one
// run the same name gives the same path, so tests that could overlap need different names.
std::string TempPath(const std::string& name)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "lumora_imagefile_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// A file made for one test and removed after it.
struct TempFile {
    std::string path;
    TempFile(const std::string& name, const Bytes& bytes) : path(TempPath(name))
    {
        EXPECT_TRUE(fixtures::WriteFile(path, bytes)) << path;
    }
    // Only reserves the path: the code under test is expected to create the file, and the
    // destructor removes it. If nothing was created, remove() just fails and its result is
    // ignored.
    explicit TempFile(const std::string& name) : path(TempPath(name)) {}
    ~TempFile() { remove(path.c_str()); }
};

// Case names double as trace labels and may hold spaces; "other size" becomes "other_size" in the
// file name.
std::string FileName(const char* caseName)
{
    std::string name = caseName;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

TEST(ImageFile, EveryCaseOfTheTableThroughTheHostsReader)
{
    for (const fixtures::DecodeCase& c : fixtures::DecodeCases()) {
        SCOPED_TRACE(c.name);
        fixtures::Fixture fixture = c.make();
        // Lives for one pass of the loop, so the file is removed before the next case is made,
        // also when an ASSERT or the continue below leaves the pass early.
        TempFile file(FileName(c.name), fixture.file);
        HostImage image;
        std::string error, warnings;
        const bool ok = LoadImageFile(file.path, image, error, warnings);
        if (c.error) {
            EXPECT_FALSE(ok);
            // The message names the file, then says what is wrong with it.
            EXPECT_EQ(error.rfind(file.path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A failed read must leave the image as it was constructed, with no half-filled size.
            EXPECT_EQ(image.width, 0);
            continue;
        }
        // ASSERT ends the whole test rather than this case: the checks below would read pixels
        // that a failed load never filled.
        ASSERT_TRUE(ok) << error;
        const int32 channels = image.planes();
        EXPECT_EQ(image.mode, image.colourPlanes == 3 ? plugInModeRGBColor : plugInModeGrayScale);
        double mean = fixtures::MeanError(fixture.expected, image.width, image.height, channels, image.pixels.data());
        // Has to come before the comparisons below, since a negative mean would slip through the
        // "less than" check for approximate samples.
        ASSERT_GE(mean, 0) << image.width << " x " << image.height << " x " << channels;
        // A case marked neither approximate nor exact gets no check of its sample values beyond
        // the mean not being negative.
        if (c.samples == fixtures::Samples::approximate) {
            EXPECT_LT(mean, fixtures::kJpegMeanError);
        } else if (c.samples == fixtures::Samples::exact) {
            EXPECT_EQ(mean, 0);
        }
        // Warnings are checked both ways: the expected text must appear somewhere in them, and a
        // case that expects none must produce an empty string.
        if (c.warning)
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
        else
            EXPECT_EQ(warnings, "");
    }
}

// Nothing creates this path, so the open itself fails; the whole message is compared, path first.
TEST(ImageFile, MissingFileIsNamed)
{
    HostImage image;
    std::string error;
    const std::string path = TempPath("absent.png");
    EXPECT_FALSE(LoadImageFile(path, image, error));
    EXPECT_EQ(error, path + ": cannot open the file");
}

TEST(ImageFile, MasksReadAtTheImagesSize)
{
    fixtures::PngRecipe grey;
    grey.colourType = 0;
    fixtures::PngRecipe rgb;
    fixtures::BmpRecipe zeroWide;
    struct Case {
        const char* name;
        fixtures::Fixture fixture;
        int32 width, height;
        const char* error;
    };
    fixtures::Fixture zeroSide = fixtures::MakeBmp(zeroWide);
    // Offset 18 is the width field of a BMP: 14 bytes of file header, then the 4-byte size of the
    // info header. The height stays 7, which is why the expected message says "0 x 7".
    fixtures::Put32Little(zeroSide.file, 18, 0);
    // The sizes are what the caller asks for, not what the file holds: "other size" requests 17 x
    // 12 for a 16 x 12 file. A null error means the mask must load.
    const Case cases[] = {
        {"grey", fixtures::MakePng(grey), grey.width, grey.height, nullptr},
        {"rgb", fixtures::MakePng(rgb), rgb.width, rgb.height, nullptr},
        {"other size", fixtures::MakePng(grey), grey.width + 1, grey.height, "the mask must have the image's size"},
        {"zero side", zeroSide, zeroWide.width, zeroWide.height, "no pixels (0 x 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(FileName(c.name) + "_mask", c.fixture.file);
        std::vector<uint8> mask;
        std::string error;
        const bool ok = LoadMaskFile(file.path, c.width, c.height, mask, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        const fixtures::Image& expected = c.fixture.expected;
        ASSERT_EQ(mask.size(), (size_t)expected.width * expected.height);
        for (size_t i = 0; i < mask.size(); ++i) {
            const uint8* p = expected.pixels.data() + i * expected.channels;
            // The weights 77, 150 and 29 add up to 256, so the shift by 8 divides by their sum and
            // white stays 255. Samples 0, 40, 80 give (0 + 6000 + 2320) >> 8 = 32. The division
            // rounds down, and the comparison is exact, so a reader with other weights or rounding
            // fails here.
            const uint8 want = expected.channels == 1 ? p[0] : (uint8)((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
            ASSERT_EQ(mask[i], want) << i;
        }
    }
}

// What SavePng writes for an image of the given planes, read back.
TEST(ImageFile, SavedPngReadsBackAsItsFirstPlanes)
{
    struct Case {
        const char* name;
        int16 mode, colourPlanes, transparencyPlanes, otherMaskPlanes;
        // Planes expected after reading back, which can be fewer than were saved: masks beyond the
        // transparency plane are dropped, and CMYK comes back as three colour planes holding its
        // first three.
        int32 readColour, readAlpha;
    };
    const Case cases[] = {
        {"grey", plugInModeGrayScale, 1, 0, 0, 1, 0},
        {"grey alpha", plugInModeGrayScale, 1, 1, 0, 1, 1},
        {"rgb", plugInModeRGBColor, 3, 0, 0, 3, 0},
        {"rgba", plugInModeRGBColor, 3, 1, 0, 3, 1},
        {"rgb and a mask", plugInModeRGBColor, 3, 0, 1, 3, 0},
        {"rgba and two masks", plugInModeRGBColor, 3, 1, 2, 3, 1},
        {"cmyk", plugInModeCMYKColor, 4, 0, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd size with unequal sides, so swapped dimensions or rows assumed to be padded would
        // show up.
        HostImage image = HostImage::make(29, 17, c.mode, c.colourPlanes, c.transparencyPlanes, c.otherMaskPlanes);
        for (int32 y = 0; y < image.height; ++y)
            for (int32 x = 0; x < image.width; ++x)
                for (int32 p = 0; p < image.planes(); ++p)
                    image.at(x, y)[p] = fixtures::Pattern(x * 3, y * 7, p);
        TempFile file(FileName(c.name) + ".png");
        std::string error;
        ASSERT_TRUE(SavePng(file.path, image, error)) << error;
        HostImage read;
        ASSERT_TRUE(LoadImageFile(file.path, read, error)) << error;
        ASSERT_EQ(read.width, image.width);
        ASSERT_EQ(read.height, image.height);
        ASSERT_EQ(read.colourPlanes, c.readColour);
        ASSERT_EQ(read.transparencyPlanes, c.readAlpha);
        for (int32 y = 0; y < image.height; ++y)
            for (int32 x = 0; x < image.width; ++x) {
                for (int32 p = 0; p < c.readColour; ++p)
                    ASSERT_EQ(read.at(x, y)[p], image.at(x, y)[p]) << x << "," << y;
                if (c.readAlpha) {
                    // Alpha follows the colour planes on both sides, but the indexes are taken
                    // from each layout separately. For "rgba and two masks" both are 3, and planes
                    // 4 and 5 of the source are not looked for.
                    ASSERT_EQ(read.at(x, y)[c.readColour], image.at(x, y)[c.colourPlanes]) << x << "," << y;
                }
            }
    }
}

// The folder in the path is never created, so the failure comes from creating the file, before any
// row is written.
TEST(ImageFile, SavingIntoAMissingFolderFails)
{
    HostImage image = HostImage::make(4, 4, plugInModeRGBColor, 3);
    std::string error;
    const std::string path = TempPath("absent_folder\\out.png");
    EXPECT_FALSE(SavePng(path, image, error));
    EXPECT_EQ(error, path + ": cannot create the file");
}

// The largest result a filter run makes must go out and come back within
// the 32-bit host: rows are written one at a time, no whole-image copy.
TEST(ImageFile, LargeRgbResultIsWrittenAndRead)
{
    // 16384 x 16384 x 3 bytes is 768 MiB for one image.
    const int32 side = 16384;
    TempFile file("large.png");
    std::string error;
    {
        // The inner block frees this image before the file is read. Without it two buffers of 768
        // MiB would have to fit in a 32-bit address space together.
        HostImage image = HostImage::make(side, side, plugInModeRGBColor, 3);
        // Touches 17 rows, 0 to 16336, and one plane per pixel, which keeps the test quick while
        // reaching far into the buffer.
        for (int32 y = 0; y < side; y += 1021)
            for (int32 x = 0; x < side; ++x)
                image.at(x, y)[x % 3] = (uint8)(x ^ y);
        ASSERT_TRUE(SavePng(file.path, image, error)) << error;
    }
    HostImage read;
    ASSERT_TRUE(LoadImageFile(file.path, read, error)) << error;
    ASSERT_EQ(read.width, side);
    ASSERT_EQ(read.height, side);
    ASSERT_EQ(read.planes(), 3);
    // Visits the same rows as the writing loop. The step of 7 leaves remainder 1 when divided by
    // 3, so x % 3 still cycles through all three planes.
    for (int32 y = 0; y < side; y += 1021)
        for (int32 x = 0; x < side; x += 7)
            ASSERT_EQ(read.at(x, y)[x % 3], (uint8)(x ^ y)) << x << "," << y;
    // Row 1 was never filled, so it must come back as the zero the new image held.
    EXPECT_EQ(read.at(5, 1)[0], 0);
}

}  // namespace
