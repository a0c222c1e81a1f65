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

// The entry both extensions export: the result word 0 first, then selector
// 0 the about box, 1 startup with the list, 2 shutdown, any other -30300.
// The data slot is never read or written.
void ExtEntry(int16 selector, void* record, int16* result, void (*startup)(const BottleneckList*, int16*),
              void (*shutdown)());
