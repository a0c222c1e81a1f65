// The plain dialog kit (see PlainKit.h).

#include "kits/skeleton/TileRequests.h"
#include "kits/plain/PlainKit.h"
#include "kits/preview/KitCore.h"
#include "kits/radio/RadioHook.h"
#include "kits/shell/Ctl3d.h"

// Parse codes pass between this kit and the core without translation, and their signs matter:
// RangeMessage hands them on to the core's range message. A mismatch stops the build here.
static_assert(parseValid == kCoreParseValid && parseEmpty == kCoreParseEmpty && parseBelow == kCoreParseBelow &&
                  parseAbove == kCoreParseAbove,
              "the kit's parse codes are the core's");

namespace {


// Module-wide: one dialog per module at a time (the module instance lives
// with the about box).
struct PlainState {
    // Set at the first detection, so later calls reuse the two flags below instead of asking
    // again.
    bool versionKnown = false;
    bool win32s = false, newShell = false;
    HBRUSH background = nullptr;
    // The dialog, Cancel reading Reset and the hook are the Alt hook's.
    bool buttonPress = false;        // Win32s only
    // The Alt hook gets this flag's address. While it is true RangeMessage stays silent, so a bad
    // field left on the way to Cancel is corrected without a message box.
    bool cancelPress = false;
    bool rangeMessages = false;      // on after the first WM_INITDIALOG, for the module's life
    // Borrowed from the caller and set only while RunPlainModal runs. The helpers below take null
    // as "no fields".
    const PlainFieldTable* fields = nullptr;
};
PlainState gPlain;

void DetectWindowsVersion()
{
    if (gPlain.versionKnown)
        return;
    gPlain.versionKnown = true;
    const WindowsKind kind = DetectWindowsKind();
    gPlain.win32s = kind.win32s;
    gPlain.newShell = kind.newShell;
}

// The kit owns this brush. The old one is deleted first, so repeated calls leak nothing, and a
// nonzero release leaves null behind.
void UpdateBackgroundBrush(int release)
{
    if (gPlain.background)
        DeleteObject(gPlain.background);
    gPlain.background = nullptr;
    if (!release)
        gPlain.background = CreateSolidBrush(GetSysColor(gPlain.newShell ? COLOR_BTNFACE : COLOR_WINDOW));
}

void PaintOpaqueBackground(HWND dialog, HDC dc, int colourIndex)
{
    RECT client;
    GetClientRect(dialog, &client);
    FillRect(dc, &client, GetSysColorBrush(colourIndex));
}

const PlainField* FixedField(int32 id)
{
    if (!gPlain.fields || !gPlain.fields->fixedFields)
        return nullptr;
    // An entry with id 0 ends the list, so 0 can't serve as a field id.
    for (const PlainField* field = gPlain.fields->fixedFields; field->id; ++field)
        if (field->id == id)
            return field;
    return nullptr;
}

// Callbacks win over the fixed list. The outputs are zeroed first because a callback leaves them
// untouched for an id it doesn't know, which then reads as the range 0 to 0.
void FieldRange(int32 id, int16* min, int16* max)
{
    *min = *max = 0;
    if (gPlain.fields && gPlain.fields->GetFieldRange) {
        gPlain.fields->GetFieldRange(id, min, max);
    } else if (const PlainField* field = FixedField(id)) {
        *min = field->min;
        *max = field->max;
    }
}

int16 StoredValue(int32 id)
{
    if (gPlain.fields && gPlain.fields->GetFieldValue)
        return gPlain.fields->GetFieldValue(id);
    const PlainField* field = FixedField(id);
    return field ? *field->value : 0;
}

// Gives 1 only when something was written. The typing path passes onlyIfChanged, so retyping the
// stored value gives 0 and the slider is not moved again.
Boolean StoreValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    if (gPlain.fields && gPlain.fields->SetFieldValue)
        return gPlain.fields->SetFieldValue(id, value, onlyIfChanged);
    const PlainField* field = FixedField(id);
    if (!field || (onlyIfChanged && *field->value == value))
        return 0;
    *field->value = value;
    return 1;
}

void RangeMessage(HWND dialog, int32 id, int32 code)
{
    // Only the box is held back here; the callers have already corrected the field.
    if (!gPlain.rangeMessages || gPlain.cancelPress)
        return;
    int16 min, max;
    FieldRange(id, &min, &max);
    ShowRangeError(dialog, code, &min, &max, rangeInteger);
}

void MoveSlider(HWND dialog, int16 sliderId, int32 value)
{
    if (sliderId)
        SetSliderPos(GetDlgItem(dialog, sliderId), value, 1);
}

}  // namespace

bool PlainWin32s() { DetectWindowsVersion(); return gPlain.win32s; }
bool PlainNewShell() { DetectWindowsVersion(); return gPlain.newShell; }
bool PlainResetShowing() { return RadioResetCaption() != 0; }

void FocusAndSelectEdit(HWND dialog, int32 editId, bool selectAll)
{
    HWND edit = GetDlgItem(dialog, editId);
    SetFocus(edit);
    if (selectAll)
        SendMessageW(edit, EM_SETSEL, 0, -1);
}

void ShowRangeError(HWND dialog, int32 code, const int16* min, const int16* max, int32 kind)
{
    const bool real = kind == rangeReal;
    CoreShowRangeMessage(dialog, PlainInstance(), real ? kPlainStringRealRange : kPlainStringIntRange, real, *min,
                         *max, code >= 0, L"\n");
}

// Works in two stages. Each keystroke that leaves a valid number is stored at once; leaving the
// field corrects whatever is still wrong. With bounds -999 and 999, typing 1500 stores 1, 15 and
// 150, refuses 1500, and on leaving stores and shows 999.
void HandlePlainEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int16 editId, int16 sliderId)
{
    int16 min, max;
    FieldRange(editId, &min, &max);
    if (IsEditFocusLostNotice(wParam)) {
        if (gPlain.win32s && gPlain.buttonPress)
            return;   // the pressed button validates for itself
        // Starts from the stored value because the parser leaves value untouched when it answers
        // parseEmpty.
        int32 value = StoredValue(editId);
        const int32 code = ParseEditInteger(dialog, editId, min, max, &value);
        if (code == parseEmpty) {
            value = StoredValue(editId);
            SetDlgItemInt(dialog, editId, value, TRUE);
            RangeMessage(dialog, editId, code);
        } else if (code != parseValid) {
            // The store and the new text come before the message, so working value and edit
            // already agree while the modal box is open.
            StoreValue(editId, (int16)value, 0);
            SetDlgItemInt(dialog, editId, value, TRUE);
            RangeMessage(dialog, editId, code);
        } else if (value != StoredValue(editId)) {
            StoreValue(editId, (int16)value, 0);
        }
        // Reads the value back rather than using the parsed one, so the slider follows what is
        // stored whichever branch ran.
        MoveSlider(dialog, sliderId, StoredValue(editId));
        return;
    }
    if (IsEditChangeNotice(dialog, wParam, lParam)) {
        // The edit sets this flag again at the user's next input, so after this it tells only of
        // changes later than this notice.
        SendMessageW((HWND)lParam, EM_SETMODIFY, FALSE, 0);
        int32 value = 0;
        // No message and no correction while typing: a lone minus sign or an empty field is a
        // normal step towards a number. The stored value stays at the last valid one.
        if (ParseEditInteger(dialog, editId, min, max, &value) != parseValid) {
            FocusAndSelectEdit(dialog, editId, false);
            return;
        }
        if (StoreValue(editId, (int16)value, 1))
            MoveSlider(dialog, sliderId, value);
    }
}

// Makes the same corrections as leaving the field, but neither stores a valid value nor moves a
// slider. The code describes the text as it was found, so 1500 gives parseAbove although the edit
// now shows 999; validating again gives parseValid.
int16 ValidatePlainField(HWND dialog, int16 editId)
{
    int16 min, max;
    FieldRange(editId, &min, &max);
    int32 value = StoredValue(editId);
    const int32 code = ParseEditInteger(dialog, editId, min, max, &value);
    if (code == parseEmpty) {
        SetDlgItemInt(dialog, editId, StoredValue(editId), TRUE);
        // Paints the restored number now, before the modal message box opens.
        UpdateWindow(GetDlgItem(dialog, editId));
        RangeMessage(dialog, editId, code);
    } else if (code != parseValid) {
        StoreValue(editId, (int16)value, 0);
        SetDlgItemInt(dialog, editId, value, TRUE);
        UpdateWindow(GetDlgItem(dialog, editId));
        RangeMessage(dialog, editId, code);
    }
    return (int16)code;
}

int32 ValidatePlainFields(HWND dialog)
{
    if (!gPlain.fields)
        return 0;
    if (gPlain.fields->ValidateAllFields)
        return gPlain.fields->ValidateAllFields(dialog);
    bool valid = true;
    if (gPlain.fields->fixedFields)
        for (const PlainField* field = gPlain.fields->fixedFields; field->id; ++field)
            valid = ValidatePlainField(dialog, (int16)field->id) == parseValid && valid;   // every field is checked
    return !valid;
}

INT_PTR RunPlainModal(const FilterRecord* record, int32 dialogId, DLGPROC proc, const PlainFieldTable* fields,
                      bool withSliders, UINT* sliderMessage)
{
    DetectWindowsVersion();
    gPlain.fields = fields;
    // Clears what an earlier dialog left, before the hook below receives pointers to both flags.
    gPlain.buttonPress = gPlain.cancelPress = false;
    LoadCtl3d(PlainInstance(), DetectWindowsKind());
    if (gPlain.newShell)
        UpdateBackgroundBrush(0);
    AltResetHook hook;
    hook.instance = PlainInstance();
    hook.anyDescendant = true;
    // Null outside Win32s, so buttonPress stays false there and leaving a field always validates.
    hook.buttonPress = gPlain.win32s ? &gPlain.buttonPress : nullptr;
    hook.buttons = fields ? fields->buttonIds : nullptr;
    hook.cancelPress = &gPlain.cancelPress;
    InstallAltResetHook(hook);
    bool slidersRegistered = false;
    // DialogBoxParamW also gives -1 on failure, so callers treat a failed slider registration and
    // a dialog that could not be created alike.
    INT_PTR answer = -1;
    UINT message = 0;
    // Without sliders the first test ends the condition, nothing is registered, and the cleanup
    // below skips UnRegisterSlider.
    if (!withSliders || (slidersRegistered = RegisterSlider(PlainInstance(), &message) != 0)) {
        if (sliderMessage)
            *sliderMessage = message;
        HWND owner = (record && record->WindowInfo) ? (HWND)record->WindowInfo->hostWindow : nullptr;
        // The host is told while a module's modal dialog runs.
        SetWatchProperty(const_cast<FilterRecord*>(record), 1);
        answer = DialogBoxParamW(PlainInstance(), MAKEINTRESOURCEW(dialogId), owner, proc, 0);
        SetWatchProperty(const_cast<FilterRecord*>(record), 0);
    }
    // Cleanup runs on both paths, even when no dialog was shown. The brush goes only after the
    // dialog has closed, since its controls paint with it.
    RemoveRadioDialogHook();
    if (gPlain.newShell)
        UpdateBackgroundBrush(1);
    if (slidersRegistered)
        UnRegisterSlider(PlainInstance());
    UnloadCtl3d(PlainInstance());
    gPlain.fields = nullptr;
    return answer;
}

uint8 RunPlainParamDialog(FilterRecord* record, bool (*ensureParams)(FilterRecord*), int32 dialogId, DLGPROC proc,
                          const PlainFieldTable* fields, int16* result, bool withSliders, UINT* sliderMessage)
{
    if (ensureParams && !ensureParams(record)) {
        *result = memFullErr;
        return 0;
    }
    const INT_PTR end = RunPlainModal(record, dialogId, proc, fields, withSliders, sliderMessage);
    // Every other end code counts as confirmed, so a dialog procedure must end with IDCANCEL to
    // report a cancel.
    if (end == IDCANCEL || end == -1) {
        *result = resultAlreadyReported;
        return 0;
    }
    return 1;
}

// On false *answer is left unset and the caller goes on with its own handling.
bool PlainDialogCommon(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* answer)
{
    switch (message) {
    case WM_ACTIVATE:
        // Only activation is taken, and it points the hook back at this dialog; deactivation is
        // left to the caller.
        if (LOWORD(wParam) == WA_INACTIVE)
            return false;
        SetRadioHookDialog(dialog);
        *answer = 1;
        return true;
    case WM_ERASEBKGND:
        // With the older shell the answer 0 leaves erasing to the system's dialog handling.
        if (gPlain.newShell) {
            PaintOpaqueBackground(dialog, (HDC)wParam, COLOR_BTNFACE);
            *answer = 1;
        } else {
            *answer = 0;
        }
        return true;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        // For these messages a dialog procedure returns the brush itself. The system doesn't
        // delete it, so it stays the kit's; 0 asks for the default colours.
        if (gPlain.newShell && gPlain.background) {
            SetBkMode((HDC)wParam, TRANSPARENT);
            SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
            *answer = (INT_PTR)gPlain.background;
        } else {
            *answer = 0;
        }
        return true;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself, so they are masked off: 0xF063
        // becomes 0xF060, which is SC_CLOSE.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // Ends the dialog even while Cancel reads Reset, unlike the button in PlainOkCancel.
            EndDialog(dialog, IDCANCEL);
            *answer = 1;
        } else {
            *answer = 0;
        }
        return true;
    default:
        (void)lParam;
        return false;
    }
}

void PlainBeginInit(HWND dialog)
{
    SetRadioHookDialog(dialog);
    Ctl3dSubclassDialog(dialog);
}

void PlainEndInit(HWND dialog)
{
    CenterWindow(dialog, 19);
    // Comes last, so fields filled by the first dialog's init can't raise a message box. Later
    // dialogs start with messages already on.
    gPlain.rangeMessages = true;
}

bool PlainRadioClick(HWND dialog, int32 id, int32 first, int32 last)
{
    // Under Win32s a focus loss caused by a button press skips validation in
    // HandlePlainEditNotice, so the button has to do it here.
    if (gPlain.win32s && ValidatePlainFields(dialog))
        return false;
    CheckRadioButton(dialog, first, last, id);
    return true;
}

bool PlainOkCancel(HWND dialog, int32 id, void (*store)(HWND), void (*reload)(HWND))
{
    if (id == IDOK) {
        // A refused OK has already corrected the bad fields, so pressing OK again normally goes
        // through.
        if (!ValidatePlainFields(dialog)) {
            store(dialog);
            EndDialog(dialog, IDOK);
        }
        return true;
    }
    if (id == IDCANCEL) {
        if (PlainResetShowing())
            reload(dialog);
        else
            EndDialog(dialog, IDCANCEL);
        return true;
    }
    return false;
}

INT_PTR PlainDialogProc(const PlainDialogHandlers& handlers, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR answer = 0;
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG:
        PlainBeginInit(dialog);
        handlers.init(dialog);
        PlainEndInit(dialog);
        return handlers.initAnswer;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        // Comes before the field and command handling, so handlers.command never sees IDOK or
        // IDCANCEL.
        if (PlainOkCancel(dialog, id, handlers.store, handlers.reload))
            return 1;
        // Matches only the fixed list. A filter that uses the field callbacks instead gets its
        // edit notices through handlers.command.
        if (FixedField(id)) {
            HandlePlainEditNotice(dialog, wParam, lParam, (int16)id, 0);
            return 1;
        }
        return handlers.command ? handlers.command(dialog, id, HIWORD(wParam)) : 0;
    }
    default:
        return 0;
    }
}
