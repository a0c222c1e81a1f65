// The dialog and window procedures a module of the older kit exports under
// their plain names (its timer procedure stays private). Kept apart from the
// kit's headers: the plugin library's AboutDlgProc would clash with the
// module's own export of that name.

#include <windows.h>

INT_PTR CALLBACK OlderParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK OlderPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

extern "C" __declspec(dllexport) INT_PTR CALLBACK ParamDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                                               LPARAM lParam)
{
    return OlderParamDlgProc(dialog, message, wParam, lParam);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK PreviewWndProc(HWND window, UINT message, WPARAM wParam,
                                                                 LPARAM lParam)
{
    return OlderPreviewWndProc(window, message, wParam, lParam);
}

