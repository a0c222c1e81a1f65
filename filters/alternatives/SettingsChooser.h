// The chooser of variation settings files (*.KVR): the common file dialog
// with the start folder of lumora30.ini, the extension set from the start,
// and in open mode a read-write test that warns about read-only files.
#pragma once

#include <windows.h>

#include "hostapi/PITypes.h"

enum : int16 { kSettingsOpen = 21000, kSettingsSave = 21001 };

// The chosen path (a module buffer of 256 characters) or null.
char* ChooseSettingsFile(HINSTANCE module, HWND owner, int16 mode);

extern "C" UINT_PTR CALLBACK IOHookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
