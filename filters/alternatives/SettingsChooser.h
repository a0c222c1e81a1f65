// The chooser of variation settings files (*.KVR): the kit's file chooser
// with the start folder of lumora30.ini, the extension set from the start,
// the system's title in the explorer-style dialog, and in open mode a
// read-write test that warns about read-only files.
#pragma once

#include <windows.h>

#include "hostapi/HostTypes.h"
#include "kits/chooser/FileChooser.h"

// Mode kChooseOpen or kChooseSave. The chosen path (the chooser's buffer of
// 256 characters) or null.
char* ChooseSettingsFile(HINSTANCE module, HWND owner, int16 mode);
