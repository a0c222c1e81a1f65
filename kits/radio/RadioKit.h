// The radio-button flavour of the preview-dialog kit: for filters whose only
// parameters are one or two groups of radio buttons. The dialog shows the
// kit's live preview (kits/preview), the zoom buttons, OK and Cancel and the
// groups; there are no edit fields, sliders, range messages or diagram. Alt
// turns Cancel into Reset through the hook of kits/radio/RadioHook.h.
//
// Dialog 101 of the module holds the kit's controls (preview 1009, "+" 1000,
// "-" 1001, label 1010, OK, Cancel) and the groups' buttons; the resources
// include kits/preview/PreviewKitKorean.rc and carry string 1000 and about
// box 102, as for the field kit.
#pragma once

#include <windows.h>

#include "kits/preview/PreviewKit.h"

// One group of radio buttons with consecutive ids.
struct RadioGroup {
    int32 firstId, lastId;                    // the group's buttons (CheckRadioButton's range)
    int16 base;                               // the stored choice is the checked id minus base
    int16* (*Choice)(SkeletonGlobals* g);     // where the globals keep the choice
};

struct RadioFilter {
    const RadioGroup* groups;
    int32 groupCount;
    // The buttons whose press during a progressive preview holds the timer
    // back until the press is handled (OK, Cancel, +, - and the groups' own):
    // zero-terminated.
    const int32* pressButtons;
    // Nonzero: OK reads every group into the globals (a click stores its
    // choice in any case).
    Boolean readGroupsAtOk;
    // For filters that are not on the entry skeleton (see KitFlavour): where
    // their globals are, how the preview filters, and whole-row strips.
    SkeletonGlobals* (*Globals)();
    void (*FilterProxy)(SkeletonGlobals* g);
    int32 rowStrip;
};

// Runs modal dialog 101 with the flavour's procedure behind the module's
// exported ParamDlgProc: 0 OK, -128 Cancel, 1 when the "Preview" class cannot
// be registered. The globals' LoadParameters fills the groups when the
// dialog opens and Reset; StoreParameters runs at OK.
int16 RunRadioParamDialog(const RadioFilter* filter);

// The flavour's pieces (exposed for modules that assemble their own dialog).
INT_PTR CALLBACK RadioParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// From the preview's interrupt check: the button-press flag is set when the
// pressed window is one of the filter's pressButtons.
void RadioTrackButtonPress(const MSG* message);
// The zoom steps without field validation.
void RadioZoomInButton(HWND dialog);
void RadioZoomOutButton(HWND dialog);
// LoadParameters, every group checked again, the preview rebuilt.
void RadioResetDialogControls(HWND dialog);
