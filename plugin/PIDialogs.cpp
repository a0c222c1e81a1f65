// Dialog helpers: about box, centring, edit validation, alerts, the proxy
// size of a dialog item and drawing the output buffer through the host.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include "hostapi/SupportLibraryUI.h"

// Gives plug-in dialogs their common window work: placing them, checking and reselecting number
// fields, showing messages, and previewing filter output in a dialog item. The preview has two
// halves: NewCalcProxyRect measures the item, from a hidden copy of the dialog or from the
// template itself, and passes the size to CalcProxyRect, while ShowOutputBuffer later describes
// the filter's output pixels to the host and lets it draw them centred in the item. EditFail is
// the natural follow-up when ValidateDlgLong returns 0, and DoYield keeps messages moving during
// long work.
PLUGIN_API INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, 259);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_LBUTTONDOWN:
        EndDialog(dialog, IDOK);
        return TRUE;
    default:
        return FALSE;
    }
}

// The second argument is ignored, so the differing values passed by AboutDlgProc and CentreDialog
// have no effect.
PLUGIN_API void PIAPI CenterWindow(HWND window, int32)
{
    if (!IsWindow(window))
        return;
    RECT workArea;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0))
        SetRect(&workArea, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    HWND owner = GetWindow(window, GW_OWNER);
    if (!owner && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD))
        owner = GetParent(window);
    // The work area stands in when there is no owner, or when the owner is hidden or minimised and
    // its rectangle would be a useless place to centre on.
    RECT around = workArea;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &around);
    RECT self;
    GetWindowRect(window, &self);
    const int width = self.right - self.left, height = self.bottom - self.top;
    // For an owner spanning 100 to 900 and a window 300 wide, x is 100 + (800 - 300) / 2 = 350.
    int x = around.left + ((around.right - around.left) - width) / 2;
    int y = around.top + ((around.bottom - around.top) - height) / 2;
    // Keep the whole window on the work area where it fits.
    if (x + width > workArea.right)
        x = workArea.right - width;
    if (y + height > workArea.bottom)
        y = workArea.bottom - height;
    // Left and top are corrected last so that they win when the window does not fit. On a work
    // area from 0 to 1000, a window 1200 wide is first moved to -200 and then back to 0, which
    // keeps its caption reachable.
    if (x < workArea.left)
        x = workArea.left;
    if (y < workArea.top)
        y = workArea.top;
    // SetWindowPos takes a child's position relative to its parent's client area, while the sums
    // above are in screen coordinates.
    if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) {
        POINT p = {x, y};
        ScreenToClient(GetParent(window), &p);
        x = p.x;
        y = p.y;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

PLUGIN_API void PIAPI CentreDialog(HWND dialog) { CenterWindow(dialog, 0); }

PLUGIN_API void PIAPI GetDlgItemRect(HWND dialog, int32 item, RECT* rect)
{
    if (!rect)
        return;
    // A missing item leaves an empty rectangle, not the caller's old contents.
    SetRectEmpty(rect);
    HWND control = GetDlgItem(dialog, item);
    if (!control)
        return;
    GetWindowRect(control, rect);
    // A RECT is laid out as two POINTs, so both corners are converted from screen to dialog
    // coordinates in one call.
    MapWindowPoints(nullptr, dialog, (POINT*)rect, 2);
}

PLUGIN_API void PIAPI InitEditWnd(HWND dialog, int32 item)
{
    HWND edit = GetDlgItem(dialog, item);
    if (!edit)
        return;
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
}

PLUGIN_API Boolean PIAPI ValidateDlgLong(HWND dialog, int32 item, int32 min, int32 max, int32* value,
                                         Boolean signedValue)
{
    char text[64];
    if (!GetDlgItem(dialog, item))
        return 0;
    GetDlgItemTextA(dialog, item, text, sizeof text);
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        // A minus sign is refused outright for unsigned fields, even in "-0"; a plus sign is
        // accepted in both cases.
        if (negative && !signedValue)
            return 0;
        ++p;
    }
    if (*p < '0' || *p > '9')
        return 0;
    int64_t number = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits stop being added once the number reaches ten thousand million. That is already
        // beyond any int32, so the range test still fails, and a long run of digits cannot
        // overflow the 64-bit sum.
        if (number < 10000000000LL)
            number = number * 10 + (*p - '0');
        ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p)
        return 0;
    if (negative)
        number = -number;
    const bool inRange = number >= min && number <= max;
    // A number out of range is still stored, clamped: with limits 1 and 100, "250" stores 100 and
    // returns 0. Text that is not a number returns earlier and leaves *value alone.
    if (value)
        *value = (int32)(number < min ? min : (number > max ? max : number));
    return inRange;
}

PLUGIN_API void PIAPI EditFail(HWND dialog, int32 item, int32 min, int32 max)
{
    MessageBeep(MB_ICONEXCLAMATION);
    // The message naming the limits appears only for a real range; with min equal to or above max
    // there is just the beep and the reselected field.
    if (min < max) {
        wchar_t text[128], title[128];
        _snwprintf(text, 128, L"请输入 %ld 到 %ld 之间的整数。", (long)min, (long)max);
        // _snwprintf writes no closing zero when the text fills the buffer.
        text[127] = 0;
        if (!GetWindowTextW(dialog, title, 128))
            title[0] = 0;
        MessageBoxW(dialog, text, title, MB_OK | MB_ICONWARNING);
    }
    InitEditWnd(dialog, item);
}

PLUGIN_API int32 PIAPI ShowAlert(HINSTANCE module, HWND owner, int32 stringId, UINT style)
{
    wchar_t text[512], title[256];
    if (LoadStringW(module, (UINT)stringId, text, 512) <= 0)
        text[0] = 0;
    if (LoadStringW(module, 1000, title, 256) <= 0)
        title[0] = 0;
    // The warning icon is only a default: MB_YESNO alone gains it, while a style that already
    // names an icon is kept.
    if ((style & MB_ICONMASK) == 0)
        style |= MB_ICONWARNING;
    return MessageBoxW(owner, text, title, style);
}

PLUGIN_API void PIAPI WinToMacRect(const RECT* windowsRect, Rect* rect)
{
    if (!windowsRect || !rect)
        return;
    // Rect takes 16-bit coordinates, and a plain cast would wrap: 40000 would become -25536, where
    // the clamp gives 32767.
    auto clamp = [](LONG v) { return (int16)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); };
    rect->top = clamp(windowsRect->top);
    rect->left = clamp(windowsRect->left);
    rect->bottom = clamp(windowsRect->bottom);
    rect->right = clamp(windowsRect->right);
}

// ---- proxy size from a dialog template ------------------------------------------

namespace {

INT_PTR CALLBACK SilentDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// A template field is either 0xFFFF followed by one ordinal word, or a zero-terminated UTF-16
// string. An absent field is a single zero word, which the loop steps over as an empty string.
const WORD* SkipSzOrOrd(const WORD* p)
{
    if (*p == 0xFFFF)
        return p + 2;
    while (*p++)
        ;
    return p;
}

// Rounds the address itself up, for example 0x1002 to 0x1004, and leaves 0x1004 as it is. This
// matches the template's layout only if the template starts on a DWORD boundary, as the heap copy
// does.
const WORD* AlignDword(const WORD* p) { return (const WORD*)(((uintptr_t)p + 3) & ~(uintptr_t)3); }

// Finds item's size in dialog units in a DLGTEMPLATE or DLGTEMPLATEEX.
bool ItemSizeInTemplate(const BYTE* data, DWORD size, int32 item, RECT* units)
{
    const BYTE* end = data + size;
    const WORD* p = (const WORD*)data;
    // An extended template starts with version 1 and the signature 0xFFFF; a classic one has its
    // style in these four bytes.
    const bool extended = size >= 4 && p[0] == 1 && p[1] == 0xFFFF;
    DWORD style;
    WORD count;
    if (extended) {
        if (size < 26)
            return false;
        style = *(const DWORD*)(data + 12);
        count = *(const WORD*)(data + 16);
        p = (const WORD*)(data + 26);
    } else {
        if (size < 18)
            return false;
        style = *(const DWORD*)data;
        count = *(const WORD*)(data + 8);
        p = (const WORD*)(data + 18);
    }
    p = SkipSzOrOrd(p);   // menu
    p = SkipSzOrOrd(p);   // class
    p = SkipSzOrOrd(p);   // caption
    // The font fields are present only with this style bit; skipping them without it would
    // misplace the first item.
    if (style & DS_SETFONT) {
        p += extended ? 3 : 1;   // point size (, weight, italic and charset)
        p = SkipSzOrOrd(p);
    }
    for (WORD i = 0; i < count && (const BYTE*)p < end; ++i) {
        p = AlignDword(p);
        const BYTE* itemStart = (const BYTE*)p;
        short x, y, cx, cy;
        DWORD id;
        if (extended) {
            if (itemStart + 24 > end)
                return false;
            x = *(const short*)(itemStart + 12);
            y = *(const short*)(itemStart + 14);
            cx = *(const short*)(itemStart + 16);
            cy = *(const short*)(itemStart + 18);
            id = *(const DWORD*)(itemStart + 20);
            p = (const WORD*)(itemStart + 24);
        } else {
            if (itemStart + 18 > end)
                return false;
            x = *(const short*)(itemStart + 8);
            y = *(const short*)(itemStart + 10);
            cx = *(const short*)(itemStart + 12);
            cy = *(const short*)(itemStart + 14);
            id = *(const WORD*)(itemStart + 16);
            p = (const WORD*)(itemStart + 18);
        }
        p = SkipSzOrOrd(p);   // class
        p = SkipSzOrOrd(p);   // title
        const WORD extra = *p++;
        p = (const WORD*)((const BYTE*)p + extra);
        // Classic templates keep 16-bit ids, so they are compared both unsigned and sign-extended:
        // a stored 0xFFFF matches item 65535 as well as -1.
        if ((int32)(extended ? id : (WORD)id) == item || (!extended && (int32)(short)id == item)) {
            SetRect(units, x, y, x + cx, y + cy);
            return true;
        }
    }
    return false;
}

} // namespace

PLUGIN_API void PIAPI NewCalcProxyRect(HINSTANCE module, int32 dialogId, HWND owner, int32 item, const Rect* target,
                                       Rect* proxy, Fixed* sampleRate)
{
    int32 width = 0, height = 0;
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(dialogId), (LPCSTR)RT_DIALOG);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const BYTE* data = loaded ? (const BYTE*)LockResource(loaded) : nullptr;
    const DWORD size = resource ? SizeofResource(module, resource) : 0;
    if (data && size >= 18) {
        // A hidden copy of the dialog gives the item's size in pixels; it is
        // made without WS_VISIBLE, and DS_NOFAILCREATE keeps controls of
        // classes not registered yet from failing the whole dialog.
        BYTE* copy = (BYTE*)HeapAlloc(GetProcessHeap(), 0, size);
        if (copy) {
            memcpy(copy, data, size);
            const bool extended = ((WORD*)copy)[0] == 1 && ((WORD*)copy)[1] == 0xFFFF;
            // The style sits at offset 12 in an extended template and at 0 in a classic one. It is
            // changed in the copy because resource memory is not meant to be written.
            DWORD* style = (DWORD*)(copy + (extended ? 12 : 0));
            *style = (*style & ~WS_VISIBLE) | DS_NOFAILCREATE;
            HWND dialog = CreateDialogIndirectParamA(module, (LPCDLGTEMPLATEA)copy, owner, SilentDialogProc, 0);
            if (dialog) {
                RECT r;
                HWND control = GetDlgItem(dialog, item);
                if (control) {
                    GetClientRect(control, &r);
                    width = r.right;
                    height = r.bottom;
                } else if (ItemSizeInTemplate(copy, size, item, &r)) {
                    // Reached when the dialog exists but the control does not, as when its class
                    // is not registered. The template's size is in dialog units, which depend on
                    // the dialog's font, so the live dialog is needed to turn them into pixels.
                    MapDialogRect(dialog, &r);
                    width = r.right - r.left;
                    height = r.bottom - r.top;
                }
                DestroyWindow(dialog);
            }
            HeapFree(GetProcessHeap(), 0, copy);
        }
    }
    if (width <= 0 || height <= 0)
        width = height = 100;   // no such dialog or item: a modest preview
    CalcProxyRect(width, height, target, proxy, sampleRate);
}

PLUGIN_API void PIAPI ShowOutputBuffer(FilterRecord* record, HWND dialog, int32 item, const Rect* outArea)
{
    if (!record || !record->DisplayProc || !record->OutPixels || !outArea || EmptyRect(outArea))
        return;
    HWND control = GetDlgItem(dialog, item);
    if (!control)
        return;
    // The last plane is inclusive: planes 0 to 2 make 3.
    const int32 planes = record->OutLastPlane - record->OutFirstPlane + 1;
    const int32 columnBytes = record->OutColumnStride > 0 ? record->OutColumnStride : (planes > 0 ? planes : 1);
    PreviewPixelMap map = {};
    PreviewMaskEntry transparency = {};
    map.version = 1;
    map.bounds.top = outArea->top;
    map.bounds.left = outArea->left;
    map.bounds.bottom = outArea->bottom;
    map.bounds.right = outArea->right;
    map.imageMode = record->ImageMode;
    map.rowBytes = record->OutRowStride;
    map.colBytes = columnBytes;
    map.planeBytes = 1;
    map.baseAddr = record->OutPixels;
    // A layer's transparency plane follows its colour planes.
    if (!record->SeparateAreaFlag && record->OutTransparencyPlanes > 0 && record->OutLayerColourPlanes > 0 &&
        planes > record->OutLayerColourPlanes) {
        // With three colour planes and one transparency plane interleaved, the mask starts at byte
        // 3 and shares the pixels' strides, so each step lands on the next transparency byte.
        transparency.maskData = (uint8*)record->OutPixels + record->OutLayerColourPlanes;
        transparency.rowBytes = record->OutRowStride;
        transparency.colBytes = columnBytes;
        transparency.maskDescription = 0;
        map.masks = &transparency;
    }
    const VRect source = map.bounds;
    RECT client;
    GetClientRect(control, &client);
    // A 60-row image in an item 100 high starts at row 20. An image larger than the item gives a
    // negative value, which the call below turns into 0.
    const int32 row = (client.bottom - (source.bottom - source.top)) / 2;
    const int32 column = (client.right - (source.right - source.left)) / 2;
    HDC dc = GetDC(control);
    if (!dc)
        return;
    record->DisplayProc(&map, &source, row > 0 ? row : 0, column > 0 ? column : 0, dc);
    ReleaseDC(control, dc);
}

PLUGIN_API void PIAPI DoYield(int32)
{
    MSG message;
    // A bounded number per call, so that a stream of messages cannot hold it.
    for (int i = 0; i < 256 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        // The quit message has been taken off the queue, so it is posted again for the outer
        // message loop, and yielding stops so that this loop does not swallow it.
        if (message.message == WM_QUIT) {
            PostQuitMessage((int)message.wParam);
            break;
        }
        // Input that arrives while a modal dialog yields goes where the
        // dialog's own loop would send it: through the thread's message
        // filters and the dialog manager (Tab, Enter, mnemonics).
        if (CallMsgFilterW(&message, MSGF_DIALOGBOX))
            continue;
        HWND active = GetActiveWindow();
        if (active && IsDialogMessageW(active, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
