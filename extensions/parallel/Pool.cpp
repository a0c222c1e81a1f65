/*
 * Splits one call at a time between N-1 worker threads and the calling thread, working on the
 * shared gPool. MPCreatePool must have succeeded first; after that a split runs as MPBeginSplit,
 * filling of the blocks by the caller, MPRunBands, then MPEndSplit. The start events hand a band
 * to each worker and the done events report it finished, so the blocks and MPBandProc must stay
 * unchanged while MPRunBands is running.
 */
#include "extensions/parallel/Pool.h"

#include <initializer_list>

#include "extensions/common/ExtSkeleton.h"

int16 MPThreadCount = 0;
volatile uint8 MPBusy = 0;
volatile MPBandTrampoline MPBandProc = nullptr;
MPPoolState gPool;

namespace {

DWORD WINAPI MPWorkerProc(LPVOID parameter)
{
    const int i = (int)(INT_PTR)parameter;
    // Started: from here on the worker only waits or runs bands.
    SetEvent(gPool.doneEvents[i]);
    for (;;) {
        WaitForSingleObject(gPool.startEvents[i], INFINITE);
        // Cleared by hand because the event is manual-reset, and before the done signal: cleared
        // after it, a start for the next split could be wiped out and the host's thread would wait
        // forever.
        ResetEvent(gPool.startEvents[i]);
        MPBandProc(gPool.blocks[i]);
        SetEvent(gPool.doneEvents[i]);
    }
}

template <typename T>
T* AllocArray(int n)
{
    T* p = (T*)ExtAllocBuffer((int32)(sizeof(T) * (size_t)n));
    if (p)
        ZeroMemory(p, sizeof(T) * (size_t)n);
    return p;
}

template <typename T>
void FreeArray(T*& p)
{
    ExtFreeBuffer((Ptr)p);
    p = nullptr;
}

}  // namespace

void MPTakeDownPool()
{
    const int workers = gPool.count - 1;
    if (gPool.workers) {
        // Every worker is suspended before its start or parked in its wait
        // (the pool answers only once each has begun): ended from outside,
        // none holds a lock of the system's.
        for (int i = 0; i < workers; ++i)
            if (gPool.workers[i])
                TerminateThread(gPool.workers[i], 0);
        // TerminateThread returns before the thread has ended, so this wait comes before the
        // events and blocks are released.
        for (int i = 0; i < workers; ++i)
            if (gPool.workers[i])
                WaitForSingleObject(gPool.workers[i], INFINITE);
        for (int i = 0; i < workers; ++i)
            if (gPool.workers[i])
                CloseHandle(gPool.workers[i]);
        FreeArray(gPool.workers);
    }
    gPool.alive = false;
    for (HANDLE** events : {&gPool.startEvents, &gPool.doneEvents}) {
        if (!*events)
            continue;
        for (int i = 0; i < workers; ++i)
            if ((*events)[i])
                CloseHandle((*events)[i]);
        FreeArray(*events);
    }
    FreeArray(gPool.area);
    FreeArray(gPool.blocks);
    gPool.count = 0;
    MPBusy = 0;
}

int16 MPCreatePool(int16 n)
{
    // Set before anything can fail, because MPTakeDownPool takes its loop bounds from it.
    gPool.count = n;
    gPool.startEvents = AllocArray<HANDLE>(n);
    gPool.doneEvents = gPool.startEvents ? AllocArray<HANDLE>(n) : nullptr;
    gPool.workers = gPool.doneEvents ? AllocArray<HANDLE>(n) : nullptr;
    gPool.blocks = gPool.workers ? AllocArray<uint8*>(n) : nullptr;
    gPool.area = gPool.blocks ? AllocArray<uint8>(n * kBandBlockBytes) : nullptr;
    bool ok = gPool.area != nullptr;
    if (ok)
        for (int i = 0; i < n; ++i)
            gPool.blocks[i] = gPool.area + kBandBlockBytes * i;
    for (int i = 0; ok && i < n - 1; ++i) {
        ok = (gPool.startEvents[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr)) != nullptr &&
             (gPool.doneEvents[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr)) != nullptr;
    }
    // Created suspended, so a failure part way leaves no worker running when the pool is taken
    // down.
    for (int i = 0; ok && i < n - 1; ++i)
        ok = (gPool.workers[i] = CreateThread(nullptr, 0, MPWorkerProc, (LPVOID)(INT_PTR)i, CREATE_SUSPENDED,
                                              nullptr)) != nullptr;
    if (!ok) {
        MPTakeDownPool();
        return kExtensionNoMemory;
    }
    for (int i = 0; i < n - 1; ++i)
        ResumeThread(gPool.workers[i]);
    // A worker still starting runs the system's thread start-up under its
    // loader lock; the pool is ready once each has signalled from its loop.
    if (n > 1)
        WaitForMultipleObjects((DWORD)(n - 1), gPool.doneEvents, TRUE, INFINITE);
    // Without this the start-up signals would satisfy the first wait in MPRunBands before the
    // bands had finished.
    for (int i = 0; i < n - 1; ++i)
        ResetEvent(gPool.doneEvents[i]);
    MPBusy = 0;
    gPool.alive = true;
    return 0;
}

void MPBeginSplit(MPBandTrampoline proc)
{
    MPBandProc = proc;
    MPBusy = 1;
}

void MPRunBands()
{
    const int workers = MPThreadCount - 1;
    for (int i = 0; i < workers; ++i)
        SetEvent(gPool.startEvents[i]);
    // With MPThreadCount 4, workers 0 to 2 take blocks 0 to 2 and this thread takes block 3.
    MPBandProc(gPool.blocks[workers]);
    if (workers > 0)
        WaitForMultipleObjects((DWORD)workers, gPool.doneEvents, TRUE, INFINITE);
}

void MPEndSplit()
{
    for (int i = 0; i < MPThreadCount - 1; ++i)
        ResetEvent(gPool.doneEvents[i]);
    MPBusy = 0;
}
