// The plain kit's about and warning boxes, in their own unit so that a
// module using only them (beside another dialog kit) links nothing else.

#include "kits/plain/PlainKit.h"

namespace {
HINSTANCE gInstance = nullptr;
}

HINSTANCE PlainInstance()
{
    if (!gInstance) {
        HMODULE module = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)&PlainInstance, &module);
        gInstance = module;
    }
    return gInstance;
}

int ShowAboutBox(const AboutBoxRecord* about)
{
    HWND owner = (about && about->windowInfo) ? (HWND)about->windowInfo->hostWindow : nullptr;
    return (int)DialogBoxParamW(PlainInstance(), MAKEINTRESOURCEW(kPlainAboutDialog), owner, AboutDlgProc, 0);
}

void DoPlainAbout(const AboutBoxRecord* about) { ShowAboutBox(about); }

void ShowWarningById(int16 id)
{
    wchar_t text[256], title[128];
    if (LoadStringW(PlainInstance(), id, text, 256) <= 0)
        text[0] = 0;
    if (LoadStringW(PlainInstance(), kPlainStringWarning, title, 128) <= 0)
        title[0] = 0;
    MessageBoxW(GetActiveWindow(), text, title, MB_ICONWARNING);
}

