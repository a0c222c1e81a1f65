// Reads a fuzzer's bytes as small numbers; zeros once they run out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fuzz/FuzzCheck.h"

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    FuzzInput(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Below(uint32_t limit)
    {
        uint32_t value = Byte();
        value = value << 8 | Byte();
        return limit ? value % limit : 0;
    }
};
