// Smart blur's globals and settings, shared by the entry and the dialog.
#pragma once

#include "filters/edgeblur/SmartBlur.h"
#include "hostapi/SupportLibrary.h"
#include "kits/older/OlderKitHead.h"

// The record in SettingsHandle (12 bytes).
struct SmartBlurSettings {
    float radius;      // default 3.0
    float threshold;   // default 25.0
    int16 quality;     // sweeps: 5, 15 or 40; default 5
    int16 mode;        // 0 normal, 1 edges only, 2 edges over; default 0
};
static_assert(sizeof(SmartBlurSettings) == 12, "smart blur settings are 12 bytes");

struct EdgeblurGlobals {
    OlderKitGlobals kit;          // record, result and the dialog flags
    SmartBlurValues values;       // radius, threshold, sweeps, mode
    // The dialog's values: radius and threshold in tenths (1 to 1000), list indices.
    int16 radiusTenths, thresholdTenths;
    int16 qualityIndex, modeIndex;
    PIThreadSet threads;          // band threads of the relaxation, start to finish
};

constexpr float kRadiusMin = 0.1f, kRadiusMax = 100.0f;
constexpr int16 kTenthsMin = 1, kTenthsMax = 1000;

// Settings to globals (values and dialog values), and back.
void LoadParameters(EdgeblurGlobals* g);
void StoreParameters(EdgeblurGlobals* g);
// Dialog values to the globals' values.
void ConvertDialogValues(EdgeblurGlobals* g);
// Filters rows x columns from the record's delivered or requested pixels
// (see SmartBlurStripes); the preview pass passes its area's pixels.
int16 SmartBlurArea(EdgeblurGlobals* g, int32 rows, int32 columns, const uint8* in, int32 inStride, uint8* out,
                    int32 outStride, void (*previewTick)());

// The dialog half (EdgeblurDialog.cpp).
void EdgeblurBindKit(EdgeblurGlobals* g);
int16 EdgeblurRunDialog(EdgeblurGlobals* g);
void EdgeblurShowAbout(const AboutBoxRecord* about);
void EdgeblurReservePreviewMemory(EdgeblurGlobals* g);
