// The radio-button flavour: its own dialog procedure for OK, Cancel and
// Reset, the zoom buttons and the groups; everything else (initialisation,
// background, CTL3D, the preview window and its timer) is the kit's.

#include "kits/radio/RadioKit.h"

#include "kits/preview/KitInternal.h"
#include "kits/radio/RadioHook.h"

namespace {

constexpr UINT_PTR kTimerId = 0;

// Borrowed from the caller of RunRadioParamDialog and still set after the dialog closes, so the
// filter and the arrays it points to must stay alive.
const RadioFilter* gFilter = nullptr;

SkeletonGlobals* Globals() { return KitGlobals(); }

void CheckGroups(HWND dialog)
{
    SkeletonGlobals* g = Globals();
    for (int32 k = 0; k < gFilter->groupCount; ++k) {
        const RadioGroup& group = gFilter->groups[k];
        // The inverse of what a click stores: with base 1100 and a stored choice of 2, button 1102
        // is checked and the rest of the range cleared.
        CheckRadioButton(dialog, group.firstId, group.lastId, group.base + *group.Choice(g));
    }
}

void ReadGroups(HWND dialog)
{
    SkeletonGlobals* g = Globals();
    for (int32 k = 0; k < gFilter->groupCount; ++k) {
        const RadioGroup& group = gFilter->groups[k];
        // Both ends count. A group with no button checked keeps the choice it already had.
        for (int32 id = group.firstId; id <= group.lastId; ++id)
            if (IsDlgButtonChecked(dialog, id) == BST_CHECKED)
                *group.Choice(g) = (int16)(id - group.base);
    }
}

const RadioGroup* GroupOf(int32 id)
{
    for (int32 k = 0; k < gFilter->groupCount; ++k)
        if (id >= gFilter->groups[k].firstId && id <= gFilter->groups[k].lastId)
            return &gFilter->groups[k];
    return nullptr;
}

void InvalidatePreview(HWND dialog) { InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, TRUE); }

void EndRadioDialog(HWND dialog, int32 code)
{
    FreePreviewBuffers();
    KillTimer(dialog, kTimerId);
    // The code becomes the result of the modal dialog, which closes once the procedure has
    // returned.
    EndDialog(dialog, code);
}

Boolean InitGroups(HWND dialog)
{
    CheckGroups(dialog);
    return 1;
}

// What the kit's own procedure needs of the filter: the groups checked at
// initialisation; no fields and no diagram.
const PreviewFilter kRadioControls = {
    nullptr, nullptr, nullptr, nullptr, nullptr, RadioResetDialogControls, nullptr, InitGroups, nullptr, nullptr,
};

// At file scope because KitSetFlavour is handed its address, which must stay valid while the
// dialog runs.
KitFlavour gFlavour;

}  // namespace

void RadioTrackButtonPress(const MSG* message)
{
    // Cleared first, so a press on any other window leaves the flag false.
    gKit.buttonPress = false;
    HWND dialog = gKit.dialog;
    if (!dialog || !gFilter || !gFilter->pressButtons)
        return;
    for (const int32* id = gFilter->pressButtons; *id; ++id)
        if (message->hwnd == GetDlgItem(dialog, *id)) {
            gKit.buttonPress = true;
            return;
        }
}

void RadioZoomInButton(HWND dialog) { OnZoomInButton(dialog); }

void RadioZoomOutButton(HWND dialog) { OnZoomOutButton(dialog); }

void RadioResetDialogControls(HWND dialog)
{
    SkeletonGlobals* g = Globals();
    // The choices come back into the globals before CheckGroups reads them, and the refresh is
    // marked before the proxy is rendered.
    g->module->LoadParameters(g);
    CheckGroups(dialog);
    SetRefreshPending();
    RenderPreviewProxy();
    InvalidatePreview(dialog);
}

INT_PTR CALLBACK RadioParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Initialisation and activation (the hook's dialog among them) are the kit's.
    switch (message) {
    case WM_PAINT:
        return FALSE;   // no diagram to draw
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself: 0xF063 masked gives 0xF060,
        // SC_CLOSE.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            gKit.buttonPress = false;
            // Closing the window cancels even while the Cancel button acts as Reset.
            EndRadioDialog(dialog, userCanceledErr);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        if (id == IDOK) {
            gKit.buttonPress = false;
            SkeletonGlobals* g = Globals();
            // Must come before StoreParameters, which gets only the globals and not the dialog.
            if (gFilter->readGroupsAtOk)
                ReadGroups(dialog);
            g->module->StoreParameters(g);
            EndRadioDialog(dialog, noErr);
            return TRUE;
        }
        if (id == IDCANCEL) {
            gKit.buttonPress = false;
            // As Reset the button leaves the dialog open.
            if (RadioResetCaption())
                RadioResetDialogControls(dialog);
            else
                EndRadioDialog(dialog, userCanceledErr);
            return TRUE;
        }
        if (id == kZoomInButton || id == kZoomOutButton) {
            if (code != BN_CLICKED)
                return FALSE;
            if (id == kZoomInButton)
                RadioZoomInButton(dialog);
            else
                RadioZoomOutButton(dialog);
            gKit.buttonPress = false;
            return TRUE;
        }
        // Tested after the fixed ids, so OK, Cancel and zoom win over a group range that contains
        // them.
        if (const RadioGroup* group = GroupOf(id)) {
            if (code != BN_CLICKED)
                return FALSE;
            CheckRadioButton(dialog, group->firstId, group->lastId, id);
            *group->Choice(Globals()) = (int16)(id - group->base);
            // RenderPreviewProxy takes no arguments, so the new choice has to be in the globals by
            // now.
            SetRefreshPending();
            RenderPreviewProxy();
            gKit.buttonPress = false;
            InvalidatePreview(dialog);
            return TRUE;
        }
        return FALSE;
    }
    default:
        break;
    }
    // Paint, system command and command messages have all returned above; the kit's procedure
    // never gets them from here.
    return KitParamDlgProc(dialog, message, wParam, lParam);
}

int16 RunRadioParamDialog(const RadioFilter* filter)
{
    gFilter = filter;
    // Starting from a fresh value keeps settings of an earlier filter out of fields not assigned
    // below.
    gFlavour = KitFlavour{};
    gFlavour.Globals = filter->Globals;
    gFlavour.DialogProc = RadioParamDlgProc;
    gFlavour.InstallHook = InstallRadioDialogHook;
    gFlavour.RemoveHook = RemoveRadioDialogHook;
    gFlavour.TrackButtonPress = RadioTrackButtonPress;
    gFlavour.FilterProxy = filter->FilterProxy;
    gFlavour.rowStrip = filter->rowStrip;
    gFlavour.registerSlider = 0;
    KitSetFilter(&kRadioControls);
    KitSetFlavour(&gFlavour);
    const int16 result = RunParamDialog();
    KitSetFlavour(nullptr);
    return result;
}
