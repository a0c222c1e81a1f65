// Times tgafile inside the host stand-in: a whole read (read selectors with
// the host's band copies) or write (options, estimate and write selectors)
// through the DLL, file in the page cache, best of the repetitions.
//
//     tgafile_bench read <file.tga> <repetitions>
//     tgafile_bench write <image.png> <planes 3|4> <out.tga> <repetitions>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/FormatHost.h"
#include "host/ModuleLoader.h"

namespace {

// Dividing the tick count by ticks per second gives seconds. The zero point is arbitrary, so only
// the difference between two calls means something.
double Now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

std::string PluginPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path);
    folder.resize(folder.find_last_of('\\') + 1);
    return folder + "plugins\\tgafile.dll";
}

}  // namespace

int main(int argc, char** argv)
{
    // The argument counts include the program name and differ, so at most one of the two modes can
    // be set.
    const bool read = argc == 4 && std::strcmp(argv[1], "read") == 0;
    const bool write = argc == 6 && std::strcmp(argv[1], "write") == 0;
    if (!read && !write) {
        std::fprintf(stderr, "usage: %s read <file.tga> <reps> | write <image.png> <3|4> <out.tga> <reps>\n", argv[0]);
        return 2;
    }
    LoadedModule module;
    std::string error;
    if (!module.Load(PluginPath(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    FormatEntryProc entry = (FormatEntryProc)module.Entry(0);
    // One state serves all repetitions, while the document is new in each, and for reads the image
    // too.
    ModuleState state;
    const int reps = std::atoi(argv[read ? 3 : 5]);
    // Larger than any real timing, so the first repetition replaces it.
    double best = 1e30;
    if (read) {
        for (int i = 0; i < reps; ++i) {
            FormatDocument document;
            HostImage image;
            // The clock starts once the document and image exist and stops before the report is
            // examined, so only the read call is timed.
            const double start = Now();
            FormatReport report = ReadWithFormat(entry, state, document, argv[2], image, FormatOptions());
            const double seconds = Now() - start;
            if (report.result != 0) {
                std::fprintf(stderr, "read: %d %s\n", report.result, report.error.c_str());
                return 1;
            }
            // Keeps the fastest run: 0.030, 0.021 and 0.025 seconds give 0.021.
            best = seconds < best ? seconds : best;
        }
    } else {
        HostImage loaded;
        if (!LoadImageFile(argv[2], loaded, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const int planes = std::atoi(argv[3]);
        // The last argument is 0 for three planes and 1 for four. Loading and this conversion
        // happen once, ahead of the timed loop.
        HostImage image = HostImage::make(loaded.width, loaded.height, plugInModeRGBColor, 3, (int16)(planes - 3));
        for (int32 y = 0; y < image.height; ++y)
            for (int32 x = 0; x < image.width; ++x)
                for (int p = 0; p < planes; ++p)
                    image.at(x, y)[p] = p < 3 ? loaded.at(x, y)[p] : (uint8)(x ^ y);
        // Each repetition writes the same image to the same output path.
        for (int i = 0; i < reps; ++i) {
            FormatDocument document;
            const double start = Now();
            FormatReport report = WriteWithFormat(entry, state, document, image, argv[4], FormatOptions());
            const double seconds = Now() - start;
            if (report.result != 0) {
                std::fprintf(stderr, "write: %d %s\n", report.result, report.error.c_str());
                return 1;
            }
            best = seconds < best ? seconds : best;
        }
    }
    // The time alone goes to standard output. Errors go to standard error with a nonzero exit
    // code.
    std::printf("%.4f\n", best);
    return 0;
}
