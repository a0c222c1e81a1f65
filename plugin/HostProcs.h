// Inside the support library: whether a host's buffer procedures can be used.
#pragma once

#include "hostapi/SupportLibrary.h"

// Version 2, at least five procedures, none of them null.
bool BufferProcsUsable(const BufferProcs* procs);
