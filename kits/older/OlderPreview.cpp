// The older kit's preview (control 1009, class "Preview"): the visible area
// is fetched at full resolution with one AdvanceStateProc call, filtered in
// one pass, copied into the preview buffer with the zoom's replication or
// sampling and the selection blend, and shown through DisplayProc.

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "kits/older/OlderInternal.h"

namespace {

constexpr int32 kZoomInLimit = 16;
constexpr int32 kSlack = 16;              // extra pixels each way in the image buffer

struct PreviewState {
    int32 width = 0, height = 0;          // preview extent (control minus its border)
    int32 planes = 1;                     // bytes per pixel shown and filtered
    int32 viewTop = 0, viewLeft = 0, viewBottom = 0, viewRight = 0;
    int32 r = 1, s = 1, reductionLimit = 1;
    int32 shownWidth = 0, shownHeight = 0, prevShownWidth = 0, prevShownHeight = 0;
    int32 rowBytes = 0, prevRowBytes = 0;
    uint8* image = nullptr;
    uint8* cache = nullptr;
    int32 imageBytes = 0;
    bool available = true, shortage = false, hostFailure = false, decided = false;
    bool interrupted = false, firstUse = true, allowed = true, panning = false, progressShown = false;
    int32 lastR = 0, lastS = 0;
    HWND dialog = nullptr;
};

PreviewState gView;

FilterRecord* Record() { return gOlder.globals ? gOlder.globals->record : nullptr; }
int32 Min(int32 a, int32 b) { return a < b ? a : b; }
int32 Max(int32 a, int32 b) { return a > b ? a : b; }
HWND PreviewControl() { return gView.dialog ? GetDlgItem(gView.dialog, kOlderPreview) : nullptr; }

Rect ViewRect()
{
    return Rect{(int16)gView.viewTop, (int16)gView.viewLeft, (int16)gView.viewBottom, (int16)gView.viewRight};
}

void MeasureExtent()
{
    RECT client{};
    GetClientRect(PreviewControl(), &client);
    gView.width = Max(1, client.right - client.left - 2);
    gView.height = Max(1, client.bottom - client.top - 2);
}

void SetShownSize()
{
    const int32 w = gView.viewRight - gView.viewLeft, h = gView.viewBottom - gView.viewTop;
    gView.shownWidth = gView.r > 1 ? w * gView.r : w / gView.s;
    gView.shownHeight = gView.r > 1 ? h * gView.r : h / gView.s;
    gView.shownWidth = Min(gView.shownWidth, gView.width + kSlack);
    gView.shownHeight = Min(gView.shownHeight, gView.height + kSlack);
    gView.rowBytes = gView.planes * gView.shownWidth;
}

void CenterPreviewRect(int32 x, int32 y, int32 width, int32 height)
{
    const FilterRecord* r = Record();
    const int32 rows = r->ImageRows, columns = r->ImageColumns;
    int32 top = Max(0, y - height / 2), left = Max(0, x - width / 2);
    int32 bottom = Min(rows, y + height / 2), right = Min(columns, x + width / 2);
    if (bottom - top < height) {
        if (bottom < rows)
            bottom = Min(rows, top + height);
        else
            top = Max(0, bottom - height);
    }
    if (right - left < width) {
        if (right < columns)
            right = Min(columns, left + width);
        else
            left = Max(0, right - width);
    }
    bottom = top + (bottom - top) / gView.s * gView.s;
    right = left + (right - left) / gView.s * gView.s;
    gView.viewTop = top;
    gView.viewLeft = left;
    gView.viewBottom = bottom;
    gView.viewRight = right;
}

void ViewCentre(int32* x, int32* y)
{
    *x = (gView.viewLeft + gView.viewRight) / 2;
    *y = (gView.viewTop + gView.viewBottom) / 2;
}

bool AllocateBuffers()
{
    gView.imageBytes = (gView.width + kSlack) * (gView.height + kSlack) * gView.planes;
    gView.image = (uint8*)AllocPointer(gView.imageBytes);
    if (!gView.image)
        return false;
    memset(gView.image, 0, gView.imageBytes);
    gView.cache = (uint8*)AllocPointer(gView.imageBytes);
    return true;
}

// ---- painting ---------------------------------------------------------------------

void FrameRectangle(int32 shownWidth, int32 shownHeight, COLORREF colour)
{
    if (!PreviewControl())
        return;
    RECT rect;
    GetDlgItemRect(gView.dialog, kOlderPreview, &rect);
    const int32 w = Min(gView.width, shownWidth) + 2, h = Min(gView.height, shownHeight) + 2;
    const int32 left = rect.left + Max(0, (gView.width - shownWidth) / 2);
    const int32 top = rect.top + Max(0, (gView.height - shownHeight) / 2);
    HDC dc = GetDC(gView.dialog);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT frame = {left, top, left + w, top + h};
    FrameRect(dc, &frame, brush);
    DeleteObject(brush);
    ReleaseDC(gView.dialog, dc);
}

void FillControl()
{
    HWND control = PreviewControl();
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    ReleaseDC(control, dc);
}

void PaintPreviewMessage()
{
    const FilterRecord* r = Record();
    HWND control = PreviewControl();
    if (!control || !r)
        return;
    int32 first = kOlderNoMemory;
    if (gView.shortage)
        first = kOlderNoMemory;
    else if (!r->DisplayProc)
        first = kOlderNoDisplay;
    else if (!r->AdvanceStateProc)
        first = kOlderNoAdvance;
    else if (gView.hostFailure)
        first = kOlderHostFailure;
    gView.shownWidth = gView.width;
    gView.shownHeight = gView.height;
    FillControl();
    FrameRectangle(gView.shownWidth, gView.shownHeight, RGB(0, 0, 0));
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, (HFONT)SendMessageW(gView.dialog, WM_GETFONT, 0, 0));
    wchar_t all[200] = L"";
    for (int32 line = 0; line < 3; ++line) {
        wchar_t text[64];
        const int n = LoadStringW(gOlder.instance, first + line, text, 64);
        if (n <= 0)
            continue;
        SIZE size{};
        GetTextExtentPoint32W(dc, text, n, &size);
        TextOutW(dc, Max(0, (client.right - size.cx) / 2), (client.bottom - 12) * (line + 1) / 4, text, n);
        if (line)
            wcscat(all, L"\n");
        wcscat(all, text);
    }
    ReleaseDC(control, dc);
    // The message is also the control's text, so that it can be read back.
    SetWindowTextW(control, all);
}

void DisplayPreview()
{
    FilterRecord* r = Record();
    HWND control = PreviewControl();
    if (!r || !control || !gView.image)
        return;
    if (!r->DisplayProc) {
        gView.available = false;
        PaintPreviewMessage();
        return;
    }
    if (!gView.panning && (abs(gView.shownWidth - gView.prevShownWidth) > gView.r - 1 ||
                           abs(gView.shownHeight - gView.prevShownHeight) > gView.r - 1)) {
        FrameRectangle(gView.prevShownWidth, gView.prevShownHeight, GetSysColor(COLOR_BTNFACE));
        FillControl();
    }
    PreviewPixelMap map{};
    map.version = 1;
    map.bounds = VRect{0, 0, Min(gView.height, gView.shownHeight), Min(gView.width, gView.shownWidth)};
    map.imageMode = r->ImageMode;
    map.rowBytes = gView.rowBytes;
    map.colBytes = gView.planes;
    map.planeBytes = 1;
    map.baseAddr = gView.image;
    HDC dc = GetDC(control);
    r->DisplayProc(&map, &map.bounds, Max(0, (gView.height - gView.shownHeight) / 2) + 1,
                   Max(0, (gView.width - gView.shownWidth) / 2) + 1, dc);
    ReleaseDC(control, dc);
    SetWindowTextW(control, L"");
    FrameRectangle(gView.shownWidth, gView.shownHeight, RGB(0, 0, 0));
    gView.prevShownWidth = gView.shownWidth;
    gView.prevShownHeight = gView.shownHeight;
    gView.prevRowBytes = gView.rowBytes;
}

// ---- the one pass -------------------------------------------------------------------

// 1 delivered, -1 cancelled (Cancel pressed for the user), 0 failed.
int32 HostAnswer(int16 answer)
{
    if (answer == noErr)
        return 1;
    if (answer == userCanceledErr) {
        PostMessageW(gView.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return -1;
    }
    if (answer == memFullErr)
        gView.shortage = true;
    else
        gView.hostFailure = true;
    return 0;
}

inline uint8 BlendThroughMask(uint8 source, uint8 filtered, uint32 m)
{
    return (uint8)((((255 - m) * source * 0x10101u + 0x800000u) >> 24) + ((m * filtered * 0x10101u + 0x800000u) >> 24));
}

// The delivered view (pixels of planes bytes, at stride) into the image
// buffer: each shown pixel samples view pixel (y / r, x / r) or (y s, x s);
// with a mask, selected pixels show the filtered bytes and the rest the source.
void CopyView(const uint8* filtered, int32 filteredStride, const uint8* source, int32 sourceStride,
              const uint8* mask, int32 maskStride)
{
    const int32 planes = gView.planes, r = gView.r, s = gView.s;
    const int32 viewRows = gView.viewBottom - gView.viewTop, viewColumns = gView.viewRight - gView.viewLeft;
    for (int32 y = 0; y < gView.shownHeight; ++y) {
        const int32 sy = r > 1 ? y / r : y * s;
        if (sy >= viewRows)
            break;
        uint8* dst = gView.image + (size_t)y * gView.rowBytes;
        const uint8* f = filtered + (size_t)sy * filteredStride;
        const uint8* src = source ? source + (size_t)sy * sourceStride : nullptr;
        const uint8* sel = mask ? mask + (size_t)sy * maskStride : nullptr;
        for (int32 x = 0; x < gView.shownWidth; ++x, dst += planes) {
            const int32 sx = r > 1 ? x / r : x * s;
            if (sx >= viewColumns)
                break;
            const uint8* p = f + (size_t)sx * planes;
            if (sel && src) {
                const uint8* q = src + (size_t)sx * planes;
                for (int32 c = 0; c < planes; ++c)
                    dst[c] = BlendThroughMask(q[c], p[c], sel[sx]);
            } else {
                memcpy(dst, p, (size_t)planes);
            }
        }
    }
}

// Fetches the visible area, filters it (not while panning) and copies it in.
int32 RenderOnePass()
{
    OlderKitGlobals* g = gOlder.globals;
    FilterRecord* r = g->record;
    const Rect view = ViewRect();
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(gView.planes - 1);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    r->InAreaRect = view;
    r->OutAreaRect = view;
    r->InRowStride = (view.right - view.left) * gView.planes;
    if (r->MaskPresent)
        r->MaskAreaRect = view;
    const int32 answer = HostAnswer(r->AdvanceStateProc());
    if (answer != 1)
        return answer;
    if (!r->InPixels || !r->OutPixels)
        return 1;
    if (gView.panning) {
        CopyView((const uint8*)r->InPixels, r->InRowStride, nullptr, 0, nullptr, 0);
        return 1;
    }
    Rect area;
    SectRect(&view, &r->TargetRect, &area);
    if (!EmptyRect(&area) && gOlder.filter && gOlder.filter->FilterProxy) {
        g->dialogPending = 1;
        g->previewPass = 1;
        const int16 result = gOlder.filter->FilterProxy(view, area);
        g->previewPass = 0;
        OlderShowPreviewProgress(1);
        if (result != noErr) {
            if (result == memFullErr)
                gView.shortage = true;
            else
                gView.hostFailure = true;
            return 0;
        }
    }
    const bool blend = r->MaskPresent && r->MaskWanted && r->MaskPixels;
    CopyView((const uint8*)r->OutPixels, r->OutRowStride, (const uint8*)r->InPixels, r->InRowStride,
             blend ? (const uint8*)r->MaskPixels : nullptr, r->MaskRowStride);
    return 1;
}

// ---- zoom ------------------------------------------------------------------------------

void SetZoomLabel()
{
    wchar_t text[16];
    _snwprintf(text, 16, L"%d%%", (int)(int16)(gView.r * 100 / gView.s));
    text[15] = 0;
    if (gOlder.zoomLabel)
        SetWindowTextW(gOlder.zoomLabel, text);
}

void DisableAndFocus(HWND dialog, int32 disable, int32 focus)
{
    HWND off = GetDlgItem(dialog, disable);
    if (GetFocus() == off)
        SetFocus(GetDlgItem(dialog, focus));
    EnableWindow(off, FALSE);
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
}

// Zoom in one step from the last rendering (r - 1) without filtering again.
bool ZoomByReplication()
{
    if (!gView.cache || !gView.image)
        return false;
    const int32 r = gView.r, previous = r - 1, planes = gView.planes;
    const int32 oldWidth = gView.prevShownWidth, oldHeight = gView.prevShownHeight, oldRowBytes = gView.prevRowBytes;
    memcpy(gView.cache, gView.image, gView.imageBytes);
    const int32 offsetX = Max(0, (oldWidth - gView.shownWidth / r * previous) / 2);
    const int32 offsetY = Max(0, (oldHeight - gView.shownHeight / r * previous) / 2);
    for (int32 y = 0; y < gView.shownHeight; ++y) {
        const int32 sy = offsetY + (y / r) * previous;
        if (sy >= oldHeight)
            break;
        uint8* dst = gView.image + (size_t)y * gView.rowBytes;
        const uint8* src = gView.cache + (size_t)sy * oldRowBytes;
        for (int32 x = 0; x < gView.shownWidth; ++x) {
            const int32 sx = offsetX + (x / r) * previous;
            if (sx >= oldWidth)
                break;
            memcpy(dst + (size_t)x * planes, src + (size_t)sx * planes, (size_t)planes);
        }
    }
    return true;
}

void FitView(int32 cx, int32 cy)
{
    const FilterRecord* rec = Record();
    if (gView.r > 1)
        CenterPreviewRect(cx, cy, gView.width / gView.r + 1, gView.height / gView.r + 1);
    else
        CenterPreviewRect(cx, cy, Min(gView.width * gView.s, rec->ImageColumns),
                          Min(gView.height * gView.s, rec->ImageRows));
    SetShownSize();
}

void StepZoomIn(HWND dialog)
{
    int32 cx, cy;
    ViewCentre(&cx, &cy);
    bool replication = false;
    if (gView.s < 2) {
        if (gView.r >= kZoomInLimit) {
            DisableAndFocus(dialog, kOlderZoomIn, kOlderZoomOut);
            return;
        }
        gView.r += 1;
        if (gView.r >= kZoomInLimit)
            DisableAndFocus(dialog, kOlderZoomIn, kOlderZoomOut);
        replication = true;
    } else {
        gView.s -= 1;
    }
    EnableWindow(GetDlgItem(dialog, kOlderZoomOut), TRUE);
    SetZoomLabel();
    gOlder.refreshPending = true;
    FitView(cx, cy);
    if (replication && !gView.interrupted && gView.lastR == gView.r - 1 && ZoomByReplication())
        gOlder.refreshPending = false;
}

void StepZoomOut(HWND dialog)
{
    int32 cx, cy;
    ViewCentre(&cx, &cy);
    if (gView.r < 2) {
        if (gView.s >= gView.reductionLimit) {
            DisableAndFocus(dialog, kOlderZoomOut, kOlderZoomIn);
            return;
        }
        gView.s += 1;
        if (gView.s >= gView.reductionLimit)
            DisableAndFocus(dialog, kOlderZoomOut, kOlderZoomIn);
    } else {
        gView.r -= 1;
    }
    SetZoomLabel();
    EnableWindow(GetDlgItem(dialog, kOlderZoomIn), TRUE);
    gOlder.refreshPending = true;
    FitView(cx, cy);
}

// ---- panning ---------------------------------------------------------------------------

void TrackPreviewPan(HWND window, LPARAM lParam)
{
    if (gView.s >= gView.reductionLimit && gView.r == 1) {
        if (gOlder.refreshPending)
            InvalidateRect(window, nullptr, FALSE);
        return;
    }
    SetCapture(window);
    const int32 startX = (int16)LOWORD(lParam), startY = (int16)HIWORD(lParam);
    int32 centreX, centreY;
    ViewCentre(&centreX, &centreY);
    POINT lastCursor = {-100000, -100000};
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    for (bool first = true;; first = false) {
        MSG message;
        bool released = false;
        while (PeekMessageW(&message, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
            if (message.message == WM_LBUTTONUP)
                released = true;
        if (released || GetCapture() != window || (!first && !(GetAsyncKeyState(button) & 0x8000)))
            break;
        SetCursor(gOlder.hand);
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(window, &cursor);
        if (first || cursor.x != lastCursor.x || cursor.y != lastCursor.y) {
            const int32 w = gView.viewRight - gView.viewLeft, h = gView.viewBottom - gView.viewTop;
            CenterPreviewRect(centreX + (startX - cursor.x) * gView.s / gView.r,
                              centreY + (startY - cursor.y) * gView.s / gView.r, w, h);
            SetShownSize();
            gView.panning = true;
            gOlder.refreshPending = true;
            OlderUpdatePreview(gView.dialog);
            lastCursor = cursor;
        }
        Sleep(10);
    }
    gOlder.refreshPending = true;
    gView.panning = false;
    InvalidateRect(window, nullptr, FALSE);
    ReleaseCapture();
}

}  // namespace

// ---- the kit's preview operations ------------------------------------------------------

int32 OlderPreviewPlanes(const FilterRecord* r)
{
    switch (r->ImageMode) {
    case plugInModeGrayScale: return 1;
    case plugInModeRGBColor:
    case plugInModeHSLColor:
    case plugInModeHSBColor:
    case plugInModeLabColor: return r->PlaneCount < 3 ? r->PlaneCount : 3;
    case plugInModeCMYKColor: return r->PlaneCount < 4 ? r->PlaneCount : 4;
    default:
        return r->InLayerColourPlanes > 0 && r->InLayerColourPlanes < r->PlaneCount ? r->InLayerColourPlanes
                                                                                    : r->PlaneCount;
    }
}

void OlderTrackButtonPress(const MSG* message)
{
    HWND d = gOlder.dialog;
    gOlder.buttonPress = d && (message->hwnd == GetDlgItem(d, IDOK) || message->hwnd == GetDlgItem(d, IDCANCEL) ||
                               message->hwnd == GetDlgItem(d, kOlderZoomIn) ||
                               message->hwnd == GetDlgItem(d, kOlderZoomOut));
}

bool OlderPreviewInterrupted() { return gView.interrupted; }

void OlderReservePreviewMemory(OlderKitGlobals* g)
{
    FilterRecord* r = g->record;
    gView.available = true;
    gView.shortage = gView.hostFailure = false;
    gView.decided = true;
    if (!r->DisplayProc || !r->AdvanceStateProc)
        gView.available = false;
    int32 extra = OlderPreviewPlanes(r) * 80000 + 100000;
    const double limit = 0.9 * (double)r->MemoryAvailable;
    if (!r->SeparateAreaFlag && r->InLayerColourPlanes != 0 &&
        (r->InTransparencyPlanes != 0 || r->InLayerMaskPlanes != 0 || r->InOtherMaskPlanes != 0)) {
        extra += (r->InTransparencyPlanes + r->InLayerMaskPlanes + r->InOtherMaskPlanes) * 80000;
        r->MemoryReserve += extra;
        if (r->MemoryReserve > limit)
            r->MemoryReserve -= extra / 2;
    } else {
        r->MemoryReserve += extra;
    }
    if (r->MemoryReserve > limit) {
        gView.available = false;
        gView.shortage = true;
    }
}

void OlderInitPreviewState(HWND dialog)
{
    const FilterRecord* r = Record();
    if (!gView.decided) {
        gView.available = true;
        gView.shortage = gView.hostFailure = false;
    }
    gView.decided = false;
    if (!r->DisplayProc || !r->AdvanceStateProc)
        gView.available = false;
    gView.dialog = dialog;
    MeasureExtent();
    gView.shownWidth = gView.prevShownWidth = gView.width;
    gView.shownHeight = gView.prevShownHeight = gView.height;
    gView.image = gView.cache = nullptr;
    gView.firstUse = gView.allowed = true;
    gView.panning = gView.interrupted = gView.progressShown = false;
    gView.r = gView.s = 1;
    gView.lastR = gView.lastS = 0;
    gView.planes = OlderPreviewPlanes(r);
    gView.rowBytes = gView.prevRowBytes = gView.planes * gView.width;
    gOlder.refreshPending = true;
}

void OlderUpdatePreview(HWND dialog)
{
    FilterRecord* r = Record();
    if (!r)
        return;
    gView.dialog = dialog;
    if (!gView.available || !gView.allowed) {
        OlderFreePreviewBuffers();
        PaintPreviewMessage();
        return;
    }
    if (gView.firstUse) {
        gView.firstUse = false;
        gView.r = gView.s = 1;
        MeasureExtent();
        if (!AllocateBuffers()) {
            gView.available = gView.allowed = false;
            gView.shortage = true;
            OlderFreePreviewBuffers();
            PaintPreviewMessage();
            return;
        }
        gView.reductionLimit = Max(r->ImageRows / gView.height, r->ImageColumns / gView.width) + 1;
        if (gView.reductionLimit <= 1)
            EnableWindow(GetDlgItem(dialog, kOlderZoomOut), FALSE);
        CenterPreviewRect((r->TargetRect.left + r->TargetRect.right) / 2,
                          (r->TargetRect.top + r->TargetRect.bottom) / 2, gView.width, gView.height);
        SetShownSize();
        FrameRectangle(gView.shownWidth, gView.shownHeight, RGB(0, 0, 0));
    }
    if (!gOlder.refreshPending) {
        DisplayPreview();
        gView.interrupted = false;
        return;
    }
    const int32 answer = RenderOnePass();
    if (answer == 0) {
        gView.available = false;
        OlderFreePreviewBuffers();
        PaintPreviewMessage();
        return;
    }
    if (answer < 0)
        return;
    if (!gView.panning) {
        gOlder.refreshPending = false;
        gView.lastR = gView.r;
        gView.lastS = gView.s;
    }
    DisplayPreview();
    gView.interrupted = false;
}

void OlderOnZoomIn(HWND dialog)
{
    if (!gView.available)
        return;
    StepZoomIn(dialog);
    InvalidateRect(GetDlgItem(dialog, kOlderPreview), nullptr, FALSE);
}

void OlderOnZoomOut(HWND dialog)
{
    if (!gView.available)
        return;
    StepZoomOut(dialog);
    InvalidateRect(GetDlgItem(dialog, kOlderPreview), nullptr, FALSE);
}

void OlderFreePreviewBuffers()
{
    if (gView.image)
        FreePointer((Ptr)gView.image);
    if (gView.cache)
        FreePointer((Ptr)gView.cache);
    gView.image = gView.cache = nullptr;
}

void OlderShowPreviewProgress(Boolean erase)
{
    HWND label = gOlder.zoomLabel;
    HWND dialog = gView.dialog;
    if (!label || !dialog || (erase && !gView.progressShown))
        return;
    const bool draw = !erase && !gView.progressShown;
    RECT rect;
    GetWindowRect(label, &rect);
    MapWindowPoints(nullptr, dialog, (POINT*)&rect, 2);
    HDC dc = GetDC(dialog);
    HPEN pen = CreatePen(PS_SOLID, 1, draw ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, rect.left + 7, rect.bottom - 2, nullptr);
    LineTo(dc, rect.right - 7, rect.bottom - 2);
    SelectObject(dc, old);
    DeleteObject(pen);
    ReleaseDC(dialog, dc);
    gView.progressShown = draw;
}

void OlderPreviewTick() { OlderShowPreviewProgress(0); }

LRESULT CALLBACK OlderPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (!gView.interrupted)
            OlderUpdatePreview(GetParent(window));
        SetCursor(gOlder.arrow);
        OlderShowPreviewProgress(1);
        return 0;
    }
    case WM_SETCURSOR:
        if (gView.available && gOlder.hand) {
            SetCursor(gOlder.hand);
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN:
        if (gView.available)
            TrackPreviewPan(window, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
