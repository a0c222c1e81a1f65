// The test programs' main: a thread is begun once the loader has called
// into it, and the end waits for every thread free to begin.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/tests/TestMain.h"

namespace {

bool Holds(const std::vector<DWORD>& ids, DWORD id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

DWORD WINAPI WaitForRelease(void* release)
{
    WaitForSingleObject((HANDLE)release, INFINITE);
    return 0;
}

// Threads that wait until they are let go.
struct Threads {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> handles;
    std::vector<DWORD> ids;
    void Start(int count, DWORD flags = 0)
    {
        for (int i = 0; i < count; ++i) {
            DWORD id = 0;
            handles.push_back(CreateThread(nullptr, 0, WaitForRelease, release, flags, &id));
            ids.push_back(id);
        }
    }
    ~Threads()
    {
        SetEvent(release);
        for (HANDLE thread : handles) {
            ResumeThread(thread);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(release);
    }
};

// The loader's lock, taken by a thread of its own: a thread started
// meanwhile cannot begin until the lock is given back.
struct LoaderHeld {
    typedef LONG(NTAPI* Lock)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
    typedef LONG(NTAPI* Unlock)(ULONG flags, ULONG_PTR cookie);
    Lock lock = (Lock)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock");
    Unlock unlock = (Unlock)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrUnlockLoaderLock");
    HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE holder = nullptr;
    DWORD holderId = 0;

    static DWORD WINAPI Hold(void* context)
    {
        LoaderHeld& self = *(LoaderHeld*)context;
        ULONG_PTR cookie = 0;
        self.lock(0, nullptr, &cookie);
        SetEvent(self.locked);
        WaitForSingleObject(self.release, INFINITE);
        self.unlock(0, cookie);
        return 0;
    }
    LoaderHeld()
    {
        holder = CreateThread(nullptr, 0, Hold, this, 0, &holderId);
        WaitForSingleObject(locked, INFINITE);
    }
    void Release() { SetEvent(release); }
    ~LoaderHeld()
    {
        Release();
        WaitForSingleObject(holder, INFINITE);
        CloseHandle(holder);
        CloseHandle(locked);
        CloseHandle(release);
    }
};

TEST(TestMain, AThreadBeginsOnceTheLoaderCallsIntoItAndTheWaitLastsUntilThen)
{
    Threads threads;
    LoaderHeld loader;
    threads.Start(2);
    threads.Start(1, CREATE_SUSPENDED);
    const DWORD held = threads.ids[2];
    const std::vector<DWORD> listed = ProcessThreads(), starting = StartingThreads();
    const bool holderBegun = ThreadHasBegun(loader.holderId);
    loader.Release();
    WaitUntilThreadsBegin();

    EXPECT_TRUE(Holds(listed, GetCurrentThreadId()));
    for (DWORD id : threads.ids)
        EXPECT_TRUE(Holds(listed, id)) << id;
    // Started while the loader was held: starting, not begun. A suspended
    // thread is not counted as starting, and the holder has begun.
    EXPECT_TRUE(Holds(starting, threads.ids[0]));
    EXPECT_TRUE(Holds(starting, threads.ids[1]));
    EXPECT_FALSE(Holds(starting, held));
    EXPECT_FALSE(Holds(starting, GetCurrentThreadId()));
    EXPECT_FALSE(Holds(starting, loader.holderId));
    EXPECT_TRUE(holderBegun);
    // Past the wait, all but the held one have begun.
    EXPECT_TRUE(ThreadHasBegun(threads.ids[0]));
    EXPECT_TRUE(ThreadHasBegun(threads.ids[1]));
    EXPECT_FALSE(ThreadHasBegun(held));
    EXPECT_TRUE(StartingThreads().empty());

    ResumeThread(threads.handles[2]);
    WaitUntilThreadsBegin();
    EXPECT_TRUE(ThreadHasBegun(held));
}

TEST(TestMain, AnEndedThreadIsNoLongerBegun)
{
    std::vector<DWORD> ids;
    {
        Threads threads;
        threads.Start(4);
        WaitUntilThreadsBegin();
        ids = threads.ids;
        for (DWORD id : ids)
            EXPECT_TRUE(ThreadHasBegun(id)) << id;
    }
    for (DWORD id : ids)
        EXPECT_FALSE(ThreadHasBegun(id)) << id;
}

}  // namespace
