/*
 * Routes the core's memory through one replaceable allocator and builds chained scratch blocks and
 * strings on it, so that a failed request surfaces as a thrown ErrData and not as a null pointer.
 */
#include "shapewrap/core/CoreMemory.h"

#include <stdlib.h>

namespace {

// malloc(0) may give null, which CoreAllocate would take for a failure.
void* MallocBlock(void*, size_t size) { return malloc(size ? size : 1); }
void FreeBlock(void*, void* block) { free(block); }

const CoreAllocator kMalloc = {MallocBlock, FreeBlock, nullptr};
CoreAllocator gAllocator = kMalloc;

}  // namespace

void SetCoreAllocator(const CoreAllocator* allocator) { gAllocator = allocator ? *allocator : kMalloc; }

void* CoreAllocate(size_t size) {
    void* block = gAllocator.allocate(gAllocator.context, size);
    if (!block) throw ErrData(kErrOutOfMemory);
    return block;
}

void CoreFree(void* block) {
    if (block) gAllocator.release(gAllocator.context, block);
}

void* AllocateChained(void*& head, size_t count, size_t size) {
    // The link sits in a slot as wide as the strictest payload alignment.
    const size_t linkBytes = sizeof(double) > sizeof(void*) ? sizeof(double) : sizeof(void*);
    // Dividing keeps the test itself from overflowing; a wrapped product would give a block too
    // small for its payload.
    if (size && count > (SIZE_MAX - linkBytes) / size) throw ErrData(kErrOutOfMemory);
    char* block = static_cast<char*>(CoreAllocate(linkBytes + count * size));
    *reinterpret_cast<void**>(block) = head;
    head = block;
    return block + linkBytes;
}

void FreeChain(void*& head) {
    while (head) {
        void* previous = *static_cast<void**>(head);
        CoreFree(head);
        head = previous;
    }
}

void CoreString::Assign(const char* text) {
    size_t length = text ? strlen(text) : 0;
    // The copy is made before the old text goes: a throw leaves the string as it was, and text may
    // point into it.
    char* copy = static_cast<char*>(CoreAllocate(length + 1));
    if (length) memcpy(copy, text, length);
    copy[length] = 0;
    CoreFree(text_);
    text_ = copy;
}
