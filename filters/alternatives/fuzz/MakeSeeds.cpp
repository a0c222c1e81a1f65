// Writes the settings-file seed corpus: MakeSeeds <folder>. Files of the
// reference, of extreme points and gammas, and one of another version.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filters/alternatives/VariationsEngine.h"

namespace {

bool WriteFile(const std::string& path, const uint8* bytes, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0777);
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
        ok &= WriteFile(folder + "/" + s.name, bytes, sizeof bytes);
    }
    EncodeSettingsFile(ReferenceAdjustment(), bytes);
    bytes[1] ^= 1;
    ok &= WriteFile(folder + "/other-version", bytes, sizeof bytes);
    return ok ? 0 : 1;
}
