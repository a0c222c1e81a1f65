// The about box and the DLL entry of nimbus.

#include <windows.h>
#include <stdlib.h>

// The module exports its own AboutDlgProc: the support library's procedure
// of that name is declared here under another, never called.
#define AboutDlgProc SupportLibraryAboutDlgProc
#include "hostapi/SupportLibraryUI.h"
#undef AboutDlgProc

#include "kits/shell/Ctl3d.h"
#include "render/nimbus/NimbusAbout.h"
#include "render/nimbus/resource.h"

namespace {

HINSTANCE gModule = nullptr;
bool gNewShell = false;            // the version 4 shell: button-face backgrounds
HBRUSH gBackground = nullptr;      // lives as long as the about box

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                                               LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, 259);
        return TRUE;
    case WM_COMMAND:
        // OK, or the close box and Escape, which come as Cancel.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    case WM_LBUTTONDOWN:
        EndDialog(dialog, IDOK);
        return TRUE;
    case WM_ERASEBKGND:
        if (!gNewShell)
            return FALSE;
        {
            RECT client;
            GetClientRect(dialog, &client);
            FillRect((HDC)wParam, &client, GetSysColorBrush(COLOR_BTNFACE));
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1);
        }
        return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (!gNewShell || !gBackground)
            return FALSE;
        SetBkMode((HDC)wParam, TRANSPARENT);
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
        return (INT_PTR)gBackground;
    default:
        return FALSE;
    }
}

void ShowCloudsAbout(const AboutBoxRecord* about)
{
    HWND owner = (about && about->windowInfo) ? (HWND)about->windowInfo->hostWindow : nullptr;
    gBackground = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    DialogBoxParamA(gModule, MAKEINTRESOURCEA(IDD_ABOUT), owner, AboutDlgProc, 0);
    DeleteObject(gBackground);
    gBackground = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        gModule = instance;
    // The run-time library's generator; the pattern's numbers come from the
    // support library's Random.
    srand(GetTickCount());
    gNewShell = DetectWindowsKind().newShell;
    return TRUE;
}
