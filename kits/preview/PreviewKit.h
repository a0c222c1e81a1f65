// The preview-dialog kit: the modal parameter dialog of the kit filters with
// validated edit fields linked to sliders, Alt turning Cancel into Reset, the
// range messages, the 129 x 129 mapping diagram, the about box, and the live
// preview window (class "Preview": zoom, pan, progressive rendering).
//
// One copy, compiled into each module as the static library kit_preview (on
// kit_core, the runner and preview view it shares with kits/older). A
// filter supplies a PreviewFilter (its fields, controls and diagram).
//
// Dialog 101 of the module must hold the kit's controls (ids below); the
// module's resources must include kits/preview/PreviewKitKorean.rc (range and
// preview messages, Cancel/Reset texts, the "HAND" cursor) and carry string
// 1000 (the filter's name, title of the range message) and about box 102.
#pragma once

#include <windows.h>

#include "hostapi/SupportLibraryUI.h"
#include "kits/preview/KitCore.h"
#include "kits/skeleton/FilterSkeleton.h"

// ---- resource ids the kit relies on ----------------------------------------
enum : int32 {
    kParamDialogId   = kCoreParamDialog,
    kAboutDialogId   = kCoreAboutDialog,
    kZoomInButton    = kCoreZoomIn,
    kZoomOutButton   = kCoreZoomOut,
    kPreviewControl  = kCorePreview,
    kZoomLabel       = kCoreZoomLabel,
    kDiagramPlace    = 1030,   // static marking the diagram's place
    kStringTitle     = kCoreTitle,   // the filter's name; first mode string at 1001
    kStringCancel    = kCoreCancel,  // "取消"
    kStringReset     = kCoreReset,   // "复位"
    kStringIntRange  = 400,    // "%d ... %d": whole number between the bounds
    kStringRealRange = 401,    // "%3.1f ... %3.1f"
    kStringNearest   = kCoreNearest,
    kStringLastValid = kCoreLastValid,
    kStringNoMemory  = kCoreNoMemory,
    kStringNoDisplay = kCoreNoDisplay,
    kStringNoAdvance = kCoreNoAdvance,
    kStringHostFail  = kCoreHostFail,
};

// ParseEditInteger codes (low 16 bits of its answer).
enum : int32 { parseValid = 1, parseEmpty = 0, parseBelow = -1, parseAbove = -2 };
// ShowRangeError kinds.
enum : int32 { rangeInteger = 1, rangeReal = 2 };

// ---- per-filter callbacks --------------------------------------------------
struct PreviewFilter {
    // The field's bounds; false when id is not a field of the filter.
    Boolean (*GetFieldRange)(int32 fieldId, int16* min, int16* max);
    // The stored value of the field; false when id is not a field.
    Boolean (*GetFieldValue)(int32 fieldId, int16* value);
    // Stores value; 0 when id is not a field, or onlyIfChanged is set and the
    // value equals the stored one; else 1.
    Boolean (*SetFieldValue)(int32 fieldId, int16 value, Boolean onlyIfChanged);
    // The slider linked to the field, or 0.
    int32 (*GetSliderForField)(int32 fieldId);
    // Nonzero when a field is invalid (each validated with ValidateField, which tells the user).
    int32 (*ValidateAllFields)(HWND dialog);
    // LoadParameters, values back into every control, then KitRefreshAll(dialog).
    void (*ResetDialogControls)(HWND dialog);
    // Draws the mapping into KitDiagramDC() (129 x 129) and copies it to the
    // dialog at control 1030 with KitBlitDiagram(dialog).
    void (*DrawMappingDiagram)(HWND dialog);
    // The filter's own controls at dialog initialisation, after LoadParameters
    // (fields, sliders, combo boxes). False: end the dialog with -108.
    Boolean (*InitFilterControls)(HWND dialog);
    // WM_COMMAND of the filter's own controls (not OK, Cancel, +, -, or the
    // fields' edits); nonzero when handled.
    Boolean (*FilterCommand)(HWND dialog, int32 id, int32 code);
    // Note: the kit fills the fields' edits and sliders itself (KitShowFields)
    // before InitFilterControls.
    // The edit fields the kit handles (EN_CHANGE, EN_KILLFOCUS) and links to
    // sliders: zero-terminated list.
    const int32* fieldIds;
};

// Installs the filter's callbacks; the module calls this once before the
// dialog can run (its FilterModule's RunDialog may simply be KitRunDialog
// after KitSetFilter in InitModuleGlobals).
void KitSetFilter(const PreviewFilter* filter);

// ---- kit operations --------------------------------------------------------

// Runs modal dialog 101: 0 OK, -128 cancel, -108 a combo string failed, 1 the
// "Preview" class could not be registered, -1 slider class or dialog failed.
int16 RunParamDialog();
// RunParamDialog for FilterModule::RunDialog.
int16 KitRunDialog(SkeletonGlobals* g);

// Reads edit id (at most 31 characters, base 10): parseValid with value,
// parseBelow/parseAbove with value clamped, parseEmpty when empty or not a
// whole number (value untouched).
int32 ParseEditInteger(HWND dialog, int32 id, int32 min, int32 max, int32* value);
Boolean IsEditChangeNotice(HWND dialog, WPARAM wParam, LPARAM lParam);
Boolean IsEditFocusLostNotice(WPARAM wParam);
// An edit's EN_CHANGE / EN_KILLFOCUS: validate, store, move the slider, refresh.
void HandleEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId, int32 sliderId);
// Parse, correct and tell the user; gives the ParseEditInteger code.
int32 ValidateField(HWND dialog, int32 editId);
// The slider message: the value into the edit; stored at the end of a move.
void SetFieldFromSlider(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId);
// Range message 400 (rangeInteger) or 401 (rangeReal) with 403 (code 0) or
// 402 (negative codes), titled with string 1000 (else "Warning").
void ShowRangeError(HWND dialog, int32 code, const int16* min, const int16* max, int32 kind);
// About box 102 owned by the host window of the AboutBoxRecord.
void ShowKitAboutBox(const AboutBoxRecord* about);
// 'wtch' 1 before and 0 after every modal dialog (when the host has the slot).
void SetWatchPropertyOn();
void SetWatchPropertyOff();

// Puts every field's stored value into its edit and its slider (range and
// position); for InitFilterControls and ResetDialogControls.
void KitShowFields(HWND dialog);
// After a parameter change: refresh pending, diagram, proxy, preview invalidated.
void KitRefreshAll(HWND dialog);
// The diagram's memory device context (129 x 129 bitmap) while the dialog runs.
HDC KitDiagramDC();
// Copies the diagram bitmap onto the dialog at control 1030.
void KitBlitDiagram(HWND dialog);
// The module's instance handle (the kit's code lives in the module).
HINSTANCE KitInstance();

// ---- preview window --------------------------------------------------------

// At prepare when the dialog will run: memory reserve, availability.
void ReservePreviewMemory(SkeletonGlobals* g);
void InitPreviewState(HWND dialog);
// The request geometry for the next preview pass and the tables for it.
void RenderPreviewProxy();
void UpdatePreview(HWND dialog);
void OnZoomInButton(HWND dialog);
void OnZoomOutButton(HWND dialog);
void FreePreviewBuffers();
// Toggles the progress line under the zoom label; erase nonzero: removes it.
void ShowPreviewProgress(Boolean erase);
// Set when the preview must be rebuilt.
void SetRefreshPending();

// ---- flavours of the kit -----------------------------------------------------
// A flavour of the kit (the radio-button one in kits/radio) keeps the runner
// and the preview window and replaces what differs: the dialog procedure
// behind the exported ParamDlgProc, the message hook, the button test of an
// interrupted preview and the slider class; a filter that is not on the entry
// skeleton also says where its globals are and how its preview filters.
struct KitFlavour {
    SkeletonGlobals* (*Globals)();               // null: CurrentGlobals()
    DLGPROC DialogProc;                          // null: KitParamDlgProc (a flavour passes it what it leaves)
    void (*InstallHook)(HINSTANCE instance);     // null: the kit's Alt and press hook
    void (*RemoveHook)();
    void (*TrackButtonPress)(const MSG* message);// null: OK, Cancel, + and -
    void (*FilterProxy)(SkeletonGlobals* g);     // null: the skeleton's FilterProxy
    // 0: the progressive pass filters tiles of slice x slice. n: it filters
    // strips of n rows across the whole filter area (input = the strip), and
    // the at-once pass filters the whole reduced target, not only the view.
    int32 rowStrip;
    Boolean registerSlider;                      // the field kit's "slider" class
};

// The flavour of the next dialogs; null: the field kit itself.
void KitSetFlavour(const KitFlavour* flavour);
// The globals the kit works on: the flavour's, else CurrentGlobals().
SkeletonGlobals* KitGlobals();

// ---- the exported procedures ----------------------------------------------
// The kit's bodies. The kit itself exports them from the module under the
// plain names ParamDlgProc, PreviewWndProc, TimerFuncProc and AboutDlgProc
// (the last forwards to the plugin library's), so a module defines nothing.
INT_PTR CALLBACK KitParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK KitPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VOID CALLBACK KitTimerFuncProc(HWND window, UINT message, UINT_PTR id, DWORD time);
