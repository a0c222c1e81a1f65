// Memory servers: the allocators every VRS object and most of its buffers
// come from. KGM over the host's MemoryProcs (a 4-byte size prefix before
// each block), Std over the C heap, Def over Windows global memory.
#pragma once

#include "hostapi/ParserRecord.h"
#include "pagereader/vrs/VRSObject.h"

#define VRSEXPORT extern "C"

VRSEXPORT VRSMemoryServer* PIAPI VRSNewKGMMemoryServer(ParserMemoryProcs* procs);
VRSEXPORT VRSMemoryServer* PIAPI VRSNewStdMemoryServer();
VRSEXPORT VRSMemoryServer* PIAPI VRSNewDefMemoryServer();
