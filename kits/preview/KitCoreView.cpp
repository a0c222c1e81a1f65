// The preview view both kits show in control 1009: extent, centring, zoom
// steps (zooming in by replication of the last rendering), panning, the
// memory and availability decisions, painting through DisplayProc and the
// message shown when there is no preview.

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "kits/preview/KitCore.h"

namespace {

// Keeps a rectangle of the image (the view) and a zoom of r/s, and turns them into the pixel size
// shown in the preview control. ViewInit resets the state for each dialog, and the first
// ViewBeginUpdate allocates the buffers and centres the view. Zoom steps and pans then move the
// rectangle and set refreshPending, the kit's Update callback does the rendering, and ViewDisplay
// paints the image buffer and records its size as the previous one. That previous size drives both
// the erasing of old frames and the zoom by replication. When no preview is possible, the buffers
// are freed and a message is painted in the control instead.
constexpr int32 kZoomInLimit = 16;

int32 Min(int32 a, int32 b) { return a < b ? a : b; }
int32 Max(int32 a, int32 b) { return a > b ? a : b; }

HWND PreviewControl(const PreviewView& v) { return v.dialog ? GetDlgItem(v.dialog, kCorePreview) : nullptr; }

void MeasureExtent(PreviewView& v)
{
    RECT client{};
    GetClientRect(PreviewControl(v), &client);
    // Two pixels go to the one-pixel frame on each side. The minimum of 1 matters because
    // ViewBeginUpdate divides by both extents, and a missing control leaves the rectangle at zero.
    v.width = Max(1, client.right - client.left - 2);
    v.height = Max(1, client.bottom - client.top - 2);
}

// Turns the view rectangle into screen pixels. The zoom steps keep at least one of r and s at 1,
// so the size is either multiplied or divided: 67 image columns at r = 3 show as 201 pixels, 600
// columns at s = 3 as 200.
void SetShownSize(PreviewView& v)
{
    const int32 w = v.viewRight - v.viewLeft, h = v.viewBottom - v.viewTop;
    v.shownWidth = v.r > 1 ? w * v.r : w / v.s;
    v.shownHeight = v.r > 1 ? h * v.r : h / v.s;
    // The buffers are allocated for the extent plus kViewSlack, so the shown size may never exceed
    // that.
    v.shownWidth = Min(v.shownWidth, v.width + kViewSlack);
    v.shownHeight = Min(v.shownHeight, v.height + kViewSlack);
    v.rowBytes = v.planes * v.shownWidth;
}

// Places a width by height rectangle round (x, y) inside the image. An edge that would fall
// outside is clamped, and the opposite edge then moves to win back the lost size, so a view pushed
// past a border stops there at full size. Only an image smaller than the request gives a smaller
// view.
void CenterPreviewRect(PreviewView& v, int32 x, int32 y, int32 width, int32 height)
{
    const FilterRecord* r = v.Record();
    const int32 rows = r->ImageRows, columns = r->ImageColumns;
    int32 top = Max(0, y - height / 2), left = Max(0, x - width / 2);
    int32 bottom = Min(rows, y + height / 2), right = Min(columns, x + width / 2);
    // Halving an odd size also loses a pixel: 101 rows round y = 100 give 50 to 150, and the
    // bottom then moves to 151 if the image reaches that far.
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
    // Cuts the size to a multiple of s so that the reduction divides evenly: 200 rows at s = 3
    // become 198, shown as 66.
    bottom = top + (bottom - top) / v.s * v.s;
    right = left + (right - left) / v.s * v.s;
    v.viewTop = top;
    v.viewLeft = left;
    v.viewBottom = bottom;
    v.viewRight = right;
}

void ViewCentre(const PreviewView& v, int32* x, int32* y)
{
    *x = (v.viewLeft + v.viewRight) / 2;
    *y = (v.viewTop + v.viewBottom) / 2;
}

// ---- buffers ------------------------------------------------------------------------

void FreeChannel(PreviewChannel& c)
{
    if (c.buffer)
        FreePointer((Ptr)c.buffer);
    if (c.cache)
        FreePointer((Ptr)c.cache);
    // Resets the flags along with the pointers, so nothing paints from or copies into the freed
    // buffers.
    c = PreviewChannel{};
}

// Only the main image buffer is essential. Without a cache, zooming in has to render again, and a
// channel without a buffer is left out of the display.
bool AllocateBuffers(PreviewView& v, bool layerChannels)
{
    const FilterRecord* r = v.Record();
    // Sized for the largest picture SetShownSize allows, so zooming and panning never need to
    // reallocate.
    const int32 pixels = (v.width + kViewSlack) * (v.height + kViewSlack);
    v.imageBytes = pixels * v.planes;
    v.image = (uint8*)AllocPointer(v.imageBytes);
    if (!v.image)
        return false;
    // Cleared so that a paint before the first full rendering shows no stray memory.
    memset(v.image, 0, v.imageBytes);
    v.imageCache = (uint8*)AllocPointer(v.imageBytes);
    v.channels.clear();
    if (layerChannels && LayerChannelsDelivered(r)) {
        const int32 count = r->InTransparencyPlanes + r->InLayerMaskPlanes + r->InOtherMaskPlanes;
        v.channels.resize(count);
        for (int32 i = 0; i < count; ++i) {
            PreviewChannel& c = v.channels[i];
            // Channels are ordered transparency, layer masks, other masks. With one of each,
            // indexes 0 and 1 get kind 0 and index 2 gets kind 4.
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

// ---- painting -----------------------------------------------------------------------

void FrameRectangle(PreviewView& v, int32 shownWidth, int32 shownHeight, COLORREF colour)
{
    if (!PreviewControl(v))
        return;
    RECT rect;
    GetDlgItemRect(v.dialog, kCorePreview, &rect);
    // The frame lies just outside the picture, hence the 2 extra pixels. With an extent of 200 and
    // 100 shown, it starts 50 pixels in and is 102 wide, and ViewDisplay paints the picture from
    // pixel 51.
    const int32 w = Min(v.width, shownWidth) + 2, h = Min(v.height, shownHeight) + 2;
    const int32 left = rect.left + Max(0, (v.width - shownWidth) / 2);
    const int32 top = rect.top + Max(0, (v.height - shownHeight) / 2);
    HDC dc = GetDC(v.dialog);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT frame = {left, top, left + w, top + h};
    FrameRect(dc, &frame, brush);
    DeleteObject(brush);
    ReleaseDC(v.dialog, dc);
}

void DrawFrame(PreviewView& v) { FrameRectangle(v, v.shownWidth, v.shownHeight, RGB(0, 0, 0)); }

void FillControl(PreviewView& v)
{
    HWND control = PreviewControl(v);
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    ReleaseDC(control, dc);
}

void PaintPreviewMessage(PreviewView& v)
{
    const FilterRecord* r = v.Record();
    HWND control = PreviewControl(v);
    if (!control || !r)
        return;
    // The order of the tests sets which reason wins: a memory shortage hides a missing callback,
    // which in turn hides a host failure. With no reason on record, the memory text is used.
    int32 first = kCoreNoMemory;
    if (v.shortage)
        first = kCoreNoMemory;
    else if (!r->DisplayProc)
        first = kCoreNoDisplay;
    else if (!r->AdvanceStateProc)
        first = kCoreNoAdvance;
    else if (v.hostFailure)
        first = kCoreHostFail;
    // The message takes up the whole control, so the frame is drawn at full extent.
    v.shownWidth = v.width;
    v.shownHeight = v.height;
    FillControl(v);
    DrawFrame(v);
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, (HFONT)SendMessageW(v.dialog, WM_GETFONT, 0, 0));
    wchar_t all[200] = L"";
    for (int32 line = 0; line < 3; ++line) {
        wchar_t text[64];
        const int n = LoadStringW(v.core->instance, first + line, text, 64);
        if (n <= 0)
            continue;
        SIZE size{};
        GetTextExtentPoint32W(dc, text, n, &size);
        // Puts the three lines at a quarter, half and three quarters of the height less 12: in a
        // control 212 high they start at 50, 100 and 150.
        TextOutW(dc, Max(0, (client.right - size.cx) / 2), (client.bottom - 12) * (line + 1) / 4, text, n);
        if (line)
            wcscat(all, L"\n");
        // Each line holds at most 63 characters, so three lines and two breaks come to 191 and fit
        // in the 200.
        wcscat(all, text);
    }
    ReleaseDC(control, dc);
    // The message is also the control's text, so that it can be read back.
    SetWindowTextW(control, all);
}

// ---- zoom ---------------------------------------------------------------------------

void SetZoomLabel(PreviewView& v)
{
    wchar_t text[16];
    // Whole-number division, so s = 3 reads 33% and r = 16 reads 1600%.
    _snwprintf(text, 16, L"%d%%", (int)(int16)(v.r * 100 / v.s));
    text[15] = 0;
    if (v.core->zoomLabel)
        SetWindowTextW(v.core->zoomLabel, text);
}

void DisableAndFocus(HWND dialog, int32 disable, int32 focus)
{
    HWND off = GetDlgItem(dialog, disable);
    // Focus moves on before the button is disabled, because a disabled window that keeps the focus
    // would swallow the keyboard.
    if (GetFocus() == off)
        SetFocus(GetDlgItem(dialog, focus));
    EnableWindow(off, FALSE);
    // Makes OK the default button again, since a pushed button can take over that role.
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
}

// Zoom in one step from the last rendering (r - 1) without filtering again.
bool ZoomByReplication(PreviewView& v)
{
    if (!v.imageCache || !v.image)
        return false;
    // Checked for each channel before anything is copied, so a refusal leaves image and masks
    // untouched and still matching.
    for (PreviewChannel& c : v.channels)
        if (c.buffer && !c.cacheUsable)
            return false;
    const int32 r = v.r, previous = r - 1, planes = v.planes;
    const int32 oldWidth = v.prevShownWidth, oldHeight = v.prevShownHeight, oldRowBytes = v.prevRowBytes;
    // The new picture is written over the image buffer, so the old one has to be read from a copy.
    memcpy(v.imageCache, v.image, v.imageBytes);
    // Skips the margin of the old picture that falls outside the closer view. Going to r = 3 with
    // 200 pixels before and 201 now, 201 / 3 * 2 = 134 old pixels are used, starting at (200 -
    // 134) / 2 = 33.
    const int32 offsetX = Max(0, (oldWidth - v.shownWidth / r * previous) / 2);
    const int32 offsetY = Max(0, (oldHeight - v.shownHeight / r * previous) / 2);
    const int32 pixels = (v.width + kViewSlack) * (v.height + kViewSlack);
    for (PreviewChannel& c : v.channels)
        if (c.buffer)
            memcpy(c.cache, c.buffer, pixels);
    for (int32 y = 0; y < v.shownHeight; ++y) {
        // At r = 3, rows 0 to 2 read old row 0 and rows 3 to 5 read old row 2, each counted from
        // the offset.
        const int32 sy = offsetY + (y / r) * previous;
        if (sy >= oldHeight)
            break;
        uint8* dst = v.image + (size_t)y * v.rowBytes;
        const uint8* src = v.imageCache + (size_t)sy * oldRowBytes;
        for (int32 x = 0; x < v.shownWidth; ++x) {
            const int32 sx = offsetX + (x / r) * previous;
            if (sx >= oldWidth)
                break;
            memcpy(dst + (size_t)x * planes, src + (size_t)sx * planes, (size_t)planes);
            // Channels hold one byte per pixel, so their row length is the shown width itself: the
            // old one for reading, the new one for writing.
            for (PreviewChannel& c : v.channels)
                if (c.usable)
                    c.buffer[(size_t)y * v.shownWidth + x] = c.cache[(size_t)sy * oldWidth + sx];
        }
    }
    return true;
}

// Recomputes the view round a given centre after r or s has changed, then the shown size that
// follows from it.
void FitView(PreviewView& v, int32 cx, int32 cy)
{
    const FilterRecord* rec = v.Record();
    if (v.r > 1)
        CenterPreviewRect(v, cx, cy, v.width / v.r + 1, v.height / v.r + 1);
    else
        CenterPreviewRect(v, cx, cy, Min(v.width * v.s, rec->ImageColumns), Min(v.height * v.s, rec->ImageRows));
    SetShownSize(v);
}

// ---- panning ------------------------------------------------------------------------

void TrackPreviewPan(PreviewView& v, HWND window, LPARAM lParam)
{
    KitCore& core = *v.core;
    // At the strongest reduction the whole image is in view, so there is nothing to pan and a
    // click only triggers a refresh that is still due.
    if (v.s >= v.reductionLimit && v.r == 1) {
        if (core.refreshPending)
            InvalidateRect(window, nullptr, FALSE);
        return;
    }
    SetCapture(window);
    // Signed conversion, because client coordinates can be negative.
    const int32 startX = (int16)LOWORD(lParam), startY = (int16)HIWORD(lParam);
    int32 centreX, centreY;
    // The centre is taken once at the start, and each move is measured from there, so rounding
    // does not build up during the drag.
    ViewCentre(v, &centreX, &centreY);
    POINT lastCursor = {-100000, -100000};
    // GetAsyncKeyState reports physical buttons, so with swapped buttons the logical left one has
    // to be looked up as the right.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    for (bool first = true;; first = false) {
        MSG message;
        bool released = false;
        // Takes the mouse messages off the queue here, because this loop holds the thread until
        // the drag ends.
        while (PeekMessageW(&message, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
            if (message.message == WM_LBUTTONUP)
                released = true;
        // Losing the capture also ends the drag. The first pass skips the button test, so the view
        // is updated at least once unless a release is already queued.
        if (released || GetCapture() != window || (!first && !(GetAsyncKeyState(button) & 0x8000)))
            break;
        SetCursor(core.hand);
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(window, &cursor);
        if (first || cursor.x != lastCursor.x || cursor.y != lastCursor.y) {
            const int32 w = v.viewRight - v.viewLeft, h = v.viewBottom - v.viewTop;
            // The image follows the cursor, so the centre moves the opposite way, scaled to image
            // pixels: 40 pixels to the right at s = 2 move it 80 columns left.
            CenterPreviewRect(v, centreX + (startX - cursor.x) * v.s / v.r, centreY + (startY - cursor.y) * v.s / v.r,
                              w, h);
            SetShownSize(v);
            v.panning = true;
            core.refreshPending = true;
            v.Update(v.dialog);
            lastCursor = cursor;
        }
        Sleep(10);
    }
    // Asks for one more update after the drag, this time with panning off.
    core.refreshPending = true;
    v.panning = false;
    InvalidateRect(window, nullptr, FALSE);
    ReleaseCapture();
}

}  // namespace

// ---- the view's operations -------------------------------------------------------------

Rect ViewRect(const PreviewView& v)
{
    // The edges are narrowed to 16 bits, so the view has to lie within 32767.
    return Rect{(int16)v.viewTop, (int16)v.viewLeft, (int16)v.viewBottom, (int16)v.viewRight};
}

// True only when the area is not flagged separate, layer colour planes are present and at least
// one mask or transparency plane comes with them. The reserve and the allocation both ask this, so
// they agree on the channels.
bool LayerChannelsDelivered(const FilterRecord* r)
{
    return !r->SeparateAreaFlag && r->InLayerColourPlanes != 0 &&
           (r->InTransparencyPlanes != 0 || r->InLayerMaskPlanes != 0 || r->InOtherMaskPlanes != 0);
}

int32 ViewPlaneCount(const FilterRecord* r, bool atMostPlanes)
{
    int32 planes = 0;
    switch (r->ImageMode) {
    case plugInModeGrayScale: return 1;
    case plugInModeRGBColor:
    case plugInModeHSLColor:
    case plugInModeHSBColor:
    case plugInModeLabColor: planes = 3; break;
    case plugInModeCMYKColor: planes = 4; break;
    default:
        // The layer's colour planes count only when they are a true part of the planes: 3 of 4
        // gives 3, while 0 of 4 or 4 of 4 gives 4.
        return r->InLayerColourPlanes > 0 && r->InLayerColourPlanes < r->PlaneCount ? r->InLayerColourPlanes
                                                                                    : r->PlaneCount;
    }
    return atMostPlanes && r->PlaneCount < planes ? r->PlaneCount : planes;
}

// A false answer means refusal by refuseShort only. A missing callback or too little memory still
// returns true and merely switches the preview off, so callers must look at available as well.
bool ViewReserveMemory(PreviewView& v, FilterRecord* r, int32 planes, int32 bytesPerPlane, bool refuseShort)
{
    v.available = true;
    v.shortage = v.hostFailure = false;
    // Tells the next ViewInit to keep this outcome instead of starting afresh.
    v.decided = true;
    if (refuseShort && r->MemoryAvailable < r->MemoryReserve)
        return false;
    if (!r->DisplayProc || !r->AdvanceStateProc)
        v.available = false;
    int32 extra = planes * bytesPerPlane + 100000;
    const double limit = 0.9 * (double)r->MemoryAvailable;
    if (LayerChannelsDelivered(r)) {
        extra += (r->InTransparencyPlanes + r->InLayerMaskPlanes + r->InOtherMaskPlanes) * 80000;
        r->MemoryReserve += extra;
        // With layer channels, half of the addition is given back before the preview is dropped.
        // With 1,000,000 available (limit 900,000), a reserve of 600,000 and 420,000 extra,
        // 1,020,000 is too much, but 810,000 passes.
        if (r->MemoryReserve > limit)
            r->MemoryReserve -= extra / 2;
    } else {
        r->MemoryReserve += extra;
    }
    if (r->MemoryReserve > limit) {
        v.available = false;
        v.shortage = true;
    }
    return true;
}

void ViewInit(PreviewView& v, HWND dialog, int32 planes)
{
    const FilterRecord* r = v.Record();
    if (!v.decided) {
        v.available = true;
        v.shortage = v.hostFailure = false;
    }
    // The decision made at prepare holds for one dialog only.
    v.decided = false;
    if (!r->DisplayProc || !r->AdvanceStateProc)
        v.available = false;
    v.dialog = dialog;
    MeasureExtent(v);
    v.shownWidth = v.prevShownWidth = v.width;
    v.shownHeight = v.prevShownHeight = v.height;
    // The pointers are dropped, not freed, so the previous dialog must have called
    // ViewFreeBuffers.
    v.image = v.imageCache = nullptr;
    v.channels.clear();
    // Buffers are not made here but at the first ViewBeginUpdate, which firstUse triggers.
    v.firstUse = v.allowed = true;
    v.panning = v.interrupted = v.progressShown = false;
    v.r = v.s = 1;
    v.lastR = v.lastS = 0;
    v.planes = planes;
    v.rowBytes = v.prevRowBytes = v.planes * v.width;
    v.core->refreshPending = true;
}

void ViewFreeBuffers(PreviewView& v)
{
    if (v.image)
        FreePointer((Ptr)v.image);
    if (v.imageCache)
        FreePointer((Ptr)v.imageCache);
    // Nulled so that a second call does nothing; ViewBeginUpdate frees on every update while the
    // preview is unavailable.
    v.image = v.imageCache = nullptr;
    for (PreviewChannel& c : v.channels)
        FreeChannel(c);
    v.channels.clear();
    v.channels.shrink_to_fit();
}

void ViewGiveUp(PreviewView& v)
{
    v.available = false;
    ViewFreeBuffers(v);
    PaintPreviewMessage(v);
}

bool ViewBeginUpdate(PreviewView& v, HWND dialog, bool layerChannels)
{
    FilterRecord* r = v.Record();
    if (!r)
        return false;
    v.dialog = dialog;
    // Runs on each later update too, because the message has to be painted again whenever the
    // control is.
    if (!v.available || !v.allowed) {
        ViewFreeBuffers(v);
        PaintPreviewMessage(v);
        return false;
    }
    if (v.firstUse) {
        v.firstUse = false;
        v.r = v.s = 1;
        MeasureExtent(v);
        if (!AllocateBuffers(v, layerChannels)) {
            // Recorded before ViewGiveUp, which picks its message from shortage.
            v.allowed = false;
            v.shortage = true;
            ViewGiveUp(v);
            return false;
        }
        // The first reduction at which the whole image fits: 900 by 600 in a 200 by 200 extent
        // gives Max(3, 4) + 1 = 5, and 900 / 5 = 180. An image smaller than the extent both ways
        // gives 1, so there is nothing to zoom out to.
        v.reductionLimit = Max(r->ImageRows / v.height, r->ImageColumns / v.width) + 1;
        if (v.reductionLimit <= 1)
            EnableWindow(GetDlgItem(dialog, kCoreZoomOut), FALSE);
        CenterPreviewRect(v, (r->TargetRect.left + r->TargetRect.right) / 2,
                          (r->TargetRect.top + r->TargetRect.bottom) / 2, v.width, v.height);
        SetShownSize(v);
        DrawFrame(v);
    }
    return true;
}

// On failure this only notes the reason for the message; giving up the preview is left to the
// caller.
int32 ViewHostAnswer(PreviewView& v, int16 answer)
{
    if (answer == noErr)
        return 1;
    if (answer == userCanceledErr) {
        // Posted rather than sent, so the dialog does not end while the current update is still
        // running.
        PostMessageW(v.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return -1;
    }
    if (answer == memFullErr)
        v.shortage = true;
    else
        v.hostFailure = true;
    return 0;
}

void ViewDisplay(PreviewView& v)
{
    FilterRecord* r = v.Record();
    HWND control = PreviewControl(v);
    if (!r || !control || !v.image)
        return;
    if (!r->DisplayProc) {
        v.available = false;
        PaintPreviewMessage(v);
        return;
    }
    // The old frame and picture are wiped only when the size changed by at least r pixels, a whole
    // image pixel at this zoom. During a pan they are never wiped.
    if (!v.panning && (abs(v.shownWidth - v.prevShownWidth) > v.r - 1 ||
                       abs(v.shownHeight - v.prevShownHeight) > v.r - 1)) {
        FrameRectangle(v, v.prevShownWidth, v.prevShownHeight, GetSysColor(COLOR_BTNFACE));
        FillControl(v);
    }
    PreviewPixelMap map{};
    map.version = 1;
    // The buffer may be up to kViewSlack larger than the control, so the painted part is capped at
    // the extent. rowBytes still describes the full buffer row.
    map.bounds = VRect{0, 0, Min(v.height, v.shownHeight), Min(v.width, v.shownWidth)};
    map.imageMode = r->ImageMode;
    map.rowBytes = v.rowBytes;
    map.colBytes = v.planes;
    map.planeBytes = 1;
    map.baseAddr = v.image;
    std::vector<PreviewMaskEntry> entries;
    entries.reserve(v.channels.size());
    for (PreviewChannel& c : v.channels) {
        if (!c.usable)
            continue;
        PreviewMaskEntry e{};
        e.maskData = c.buffer;
        // Gives the shown width, since a mask has one byte per pixel.
        e.rowBytes = v.rowBytes / v.planes;
        e.colBytes = 1;
        e.maskDescription = c.kind;
        entries.push_back(e);
    }
    // Linked only once the vector is complete, because growing it could move the entries. It must
    // also outlive the DisplayProc call, which reads the chain.
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i].next = &entries[i + 1];
    map.masks = entries.empty() ? nullptr : &entries[0];
    HDC dc = GetDC(control);
    // Row before column. The 1 steps over the frame line.
    r->DisplayProc(&map, &map.bounds, Max(0, (v.height - v.shownHeight) / 2) + 1,
                   Max(0, (v.width - v.shownWidth) / 2) + 1, dc);
    ReleaseDC(control, dc);
    // Clears the text that an earlier message left on the control.
    SetWindowTextW(control, L"");
    DrawFrame(v);
    // Updated last: the wipe above and ZoomByReplication both need the size of the picture painted
    // before.
    v.prevShownWidth = v.shownWidth;
    v.prevShownHeight = v.shownHeight;
    v.prevRowBytes = v.rowBytes;
}

void ViewStepZoomIn(PreviewView& v, HWND dialog)
{
    int32 cx, cy;
    // Read before the zoom changes, so the step keeps the same point in the middle.
    ViewCentre(v, &cx, &cy);
    bool replication = false;
    // Any reduction is undone first and only then does magnification grow, so from s = 3 the steps
    // read 33%, 50%, 100%, 200%. Only the magnifying steps can reuse the last picture.
    if (v.s < 2) {
        if (v.r >= kZoomInLimit) {
            DisableAndFocus(dialog, kCoreZoomIn, kCoreZoomOut);
            return;
        }
        v.r += 1;
        if (v.r >= kZoomInLimit)
            DisableAndFocus(dialog, kCoreZoomIn, kCoreZoomOut);
        replication = true;
    } else {
        v.s -= 1;
    }
    EnableWindow(GetDlgItem(dialog, kCoreZoomOut), TRUE);
    SetZoomLabel(v);
    v.core->refreshPending = true;
    FitView(v, cx, cy);
    // Replication needs a complete rendering made exactly one step lower. If it works, the pending
    // refresh is dropped; otherwise it stands and the picture is rendered anew.
    if (replication && !v.interrupted && v.lastR == v.r - 1 && ZoomByReplication(v))
        v.core->refreshPending = false;
}

void ViewStepZoomOut(PreviewView& v, HWND dialog)
{
    int32 cx, cy;
    ViewCentre(v, &cx, &cy);
    // Mirrors zooming in: magnification goes down to 1 before reduction starts. A refresh is
    // always needed, because the wider view takes in image parts the buffer does not hold.
    if (v.r < 2) {
        if (v.s >= v.reductionLimit) {
            DisableAndFocus(dialog, kCoreZoomOut, kCoreZoomIn);
            return;
        }
        v.s += 1;
        if (v.s >= v.reductionLimit)
            DisableAndFocus(dialog, kCoreZoomOut, kCoreZoomIn);
    } else {
        v.r -= 1;
    }
    SetZoomLabel(v);
    EnableWindow(GetDlgItem(dialog, kCoreZoomIn), TRUE);
    v.core->refreshPending = true;
    FitView(v, cx, cy);
}

void ViewShowProgress(PreviewView& v, Boolean erase)
{
    HWND label = v.core->zoomLabel;
    HWND dialog = v.dialog;
    // Erasing a line that is not there is skipped, so callers can ask for it freely.
    if (!label || !dialog || (erase && !v.progressShown))
        return;
    // With erase zero the line toggles: the first call draws it in black, the next paints over it
    // in the face colour.
    const bool draw = !erase && !v.progressShown;
    RECT rect;
    GetWindowRect(label, &rect);
    // Converts the rectangle from screen to dialog coordinates as two points.
    MapWindowPoints(nullptr, dialog, (POINT*)&rect, 2);
    HDC dc = GetDC(dialog);
    HPEN pen = CreatePen(PS_SOLID, 1, draw ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, rect.left + 7, rect.bottom - 2, nullptr);
    LineTo(dc, rect.right - 7, rect.bottom - 2);
    // The pen must be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
    ReleaseDC(dialog, dc);
    v.progressShown = draw;
}

LRESULT ViewWndProc(PreviewView& v, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // Validates the control first; the update then paints through its own device context, free
        // of the update region.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (!v.interrupted)
            v.Update(GetParent(window));
        SetCursor(v.core->arrow);
        ViewShowProgress(v, 1);
        return 0;
    }
    case WM_SETCURSOR:
        if (v.available && v.core->hand) {
            SetCursor(v.core->hand);
            // TRUE stops further cursor handling, which could replace the hand.
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN:
        // Does not return until the drag is over, since the pan runs its own message loop.
        if (v.available)
            TrackPreviewPan(v, window, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
