// Targa files made by the tests, with the host pixels each must read into.
// The generator is written from the file format, independently of the
// module's reader: pixels are chosen in display order and stored by the
// origin bits, optionally as run-length packets that run across rows.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace targa_test {

struct FileRecipe {
    int imageType = 2;          // 1, 2, 3, or 9, 10, 11
    int depth = 24;
    int width = 5, height = 4;
    int descriptor = 0;         // bit 4 right-to-left, bit 5 top-down
    int mapEntrySize = 24;      // colour-mapped files
    int mapFirst = 0, mapLength = 256;
    int idLength = 0;
    bool footer = false;
    std::vector<uint8_t> hostBlock;   // with footer: tag 20
    uint32_t seed = 1;
};

struct Generated {
    std::vector<uint8_t> file;
    std::vector<uint8_t> host;        // exchanged rows, top row first
    uint32_t hostRowBytes = 0;
    std::vector<uint8_t> colourTable; // indexed: 768 bytes as the host keeps them
    std::vector<uint8_t> displayPixels;  // file pixel bytes in display order
};

inline void Put16(std::vector<uint8_t>& out, uint32_t v) { out.push_back((uint8_t)v); out.push_back((uint8_t)(v >> 8)); }
inline void Put32(std::vector<uint8_t>& out, uint32_t v) { Put16(out, v); Put16(out, v >> 16); }

inline uint8_t Widen5(uint32_t x) { return (uint8_t)((x << 3) | (x >> 2)); }

// Host bytes of one file pixel: indexed 255 - v, grey v, 16-bit red, green,
// blue widened from 5 bits, 24 and 32 bits as stored.
inline void HostPixel(int baseType, int depth, const uint8_t* pixel, uint8_t* out)
{
    if (baseType == 1) { out[0] = (uint8_t)(255 - pixel[0]); return; }
    if (depth == 16) {
        uint32_t value = pixel[0] | (pixel[1] << 8);
        out[0] = Widen5((value >> 10) & 31);
        out[1] = Widen5((value >> 5) & 31);
        out[2] = Widen5(value & 31);
        return;
    }
    std::memcpy(out, pixel, (size_t)depth / 8);
}

// Packets over a stream of pixels: runs where pixels repeat, raw otherwise,
// at most 128 pixels each, ignoring row ends.
inline void EncodeRunLength(const std::vector<uint8_t>& stream, int pixelBytes, std::vector<uint8_t>& out)
{
    size_t count = stream.size() / pixelBytes;
    auto same = [&](size_t a, size_t b) { return std::memcmp(&stream[a * pixelBytes], &stream[b * pixelBytes], pixelBytes) == 0; };
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run))
            ++run;
        if (run >= 2) {
            out.push_back((uint8_t)(0x80 | (run - 1)));
            out.insert(out.end(), &stream[i * pixelBytes], &stream[i * pixelBytes] + pixelBytes);
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
            ++raw;
        out.push_back((uint8_t)(raw - 1));
        out.insert(out.end(), &stream[i * pixelBytes], &stream[(i + raw) * pixelBytes]);
        i += raw;
    }
}

inline Generated Generate(const FileRecipe& recipe)
{
    Generated g;
    const int baseType = recipe.imageType > 8 ? recipe.imageType - 8 : recipe.imageType;
    const int pixelBytes = recipe.depth / 8;
    const int hostPixelBytes = recipe.depth == 16 ? 3 : pixelBytes;
    uint32_t state = recipe.seed * 2654435761u + 12345;
    auto next = [&]() { state = state * 1103515245u + 12345u; return (uint8_t)(state >> 16); };

    // Display-order pixels with stretches of repeats, so packets of both kinds occur.
    g.displayPixels.resize((size_t)recipe.width * recipe.height * pixelBytes);
    for (size_t p = 0; p < (size_t)recipe.width * recipe.height; ++p) {
        uint8_t* pixel = &g.displayPixels[p * pixelBytes];
        if (p > 0 && (next() & 3) == 0) {
            std::memcpy(pixel, pixel - pixelBytes, pixelBytes);
            continue;
        }
        for (int b = 0; b < pixelBytes; ++b)
            pixel[b] = next();
        if (baseType == 1 && recipe.mapLength > 0)
            pixel[0] = (uint8_t)(recipe.mapFirst + pixel[0] % std::min(recipe.mapLength, 256 - recipe.mapFirst));
    }

    std::vector<uint8_t>& f = g.file;
    f.push_back((uint8_t)recipe.idLength);
    f.push_back(baseType == 1 ? 1 : 0);
    f.push_back((uint8_t)recipe.imageType);
    Put16(f, baseType == 1 ? recipe.mapFirst : 0);
    Put16(f, baseType == 1 ? recipe.mapLength : 0);
    f.push_back(baseType == 1 ? (uint8_t)recipe.mapEntrySize : 0);
    Put16(f, 0); Put16(f, 0);
    Put16(f, recipe.width); Put16(f, recipe.height);
    f.push_back((uint8_t)recipe.depth);
    f.push_back((uint8_t)recipe.descriptor);
    for (int i = 0; i < recipe.idLength; ++i)
        f.push_back((uint8_t)('A' + i % 26));

    g.colourTable.assign(768, 0);
    if (baseType == 1) {
        int entryBytes = (recipe.mapEntrySize + 7) / 8;
        for (int k = 0; k < recipe.mapLength; ++k) {
            uint8_t entry[4];
            for (int b = 0; b < entryBytes; ++b)
                entry[b] = next();
            f.insert(f.end(), entry, entry + entryBytes);
            int index = recipe.mapFirst + k;
            if (index > 255)
                continue;
            uint8_t red, green, blue;
            if (entryBytes == 2) {
                uint32_t value = entry[0] | (entry[1] << 8);
                red = Widen5((value >> 10) & 31); green = Widen5((value >> 5) & 31); blue = Widen5(value & 31);
            } else {
                blue = entry[0]; green = entry[1]; red = entry[2];
            }
            g.colourTable[255 - index] = red;
            g.colourTable[256 + 255 - index] = green;
            g.colourTable[512 + 255 - index] = blue;
        }
    }

    // Stored order: rows bottom first unless top-down, pixels right first when right-to-left.
    const bool topDown = recipe.descriptor & 0x20, rightToLeft = recipe.descriptor & 0x10;
    std::vector<uint8_t> stream;
    for (int r = 0; r < recipe.height; ++r) {
        int y = topDown ? r : recipe.height - 1 - r;
        for (int c = 0; c < recipe.width; ++c) {
            int x = rightToLeft ? recipe.width - 1 - c : c;
            const uint8_t* pixel = &g.displayPixels[((size_t)y * recipe.width + x) * pixelBytes];
            stream.insert(stream.end(), pixel, pixel + pixelBytes);
        }
    }
    if (recipe.imageType > 8)
        EncodeRunLength(stream, pixelBytes, f);
    else
        f.insert(f.end(), stream.begin(), stream.end());

    if (recipe.footer) {
        uint32_t developer = 0;
        if (!recipe.hostBlock.empty()) {
            developer = (uint32_t)f.size();
            Put16(f, 1); Put16(f, 20); Put32(f, developer + 14); Put32(f, (uint32_t)recipe.hostBlock.size());
            Put16(f, 0);
            f.insert(f.end(), recipe.hostBlock.begin(), recipe.hostBlock.end());
        }
        Put32(f, 0);
        Put32(f, developer);
        const char* signature = "TRUEVISION-XFILE";
        f.insert(f.end(), signature, signature + 16);
        f.push_back('.');
        f.push_back(0);
    }

    g.hostRowBytes = (uint32_t)recipe.width * hostPixelBytes;
    g.host.resize((size_t)g.hostRowBytes * recipe.height);
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
            HostPixel(baseType, recipe.depth, &g.displayPixels[((size_t)y * recipe.width + x) * pixelBytes],
                      &g.host[(size_t)y * g.hostRowBytes + (size_t)x * hostPixelBytes]);
    return g;
}

inline std::string Describe(const FileRecipe& recipe)
{
    return "type " + std::to_string(recipe.imageType) + " depth " + std::to_string(recipe.depth) + " descriptor "
         + std::to_string(recipe.descriptor) + " map " + std::to_string(recipe.mapEntrySize) + " "
         + std::to_string(recipe.width) + "x" + std::to_string(recipe.height);
}

}  // namespace targa_test
