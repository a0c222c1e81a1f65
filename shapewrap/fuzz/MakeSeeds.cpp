// Writes the seed corpora of shapewrap's fuzz targets: MakeSeeds <folder>
// fills <folder>/bitmap, <folder>/tokenizer and <folder>/script.
#include <string.h>

#include <string>
#include <vector>

#include "host/fuzz/SeedFiles.h"

namespace {

// Appends the low bytes of v, lowest first, so Put(b, 0x4D42, 2) adds 0x42 and then 0x4D. Higher
// bytes are dropped.
void Put(std::vector<uint8>& b, uint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back((uint8)(v >> (8 * i)));
}

std::vector<uint8> Bitmap(int32 width, int32 height, int bits, int colours)
{
    std::vector<uint8> b;
    Put(b, 0x4D42, 2);
    Put(b, 0, 4);
    Put(b, 0, 4);
    // The pixels start after 54 bytes of headers and 4 for each palette entry: with 16 colours
    // that is 118.
    Put(b, 54 + 4 * colours, 4);
    Put(b, 40, 4);
    Put(b, (uint32)width, 4);
    Put(b, (uint32)height, 4);
    Put(b, 1, 2);
    Put(b, (uint32)bits, 2);
    for (int i = 0; i < 4; ++i)
        Put(b, 0, 4);
    Put(b, (uint32)colours, 4);
    Put(b, 0, 4);
    for (int i = 0; i < colours; ++i)
        Put(b, i * 0x111111u, 4);
    // Rows are padded to a multiple of 4 bytes. Width 5 at 4 bits gives (20 + 31) / 8 = 6, rounded
    // down to 4; width 7 at 8 bits gives 10, rounded down to 8.
    const size_t rowBytes = (((size_t)bits * width + 31) / 8) & ~(size_t)3;
    for (size_t i = 0; i < rowBytes * height; ++i)
        b.push_back((uint8)(i * 37));
    return b;
}

bool Text(const std::string& path, const std::string& text)
{
    return WriteSeed(path, std::vector<uint8>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    const std::string bitmap = folder + "/bitmap", tokenizer = folder + "/tokenizer", script = folder + "/script";
    // The result is not checked, so folders left from an earlier run do no harm.
    for (const std::string& sub : {bitmap, tokenizer, script})
        mkdir(sub.c_str(), 0777);
    // Using &= lets the remaining seeds be written after one fails; the exit code then reports it.
    bool ok = true;
    ok &= WriteSeed(bitmap + "/4bit", Bitmap(5, 3, 4, 16));
    ok &= WriteSeed(bitmap + "/8bit", Bitmap(7, 2, 8, 4));
    ok &= WriteSeed(bitmap + "/24bit", Bitmap(2, 2, 24, 0));
    ok &= Text(tokenizer + "/fov", "u;Camera;DefaultFov;35");
    ok &= Text(tokenizer + "/ghost", "u;Rendering;GhostColor;.666 .666 .666 1");
    ok &= Text(tokenizer + "/runs", ";;u;;;s;k;;");
    ok &= Text(script + "/box", "box 10,20 110,220\nhandle 3 50,60\norbit 120,-30\n");
    ok &= Text(script + "/cylinder", "cylinder 100,300 300,100\nanchor add 300,200\nanchor move 1 330,200\n"
                                     "anchor sharp 1; anchor smooth 1; handle 1 200,330; anchor delete 1\n");
    ok &= Text(script + "/sphere", "sphere 100,200 400,200; dolly 7; fov 40,35 # orbited\n");
    return ok ? 0 : 1;
}
