// The memory a parser module gets through its block's MemoryProcs: an
// oracle that hands out guarded blocks and reports every misuse instead of
// letting it corrupt the host. Each block carries canaries before and after
// it and is filled with 0xCD; a freed block is poisoned with 0xDD and kept
// in quarantine, so a double free or a write after free is seen. Sizes
// <= 0 or above 1 GiB are refused, a free of a block this oracle did not
// hand out touches nothing, a wrong tag is a fault, and the allocations
// after the N-th fail (the host's --fail-alloc). Any fault fails the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hostapi/ParserRecord.h"

class ParserMemory {
public:
    static constexpr int64_t largestBlock = int64_t(1) << 30;  // bytes
    static constexpr size_t canaryBytes = 16;
    static constexpr uint8_t freshByte = 0xCD;
    static constexpr uint8_t poisonByte = 0xDD;

    ParserMemory();
    ~ParserMemory();
    ParserMemory(const ParserMemory&) = delete;
    ParserMemory& operator=(const ParserMemory&) = delete;

    // The value the module passes back with every call.
    void* Tag() { return this; }

    // Allocations after the first `count` answer NULL; negative: never.
    void FailAfter(int64_t count) { failAfter = count; }

    void* Allocate(int32_t size, void* tag);
    void Free(void* block, void* tag);

    // Checks the canaries of the live blocks and of the quarantine, and
    // reports every block still live as a leak. Called once the module is
    // done with its memory.
    void CheckAtEnd();

    size_t LiveCount() const { return live.Size(); }
    int64_t AllocationCount() const { return allocations; }
    const std::vector<std::string>& Faults() const { return faults; }
    bool Failed() const { return !faults.empty(); }

private:
    struct Block {
        uint8_t* base;      // start of the front canary; null: an empty slot
        size_t size;        // bytes the module asked for
        int64_t serial;     // 1-based number of the allocation
    };
    // The live blocks by the module's address: open addressing, so that a
    // block costs the module's allocation alone.
    class BlockTable {
    public:
        Block* Find(const uint8_t* user);
        void Insert(const Block& block);
        void Erase(Block* slot);
        size_t Size() const { return count; }
        template <typename Visit> void Each(Visit visit) const
        {
            for (const Block& b : slots)
                if (b.base) visit(b);
        }

    private:
        size_t Home(const uint8_t* user) const;
        std::vector<Block> slots;  // a power of two, at most 3/4 full
        size_t count = 0;
    };

    void Fault(const std::string& text);
    bool CanariesHold(const Block& block) const;
    bool PoisonHolds(const Block& block) const;
    void ReleaseOldestQuarantined();
    static uint8_t* User(const Block& block) { return block.base + canaryBytes; }

    // Blocks of up to pooledBytes, canaries included, come from chunks the
    // oracle holds, in sixteen-byte classes, and go back to their class's
    // list once out of quarantine: the heap is called once a chunk, not
    // once a block.
    static constexpr size_t pooledBytes = 512, chunkBytes = size_t(64) << 10;
    static size_t Footprint(size_t size) { return size + 2 * canaryBytes; }
    uint8_t* Take(size_t bytes);
    void GiveBack(const Block& block);
    std::vector<uint8_t*> chunks;
    uint8_t* chunkNext = nullptr;
    size_t chunkLeft = 0;
    uint8_t* classes[pooledBytes / 16 + 1] = {};  // each a list linked through its first word

    BlockTable live;
    std::deque<Block> freed;  // quarantine, oldest first
    size_t quarantineBytes = 0;
    int64_t allocations = 0;
    int64_t failAfter = -1;
    std::vector<std::string> faults;
};

// Fills the record a module's block points to so that its calls reach
// `memory`: Tag is the oracle, and the procedures serve the oracle bound
// last (one run at a time, on the host's thread). Unbind before the oracle
// goes; calls after that answer NULL and do nothing.
void BindParserMemoryProcs(ParserMemory& memory, ParserMemoryProcs& procs);
void UnbindParserMemoryProcs(ParserMemory& memory);
