// The parameter dialog of the preview-kit filters: whole-number fields,
// sliders, the diagram bitmap; the runner and hook are the kits' shared ones.

#include "kits/preview/KitInternal.h"
#include "kits/skeleton/TileRequests.h"

KitState gKit;

static_assert(parseValid == kCoreParseValid && parseEmpty == kCoreParseEmpty && parseBelow == kCoreParseBelow &&
                  parseAbove == kCoreParseAbove,
              "the kit's parse codes are the core's");

namespace {

constexpr int32 kDiagramSize = 129;

SkeletonGlobals* Globals() { return KitGlobals(); }

// Field helpers over the filter's callbacks.
int16 StoredValue(int32 id)
{
    int16 value = 0;
    if (gKit.filter && gKit.filter->GetFieldValue)
        gKit.filter->GetFieldValue(id, &value);
    return value;
}

void FieldRange(int32 id, int16* min, int16* max)
{
    *min = -32768;
    *max = 32767;
    if (gKit.filter && gKit.filter->GetFieldRange)
        gKit.filter->GetFieldRange(id, min, max);
}

int32 SliderOf(int32 id) { return gKit.filter && gKit.filter->GetSliderForField ? gKit.filter->GetSliderForField(id) : 0; }

void StoreValue(int32 id, int16 value)
{
    if (gKit.filter && gKit.filter->SetFieldValue)
        gKit.filter->SetFieldValue(id, value, 0);
}

void MoveSliderTo(HWND dialog, int32 id, int32 value)
{
    const int32 slider = SliderOf(id);
    if (slider)
        SetSliderPos(GetDlgItem(dialog, slider), value, 1);
}

bool MayShowRangeMessage() { return !gKit.cancelPress && gKit.initialised; }

void RangeMessage(HWND dialog, int32 id, int32 code)
{
    if (!MayShowRangeMessage())
        return;
    int16 min, max;
    FieldRange(id, &min, &max);
    ShowRangeError(dialog, code, &min, &max, rangeInteger);
}

// Parses the edit into *value: an empty or partly numeric text shows the
// stored value again (redrawn at once with redraw), a value out of range is
// clamped, stored and shown; both tell the user.
int32 CorrectField(HWND dialog, int32 editId, int32* value, bool redraw)
{
    int16 min, max;
    FieldRange(editId, &min, &max);
    *value = StoredValue(editId);
    const int32 code = ParseEditInteger(dialog, editId, min, max, value);
    if (code == parseEmpty) {
        *value = StoredValue(editId);
        SetDlgItemInt(dialog, editId, *value, TRUE);
        if (redraw)
            UpdateWindow(GetDlgItem(dialog, editId));
        RangeMessage(dialog, editId, code);
    } else if (code == parseBelow || code == parseAbove) {
        StoreValue(editId, (int16)*value);
        SetDlgItemInt(dialog, editId, *value, TRUE);
        KitRefreshAll(dialog);
        RangeMessage(dialog, editId, code);
    }
    return code;
}

void DrawDiagram(HWND dialog)
{
    if (gKit.filter && gKit.filter->DrawMappingDiagram && gKit.diagramDC)
        gKit.filter->DrawMappingDiagram(dialog);
}

bool IsField(int32 id) { return gKit.filter && CoreIsField(gKit.filter->fieldIds, id); }

int32 FieldOfSlider(int32 sliderId)
{
    return gKit.filter ? CoreFieldOfSlider(gKit.filter->fieldIds, SliderOf, sliderId) : 0;
}

void ResetControls(HWND dialog)
{
    if (gKit.filter && gKit.filter->ResetDialogControls)
        gKit.filter->ResetDialogControls(dialog);
}

bool ValidateAll(HWND dialog)
{
    return !(gKit.filter && gKit.filter->ValidateAllFields && gKit.filter->ValidateAllFields(dialog) != 0);
}

BOOL OnInitDialog(HWND dialog)
{
    SkeletonGlobals* g = Globals();
    CoreBeginDialog(gKit, dialog);
    g->module->LoadParameters(g);
    KitShowFields(dialog);
    if (gKit.filter && gKit.filter->InitFilterControls && !gKit.filter->InitFilterControls(dialog)) {
        ReleasePreviewResources(dialog);
        EndDialog(dialog, memFullErr);
        return TRUE;
    }
    if (!gKit.filter || gKit.filter->DrawMappingDiagram)
        CreateDiagramBitmap(dialog, 1);
    InitPreviewState(dialog);
    RenderPreviewProxy();
    if (gKit.noCtl3d)
        CoreSetMinusFont(gKit, dialog, 0, 10);
    SetCursor(gKit.arrow);
    SetTimer(dialog, kCoreTimerId, kCoreTimerMs, TimerFuncProc);
    gKit.initialised = true;
    return TRUE;
}

void StoreSettings()
{
    SkeletonGlobals* g = Globals();
    g->module->StoreParameters(g);
}

void EditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId)
{
    HandleEditNotice(dialog, wParam, lParam, editId, SliderOf(editId));
}

Boolean OwnCommand(HWND dialog, int32 id, int32 code)
{
    return gKit.filter && gKit.filter->FilterCommand ? gKit.filter->FilterCommand(dialog, id, code) : FALSE;
}

const CoreDialogCalls kCalls = {
    OnInitDialog, DrawDiagram, ValidateAll, StoreSettings, ReleasePreviewResources, ResetControls,
    OnZoomInButton, OnZoomOutButton, FieldOfSlider, SetFieldFromSlider, IsField, EditNotice, OwnCommand,
};

}  // namespace

// ---- public operations --------------------------------------------------------

HINSTANCE KitInstance() { return CoreInstance(gKit); }

void KitSetFilter(const PreviewFilter* filter) { gKit.filter = filter; }

void KitSetFlavour(const KitFlavour* flavour) { gKit.flavour = flavour; }

SkeletonGlobals* KitGlobals()
{
    return gKit.flavour && gKit.flavour->Globals ? gKit.flavour->Globals() : CurrentGlobals();
}

// The procedure behind the exported ParamDlgProc.
DLGPROC KitDialogProcedure()
{
    return gKit.flavour && gKit.flavour->DialogProc ? gKit.flavour->DialogProc : KitParamDlgProc;
}

int16 KitRunDialog(SkeletonGlobals*) { return RunParamDialog(); }

void SetWatchPropertyOn()
{
    SkeletonGlobals* g = Globals();
    SetWatchProperty(g ? g->record : nullptr, 1);
}

void SetWatchPropertyOff()
{
    SkeletonGlobals* g = Globals();
    SetWatchProperty(g ? g->record : nullptr, 0);
}

int16 RunParamDialog()
{
    SkeletonGlobals* g = Globals();
    CoreDialogRun run{};
    run.record = g ? g->record : nullptr;
    run.dialogProc = ParamDlgProc;
    run.previewProc = PreviewWndProc;
    run.registerSlider = !gKit.flavour || gKit.flavour->registerSlider;
    if (gKit.flavour && gKit.flavour->InstallHook) {
        run.InstallHook = gKit.flavour->InstallHook;
        run.RemoveHook = gKit.flavour->RemoveHook;
    }
    gKit.wait = LoadCursor(nullptr, IDC_WAIT);
    return CoreRunDialog(gKit, run);
}

void KitRefreshAll(HWND dialog)
{
    gKit.refreshPending = true;
    DrawDiagram(dialog);
    RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void KitShowFields(HWND dialog)
{
    if (!gKit.filter || !gKit.filter->fieldIds)
        return;
    for (const int32* f = gKit.filter->fieldIds; *f; ++f) {
        const int16 value = StoredValue(*f);
        SetDlgItemInt(dialog, *f, value, TRUE);
        const int32 slider = SliderOf(*f);
        if (slider) {
            int16 min, max;
            FieldRange(*f, &min, &max);
            HWND control = GetDlgItem(dialog, slider);
            SetSliderRange(control, min, max);
            SetSliderPos(control, value, 0);
            InvalidateRect(control, nullptr, FALSE);
        }
    }
}

void HandleEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId, int32 sliderId)
{
    (void)sliderId;
    int16 min, max;
    FieldRange(editId, &min, &max);
    if (IsEditFocusLostNotice(wParam)) {
        if (gKit.win32s && gKit.buttonPress)
            return;
        int32 value = 0;
        if (CorrectField(dialog, editId, &value, false) == parseValid && value != StoredValue(editId)) {
            StoreValue(editId, (int16)value);
            KitRefreshAll(dialog);
        }
        MoveSliderTo(dialog, editId, value);
        return;
    }
    if (IsEditChangeNotice(dialog, wParam, lParam)) {
        SendMessageW((HWND)lParam, EM_SETMODIFY, FALSE, 0);
        int32 value = 0;
        if (ParseEditInteger(dialog, editId, min, max, &value) != parseValid) {
            SetFocus(GetDlgItem(dialog, editId));
            return;
        }
        if (gKit.filter && gKit.filter->SetFieldValue && gKit.filter->SetFieldValue(editId, (int16)value, 1)) {
            MoveSliderTo(dialog, editId, value);
            KitRefreshAll(dialog);
        }
    }
}

int32 ValidateField(HWND dialog, int32 editId)
{
    int32 value = 0;
    const int32 code = CorrectField(dialog, editId, &value, true);
    if (code != parseValid)
        MoveSliderTo(dialog, editId, value);
    return code;
}

void SetFieldFromSlider(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId)
{
    (void)wParam;
    const int16 value = (int16)LOWORD(lParam);
    const int32 phase = HIWORD(lParam);
    SetDlgItemInt(dialog, editId, value, TRUE);
    if (phase != sliderStepDone && phase != sliderTrackDone)
        return;
    StoreValue(editId, value);
    DrawDiagram(dialog);
    if (phase == sliderTrackDone) {
        HWND edit = GetDlgItem(dialog, editId);
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }
    // A step ends a change as much as a drag does: the preview follows both.
    gKit.refreshPending = true;
    RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void ShowRangeError(HWND dialog, int32 code, const int16* min, const int16* max, int32 kind)
{
    CoreShowRangeMessage(dialog, KitInstance(), kind == rangeReal ? kStringRealRange : kStringIntRange,
                         kind == rangeReal, *min, *max, code == parseEmpty);
}

void ShowKitAboutBox(const AboutBoxRecord* about) { CoreShowAboutBox(KitInstance(), kAboutDialogId, about); }

HDC KitDiagramDC() { return gKit.diagramDC; }

void KitBlitDiagram(HWND dialog)
{
    if (!gKit.diagramDC)
        return;
    RECT place;
    GetDlgItemRect(dialog, kDiagramPlace, &place);
    HDC dc = GetDC(dialog);
    BitBlt(dc, place.left, place.top, kDiagramSize, kDiagramSize, gKit.diagramDC, 0, 0, SRCCOPY);
    ReleaseDC(dialog, dc);
}

void CreateDiagramBitmap(HWND dialog, int create)
{
    if (!create) {
        if (gKit.diagramDC) {
            SelectObject(gKit.diagramDC, gKit.oldDiagramBitmap);
            DeleteDC(gKit.diagramDC);
        }
        if (gKit.diagramBitmap)
            DeleteObject(gKit.diagramBitmap);
        gKit.diagramDC = nullptr;
        gKit.diagramBitmap = gKit.oldDiagramBitmap = nullptr;
        return;
    }
    HDC screen = GetDC(nullptr);
    gKit.diagramDC = CreateCompatibleDC(screen);
    gKit.diagramBitmap = CreateCompatibleBitmap(screen, kDiagramSize, kDiagramSize);
    ReleaseDC(nullptr, screen);
    if (gKit.diagramDC && gKit.diagramBitmap)
        gKit.oldDiagramBitmap = (HBITMAP)SelectObject(gKit.diagramDC, gKit.diagramBitmap);
    HWND place = GetDlgItem(dialog, kDiagramPlace);
    if (place) {
        RECT rect, client;
        GetDlgItemRect(dialog, kDiagramPlace, &rect);
        GetClientRect(dialog, &client);
        const int32 centre = (client.right - client.left) / 2;
        MoveWindow(place, centre - 64, rect.top, kDiagramSize, kDiagramSize, FALSE);
    }
}

// ---- the dialog procedure and the timer ---------------------------------------

INT_PTR CALLBACK KitParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CoreParamDlgProc(gKit, kCalls, dialog, message, wParam, lParam);
}

VOID CALLBACK KitTimerFuncProc(HWND window, UINT, UINT_PTR, DWORD)
{
    if (gKit.refreshPending && PreviewInterrupted() && !gKit.buttonPress) {
        RenderPreviewProxy();
        UpdatePreview(window);
        ShowPreviewProgress(1);
    }
}
