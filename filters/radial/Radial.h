// Polar coordinates: the module's parameters and globals, shared by its
// filter and dialog halves.
#pragma once

#include "kits/skeleton/FilterSkeleton.h"

// ---- parameters: conversion 0 rectangular to polar, 1 polar to rectangular (default 0)
enum : int16 { rectangularToPolar = 0, polarToRectangular = 1 };

// The record in SettingsHandle: one int16.
struct PolarParams {
    int16 conversion;
};

struct RadialGlobals {
    SkeletonGlobals kit;             // kit.radialTable: sines, kit.secondTable: cosines (2.30)
    int16 conversion;                // copy of the handle's value
    OSType conversionCodes[2];       // 'RctP', 'PlrR'
    int32 angleCapacity;             // entries of each angle table (the target's width)
};

inline RadialGlobals* Radial(SkeletonGlobals* g) { return (RadialGlobals*)g; }
inline const RadialGlobals* Radial(const SkeletonGlobals* g) { return (const RadialGlobals*)g; }

// The dialog half (RadialDialog.cpp).
int16 RadialRunDialog(SkeletonGlobals* g);
