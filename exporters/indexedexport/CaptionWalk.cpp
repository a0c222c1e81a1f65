#include "exporters/indexedexport/CaptionWalk.h"

namespace indexedexport {

bool FindCaption(const uint8_t* block, int32_t size, int32_t* offset, int32_t* length) {
    if (!block || size <= 0) return false;
    // A record is 5 header bytes and its data; both must lie in the block.
    int32_t at = 0;
    while (size - at >= 5) {
        const uint8_t* record = block + at;
        if (record[0] != 0x1C) return false;
        int32_t dataLength = record[3] << 8 | record[4];
        if (dataLength > size - at - 5) return false;
        if (record[1] == 0x02 && record[2] == 0x78) {
            *offset = at + 5;
            *length = dataLength;
            return true;
        }
        at += 5 + dataLength;
    }
    return false;
}

}  // namespace indexedexport
