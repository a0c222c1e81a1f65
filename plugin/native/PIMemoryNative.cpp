// Pointers, handles and buffers of the support library for the native
// (Linux, sanitized) build of the code that needs no Win32. Same contract as
// the library's own memory calls: a block carries a magic word, stray, freed
// or wrong-kind pointers are ignored and MemError answers nonzero. Here a
// block is known by a table of live blocks instead of a look at the bytes
// before it, so a stray pointer is never read (the address sanitizer would
// rightly stop at such a read).
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "hostapi/SupportLibraryTesting.h"

namespace {

enum : uint32 {
    magicPointer = 0x50747231,   // 'Ptr1'
    magicBuffer  = 0x42756631,   // 'Buf1'
    magicHandle  = 0x48646C31,   // 'Hdl1'
};

// A handle is the address of its master pointer, which sits in this record.
struct HandleRecord {
    char* master;
    int32 size;
};

thread_local OSErr lastError = noErr;
std::atomic<int32> liveBlocks{0};
std::atomic<int32> failAfter{0};   // 0: no injected failures
std::atomic<int32> allocationsSince{0};

// The kind (magic word) of every live block by the address handed out:
// pointers and buffers by their data, handles by their master pointer's.
std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<const void*, uint32>& Table()
{
    static auto* table = new std::unordered_map<const void*, uint32>();   // outlives every static destructor
    return *table;
}

bool InjectedFailure()
{
    if (failAfter.load() <= 0)
        return false;
    return ++allocationsSince >= failAfter.load();
}

void* RawAlloc(int32 size, bool clear)
{
    if (InjectedFailure())
        return nullptr;
    const size_t bytes = size > 0 ? (size_t)size : 1;
    return clear ? calloc(1, bytes) : malloc(bytes);
}

// Whether p is a live block of the given kind.
bool Known(const void* p, uint32 magic)
{
    if (!p)
        return false;
    std::lock_guard<std::mutex> hold(TableLock());
    auto found = Table().find(p);
    return found != Table().end() && found->second == magic;
}

void Remember(const void* p, uint32 magic)
{
    std::lock_guard<std::mutex> hold(TableLock());
    Table()[p] = magic;
    ++liveBlocks;
}

bool Forget(const void* p, uint32 magic)
{
    std::lock_guard<std::mutex> hold(TableLock());
    auto found = Table().find(p);
    if (found == Table().end() || found->second != magic)
        return false;
    Table().erase(found);
    --liveBlocks;
    return true;
}

Ptr AllocBlock(int32 size, bool clear, uint32 magic)
{
    if (size < 0) {
        lastError = memFullErr;
        return nullptr;
    }
    Ptr p = (Ptr)RawAlloc(size, clear);
    if (!p) {
        lastError = memFullErr;
        return nullptr;
    }
    Remember(p, magic);
    lastError = noErr;
    return p;
}

void FreeBlock(Ptr p, uint32 magic)
{
    if (!Forget(p, magic)) {
        lastError = p ? (OSErr)-111 /* not a block */ : (OSErr)noErr;
        return;
    }
    free(p);
    lastError = noErr;
}

HandleRecord* RecordOf(Handle h)
{
    return Known(h, magicHandle) ? (HandleRecord*)h : nullptr;
}

}  // namespace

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
    HandleRecord* record = (HandleRecord*)RawAlloc(sizeof(HandleRecord), false);
    if (!record) {
        lastError = memFullErr;
        return nullptr;
    }
    char* data = nullptr;
    if (size > 0) {
        data = (char*)RawAlloc(size, false);
        if (!data) {
            free(record);
            lastError = memFullErr;
            return nullptr;
        }
    }
    record->master = data;
    record->size = size;
    Remember(&record->master, magicHandle);
    lastError = noErr;
    return &record->master;
}

PLUGIN_API void PIAPI DisposeHandle(Handle h)
{
    if (!Forget(h, magicHandle)) {
        lastError = h ? (OSErr)-109 /* not a handle */ : (OSErr)noErr;
        return;
    }
    HandleRecord* record = (HandleRecord*)h;
    free(record->master);
    free(record);
    lastError = noErr;
}

PLUGIN_API Boolean PIAPI IsValidHandle(Handle h) { return RecordOf(h) != nullptr; }

PLUGIN_API int32 PIAPI GetHandleSize(Handle h)
{
    HandleRecord* record = RecordOf(h);
    lastError = record ? (OSErr)noErr : (OSErr)-109;
    return record ? record->size : 0;
}

PLUGIN_API OSErr PIAPI SetHandleSize(Handle h, int32 size)
{
    HandleRecord* record = RecordOf(h);
    if (!record)
        return lastError = (OSErr)-109;
    if (size < 0)
        return lastError = memFullErr;
    if (size == record->size)
        return lastError = noErr;
    if (size == 0) {
        free(record->master);
        record->master = nullptr;
    } else {
        char* data = InjectedFailure() ? nullptr : (char*)realloc(record->master, (size_t)size);
        if (!data)
            return lastError = memFullErr;   // the old block stays as it was
        record->master = data;
    }
    record->size = size;
    return lastError = noErr;
}

PLUGIN_API Ptr PIAPI HLock(Handle h)
{
    HandleRecord* record = RecordOf(h);
    lastError = record ? (OSErr)noErr : (OSErr)-109;
    return record ? record->master : nullptr;
}

PLUGIN_API void PIAPI HUnlock(Handle h)
{
    lastError = RecordOf(h) ? (OSErr)noErr : (OSErr)-109;
}

PLUGIN_API OSErr PIAPI MemError(void) { return lastError; }

PLUGIN_API void PIAPI BlockMove(const void* source, void* destination, int32 count)
{
    if (source && destination && count > 0)
        memmove(destination, source, (size_t)count);
}

PLUGIN_API int32 PIAPI PIMemoryLiveBlocks(void) { return liveBlocks.load(); }

PLUGIN_API void PIAPI PIMemoryFailAfter(int32 n)
{
    failAfter = 0;
    allocationsSince = 0;
    failAfter = n > 0 ? n : 0;
}
