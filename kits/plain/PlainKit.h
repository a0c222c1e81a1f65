// The plain dialog kit: the parameter dialogs of the filters without a live
// preview. Signed integer edit fields with range checks (optionally tied to
// a slider), Alt turning Cancel into Reset, the modal runner with optional
// three-dimensional controls, the about box and the warning box.
//
// One copy, compiled into each module as the static library kit_plain. A
// module's resource script includes kits/plain/PlainKitChinese.rc (range
// messages 400-403, Cancel/Reset 19001/19002) and carries string 1000 (the
// filter's name, title of the range message), about box 16000 and its
// parameter dialog (16001 by convention).
#pragma once

#include <windows.h>

#include "hostapi/SupportLibraryUI.h"

// ---- resource ids the kit relies on ----------------------------------------
enum : int32 {
    kPlainAboutDialog    = 16000,
    kPlainParamDialog    = 16001,
    kPlainStringTitle    = 1000,   // the filter's name: title of range messages
    kPlainStringWarning  = 2,      // title of ShowWarningById (filters leave it undefined)
    kPlainStringCancel   = 19001,  // "取消"
    kPlainStringReset    = 19002,  // "复位"
    kPlainStringIntRange = 400,    // "%d ... %d": whole number between the bounds
    kPlainStringRealRange = 401,
    kPlainStringNearest  = 402,    // the nearest value was put in
    kPlainStringLastValid = 403,   // the last valid value was put in
};

// ParseEditInteger codes (low 16 bits of its answer).
enum : int32 { parseValid = 1, parseEmpty = 0, parseBelow = -1, parseAbove = -2 };
// ShowRangeError kinds.
enum : int32 { rangeInteger = 1, rangeReal = 2 };

// ---- what a plain-kit filter provides --------------------------------------

// An edit field with fixed bounds whose working value the filter keeps in
// *value; a list of them ends with id 0.
struct PlainField {
    int32 id;
    int16 min, max;
    int16* value;
};

// Either the four field callbacks, or fixedFields with the callbacks null:
// the kit then serves ranges, values, stores and validation from the list.
struct PlainFieldTable {
    // The field's bounds; ids the filter does not know leave the outputs untouched.
    void (*GetFieldRange)(int32 fieldId, int16* min, int16* max);
    // The working value of the field.
    int16 (*GetFieldValue)(int32 fieldId);
    // Stores value: 0 for an unknown id, or when onlyIfChanged is set and the
    // value equals the stored one; else 1.
    Boolean (*SetFieldValue)(int32 fieldId, int16 value, Boolean onlyIfChanged);
    // Nonzero when any field is invalid (each checked with ValidatePlainField).
    int32 (*ValidateAllFields)(HWND dialog);
    // The dialog's buttons (TrackButtonPress under Win32s): zero-terminated.
    const int32* buttonIds;
    const PlainField* fixedFields;
};

// ---- kit state queries -------------------------------------------------------
HINSTANCE PlainInstance();
// DetectWindowsVersion's flags (computed on first use).
bool PlainWin32s();
bool PlainNewShell();
// Cancel currently reads Reset (Alt held).
bool PlainResetShowing();

// ---- operations --------------------------------------------------------------
// ParseEditInteger, IsEditChangeNotice, IsEditFocusLostNotice and the range
// message are the preview kits' own (kit_core); the Alt hook is kit_radiohook's.

// The about selector: dialog 16000 of the module owned by the host window of
// the about record, with the plugin library's AboutDlgProc.
int ShowAboutBox(const AboutBoxRecord* about);
// ShowAboutBox in the shape of a selector handler.
void DoPlainAbout(const AboutBoxRecord* about);
// A warning box owned by the active window: text string id, title string 2.
void ShowWarningById(int16 id);

// Reads edit id (at most 31 characters, base 10): parseValid with value,
// parseBelow/parseAbove with value clamped, parseEmpty when empty or not a
// whole number (value untouched).
int32 ParseEditInteger(HWND dialog, int32 id, int32 min, int32 max, int32* value);
Boolean IsEditChangeNotice(HWND dialog, WPARAM wParam, LPARAM lParam);
Boolean IsEditFocusLostNotice(WPARAM wParam);
// Focuses the edit; selectAll also selects its whole text.
void FocusAndSelectEdit(HWND dialog, int32 editId, bool selectAll);
// Range message 400 (rangeInteger) or 401 (rangeReal) with 403 (code 0) or
// 402 (negative codes), titled with string 1000 (else "Warning").
void ShowRangeError(HWND dialog, int32 code, const int16* min, const int16* max, int32 kind);

// WM_COMMAND of an edit field: validates on focus loss and while typing,
// stores into the filter's working values, moves the slider (0: none).
void HandlePlainEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int16 editId, int16 sliderId);
// Parse, correct and tell the user; gives the ParseEditInteger code.
int16 ValidatePlainField(HWND dialog, int16 editId);
// Nonzero when any field of the running dialog is invalid: the table's
// ValidateAllFields, else every fixed field checked (each shows its own message).
int32 ValidatePlainFields(HWND dialog);

// Runs modal dialog dialogId of the module with proc, owned by the host
// window of record: CTL3D, background brush, message hook (and the slider
// class when withSliders) around it. The field table serves the edit
// handling while the dialog runs. Gives the dialog's end code (IDCANCEL or
// -1 when cancelled or not created). sliderMessage receives the slider
// class's message number when withSliders.
INT_PTR RunPlainModal(const FilterRecord* record, int32 dialogId, DLGPROC proc, const PlainFieldTable* fields,
                      bool withSliders = false, UINT* sliderMessage = nullptr);

// A filter's parameter dialog: the parameter record made first by
// ensureParams (may be null; false: *result memFullErr, no dialog), then
// RunPlainModal. 1 when confirmed; 0 with *result resultAlreadyReported when
// cancelled or not created.
uint8 RunPlainParamDialog(FilterRecord* record, bool (*ensureParams)(FilterRecord*), int32 dialogId, DLGPROC proc,
                          const PlainFieldTable* fields, int16* result, bool withSliders = false,
                          UINT* sliderMessage = nullptr);

// The messages every plain-kit dialog answers alike: activation, erase and
// control colours, the close box. True when handled, *answer the reply.
bool PlainDialogCommon(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* answer);
// WM_INITDIALOG start: 3D subclassing when CTL3D is loaded.
void PlainBeginInit(HWND dialog);
// WM_INITDIALOG end: centre on the owner, range messages on from now.
void PlainEndInit(HWND dialog);
// A radio button of the group first..last was clicked: under Win32s the
// fields are validated first (false: ignored); then the group is checked.
bool PlainRadioClick(HWND dialog, int32 id, int32 first, int32 last);
// IDOK and IDCANCEL of a parameter dialog: OK stays while a field is invalid,
// else store puts the working values and buttons into the parameter record
// and the dialog ends with IDOK; Cancel reading Reset calls reload and the
// dialog stays, else it ends with IDCANCEL. False for any other id.
bool PlainOkCancel(HWND dialog, int32 id, void (*store)(HWND), void (*reload)(HWND));

// What a parameter dialog with fixed fields does for itself.
struct PlainDialogHandlers {
    void (*init)(HWND dialog);     // WM_INITDIALOG, between PlainBeginInit and PlainEndInit
    INT_PTR initAnswer;            // 0 when init set the focus, 1 to leave it to the system
    void (*store)(HWND dialog);    // OK with every field valid
    void (*reload)(HWND dialog);   // Cancel reading Reset
    // Every other WM_COMMAND (ids, notification code); the procedure's answer.
    INT_PTR (*command)(HWND dialog, int32 id, int32 code);
};

// The dialog procedure of such a dialog: PlainDialogCommon, WM_INITDIALOG,
// PlainOkCancel, the fixed fields' edit notices (no slider), then command.
INT_PTR PlainDialogProc(const PlainDialogHandlers& handlers, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
