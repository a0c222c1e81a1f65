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

