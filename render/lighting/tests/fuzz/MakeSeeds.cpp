// Writes the style reader's seed corpus: MakeSeeds <folder>. Each seed is
// two bytes of the reader's unit length, then a style file: one light, 16,
// 20 declared, a cut light, another version, a unit of 0.
#include <string>

#include "host/fuzz/SeedFiles.h"
#include "render/lighting/tests/StyleBytes.h"

namespace {

std::vector<uint8> Seed(uint16 readerUnit, const StyleBytes& file)
{
    std::vector<uint8> out = {(uint8)(readerUnit >> 8), (uint8)readerUnit};
    out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    return out;
}

StyleBytes Lights(int declared, int written, uint16 unit, uint32 version = kStyleVersion)
{
    StyleBytes file;
    file.Head().Header((uint16)declared, unit, 0, version);
    for (int i = 0; i < written; ++i)
        file.Light(NumberedLight(i));
    return file;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    bool ok = true;
    ok &= WriteSeed(folder + "/one", Seed(100, Lights(1, 1, 100)));
    ok &= WriteSeed(folder + "/sixteen-rescaled", Seed(50, Lights(16, 16, 200)));
    ok &= WriteSeed(folder + "/twenty", Seed(100, Lights(20, 20, 100)));
    StyleBytes cut = Lights(3, 3, 100);
    cut.bytes.resize(cut.bytes.size() - 9);
    ok &= WriteSeed(folder + "/cut", Seed(100, cut));
    ok &= WriteSeed(folder + "/version", Seed(100, Lights(1, 1, 100, 143)));
    ok &= WriteSeed(folder + "/unit-zero", Seed(100, Lights(2, 2, 0)));
    return ok ? 0 : 1;
}
