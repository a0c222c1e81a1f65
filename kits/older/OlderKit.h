// The older preview-dialog kit: the modal parameter dialog with real-valued
// edit fields (kept in tenths) linked to sliders, Alt turning Cancel into
// Reset, the range messages, the about box, and a preview window (class
// "Preview": zoom, pan) that renders the visible area in one pass.
//
// One copy, compiled into each module as the static library kit_older (on
// kit_core, the runner and preview view it shares with kits/preview). A
// module supplies an OlderFilter and keeps an OlderKitGlobals at the head of
// its globals. Its resources include kits/older/OlderKitFrench.rc (preview
// and range messages, Cancel/Reset texts, the "HAND" cursor) and carry
// dialog 101 with the controls below, about box 102 and string 1000 (the
// title of the range messages).
#pragma once

#include <windows.h>

#include "hostapi/SupportLibraryUI.h"
#include "kits/older/OlderKitHead.h"
#include "kits/preview/KitCore.h"

enum : int32 {
    kOlderParamDialog  = kCoreParamDialog,
    kOlderAboutDialog  = kCoreAboutDialog,
    kOlderZoomIn       = kCoreZoomIn,
    kOlderZoomOut      = kCoreZoomOut,
    kOlderPreview      = kCorePreview,
    kOlderZoomLabel    = kCoreZoomLabel,
    kOlderTitleString  = kCoreTitle,
    kOlderCancelString = kCoreCancel,
    kOlderResetString  = kCoreReset,
    kOlderRealRange    = 401,    // "%3.1f ... %3.1f"
    kOlderNearest      = kCoreNearest,
    kOlderLastValid    = kCoreLastValid,
    kOlderNoMemory     = kCoreNoMemory,
    kOlderNoDisplay    = kCoreNoDisplay,
    kOlderNoAdvance    = kCoreNoAdvance,
    kOlderHostFailure  = kCoreHostFail,
};

// ParseEditReal codes.
enum : int32 { realInvalid = 0, realValid = 1, realBelow = 255, realAbove = 254 };

struct OlderFilter {
    // Fields are real values kept in tenths.
    Boolean (*GetFieldRange)(int32 fieldId, int16* minTenths, int16* maxTenths);
    Boolean (*GetFieldValue)(int32 fieldId, int16* tenths);
    // Stores tenths (unless onlyIfChanged and equal); nonzero when stored.
    Boolean (*SetFieldValue)(int32 fieldId, int16 tenths, Boolean onlyIfChanged);
    int32 (*GetSliderForField)(int32 fieldId);
    // Nonzero unless every field is valid (each checked with ValidateFieldReal).
    int32 (*ValidateAllFields)(HWND dialog);
    // Settings back into the dialog values and every control, then OlderRefresh.
    void (*ResetDialogControls)(HWND dialog);
    void (*LoadParameters)();              // settings to globals and dialog values
    void (*StoreParameters)();             // globals to settings
    // The module's own controls at WM_INITDIALOG (lists); false: end with -108.
    Boolean (*InitFilterControls)(HWND dialog);
    // WM_COMMAND of the module's own controls; nonzero when handled.
    Boolean (*FilterCommand)(HWND dialog, int32 id, int32 code);
    // Filters filterArea of the delivered area (InPixels and OutPixels hold
    // delivered, image coordinates). Nonzero: the preview gives up (-108 shows
    // the memory message).
    int16 (*FilterProxy)(const Rect& delivered, const Rect& filterArea);
    const int32* fieldIds;                 // zero-terminated edit ids
};

void OlderKitSetFilter(const OlderFilter* filter);
// The module's globals of the call in progress (at every entry call).
void OlderKitSetGlobals(OlderKitGlobals* globals);
OlderKitGlobals* OlderKitGlobalsNow();
HINSTANCE OlderKitInstance();

// ---- dialog -----------------------------------------------------------------
// Modal dialog 101: 0 OK, -128 cancel, -108 a list string failed, 1 the
// "Preview" class could not be registered, -1 slider class or dialog failed.
int16 OlderRunParamDialog();
// Reads at most 32 characters with strtod: realValid, realBelow/realAbove
// (value clamped), realInvalid for empty or partly numeric text.
int32 ParseEditReal(HWND dialog, int32 id, double minimum, double maximum, double* value);
// "%4.1f" into the control, redrawn at once.
void ShowFieldReal(HWND dialog, int32 id, double value);
// Parse, correct and tell the user; gives the ParseEditReal code.
int32 ValidateFieldReal(HWND dialog, int32 editId);
// Every field's value into its edit and slider (range and position).
void OlderShowFields(HWND dialog);
// After a parameter change: refresh pending, preview invalidated.
void OlderRefresh(HWND dialog);
void OlderShowAboutBox(const AboutBoxRecord* about);

// ---- preview ----------------------------------------------------------------
// At prepare when the dialog will run: memory reserve and availability.
void OlderReservePreviewMemory(OlderKitGlobals* g);
// Bytes per pixel the preview shows and filters: the image's real plane count.
int32 OlderPreviewPlanes(const FilterRecord* record);
// Toggles the progress line under the zoom label; erase nonzero removes it.
void OlderShowPreviewProgress(Boolean erase);
// Toggles the progress line; the filter calls it at most every 10 ticks of its preview pass.
void OlderPreviewTick();

// The bodies of the exported procedures (OlderExports.cpp exports them).
INT_PTR CALLBACK OlderParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK OlderPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
