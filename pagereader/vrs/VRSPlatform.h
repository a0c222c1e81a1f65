// The few Win32 calls of the library, behind one seam so that the library
// also builds natively: global memory (natively over malloc) and module
// resources (natively a table the program registers).
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"

#ifdef _WIN32
#include <windows.h>
typedef HMODULE VRSModule;
#else
typedef struct VRSNativeModule* VRSModule;
#endif

// The process's main module (GetModuleHandleA(NULL)).
VRSModule VRSMainModule();

// A module resource by type and name, as FindResourceA matches them (case
// insensitive names). NULL when the module has none.
struct VRSResourceData {
    const void* data;
    uint32 size;
    void* handle;  // what VRSResourceRelease gives back
};
bool VRSResourceOpen(VRSModule module, const char* type, const char* name, VRSResourceData* out);
void VRSResourceRelease(VRSResourceData* resource);

// Windows global memory: a fixed block, locked; NULL on failure.
void* VRSGlobalAllocate(uint32 size);
void* VRSGlobalReallocate(void* block, uint32 size);
void VRSGlobalFree(void* block);

#ifndef _WIN32
// The native stand-in for a module's resource section: entries registered
// for a module token. The main module's token is VRSMainModule().
struct VRSNativeResource {
    VRSModule module;
    const char* type;
    const char* name;
    const void* data;
    uint32 size;
};
// The table stays the caller's; NULL removes it.
void VRSSetNativeResources(const VRSNativeResource* entries, size_t count);
#endif
