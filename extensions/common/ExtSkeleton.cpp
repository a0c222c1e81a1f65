/*
 * Gives an extension module its DLL start-up, its answer to the host's selectors and its access to
 * the host's memory and routine tables. The module handle is stored at process attach, and the
 * about box later loads its dialog through it. ExtEntry clears the result and hands start-up and
 * shut-down to the callbacks it is given. Start-up receives the table list, which is the kind of
 * list FindBottleneck searches.
 */
#include "extensions/common/ExtSkeleton.h"

#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryUI.h"

HINSTANCE gExtModule = nullptr;

BOOL WINAPI ExtDllEntry(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        gExtModule = module;
    return TRUE;
}

// The C runtime's DLL start-up calls DllMain.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    return ExtDllEntry(module, reason, reserved);
}

void ExtDoAbout(void* aboutRecord)
{
    const ExtensionAboutRecord* about = (const ExtensionAboutRecord*)aboutRecord;
    HWND owner = about && about->windowRecord ? (HWND)*about->windowRecord : nullptr;
    DialogBoxParamA(gExtModule, MAKEINTRESOURCEA(16000), owner, AboutDlgProc, 0);
}

Ptr ExtAllocBuffer(int32 size) { return WAllocBuffer(size); }

void ExtFreeBuffer(Ptr block)
{
    if (block)
        WFreeBuffer(block);
}

BottleneckEntry* FindBottleneck(const BottleneckList* list, uint32 code, int32 version)
{
    if (!list)
        return nullptr;
    BottleneckEntry* core = nullptr;
    for (int32 i = 0; i < list->count; ++i) {
        BottleneckEntry* e = const_cast<BottleneckEntry*>(&list->entries[i]);
        if (e->code == code && (int32)e->version == version)
            return e;
        if (e->code == kTableCore && e->version == 2)
            core = e;
    }
    if (!core || core->count <= kCoreLookupSlot || !core->table || !core->table[kCoreLookupSlot])
        return nullptr;
    BottleneckEntry* found = nullptr;
    const uint32 answer = ((BottleneckLookupProc)core->table[kCoreLookupSlot])(kKindExtension, code, &found);
    // Only the low byte of the answer is tested, so whatever the upper bits hold is ignored. The
    // lookup is asked by code alone, which is why the version is compared here; a table of another
    // version counts as not found.
    if ((answer & 0xFF) == 0 || !found || (int32)found->version != version)
        return nullptr;
    return found;
}

void ExtEntry(int16 selector, void* record, int16* result, void (*startup)(const BottleneckList*, int16*),
              void (*shutdown)())
{
    *result = 0;
    switch (selector) {
    case kExtensionAbout:
        ExtDoAbout(record);
        break;
    case kExtensionStartup:
        startup((const BottleneckList*)record, result);
        break;
    case kExtensionShutdown:
        if (shutdown)
            shutdown();
        break;
    default:
        *result = kExtensionBadSelector;
        break;
    }
}
