// The block both fax coders live in: their record, rounded up to 8 bytes,
// then two lines of changing elements of Columns + 10 entries each (the
// line being coded, then the reference line), then the row of pixels.
// kTavFaxEndEntries entries of Columns end every line.
#pragma once

#include <cstdint>
#include <cstring>

#include "pdflib/core/filters/Fax.h"

inline constexpr int kTavFaxEndEntries = 3;

// Bytes of the record and the two lines, the row not included.
template <class Coder>
uint32_t TavFaxLinesEnd(const TavFaxParams& params)
{
    const uint32_t header = (sizeof(Coder) + 7) & ~7u;
    return header + 2 * 2 * (static_cast<uint32_t>(params.columns) + 10);
}

// Clears the `size` bytes of block and lays a Coder out in them: its
// parameters, line capacity, row size and pointers, and a reference line
// that is all white (only its end entries).
template <class Coder>
Coder* TavFaxLayOut(void* block, uint32_t size, const TavFaxParams& params)
{
    memset(block, 0, size);
    Coder* coder = static_cast<Coder*>(block);
    const uint32_t header = (sizeof(Coder) + 7) & ~7u;
    coder->params = params;
    coder->capacity = static_cast<int32_t>(params.columns) + 10;
    coder->rowBytes = TavFaxRowBytes(params.columns);
    uint16_t* lines = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) + header);
    coder->coding = lines;
    coder->reference = lines + coder->capacity;
    coder->row = reinterpret_cast<uint8_t*>(lines + 2 * coder->capacity);
    for (int i = 0; i < kTavFaxEndEntries; ++i)
        coder->reference[i] = params.columns;
    return coder;
}
