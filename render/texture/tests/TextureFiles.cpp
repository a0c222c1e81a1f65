// Texture files for the tests; see TextureFiles.h.

#include "render/texture/tests/TextureFiles.h"

#include "host/LayeredWriter.h"

namespace {

void Put16(std::vector<uint8>& out, uint32 v)
{
    out.push_back((uint8)(v >> 8));
    out.push_back((uint8)v);
}

LayeredImage TextureImage(const TextureFileRecipe& recipe)
{
    LayeredImage image;
    image.rows = recipe.rows;
    image.columns = recipe.columns;
    image.channels = recipe.channels;
    image.colourMode = recipe.colourMode;
    image.planes.resize((size_t)recipe.channels * recipe.rows * recipe.columns);
    for (int32 c = 0; c < recipe.channels; ++c)
        for (int32 y = 0; y < recipe.rows; ++y)
            for (int32 x = 0; x < recipe.columns; ++x)
                image.plane(c)[(size_t)y * recipe.columns + x] =
                    c == 0 ? TexturePixel(y, x, recipe.seed) : (uint8)(255 - TexturePixel(y, x, recipe.seed));
    return image;
}

// Header and sections of a file of this shape, up to and with the
// compression word (the writer gives no pixels for an image without planes).
std::vector<uint8> Header(int32 rows, int32 columns, int16 channels, int16 mode, bool packed,
                          const LayeredFileOptions& base = LayeredFileOptions())
{
    LayeredImage shape;
    shape.rows = rows;
    shape.columns = columns;
    shape.channels = channels;
    shape.colourMode = mode;
    LayeredFileOptions options = base;
    options.packed = packed;
    return EncodeLayeredImage(shape, options);
}

// A one-channel packed file of the given rows, as given.
std::vector<uint8> PackedFile(int32 columns, const std::vector<std::vector<uint8>>& rows)
{
    std::vector<uint8> file = Header((int32)rows.size(), columns, 1, 1, true);
    for (const std::vector<uint8>& row : rows)
        Put16(file, (uint32)row.size());
    for (const std::vector<uint8>& row : rows)
        file.insert(file.end(), row.begin(), row.end());
    return file;
}

}  // namespace

uint8 TexturePixel(int32 row, int32 column, uint32 seed)
{
    // Runs of equal bytes along a row, so that packed rows carry repeats and
    // literals alike; rows differ from each other.
    return (uint8)(((column / 3) * 37 + row * 11 + (column % 3 == 2 ? 5 : 0) + seed * 29) & 0xFF);
}

std::vector<uint8> TextureFile(const TextureFileRecipe& recipe)
{
    const LayeredImage image = TextureImage(recipe);
    LayeredFileOptions options;
    options.packed = recipe.packed;
    options.resources.assign(10, 0xAB);   // a section that must be passed over
    std::vector<uint8> file = EncodeLayeredImage(image, options);
    if (recipe.packed && recipe.damageLaterChannels) {
        // Rebuild the data: channel 0 as written, every later row a lone -128.
        file = Header(recipe.rows, recipe.columns, recipe.channels, recipe.colourMode, true, options);
        std::vector<std::vector<uint8>> rows;
        for (int32 y = 0; y < recipe.rows; ++y)
            rows.push_back(PackLayeredRow(image.plane(0) + (size_t)y * recipe.columns, recipe.columns));
        for (const std::vector<uint8>& row : rows)
            Put16(file, (uint32)row.size());
        for (int32 i = recipe.rows; i < recipe.channels * recipe.rows; ++i)
            Put16(file, 1);
        for (const std::vector<uint8>& row : rows)
            file.insert(file.end(), row.begin(), row.end());
        file.insert(file.end(), (size_t)(recipe.channels - 1) * recipe.rows, 0x80);
    }
    return file;
}

std::vector<BadTextureFile> BadTextureFiles()
{
    std::vector<BadTextureFile> files;
    auto add = [&](const std::string& what, std::vector<uint8> bytes, int16 title, int16 text) {
        files.push_back(BadTextureFile{what, std::move(bytes), title, text});
    };
    const TextureFileRecipe good;
    LayeredFileOptions options;

    options = LayeredFileOptions();
    options.signature = 0x4C514D31;   // LQM1
    add("bad signature", EncodeLayeredImage(TextureImage(good), options), 4, 3);
    options = LayeredFileOptions();
    options.version = 2;
    add("version 2", EncodeLayeredImage(TextureImage(good), options), 4, 3);
    options = LayeredFileOptions();
    options.bitsPerChannel = 16;
    add("depth 16", EncodeLayeredImage(TextureImage(good), options), 4, 3);
    TextureFileRecipe rgb;
    rgb.channels = 3;
    rgb.colourMode = 3;
    add("mode 3", TextureFile(rgb), 4, 3);
    add("zero rows", Header(0, 3, 1, 1, false), 4, 3);
    add("40000 columns", Header(2, 40000, 1, 1, false), 4, 3);
    add("no channel", Header(2, 3, 0, 1, false), 4, 3);

    std::vector<uint8> file = TextureFile(good);
    add("short header", std::vector<uint8>(file.begin(), file.begin() + 20), 5, 6);
    add("short signature", std::vector<uint8>(file.begin(), file.begin() + 3), 5, 6);
    add("empty file", std::vector<uint8>(), 5, 6);
    add("short row", std::vector<uint8>(file.begin(), file.end() - 2), 5, 6);
    // The resource section's length sits after the 26-byte head and the
    // empty colour section's length.
    std::vector<uint8> endless = Header(2, 3, 1, 1, false);
    for (int i = 0; i < 4; ++i)
        endless[30 + i] = 0xFF;
    add("section length 0xFFFFFFFF", endless, 5, 6);
    std::vector<uint8> packedShort = PackedFile(3, {{2, 1, 2, 3}, {2, 4, 5, 6}});
    packedShort.pop_back();
    add("packed row cut short", packedShort, 5, 6);

    add("control byte -128", PackedFile(3, {{2, 1, 2, 3}, {0x80, 9}}), 7, 8);
    add("a run past the row's end", PackedFile(3, {{2, 1, 2, 3}, {0xFD, 7}}), 7, 8);           // 4 repeats
    add("literals past the row's end", PackedFile(3, {{3, 1, 2, 3, 4}, {2, 4, 5, 6}}), 7, 8);  // 4 literals
    // The row's count ends after two of its three bytes (the next row's bytes follow).
    add("a row whose bytes run out", PackedFile(3, {{2, 1, 2}, {0xFE, 3, 0, 0}}), 7, 8);
    add("a row of no bytes", PackedFile(3, {{}, {2, 4, 5, 6}}), 7, 8);
    return files;
}
