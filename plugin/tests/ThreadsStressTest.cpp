// Band threads under load: many hand-offs with random delays on every
// worker count from 1 to 16, on the spinning path and with every wait
// sleeping at once, in runs over all blocks, over some, and over some shared
// with the caller. Each run must call every block it covers exactly once
// and no other, block 0 on the calling thread; a run that never completes is a lost wake-up, which the
// watchdog turns into a failure with a message instead of a hung test.
#include <windows.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include "hostapi/SupportLibrary.h"

namespace {

constexpr int32 kMostWorkers = 16;
constexpr int kRunsPerCount = 1300;   // over 100,000 hand-offs to workers in all
constexpr DWORD kStallSeconds = 20;   // no run completing for this long: stalled

struct StressBlock {
    volatile LONG* runNumber;   // the run in progress
    LONG lastRun;               // the run that last called this block
    LONG calls;
    LONG badCalls;              // called twice in one run, or in a run it was not part of
    DWORD thread;               // the thread of the last call
    uint32 random;
};

uint32 NextRandom(uint32& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A random delay: mostly none or a short spin, sometimes giving up the
// processor, so that workers arrive in every order and some fall asleep.
void RandomDelay(uint32& state)
{
    const uint32 r = NextRandom(state);
    switch (r & 7) {
    case 0:
    case 1:
    case 2:
        break;
    case 3:
    case 4:
    case 5:
        for (volatile uint32 i = 0; i < (r >> 20); i = i + 1) {
        }
        break;
    case 6:
        SwitchToThread();
        break;
    default:
        Sleep(0);
        break;
    }
}

void PIAPI StressRoutine(void* params, int32)
{
    StressBlock* block = (StressBlock*)params;
    const LONG run = *block->runNumber;
    if (block->lastRun == run)
        ++block->badCalls;
    block->lastRun = run;
    block->thread = GetCurrentThreadId();
    ++block->calls;
    RandomDelay(block->random);
}

// Fails the whole program with a message when the runs stop completing.
class Watchdog {
public:
    explicit Watchdog(const volatile LONG* progress, const char* what) : progress(progress), what(what)
    {
        finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
    }
    ~Watchdog()
    {
        SetEvent(finished);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(finished);
    }
    volatile LONG workers = 0;

private:
    static DWORD WINAPI Watch(void* argument)
    {
        Watchdog* self = (Watchdog*)argument;
        LONG seen = *self->progress;
        DWORD quietSeconds = 0;
        while (WaitForSingleObject(self->finished, 1000) == WAIT_TIMEOUT) {
            const LONG now = *self->progress;
            quietSeconds = now == seen ? quietSeconds + 1 : 0;
            seen = now;
            if (quietSeconds >= kStallSeconds) {
                fprintf(stderr, "%s: stalled with %ld workers after %ld runs: a wake-up was lost\n", self->what,
                        (long)self->workers, (long)now);
                fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
        return 0;
    }
    const volatile LONG* progress;
    const char* what;
    HANDLE finished;
    HANDLE thread;
};

class ThreadsStress : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override
    {
        SetEnvironmentVariableA("LUMORA_WORKERS", nullptr);
        SetEnvironmentVariableA("LUMORA_WORKER_WAIT", nullptr);
    }
};

TEST_P(ThreadsStress, EveryRunCompletesOnEveryWorkerCount)
{
    SetEnvironmentVariableA("LUMORA_WORKER_WAIT", GetParam());
    volatile LONG runNumber = 0;
    Watchdog watchdog(&runNumber, GetParam());
    uint32 callerRandom = 0x9E3779B9u;
    long handOffs = 0;
    for (int32 workers = 1; workers <= kMostWorkers; ++workers) {
        watchdog.workers = workers;
        char text[8];
        snprintf(text, sizeof text, "%d", workers);
        SetEnvironmentVariableA("LUMORA_WORKERS", text);
        PIThreadSet set = PIThreadsInit(sizeof(StressBlock));
        ASSERT_EQ(PIThreadsGetNumThreads(set), workers);
        for (int32 k = 0; k < workers; ++k) {
            StressBlock* block = (StressBlock*)PIThreadsGetParamsPtr(set, k);
            block->runNumber = &runNumber;
            block->lastRun = -1;
            block->random = 0x2545F491u * (uint32)(workers * 64 + k + 1);
        }
        LONG expected[kMostWorkers] = {};
        for (int run = 0; run < kRunsPerCount; ++run) {
            // All blocks, or a random part of them for their own workers
            // or for whoever takes them first.
            const int32 count = run % 3 == 0 ? workers : 1 + (int32)(NextRandom(callerRandom) % (uint32)workers);
            if (run % 3 == 0)
                PIThreadsDoAll(0, set, &StressRoutine);
            else if (run % 3 == 1)
                PIThreadsDoSome(count, set, &StressRoutine);
            else
                PIThreadsDoShared(count, set, &StressRoutine);
            ASSERT_EQ(((const StressBlock*)PIThreadsGetParamsPtr(set, 0))->thread, GetCurrentThreadId());
            for (int32 k = 0; k < count; ++k)
                ++expected[k];
            handOffs += count - 1;
            InterlockedIncrement(&runNumber);
            RandomDelay(callerRandom);
        }
        for (int32 k = 0; k < workers; ++k) {
            const StressBlock* block = (const StressBlock*)PIThreadsGetParamsPtr(set, k);
            EXPECT_EQ(block->calls, expected[k]) << workers << " workers, block " << k;
            EXPECT_EQ(block->badCalls, 0) << workers << " workers, block " << k;
        }
        PIThreadsEndThreads(set);
    }
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
    printf("[ info ] %ld hand-offs to workers\n", handOffs);
}

INSTANTIATE_TEST_SUITE_P(WaitModes, ThreadsStress, ::testing::Values("spin", "block"));

// Sets made and ended in a row take the parked workers of the sets before
// them, and a parked worker serves its new set only.
TEST(ThreadsReuse, EndedSetsHandTheirWorkersOn)
{
    SetEnvironmentVariableA("LUMORA_WORKERS", "6");
    volatile LONG runNumber = 0;
    for (int round = 0; round < 50; ++round) {
        PIThreadSet first = PIThreadsInit(sizeof(StressBlock));
        PIThreadSet second = PIThreadsInit(sizeof(StressBlock));
        ASSERT_EQ(PIThreadsLiveWorkers(), 10);
        for (PIThreadSet set : {first, second})
            for (int32 k = 0; k < 6; ++k) {
                StressBlock* block = (StressBlock*)PIThreadsGetParamsPtr(set, k);
                block->runNumber = &runNumber;
                block->lastRun = -1;
            }
        PIThreadsDoAll(0, first, &StressRoutine);
        InterlockedIncrement(&runNumber);
        PIThreadsEndThreads(first);
        PIThreadsDoAll(0, second, &StressRoutine);
        InterlockedIncrement(&runNumber);
        for (int32 k = 0; k < 6; ++k) {
            const StressBlock* block = (const StressBlock*)PIThreadsGetParamsPtr(second, k);
            EXPECT_EQ(block->calls, 1) << "round " << round << ", block " << k;
            EXPECT_EQ(block->badCalls, 0);
        }
        PIThreadsEndThreads(second);
        EXPECT_EQ(PIThreadsLiveWorkers(), 0);
    }
    SetEnvironmentVariableA("LUMORA_WORKERS", nullptr);
}

} // namespace
