// Resources on Win32: the module that holds this code, and FOLIRES.DLL
// loaded from the module's folder.
#include <windows.h>

#include <cstring>

#include "pdflib/document/fonts/PDResSeam.h"

namespace {

HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

PDResPlace* PDResPlaceModule()
{
    return reinterpret_cast<PDResPlace*>(ThisModule());
}

PDResPlace* PDResPlaceOpenFile(const char* moduleFileName)
{
    char path[MAX_PATH + 16];
    if (moduleFileName) {
        const size_t length = std::strlen(moduleFileName);
        if (length >= MAX_PATH)
            return nullptr;
        std::memcpy(path, moduleFileName, length + 1);
    } else {
        const DWORD length = GetModuleFileNameA(ThisModule(), path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return nullptr;
    }
    // The folder ends after the last separator; a separator byte can be the
    // second byte of a double-byte character, so the walk steps by
    // characters of the ANSI code page.
    char* folderEnd = path;
    for (char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':')
            folderEnd = p + 1;
    std::strcpy(folderEnd, "FOLIRES.DLL");
    return reinterpret_cast<PDResPlace*>(LoadLibraryA(path));
}

void PDResPlaceClose(PDResPlace* place)
{
    if (place && reinterpret_cast<HMODULE>(place) != ThisModule())
        FreeLibrary(reinterpret_cast<HMODULE>(place));
}

bool PDResPlaceFind(PDResPlace* place, const char* type, const char* name, const uint8_t** bytes,
                    uint32_t* size)
{
    HMODULE module = reinterpret_cast<HMODULE>(place);
    if (!module)
        return false;
    LPCSTR resourceType = std::strcmp(type, "RCDATA") == 0 ? MAKEINTRESOURCEA(10) : type;
    HRSRC found = FindResourceA(module, name, resourceType);
    if (!found)
        return false;
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return false;
    *bytes = static_cast<const uint8_t*>(data);
    *size = SizeofResource(module, found);
    return true;
}
