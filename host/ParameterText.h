// A module entry's scripting parameters to and from the command line's text.
#pragma once

#include <string>

#include "host/ModuleLoader.h"

// "Amnt=50 SphM=HrzO" typed by the entry's terminology; null and a message
// when a key is unknown or a value does not fit its type.
Handle ParametersFromText(const ModuleEntry& entry, const std::string& text, std::string& error);
std::string ParametersToText(Handle parameters);
