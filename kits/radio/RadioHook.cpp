/*
 * Keeps one hook and one watched dialog in gHook. Installation comes first and SetRadioHookDialog
 * after it, because installing clears the dialog, and without one messages just pass through. At a
 * watched message the procedure compares Alt with resetCaption, swaps the Cancel caption on a
 * change and writes the press flags through the caller's pointers.
 */
#include "kits/radio/RadioHook.h"

namespace {

constexpr int32 kCancelText = 19001;
constexpr int32 kResetText = 19002;

struct HookState {
    // A copy of the struct but not of what it points to: the flags and the button list must
    // outlive the hook.
    AltResetHook settings;
    HHOOK hook = nullptr;
    HWND dialog = nullptr;
    bool resetCaption = false;
} gHook;

void SetCancelCaption(int32 stringId)
{
    wchar_t text[256];
    // A string that fails to load leaves the present caption standing.
    if (LoadStringW(gHook.settings.instance, stringId, text, 256) > 0)
        SetDlgItemTextW(gHook.dialog, IDCANCEL, text);
}

bool Watched(HWND window)
{
    return gHook.settings.anyDescendant ? IsChild(gHook.dialog, window) != 0 : GetParent(window) == gHook.dialog;
}

}  // namespace

bool IsDialogButtonMessage(HWND dialog, const int32* buttons, const MSG* message)
{
    if (!dialog || !buttons)
        return false;
    for (const int32* id = buttons; *id; ++id)
        if (message->hwnd == GetDlgItem(dialog, *id))
            return true;
    return false;
}

LRESULT CALLBACK RadioDialogHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = (const MSG*)lParam;
    if (code == MSGF_DIALOGBOX && message && gHook.dialog && Watched(message->hwnd)) {
        // GetKeyState sets the high bit while a key is down, which makes the result negative.
        const bool alt = GetKeyState(VK_MENU) < 0;
        if (alt && !gHook.resetCaption) {
            gHook.resetCaption = true;
            SetCancelCaption(kResetText);
        } else if (!alt && gHook.resetCaption) {
            gHook.resetCaption = false;
            SetCancelCaption(kCancelText);
        }
        const AltResetHook& s = gHook.settings;
        // Rewritten at each watched message, so a later message to another control clears the
        // flag.
        if (s.buttonPress)
            *s.buttonPress = IsDialogButtonMessage(gHook.dialog, s.buttons, message);
        if (s.cancelPress)
            *s.cancelPress = message->hwnd == GetDlgItem(gHook.dialog, IDCANCEL);
    }
    return CallNextHookEx(gHook.hook, code, wParam, lParam);
}

void InstallAltResetHook(const AltResetHook& settings)
{
    if (gHook.hook)
        return;
    gHook.settings = settings;
    gHook.dialog = nullptr;
    gHook.resetCaption = false;
    gHook.hook = SetWindowsHookExW(WH_MSGFILTER, RadioDialogHookProc, nullptr, GetCurrentThreadId());
}

void InstallRadioDialogHook(HINSTANCE instance)
{
    AltResetHook settings;
    settings.instance = instance;
    InstallAltResetHook(settings);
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
