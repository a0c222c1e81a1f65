// Band threads: sets of workers that run one routine over the first n
// parameter blocks per PIThreadsDoSome. Hand-offs spin briefly on atomic
// words before they block, because waking a thread through a kernel event is
// slow (under Wine every event call is a server round trip) and a run comes
// once per tile. Worker threads outlive their set in a process-wide pool:
// starting a thread costs far more than filtering a tile, and modules take a
// set for every run.
//
// Wake-ups are addressed: every thread that may block has its own
// auto-reset event and its own sleeping flag. A waiter sets its flag, then
// reads the word it waits on; a waker changes the word, then reads the flag
// (both sides with full fences), so either the waiter sees the change or the
// waker sees the flag and signals that waiter's own event. A signal that
// finds its waiter awake stays in the event and only costs one more look.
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
constexpr int defaultLoadSpins = 20000;      // some tens of microseconds
constexpr int64_t defaultYieldMicros = 5000; // covers the serial work between two tiles
// LUMORA_WORKER_WAIT=block, read by PIThreadsInit, makes every wait block at
// once, so that tests take the sleeping path on every hand-off.
volatile LONG loadSpins = defaultLoadSpins;
volatile LONG yieldBudgetMicros = defaultYieldMicros;

// A set's run word: generation << 9 | shared | quit | blocks in this run. One
// word, so that a worker never pairs one run's generation with another run's
// count. The whole word names the run: it never repeats within 2^23 runs.
constexpr LONG runCountMask = 0x7F;
constexpr LONG quitFlag = 0x80;
constexpr LONG sharedFlag = 0x100;           // blocks go to whoever claims them first
constexpr LONG generationStep = 0x200;

volatile LONG liveWorkers = 0;               // workers held by sets
// Set while PIThreadsEndPool runs: every worker leaves its thread.
volatile LONG poolClosing = 0;

struct ThreadSet;

struct alignas(64) Worker {
    volatile LONG sleeping;      // 1: may be blocked on wake, and wants a signal
    HANDLE wake;                 // auto-reset, this worker's alone
    ThreadSet* volatile set;     // the set it serves; null while parked
    int32 index;                 // its block in that set
    LONG firstWord;              // the set's run word when it joined
    Worker* nextParked;
    Worker* nextStarted;         // every worker the pool started, for its end
    HANDLE thread;
    void* allocation;            // holds the worker at its first cache-line boundary
    char padding[28];
};
static_assert(sizeof(Worker) == 64, "one worker, one cache line");

struct ThreadSet {
    uint32 magic;
    void* allocation;            // holds the set at its first cache-line boundary
    int32 count;                 // blocks = workers + 1
    int32 blockStride;
    char* blockMemory;           // the allocation
    char* blocks;                // its first cache-line boundary
    Worker** workers;            // count - 1 of them
    PIThreadProc routine;
    volatile LONG busy;          // a run is in progress
    volatile LONG references;    // the owner and every worker still serving: the last frees
    HANDLE allDone;              // auto-reset: the caller's own wake
    alignas(64) volatile LONG word;
    alignas(64) volatile LONG done;   // workers finished in this run
    alignas(64) volatile LONG callerSleeping;
    // In a shared run: block i is open while open[i] holds the run's word.
    volatile LONG open[maxThreads];
};

// ---- the pool of parked workers ----------------------------------------------

volatile LONG poolLock = 0;
Worker* parked = nullptr;
Worker* started = nullptr;

void LockPool()
{
    while (InterlockedCompareExchange(&poolLock, 1, 0) != 0)
        SwitchToThread();
}

void UnlockPool() { InterlockedExchange(&poolLock, 0); }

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

// Spins, then yields (when it may), until changed() holds or the budget is
// spent; true when it holds.
template <typename Changed>
bool SpinFor(Changed changed, bool yield)
{
    for (int i = 0; i < loadSpins; ++i) {
        if (changed())
            return true;
        __asm__ __volatile__("" ::: "memory");
    }
    if (!yield || yieldBudgetMicros <= 0)
        return changed();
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

// Spins, then blocks on this thread's own event until changed() holds.
// Parked workers do not yield first: they would take the processor from the
// set that is running.
template <typename Changed>
void Await(volatile LONG* sleeping, HANDLE wake, Changed changed, bool yield = true)
{
    if (SpinFor(changed, yield))
        return;
    for (;;) {
        InterlockedExchange(sleeping, 1);
        if (changed())
            break;
        WaitForSingleObject(wake, INFINITE);
    }
    InterlockedExchange(sleeping, 0);
}

// After the waited-on word changed (a full fence).
void Signal(volatile LONG* sleeping, HANDLE wake)
{
    if (*sleeping && InterlockedExchange(sleeping, 0))
        SetEvent(wake);
}

void FreeSet(ThreadSet* set)
{
    HANDLE heap = GetProcessHeap();
    if (set->allDone)
        CloseHandle(set->allDone);
    if (set->blockMemory)
        HeapFree(heap, 0, set->blockMemory);
    if (set->workers)
        HeapFree(heap, 0, set->workers);
    set->magic = 0;
    HeapFree(heap, 0, set->allocation);
}

void ReleaseSet(ThreadSet* set)
{
    if (InterlockedDecrement(&set->references) == 0)
        FreeSet(set);
}

// Serves one set from the run after firstWord until the set quits (true)
// or the pool closes (false).
bool Serve(Worker* worker, ThreadSet* set)
{
    const int32 index = worker->index;
    char* block = set->blocks + index * set->blockStride;
    LONG seen = worker->firstWord;
    for (;;) {
        Await(&worker->sleeping, worker->wake, [&] { return set->word != seen || poolClosing; });
        if (set->word == seen)
            return false;
        seen = set->word;
        __atomic_thread_fence(__ATOMIC_ACQUIRE);   // routine and blocks after the word
        if (seen & quitFlag)
            return true;
        const LONG runCount = seen & runCountMask;
        if (index >= runCount)
            continue;
        if ((seen & sharedFlag) && InterlockedCompareExchange(&set->open[index], 0, seen) != seen)
            continue;   // the caller took this block
        set->routine(block, index);
        // Only the caller knows how many blocks it took itself: every
        // finished block wakes it when it sleeps, and it counts again.
        InterlockedIncrement(&set->done);
        Signal(&set->callerSleeping, set->allDone);
    }
}

DWORD WINAPI WorkerMain(void* argument)
{
    Worker* worker = (Worker*)argument;
    for (;;) {
        Await(&worker->sleeping, worker->wake, [&] { return worker->set != nullptr || poolClosing; }, false);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);   // index and first word after the set
        ThreadSet* set = worker->set;
        // Closing, a worker keeps the set it served: the pool's end gives
        // that set's runs to its caller.
        if (!set || !Serve(worker, set))
            return 0;
        // Back to the pool before letting go of the set: once parked the
        // worker reads only its own record.
        worker->set = nullptr;
        LockPool();
        worker->nextParked = parked;
        parked = worker;
        UnlockPool();
        ReleaseSet(set);
    }
}

// A parked worker, or a new one; null when no thread can be started.
Worker* TakeWorker()
{
    if (poolClosing)
        return nullptr;
    LockPool();
    Worker* worker = parked;
    if (worker)
        parked = worker->nextParked;
    UnlockPool();
    if (worker)
        return worker;
    void* allocation = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Worker) + 63);
    if (!allocation)
        return nullptr;
    // Aligned inside its own allocation, freed when the pool ends.
    worker = (Worker*)(((uintptr_t)allocation + 63) & ~(uintptr_t)63);
    worker->allocation = allocation;
    worker->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker->thread = worker->wake ? CreateThread(nullptr, 0, WorkerMain, worker, 0, nullptr) : nullptr;
    if (!worker->thread) {
        if (worker->wake)
            CloseHandle(worker->wake);
        HeapFree(GetProcessHeap(), 0, allocation);
        return nullptr;
    }
    LockPool();
    worker->nextStarted = started;
    started = worker;
    UnlockPool();
    return worker;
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

// The next run word with these flags and this count.
LONG NextWord(const ThreadSet* set, LONG flags)
{
    return (set->word & ~(generationStep - 1)) + generationStep + flags;
}

// Makes word the set's run word. Only the first `signalled` workers are
// woken; the others, if asleep, read the word when they next wake.
void Publish(ThreadSet* set, LONG word, int32 signalled)
{
    InterlockedExchange(&set->word, word);
    for (int32 i = 0; i < signalled; ++i)
        Signal(&set->workers[i]->sleeping, set->workers[i]->wake);
}

} // namespace

PLUGIN_API PIThreadSet PIAPI PIThreadsInit(int32 blockSize)
{
    if (blockSize < 0 || blockSize > maxBlockSize)
        return 0;
    HANDLE heap = GetProcessHeap();
    // The set's hot words sit on cache lines of their own.
    void* allocation = HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(ThreadSet) + 63);
    if (!allocation)
        return 0;
    ThreadSet* set = (ThreadSet*)(((uintptr_t)allocation + 63) & ~(uintptr_t)63);
    set->allocation = allocation;
    const int32 wanted = ThreadCount();
    char wait[8];
    const bool blockAtOnce = GetEnvironmentVariableA("LUMORA_WORKER_WAIT", wait, sizeof wait) == 5 &&
                             lstrcmpA(wait, "block") == 0;
    InterlockedExchange(&loadSpins, blockAtOnce ? 0 : defaultLoadSpins);
    InterlockedExchange(&yieldBudgetMicros, blockAtOnce ? 0 : defaultYieldMicros);
    set->blockStride = blockSize ? (blockSize + blockAlign - 1) / blockAlign * blockAlign : blockAlign;
    set->blockMemory = (char*)HeapAlloc(heap, HEAP_ZERO_MEMORY, (SIZE_T)set->blockStride * wanted + blockAlign);
    set->workers = (Worker**)HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Worker*) * wanted);
    set->allDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!set->blockMemory || !set->workers || !set->allDone) {
        FreeSet(set);
        return 0;
    }
    set->blocks = (char*)(((uintptr_t)set->blockMemory + blockAlign - 1) & ~(uintptr_t)(blockAlign - 1));
    set->magic = setMagic;
    set->references = 1;
    // A worker that cannot start leaves a smaller set that still works.
    set->count = 1;
    for (int32 i = 1; i < wanted; ++i) {
        Worker* worker = TakeWorker();
        if (!worker)
            break;
        set->workers[i - 1] = worker;
        set->count = i + 1;
    }
    set->references += set->count - 1;
    InterlockedExchangeAdd(&liveWorkers, set->count - 1);
    for (int32 i = 1; i < set->count; ++i) {
        Worker* worker = set->workers[i - 1];
        worker->index = i;
        worker->firstWord = set->word;
        InterlockedExchange((volatile LONG*)&worker->set, (LONG)(uintptr_t)set);
        Signal(&worker->sleeping, worker->wake);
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

namespace {

// A run over blocks 0..count-1. Shared: a block that no worker has begun by
// the time the caller is free is run by the caller.
OSErr Run(int32 count, PIThreadSet handle, PIThreadProc routine, bool shared)
{
    if (!routine)
        return filterBadParameters;
    ThreadSet* set = SetOf(handle);
    if (!set) {
        routine(fallbackBlock, 0);
        return noErr;
    }
    if (count < 1)
        count = 1;
    if (count > set->count)
        count = set->count;
    // A nested or concurrent run on the same set runs its blocks in turn.
    if (count == 1 || InterlockedCompareExchange(&set->busy, 1, 0) != 0) {
        for (int32 i = 0; i < count; ++i)
            routine(set->blocks + i * set->blockStride, i);
        return noErr;
    }
    set->routine = routine;
    set->done = 0;
    const LONG word = NextWord(set, count | (shared ? sharedFlag : 0));
    if (shared)
        for (int32 i = 1; i < count; ++i)
            set->open[i] = word;
    Publish(set, word, count - 1);   // its fence publishes routine, done and the open blocks
    routine(set->blocks, 0);
    LONG workers = count - 1;
    if (shared)
        for (int32 i = 1; i < count; ++i)
            if (InterlockedCompareExchange(&set->open[i], 0, word) == word) {
                routine(set->blocks + i * set->blockStride, i);
                --workers;
            }
    Await(&set->callerSleeping, set->allDone, [&] { return set->done == workers; });
    __atomic_thread_fence(__ATOMIC_ACQUIRE);   // the workers' results after their count
    InterlockedExchange(&set->busy, 0);
    return noErr;
}

} // namespace

PLUGIN_API OSErr PIAPI PIThreadsDoSome(int32 count, PIThreadSet handle, PIThreadProc routine)
{
    return Run(count, handle, routine, false);
}

PLUGIN_API OSErr PIAPI PIThreadsDoShared(int32 count, PIThreadSet handle, PIThreadProc routine)
{
    return Run(count, handle, routine, true);
}

PLUGIN_API OSErr PIAPI PIThreadsDoAll(int32, PIThreadSet handle, PIThreadProc routine)
{
    return PIThreadsDoSome(maxThreads, handle, routine);
}

PLUGIN_API void PIAPI PIThreadsEndThreads(PIThreadSet handle)
{
    ThreadSet* set = SetOf(handle);
    if (!set)
        return;
    set->magic = 0;   // later calls with this set see set 0
    InterlockedExchangeAdd(&liveWorkers, -(set->count - 1));
    Publish(set, NextWord(set, quitFlag), set->count - 1);
    ReleaseSet(set);
}

PLUGIN_API int32 PIAPI PIThreadsLiveWorkers(void) { return liveWorkers; }

PLUGIN_API int32 PIAPI PIThreadsEndPool(void)
{
    InterlockedExchange(&poolClosing, 1);
    LockPool();
    Worker* all = started;
    started = nullptr;
    parked = nullptr;
    UnlockPool();
    int32 ended = 0;
    for (Worker* w = all; w; w = w->nextStarted)
        Signal(&w->sleeping, w->wake);
    for (Worker* w = all; w; w = w->nextStarted) {
        WaitForSingleObject(w->thread, INFINITE);
        CloseHandle(w->thread);
        CloseHandle(w->wake);
        ++ended;
    }
    // A set its module never ended has lost its workers: its runs go to the
    // caller from now on. Counts first, for every set, then the releases,
    // the last of which frees the set.
    for (Worker* w = all; w; w = w->nextStarted) {
        ThreadSet* set = w->set;
        if (set && set->count > 1) {
            InterlockedExchangeAdd(&liveWorkers, -(set->count - 1));
            set->count = 1;
        }
    }
    for (Worker* w = all; w;) {
        Worker* next = w->nextStarted;
        if (w->set)
            ReleaseSet(w->set);
        HeapFree(GetProcessHeap(), 0, w->allocation);
        w = next;
    }
    // A worker that left a set as the pool began to close parked itself
    // after the list was taken.
    LockPool();
    parked = nullptr;
    UnlockPool();
    InterlockedExchange(&poolClosing, 0);
    return ended;
}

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
    return TicksOfCounter((uint64_t)now.QuadPart, (uint64_t)frequency.QuadPart);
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
