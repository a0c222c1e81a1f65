// The older kit's parameter dialog: real-valued fields with their sliders
// and range messages; the runner and hook are the kits' shared ones.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "kits/skeleton/TileRequests.h"
#include "kits/older/OlderInternal.h"

OlderKitState gOlder;

namespace {

// 0.1 to 100.0 in field units: the span of every slider, and the range of a field when the filter
// gives none.
constexpr int32 kSliderLow = 1, kSliderHigh = 1000;   // tenths

// ---- fields -----------------------------------------------------------------

int16 StoredTenths(int32 id)
{
    // Stays 0 without a filter or a getter; the getter's own answer is not looked at.
    int16 value = 0;
    if (gOlder.filter && gOlder.filter->GetFieldValue)
        gOlder.filter->GetFieldValue(id, &value);
    return value;
}

void FieldRange(int32 id, int16* low, int16* high)
{
    *low = kSliderLow;
    *high = kSliderHigh;
    if (gOlder.filter && gOlder.filter->GetFieldRange)
        gOlder.filter->GetFieldRange(id, low, high);
}

int32 SliderOf(int32 id)
{
    return gOlder.filter && gOlder.filter->GetSliderForField ? gOlder.filter->GetSliderForField(id) : 0;
}

void StoreTenths(int32 id, int16 tenths)
{
    if (gOlder.filter && gOlder.filter->SetFieldValue)
        gOlder.filter->SetFieldValue(id, tenths, 0);
}

// value x 10, truncated; the small bias keeps 2.3 (2.2999...) at 23 tenths.
int16 ToTenths(double value) { return (int16)(value * 10.0 + 1e-6); }

void MoveSliderTo(HWND dialog, int32 id, int32 tenths)
{
    const int32 slider = SliderOf(id);
    // 0 means the field has no slider.
    if (slider)
        SetSliderPos(GetDlgItem(dialog, slider), tenths, 1);
}

bool IsField(int32 id) { return gOlder.filter && CoreIsField(gOlder.filter->fieldIds, id); }

int32 FieldOfSlider(int32 sliderId)
{
    return gOlder.filter ? CoreFieldOfSlider(gOlder.filter->fieldIds, SliderOf, sliderId) : 0;
}

// String 401 with the bounds, then 403 after rejected text or 402 after clamping.
void ShowRealRangeError(HWND dialog, int32 id, int32 code)
{
    // Only the message is held back, while cancelPress is set or before OnInitDialog has finished;
    // CorrectField still corrects the field.
    if (gOlder.cancelPress || !gOlder.initialised)
        return;
    int16 low, high;
    FieldRange(id, &low, &high);
    CoreShowRangeMessage(dialog, gOlder.instance, kOlderRealRange, true, low * 0.1, high * 0.1, code == realInvalid);
}

// Parses the edit into *value: rejected text shows the stored value again, a
// value out of range is clamped, stored and shown; both tell the user.
// *tenths: the field's value after that.
int32 CorrectField(HWND dialog, int32 editId, double* value, int16* tenths)
{
    int16 low, high;
    FieldRange(editId, &low, &high);
    // For realValid nothing is stored here: *tenths is still the old value while *value holds the
    // typed one, and the caller has to compare and store.
    const int32 code = ParseEditReal(dialog, editId, low * 0.1, high * 0.1, value);
    *tenths = StoredTenths(editId);
    if (code == realInvalid) {
        ShowFieldReal(dialog, editId, *tenths * 0.1);
        ShowRealRangeError(dialog, editId, code);
    } else if (code == realBelow || code == realAbove) {
        *tenths = code == realBelow ? low : high;
        // Stored and shown before the message, so edit and value already agree when the user is
        // told. With a range of 1 to 1000 tenths, a typed 250 stores 1000 and shows 100.0.
        StoreTenths(editId, *tenths);
        ShowFieldReal(dialog, editId, *tenths * 0.1);
        OlderRefresh(dialog);
        ShowRealRangeError(dialog, editId, code);
    }
    return code;
}

void HandleEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId)
{
    int16 low, high;
    FieldRange(editId, &low, &high);
    const int32 code = HIWORD(wParam);
    if (code == EN_KILLFOCUS) {
        if (gOlder.win32s && gOlder.buttonPress)
            return;
        double value = 0;
        int16 tenths = 0;
        // CorrectField has stored any clamped value already; only a valid entry is left to store.
        // With 23 stored, a typed 2.5 gives 25 and a refresh, while leaving an unchanged field
        // costs none.
        if (CorrectField(dialog, editId, &value, &tenths) == realValid) {
            const int16 typed = ToTenths(value);
            if (typed != tenths) {
                tenths = typed;
                StoreTenths(editId, tenths);
                OlderRefresh(dialog);
            }
        }
        // Reached after rejection and clamping too, so the slider ends at the value the field
        // really has.
        MoveSliderTo(dialog, editId, tenths);
        return;
    }
    if (code == EN_CHANGE && SendMessageW((HWND)lParam, EM_GETMODIFY, 0, 0)) {
        // Cleared by hand so that a later EN_CHANGE counts only if the user has edited again, not
        // because the program set the text.
        SendMessageW((HWND)lParam, EM_SETMODIFY, FALSE, 0);
        double value = 0;
        // No correction or message while typing, since the text may be half finished: with a
        // minimum of 10.0, the 5 on the way to 50 is below range. Losing the focus settles it.
        if (ParseEditReal(dialog, editId, low * 0.1, high * 0.1, &value) != realValid) {
            SetFocus(GetDlgItem(dialog, editId));
            return;
        }
        const int16 tenths = ToTenths(value);
        // The 1 asks to store only a changed value: going from 2.5 to 2.50 gives 25 both times, so
        // the preview is not rendered again.
        if (gOlder.filter && gOlder.filter->SetFieldValue && gOlder.filter->SetFieldValue(editId, tenths, 1)) {
            MoveSliderTo(dialog, editId, tenths);
            OlderRefresh(dialog);
        }
    }
}

// The slider's position (tenths) into the edit; stored when a step or a drag ends.
void SetFieldFromSlider(HWND dialog, LPARAM lParam, int32 editId)
{
    // The slider packs its position in the low word and the phase of the movement in the high
    // word.
    const int16 tenths = (int16)LOWORD(lParam);
    const int32 phase = HIWORD(lParam);
    ShowFieldReal(dialog, editId, tenths * 0.1);
    // During a drag only the number follows; the stored value and the preview wait for the end.
    if (phase != sliderStepDone && phase != sliderTrackDone)
        return;
    StoreTenths(editId, tenths);
    if (phase == sliderTrackDone) {
        HWND edit = GetDlgItem(dialog, editId);
        SetFocus(edit);
        // 0 to -1 selects the whole text, so typing after a drag replaces it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }
    OlderRefresh(dialog);
}

void ReleaseBuffers(HWND) { OlderFreePreviewBuffers(); }

void ResetControls(HWND dialog)
{
    if (gOlder.filter && gOlder.filter->ResetDialogControls)
        gOlder.filter->ResetDialogControls(dialog);
}

bool AllFieldsValid(HWND dialog)
{
    // ValidateAllFields answers nonzero for a bad field, hence the inversion; a filter without it
    // counts as valid.
    return !(gOlder.filter && gOlder.filter->ValidateAllFields && gOlder.filter->ValidateAllFields(dialog) != 0);
}

VOID CALLBACK TimerProc(HWND window, UINT, UINT_PTR, DWORD)
{
    // Resumes a preview that was interrupted before its refresh was done, but not while a button
    // is held. It runs from the message loop on the dialog's own thread, so it needs no locking.
    if (gOlder.refreshPending && OlderPreviewInterrupted() && !gOlder.buttonPress) {
        OlderUpdatePreview(window);
        OlderShowPreviewProgress(1);
    }
}

// The bold "-" keeps the height of the button's own font: a one-pixel
// request gives an unreadable glyph where the face is scalable.
int32 MinusFontHeight(HWND dialog)
{
    HWND minus = GetDlgItem(dialog, kOlderZoomOut);
    HFONT current = minus ? (HFONT)SendMessageW(minus, WM_GETFONT, 0, 0) : nullptr;
    LOGFONTW face{};
    // WM_GETFONT gives null when the control uses the system font, which leads to the 0 below. A
    // negative lfHeight is a valid character height and is passed on as it is.
    if (current && GetObjectW(current, sizeof face, &face) && face.lfHeight != 0)
        return face.lfHeight;
    return 0;   // the face's default height
}

BOOL OnInitDialog(HWND dialog)
{
    CoreBeginDialog(gOlder, dialog);
    if (gOlder.filter && gOlder.filter->LoadParameters)
        gOlder.filter->LoadParameters();
    // Must follow LoadParameters: the fields are read back through GetFieldValue, from the values
    // it has just loaded.
    OlderShowFields(dialog);
    if (gOlder.filter && gOlder.filter->InitFilterControls && !gOlder.filter->InitFilterControls(dialog)) {
        // EndDialog does not leave this function, so the return keeps the preview state and the
        // timer from being set up for a dialog that is closing.
        OlderFreePreviewBuffers();
        EndDialog(dialog, memFullErr);
        return TRUE;
    }
    if (gOlder.newShell || gOlder.noCtl3d)
        CoreSetMinusFont(gOlder, dialog, MinusFontHeight(dialog), 6);
    OlderInitPreviewState(dialog);
    SetCursor(gOlder.arrow);
    SetTimer(dialog, kCoreTimerId, kCoreTimerMs, TimerProc);
    // Set last, since ShowRealRangeError keeps quiet while it is false.
    gOlder.initialised = true;
    return TRUE;
}

void StoreSettings()
{
    if (gOlder.filter && gOlder.filter->StoreParameters)
        gOlder.filter->StoreParameters();
}

void SliderMoved(HWND dialog, WPARAM, LPARAM lParam, int32 editId) { SetFieldFromSlider(dialog, lParam, editId); }

void EditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId)
{
    HandleEditNotice(dialog, wParam, lParam, editId);
}

Boolean OwnCommand(HWND dialog, int32 id, int32 code)
{
    return gOlder.filter && gOlder.filter->FilterCommand ? gOlder.filter->FilterCommand(dialog, id, code) : FALSE;
}

// Filled by position, so the order must match the members of CoreDialogCalls.
const CoreDialogCalls kCalls = {
    OnInitDialog, nullptr, AllFieldsValid, StoreSettings, ReleaseBuffers, ResetControls,
    OlderOnZoomIn, OlderOnZoomOut, FieldOfSlider, SliderMoved, IsField, EditNotice, OwnCommand,
};

}  // namespace

// ---- public operations ---------------------------------------------------------

HINSTANCE OlderKitInstance() { return CoreInstance(gOlder); }

// Only the pointer is kept: the filter must outlive its use by the dialog and the preview.
void OlderKitSetFilter(const OlderFilter* filter) { gOlder.filter = filter; }
void OlderKitSetGlobals(OlderKitGlobals* globals) { gOlder.globals = globals; }
OlderKitGlobals* OlderKitGlobalsNow() { return gOlder.globals; }

int16 OlderRunParamDialog()
{
    CoreDialogRun run{};
    run.record = gOlder.globals ? gOlder.globals->record : nullptr;
    // The exported procedures forward to OlderParamDlgProc and OlderPreviewWndProc, which bring in
    // this kit's state.
    run.dialogProc = ParamDlgProc;
    run.previewProc = PreviewWndProc;
    run.registerSlider = 1;
    return CoreRunDialog(gOlder, run);
}

int32 ParseEditReal(HWND dialog, int32 id, double minimum, double maximum, double* value)
{
    wchar_t wide[33];
    const int length = GetDlgItemTextW(dialog, id, wide, 33);
    // *value is left untouched for realInvalid, so callers give it a start value.
    if (length <= 0)
        return realInvalid;
    char text[33];
    // Includes the terminator. A character outside ASCII becomes '?', where strtod stops, so the
    // text is rejected.
    for (int i = 0; i <= length; ++i)
        text[i] = wide[i] < 128 ? (char)wide[i] : '?';
    char* end = nullptr;
    const double number = strtod(text, &end);
    // Rejects text with no number, text with anything after it, and NaN, the one value unequal to
    // itself.
    if (end == text || *end != '\0' || number != number)
        return realInvalid;
    // Compared as float because the bounds are tenths times 0.1: 3 * 0.1 is slightly more than the
    // 0.3 strtod reads, so as doubles a typed 0.3 would fall below a minimum of 3 tenths.
    if ((float)number < (float)minimum) {
        *value = minimum;
        return realBelow;
    }
    if ((float)number > (float)maximum) {
        *value = maximum;
        return realAbove;
    }
    *value = number;
    return realValid;
}

void ShowFieldReal(HWND dialog, int32 id, double value)
{
    wchar_t text[32];
    _snwprintf(text, 32, L"%4.1f", value);
    // _snwprintf writes no terminator when the text fills the buffer.
    text[31] = 0;
    SetDlgItemTextW(dialog, id, text);
    UpdateWindow(GetDlgItem(dialog, id));
}

int32 ValidateFieldReal(HWND dialog, int32 editId)
{
    double value = 0;
    int16 tenths = 0;
    const int32 code = CorrectField(dialog, editId, &value, &tenths);
    // A valid entry is only judged here; storing it and moving its slider is the work of
    // HandleEditNotice.
    if (code != realValid)
        MoveSliderTo(dialog, editId, tenths);
    return code;
}

void OlderShowFields(HWND dialog)
{
    if (!gOlder.filter || !gOlder.filter->fieldIds)
        return;
    for (const int32* f = gOlder.filter->fieldIds; *f; ++f) {
        const int16 tenths = StoredTenths(*f);
        ShowFieldReal(dialog, *f, tenths * 0.1);
        const int32 slider = SliderOf(*f);
        if (slider) {
            HWND control = GetDlgItem(dialog, slider);
            // The same span for every slider, whatever FieldRange gives, so a position is the
            // value in tenths without scaling: 2.3 sits at 23.
            SetSliderRange(control, kSliderLow, kSliderHigh);
            SetSliderPos(control, tenths, 0);
            InvalidateRect(control, nullptr, FALSE);
        }
    }
}

void OlderRefresh(HWND dialog)
{
    // Nothing is rendered here. OlderUpdatePreview renders anew only while this flag is set and
    // otherwise shows the old image, so several changes before the next paint cost one pass.
    gOlder.refreshPending = true;
    InvalidateRect(GetDlgItem(dialog, kOlderPreview), nullptr, FALSE);
}

void OlderShowAboutBox(const AboutBoxRecord* about)
{
    CoreShowAboutBox(OlderKitInstance(), kOlderAboutDialog, about);
}

// ---- the dialog procedure ---------------------------------------------------------

INT_PTR CALLBACK OlderParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The shared procedure works on gOlder and comes back to this kit through kCalls.
    return CoreParamDlgProc(gOlder, kCalls, dialog, message, wParam, lParam);
}
