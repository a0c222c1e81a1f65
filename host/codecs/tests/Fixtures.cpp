/*
 * Makes small image files in memory, each together with the pixels a correct reader must give for
 * it. The four Make functions fill the expected image and the stored samples in the same loops, so
 * the two cannot drift apart, and then write the file. PNG and JPEG go through libpng and libjpeg;
 * BMP and GIF are put together byte by byte, which allows forms chosen exactly, such as run-length
 * rows or a local colour table. The indexed formats take their colours from PaletteColour both for
 * the table in the file and for the expected pixels.
 */
#include "host/codecs/tests/Fixtures.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>
#include <jpeglib.h>

namespace fixtures {
namespace {

struct PaletteEntry {
    uint8_t red, green, blue;
};

// The casts wrap at 256, so any index is allowed: 16 gives red 0, green 255 and blue 592 - 512 =
// 80. As 37 is odd, blue differs for each of 256 successive indices, so a wrong index shows as a
// wrong colour.
PaletteEntry PaletteColour(int i) { return {(uint8_t)(i * 16), (uint8_t)(255 - i * 16), (uint8_t)(i * 37)}; }

Image MakeImage(int32_t width, int32_t height, int32_t channels)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign((size_t)width * height * channels, 0);
    return image;
}

// libpng calls this for each piece of output. The pointer it hands back is the one given to
// png_set_write_fn, the fixture's file, which has to outlive the writing.
void PNGCBAPI AppendBytes(png_structp png, png_bytep data, size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but the function must be given: with a null one libpng falls back to
// its own, which treats the pointer as a FILE.
void PNGCBAPI NoFlush(png_structp) {}

void Put16Little(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = (uint8_t)value;
    bytes[at + 1] = (uint8_t)(value >> 8);
}

}  // namespace

// Overwrites four bytes in place, low byte first, so 13 becomes 0d 00 00 00. The vector is not
// grown; at + 4 must lie within it.
void Put32Little(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (uint8_t)(value >> (8 * i));
}

// The same in high byte first order, as PNG keeps its numbers: 40000 becomes 00 00 9c 40.
void Put32Big(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (uint8_t)(value >> (24 - 8 * i));
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only then.
    return fclose(file) == 0 && ok;
}

Fixture MakePng(const PngRecipe& recipe)
{
    const int32_t width = recipe.width, height = recipe.height;
    const int depth = recipe.bitDepth;
    const bool palette = recipe.colourType == PNG_COLOR_TYPE_PALETTE;
    const int storedChannels = recipe.colourType == 0 || palette ? 1 : recipe.colourType == 4 ? 2 : recipe.colourType == 2 ? 3 : 4;
    // A palette has at most 16 entries, even at 8 bits, which fits the two arrays of 16 below and
    // keeps the alpha 255 - 15 * 15 = 30 from going under zero.
    const int entries = palette ? (depth < 4 ? 1 << depth : 16) : 0;
    const int outChannels = palette ? (recipe.transparentEntries ? 4 : 3) : storedChannels;

    Fixture fixture;
    fixture.expected = MakeImage(width, height, outChannels);
    // Stored rows at the file's depth, big-endian as PNG keeps them.
    const size_t rowBytes = ((size_t)width * storedChannels * depth + 7) / 8;
    std::vector<Bytes> rows((size_t)height, Bytes(rowBytes, 0));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = fixture.expected.pixels.data() + (size_t)y * width * outChannels;
        for (int32_t x = 0; x < width; ++x, out += outChannels) {
            if (palette || depth < 8) {
                const int levels = palette ? entries : 1 << depth;
                const int value = (x + 2 * y) % levels;
                const size_t bit = (size_t)x * depth;
                // Pixels fill a byte from its high bits down. At depth 2 the pixel x = 1 begins at
                // bit 2 and is shifted by 8 - 2 - 2 = 4. The rows start out zero, so or-ing is
                // enough.
                rows[y][bit / 8] |= (uint8_t)(value << (8 - depth - bit % 8));
                if (palette) {
                    PaletteEntry colour = PaletteColour(value);
                    out[0] = colour.red;
                    out[1] = colour.green;
                    out[2] = colour.blue;
                    if (recipe.transparentEntries)
                        out[3] = (uint8_t)(255 - value * 15);
                } else {
                    // Spreads the grey levels over 0 to 255: at depth 2 the value 2 becomes 2 *
                    // 255 / 3 = 170. The division is exact for depths 1, 2 and 4.
                    out[0] = (uint8_t)(value * 255 / (levels - 1));
                }
                continue;
            }
            for (int c = 0; c < storedChannels; ++c) {
                const uint8_t sample = Pattern(x, y, c);
                out[c] = sample;
                if (depth == 8) {
                    rows[y][(size_t)x * storedChannels + c] = sample;
                } else {
                    // Low bytes that round away when the sample is cut to 8 bits.
                    const uint32_t wide = sample * 257u + (uint32_t)(x * 7 % 100);
                    // Sample 200 at x = 13 is stored as 200 * 257 + 91 = 51491, whose high byte is
                    // 201. Only a reader that divides by 257 and rounds gets the expected 200; one
                    // that drops the low byte is off by one.
                    rows[y][((size_t)x * storedChannels + c) * 2] = (uint8_t)(wide >> 8);
                    rows[y][((size_t)x * storedChannels + c) * 2 + 1] = (uint8_t)wide;
                }
            }
        }
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the calls that
    // follow.
    if (setjmp(png_jmpbuf(png)))
        abort();  // the fixtures' own layouts are all valid
    png_set_write_fn(png, &fixture.file, AppendBytes, NoFlush);
    png_set_IHDR(png, info, width, height, depth, recipe.colourType,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[16];
    png_byte alphas[16];
    if (palette) {
        for (int i = 0; i < entries; ++i) {
            PaletteEntry colour = PaletteColour(i);
            colours[i] = png_color{colour.red, colour.green, colour.blue};
            alphas[i] = (png_byte)(255 - i * 15);
        }
        png_set_PLTE(png, info, colours, entries);
        if (recipe.transparentEntries)
            png_set_tRNS(png, info, alphas, entries, nullptr);
    }
    // libpng is given pointers and not copies, so rows and pointers both have to live until
    // png_write_png returns.
    std::vector<png_bytep> pointers((size_t)height);
    for (int32_t y = 0; y < height; ++y)
        pointers[y] = rows[y].data();
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return fixture;
}

Fixture MakeJpeg(const JpegRecipe& recipe)
{
    const int32_t width = recipe.width, height = recipe.height;
    const int components = recipe.components;
    Fixture fixture;
    // Four components are expected back as three channels, because the reader turns CMYK into RGB.
    fixture.expected = MakeImage(width, height, components == 1 ? 1 : 3);
    Bytes stored((size_t)width * height * components);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* in = stored.data() + ((size_t)y * width + x) * components;
            uint8_t* out = fixture.expected.pixels.data() + ((size_t)y * width + x) * fixture.expected.channels;
            if (components != 4) {
                for (int c = 0; c < components; ++c)
                    in[c] = out[c] = Pattern(x, y, c);
                continue;
            }
            // Inverted ink: 255 is none, and the colour is ink times black.
            const uint8_t black = (uint8_t)(255 - (x + y) % 64);
            for (int c = 0; c < 3; ++c) {
                in[c] = Pattern(x, y, c);
                // Adding 127 rounds to the nearest: ink 100 with black 200 gives (20000 + 127) /
                // 255 = 78. Black stays between 192 and 255, so the colours remain well apart from
                // zero ink.
                out[c] = (uint8_t)((in[c] * black + 127) / 255);
            }
            in[3] = black;
        }

    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // The null pointer and zero size make libjpeg allocate the output itself. The buffer then
    // belongs to this function and is released with free after the copy.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = components;
    // The colour space must be set before jpeg_set_defaults, which chooses the stored form from
    // it; quality and progression come after, as the defaults would overwrite them.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, recipe.quality, TRUE);
    if (recipe.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = stored.data() + (size_t)info.next_scanline * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer and size are final only after jpeg_finish_compress, and destroying the compressor
    // does not release the buffer.
    fixture.file.assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return fixture;
}

Fixture MakeBmp(const BmpRecipe& recipe)
{
    const int32_t width = recipe.width, height = recipe.height;
    const int bits = recipe.bitCount;
    const bool masked = bits == 16 || (bits == 32 && recipe.alphaMask);
    const uint32_t headerSize = recipe.alphaMask ? 124 : 40;
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    // The 124-byte header has room for the masks; the 40-byte one does not, so three masks of 4
    // bytes follow it and push the pixels back. A 16-bit file therefore has its pixels at 14 + 40
    // + 12 = 66, a 4-bit one at 14 + 40 + 16 * 4 = 118.
    const uint32_t masksAfterHeader = masked && headerSize == 40 ? 12 : 0;
    const uint32_t dataOffset = 14 + headerSize + masksAfterHeader + entries * 4;
    const int outChannels = recipe.alphaMask ? 4 : 3;

    Fixture fixture;
    fixture.expected = MakeImage(width, height, outChannels);
    // Stored rows, top row first here; written in the file's order below.
    const size_t stride = ((size_t)width * bits + 31) / 32 * 4;
    // Each row is padded to a multiple of four bytes: 13 pixels at 24 bits are 312 bits, and (312
    // + 31) / 32 * 4 gives 40. The padding stays zero.
    std::vector<Bytes> rows((size_t)height, Bytes(stride, 0));
    std::vector<Bytes> indices((size_t)height, Bytes((size_t)width, 0));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = fixture.expected.pixels.data() + (size_t)y * width * outChannels;
        Bytes& row = rows[y];
        for (int32_t x = 0; x < width; ++x, out += outChannels) {
            if (bits <= 8) {
                // Run-length files change index only every third pixel, so that there are runs to
                // encode; the others change at each pixel.
                const uint32_t index = recipe.runLength ? (uint32_t)(x / 3 + y) % entries : (uint32_t)(x + 2 * y) % entries;
                indices[y][x] = (uint8_t)index;
                const size_t bit = (size_t)x * bits;
                row[bit / 8] |= (uint8_t)(index << (8 - bits - bit % 8));
                PaletteEntry colour = PaletteColour((int)index);
                out[0] = colour.red;
                out[1] = colour.green;
                out[2] = colour.blue;
            } else if (bits == 16) {
                const uint32_t red = Pattern(x, y, 0) >> 3, green = Pattern(x, y, 1) >> 2, blue = Pattern(x, y, 2) >> 3;
                Put16Little(row, (size_t)x * 2, red << 11 | green << 5 | blue);
                // The expected value is spread from the 5 or 6 bits kept, not taken from the
                // pattern, since the lost bits cannot come back. Half the divisor is added to
                // round: 16 gives (4080 + 15) / 31 = 132.
                out[0] = (uint8_t)((red * 255 + 15) / 31);
                out[1] = (uint8_t)((green * 255 + 31) / 63);
                out[2] = (uint8_t)((blue * 255 + 15) / 31);
            } else {
                const size_t at = (size_t)x * (bits / 8);
                for (int c = 0; c < 3; ++c)
                    row[at + 2 - c] = out[c] = Pattern(x, y, c);
                // Without an alpha mask the fourth byte is filled with a nonzero value, and the
                // expected image has no place for it: the reader must pass over it.
                if (bits == 32)
                    row[at + 3] = recipe.alphaMask ? (out[3] = Pattern(x, y, 3)) : 0x5a;
            }
        }
    }

    Bytes pixels;
    if (recipe.runLength) {
        // Even rows as runs, odd rows as literal stretches; bottom row first.
        for (int32_t i = 0; i < height; ++i) {
            const Bytes& row = indices[height - 1 - i];
            // A literal stretch is a zero byte and a pixel count. Counts 0, 1 and 2 are taken by
            // the end of line, end of image and move codes, and the count is one byte, hence 3 to
            // 255; other widths are written as runs.
            if (i % 2 == 1 && width >= 3 && width <= 255) {
                pixels.push_back(0);
                pixels.push_back((uint8_t)width);
                Bytes literal;
                for (int32_t x = 0; x < width; ++x)
                    if (bits == 8)
                        literal.push_back(row[x]);
                    else if (x % 2 == 0)
                        literal.push_back((uint8_t)(row[x] << 4));
                    else
                        literal.back() |= row[x];
                // Literal stretches are padded to an even number of bytes. At 4 bits 13 pixels
                // take 7 bytes and one zero, while the count before them stays 13.
                if (literal.size() % 2)
                    literal.push_back(0);
                pixels.insert(pixels.end(), literal.begin(), literal.end());
            } else {
                for (int32_t x = 0; x < width;) {
                    int32_t run = 1;
                    while (x + run < width && run < 255 && row[x + run] == row[x])
                        ++run;
                    pixels.push_back((uint8_t)run);
                    // At 4 bits a run alternates between the two halves of this byte, so both hold
                    // the same index: 5 becomes 0x55.
                    pixels.push_back(bits == 8 ? row[x] : (uint8_t)(row[x] << 4 | row[x]));
                    x += run;
                }
            }
            // Zero, zero ends a row, the last one included; zero, one after the loop ends the
            // image.
            pixels.push_back(0);
            pixels.push_back(0);
        }
        pixels.push_back(0);
        pixels.push_back(1);
    } else {
        for (int32_t i = 0; i < height; ++i) {
            const Bytes& row = rows[recipe.topDown ? i : height - 1 - i];
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }

    Bytes& file = fixture.file;
    // Starting from zeros leaves the header fields not set below, and the fourth byte of each
    // palette entry, at zero. The pixels are appended last, so they begin exactly at dataOffset.
    file.assign(dataOffset, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32Little(file, 2, (uint32_t)(dataOffset + pixels.size()));
    Put32Little(file, 10, dataOffset);
    Put32Little(file, 14, headerSize);
    Put32Little(file, 18, (uint32_t)width);
    // A negative height tells the reader that the top row comes first, and has to agree with the
    // row order chosen above.
    Put32Little(file, 22, (uint32_t)(recipe.topDown ? -height : height));
    Put16Little(file, 26, 1);
    Put16Little(file, 28, (uint32_t)bits);
    Put32Little(file, 30, recipe.runLength ? (bits == 8 ? 1 : 2) : masked ? 3 : 0);
    Put32Little(file, 34, (uint32_t)pixels.size());
    Put32Little(file, 46, entries);
    if (masked) {
        const uint32_t masks[4] = {bits == 16 ? 0xf800u : 0x00ff0000u, bits == 16 ? 0x07e0u : 0x0000ff00u,
                                   bits == 16 ? 0x001fu : 0x000000ffu, recipe.alphaMask ? 0xff000000u : 0};
        // Offset 54 serves both headers: it is just past the 40-byte one and inside the 124-byte
        // one. The short form has room for three masks only; a fourth would land on the pixels or
        // the palette.
        for (int i = 0; i < (headerSize == 40 ? 3 : 4); ++i)
            Put32Little(file, 54 + 4 * i, masks[i]);
    }
    for (uint32_t i = 0; i < entries; ++i) {
        PaletteEntry colour = PaletteColour((int)i);
        const size_t at = 14 + headerSize + masksAfterHeader + 4 * i;
        file[at] = colour.blue;
        file[at + 1] = colour.green;
        file[at + 2] = colour.red;
    }
    file.insert(file.end(), pixels.begin(), pixels.end());
    return fixture;
}

Fixture MakeGif(const GifRecipe& recipe)
{
    const int colours = 1 << recipe.colourBits;
    // GIF does not allow a code size under 2, so a two-colour image is coded as if it had four.
    const int minimumBits = recipe.colourBits < 2 ? 2 : recipe.colourBits;
    const int background = colours - 1;
    // The local table, when there is one, is the global one shifted by three.
    auto colourOf = [&](int index, bool local) { return PaletteColour(local ? index + 3 : index); };
    const int32_t inset = recipe.frameInset;
    const int32_t frameWidth = recipe.width - 2 * inset, frameHeight = recipe.height - 2 * inset;
    auto indexAt = [&](int32_t x, int32_t y) { return (x * 3 + y * 5) % colours; };

    Fixture fixture;
    const bool alpha = recipe.transparentIndex >= 0;
    fixture.expected = MakeImage(recipe.width, recipe.height, alpha ? 4 : 3);
    for (int32_t y = 0; y < recipe.height; ++y)
        for (int32_t x = 0; x < recipe.width; ++x) {
            uint8_t* p = &fixture.expected.pixels[((size_t)y * recipe.width + x) * (alpha ? 4 : 3)];
            const bool inside = x >= inset && y >= inset && x < inset + frameWidth && y < inset + frameHeight;
            const int index = inside ? indexAt(x - inset, y - inset) : background;
            // The screen around the frame takes its colour from the global table even when the
            // frame has its own. With transparency it is expected to be clear, as are frame pixels
            // of the transparent index, which still keep their table colour.
            const PaletteEntry c = colourOf(index, inside && recipe.localTable);
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
            if (alpha)
                p[3] = inside && index != recipe.transparentIndex ? 255 : 0;
        }

    Bytes& file = fixture.file;
    auto put16 = [&file](int32_t v) {
        file.push_back((uint8_t)v);
        file.push_back((uint8_t)(v >> 8));
    };
    auto putTable = [&](bool local) {
        for (int i = 0; i < colours; ++i) {
            const PaletteEntry c = colourOf(i, local);
            file.insert(file.end(), {c.red, c.green, c.blue});
        }
    };
    const char* signature = alpha ? "GIF89a" : "GIF87a";
    file.assign(signature, signature + 6);
    put16(recipe.width);
    put16(recipe.height);
    // The high bit announces the global table, and its size is stored as bits less one: 256
    // colours give 0x80 | 0x70 | 7 = 0xF7. The table must then hold exactly that many entries.
    file.push_back((uint8_t)(0x80 | (recipe.colourBits - 1) << 4 | (recipe.colourBits - 1)));
    file.push_back((uint8_t)background);
    file.push_back(0);
    putTable(false);
    // A comment first: extensions before the image are passed over.
    const char comment[] = "made by the tests";
    file.insert(file.end(), {0x21, 0xFE, (uint8_t)(sizeof comment - 1)});
    file.insert(file.end(), comment, comment + sizeof comment - 1);
    file.push_back(0);
    // This block names the transparent index. It applies to the image that follows, so it has to
    // stand before the image descriptor, and it belongs to version 89a, hence the choice of
    // signature.
    if (alpha)
        file.insert(file.end(), {0x21, 0xF9, 4, 1, 0, 0, (uint8_t)recipe.transparentIndex, 0});
    file.push_back(0x2C);
    put16(inset);
    put16(inset);
    put16(frameWidth);
    put16(frameHeight);
    file.push_back((uint8_t)((recipe.localTable ? 0x80 | (recipe.colourBits - 1) : 0) | (recipe.interlaced ? 0x40 : 0)));
    if (recipe.localTable)
        putTable(true);
    file.push_back((uint8_t)minimumBits);

    // The rows in the order the file holds them.
    std::vector<int32_t> rows;
    // Four passes fill in the rows ever more closely: nine rows are stored as 0, 8, 4, 2, 6, 1, 3,
    // 5, 7. A low frame may leave a pass empty.
    if (recipe.interlaced) {
        const int32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = starts[pass]; y < frameHeight; y += steps[pass])
                rows.push_back(y);
    } else {
        for (int32_t y = 0; y < frameHeight; ++y)
            rows.push_back(y);
    }
    const int clear = 1 << minimumBits, width = minimumBits + 1;
    Bytes codes;
    uint32_t bits = 0;
    int bitCount = 0;
    auto emit = [&](int code) {
        // Codes are packed from the low bits up. With 9-bit codes a first code of 256 gives the
        // byte 0 and leaves a single 1 bit waiting. At most 7 bits wait between calls, so 32 bits
        // are ample.
        bits |= (uint32_t)code << bitCount;
        for (bitCount += width; bitCount >= 8; bitCount -= 8, bits >>= 8)
            codes.push_back((uint8_t)bits);
    };
    int sinceClear = clear - 2;   // a clear first
    for (int32_t y : rows)
        for (int32_t x = 0; x < frameWidth; ++x) {
            // Pixels are written as plain codes of one fixed width, but the reader still adds a
            // table entry for each code after the first. Clearing after clear - 2 codes stops it
            // before it widens its codes: with clear = 256, after 254 codes its next entry is 258
            // + 253 = 511, still within 9 bits. The starting value of sinceClear makes the first
            // code a clear.
            if (sinceClear == clear - 2) {
                emit(clear);
                sinceClear = 0;
            }
            emit(indexAt(x, y));
            ++sinceClear;
        }
    emit(clear + 1);
    // The last bits seldom fill a byte; without this the end code could be lost.
    if (bitCount > 0)
        codes.push_back((uint8_t)bits);
    // Image data goes in blocks of at most 255 bytes, each led by its length: 600 bytes become
    // 255, 255 and 90. The zero after the loop is the empty block that ends the data, and 0x3B
    // ends the file.
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = codes.size() - at < 255 ? codes.size() - at : 255;
        file.push_back((uint8_t)n);
        file.insert(file.end(), codes.begin() + (long)at, codes.begin() + (long)(at + n));
    }
    file.push_back(0);
    file.push_back(0x3B);
    return fixture;
}

}  // namespace fixtures
