// The command line's automate command (lumorahost automate), and the
// silent automation run that help uses for a module's defaults.
#pragma once

#include <string>

#include "host/Descriptors.h"
#include "host/ModuleLoader.h"

int AutomateCommand(int argc, char** argv);

// A run of the entry with keys (mode 0) on a generated 64 x 64 document,
// a new empty folder given for each file key the keys lack: what the module
// wrote back. False and a message when the run fails.
bool AutomationSilentRun(const LoadedModule& module, size_t index, const DescriptorList& keys,
                         DescriptorList& written, std::string& error);

// The about box of an automation entry: the host's result.
int16 AutomationAbout(const LoadedModule& module, size_t index);

extern const char kAutomateUsage[];
