// Writes the Targa reader's fuzz seeds: one small generated file of each
// kind and orientation, run-length and raw, with and without a footer.
#include "exporters/tgafile/tests/TargaGenerator.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    struct Kind { int type, depth; };
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3. Ten kinds, two descriptors and
    // the footer choice make 40 files.
    const Kind kinds[] = {{1, 8}, {9, 8}, {2, 16}, {2, 24}, {2, 32}, {10, 16}, {10, 24}, {10, 32}, {3, 8}, {11, 8}};
    int written = 0;
    for (const Kind& kind : kinds)
        for (int descriptor : {0x00, 0x30})
            for (bool footer : {false, true}) {
                // Built afresh each time, so a host block set for a footer file does not carry
                // over to the next file.
                targa_test::FileRecipe recipe;
                recipe.imageType = kind.type;
                recipe.depth = kind.depth;
                // 0x30 sets both orientation bits, right to left and top row first. 0x00 leaves
                // both clear.
                recipe.descriptor = descriptor;
                recipe.width = 7;
                recipe.height = 3;
                recipe.mapLength = 16;
                recipe.mapEntrySize = descriptor ? 16 : 24;
                recipe.footer = footer;
                if (footer)
                    recipe.hostBlock = {1, 2, 3};
                targa_test::Generated g = targa_test::Generate(recipe);
                // The name holds every loop variable, so no seed overwrites another. The
                // descriptor appears in decimal, as in seed-10-24-48-footer.tga.
                std::string name = std::string(argv[1]) + "/seed-" + std::to_string(kind.type) + "-" + std::to_string(kind.depth)
                                 + "-" + std::to_string(descriptor) + (footer ? "-footer" : "") + ".tga";
                FILE* f = std::fopen(name.c_str(), "wb");
                // Closing is checked too, since buffered bytes may reach the disk only then.
                if (!f || std::fwrite(g.file.data(), 1, g.file.size(), f) != g.file.size() || std::fclose(f) != 0) {
                    std::fprintf(stderr, "cannot write %s\n", name.c_str());
                    return 1;
                }
                ++written;
            }
    std::printf("%d seeds\n", written);
    return 0;
}
