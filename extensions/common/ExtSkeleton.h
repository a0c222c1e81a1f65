// What every extension module (kind LQXM) shares: the DLL entry, the about
// box, the lookup of the host's routine tables and the buffer routines.
#pragma once

#include <windows.h>

#include "hostapi/Bottlenecks.h"

// The module's own handle, for its resources; kept at process attach.
extern HINSTANCE gExtModule;

BOOL WINAPI ExtDllEntry(HINSTANCE module, DWORD reason, LPVOID reserved);

// Dialog 16000 of the module, owned by the host's main window, run modally
// by the support library's about procedure.
void ExtDoAbout(void* aboutRecord);

// Memory blocks from the support library; null when none is left.
Ptr ExtAllocBuffer(int32 size);
void ExtFreeBuffer(Ptr block);

// The entry of table code at version (compared sign-extended), else the
// host's own lookup in core slot 5 when a core version-2 table with more
// than five routines is listed; null when neither finds it.
BottleneckEntry* FindBottleneck(const BottleneckList* list, uint32 code, int32 version);
