// A fatal exception inside a module ends the host with a message naming the
// module, the selector and the exception code, and a non-zero exit, on
// whichever thread it is raised.
#pragma once

#include <string>

#include "hostapi/FilterRecord.h"

// The exit code of a host ended by an exception.
constexpr int kCrashExitCode = 3;

// Installs the process's last-chance exception filter; later calls do nothing.
void InstallCrashReport();

// The module's menu name (UTF-8) for reports of the calls that follow; empty:
// the module is named by its file alone.
void SetRunningModuleName(const std::string& utf8Name);

// Marks one selector call of entry as running for its lifetime; scopes nest
// (the innermost names the call).
class ModuleCallScope {
public:
    ModuleCallScope(FilterEntryProc entry, int16 selector);
    ~ModuleCallScope();
    ModuleCallScope(const ModuleCallScope&) = delete;
    ModuleCallScope& operator=(const ModuleCallScope&) = delete;

private:
    FilterEntryProc previousEntry_;
    int16 previousSelector_;
};
