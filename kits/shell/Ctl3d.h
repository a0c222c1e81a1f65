// What the dialog kits need of the system they run on: which kind of
// Windows it is, and CTL3D32.DLL for three-dimensional controls around a
// dialog on systems before version 4 (its absence is no error).
#pragma once

#include <windows.h>

struct WindowsKind {
    bool win32s = false;     // Win32s on 16-bit Windows: button presses are tracked by hand
    bool newShell = false;   // the version 4 shell: button-face backgrounds
    bool noCtl3d = false;    // controls are three-dimensional already
};
WindowsKind DetectWindowsKind();

// Loads the library and registers instance with it, unless kind.noCtl3d or
// the library is missing. One dialog at a time: a module's dialogs are modal.
void LoadCtl3d(HINSTANCE instance, const WindowsKind& kind);
// Subclasses the dialog's controls while the library is loaded.
void Ctl3dSubclassDialog(HWND dialog);
// Unregisters and frees what LoadCtl3d took; safe to call any number of times.
void UnloadCtl3d(HINSTANCE instance);
