// Wind: the module's parameters and globals, shared by its filter and dialog
// halves.
#pragma once

#include "kits/skeleton/FilterSkeleton.h"

// ---- parameters: the method and the direction, each the id of its radio button
enum : int16 {
    methodWind = 1004, methodBlast = 1005, methodStagger = 1006,
    directionLeft = 1007, directionRight = 1008,
};
constexpr int32 kStripRows = 8;          // rows per continue call
constexpr int32 kBlastCopies = 10;       // pixels a blast copies per attempt at most

// The record in SettingsHandle: method, four words always 1, direction.
struct WindParams {
    int16 method;
    int16 ones[4];
    int16 direction;
};
static_assert(sizeof(WindParams) == 12, "wind keeps six int16 of settings");

// The head is the kit's, so that the preview dialog can work on it; the
// module has its own entry (strips of rows, not tiles of coordinates).
struct GustGlobals {
    SkeletonGlobals kit;
    int16 method;                        // copies of the handle's values
    int16 direction;
    int16 stripWidth;                    // pixels in a row of the area being filtered
    OSType codes[5];                     // 'Wnd ', 'Blst', 'Stgr', 'Lft ', 'Rght'
    uint16* brightness;                  // a row of pixel brightness per worker (stagger)
    int32 brightnessCapacity;            // entries
};

// The globals of the module (one per loaded module).
GustGlobals* CurrentGust();
void LoadParameters(SkeletonGlobals* g);
// Filters OutAreaRect from the delivered input (the preview's FilterProxy too).
void ApplyWind(GustGlobals* g);

// The dialog half (GustDialog.cpp).
int16 GustRunDialog(GustGlobals* g);
