#include "kits/radio/RadioHook.h"

namespace {

constexpr int32 kCancelText = 19001;
constexpr int32 kResetText = 19002;

struct HookState {
    HINSTANCE instance = nullptr;
    HHOOK hook = nullptr;
    HWND dialog = nullptr;
    bool resetCaption = false;
} gHook;

void SetCancelCaption(int32 stringId)
{
    wchar_t text[256];
    if (LoadStringW(gHook.instance, stringId, text, 256) > 0)
        SetDlgItemTextW(gHook.dialog, IDCANCEL, text);
}

}  // namespace

LRESULT CALLBACK RadioDialogHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = (const MSG*)lParam;
    if (code == MSGF_DIALOGBOX && message && gHook.dialog && GetParent(message->hwnd) == gHook.dialog) {
        const bool alt = GetKeyState(VK_MENU) < 0;
        if (alt && !gHook.resetCaption) {
            gHook.resetCaption = true;
            SetCancelCaption(kResetText);
        } else if (!alt && gHook.resetCaption) {
            gHook.resetCaption = false;
            SetCancelCaption(kCancelText);
        }
    }
    return CallNextHookEx(gHook.hook, code, wParam, lParam);
}

void InstallRadioDialogHook(HINSTANCE instance)
{
    if (gHook.hook)
        return;
    gHook.instance = instance;
    gHook.dialog = nullptr;
    gHook.resetCaption = false;
    gHook.hook = SetWindowsHookExW(WH_MSGFILTER, RadioDialogHookProc, nullptr, GetCurrentThreadId());
}

void RemoveRadioDialogHook()
{
    if (gHook.hook)
        UnhookWindowsHookEx(gHook.hook);
    gHook.hook = nullptr;
    gHook.dialog = nullptr;
    gHook.resetCaption = false;
}

void SetRadioHookDialog(HWND dialog) { gHook.dialog = dialog; }

Boolean RadioResetCaption() { return gHook.resetCaption ? 1 : 0; }
