// The command line's export, read and write commands (lumorahost export |
// read | write).
#pragma once

#include <string>

int ExportCommand(int argc, char** argv);
int ReadCommand(int argc, char** argv);
int WriteCommand(int argc, char** argv);

// The usage lines of the three commands.
extern const char kExportUsage[];
