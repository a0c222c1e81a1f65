// The printed registration form: a placeable-metafile background chosen by
// method and region, then one line per included field (label, value).
#pragma once

#include <windows.h>

enum { kRegPrintFax = 0, kRegPrintMail = 1 };

// Nonzero when the form was printed to its end.
int RegPrintForm(HINSTANCE instance, HWND owner, int method, int region);
// Plays the background into dc at the top of the page; *height: its height
// in device units. Nonzero on success; a failure has shown its message.
int RegPlayFormMetafile(HINSTANCE instance, HWND owner, HDC dc, int method, int region, int* height);
HFONT RegPrintFont(HDC dc, HINSTANCE instance);
BOOL CALLBACK RegAbortProc(HDC dc, int error);
INT_PTR CALLBACK RegAbortDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
