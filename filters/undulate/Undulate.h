// Wave: shared between the filter and its dialog.
#pragma once

#include "hostapi/SupportLibrary.h"

// The parameter record in the host's SettingsHandle.
struct WaveParams {
    int16 generators;           // 1..999
    int16 type;                 // waveSine, waveTriangle, waveSquare
    int16 horizontalScale;      // percent, 0..100 (scripting 1..100)
    int16 verticalScale;        // percent, 0..100 (scripting 1..100)
    int16 minAmplitude;         // 1..999
    int16 maxAmplitude;         // 1..999
    int16 minWavelength;        // 1..999
    int16 maxWavelength;        // 1..999
    int16 undefinedAreas;       // undefinedWrap, undefinedRepeatEdge
    int32 seed;                 // start of the generator sequence
};

enum : int16 { waveSine = 1000, waveTriangle = 1001, waveSquare = 1002 };
enum : int16 { undefinedWrap = 0, undefinedRepeatEdge = 1 };

constexpr int16 kCountMin = 1, kCountMax = 999;   // generators, amplitudes, wavelengths
constexpr int16 kScaleMin = 0, kScaleMax = 100;
constexpr int16 kScriptScaleMin = 1;

struct WaveGlobals {
    PIThreadSet threadSet;
    int16 result;
    int16 interpolation;        // host property 'intp' minus 1
    FilterRecord* record;
    // The working size: the target's, or the preview area's while the
    // dialog runs; the same as 16.16 wrap moduli.
    int32 workHeight, workWidth;
    int32 heightModulus, widthModulus;
    // Working copies of the parameters (the dialog edits these).
    int32 generators, horizontalScale, verticalScale;
    int32 minAmplitude, maxAmplitude, minWavelength, maxWavelength;
    int32 type, undefinedAreas;
    int32 totalPixels;
    volatile int32 pixelsDone;
    int32 tileWidth, tileHeight;
    Fixed* coords;              // tile width x tile height (row, column) pairs
    Fixed* verticalShift;       // target width + 1 entries: shift of each column (16.16)
    Fixed* horizontalShift;     // target height + 1 entries: shift of each row (16.16)
    // The shifts reduced into 0 .. modulus - 1, for the plain wrap routine.
    Fixed* verticalWrapped;
    Fixed* horizontalWrapped;
    uint8 previewFlag;          // the dialog is still to run (or running)
    uint32 lastProgressTick;
    volatile int32 nextGroup;   // the next group of rows of the tile to take
    volatile int32 stop;        // a cancel: the bands take no further group
};

// Creates the parameter record with the defaults when the host holds none;
// false when there is no memory.
bool EnsureWaveParams(FilterRecord* record);
inline WaveParams* Params(const FilterRecord* record) { return (WaveParams*)*record->SettingsHandle; }
void CopyParamsToWorking(WaveGlobals* g);

// The shift tables of the working copies at the working size (the preview's
// while previewFlag is set). Outside the preview a cancel sets result 1.
void BuildWaveTables(WaveGlobals* g);
// Filters the current output area (one tile, or the preview area).
void ApplyWave(WaveGlobals* g);
// OutAreaRect = the first tile of the full-size run.
void SetFirstWaveTile(WaveGlobals* g);

// The parameter dialog: 1 confirmed, 0 cancelled or failed (result then 1).
uint8 RunWaveDialog(WaveGlobals* g);
