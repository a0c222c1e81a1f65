// Writes the fuzz targets' seeds: a valid file of each palette kind (the
// kind byte first) and IPTC blocks with and without a caption.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

// Builds small byte sequences in memory and writes each to a named file in one of the two folders
// given. Save replaces a file of the same name, does not create folders, and silently skips a file
// it cannot open.
void Save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (FILE* out = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <palette corpus> <caption corpus>\n", argv[0]);
        return 2;
    }
    // After the kind byte come big-endian words: version 1, count 3. Each entry has five words, so
    // entry 1 is 0, 41, 42, 43, 44.
    std::vector<uint8_t> swatches = {0, 0, 1, 0, 3};
    for (int i = 0; i < 3; ++i)
        for (int v = 0; v < 5; ++v) swatches.insert(swatches.end(), {0, static_cast<uint8_t>(v == 0 ? 0 : i * 40 + v)});
    Save(argv[1], "swatches", swatches);
    // The sizes are little-endian and must agree: 12 data bytes hold a 4-byte header and two
    // 4-byte entries, and 24 is 4 + 8 + 12.
    std::vector<uint8_t> riff = {1, 'R', 'I', 'F', 'F', 24, 0, 0, 0, 'P', 'A', 'L', ' ', 'd', 'a', 't', 'a', 12, 0, 0, 0, 0, 3, 2, 0};
    for (int i = 0; i < 8; ++i) riff.push_back(static_cast<uint8_t>(i * 30));
    Save(argv[1], "riff", riff);
    std::vector<uint8_t> table = {2};
    for (int i = 0; i < 768; ++i) table.push_back(static_cast<uint8_t>(i));
    Save(argv[1], "table", table);

    std::vector<uint8_t> block = {0x1C, 2, 5, 0, 2, 'h', 'i', 0x1C, 2, 120, 0, 4, 't', 'e', 'x', 't'};
    Save(argv[2], "caption", block);
    Save(argv[2], "no-caption", {0x1C, 1, 90, 0, 3, 1, 2, 3});
    return 0;
}
