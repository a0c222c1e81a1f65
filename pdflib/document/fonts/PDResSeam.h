// Where the font layer's resources are found: the module's own resources
// and the resource file FOLIRES.DLL beside the module. On Win32 they are
// real resources (FindResourceA, LoadResource, SizeofResource); without
// Win32 they are arrays made at build time, with the same names.
#pragma once

#include <cstdint>

struct PDResPlace;

// The module that holds the library; never closed.
PDResPlace* PDResPlaceModule();
// The resource file in the folder of the given module file name (null:
// this module's own file name); null when there is none. The path is used
// as given: no code-page conversion.
PDResPlace* PDResPlaceOpenFile(const char* moduleFileName);
// Unloads a resource file; the module and null are left alone.
void PDResPlaceClose(PDResPlace* place);
// Finds a resource by type ("RCDATA" for the standard data type) and name,
// both compared without regard to case. The bytes stay valid while the
// place is open.
bool PDResPlaceFind(PDResPlace* place, const char* type, const char* name, const uint8_t** bytes,
                    uint32_t* size);

// The build-time arrays of the build without Win32, ended by a null type.
struct PDResArrayEntry {
    const char* type;
    const char* name;
    const uint8_t* bytes;
    uint32_t size;
};
extern const PDResArrayEntry kPDResOwnArrays[];
extern const PDResArrayEntry kPDResFileArrays[];
