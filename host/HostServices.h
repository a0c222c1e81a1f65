// Wiring of the host stand-in's parts: a filter host with the descriptor
// procedures, and scripting parameters to and from text.
#pragma once

#include <memory>
#include <string>

#include "host/FilterHost.h"
#include "host/ModuleLoader.h"

std::unique_ptr<FilterHost> MakeFilterHost();

// Runs entry index of module, refusing (filterBadMode, no selector called)
// an image mode its property list does not offer.
RunReport RunModule(FilterHost& host, const LoadedModule& module, size_t index, ModuleState& state,
                    HostImage& image, const RunOptions& options);

// "Amnt=50 SphM=HrzO" typed by the entry's terminology; null and a message
// when a key is unknown or a value does not fit its type.
Handle ParametersFromText(const ModuleEntry& entry, const std::string& text, std::string& error);
std::string ParametersToText(Handle parameters);
