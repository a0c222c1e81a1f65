#include "host/ParserMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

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

// Whether n bytes at p all hold value: eight at a time, as a freed block's
// poison is checked in full.
bool AllBytes(const uint8_t* p, size_t n, uint8_t value)
{
    const uint64_t word = 0x0101010101010101ull * value;
    uint64_t differ = 0;
    for (; n >= 32; n -= 32, p += 32) {
        uint64_t w[4];
        memcpy(w, p, sizeof w);
        differ |= (w[0] ^ word) | (w[1] ^ word) | (w[2] ^ word) | (w[3] ^ word);
        if (differ) return false;
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if (w != word) return false;
    }
    for (; n > 0; --n, ++p)
        if (*p != value) return false;
    return true;
}

}  // namespace

ParserMemory::ParserMemory() = default;

ParserMemory::~ParserMemory()
{
    for (auto& entry : live) free(entry.second.base);
    for (auto& entry : freed) free(entry.second.base);
}

void ParserMemory::Fault(const std::string& text) { faults.push_back(text); }

void* ParserMemory::Allocate(int32_t size, void* tag)
{
    if (tag != Tag()) {
        Fault("allocation with a foreign tag " + Hex(tag));
        return nullptr;
    }
    if (size <= 0 || int64_t(size) > largestBlock) {
        Fault("allocation of " + std::to_string(size) + " bytes refused");
        return nullptr;
    }
    int64_t serial = ++allocations;
    if (failAfter >= 0 && serial > failAfter) return nullptr;  // asked for, not a fault
    uint8_t* base = static_cast<uint8_t*>(malloc(size_t(size) + 2 * canaryBytes));
    if (!base) return nullptr;
    memset(base, frontCanary, canaryBytes);
    memset(base + canaryBytes, freshByte, size_t(size));
    memset(base + canaryBytes + size_t(size), backCanary, canaryBytes);
    uint8_t* user = base + canaryBytes;
    live[user] = Block{base, size_t(size), serial};
    return user;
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
    if (!address) return;
    if (tag != Tag()) {
        Fault("free of " + Hex(address) + " with a foreign tag " + Hex(tag));
        return;
    }
    uint8_t* user = static_cast<uint8_t*>(address);
    auto found = live.find(user);
    if (found == live.end()) {
        if (freed.count(user))
            Fault("double free of " + Hex(address) + " (allocation " +
                  std::to_string(freed[user].serial) + ")");
        else
            Fault("free of " + Hex(address) + ", not a block of this run");
        return;  // touch nothing
    }
    Block block = found->second;
    live.erase(found);
    if (!CanariesHold(block))
        Fault("block " + Hex(address) + " of " + std::to_string(block.size) + " bytes (allocation " +
              std::to_string(block.serial) + ") written outside its bounds");
    // Canaries restored, so that the quarantine sees only writes after the free.
    memset(block.base, frontCanary, canaryBytes);
    memset(block.base + canaryBytes + block.size, backCanary, canaryBytes);
    memset(block.base + canaryBytes, poisonByte, block.size);
    freed[user] = block;
    freedOrder.push_back(user);
    quarantineBytes += block.size;
    while (quarantineBytes > quarantineLimit && !freedOrder.empty()) ReleaseOldestQuarantined();
}

void ParserMemory::ReleaseOldestQuarantined()
{
    uint8_t* user = freedOrder.front();
    freedOrder.pop_front();
    auto found = freed.find(user);
    if (found == freed.end()) return;
    if (!PoisonHolds(found->second) || !CanariesHold(found->second))
        Fault("block " + Hex(user) + " (allocation " + std::to_string(found->second.serial) +
              ") written after its free");
    quarantineBytes -= found->second.size;
    free(found->second.base);
    freed.erase(found);
}

void ParserMemory::CheckAtEnd()
{
    for (auto& entry : freed)
        if (!PoisonHolds(entry.second) || !CanariesHold(entry.second))
            Fault("block " + Hex(entry.first) + " (allocation " + std::to_string(entry.second.serial) +
                  ") written after its free");
    for (auto& entry : live) {
        if (!CanariesHold(entry.second))
            Fault("block " + Hex(entry.first) + " (allocation " + std::to_string(entry.second.serial) +
                  ") written outside its bounds");
        Fault("leak: " + std::to_string(entry.second.size) + " bytes (allocation " +
              std::to_string(entry.second.serial) + ") never freed");
    }
}

namespace {

ParserMemory* boundMemory = nullptr;

void* PIAPI BoundAllocate(int32 size, void* tag)
{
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
    if (boundMemory == &memory) boundMemory = nullptr;
}
