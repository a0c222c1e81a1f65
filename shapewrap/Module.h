// Module-wide state of shapewrap and the services every unit uses: the one
// exception class, block allocation over host buffers, message texts and
// warnings, and the phase broadcast.
#pragma once

#include "hostapi/FilterRecord.h"
// ErrData, the module's only exception: 909 out of memory (an allocation
// failed or the host answered -108), 910 a host data request failed otherwise.
#include "shapewrap/core/CoreMemory.h"

// The record of the running call; null during the about call and between calls.
FilterRecord* CurrentRecord();
int16& FilterResult();

// Host buffer procedures, usable only as a version-2 record of at least five
// non-null procedures (newer is set for a version above 2).
bool BufferSuiteUsable(const BufferProcs* procs, bool* newer = nullptr);
int16 BufferAllocate(BufferProcs* procs, int32 size, BufferID* id);
Ptr BufferLock(BufferProcs* procs, BufferID id);
void BufferUnlock(BufferProcs* procs, BufferID id);
void BufferFree(BufferProcs* procs, BufferID id);

// Every object and buffer of the module: a host buffer while a record with
// buffer procedures is current, else the local heap; never null (throws
// ErrData 909). A block is released through the record current at release,
// so no block taken during a call may outlive it.
void* AllocateBlock(int32 size);
void FreeBlock(void* block);

// The text of a message id, in a static 128-character buffer overwritten by
// the next call; ids from 32767 up come from the message tables, else
// "MSG%08X".
const char* LoadMessage(int id);
// A message box owned by the host's window, caption 592, the text formatted
// with the arguments into at most 256 characters.
int ShowWarning(unsigned type, int id, ...);

enum Phase { kPhaseRunStart = 1, kPhaseRunEnd = 2, kPhaseAttach = 3, kPhaseDetach = 4, kPhaseColours = 5 };
void BroadcastPhase(int phase);

// The module instance (resources are loaded from it).
void* ModuleInstance();
