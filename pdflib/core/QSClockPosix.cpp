// Seeds and time from the POSIX clocks, on the Win32 clocks' scales: the
// time seed counts 100 ns units from 1601, the tick seed milliseconds.
#include <time.h>

#include "pdflib/core/QSUtil.h"

uint32_t QSGetTimeSeed()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t units = (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull +
                           static_cast<uint64_t>(now.tv_nsec) / 100;
    return static_cast<uint32_t>(units) >> 4;
}

uint32_t QSGetTickSeed()
{
    if (QSTickSource source = QSGetTickSource())
        return source();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<uint32_t>(milliseconds) >> 4;
}

uint32_t QSTimeSeconds()
{
    return static_cast<uint32_t>(time(nullptr));
}
