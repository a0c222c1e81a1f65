// Variations settings files as a person could pick any file: decoded, and a
// decoded adjustment taken through what the dialog does with a loaded one,
// the cells of one mode and slider position (from the three bytes after the
// file, when there are any) built into channel tables and saturation limits.
// A decoded file must encode and decode unchanged.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "filters/alternatives/VariationsEngine.h"
#include "host/fuzz/FuzzCheck.h"

namespace {

bool Same(const Adjustment& a, const Adjustment& b)
{
    // Gammas by their bits: a file may hold a NaN, which must come back as it was.
    return memcmp(a.gamma, b.gamma, sizeof a.gamma) == 0 && memcmp(a.black, b.black, sizeof a.black) == 0 &&
           memcmp(a.white, b.white, sizeof a.white) == 0 && a.saturation == b.saturation;
}

void BuildTables(const Adjustment& a)
{
    uint8 table[256];
    for (int32 c = 0; c < 3; ++c)
        for (int32 clip : {clipNone, clipShadows, clipHighlights})
            BuildChannelTable(a.black[c], a.gamma[c], a.white[c], clip, table);
    SaturationLimits limits;
    BuildSaturationLimits(a.saturation, &limits);
    uint8 pixels[8] = {0, 255, 128, 7, 200, 3, 99, 1};
    ApplySaturation(pixels, 4, 2, limits, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of its own size, so that a read past the file's end is a report.
    std::vector<uint8> bytes(data, data + size);
    Adjustment loaded;
    if (DecodeSettingsFile(bytes.data(), (int32)bytes.size(), &loaded) != settingsOk)
        return 0;
    uint8 encoded[kSettingsFileSize];
    EncodeSettingsFile(loaded, encoded);
    Adjustment again;
    FUZZ_CHECK(DecodeSettingsFile(encoded, kSettingsFileSize, &again) == settingsOk);
    FUZZ_CHECK(Same(loaded, again));

    BuildTables(loaded);
    const uint8* after = data + kSettingsFileSize;
    const size_t extra = size - kSettingsFileSize;
    const int32 mode = extra > 0 ? after[0] % 4 : modeMidtones;
    const int32 position = extra > 1 ? after[1] % kPositionCount : 3;
    const bool onePlane = extra > 2 && (after[2] & 1);
    Adjustment cells[kCellCount];
    BuildVariations(loaded, mode, position, onePlane, cells);
    for (const Adjustment& cell : cells)
        BuildTables(cell);
    return 0;
}
