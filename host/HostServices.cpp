#include "host/HostServices.h"

#include <windows.h>

#include "host/CrashReport.h"
#include "host/Descriptors.h"

namespace {

// A menu name in the module's code page, as UTF-8 for the crash report.
std::string NameAsUtf8(const std::string& name, uint32 codePage)
{
    const UINT from = codePage ? codePage : CP_ACP;
    const int wide = MultiByteToWideChar(from, 0, name.data(), (int)name.size(), nullptr, 0);
    if (wide <= 0)
        return name;
    std::wstring w((size_t)wide, L'\0');
    MultiByteToWideChar(from, 0, name.data(), (int)name.size(), &w[0], wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::unique_ptr<FilterHost> MakeFilterHost()
{
    return std::unique_ptr<FilterHost>(
        new FilterHost(HostDescriptorReader(), HostDescriptorWriter(), &NewEmptyDescriptorHandle));
}

RunReport RunModule(FilterHost& host, const LoadedModule& module, size_t index, ModuleState& state,
                    HostImage& image, const RunOptions& options)
{
    if (index >= module.Entries().size() || !module.Entry(index)) {
        RunReport report;
        report.result = filterBadParameters;
        return report;
    }
    if (!module.Entries()[index].SupportsMode(image.mode)) {
        RunReport report;
        report.result = filterBadMode;
        return report;
    }
    SetRunningModuleName(NameAsUtf8(module.Entries()[index].name, module.Entries()[index].codePage));
    RunReport report = host.Run(module.Entry(index), state, image, options);
    SetRunningModuleName(std::string());
    return report;
}
