// Times the whole GIF export (adaptive 256 colours, dithered) inside the
// host stand-in, on the calling thread: prepare, start (colour scan,
// histogram, median cut, inverse map, diffusion, LZW and the file) and
// finish, for an image read once beforehand.
//     indexedexport_bench <image> <output gif> [repetitions]
#include <windows.h>

#include <cstdio>
#include <string>

#include "hostapi/SupportLibrary.h"
#include "host/Descriptors.h"
#include "host/ExportHost.h"
#include "host/HostImage.h"
#include "host/ModuleLoader.h"

// Loads the export module from the plugins folder beside the executable, reads the image once and
// runs the module over it a number of times. Settings reach the module as a descriptor, and each
// pass builds its own descriptor and module state, so none starts from what an earlier pass left
// behind. Only the RunExportModule call lies between the two counter readings. A failed load or
// export ends the program with 1.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: indexedexport_bench <image> <output gif> [repetitions]\n");
        return 2;
    }
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self);
    // Keeps the trailing backslash. Without one in the path, npos + 1 wraps to 0 and the folder
    // becomes empty.
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    LoadedModule module;
    std::string error;
    if (!module.Load(folder + "plugins\\indexedexport.dll", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    HostImage image;
    if (!LoadImageFile(argv[1], image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int r = 0; r < repetitions; ++r) {
        DescriptorList keys;
        keys.AddEnumerated(FourCC("GFPL"), FourCC("GFPL"), FourCC("GFPA"))
            .AddInteger(FourCC("GFCL"), 256)
            .AddEnumerated(FourCC("GFIT"), FourCC("GFIT"), FourCC("GFNI"))
            .AddAlias(FourCC("In  "), std::string(argv[2]) + '\0');
        ExportOptions options;
        options.parameters = DescriptorListToHandle(keys);
        options.closeModalWindows = true;
        options.memoryBudget = 256 << 20;
        // Removes the previous pass's output before the clock starts, so the deletion is not
        // timed.
        DeleteFileA(argv[2]);
        ModuleState state;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        const ExportReport report = RunExportModule(module, 0, state, image, options);
        QueryPerformanceCounter(&end);
        // Both handles are freed before the result is looked at, so a failed export releases them
        // too.
        DisposeHandle(options.parameters);
        if (state.parameters)
            DisposeHandle(state.parameters);
        if (report.result != 0) {
            std::fprintf(stderr, "export failed: %d\n", report.result);
            return 1;
        }
        // Ticks over ticks per second: 25,000,000 ticks at a frequency of 10,000,000 print as
        // 2.500 s.
        std::printf("export %d x %d: %.3f s\n", (int)image.width, (int)image.height,
                    double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    }
    return 0;
}
