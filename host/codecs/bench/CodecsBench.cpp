// Times the host's PNG reading and writing on one thread:
//   codecsbench make <file.png> <side>     writes the benchmark's input
//   codecsbench copy <in.png> <out.png>    reads and writes it once, as
//                                          another program's copy would
// and prints the seconds each step took (no Wine start-up in the figures).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/HostImage.h"
#include "host/bench/Seconds.h"

namespace {

// The host's sample picture with a little grain, so that it compresses
// about as a photograph does rather than as a drawing.
HostImage MakeInput(int32 side)
{
    HostImage image = MakeSampleImage(side, side);
    uint32 state = 12345;
    for (uint8& sample : image.pixels) {
        state = state * 1103515245u + 12345u;
        int value = sample + (int)((state >> 24) % 7) - 3;
        sample = (uint8)(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    std::string error;
    if (command == "make" && argc == 4) {
        HostImage image = MakeInput(std::atoi(argv[3]));
        if (!SavePng(argv[2], image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "copy" && argc == 4) {
        HostImage image;
        const double start = Seconds();
        if (!LoadImageFile(argv[2], image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const double read = Seconds();
        if (!SavePng(argv[3], image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const double written = Seconds();
        std::printf("read %.3f s, write %.3f s, total %.3f s\n", read - start, written - read, written - start);
        return 0;
    }
    std::fprintf(stderr, "usage: codecsbench make <file.png> <side> | copy <in.png> <out.png>\n");
    return 2;
}
