// Wiring of the host stand-in's parts: a filter host with the descriptor
// procedures, and a run of one module entry.
#pragma once

#include <memory>
#include <string>

#include "host/FilterHost.h"
#include "host/ModuleLoader.h"
#include "host/ParameterText.h"

std::unique_ptr<FilterHost> MakeFilterHost();

// Runs entry index of module, refusing (filterBadMode, no selector called)
// an image mode its property list does not offer.
RunReport RunModule(FilterHost& host, const LoadedModule& module, size_t index, ModuleState& state,
                    HostImage& image, const RunOptions& options);
