// A quick 64-bit hash of bytes for the host's caches, whose hits compare
// what they hold in full: two 32-bit lanes a four-byte word, as 32-bit
// products cost little on x86 where 64-bit ones take three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint64_t kHashBytesSeed = 0x9E3779B97F4A7C15ull;

inline uint64_t HashBytes(uint64_t hash, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t a = (uint32_t)hash, b = (uint32_t)(hash >> 32);
    for (; size >= 4; size -= 4, p += 4) {
        uint32_t word;
        memcpy(&word, p, 4);
        a = (a ^ word) * 0x01000193u;
        b = ((b + word) * 0x85EBCA77u) ^ (b >> 15);
    }
    for (; size > 0; --size, ++p) {
        a = (a ^ *p) * 0x01000193u;
        b = ((b + *p) * 0x85EBCA77u) ^ (b >> 15);
    }
    return (uint64_t)b << 32 | a;
}
