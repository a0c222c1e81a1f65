// Writes the layered reader's seed corpus: MakeSeeds <folder>. Small files
// of one, two and three channels, raw and packed, grey and indexed, and a
// split-file signature.
#include <stdio.h>

#include <string>
#include <vector>

#include "hostapi/HostTypes.h"
#include "host/fuzz/SeedFiles.h"

namespace {

// High byte first. The casts drop everything above bit 15, so a caller must pass a value that
// fits; packed row lengths do, because 12 columns give at most 24 bytes.
void Put16(std::vector<uint8>& out, uint32 v)
{
    out.push_back((uint8)(v >> 8));
    out.push_back((uint8)v);
}

void Put32(std::vector<uint8>& out, uint32 v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// Packs one row: a repeat for each run of two or more equal bytes, a
// one-byte literal otherwise, so both kinds of control byte occur.
std::vector<uint8> PackRow(const std::vector<uint8>& row)
{
    std::vector<uint8> out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        // A run stops at 128 because its control byte is 1 - run: 128 gives -127 (0x81), while 129
        // would give -128, the control byte UnpackRow refuses.
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            out.push_back((uint8)(1 - (int)run));
            out.push_back(row[i]);
        } else {
            // Control byte 0 announces one literal, so a row without equal neighbours doubles in
            // size: 5 columns become 10 bytes.
            out.push_back(0);
            out.push_back(row[i]);
        }
        i += run;
    }
    return out;
}

std::vector<uint8> File(uint16 channels, uint32 rows, uint32 columns, uint16 mode, bool packed)
{
    std::vector<uint8> f;
    Put32(f, 0x4C514C4D);   // LQLM
    Put16(f, 1);
    f.insert(f.end(), 6, 0);
    Put16(f, channels);
    Put32(f, rows);
    Put32(f, columns);
    Put16(f, 8);
    Put16(f, mode);
    // The reader refuses an indexed file without its palette. The 768 bytes run 0,0,0,1,1,1 up to
    // 255.
    if (mode == 2) {
        Put32(f, 768);
        for (int i = 0; i < 768; ++i)
            f.push_back((uint8)(i / 3));
    } else {
        Put32(f, 0);
    }
    Put32(f, 4);   // resources
    Put32(f, 0x01020304);
    Put32(f, 0);   // layers
    Put16(f, packed ? 1 : 0);
    std::vector<std::vector<uint8>> planes;
    for (uint32 c = 0; c < channels; ++c)
        for (uint32 y = 0; y < rows; ++y) {
            std::vector<uint8> row(columns);
            // The left half holds one value per row and packs as a repeat; the right half steps by
            // 7 and packs as literals. For 9 columns that is 4 equal bytes and 5 different ones: 2
            // + 5 x 2 = 12 packed bytes.
            for (uint32 x = 0; x < columns; ++x)
                row[x] = (uint8)(x < columns / 2 ? c * 40 + y : (x * 7 + y * 3 + c) & 0xFF);
            planes.push_back(row);
        }
    if (!packed) {
        for (const auto& row : planes)
            f.insert(f.end(), row.begin(), row.end());
        return f;
    }
    // The counts of all rows in all channels stand before the first packed row, so every row is
    // packed before anything is written.
    std::vector<std::vector<uint8>> packedRows;
    for (const auto& row : planes)
        packedRows.push_back(PackRow(row));
    for (const auto& row : packedRows)
        Put16(f, (uint32)row.size());
    for (const auto& row : packedRows)
        f.insert(f.end(), row.begin(), row.end());
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    struct Seed { const char* name; uint16 channels; uint32 rows, columns; uint16 mode; bool packed; };
    const Seed seeds[] = {
        {"grey-raw", 1, 4, 5, 1, false},
        {"grey-packed", 1, 6, 9, 1, true},
        {"two-raw", 2, 3, 4, 3, false},
        {"three-packed", 3, 5, 12, 3, true},
        {"indexed-raw", 1, 2, 3, 2, false},
    };
    bool ok = true;
    // The &= does not short-circuit: after one failed write the remaining seeds are still written,
    // and the exit code reports the failure.
    for (const Seed& s : seeds)
        ok &= WriteSeed(folder + "/" + s.name, File(s.channels, s.rows, s.columns, s.mode, s.packed));
    std::vector<uint8> split;
    Put32(split, 0x4C514D31);   // LQM1
    ok &= WriteSeed(folder + "/split", split);
    return ok ? 0 : 1;
}
