/*
 * Connects the commands to the editor's real windows by implementing CommandHost on top of the
 * view, palette, panel and settings functions. The options dialog edits a RenderOptions owned by
 * its caller, and SetOptions later stores the result in the settings and copies part of it to the
 * core. The host object must be installed before commands can reach the windows, and is unplugged
 * again before it is destroyed.
 */
#include "shapewrap/editor/EditorHost.h"

#include <windows.h>

#include <string>
#include <vector>

#include "shapewrap/Module.h"
#include "shapewrap/Settings.h"
#include "shapewrap/core/CoreContext.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/editor/Commands.h"
#include "shapewrap/editor/EditorState.h"
#include "shapewrap/editor/MainWindow.h"
#include "shapewrap/editor/Panel.h"
#include "shapewrap/editor/ToolPalette.h"
#include "shapewrap/editor/Views.h"

namespace {

enum OptionsControl { kFidelityCombo = 1012, kAntiAliasCombo = 1015, kBackgroundCheck = 1031 };

// Passed through the dialog's LPARAM. It lives on the stack of RunOptionsDialog, which is enough
// because the dialog is modal.
struct OptionsRun {
    RenderOptions* options;
};

// Fills a combo from one message holding names separated by semicolons. An item's index is the
// option's value, so the order of the names matters.
void FillCombo(HWND dialog, int id, int namesId, int selected)
{
    HWND combo = GetDlgItem(dialog, id);
    std::vector<std::string> names;
    Tokenize(LoadMessage(namesId), ";", names);
    for (const std::string& name : names)
        SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)name.c_str());
    SendMessageA(combo, CB_SETCURSEL, selected, 0);
    // The drop-down shows every item.
    RECT r;
    GetWindowRect(combo, &r);
    // GetWindowRect answers in screen coordinates, while MoveWindow expects the dialog's client
    // coordinates.
    POINT corner = {r.left, r.top};
    ScreenToClient(dialog, &corner);
    const int item = (int)SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0);
    const int field = (int)SendMessageA(combo, CB_GETITEMHEIGHT, (WPARAM)-1, 0);
    // A drop-down combo's height includes its open list. With a field of 16, items of 13 and 4
    // names this gives 16 + 8 + 13 * 5 = 89.
    MoveWindow(combo, corner.x, corner.y, r.right - r.left, field + 8 + item * (int)(names.size() + 1), FALSE);
}

INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // C++ exceptions must not leave a window procedure, so both handlers close the dialog as
    // cancelled and end the editor with an error code.
    try {
        switch (message) {
        case WM_INITDIALOG: {
            // Kept in the dialog's own slot, because later messages do not carry this pointer.
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            RenderOptions& options = *((OptionsRun*)lParam)->options;
            RECT r;
            GetWindowRect(dialog, &r);
            const int width = r.right - r.left, height = r.bottom - r.top;
            // Centres on the primary screen: 1920 wide with a dialog of 400 gives a left edge of
            // 760.
            SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                         (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            FillCombo(dialog, kAntiAliasCombo, kAntiAliasNamesId, options.antiAlias);
            FillCombo(dialog, kFidelityCombo, kFidelityNamesId, options.fidelity);
            CheckDlgButton(dialog, kBackgroundCheck, options.background ? BST_CHECKED : BST_UNCHECKED);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                // The caller's options are written only here, so cancelling leaves them as they
                // were.
                RenderOptions& options = *((OptionsRun*)GetWindowLongPtrA(dialog, DWLP_USER))->options;
                options.antiAlias = (int32_t)SendDlgItemMessageA(dialog, kAntiAliasCombo, CB_GETCURSEL, 0, 0);
                options.fidelity = (int32_t)SendDlgItemMessageA(dialog, kFidelityCombo, CB_GETCURSEL, 0, 0);
                options.background = IsDlgButtonChecked(dialog, kBackgroundCheck) == BST_CHECKED;
                EndDialog(dialog, 1);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            break;
        }
    } catch (const ErrData& error) {
        EndDialog(dialog, 0);
        EndEditorOnError(error.code);
    } catch (...) {
        EndDialog(dialog, 0);
        EndEditorOnError(kErrOutOfMemory);
    }
    return FALSE;
}

// The leading :: calls the global function of the same name; without it these methods would call
// themselves.
class WindowsCommandHost : public CommandHost {
public:
    KeySnapshot Keys() override
    {
        // Returns the flags stored in the editor state rather than polling the keyboard, in the
        // field order of KeySnapshot.
        const EditorState& s = Ed();
        return {s.altDown, s.ctrlDown, s.spaceDown, s.tabDown, s.buttonDown};
    }
    void SetToolEnabled(int32_t id, bool on) override { ::SetToolEnabled(id, on); }
    void SetToolPressed(int32_t id, bool on) override { ::SetToolPressed(id, on); }
    bool IsToolEnabled(int32_t id) override { return ::IsToolEnabled(id); }
    IntRect ScreenRectToPixels(Camera& camera, const ViewRect& rect) override
    {
        // A camera without a window falls back to the base conversion; ScreenToPixel does the same
        // when the view cannot answer.
        return camera.viewWindow ? ViewScreenRectToPixels(camera, rect) : CommandHost::ScreenRectToPixels(camera, rect);
    }
    void ScreenToPixel(Camera& camera, const Vec3& point, int32_t& x, int32_t& y) override
    {
        if (!ViewScreenToPixel(camera, point, x, y))
            CommandHost::ScreenToPixel(camera, point, x, y);
    }
    void CenterOn(Camera& camera, const Vec3& point) override { ViewCenterOn(camera, point); }
    void ScrollByDrag(Camera& camera, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) override
    {
        ViewScrollByDrag(camera, fromX, fromY, toX, toY);
    }
    void RunIdlePass(bool viewsOnly) override { ::RunIdlePass(viewsOnly); }
    bool ValidatePanel() override { return ValidateAfterClosingPopup(); }
    void EndEditor(int16_t result) override { ::EndEditor(result); }
    bool RunOptionsDialog(RenderOptions& options) override
    {
        OptionsRun run{&options};
        // Only OK ends with 1, so a dialog that could not be created counts as cancelled too.
        return DialogBoxParamA((HINSTANCE)ModuleInstance(), MAKEINTRESOURCEA(kOptionsDialogId), Ed().mainWindow,
                               &OptionsDialogProc, (LPARAM)&run) == 1;
    }
    RenderOptions Options() override
    {
        const GlobalSettings& s = Settings();
        // Filled by position: fidelity, antiAlias, background, as RenderOptions declares them.
        return {s.RenderCurveFidelity, s.AntiAliasAmount, s.BackgroudVisible};
    }
    void SetOptions(const RenderOptions& value) override
    {
        SetRenderCurveFidelity(&LoadMessage, value.fidelity);
        SetAntiAliasAmount(&LoadMessage, value.antiAlias);
        SetBackgroudVisible(value.background);
        // The core tessellates and draws from its own copy: keep it the same,
        // so the render uses what the run writes back.
        CoreSettings& core = CoreConfig();
        // Copied from the settings after the setters ran, not from value, so the core gets what
        // was really stored.
        core.RenderCurveFidelity = Settings().RenderCurveFidelity;
        core.BackgroudVisible = Settings().BackgroudVisible;
    }
};

// Owned here: created by InstallCommandHost and deleted by RemoveCommandHost.
WindowsCommandHost* host = nullptr;

}  // namespace

void InstallCommandHost()
{
    // A repeated call plugs in the existing object again instead of making a second one.
    if (!host)
        host = new WindowsCommandHost();
    SetCommandHost(host);
}

void RemoveCommandHost()
{
    // Unplugged first, so that Host() falls back to the base host and never returns the deleted
    // object.
    SetCommandHost(nullptr);
    delete host;
    host = nullptr;
}
