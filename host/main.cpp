// The host stand-in's command line: lists modules, runs one on an image file,
// or applies every built filter to a generated sample (the main job).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "host/DescriptorText.h"
#include "host/HostImage.h"
#include "host/HostServices.h"
#include "host/LayeredWriter.h"
#include "host/ModuleLoader.h"
#include "host/Console.h"
#include "host/SampleJob.h"
#include "hostapi/SupportLibrary.h"

namespace {



int Usage()
{
    std::fprintf(stderr,
        "usage:\n"
        "  lumorahost list [folder]\n"
        "  lumorahost run <module> --in <image> --out <png> [options] [Key=Value ...]\n"
        "      --entry <n>            entry of a module with several (default 0)\n"
        "      --mask <grey image>    selection mask of the image's size\n"
        "      --rect l,t,r,b         area to filter (default the whole image)\n"
        "      --dialog               show the module's dialog\n"
        "      --interp nearest|bilinear|bicubic\n"
        "      --threads <n>          worker threads\n"
        "      --progress             progress bar on standard error\n"
        "  lumorahost about <module> [--entry <n>]\n"
        "  lumorahost sample <output folder> [--size WxH]\n"
        "A module is a DLL path or a file name in %s.\n",
        DefaultPluginFolder().c_str());
    return 2;
}

std::string ResolveModule(const std::string& name)
{
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES)
        return name;
    std::string inFolder = DefaultPluginFolder() + "\\" + name;
    if (GetFileAttributesA(inFolder.c_str()) != INVALID_FILE_ATTRIBUTES)
        return inFolder;
    inFolder += ".dll";
    if (GetFileAttributesA(inFolder.c_str()) != INVALID_FILE_ATTRIBUTES)
        return inFolder;
    return name;
}

int List(const std::string& folder)
{
    std::vector<std::string> problems;
    std::vector<ModuleEntry> entries = ListModules(folder, &problems);
    for (const ModuleEntry& e : entries) {
        const char* file = e.file.c_str() + e.file.find_last_of("\\/") + 1;
        std::printf("%-20s %s %-16s %s\n", file, FourCCText(e.kind).c_str(), Utf8(e.category, e.codePage).c_str(),
                    Utf8(e.name, e.codePage).c_str());
    }
    for (const std::string& p : problems)
        std::fprintf(stderr, "%s\n", p.c_str());
    return problems.empty() ? 0 : 1;
}

bool ParseRect(const char* text, Rect& r)
{
    int l, t, rt, b;
    if (std::sscanf(text, "%d,%d,%d,%d", &l, &t, &rt, &b) != 4)
        return false;
    r = Rect{(int16)t, (int16)l, (int16)b, (int16)rt};
    return true;
}


int RunOne(int argc, char** argv)
{
    if (argc < 1)
        return Usage();
    std::string moduleName = argv[0], in, out, maskFile, params;
    size_t entryIndex = 0;
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--in") in = next("--in");
        else if (a == "--out") out = next("--out");
        else if (a == "--mask") maskFile = next("--mask");
        else if (a == "--entry") entryIndex = (size_t)std::atoi(next("--entry"));
        else if (a == "--rect") {
            if (!ParseRect(next("--rect"), options.target)) {
                std::fprintf(stderr, "--rect wants left,top,right,bottom\n");
                return 2;
            }
        } else if (a == "--dialog") options.showDialog = true;
        else if (a == "--progress") options.progressBar = true;
        else if (a == "--threads") options.workers = std::atoi(next("--threads"));
        else if (a == "--interp") {
            std::string m = next("--interp");
            if (m == "nearest") options.interpolation = interpolationNearest;
            else if (m == "bilinear") options.interpolation = interpolationBilinear;
            else if (m == "bicubic") options.interpolation = interpolationBicubic;
            else {
                std::fprintf(stderr, "unknown interpolation %s\n", m.c_str());
                return 2;
            }
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            params += (params.empty() ? "" : " ") + a;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return Usage();
        }
    }
    if (in.empty() || out.empty())
        return Usage();

    std::string error;
    LoadedModule module;
    if (!module.Load(ResolveModule(moduleName), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (entryIndex >= module.Entries().size()) {
        std::fprintf(stderr, "the module has %u entries\n", (unsigned)module.Entries().size());
        return 2;
    }
    const ModuleEntry& entry = module.Entries()[entryIndex];
    HostImage image;
    if (!LoadImageFile(in, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<uint8> mask;
    if (!maskFile.empty()) {
        if (!LoadMaskFile(maskFile, image.width, image.height, mask, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        options.mask = &mask;
    }
    if (!entry.SupportsMode(image.mode)) {
        std::fprintf(stderr, "%s: %s\n", Utf8(entry.name, entry.codePage).c_str(), ResultText(filterBadMode));
        return 1;
    }
    Handle parameters = nullptr;
    if (!params.empty()) {
        parameters = ParametersFromText(entry, params, error);
        if (!parameters) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        options.parameters = parameters;
    }
    std::unique_ptr<FilterHost> host = MakeFilterHost();
    ModuleState state;
    RunReport report = RunModule(*host, module, entryIndex, state, image, options);
    if (parameters)
        DisposeHandle(parameters);
    if (report.result != 0) {
        std::fprintf(stderr, "%s: %s (%d at selector %d)\n", Utf8(entry.name, entry.codePage).c_str(),
                     ResultText(report.result), report.result, report.failedSelector);
        return 1;
    }
    if (!SavePng(out, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (state.parameters)
        std::printf("%s\n", ParametersToText(state.parameters).c_str());
    return 0;
}

int About(int argc, char** argv)
{
    if (argc < 1)
        return Usage();
    size_t entryIndex = argc >= 3 && std::strcmp(argv[1], "--entry") == 0 ? (size_t)std::atoi(argv[2]) : 0;
    std::string error;
    LoadedModule module;
    if (!module.Load(ResolveModule(argv[0]), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (entryIndex >= module.Entries().size())
        return Usage();
    std::unique_ptr<FilterHost> host = MakeFilterHost();
    ModuleState state;
    return host->About(module.Entry(entryIndex), state) == 0 ? 0 : 1;
}


}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    SetConsoleOutputCP(CP_UTF8);
    std::string command = argv[1];
    if (command == "list")
        return List(argc > 2 ? argv[2] : DefaultPluginFolder());
    if (command == "run")
        return RunOne(argc - 2, argv + 2);
    if (command == "about")
        return About(argc - 2, argv + 2);
    if (command == "sample") {
        if (argc < 3)
            return Usage();
        int32 width = 640, height = 480;
        if (argc >= 5 && std::strcmp(argv[3], "--size") == 0)
            std::sscanf(argv[4], "%dx%d", &width, &height);
        return RunSampleJob(argv[2], width, height);
    }
    return Usage();
}
