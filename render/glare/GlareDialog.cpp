// The lens-flare dialog: brightness (edit 100 and slider 101), the lens
// buttons, and a thumbnail of the proxy with the flare painted in, where a
// click sets the flare centre. The thumbnail is painted into a block of the
// module's own from a saved copy of the proxy; the host's input buffer is
// only read.

#include <windows.h>
#include <windowsx.h>
#include <string.h>

#include <initializer_list>

#include "hostapi/SupportLibraryUI.h"
#include "kits/plain/PlainKit.h"
#include "render/glare/Glare.h"
#include "render/glare/resource.h"

namespace {

// The list goes into kFields without a count, so the trailing 0 marks its end.
const int32 kTrackedButtons[] = {IDOK, IDCANCEL, IDC_LENS_ZOOM, IDC_LENS_PRIME35, IDC_LENS_PRIME105, 0};
// RunFlareDialog hands its address to RunPlainModal and sets it back to 0 afterwards. FlareDlgProc
// tests it for nonzero first, since message 0 is WM_NULL and would otherwise match.
UINT gSliderMessage = 0;
// Set by InitDialog and cleared once the modal loop ends; SetFieldValue re-renders only while it
// is non-null.
HWND gDialog = nullptr;

GlareGlobals* G() { return CurrentGlareGlobals(); }

// ---- thumbnail ------------------------------------------------------------------

void ReleaseThumbnail(GlareGlobals* g)
{
    // Each pointer is nulled as it is freed, because this runs twice when InitFlareThumbnail
    // fails: once there and again in RunFlareDialog.
    for (uint8** block : {&g->savedProxy, &g->thumbnail, &g->thumbProfiles}) {
        if (*block)
            DisposePtr((Ptr)*block);
        *block = nullptr;
    }
    // The engine still holds addresses inside thumbProfiles, so they are dropped together with the
    // block.
    SetFlareProfiles(g->engine, nullptr, nullptr, nullptr, 0);
}

// The saved proxy copied into the picture block, the recipe run over it.
void RenderFlareThumbnail(GlareGlobals* g)
{
    if (!g->savedProxy || !g->thumbnail)
        return;
    // The flare is painted in place, so every run must start from the untouched copy; otherwise
    // each change would add another flare on top of the last.
    memcpy(g->thumbnail, g->savedProxy, (size_t)g->thumbRowBytes * g->thumbHeight);
    // Must agree with the allocation in InitFlareThumbnail, 30 bytes per column for each of four
    // arrays. With 224 columns an array is 6720 bytes and the block 26880.
    const int32 length = 30 * g->thumbWidth;
    FlareEngine& e = g->engine;
    e.result = 0;
    // The engine is reused from run to run, so its phase goes back to the start each time.
    e.phase = streakFromStart;
    e.screen = g->screenTable;
    SetFlareProfiles(e, g->thumbProfiles, g->thumbProfiles + length, g->thumbProfiles + 2 * length, length);
    BindFlareSurroundings(g);
    RenderFlare(g->render, e);
    e.result = 0;
}

// Converts a fraction to a pixel index, truncating toward zero and clamping to int16: 0.4 of 224
// columns is 89.6, giving 89. The result may lie outside the picture.
int16 ToPixel(float fraction, int32 size)
{
    const float v = fraction * (float)size;
    // Written as a negated comparison so that NaN also ends here and never reaches the cast.
    if (!(v > -32768.0f))
        return -32768;
    return v > 32767.0f ? 32767 : (int16)v;
}

// Sizes and centres the picture, allocates the blocks, copies the proxy, fills the render record
// and paints the first flare. On failure nothing stays allocated and g->result is memFullErr.
bool InitFlareThumbnail(HWND dialog, GlareGlobals* g)
{
    FilterRecord* record = g->record;
    const FlareSettings* settings = Settings(record);
    RECT client;
    GetClientRect(GetDlgItem(dialog, IDC_PICTURE), &client);
    const int32 itemWidth = client.right - client.left, itemHeight = client.bottom - client.top;
    // The delivered proxy fits the item (NewCalcProxyRect at prepare); its
    // own rectangle sizes the copies.
    const Rect& area = record->InAreaRect;
    // An empty or inverted rectangle counts as 0 here and is raised to 1 below, so the blocks and
    // the later divisions by the thumbnail size never see zero.
    const int32 deliveredColumns = area.right > area.left ? area.right - area.left : 0;
    const int32 deliveredRows = area.bottom > area.top ? area.bottom - area.top : 0;
    int32 tw = deliveredColumns < itemWidth ? deliveredColumns : itemWidth;
    int32 th = deliveredRows < itemHeight ? deliveredRows : itemHeight;
    if (tw < 1)
        tw = 1;
    if (th < 1)
        th = 1;
    g->thumbWidth = (int16)tw;
    g->thumbHeight = (int16)th;
    // Relative to the item, not the dialog. A 128x128 picture in a 224x128 item gets left 48,
    // right 176, top 0 and bottom 128.
    g->picture.left = (int16)((itemWidth - tw) / 2);
    g->picture.top = (int16)((itemHeight - th) / 2);
    g->picture.right = (int16)(g->picture.left + tw);
    g->picture.bottom = (int16)(g->picture.top + th);

    const int32 planes = record->InLastPlane - record->InFirstPlane + 1;
    // Without a usable stride from the host the plane count decides, with at least three bytes a
    // pixel: planes 0 to 3 give 4, a single plane gives 3.
    g->thumbColumnBytes = record->InColumnStride > 0 ? record->InColumnStride : (planes > 3 ? planes : 3);
    // The module's rows are packed without padding, so this usually differs from the host's
    // InRowStride and the copy below steps the two separately.
    g->thumbRowBytes = tw * g->thumbColumnBytes;
    const int32 bytes = g->thumbRowBytes * th;
    g->savedProxy = (uint8*)NewPtrClear(bytes);
    g->thumbnail = (uint8*)NewPtrClear(bytes);
    const int32 length = 30 * tw;
    g->thumbProfiles = (uint8*)NewPtrClear(4 * length);
    if (!g->savedProxy || !g->thumbnail || !g->thumbProfiles) {
        ReleaseThumbnail(g);
        g->result = memFullErr;
        return false;
    }
    // With no input pixels the saved proxy keeps the zeros from NewPtrClear, and the flare is
    // painted over those.
    if (record->InPixels) {
        const int32 rows = deliveredRows < th ? deliveredRows : th;
        // Limited by both the delivered and the kept width, so a row neither reads past the host's
        // area nor overruns the block. A proxy larger than the item is cropped, not scaled.
        const int32 rowBytes = (deliveredColumns < tw ? deliveredColumns : tw) * g->thumbColumnBytes;
        for (int32 y = 0; y < rows; ++y)
            memcpy(g->savedProxy + (size_t)y * g->thumbRowBytes,
                   (const uint8*)record->InPixels + (size_t)y * record->InRowStride, rowBytes);
    }

    g->centreColumn = ToPixel(settings->centreX, tw);
    g->centreRow = ToPixel(settings->centreY, th);
    // The record persists for the whole dialog: later changes update single fields and call
    // Rerender, which runs the recipe from it again.
    FlareRenderRecord& render = g->render;
    render.lensType = settings->lensType;
    render.rows = (int16)th;
    render.columns = (int16)tw;
    render.brightness = g->brightness * 0.01f;
    render.centreX = settings->centreX;
    render.centreY = settings->centreY;
    render.pixels = g->thumbnail;
    render.rowStride = g->thumbRowBytes;
    render.columnStride = g->thumbColumnBytes;
    RenderFlareThumbnail(g);
    return true;
}

// The picture through the host's DisplayProc into item 102, then the
// centre mark drawn by inverting pixels.
void PaintFlareThumbnail(const DRAWITEMSTRUCT* item)
{
    GlareGlobals* g = G();
    HDC dc = item->hDC;
    // Background and frame come first, so the item is still drawn when there is no picture to
    // show.
    FillRect(dc, &item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &item->rcItem, (HBRUSH)GetStockObject(BLACK_BRUSH));
    if (!g || !g->thumbnail || !g->record->DisplayProc)
        return;
    const FilterRecord* record = g->record;
    PreviewPixelMap map{};
    map.version = 1;
    map.bounds = VRect{0, 0, g->thumbHeight, g->thumbWidth};
    map.imageMode = record->ImageMode;
    map.rowBytes = g->thumbRowBytes;
    map.colBytes = g->thumbColumnBytes;
    map.planeBytes = 1;
    map.baseAddr = g->thumbnail;
    // A layer's transparency shows with the picture, as in the kits' previews.
    PreviewMaskEntry transparency{};
    // The mask needs a byte after the colour planes in every pixel. With three colour planes and
    // four-byte columns it is read from byte 3 of each pixel.
    if (record->InTransparencyPlanes > 0 && record->InLayerColourPlanes >= 3 &&
        g->thumbColumnBytes > record->InLayerColourPlanes) {
        transparency.maskData = g->thumbnail + record->InLayerColourPlanes;
        transparency.rowBytes = g->thumbRowBytes;
        transparency.colBytes = g->thumbColumnBytes;
        transparency.maskDescription = 0;
        map.masks = &transparency;
    }
    record->DisplayProc(&map, &map.bounds, g->picture.top, g->picture.left, dc);

    const int32 left = g->picture.left, top = g->picture.top;
    const int32 x = left + g->centreColumn, y = top + g->centreRow;
    // Clipping keeps the mark off the frame and background. With the picture's left at 48 and the
    // centre in column 3, x is 51 and the horizontal arm [44, 59) becomes [48, 59).
    auto invert = [&](int32 x0, int32 y0, int32 x1, int32 y1) {   // [x0, x1) x [y0, y1), clipped
        x0 = x0 < g->picture.left ? g->picture.left : x0;
        y0 = y0 < g->picture.top ? g->picture.top : y0;
        x1 = x1 > g->picture.right ? g->picture.right : x1;
        y1 = y1 > g->picture.bottom ? g->picture.bottom : y1;
        if (x0 < x1 && y0 < y1)
            PatBlt(dc, x0, y0, x1 - x0, y1 - y0, DSTINVERT);
    };
    // Each arm is 15 pixels long and one thick. Both cover the centre pixel, which is inverted
    // twice and so shows the picture's own colour.
    invert(x - 7, y, x + 8, y + 1);
    invert(x, y - 7, x + 1, y + 8);
}

void InvalidateFlareThumbnail(HWND dialog) { InvalidateRect(GetDlgItem(dialog, IDC_PICTURE), nullptr, TRUE); }

// Callers update g->render first. Only the pixel block changes here; the screen follows when the
// invalidated item gets its WM_DRAWITEM.
void Rerender(HWND dialog)
{
    RenderFlareThumbnail(G());
    InvalidateFlareThumbnail(dialog);
}

// ---- the brightness field -------------------------------------------------------------

void FieldRange(int32 id, int16* min, int16* max)
{
    if (id == IDC_BRIGHTNESS) {
        *min = kBrightnessMin;
        *max = kBrightnessMax;
    }
}

// Other ids, or a call while there are no globals, read as 0.
int16 FieldValue(int32 id) { return id == IDC_BRIGHTNESS && G() ? G()->brightness : 0; }

// Every accepted change re-renders the thumbnail.
Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    GlareGlobals* g = G();
    if (id != IDC_BRIGHTNESS || !g || (onlyIfChanged && value == g->brightness))
        return 0;
    // Taken before the assignment. With onlyIfChanged off, an equal value is still accepted and
    // returns 1, but the recipe is not run again.
    const bool changed = value != g->brightness;
    g->brightness = value;
    g->render.brightness = value * 0.01f;
    if (changed && gDialog)
        Rerender(gDialog);
    return 1;
}

int32 ValidateAllFields(HWND dialog)
{
    const int16 code = ValidatePlainField(dialog, IDC_BRIGHTNESS);
    // The slider is set from g->brightness whatever the check returned.
    if (G())
        SetSliderPos(GetDlgItem(dialog, IDC_BRIGHTNESS_SLIDER), G()->brightness, 1);
    return code != parseValid;
}

const PlainFieldTable kFields = {FieldRange, FieldValue, SetFieldValue, ValidateAllFields, kTrackedButtons, nullptr};

// ---- controls --------------------------------------------------------------------------

void ShowLens(HWND dialog, int16 lens)
{
    // Type 1 has no button: none is checked.
    CheckRadioButton(dialog, IDC_LENS_ZOOM, IDC_LENS_PRIME105,
                     lens == lensStreak ? 0 : IDC_LENS_ZOOM + lens);
}

// Settings are not written until OK, so they still hold the values the dialog opened with, and
// Reset goes back to those.
void ResetFlareControls(HWND dialog)
{
    GlareGlobals* g = G();
    const FlareSettings* settings = Settings(g->record);
    // Set before the edit text, because SetDlgItemInt sends EN_CHANGE back through FlareDlgProc
    // before it returns.
    g->brightness = settings->brightness;
    SetDlgItemInt(dialog, IDC_BRIGHTNESS, (UINT)g->brightness, FALSE);
    SetSliderPos(GetDlgItem(dialog, IDC_BRIGHTNESS_SLIDER), g->brightness, 1);
    ShowLens(dialog, settings->lensType);
    g->centreColumn = ToPixel(settings->centreX, g->thumbWidth);
    g->centreRow = ToPixel(settings->centreY, g->thumbHeight);
    g->render.lensType = settings->lensType;
    g->render.brightness = g->brightness * 0.01f;
    g->render.centreX = settings->centreX;
    g->render.centreY = settings->centreY;
    Rerender(dialog);
}

BOOL InitDialog(HWND dialog)
{
    GlareGlobals* g = G();
    gDialog = dialog;
    PlainBeginInit(dialog);
    SetDlgItemInt(dialog, IDC_BRIGHTNESS, (UINT)g->brightness, FALSE);
    ShowLens(dialog, g->render.lensType);
    HWND slider = GetDlgItem(dialog, IDC_BRIGHTNESS_SLIDER);
    SetSliderRange(slider, kBrightnessMin, kBrightnessMax);
    SetSliderPos(slider, g->brightness, 1);
    SetSliderFlags(slider, 1, sliderTicks);
    InitEditWnd(dialog, IDC_BRIGHTNESS);
    // Placeholder until InitFlareThumbnail works out the real centre from the settings.
    g->centreColumn = g->centreRow = -1;
    if (!InitFlareThumbnail(dialog, g)) {
        // RunFlareDialog treats -1 like a cancel but keeps the memFullErr already in g->result.
        EndDialog(dialog, -1);
        return FALSE;
    }
    PlainEndInit(dialog);
    return FALSE;   // the focus is set
}

// The low word of lParam is the position, the high word the phase. Before one of the two done
// phases this function only changes the number shown.
void SliderMoved(HWND dialog, WPARAM, LPARAM lParam)
{
    GlareGlobals* g = G();
    const int16 value = (int16)LOWORD(lParam);
    const int32 phase = HIWORD(lParam);
    SetDlgItemInt(dialog, IDC_BRIGHTNESS, (UINT)(uint16)value, FALSE);
    if (phase != sliderStepDone && phase != sliderTrackDone)
        return;
    g->brightness = value;
    if (phase != sliderTrackDone)
        return;
    // A drag re-renders once, at its end.
    FocusAndSelectEdit(dialog, IDC_BRIGHTNESS, true);
    g->render.brightness = g->brightness * 0.01f;
    Rerender(dialog);
}

void Clicked(HWND dialog, LPARAM lParam)
{
    GlareGlobals* g = G();
    POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The click arrives in dialog coordinates, while g->picture is relative to the item, so it is
    // mapped before the picture's offset is subtracted.
    MapWindowPoints(dialog, GetDlgItem(dialog, IDC_PICTURE), &point, 1);
    const int32 x = point.x - g->picture.left, y = point.y - g->picture.top;
    // Clicks on the margin around the picture are ignored. The test also keeps the fractions below
    // in [0, 1) and returns before any division if the size is still zero.
    if (x < 0 || y < 0 || x >= g->thumbWidth || y >= g->thumbHeight)
        return;
    g->centreColumn = (int16)x;
    g->centreRow = (int16)y;
    // Column 112 of 224 gives 0.5.
    g->render.centreX = (float)x / (float)g->thumbWidth;
    g->render.centreY = (float)y / (float)g->thumbHeight;
    Rerender(dialog);
}

// Runs on OK only. Brightness reaches the settings here alone; RunFlareDialog writes the centre
// and lens once more after the loop.
void StoreSettings()
{
    GlareGlobals* g = G();
    FlareSettings* settings = Settings(g->record);
    settings->brightness = g->brightness;
    settings->lensType = g->render.lensType;
    settings->centreX = g->thumbWidth ? (float)g->centreColumn / (float)g->thumbWidth : 0.0f;
    settings->centreY = g->thumbHeight ? (float)g->centreRow / (float)g->thumbHeight : 0.0f;
    g->result = noErr;
}

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK FlareDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message number is known only at run time, so it cannot be a case label and is tested
    // ahead of the switch.
    if (gSliderMessage && message == gSliderMessage) {
        if (LOWORD(wParam) != IDC_BRIGHTNESS_SLIDER)
            return FALSE;
        SliderMoved(dialog, wParam, lParam);
        return TRUE;
    }
    INT_PTR answer = 0;
    // The kit sees each remaining message first; what it handles never reaches the switch below.
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer)) {
        if (message == WM_SYSCOMMAND && answer && G())
            G()->result = resultAlreadyReported;
        return answer;
    }
    switch (message) {
    case WM_INITDIALOG:
        return InitDialog(dialog);
    case WM_DRAWITEM:
        if (wParam != IDC_PICTURE)
            return FALSE;
        PaintFlareThumbnail((const DRAWITEMSTRUCT*)lParam);
        return TRUE;
    case WM_LBUTTONDOWN:
        Clicked(dialog, lParam);
        return TRUE;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        GlareGlobals* g = G();
        switch (id) {
        case IDOK:
            // A nonzero answer means a field was refused: the dialog stays open and nothing is
            // stored.
            if (ValidatePlainFields(dialog))
                return TRUE;
            StoreSettings();
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            // The Cancel button doubles as Reset. In that state it restores the controls and
            // leaves the dialog open.
            if (PlainResetShowing()) {
                ResetFlareControls(dialog);
                return TRUE;
            }
            g->result = resultAlreadyReported;
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_BRIGHTNESS:
            HandlePlainEditNotice(dialog, wParam, lParam, IDC_BRIGHTNESS, IDC_BRIGHTNESS_SLIDER);
            return TRUE;
        case IDC_LENS_ZOOM:
        case IDC_LENS_PRIME35:
        case IDC_LENS_PRIME105:
            if (code != BN_CLICKED)
                return FALSE;
            if (PlainRadioClick(dialog, id, IDC_LENS_ZOOM, IDC_LENS_PRIME105)) {
                // The inverse of ShowLens: the lens type is the button's offset from
                // IDC_LENS_ZOOM, so the button ids must follow the order of the types.
                g->render.lensType = (int16)(id - IDC_LENS_ZOOM);
                Rerender(dialog);
            }
            return TRUE;
        default:
            return FALSE;
        }
    }
    default:
        return FALSE;
    }
}

bool RunFlareDialog(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    FlareSettings* settings = Settings(record);
    if (!settings) {
        g->result = filterBadParameters;
        return false;
    }
    // Seeded before the modal loop, because InitDialog fills the controls from these working
    // copies rather than from the settings.
    g->brightness = settings->brightness;
    g->render.lensType = settings->lensType;
    const INT_PTR end = RunPlainModal(record, IDD_FLARE, FlareDlgProc, &kFields, true, &gSliderMessage);
    gDialog = nullptr;
    gSliderMessage = 0;
    // Runs for every outcome, before the result is examined; what is read from g->render
    // afterwards are plain values, not the freed pixels.
    ReleaseThumbnail(g);
    if (end == IDCANCEL || end == -1) {
        // An error set earlier, such as memFullErr, is kept; otherwise the failure is marked so
        // that false never comes with noErr.
        if (g->result == noErr)
            g->result = resultAlreadyReported;
        return false;
    }
    // Replaces the centre StoreSettings derived from whole pixels, which loses precision: an
    // untouched 0.4 over 224 columns would come back as 89/224, about 0.397. The render record
    // still holds 0.4.
    settings->centreX = g->render.centreX;
    settings->centreY = g->render.centreY;
    settings->lensType = g->render.lensType;
    return true;
}
