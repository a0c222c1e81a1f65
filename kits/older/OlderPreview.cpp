// The older kit's preview (control 1009, class "Preview"): the visible area
// is fetched at full resolution with one AdvanceStateProc call, filtered in
// one pass, copied into the preview buffer with the zoom's replication or
// sampling and the selection blend, and shown through DisplayProc. The view
// itself (zoom, pan, painting) is the kits' shared one.

#include <string.h>

#include "kits/older/OlderInternal.h"

namespace {

constexpr int32 kBytesPerPlane = 80000;   // preview memory reserved per shown plane

FilterRecord* Record() { return gOlder.globals ? gOlder.globals->record : nullptr; }

struct OlderView : PreviewView {
    OlderView()
    {
        core = &gOlder;
        Record = ::Record;
        Update = OlderUpdatePreview;
    }
};

OlderView gView;

// ---- the one pass -------------------------------------------------------------------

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
    const Rect view = ViewRect(gView);
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(gView.planes - 1);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    r->InAreaRect = view;
    r->OutAreaRect = view;
    r->InRowStride = (view.right - view.left) * gView.planes;
    if (r->MaskPresent)
        r->MaskAreaRect = view;
    const int32 answer = ViewHostAnswer(gView, r->AdvanceStateProc());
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

}  // namespace

// ---- the kit's preview operations ------------------------------------------------------

int32 OlderPreviewPlanes(const FilterRecord* r) { return ViewPlaneCount(r, true); }

bool OlderPreviewInterrupted() { return gView.interrupted; }

void OlderReservePreviewMemory(OlderKitGlobals* g)
{
    FilterRecord* r = g->record;
    ViewReserveMemory(gView, r, OlderPreviewPlanes(r), kBytesPerPlane, false);
}

void OlderInitPreviewState(HWND dialog) { ViewInit(gView, dialog, OlderPreviewPlanes(Record())); }

void OlderUpdatePreview(HWND dialog)
{
    if (!ViewBeginUpdate(gView, dialog, false))
        return;
    if (!gOlder.refreshPending) {
        ViewDisplay(gView);
        gView.interrupted = false;
        return;
    }
    const int32 answer = RenderOnePass();
    if (answer == 0) {
        ViewGiveUp(gView);
        return;
    }
    if (answer < 0)
        return;
    if (!gView.panning) {
        gOlder.refreshPending = false;
        gView.lastR = gView.r;
        gView.lastS = gView.s;
    }
    ViewDisplay(gView);
    gView.interrupted = false;
}

void OlderOnZoomIn(HWND dialog)
{
    if (!gView.available)
        return;
    ViewStepZoomIn(gView, dialog);
    InvalidateRect(GetDlgItem(dialog, kOlderPreview), nullptr, FALSE);
}

void OlderOnZoomOut(HWND dialog)
{
    if (!gView.available)
        return;
    ViewStepZoomOut(gView, dialog);
    InvalidateRect(GetDlgItem(dialog, kOlderPreview), nullptr, FALSE);
}

void OlderFreePreviewBuffers() { ViewFreeBuffers(gView); }

void OlderShowPreviewProgress(Boolean erase) { ViewShowProgress(gView, erase); }

void OlderPreviewTick() { OlderShowPreviewProgress(0); }

LRESULT CALLBACK OlderPreviewWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ViewWndProc(gView, window, message, wParam, lParam);
}
