// The default memory procedures over the Win32 process heap.
#include <windows.h>

#include "pdflib/core/QSMemory.h"

namespace {

uint32_t gFreeCount = 0;

void* HeapMalloc(void*, uint32_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void* HeapResize(void*, void* block, uint32_t size)
{
    if (!block)
        return HeapAlloc(GetProcessHeap(), 0, size);
    if (size == 0) {
        HeapFree(GetProcessHeap(), 0, block);
        return nullptr;
    }
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void HeapRelease(void*, void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
    // Free pages go back to the system now and then; the heap is checked
    // less often. Neither result changes anything.
    if ((gFreeCount & 0xFF) == 0xFF)
        HeapCompact(GetProcessHeap(), 0);
    if ((gFreeCount & 0x3FF) == 0x3FF)
        HeapValidate(GetProcessHeap(), 0, nullptr);
    ++gFreeCount;
}

uint32_t HeapAvail(void*)
{
    MEMORYSTATUS status;
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    // Saturates where a 32-bit sum would wrap.
    const uint64_t sum = static_cast<uint64_t>(status.dwAvailPhys) + status.dwAvailPageFile;
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

}  // namespace

const QSMemProcs& QSDefaultMemProcs()
{
    static const QSMemProcs procs{HeapMalloc, HeapResize, HeapRelease, HeapAvail, nullptr};
    return procs;
}

uint32_t QSDefaultFreeCount()
{
    return gFreeCount;
}
