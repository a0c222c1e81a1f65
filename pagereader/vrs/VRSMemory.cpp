/*
 * Builds reference-counted allocators that live in the memory they hand out. Each factory takes
 * one block from its own heap, points it to a constant table and starts the count at 1, which
 * belongs to the caller. The three tables differ only in their allocate, reallocate and free
 * slots. When the last reference goes, the server passes itself to its own free slot, so blocks
 * must go back before then.
 */
#include "pagereader/vrs/VRSMemory.h"

#include <stdlib.h>
#include <string.h>

#include "pagereader/vrs/VRSPlatform.h"

namespace {

// Query answers nothing; Release at 0 frees the server through its own Free.
int32 VRSMETHOD MemoryAddReference(void* self)
{
    return ++static_cast<VRSMemoryServer*>(self)->count;
}

int32 VRSMETHOD MemoryRelease(void* self)
{
    VRSMemoryServer* server = static_cast<VRSMemoryServer*>(self);
    // A count already at 0 stays there, so no second Free starts.
    if (server->count == 0) return 0;
    if (--server->count != 0) return server->count;
    server->table->Free(server, server);
    return 0;
}

// ---- KGM: the host's procedures, size in the 4 bytes before the block ----------

struct KGMMemoryServer {
    // Must stay first: the casts between the two server types need both to share one address.
    VRSMemoryServer head;
    ParserMemoryProcs* procs;
};

// Takes procs instead of a server because the factory needs a block before a server exists. A
// request for 100 bytes asks the host for 104, stores 100 in front and answers the address 4 bytes
// in.
void* KGMAllocateWith(ParserMemoryProcs* procs, uint32 size)
{
    if (size > vrsLargestBlock) return nullptr;
    uint8* block = static_cast<uint8*>(procs->Allocate(static_cast<int32>(size + 4), procs->Tag));
    if (!block) return nullptr;
    memcpy(block, &size, 4);
    return block + 4;
}

void* VRSMETHOD KGMAllocate(VRSMemoryServer* self, uint32 size)
{
    return KGMAllocateWith(reinterpret_cast<KGMMemoryServer*>(self)->procs, size);
}

void VRSMETHOD KGMFree(VRSMemoryServer* self, void* block)
{
    if (!block) return;
    // On the last Release block is the server itself, so procs is read from it before the memory
    // goes.
    ParserMemoryProcs* procs = reinterpret_cast<KGMMemoryServer*>(self)->procs;
    procs->Free(static_cast<uint8*>(block) - 4, procs->Tag);
}

void* VRSMETHOD KGMReallocate(VRSMemoryServer* self, void* block, uint32 size)
{
    // Moves even when shrinking, and a failed allocation leaves the old block untouched. Going
    // from 64 bytes to 16, or from 16 to 64, copies 16.
    void* moved = KGMAllocate(self, size);
    if (!moved || !block) return moved;
    uint32 oldSize;
    memcpy(&oldSize, static_cast<uint8*>(block) - 4, 4);
    memcpy(moved, block, oldSize < size ? oldSize : size);
    KGMFree(self, block);
    return moved;
}

const VRSMemoryServerTable kgmTable = {
    VRSQueryNothing, MemoryAddReference, MemoryRelease, KGMAllocate, KGMReallocate, KGMFree,
};

// ---- Std: the C heap --------------------------------------------------------------

void* VRSMETHOD StdAllocate(VRSMemoryServer*, uint32 size)
{
    return size > vrsLargestBlock ? nullptr : malloc(size);
}

void* VRSMETHOD StdReallocate(VRSMemoryServer*, void* block, uint32 size)
{
    return size > vrsLargestBlock ? nullptr : realloc(block, size);
}

void VRSMETHOD StdFree(VRSMemoryServer*, void* block)
{
    free(block);
}

const VRSMemoryServerTable stdTable = {
    VRSQueryNothing, MemoryAddReference, MemoryRelease, StdAllocate, StdReallocate, StdFree,
};

// ---- Def: Windows global memory ---------------------------------------------------------

void* VRSMETHOD DefAllocate(VRSMemoryServer*, uint32 size)
{
    return size > vrsLargestBlock ? nullptr : VRSGlobalAllocate(size);
}

void* VRSMETHOD DefReallocate(VRSMemoryServer*, void* block, uint32 size)
{
    if (size > vrsLargestBlock) return nullptr;
    return block ? VRSGlobalReallocate(block, size) : VRSGlobalAllocate(size);
}

void VRSMETHOD DefFree(VRSMemoryServer*, void* block)
{
    if (block) VRSGlobalFree(block);
}

const VRSMemoryServerTable defTable = {
    VRSQueryNothing, MemoryAddReference, MemoryRelease, DefAllocate, DefReallocate, DefFree,
};

}  // namespace

VRSMemoryServer* PIAPI VRSNewKGMMemoryServer(ParserMemoryProcs* procs)
{
    if (!procs || !procs->Allocate || !procs->Free) return nullptr;
    // The server carries the size prefix too, since KGMFree steps back 4 bytes from it.
    KGMMemoryServer* server = static_cast<KGMMemoryServer*>(KGMAllocateWith(procs, sizeof(KGMMemoryServer)));
    if (!server) return nullptr;
    server->head.table = &kgmTable;
    server->head.count = 1;
    // Only the pointer is kept, so the host's record must outlive the server.
    server->procs = procs;
    return &server->head;
}

VRSMemoryServer* PIAPI VRSNewStdMemoryServer()
{
    VRSMemoryServer* server = static_cast<VRSMemoryServer*>(malloc(sizeof(VRSMemoryServer)));
    if (!server) return nullptr;
    server->table = &stdTable;
    server->count = 1;
    return server;
}

VRSMemoryServer* PIAPI VRSNewDefMemoryServer()
{
    // Taken from global memory because the last Release hands it to DefFree.
    VRSMemoryServer* server = static_cast<VRSMemoryServer*>(VRSGlobalAllocate(sizeof(VRSMemoryServer)));
    if (!server) return nullptr;
    server->table = &defTable;
    server->count = 1;
    return server;
}
