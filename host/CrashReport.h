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

// The names of one module kind's selectors, by number; a number outside
// the table reads "unknown".
struct SelectorTable {
    const char* const* names;
    int16 count;
};
extern const SelectorTable kFilterSelectors;   // about ... finish (0-5)
extern const SelectorTable kExportSelectors;   // about, start, continue, finish, prepare (0-4)
extern const SelectorTable kFormatSelectors;   // about, then read, options, estimate, write (0-16)
extern const SelectorTable kParserSelectors;   // about, recognise, prepare (2, 3), page info, parse, finish (0-6)

// Marks one selector call of a module's entry as running for its lifetime,
// its selector named from the module kind's table; scopes nest (the
// innermost names the call).
class ModuleCallScope {
public:
    ModuleCallScope(const void* entry, const SelectorTable& kind, int16 selector);
    ~ModuleCallScope();
    ModuleCallScope(const ModuleCallScope&) = delete;
    ModuleCallScope& operator=(const ModuleCallScope&) = delete;

private:
    const void* previousEntry_;
    const SelectorTable* previousKind_;
    int16 previousSelector_;
};
