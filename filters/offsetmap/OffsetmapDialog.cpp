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
OffsetGlobals* gDialogGlobals = nullptr;

const int32 kButtons[] = {IDOK, IDCANCEL, IDC_STRETCH, IDC_TILE, IDC_WRAP, IDC_REPEAT_EDGE, 0};

void GetFieldRange(int32 id, int16* min, int16* max)
{
    if (id == IDC_HORIZONTAL_SCALE || id == IDC_VERTICAL_SCALE) {
        *min = (int16)kScaleMin;
        *max = (int16)kScaleMax;
    }
}

int16 GetFieldValue(int32 id)
{
    return id == IDC_HORIZONTAL_SCALE ? gHorizontalScale : id == IDC_VERTICAL_SCALE ? gVerticalScale : 0;
}

Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    int16* field = id == IDC_HORIZONTAL_SCALE ? &gHorizontalScale : id == IDC_VERTICAL_SCALE ? &gVerticalScale : nullptr;
    if (!field || (onlyIfChanged && *field == value))
        return 0;
    *field = value;
    return 1;
}

int32 ValidateAllFields(HWND dialog)
{
    // Both are validated, so that each shows its own message.
    const bool horizontal = ValidatePlainField(dialog, IDC_HORIZONTAL_SCALE) == parseValid;
    const bool vertical = ValidatePlainField(dialog, IDC_VERTICAL_SCALE) == parseValid;
    return !(horizontal && vertical);
}

const PlainFieldTable kFields = {GetFieldRange, GetFieldValue, SetFieldValue, ValidateAllFields, kButtons};

// Working values and controls from the parameter record.
void LoadControls(HWND dialog)
{
    const DisplaceParams* p = Params(gDialogGlobals->record);
    gHorizontalScale = (int16)p->horizontalScale;
    gVerticalScale = (int16)p->verticalScale;
    SetDlgItemInt(dialog, IDC_HORIZONTAL_SCALE, gHorizontalScale, TRUE);
    SetDlgItemInt(dialog, IDC_VERTICAL_SCALE, gVerticalScale, TRUE);
    CheckRadioButton(dialog, IDC_STRETCH, IDC_TILE, p->mapMode == mapTile ? IDC_TILE : IDC_STRETCH);
    CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE, p->undefinedAreas == undefinedWrap ? IDC_WRAP : IDC_REPEAT_EDGE);
}

void StoreControls(HWND dialog)
{
    DisplaceParams* p = Params(gDialogGlobals->record);
    p->horizontalScale = gHorizontalScale;
    p->verticalScale = gVerticalScale;
    p->mapMode = IsDlgButtonChecked(dialog, IDC_STRETCH) == BST_CHECKED ? mapStretch : mapTile;
    p->undefinedAreas = IsDlgButtonChecked(dialog, IDC_WRAP) == BST_CHECKED ? undefinedWrap : undefinedRepeatEdge;
}

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK DisplaceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR answer = 0;
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        PlainBeginInit(dialog);
        LoadControls(dialog);
        SetFocus(GetDlgItem(dialog, IDC_HORIZONTAL_SCALE));
        SendDlgItemMessageW(dialog, IDC_HORIZONTAL_SCALE, EM_SETSEL, 0, -1);
        PlainEndInit(dialog);
        return 0;   // the focus is set
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        switch (id) {
        case IDOK:
            if (ValidateAllFields(dialog))
                return 1;
            StoreControls(dialog);
            EndDialog(dialog, IDOK);
            return 1;
        case IDCANCEL:
            if (PlainResetShowing()) {
                LoadControls(dialog);
                return 1;
            }
            EndDialog(dialog, IDCANCEL);
            return 1;
        case IDC_HORIZONTAL_SCALE:
        case IDC_VERTICAL_SCALE:
            HandlePlainEditNotice(dialog, wParam, lParam, (int16)id, 0);
            return 1;
        case IDC_STRETCH:
        case IDC_TILE:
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
    default:
        return 0;
    }
}

uint8 RunPlainDialog(OffsetGlobals* g)
{
    gDialogGlobals = g;
    FilterRecord* r = g->record;
    if (!EnsureSettingsHandle(r, &kDefaultParams, sizeof kDefaultParams)) {
        g->result = memFullErr;
        return 0;
    }
    const INT_PTR end = RunPlainModal(r, IDD_DISPLACE, DisplaceDlgProc, &kFields);
    gDialogGlobals = nullptr;
    if (end == IDCANCEL || end == -1) {
        g->result = resultAlreadyReported;
        return 0;
    }
    return 1;
}
