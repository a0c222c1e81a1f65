// Spherize: the module's parameters and globals, shared by its filter and
// dialog halves.
#pragma once

#include "kits/skeleton/FilterSkeleton.h"

// ---- parameters: amount -100..100 (default 100), mode 0 normal, 1 horizontal only, 2 vertical only
enum : int16 { spherizeNormal = 0, spherizeHorizontal = 1, spherizeVertical = 2 };
constexpr int16 kAmountMin = -100, kAmountMax = 100, kAmountDefault = 100;
constexpr int16 kModeDefault = spherizeNormal;
constexpr int32 kDiagramEntries = 101;   // distances 0..100 of the 129 x 129 diagram (radius 63)

// The record in SettingsHandle (8 bytes; the last 4 unused).
struct SpherizeParams {
    int16 amount;
    int16 mode;
    int32 unused;
};
static_assert(sizeof(SpherizeParams) == 8, "bulge keeps 8 bytes of settings");

struct BulgeGlobals {
    SkeletonGlobals kit;
    int16 amount;                        // copies of the handle's values
    int16 mode;
    OSType modeCodes[3];                 // 'Nrml', 'HrzO', 'VrtO'
    int32 diagram[kDiagramEntries];      // 16.16 factors of the diagram's forward mapping
};

inline BulgeGlobals* Bulge(SkeletonGlobals* g) { return (BulgeGlobals*)g; }
inline const BulgeGlobals* Bulge(const SkeletonGlobals* g) { return (const BulgeGlobals*)g; }

void LoadParameters(SkeletonGlobals* g);
void StoreParameters(SkeletonGlobals* g);
// The diagram table for the current amount.
void BuildDiagramTable(BulgeGlobals* g);

// The dialog half (BulgeDialog.cpp).
int16 BulgeRunDialog(SkeletonGlobals* g);
void BulgeShowAbout(const AboutBoxRecord* about);
void BulgeReservePreviewMemory(SkeletonGlobals* g);
