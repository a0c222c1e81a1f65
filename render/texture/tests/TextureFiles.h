// Texture files for the tests, made from the host's layered-image writer:
// good files of any size, raw or packed, and the table of damaged ones with
// the fault each must give. Shared by the native reader tests and the
// module's tests under Wine.
#pragma once

#include <string>
#include <vector>

#include "hostapi/HostTypes.h"

// A texture whose pixel (row, column) is TexturePixel(row, column, seed).
uint8 TexturePixel(int32 row, int32 column, uint32 seed);

struct TextureFileRecipe {
    int32 rows = 2;
    int32 columns = 3;
    int16 channels = 1;
    int16 colourMode = 1;              // 1 grey, 8 duotone
    bool packed = false;
    uint32 seed = 1;
    // Packed files: every row of the channels after the first is replaced by
    // a control byte -128 (channel 0 stays good).
    bool damageLaterChannels = false;
};

// The whole file.
std::vector<uint8> TextureFile(const TextureFileRecipe& recipe);

// A damaged file and the message pair (title, text) and result it must give.
struct BadTextureFile {
    std::string what;
    std::vector<uint8> bytes;
    int16 titleId, textId;
};
std::vector<BadTextureFile> BadTextureFiles();
