#include "host/HostServices.h"

#include "host/Descriptors.h"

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
    return host.Run(module.Entry(index), state, image, options);
}

Handle ParametersFromText(const ModuleEntry& entry, const std::string& text, std::string& error)
{
    DescriptorKeyLookup lookup = [&entry](OSType key, DescriptorKeyInfo& info) {
        for (const ScriptParameter& p : entry.parameters) {
            if (p.key != key)
                continue;
            info = DescriptorKeyInfo();
            if (p.enumerated) {
                info.type = typeEnumerated;
                info.enumType = p.type;
                info.values = p.values;
            } else {
                info.type = p.type;
            }
            return true;
        }
        return false;
    };
    DescriptorList list;
    if (!ParseDescriptorText(text, lookup, list, error))
        return nullptr;
    Handle h = DescriptorListToHandle(list);
    if (!h)
        error = "out of memory";
    return h;
}

std::string ParametersToText(Handle parameters)
{
    DescriptorList list;
    if (DescriptorListFromHandle(parameters, list) != noErr)
        return "(damaged parameters)";
    return FormatDescriptorText(list);
}
