// Extrude: shared between the filter and its dialog.
#pragma once

#include "hostapi/SupportLibrary.h"
#include "filters/blocks/ExtrudePolygon.h"

// The parameter record in the host's SettingsHandle.
struct ExtrudeParams {
    int16 blockSize;               // pixels, 2..255
    int16 depth;                   // 1..255
    int16 type;                    // extrudeBlocks, extrudePyramids
    uint8 random;                  // 1 random depth, 0 depth from brightness
    uint8 solidFront;              // front faces filled with the block's colour
    uint8 maskIncomplete;          // blocks whose projection leaves the image stay as they are
};
static_assert(sizeof(ExtrudeParams) == 10, "extrude parameter record: three int16 and three bytes");

enum : int16 { extrudeBlocks = 0, extrudePyramids = 1 };

constexpr int16 kBlockSizeMin = 2, kBlockSizeMax = 255, kBlockSizeDefault = 30;
constexpr int16 kDepthMin = 1, kDepthMax = 255, kDepthDefault = 30;
constexpr ExtrudeParams kDefaultParams = {kBlockSizeDefault, kDepthDefault, extrudeBlocks, 1, 0, 0};

struct ExtrudeGlobals {
    FilterRecord* record;
    int16 result;
    int16 blockRow, blockColumn;   // relative to the target's top-left corner; may be negative
    int16 width, height;           // of the target
    int16 blockSize, depth, type, planes;   // planes: colour bytes, PlaneCount capped at 4
    int16 workWidth, workHeight;   // the current block's drawing bounds
    int32 seed;
    int32 blocksDone, blocksTotal; // progress
    int32 workBytes, edgeBytes;
    uint8 random, solidFront, maskIncomplete;
    uint8 dialogPending;
    uint8* workBuffer;
    int32 boundsTop, boundsLeft, boundsBottom, boundsRight;   // target coordinates
    void* edgeBuffer;              // allocated on first use
    uint8 topPhase;                // 1 while working down the top half, 0 while working up the bottom half

    // Beside the record's fields: the work area as sized at prepare (its
    // rows are areaWidth cells apart) and its planes, the span painted in
    // each of its rows, and the coverage plane as the polygon fill sees it.
    // The area keeps six bytes a cell; the sides' coverage uses four.
    int32 areaWidth, areaHeight;
    uint32* cellColour;            // the four sides' coverage planes (CoveragePlane)
    int16* paintedFirst;           // per work row; first > last: nothing painted
    int16* paintedLast;
    CoverageArea coverage;
};

// Creates the parameter record with the defaults when the host holds none;
// false when there is no memory.
bool EnsureExtrudeParams(FilterRecord* record);
inline ExtrudeParams* Params(const FilterRecord* record) { return (ExtrudeParams*)*record->SettingsHandle; }

// The parameter dialog (BlocksDialog.cpp): 1 confirmed, 0 cancelled or
// failed (result then 1, or -108 without memory).
uint8 RunPlainDialog(ExtrudeGlobals* globals);
void ShowExtrudeAbout(const AboutBoxRecord* about);
