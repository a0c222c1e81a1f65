/*
 * Maps C-string keys to byte-string values. Keys sit in a top-down red-black tree, and each key's
 * value pointer lies in the word just before its text in a pool block. Get, Set, Remove and Find
 * all go through Intern first, so even a lookup that misses adds the key. Remove and Clear drop
 * values but leave nodes and key text in place, which keeps pointers from Find good until
 * DictionaryDestroy. Values, nodes and later pool blocks come from the memory server; the top node
 * and the sentinel come from the general heap.
 */
#include "pagereader/vrs/VRSDictionary.h"

#include <stdlib.h>
#include <string.h>

// Change these two as a pair: what one hands out during construction, the other takes back in
// DictionaryDestroy.
void* (*vrsGeneralAllocate)(size_t size) = malloc;
void (*vrsGeneralFree)(void* block) = free;

namespace {

// Works only on a pointer Intern answered, as a caller's own string has no value word in front of
// it.
inline VRSValueRecord*& ValueSlot(const char* key)
{
    return *reinterpret_cast<VRSValueRecord**>(const_cast<char*>(key) - 4);
}

inline bool IsRed(const VRSTreeNode* node) { return node->flags & vrsNodeRed; }
inline void SetRed(VRSTreeNode* node, bool red)
{
    node->flags = static_cast<uint8>(red ? (node->flags | vrsNodeRed) : (node->flags & ~vrsNodeRed));
}

// The top node sorts before every key: the tree hangs off its right.
inline bool Below(const VRSDictionary* dictionary, const char* key, const VRSTreeNode* node)
{
    // An equal key counts as not below and would go right, but Intern searches first, so Insert
    // does not meet one.
    return node != dictionary->top && strcmp(key, node->key) < 0;
}

VRSTreeNode* Search(const VRSDictionary* dictionary, const char* key)
{
    VRSTreeNode* node = dictionary->top->right;
    VRSTreeNode* sentinel = dictionary->sentinel;
    while (node != sentinel) {
        int order = strcmp(key, node->key);
        if (order == 0) return node;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

// The child of above on key's side rotated up; answers it.
VRSTreeNode* Rotate(VRSDictionary* dictionary, const char* key, VRSTreeNode* above)
{
    // The key picks both links to follow. With child 30, its left child 20 and key 10, 20 moves
    // up, 30 becomes its right child, and 20's old right subtree becomes 30's left. Colours are
    // left to Split.
    VRSTreeNode* child = Below(dictionary, key, above) ? above->left : above->right;
    VRSTreeNode* grandchild;
    if (Below(dictionary, key, child)) {
        grandchild = child->left;
        child->left = grandchild->right;
        grandchild->right = child;
    } else {
        grandchild = child->right;
        child->right = grandchild->left;
        grandchild->left = child;
    }
    if (Below(dictionary, key, above))
        above->left = grandchild;
    else
        above->right = grandchild;
    return grandchild;
}

// The last four nodes on the way down; Rotate needs the node above the one it moves, hence great.
struct InsertPath {
    VRSTreeNode *node, *parent, *grand, *great;
};

// Turns a 4-node into two 2-nodes on the way down, rotating where two reds
// would follow each other.
void Split(VRSDictionary* dictionary, const char* key, InsertPath& path)
{
    SetRed(path.node, true);
    // For a fresh leaf both children are the sentinel, so these writes also keep it black, as
    // Insert's test needs.
    SetRed(path.node->left, false);
    SetRed(path.node->right, false);
    if (IsRed(path.parent)) {
        SetRed(path.grand, true);
        // Sides differ when the path bends, and an extra rotation straightens it first. With grand
        // 30, parent 10 and key 20, 20 rises over 10, then over 30, and ends black with red
        // children 10 and 30.
        if (Below(dictionary, key, path.grand) != Below(dictionary, key, path.parent))
            path.parent = Rotate(dictionary, key, path.grand);
        path.node = Rotate(dictionary, key, path.great);
        SetRed(path.node, false);
    }
    // Blackening the root adds one black node to every path alike, so the balance holds.
    SetRed(dictionary->top->right, false);
}

void Insert(VRSDictionary* dictionary, VRSTreeNode* fresh)
{
    const char* key = fresh->key;
    VRSTreeNode* sentinel = dictionary->sentinel;
    // Starting all four at the top node spares null checks near the root.
    InsertPath path{dictionary->top, dictionary->top, dictionary->top, dictionary->top};
    while (path.node != sentinel) {
        path.great = path.grand;
        path.grand = path.parent;
        path.parent = path.node;
        path.node = Below(dictionary, key, path.node) ? path.node->left : path.node->right;
        // The step may have reached the sentinel; its links point to itself and it is black, so it
        // is not split.
        if (IsRed(path.node->left) && IsRed(path.node->right)) Split(dictionary, key, path);
    }
    fresh->left = fresh->right = sentinel;
    path.node = fresh;
    if (Below(dictionary, key, path.parent))
        path.parent->left = fresh;
    else
        path.parent->right = fresh;
    // Split colours the new leaf red and repairs a red parent above it.
    Split(dictionary, key, path);
}

// The stored key for key, stored when new; NULL when it cannot be stored.
const char* Intern(VRSDictionary* dictionary, const char* key)
{
    if (VRSTreeNode* node = Search(dictionary, key)) return node->key;
    size_t length = strnlen(key, vrsLongestKey + 1);
    if (length > vrsLongestKey) return nullptr;
    // Value word, text and zero, rounded up to 4: length 2 takes 8 bytes, and the longest key,
    // 1023, takes 1028, exactly an empty block's room.
    uint32 slot = static_cast<uint32>((4 + length + 1 + 3) & ~size_t(3));
    VRSMemoryServer* memory = dictionary->head.memory;
    // The node is taken before any pool block, so a failure of either leaves the dictionary
    // unchanged.
    VRSTreeNode* node = static_cast<VRSTreeNode*>(VRSAllocate(memory, sizeof(VRSTreeNode)));
    if (!node) return nullptr;
    VRSKeyPoolBlock* pool = dictionary->pools;
    if (static_cast<uint32>(pool->room + vrsKeyPoolRoom - pool->fill) < slot) {
        pool = static_cast<VRSKeyPoolBlock*>(VRSAllocate(memory, sizeof(VRSKeyPoolBlock)));
        if (!pool) {
            VRSFree(memory, node);
            return nullptr;
        }
        pool->link = dictionary->pools;
        pool->fill = pool->room;
        dictionary->pools = pool;
    }
    uint8* stored = pool->fill;
    // Zeroing makes the value word NULL, so the new key counts as absent, and also ends the text.
    memset(stored, 0, slot);
    memcpy(stored + 4, key, length);
    pool->fill += slot;
    node->flags = 0;
    node->key = reinterpret_cast<const char*>(stored + 4);
    Insert(dictionary, node);
    ++dictionary->keys;
    return node->key;
}

void FreeValue(VRSDictionary* dictionary, const char* key)
{
    VRSValueRecord*& value = ValueSlot(key);
    // The empty marker is not an allocation and must not reach VRSFree.
    if (value && value != vrsEmptyValue) VRSFree(dictionary->head.memory, value);
    value = nullptr;
}

// Visits every node below node (children first), iteratively: the tree's
// height is bounded but the walk should not depend on it.
template <class Visit>
void EachNode(VRSDictionary* dictionary, Visit&& visit)
{
    if (!dictionary->top) return;
    VRSTreeNode* sentinel = dictionary->sentinel;
    // A pop adds at most two entries, so depth grows by at most one per level. Fewer than 2^28
    // nodes of 16 bytes fit in 32-bit memory, which keeps the height of a red-black tree to 56.
    VRSTreeNode* stack[128];
    int depth = 0;
    if (dictionary->top->right != sentinel) stack[depth++] = dictionary->top->right;
    while (depth > 0) {
        VRSTreeNode* node = stack[--depth];
        // Children are pushed before the visit because DictionaryDestroy's visit frees the node.
        if (node->left != sentinel) stack[depth++] = node->left;
        if (node->right != sentinel) stack[depth++] = node->right;
        visit(node);
    }
}

VRSResult VRSMETHOD DictionaryGet(VRSDictionary* self, const char* key, uint32* size, void* buffer)
{
    if (!key) return vrsBadArgument;
    const char* stored = Intern(self, key);
    if (!stored) return vrsNoMemory;
    const VRSValueRecord* value = ValueSlot(stored);
    if (!value) return vrsKeyAbsent;
    uint32 length = value == vrsEmptyValue ? 0 : static_cast<uint32>(value->length);
    // A null buffer only asks for the length. With *size 4 and a 10-byte value, 4 bytes are
    // copied, *size becomes 10 and the answer is still vrsOK, so callers detect truncation by
    // comparing sizes.
    if (buffer && length) {
        // Without a size the caller vouches for room for the whole value.
        uint32 copied = size && *size < length ? *size : length;
        memcpy(buffer, value->bytes, copied);
    }
    if (size) *size = length;
    return vrsOK;
}

VRSResult VRSMETHOD DictionarySet(VRSDictionary* self, const char* key, uint32 size, const void* buffer)
{
    if (!key) return vrsBadArgument;
    // A null buffer stores the empty value, which Get reports as vrsOK with length 0, not as
    // absent.
    if (!buffer) size = 0;
    const char* stored = Intern(self, key);
    if (!stored) return vrsNoMemory;
    VRSValueRecord*& value = ValueSlot(stored);
    if (size == 0) {
        FreeValue(self, stored);
        value = vrsEmptyValue;
        return vrsOK;
    }
    // Same length: overwritten in place, with no allocation that could fail; memmove allows buffer
    // to lie inside the record.
    if (value && value != vrsEmptyValue && static_cast<uint32>(value->length) == size) {
        memmove(value->bytes, buffer, size);
        return vrsOK;
    }
    // Checked before adding the 4-byte length word, so the sum cannot wrap.
    if (size > vrsLargestBlock - 4) return vrsNoMemory;
    VRSValueRecord* record = static_cast<VRSValueRecord*>(VRSAllocate(self->head.memory, size + 4));
    if (!record) return vrsNoMemory;
    record->length = static_cast<int32>(size);
    memcpy(record->bytes, buffer, size);
    // The old value goes only once the new one is complete, so a failed Set keeps it.
    FreeValue(self, stored);
    value = record;
    return vrsOK;
}

VRSResult VRSMETHOD DictionaryRemove(VRSDictionary* self, const char* key)
{
    if (!key) return vrsBadArgument;
    const char* stored = Intern(self, key);
    if (!stored) return vrsNoMemory;
    // A key that was only looked up, or already removed, has a NULL slot and counts as absent.
    if (!ValueSlot(stored)) return vrsKeyAbsent;
    FreeValue(self, stored);
    return vrsOK;
}

VRSResult VRSMETHOD DictionaryClear(VRSDictionary* self)
{
    EachNode(self, [self](VRSTreeNode* node) { FreeValue(self, node->key); });
    return vrsOK;
}

const char* VRSMETHOD DictionaryFind(VRSDictionary* self, const char* key)
{
    if (!key) return nullptr;
    const char* stored = Intern(self, key);
    return stored ? stored : key;
}

void VRSMETHOD DictionaryDestroy(void* object, int32)
{
    VRSDictionary* self = static_cast<VRSDictionary*>(object);
    VRSMemoryServer* memory = self->head.memory;
    if (self->top) {
        // The value is reached through the node's key, so it goes before the node; the key text
        // lies in the pools, which therefore outlast this walk.
        EachNode(self, [self, memory](VRSTreeNode* node) {
            FreeValue(self, node->key);
            VRSFree(memory, node);
        });
    }
    // The chain ends at firstPool, which is part of the dictionary object and is not freed by
    // itself.
    for (VRSKeyPoolBlock* pool = self->pools; pool && pool != &self->firstPool;) {
        VRSKeyPoolBlock* older = pool->link;
        VRSFree(memory, pool);
        pool = older;
    }
    self->pools = &self->firstPool;
    if (self->top) vrsGeneralFree(self->top);
    if (self->sentinel) vrsGeneralFree(self->sentinel);
    self->top = self->sentinel = nullptr;
    VRSReleaseMemory(&self->head);
}

const VRSDictionaryTable dictionaryTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSDictionaryTable>,
    DictionaryGet, DictionarySet, DictionaryRemove, DictionaryClear, DictionaryFind, DictionaryDestroy,
};

}  // namespace

VRSResult PIAPI VRSNewDictionary(VRSMemoryServer* memory, VRSDictionary** out)
{
    if (!memory || !out) return vrsBadArgument;
    *out = VRSConstruct<VRSDictionary>(memory, &dictionaryTable, sizeof(VRSDictionary), [](VRSDictionary* self) {
        self->firstPool.link = nullptr;
        self->firstPool.fill = self->firstPool.room;
        self->pools = &self->firstPool;
        self->sentinel = static_cast<VRSTreeNode*>(vrsGeneralAllocate(sizeof(VRSTreeNode)));
        self->top = static_cast<VRSTreeNode*>(vrsGeneralAllocate(sizeof(VRSTreeNode)));
        if (!self->sentinel || !self->top) return vrsNoMemory;
        *self->sentinel = VRSTreeNode{self->sentinel, self->sentinel, 0, {0, 0, 0}, ""};
        *self->top = VRSTreeNode{self->sentinel, self->sentinel, 0, {0, 0, 0}, ""};
        return vrsOK;
    });
    return *out ? vrsOK : vrsNoMemory;
}
