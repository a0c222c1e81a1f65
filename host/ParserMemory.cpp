/*
 * Hands out guarded blocks and tracks each through its life. Allocate takes raw bytes from a pool
 * or the heap, surrounds the module's part with canaries and enters it in the live table; Free
 * checks it, poisons it and moves it to the quarantine; only when pushed out of there does its
 * memory become available again. CheckAtEnd inspects what is left in both places. The module's
 * calls arrive through two plain procedures that forward to the one bound oracle.
 */
#include "host/ParserMemory.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The two guards differ from each other and from the fresh and poison bytes, so a memory dump
// shows which area is which.
constexpr uint8_t frontCanary = 0xA5;
constexpr uint8_t backCanary = 0x5A;
// Freed blocks kept poisoned before the oldest go back to the heap.
constexpr size_t quarantineLimit = size_t(1) << 20;

std::string Hex(const void* p)
{
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// Whether n bytes at p all hold value: thirty-two at a time, as a freed
// block's poison is checked in full.
__attribute__((force_align_arg_pointer, noinline)) bool AllBytes(const uint8_t* p, size_t n, uint8_t value)
{
    // The attribute above realigns the stack on entry, which SSE code needs when a caller arrives
    // with a less aligned one; noinline keeps that to this function.
    const __m128i word = _mm_set1_epi8((char)value);
    for (; n >= 32; n -= 32, p += 32) {
        // Unaligned loads, because a back canary starts wherever the module's size ends.
        const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), word);
        const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), word);
        if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) return false;
    }
    // The last 0 to 31 bytes one by one; an empty range counts as a match.
    for (; n > 0; --n, ++p)
        if (*p != value) return false;
    return true;
}

}  // namespace

size_t ParserMemory::BlockTable::Home(const uint8_t* user) const
{
    // Blocks are at least 8 bytes apart: the low bits say nothing.
    const uint32_t key = (uint32_t)((uintptr_t)user >> 3);
    // The mask works only for a power of two and a table that is not empty, so callers make sure
    // of slots first.
    return (size_t)(key * 2654435761u) & (slots.size() - 1);
}

ParserMemory::Block* ParserMemory::BlockTable::Find(const uint8_t* user)
{
    if (slots.empty()) return nullptr;
    // This ends because the table is never full: an empty slot stops the search for an unknown
    // address.
    for (size_t at = Home(user);; at = (at + 1) & (slots.size() - 1)) {
        Block& b = slots[at];
        if (!b.base) return nullptr;
        if (User(b) == user) return &b;
    }
}

void ParserMemory::BlockTable::Insert(const Block& block)
{
    // The first insertion makes 1024 slots; the 769th live block would pass three quarters and
    // doubles them to 2048. Growing moves the blocks, so a pointer from Find does not survive an
    // Insert.
    if ((count + 1) * 4 > slots.size() * 3) {
        std::vector<Block> old(slots.empty() ? 1024 : 2 * slots.size(), Block{nullptr, 0, 0});
        old.swap(slots);
        // The insertions below count every block again.
        count = 0;
        for (const Block& b : old)
            if (b.base) Insert(b);
    }
    size_t at = Home(User(block));
    while (slots[at].base) at = (at + 1) & (slots.size() - 1);
    slots[at] = block;
    ++count;
}

void ParserMemory::BlockTable::Erase(Block* slot)
{
    // Linear probing's deletion: later blocks of the run move back into the
    // hole when their home does not lie after it.
    const size_t mask = slots.size() - 1;
    // The slot must be a pointer from Find with no change to the table since.
    size_t hole = (size_t)(slot - slots.data());
    for (size_t at = (hole + 1) & mask; slots[at].base; at = (at + 1) & mask) {
        const size_t home = Home(User(slots[at]));
        // Compares distances walked, masked so that they hold across the table's end. With the
        // hole at 2, a block at 3 whose home is 2 moves back (1 >= 1), but one whose home is 3
        // stays (0 >= 1 fails), as a search from 3 would miss it at 2.
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            slots[hole] = slots[at];
            hole = at;
        }
    }
    slots[hole] = Block{nullptr, 0, 0};
    --count;
}

ParserMemory::ParserMemory() = default;

ParserMemory::~ParserMemory()
{
    // Only blocks above pooledBytes have a heap allocation of their own; the smaller ones go with
    // their chunks below.
    live.Each([](const Block& b) {
        if (Footprint(b.size) > pooledBytes) free(b.base);
    });
    for (const Block& b : freed)
        if (Footprint(b.size) > pooledBytes) free(b.base);
    for (uint8_t* chunk : chunks) free(chunk);
}

uint8_t* ParserMemory::Take(size_t bytes)
{
    if (bytes > pooledBytes) return static_cast<uint8_t*>(malloc(bytes));
    // Rounds up to sixteen bytes: a 1-byte request has a footprint of 33, so class 3 and 48 bytes.
    const size_t kind = (bytes + 15) / 16;
    if (uint8_t* block = classes[kind]) {
        // The first word of a listed block holds the next one, which becomes the head.
        memcpy(&classes[kind], block, sizeof(uint8_t*));
        return block;
    }
    const size_t need = kind * 16;
    // What is left of the old chunk, at most 496 bytes, stays unused until the destructor frees
    // it.
    if (chunkLeft < need) {
        uint8_t* chunk = static_cast<uint8_t*>(malloc(chunkBytes));
        if (!chunk) return nullptr;
        chunks.push_back(chunk);
        chunkNext = chunk;
        chunkLeft = chunkBytes;
    }
    uint8_t* block = chunkNext;
    chunkNext += need;
    chunkLeft -= need;
    return block;
}

void ParserMemory::GiveBack(const Block& block)
{
    const size_t bytes = Footprint(block.size);
    if (bytes > pooledBytes) {
        free(block.base);
        return;
    }
    // Must round as Take does, or a block would be handed out later for a size it cannot hold.
    const size_t kind = (bytes + 15) / 16;
    // The link overwrites the front canary, so the checks have to be done before this.
    memcpy(block.base, &classes[kind], sizeof(uint8_t*));
    classes[kind] = block.base;
}

void ParserMemory::Fault(const std::string& text) { faults.push_back(text); }

void* ParserMemory::Allocate(int32_t size, void* tag)
{
    if (tag != Tag()) {
        Fault("allocation with a foreign tag " + Hex(tag));
        return nullptr;
    }
    // The upper bound also keeps the size plus its canaries from overflowing a 32-bit size_t.
    if (size <= 0 || int64_t(size) > largestBlock) {
        Fault("allocation of " + std::to_string(size) + " bytes refused");
        return nullptr;
    }
    // Counted before the failure test, so a denied request uses up a number while a refused one
    // does not. With failAfter 2, the third and later requests get null.
    int64_t serial = ++allocations;
    if (failAfter >= 0 && serial > failAfter) return nullptr;  // asked for, not a fault
    uint8_t* base = Take(Footprint(size_t(size)));
    if (!base) return nullptr;
    // For 5 bytes: front canary at 0 to 15, fresh bytes at 16 to 20, back canary at 21 to 36.
    memset(base, frontCanary, canaryBytes);
    memset(base + canaryBytes, freshByte, size_t(size));
    memset(base + canaryBytes + size_t(size), backCanary, canaryBytes);
    live.Insert(Block{base, size_t(size), serial});
    return base + canaryBytes;
}

bool ParserMemory::CanariesHold(const Block& block) const
{
    return AllBytes(block.base, canaryBytes, frontCanary) &&
           AllBytes(block.base + canaryBytes + block.size, canaryBytes, backCanary);
}

bool ParserMemory::PoisonHolds(const Block& block) const
{
    return AllBytes(block.base + canaryBytes, block.size, poisonByte);
}

void ParserMemory::Free(void* address, void* tag)
{
    // Freeing null is no fault, whatever the tag.
    if (!address) return;
    if (tag != Tag()) {
        Fault("free of " + Hex(address) + " with a foreign tag " + Hex(tag));
        return;
    }
    uint8_t* user = static_cast<uint8_t*>(address);
    Block* found = live.Find(user);
    if (!found) {
        // Not live: a quarantined block freed again, or none of ours.
        const Block* again = nullptr;
        // A linear search, but reached only for an address that is not live.
        for (const Block& b : freed)
            if (User(b) == user) again = &b;
        if (again)
            Fault("double free of " + Hex(address) + " (allocation " + std::to_string(again->serial) + ")");
        else
            Fault("free of " + Hex(address) + ", not a block of this run");
        return;  // touch nothing
    }
    // Copied first, since Erase may move another block into this slot or clear it.
    const Block block = *found;
    live.Erase(found);
    if (!CanariesHold(block))
        Fault("block " + Hex(address) + " of " + std::to_string(block.size) + " bytes (allocation " +
              std::to_string(block.serial) + ") written outside its bounds");
    // Canaries restored, so that the quarantine sees only writes after the free.
    memset(block.base, frontCanary, canaryBytes);
    memset(block.base + canaryBytes + block.size, backCanary, canaryBytes);
    memset(block.base + canaryBytes, poisonByte, block.size);
    freed.push_back(block);
    // Counts the bytes asked for, without canaries. A block larger than the limit by itself pushes
    // out everything older and then leaves the quarantine in the same call.
    quarantineBytes += block.size;
    while (quarantineBytes > quarantineLimit && !freed.empty()) ReleaseOldestQuarantined();
}

void ParserMemory::ReleaseOldestQuarantined()
{
    const Block block = freed.front();
    freed.pop_front();
    // The last look at the block before its memory can be handed out again.
    if (!PoisonHolds(block) || !CanariesHold(block))
        Fault("block " + Hex(User(block)) + " (allocation " + std::to_string(block.serial) +
              ") written after its free");
    quarantineBytes -= block.size;
    GiveBack(block);
}

void ParserMemory::CheckAtEnd()
{
    // The blocks stay in quarantine for the destructor to free, so a second call would report the
    // same faults again.
    for (const Block& b : freed)
        if (!PoisonHolds(b) || !CanariesHold(b))
            Fault("block " + Hex(User(b)) + " (allocation " + std::to_string(b.serial) + ") written after its free");
    // Reported in the order they were allocated.
    std::vector<Block> leaks;
    live.Each([&](const Block& b) { leaks.push_back(b); });
    std::sort(leaks.begin(), leaks.end(), [](const Block& a, const Block& b) { return a.serial < b.serial; });
    for (const Block& b : leaks) {
        // A leaked block with a broken canary gives two faults, this one first.
        if (!CanariesHold(b))
            Fault("block " + Hex(User(b)) + " (allocation " + std::to_string(b.serial) +
                  ") written outside its bounds");
        Fault("leak: " + std::to_string(b.size) + " bytes (allocation " + std::to_string(b.serial) + ") never freed");
    }
}

namespace {

// The procedures carry no context of their own, so the current oracle is kept here.
ParserMemory* boundMemory = nullptr;

void* PIAPI BoundAllocate(int32 size, void* tag)
{
    // The tag is passed on unchecked; the oracle compares it with its own address, which catches a
    // record filled for another oracle.
    return boundMemory ? boundMemory->Allocate(size, tag) : nullptr;
}

void PIAPI BoundFree(void* block, void* tag)
{
    if (boundMemory) boundMemory->Free(block, tag);
}

}  // namespace

void BindParserMemoryProcs(ParserMemory& memory, ParserMemoryProcs& procs)
{
    boundMemory = &memory;
    procs.Allocate = BoundAllocate;
    procs.Free = BoundFree;
    procs.Tag = memory.Tag();
}

void UnbindParserMemoryProcs(ParserMemory& memory)
{
    // Leaves the binding alone when another oracle has been bound since.
    if (boundMemory == &memory) boundMemory = nullptr;
}
