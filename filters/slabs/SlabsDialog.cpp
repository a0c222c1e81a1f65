// The tiles dialog on the plain kit: two validated fields and the fill's
// radio group, shown at start.

#include <windows.h>

#include "filters/slabs/Slabs.h"
#include "filters/slabs/resource.h"
#include "kits/plain/PlainKit.h"

namespace {

// Set only while RunPlainDialog is running and null otherwise. LoadControls and StoreControls
// dereference it without a check, so neither may be called outside that span.
TilesGlobals* gDialogGlobals;        // the run the dialog belongs to
// kFieldList holds the addresses of these two, so they need static storage. The record itself
// changes only in StoreControls.
int16 gTileCount, gMaxOffset;        // working values while the dialog is open

const PlainField kFieldList[] = {
    {IDC_TILE_COUNT, kTileCountMin, kTileCountMax, &gTileCount},
    {IDC_MAX_OFFSET, kMaxOffsetMin, kMaxOffsetMax, &gMaxOffset},
    {0, 0, 0, nullptr},
};
const int32 kButtons[] = {IDOK, IDCANCEL, IDC_FILL_BACKGROUND, IDC_FILL_FOREGROUND, IDC_FILL_INVERSE,
                          IDC_FILL_UNALTERED, 0};
const PlainFieldTable kFields = {nullptr, nullptr, nullptr, nullptr, kButtons, kFieldList};

void LoadControls(HWND dialog)
{
    const TilesParams* p = Params(gDialogGlobals->record);
    gTileCount = p->tileCount;
    gMaxOffset = p->maxOffset;
    SetDlgItemInt(dialog, IDC_TILE_COUNT, (UINT)gTileCount, FALSE);
    SetDlgItemInt(dialog, IDC_MAX_OFFSET, (UINT)gMaxOffset, FALSE);
    // A fill outside 0..3 in the record shows as unaltered. The button is found by adding to the
    // first id, e.g. fill 2 gives 200 + 2 = 202, the inverse button.
    const int16 fill = p->fill >= fillBackground && p->fill <= fillUnaltered ? p->fill : (int16)fillUnaltered;
    CheckRadioButton(dialog, IDC_FILL_BACKGROUND, IDC_FILL_UNALTERED, IDC_FILL_BACKGROUND + fill);
}

// Tests three of the four buttons; unaltered is the fallback, so it is also the answer when no
// button is checked.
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

// The numbers come from the working values, not from the edit controls, so those must be up to
// date before this runs. The fill is read directly from the buttons.
void StoreControls(HWND dialog)
{
    TilesParams* p = Params(gDialogGlobals->record);
    p->tileCount = gTileCount;
    p->maxOffset = gMaxOffset;
    p->fill = CheckedFill(dialog);
}

// Reset: the controls as at WM_INITDIALOG, the focus on the tile count.
void ResetControls(HWND dialog)
{
    LoadControls(dialog);
    InitEditWnd(dialog, IDC_TILE_COUNT);
}

INT_PTR Command(HWND dialog, int32 id, int32)
{
    // One range test covers the group because its four ids are consecutive; other ids are answered
    // with 0.
    if (id < IDC_FILL_BACKGROUND || id > IDC_FILL_UNALTERED)
        return 0;
    PlainRadioClick(dialog, id, IDC_FILL_BACKGROUND, IDC_FILL_UNALTERED);
    return 1;
}

// The system gives the first control the focus.
const PlainDialogHandlers kHandlers = {LoadControls, 1, StoreControls, ResetControls, Command};

}  // namespace

extern "C" __declspec(dllexport) INT_PTR CALLBACK TilesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PlainDialogProc(kHandlers, dialog, message, wParam, lParam);
}

uint8 RunPlainDialog(TilesGlobals* globals)
{
    // Must precede the dialog: LoadControls reaches the record through this pointer.
    gDialogGlobals = globals;
    const uint8 confirmed =
        RunPlainParamDialog(globals->record, EnsureTilesParams, IDD_TILES, &TilesDlgProc, &kFields, &globals->result);
    gDialogGlobals = nullptr;
    return confirmed;
}

void ShowTilesAbout(const AboutBoxRecord* about)
{
    ShowAboutBox(about);
}
