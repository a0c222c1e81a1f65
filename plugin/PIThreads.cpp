// Band threads: a set of persistent workers that run one routine over all
// parameter blocks per PIThreadsDoAll. Hand-offs spin briefly on atomic
// counters before they block, because waking a thread through a kernel event
// is slow (under Wine every event call is a server round trip) and DoAll runs
// once per tile.
#include <windows.h>
#include <stdlib.h>
#include "hostapi/SupportLibrary.h"

namespace {

constexpr uint32 setMagic = 0x54687253;      // 'Thrs'
constexpr int32 maxThreads = 64;
constexpr int32 blockAlign = 64;             // one cache line per block: no false sharing
constexpr int32 maxBlockSize = 1 << 20;
constexpr int32 fallbackBlockSize = 1024;
// Waiting first spins on plain loads (PAUSE makes some hypervisors deschedule
// a spinning virtual processor), then yields the processor until the yield
// budget is spent, and only then blocks.
constexpr int loadSpins = 20000;             // some tens of microseconds
constexpr int64_t yieldBudgetMicros = 5000;  // covers the serial work between two tiles
// Blocked waits time out and look again, so that no lost wake-up can stall a set.
constexpr DWORD safetyWaitMillis = 2;

volatile LONG liveWorkers = 0;

struct ThreadSet;

struct Worker {
    ThreadSet* set;
    int32 index;
    HANDLE thread;
};

struct ThreadSet {
    uint32 magic;
    int32 count;                 // blocks = workers + 1
    int32 blockStride;
    char* blockMemory;           // the allocation
    char* blocks;                // its first cache-line boundary
    Worker* workers;             // count - 1 of them
    volatile LONG generation;    // bumped once per DoAll, and to quit
    volatile LONG done;          // workers finished in this generation
    volatile LONG sleepers;      // workers that may be blocked on wake
    volatile LONG callerSleeping;
    volatile LONG quit;
    volatile LONG busy;          // a DoAll is running
    HANDLE wake;                 // semaphore: one count per worker to wake
    HANDLE allDone;              // auto-reset
    PIThreadProc routine;
};

int64_t Micros()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? (int64_t)f.QuadPart : (int64_t)1000;
    }();
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now))
        return (int64_t)GetTickCount() * 1000;
    return (int64_t)now.QuadPart / frequency * 1000000 + (int64_t)now.QuadPart % frequency * 1000000 / frequency;
}

// Spins and yields until changed() holds or the budget is spent; true when it holds.
template <typename Changed>
bool SpinFor(Changed changed)
{
    for (int i = 0; i < loadSpins; ++i) {
        if (changed())
            return true;
        __asm__ __volatile__("" ::: "memory");
    }
    const int64_t start = Micros();
    do {
        for (int i = 0; i < 16; ++i) {
            if (changed())
                return true;
            SwitchToThread();
        }
    } while (Micros() - start < yieldBudgetMicros);
    return changed();
}

// Blocking: announce in the counter, re-check, wait. The waker changes the
// value before it reads the counter (both are full fences), so a waiter is
// either seen or sees the change; a stale count or signal only costs one
// more trip round the loop.
template <typename Changed>
void AwaitWorkers(Changed changed, ThreadSet* set)
{
    if (SpinFor(changed))
        return;
    // One count per token this thread may take; the timed wait only guards
    // against a wake-up that never comes, and takes no count of its own.
    InterlockedIncrement(&set->sleepers);
    while (!changed()) {
        if (WaitForSingleObject(set->wake, safetyWaitMillis) == WAIT_OBJECT_0 && !changed())
            InterlockedIncrement(&set->sleepers);
    }
}

template <typename Changed>
void AwaitCaller(Changed changed, ThreadSet* set)
{
    if (SpinFor(changed))
        return;
    while (!changed()) {
        InterlockedExchange(&set->callerSleeping, 1);
        if (!changed())
            WaitForSingleObject(set->allDone, safetyWaitMillis);
        InterlockedExchange(&set->callerSleeping, 0);
    }
}

void WakeWorkers(ThreadSet* set)
{
    const LONG sleepers = InterlockedExchange(&set->sleepers, 0);
    if (sleepers > 0)
        ReleaseSemaphore(set->wake, sleepers, nullptr);   // one server call for all of them
}

DWORD WINAPI WorkerMain(void* argument)
{
    Worker* worker = (Worker*)argument;
    ThreadSet* set = worker->set;
    LONG seen = 0;
    for (;;) {
        AwaitWorkers([&] { return set->generation != seen; }, set);
        seen = set->generation;
        __atomic_thread_fence(__ATOMIC_ACQUIRE);   // routine and blocks after the generation
        if (set->quit)
            break;
        set->routine(set->blocks + worker->index * set->blockStride, worker->index);
        if (InterlockedIncrement(&set->done) == set->count - 1 &&
            InterlockedCompareExchange(&set->callerSleeping, 0, 0))
            SetEvent(set->allDone);
    }
    InterlockedDecrement(&liveWorkers);
    return 0;
}

int32 ThreadCount()
{
    char text[16];
    DWORD length = GetEnvironmentVariableA("LUMORA_WORKERS", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        char* end = nullptr;
        long n = strtol(text, &end, 10);
        if (end != text && *end == 0 && n >= 1 && n <= maxThreads)
            return (int32)n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int32 n = (int32)info.dwNumberOfProcessors;
    return n < 1 ? 1 : (n > maxThreads ? maxThreads : n);
}

ThreadSet* SetOf(PIThreadSet handle)
{
    ThreadSet* set = (ThreadSet*)(uintptr_t)handle;
    if (!set || IsBadReadPtr(set, sizeof *set) || set->magic != setMagic)
        return nullptr;
    return set;
}

// Set 0 has one block per calling thread, so its callers never get null.
thread_local char fallbackBlock[fallbackBlockSize] __attribute__((aligned(16)));

void StopWorkers(ThreadSet* set)
{
    InterlockedExchange(&set->quit, 1);
    InterlockedIncrement(&set->generation);
    const int32 workers = set->count - 1;
    if (workers <= 0)
        return;
    ReleaseSemaphore(set->wake, workers, nullptr);   // enough for all, sleeping or not
    HANDLE threads[maxThreads];
    for (int32 i = 0; i < workers; ++i)
        threads[i] = set->workers[i].thread;
    WaitForMultipleObjects((DWORD)workers, threads, TRUE, INFINITE);
    for (int32 i = 0; i < workers; ++i)
        CloseHandle(set->workers[i].thread);
}

void FreeSet(ThreadSet* set)
{
    HANDLE heap = GetProcessHeap();
    if (set->allDone)
        CloseHandle(set->allDone);
    if (set->wake)
        CloseHandle(set->wake);
    if (set->blockMemory)
        HeapFree(heap, 0, set->blockMemory);
    if (set->workers)
        HeapFree(heap, 0, set->workers);
    set->magic = 0;
    HeapFree(heap, 0, set);
}

} // namespace

PLUGIN_API PIThreadSet PIAPI PIThreadsInit(int32 blockSize)
{
    if (blockSize < 0 || blockSize > maxBlockSize)
        return 0;
    HANDLE heap = GetProcessHeap();
    ThreadSet* set = (ThreadSet*)HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(ThreadSet));
    if (!set)
        return 0;
    const int32 wanted = ThreadCount();
    set->blockStride = blockSize ? (blockSize + blockAlign - 1) / blockAlign * blockAlign : blockAlign;
    set->blockMemory = (char*)HeapAlloc(heap, HEAP_ZERO_MEMORY, (SIZE_T)set->blockStride * wanted + blockAlign);
    set->workers = (Worker*)HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Worker) * wanted);
    set->allDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    set->wake = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!set->blockMemory || !set->workers || !set->allDone || !set->wake) {
        FreeSet(set);
        return 0;
    }
    set->blocks = (char*)(((uintptr_t)set->blockMemory + blockAlign - 1) & ~(uintptr_t)(blockAlign - 1));
    set->magic = setMagic;
    // count grows as workers start; a worker that cannot start leaves a
    // smaller set that still works.
    set->count = 1;
    for (int32 i = 1; i < wanted; ++i) {
        Worker& w = set->workers[i - 1];
        w.set = set;
        w.index = i;
        InterlockedIncrement(&liveWorkers);
        w.thread = CreateThread(nullptr, 0, WorkerMain, &w, 0, nullptr);
        if (!w.thread) {
            InterlockedDecrement(&liveWorkers);
            break;
        }
        set->count = i + 1;
    }
    return (PIThreadSet)(uintptr_t)set;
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
    if (!routine)
        return filterBadParameters;
    ThreadSet* set = SetOf(handle);
    if (!set) {
        routine(fallbackBlock, 0);
        return noErr;
    }
    // A nested or concurrent DoAll on the same set runs its blocks in turn.
    if (set->count == 1 || InterlockedCompareExchange(&set->busy, 1, 0) != 0) {
        for (int32 i = 0; i < set->count; ++i)
            routine(set->blocks + i * set->blockStride, i);
        return noErr;
    }
    set->routine = routine;
    InterlockedExchange(&set->done, 0);
    InterlockedIncrement(&set->generation);   // publishes routine and done
    WakeWorkers(set);
    routine(set->blocks, 0);
    const LONG workers = set->count - 1;
    AwaitCaller([&] { return set->done == workers; }, set);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);   // the workers' results after their count
    InterlockedExchange(&set->busy, 0);
    return noErr;
}

PLUGIN_API void PIAPI PIThreadsEndThreads(PIThreadSet handle)
{
    ThreadSet* set = SetOf(handle);
    if (!set)
        return;
    set->magic = 0;   // later calls with this set see set 0
    StopWorkers(set);
    FreeSet(set);
}

PLUGIN_API int32 PIAPI PIThreadsLiveWorkers(void) { return liveWorkers; }

PLUGIN_API int32 PIAPI PIAtomicAdd(volatile int32* target, int32 amount)
{
    return (int32)InterlockedExchangeAdd((volatile LONG*)target, amount) + amount;
}

// ---- ticks and random numbers ---------------------------------------------------

PLUGIN_API uint32 PIAPI TickCount(void)
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f) || f.QuadPart == 0)
            f.QuadPart = 0;
        return f;
    }();
    if (frequency.QuadPart == 0)
        return (uint32)((uint64_t)GetTickCount() * 60 / 1000);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Split so that counter x 60 cannot overflow.
    const uint64_t counter = (uint64_t)now.QuadPart, f = (uint64_t)frequency.QuadPart;
    return (uint32)((counter / f) * 60 + (counter % f) * 60 / f);
}

namespace {
volatile LONG randomState = 0x2545F491;
}

// A 32-bit linear congruential generator advanced atomically; the value is
// the high half of the new state.
PLUGIN_API int16 PIAPI Random(void)
{
    LONG old, next;
    do {
        old = randomState;
        next = (LONG)((uint32)old * 1103515245u + 12345u);
    } while (InterlockedCompareExchange(&randomState, next, old) != old);
    return (int16)((uint32)next >> 16);
}

PLUGIN_API void PIAPI PISetRandomSeed(uint32 seed) { InterlockedExchange(&randomState, (LONG)seed); }
