// Writes the settings-file seed corpus: MakeSeeds <folder>. Files of the
// reference, of extreme points and gammas, and one of another version.
#include <stdio.h>

#include <string>
#include <vector>

#include "filters/alternatives/VariationsEngine.h"
#include "host/fuzz/SeedFiles.h"

int main(int argc, char** argv)
{
    const std::string folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    struct Seed {
        const char* name;
        Adjustment adjustment;
    };
    const Seed seeds[] = {
        {"reference", ReferenceAdjustment()},
        {"pulled", {{0.25f, 1.0f, 9.99f}, {-40, 0, 30}, {255, 300, 200}, 250}},
        {"crossed", {{1.0f, 0.1f, 3.0f}, {200, 255, 10}, {100, 0, 10}, -1000}},
    };
    bool ok = true;
    uint8 bytes[kSettingsFileSize];
    for (const Seed& s : seeds) {
        EncodeSettingsFile(s.adjustment, bytes);
        ok &= WriteSeed(folder + "/" + s.name, bytes, sizeof bytes);
    }
    EncodeSettingsFile(ReferenceAdjustment(), bytes);
    bytes[1] ^= 1;
    ok &= WriteSeed(folder + "/other-version", bytes, sizeof bytes);
    return ok ? 0 : 1;
}
