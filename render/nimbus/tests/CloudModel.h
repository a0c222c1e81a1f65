// A model of the cloud pattern written out of place from its definition:
// line and grid enlargement by the midpoint filter, the noise tables and
// the whole pattern for both Alt states. The random source is the caller's,
// so the module's own run (the support library's generator) can be modelled
// as well as the generator's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hostapi/HostTypes.h"

namespace cloud_model {

inline int32 ModelMidpoint(int32 a, int32 b, int32 c, int32 e)
{
    const int32 v = (19 * (b + c) - 3 * (a + e) + 15);
    const int32 shifted = v >= 0 ? v / 32 : -((-v + 31) / 32);   // floor division: an arithmetic shift
    return std::clamp(shifted, 0, 255);
}

inline std::vector<uint8> ModelEnlarge(const std::vector<uint8>& s, int32 limit)
{
    const int32 n = (int32)s.size();
    const int32 length = std::min(2 * n, limit);
    auto sample = [&](int32 i) { return (int32)s[((i % n) + n) % n]; };
    std::vector<uint8> out(length);
    for (int32 q = 0; q < length; ++q) {
        const int32 j = q / 2;
        out[q] = (uint8)(q % 2 == 0 ? sample(j) : ModelMidpoint(sample(j - 1), sample(j), sample(j + 1), sample(j + 2)));
    }
    return out;
}

// A grid as rows of samples.
using Grid = std::vector<std::vector<uint8>>;

inline Grid ModelEnlargeGrid(const Grid& grid, int32 maxRows, int32 maxColumns)
{
    Grid wide;
    for (const auto& row : grid)
        wide.push_back(ModelEnlarge(row, maxColumns));
    const int32 columns = (int32)wide[0].size();
    const int32 rows = std::min(2 * (int32)wide.size(), maxRows);
    Grid tall(rows, std::vector<uint8>(columns));
    for (int32 x = 0; x < columns; ++x) {
        std::vector<uint8> column;
        for (const auto& row : wide)
            column.push_back(row[x]);
        const std::vector<uint8> enlarged = ModelEnlarge(column, maxRows);
        for (int32 y = 0; y < rows; ++y)
            tall[y][x] = enlarged[y];
    }
    return tall;
}

inline int32 ModelNoise(int32 octave, bool altDown, int32 v)
{
    if (!altDown)
        return v / (1 << octave);
    if (octave == 0)
        return v - 128;
    return v % (256 >> octave) - 128 / (1 << octave);
}

typedef int16 (PIAPI* ModelRandom)(void);

inline void ModelNoiseGrid(Grid& grid, const std::vector<uint8>& bytes, int32 octave, bool altDown, ModelRandom random)
{
    for (auto& row : grid) {
        const int32 offset = random() & 0x1FFF;
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = (uint8)std::clamp(row[x] + ModelNoise(octave, altDown, bytes[offset + x]), 0, 255);
    }
}

inline Grid ModelClouds(int32 rows, int32 columns, const std::vector<uint8>& bytes, bool altDown, ModelRandom random)
{
    Grid grid((rows + 127) / 128, std::vector<uint8>((columns + 127) / 128, altDown ? 128 : 0));
    if (altDown)
        ModelNoiseGrid(grid, bytes, 0, true, random);
    for (int32 octave = 1; octave <= 7; ++octave) {
        if (altDown)
            grid = ModelEnlargeGrid(grid, rows, columns);
        ModelNoiseGrid(grid, bytes, octave, altDown, random);
        if (!altDown)
            grid = ModelEnlargeGrid(grid, rows, columns);
    }
    return grid;
}

}  // namespace cloud_model
