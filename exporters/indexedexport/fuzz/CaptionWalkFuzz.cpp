// The caption walk over any block: a caption found lies inside it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "exporters/indexedexport/CaptionWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the block is an overflow.
    uint8_t* block = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(block, data, size);
    int32_t offset = 0, length = 0;
    if (indexedexport::FindCaption(block, static_cast<int32_t>(size), &offset, &length)) {
        if (offset < 5 || length < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > size) __builtin_trap();
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum = sum + block[offset + i];
    }
    free(block);
    return 0;
}
