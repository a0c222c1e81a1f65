// Small Win32 routines the render filters' dialogs share: centring over the
// owner, message boxes from the calling module's string table, memory from
// the system heap with a free-address-space guard, the dialog fonts, a short
// wait and thin dialog-item calls.
//
// One copy, compiled into each module as the static library kit_window. The
// string ids are those of the module the library is linked into (its
// __ImageBase), so each module carries its own titles and texts.
#pragma once

#include <windows.h>

#include "hostapi/HostTypes.h"

// Moves window so that its centre sits over its parent's, size unchanged,
// and repaints it; a window without a parent stays where it is.
void CenterOverParent(HWND window);

// Message boxes owned by the active window; text at most 256 bytes and
// title at most 128, an id the table lacks loading as an empty text.
int ShowErrorByIds(int titleId, int textId);
int ShowWarningByIds(int titleId, int textId);
int ShowGenericError();   // ShowErrorByIds(1, 2)

// A fixed block from the system, or null when 65535 bytes or less of
// virtual address space are free or the system refuses.
void* AllocMemory(uint32 byteCount);
void FreeMemory(void* block);

// The dialogs' fonts: height 13, Swiss family, and a bold one alongside.
struct DialogFonts {
    HFONT slider;
    HFONT bold;
};
void CreateDialogFonts(DialogFonts* fonts);
void DeleteDialogFonts(DialogFonts* fonts);   // deletes both, clears the handles

// Busy-waits ms milliseconds of the tick count. A start within 8 * ms of the
// counter's wrap-around counts from 0, so the wait never spans the wrap.
void WaitMilliseconds(uint32 ms);
inline uint32 WaitStartTick(uint32 now, uint32 ms)
{
    return now > 0xFFFFFFFFu - 8u * ms ? 0 : now;
}

// Repaints the item's client area at once, without erasing it.
void RedrawItem(HWND dialog, int id);
void EnableItem(HWND dialog, int id);
void DisableItem(HWND dialog, int id);
void SetItemCheck(HWND dialog, int id, int state);

// Drop-down lists (combo boxes).
void SelectListEntry(HWND dialog, int id, int index);
int GetListSelection(HWND dialog, int id);   // -1 when none is selected
// Empties buffer, then copies entry index's text into it when it fits
// bufferBytes (terminator included).
void GetListText(HWND dialog, int id, int index, char* buffer, int bufferBytes);
int FindListText(HWND dialog, int id, const char* text);   // exact match, or -1
