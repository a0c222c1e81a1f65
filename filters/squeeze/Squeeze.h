// Squeeze (pinch): the module's globals and the parts its dialog shares.
#pragma once

#include "filters/squeeze/PinchMath.h"
#include "kits/skeleton/OneValueParameters.h"

struct SqueezeGlobals {
    SkeletonGlobals kit;                      // first: the skeleton and the dialog kit read it
    int16 amount;                             // -100..100, copy of the parameter handle
    Fixed diagram[kPinchDiagramEntries];      // the diagram's table for the current amount
};

constexpr int32 kSqueezeGlobalsSize = 1608;
constexpr int32 kSqueezeSettingsSize = 2;     // int16 amount
constexpr int32 kSqueezeThreadBlockSize = 28;
static_assert(sizeof(SqueezeGlobals) <= kSqueezeGlobalsSize, "squeeze globals fit their block");

inline SqueezeGlobals* Squeeze(SkeletonGlobals* g) { return (SqueezeGlobals*)g; }

// The amount in the globals, the SettingsHandle and scripts.
inline constexpr OneValue kAmountParameter = {FourCC("Amnt"), kPinchMin, kPinchMax, kPinchDefault};
using SqueezeParameters = OneValueParameters<SqueezeGlobals, &SqueezeGlobals::amount, kAmountParameter>;

// The dialog's callbacks (SqueezeDialog.cpp), installed at the first call.
void InstallSqueezeDialog();
