// Pointers, handles and buffers on the process heap, and the checks of what
// the host offers.
#include <windows.h>
#include <string.h>
#include "hostapi/SupportLibraryTesting.h"
#include "plugin/HostProcs.h"

namespace {

// Every block starts with a header; its magic word tells live blocks from
// anything else, so a stray or freed pointer is ignored instead of freed.
enum : uint32 {
    // Each family has its own value, so a WAllocBuffer block handed to DisposePtr fails the check
    // in PointerOf and is left alone.
    magicPointer = 0x50747231,   // 'Ptr1'
    magicBuffer  = 0x42756631,   // 'Buf1'
    magicHandle  = 0x48646C31,   // 'Hdl1'
    magicDead    = 0xDEADB10C,
};

// AllocBlock and PointerOf step over exactly one header, so its size sets the alignment of the
// pointer the caller gets.
struct PointerHeader {      // 16 bytes, keeps the block 8-byte aligned
    uint32 magic;
    int32 size;
    uint32 reserved[2];
};

// master holds the data block, or null for a handle of size 0; resizing replaces master while the
// handle itself keeps its address.
struct HandleHeader {       // the handle is &master
    uint32 magic;
    int32 size;
    uint32 reserved;
    char* master;
};

// Per thread, so MemError reports the calling thread's last result; BlockMove leaves it untouched.
thread_local OSErr lastError = noErr;
// A handle counts once, though its header and data are two heap blocks.
volatile LONG liveBlocks = 0;
volatile LONG failAfter = 0;       // 0: no injected failures
volatile LONG allocationsSince = 0;

HANDLE Heap()
{
    static HANDLE heap = GetProcessHeap();
    return heap;
}

bool InjectedFailure()
{
    if (failAfter <= 0)
        return false;
    // Counts only while injection is on. With failAfter 3 the first two allocations pass, then the
    // third and later ones fail until PIMemoryFailAfter is called again.
    return InterlockedIncrement(&allocationsSince) >= failAfter;
}

// Callers must reject negative sizes first, since the cast to SIZE_T would turn them into huge
// requests.
void* RawAlloc(int32 size, bool clear)
{
    if (InjectedFailure())
        return nullptr;
    return HeapAlloc(Heap(), clear ? HEAP_ZERO_MEMORY : 0, (SIZE_T)size);
}

// The header of a pointer block, or null when p is not one of ours.
PointerHeader* PointerOf(const void* p, uint32 magic)
{
    if (!p || ((uintptr_t)p & 3))
        return nullptr;
    PointerHeader* header = (PointerHeader*)p - 1;
    if (IsBadReadPtr(header, sizeof *header) || header->magic != magic)
        return nullptr;
    return header;
}

HandleHeader* HandleOf(Handle h)
{
    if (!h || ((uintptr_t)h & 3))
        return nullptr;
    // The caller's handle is the address of master, so stepping back by that field's offset finds
    // the header.
    HandleHeader* header = (HandleHeader*)((char*)h - offsetof(HandleHeader, master));
    if (IsBadReadPtr(header, sizeof *header) || header->magic != magicHandle)
        return nullptr;
    return header;
}

Ptr AllocBlock(int32 size, bool clear, uint32 magic)
{
    // The upper bound keeps size plus the 16-byte header within int32. Size 0 passes and yields a
    // non-null pointer to an empty block.
    if (size < 0 || size > 0x7FFFFFFF - (int32)sizeof(PointerHeader)) {
        lastError = memFullErr;
        return nullptr;
    }
    PointerHeader* header = (PointerHeader*)RawAlloc(size + (int32)sizeof(PointerHeader), clear);
    if (!header) {
        lastError = memFullErr;
        return nullptr;
    }
    header->magic = magic;
    header->size = size;
    InterlockedIncrement(&liveBlocks);
    lastError = noErr;
    return (Ptr)(header + 1);
}

void FreeBlock(Ptr p, uint32 magic)
{
    PointerHeader* header = PointerOf(p, magic);
    if (!header) {
        lastError = p ? (OSErr)-111 /* not a block */ : (OSErr)noErr;
        return;
    }
    // Must be written before HeapFree, since the header no longer belongs to us afterwards.
    header->magic = magicDead;
    HeapFree(Heap(), 0, header);
    InterlockedDecrement(&liveBlocks);
    lastError = noErr;
}

} // namespace

// ---- pointers --------------------------------------------------------------

PLUGIN_API Ptr PIAPI NewPtr(int32 size) { return AllocBlock(size, false, magicPointer); }
PLUGIN_API Ptr PIAPI NewPtrClear(int32 size) { return AllocBlock(size, true, magicPointer); }
PLUGIN_API Ptr PIAPI AllocPointer(int32 size) { return AllocBlock(size, false, magicPointer); }
PLUGIN_API void PIAPI DisposePtr(Ptr p) { FreeBlock(p, magicPointer); }
PLUGIN_API void PIAPI DisposPtr(Ptr p) { FreeBlock(p, magicPointer); }
PLUGIN_API void PIAPI FreePointer(Ptr p) { FreeBlock(p, magicPointer); }
PLUGIN_API Ptr PIAPI WAllocBuffer(int32 size) { return AllocBlock(size, false, magicBuffer); }
PLUGIN_API void PIAPI WFreeBuffer(Ptr p) { FreeBlock(p, magicBuffer); }

// ---- handles ---------------------------------------------------------------

PLUGIN_API Handle PIAPI NewHandle(int32 size)
{
    if (size < 0) {
        lastError = memFullErr;
        return nullptr;
    }
    HandleHeader* header = (HandleHeader*)RawAlloc(sizeof(HandleHeader), false);
    if (!header) {
        lastError = memFullErr;
        return nullptr;
    }
    char* data = nullptr;
    if (size > 0) {
        data = (char*)RawAlloc(size, false);
        if (!data) {
            // Nothing has been counted in liveBlocks yet, so releasing the header undoes the call
            // completely.
            HeapFree(Heap(), 0, header);
            lastError = memFullErr;
            return nullptr;
        }
    }
    header->magic = magicHandle;
    header->size = size;
    header->reserved = 0;
    header->master = data;
    InterlockedIncrement(&liveBlocks);
    lastError = noErr;
    return &header->master;
}

PLUGIN_API void PIAPI DisposeHandle(Handle h)
{
    HandleHeader* header = HandleOf(h);
    if (!header) {
        lastError = h ? (OSErr)-109 /* not a handle */ : (OSErr)noErr;
        return;
    }
    header->magic = magicDead;
    if (header->master)
        HeapFree(Heap(), 0, header->master);
    HeapFree(Heap(), 0, header);
    InterlockedDecrement(&liveBlocks);
    lastError = noErr;
}

PLUGIN_API Boolean PIAPI IsValidHandle(Handle h) { return HandleOf(h) != nullptr; }

PLUGIN_API int32 PIAPI GetHandleSize(Handle h)
{
    // A result of 0 means either an empty handle or an invalid one; MemError tells them apart.
    HandleHeader* header = HandleOf(h);
    lastError = header ? (OSErr)noErr : (OSErr)-109;
    return header ? header->size : 0;
}

PLUGIN_API OSErr PIAPI SetHandleSize(Handle h, int32 size)
{
    HandleHeader* header = HandleOf(h);
    if (!header)
        return lastError = (OSErr)-109;
    if (size < 0)
        return lastError = memFullErr;
    // Returning here also avoids using up an injected-failure count.
    if (size == header->size)
        return lastError = noErr;
    // Size 0 drops the data but keeps the header, so the handle stays valid and can grow again.
    if (size == 0) {
        if (header->master)
            HeapFree(Heap(), 0, header->master);
        header->master = nullptr;
    } else {
        // HeapReAlloc keeps the contents up to the smaller size but may move the block, so
        // pointers taken from HLock before a resize must be fetched again. An empty handle has no
        // block to resize and gets a fresh one.
        char* data;
        if (InjectedFailure())
            data = nullptr;
        else if (header->master)
            data = (char*)HeapReAlloc(Heap(), 0, header->master, (SIZE_T)size);
        else
            data = (char*)HeapAlloc(Heap(), 0, (SIZE_T)size);
        if (!data)
            return lastError = memFullErr;   // the old block stays as it was
        header->master = data;
    }
    header->size = size;
    return lastError = noErr;
}

// Blocks never move on their own, so locking only hands out the block.
PLUGIN_API Ptr PIAPI HLock(Handle h)
{
    // An empty handle gives null with noErr, an invalid one null with -109.
    HandleHeader* header = HandleOf(h);
    lastError = header ? (OSErr)noErr : (OSErr)-109;
    return header ? header->master : nullptr;
}

PLUGIN_API void PIAPI HUnlock(Handle h)
{
    lastError = HandleOf(h) ? (OSErr)noErr : (OSErr)-109;
}

PLUGIN_API OSErr PIAPI MemError(void) { return lastError; }

PLUGIN_API void PIAPI BlockMove(const void* source, void* destination, int32 count)
{
    // memmove allows the ranges to overlap; a negative count would become enormous as size_t, so
    // it is ignored.
    if (source && destination && count > 0)
        memmove(destination, source, (size_t)count);
}

PLUGIN_API int32 PIAPI PIMemoryLiveBlocks(void) { return liveBlocks; }

PLUGIN_API void PIAPI PIMemoryFailAfter(int32 n)
{
    // Injection is switched off first, so the counter restarts before the new limit takes effect;
    // n of 0 or less leaves it off.
    InterlockedExchange(&failAfter, 0);
    InterlockedExchange(&allocationsSince, 0);
    InterlockedExchange(&failAfter, n > 0 ? n : 0);
}

// ---- host checks -------------------------------------------------------------

static void WarnHostLacks(const wchar_t* what)
{
    // The fixed text plus what must fit in 256 characters, so pass short names only.
    wchar_t text[256];
    wsprintfW(text, L"主程序不提供此增效工具所需的功能（%s）。", what);
    MessageBoxW(nullptr, text, L"增效工具", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

PLUGIN_API Boolean PIAPI CheckProxiesSupported(FilterRecord* record)
{
    return record && record->DisplayProc;
}

PLUGIN_API Boolean PIAPI WarnHostAdvanceStateAvailable(FilterRecord* record)
{
    if (record && record->AdvanceStateProc)
        return 1;
    WarnHostLacks(L"AdvanceState");
    return 0;
}

PLUGIN_API Boolean PIAPI WarnHostHandleProcsAvailable(HandleProcs* procs)
{
    // The count is tested before the procs, so a table that reports fewer than 6 entries is
    // refused without reading them.
    if (procs && procs->numHandleProcs >= 6 && procs->newProc && procs->disposeProc && procs->getSizeProc &&
        procs->setSizeProc && procs->lockProc && procs->unlockProc)
        return 1;
    WarnHostLacks(L"HandleProcs");
    return 0;
}

PLUGIN_API Boolean PIAPI WarnHostBufferProcsAvailable(BufferProcs* procs)
{
    if (BufferProcsUsable(procs))
        return 1;
    WarnHostLacks(L"BufferProcs");
    return 0;
}
