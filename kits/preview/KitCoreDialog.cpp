// The dialog half both preview-dialog kits share: the Windows version and
// Ctl3d, the Alt hook that turns Cancel into Reset, the runner of dialog 101
// and the dialog messages treated alike.

#include "kits/about/ModuleAbout.h"
#include "kits/preview/KitCore.h"
#include "kits/radio/RadioHook.h"
#include "kits/shell/Ctl3d.h"
#include "kits/skeleton/TileRequests.h"

namespace {

// The buttons whose press the hook follows under Win32s (the preview's
// interrupt test reads the same list).
const int32 kCoreButtons[] = {IDOK, IDCANCEL, kCoreZoomIn, kCoreZoomOut, 0};

// Cancel, the close box and a host cancel posted by the preview all end up here. What the button
// reads at that moment decides between resetting the fields and ending the dialog with
// userCanceledErr.
void OnCancel(KitCore& core, const CoreDialogCalls& calls, HWND dialog)
{
    // Cleared before the branch because Reset leaves the dialog running, where a press still on
    // record would go on counting as one.
    core.buttonPress = false;
    if (RadioResetCaption()) {
        calls.Reset(dialog);
        return;
    }
    CoreEndDialog(calls, dialog, userCanceledErr);
}

// The messages both kits treat alike whatever the kit: activation,
// background, colours, destruction; true when handled, with the answer.
bool DialogMessage(KitCore& core, HWND dialog, UINT message, WPARAM wParam, INT_PTR* answer)
{
    switch (message) {
    case WM_ACTIVATE:
        // The low word of wParam holds the activation state. Storing the window here keeps the
        // press test and the hook on the dialog now in use.
        if (LOWORD(wParam) != WA_INACTIVE) {
            core.dialog = dialog;
            SetRadioHookDialog(dialog);
        }
        *answer = FALSE;
        return true;
    case WM_ERASEBKGND:
        // Without the brush, FALSE leaves the erasing to Windows.
        if (!core.newShell || !core.background) {
            *answer = FALSE;
            return true;
        }
        {
            RECT client;
            GetClientRect(dialog, &client);
            FillRect((HDC)wParam, &client, core.background);
        }
        // A dialog procedure hands back a message's result through DWLP_MSGRESULT, while its own
        // TRUE only says "handled". The 1 tells Windows that the background is already erased.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        *answer = TRUE;
        return true;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        // The colour messages are an exception to the DWLP_MSGRESULT rule: the brush itself is the
        // return value, so the answer is either the brush or 0 for the default colours.
        if (!core.newShell || !core.background) {
            *answer = FALSE;
            return true;
        }
        SetBkMode((HDC)wParam, TRANSPARENT);
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
        *answer = (INT_PTR)core.background;
        return true;
    case WM_DESTROY:
        if (core.minusFont)
            DeleteObject(core.minusFont);
        // Nulled so that the next dialog's WM_DESTROY cannot delete the same handle again if no
        // new font was made.
        core.minusFont = nullptr;
        *answer = FALSE;
        return true;
    default:
        return false;
    }
}

}  // namespace

HINSTANCE CoreInstance(KitCore& core)
{
    if (!core.instance) {
        HMODULE module = nullptr;
        // The address of this very function finds the module that contains it. The reference count
        // is left unchanged, so no FreeLibrary is owed. If the lookup fails, instance stays null
        // and the next call tries again.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)&CoreInstance, &module);
        core.instance = module;
    }
    return core.instance;
}

void CoreTrackButtonPress(KitCore& core, const MSG* message)
{
    // Each call replaces the flag, so it speaks only for the message tested last.
    core.buttonPress = IsDialogButtonMessage(core.dialog, kCoreButtons, message);
}

// Ctl3d, the "Preview" class, the slider class, the brush and the hook are set up in that order
// and taken down again before returning. The window classes must exist before the dialog is
// created, because its controls are made from them.
int16 CoreRunDialog(KitCore& core, const CoreDialogRun& run)
{
    CoreInstance(core);
    const WindowsKind kind = DetectWindowsKind();
    core.win32s = kind.win32s;
    core.newShell = kind.newShell;
    core.noCtl3d = kind.noCtl3d;
    LoadCtl3d(core.instance, kind);
    WNDCLASSW preview{};
    preview.style = CS_HREDRAW | CS_VREDRAW;
    preview.lpfnWndProc = run.previewProc;
    preview.hInstance = core.instance;
    preview.lpszClassName = L"Preview";
    // Registration also fails when this module already has a class of that name, so the
    // unregistering at the end is what lets a second dialog run.
    if (!RegisterClassW(&preview)) {
        UnloadCtl3d(core.instance);
        return resultAlreadyReported;
    }
    int16 result = noErr;
    if (!run.registerSlider) {
        // Zero makes CoreParamDlgProc skip its slider test altogether.
        core.sliderMessage = 0;
    } else if (!RegisterSlider(core.instance, &core.sliderMessage)) {
        UnRegisterSlider(core.instance);
        // No early return: the nonzero result skips the dialog, and the class and Ctl3d are still
        // released at the bottom.
        result = -1;
    }
    if (result == noErr) {
        if (core.newShell)
            core.background = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        if (run.InstallHook) {
            run.InstallHook(core.instance);
        } else {
            AltResetHook hook;
            hook.instance = core.instance;
            hook.anyDescendant = true;
            // The hook tracks button presses only under Win32s; elsewhere it gets no flag to set.
            hook.buttonPress = core.win32s ? &core.buttonPress : nullptr;
            hook.buttons = kCoreButtons;
            hook.cancelPress = &core.cancelPress;
            InstallAltResetHook(hook);
        }
        SetWatchProperty(run.record, 1);
        HWND owner = run.record && run.record->WindowInfo ? (HWND)run.record->WindowInfo->hostWindow : nullptr;
        core.arrow = LoadCursor(nullptr, IDC_ARROW);
        core.hand = LoadCursorW(core.instance, L"HAND");
        // Returns the code given to EndDialog, which is noErr after OK and userCanceledErr after
        // Cancel, or -1 when the dialog could not be created.
        const INT_PTR answer = DialogBoxParamW(core.instance, MAKEINTRESOURCEW(kCoreParamDialog), owner, run.dialogProc, 0);
        result = (int16)answer;
        SetWatchProperty(run.record, 0);
        // Removal is chosen by RemoveHook alone, not by what was installed, so a kit that supplies
        // InstallHook must supply RemoveHook too.
        if (run.RemoveHook)
            run.RemoveHook();
        else
            RemoveRadioDialogHook();
        if (core.background)
            DeleteObject(core.background);
        // DialogMessage tests this handle before painting with it, so it must not outlive the
        // brush.
        core.background = nullptr;
        core.dialog = core.zoomLabel = nullptr;
        if (run.registerSlider)
            UnRegisterSlider(core.instance);
    }
    UnregisterClassW(L"Preview", core.instance);
    UnloadCtl3d(core.instance);
    return result;
}

void CoreBeginDialog(KitCore& core, HWND dialog)
{
    core.dialog = dialog;
    core.zoomLabel = GetDlgItem(dialog, kCoreZoomLabel);
    // A press left over from the previous dialog must not count in this one.
    core.buttonPress = core.cancelPress = false;
    SetRadioHookDialog(dialog);
    Ctl3dSubclassDialog(dialog);
    CentreDialog(dialog);
}

// Copies the face and character set of the button's current font and changes only size and weight.
// Call it once per dialog: core keeps a single handle, which WM_DESTROY deletes.
void CoreSetMinusFont(KitCore& core, HWND dialog, int32 height, int32 width)
{
    HWND minus = GetDlgItem(dialog, kCoreZoomOut);
    HFONT current = minus ? (HFONT)SendMessageW(minus, WM_GETFONT, 0, 0) : nullptr;
    // Zeroed because a button on the system font answers WM_GETFONT with null. The face name then
    // stays empty and CreateFontW gets no name.
    LOGFONTW face{};
    if (current)
        GetObjectW(current, sizeof face, &face);
    core.minusFont = CreateFontW(height, width, 0, 0, 1000, 0, 0, 0, face.lfCharSet, 0, 0, 0, 0,
                                 face.lfFaceName[0] ? face.lfFaceName : nullptr);
    if (minus && core.minusFont)
        SendMessageW(minus, WM_SETFONT, (WPARAM)core.minusFont, FALSE);
}

void CoreEndDialog(const CoreDialogCalls& calls, HWND dialog, int32 code)
{
    // EndDialog does not destroy the window at once, and Release runs before it, so the controls
    // still exist while the kit lets go of what it holds.
    calls.Release(dialog);
    KillTimer(dialog, kCoreTimerId);
    EndDialog(dialog, code);
}

bool CoreIsField(const int32* fieldIds, int32 id)
{
    if (!fieldIds)
        return false;
    for (const int32* f = fieldIds; *f; ++f)
        if (*f == id)
            return true;
    return false;
}

int32 CoreFieldOfSlider(const int32* fieldIds, int32 (*sliderOf)(int32 fieldId), int32 sliderId)
{
    if (!fieldIds)
        return 0;
    // Zero ends the list and also means "no field" in the answer, so it cannot serve as a field
    // id.
    for (const int32* f = fieldIds; *f; ++f)
        if (sliderOf(*f) == sliderId)
            return *f;
    return 0;
}

INT_PTR CoreParamDlgProc(KitCore& core, const CoreDialogCalls& calls, HWND dialog, UINT message, WPARAM wParam,
                         LPARAM lParam)
{
    // The slider message is a value obtained at run time, so it cannot be a case label and is
    // tested ahead of the switch.
    if (core.sliderMessage && message == core.sliderMessage) {
        const int32 field = calls.FieldOfSlider(LOWORD(wParam));
        if (!field)
            return FALSE;
        calls.SliderMoved(dialog, wParam, lParam, field);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    INT_PTR answer = FALSE;
    if (DialogMessage(core, dialog, message, wParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        return calls.InitDialog(dialog);
    // The empty BeginPaint and EndPaint pair marks the window as painted; otherwise WM_PAINT would
    // keep arriving. Painted runs after the pair, so its drawing is not clipped to the update
    // region.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(dialog, &paint);
        EndPaint(dialog, &paint);
        DoYield(0);
        if (calls.Painted)
            calls.Painted(dialog);
        return TRUE;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam itself, so 0xF063 must still be recognised as
        // SC_CLOSE (0xF060).
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCancel(core, calls, dialog);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        switch (id) {
        case IDOK:
            core.buttonPress = false;
            // AllValid has already told the user what is wrong, so the dialog just stays open.
            if (!calls.AllValid(dialog))
                return TRUE;
            // Stored first, since CoreEndDialog releases what the dialog holds.
            calls.Store();
            CoreEndDialog(calls, dialog, noErr);
            return TRUE;
        case IDCANCEL:
            OnCancel(core, calls, dialog);
            return TRUE;
        case kCoreZoomIn:
        case kCoreZoomOut:
            if (code != BN_CLICKED)
                return FALSE;
            // Only under Win32s do invalid fields block the zoom step; elsewhere it goes ahead
            // unchecked.
            if (!core.win32s || calls.AllValid(dialog)) {
                if (id == kCoreZoomIn)
                    calls.ZoomIn(dialog);
                else
                    calls.ZoomOut(dialog);
            }
            // Cleared even when the step was refused, since the press has been dealt with either
            // way.
            core.buttonPress = false;
            return TRUE;
        default:
            if (calls.IsField(id)) {
                calls.EditNotice(dialog, wParam, lParam, id);
                return TRUE;
            }
            return calls.FilterCommand(dialog, id, code);
        }
    }
    default:
        return FALSE;
    }
}

void CoreShowAboutBox(HINSTANCE instance, int32 aboutId, const AboutBoxRecord* about)
{
    HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(aboutId), owner, ModuleAboutDlgProc, 0);
}
