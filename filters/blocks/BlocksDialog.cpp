// Extrude's parameter dialog 16001 on the plain kit: the type, the two
// validated fields, random or level-based depth and the two options; shown
// at prepare.

#include <windows.h>

#include "filters/blocks/Blocks.h"
#include "filters/blocks/resource.h"
#include "kits/plain/PlainKit.h"

namespace {

ExtrudeGlobals* gDialogGlobals;      // the run the dialog belongs to
// File-scope because kFieldList holds their addresses; LoadControls fills them and StoreControls
// copies them back to the record.
int16 gBlockSize, gDepth;            // working values while the dialog is open

// Ties each edit control to its allowed range and to the variable that receives its number; the
// row with id 0 ends the table.
const PlainField kFieldList[] = {
    {IDC_BLOCK_SIZE, kBlockSizeMin, kBlockSizeMax, &gBlockSize},
    {IDC_DEPTH, kDepthMin, kDepthMax, &gDepth},
    {0, 0, 0, nullptr},
};
const int32 kButtons[] = {IDOK, IDCANCEL, IDC_TYPE_BLOCKS, IDC_TYPE_PYRAMIDS, IDC_RANDOM, IDC_LEVEL_BASED, 0};
const PlainFieldTable kFields = {nullptr, nullptr, nullptr, nullptr, kButtons, kFieldList};

// Working values and controls from the parameter record (at WM_INITDIALOG and on Reset).
void LoadControls(HWND dialog)
{
    const ExtrudeParams* p = Params(gDialogGlobals->record);
    gBlockSize = p->blockSize;
    gDepth = p->depth;
    // The cast through uint16 stops sign extension: a stored -1 would show as 65535, not
    // 4294967295.
    SetDlgItemInt(dialog, IDC_BLOCK_SIZE, (UINT)(uint16)gBlockSize, FALSE);
    SetDlgItemInt(dialog, IDC_DEPTH, (UINT)(uint16)gDepth, FALSE);
    InitEditWnd(dialog, IDC_BLOCK_SIZE);
    // A type other than extrudeBlocks shows as pyramids, so one of the two buttons is always
    // checked.
    const bool blocks = p->type == extrudeBlocks;
    CheckRadioButton(dialog, IDC_TYPE_BLOCKS, IDC_TYPE_PYRAMIDS, blocks ? IDC_TYPE_BLOCKS : IDC_TYPE_PYRAMIDS);
    CheckRadioButton(dialog, IDC_RANDOM, IDC_LEVEL_BASED, p->random ? IDC_RANDOM : IDC_LEVEL_BASED);
    CheckDlgButton(dialog, IDC_SOLID_FRONT, p->solidFront ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MASK_INCOMPLETE, p->maskIncomplete ? BST_CHECKED : BST_UNCHECKED);
    // Disabling leaves the check mark alone, so with pyramids StoreControls still saves the solid
    // front choice.
    EnableWindow(GetDlgItem(dialog, IDC_SOLID_FRONT), blocks);
}

// Reads the two numbers from the working variables, not from the edit controls, so these must
// already be up to date when it runs. The record is written only here, which leaves it unchanged
// until then.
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

// Returns 1 for the four radio buttons whatever the notification code, and 0 for other ids.
INT_PTR Command(HWND dialog, int32 id, int32 code)
{
    switch (id) {
    case IDC_TYPE_BLOCKS:
    case IDC_TYPE_PYRAMIDS:
        // The test order matters: PlainRadioClick runs for real clicks only, and the solid front
        // box follows the type only when that call returns nonzero.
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

// LoadControls gives the size field the focus.
const PlainDialogHandlers kHandlers = {LoadControls, 0, StoreControls, LoadControls, Command};

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK ExtrudeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PlainDialogProc(kHandlers, dialog, message, wParam, lParam);
}

uint8 RunPlainDialog(ExtrudeGlobals* globals)
{
    // Must come before the dialog opens, since LoadControls reaches the record through this
    // pointer.
    gDialogGlobals = globals;
    const uint8 confirmed = RunPlainParamDialog(globals->record, EnsureExtrudeParams, IDD_EXTRUDE, &ExtrudeDlgProc,
                                                &kFields, &globals->result);
    gDialogGlobals = nullptr;
    return confirmed;
}

void ShowExtrudeAbout(const AboutBoxRecord* about)
{
    ShowAboutBox(about);
}
