// The about box procedure a kit module exports, and the kits' own reference to it.
#pragma once

#include <windows.h>

// The module's exported AboutDlgProc: forwards to the plugin library's.
extern "C" INT_PTR CALLBACK ModuleAboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
