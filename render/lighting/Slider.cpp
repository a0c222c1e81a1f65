// The lighting dialog's slider control: a label, a track with a centre tick,
// texts over its ends, a triangular thumb and the value as a number. The
// record lives in the window's user data; the dialog hears a change as a
// command with the control's id and notification 0.
#include "render/lighting/LightingDialog.h"

#include <stdio.h>
#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "render/lighting/LightGeometry.h"

// Draws a slider and turns mouse presses on it into values. InitSlider has to run once per window
// before the control is of use, since it allocates the record the rest works from; until then
// SliderProc paints nothing and ignores presses. A press that hits goes from SliderProc to
// TrackSlider, which runs its own message loop until the drag ends, and each accepted pointer
// position passes through MoveThumbTo, which updates the value and redraws thumb and number
// directly. The parent is told once afterwards and can fetch the result with GetSliderValue.
// WM_DESTROY frees the record.
const char kSliderClass[] = "LW_slider_control_window";

namespace {

constexpr int kTextBytes = 32;
constexpr DWORD kClickMs = 100;   // a release sooner than this after the press only sets the value

// Size, label and font are taken once by InitSlider, and SliderProc does not follow a resize. The
// font is borrowed: destroying the control frees the record but not the font.
struct SliderControl {
    HWND window;
    char label[kTextBytes];
    char leftText[kTextBytes];
    char rightText[kTextBytes];
    int16 minimum;
    int16 maximum;
    int16 value;
    int16 width, height;
    int16 labelWidth;
    int32 enabled;
    int32 percent;
    HFONT font;
};
// The sum holds with 4-byte handles: 4 for the window, 96 of text, 12 for six int16 fields, then
// 12 for enabled, percent and font.
static_assert(sizeof(SliderControl) == 124, "SliderControl is 124 bytes");

SliderControl* RecordOf(HWND window)
{
    return reinterpret_cast<SliderControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// lstrcpynA copies at most 31 characters and always terminates; a null text leaves the field
// empty.
void CopyText(char* dest, const char* text)
{
    dest[0] = '\0';
    if (text != nullptr)
        lstrcpynA(dest, text, kTextBytes);
}

SliderGeometry Geometry(const SliderControl& s)
{
    return MeasureSlider(s.width, s.height, s.labelWidth);
}

// The caller owns the pen and deletes it once it is no longer selected into a DC.
HPEN MakePen(const SliderControl& s)
{
    return CreatePen(PS_SOLID, 1, s.enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
}

// Draws in whatever pen it is given, so that EraseThumb can remove exactly the same pixels. LineTo
// leaves out its end point, but the last line ends on the apex, which the first has already drawn.
void DrawThumb(HDC dc, const SliderControl& s, HPEN pen)
{
    const SliderGeometry g = Geometry(s);
    const int x = SliderThumbX(g, s.value, s.minimum, s.maximum), y = g.trackY + 1;
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x, y, nullptr);
    LineTo(dc, x + 4, y + 4);
    LineTo(dc, x - 4, y + 4);
    LineTo(dc, x, y);
    SelectObject(dc, old);
}

// Works from the current value, so it has to run before the value changes; otherwise the old
// triangle stays on screen.
void EraseThumb(HDC dc, const SliderControl& s)
{
    HPEN face = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
    DrawThumb(dc, s, face);
    DeleteObject(face);
}

HFONT FontOf(const SliderControl& s)
{
    return s.font != nullptr ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void DrawNumber(HDC dc, const SliderControl& s)
{
    const SliderGeometry g = Geometry(s);
    const int c = (g.trackLeft + g.trackRight) / 2;
    char text[16];
    snprintf(text, sizeof text, "%d", SliderNumber(s.value, s.maximum, s.percent != 0));
    HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, s.enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
    // The opaque box wipes the previous number, so a shorter one leaves no digits behind. Its
    // bottom edge is exclusive, which spares the centre tick in row trackY - 1.
    RECT box = {c - 16, 0, c + 16, g.trackY - 1};
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    ExtTextOutA(dc, c, 0, ETO_OPAQUE | ETO_CLIPPED, &box, text, (UINT)strlen(text), nullptr);
    SelectObject(dc, oldFont);
}

void PaintSlider(HDC dc, const SliderControl& s)
{
    const SliderGeometry g = Geometry(s);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    HBRUSH faceBrush = CreateSolidBrush(face);
    // Starts 4 pixels left of the track because the thumb's base reaches that far to either side
    // of its apex.
    RECT lower = {g.trackLeft - 4, g.trackY + 1, s.width, s.height};
    FillRect(dc, &lower, faceBrush);
    DeleteObject(faceBrush);

    HPEN pen = MakePen(s);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    const int c = (g.trackLeft + g.trackRight) / 2;
    MoveToEx(dc, g.trackLeft, g.trackY - 1, nullptr);
    LineTo(dc, g.trackLeft, g.trackY);
    LineTo(dc, g.trackRight, g.trackY);
    // With the end point left out, this draws trackY and trackY - 1, so the right end tick is as
    // high as the left one.
    LineTo(dc, g.trackRight, g.trackY - 2);
    MoveToEx(dc, c, g.trackY - 1, nullptr);
    LineTo(dc, c, g.trackY);
    SelectObject(dc, oldPen);

    HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, face);
    SetTextColor(dc, s.enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    TextOutA(dc, 0, 5, s.label, (int)strlen(s.label));
    TextOutA(dc, g.trackLeft, 0, s.leftText, (int)strlen(s.leftText));
    SetTextAlign(dc, TA_RIGHT | TA_TOP);
    TextOutA(dc, g.trackRight, 0, s.rightText, (int)strlen(s.rightText));
    SelectObject(dc, oldFont);

    DrawThumb(dc, s, pen);
    DeleteObject(pen);
    DrawNumber(dc, s);
}

void SetFromX(SliderControl& s, int x)
{
    s.value = (int16)SliderValueAt(Geometry(s), x, s.minimum, s.maximum);
}

// Order matters: erase at the old value, set the new one, then draw thumb and number from it.
void MoveThumbTo(HDC dc, SliderControl& s, int x)
{
    EraseThumb(dc, s);
    SetFromX(s, x);
    HPEN pen = MakePen(s);
    DrawThumb(dc, s, pen);
    DeleteObject(pen);
    DrawNumber(dc, s);
}

// Follows the pointer until the left button is released. A release within
// 100 ms of the press (by the messages' own times) leaves the value the
// press set; later, every move and the release itself place the thumb.
void TrackSlider(HWND window, SliderControl& s, int x, LONG pressTime)
{
    // With the capture, moves and the release still arrive when the pointer leaves the control.
    SetCapture(window);
    HDC dc = GetDC(window);
    MoveThumbTo(dc, s, x);
    bool pendingMove = false;
    int pendingX = x;
    for (;;) {
        MSG msg;
        if (!PeekMessageA(&msg, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
            if (GetCapture() != window)
                break;   // the capture went elsewhere: no release will come
            // Waits 100 ms at most, so a lost capture is noticed even when no further mouse input
            // comes.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_MOUSE);
            continue;
        }
        if (msg.message != WM_MOUSEMOVE && msg.message != WM_LBUTTONUP)
            continue;
        // Unsigned subtraction survives the wrap of the tick count: a press at 0xFFFFFFF0 and a
        // message at 0x10 are 32 ms apart.
        const bool early = (DWORD)(msg.time - pressTime) < kClickMs;
        // The cast keeps the sign: left of the window, 0xFFF6 means -10, not 65526.
        const int mx = (int16)LOWORD(msg.lParam);
        if (msg.message == WM_LBUTTONUP && early)
            break;
        // Early moves are only remembered, the latest replacing the one before. With a press at
        // 1000 and a move at 1050, a release at 1080 drops the move, while one at 1120 places it
        // and then the release's own position.
        if (early) {
            pendingMove = true;
            pendingX = mx;
            continue;
        }
        if (pendingMove) {
            MoveThumbTo(dc, s, pendingX);
            pendingMove = false;
        }
        MoveThumbTo(dc, s, mx);
        if (msg.message == WM_LBUTTONUP)
            break;
    }
    ReleaseDC(window, dc);
    if (GetCapture() == window)
        ReleaseCapture();
}

}  // namespace

// A second call on the same window reuses its record and refreshes every field. The range and
// value are narrowed to 16 bits, so they must fit. False means a null window or no memory.
bool InitSlider(HWND window, const char* leftText, const char* rightText, int minimum, int maximum, int value,
                int labelWidth, HFONT font, bool percent)
{
    if (window == nullptr)
        return false;
    SliderControl* s = RecordOf(window);
    if (s == nullptr) {
        s = reinterpret_cast<SliderControl*>(NewPtrClear(sizeof(SliderControl)));
        if (s == nullptr)
            return false;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    }
    s->window = window;
    GetWindowTextA(window, s->label, kTextBytes);
    CopyText(s->leftText, leftText);
    CopyText(s->rightText, rightText);
    s->minimum = (int16)minimum;
    s->maximum = (int16)maximum;
    s->value = (int16)value;
    s->labelWidth = (int16)labelWidth;
    s->font = font;
    s->percent = percent ? 1 : 0;
    s->enabled = IsWindowEnabled(window) ? 1 : 0;
    RECT client;
    GetClientRect(window, &client);
    s->width = (int16)client.right;
    s->height = (int16)client.bottom;
    HDC dc = GetDC(window);
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    // Fills the whole client area, since PaintSlider clears only the part below the track.
    FillRect(dc, &client, face);
    DeleteObject(face);
    ReleaseDC(window, dc);
    return true;
}

int GetSliderValue(HWND dialog, int id)
{
    SliderControl* s = RecordOf(GetDlgItem(dialog, id));
    return s != nullptr ? s->value : 0;
}

// Stores the value without clamping or repainting it; the caller sees to both.
void SetSliderValue(HWND dialog, int id, int value)
{
    if (SliderControl* s = RecordOf(GetDlgItem(dialog, id)))
        s->value = (int16)value;
}

LRESULT CALLBACK SliderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SliderControl* s = RecordOf(window);
    switch (message) {
    case WM_DESTROY:
        if (s != nullptr) {
            // Detached before it is freed, so messages that arrive after WM_DESTROY find no
            // record.
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            DisposePtr(reinterpret_cast<Ptr>(s));
        }
        return 0;
    case WM_ENABLE:
        if (s != nullptr) {
            s->enabled = wParam != 0;
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        // BeginPaint and EndPaint run even without a record; otherwise the area stays invalid and
        // WM_PAINT keeps coming.
        if (s != nullptr)
            PaintSlider(dc, *s);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        if (s == nullptr || !IsWindowEnabled(window))
            return 0;
        const int x = (int16)LOWORD(lParam), y = (int16)HIWORD(lParam);
        if (!SliderPressHits(Geometry(*s), x, y))
            break;
        // Returns only when the drag is over. GetMessageTime gives the press's time on the same
        // clock as the msg.time values it is compared with.
        TrackSlider(window, *s, x, GetMessageTime());
        SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), 0), (LPARAM)window);
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
