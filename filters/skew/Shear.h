// Shear: every row of the target is shifted sideways by the offset a curve
// gives for its height. Shared by the filter (Shear.cpp) and its dialog
// (ShearDialog.cpp).
#pragma once

#include "filters/skew/ShearCurve.h"
#include "hostapi/SupportLibrary.h"

// Parameter record in SettingsHandle.
struct ShearParams {
    int16 undefinedAreas;      // 0 wrap around, 1 repeat edge pixels
    int16 pointCount;          // 2..50
    int16 firstSplinePoint;    // 0
    int16 lastSplinePoint;     // pointCount - 1
    Fixed x[kMaxCurvePoints];  // 16.16 editor units, -64..64
    int32 y[kMaxCurvePoints];  // editor rows 0..128, increasing
};
static_assert(sizeof(ShearParams) == 408, "parameter record is 408 bytes");

enum : int16 { undefinedWrap = 0, undefinedRepeatEdge = 1 };

struct ShearGlobals {
    PIThreadSet threadSet;
    int16 result;
    int16 undefinedAreas;      // working copy
    ShearCurve curve;          // working points
    FilterRecord* record;
    Fixed* rowTable;           // one 16.16 offset per row, rows from 1; height + 8 entries
    Fixed curveTable[kCurveTableEntries];   // one per editor row
    int32 height, width;       // working size: the preview's or the target's
    Fixed widthFixed;          // width << 16, the wrap modulus
    int32 bandHeight;          // rows per continue call
    Fixed* coords;             // coordRows x width source columns
    int32 coordRows;
    uint32 lastProgressTick;
    uint8 previewFlag;         // the dialog runs (or ran) in this call sequence
    volatile int32 nextGroup;  // the next group of rows of the delivered band to take
    volatile int32 stop;       // a cancel: the threads take no further group
};

ShearParams* Params(const FilterRecord* record);
void CurveFromParams(const ShearParams& params, ShearCurve* curve);
void CurveToParams(const ShearCurve& curve, ShearParams* params);

// Shears the delivered band (or, with the preview flag, the preview area)
// from the row table; outside the preview it checks for cancel first and
// moves the requests to the next band afterwards.
void ApplyShear(ShearGlobals* g);

// The dialog: true when confirmed; false when cancelled (result 1) or failed.
bool RunShearDialog(ShearGlobals* g);
