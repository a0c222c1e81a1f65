// Test hooks of the support library: not part of what modules import.
#pragma once

#include "SupportLibrary.h"

// Live blocks of this process (pointers, handles, buffers): tests compare them with a baseline.
PLUGIN_API int32  PIAPI PIMemoryLiveBlocks(void);
// Makes every allocation from the n-th (1-based) on fail while n > 0; 0 turns it off.
PLUGIN_API void   PIAPI PIMemoryFailAfter(int32 n);
