// The wave dialog 16001 on the plain kit: seven fields tied to sliders, the
// wavelength and amplitude pairs bounding each other, the undefined areas and
// the wave type, Randomize, and a small preview of the output buffer.

#include <windows.h>

#include "filters/undulate/Undulate.h"
#include "filters/undulate/resource.h"
#include "kits/plain/PlainKit.h"

namespace {

// Set by RunWaveDialog for the length of the modal run and null otherwise. DrawPreview,
// UpdatePreview, LoadControls and StoreControls dereference it unchecked, so they may run only in
// between.
WaveGlobals* gDialogGlobals;         // the run the dialog belongs to
// Zero while no dialog runs. RunPlainParamDialog is given its address, and WaveDlgProc compares
// against it only when it is nonzero, since 0 is WM_NULL.
UINT gSliderMessage;                 // the slider class's message while the dialog runs

// 501 - 100 = 401, so field 103 has slider 504; SliderMoved subtracts the same offset to get from
// a slider back to its field.
constexpr int32 kSliderOffset = IDC_GENERATORS_SLIDER - IDC_GENERATORS;
constexpr int32 kSliderFlags = sliderLogScale | sliderTicks;

// Rests on the seven field ids running from 100 to 106 without a gap, as do the loops over them.
bool IsField(int32 id) { return id >= IDC_GENERATORS && id <= IDC_VERTICAL_SCALE; }
bool IsScale(int32 id) { return id == IDC_HORIZONTAL_SCALE || id == IDC_VERTICAL_SCALE; }

// The working copy behind a field.
int32* FieldOf(int32 id)
{
    WaveGlobals* g = gDialogGlobals;
    if (!g)
        return nullptr;
    switch (id) {
    case IDC_GENERATORS: return &g->generators;
    case IDC_MIN_WAVELENGTH: return &g->minWavelength;
    case IDC_MAX_WAVELENGTH: return &g->maxWavelength;
    case IDC_MIN_AMPLITUDE: return &g->minAmplitude;
    case IDC_MAX_AMPLITUDE: return &g->maxAmplitude;
    case IDC_HORIZONTAL_SCALE: return &g->horizontalScale;
    case IDC_VERTICAL_SCALE: return &g->verticalScale;
    default: return nullptr;
    }
}

// Minimum and maximum of each pair bound each other.
void GetFieldRange(int32 id, int16* min, int16* max)
{
    const WaveGlobals* g = gDialogGlobals;
    // Leaves min and max untouched, so a caller needs its own starting values, as SliderMoved has.
    if (!g || !IsField(id))
        return;
    *min = kCountMin;
    *max = kCountMax;
    switch (id) {
    // With a maximum wavelength of 120 the minimum may take 1..120; equal bounds are allowed.
    case IDC_MIN_WAVELENGTH: *max = (int16)g->maxWavelength; break;
    case IDC_MAX_WAVELENGTH: *min = (int16)g->minWavelength; break;
    case IDC_MIN_AMPLITUDE: *max = (int16)g->maxAmplitude; break;
    case IDC_MAX_AMPLITUDE: *min = (int16)g->minAmplitude; break;
    case IDC_HORIZONTAL_SCALE:
    case IDC_VERTICAL_SCALE:
        *min = kScaleMin;
        *max = kScaleMax;
        break;
    default: break;
    }
}

int16 GetFieldValue(int32 id)
{
    const int32* field = FieldOf(id);
    return field ? (int16)*field : 0;
}

// Answers 1 when the value was stored, and 0 when the id is no field or, with onlyIfChanged, the
// value is already there. It checks no range, so the value has to be clamped before the call.
Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    int32* field = FieldOf(id);
    if (!field || (onlyIfChanged && *field == value))
        return 0;
    *field = value;
    return 1;
}

void DrawPreview(HWND dialog)
{
    FilterRecord* r = gDialogGlobals->record;
    // OutPixels is the area's first pixel: show it from the origin.
    const Rect& out = r->OutAreaRect;
    const Rect area = {0, 0, (int16)(out.bottom - out.top), (int16)(out.right - out.left)};
    ShowOutputBuffer(r, dialog, IDC_PREVIEW, &area);
}

// The order matters: the tables are built from the working copies, the filter fills the output
// buffer with them, and only then is there a new picture to show.
void UpdatePreview(HWND dialog)
{
    WaveGlobals* g = gDialogGlobals;
    BuildWaveTables(g);
    ApplyWave(g);
    DrawPreview(dialog);
}

// A field validated on OK: its slider follows the corrected value, and a
// clamp changes the preview.
bool ValidateField(HWND dialog, int32 id)
{
    const int16 code = ValidatePlainField(dialog, (int16)id);
    if (code == parseValid)
        return true;
    SetSliderPos(GetDlgItem(dialog, id + kSliderOffset), GetFieldValue(id), 1);
    // An empty field leaves the preview as it stands; its slider has still been set to the working
    // copy.
    if (code != parseEmpty)
        UpdatePreview(dialog);
    return false;
}

int32 ValidateAllFields(HWND dialog)
{
    bool valid = true;
    for (int32 id = IDC_GENERATORS; id <= IDC_VERTICAL_SCALE; ++id)
        valid = ValidateField(dialog, id) && valid;   // every field is checked
    // Nonzero means that at least one field failed, the reverse of ValidateField's answer;
    // Randomize stops on it.
    return !valid;
}

// The table takes the bare pointer without a count, so the closing 0 has to stay last.
const int32 kButtons[] = {IDOK, IDCANCEL, IDC_RANDOMIZE, IDC_WRAP, IDC_REPEAT_EDGE,
                          IDC_SINE, IDC_TRIANGLE, IDC_SQUARE, 0};
const PlainFieldTable kFields = {GetFieldRange, GetFieldValue, SetFieldValue, ValidateAllFields, kButtons, nullptr};

// Working copies, edits, sliders and buttons from the parameter record.
void LoadControls(HWND dialog)
{
    WaveGlobals* g = gDialogGlobals;
    // Overwrites the working copies from the record, so edits that StoreControls has not written
    // yet are dropped. Reset depends on this.
    CopyParamsToWorking(g);
    for (int32 id = IDC_GENERATORS; id <= IDC_VERTICAL_SCALE; ++id) {
        SetDlgItemInt(dialog, id, (UINT)GetFieldValue(id), IsScale(id));
        SetSliderPos(GetDlgItem(dialog, id + kSliderOffset), GetFieldValue(id), 1);
    }
    // A type outside 1000..1002 shows as sine, which keeps the computed button id inside the
    // group; 1001 gives IDC_SINE + 1, the triangle.
    const int32 type = g->type >= waveSine && g->type <= waveSquare ? g->type : waveSine;
    CheckRadioButton(dialog, IDC_SINE, IDC_SQUARE, IDC_SINE + (type - waveSine));
    CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE,
                     g->undefinedAreas == undefinedWrap ? IDC_WRAP : IDC_REPEAT_EDGE);
}

void InitSliders(HWND dialog)
{
    for (int32 id = IDC_GENERATORS; id <= IDC_VERTICAL_SCALE; ++id) {
        HWND slider = GetDlgItem(dialog, id + kSliderOffset);
        // The scales reach down to 0 here, while scripting starts at 1.
        if (IsScale(id))
            SetSliderRange(slider, kScaleMin, kScaleMax);
        else
            SetSliderRange(slider, kCountMin, kCountMax);
        SetSliderFlags(slider, 1, kSliderFlags);
    }
    // Each pair's sliders keep the minimum at or below the maximum.
    SetSliderMax(GetDlgItem(dialog, IDC_MIN_WAVELENGTH_SLIDER), GetDlgItem(dialog, IDC_MAX_WAVELENGTH_SLIDER));
    SetSliderMin(GetDlgItem(dialog, IDC_MAX_WAVELENGTH_SLIDER), GetDlgItem(dialog, IDC_MIN_WAVELENGTH_SLIDER));
    SetSliderMax(GetDlgItem(dialog, IDC_MIN_AMPLITUDE_SLIDER), GetDlgItem(dialog, IDC_MAX_AMPLITUDE_SLIDER));
    SetSliderMin(GetDlgItem(dialog, IDC_MAX_AMPLITUDE_SLIDER), GetDlgItem(dialog, IDC_MIN_AMPLITUDE_SLIDER));
}

// A slider moved: its edit shows the position; at the end of a move the
// value (within the field's current range) is stored.
void SliderMoved(HWND dialog, int32 sliderId, int32 position, int32 code)
{
    const int32 id = sliderId - kSliderOffset;
    if (!IsField(id))
        return;
    SetDlgItemInt(dialog, id, (UINT)position, TRUE);
    // During a drag only the edit's text follows; the working copy and the preview wait for the
    // end of the move or step.
    if (code != sliderTrackDone && code != sliderStepDone)
        return;
    int16 min = 0, max = 0;
    GetFieldRange(id, &min, &max);
    // Position 200 for the minimum wavelength under a maximum of 120 becomes 120, and the edit and
    // slider are then set back to it.
    const int32 value = position < min ? min : position > max ? max : position;
    if (value != position) {
        SetDlgItemInt(dialog, id, (UINT)value, TRUE);
        SetSliderPos(GetDlgItem(dialog, sliderId), value, 1);
    }
    if (SetFieldValue(id, (int16)value, 1))
        UpdatePreview(dialog);
}

// Type and undefined areas are read back from the buttons, with square as the result when neither
// sine nor triangle is checked. The seven numbers come from the working copies, which edits and
// sliders have updated along the way.
void StoreControls(HWND dialog)
{
    WaveGlobals* g = gDialogGlobals;
    g->type = IsDlgButtonChecked(dialog, IDC_SINE) == BST_CHECKED       ? waveSine
              : IsDlgButtonChecked(dialog, IDC_TRIANGLE) == BST_CHECKED ? waveTriangle
                                                                        : waveSquare;
    g->undefinedAreas = IsDlgButtonChecked(dialog, IDC_WRAP) == BST_CHECKED ? undefinedWrap : undefinedRepeatEdge;
    // The seed is not among the values copied: Randomize writes it straight into this record.
    WaveParams* p = Params(g->record);
    p->generators = (int16)g->generators;
    p->type = (int16)g->type;
    p->horizontalScale = (int16)g->horizontalScale;
    p->verticalScale = (int16)g->verticalScale;
    p->minAmplitude = (int16)g->minAmplitude;
    p->maxAmplitude = (int16)g->maxAmplitude;
    p->minWavelength = (int16)g->minWavelength;
    p->maxWavelength = (int16)g->maxWavelength;
    p->undefinedAreas = (int16)g->undefinedAreas;
}

// Reset: the controls as at WM_INITDIALOG, and the preview of them.
void ResetControls(HWND dialog)
{
    LoadControls(dialog);
    UpdatePreview(dialog);
}

INT_PTR Command(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    WaveGlobals* g = gDialogGlobals;
    const int32 id = LOWORD(wParam);
    const int32 code = HIWORD(wParam);
    if (IsField(id)) {
        // The working copy is compared across the kit's handling of the notice, so only a notice
        // that altered the value runs the filter again.
        const int16 before = GetFieldValue(id);
        HandlePlainEditNotice(dialog, wParam, lParam, (int16)id, (int16)(id + kSliderOffset));
        if (GetFieldValue(id) != before)
            UpdatePreview(dialog);
        return 1;
    }
    if (PlainOkCancel(dialog, id, StoreControls, ResetControls))
        return 1;
    switch (id) {
    case IDC_RANDOMIZE:
        if (code != BN_CLICKED)
            return 1;
        // Only under Win32s are the fields validated first; a failed one ends the command before
        // the seed changes.
        if (PlainWin32s() && ValidateAllFields(dialog))
            return 1;
        // At once, so that it stays even when the dialog is cancelled.
        Params(g->record)->seed = (int32)TickCount();
        // WaveGlobals has no seed member, so neither Reset nor StoreControls can put the old seed
        // back.
        UpdatePreview(dialog);
        return 1;
    case IDC_WRAP:
    case IDC_REPEAT_EDGE:
        if (code == BN_CLICKED && PlainRadioClick(dialog, id, IDC_WRAP, IDC_REPEAT_EDGE)) {
            g->undefinedAreas = id == IDC_WRAP ? undefinedWrap : undefinedRepeatEdge;
            UpdatePreview(dialog);
        }
        return 1;
    case IDC_SINE:
    case IDC_TRIANGLE:
    case IDC_SQUARE:
        if (code == BN_CLICKED && PlainRadioClick(dialog, id, IDC_SINE, IDC_SQUARE)) {
            // Works because button ids and wave types run in the same order: IDC_TRIANGLE gives
            // 1000 + 1, waveTriangle.
            g->type = waveSine + (id - IDC_SINE);
            UpdatePreview(dialog);
        }
        return 1;
    default:
        return 0;
    }
}

}  // namespace

// Messages pass through in a fixed order: the slider message, known only at run time and so no
// case label, then activation, then the kit's common handling, and last the dialog's own switch.
extern "C" __declspec(dllexport) INT_PTR CALLBACK WaveDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (gSliderMessage && message == gSliderMessage) {
        SliderMoved(dialog, LOWORD(wParam), (int16)LOWORD(lParam), (int16)HIWORD(lParam));
        return 1;
    }
    if (message == WM_ACTIVATE) {
        INT_PTR ignored = 0;
        // The kit's answer is dropped and 0 returned, so that Windows still does its default
        // activation work.
        PlainDialogCommon(dialog, message, wParam, lParam, &ignored);   // remembers the dialog
        return 0;
    }
    INT_PTR answer = 0;
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        PlainBeginInit(dialog);
        // Ranges and links come before LoadControls sets the positions. The filter runs here
        // without drawing; the first picture comes with WM_PAINT or WM_DRAWITEM.
        InitSliders(dialog);
        LoadControls(dialog);
        InitEditWnd(dialog, IDC_GENERATORS);
        BuildWaveTables(gDialogGlobals);
        ApplyWave(gDialogGlobals);
        PlainEndInit(dialog);
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(dialog, &paint);
        // The empty BeginPaint and EndPaint pair validates the update region; without it Windows
        // would keep sending WM_PAINT.
        EndPaint(dialog, &paint);
        DoYield(0);
        DrawPreview(dialog);
        return 1;
    }
    case WM_DRAWITEM:
        // The preview item paints itself through the output buffer too.
        if (wParam == IDC_PREVIEW) {
            DrawPreview(dialog);
            return 1;
        }
        return 0;
    case WM_COMMAND:
        return Command(dialog, wParam, lParam);
    default:
        return 0;
    }
}

uint8 RunWaveDialog(WaveGlobals* g)
{
    gDialogGlobals = g;
    FilterRecord* r = g->record;
    CopyParamsToWorking(g);
    const uint8 confirmed =
        RunPlainParamDialog(r, nullptr, IDD_WAVE, WaveDlgProc, &kFields, &g->result, true, &gSliderMessage);
    gSliderMessage = 0;
    gDialogGlobals = nullptr;
    if (!confirmed)
        return 0;
    // 0x10000 is 1 in 16.16: the full-size run samples input and mask one to one. A cancelled
    // dialog has returned above and leaves the rectangles alone.
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    r->InAreaRect = r->TargetRect;
    if (!EmptyRect(&r->MaskAreaRect))
        r->MaskAreaRect = r->InAreaRect;
    SetFirstWaveTile(g);
    // Has to follow SetFirstWaveTile, which puts the first tile into OutAreaRect; a mask rectangle
    // that was empty stays empty.
    if (r->MaskPresent && r->SeparateAreaFlag && !EmptyRect(&r->MaskAreaRect))
        r->MaskAreaRect = r->OutAreaRect;
    return 1;
}
