// Seeds and time from the Win32 clocks.
#include <windows.h>

#include <ctime>

#include "pdflib/core/QSUtil.h"

// Reads the clocks as 32-bit values, dropping a seed's low four bits; a tick source that is set
// replaces GetTickCount unshifted.
uint32_t QSGetTimeSeed()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now.dwLowDateTime >> 4;
}

uint32_t QSGetTickSeed()
{
    if (QSTickSource source = QSGetTickSource())
        return source();
    return GetTickCount() >> 4;
}

uint32_t QSTimeSeconds()
{
    return static_cast<uint32_t>(time(nullptr));
}
