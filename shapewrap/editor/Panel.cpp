/*
 * Drives the controls beside the views: the buttons and two number fields, one for the camera's
 * field of view and one for its dolly. PanelMessage carries edits into the current camera, and
 * UpdatePanel carries camera changes back during idle passes, while PanelKeyFilter sees keys
 * before dispatch. They share one panel record whose active field has to pass Validate before
 * another field, a popup or a release goes ahead. CreatePanel comes first; until then the key
 * filter and UpdatePanel do nothing.
 */
#include "shapewrap/editor/Panel.h"

#include <stdio.h>
#include <string.h>

#include "shapewrap/Module.h"
#include "shapewrap/Palette.h"
#include "shapewrap/core/Camera.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/editor/Commands.h"
#include "shapewrap/editor/EditorState.h"
#include "shapewrap/editor/PopupSlider.h"
#include "shapewrap/editor/SliderTrack.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kNoField = -1;
enum PanelString {
    kOkText = 633, kCancelText = 635, kOptionsText = 632, kFovLabelText = 634, kDollyLabelText = 643,
    kCameraGroupText = 508, kResetText = 540, kFovNotNumber = 656, kDollyNotNumber = 657,
    kFovOutOfRange = 651, kDollyOutOfRange = 652,
};
constexpr uint32_t kUpdatePanelBits = 8 | 16384, kUpdateLoopPass = 512;
constexpr int kMaxFieldText = 128;

struct PanelState {
    HWND ok = nullptr, cancel = nullptr, options = nullptr;
    HWND edit[2] = {nullptr, nullptr}, label[2] = {nullptr, nullptr}, popup[2] = {nullptr, nullptr};
    HWND group = nullptr, picture = nullptr, border = nullptr;
    int active = kNoField;
    bool popupOpen[2] = {false, false};
    bool altShown = false;
    bool refreshing = false;   // our own text changes are no edits
};
PanelState panel;

bool ManipulateMode()
{
    Camera* camera = CurrentCamera();
    return camera && camera->kind == kManipulateCamera;
}

double CameraValue(int which)
{
    Camera* camera = CurrentCamera();
    if (!camera)
        return 0;
    return which == kSliderFov ? camera->GetFov() * 180 / kPi : camera->DollyValue();
}

void SetCameraValue(int which, double value)
{
    Camera* camera = CurrentCamera();
    if (!camera)
        return;
    if (which == kSliderFov)
        camera->SetFov(value * kPi / 180);
    else
        camera->Dolly(value);
}

HWND Child(HWND parent, const char* cls, int id, int textId, DWORD style, DWORD exStyle, const IntRect& r,
           HFONT font)
{
    const char* text = textId ? LoadMessage(textId) : "";
    HWND w = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.x, r.y, r.width, r.height,
                             parent, (HMENU)(INT_PTR)id, (HINSTANCE)ModuleInstance(), nullptr);
    if (!w)
        throw ErrData(kErrOutOfMemory);
    if (font)
        SendMessageA(w, WM_SETFONT, (WPARAM)font, FALSE);
    return w;
}

// SetFocus raises EN_SETFOCUS before it returns, so this also runs FieldFocused and may change the
// active field. Selecting the text lets the next key replace it.
void FocusField(int which)
{
    HWND edit = panel.edit[which];
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
}

// With no active field there is nothing to check. A bad value brings a warning, keeps the focus in
// the field and returns false even when the value was corrected, so the user sees the new number
// before going on. Empty text parses as 0: the dolly accepts it, the field of view becomes 1.
bool Validate()
{
    if (panel.active == kNoField)
        return true;
    const int which = panel.active;
    char text[kMaxFieldText + 1];
    GetWindowTextA(panel.edit[which], text, sizeof text);
    int64_t value = 0;
    if (!ParseFieldNumber(text, value)) {
        ShowWarning(MB_ICONERROR, which == kSliderFov ? kFovNotNumber : kDollyNotNumber);
        FocusField(which);
        return false;
    }
    if (which == kSliderFov) {
        if (value >= 1 && value <= 130)
            return true;
        // 0 becomes 1 and 200 becomes 130; the refresh is forced because RefreshField otherwise
        // skips the active field.
        SetCameraValue(which, value < 1 ? 1 : 130);
        RefreshField(which, true);
        ShowWarning(MB_ICONERROR, kFovOutOfRange);
    } else {
        if (value >= 0 && value <= 99)
            return true;
        // Passed on unclamped; the refresh shows what the camera made of it.
        SetCameraValue(which, (double)value);
        RefreshField(which, true);
        ShowWarning(MB_ICONERROR, kDollyOutOfRange);
    }
    FocusField(which);
    return false;
}

// Follows the typing without warnings: an unfinished or out-of-range field of view leaves the
// camera alone until Validate judges it, while in manipulate mode any dolly number is passed on.
void EditChanged(int which)
{
    if (panel.refreshing)
        return;
    char text[kMaxFieldText + 1];
    GetWindowTextA(panel.edit[which], text, sizeof text);
    int64_t value = 0;
    if (which == kSliderFov) {
        if (text[0] && ParseFieldNumber(text, value) && value >= 1 && value <= 130)
            SetCameraValue(which, (double)value);
        return;
    }
    if (!ManipulateMode())
        return;
    // Keeps the camera's value where the parser would read empty text as 0.
    if (!text[0])
        SetCameraValue(which, CameraValue(which));
    else if (ParseFieldNumber(text, value))
        SetCameraValue(which, (double)value);
}

// If the old field is invalid, Validate sends the focus back to it; the nested call then returns
// at the first test, as that field is still active.
void FieldFocused(int which)
{
    if (panel.active == which)
        return;
    if (Validate())
        panel.active = which;
}

void DrawFace(const DRAWITEMSTRUCT& item, bool pressed, bool disabled)
{
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    HBRUSH face = CreateSolidBrush(HostColour(pressed ? 10 : 1));
    FillRect(dc, &r, face);
    DeleteObject(face);
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // A small downward arrow in the middle.
    HBRUSH arrow = CreateSolidBrush(HostColour(disabled ? 11 : 8));
    const int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 - 1 + (pressed ? 1 : 0);
    // Rows of 5, 3 and 1 pixels.
    for (int row = 0; row < 3; ++row) {
        RECT line = {cx - 2 + row, cy + row, cx + 3 - row, cy + row + 1};
        FillRect(dc, &line, arrow);
    }
    DeleteObject(arrow);
}

void DrawItem(const DRAWITEMSTRUCT& item)
{
    switch (item.CtlID) {
    case kFovPopupId:
        DrawFace(item, panel.popupOpen[kSliderFov], false);
        break;
    case kDollyPopupId:
        DrawFace(item, panel.popupOpen[kSliderDolly], !ManipulateMode());
        break;
    case kPictureId:
        if (HBITMAP picture = UiResources().picture) {
            HDC source = CreateCompatibleDC(item.hDC);
            HGDIOBJ previous = SelectObject(source, picture);
            const IntRect r = LayoutRect(kLayoutPicture);
            BitBlt(item.hDC, 0, 0, r.width, r.height, source, 0, 0, SRCCOPY);
            SelectObject(source, previous);
            DeleteDC(source);
        }
        break;
    }
}

void OpenPopup(int which)
{
    if (!Validate())
        return;
    // Painted at once so that the button looks pressed before the slider opens; PanelPopupClosed
    // clears the flag.
    panel.popupOpen[which] = true;
    InvalidateRect(panel.popup[which], nullptr, FALSE);
    UpdateWindow(panel.popup[which]);
    OpenPopupSlider(which);
}

// The focus order of Tab; the dolly only in manipulate mode.
void MoveFocus(bool backward)
{
    HWND order[5] = {panel.ok, panel.cancel, panel.options, panel.edit[0], panel.edit[1]};
    // The dolly stands last, so a count of 4 leaves it out.
    const int count = ManipulateMode() ? 5 : 4;
    HWND focus = GetFocus();
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (order[i] == focus)
            at = i;
    // Adding count - 1 steps back without going negative: from OK with 4 stops, (0 + 3) % 4 is the
    // field of view. Focus anywhere else starts at OK.
    int next = at < 0 ? 0 : backward ? (at + count - 1) % count : (at + 1) % count;
    if (next >= 3) {
        FocusField(next - 3);
        return;
    }
    SetFocus(order[next]);
}

}  // namespace

// Takes an optional minus and digits, no blanks or plus sign. Empty text or a lone minus gives 0
// and true, so a caller that must tell empty from 0 tests the text itself. value stays untouched
// on failure.
bool ParseFieldNumber(const char* text, int64_t& value)
{
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Past 2^40 every field is out of range; stop growing there.
    constexpr int64_t kSaturated = int64_t(1) << 40;
    int64_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Later digits are still checked but no longer added, so the largest result stays under 10
        // * 2^40 + 10 and cannot overflow.
        if (v < kSaturated)
            v = v * 10 + (*p - '0');
    }
    value = negative ? -v : v;
    return true;
}

void CreatePanel(HWND window)
{
    panel = PanelState();
    const HFONT large = UiResources().largeFont, small = UiResources().smallFont;
    IntRect views = LayoutRect(kLayoutViews);
    // Two pixels outside the views on each side: 68, 10, 293, 293 gives 66, 8, 297, 297.
    panel.border = Child(window, "STATIC", 0, 0, SS_SUNKEN | SS_BLACKFRAME, 0,
                         {views.x - 2, views.y - 2, views.width + 4, views.height + 4}, nullptr);
    panel.ok = Child(window, "BUTTON", 1, kOkText, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, LayoutRect(kLayoutOk), large);
    panel.cancel = Child(window, "BUTTON", 2, kCancelText, BS_PUSHBUTTON | WS_TABSTOP, 0, LayoutRect(kLayoutCancel), large);
    panel.options = Child(window, "BUTTON", kOptionsId, kOptionsText, BS_PUSHBUTTON | WS_TABSTOP, 0,
                          LayoutRect(kLayoutOptions), large);
    panel.edit[0] = Child(window, "EDIT", kFovEditId, 0, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, LayoutRect(kLayoutFovEdit), small);
    panel.label[0] = Child(window, "STATIC", 0, kFovLabelText, SS_RIGHT, 0, LayoutRect(kLayoutFovLabel), small);
    panel.edit[1] = Child(window, "EDIT", kDollyEditId, 0, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, LayoutRect(kLayoutDollyEdit), small);
    panel.label[1] = Child(window, "STATIC", 0, kDollyLabelText, SS_RIGHT, 0, LayoutRect(kLayoutDollyLabel), small);
    panel.group = Child(window, "BUTTON", 0, kCameraGroupText, BS_GROUPBOX, 0, LayoutRect(kLayoutCameraGroup), small);
    panel.popup[0] = Child(window, "STATIC", kFovPopupId, 0, SS_NOTIFY | SS_OWNERDRAW, 0, LayoutRect(kLayoutFovPopup), nullptr);
    panel.popup[1] = Child(window, "STATIC", kDollyPopupId, 0, SS_NOTIFY | SS_OWNERDRAW, 0, LayoutRect(kLayoutDollyPopup), nullptr);
    panel.picture = Child(window, "STATIC", kPictureId, 0, SS_NOTIFY | SS_OWNERDRAW, 0, LayoutRect(kLayoutPicture), nullptr);
    for (HWND edit : panel.edit)
        SendMessageA(edit, EM_LIMITTEXT, kMaxFieldText, 0);
}

// True means claimed. A field's notifications are claimed whatever their code, or MainMessage
// would run the control id as a command.
bool PanelMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DRAWITEM:
        DrawItem(*(const DRAWITEMSTRUCT*)lParam);
        return true;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == kFovEditId || id == kDollyEditId) {
            const int which = id == kFovEditId ? kSliderFov : kSliderDolly;
            if (code == EN_CHANGE)
                EditChanged(which);
            else if (code == EN_SETFOCUS && (which == kSliderFov || ManipulateMode()))
                FieldFocused(which);
            return true;
        }
        if ((id == kFovPopupId || id == kDollyPopupId) && code == 0) {
            const int which = id == kFovPopupId ? kSliderFov : kSliderDolly;
            if (which == kSliderFov || ManipulateMode())
                OpenPopup(which);
            return true;
        }
        return false;
    }
    }
    return false;
}

// Called from RunLoop before translation; true swallows the message. With a field active,
// characters go to it; with none, they are shortcuts. Keys are let through if the mouse button was
// down at the last snapshot.
bool PanelKeyFilter(const MSG& m)
{
    if (Ed().buttonDown || !panel.ok)
        return false;
    const bool popup = PopupSliderShown();
    switch (m.message) {
    case WM_CHAR: {
        const int ch = (int)m.wParam;
        if (ch == '\t') {
            if (popup)
                return false;
            MoveFocus((GetKeyState(VK_SHIFT) & 0x8000) != 0);
            return true;
        }
        if (panel.active == kNoField) {
            if (popup)
                return false;
            if (ch == '\r') {
                HWND focus = GetFocus();
                // Enter acts for the focused button, and for OK when the focus is elsewhere.
                RunShortcut(ch, focus == panel.cancel ? 2 : focus == panel.options ? kOptionsId : 1);
                return true;
            }
            return RunShortcut(ch, 0);
        }
        if (ch == 27) {
            ExecuteCommand(kCancelCommand, 0);
            return true;
        }
        if (ch == '\r') {
            ExecuteCommand(kOkCommand, 0);
            return true;
        }
        HWND edit = panel.edit[panel.active];
        if (m.hwnd == edit)
            return false;
        // Typing reaches the active field even when another window has the focus.
        SendMessageA(edit, WM_CHAR, m.wParam, m.lParam);
        return true;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if ((m.wParam == VK_UP || m.wParam == VK_DOWN) && panel.active != kNoField) {
            const int which = panel.active;
            // Steps the camera rather than the text, then rewrites and selects the field from it.
            SetCameraValue(which, CameraValue(which) + (m.wParam == VK_UP ? 1 : -1));
            RefreshField(which, true);
            FocusField(which);
            return true;
        }
        // Delete produces no WM_CHAR, so it is mapped here to the shortcut of character 8,
        // backspace.
        if (m.message == WM_KEYDOWN && m.wParam == VK_DELETE && panel.active == kNoField && !popup)
            return RunShortcut(8, 0);
        return false;
    case WM_SYSCHAR: {
        const int ch = (int)m.wParam;
        if (ch == 'f' || ch == 'F') {
            FocusField(kSliderFov);
            return true;
        }
        if (ch == 'd' || ch == 'D') {
            // Swallowed outside manipulate mode too, so Alt+D does not go on to the default menu
            // handling.
            if (ManipulateMode())
                FocusField(kSliderDolly);
            return true;
        }
        return false;
    }
    }
    return false;
}

bool ValidateAndRelease()
{
    // An invalid field keeps the focus and stays active, but the slider closes either way.
    const bool valid = Validate();
    ClosePopupSlider();
    if (valid) {
        SetFocus(Ed().mainWindow);
        panel.active = kNoField;
    }
    return valid;
}

bool ValidateAfterClosingPopup()
{
    ClosePopupSlider();
    return ValidateAndRelease();
}

void PanelPopupClosed(int which)
{
    if (which < 0 || which > 1)
        return;
    panel.popupOpen[which] = false;
    if (panel.popup[which])
        InvalidateRect(panel.popup[which], nullptr, FALSE);
}

void RefreshField(int32_t which, bool force)
{
    HWND edit = panel.edit[which];
    // The active field is left alone so that an idle refresh does not overwrite what is being
    // typed.
    if (!edit || (panel.active == which && !force))
        return;
    char text[32] = "";
    if (which == kSliderFov || ManipulateMode())
        snprintf(text, sizeof text, "%.0f", CameraValue(which));
    char present[kMaxFieldText + 1];
    GetWindowTextA(edit, present, sizeof present);
    // Unchanged text is not set again, which would move the caret; the flag is needed because
    // SetWindowTextA raises EN_CHANGE before it returns.
    if (strcmp(present, text) != 0) {
        panel.refreshing = true;
        SetWindowTextA(edit, text);
        panel.refreshing = false;
    }
}

void UpdatePanel(uint32_t bits)
{
    if (!panel.ok)
        return;
    if (bits & kUpdatePanelBits) {
        const BOOL on = ManipulateMode();
        EnableWindow(panel.edit[1], on);
        EnableWindow(panel.label[1], on);
        EnableWindow(panel.popup[1], on);
        InvalidateRect(panel.popup[1], nullptr, FALSE);
        RefreshField(kSliderFov, false);
        RefreshField(kSliderDolly, false);
    }
    // Alt turns Cancel's caption into the reset text. altShown keeps the caption from being set
    // again on passes where Alt has not changed.
    if ((bits & kUpdateLoopPass) && Ed().altDown != panel.altShown) {
        panel.altShown = Ed().altDown;
        SetWindowTextA(panel.cancel, LoadMessage(panel.altShown ? kResetText : kCancelText));
        InvalidateRect(panel.cancel, nullptr, FALSE);
    }
}

int ActivePanelField() { return panel.active; }
