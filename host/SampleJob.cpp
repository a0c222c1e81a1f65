#include "host/SampleJob.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "host/Console.h"
#include "host/DescriptorText.h"
#include "host/HostImage.h"
#include "host/HostServices.h"
#include "host/LayeredWriter.h"
#include "host/ModuleLoader.h"
#include "hostapi/SupportLibrary.h"

// Applies every filter entry that takes RGB to the generated sample with
// its default parameters and no dialog.
int RunSampleJob(const std::string& folder, int32 width, int32 height)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string error;
    const HostImage sample = MakeSampleImage(width, height);
    if (!SavePng(folder + "\\sample.png", sample, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Modules that read an image file (displacement maps, textures) get a
    // generated one: the sample itself, written in the host's layered format.
    const std::string mapFile = folder + "\\sample-map.lud";
    if (!WriteLayeredFile(mapFile, LayeredFromHostImage(MakeSampleImage(256, 256), 3), LayeredFileOptions(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int failures = 0, written = 0;
    std::vector<ModuleEntry> entries = ListModules(DefaultPluginFolder());
    std::string lastFile;
    std::unique_ptr<LoadedModule> module;
    size_t index = 0;
    for (const ModuleEntry& e : entries) {
        if (e.kind != kKindFilter || !e.SupportsMode(plugInModeRGBColor))
            continue;
        if (e.file != lastFile) {
            module.reset(new LoadedModule);
            if (!module->Load(e.file, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                ++failures;
                continue;
            }
            lastFile = e.file;
        }
        for (index = 0; index < module->Entries().size(); ++index)
            if (module->Entries()[index].resourceId == e.resourceId)
                break;
        std::string pathParameters;
        for (const ScriptParameter& p : e.parameters)
            if (p.type == typeAlias)
                pathParameters += (pathParameters.empty() ? "" : " ") + DescriptorCodeText(p.key) + "=\"" + mapFile + "\"";
        Handle parameters = pathParameters.empty() ? nullptr : ParametersFromText(e, pathParameters, error);
        RunOptions options;
        options.parameters = parameters;
        std::unique_ptr<FilterHost> host = MakeFilterHost();
        ModuleState state;
        HostImage image = sample;
        RunReport report = RunModule(*host, *module, index, state, image, options);
        if (parameters)
            DisposeHandle(parameters);
        std::string base = e.file.substr(e.file.find_last_of("\\/") + 1);
        base = base.substr(0, base.find_last_of('.'));
        if (module->Entries().size() > 1)
            base += "-" + std::to_string(e.resourceId);
        if (report.result != 0) {
            std::fprintf(stderr, "%s: %s (%d)\n", base.c_str(), ResultText(report.result), report.result);
            ++failures;
        } else if (!SavePng(folder + "\\" + base + ".png", image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            ++failures;
        } else {
            std::printf("%s -> %s.png\n", Utf8(e.name, e.codePage).c_str(), base.c_str());
            ++written;
        }
        if (state.parameters)
            DisposeHandle(state.parameters);
    }
    std::printf("%d filters applied, %d failed\n", written, failures);
    return failures == 0 && written > 0 ? 0 : 1;
}
