// The Alt-key Reset caption: a message-filter hook on the dialog's thread
// that relabels the Cancel button (id 2) with string 19002 ("复位") while Alt
// is held and with string 19001 ("取消") when it is released. Every kit's
// dialog runs on it: the radio-button dialogs as it is, the preview kits and
// the plain kit with the presses they follow besides (AltResetHook). It needs
// only the module's instance (for the two strings) and the dialog.
#pragma once

#include <windows.h>

#include "hostapi/HostTypes.h"

// How a kit has the hook watch its dialog.
struct AltResetHook {
    HINSTANCE instance = nullptr;   // the string table of the two captions
    // True: a message to any window inside the dialog counts; false: only
    // to the dialog's direct children.
    bool anyDescendant = false;
    // Set to whether the message's window is one of buttons (zero-terminated)
    // at every watched message; null: not followed.
    bool* buttonPress = nullptr;
    const int32* buttons = nullptr;
    // Set to whether the message's window is Cancel; null: not followed.
    bool* cancelPress = nullptr;
};

// Installs the hook on the calling thread (once; a second call keeps the
// first hook and its settings). The caption flag starts clear and no dialog
// is watched.
void InstallAltResetHook(const AltResetHook& settings);
// The radio-button dialogs' hook: the caption alone, for the dialog's direct children.
void InstallRadioDialogHook(HINSTANCE instance);
void RemoveRadioDialogHook();
// The dialog whose Cancel button the hook relabels (null: none); set it when
// the dialog initialises or is activated.
void SetRadioHookDialog(HWND dialog);
// Nonzero while Cancel reads Reset: the dialog's Cancel command resets instead.
Boolean RadioResetCaption();

// Whether message's window is one of the dialog's buttons (zero-terminated
// ids; null dialog or list: none is).
bool IsDialogButtonMessage(HWND dialog, const int32* buttons, const MSG* message);

// The hook procedure itself (code, wParam, the MSG): for code MSGF_DIALOGBOX
// and a message to one of the watched dialog's controls, follows the Alt
// key and the presses asked for; always passes the message on.
LRESULT CALLBACK RadioDialogHookProc(int code, WPARAM wParam, LPARAM lParam);
