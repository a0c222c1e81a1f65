// Writes the image reader's seed corpus into a folder: one small file of
// each kind the reader knows, made by the test fixtures' writers.
//   codecs_fuzz_seeds <folder>

#include <stdio.h>
#include <sys/stat.h>
#include <string>

#include "host/codecs/tests/Fixtures.h"

// Returns 2 for a wrong argument count, 1 at the first file that cannot be written and 0 once the
// whole table is on disk. Files written before a failure stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: codecs_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The result is not looked at, because a folder that already exists is fine. If the folder
    // could not be made, the first WriteFile below fails and names the path.
    mkdir(folder.c_str(), 0755);
    struct Seed {
        const char* name;
        fixtures::Fixture fixture;
    };
    // At 9 x 7 all seven Adam7 passes hold pixels, and a 2-bit row takes 18 bits, so its third
    // byte is only partly used.
    auto png = [](int colourType, int bitDepth, bool interlaced, bool transparent) {
        fixtures::PngRecipe recipe;
        recipe.width = 9;
        recipe.height = 7;
        recipe.colourType = colourType;
        recipe.bitDepth = bitDepth;
        recipe.interlaced = interlaced;
        recipe.transparentEntries = transparent;
        return fixtures::MakePng(recipe);
    };
    // Neither side is a multiple of 8, so the last blocks across and down are only partly covered
    // by the image.
    auto jpeg = [](int components, bool progressive) {
        fixtures::JpegRecipe recipe;
        recipe.width = 17;
        recipe.height = 9;
        recipe.components = components;
        recipe.progressive = progressive;
        recipe.quality = 75;
        return fixtures::MakeJpeg(recipe);
    };
    auto bmp = [](int bitCount, bool topDown, bool alphaMask, bool runLength) {
        fixtures::BmpRecipe recipe;
        recipe.width = 7;
        recipe.height = 5;
        recipe.bitCount = bitCount;
        recipe.topDown = topDown;
        recipe.alphaMask = alphaMask;
        recipe.runLength = runLength;
        return fixtures::MakeBmp(recipe);
    };
    // The inset of 1 puts a 7 x 5 frame inside the 9 x 7 screen, leaving a ring of background. A
    // transparentIndex of -1 asks for no transparency.
    auto gif = [](int colourBits, bool interlaced, bool localTable, int transparentIndex) {
        fixtures::GifRecipe recipe;
        recipe.width = 9;
        recipe.height = 7;
        recipe.colourBits = colourBits;
        recipe.interlaced = interlaced;
        recipe.localTable = localTable;
        recipe.frameInset = 1;
        recipe.transparentIndex = transparentIndex;
        return fixtures::MakeGif(recipe);
    };
    // Building the array runs the writers, so every seed is in memory before the first file is
    // opened.
    const Seed seeds[] = {
        {"grey.png", png(0, 8, false, false)},
        {"grey2.png", png(0, 2, false, false)},
        {"greyalpha16.png", png(4, 16, false, false)},
        {"rgb-interlaced.png", png(2, 8, true, false)},
        {"rgba.png", png(6, 8, false, false)},
        {"palette-transparent.png", png(3, 4, false, true)},
        {"grey.jpg", jpeg(1, false)},
        {"rgb.jpg", jpeg(3, false)},
        {"rgb-progressive.jpg", jpeg(3, true)},
        {"cmyk.jpg", jpeg(4, false)},
        {"rgb24.bmp", bmp(24, false, false, false)},
        {"rgb24-topdown.bmp", bmp(24, true, false, false)},
        {"rgba32.bmp", bmp(32, false, true, false)},
        {"rgb16.bmp", bmp(16, false, false, false)},
        {"palette4.bmp", bmp(4, false, false, false)},
        {"palette1.bmp", bmp(1, false, false, false)},
        {"runlength8.bmp", bmp(8, false, false, true)},
        {"runlength4.bmp", bmp(4, false, false, true)},
        {"palette8.gif", gif(8, false, false, -1)},
        {"interlaced2.gif", gif(1, true, false, -1)},
        {"local-transparent.gif", gif(4, false, true, 3)},
    };
    for (const Seed& seed : seeds)
        if (!fixtures::WriteFile(folder + "/" + seed.name, seed.fixture.file)) {
            fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), seed.name);
            return 1;
        }
    return 0;
}
