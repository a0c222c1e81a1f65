// The command line's export, read and write commands (lumorahost export |
// read | write); resolve turns a module name into its DLL's path.
#pragma once

#include <string>

int ExportCommand(int argc, char** argv, std::string (*resolve)(const std::string&));
int ReadCommand(int argc, char** argv, std::string (*resolve)(const std::string&));
int WriteCommand(int argc, char** argv, std::string (*resolve)(const std::string&));

// The usage lines of the three commands.
extern const char kExportUsage[];
