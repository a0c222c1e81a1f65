// The entry point, the start sequence, blocks over host buffers, message
// texts, the phase broadcast and the about box.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "shapewrap/Module.h"
#include "shapewrap/Palette.h"
#include "shapewrap/ScriptedParams.h"
#include "shapewrap/Session.h"
#include "shapewrap/Settings.h"
#include "shapewrap/core/CoreContext.h"
#include "shapewrap/resource.h"

namespace {

HINSTANCE moduleInstance = nullptr;
// Set while a host call runs and null between calls. AllocateBlock looks at it to choose between
// host buffers and the local heap.
FilterRecord* currentRecord = nullptr;
int16 filterResult = 0;
// Shared by the calls of LoadMessage: the next call overwrites the text, so a caller that needs it
// longer must copy it.
char messageBuffer[128];

// Every block starts with this header in 8 reserved bytes.
struct BlockHeader {
    uint8 kind;          // 0 host buffer, 1 local heap
    uint8 reserved[3];
    BufferID buffer;
};
// This holds where BufferID takes 4 bytes: 1 + 3 + 4. FreeBlock steps back by this size to find
// the header.
static_assert(sizeof(BlockHeader) == 8, "the block header takes 8 bytes");
constexpr uint8 kHostBuffer = 0, kLocalHeap = 1;

void* CoreBlock(void*, size_t size)
{
    // A larger size would turn negative in the cast. It gives null here, while AllocateBlock
    // reports its own failures by throwing.
    return size > 0x7ffffff0u ? nullptr : AllocateBlock((int32)size);
}
void CoreRelease(void*, void* block) { FreeBlock(block); }

// The core reports a failed allocation by throwing; it never sees null.
void* CoreBlockOrThrow(void* context, size_t size)
{
    void* block = CoreBlock(context, size);
    if (!block)
        throw ErrData(kErrOutOfMemory);
    return block;
}
const CoreAllocator kModuleAllocator = {CoreBlockOrThrow, CoreRelease, nullptr};

// Trailing line feeds and carriage returns go.
void StripLineEnds(char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = 0;
}

// A text from the module's message table (language 1033), else the
// system's, formatted with arguments (or none), into buffer.
bool FormatFromTables(int id, char* buffer, int32 size, va_list* arguments)
{
    // Without arguments the inserts must be ignored, or FormatMessageA would look up a %1 in a
    // list that does not exist.
    const DWORD inserts = arguments ? 0 : FORMAT_MESSAGE_IGNORE_INSERTS;
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | inserts, moduleInstance,
                             (DWORD)id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), (LPSTR)&text, 0, arguments);
    if (!n || !text) {
        if (text)
            LocalFree(text);
        text = nullptr;
        n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | inserts, nullptr, (DWORD)id,
                           0, (LPSTR)&text, 0, arguments);
    }
    if (!n || !text) {
        if (text)
            LocalFree(text);
        return false;
    }
    lstrcpynA(buffer, text, size);
    LocalFree(text);
    StripLineEnds(buffer);
    return true;
}

HWND OwnerWindow()
{
    // Null outside a call, and a message box then has no owner.
    FilterRecord* r = currentRecord;
    return r && r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
}

// The core reads its own copy of the settings.
void SyncCoreSettings()
{
    // The copy does not follow later changes, so this has to run again after the settings are
    // loaded and after scripted values have been read over them.
    const GlobalSettings& s = Settings();
    CoreSettings& c = CoreConfig();
    c.PipSize = s.PipSize;
    c.SnapRadius = s.SnapRadius;
    c.MoveRadius = s.MoveRadius;
    for (int i = 0; i < 4; ++i)
        c.GhostColor[i] = s.GhostColor[i];
    c.NumUndo = s.NumUndo;
    c.ShowGhost = s.ShowGhost;
    c.BackgroudVisible = s.BackgroudVisible;
    c.ScreenCurveFidelity = s.ScreenCurveFidelity;
    c.RenderCurveFidelity = s.RenderCurveFidelity;
    c.RotateGear = s.RotateGear;
}

const char* CoreTextOf(int32_t id) { return LoadMessage(id); }

// ---- the about box ----------------------------------------------------------

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    // Nothing may unwind through USER32.
    try {
        switch (message) {
        case WM_INITDIALOG: {
            RECT box;
            GetWindowRect(dialog, &box);
            // The screen rectangle comes from the UI resources, which must therefore exist before
            // the dialog opens. A screen 1920 wide and a box of 400 put the left edge at 760.
            const RECT& screen = UiResources().screen;
            const int width = box.right - box.left, height = box.bottom - box.top;
            SetWindowPos(dialog, nullptr, (screen.right - screen.left - width) / 2,
                         (screen.bottom - screen.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            return TRUE;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // The pair marks the window as painted; without it Windows would keep sending
            // WM_PAINT.
            BeginPaint(dialog, &paint);
            EndPaint(dialog, &paint);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) != IDOK)
                return FALSE;
            EndDialog(dialog, IDOK);
            return TRUE;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            EndDialog(dialog, IDOK);
            return TRUE;
        }
    } catch (...) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

void RunAboutDialog(HWND owner)
{
    DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_ABOUT), owner, &AboutDialogProc, 0);
}

// ---- the start --------------------------------------------------------------

void StartFilter(FilterRecord* record)
{
    // The host is checked before anything is created, so this early return has nothing to release.
    if (!record->AdvanceStateProc || !BufferSuiteUsable(record->BufferProcs)) {
        ShowWarning(MB_ICONERROR, IDS_INCOMPATIBLE);
        filterResult = userCanceledErr;
        return;
    }
    CreateUiResources();
    try {
        // The broadcast loads the global settings, and the scripted ones are then read over them.
        // The second copy to the core must follow that, or the session would work with the global
        // values.
        BroadcastPhase(kPhaseRunStart);
        const int16 read = LoadScriptedSettings(record->DescriptorAccess, record->HandleProcs);
        SyncCoreSettings();
        if (read != 0)
            filterResult = read;
        else
            RunSession(record);
    } catch (const ErrData& error) {
        filterResult = error.code == kErrOutOfMemory ? (int16)memFullErr : (int16)userCanceledErr;
    } catch (const std::bad_alloc&) {
        filterResult = memFullErr;
    }
    // Reached after success and failure alike, so a scene script serves one run and the UI
    // resources are released either way. An exception from the closing broadcast is swallowed to
    // let the release happen.
    ForgetSceneScript();
    try {
        BroadcastPhase(kPhaseRunEnd);
    } catch (...) {
    }
    ReleaseUiResources();
}

}  // namespace

// ---- module state -------------------------------------------------------------

FilterRecord* CurrentRecord() { return currentRecord; }
// Given out by reference, so other units can set the result that the entry point hands to the
// host.
int16& FilterResult() { return filterResult; }
void* ModuleInstance() { return moduleInstance; }

// ---- host buffers -------------------------------------------------------------

bool BufferSuiteUsable(const BufferProcs* procs, bool* newer)
{
    // Version 2 alone is accepted. A higher version is refused too, but newer lets the caller tell
    // it from a missing or old suite.
    if (newer)
        *newer = false;
    if (!procs || procs->bufferProcsVersion <= 1)
        return false;
    if (procs->bufferProcsVersion > 2) {
        if (newer)
            *newer = true;
        return false;
    }
    return procs->numBufferProcs > 4 && procs->allocateProc && procs->lockProc && procs->unlockProc &&
           procs->freeProc && procs->spaceProc;
}

int16 BufferAllocate(BufferProcs* procs, int32 size, BufferID* id)
{
    *id = nullptr;
    if (!BufferSuiteUsable(procs))
        return memFullErr;
    return procs->allocateProc(size, id);
}

Ptr BufferLock(BufferProcs* procs, BufferID id)
{
    return BufferSuiteUsable(procs) ? procs->lockProc(id, 0) : nullptr;
}

void BufferUnlock(BufferProcs* procs, BufferID id)
{
    if (BufferSuiteUsable(procs))
        procs->unlockProc(id);
}

void BufferFree(BufferProcs* procs, BufferID id)
{
    if (BufferSuiteUsable(procs))
        procs->freeProc(id);
}

void* AllocateBlock(int32 size)
{
    // The limit leaves room for the header, so adding its 8 bytes cannot overflow. Failure is
    // reported by throwing, and null is not returned.
    if (size < 0 || size > 0x7ffffff0 - (int32)sizeof(BlockHeader))
        throw ErrData(kErrOutOfMemory);
    FilterRecord* r = currentRecord;
    if (r && r->BufferProcs) {
        BufferID id = nullptr;
        if (BufferAllocate(r->BufferProcs, size + (int32)sizeof(BlockHeader), &id) != 0 || !id)
            throw ErrData(kErrOutOfMemory);
        // The buffer stays locked for the life of the block, because callers hold a plain pointer
        // into it. FreeBlock unlocks it.
        BlockHeader* header = (BlockHeader*)BufferLock(r->BufferProcs, id);
        if (!header) {
            BufferFree(r->BufferProcs, id);
            throw ErrData(kErrOutOfMemory);
        }
        // The origin is kept in the block itself, since the current record may have changed by the
        // time the block is freed.
        header->kind = kHostBuffer;
        header->buffer = id;
        return header + 1;
    }
    BlockHeader* header = (BlockHeader*)LocalAlloc(LMEM_FIXED, (SIZE_T)size + sizeof(BlockHeader));
    if (!header)
        throw ErrData(kErrOutOfMemory);
    header->kind = kLocalHeap;
    header->buffer = nullptr;
    return header + 1;
}

void FreeBlock(void* block)
{
    if (!block)
        return;
    BlockHeader* header = (BlockHeader*)block - 1;
    if (header->kind == kLocalHeap) {
        LocalFree(header);
        return;
    }
    // A host buffer goes back through the record of the running call: blocks
    // never outlive the call that took them.
    FilterRecord* r = currentRecord;
    if (!r || !r->BufferProcs)
        return;
    const BufferID id = header->buffer;
    BufferUnlock(r->BufferProcs, id);
    BufferFree(r->BufferProcs, id);
}

// ---- messages -----------------------------------------------------------------

const char* LoadMessage(int id)
{
    messageBuffer[0] = 0;
    // Smaller ids are in the string table, the others in a message table. An id found in neither
    // message table gives its number in hex: 40000 becomes MSG00009C40.
    if (id < 32767) {
        if (LoadStringA(moduleInstance, (UINT)id, messageBuffer, sizeof messageBuffer) <= 0)
            messageBuffer[0] = 0;
        return messageBuffer;
    }
    if (!FormatFromTables(id, messageBuffer, sizeof messageBuffer, nullptr))
        std::snprintf(messageBuffer, sizeof messageBuffer, "MSG%08X", (unsigned)id);
    return messageBuffer;
}

// The two kinds of text take their arguments differently: string table texts use printf formats,
// message table texts use numbered inserts such as %1.
int ShowWarning(unsigned type, int id, ...)
{
    char text[256] = {0};
    va_list arguments;
    va_start(arguments, id);
    if (id < 32767) {
        char format[256] = {0};
        LoadStringA(moduleInstance, (UINT)id, format, sizeof format);
        std::vsnprintf(text, sizeof text, format, arguments);
    } else {
        va_list copy;
        va_copy(copy, arguments);
        if (!FormatFromTables(id, text, sizeof text, &copy))
            std::snprintf(text, sizeof text, "MSG%08X", (unsigned)id);
        va_end(copy);
    }
    va_end(arguments);
    char caption[128];
    // The caption is copied out of the shared buffer, which another LoadMessage call could
    // overwrite while the box is open.
    lstrcpynA(caption, LoadMessage(IDS_WARNING), sizeof caption);
    return MessageBoxA(OwnerWindow(), text, caption, type);
}

// ---- phases -------------------------------------------------------------------

void BroadcastPhase(int phase)
{
    // The units that exist so far, in the broadcast's order: the display
    // palette first, the global settings last.
    PalettePhase(phase);
    if (phase == kPhaseRunStart) {
        LoadGlobalSettings(&LoadMessage);
        SyncCoreSettings();
        SetCoreTextSource(&CoreTextOf);
    }
}

// ---- entry --------------------------------------------------------------------

extern "C" void __cdecl ShapewrapEntry(int16 selector, FilterRecord* record, int32*, int16* result)
{
    // Must come first, since allocations and the owner of warnings depend on it.
    currentRecord = record;
    filterResult = 0;
    try {
        switch (selector) {
        case filterSelectorAbout: {
            // For this selector the pointer leads to an AboutBoxRecord. Left in place, it would
            // make AllocateBlock read buffer procedures from the wrong structure; with null,
            // blocks come from the local heap.
            currentRecord = nullptr;
            const AboutBoxRecord* about = (const AboutBoxRecord*)record;
            HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
            CreateUiResources();
            RunAboutDialog(owner);
            ReleaseUiResources();
            break;
        }
        case filterSelectorParameters:
        case filterSelectorFinish:
            break;
        case filterSelectorPrepare:
            record->MemoryReserve = 0;
            break;
        case filterSelectorStart:
            StartFilter(record);
            break;
        case filterSelectorContinue:
            // Empty rectangles tell the host that no further area is wanted, which ends the run of
            // continue calls.
            record->InAreaRect = Rect{0, 0, 0, 0};
            record->OutAreaRect = Rect{0, 0, 0, 0};
            break;
        default:
            filterResult = filterBadParameters;
        }
    } catch (...) {
        // Nothing unwinds into the host.
        filterResult = memFullErr;
    }
    if (result)
        *result = filterResult;
    // Cleared so that allocations between calls use the local heap and not a record that may no
    // longer be valid.
    currentRecord = nullptr;
}

// The scene-script seam: outside the property list, handed in before the
// start call. 0 accepted; otherwise the message says why.
extern "C" int32 __cdecl SceneScript(const char* text, int32 size, char* message,
                                                           int32 messageSize)
{
    // No host call is running here, so what is allocated for the script comes from the local heap
    // and can last until the start call.
    try {
        return AcceptSceneScript(text, size, message, messageSize) ? 0 : filterBadParameters;
    } catch (...) {
        if (message && messageSize > 0)
            lstrcpynA(message, "out of memory", messageSize);
        return memFullErr;
    }
}

// Every allocation of the module goes through the blocks.
void* operator new(size_t size) { return AllocateBlock((int32)(size > 0x7ffffff0u ? 0x7ffffff1u : size)); }
// A failed new throws ErrData and not std::bad_alloc, so code in this module has to catch that
// type.
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { FreeBlock(block); }
void operator delete[](void* block) noexcept { FreeBlock(block); }
void operator delete(void* block, size_t) noexcept { FreeBlock(block); }
void operator delete[](void* block, size_t) noexcept { FreeBlock(block); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // The instance and the core allocator have to be set before the attach broadcast, whose
        // units may already load resources or allocate.
        moduleInstance = instance;
        DisableThreadLibraryCalls(instance);
        SetCoreAllocator(&kModuleAllocator);
        try {
            BroadcastPhase(kPhaseAttach);
        } catch (...) {
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        try {
            BroadcastPhase(kPhaseDetach);
        } catch (...) {
        }
    }
    return TRUE;
}
