// Vortex (twirl): the module's globals and the parts its dialog shares.
#pragma once

#include "filters/vortex/TwirlMath.h"
#include "kits/skeleton/OneValueParameters.h"

struct VortexGlobals {
    SkeletonGlobals kit;     // first: the skeleton and the dialog kit read it
    int16 angle;             // -999..999 degrees, copy of the parameter handle
};

constexpr int32 kVortexGlobalsSize = 2180;
constexpr int32 kVortexSettingsSize = 12;   // int16 angle, then zeros nothing reads
constexpr int32 kVortexThreadBlockSize = 32;
static_assert(sizeof(VortexGlobals) <= kVortexGlobalsSize, "vortex globals fit their block");

inline VortexGlobals* Vortex(SkeletonGlobals* g) { return (VortexGlobals*)g; }

// The angle in the globals, the SettingsHandle and scripts.
inline constexpr OneValue kAngleParameter = {FourCC("Angl"), kTwirlMin, kTwirlMax, kTwirlDefault};
using VortexParameters = OneValueParameters<VortexGlobals, &VortexGlobals::angle, kAngleParameter>;

// The dialog's callbacks (VortexDialog.cpp), installed at the first call.
void InstallVortexDialog();
