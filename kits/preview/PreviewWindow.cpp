// The live preview of the kit dialogs (control 1009, class "Preview"):
// source fetched through AdvanceStateProc, filtered at once on a reduced
// copy or progressively in tiles when enlarged, shown through DisplayProc.

#include <string.h>
#include <wchar.h>

#include <vector>

#include "kits/preview/KitInternal.h"
#include "kits/skeleton/TileRequests.h"

namespace {

constexpr int32 kZoomInLimit = 16;
constexpr int32 kSlack = 16;              // extra pixels each way in the image buffers
constexpr uint32 kProgressTicks = 10;

// One optional one-plane channel shown with the image (transparency, a layer
// mask or another mask), with its cache for zooming by replication.
struct Channel {
    uint8* buffer = nullptr;
    uint8* cache = nullptr;
    bool usable = false;
    bool cacheUsable = false;
    int32 kind = 0;                       // PreviewMaskEntry kind: 0 or 4
};

struct PreviewState {
    int32 width = 0, height = 0;          // preview extent (control minus its border)
    int32 planes = 1;                     // planes shown
    int32 viewTop = 0, viewLeft = 0, viewBottom = 0, viewRight = 0;
    int32 r = 1, s = 1, reductionLimit = 1;
    int32 shownWidth = 0, shownHeight = 0, prevShownWidth = 0, prevShownHeight = 0;
    int32 rowBytes = 0, prevRowBytes = 0;
    Rect filterArea{};
    Rect fetched{};                       // the source rectangle last fetched, in reduced units
    uint8* image = nullptr;
    uint8* imageCache = nullptr;
    bool cacheUsable = false;
    int32 imageBytes = 0;
    std::vector<Channel> channels;
    // Availability is decided afresh for every dialog (at prepare, or at the
    // dialog's start when prepare did not look).
    bool available = true, shortage = false, hostFailure = false, decided = false;
    bool interrupted = false, firstUse = true, allowed = true, panning = false, progressShown = false;
    int32 lastR = 0, lastS = 0;
    Rect savedOut{}, savedMask{};
    HWND dialog = nullptr;
};

PreviewState gPreview;

SkeletonGlobals* Globals() { return KitGlobals(); }
FilterRecord* Record() { return KitGlobals() ? KitGlobals()->record : nullptr; }
int32 RowStrip() { return gKit.flavour ? gKit.flavour->rowStrip : 0; }

void RunFilterProxy(SkeletonGlobals* g)
{
    if (gKit.flavour && gKit.flavour->FilterProxy)
        gKit.flavour->FilterProxy(g);
    else
        FilterProxy(g);
}

int32 Min(int32 a, int32 b) { return a < b ? a : b; }
int32 Max(int32 a, int32 b) { return a > b ? a : b; }
int16 DivDown(int32 v, int32 s) { return (int16)(v >= 0 ? v / s : -((-v + s - 1) / s)); }
int16 DivUp(int32 v, int32 s) { return (int16)(v >= 0 ? (v + s - 1) / s : -(-v / s)); }
Rect Reduced(const Rect& r, int32 s)
{
    return Rect{DivDown(r.top, s), DivDown(r.left, s), DivUp(r.bottom, s), DivUp(r.right, s)};
}

int32 GetPreviewPlaneCount(const FilterRecord* r)
{
    switch (r->ImageMode) {
    case plugInModeGrayScale: return 1;
    case plugInModeRGBColor:
    case plugInModeHSLColor:
    case plugInModeHSBColor:
    case plugInModeLabColor: return 3;
    case plugInModeCMYKColor: return 4;
    default:
        return r->InLayerColourPlanes > 0 && r->InLayerColourPlanes < r->PlaneCount ? r->InLayerColourPlanes
                                                                                    : r->PlaneCount;
    }
}

bool LayerChannelsDelivered(const FilterRecord* r)
{
    return !r->SeparateAreaFlag && r->InLayerColourPlanes != 0 &&
           (r->InTransparencyPlanes != 0 || r->InLayerMaskPlanes != 0 || r->InOtherMaskPlanes != 0);
}

// Planes 0..shown-1, with the layer's transparency and masks when delivered.
void SetPreviewPlanes(FilterRecord* r)
{
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(gPreview.planes - 1);
    if (LayerChannelsDelivered(r)) {
        r->InLastPlane = (int16)(r->InLayerColourPlanes + r->InTransparencyPlanes + r->InLayerMaskPlanes +
                                 r->InOtherMaskPlanes - 1);
        r->OutLastPlane = (int16)(r->OutLayerColourPlanes + r->OutTransparencyPlanes + r->OutLayerMaskPlanes +
                                  r->OutOtherMaskPlanes - 1);
    }
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
}

HWND PreviewControl() { return gPreview.dialog ? GetDlgItem(gPreview.dialog, kPreviewControl) : nullptr; }

void MeasureExtent()
{
    RECT client{};
    GetClientRect(PreviewControl(), &client);
    gPreview.width = Max(1, client.right - client.left - 2);
    gPreview.height = Max(1, client.bottom - client.top - 2);
}

void SetShownSize()
{
    const int32 w = gPreview.viewRight - gPreview.viewLeft, h = gPreview.viewBottom - gPreview.viewTop;
    if (gPreview.r > 1) {
        gPreview.shownWidth = w * gPreview.r;
        gPreview.shownHeight = h * gPreview.r;
    } else {
        gPreview.shownWidth = w / gPreview.s;
        gPreview.shownHeight = h / gPreview.s;
    }
    gPreview.shownWidth = Min(gPreview.shownWidth, gPreview.width + kSlack);
    gPreview.shownHeight = Min(gPreview.shownHeight, gPreview.height + kSlack);
    gPreview.rowBytes = gPreview.planes * gPreview.shownWidth;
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
    const int32 s = gPreview.s;
    bottom = top + (bottom - top) / s * s;
    right = left + (right - left) / s * s;
    gPreview.viewTop = top;
    gPreview.viewLeft = left;
    gPreview.viewBottom = bottom;
    gPreview.viewRight = right;
}

void ViewCentre(int32* x, int32* y)
{
    *x = (gPreview.viewLeft + gPreview.viewRight) / 2;
    *y = (gPreview.viewTop + gPreview.viewBottom) / 2;
}

// ---- buffers -------------------------------------------------------------------

void FreeChannel(Channel& c)
{
    if (c.buffer)
        FreePointer((Ptr)c.buffer);
    if (c.cache)
        FreePointer((Ptr)c.cache);
    c = Channel{};
}

bool AllocateBuffers()
{
    const FilterRecord* r = Record();
    const int32 pixels = (gPreview.width + kSlack) * (gPreview.height + kSlack);
    gPreview.imageBytes = pixels * gPreview.planes;
    gPreview.image = (uint8*)AllocPointer(gPreview.imageBytes);
    if (!gPreview.image)
        return false;
    memset(gPreview.image, 0, gPreview.imageBytes);
    gPreview.imageCache = (uint8*)AllocPointer(gPreview.imageBytes);
    gPreview.cacheUsable = gPreview.imageCache != nullptr;
    gPreview.channels.clear();
    if (LayerChannelsDelivered(r)) {
        const int32 count = r->InTransparencyPlanes + r->InLayerMaskPlanes + r->InOtherMaskPlanes;
        gPreview.channels.resize(count);
        for (int32 i = 0; i < count; ++i) {
            Channel& c = gPreview.channels[i];
            c.kind = i >= r->InTransparencyPlanes + r->InLayerMaskPlanes ? 4 : 0;
            c.buffer = (uint8*)AllocPointer(pixels);
            c.usable = c.buffer != nullptr;
            if (c.buffer)
                memset(c.buffer, 0, pixels);
            c.cache = (uint8*)AllocPointer(pixels);
            c.cacheUsable = c.cache != nullptr;
        }
    }
    return true;
}

// ---- painting ------------------------------------------------------------------

void FrameRectangle(HWND dialog, int32 shownWidth, int32 shownHeight, COLORREF colour)
{
    HWND control = PreviewControl();
    if (!control)
        return;
    RECT rect;
    GetDlgItemRect(dialog, kPreviewControl, &rect);
    const int32 w = Min(gPreview.width, shownWidth) + 2, h = Min(gPreview.height, shownHeight) + 2;
    const int32 left = rect.left + Max(0, (gPreview.width - shownWidth) / 2);
    const int32 top = rect.top + Max(0, (gPreview.height - shownHeight) / 2);
    HDC dc = GetDC(dialog);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT frame = {left, top, left + w, top + h};
    FrameRect(dc, &frame, brush);
    DeleteObject(brush);
    ReleaseDC(dialog, dc);
}

void DrawPreviewFrame(HWND dialog) { FrameRectangle(dialog, gPreview.shownWidth, gPreview.shownHeight, RGB(0, 0, 0)); }
void ErasePreviewFrame(HWND dialog)
{
    FrameRectangle(dialog, gPreview.prevShownWidth, gPreview.prevShownHeight, GetSysColor(COLOR_BTNFACE));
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
    int32 first = kStringNoMemory;
    if (gPreview.shortage)
        first = kStringNoMemory;
    else if (!r->DisplayProc)
        first = kStringNoDisplay;
    else if (!r->AdvanceStateProc)
        first = kStringNoAdvance;
    else if (gPreview.hostFailure)
        first = kStringHostFail;
    gPreview.shownWidth = gPreview.width;
    gPreview.shownHeight = gPreview.height;
    FillControl();
    DrawPreviewFrame(gPreview.dialog);
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, (HFONT)SendMessageW(gPreview.dialog, WM_GETFONT, 0, 0));
    wchar_t all[200] = L"";
    for (int32 line = 0; line < 3; ++line) {
        wchar_t text[64];
        const int n = LoadStringW(gKit.instance, first + line, text, 64);
        if (n <= 0)
            continue;
        SIZE size{};
        GetTextExtentPoint32W(dc, text, n, &size);
        const int32 x = Max(0, (client.right - size.cx) / 2);
        const int32 y = (client.bottom - 12) * (line + 1) / 4;
        TextOutW(dc, x, y, text, n);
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
    if (!r || !control || !gPreview.image)
        return;
    if (!r->DisplayProc) {
        gPreview.available = false;
        PaintPreviewMessage();
        return;
    }
    if (!gPreview.panning && (abs(gPreview.shownWidth - gPreview.prevShownWidth) > gPreview.r - 1 ||
                              abs(gPreview.shownHeight - gPreview.prevShownHeight) > gPreview.r - 1)) {
        ErasePreviewFrame(gPreview.dialog);
        FillControl();
    }
    const int32 dstRow = Max(0, (gPreview.height - gPreview.shownHeight) / 2) + 1;
    const int32 dstColumn = Max(0, (gPreview.width - gPreview.shownWidth) / 2) + 1;
    PreviewPixelMap map{};
    map.version = 1;
    map.bounds = VRect{0, 0, Min(gPreview.height, gPreview.shownHeight), Min(gPreview.width, gPreview.shownWidth)};
    map.imageMode = r->ImageMode;
    map.rowBytes = gPreview.rowBytes;
    map.colBytes = gPreview.planes;
    map.planeBytes = 1;
    map.baseAddr = gPreview.image;
    std::vector<PreviewMaskEntry> entries;
    entries.reserve(gPreview.channels.size());
    for (Channel& c : gPreview.channels) {
        if (!c.usable)
            continue;
        PreviewMaskEntry e{};
        e.maskData = c.buffer;
        e.rowBytes = gPreview.rowBytes / gPreview.planes;
        e.colBytes = 1;
        e.maskDescription = c.kind;
        entries.push_back(e);
    }
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i].next = &entries[i + 1];
    map.masks = entries.empty() ? nullptr : &entries[0];
    HDC dc = GetDC(control);
    r->DisplayProc(&map, &map.bounds, dstRow, dstColumn, dc);
    ReleaseDC(control, dc);
    SetWindowTextW(control, L"");
    DrawPreviewFrame(gPreview.dialog);
    gPreview.prevShownWidth = gPreview.shownWidth;
    gPreview.prevShownHeight = gPreview.shownHeight;
    gPreview.prevRowBytes = gPreview.rowBytes;
}

// ---- fetching ------------------------------------------------------------------

// Maps a host answer: 1 delivered, -1 cancelled (Cancel pressed), 0 failed.
int32 HostAnswer(int16 answer)
{
    if (answer == noErr)
        return 1;
    if (answer == userCanceledErr) {
        PostMessageW(gPreview.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return -1;
    }
    if (answer == memFullErr)
        gPreview.shortage = true;
    else
        gPreview.hostFailure = true;
    return 0;
}

// Copies delivered pixels (planes per pixel: pixelBytes) into the image
// buffer and channels at (row, column) of the shown picture, each pixel
// repeated rep times both ways; with a mask, blended so that selected
// pixels show the delivered (filtered) bytes and unselected ones keep what
// the buffer holds (the source).
void CopyIntoBuffers(const uint8* pixels, int32 rowStride, int32 pixelBytes, int32 rows, int32 columns, int32 row,
                     int32 column, int32 rep, const uint8* mask, int32 maskStride)
{
    const int32 limitRows = gPreview.height + kSlack, limitColumns = gPreview.width + kSlack;
    const int32 planes = gPreview.planes;
    for (int32 y = 0; y < rows; ++y) {
        const uint8* src = pixels + (size_t)y * rowStride;
        const uint8* sel = mask ? mask + (size_t)y * maskStride : nullptr;
        for (int32 ry = 0; ry < rep; ++ry) {
            const int32 dy = row + y * rep + ry;
            if (dy < 0 || dy >= limitRows || dy >= gPreview.shownHeight)
                continue;
            uint8* dst = gPreview.image + (size_t)dy * gPreview.rowBytes;
            for (int32 x = 0; x < columns; ++x) {
                const uint8* p = src + (size_t)x * pixelBytes;
                const uint32 m = sel ? sel[x] : 255;
                for (int32 rx = 0; rx < rep; ++rx) {
                    const int32 dx = column + x * rep + rx;
                    if (dx < 0 || dx >= limitColumns || dx >= gPreview.shownWidth)
                        continue;
                    uint8* d = dst + (size_t)dx * planes;
                    for (int32 c = 0; c < planes; ++c)
                        d[c] = sel ? (uint8)((p[c] * m + d[c] * (255 - m) + 127) / 255) : p[c];
                    for (size_t k = 0; k < gPreview.channels.size(); ++k) {
                        Channel& ch = gPreview.channels[k];
                        if (!ch.usable || planes + (int32)k >= pixelBytes)
                            continue;
                        uint8& b = ch.buffer[(size_t)dy * gPreview.shownWidth + dx];
                        const uint8 v = p[planes + k];
                        b = sel ? (uint8)((v * m + b * (255 - m) + 127) / 255) : v;
                    }
                }
            }
        }
    }
}

void TogglePreviewProgress(uint32* last)
{
    const uint32 now = TickCount();
    if (now - *last >= kProgressTicks) {
        *last = now;
        ShowPreviewProgress(0);
    }
}

int32 FetchSourceSampled()
{
    FilterRecord* r = Record();
    const int32 s = gPreview.s;
    SetPreviewPlanes(r);
    const Rect view = {(int16)gPreview.viewTop, (int16)gPreview.viewLeft, (int16)gPreview.viewBottom,
                       (int16)gPreview.viewRight};
    r->InAreaRect = Reduced(view, s);
    r->OutAreaRect = Rect{0, 0, 0, 0};
    const int32 pixelBytes = r->InLastPlane - r->InFirstPlane + 1;
    r->InRowStride = (r->InAreaRect.right - r->InAreaRect.left) * pixelBytes;
    r->InSampleRate = s << 16;
    r->MaskSampleRate = r->InSampleRate;
    const int32 answer = HostAnswer(r->AdvanceStateProc());
    if (answer != 1)
        return answer;
    gPreview.fetched = r->InAreaRect;
    if (r->InPixels)
        CopyIntoBuffers((const uint8*)r->InPixels, r->InRowStride, pixelBytes,
                        r->InAreaRect.bottom - r->InAreaRect.top, r->InAreaRect.right - r->InAreaRect.left, 0, 0, 1,
                        nullptr, 0);
    return 1;
}

int32 FetchSourceByRows()
{
    FilterRecord* r = Record();
    SetPreviewPlanes(r);
    r->OutAreaRect = Rect{0, 0, 0, 0};
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    const int32 pixelBytes = r->InLastPlane - r->InFirstPlane + 1;
    r->InAreaRect.left = (int16)gPreview.viewLeft;
    r->InAreaRect.right = (int16)gPreview.viewRight;
    r->InRowStride = (gPreview.viewRight - gPreview.viewLeft) * pixelBytes;
    uint32 last = TickCount();
    for (int32 y = gPreview.viewTop; y < gPreview.viewBottom; ++y) {
        TogglePreviewProgress(&last);
        r->InAreaRect.top = (int16)y;
        r->InAreaRect.bottom = (int16)(y + 1);
        const int32 answer = HostAnswer(r->AdvanceStateProc());
        if (answer != 1)
            return answer;
        if (r->InPixels)
            CopyIntoBuffers((const uint8*)r->InPixels, r->InRowStride, pixelBytes, 1,
                            gPreview.viewRight - gPreview.viewLeft, (y - gPreview.viewTop) * gPreview.r, 0,
                            gPreview.r, nullptr, 0);
    }
    gPreview.fetched = Rect{(int16)gPreview.viewTop, (int16)gPreview.viewLeft, (int16)gPreview.viewBottom,
                            (int16)gPreview.viewRight};
    return 1;
}

// ---- filtering -----------------------------------------------------------------

const uint8* MaskFor(const FilterRecord* r, const Rect& area, int32* stride)
{
    if (!r->MaskPresent || !r->MaskWanted || !r->MaskPixels || EmptyRect(&r->MaskAreaRect))
        return nullptr;
    *stride = r->MaskRowStride;
    return (const uint8*)r->MaskPixels + (size_t)(area.top - r->MaskAreaRect.top) * r->MaskRowStride +
           (area.left - r->MaskAreaRect.left);
}

void CopyFilteredPreview()
{
    FilterRecord* r = Record();
    if (!r->OutPixels)
        return;
    const Rect& out = r->OutAreaRect;
    const int32 pixelBytes = r->OutLastPlane - r->OutFirstPlane + 1;
    int32 maskStride = 0;
    const uint8* mask = MaskFor(r, out, &maskStride);
    CopyIntoBuffers((const uint8*)r->OutPixels, r->OutRowStride, pixelBytes, out.bottom - out.top,
                    out.right - out.left, out.top - gPreview.fetched.top, out.left - gPreview.fetched.left, 1, mask,
                    maskStride);
}

int32 FilterPreviewAtOnce()
{
    SkeletonGlobals* g = Globals();
    FilterRecord* r = g->record;
    const int32 s = gPreview.s;
    g->dialogPending = 1;
    g->proxyPass = 1;
    SetPreviewPlanes(r);
    r->InSampleRate = r->MaskSampleRate = s << 16;
    r->InAreaRect = Reduced(r->TargetRect, s);
    r->OutAreaRect = RowStrip() ? r->InAreaRect : Reduced(gPreview.filterArea, s);
    if (r->MaskPresent)
        r->MaskAreaRect = r->InAreaRect;
    const int32 answer = HostAnswer(r->AdvanceStateProc());
    if (answer != 1) {
        g->proxyPass = 0;
        return answer;
    }
    RunFilterProxy(g);
    CopyFilteredPreview();
    g->proxyPass = 0;
    return 1;
}

bool CheckUserInterrupt()
{
    MSG message;
    if (PeekMessageW(&message, nullptr, WM_KEYFIRST, 0x108, PM_NOREMOVE))
        return true;
    if (PeekMessageW(&message, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE)) {
        if (gKit.flavour && gKit.flavour->TrackButtonPress)
            gKit.flavour->TrackButtonPress(&message);
        else
            TrackButtonPress(&message);
        return true;
    }
    return PeekMessageW(&message, nullptr, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_NOREMOVE) != 0;
}

void RestoreSavedRects(FilterRecord* r)
{
    r->OutAreaRect = gPreview.savedOut;
    if (r->MaskPresent)
        r->MaskAreaRect = gPreview.savedMask;
}

int32 FilterPreviewProgressively()
{
    SkeletonGlobals* g = Globals();
    FilterRecord* r = g->record;
    const int32 s = gPreview.s;
    g->dialogPending = 1;
    gPreview.savedOut = r->OutAreaRect;
    if (r->MaskPresent)
        gPreview.savedMask = r->MaskAreaRect;
    r->InAreaRect = r->TargetRect;
    r->MaskAreaRect = r->InAreaRect;
    SetPreviewPlanes(r);
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    int32 slice = g->tileHeight > 0 ? Min(g->tileHeight, kMaxTileSide) : kMaxTileSide;
    if (slice % s)
        slice = s * (slice / s - 1);
    if (slice <= 0)
        slice = g->tileHeight > 0 ? g->tileHeight : kMaxTileSide;
    const Rect area = gPreview.filterArea;
    // Strips of whole rows: each strip is its own input.
    const int32 strip = RowStrip();
    if (strip)
        slice = strip;
    const int32 sliceWidth = strip ? Max(1, area.right - area.left) : slice;
    const int32 pixelBytes = r->OutLastPlane - r->OutFirstPlane + 1;
    for (int32 top = area.top; top < area.bottom; top += slice) {
        for (int32 left = area.left; left < area.right; left += sliceWidth) {
            r->OutAreaRect = Rect{(int16)top, (int16)left, (int16)Min(top + slice, area.bottom),
                                  (int16)Min(left + sliceWidth, area.right)};
            if (strip)
                r->InAreaRect = r->MaskAreaRect = r->OutAreaRect;
            const int16 answer = r->AdvanceStateProc();
            if (answer != noErr) {
                RestoreSavedRects(r);
                return HostAnswer(answer);
            }
            RunFilterProxy(g);
            if (CheckUserInterrupt()) {
                RestoreSavedRects(r);
                gKit.refreshPending = true;
                gPreview.interrupted = true;
                return -1;
            }
            if (!r->OutPixels)
                continue;
            const Rect& out = r->OutAreaRect;
            int32 maskStride = 0;
            const uint8* mask = MaskFor(r, out, &maskStride);
            CopyIntoBuffers((const uint8*)r->OutPixels, r->OutRowStride, pixelBytes, out.bottom - out.top,
                            out.right - out.left, (out.top - gPreview.viewTop) * gPreview.r,
                            (out.left - gPreview.viewLeft) * gPreview.r, gPreview.r, mask, maskStride);
        }
        DisplayPreview();
    }
    RestoreSavedRects(r);
    return 1;
}

// ---- zoom ----------------------------------------------------------------------

void SetZoomLabel()
{
    wchar_t text[16];
    _snwprintf(text, 16, L"%d%%", (int)(int16)(gPreview.r * 100 / gPreview.s));
    text[15] = 0;
    if (gKit.zoomLabel)
        SetWindowTextW(gKit.zoomLabel, text);
}

void DisableAndFocus(HWND dialog, int32 disable, int32 focus)
{
    HWND off = GetDlgItem(dialog, disable);
    if (GetFocus() == off)
        SetFocus(GetDlgItem(dialog, focus));
    EnableWindow(off, FALSE);
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
}

bool ZoomByReplication()
{
    const int32 r = gPreview.r, previous = r - 1;
    if (!gPreview.cacheUsable)
        return false;
    for (Channel& c : gPreview.channels)
        if (c.buffer && !c.cacheUsable)
            return false;
    const int32 oldWidth = gPreview.prevShownWidth, oldHeight = gPreview.prevShownHeight;
    const int32 oldRowBytes = gPreview.prevRowBytes;
    memcpy(gPreview.imageCache, gPreview.image, gPreview.imageBytes);
    const int32 planes = gPreview.planes;
    const int32 offsetX = Max(0, (oldWidth - gPreview.shownWidth / r * previous) / 2);
    const int32 offsetY = Max(0, (oldHeight - gPreview.shownHeight / r * previous) / 2);
    const int32 pixels = (gPreview.width + kSlack) * (gPreview.height + kSlack);
    for (Channel& c : gPreview.channels)
        if (c.buffer)
            memcpy(c.cache, c.buffer, pixels);
    for (int32 y = 0; y < gPreview.shownHeight; ++y) {
        const int32 sy = offsetY + (y / r) * previous;
        if (sy >= oldHeight)
            break;
        uint8* dst = gPreview.image + (size_t)y * gPreview.rowBytes;
        const uint8* src = gPreview.imageCache + (size_t)sy * oldRowBytes;
        for (int32 x = 0; x < gPreview.shownWidth; ++x) {
            const int32 sx = offsetX + (x / r) * previous;
            if (sx >= oldWidth)
                break;
            memcpy(dst + (size_t)x * planes, src + (size_t)sx * planes, planes);
            for (Channel& c : gPreview.channels)
                if (c.usable)
                    c.buffer[(size_t)y * gPreview.shownWidth + x] = c.cache[(size_t)sy * oldWidth + sx];
        }
    }
    return true;
}

void StepZoomIn(HWND dialog)
{
    const FilterRecord* rec = Record();
    int32 cx, cy;
    ViewCentre(&cx, &cy);
    bool replication = false;
    if (gPreview.s < 2) {
        if (gPreview.r >= kZoomInLimit) {
            DisableAndFocus(dialog, kZoomInButton, kZoomOutButton);
            return;
        }
        gPreview.r += 1;
        if (gPreview.r >= kZoomInLimit)
            DisableAndFocus(dialog, kZoomInButton, kZoomOutButton);
        replication = true;
    } else {
        gPreview.s -= 1;
    }
    EnableWindow(GetDlgItem(dialog, kZoomOutButton), TRUE);
    SetZoomLabel();
    gKit.refreshPending = true;
    if (gPreview.r > 1)
        CenterPreviewRect(cx, cy, gPreview.width / gPreview.r + 1, gPreview.height / gPreview.r + 1);
    else
        CenterPreviewRect(cx, cy, Min(gPreview.width * gPreview.s, rec->ImageColumns),
                          Min(gPreview.height * gPreview.s, rec->ImageRows));
    SetShownSize();
    if (replication && !gPreview.interrupted && gPreview.lastR == gPreview.r - 1 && ZoomByReplication())
        gKit.refreshPending = false;
}

void StepZoomOut(HWND dialog)
{
    const FilterRecord* rec = Record();
    int32 cx, cy;
    ViewCentre(&cx, &cy);
    if (gPreview.r < 2) {
        if (gPreview.s >= gPreview.reductionLimit) {
            DisableAndFocus(dialog, kZoomOutButton, kZoomInButton);
            return;
        }
        gPreview.s += 1;
        if (gPreview.s >= gPreview.reductionLimit)
            DisableAndFocus(dialog, kZoomOutButton, kZoomInButton);
    } else {
        gPreview.r -= 1;
    }
    SetZoomLabel();
    EnableWindow(GetDlgItem(dialog, kZoomInButton), TRUE);
    gKit.refreshPending = true;
    if (gPreview.r > 1)
        CenterPreviewRect(cx, cy, gPreview.width / gPreview.r + 1, gPreview.height / gPreview.r + 1);
    else
        CenterPreviewRect(cx, cy, Min(gPreview.width * gPreview.s, rec->ImageColumns),
                          Min(gPreview.height * gPreview.s, rec->ImageRows));
    SetShownSize();
}

// ---- panning -------------------------------------------------------------------

void PanTo(int32 startX, int32 startY, int32 centreX, int32 centreY, POINT cursor)
{
    const FilterRecord* rec = Record();
    const int32 x = centreX + (startX - cursor.x) * gPreview.s / gPreview.r;
    const int32 y = centreY + (startY - cursor.y) * gPreview.s / gPreview.r;
    const int32 w = gPreview.viewRight - gPreview.viewLeft, h = gPreview.viewBottom - gPreview.viewTop;
    (void)rec;
    CenterPreviewRect(x, y, w, h);
    SetShownSize();
    gPreview.panning = true;
    gKit.refreshPending = true;
    UpdatePreview(gPreview.dialog);
}

void TrackPreviewPan(HWND window, LPARAM lParam)
{
    if (gPreview.s >= gPreview.reductionLimit && gPreview.r == 1) {
        if (gKit.refreshPending)
            InvalidateRect(window, nullptr, FALSE);
        return;
    }
    SetCapture(window);
    const int32 startX = (int16)LOWORD(lParam), startY = (int16)HIWORD(lParam);
    int32 centreX, centreY;
    ViewCentre(&centreX, &centreY);
    POINT lastCursor = {-100000, -100000};
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    bool first = true;
    for (;;) {
        MSG message;
        bool released = false;
        while (PeekMessageW(&message, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
            if (message.message == WM_LBUTTONUP)
                released = true;
        if (released || GetCapture() != window)
            break;
        if (!(GetAsyncKeyState(button) & 0x8000) && !first)
            break;
        SetCursor(gKit.hand);
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(window, &cursor);
        if (first || cursor.x != lastCursor.x || cursor.y != lastCursor.y) {
            PanTo(startX, startY, centreX, centreY, cursor);
            lastCursor = cursor;
        }
        first = false;
        Sleep(10);
    }
    gKit.refreshPending = true;
    gPreview.panning = false;
    InvalidateRect(window, nullptr, FALSE);
    ReleaseCapture();
}

}  // namespace

// ---- the kit's preview operations ---------------------------------------------------

void TrackButtonPress(const MSG* message)
{
    HWND d = gKit.dialog;
    gKit.buttonPress = d && (message->hwnd == GetDlgItem(d, IDOK) || message->hwnd == GetDlgItem(d, IDCANCEL) ||
                             message->hwnd == GetDlgItem(d, kZoomInButton) ||
                             message->hwnd == GetDlgItem(d, kZoomOutButton));
}

bool PreviewInterrupted() { return gPreview.interrupted; }

void SetRefreshPending() { gKit.refreshPending = true; }

void ReservePreviewMemory(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    gPreview.available = true;
    gPreview.shortage = false;
    gPreview.hostFailure = false;
    gPreview.decided = true;
    if (r->MemoryAvailable < r->MemoryReserve) {
        g->result = memFullErr;
        return;
    }
    if (!r->DisplayProc || !r->AdvanceStateProc)
        gPreview.available = false;
    int32 extra = GetPreviewPlaneCount(r) * 14450 + 100000;
    const double limit = 0.9 * (double)r->MemoryAvailable;
    if (LayerChannelsDelivered(r)) {
        extra += (r->InTransparencyPlanes + r->InLayerMaskPlanes + r->InOtherMaskPlanes) * 80000;
        r->MemoryReserve += extra;
        if (r->MemoryReserve > limit)
            r->MemoryReserve -= extra / 2;
    } else {
        r->MemoryReserve += extra;
    }
    if (r->MemoryReserve > limit) {
        gPreview.available = false;
        gPreview.shortage = true;
    }
}

void InitPreviewState(HWND dialog)
{
    const FilterRecord* r = Record();
    if (!gPreview.decided) {
        gPreview.available = true;
        gPreview.shortage = false;
        gPreview.hostFailure = false;
    }
    gPreview.decided = false;
    if (!r->DisplayProc || !r->AdvanceStateProc)
        gPreview.available = false;
    gPreview.dialog = dialog;
    MeasureExtent();
    gPreview.shownWidth = gPreview.prevShownWidth = gPreview.width;
    gPreview.shownHeight = gPreview.prevShownHeight = gPreview.height;
    gPreview.image = gPreview.imageCache = nullptr;
    gPreview.channels.clear();
    gPreview.firstUse = true;
    gPreview.allowed = true;
    gKit.refreshPending = true;
    gPreview.panning = false;
    gPreview.interrupted = false;
    gPreview.progressShown = false;
    gPreview.r = gPreview.s = 1;
    gPreview.lastR = gPreview.lastS = 0;
    gPreview.planes = GetPreviewPlaneCount(r);
    gPreview.rowBytes = gPreview.prevRowBytes = gPreview.planes * gPreview.width;
}

void RenderPreviewProxy()
{
    SkeletonGlobals* g = Globals();
    if (!g)
        return;
    FilterRecord* r = g->record;
    const int32 s = gPreview.s;
    if (g->quickPreviewAllowed) {
        Fixed rate = 0x10000;
        if (gPreview.r == 1) {
            g->proxyPass = 1;
            r->OutAreaRect = Reduced(r->TargetRect, s);
            r->InAreaRect = r->OutAreaRect;
            rate = s << 16;
        } else {
            g->proxyPass = 0;
            r->OutAreaRect = r->InAreaRect = r->TargetRect;
        }
        r->InSampleRate = r->MaskSampleRate = rate;
    }
    BuildMappedTables(g);
}

void UpdatePreview(HWND dialog)
{
    FilterRecord* r = Record();
    if (!r)
        return;
    gPreview.dialog = dialog;
    if (!gPreview.available || !gPreview.allowed) {
        FreePreviewBuffers();
        PaintPreviewMessage();
        return;
    }
    if (gPreview.firstUse) {
        gPreview.firstUse = false;
        gPreview.r = gPreview.s = 1;
        MeasureExtent();
        if (!AllocateBuffers()) {
            gPreview.available = gPreview.allowed = false;
            gPreview.shortage = true;
            FreePreviewBuffers();
            PaintPreviewMessage();
            return;
        }
        gPreview.reductionLimit = Max(r->ImageRows / gPreview.height, r->ImageColumns / gPreview.width) + 1;
        if (gPreview.reductionLimit <= 1)
            EnableWindow(GetDlgItem(dialog, kZoomOutButton), FALSE);
        CenterPreviewRect((r->TargetRect.left + r->TargetRect.right) / 2, (r->TargetRect.top + r->TargetRect.bottom) / 2,
                          gPreview.width, gPreview.height);
        SetShownSize();
        DrawPreviewFrame(dialog);
    }
    if (!gKit.refreshPending) {
        DisplayPreview();
        gPreview.interrupted = false;
        return;
    }
    const int32 fetch = gPreview.r < 2 ? FetchSourceSampled() : FetchSourceByRows();
    if (fetch == 0) {
        gPreview.available = false;
        FreePreviewBuffers();
        PaintPreviewMessage();
        return;
    }
    if (fetch < 0)
        return;
    if (!gPreview.panning) {
        DisplayPreview();
        const Rect view = {(int16)gPreview.viewTop, (int16)gPreview.viewLeft, (int16)gPreview.viewBottom,
                           (int16)gPreview.viewRight};
        SectRect(&view, &r->TargetRect, &gPreview.filterArea);
        if (!EmptyRect(&gPreview.filterArea)) {
            SkeletonGlobals* g = Globals();
            const int32 answer = gPreview.r < 2 && g->quickPreviewAllowed ? FilterPreviewAtOnce()
                                                                            : FilterPreviewProgressively();
            if (answer == 0) {
                gPreview.available = false;
                FreePreviewBuffers();
                PaintPreviewMessage();
                return;
            }
            if (answer < 0)
                return;
        }
        gKit.refreshPending = false;
        gPreview.lastR = gPreview.r;
        gPreview.lastS = gPreview.s;
    }
    DisplayPreview();
    gPreview.interrupted = false;
}

void OnZoomInButton(HWND dialog)
{
    if (!gPreview.available)
        return;
    StepZoomIn(dialog);
    if (gKit.refreshPending)
        RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void OnZoomOutButton(HWND dialog)
{
    if (!gPreview.available)
        return;
    StepZoomOut(dialog);
    RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void FreePreviewBuffers()
{
    if (gPreview.image)
        FreePointer((Ptr)gPreview.image);
    if (gPreview.imageCache)
        FreePointer((Ptr)gPreview.imageCache);
    gPreview.image = gPreview.imageCache = nullptr;
    gPreview.cacheUsable = false;
    for (Channel& c : gPreview.channels)
        FreeChannel(c);
    gPreview.channels.clear();
    gPreview.channels.shrink_to_fit();
}

void ReleasePreviewResources(HWND dialog)
{
    CreateDiagramBitmap(dialog, 0);
    FreePreviewBuffers();
}

void ShowPreviewProgress(Boolean erase)
{
    HWND label = gKit.zoomLabel;
    HWND dialog = gPreview.dialog;
    if (!label || !dialog)
        return;
    if (erase && !gPreview.progressShown)
        return;
    const bool draw = !erase && !gPreview.progressShown;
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
    gPreview.progressShown = draw;
}

LRESULT CALLBACK KitPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (!gPreview.interrupted)
            UpdatePreview(GetParent(window));
        SetCursor(gKit.arrow);
        ShowPreviewProgress(1);
        return 0;
    }
    case WM_SETCURSOR:
        if (gPreview.available && gKit.hand) {
            SetCursor(gKit.hand);
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN:
        if (gPreview.available)
            TrackPreviewPan(window, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
