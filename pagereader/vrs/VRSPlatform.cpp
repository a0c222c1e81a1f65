/*
 * Gives the library module resources and resizable memory blocks, from Win32 calls in one build
 * and from a registered table and the C heap in the other. VRSResourceOpen clears its output
 * record before anything can fail, so a failed open leaves a record that VRSResourceRelease
 * accepts. Resource data must not be read after the release. A block may move when it is
 * reallocated, so callers must go on with the returned address.
 */
#include "pagereader/vrs/VRSPlatform.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#ifdef _WIN32

VRSModule VRSMainModule()
{
    // Looked up once: the main module does not change for the process's life.
    static VRSModule main = GetModuleHandleA(nullptr);
    return main;
}

bool VRSResourceOpen(VRSModule module, const char* type, const char* name, VRSResourceData* out)
{
    out->data = nullptr;
    out->size = 0;
    out->handle = nullptr;
    if (!module || !type || !name) return false;
    HRSRC found = FindResourceA(module, name, type);
    if (!found) return false;
    DWORD size = SizeofResource(module, found);
    HGLOBAL global = LoadResource(module, found);
    const void* data = global ? LockResource(global) : nullptr;
    if (!data) return false;
    out->data = data;
    out->size = size;
    out->handle = global;
    return true;
}

void VRSResourceRelease(VRSResourceData* resource)
{
    if (resource->handle) FreeResource(static_cast<HGLOBAL>(resource->handle));
    resource->handle = nullptr;
    resource->data = nullptr;
}

void* VRSGlobalAllocate(uint32 size)
{
    HGLOBAL handle = GlobalAlloc(GMEM_FIXED, size);
    return handle ? GlobalLock(handle) : nullptr;
}

void* VRSGlobalReallocate(void* block, uint32 size)
{
    // GlobalHandle finds the handle from the address, so callers keep only the pointer. On failure
    // the old block is locked again and still belongs to the caller.
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    HGLOBAL moved = GlobalReAlloc(handle, size, GMEM_MOVEABLE);
    if (!moved) {
        GlobalLock(handle);
        return nullptr;
    }
    return GlobalLock(moved);
}

void VRSGlobalFree(void* block)
{
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

#else

namespace {
struct VRSNativeModuleToken {
    char unused;
};
VRSNativeModuleToken mainModuleToken;
const VRSNativeResource* nativeResources = nullptr;
size_t nativeResourceCount = 0;
}  // namespace

VRSModule VRSMainModule()
{
    return reinterpret_cast<VRSModule>(&mainModuleToken);
}

void VRSSetNativeResources(const VRSNativeResource* entries, size_t count)
{
    // Only the pointer is kept, so the entries must outlive later opens and any data still in use.
    nativeResources = entries;
    nativeResourceCount = entries ? count : 0;
}

bool VRSResourceOpen(VRSModule module, const char* type, const char* name, VRSResourceData* out)
{
    out->data = nullptr;
    out->size = 0;
    out->handle = nullptr;
    if (!module || !type || !name) return false;
    for (size_t i = 0; i < nativeResourceCount; ++i) {
        const VRSNativeResource& entry = nativeResources[i];
        if (entry.module == module && strcasecmp(entry.type, type) == 0 && strcasecmp(entry.name, name) == 0) {
            // The first match decides: with null data the open fails, even if a later entry has
            // the same type and name.
            if (!entry.data) return false;
            out->data = entry.data;
            out->size = entry.size;
            return true;
        }
    }
    return false;
}

void VRSResourceRelease(VRSResourceData* resource)
{
    resource->handle = nullptr;
    resource->data = nullptr;
}

void* VRSGlobalAllocate(uint32 size)
{
    // malloc(0) may return null, which would look like a failure.
    return malloc(size ? size : 1);
}

void* VRSGlobalReallocate(void* block, uint32 size)
{
    // With size 0 realloc may free the block and return null; asking for 1 keeps null meaning that
    // the old block is still there.
    return realloc(block, size ? size : 1);
}

void VRSGlobalFree(void* block)
{
    free(block);
}

#endif
