/*
 * Builds the shared table of decode cases and the measure its results are held to. Good files come
 * straight from the fixture writers; bad ones start as a good file and have a few bytes
 * overwritten, or their end cut off, so that one chosen thing is wrong. The overwriting relies on
 * fixed offsets in the headers the writers produce, so a change of layout there has to be followed
 * here. A test walks DecodeCases, calls each entry's make to get the file, decodes it, and then
 * either looks for the error text or passes the pixels to MeanError.
 */
#include "host/codecs/tests/Cases.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

namespace fixtures {
namespace {

// The PNG header's sides set to other values, its checksum kept right so
// that only the sides are wrong.
Fixture PngWithSides(uint32_t width, uint32_t height, int colourType)
{
    PngRecipe recipe;
    recipe.colourType = colourType;
    Fixture fixture = MakePng(recipe);
    Put32Big(fixture.file, 16, width);
    Put32Big(fixture.file, 20, height);
    // The header chunk's type starts at byte 12, after the 8-byte signature and the 4-byte length.
    // The checksum covers the 4 type bytes and 13 data bytes, 17 in all, and is stored right after
    // them at 12 + 17 = 29. It has to be computed after both sides are set; otherwise the reader
    // would complain of the checksum and never reach the sides.
    Put32Big(fixture.file, 29, (uint32_t)crc32(0, fixture.file.data() + 12, 17));
    return fixture;
}

// Works on its own copy and shortens only the file; the expected image still describes the whole
// picture. That lets a cut which loses nothing but padding be compared exactly. The size must not
// exceed the file's, since resize would then add zero bytes instead of cutting.
Fixture Cut(Fixture fixture, size_t size)
{
    fixture.file.resize(size);
    return fixture;
}

// The first place of a two-byte JPEG marker.
size_t FindMarker(const Bytes& file, uint8_t code)
{
    // This is a plain byte search that does not follow segment lengths, so it gives the first
    // matching pair wherever it stands. The bound i + 1 keeps the second byte of the pair inside
    // the file.
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xff && file[i + 1] == code)
            return i;
    abort();  // the fixtures' writer puts every marker asked for
}

// Rewrites the sides in the baseline frame header. After the marker come two length bytes and one
// precision byte, so the height is at +5 and +6 and the width at +7 and +8, high byte first. Each
// side has 16 bits, so values above 65535 lose their top. A progressive file carries marker 0xc2
// instead, and the search for 0xc0 would abort, so the default recipe has to stay baseline.
Fixture JpegWithSides(uint32_t width, uint32_t height)
{
    Fixture fixture = MakeJpeg(JpegRecipe());
    const size_t frame = FindMarker(fixture.file, 0xc0);
    fixture.file[frame + 5] = (uint8_t)(height >> 8);
    fixture.file[frame + 6] = (uint8_t)height;
    fixture.file[frame + 7] = (uint8_t)(width >> 8);
    fixture.file[frame + 8] = (uint8_t)width;
    return fixture;
}

// A Huffman table whose code counts add up to more codes than it carries.
Fixture JpegWithBadHuffmanTable()
{
    Fixture fixture = MakeJpeg(JpegRecipe());
    const size_t table = FindMarker(fixture.file, 0xc4);
    // The 16 counts, one for each code length, follow the marker, the two length bytes and the
    // table's class and number, hence + 5. Setting all of them to 255 declares 16 * 255 = 4080
    // codes, far above the 256 a table may have.
    for (size_t i = table + 5; i < table + 5 + 16; ++i)
        fixture.file[i] = 0xff;
    return fixture;
}

// A marker where the entropy-coded data should go on: the rows after it
// are lost, the rest of the file is read.
Fixture JpegWithDamagedScan()
{
    Fixture fixture = MakeJpeg(JpegRecipe());
    const size_t scan = FindMarker(fixture.file, 0xda);
    // Halfway between the scan marker and the end of the file lies inside the entropy-coded data,
    // well past the scan header, so the headers still read and only the pixels suffer. The case
    // therefore expects a warning and compares the layout alone.
    const size_t middle = scan + (fixture.file.size() - scan) / 2;
    fixture.file[middle] = 0xff;
    fixture.file[middle + 1] = 0xd0;  // a restart marker the file never set up
    return fixture;
}

// A BMP header alone (no palette, no pixels) declaring the given sides.
Fixture BmpHeaderOnly(int32_t width, int32_t height, size_t fileSize)
{
    BmpRecipe recipe;
    Fixture fixture = MakeBmp(recipe);
    // The cut keeps the header fields, including the offset at which the pixels start. With 120
    // bytes and 14 + 40 bytes of headers, 66 bytes are left for pixels, which is the number the
    // error message is expected to name.
    fixture.file.resize(fileSize);
    Put32Little(fixture.file, 18, (uint32_t)width);
    Put32Little(fixture.file, 22, (uint32_t)height);
    return fixture;
}

// The offset counts from the start of the file: 10 is where the pixels start, 14 the header size,
// 18 the width, 22 the height and 30 the compression. Four bytes are always written, so a two-byte
// field such as the bit count at 28 would take its neighbour with it. A height of 0x80000000 is
// the most negative 32-bit number, which has no positive counterpart in 32 bits.
Fixture BmpWithField(BmpRecipe recipe, size_t at, uint32_t value)
{
    Fixture fixture = MakeBmp(recipe);
    Put32Little(fixture.file, at, value);
    return fixture;
}

// The short forms from here on set only what the table varies and leave the other fields at the
// recipe's own defaults, so the expected messages that name a side depend on those defaults too.
PngRecipe Png(int colourType, int bitDepth, bool interlaced = false, bool transparent = false)
{
    PngRecipe recipe;
    recipe.colourType = colourType;
    recipe.bitDepth = bitDepth;
    recipe.interlaced = interlaced;
    recipe.transparentEntries = transparent;
    return recipe;
}

JpegRecipe Jpeg(int components, bool progressive = false)
{
    JpegRecipe recipe;
    recipe.components = components;
    recipe.progressive = progressive;
    return recipe;
}

GifRecipe Gif(int colourBits, bool interlaced = false, bool localTable = false, int32_t inset = 0,
              int transparentIndex = -1)
{
    GifRecipe recipe;
    recipe.colourBits = colourBits;
    recipe.interlaced = interlaced;
    recipe.localTable = localTable;
    recipe.frameInset = inset;
    recipe.transparentIndex = transparentIndex;
    return recipe;
}

// The default width of 13 makes a 24-bit row 39 bytes plus one of padding. The case that drops the
// file's last byte relies on this: it loses padding and no pixel, and must still read exactly.
BmpRecipe Bmp(int bitCount, bool topDown = false, bool alphaMask = false, bool runLength = false, int32_t width = 13)
{
    BmpRecipe recipe;
    recipe.bitCount = bitCount;
    recipe.topDown = topDown;
    recipe.alphaMask = alphaMask;
    recipe.runLength = runLength;
    recipe.width = width;
    return recipe;
}

}  // namespace

// The table is built once, on the first call, and lives until the program ends, so the reference
// stays valid. It stores functions, not files: each call of make builds a fresh fixture, and a
// test that changes one does not disturb another.
const std::vector<DecodeCase>& DecodeCases()
{
    // Some numbers are picked to reach one check and not an earlier one. 30000 x 30000 passes the
    // limit on the sides, yet at four channels needs 3600000000 bytes, so it is the size that
    // fails. 18000 x 18000 at three bytes a pixel gives the 972000000 in the message. The GIF cut
    // at 100 bytes is past its 13-byte header but inside the 768-byte table. The GIF width bytes
    // 0x50, 0xC3 are low byte first, so 0xC350, or 50000.
    static const std::vector<DecodeCase> cases = {
        {"png grey", [] { return MakePng(Png(0, 8)); }, nullptr, nullptr, Samples::exact},
        {"png grey 1-bit", [] { return MakePng(Png(0, 1)); }, nullptr, nullptr, Samples::exact},
        {"png grey 2-bit", [] { return MakePng(Png(0, 2)); }, nullptr, nullptr, Samples::exact},
        {"png grey 4-bit", [] { return MakePng(Png(0, 4)); }, nullptr, nullptr, Samples::exact},
        {"png grey alpha", [] { return MakePng(Png(4, 8)); }, nullptr, nullptr, Samples::exact},
        {"png rgb", [] { return MakePng(Png(2, 8)); }, nullptr, nullptr, Samples::exact},
        {"png rgba", [] { return MakePng(Png(6, 8)); }, nullptr, nullptr, Samples::exact},
        {"png rgb interlaced", [] { return MakePng(Png(2, 8, true)); }, nullptr, nullptr, Samples::exact},
        {"png palette", [] { return MakePng(Png(3, 8)); }, nullptr, nullptr, Samples::exact},
        {"png palette 1-bit", [] { return MakePng(Png(3, 1)); }, nullptr, nullptr, Samples::exact},
        {"png palette 4-bit transparent", [] { return MakePng(Png(3, 4, false, true)); }, nullptr, nullptr, Samples::exact},
        {"png grey 16-bit", [] { return MakePng(Png(0, 16)); }, nullptr, "16-bit", Samples::exact},
        {"png rgb 16-bit", [] { return MakePng(Png(2, 16)); }, nullptr, "16-bit", Samples::exact},
        {"png rgba 16-bit interlaced", [] { return MakePng(Png(6, 16, true)); }, nullptr, "16-bit", Samples::exact},
        {"png one pixel", [] { PngRecipe recipe; recipe.width = recipe.height = 1; return MakePng(recipe); }, nullptr, nullptr, Samples::exact},
        {"png zero width", [] { return PngWithSides(0, 12, 2); }, "no pixels (0 x 12)", nullptr, Samples::exact},
        {"png zero height", [] { return PngWithSides(16, 0, 2); }, "no pixels (16 x 0)", nullptr, Samples::exact},
        {"png too wide", [] { return PngWithSides(40000, 12, 2); }, "larger than 30000", nullptr, Samples::exact},
        {"png too many bytes", [] { return PngWithSides(30000, 30000, 6); }, "does not fit", nullptr, Samples::exact},
        {"png signature only", [] { return Cut(MakePng(Png(2, 8)), 8); }, "PNG: the file ends early", nullptr, Samples::exact},
        {"png cut in the pixels", [] { Fixture f = MakePng(Png(2, 8)); return Cut(f, f.file.size() - 40); },
         "PNG: the file ends early", nullptr, Samples::exact},
        {"png damaged pixel checksum",
         [] {
             Fixture fixture = MakePng(Png(2, 8));
             // The closing chunk takes 12 bytes and the checksum before it 4, so it begins 16
             // bytes from the end. An exclusive or with a nonzero value changes the byte whatever
             // it was.
             fixture.file[fixture.file.size() - 16] ^= 0x55;  // the last data chunk's checksum
             return fixture;
         },
         "CRC error", nullptr, Samples::exact},
        {"jpeg grey", [] { return MakeJpeg(Jpeg(1)); }, nullptr, nullptr, Samples::approximate},
        {"jpeg rgb", [] { return MakeJpeg(Jpeg(3)); }, nullptr, nullptr, Samples::approximate},
        {"jpeg rgb progressive", [] { return MakeJpeg(Jpeg(3, true)); }, nullptr, nullptr, Samples::approximate},
        {"jpeg cmyk", [] { return MakeJpeg(Jpeg(4)); }, nullptr, nullptr, Samples::approximate},
        {"jpeg damaged in the pixels", JpegWithDamagedScan, nullptr, "Corrupt JPEG data", Samples::layout},
        {"jpeg zero height", [] { return JpegWithSides(32, 0); }, "JPEG: Empty JPEG image", nullptr, Samples::exact},
        {"jpeg too large", [] { return JpegWithSides(65000, 65000); }, "larger than 30000", nullptr, Samples::exact},
        {"jpeg bad huffman table", JpegWithBadHuffmanTable, "JPEG: Bogus Huffman table", nullptr, Samples::exact},
        {"jpeg cut in the header", [] { return Cut(MakeJpeg(Jpeg(3)), 20); }, "JPEG: the file ends early", nullptr, Samples::exact},
        {"jpeg cut in the pixels", [] { Fixture f = MakeJpeg(Jpeg(3)); return Cut(f, f.file.size() - 100); },
         "JPEG: the file ends early", nullptr, Samples::exact},
        {"jpeg progressive cut in the pixels", [] { Fixture f = MakeJpeg(Jpeg(3, true)); return Cut(f, f.file.size() - 100); },
         "JPEG: the file ends early", nullptr, Samples::exact},
        {"bmp 24-bit", [] { return MakeBmp(Bmp(24)); }, nullptr, nullptr, Samples::exact},
        {"bmp 24-bit top-down", [] { return MakeBmp(Bmp(24, true)); }, nullptr, nullptr, Samples::exact},
        {"bmp 24-bit one column", [] { return MakeBmp(Bmp(24, false, false, false, 1)); }, nullptr, nullptr, Samples::exact},
        {"bmp 24-bit last row unpadded", [] { Fixture f = MakeBmp(Bmp(24)); return Cut(f, f.file.size() - 1); },
         nullptr, nullptr, Samples::exact},
        {"bmp 32-bit", [] { return MakeBmp(Bmp(32)); }, nullptr, nullptr, Samples::exact},
        {"bmp 32-bit alpha", [] { return MakeBmp(Bmp(32, false, true)); }, nullptr, nullptr, Samples::exact},
        {"bmp 16-bit", [] { return MakeBmp(Bmp(16)); }, nullptr, nullptr, Samples::exact},
        {"bmp 8-bit", [] { return MakeBmp(Bmp(8)); }, nullptr, nullptr, Samples::exact},
        {"bmp 8-bit top-down", [] { return MakeBmp(Bmp(8, true)); }, nullptr, nullptr, Samples::exact},
        {"bmp 4-bit", [] { return MakeBmp(Bmp(4)); }, nullptr, nullptr, Samples::exact},
        {"bmp 1-bit", [] { return MakeBmp(Bmp(1)); }, nullptr, nullptr, Samples::exact},
        {"bmp 8-bit run-length", [] { return MakeBmp(Bmp(8, false, false, true)); }, nullptr, nullptr, Samples::exact},
        {"bmp 4-bit run-length", [] { return MakeBmp(Bmp(4, false, false, true)); }, nullptr, nullptr, Samples::exact},
        {"bmp 4-bit run-length even width", [] { return MakeBmp(Bmp(4, false, false, true, 12)); }, nullptr, nullptr,
         Samples::exact},
        {"bmp zero width", [] { return BmpWithField(Bmp(24), 18, 0); }, "no pixels (0 x 7)", nullptr, Samples::exact},
        {"bmp zero height", [] { return BmpWithField(Bmp(24), 22, 0); }, "no pixels (13 x 0)", nullptr, Samples::exact},
        {"bmp tall in 120 bytes", [] { return BmpHeaderOnly(5, 11993091, 120); }, "larger than 30000", nullptr, Samples::exact},
        {"bmp large in 120 bytes", [] { return BmpHeaderOnly(18000, 18000, 120); },
         "declares 18000 x 18000 pixels, 972000000 bytes, but the file holds 66", nullptr, Samples::exact},
        {"bmp most negative height", [] { return BmpWithField(Bmp(24), 22, 0x80000000u); }, "larger than 30000",
         nullptr, Samples::exact},
        {"bmp cut in the header", [] { return Cut(MakeBmp(Bmp(24)), 30); }, "BMP: the file ends inside the header",
         nullptr, Samples::exact},
        {"bmp cut in the pixels", [] { Fixture f = MakeBmp(Bmp(24)); return Cut(f, f.file.size() - 50); },
         "but the file holds", nullptr, Samples::exact},
        {"bmp run-length cut", [] { Fixture f = MakeBmp(Bmp(8, false, false, true)); return Cut(f, f.file.size() - 9); },
         "BMP: the run-length data ends early", nullptr, Samples::exact},
        {"bmp unknown header", [] { return BmpWithField(Bmp(24), 14, 77); }, "unknown header size 77", nullptr, Samples::exact},
        {"bmp embedded jpeg", [] { return BmpWithField(Bmp(24), 30, 4); }, "compression 4 are not supported", nullptr,
         Samples::exact},
        {"bmp pixels inside the header", [] { return BmpWithField(Bmp(24), 10, 20); }, "start inside the header",
         nullptr, Samples::exact},
        {"gif 256 colours", [] { return MakeGif(GifRecipe()); }, nullptr, nullptr, Samples::exact},
        {"gif 2 colours", [] { return MakeGif(Gif(1)); }, nullptr, nullptr, Samples::exact},
        {"gif 8 colours interlaced", [] { return MakeGif(Gif(3, true)); }, nullptr, nullptr, Samples::exact},
        {"gif local table", [] { return MakeGif(Gif(4, false, true)); }, nullptr, nullptr, Samples::exact},
        {"gif frame inside the screen", [] { return MakeGif(Gif(5, true, false, 2)); }, nullptr, nullptr,
         Samples::exact},
        {"gif transparent index", [] { return MakeGif(Gif(4, false, false, 1, 6)); }, nullptr, nullptr, Samples::exact},
        {"gif tall and interlaced", [] { GifRecipe r = Gif(6, true); r.height = 37; return MakeGif(r); }, nullptr,
         nullptr, Samples::exact},
        {"gif cut in the pixels", [] { Fixture f = MakeGif(GifRecipe()); return Cut(f, f.file.size() - 30); }, nullptr,
         "the image data ends early at row", Samples::layout},
        {"gif cut in the header", [] { return Cut(MakeGif(GifRecipe()), 10); }, "GIF: the file ends inside the header",
         nullptr, Samples::exact},
        {"gif cut in the colour table", [] { return Cut(MakeGif(GifRecipe()), 100); },
         "GIF: the file ends inside the colour table", nullptr, Samples::exact},
        {"gif version 88a", [] { Fixture f = MakeGif(GifRecipe()); f.file[4] = '8'; return f; }, "version 88a",
         nullptr, Samples::exact},
        {"gif no image",
         [] {
             Fixture f = MakeGif(Gif(1));
             f.file.resize(13 + 6);   // header and the two-colour table
             // The trailer byte now follows the colour table directly, so the file ends properly
             // without an image block; without it the file would merely be cut short.
             f.file.push_back(0x3B);
             return f;
         },
         "GIF: the file holds no image", nullptr, Samples::exact},
        {"gif zero-width screen", [] { Fixture f = MakeGif(GifRecipe()); f.file[6] = f.file[7] = 0; return f; },
         "no pixels (0 x 9)", nullptr, Samples::exact},
        {"gif too wide", [] { Fixture f = MakeGif(GifRecipe()); f.file[6] = 0x50; f.file[7] = 0xC3; return f; },
         "larger than 30000", nullptr, Samples::exact},
        {"empty file", [] { return Fixture(); }, "the file is empty", nullptr, Samples::exact},
        {"text file",
         [] {
             Fixture fixture;
             const char text[] = "not an image at all";
             // The terminating zero is left out, so the file is the 19 characters alone.
             fixture.file.assign(text, text + sizeof text - 1);
             return fixture;
         },
         "not a PNG, JPEG, BMP or GIF file", nullptr, Samples::exact},
    };
    return cases;
}

double MeanError(const Image& expected, int32_t width, int32_t height, int32_t channels, const uint8_t* pixels)
{
    // This has to come before the loop, which runs over the expected image's samples and reads the
    // same index from pixels: with a smaller decoded image it would read past the end. Callers
    // must test for -1 before comparing with an upper limit, as -1 would pass.
    if (expected.width != width || expected.height != height || expected.channels != channels)
        return -1;
    double sum = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i)
        sum += abs((int)expected.pixels[i] - (int)pixels[i]);
    // An empty expected image gives 0 here, where the division would be 0 by 0. Otherwise samples
    // 10, 20 against 13, 20 give 3 / 2 = 1.5.
    return expected.pixels.empty() ? 0 : sum / (double)expected.pixels.size();
}

}  // namespace fixtures
