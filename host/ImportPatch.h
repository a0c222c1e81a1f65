// A loaded module's import of one routine pointed elsewhere, for tests and
// benchmarks that make the system answer otherwise (a processor count, a
// failing allocation) inside one module only.
#pragma once

#include <string>

// Replaces the address module imports as dll!routine (names compared
// without case for the DLL); the previous address in *previous. False when
// the module does not import it.
bool PatchImport(void* module, const std::string& dll, const std::string& routine, void* replacement,
                 void** previous = nullptr);
