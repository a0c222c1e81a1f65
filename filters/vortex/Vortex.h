// Vortex (twirl): the module's globals and the parts its dialog shares.
#pragma once

#include "filters/vortex/TwirlMath.h"

struct VortexGlobals {
    SkeletonGlobals kit;     // first: the skeleton and the dialog kit read it
    int16 angle;             // -999..999 degrees, copy of the parameter handle
};

constexpr int32 kVortexGlobalsSize = 2180;
constexpr int32 kVortexSettingsSize = 12;   // int16 angle, then zeros nothing reads
constexpr int32 kVortexThreadBlockSize = 32;
static_assert(sizeof(VortexGlobals) <= kVortexGlobalsSize, "vortex globals fit their block");

inline VortexGlobals* Vortex(SkeletonGlobals* g) { return (VortexGlobals*)g; }

// SettingsHandle to globals and back; the handle's value is pinned to the range.
void LoadVortexParameters(SkeletonGlobals* g);
void StoreVortexParameters(SkeletonGlobals* g);

// The dialog's callbacks (VortexDialog.cpp), installed at the first call.
void InstallVortexDialog();
