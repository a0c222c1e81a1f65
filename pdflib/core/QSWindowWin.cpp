// The library's hidden window and main module on Win32.
#include <windows.h>

#include "pdflib/core/QSStartup.h"

void* QSMainModule()
{
    return GetModuleHandleA(nullptr);
}

void* QSHiddenWindowCreate(void* instance)
{
    HWND window = CreateWindowExA(0, "EDIT", "FoliTKWindow", 0, 0, 0, 200, 200, nullptr, nullptr,
                                  static_cast<HINSTANCE>(instance), nullptr);
    if (window)
        ShowWindow(window, SW_HIDE);
    return window;
}

void QSHiddenWindowDestroy(void* window)
{
    if (window)
        DestroyWindow(static_cast<HWND>(window));
}
