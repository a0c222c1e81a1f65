// Writes the shear curve's seed corpus: MakeSeeds <folder>. Scripted point
// lists (the identity, a bend, unsorted and repeated heights, too many
// points) for small and large images, and the default curve as a raw record.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "filters/skew/ShearCurve.h"
#include "host/fuzz/SeedFiles.h"

namespace {

std::vector<uint8> Head(uint16 height, bool raw)
{
    return {(uint8)height, (uint8)(height >> 8), (uint8)(raw ? 1 : 0)};
}

std::vector<uint8> Points(uint16 height, const std::vector<double>& xy)
{
    std::vector<uint8> out = Head(height, false);
    for (double v : xy) {
        uint8 bytes[8];
        memcpy(bytes, &v, 8);
        out.insert(out.end(), bytes, bytes + 8);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    bool ok = true;
    ok &= WriteSeed(folder + "/identity", Points(100, {0, 1, 0, 128}));
    ok &= WriteSeed(folder + "/bend-large", Points(3000, {0, 0, 40, 64, -64, 100, 0, 128}));
    ok &= WriteSeed(folder + "/unsorted", Points(37, {10, 128, -5, 64.9, 3, 0.5, 7, 64.2, 1e9, 90}));
    std::vector<double> many;
    for (int i = 0; i < 60; ++i) {
        many.push_back((i % 9) - 4.0);
        many.push_back(i * 128.0 / 59);
    }
    ok &= WriteSeed(folder + "/many", Points(128, many));
    ShearCurve curve;
    DefaultCurve(&curve);
    std::vector<uint8> raw = Head(500, true);
    const uint8* bytes = (const uint8*)&curve;
    raw.insert(raw.end(), bytes, bytes + sizeof curve);
    ok &= WriteSeed(folder + "/default-record", raw);
    return ok ? 0 : 1;
}
