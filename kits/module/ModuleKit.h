// What the export and file-format modules carry of the dialog kits: the DLL
// entry, the system's kind, the dialog background brush and painting, the
// about and warning boxes, and the end of a dialog's message-filter hook.
// Each module links its own copy (kit_module) and keeps its own flags.
//
// A module's DLL entry forwards to PluginDllEntry:
//   extern "C" BOOL WINAPI DllMain(HINSTANCE i, DWORD r, LPVOID p) { return PluginDllEntry(i, r, p); }
// Its resources carry about box 16000 and string 2 (title of ShowWarningById).
#pragma once

#include <windows.h>

#include "hostapi/FilterRecord.h"

// Keeps the module instance on process attach (for the module's own
// resources) and runs DetectWindowsVersion on every call; answers 1.
BOOL PluginDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);
// The instance PluginDllEntry kept, else the module holding this code.
HINSTANCE ModuleInstance();

// Win32s: the platform bit set and major version below 4; new shell: the
// platform bit set and 4 or more; no CTL3D: major version 4 or more.
void DetectWindowsVersion();
bool ModuleWin32s();
bool ModuleNewShell();
bool ModuleNoCtl3d();

// Deletes the dialog background brush if there is one; unless release is
// set, makes a solid brush of COLOR_BTNFACE (new shell) or COLOR_WINDOW.
void UpdateBackgroundBrush(Boolean release);
HBRUSH BackgroundBrush();   // null when none
// Fills the window's client rectangle with the colour (a system colour
// index): background colour set, then an opaque text-out of nothing.
void PaintOpaqueBackground(HWND window, HDC dc, int colourIndex);

// Dialog 16000 of the module with plugin's AboutDlgProc, owned by the host
// main window the record names; gives the dialog's result.
INT_PTR ShowAboutBox(const AboutBoxRecord* about);
// A warning box (MB_ICONWARNING) owned by the active window: text string
// id, title string 2 of the module.
void ShowWarningById(int16 id);

// The module's message-filter hook (Alt turning Cancel into Reset) over
// dialog; installed once per dialog run.
void InstallDialogHook(HWND dialog);
// Removes the hook if installed and forgets it and its dialog; safe to call
// on every exit of a dialog.
void RemoveDialogHook();
bool DialogHookInstalled();
