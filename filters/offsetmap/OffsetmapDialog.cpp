// Displace's parameter dialog 16001 on the plain kit: the two scales, the
// map mode and the undefined areas.

#include "kits/skeleton/TileRequests.h"
#include "filters/offsetmap/Offsetmap.h"
#include "filters/offsetmap/resource.h"
#include "kits/plain/PlainKit.h"

namespace {

// Working values of the two edit fields while the dialog is open.
int16 gHorizontalScale = 10;
int16 gVerticalScale = 10;
// Set while RunPlainDialog runs and null otherwise. LoadControls and StoreControls get just the
// window handle, so they reach the parameter record through this pointer and read it without a
// null test.
OffsetGlobals* gDialogGlobals = nullptr;

// The rows hand out the addresses of the two working values, and a zero row closes the table. The
// casts lose nothing, since -999..999 fits int16.
const PlainField kFieldList[] = {
    {IDC_HORIZONTAL_SCALE, (int16)kScaleMin, (int16)kScaleMax, &gHorizontalScale},
    {IDC_VERTICAL_SCALE, (int16)kScaleMin, (int16)kScaleMax, &gVerticalScale},
    {0, 0, 0, nullptr},
};
const int32 kButtons[] = {IDOK, IDCANCEL, IDC_STRETCH, IDC_TILE, IDC_WRAP, IDC_REPEAT_EDGE, 0};
const PlainFieldTable kFields = {nullptr, nullptr, nullptr, nullptr, kButtons, kFieldList};

// Working values and controls from the parameter record.
void LoadControls(HWND dialog)
{
    const DisplaceParams* p = Params(gDialogGlobals->record);
    gHorizontalScale = (int16)p->horizontalScale;
    gVerticalScale = (int16)p->verticalScale;
    SetDlgItemInt(dialog, IDC_HORIZONTAL_SCALE, gHorizontalScale, TRUE);
    SetDlgItemInt(dialog, IDC_VERTICAL_SCALE, gVerticalScale, TRUE);
    // A mapMode other than mapTile shows as stretch, and below an undefinedAreas other than
    // undefinedWrap shows as repeat edge, so one button of each pair is marked even for an unknown
    // value.
    CheckRadioButton(dialog, IDC_STRETCH, IDC_TILE, p->mapMode == mapTile ? IDC_TILE : IDC_STRETCH);
    CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE, p->undefinedAreas == undefinedWrap ? IDC_WRAP : IDC_REPEAT_EDGE);
}

void StoreControls(HWND dialog)
{
    DisplaceParams* p = Params(gDialogGlobals->record);
    // The scales come from the working values, not from the edit controls, so those must be up to
    // date before this runs; the radio pairs are read from the window itself.
    p->horizontalScale = gHorizontalScale;
    p->verticalScale = gVerticalScale;
    p->mapMode = IsDlgButtonChecked(dialog, IDC_STRETCH) == BST_CHECKED ? mapStretch : mapTile;
    p->undefinedAreas = IsDlgButtonChecked(dialog, IDC_WRAP) == BST_CHECKED ? undefinedWrap : undefinedRepeatEdge;
}

bool EnsureDisplaceParams(FilterRecord* record)
{
    return EnsureSettingsHandle(record, &kDefaultParams, sizeof kDefaultParams);
}

void InitControls(HWND dialog)
{
    LoadControls(dialog);
    FocusAndSelectEdit(dialog, IDC_HORIZONTAL_SCALE, true);
}

INT_PTR Command(HWND dialog, int32 id, int32 code)
{
    switch (id) {
    case IDC_STRETCH:
    case IDC_TILE:
        // Other notifications of these buttons change nothing but still count as handled.
        if (code == BN_CLICKED)
            PlainRadioClick(dialog, id, IDC_STRETCH, IDC_TILE);
        return 1;
    case IDC_WRAP:
    case IDC_REPEAT_EDGE:
        if (code == BN_CLICKED)
            PlainRadioClick(dialog, id, IDC_WRAP, IDC_REPEAT_EDGE);
        return 1;
    default:
        return 0;
    }
}

// InitControls sets the focus.
const PlainDialogHandlers kHandlers = {InitControls, 0, StoreControls, LoadControls, Command};

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK DisplaceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PlainDialogProc(kHandlers, dialog, message, wParam, lParam);
}

uint8 RunPlainDialog(OffsetGlobals* g)
{
    gDialogGlobals = g;
    const uint8 confirmed =
        RunPlainParamDialog(g->record, EnsureDisplaceParams, IDD_DISPLACE, DisplaceDlgProc, &kFields, &g->result);
    // Cleared once the dialog is done, so the pointer does not outlive the caller's globals.
    gDialogGlobals = nullptr;
    return confirmed;
}
