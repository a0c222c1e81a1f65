// The control panel on the right of the editor: OK, Cancel, Options and the
// camera group with the field-of-view and dolly fields and their popup
// buttons; and the editor's keyboard filter.
#pragma once

#include <windows.h>

#include <stdint.h>

void CreatePanel(HWND mainWindow);
// WM_DRAWITEM, WM_COMMAND, WM_MOUSEMOVE and WM_LBUTTONUP of the main window.
bool PanelMessage(UINT message, WPARAM wParam, LPARAM lParam);
// Every message taken from the queue, before dispatch.
bool PanelKeyFilter(const MSG& message);
// Validates the active field and closes any popup; when valid the main
// window gets the focus. False: the press that asked must be ignored.
bool ValidateAndRelease();
bool ValidateAfterClosingPopup();
void RefreshField(int32_t which, bool force);
void UpdatePanel(uint32_t bits);
// The slider closed: its button is drawn unpressed.
void PanelPopupClosed(int which);
// Which field is active (-1 none), for the test seam.
int ActivePanelField();

enum PanelControlId {
    kFovEditId = 136, kDollyEditId = 138, kFovPopupId = 141, kDollyPopupId = 142, kPictureId = 144,
    kOptionsId = 40022,
};

// Digits only after an optional "-"; an empty text reads 0. A number past
// the int range saturates, so it is out of range and never wraps.
bool ParseFieldNumber(const char* text, int64_t& value);
