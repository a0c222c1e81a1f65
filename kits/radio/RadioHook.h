// The Alt-key Reset caption: a message-filter hook on the dialog's thread
// that relabels the Cancel button (id 2) with string 19002 ("复位") while Alt
// is held and with string 19001 ("取消") when it is released. It does nothing
// else. The radio-button dialogs use it, and so may any module dialog: it
// needs only the module's instance (for the two strings) and the dialog.
#pragma once

#include <windows.h>

#include "hostapi/PITypes.h"

// Installs the hook on the calling thread (once; a second call keeps the
// first hook). The caption flag starts clear and no dialog is watched.
void InstallRadioDialogHook(HINSTANCE instance);
void RemoveRadioDialogHook();
// The dialog whose Cancel button the hook relabels (null: none); set it when
// the dialog initialises or is activated.
void SetRadioHookDialog(HWND dialog);
// Nonzero while Cancel reads Reset: the dialog's Cancel command resets instead.
Boolean RadioResetCaption();

// The hook procedure itself (code, wParam, the MSG): for code MSGF_DIALOGBOX
// and a message to one of the watched dialog's controls, follows the Alt
// key; always passes the message on.
LRESULT CALLBACK RadioDialogHookProc(int code, WPARAM wParam, LPARAM lParam);
