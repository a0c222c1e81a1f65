// The Targa options dialog (16001): bits per pixel of a new RGB file.
#pragma once

#include <windows.h>

#include "hostapi/HostTypes.h"

// Reads the system's version into the dialog's flags (the DLL entry calls it).
void DetectWindowsVersion();

// Runs the dialog owned by owner, opening on *depth (16, 24, 32 or more);
// on OK stores 16, 24 or 32 and answers true, on Cancel false.
bool RunTargaOptions(HINSTANCE instance, HWND owner, int16* depth);
