// The VRS object shape: plain records whose first word points to a table of
// procedures. Every procedure takes the object first and pops its own
// arguments (stdcall on x86), so any code that knows the slot numbers can
// call an object made here, and this library can call objects made outside.
// No C++ virtual functions: their calling convention and destructor slots
// would not match the tables.
//
// Every table starts Query, AddReference, Release and ends with destroy(flag).
// A VRSObject's head is {table, count, memory server (retained)}; a memory
// server's head is {table, count} and it owns itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostapi/HostTypes.h"

#define VRSMETHOD HOSTMETHOD

typedef int32 VRSResult;

constexpr VRSResult vrsOK = 0;
constexpr VRSResult vrsStopped = 6;           // the user asked to stop
constexpr VRSResult vrsFontUnusable = 11;     // not served by the host, or may not be embedded
constexpr VRSResult vrsShortWrite = 14;       // a write delivered fewer bytes than asked
constexpr VRSResult vrsNestingLimit = 15;
constexpr VRSResult vrsStackEmpty = 17;
constexpr VRSResult vrsResourceMissing = 25;
constexpr VRSResult vrsNotInvertible = 26;
constexpr VRSResult vrsFailed = 28;           // unsupported kind or a failed step
constexpr VRSResult vrsNoMemory = 29;
constexpr VRSResult vrsEndOfData = 30;        // a read or seek delivered less than asked
constexpr VRSResult vrsNotRecognised = 1024;
constexpr VRSResult vrsRemarks = 1025;        // success with remarks
constexpr VRSResult vrsBadArgument = 1026;
constexpr VRSResult vrsBadMode = 1027;
constexpr VRSResult vrsKeyAbsent = 1028;

// Query's answers besides 0.
constexpr uint32 vrsQueryNullOut = 0x80000002u;
constexpr uint32 vrsQueryUnknown = 0x80000004u;

// 16-byte interface identifiers, as four little-endian words.
struct VRSIdentifier {
    uint32 words[4];
};
static_assert(sizeof(VRSIdentifier) == 16, "identifiers are 16 bytes");
extern const VRSIdentifier vrsIdHostFont;       // {F5567100-7B9E-11D0-8D60-00A0248452A1}
extern const VRSIdentifier vrsIdFontServices;   // {F5567101-...}
extern const VRSIdentifier vrsIdHostEncoding;   // {F5567102-...}
extern const VRSIdentifier vrsIdParserPDF;      // {F5567201-...}
bool VRSSameIdentifier(const VRSIdentifier* a, const VRSIdentifier* b);

// The library's version: major 1 in bits 16-31, minor 5 in 8-15, revision 25 in 0-7.
constexpr uint32 vrsVersion = 0x10519;
// Writes it when version is given; answers 0.
extern "C" VRSResult PIAPI VRSGetVersion(uint32* version);

// ---- the three slots every table starts with -----------------------------------
typedef VRSResult (VRSMETHOD *VRSQueryProc)(void* self, const VRSIdentifier* id, void** out);
typedef int32 (VRSMETHOD *VRSCountProc)(void* self);
typedef void (VRSMETHOD *VRSDestroyProc)(void* self, int32 flag);

struct VRSObjectSlots {
    VRSQueryProc Query;              // 0
    VRSCountProc AddReference;       // 1
    VRSCountProc Release;            // 2
};
#define VRS_OBJECT_SLOTS            \
    VRSQueryProc Query;             \
    VRSCountProc AddReference;      \
    VRSCountProc Release;

struct VRSMemoryServer;

struct VRSObject {
    const void* table;               // 0
    int32 count;                     // 4: references
    VRSMemoryServer* memory;         // 8: retained; NULL for objects in their user's storage
};
static_assert(offsetof(VRSObject, count) == 4 && offsetof(VRSObject, memory) == 8, "VRSObject head words");
static_assert(sizeof(VRSObject) == 12, "VRSObject head is three words");

// ---- the memory server interface -------------------------------------------------
typedef void* (VRSMETHOD *VRSAllocateProc)(VRSMemoryServer* self, uint32 size);
typedef void* (VRSMETHOD *VRSReallocateProc)(VRSMemoryServer* self, void* block, uint32 size);
typedef void (VRSMETHOD *VRSFreeProc)(VRSMemoryServer* self, void* block);

struct VRSMemoryServerTable {
    VRS_OBJECT_SLOTS
    VRSAllocateProc Allocate;        // 3: NULL when the block cannot be had
    VRSReallocateProc Reallocate;    // 4: NULL and the old block kept
    VRSFreeProc Free;                // 5
};
struct VRSMemoryServer {
    const VRSMemoryServerTable* table;  // 0
    int32 count;                        // 4
};
static_assert(sizeof(VRSMemoryServerTable) == 6 * 4, "memory servers have 6 slots");

// Sizes from file data reach the allocators: above this, size + 4 would wrap
// and the host's int32 size would be negative.
constexpr uint32 vrsLargestBlock = 0x7FFFFFFBu;

// ---- calling any object through its first three slots ----------------------------
inline const VRSObjectSlots* VRSSlots(const void* object)
{
    return *static_cast<const VRSObjectSlots* const*>(object);
}
inline int32 VRSAddReference(void* object) { return VRSSlots(object)->AddReference(object); }
inline int32 VRSRelease(void* object) { return VRSSlots(object)->Release(object); }
// Releases *slot when set and clears it.
template <class T>
inline void VRSReleaseAndClear(T*& slot)
{
    if (slot) {
        T* object = slot;
        slot = nullptr;
        VRSRelease(object);
    }
}

inline void* VRSAllocate(VRSMemoryServer* memory, uint32 size) { return memory->table->Allocate(memory, size); }
inline void VRSFree(VRSMemoryServer* memory, void* block) { memory->table->Free(memory, block); }

// ---- raising inside the library --------------------------------------------------
// A failing step deep inside an operation ends it with its code; the
// operation (or its factory) catches the code and answers it.
struct VRSRaised {
    VRSResult code;
};
[[noreturn]] void VRSRaise(VRSResult code);

// ---- shared slot implementations ---------------------------------------------------
// Query of a class that knows no identifier.
VRSResult VRSMETHOD VRSQueryNothing(void* self, const VRSIdentifier* id, void** out);
int32 VRSMETHOD VRSObjectAddReference(void* self);

// Release through the class's destroy slot.
int32 VRSReleaseObject(void* self, VRSDestroyProc destroy);
template <class Table>
int32 VRSMETHOD VRSObjectRelease(void* self)
{
    VRSObject* object = static_cast<VRSObject*>(self);
    return VRSReleaseObject(self, static_cast<const Table*>(object->table)->destroy);
}
// The destroy of a class that holds nothing but its memory server.
void VRSMETHOD VRSDestroyHead(void* self, int32 flag);
// What every destroy ends with.
void VRSReleaseMemory(VRSObject* object);

// Allocates and zeroes a block of size bytes (at least a head), fills the
// head (count 1, memory retained) and runs setUp; on a raised code or a
// nonzero answer tears down what was built through the destroy slot, frees
// the block and answers NULL.
void* VRSConstructHead(VRSMemoryServer* memory, const void* table, size_t size);
void VRSConstructFailed(void* self, VRSDestroyProc destroy);

template <class T, class Table, class SetUp>
T* VRSConstruct(VRSMemoryServer* memory, const Table* table, size_t size, SetUp&& setUp)
{
    void* block = VRSConstructHead(memory, table, size);
    if (!block) return nullptr;
    T* object = static_cast<T*>(block);
    VRSResult result;
    try {
        result = setUp(object);
    } catch (const VRSRaised& raised) {
        result = raised.code ? raised.code : vrsFailed;
    }
    if (result != vrsOK) {
        VRSConstructFailed(block, table->destroy);
        return nullptr;
    }
    return object;
}
template <class T, class Table>
T* VRSConstruct(VRSMemoryServer* memory, const Table* table)
{
    return VRSConstruct<T>(memory, table, sizeof(T), [](T*) { return vrsOK; });
}

// Runs body, answering a raised code as its result.
template <class Body>
VRSResult VRSCatch(Body&& body)
{
    try {
        return body();
    } catch (const VRSRaised& raised) {
        return raised.code;
    }
}
