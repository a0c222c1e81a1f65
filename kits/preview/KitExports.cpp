// The dialog and window procedures every kit module exports under their
// plain names. Kept apart from the kit's headers: the plugin library's
// AboutDlgProc would clash with the module's own export of that name.

#include <windows.h>

INT_PTR CALLBACK KitParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK KitPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VOID CALLBACK KitTimerFuncProc(HWND window, UINT message, UINT_PTR id, DWORD time);
DLGPROC KitDialogProcedure();

extern "C" __declspec(dllexport) INT_PTR CALLBACK ParamDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                                               LPARAM lParam)
{
    return KitDialogProcedure()(dialog, message, wParam, lParam);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK PreviewWndProc(HWND window, UINT message, WPARAM wParam,
                                                                 LPARAM lParam)
{
    return KitPreviewWndProc(window, message, wParam, lParam);
}

extern "C" __declspec(dllexport) VOID CALLBACK TimerFuncProc(HWND window, UINT message, UINT_PTR id, DWORD time)
{
    KitTimerFuncProc(window, message, id, time);
}

// Forwards to the plugin library's about box procedure.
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

// The kit's own reference to the exported about procedure.
extern "C" INT_PTR CALLBACK ModuleAboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return AboutDlgProc(dialog, message, wParam, lParam);
}
