// The variations filter's records, shared by its entry and its dialog.
#pragma once

#include "hostapi/FilterRecord.h"
#include "filters/alternatives/VariationsEngine.h"

// The record in SettingsHandle (40 bytes).
struct VariationSettings {
    float gamma[3];         // 0: default 1.0
    int16 black[3];         // 12: default 0
    int16 white[3];         // 18: default 255
    int16 saturation;       // 24: default 100
    int16 mode;             // 26: modeShadows..modeSaturation, default midtones
    int16 position;         // 28: fine-coarse 0..6, default 3
    uint8 showClipping;     // 30: default 1
    uint8 pad31;
    Rect thumbnailArea;     // 32: (0, 0, height, width) of the thumbnail area at OK; not read back
};
static_assert(sizeof(VariationSettings) == 40, "settings record is 40 bytes");
static_assert(offsetof(VariationSettings, saturation) == 24, "saturation at 24");
static_assert(offsetof(VariationSettings, thumbnailArea) == 32, "thumbnail area at 32");

// One thumbnail of the dialog.
struct VariationCell {
    Rect rect;              // dialog client coordinates
    Adjustment adjustment;
    wchar_t label[22];      // at most 21 characters, zero-terminated
};

constexpr int32 kCellBlockCount = 64;   // cells allocated; kCellCount in use

// Resource XWDS 16000: five int16.
struct VariationLayout {
    int16 labelWidth;       // 0: measure the labels
    int16 gridExtra;        // added to a thumbnail and a margin for the grid's minimum width
    int16 minTopArea;
    int16 margin;
    int16 labelHeight;
};

struct VariationGlobals {
    int16 result;
    FilterRecord* record;
    Rect largestThumbnail;      // (0, 0, largest cell height, largest cell width)
    Rect thumbnailRect;         // (0, 0, thumbnail height, width)
    Rect thumbnailArea;         // (0, 0, area height, area width)
    int32 proxyStep;
    int32 thumbnailHeight, thumbnailWidth, targetWidth, targetHeight;
    int16 processingStarted;
    int16 black[3], white[3];   // the current adjustment's points
    int16 largestCellWidth, largestCellHeight, topAreaHeight, gridWidth;
    int16 mode, amount, previousMode, position, saturation;
    float gamma[3];
    float gammaFactor;
    uint8* tables[3];
    uint8 dialogPending, showClipping, useLastSettings;
    int16 margin, labelHeight;
    VariationCell* cells;
    int16 saturationSteps[kPositionCount];
    int16 planeCount;           // 1, 3 or 4
    int16 tileWidth, tileHeight;
    int32 totalPixels, donePixels;
    const uint16* logTable;
    VariationLayout layout;
    int16 labelWidth;
    SaturationLimits saturationLimits;   // of the current saturation, for the filtering
};

// The dialog: 1 on OK (the current adjustment and the settings then hold
// the pick), else 0 with result 1.
int16 RunVariationsDialog(VariationGlobals* g);

// Thumbnail geometry of start: cell sizes, proxy step, margins, top area,
// grid width (screen and label metrics from the system).
void ComputeVariationGeometry(VariationGlobals* g);

void ShowVariationsAbout(const AboutBoxRecord* about);
// True when the layout resource was found (else the result is -192).
bool LoadVariationLayout(VariationLayout* layout);
// Alt (VK_MENU) is down now.
bool AltKeyDown();

// The settings record of the run (the host's handle, else the module's own).
VariationSettings* CurrentSettings(FilterRecord* record);
void DefaultSettings(VariationSettings* s);

constexpr int16 kResultNoLayout = -192;
