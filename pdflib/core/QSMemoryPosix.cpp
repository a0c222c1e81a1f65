// The default memory procedures over the C heap, where there is no Win32.
#include <unistd.h>

#include <cstdlib>

#include "pdflib/core/QSMemory.h"

namespace {

// Backs the library's memory procedures with malloc, realloc and free, counts the frees, and
// estimates free memory from the system's available pages.
uint32_t gFreeCount = 0;

void* HeapMalloc(void*, uint32_t size)
{
    return malloc(size);
}

void* HeapResize(void*, void* block, uint32_t size)
{
    if (!block)
        return malloc(size);
    // What realloc does with size zero varies between C libraries; here it frees the block and
    // answers null.
    if (size == 0) {
        free(block);
        return nullptr;
    }
    return realloc(block, size);
}

void HeapRelease(void*, void* block)
{
    free(block);
    ++gFreeCount;
}

uint32_t HeapAvail(void*)
{
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot give.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    // Saturates: 2,000,000 pages of 4096 bytes are 8,192,000,000 bytes, answered as 0xFFFFFFFF.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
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
