// The display palette of the editor's views (system colours, a 128-step grey
// ramp, 16 fixed colours, 16 colours from the host) and the module's UI
// resources (screen rectangle, two fonts, bitmap 177).
#pragma once

#include <windows.h>

#include "hostapi/FilterRecord.h"

struct UiResourceSet {
    RECT screen = {0, 0, 0, 0};
    HBITMAP picture = nullptr;       // bitmap 177
    HFONT largeFont = nullptr, smallFont = nullptr;
};

const UiResourceSet& UiResources();
void CreateUiResources();
void ReleaseUiResources();

// Phases 1 and 5 build the palette, 2 deletes it.
void PalettePhase(int phase);
HPALETTE DisplayPalette();
const PALETTEENTRY* DisplayPaletteEntries();   // 256 entries

// Host colour i (0..15) as red | green << 8 | blue << 16; entries 14 and 15
// are black, and all are black when the host could not give 14.
COLORREF HostColour(int i);

class OffscreenBitmap;
// A bitmap resource of the module read into palette indices: 0, the
// system's error code when it cannot be found or loaded, or 905.
int LoadBitmapResource(OffscreenBitmap& bitmap, const char* name, const char* type);
