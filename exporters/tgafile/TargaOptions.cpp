// The options dialog: three radio buttons for 16, 24 and 32 bits per pixel,
// three-dimensional controls through CTL3D32.DLL before version 4 and the
// button-face background under the version-4 shell.
#include "exporters/tgafile/TargaOptions.h"

#include "hostapi/SupportLibraryUI.h"
#include "kits/shell/Ctl3d.h"
#include "exporters/tgafile/resource.h"

namespace {

// Runs a modal dialog that lets the user pick 16, 24 or 32 bits per pixel and passes the choice
// back through a pointer. RunTargaOptions keeps the starting depth in an OptionsState on its
// stack; TargaProc reaches it through the dialog's user data and changes it on OK alone. The
// system kind and the brush are shared at file level, so DetectWindowsVersion has to run before
// the dialog opens.
WindowsKind gKind;
HBRUSH gBackground = nullptr;

struct OptionsState {
    HINSTANCE instance;
    int16 depth;
};

// Deletes the dialog background brush; unless freeOnly, makes a new one.
void UpdateBackgroundBrush(bool freeOnly)
{
    // Deleting the old brush first keeps at most one alive, and the null stops a later call from
    // deleting it twice.
    if (gBackground) {
        DeleteObject(gBackground);
        gBackground = nullptr;
    }
    if (!freeOnly)
        gBackground = CreateSolidBrush(GetSysColor(gKind.newShell ? COLOR_BTNFACE : COLOR_WINDOW));
}

// Fills the client area with colour: an opaque text-out of nothing over it.
void PaintOpaqueBackground(HWND window, HDC dc, COLORREF colour)
{
    RECT client;
    GetClientRect(window, &client);
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, L"", 0, nullptr);
}

int ButtonOfDepth(int16 depth)
{
    // Depths other than 16 and 24 fall to the last button, so 40 opens on 32.
    return depth == 16 ? IDC_DEPTH_16 : depth == 24 ? IDC_DEPTH_24 : IDC_DEPTH_32;
}

INT_PTR CALLBACK TargaProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    OptionsState* state = (OptionsState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        state = (OptionsState*)lParam;
        if (!gKind.noCtl3d)
            Ctl3dSubclassDialog(dialog);
        CenterWindow(dialog, 259);
        CheckRadioButton(dialog, IDC_DEPTH_16, IDC_DEPTH_32, ButtonOfDepth(state->depth));
        return TRUE;
    case WM_ERASEBKGND:
        if (gKind.newShell) {
            PaintOpaqueBackground(dialog, (HDC)wParam, GetSysColor(COLOR_BTNFACE));
            // A dialog procedure hands back this message's result through DWLP_MSGRESULT; 1 says
            // the background is already erased.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (gKind.newShell && gBackground) {
            SetBkMode((HDC)wParam, TRANSPARENT);
            // Colour messages return the brush directly, not through DWLP_MSGRESULT. It must
            // outlive the dialog, so RunTargaOptions deletes it only after DialogBoxParamW
            // returns.
            return (INT_PTR)gBackground;
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_DEPTH_16:
        case IDC_DEPTH_24:
        case IDC_DEPTH_32:
            CheckRadioButton(dialog, IDC_DEPTH_16, IDC_DEPTH_32, LOWORD(wParam));
            return TRUE;
        case IDOK:
            state->depth = IsDlgButtonChecked(dialog, IDC_DEPTH_16) ? 16 : IsDlgButtonChecked(dialog, IDC_DEPTH_24) ? 24 : 32;
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

void DetectWindowsVersion()
{
    gKind = DetectWindowsKind();
}

bool RunTargaOptions(HINSTANCE instance, HWND owner, int16* depth)
{
    OptionsState state{instance, *depth};
    LoadCtl3d(instance, gKind);
    if (gKind.newShell)
        UpdateBackgroundBrush(false);
    INT_PTR answer = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TARGA_OPTIONS), owner, TargaProc, (LPARAM)&state);
    if (gKind.newShell)
        UpdateBackgroundBrush(true);
    UnloadCtl3d(instance);
    if (answer != IDOK)
        return false;
    *depth = state.depth;
    return true;
}
