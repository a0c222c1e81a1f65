// The code-map interface that compiled CMaps and the single-byte code maps
// of the encodings share, and the record a decoded code fills.
#pragma once

#include <cstddef>
#include <cstdint>

// What a code stands for.
enum : uint32_t {
    kPDCodeKindCode = 0,     // bfchar, bfrange: a destination code
    kPDCodeKindCID = 1,      // cidchar, cidrange
    kPDCodeKindNotdef = 2,   // notdefchar, notdefrange, and unmapped codes
    kPDCodeKindString = 3,   // the value points to string bytes
    kPDCodeKindCodeSpace = 4,  // a code-space range (builder only)
};

struct PDCodeInfo {
    uint32_t code;         // its bytes, big-endian
    uint16_t codeLength;   // 1..4
    uint16_t fontNumber;   // usefont in force for its range
    uint32_t value;        // CID, destination code, or the address of string bytes
    uint16_t valueLength;  // bytes of the destination code or string
    uint32_t kind;
};
static_assert(offsetof(PDCodeInfo, codeLength) == 4 && offsetof(PDCodeInfo, fontNumber) == 6 &&
                  offsetof(PDCodeInfo, value) == 8 && offsetof(PDCodeInfo, valueLength) == 12 &&
                  offsetof(PDCodeInfo, kind) == 16 && sizeof(PDCodeInfo) == 20,
              "PDCodeInfo layout");

struct PDCodeMap;
// Consuming a code moves the cursor on by its length and lowers the count
// by as much; the count may go below zero when the last code claims more
// bytes than remain (only the bytes present are read).
struct PDCodeMapProcs {
    // 1, or 0 when nothing is left to decode.
    int32_t (*nextCodeInfo)(PDCodeMap* map, const uint8_t** cursor, int32_t* count, int32_t flag,
                            PDCodeInfo* info);
    int32_t (*nextCodeBytes)(PDCodeMap* map, const uint8_t** cursor, int32_t* count, uint8_t* destination,
                             uint16_t* fontNumber);
    uint32_t (*nextCode)(PDCodeMap* map, const uint8_t** cursor, int32_t* count);
    int32_t (*codeLength)(PDCodeMap* map, const uint8_t* pointer, int32_t count);
    void (*release)(PDCodeMap* map);
};

struct PDCodeMap {
    const PDCodeMapProcs* procs;
};
