/*
 * Runs a small popup that sets the current camera's field of view or dolly value by mouse or arrow
 * keys. One static record holds the window, the track arithmetic, the value at opening and the
 * drag flags. PopupSliderFilter handles the input while the popup is shown: it turns a message
 * into a position or a step, writes the result to the camera and reads it back before repainting.
 * The window procedure itself only paints and refuses activation. CreatePopupSlider has to run
 * before OpenPopupSlider, which does nothing without a window.
 */
#include "shapewrap/editor/PopupSlider.h"

#include "shapewrap/Module.h"
#include "shapewrap/Palette.h"
#include "shapewrap/core/Camera.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/editor/EditorState.h"
#include "shapewrap/editor/Panel.h"
#include "shapewrap/editor/SliderTrack.h"

namespace {

const char kSliderClass[] = "TridiPSlideClass";
constexpr double kPi = 3.14159265358979323846;

struct SliderState {
    HWND window = nullptr;
    SliderTrack track;
    // Kept in the camera's own unit, unlike track.shown, so Revert can hand it back without
    // conversion.
    double openingValue = 0;   // radians for the field of view
    // engaged: the pointer has reached the track band since opening. dragByMove: the button was
    // already down at that moment, so its release closes the popup. dragging: moves with the
    // button down set the value.
    bool shown = false, engaged = false, dragging = false, dragByMove = false;
};
SliderState slider;

double CameraRaw(int which)
{
    Camera* camera = CurrentCamera();
    if (!camera)
        return 0;
    return which == kSliderFov ? camera->GetFov() : camera->DollyValue();
}

double CameraShown(int which)
{
    const double raw = CameraRaw(which);
    return which == kSliderFov ? raw * 180 / kPi : raw;
}

// Takes the shown unit: 90 degrees reaches SetFov as 90 * pi / 180, about 1.5708. The camera may
// keep another value, so callers read CameraShown again afterwards.
void SetShownOnCamera(double shown)
{
    Camera* camera = CurrentCamera();
    if (!camera)
        return;
    if (slider.track.field == kSliderFov)
        camera->SetFov(shown * kPi / 180);
    else
        camera->Dolly(shown);
    RefreshField(slider.track.field, true);
}

// UpdateWindow paints at once instead of waiting for an empty queue, so the thumb keeps up with a
// drag. No erase is needed because Paint fills the whole slider.
void Repaint()
{
    if (slider.window) {
        InvalidateRect(slider.window, nullptr, FALSE);
        UpdateWindow(slider.window);
    }
}

void SetFromX(int32_t x)
{
    const double shown = slider.track.SetFromX(x);
    SetShownOnCamera(shown);
    // Stores what the camera accepted, not what was asked for, so the next one-pixel step starts
    // from the real value.
    slider.track.shown = CameraShown(slider.track.field);
    Repaint();
}

// Puts back the value read at opening. The popup stays open and the drag flags are untouched, so a
// drag can go on after it.
void Revert()
{
    Camera* camera = CurrentCamera();
    if (camera) {
        if (slider.track.field == kSliderFov)
            camera->SetFov(slider.openingValue);
        else
            camera->Dolly(slider.openingValue);
        RefreshField(slider.track.field, true);
    }
    slider.track.shown = CameraShown(slider.track.field);
    Repaint();
}

void Paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r = {0, 0, kSliderWidth, kSliderHeight};
    HBRUSH face = CreateSolidBrush(HostColour(1));
    FillRect(dc, &r, face);
    DeleteObject(face);
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    HBRUSH groove = CreateSolidBrush(HostColour(11));
    RECT g = {7, 7, 7 + 102, 7 + 2};
    FillRect(dc, &g, groove);
    DeleteObject(groove);
    // The thumb: an upward marker 11 by 6.
    const int x = SliderThumbX(slider.track.field, slider.track.shown), y = 9;
    HBRUSH thumb = CreateSolidBrush(HostColour(8));
    for (int row = 0; row < 6; ++row) {
        // Row 0 is one pixel at x + 5 and each row adds one on both sides, so row 5 spans x to x +
        // 10, 11 pixels.
        const int half = row < 5 ? row : 5;
        RECT line = {x + 5 - half, y + row, x + 6 + half, y + row + 1};
        FillRect(dc, &line, thumb);
    }
    DeleteObject(thumb);
    EndPaint(window, &ps);
}

// No exception may pass back into Windows, so errors end the editor here and the message falls to
// the default processing.
LRESULT CALLBACK SliderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        switch (message) {
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_PAINT:
            Paint(window);
            return 0;
        }
    } catch (const ErrData& error) {
        EndEditorOnError(error.code);
    } catch (...) {
        EndEditorOnError(kErrOutOfMemory);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The signed casts matter: with the mouse captured, a pointer left of or above the window gives
// negative coordinates. Points from another window go through screen coordinates.
POINT ToSlider(const MSG& m)
{
    POINT p = {(short)LOWORD(m.lParam), (short)HIWORD(m.lParam)};
    if (m.hwnd != slider.window) {
        ClientToScreen(m.hwnd, &p);
        ScreenToClient(slider.window, &p);
    }
    return p;
}

bool AltHeld() { return (GetKeyState(VK_MENU) & 0x8000) != 0 || Ed().altDown; }

}  // namespace

void RegisterPopupSliderClass()
{
    WNDCLASSA c = {};
    c.lpfnWndProc = &SliderProc;
    c.hInstance = (HINSTANCE)ModuleInstance();
    c.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    c.lpszClassName = kSliderClass;
    RegisterClassA(&c);
}

void UnregisterPopupSliderClass() { UnregisterClassA(kSliderClass, (HINSTANCE)ModuleInstance()); }

// Creates the window hidden. The record is overwritten first, so an earlier window must already
// have been destroyed.
void CreatePopupSlider(HWND mainWindow)
{
    slider = SliderState();
    slider.window = CreateWindowExA(0, kSliderClass, "", WS_POPUP, 0, 0, kSliderWidth, kSliderHeight, mainWindow,
                                    nullptr, (HINSTANCE)ModuleInstance(), nullptr);
    if (!slider.window)
        throw ErrData(kErrOutOfMemory);
}

void DestroyPopupSlider()
{
    // The main window owns the popup and takes it down with itself, so the handle may be dead by
    // now.
    if (slider.window && IsWindow(slider.window))
        DestroyWindow(slider.window);
    slider = SliderState();
}

bool PopupSliderShown() { return slider.shown; }
HWND PopupSliderWindow() { return slider.window; }

void OpenPopupSlider(int which)
{
    if (!slider.window)
        return;
    slider.track.lastTrack = 0;
    slider.track.field = which;
    const IntRect edit = LayoutRect(which == kSliderFov ? kLayoutFovEdit : kLayoutDollyEdit);
    const IntRect button = LayoutRect(which == kSliderFov ? kLayoutFovPopup : kLayoutDollyPopup);
    // The popup hangs from the lower of the two bottoms, overlapping it by 2 pixels, with its
    // right edge on the picture's right edge.
    const int32_t anchorBottom = edit.y + edit.height > button.y + button.height ? edit.y + edit.height
                                                                                  : button.y + button.height;
    slider.openingValue = CameraRaw(which);
    slider.track.shown = CameraShown(which);
    const IntRect picture = LayoutRect(kLayoutPicture);
    POINT at = {picture.x + picture.width - kSliderWidth, anchorBottom - 2};
    ClientToScreen(Ed().mainWindow, &at);
    SetWindowPos(slider.window, HWND_TOP, at.x, at.y, kSliderWidth, kSliderHeight, SWP_NOACTIVATE);
    SetFocus(Ed().mainWindow);
    slider.engaged = slider.dragging = slider.dragByMove = false;
    slider.shown = true;
    // With the capture, moves outside the popup still arrive, including those of the press that
    // opened it.
    SetCapture(slider.window);
    ShowWindow(slider.window, SW_SHOWNA);
    Repaint();
}

bool ClosePopupSlider()
{
    if (!slider.shown)
        return false;
    PanelPopupClosed(slider.track.field);
    ShowWindow(slider.window, SW_HIDE);
    slider.shown = false;
    // Another window may have taken the capture meanwhile; it is left alone then.
    if (GetCapture() == slider.window)
        ReleaseCapture();
    return true;
}

// Returns true when the message has been dealt with here. While the popup is hidden every message
// passes untouched.
bool PopupSliderFilter(const MSG& m)
{
    if (!slider.shown)
        return false;
    switch (m.message) {
    case WM_KEYDOWN:
        switch (m.wParam) {
        case VK_RETURN:
            ClosePopupSlider();
            return true;
        case VK_ESCAPE:
            Revert();
            ClosePopupSlider();
            return true;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN: {
            // From 45, Up gives 46 and Shift+Up gives 55; Down and Left subtract.
            const double step = (GetKeyState(VK_SHIFT) & 0x8000) ? 10 : 1;
            const bool up = m.wParam == VK_UP || m.wParam == VK_RIGHT;
            SetShownOnCamera(slider.track.shown + (up ? step : -step));
            slider.track.shown = CameraShown(slider.track.field);
            Repaint();
            return true;
        }
        }
        return false;
    case WM_MOUSEMOVE: {
        const POINT p = ToSlider(m);
        const bool button = (m.wParam & MK_LBUTTON) != 0;
        if (!slider.engaged && InTrackBand(p.x, p.y)) {
            slider.engaged = true;
            slider.dragByMove = button;
        }
        if (!button)
            return false;
        // The first move inside the band only starts the drag; the value changes from the next
        // move on.
        if (!slider.dragging) {
            if (InTrackBand(p.x, p.y))
                slider.dragging = true;
        } else if (InTrackingRect(p.x, p.y, AltHeld())) {
            SetFromX(p.x);
        } else {
            // Outside the tracking rectangle the opening value returns, but dragging stays set, so
            // coming back resumes the drag.
            Revert();
        }
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetCapture(m.hwnd);
        POINT screen = m.pt;
        const int buttonId = slider.track.field == kSliderFov ? kFovPopupId : kDollyPopupId;
        HWND under = WindowFromPoint(screen);
        // A press on the button that belongs to this popup closes it and is swallowed, so the same
        // press can't open it again. The parent is compared because control ids are unique only
        // within one parent.
        if (under && GetDlgCtrlID(under) == buttonId && GetParent(under) == Ed().mainWindow) {
            ClosePopupSlider();
            return true;
        }
        const POINT p = ToSlider(m);
        if (p.x < 0 || p.y < 0 || p.x >= kSliderWidth || p.y >= kSliderHeight) {
            // Left to the slider's default processing: no other effect.
            ClosePopupSlider();
            return m.hwnd != slider.window;
        }
        // A press inside moves the value to the pointer at once and starts a drag. dragByMove
        // stays false, so the release leaves the popup open.
        SetFromX(p.x);
        slider.dragging = true;
        return true;
    }
    case WM_LBUTTONUP: {
        ReleaseCapture();
        if (!slider.dragging)
            return false;
        slider.dragging = false;
        // One unbroken press from outside onto the track ends here: the release closes the popup,
        // keeping the value only inside the tracking rectangle.
        if (slider.dragByMove) {
            const POINT p = ToSlider(m);
            if (!InTrackingRect(p.x, p.y, AltHeld()))
                Revert();
            ClosePopupSlider();
        }
        return true;
    }
    }
    return false;
}
