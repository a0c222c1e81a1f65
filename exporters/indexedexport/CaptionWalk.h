// The caption in the host's IPTC block: records 0x1C, record, dataset,
// big-endian 16-bit length, data. The caption is record 2, dataset 120.
#pragma once

#include <stdint.h>

namespace indexedexport {

// Finds the caption: its offset and length in the block. A record that does
// not start with 0x1C, or whose header or data runs past the block, ends
// the walk. Answers false when there is no caption.
bool FindCaption(const uint8_t* block, int32_t size, int32_t* offset, int32_t* length);

}  // namespace indexedexport
