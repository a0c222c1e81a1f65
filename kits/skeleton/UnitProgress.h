// What band 0 tells the host after each unit of work it finishes (a tile
// part, a group of rows): progress at most every kProgressTicks ticks, and
// a cancel poll every time, however quickly the unit went, so that a cancel
// is answered within one unit.
#pragma once

#include "hostapi/FilterRecord.h"
#include "hostapi/SupportLibrary.h"

constexpr uint32 kProgressTicks = 10;

// True when the user cancelled.
inline bool ProgressAndCancelPoll(const FilterRecord* r, uint32* lastProgressTick, int32 done, int32 total)
{
    const uint32 now = TickCount();
    if (r->ProgressReportProc && now - *lastProgressTick >= kProgressTicks) {
        *lastProgressTick = now;
        r->ProgressReportProc(done, total);
    }
    return r->CancelCheckProc && r->CancelCheckProc();
}
