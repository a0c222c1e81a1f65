// State shared by the older kit's dialog and preview halves (module-wide:
// one dialog per module at a time).
#pragma once

#include "kits/older/OlderKit.h"
#include "kits/preview/KitCore.h"

struct OlderKitState : KitCore {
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

// Exported procedures (OlderExports.cpp) the kit hands to Win32.
extern "C" INT_PTR CALLBACK ParamDlgProc(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK PreviewWndProc(HWND, UINT, WPARAM, LPARAM);
#include "kits/about/ModuleAbout.h"
