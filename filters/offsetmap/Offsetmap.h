// Displace: every pixel of the target takes the image's own pixel at a
// position shifted by a displacement map read from a layered-image file.
#pragma once

#include "hostapi/SupportLibrary.h"
#include "kits/layered/LayeredImage.h"

// Parameter record in SettingsHandle.
struct DisplaceParams {
    int16 mapMode;          // 0 stretch to fit, 1 tile
    int32 horizontalScale;  // percent, -999..999
    int32 verticalScale;    // percent, -999..999
    int16 undefinedAreas;   // 0 wrap around, 1 repeat edge pixels
};

enum : int16 { mapStretch = 0, mapTile = 1 };
enum : int16 { undefinedWrap = 0, undefinedRepeatEdge = 1 };

constexpr int32 kScaleMin = -999;
constexpr int32 kScaleMax = 999;
constexpr DisplaceParams kDefaultParams = {mapStretch, 10, 10, undefinedRepeatEdge};

struct OffsetGlobals {
    PIThreadSet threadSet;
    int16 result;
    int16 interpolation;        // host property 'intp' minus 1
    FilterRecord* record;
    uint8* mapBuffer;           // the used channels one after another
    uint8* secondChannel;
    Fixed columnRatio;          // map columns / target width
    Fixed rowRatio;             // map rows / target height
    int16 mapMode;
    int16 readerChannels;       // channels used as the reader set them
    int16 channelsUsed;         // as the bands use them
    int32 mapRows, mapColumns;
    int32 targetHeight, targetWidth;
    Fixed horizontalFactor, verticalFactor;   // scale percent / 100
    uint8* resampled;           // stretch mode: two planes of one work unit per band
    Fixed* coords;              // one work unit of (row, column) pairs per band
    int32 totalPixels;
    volatile int32 pixelsDone;
    int32 tileWidth, tileHeight;
    int16 fileChannels;
    int16 dialogPending;
    PIFilePathRecord mapPath;
    // Beside the record's fields: the open map between prepare and start,
    // the wrap flag, and the shift of each map value (16.16 pixels).
    LayeredMap map;
    uint8 wrap;
    uint32 lastProgressTick;
    int32 horizontalShift[256];
    int32 verticalShift[256];
    // The filtered tile row: the bands fill it at its first tile, the
    // following tiles of the row are copied from it (one hand-off per row
    // of tiles, not per tile). Rows stripTop .. + stripRows, columns
    // stripLeft .. + stripColumns, stripPlanes bytes a pixel; stripTop -1: none.
    uint8* strip;
    int32 stripCapacity;        // columns the strip holds
    int32 stripTop, stripLeft, stripRows, stripColumns, stripPlanes;
    int32 bandCount;            // blocks of the thread set, each with its scratch
    volatile int32 nextUnit;    // the next work unit of the strip to take
    int32 unitCount, unitsPerRow;
    volatile int32 stop;        // a cancel: the bands take no further unit
};

// The dialog (OffsetmapDialog.cpp): 1 confirmed, 0 cancelled or failed
// (g->result then 1, or -108 without memory).
uint8 RunPlainDialog(OffsetGlobals* g);
DisplaceParams* Params(const FilterRecord* record);
