// The plug-in support library's dialog helpers and slider control.
#pragma once

#include <windows.h>
#include "SupportLibrary.h"

// The about box procedure every module's about dialog uses: OK, Cancel or a
// click ends it.
PLUGIN_API INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Centres a window on its owner (or the screen without one). flags is kept
// for callers that pass the host's placement codes (19, 259); both centre.
PLUGIN_API void PIAPI CenterWindow(HWND window, int32 flags);
PLUGIN_API void PIAPI CentreDialog(HWND dialog);
// The item's rectangle in the dialog's client coordinates.
PLUGIN_API void PIAPI GetDlgItemRect(HWND dialog, int32 item, RECT* rect);
// Focuses the edit and selects its whole text.
PLUGIN_API void PIAPI InitEditWnd(HWND dialog, int32 item);
// Reads a whole number from the edit. Nonzero when it parses and lies in
// min..max; value gets the number (clamped into the range when it parses but
// lies outside). signedValue 0 refuses a minus sign.
PLUGIN_API Boolean PIAPI ValidateDlgLong(HWND dialog, int32 item, int32 min, int32 max, int32* value, Boolean signedValue);
// Reports a bad entry: beeps, focuses the edit and selects its text; when
// min < max it also shows "min..max" in a message box.
PLUGIN_API void PIAPI EditFail(HWND dialog, int32 item, int32 min, int32 max);
// Shows string stringId of the module as a warning with the module's name
// (string 1000 when present) as title; gives the message box's answer.
PLUGIN_API int32 PIAPI ShowAlert(HINSTANCE module, HWND owner, int32 stringId, UINT style);
PLUGIN_API void PIAPI WinToMacRect(const RECT* windowsRect, Rect* rect);

// Fits the target into the client size of item of the module's dialog
// template (CalcProxyRect), measured on a hidden copy of the dialog; 100 x 100
// when the dialog or item cannot be found.
PLUGIN_API void PIAPI NewCalcProxyRect(HINSTANCE module, int32 dialogId, HWND owner, int32 item,
    const Rect* target, Rect* proxy, Fixed* sampleRate);
// Draws the output buffer's outArea (reduced coordinates; OutPixels is its
// first pixel) through the host's DisplayProc into the item's DC, centred in
// the item. Column bytes: OutColumnStride, or the output plane count; a
// layer's transparency plane is chained as a mask. Nothing without
// DisplayProc or OutPixels.
PLUGIN_API void PIAPI ShowOutputBuffer(FilterRecord* record, HWND dialog, int32 item, const Rect* outArea);

// ---- the "slider" control --------------------------------------------------
// RegisterSlider registers the window class "slider" for the module and gives
// the registered message sliders send to their parent: wParam low word = the
// control id, lParam low word = the position (signed 16 bits), high word
// sliderMoving while the thumb moves, sliderStepDone after a click or key
// step, sliderTrackDone when a drag ends. The message is registered as
// "LumoraSliderMessage". Input: a click beside the thumb steps a page (a
// tenth of the range, at least 1) towards it; pressing on the thumb drags it
// with the mouse captured; Left/Down and Right/Up step 1, PageDown/PageUp a
// page, Home/End go to the ends. Test drivers may post WM_LBUTTONDOWN,
// WM_MOUSEMOVE, WM_LBUTTONUP and WM_KEYDOWN to the control. The class is
// registered for the given instance (the process's own without one); a
// second registration succeeds too.

enum : int16 { sliderMoving = 0, sliderStepDone = 32763, sliderTrackDone = 32764 };

typedef void (PIAPI *SliderDrawProc)(HWND slider, HDC dc, const RECT* track);

PLUGIN_API Boolean PIAPI RegisterSlider(HINSTANCE module, UINT* message);
PLUGIN_API void  PIAPI UnRegisterSlider(HINSTANCE module);
PLUGIN_API void  PIAPI SetSliderRange(HWND slider, int32 min, int32 max);
PLUGIN_API void  PIAPI SetSliderPos(HWND slider, int32 value, Boolean redraw);
PLUGIN_API int32 PIAPI GetSliderPos(HWND slider);
// A companion slider whose position bounds this one's user moves from below
// or above (SetSliderPos is bounded by the range only).
PLUGIN_API void  PIAPI SetSliderMin(HWND slider, HWND lowerCompanion);
PLUGIN_API void  PIAPI SetSliderMax(HWND slider, HWND upperCompanion);
// on nonzero sets the given flags, 0 clears them: sliderLogScale maps
// positions logarithmically (of position - min + 1), sliderTicks draws tick
// marks (one per value up to 20 values, else ten). Callers pass (1, flags).
enum : int32 { sliderLogScale = 0x20000000, sliderTicks = 0x40000000 };
PLUGIN_API void  PIAPI SetSliderFlags(HWND slider, int32 on, int32 flags);
// A procedure that draws the track's background (drawFirst nonzero: before the thumb).
PLUGIN_API void  PIAPI SetSliderProc(HWND slider, SliderDrawProc proc, int32 drawFirst);
// Offsets the thumb's drawing by pixels (negative: up).
PLUGIN_API void  PIAPI SetSliderThumbOff(HWND slider, int32 pixels);
// The position that the logarithmic scale shows for value: the position at
// the pixel where value's thumb sits (value itself on a linear scale).
PLUGIN_API int32 PIAPI SnapToLogPos(HWND slider, int32 value);

// Dispatches pending messages so that paint and timer work keeps going.
PLUGIN_API void  PIAPI DoYield(int32 flags);
