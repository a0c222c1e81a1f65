// The main of every test program built for Windows: GoogleTest's run, then
// an end that waits until every other thread of the process has begun.
//
// A process ends by having its other threads killed. Under Wine, a thread
// killed while it is still starting (before the loader's thread-attach
// calls) can take the whole wine process down with SIGSEGV, after every
// test has passed. GoogleTest starts such threads itself: the first
// SCOPED_TRACE or failure on a thread starts a thread that watches it, and
// a program of a few milliseconds on a loaded machine returns before that
// thread has begun. Each thread is noted as it begins, by a TLS callback,
// which the loader calls on every thread before the thread's own code.
#include "host/tests/TestMain.h"

#include <tlhelp32.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Made at process attach, before any other thread can exist.
CRITICAL_SECTION gLock;
std::vector<DWORD> gBegun;   // threads that have begun and not ended
HANDLE gChanged;             // auto-reset: set each time a thread begins or ends
typedef LONG(NTAPI* QueryThread)(HANDLE, int, PVOID, ULONG, PULONG);
// Looked up at process attach: a look-up later would wait for the loader,
// which a starting thread may be waiting for too.
QueryThread gQueryThread;

void NTAPI NoteThread(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&gLock);
        gChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        gQueryThread = (QueryThread)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread");
        return;
    }
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH)
        return;
    const DWORD self = GetCurrentThreadId();
    EnterCriticalSection(&gLock);
    if (reason == DLL_THREAD_ATTACH)
        gBegun.push_back(self);
    else
        gBegun.erase(std::remove(gBegun.begin(), gBegun.end(), self), gBegun.end());
    LeaveCriticalSection(&gLock);
    SetEvent(gChanged);
}

// The thread's suspend count is above 0: it cannot begin until someone
// resumes it. A system without the query counts every thread free to run.
bool HeldSuspended(HANDLE thread)
{
    const int threadSuspendCount = 35;
    ULONG count = 0;
    return gQueryThread && gQueryThread(thread, threadSuspendCount, &count, sizeof count, nullptr) == 0 && count > 0;
}

}  // namespace

// The CRT's TLS directory calls every callback placed between .CRT$XLA and .CRT$XLZ.
extern "C" {
__attribute__((section(".CRT$XLL"), used)) PIMAGE_TLS_CALLBACK lumoraNoteThread = NoteThread;
}

std::vector<DWORD> ProcessThreads()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

bool ThreadHasBegun(DWORD threadId)
{
    EnterCriticalSection(&gLock);
    const bool begun = std::find(gBegun.begin(), gBegun.end(), threadId) != gBegun.end();
    LeaveCriticalSection(&gLock);
    return begun;
}

std::vector<DWORD> StartingThreads()
{
    std::vector<DWORD> starting;
    const DWORD self = GetCurrentThreadId();
    for (DWORD id : ProcessThreads()) {
        if (id == self || ThreadHasBegun(id))
            continue;
        HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
        if (!thread)
            continue;   // gone since the list was taken
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0 && !HeldSuspended(thread))
            starting.push_back(id);
        CloseHandle(thread);
    }
    return starting;
}

void WaitUntilThreadsBegin()
{
    // A thread that begins or ends after the list was taken sets the event,
    // so the wait below never misses it; a stale set only takes a second look.
    for (std::vector<DWORD> starting = StartingThreads(); !starting.empty(); starting = StartingThreads()) {
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, starting[0]);
        if (!thread)
            continue;   // ended since
        const HANDLE either[2] = {thread, gChanged};
        WaitForMultipleObjects(2, either, FALSE, INFINITE);
        CloseHandle(thread);
    }
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    WaitUntilThreadsBegin();
    return failed;
}
