// Smart blur's dialog: the older kit's callbacks for the radius and
// threshold fields, the quality and mode lists, and the preview pass.

#include <windows.h>

#include "filters/edgeblur/Edgeblur.h"
#include "kits/older/OlderKit.h"
#include "resource.h"

namespace {

// The callbacks receive no globals, so they use this pointer. EdgeblurBindKit sets it on each
// entry call.
EdgeblurGlobals* gGlobals = nullptr;

const int32 kFields[] = {IDC_RADIUS, IDC_THRESHOLD, 0};

// Maps a control to the value it edits. Null marks a control that is not a number field, which the
// callers below report as 0.
int16* TenthsOf(int32 id)
{
    if (id == IDC_RADIUS)
        return &gGlobals->radiusTenths;
    if (id == IDC_THRESHOLD)
        return &gGlobals->thresholdTenths;
    return nullptr;
}

Boolean GetFieldRange(int32 id, int16* low, int16* high)
{
    if (!TenthsOf(id))
        return 0;
    *low = kTenthsMin;
    *high = kTenthsMax;
    return 1;
}

Boolean GetFieldValue(int32 id, int16* tenths)
{
    const int16* value = TenthsOf(id);
    if (!value)
        return 0;
    *tenths = *value;
    return 1;
}

// Returns 1 when the value was written. An unknown field and, with onlyIfChanged, an equal value
// both give 0. The range is not tested here, so tenths should already lie within GetFieldRange's
// limits.
Boolean SetFieldValue(int32 id, int16 tenths, Boolean onlyIfChanged)
{
    int16* value = TenthsOf(id);
    if (!value || (onlyIfChanged && *value == tenths))
        return 0;
    *value = tenths;
    ConvertDialogValues(gGlobals);
    return 1;
}

int32 GetSliderForField(int32 id)
{
    return id == IDC_RADIUS ? IDC_RADIUS_SLIDER : (id == IDC_THRESHOLD ? IDC_THRESHOLD_SLIDER : 0);
}

// Returns 0 when both fields are valid and 1 otherwise. Both calls are made first, so a bad radius
// does not keep the threshold from being checked.
int32 ValidateAllFields(HWND dialog)
{
    const int32 radius = ValidateFieldReal(dialog, IDC_RADIUS);
    const int32 threshold = ValidateFieldReal(dialog, IDC_THRESHOLD);
    return !(radius == realValid && threshold == realValid);
}

void SelectLists(HWND dialog)
{
    SendDlgItemMessageW(dialog, IDC_QUALITY, CB_SETCURSEL, gGlobals->qualityIndex, 0);
    SendDlgItemMessageW(dialog, IDC_MODE, CB_SETCURSEL, gGlobals->modeIndex, 0);
}

// Reloading from the settings discards unsaved edits. It has to come first, since the fields,
// lists and preview then show the globals.
void ResetDialogControls(HWND dialog)
{
    LoadParameters(gGlobals);
    OlderShowFields(dialog);
    SelectLists(dialog);
    OlderRefresh(dialog);
}

void Load() { LoadParameters(gGlobals); }
void Store() { StoreParameters(gGlobals); }

// Strings first, first + 1, ... until one reads "0"; false when one is missing.
bool FillList(HWND dialog, int32 id, int32 first)
{
    for (int32 i = first;; ++i) {
        wchar_t text[64];
        // A missing string gives 0 characters, which stops the loop when the closing "0" is
        // absent.
        if (LoadStringW(OlderKitInstance(), i, text, 64) <= 0)
            return false;
        if (lstrcmpW(text, L"0") == 0)
            return true;
        SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, (LPARAM)text);
    }
}

// Lists are filled before an entry is selected, as an empty list has none. Their strings must
// follow the order of the quality and mode indices, because positions are used directly.
Boolean InitFilterControls(HWND dialog)
{
    if (!FillList(dialog, IDC_QUALITY, IDS_FIRST_QUALITY) || !FillList(dialog, IDC_MODE, IDS_FIRST_MODE))
        return 0;
    SelectLists(dialog);
    return 1;
}

Boolean FilterCommand(HWND dialog, int32 id, int32 code)
{
    if ((id != IDC_QUALITY && id != IDC_MODE) || code != CBN_SELCHANGE)
        return 0;
    const LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 without a selection. The message still counts as handled, but the
    // values stay.
    if (index < 0 || index > 2)
        return 1;
    (id == IDC_QUALITY ? gGlobals->qualityIndex : gGlobals->modeIndex) = (int16)index;
    ConvertDialogValues(gGlobals);
    OlderRefresh(dialog);
    return 1;
}

// The preview pass: smart blur over the filter area of the delivered view.
int16 FilterProxy(const Rect& delivered, const Rect& area)
{
    FilterRecord* r = gGlobals->kit.record;
    const int32 planes = r->InLastPlane - r->InFirstPlane + 1;
    // Steps from the delivered view's corner to the area's: 4 rows down and 10 pixels right with 3
    // planes is 4 strides plus 30 bytes. The area must not start above or left of the view.
    const size_t inOffset = (size_t)(area.top - delivered.top) * r->InRowStride + (size_t)(area.left - delivered.left) * planes;
    const size_t outOffset =
        (size_t)(area.top - delivered.top) * r->OutRowStride + (size_t)(area.left - delivered.left) * planes;
    // These pointers are used if previewPass is nonzero at this point; otherwise SmartBlurArea
    // walks the target through the record.
    return SmartBlurArea(gGlobals, area.bottom - area.top, area.right - area.left,
                         (const uint8*)r->InPixels + inOffset, r->InRowStride, (uint8*)r->OutPixels + outOffset,
                         r->OutRowStride, OlderPreviewTick);
}

// Filled by position, so the order has to match OlderFilter's fields.
const OlderFilter kFilter = {
    GetFieldRange,
    GetFieldValue,
    SetFieldValue,
    GetSliderForField,
    ValidateAllFields,
    ResetDialogControls,
    Load,
    Store,
    InitFilterControls,
    FilterCommand,
    FilterProxy,
    kFields,
};

}  // namespace

void EdgeblurBindKit(EdgeblurGlobals* g)
{
    gGlobals = g;
    OlderKitSetGlobals(&g->kit);
    OlderKitSetFilter(&kFilter);
}

// DoContinue goes on to filter when this returns noErr.
int16 EdgeblurRunDialog(EdgeblurGlobals*) { return OlderRunParamDialog(); }
void EdgeblurShowAbout(const AboutBoxRecord* about) { OlderShowAboutBox(about); }
void EdgeblurReservePreviewMemory(EdgeblurGlobals* g) { OlderReservePreviewMemory(&g->kit); }
