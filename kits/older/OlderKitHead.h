// Head of a module's globals as the older preview kit reads it. No Win32
// here, so the module's entry and mathematics need not include it.
#pragma once

#include "hostapi/FilterRecord.h"

struct OlderKitGlobals {
    FilterRecord* record;
    int16 result;
    uint8 dialogPending;   // set while the dialog runs: the filter reports into the dialog
    uint8 quickPreview;    // never set: this kit always renders the visible area in one pass
    uint8 previewPass;     // the filter runs on the preview's area
};
