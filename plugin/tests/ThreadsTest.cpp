// Band threads: results independent of the worker count, block 0 on the
// caller, workers gone after the end, and many runs in a row.
#include <windows.h>
#include <vector>
#include <gtest/gtest.h>
#include "hostapi/SupportLibrary.h"

namespace {

struct Band {
    const uint32* input;
    uint32* output;
    int32 first, last;   // rows first .. last - 1
    DWORD thread;
    volatile int32* counter;
};

constexpr int32 kRows = 257, kColumns = 301;

void PIAPI MixBand(void* params, int32)
{
    Band* band = (Band*)params;
    band->thread = GetCurrentThreadId();
    for (int32 r = band->first; r < band->last; ++r)
        for (int32 c = 0; c < kColumns; ++c) {
            uint32 v = band->input[r * kColumns + c];
            for (int k = 0; k < 8; ++k)
                v = v * 2654435761u + (uint32)k;
            band->output[r * kColumns + c] = v;
        }
    if (band->counter)
        PIAtomicAdd(band->counter, 1);
}

void SetWorkers(const char* value) { SetEnvironmentVariableA("LUMORA_WORKERS", value); }

// Splits kRows over the set as the filters do: the last band takes the rest.
std::vector<uint32> RunBands(PIThreadSet set, const std::vector<uint32>& input, std::vector<DWORD>* threads)
{
    std::vector<uint32> output(input.size());
    const int32 n = PIThreadsGetNumThreads(set), rows = kRows / n;
    for (int32 k = 0; k < n; ++k) {
        Band* band = (Band*)PIThreadsGetParamsPtr(set, k);
        *band = Band{input.data(), output.data(), k * rows, k == n - 1 ? kRows : (k + 1) * rows, 0, nullptr};
    }
    EXPECT_EQ(PIThreadsDoAll(0, set, &MixBand), noErr);
    if (threads)
        for (int32 k = 0; k < n; ++k)
            threads->push_back(((Band*)PIThreadsGetParamsPtr(set, k))->thread);
    return output;
}

class Threads : public ::testing::Test {
protected:
    void TearDown() override { SetWorkers(nullptr); }
};

TEST_F(Threads, ResultsDoNotDependOnTheWorkerCount)
{
    std::vector<uint32> input(kRows * kColumns);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (uint32)(i * 7919u);
    const int32 baseline = PIThreadsLiveWorkers();
    std::vector<uint32> reference;
    for (const char* workers : {"1", "3", "8"}) {
        SetWorkers(workers);
        PIThreadSet set = PIThreadsInit(sizeof(Band));
        ASSERT_NE(set, 0);
        const int32 n = PIThreadsGetNumThreads(set);
        EXPECT_EQ(n, atoi(workers));
        EXPECT_EQ(PIThreadsLiveWorkers(), baseline + n - 1);
        // Blocks start zeroed and apart.
        for (int32 k = 0; k < n; ++k) {
            const char* block = (const char*)PIThreadsGetParamsPtr(set, k);
            ASSERT_NE(block, nullptr);
            for (size_t b = 0; b < sizeof(Band); ++b) {
                ASSERT_EQ(block[b], 0);
            }
            if (k) {
                EXPECT_GE(block - (const char*)PIThreadsGetParamsPtr(set, k - 1), (ptrdiff_t)sizeof(Band));
            }
        }
        EXPECT_EQ(PIThreadsGetParamsPtr(set, n), nullptr);
        std::vector<DWORD> threads;
        const std::vector<uint32> output = RunBands(set, input, &threads);
        if (reference.empty())
            reference = output;
        EXPECT_EQ(output, reference) << workers << " workers";
        EXPECT_EQ(threads[0], GetCurrentThreadId());
        for (int32 k = 1; k < n; ++k)
            EXPECT_NE(threads[k], GetCurrentThreadId());
        PIThreadsEndThreads(set);
        EXPECT_EQ(PIThreadsLiveWorkers(), baseline);
    }
}

TEST_F(Threads, ManyRunsInARowAllComplete)
{
    SetWorkers("8");
    PIThreadSet set = PIThreadsInit(sizeof(Band));
    ASSERT_EQ(PIThreadsGetNumThreads(set), 8);
    volatile int32 counter = 0;
    std::vector<uint32> input(kRows * kColumns, 1), output(input.size());
    const int runs = 1500;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int run = 0; run < runs; ++run) {
        for (int32 k = 0; k < 8; ++k) {
            Band* band = (Band*)PIThreadsGetParamsPtr(set, k);
            // Two rows each: the hand-off dominates.
            *band = Band{input.data(), output.data(), k * 2, k * 2 + 2, 0, &counter};
        }
        PIThreadsDoAll(0, set, &MixBand);
        ASSERT_EQ(counter, (run + 1) * 8) << "run " << run;
    }
    QueryPerformanceCounter(&end);
    printf("[ info ] %.1f us per DoAll with 8 threads\n",
           (double)(end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart / runs);
    PIThreadsEndThreads(set);
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
}

TEST_F(Threads, SetZeroAndBadCountsStillWork)
{
    EXPECT_EQ(PIThreadsGetNumThreads(0), 1);
    Band* band = (Band*)PIThreadsGetParamsPtr(0, 0);
    ASSERT_NE(band, nullptr);
    std::vector<uint32> input(kRows * kColumns, 3), output(input.size());
    volatile int32 counter = 0;
    *band = Band{input.data(), output.data(), 0, 1, 0, &counter};
    EXPECT_EQ(PIThreadsDoAll(0, 0, &MixBand), noErr);
    EXPECT_EQ(counter, 1);
    PIThreadsEndThreads(0);

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const int32 processors = info.dwNumberOfProcessors > 64 ? 64 : (int32)info.dwNumberOfProcessors;
    for (const char* bad : {"0", "65", "four", "-2"}) {
        SetWorkers(bad);
        PIThreadSet set = PIThreadsInit(16);
        EXPECT_EQ(PIThreadsGetNumThreads(set), processors) << bad;
        PIThreadsEndThreads(set);
    }
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
    EXPECT_EQ(PIThreadsInit(-1), 0);
}

// True when the thread of this id has ended (or is gone altogether).
bool ThreadEnded(DWORD id)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread)
        return true;
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// The pool's end leaves no worker thread running, whether its set was
// ended or left open by its module; a set left open then runs its blocks
// on the caller with the same results, and later sets start new workers.
TEST_F(Threads, EndingThePoolEndsEveryWorkerThread)
{
    std::vector<uint32> input(kRows * kColumns);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (uint32)(i * 104729u);
    SetWorkers("1");
    PIThreadSet single = PIThreadsInit(sizeof(Band));
    const std::vector<uint32> reference = RunBands(single, input, nullptr);
    PIThreadsEndThreads(single);
    const int32 baseline = PIThreadsLiveWorkers();

    SetWorkers("5");
    PIThreadSet ended = PIThreadsInit(sizeof(Band));
    PIThreadSet open = PIThreadsInit(sizeof(Band));
    ASSERT_EQ(PIThreadsGetNumThreads(ended), 5);
    ASSERT_EQ(PIThreadsGetNumThreads(open), 5);
    std::vector<DWORD> threads;
    EXPECT_EQ(RunBands(ended, input, &threads), reference);
    EXPECT_EQ(RunBands(open, input, &threads), reference);
    PIThreadsEndThreads(ended);

    EXPECT_GE(PIThreadsEndPool(), 8) << "both sets' workers";
    for (size_t k = 0; k < threads.size(); ++k)
        if (threads[k] != GetCurrentThreadId()) {
            EXPECT_TRUE(ThreadEnded(threads[k])) << "worker of block " << k % 5;
        }
    EXPECT_EQ(PIThreadsLiveWorkers(), baseline);

    std::vector<DWORD> callerOnly;
    ASSERT_EQ(PIThreadsGetNumThreads(open), 1);
    EXPECT_EQ(RunBands(open, input, &callerOnly), reference);
    EXPECT_EQ(callerOnly, std::vector<DWORD>{GetCurrentThreadId()});
    PIThreadsEndThreads(open);
    EXPECT_EQ(PIThreadsLiveWorkers(), baseline);

    PIThreadSet later = PIThreadsInit(sizeof(Band));
    ASSERT_EQ(PIThreadsGetNumThreads(later), 5);
    std::vector<DWORD> fresh;
    EXPECT_EQ(RunBands(later, input, &fresh), reference);
    for (int32 k = 1; k < 5; ++k)
        EXPECT_FALSE(ThreadEnded(fresh[(size_t)k])) << "a new worker for block " << k;
    PIThreadsEndThreads(later);
    EXPECT_EQ(PIThreadsLiveWorkers(), baseline);
}

TEST(Random, StaysSixteenBitsAndRepeatsFromASeed)
{
    PISetRandomSeed(1234);
    std::vector<int16> first;
    for (int i = 0; i < 100; ++i)
        first.push_back(Random());
    PISetRandomSeed(1234);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Random(), first[i]);
    int negatives = 0;
    for (int16 v : first)
        negatives += v < 0;
    EXPECT_GT(negatives, 20);   // the whole 16-bit range is used
    EXPECT_LT(negatives, 80);
}

// Ticks are whole sixtieths of a second of the counter, rounded down, taken
// modulo 2^32 as the host's tick count wraps; the product counter x 60 would
// overflow 64 bits for the larger readings.
TEST(Ticks, CounterReadingsBecomeSixtiethsOfASecond)
{
    const struct {
        uint64_t counter, frequency;
        uint32 ticks;
    } cases[] = {
        {0, 10000000, 0},
        {10000000, 10000000, 60},                     // one second
        {166666, 10000000, 0},                        // just short of one tick
        {166667, 10000000, 1},
        {3579545ull * 1000 + 3579545 / 2, 3579545, 60029},   // 1000.5 s less a fraction
        {59, 60, 59},
        {1ull << 62, 10000000, 1936789732u},          // wraps; counter x 60 overflows
        {(1ull << 63) + 12345, 1000000000, 3646508323u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TicksOfCounter(c.counter, c.frequency), c.ticks) << c.counter << " at " << c.frequency;
    // The live count never runs backwards between two readings.
    const uint32 first = TickCount(), second = TickCount();
    EXPECT_LT(second - first, 0x80000000u);
}

} // namespace
