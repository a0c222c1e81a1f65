#include "extensions/parallel/Pool.h"

#include <initializer_list>

#include "extensions/common/ExtSkeleton.h"

int16 MPThreadCount = 0;
volatile uint8 MPBusy = 0;
volatile MPBandTrampoline MPBandProc = nullptr;
MPPoolState gPool;

namespace {

// Set before the workers are woken for the last time: they end instead of
// running a band.
volatile bool gStopping = false;

DWORD WINAPI MPWorkerProc(LPVOID parameter)
{
    const int i = (int)(INT_PTR)parameter;
    for (;;) {
        WaitForSingleObject(gPool.startEvents[i], INFINITE);
        if (gStopping)
            return 0;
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
        if (gPool.alive) {
            // Running workers are woken to end with exit code 0 and waited
            // for: one stopped from outside might hold a lock of the
            // system's (a thread still starting holds the loader's).
            gStopping = true;
            for (int i = 0; i < workers; ++i)
                SetEvent(gPool.startEvents[i]);
            WaitForMultipleObjects((DWORD)workers, gPool.workers, TRUE, INFINITE);
        } else {
            // Created suspended and never resumed: they have run nothing.
            for (int i = 0; i < workers; ++i)
                if (gPool.workers[i])
                    TerminateThread(gPool.workers[i], 0);
        }
        for (int i = 0; i < workers; ++i)
            if (gPool.workers[i])
                CloseHandle(gPool.workers[i]);
        FreeArray(gPool.workers);
    }
    gPool.alive = false;
    gStopping = false;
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
    for (int i = 0; ok && i < n - 1; ++i)
        ok = (gPool.workers[i] = CreateThread(nullptr, 0, MPWorkerProc, (LPVOID)(INT_PTR)i, CREATE_SUSPENDED,
                                              nullptr)) != nullptr;
    if (!ok) {
        MPTakeDownPool();
        return kExtensionNoMemory;
    }
    for (int i = 0; i < n - 1; ++i)
        ResumeThread(gPool.workers[i]);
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
