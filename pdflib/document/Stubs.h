// Stand-ins for the layers above the support layer that start-up calls:
// each counts its calls and raises on demand, so that start-up and its
// unwinding can be checked stage by stage. The layers' own code replaces
// them.
#pragma once

#include <cstdint>
#include <string>

#include "pdflib/core/QSErrors.h"

// Calls of the stand-in of that name so far.
uint32_t PDStubCalls(const std::string& name);
// The next call of the stand-in of that name raises code (0: none).
void PDStubRaiseIn(const std::string& name, QSErrorCode code);
void PDStubReset();
// Counts the call and raises when asked to.
void PDStubEnter(const char* name);
