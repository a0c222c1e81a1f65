/*
 * Walks the import directory of a module already mapped in memory, finds the slot that holds the
 * address of one named routine and overwrites it. Calls the module makes through that slot then
 * reach the replacement, while the import tables of other modules stay as they were.
 */
#include "host/ImportPatch.h"

#include <windows.h>

#include <cstring>

bool PatchImport(void* module, const std::string& dll, const std::string& routine, void* replacement, void** previous)
{
    uint8_t* base = (uint8_t*)module;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return false;
    for (const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; ++d) {
        if (_stricmp((const char*)(base + d->Name), dll.c_str()) != 0)
            continue;
        // Loading fills the FirstThunk table with addresses, so names come from the parallel
        // OriginalFirstThunk table. Both pointers advance together, as entry i of one names entry
        // i of the other.
        const IMAGE_THUNK_DATA* names =
            (const IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* addresses = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            // An import by ordinal holds a number, not the offset of a name.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME* byName = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (std::strcmp((const char*)byName->Name, routine.c_str()) != 0)
                continue;
            DWORD old = 0;
            if (!VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &old))
                return false;
            if (previous)
                *previous = (void*)addresses->u1.Function;
            addresses->u1.Function = (DWORD_PTR)replacement;
            // The page gets its former protection back; old is passed again because the call needs
            // somewhere to store the protection it replaces.
            VirtualProtect(&addresses->u1.Function, sizeof(void*), old, &old);
            return true;
        }
    }
    return false;
}
