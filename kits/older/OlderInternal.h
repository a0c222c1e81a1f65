// State shared by the older kit's dialog and preview halves (module-wide:
// one dialog per module at a time).
#pragma once

#include "kits/older/OlderKit.h"

struct OlderKitState {
    HINSTANCE instance = nullptr;
    bool win32s = false, newShell = false, noCtl3d = false;
    HWND dialog = nullptr;          // known once activated
    HWND zoomLabel = nullptr;
    HHOOK hook = nullptr;
    bool altSwap = false;           // Cancel reads Reset
    bool buttonPress = false;
    bool cancelPress = false;
    bool initialised = false;       // set after the first dialog's initialisation
    bool refreshPending = false;
    UINT sliderMessage = 0;
    HBRUSH background = nullptr;
    HFONT minusFont = nullptr;
    HCURSOR arrow = nullptr, hand = nullptr;
    const OlderFilter* filter = nullptr;
    OlderKitGlobals* globals = nullptr;
};

extern OlderKitState gOlder;

// Preview internals used by the dialog half.
void OlderInitPreviewState(HWND dialog);
void OlderFreePreviewBuffers();
void OlderUpdatePreview(HWND dialog);
void OlderOnZoomIn(HWND dialog);
void OlderOnZoomOut(HWND dialog);
bool OlderPreviewInterrupted();
void OlderTrackButtonPress(const MSG* message);

// Exported procedures (OlderExports.cpp) the kit hands to Win32.
extern "C" INT_PTR CALLBACK ParamDlgProc(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK PreviewWndProc(HWND, UINT, WPARAM, LPARAM);
#include "kits/about/ModuleAbout.h"
