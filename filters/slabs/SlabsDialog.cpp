// The tiles dialog on the plain kit: two validated fields and the fill's
// radio group, shown at start.

#include <windows.h>

#include "filters/slabs/Slabs.h"
#include "filters/slabs/resource.h"
#include "kits/plain/PlainKit.h"

namespace {

TilesGlobals* gDialogGlobals;        // the run the dialog belongs to
int16 gTileCount, gMaxOffset;        // working values while the dialog is open

void GetFieldRange(int32 id, int16* min, int16* max)
{
    if (id == IDC_TILE_COUNT) {
        *min = kTileCountMin;
        *max = kTileCountMax;
    } else if (id == IDC_MAX_OFFSET) {
        *min = kMaxOffsetMin;
        *max = kMaxOffsetMax;
    }
}

int16 GetFieldValue(int32 id)
{
    return id == IDC_TILE_COUNT ? gTileCount : id == IDC_MAX_OFFSET ? gMaxOffset : 0;
}

Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    int16* field = id == IDC_TILE_COUNT ? &gTileCount : id == IDC_MAX_OFFSET ? &gMaxOffset : nullptr;
    if (!field || (onlyIfChanged && *field == value))
        return 0;
    *field = value;
    return 1;
}

int32 ValidateAllFields(HWND dialog)
{
    const bool count = ValidatePlainField(dialog, IDC_TILE_COUNT) == parseValid;
    const bool offset = ValidatePlainField(dialog, IDC_MAX_OFFSET) == parseValid;   // both always checked
    return !(count && offset);
}

const int32 kButtons[] = {IDOK, IDCANCEL, IDC_FILL_BACKGROUND, IDC_FILL_FOREGROUND, IDC_FILL_INVERSE,
                          IDC_FILL_UNALTERED, 0};
const PlainFieldTable kFields = {GetFieldRange, GetFieldValue, SetFieldValue, ValidateAllFields, kButtons};

void LoadControls(HWND dialog)
{
    const TilesParams* p = Params(gDialogGlobals->record);
    gTileCount = p->tileCount;
    gMaxOffset = p->maxOffset;
    SetDlgItemInt(dialog, IDC_TILE_COUNT, (UINT)gTileCount, FALSE);
    SetDlgItemInt(dialog, IDC_MAX_OFFSET, (UINT)gMaxOffset, FALSE);
    const int16 fill = p->fill >= fillBackground && p->fill <= fillUnaltered ? p->fill : fillUnaltered;
    CheckRadioButton(dialog, IDC_FILL_BACKGROUND, IDC_FILL_UNALTERED, IDC_FILL_BACKGROUND + fill);
}

int16 CheckedFill(HWND dialog)
{
    if (IsDlgButtonChecked(dialog, IDC_FILL_BACKGROUND) == BST_CHECKED)
        return fillBackground;
    if (IsDlgButtonChecked(dialog, IDC_FILL_FOREGROUND) == BST_CHECKED)
        return fillForeground;
    if (IsDlgButtonChecked(dialog, IDC_FILL_INVERSE) == BST_CHECKED)
        return fillInverse;
    return fillUnaltered;
}

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK TilesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR answer = 0;
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        PlainBeginInit(dialog);
        LoadControls(dialog);
        PlainEndInit(dialog);
        return 1;   // the system gives the first control the focus
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        switch (id) {
        case IDOK:
            if (ValidateAllFields(dialog))
                return 1;
            {
                TilesParams* p = Params(gDialogGlobals->record);
                p->tileCount = gTileCount;
                p->maxOffset = gMaxOffset;
                p->fill = CheckedFill(dialog);
            }
            EndDialog(dialog, IDOK);
            return 1;
        case IDCANCEL:
            if (PlainResetShowing()) {
                LoadControls(dialog);
                InitEditWnd(dialog, IDC_TILE_COUNT);
                return 1;
            }
            EndDialog(dialog, IDCANCEL);
            return 1;
        case IDC_TILE_COUNT:
        case IDC_MAX_OFFSET:
            HandlePlainEditNotice(dialog, wParam, lParam, (int16)id, 0);
            return 1;
        case IDC_FILL_BACKGROUND:
        case IDC_FILL_FOREGROUND:
        case IDC_FILL_INVERSE:
        case IDC_FILL_UNALTERED:
            PlainRadioClick(dialog, id, IDC_FILL_BACKGROUND, IDC_FILL_UNALTERED);
            return 1;
        default:
            return 0;
        }
    }
    default:
        return 0;
    }
}

uint8 RunPlainDialog(TilesGlobals* globals)
{
    gDialogGlobals = globals;
    FilterRecord* r = globals->record;
    if (!EnsureTilesParams(r)) {
        globals->result = memFullErr;
        return 0;
    }
    const INT_PTR end = RunPlainModal(r, IDD_TILES, &TilesDlgProc, &kFields);
    gDialogGlobals = nullptr;
    if (end == IDCANCEL || end == -1) {
        globals->result = resultAlreadyReported;
        return 0;
    }
    return 1;
}

void ShowTilesAbout(const AboutBoxRecord* about)
{
    ShowAboutBox(about);
}
