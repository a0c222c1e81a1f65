// What the command line shows: module texts as UTF-8, result codes in words,
// and where the modules are.
#pragma once

#include <string>

#include "hostapi/HostTypes.h"

// The folder plugins beside the host's executable.
std::string DefaultPluginFolder();
// Module names and categories are in the module's code page (GBK for most,
// Western for the French one); what the host prints is UTF-8.
std::string Utf8(const std::string& text, uint32 codePage);
// A module's result code in words.
const char* ResultText(int16 result);
