// State shared by the kit's dialog and preview halves (module-wide: one
// dialog per module at a time).
#pragma once

#include "kits/preview/KitCore.h"
#include "kits/preview/PreviewKit.h"

struct KitState : KitCore {
    HBITMAP diagramBitmap = nullptr, oldDiagramBitmap = nullptr;
    HDC diagramDC = nullptr;
    HCURSOR wait = nullptr;
    const PreviewFilter* filter = nullptr;
    const KitFlavour* flavour = nullptr;   // null: the field kit
};

extern KitState gKit;

// Preview internals used by the dialog half.
void ReleasePreviewResources(HWND dialog);
bool PreviewInterrupted();
void TrackButtonPress(const MSG* message);
void CreateDiagramBitmap(HWND dialog, int create);

// The exported procedures (KitExports.cpp), used by the kit when it creates
// its dialogs, window class and timer.
extern "C" INT_PTR CALLBACK ParamDlgProc(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK PreviewWndProc(HWND, UINT, WPARAM, LPARAM);
extern "C" VOID CALLBACK TimerFuncProc(HWND, UINT, UINT_PTR, DWORD);
#include "kits/about/ModuleAbout.h"
