// Extrude's parameter dialog 16001 on the plain kit: the type, the two
// validated fields, random or level-based depth and the two options; shown
// at prepare.

#include <windows.h>

#include "filters/blocks/Blocks.h"
#include "filters/blocks/resource.h"
#include "kits/plain/PlainKit.h"

namespace {

ExtrudeGlobals* gDialogGlobals;      // the run the dialog belongs to
int16 gBlockSize, gDepth;            // working values while the dialog is open

void GetFieldRange(int32 id, int16* min, int16* max)
{
    if (id == IDC_BLOCK_SIZE) {
        *min = kBlockSizeMin;
        *max = kBlockSizeMax;
    } else if (id == IDC_DEPTH) {
        *min = kDepthMin;
        *max = kDepthMax;
    }
}

int16 GetFieldValue(int32 id)
{
    return id == IDC_BLOCK_SIZE ? gBlockSize : id == IDC_DEPTH ? gDepth : 0;
}

Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    int16* field = id == IDC_BLOCK_SIZE ? &gBlockSize : id == IDC_DEPTH ? &gDepth : nullptr;
    if (!field || (onlyIfChanged && *field == value))
        return 0;
    *field = value;
    return 1;
}

int32 ValidateAllFields(HWND dialog)
{
    const bool size = ValidatePlainField(dialog, IDC_BLOCK_SIZE) == parseValid;
    const bool depth = ValidatePlainField(dialog, IDC_DEPTH) == parseValid;   // both always checked
    return !(size && depth);
}

const int32 kButtons[] = {IDOK, IDCANCEL, IDC_TYPE_BLOCKS, IDC_TYPE_PYRAMIDS, IDC_RANDOM, IDC_LEVEL_BASED, 0};
const PlainFieldTable kFields = {GetFieldRange, GetFieldValue, SetFieldValue, ValidateAllFields, kButtons};

// Working values and controls from the parameter record (at WM_INITDIALOG and on Reset).
void LoadControls(HWND dialog)
{
    const ExtrudeParams* p = Params(gDialogGlobals->record);
    gBlockSize = p->blockSize;
    gDepth = p->depth;
    SetDlgItemInt(dialog, IDC_BLOCK_SIZE, (UINT)(uint16)gBlockSize, FALSE);
    SetDlgItemInt(dialog, IDC_DEPTH, (UINT)(uint16)gDepth, FALSE);
    InitEditWnd(dialog, IDC_BLOCK_SIZE);
    const bool blocks = p->type == extrudeBlocks;
    CheckRadioButton(dialog, IDC_TYPE_BLOCKS, IDC_TYPE_PYRAMIDS, blocks ? IDC_TYPE_BLOCKS : IDC_TYPE_PYRAMIDS);
    CheckRadioButton(dialog, IDC_RANDOM, IDC_LEVEL_BASED, p->random ? IDC_RANDOM : IDC_LEVEL_BASED);
    CheckDlgButton(dialog, IDC_SOLID_FRONT, p->solidFront ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MASK_INCOMPLETE, p->maskIncomplete ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, IDC_SOLID_FRONT), blocks);
}

void StoreControls(HWND dialog)
{
    ExtrudeParams* p = Params(gDialogGlobals->record);
    p->blockSize = gBlockSize;
    p->depth = gDepth;
    p->type = IsDlgButtonChecked(dialog, IDC_TYPE_BLOCKS) == BST_CHECKED ? extrudeBlocks : extrudePyramids;
    p->random = IsDlgButtonChecked(dialog, IDC_RANDOM) == BST_CHECKED ? 1 : 0;
    p->solidFront = IsDlgButtonChecked(dialog, IDC_SOLID_FRONT) == BST_CHECKED ? 1 : 0;
    p->maskIncomplete = IsDlgButtonChecked(dialog, IDC_MASK_INCOMPLETE) == BST_CHECKED ? 1 : 0;
}

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK ExtrudeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR answer = 0;
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        PlainBeginInit(dialog);
        LoadControls(dialog);
        PlainEndInit(dialog);
        return 0;   // the size field has the focus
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
        case IDC_BLOCK_SIZE:
        case IDC_DEPTH:
            HandlePlainEditNotice(dialog, wParam, lParam, (int16)id, 0);
            return 1;
        case IDC_TYPE_BLOCKS:
        case IDC_TYPE_PYRAMIDS:
            if (code == BN_CLICKED && PlainRadioClick(dialog, id, IDC_TYPE_BLOCKS, IDC_TYPE_PYRAMIDS))
                EnableWindow(GetDlgItem(dialog, IDC_SOLID_FRONT), id == IDC_TYPE_BLOCKS);
            return 1;
        case IDC_RANDOM:
        case IDC_LEVEL_BASED:
            if (code == BN_CLICKED)
                PlainRadioClick(dialog, id, IDC_RANDOM, IDC_LEVEL_BASED);
            return 1;
        default:
            return 0;
        }
    }
    default:
        return 0;
    }
}

uint8 RunPlainDialog(ExtrudeGlobals* globals)
{
    gDialogGlobals = globals;
    FilterRecord* r = globals->record;
    if (!EnsureExtrudeParams(r)) {
        globals->result = memFullErr;
        return 0;
    }
    const INT_PTR end = RunPlainModal(r, IDD_EXTRUDE, &ExtrudeDlgProc, &kFields);
    gDialogGlobals = nullptr;
    if (end == IDCANCEL || end == -1) {
        globals->result = resultAlreadyReported;
        return 0;
    }
    return 1;
}

void ShowExtrudeAbout(const AboutBoxRecord* about)
{
    ShowAboutBox(about);
}
