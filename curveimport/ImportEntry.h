// curveimport's selectors without Win32: the DLL's entry (Entry.cpp) passes
// the page picker, the about box and the block of the globals; a native
// caller passes stand-ins (a calloc block, no dialogs).
#pragma once

#include "hostapi/ParserRecord.h"

// The picker's ten-argument thumbnail call (PickerThumbnailProc).
typedef void (PIAPI *ImportThumbnailProc)(void* owner, int32 page, int32* height, int32* width, void** pixels,
                                          int32* bytesPerRow, int32* colourKind, int32* bitsPerComponent,
                                          int32* paletteCount, void** palette);

struct ImportDialogs {
    // The 600-byte zero-filled block of the globals (GlobalAlloc in the DLL).
    void* (*allocateGlobals)(int32 size);
    void (*freeGlobals)(void* block);
    // Pages 1..count of document from *page; false when cancelled. plugin
    // is the block's PluginRef; suites
    // holds Basic, Dialog, Drawer, Item and Notifier. Null: no picker.
    bool (*pickPage)(void* plugin, const void* const* suites, void* document, int32 count, int32* page,
                     ImportThumbnailProc thumbnail);
    // Selector 0 with the block as the about record; null answers 0.
    int16 (*about)(ParserCallBlock* block);
};

void CurveImportDispatch(int16 selector, ParserCallBlock* block, int32* data, int16* result,
                         const ImportDialogs& dialogs);

// The import error that ended the last selector 2 or 5 (0 when none), for
// the tools: the host sees only its mapping.
int32 CurveImportLastError();
