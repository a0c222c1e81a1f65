// VRSDictionary: C-string keys to byte-string values, through which the
// plug-in and the parser exchange records. Keys are interned once, in pool
// blocks, and never removed before the dictionary goes; the pointer Find
// answers is stable and may be passed back as the key.
#pragma once

#include <stddef.h>

#include "pagereader/vrs/VRSMemory.h"
#include "pagereader/vrs/VRSObject.h"

struct VRSDictionary;

typedef VRSResult (VRSMETHOD *VRSDictionaryGetProc)(VRSDictionary* self, const char* key, uint32* size, void* buffer);
typedef VRSResult (VRSMETHOD *VRSDictionarySetProc)(VRSDictionary* self, const char* key, uint32 size, const void* buffer);
typedef VRSResult (VRSMETHOD *VRSDictionaryRemoveProc)(VRSDictionary* self, const char* key);
typedef VRSResult (VRSMETHOD *VRSDictionaryClearProc)(VRSDictionary* self);
typedef const char* (VRSMETHOD *VRSDictionaryFindProc)(VRSDictionary* self, const char* key);

struct VRSDictionaryTable {
    VRS_OBJECT_SLOTS
    VRSDictionaryGetProc Get;        // 3: 1028 no value, 29 key not storable
    VRSDictionarySetProc Set;        // 4
    VRSDictionaryRemoveProc Remove;  // 5: 1028 no value
    VRSDictionaryClearProc Clear;    // 6
    VRSDictionaryFindProc Find;      // 7: the stored key, or the argument when it cannot be stored
    VRSDestroyProc destroy;          // 8
};
static_assert(sizeof(VRSDictionaryTable) == 9 * 4, "VRSDictionary has 9 slots");

// The keys the plug-in and the parser exchange.
#define vrsKeyStreamCreator "vrsKeyStreamCreator"
#define vrsKeyStreamPSFlags "vrsKeyStreamPSFlags"
#define vrsKeyStreamDLVersion "vrsKeyStreamDLVersion"
#define vrsKeyStreamDocInfo "vrsKeyStreamDocInfo"
#define vrsKeyStreamPageNum "vrsKeyStreamPageNum"
#define vrsKeyStreamPageInfo "vrsKeyStreamPageInfo"
#define vrsKeyStreamThumbnail "vrsKeyStreamThumbnail"
#define vrsKeyCommonParserParams "vrsKeyCommonParserParams"
#define vrsKeyCommonParserStatus "vrsKeyCommonParserStatus"

VRSEXPORT VRSResult PIAPI VRSNewDictionary(VRSMemoryServer* memory, VRSDictionary** out);

// ---- the layout (for the tests' tree walker) -------------------------------------------

// A key's slot in a pool block: a value word, then the text and its zero,
// rounded up to 4 bytes. The value word is NULL (absent), the empty marker,
// or a VRSValueRecord from the memory server.
constexpr uint32 vrsKeyPoolRoom = 1028;
constexpr uint32 vrsLongestKey = vrsKeyPoolRoom - 4 - 1;  // 1023 characters
#define vrsEmptyValue (reinterpret_cast<VRSValueRecord*>(~static_cast<uintptr_t>(0)))

struct VRSValueRecord {
    int32 length;
    uint8 bytes[4];                  // length bytes
};

struct VRSKeyPoolBlock {
    VRSKeyPoolBlock* link;           // 0: the block made before
    uint8* fill;                     // 4: the next free byte of room
    uint8 room[vrsKeyPoolRoom];      // 8
};
static_assert(sizeof(VRSKeyPoolBlock) == 1036, "key pool blocks are 1036 bytes");

enum : uint8 { vrsNodeRed = 1 };
struct VRSTreeNode {
    VRSTreeNode* left;               // 0
    VRSTreeNode* right;              // 4
    uint8 flags;                     // 8: vrsNodeRed
    uint8 unused[3];
    const char* key;                 // 12: the text in a pool block
};
static_assert(sizeof(VRSTreeNode) == 16, "tree nodes are 16 bytes");

struct VRSDictionary {
    VRSObject head;
    VRSTreeNode* top;                // above the root: the root is top->right
    VRSTreeNode* sentinel;           // every leaf's children; black
    VRSKeyPoolBlock* pools;          // the newest block, chained to older ones
    int32 keys;
    VRSKeyPoolBlock firstPool;
};

// The tree's sentinel and top node come from the general heap, through
// these (a test makes them fail).
extern void* (*vrsGeneralAllocate)(size_t size);
extern void (*vrsGeneralFree)(void* block);
