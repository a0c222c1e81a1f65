// The support library's band threads for the native build, on std::thread:
// the contract of the library's own (one block per thread, block 0 on the
// calling thread, a run returns when all blocks are done; LUMORA_WORKERS
// picks the count when a set is made; set 0 has one 1024-byte block), with
// threads started per run, which is all the native tests need.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "hostapi/SupportLibrary.h"

namespace {

constexpr int32 maxThreads = 64;
constexpr int32 blockAlign = 64;
constexpr uint32 setMagic = 0x54687231;   // 'Thr1'

struct ThreadSet {
    uint32 magic;
    int32 count;
    int32 blockStride;
    // The address calloc returned, kept because free needs it; blocks points at the first 64-byte
    // boundary inside it.
    char* memory;
    char* blocks;
    // Goes from 0 to 1 while a run has threads out; a second run that finds 1 does not wait for
    // it.
    std::atomic<int32> busy;
};

alignas(64) char fallbackBlock[1024];
// Moves by count - 1 as a set is made or ended, not as threads start, so it also counts for sets
// that are idle.
std::atomic<int32> liveWorkers{0};

int32 ThreadCount()
{
    if (const char* text = getenv("LUMORA_WORKERS")) {
        // Text that is no number gives 0 and, like 65, falls through to the processor count.
        const int32 wanted = atoi(text);
        if (wanted >= 1 && wanted <= maxThreads)
            return wanted;
    }
    // May be 0 when the number is unknown, which becomes one block.
    const int32 processors = (int32)std::thread::hardware_concurrency();
    return processors < 1 ? 1 : processors > maxThreads ? maxThreads : processors;
}

ThreadSet* SetOf(PIThreadSet handle)
{
    ThreadSet* set = reinterpret_cast<ThreadSet*>((uintptr_t)(uint32)handle);
    return set && set->magic == setMagic ? set : nullptr;
}

OSErr Run(int32 count, PIThreadSet handle, PIThreadProc routine)
{
    if (!routine)
        return filterBadParameters;
    ThreadSet* set = SetOf(handle);
    if (!set) {
        routine(fallbackBlock, 0);
        return 0;
    }
    // With 8 blocks, 0 becomes 1 and 64 becomes 8.
    count = count < 1 ? 1 : count > set->count ? set->count : count;
    int32 idle = 0;
    // A single block never touches busy. A nested or concurrent run loses the exchange and does
    // its blocks in turn on its own thread.
    if (count == 1 || !set->busy.compare_exchange_strong(idle, 1)) {
        for (int32 i = 0; i < count; ++i)
            routine(set->blocks + i * set->blockStride, i);
        return 0;
    }
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    // Captures by value, so each thread keeps its own i while the loop moves on.
    for (int32 i = 1; i < count; ++i)
        workers.emplace_back([=] { routine(set->blocks + i * set->blockStride, i); });
    routine(set->blocks, 0);
    // Joining makes the workers' results visible here, and must precede clearing busy, or another
    // run could start threads on blocks still in use.
    for (std::thread& worker : workers)
        worker.join();
    set->busy = 0;
    return 0;
}

} // namespace

PLUGIN_API PIThreadSet PIAPI PIThreadsInit(int32 blockSize)
{
    if (blockSize < 0)
        return 0;
    ThreadSet* set = new (std::nothrow) ThreadSet();
    if (!set)
        return 0;
    set->count = ThreadCount();
    // Rounds up to whole cache lines: 100 gives 128, and 0 still gives 64, so blocks never share
    // an address.
    set->blockStride = blockSize ? (blockSize + blockAlign - 1) / blockAlign * blockAlign : blockAlign;
    // The extra 64 bytes leave room to move the start up to a boundary.
    set->memory = static_cast<char*>(calloc((size_t)set->blockStride * set->count + blockAlign, 1));
    if (!set->memory) {
        delete set;
        return 0;
    }
    set->blocks = reinterpret_cast<char*>(((uintptr_t)set->memory + blockAlign - 1) & ~(uintptr_t)(blockAlign - 1));
    set->magic = setMagic;
    liveWorkers += set->count - 1;
    return (PIThreadSet)(uint32)(uintptr_t)set;
}

PLUGIN_API int32 PIAPI PIThreadsGetNumThreads(PIThreadSet handle)
{
    ThreadSet* set = SetOf(handle);
    return set ? set->count : 1;
}

PLUGIN_API void* PIAPI PIThreadsGetParamsPtr(PIThreadSet handle, int32 index)
{
    ThreadSet* set = SetOf(handle);
    if (!set)
        return index == 0 ? fallbackBlock : nullptr;
    if (index < 0 || index >= set->count)
        return nullptr;
    return set->blocks + index * set->blockStride;
}

PLUGIN_API OSErr PIAPI PIThreadsDoAll(int32, PIThreadSet handle, PIThreadProc routine)
{
    // Run cuts this down to the set's own count; the first argument is ignored.
    return Run(maxThreads, handle, routine);
}

PLUGIN_API OSErr PIAPI PIThreadsDoSome(int32 count, PIThreadSet handle, PIThreadProc routine)
{
    return Run(count, handle, routine);
}

PLUGIN_API OSErr PIAPI PIThreadsDoShared(int32 count, PIThreadSet handle, PIThreadProc routine)
{
    // Nothing is claimed here: block i stays with its own thread, as in PIThreadsDoSome.
    return Run(count, handle, routine);
}

PLUGIN_API void PIAPI PIThreadsEndThreads(PIThreadSet handle)
{
    ThreadSet* set = SetOf(handle);
    if (!set)
        return;
    set->magic = 0;
    liveWorkers -= set->count - 1;
    free(set->memory);
    delete set;
}

PLUGIN_API int32 PIAPI PIThreadsLiveWorkers(void) { return liveWorkers; }

// Threads here live for one run: there is no pool to end.
PLUGIN_API int32 PIAPI PIThreadsEndPool(void) { return 0; }

PLUGIN_API int32 PIAPI PIAtomicAdd(volatile int32* target, int32 amount)
{
    // Yields the value after the addition: 10 plus 5 returns 15.
    return __atomic_add_fetch(target, amount, __ATOMIC_SEQ_CST);
}
