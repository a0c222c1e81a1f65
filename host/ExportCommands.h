// The command line's export, read and write commands (lumorahost export |
// read | write).
#pragma once

#include <cstddef>
#include <string>

#include "host/ModuleLoader.h"

int ExportCommand(int argc, char** argv);

// Loads the module named on the command line and finds its first entry of
// the kind; false and a message on stderr when there is none.
bool LoadEntry(const std::string& name, OSType kind, LoadedModule& module, size_t& index);
int ReadCommand(int argc, char** argv);
int WriteCommand(int argc, char** argv);

// The usage lines of the three commands.
extern const char kExportUsage[];
