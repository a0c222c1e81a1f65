// CMap ranges built, merged and compiled into sorted range tables in
// numbered blocks, and the two-level lookup over them.
#pragma once

#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/document/fonts/PDCodeMap.h"

// Range flags.
constexpr uint32_t kPDRangeSpanMask = 0xFF;
constexpr int kPDRangeFontShift = 8;
constexpr int kPDRangeCodeLengthShift = 16;
constexpr int kPDRangeValueLengthShift = 19;
constexpr int kPDRangeKindShift = 22;
constexpr uint32_t kPDRangeRunEnd = 1u << 25;

inline uint32_t PDRangeSpan(uint32_t flags) { return flags & kPDRangeSpanMask; }
inline uint32_t PDRangeFont(uint32_t flags) { return (flags >> kPDRangeFontShift) & 0xFF; }
inline uint32_t PDRangeCodeLength(uint32_t flags) { return (flags >> kPDRangeCodeLengthShift) & 7; }
inline uint32_t PDRangeValueLength(uint32_t flags) { return (flags >> kPDRangeValueLengthShift) & 7; }
inline uint32_t PDRangeKind(uint32_t flags) { return (flags >> kPDRangeKindShift) & 7; }

// Builder results.
enum : int32_t { kPDCMapAddOK = 0, kPDCMapAddNoMemory = 2, kPDCMapAddRefused = 6 };

// A range needing more nodes than this (one per leading-byte combination)
// is refused: 20 bytes of a program must not make millions of nodes.
constexpr uint32_t kPDCMapMaxNodesPerRange = 65536;

// A builder node; low and high are left-aligned, high filled with ones.
struct PDCMapRange {
    PDCMapRange* next;
    uint32_t low;
    uint32_t high;
    uint32_t value;  // of the low code; for kind 3 the string's pool position
    uint32_t flags;
    uint32_t sequence;
};

struct PDCMapRangeList {
    PDCMapRange* first;
    PDCMapRange* last;
    uint32_t count;
};

constexpr uint32_t kPDCMapStringNodeSize = 2000;
struct PDCMapStringNode {
    PDCMapStringNode* next;
    uint32_t used;
    uint8_t bytes[kPDCMapStringNodeSize];
};
struct PDCMapStringPool {
    PDCMapStringNode* first;
    PDCMapStringNode* last;
    uint32_t nodeCount;
    uint32_t longest;
    uint32_t total;
};

struct PDCMapBuilder;
struct PDCMapBuilderProcs {
    void (*destroy)(PDCMapBuilder* builder);
    int32_t (*addString)(PDCMapBuilder* builder, uint32_t code, uint32_t codeLength, const uint8_t* bytes,
                         uint32_t length);
    int32_t (*addRange)(PDCMapBuilder* builder, uint32_t low, uint32_t high, uint32_t codeLength, uint32_t value,
                        uint32_t valueLength, uint32_t kind);
    void (*setFont)(PDCMapBuilder* builder, uint32_t fontNumber);
    int32_t (*unsupported)(PDCMapBuilder* builder);
};

struct PDCMapBuilder {
    const PDCMapBuilderProcs* procs;
    PDCMapRangeList lists[3];  // mappings, notdef ranges, code space
    QSBlockPool* nodePool;
    PDCMapStringPool strings;
    uint32_t fontNumber;
    uint32_t sequence;
};

// Numbered blocks, each its own allocation.
struct PDCMapBlockStore {
    uint32_t count;
    uint32_t** blocks;
};
constexpr uint32_t kPDCMapBlockSize = 8000;
constexpr uint32_t kPDCMapBlockEntries = 665;
constexpr uint32_t kPDCMapPoolBlockBytes = 7996;

// Header words of block 0.
enum : uint32_t {
    kPDCMapHeadShortest = 0,
    kPDCMapHeadLongest = 1,
    kPDCMapHeadClassFirst = 2,  // + 2 * class: first block; + 1: block count
    kPDCMapHeadPoolFirst = 8,
    kPDCMapHeadPoolCount = 9,
    kPDCMapHeadWords = 10,
};

PDCMapBlockStore* PDCMapBlockStoreNew();
// Reserves n cleared slots; false when memory runs out.
bool PDCMapBlockStoreReserve(PDCMapBlockStore* store, uint32_t n);
uint32_t* PDCMapBlockStoreAlloc(PDCMapBlockStore* store, uint32_t index, uint32_t bytes);
inline const uint32_t* PDCMapBlockStoreGet(const PDCMapBlockStore* store, uint32_t index)
{
    return index < store->count ? store->blocks[index] : nullptr;
}
void PDCMapBlockStoreFree(PDCMapBlockStore* store);

// Null when memory runs out.
PDCMapBuilder* PDCMapBuilderNew();
int32_t PDCMapAddRange(PDCMapBuilder* builder, uint32_t low, uint32_t high, uint32_t codeLength, uint32_t value,
                       uint32_t valueLength, uint32_t kind);
int32_t PDCMapAddString(PDCMapBuilder* builder, uint32_t code, uint32_t codeLength, const uint8_t* bytes,
                        uint32_t length);
void PDCMapSetFont(PDCMapBuilder* builder, uint32_t fontNumber);

struct PDCMap;
// The builder's ranges compiled into a new PDCMap (use count 1, no name);
// null when compiling fails. The builder's nodes are used up; destroy it
// afterwards.
PDCMap* PDCMapCompile(PDCMapBuilder* builder);
// Adds every range of the compiled data (only the code space when
// codeSpaceOnly) to the builder; 0, or the builder's failure.
int32_t PDCMapCopyRanges(const PDCMapBlockStore* store, PDCMapBuilder* builder, int codeSpaceOnly);
// Decodes the code starting with first (then count following bytes).
int32_t PDCMapLookup(const PDCMapBlockStore* store, uint8_t first, const uint8_t* following, int32_t count,
                     int lengthOnly, PDCodeInfo* info);
