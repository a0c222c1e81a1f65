/*
 * Shows the modal About box over the host's window, using the dialog template from this module.
 */
#include "filters/halfinvert/HalfinvertUI.h"

#include <windows.h>

#include "hostapi/SupportLibraryUI.h"
#include "filters/halfinvert/resource.h"

static HINSTANCE ModuleInstance()
{
    HMODULE module = nullptr;
    // A function's address identifies the module that holds it; the reference count stays
    // unchanged, so nothing is released.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)&ShowHalfinvertAbout, &module);
    return module;
}

void ShowHalfinvertAbout(const AboutBoxRecord* about)
{
    HWND owner = (about && about->windowInfo) ? (HWND)about->windowInfo->hostWindow : nullptr;
    DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(IDD_ABOUT), owner, AboutDlgProc, 0);
}
