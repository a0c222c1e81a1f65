// The shared slots of every VRS object: reference counting, Release's
// teardown order and the factories' failure path.
#include "pagereader/vrs/VRSObject.h"

#include <string.h>

// The four differ only in their first word. On a little-endian machine 0x11D07B9E lies in memory
// as 9E 7B D0 11, the GUID fields 7B9E and 11D0.
const VRSIdentifier vrsIdHostFont = {{0xF5567100u, 0x11D07B9Eu, 0xA000608Du, 0xA1528424u}};
const VRSIdentifier vrsIdFontServices = {{0xF5567101u, 0x11D07B9Eu, 0xA000608Du, 0xA1528424u}};
const VRSIdentifier vrsIdHostEncoding = {{0xF5567102u, 0x11D07B9Eu, 0xA000608Du, 0xA1528424u}};
const VRSIdentifier vrsIdParserPDF = {{0xF5567201u, 0x11D07B9Eu, 0xA000608Du, 0xA1528424u}};

bool VRSSameIdentifier(const VRSIdentifier* a, const VRSIdentifier* b)
{
    // Two null pointers do not match each other.
    return a && b && memcmp(a->words, b->words, sizeof a->words) == 0;
}

VRSResult PIAPI VRSGetVersion(uint32* version)
{
    if (version) *version = vrsVersion;
    return vrsOK;
}

void VRSRaise(VRSResult code)
{
    throw VRSRaised{code};
}

VRSResult VRSMETHOD VRSQueryNothing(void*, const VRSIdentifier*, void** out)
{
    if (out) *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}

int32 VRSMETHOD VRSObjectAddReference(void* self)
{
    return ++static_cast<VRSObject*>(self)->count;
}

// With one object on a server whose creator still holds it, the server's count is 2. The last
// release here takes it to 3, a destroy ending in VRSReleaseMemory to 2, and the final Release to
// 1.
int32 VRSReleaseObject(void* self, VRSDestroyProc destroy)
{
    VRSObject* object = static_cast<VRSObject*>(self);
    if (object->count == 0) return 0;
    if (--object->count != 0) return object->count;
    VRSMemoryServer* memory = object->memory;
    if (!memory) {
        // Built in its user's storage: nothing to give back.
        destroy(self, 1);
        return 0;
    }
    // The destroy step releases the memory server; keep it alive for the Free.
    memory->table->AddReference(memory);
    destroy(self, 1);
    memory->table->Free(memory, self);
    memory->table->Release(memory);
    return 0;
}

void VRSReleaseMemory(VRSObject* object)
{
    if (object->memory) {
        VRSMemoryServer* memory = object->memory;
        // Cleared first, so a second call on the same object releases nothing.
        object->memory = nullptr;
        memory->table->Release(memory);
    }
}

void VRSMETHOD VRSDestroyHead(void* self, int32)
{
    VRSReleaseMemory(static_cast<VRSObject*>(self));
}

void* VRSConstructHead(VRSMemoryServer* memory, const void* table, size_t size)
{
    // The upper bound is tested before size is narrowed to uint32, which could otherwise cut it to
    // a small number.
    if (!memory || size < sizeof(VRSObject) || size > vrsLargestBlock) return nullptr;
    void* block = VRSAllocate(memory, static_cast<uint32>(size));
    if (!block) return nullptr;
    // If setUp stops halfway, destroy finds zeros in the fields not yet filled.
    memset(block, 0, size);
    VRSObject* object = static_cast<VRSObject*>(block);
    object->table = table;
    object->count = 1;
    object->memory = memory;
    memory->table->AddReference(memory);
    return block;
}

// Ignores the object's count and passes flag 0 where a release passes 1. The extra reference keeps
// the server alive until the block is freed.
void VRSConstructFailed(void* self, VRSDestroyProc destroy)
{
    VRSObject* object = static_cast<VRSObject*>(self);
    VRSMemoryServer* memory = object->memory;
    memory->table->AddReference(memory);
    destroy(self, 0);
    object->memory = nullptr;
    memory->table->Free(memory, self);
    memory->table->Release(memory);
}
