// What the render engine's units share: the band parameter block, the
// per-row lighting and shading, and the record builders' steps.
#pragma once

#include "render/lighting/Lighting.h"

constexpr int kPreviewFalloffEntries = 256;
constexpr int32 kBandBlockBytes = 808;
constexpr int kTextureMargin = 3;                   // grown tiles, texture buffer margin
constexpr int kBumpPieceWidth = kMaxRowSamples / 4;   // four samples per pixel at most

void BuildRenderLight(const Light& light, RenderLight* entry, float unit, bool previewMode);
void BuildSpotLight(const Light& light, RenderLight* entry, float unit, bool previewMode);
void BuildFalloffTable(const Light& light, RenderLight* entry, bool previewMode);
float LightUnit(const LightSet* set);   // D of the light geometry, at least 1

// The render record in the filter record's settings handle; null without one.
RenderRecord* RecordOf(const FilterRecord* record);

// The sample caches a render reads and fills: pointers to the first pixel of
// the target, one sample slot per pixel (flat) or four (bump); null when absent.
struct RenderCaches {
    float* positions;        // x, y per pixel
    int32* diffuse;          // R, G, B in a 16-byte slot per sample
    int32* specular;
    bool positionsValid;
    bool sumsValid;
};

// One render thread's parameter block (PIThreadsInit(808)).
struct BandBlock {
    int32 positionsPresent, positionsValid, sumsPresent, sumsValid;
    int32 targetHeight, targetWidth;
    int32 bandRows, bandWidth;      // of the tile, whose rows the blocks take in turn
    float positionScale;            // unit scale / target width
    int32 firstInputRow;            // of the tile, counted from the target's top
    int32 firstColumn;              // of the tile, counted from the target's left
    const uint8* input;             // the tile's first colour row
    uint8* output;
    float* positions;               // the caches at the tile's first pixel, or null
    int32* diffuse;
    int32* specular;
    int32 cacheRowSamples;          // cache samples from one row to the next
    const RenderRecord* record;
    uint8 filterRecord[sizeof(FilterRecord)];   // the call's record
    const int32* heightCells;       // the grid's row for the tile's first pixel row
    int32 heightRowLength;
    RowBuffers* rows;               // the thread's own row buffers (StartRenderThreads)
    volatile int32* nextRow;        // the tile's next row to take (block 0's counter)
    int32 rowCounter;
};
static_assert(sizeof(FilterRecord) == 452, "a band copies the first 452 bytes of the filter record");
static_assert(sizeof(BandBlock) <= kBandBlockBytes, "the band block fits its 808 bytes");

// Renders InAreaRect of the call's record into its output, flat or over the
// set's height grid, on the set's threads (or on the calling thread alone
// with the set's own row buffers).
void RenderFlatWith(FilterRecord* record, LightSet* set, const RenderCaches* caches);
void RenderBumpWith(FilterRecord* record, LightSet* set, const RenderCaches* caches, bool singleWorker);
