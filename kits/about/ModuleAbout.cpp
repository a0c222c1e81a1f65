#include "kits/about/ModuleAbout.h"

// Exported under the same name as the plugin library's procedure, which is
// therefore reached by address rather than by import.
extern "C" __declspec(dllexport) INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                                               LPARAM lParam)
{
    typedef INT_PTR (CALLBACK *DialogProc)(HWND, UINT, WPARAM, LPARAM);
    static DialogProc library = nullptr;
    if (!library) {
        HMODULE plugin = GetModuleHandleA("plugin.dll");
        library = plugin ? (DialogProc)(void*)GetProcAddress(plugin, "AboutDlgProc") : nullptr;
    }
    if (library)
        return library(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND || message == WM_LBUTTONDOWN) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

extern "C" INT_PTR CALLBACK ModuleAboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return AboutDlgProc(dialog, message, wParam, lParam);
}
