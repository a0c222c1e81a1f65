// The page picker (dialogs 101 and 102, icons 5 to 8, string list 18005)
// and the about box of the parser modules, compiled into each module that
// shows them (PICKER_SOURCES, PagePicker.rc). One picker runs at a time:
// its state is module-wide while it runs.
#pragma once

#include <windows.h>

#include "hostapi/FilterRecord.h"
#include "hostapi/HostSuites.h"
#include "hostapi/KdmSuites.h"
#include "pagereader/picker/PickerSuites.h"

// The dialog-manager suites the picker draws and notifies through.
struct PickerSuites {
    KDMPluginRef plugin;
    const KDMBasicSuite* basic;
    const KDMDialogSuite* dialog;
    const KDMDrawerSuite* drawer;
    const KDMItemSuite* item;
    const KDMNotifierSuite* notifier;
};

// The suites of held, for RunPagePicker.
PickerSuites PickerSuitesOf(KDMPluginRef plugin, const void* const held[5]);

// The caller's thumbnail: (owner, page, &height, &width, &pixels,
// &bytesPerRow, &colourKind, &bitsPerComponent, &paletteCount, &palette).
// Page 0 releases what *pixels points at and clears it. Without a
// thumbnail *pixels stays NULL.
typedef void (PIAPI *PickerThumbnailProc)(void* owner, int32 page, int32* height, int32* width, void** pixels,
                                          int32* bytesPerRow, int32* colourKind, int32* bitsPerComponent,
                                          int32* paletteCount, void** palette);

// Runs the picker over pages first..last starting at *page (clamped into
// them); true when it ended with OK, *page the chosen page (1-based).
bool RunPagePicker(const PickerSuites& suites, void* owner, int32 first, int32 last, int32* page,
                   PickerThumbnailProc thumbnail);

// The library version line of the about box (static text 6): answers
// false when there is none.
typedef bool (*AboutVersionProc)(uint32* version);

// Dialog dialogId of this module over the host's window: -1 when the
// record gives no owner window, else 0 (also when the resource is missing).
int16 ShowParserAboutBox(const AboutBoxRecord* record, int32 dialogId, AboutVersionProc version);

// The module instance the resources come from (kept when the process attaches).
HINSTANCE PickerModuleInstance();

extern "C" INT_PTR CALLBACK AboutDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
