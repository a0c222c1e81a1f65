// The live preview of the kit dialogs (control 1009, class "Preview"):
// source fetched through AdvanceStateProc, filtered at once on a reduced
// copy or progressively in tiles when enlarged, shown through DisplayProc.
// The view itself (zoom, pan, painting) is the kits' shared one.

#include <string.h>
#include <wchar.h>

#include <vector>

#include "kits/preview/KitInternal.h"
#include "kits/skeleton/TileRequests.h"

namespace {

constexpr int32 kSlack = kViewSlack;
constexpr uint32 kProgressTicks = 10;
constexpr int32 kBytesPerPlane = 14450;   // preview memory reserved per shown plane

using Channel = PreviewChannel;

FilterRecord* Record() { return KitGlobals() ? KitGlobals()->record : nullptr; }

struct PreviewState : PreviewView {
    Rect filterArea{};
    Rect fetched{};                       // the source rectangle last fetched, in reduced units
    Rect savedOut{}, savedMask{};
    PreviewState()
    {
        core = &gKit;
        Record = ::Record;
        Update = UpdatePreview;
    }
};

PreviewState gPreview;

SkeletonGlobals* Globals() { return KitGlobals(); }
int32 RowStrip() { return gKit.flavour ? gKit.flavour->rowStrip : 0; }
int32 HostAnswer(int16 answer) { return ViewHostAnswer(gPreview, answer); }
void DisplayPreview() { ViewDisplay(gPreview); }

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

int32 GetPreviewPlaneCount(const FilterRecord* r) { return ViewPlaneCount(r, false); }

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

// ---- fetching ------------------------------------------------------------------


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
    r->InAreaRect = Reduced(ViewRect(gPreview), s);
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
    gPreview.fetched = ViewRect(gPreview);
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

}  // namespace

// ---- the kit's preview operations ---------------------------------------------------

void TrackButtonPress(const MSG* message) { CoreTrackButtonPress(gKit, message); }

bool PreviewInterrupted() { return gPreview.interrupted; }

void SetRefreshPending() { gKit.refreshPending = true; }

void ReservePreviewMemory(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    if (!ViewReserveMemory(gPreview, r, GetPreviewPlaneCount(r), kBytesPerPlane, true))
        g->result = memFullErr;
}

void InitPreviewState(HWND dialog) { ViewInit(gPreview, dialog, GetPreviewPlaneCount(Record())); }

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
    if (!ViewBeginUpdate(gPreview, dialog, true))
        return;
    FilterRecord* r = Record();
    if (!gKit.refreshPending) {
        DisplayPreview();
        gPreview.interrupted = false;
        return;
    }
    const int32 fetch = gPreview.r < 2 ? FetchSourceSampled() : FetchSourceByRows();
    if (fetch == 0) {
        ViewGiveUp(gPreview);
        return;
    }
    if (fetch < 0)
        return;
    if (!gPreview.panning) {
        DisplayPreview();
        const Rect view = ViewRect(gPreview);
        SectRect(&view, &r->TargetRect, &gPreview.filterArea);
        if (!EmptyRect(&gPreview.filterArea)) {
            SkeletonGlobals* g = Globals();
            const int32 answer = gPreview.r < 2 && g->quickPreviewAllowed ? FilterPreviewAtOnce()
                                                                            : FilterPreviewProgressively();
            if (answer == 0) {
                ViewGiveUp(gPreview);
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
    ViewStepZoomIn(gPreview, dialog);
    if (gKit.refreshPending)
        RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void OnZoomOutButton(HWND dialog)
{
    if (!gPreview.available)
        return;
    ViewStepZoomOut(gPreview, dialog);
    RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void FreePreviewBuffers() { ViewFreeBuffers(gPreview); }

void ReleasePreviewResources(HWND dialog)
{
    CreateDiagramBitmap(dialog, 0);
    FreePreviewBuffers();
}

void ShowPreviewProgress(Boolean erase) { ViewShowProgress(gPreview, erase); }

LRESULT CALLBACK KitPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ViewWndProc(gPreview, window, message, wParam, lParam);
}
