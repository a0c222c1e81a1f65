// Writes texture fill's seed corpus: MakeSeeds <folder>. Good files raw and
// packed, grey and duotone (one with damaged later channels), and every
// damaged file of the test table.
#include <string>
#include <vector>

#include "host/fuzz/SeedFiles.h"
#include "render/texture/tests/TextureFiles.h"

int main(int argc, char** argv)
{
    const std::string folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    struct Seed {
        const char* name;
        TextureFileRecipe recipe;
    } seeds[] = {
        {"grey-raw", {2, 3, 1, 1, false, 1, false}},
        {"grey-packed", {6, 9, 1, 1, true, 2, false}},
        {"duotone-packed", {4, 5, 2, 8, true, 3, false}},
        {"duotone-damaged", {4, 5, 2, 8, true, 4, true}},
    };
    bool ok = true;
    for (const Seed& s : seeds)
        ok &= WriteSeed(folder + "/" + s.name, TextureFile(s.recipe));
    int index = 0;
    for (const BadTextureFile& bad : BadTextureFiles())
        ok &= WriteSeed(folder + "/bad-" + std::to_string(index++), bad.bytes);
    return ok ? 0 : 1;
}
