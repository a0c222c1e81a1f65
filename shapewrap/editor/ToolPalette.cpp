/*
 * Draws the tool buttons in a child window, turns clicks on them into commands and shows a tooltip
 * in a separate popup. One Palette record, held in set.slot, carries the button table, its layout,
 * the press being tracked and the tooltip state. Mouse and timer messages pass through
 * PaletteMessage, which feeds the tooltip and calls ExecuteCommand when a press is released over
 * the button it began on. The tool setters change state bits in the table and invalidate that
 * button, and painting picks its image from those bits. Lookups by id find nothing while the
 * palette is hidden.
 */
#include "shapewrap/editor/ToolPalette.h"

#include <string.h>

#include "shapewrap/Module.h"
#include "shapewrap/OffscreenBitmap.h"
#include "shapewrap/Palette.h"
#include "shapewrap/editor/Commands.h"
#include "shapewrap/editor/EditorState.h"
#include "shapewrap/editor/Panel.h"
#include "shapewrap/editor/PaletteLayout.h"
#include "shapewrap/editor/TooltipMachine.h"

namespace {

const char kPaletteClass[] = "TridiToolbarClass";
const char kTipClass[] = "TridiTipClass";
constexpr UINT kTooltipPeriod = 1000;  // ms
constexpr int kTipOffsetY = 14;

struct Palette {
    HWND window = nullptr;
    HWND tip = nullptr;
    // A private copy of kPaletteTable, so changed state bits last only as long as this palette.
    PaletteEntry table[kPaletteEntries];
    PaletteLayout layout;
    // Left presses not yet released. The first takes the capture, and only a release that finds
    // the count at 1 can run a command.
    int32_t pressCount = 0;
    // The button the tracked press began on, or -1 when there is none.
    int32_t pressedIndex = -1;
    TooltipMachine tooltip;
    char tipText[128] = "";
};

struct PaletteSet {
    Palette* slot = nullptr;
    // Only 0 (shown) or -1 (hidden).
    int32_t shown = -1;
    // Holds one counted reference, given back in DestroyToolPalette.
    OffscreenBitmap* caps = nullptr;
};
PaletteSet set;

// Answers the table index, or -1 for id 0, an unknown id or a hidden palette. The setters
// therefore change nothing while the palette is hidden, and the queries answer false.
int32_t FindButton(int32_t id)
{
    if (!set.slot || set.shown < 0 || id == 0)
        return -1;
    for (int32_t i = 0; i < kPaletteEntries; ++i)
        if (set.slot->table[i].kind == kPaletteTool && set.slot->table[i].commandId == id)
            return i;
    return -1;
}

void InvalidateButton(Palette& p, int32_t index)
{
    const IntRect& r = p.layout.buttons[index];
    RECT rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    InvalidateRect(p.window, &rect, FALSE);
}

void HideTip(Palette& p)
{
    if (p.tip)
        ShowWindow(p.tip, SW_HIDE);
}

// Measures the text in the same font TipProc draws with. The extra 8 by 4 pixels match its text
// offset of 4 and 2, so a 60 by 13 text gets a 68 by 17 window.
void ShowTip(Palette& p, int32_t index, POINT point)
{
    if (!p.tip || index < 0)
        return;
    // Cuts longer messages to 127 characters plus the terminator.
    lstrcpynA(p.tipText, LoadMessage(p.table[index].tooltipId), sizeof p.tipText);
    HDC dc = GetDC(p.tip);
    HGDIOBJ previous = SelectObject(dc, UiResources().smallFont ? (HGDIOBJ)UiResources().smallFont
                                                                 : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, p.tipText, lstrlenA(p.tipText), &size);
    SelectObject(dc, previous);
    ReleaseDC(p.tip, dc);
    RECT window;
    GetWindowRect(p.window, &window);
    // The palette has no border, so its window corner is also its client origin and the client
    // point can be added directly.
    SetWindowPos(p.tip, HWND_TOP, window.left + point.x, window.top + point.y + kTipOffsetY, size.cx + 8,
                 size.cy + 4, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Needed when the new text has the same size as the old one, since the resize alone would not
    // repaint it.
    InvalidateRect(p.tip, nullptr, TRUE);
}

// Messages that are not button presses or releases count as moves. The hide is carried out before
// the show, so one step that asks for both ends with the new tip visible.
void TooltipLogic(Palette& p, UINT message, POINT point)
{
    TooltipEvent event = kTipMove;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        event = kTipButtonDown;
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        event = kTipButtonUp;
        break;
    }
    const int32_t button = HitTestPalette(p.table, kPaletteEntries, p.layout, point.x, point.y);
    const TooltipAction action = p.tooltip.Step(event, TooltipClock(GetTickCount()), button);
    if (action.hide)
        HideTip(p);
    if (action.show >= 0)
        ShowTip(p, action.show, point);
}

void ResetTip(Palette& p)
{
    if (p.tooltip.Reset().hide)
        HideTip(p);
}

void FillHost(HDC dc, const RECT& r, int colour)
{
    HBRUSH brush = CreateSolidBrush(HostColour(colour));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void FrameHost(HDC dc, const RECT& r, int colour)
{
    HBRUSH brush = CreateSolidBrush(HostColour(colour));
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

// The press being tracked is drawn pressed exactly while the pointer is over it.
bool pressedShown = false;

void PaintPalette(Palette& p)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(p.window, &ps);
    for (int32_t g = 0; g < p.layout.groupCount; ++g) {
        const IntRect& r = p.layout.groups[g];
        RECT outer = {r.x, r.y, r.x + r.width, r.y + r.height};
        FrameHost(dc, outer, 2);
        // The frame has drawn all four sides in one colour; the right and bottom sides are then
        // painted over, so this order has to stay.
        FillHost(dc, {outer.right - 1, outer.top, outer.right, outer.bottom}, 8);
        FillHost(dc, {outer.left, outer.bottom - 1, outer.right, outer.bottom}, 8);
        RECT inner = {outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
        FrameHost(dc, inner, 11);
        const int middle = (inner.left + inner.right) / 2;
        FillHost(dc, {middle, inner.top, middle + 1, inner.bottom}, 11);
        // A line every 21 pixels parts the rows. The bound keeps one from being drawn over the
        // bottom frame line.
        for (int y = inner.top + 21; y < inner.bottom - 1; y += 21)
            FillHost(dc, {inner.left, y, inner.right, y + 1}, 11);
    }
    const OffscreenBitmap* caps = set.caps;
    if (caps && caps->pixels) {
        // With DIB_PAL_COLORS the colour table holds 16-bit indices into the selected palette, not
        // colours. The table maps each index to itself, so pixel values are palette entries and
        // DisplayPalette has to be selected before drawing.
        struct {
            BITMAPINFOHEADER header;
            WORD indices[256];
        } info = {};
        info.header.biSize = sizeof info.header;
        // The full row length in bytes serves as the width: at 8 bits a pixel this makes the
        // source stride equal the bitmap's, padding included.
        info.header.biWidth = caps->rowBytes;
        info.header.biHeight = -caps->height;
        info.header.biPlanes = 1;
        info.header.biBitCount = 8;
        info.header.biClrUsed = 256;
        for (int i = 0; i < 256; ++i)
            info.indices[i] = (WORD)i;
        HPALETTE previous = SelectPalette(dc, DisplayPalette(), TRUE);
        RealizePalette(dc);
        for (int32_t i = 0; i < kPaletteEntries; ++i) {
            if (p.table[i].kind != kPaletteTool)
                continue;
            // Works on a copy, so the look of a press in progress never enters the table and
            // IsToolPressed doesn't report it.
            PaletteEntry look = p.table[i];
            if (i == p.pressedIndex && p.pressCount > 0 && pressedShown)
                look.state |= kToolPressed;
            const IntRect source = ButtonImageRect(look);
            const IntRect& r = p.layout.buttons[i];
            // Skips an image whose rows run past the bitmap, which would read beyond its pixels.
            if (source.y + source.height > caps->height)
                continue;
            // The strip of the look's rows alone: a top-down source read
            // from its first row, whatever a driver takes y to count from.
            info.header.biHeight = -source.height;
            // The pointer is already moved to the image's first row, hence the source y of 0. With
            // source.y 40 and 64 bytes a row it starts 2560 bytes in.
            StretchDIBits(dc, r.x, r.y, r.width, r.height, source.x, 0, source.width, source.height,
                          caps->pixels + (size_t)source.y * caps->rowBytes, (const BITMAPINFO*)&info,
                          DIB_PAL_COLORS, SRCCOPY);
        }
        // The device context must not keep DisplayPalette selected when it is handed back.
        SelectPalette(dc, previous, TRUE);
    }
    EndPaint(p.window, &ps);
}

LRESULT PaletteMessage(Palette& p, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Signed, because captured moves left of or above the palette have negative coordinates.
    const POINT point = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // When the active field doesn't validate, the press is dropped before it is counted or
        // takes the capture, so its release runs nothing.
        if (!ValidateAndRelease())
            return 0;
        TooltipLogic(p, message, point);
        if (p.pressCount == 0)
            SetCapture(p.window);
        ++p.pressCount;
        const int32_t hit = HitTestPalette(p.table, kPaletteEntries, p.layout, point.x, point.y);
        // A disabled or already pressed button starts no tracking, though the press still counts
        // and holds the capture.
        if (hit >= 0 && (p.table[hit].state & kToolEnabled) && !(p.table[hit].state & kToolPressed)) {
            p.pressedIndex = hit;
            pressedShown = true;
            InvalidateButton(p, hit);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        TooltipLogic(p, message, point);
        if (p.pressCount > 0 && p.pressedIndex >= 0) {
            // Sliding off the button draws it unpressed and sliding back draws it pressed again.
            // Only a change of that state repaints.
            const bool over = HitTestPalette(p.table, kPaletteEntries, p.layout, point.x, point.y) == p.pressedIndex;
            if (over != pressedShown) {
                pressedShown = over;
                InvalidateButton(p, p.pressedIndex);
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        TooltipLogic(p, message, point);
        // Needs the capture still held, so a press whose capture another window took runs no
        // command.
        if (GetCapture() == p.window && p.pressCount == 1) {
            ReleaseCapture();
            const int32_t hit = HitTestPalette(p.table, kPaletteEntries, p.layout, point.x, point.y);
            const int32_t pressed = p.pressedIndex;
            // Cleared before the command runs, so a repaint during it shows the button in its
            // table state.
            p.pressedIndex = -1;
            if (pressed >= 0)
                InvalidateButton(p, pressed);
            // Releasing elsewhere cancels the click. The field is validated again here, and a
            // failure also drops the command.
            if (pressed >= 0 && hit == pressed && ValidateAndRelease())
                ExecuteCommand(p.table[pressed].commandId, 0);
        }
        if (p.pressCount > 0)
            --p.pressCount;
        return 0;
    }
    case WM_COMMAND:
        ExecuteCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kTooltipTimer) {
            // A timer message carries no position, so the last message's screen point is used.
            // Passing it on as a move lets the tooltip advance while the mouse rests.
            POINT at = Ed().lastMessagePoint;
            ScreenToClient(p.window, &at);
            TooltipLogic(p, WM_MOUSEMOVE, at);
        }
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
        TooltipLogic(p, message, point);
        return 0;
    case WM_PAINT:
        PaintPalette(p);
        return 0;
    }
    return DefWindowProcA(p.window, message, wParam, lParam);
}

LRESULT CALLBACK PaletteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        // While CreateWindowExA is still running, the slot's window is null, so the creation
        // messages go to the default processing.
        if (set.slot && set.slot->window == window)
            return PaletteMessage(*set.slot, message, wParam, lParam);
    } catch (const ErrData& error) {
        EndEditorOnError(error.code);
    } catch (...) {
        EndEditorOnError(kErrOutOfMemory);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK TipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        if (message == WM_PAINT && set.slot) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT r;
            GetClientRect(window, &r);
            FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
            HGDIOBJ previous = SelectObject(dc, UiResources().smallFont ? (HGDIOBJ)UiResources().smallFont
                                                                         : GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
            // Reads the text ShowTip left in the record, so that has to be set before the tip is
            // invalidated.
            TextOutA(dc, 4, 2, set.slot->tipText, lstrlenA(set.slot->tipText));
            SelectObject(dc, previous);
            EndPaint(window, &ps);
            return 0;
        }
        // A click on the tip must not take activation from the editor.
        if (message == WM_MOUSEACTIVATE)
            return MA_NOACTIVATE;
    } catch (const ErrData& error) {
        EndEditorOnError(error.code);
    } catch (...) {
        EndEditorOnError(kErrOutOfMemory);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void RegisterToolPaletteClasses()
{
    WNDCLASSA c = {};
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = &PaletteProc;
    c.hInstance = (HINSTANCE)ModuleInstance();
    c.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    // Windows expects a system colour index plus one when it stands in for a brush.
    c.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    c.lpszClassName = kPaletteClass;
    RegisterClassA(&c);
    WNDCLASSA t = {};
    t.lpfnWndProc = &TipProc;
    t.hInstance = (HINSTANCE)ModuleInstance();
    t.hbrBackground = (HBRUSH)(COLOR_INFOBK + 1);
    t.lpszClassName = kTipClass;
    RegisterClassA(&t);
    set.shown = -1;
}

void UnregisterToolPaletteClasses()
{
    UnregisterClassA(kTipClass, (HINSTANCE)ModuleInstance());
    UnregisterClassA(kPaletteClass, (HINSTANCE)ModuleInstance());
}

// Replaces an existing palette. Throws when either window can't be created.
void CreateToolPalette(HWND mainWindow)
{
    DestroyToolPalette();
    set.caps = new OffscreenBitmap();
    set.caps->AddReference();
    // A failed load doesn't stop creation: PaintPalette draws the group frames and leaves out the
    // images when there are no pixels.
    if (LoadBitmapResource(*set.caps, "TOOLCAPS", "BMP") != 0)
        set.caps->Reset();
    Palette* p = new Palette();
    // Stored before anything can throw below, so DestroyToolPalette can still free a half-built
    // palette.
    set.slot = p;
    memcpy(p->table, kPaletteTable, sizeof p->table);
    // Has to come before the window, whose height is taken from the layout.
    LayOutPalette(p->table, kPaletteEntries, p->layout);
    const IntRect at = LayoutRect(kLayoutPalette);
    p->window = CreateWindowExA(0, kPaletteClass, "", WS_CHILD, at.x, at.y, kPaletteWidth, p->layout.height,
                                mainWindow, nullptr, (HINSTANCE)ModuleInstance(), nullptr);
    if (!p->window)
        throw ErrData(kErrOutOfMemory);
    p->tip = CreateWindowExA(0, kTipClass, "", WS_POPUP, 0, 0, 0, 0, p->window, nullptr,
                             (HINSTANCE)ModuleInstance(), nullptr);
    if (!p->tip)
        throw ErrData(kErrOutOfMemory);
    // Drives the tooltip once a second even when no mouse message arrives.
    SetTimer(p->window, kTooltipTimer, kTooltipPeriod, nullptr);
    ShowPalette(0);
}

void DestroyToolPalette()
{
    if (Palette* p = set.slot) {
        if (p->window && IsWindow(p->window)) {
            KillTimer(p->window, kTooltipTimer);
            // The tip is a popup, not a child, so destroying the palette window would not take it
            // along.
            if (p->tip && IsWindow(p->tip))
                DestroyWindow(p->tip);
            // The slot is still set here, so messages sent during destruction find a live record;
            // it is cleared and freed only afterwards.
            DestroyWindow(p->window);
        }
        set.slot = nullptr;
        delete p;
    }
    if (set.caps) {
        set.caps->Release();
        set.caps = nullptr;
    }
    set.shown = -1;
}

void UpdateToolPalette(uint32_t) {}

// Any value but -1 counts as 0, so 3 shows the palette and -1 hides it. Asking for the present
// state does nothing.
void ShowPalette(int32_t slot)
{
    if (slot != -1)
        slot = 0;
    if (slot == set.shown || !set.slot)
        return;
    if (set.shown >= 0) {
        ShowWindow(set.slot->window, SW_HIDE);
        // Hiding the palette doesn't hide the tip, which is a window of its own.
        ResetTip(*set.slot);
    }
    set.shown = slot;
    if (slot >= 0)
        ShowWindow(set.slot->window, SW_SHOWNA);
}

void SetToolEnabled(int32_t id, bool on)
{
    const int32_t i = FindButton(id);
    if (i < 0)
        return;
    PaletteEntry& e = set.slot->table[i];
    // An unchanged state returns early and saves a repaint.
    if (((e.state & kToolEnabled) != 0) == on)
        return;
    e.state = on ? (e.state | kToolEnabled) : (e.state & ~uint32_t(kToolEnabled));
    InvalidateButton(*set.slot, i);
}

void SetToolPressed(int32_t id, bool on)
{
    const int32_t i = FindButton(id);
    if (i < 0)
        return;
    PaletteEntry& e = set.slot->table[i];
    if (((e.state & kToolPressed) != 0) == on)
        return;
    e.state = on ? (e.state | kToolPressed) : (e.state & ~uint32_t(kToolPressed));
    InvalidateButton(*set.slot, i);
    // Unlike enabling, a changed pressed state also takes the tip down and restarts its tracking.
    ResetTip(*set.slot);
}

bool IsToolEnabled(int32_t id)
{
    const int32_t i = FindButton(id);
    return i >= 0 && (set.slot->table[i].state & kToolEnabled);
}

bool IsToolPressed(int32_t id)
{
    const int32_t i = FindButton(id);
    return i >= 0 && (set.slot->table[i].state & kToolPressed);
}

HWND ToolPaletteWindow() { return set.slot ? set.slot->window : nullptr; }
HWND TooltipWindow() { return set.slot ? set.slot->tip : nullptr; }
const char* TooltipText() { return set.slot ? set.slot->tipText : ""; }

// Answers in the palette's client coordinates. When the id isn't found, rect is left as it was.
bool ToolButtonRect(int32_t id, RECT& rect)
{
    const int32_t i = FindButton(id);
    if (i < 0)
        return false;
    const IntRect& r = set.slot->layout.buttons[i];
    rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    return true;
}
