/*
 * Builds a filter host around the descriptor procedures, and runs one module entry on an image
 * once the entry and the image's mode have been checked.
 */
#include "host/HostServices.h"

#include <windows.h>

#include "host/Descriptors.h"

std::unique_ptr<FilterHost> MakeFilterHost()
{
    return std::unique_ptr<FilterHost>(
        new FilterHost(HostDescriptorReader(), HostDescriptorWriter(), &NewEmptyDescriptorHandle));
}

RunReport RunModule(FilterHost& host, const LoadedModule& module, size_t index, ModuleState& state,
                    HostImage& image, const RunOptions& options)
{
    // The range test comes first, as Entry(index) and Entries()[index] are used after it.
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
    // Stays in scope until Run has returned.
    RunningModuleName named(module.Entries()[index]);
    return host.Run(module.Entry(index), state, image, options);
}
