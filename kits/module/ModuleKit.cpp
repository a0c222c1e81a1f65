/*
 * Holds a module's instance handle, system flags, background brush and hook flag in one shared
 * record, and shows its about and warning boxes. PluginDllEntry fills the handle and the flags,
 * and UpdateBackgroundBrush picks its colour from them, so detection has to come first. The boxes
 * and the hook take their module from ModuleInstance, which looks the handle up when none was
 * kept. InstallDialogHook and RemoveDialogHook bracket a dialog run.
 */
#include "kits/module/ModuleKit.h"

#include "hostapi/SupportLibraryUI.h"
#include "kits/radio/RadioHook.h"
#include "kits/shell/Ctl3d.h"

namespace {

constexpr int32 kAboutDialog = 16000;
constexpr int16 kWarningTitle = 2;

// Module-wide: the module's dialogs are modal, one at a time.
struct ModuleKitState {
    HINSTANCE instance = nullptr;
    bool win32s = false, newShell = false, noCtl3d = false;
    HBRUSH background = nullptr;
    bool hookInstalled = false;
} gKit;

}  // namespace

BOOL PluginDllEntry(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        gKit.instance = instance;
    DetectWindowsVersion();
    return 1;
}

HINSTANCE ModuleInstance()
{
    if (!gKit.instance) {
        HMODULE module = nullptr;
        // An address inside this code names the module that linked this copy, not the host
        // program. The reference count stays as it was, so no FreeLibrary is owed.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)&ModuleInstance, &module);
        gKit.instance = module;
    }
    return gKit.instance;
}

void DetectWindowsVersion()
{
    const WindowsKind kind = DetectWindowsKind();
    gKit.win32s = kind.win32s;
    gKit.newShell = kind.newShell;
    gKit.noCtl3d = kind.noCtl3d;
}

bool ModuleWin32s() { return gKit.win32s; }
bool ModuleNewShell() { return gKit.newShell; }
bool ModuleNoCtl3d() { return gKit.noCtl3d; }

void UpdateBackgroundBrush(Boolean release)
{
    // Deleting first keeps repeated calls from leaking brushes; a handle taken earlier from
    // BackgroundBrush is dead afterwards.
    if (gKit.background)
        DeleteObject(gKit.background);
    gKit.background = nullptr;
    if (!release)
        gKit.background = CreateSolidBrush(GetSysColor(gKit.newShell ? COLOR_BTNFACE : COLOR_WINDOW));
}

HBRUSH BackgroundBrush() { return gKit.background; }

void PaintOpaqueBackground(HWND window, HDC dc, int colourIndex)
{
    RECT client;
    GetClientRect(window, &client);
    SetBkColor(dc, GetSysColor(colourIndex));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &client, "", 0, nullptr);
}

INT_PTR ShowAboutBox(const AboutBoxRecord* about)
{
    HWND owner = (about && about->windowInfo) ? (HWND)about->windowInfo->hostWindow : nullptr;
    return DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(kAboutDialog), owner, AboutDlgProc, 0);
}

void ShowWarningById(int16 id)
{
    wchar_t text[256], title[128];
    // A missing string gives 0; the emptied buffer still lets the box appear.
    if (LoadStringW(ModuleInstance(), id, text, 256) <= 0)
        text[0] = 0;
    if (LoadStringW(ModuleInstance(), kWarningTitle, title, 128) <= 0)
        title[0] = 0;
    MessageBoxW(GetActiveWindow(), text, title, MB_ICONWARNING);
}

void InstallDialogHook(HWND dialog)
{
    if (!gKit.hookInstalled) {
        InstallRadioDialogHook(ModuleInstance());
        gKit.hookInstalled = true;
    }
    // Runs even when the hook is already in place, so a second call only changes the dialog.
    SetRadioHookDialog(dialog);
}

void RemoveDialogHook()
{
    if (!gKit.hookInstalled)
        return;
    SetRadioHookDialog(nullptr);
    RemoveRadioDialogHook();
    gKit.hookInstalled = false;
}

bool DialogHookInstalled() { return gKit.hookInstalled; }
