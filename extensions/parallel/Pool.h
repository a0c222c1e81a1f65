// The worker pool: N-1 workers, each with a manual-reset start and done
// event and a 256-byte band block; block N-1 belongs to the host's thread.
// Only the host's thread starts a split; MPBusy (written only there) keeps
// splits from nesting: a wrapper entered during a split runs unsplit.
#pragma once

#include <windows.h>

#include "hostapi/HostTypes.h"

typedef void (*MPBandTrampoline)(uint8* block);

constexpr int kBandBlockBytes = 256;
// One wait covers every done event, and the platform waits on at most 64.
constexpr int16 kMostThreads = 64;

extern int16 MPThreadCount;
extern "C" __declspec(dllexport) volatile uint8 MPBusy;
extern volatile MPBandTrampoline MPBandProc;

struct MPPoolState {
    HANDLE* startEvents = nullptr;
    HANDLE* doneEvents = nullptr;
    HANDLE* workers = nullptr;
    uint8** blocks = nullptr;
    uint8* area = nullptr;
    int16 count = 0;        // N the arrays were made for
    bool alive = false;     // workers running; the wrappers split only then
};
extern MPPoolState gPool;

// 0, or -108 with everything it made released and every pointer null.
int16 MPCreatePool(int16 n);
// Workers stopped and closed, events closed, blocks released; only what exists.
void MPTakeDownPool();

// A split may start: the pool is up and no split is in progress.
inline bool MPCanSplit() { return gPool.alive && !MPBusy; }
inline uint8* MPBlock(int i) { return gPool.blocks[i]; }

// Step by step, for the splitters: set the band routine and the busy flag
// (before the blocks are filled); release the workers, run the last band
// here and wait for all done events; reset the done events and clear busy.
void MPBeginSplit(MPBandTrampoline proc);
void MPRunBands();
void MPEndSplit();
