// What the main of the test programs built for Windows knows of the
// process's threads (host/tests/TestMain.cpp).
#pragma once

#include <windows.h>

#include <vector>

// The ids of the process's threads as the system lists them now, the
// caller's among them.
std::vector<DWORD> ProcessThreads();

// The thread has begun running: the loader's thread-attach calls have
// reached it, and it has not yet ended.
bool ThreadHasBegun(DWORD threadId);

// The threads of the process other than the caller's that exist, have not
// begun and are free to run (not held suspended).
std::vector<DWORD> StartingThreads();

// Returns once every other thread of the process has begun, has ended or
// is held suspended.
void WaitUntilThreadsBegin();
