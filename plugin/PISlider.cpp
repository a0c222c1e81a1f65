// The "slider" control: a horizontal track with a thumb, driven by mouse and
// keys, reporting to its parent through a registered message.
//
// Input: a click beside the thumb steps a page towards the click (code
// sliderStepDone); pressing on the thumb drags it with the mouse captured
// (sliderMoving while it moves, sliderTrackDone on release or lost capture);
// Left/Down and Right/Up step by 1, PageDown/PageUp by a page (a tenth of the
// range, at least 1), Home/End go to the ends (sliderStepDone each). A test
// driver may post WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP and WM_KEYDOWN
// to the control and pump messages. Companion sliders bound the positions
// reached by these user moves; SetSliderPos is bounded by the range only.
#include <windows.h>
#include <math.h>
#include "hostapi/SupportLibraryUI.h"

namespace {

const char sliderClass[] = "slider";
constexpr int thumbWidth = 11;
constexpr int trackHeight = 4;
// 0 until RegisterSlider has run; Notify stays silent until then.
UINT sliderMessage = 0;

// Allocated in WM_NCCREATE, freed in WM_NCDESTROY and reached through the window's extra bytes.
// Code that changes the range or position keeps min <= pos <= max.
struct Slider {
    int32 min, max, pos;
    int32 flags;
    HWND lower, upper;               // companions
    SliderDrawProc drawProc;
    bool drawFirst;
    // Shifts only the painted thumb, downwards when positive; hit testing looks at x alone.
    int32 thumbOffset;
    bool dragging;
    int dragGrip;                    // pointer x minus thumb centre at the press
};

LRESULT CALLBACK SliderWndProc(HWND, UINT, WPARAM, LPARAM);

Slider* StateOf(HWND window)
{
    // The extra bytes hold a Slider only in windows of this class, so the procedure is compared
    // before they are read. A handle that no longer names a window yields null too.
    if (!window || !IsWindow(window) || (WNDPROC)GetClassLongPtrA(window, GCLP_WNDPROC) != SliderWndProc)
        return nullptr;
    return (Slider*)GetWindowLongPtrA(window, 0);
}

struct Geometry {
    RECT client;
    int left, right;                 // thumb centre range
    int middle;                      // track centre line
};

Geometry GeometryOf(HWND window)
{
    Geometry g;
    GetClientRect(window, &g.client);
    // A client 212 pixels wide gives centres from 6 to 206, so the range is 200 pixels.
    g.left = thumbWidth / 2 + 1;
    g.right = g.client.right - thumbWidth / 2 - 1;
    // A window too narrow for the thumb collapses the range to one point, which PositionAt must
    // not divide by.
    if (g.right < g.left)
        g.right = g.left;
    g.middle = g.client.bottom / 2;
    return g;
}

bool LogScale(const Slider* s) { return (s->flags & sliderLogScale) != 0; }

// Fraction 0..1 of the track for a position, and back.
double FractionOf(const Slider* s, int32 pos)
{
    const double range = (double)s->max - s->min;
    if (range <= 0)
        return 0;
    const double offset = (double)pos - s->min;
    // log1p gives 0 at offset 0 and keeps the lowest position finite. With a range of 99, offset 9
    // lands at log 10 / log 100 = 0.5.
    return LogScale(s) ? log1p(offset) / log1p(range) : offset / range;
}

int32 PositionOf(const Slider* s, double fraction)
{
    if (fraction <= 0)
        return s->min;
    if (fraction >= 1)
        return s->max;
    const double range = (double)s->max - s->min;
    // Inverts FractionOf: with a range of 99, fraction 0.5 gives offset 50 after rounding on a
    // linear scale and 9 on a log one.
    const double offset = LogScale(s) ? expm1(fraction * log1p(range)) : fraction * range;
    return s->min + (int32)floor(offset + 0.5);
}

int ThumbCentre(HWND window, const Slider* s)
{
    const Geometry g = GeometryOf(window);
    return g.left + (int)floor(FractionOf(s, s->pos) * (g.right - g.left) + 0.5);
}

int32 PositionAt(HWND window, const Slider* s, int x)
{
    const Geometry g = GeometryOf(window);
    if (g.right <= g.left)
        return s->min;
    return PositionOf(s, (double)(x - g.left) / (g.right - g.left));
}

int32 ClampToRange(const Slider* s, int32 v) { return v < s->min ? s->min : (v > s->max ? s->max : v); }

// The bounds of user moves: the range narrowed by the companions.
int32 ClampForUser(const Slider* s, int32 v)
{
    v = ClampToRange(s, v);
    // Companion positions are read at each move, so they follow the other sliders. The upper bound
    // is applied last and wins if the two conflict; the final clamp is needed because a
    // companion's range may differ from this one's.
    if (const Slider* lower = StateOf(s->lower))
        if (v < lower->pos)
            v = lower->pos;
    if (const Slider* upper = StateOf(s->upper))
        if (v > upper->pos)
            v = upper->pos;
    return ClampToRange(s, v);
}

void Notify(HWND window, const Slider* s, int16 code)
{
    HWND parent = GetParent(window);
    // The parent gets the control ID in wParam, the position in the low word of lParam and the
    // code in the high word. Only 16 bits of the position travel: 70000 arrives as 4464, while
    // GetSliderPos returns it in full.
    if (parent && sliderMessage)
        SendMessageA(parent, sliderMessage, MAKEWPARAM(GetDlgCtrlID(window), 0),
                     MAKELPARAM((WORD)(int16)s->pos, (WORD)code));
}

// Moves the thumb by a user action; true when the position changed.
bool MoveTo(HWND window, Slider* s, int32 v)
{
    v = ClampForUser(s, v);
    // The result lets dragging skip unchanged positions; page and key steps ignore it and notify
    // regardless.
    if (v == s->pos)
        return false;
    s->pos = v;
    InvalidateRect(window, nullptr, FALSE);
    return true;
}

void Paint(HWND window, Slider* s)
{
    PAINTSTRUCT ps;
    HDC target = BeginPaint(window, &ps);
    const Geometry g = GeometryOf(window);
    const int width = g.client.right, height = g.client.bottom;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, width > 0 ? width : 1, height > 0 ? height : 1);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);

    HBRUSH background = (HBRUSH)SendMessageA(GetParent(window), WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)window);
    FillRect(dc, &g.client, background ? background : GetSysColorBrush(COLOR_BTNFACE));

    // Half a thumb wider than the range of centres at each end, so the thumb at either end stays
    // over the track.
    RECT track = {g.left - thumbWidth / 2, g.middle - trackHeight / 2, g.right + thumbWidth / 2 + 1,
                  g.middle + trackHeight / 2};
    // Called here, the custom drawing lies under the track edge and thumb; otherwise it runs after
    // both.
    if (s->drawProc && s->drawFirst)
        s->drawProc(window, dc, &track);
    DrawEdge(dc, &track, EDGE_SUNKEN, BF_RECT);

    if (s->flags & sliderTicks) {
        const int32 range = s->max - s->min;
        const int32 ticks = range > 0 && range <= 20 ? range : 10;
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        const int tickTop = g.middle + thumbWidth / 2 + 3;
        for (int32 i = 0; i <= ticks; ++i) {
            const int x = g.left + (int)((int64_t)(g.right - g.left) * i / ticks);
            MoveToEx(dc, x, tickTop, nullptr);
            LineTo(dc, x, tickTop + 3);
        }
        SelectObject(dc, oldPen);
        DeleteObject(pen);
    }

    const int centre = ThumbCentre(window, s);
    int thumbHeight = height - 6;
    if (thumbHeight > 18)
        thumbHeight = 18;
    if (thumbHeight < 6)
        thumbHeight = 6;
    RECT thumb = {centre - thumbWidth / 2, g.middle - thumbHeight / 2 + s->thumbOffset, centre + thumbWidth / 2 + 1,
                  g.middle - thumbHeight / 2 + s->thumbOffset + thumbHeight};
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    if (!IsWindowEnabled(window)) {
        RECT inner = thumb;
        InflateRect(&inner, -3, -3);
        FillRect(dc, &inner, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    if (s->drawProc && !s->drawFirst)
        s->drawProc(window, dc, &track);
    if (GetFocus() == window) {
        RECT focus = g.client;
        // DrawFocusRect inverts by XOR, so drawing it twice would remove it; the bitmap starts
        // fresh on each paint.
        DrawFocusRect(dc, &focus);
    }

    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EndPaint(window, &ps);
}

int32 PageOf(const Slider* s)
{
    // A range of 5 divides to 0, hence the minimum of 1, without which paging would stand still.
    const int32 page = (s->max - s->min) / 10;
    return page > 0 ? page : 1;
}

void EndDrag(HWND window, Slider* s)
{
    if (!s->dragging)
        return;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; with the flag still
    // set, that would enter EndDrag again and report sliderTrackDone twice.
    s->dragging = false;
    if (GetCapture() == window)
        ReleaseCapture();
    Notify(window, s, sliderTrackDone);
}

LRESULT CALLBACK SliderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages that arrive before WM_NCCREATE or after WM_NCDESTROY, hence the checks
    // below.
    Slider* s = (Slider*)GetWindowLongPtrA(window, 0);
    switch (message) {
    case WM_NCCREATE: {
        s = (Slider*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Slider));
        if (!s)
            return FALSE;
        // Zeroed memory supplies the other defaults: minimum and position 0, linear scale, no
        // companions.
        s->max = 100;
        SetWindowLongPtrA(window, 0, (LONG_PTR)s);
        break;
    }
    case WM_NCDESTROY:
        if (s)
            HeapFree(GetProcessHeap(), 0, s);
        SetWindowLongPtrA(window, 0, 0);
        break;
    case WM_GETDLGCODE:
        // Without this a dialog would take the arrow keys to move the focus.
        return DLGC_WANTARROWS;
    case WM_ERASEBKGND:
        // Paint covers the whole client area, so skipping the erase prevents flicker.
        return 1;
    case WM_PAINT:
        if (s) {
            Paint(window, s);
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SIZE:
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_LBUTTONDOWN:
        if (s) {
            if (GetFocus() != window)
                SetFocus(window);
            const int x = (short)LOWORD(lParam);
            const int centre = ThumbCentre(window, s);
            if (x >= centre - thumbWidth / 2 && x <= centre + thumbWidth / 2) {
                s->dragging = true;
                s->dragGrip = x - centre;
                SetCapture(window);
            } else {
                MoveTo(window, s, x < centre ? s->pos - PageOf(s) : s->pos + PageOf(s));
                Notify(window, s, sliderStepDone);
            }
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (s && s->dragging) {
            // The cast to short keeps x negative when the captured mouse is left of the window.
            // Subtracting the grip keeps the thumb from jumping: pressed at 109 with its centre at
            // 106, the grip is 3, so x 119 aims the centre at 116.
            if (MoveTo(window, s, PositionAt(window, s, (short)LOWORD(lParam) - s->dragGrip)))
                Notify(window, s, sliderMoving);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (s && s->dragging) {
            // No sliderMoving for this last move; EndDrag reports the final position with
            // sliderTrackDone.
            MoveTo(window, s, PositionAt(window, s, (short)LOWORD(lParam) - s->dragGrip));
            EndDrag(window, s);
            return 0;
        }
        break;
    case WM_CAPTURECHANGED:
        if (s && s->dragging && (HWND)lParam != window)
            EndDrag(window, s);
        break;
    case WM_KEYDOWN:
        if (s) {
            int32 target;
            switch (wParam) {
            case VK_LEFT: case VK_DOWN: target = s->pos - 1; break;
            case VK_RIGHT: case VK_UP: target = s->pos + 1; break;
            case VK_NEXT: target = s->pos - PageOf(s); break;
            case VK_PRIOR: target = s->pos + PageOf(s); break;
            case VK_HOME: target = s->min; break;
            case VK_END: target = s->max; break;
            default: return DefWindowProcA(window, message, wParam, lParam);
            }
            if (LogScale(s) && (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN)) {
                // On a log scale a step moves at least to the next shown position.
                const int32 step = target > s->pos ? 1 : -1;
                // Near the maximum many positions can share a pixel, so a step of 1 may snap back
                // to the current one; the loop goes on until the snapped value differs, an end is
                // reached or 4096 steps have passed.
                for (int i = 0; i < 4096 && target > s->min && target < s->max &&
                                SnapToLogPos(window, target) == s->pos; ++i)
                    target += step;
            }
            MoveTo(window, s, target);
            Notify(window, s, sliderStepDone);
            return 0;
        }
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

PLUGIN_API Boolean PIAPI RegisterSlider(HINSTANCE module, UINT* message)
{
    if (!sliderMessage)
        sliderMessage = RegisterWindowMessageA("LumoraSliderMessage");
    if (!sliderMessage)
        return 0;
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = SliderWndProc;
    wc.cbWndExtra = sizeof(Slider*);
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    wc.lpszClassName = sliderClass;
    // An existing class counts as success, so the call may be repeated.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return 0;
    if (message)
        *message = sliderMessage;
    return 1;
}

PLUGIN_API void PIAPI UnRegisterSlider(HINSTANCE module)
{
    // Fails harmlessly while sliders of the module still exist.
    UnregisterClassA(sliderClass, module);
}

PLUGIN_API void PIAPI SetSliderRange(HWND slider, int32 min, int32 max)
{
    Slider* s = StateOf(slider);
    if (!s)
        return;
    // Reversed ends are swapped, then the position is pulled into the new range; the parent is not
    // notified.
    if (min > max) {
        const int32 t = min;
        min = max;
        max = t;
    }
    s->min = min;
    s->max = max;
    s->pos = ClampToRange(s, s->pos);
    InvalidateRect(slider, nullptr, FALSE);
}

PLUGIN_API void PIAPI SetSliderPos(HWND slider, int32 value, Boolean redraw)
{
    Slider* s = StateOf(slider);
    if (!s)
        return;
    // Sends no slider message, so a parent may call this while handling one without a loop. With
    // redraw 0 the old picture stays until the next paint.
    s->pos = ClampToRange(s, value);
    if (redraw) {
        InvalidateRect(slider, nullptr, FALSE);
        UpdateWindow(slider);
    }
}

PLUGIN_API int32 PIAPI GetSliderPos(HWND slider)
{
    Slider* s = StateOf(slider);
    return s ? s->pos : 0;
}

PLUGIN_API void PIAPI SetSliderMin(HWND slider, HWND lowerCompanion)
{
    // Only stored: the current position is not adjusted, and the bound acts from the next user
    // move. The link is one-way, so two sliders that bound each other need both calls,
    // SetSliderMin on one and SetSliderMax on the other.
    if (Slider* s = StateOf(slider))
        s->lower = lowerCompanion;
}

PLUGIN_API void PIAPI SetSliderMax(HWND slider, HWND upperCompanion)
{
    if (Slider* s = StateOf(slider))
        s->upper = upperCompanion;
}

PLUGIN_API void PIAPI SetSliderFlags(HWND slider, int32 on, int32 flags)
{
    Slider* s = StateOf(slider);
    if (!s)
        return;
    // flags is a mask: a nonzero on sets these bits, 0 clears them, and the others keep their
    // state.
    s->flags = on ? (s->flags | flags) : (s->flags & ~flags);
    InvalidateRect(slider, nullptr, FALSE);
}

PLUGIN_API void PIAPI SetSliderProc(HWND slider, SliderDrawProc proc, int32 drawFirst)
{
    Slider* s = StateOf(slider);
    if (!s)
        return;
    s->drawProc = proc;
    s->drawFirst = drawFirst != 0;
    InvalidateRect(slider, nullptr, FALSE);
}

PLUGIN_API void PIAPI SetSliderThumbOff(HWND slider, int32 pixels)
{
    Slider* s = StateOf(slider);
    if (!s)
        return;
    s->thumbOffset = pixels;
    InvalidateRect(slider, nullptr, FALSE);
}

PLUGIN_API int32 PIAPI SnapToLogPos(HWND slider, int32 value)
{
    Slider* s = StateOf(slider);
    if (!s)
        return value;
    value = ClampToRange(s, value);
    if (!LogScale(s))
        return value;
    // The position of the pixel where value's thumb would sit.
    const Geometry g = GeometryOf(slider);
    // Rounds value to a pixel and converts that back, so values sharing a pixel come out equal.
    // The result depends on the current window width.
    const int x = g.left + (int)floor(FractionOf(s, value) * (g.right - g.left) + 0.5);
    return PositionAt(slider, s, x);
}
