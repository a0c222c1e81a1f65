// Tiles: shared between the filter and its dialog.
#pragma once

#include "hostapi/SupportLibrary.h"

// The parameter record in the host's SettingsHandle.
struct TilesParams {
    int16 tileCount;               // tiles along the shorter side, 1..99
    int16 maxOffset;               // percent of the tile size, 1..99
    int16 fill;                    // fillBackground .. fillUnaltered
};
static_assert(sizeof(TilesParams) == 6, "tiles parameter record is 6 bytes");

enum : int16 { fillBackground = 0, fillForeground = 1, fillInverse = 2, fillUnaltered = 3 };

constexpr int16 kTileCountMin = 1, kTileCountMax = 99, kTileCountDefault = 10;
constexpr int16 kMaxOffsetMin = 1, kMaxOffsetMax = 99, kMaxOffsetDefault = 10;

struct TilesGlobals {
    PIThreadSet threadSet;
    int32 tileSize;                // pixels
    // The current cell, unclipped (it may reach past the target, so 32 bits):
    // tile size - 1 square, its last row and column exclusive.
    int32 cellTop, cellLeft, cellBottom, cellRight;
    int16 pass;                    // passFill, passTiles
    int16 fillPlanes;              // colour bytes of a fill colour by image mode
    int16 result;
    FilterRecord* record;
    uint8 dialogPending;
    // Per run, for the fill bands: the method, bytes per pixel and row, the colour pixel.
    int16 fill;
    int32 rowPixels;
    int32 pixelBytes;
    uint8 colour[8];
};

enum : int16 { passFill = 1, passTiles = 2 };

// Creates the parameter record with the defaults when the host holds none;
// false when there is no memory.
bool EnsureTilesParams(FilterRecord* record);
inline TilesParams* Params(const FilterRecord* record) { return (TilesParams*)*record->SettingsHandle; }

// The parameter dialog: 1 confirmed, 0 cancelled or failed (result set).
uint8 RunPlainDialog(TilesGlobals* globals);
void ShowTilesAbout(const AboutBoxRecord* about);
