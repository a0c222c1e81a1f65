// The first image of a TIFF file as the tools and benchmarks need it: its
// strips and what their predictor needs. Reads past the end of the file
// give zeros, so a damaged file parses to nonsense, never out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ToolTiff {
    bool big = false;  // byte order "MM"
    uint32_t width = 0, samples = 1, bits = 1, compression = 1, predictor = 1;
    std::vector<uint32_t> offsets, counts;
};

// The SIZE-byte unsigned value at AT in the file's byte order.
inline uint32_t ToolReadUnsigned(const std::vector<uint8_t>& file, size_t at, int size, bool big)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const uint32_t byte = at + static_cast<size_t>(i) < file.size() ? file[at + static_cast<size_t>(i)] : 0;
        value |= big ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
    }
    return value;
}

// False unless FILE is a TIFF file whose first image has as many strip
// offsets as counts, and at least one.
inline bool ToolParseTiff(const std::vector<uint8_t>& file, ToolTiff* tiff)
{
    if (file.size() < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M')))
        return false;
    tiff->big = file[0] == 'M';
    const size_t ifd = ToolReadUnsigned(file, 4, 4, tiff->big);
    const uint32_t entries = ToolReadUnsigned(file, ifd, 2, tiff->big);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        const uint32_t tag = ToolReadUnsigned(file, at, 2, tiff->big);
        const uint32_t type = ToolReadUnsigned(file, at + 2, 2, tiff->big);
        const uint32_t count = ToolReadUnsigned(file, at + 4, 4, tiff->big);
        const int size = type == 3 ? 2 : 4;
        const size_t values = static_cast<size_t>(count) * size <= 4 ? at + 8 : ToolReadUnsigned(file, at + 8, 4, tiff->big);
        std::vector<uint32_t> list;
        for (uint32_t k = 0; k < count && k < 1000000; ++k)
            list.push_back(ToolReadUnsigned(file, values + static_cast<size_t>(k) * size, size, tiff->big));
        if (list.empty())
            continue;
        switch (tag) {
        case 256:
            tiff->width = list[0];
            break;
        case 258:
            tiff->bits = list[0];
            break;
        case 259:
            tiff->compression = list[0];
            break;
        case 273:
            tiff->offsets = list;
            break;
        case 277:
            tiff->samples = list[0];
            break;
        case 279:
            tiff->counts = list;
            break;
        case 317:
            tiff->predictor = list[0];
            break;
        default:
            break;
        }
    }
    return !tiff->offsets.empty() && tiff->offsets.size() == tiff->counts.size();
}
