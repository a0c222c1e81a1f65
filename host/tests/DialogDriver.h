// Drives a module's dialogs the way a user would, from a second thread,
// while the module runs its modal loop on the test's thread: it waits for a
// window, types into edits character by character, holds keys, clicks
// buttons through the message queue, moves sliders, picks combo entries,
// reads texts, captures and dismisses message boxes, and saves pictures.
//
// Typical use:
//     DialogDriver driver;
//     driver.Script([&](DialogDriver& d) {
//         HWND dialog = d.WaitForDialog(L"球面化");
//         d.TypeText(dialog, 1003, L"150");
//         d.LeaveField(dialog, 1003);
//         MessageBoxCapture box = d.WaitForMessageBox();
//         d.DismissMessageBox(box);
//         d.Click(dialog, IDOK);
//     });
//     RunReport report = harness.Run(image, options);   // the dialog runs here
//     driver.Finish();                                   // joins; fails the test on a script error
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "host/tests/Harness.h"

struct MessageBoxCapture {
    HWND window = nullptr;
    std::wstring title;
    std::wstring text;
};

class DialogDriver {
public:
    DialogDriver();
    ~DialogDriver();   // joins the script thread

    // Runs script on the driver's thread (one script per driver). Every wait
    // gives up after the timeout, records a failure and ends the script (the
    // test fails in Finish). After the script the driver releases held keys
    // and closes the process's dialogs: at once after a failure, else when
    // one is still open 10 s later (also a failure).
    void Script(std::function<void(DialogDriver&)> script);
    // Waits for the script to end; true when it ran without failure, else
    // each failure is reported through GoogleTest (ADD_FAILURE).
    bool Finish();

    // A visible top-level dialog of this process whose caption starts with
    // caption (empty: any dialog); message boxes are left to WaitForMessageBox.
    HWND WaitForDialog(const std::wstring& caption = L"", int timeoutMs = 15000);
    // A message box (a dialog with one text static, id 0xFFFF, an optional
    // icon and answer buttons only) that appears after this call or is
    // already up; its title and text.
    MessageBoxCapture WaitForMessageBox(int timeoutMs = 15000);
    // Clicks the message box's button (IDOK by default), waits until it is
    // gone and settles its owner.
    void DismissMessageBox(const MessageBoxCapture& box, int button = IDOK);
    // Settles the dialog, then true when no message box of this process is
    // up: one that the input so far raised would be up by then.
    bool NoMessageBox(HWND dialog);
    // Waits until the window is destroyed.
    bool WaitForClose(HWND window, int timeoutMs = 15000);

    // Focuses the edit, selects all of it, and types text character by
    // character (WM_CHAR through the queue, so EN_CHANGE fires and the
    // modified flag is set). Empty text: a backspace clears the field.
    void TypeText(HWND dialog, int editId, const std::wstring& text);
    // Moves the focus from the edit to the next control with Tab (EN_KILLFOCUS).
    void LeaveField(HWND dialog, int editId);
    // Presses or releases a key as the dialog's thread sees it (for Alt:
    // VK_MENU): GetKeyState there reports it at once (shared input state);
    // while the dialog owns the foreground it is also injected as hardware
    // input, so GetAsyncKeyState follows. The window itself never gets a lone
    // Alt (a WM_NULL goes to the focused control instead), so no menu starts.
    void KeyDown(HWND dialog, int virtualKey);
    void KeyUp(HWND dialog, int virtualKey);
    // Clicks a button with a posted mouse press and release on it, so that a
    // message hook on the module's thread sees the click. A disabled or
    // hidden button is not clicked, as for a user.
    void Click(HWND dialog, int buttonId);
    // Presses the left button at a client point of window and releases it
    // holdMs later by the messages' own times (GetMessageTime), with
    // MK_SHIFT and MK_CONTROL in modifiers (pressed as KeyDown presses them
    // for the time of the click, unless the script holds them already).
    // The press's message carries them in its key flags; Wine's display
    // driver resynchronises the key state with the display's keyboard when
    // the pointer moves, so later moves may read them released: a module
    // takes the modifiers of a drag from its press.
    //
    // The input is hardware input (SendInput) with its time field set: Wine
    // stamps each mouse message with that time, so the release reads exactly
    // holdMs after the press however busy the machine is, and nothing waits
    // for the time to pass. (A posted message carries the time it was
    // posted, which would make the hold depend on the driver's pace.) The
    // press goes where the pointer is, as for a user: the window must be
    // visible there and its dialog takes the foreground first. The call
    // returns when the dialog's thread has removed the release from its
    // queue and settled.
    // The display echoes a moved pointer with moves of its own, stamped with
    // the time they are seen; the driver's messages carry kPointerMark as
    // their extra information (GetMessageExtraInfo) to tell them apart.
    void ClickAt(HWND window, int x, int y, int modifiers = 0, int holdMs = 0);
    static constexpr ULONG_PTR kPointerMark = 0x4C4D4452;
    // Press at path[0], moves through the path, release at its end; the
    // times are stamped evenly, holdMs apart in total (a move per point, each
    // sent once the one before was taken; one the display's echo overtakes
    // merges with it, as queued moves do).
    void DragAt(HWND window, const std::vector<POINT>& path, int modifiers = 0, int holdMs = 300);

    // The system colour dialog (caption as the module's template names it):
    // clicks custom colour index (0..15, rows of eight) in its custom-colour
    // box, as the user picks one; then AnswerColorDialog with IDOK or
    // IDCANCEL clicks that button and waits until the dialog is gone.
    void PickCustomColor(HWND colorDialog, int index);
    void AnswerColorDialog(HWND colorDialog, int button);

    // Moves a "slider" control to value: sets its thumb and posts the dialog
    // the message the slider itself sends (code 32763, or 32764 for the end
    // of a drag). To go through the slider's own input, PressKey on it.
    void MoveSlider(HWND dialog, int sliderId, int value, int endCode = 32764);
    // Selects entry index of a combo box and notifies the dialog (CBN_SELCHANGE).
    void PickComboEntry(HWND dialog, int comboId, int index);
    // Posts a key press and release to a control (e.g. a key to interrupt the
    // preview, or arrows and Home/End/PageUp/PageDown to a slider).
    void PressKey(HWND window, int virtualKey);

    std::wstring ControlText(HWND dialog, int id);
    bool ControlEnabled(HWND dialog, int id);
    HWND Focus(HWND dialog);          // the dialog's focused control
    // Waits until the dialog's thread has handled the input so far and what
    // it caused: no posted message pending, no window of the thread left to
    // paint, and then the modal loop idle (an owned dialog's loop tells its
    // owner) or, where the loop does not tell (message boxes, dialogs without
    // an owner), round trips through the queue that leave nothing to paint.
    // Every action settles.
    void Settle(HWND dialog);
    // Settles, then waits for a tick of the dialog's timer and settles again:
    // for state a dialog follows by polling on its timer (a held key, a
    // preview that resumes after an interruption).
    void SettleAfterTimer(HWND dialog, int timeoutMs = 15000);
    // Runs actions with settling off: their input is posted without waiting,
    // for input that must arrive while the dialog is busy (a key that
    // interrupts a rendering preview).
    void WithoutSettling(const std::function<void()>& actions);
    // Polls until condition holds (a state, such as a count of the host's
    // display calls reaching a value); records a failure naming what after
    // the timeout.
    bool WaitUntil(const std::function<bool()>& condition, const std::string& what, int timeoutMs = 15000);
    // Saves a picture of the window as a PNG file.
    bool SavePicture(HWND window, const std::string& pngPath);

    // Records a failure; on the script's thread it also ends the script.
    void Fail(const std::string& what);

private:
    void WatchQueue(DWORD thread);
    bool RoundTrip(HWND dialog, long* idleMark, long* timerMark);
    bool WaitForSettleState(HWND dialog, const std::function<bool()>& ready);
    void PostKeyMessage(HWND dialog, int virtualKey, bool up);
    bool InjectKey(HWND dialog, int virtualKey, bool up);
    void SettleFocus(HWND dialog);
    void ReassertHeldKeys();
    // The held modifiers as a pointer message's MK_SHIFT and MK_CONTROL flags.
    LONG HeldPointerKeys() const;
    struct State;
    State* state_;
};

// Runs the module with its dialog shown while script drives the dialog with
// this caption; fails the test when the dialog does not come or the script
// fails. options.showDialog is set here.
RunReport RunWithDialogScript(ModuleHarness& harness, HostImage& image, const std::wstring& caption,
                              const std::function<void(DialogDriver&, HWND)>& script,
                              RunOptions options = RunOptions());

// A wizard's step: clicks button on page, waits until the page is gone, and
// answers the dialog with caption that follows (null for an empty caption:
// the last page).
HWND PressAndFollow(DialogDriver& d, HWND page, int button, const std::wstring& caption);

// The file name field of the system's open or save chooser (edt1, or the
// edit inside the combo box cmb13); null when it has none.
HWND FileNameField(HWND chooser);

// The first visible dialog a child process shows (the host program run by
// a test); null when the process ends without one.
HWND WaitForProcessDialog(const PROCESS_INFORMATION& process);
// Posts a button's click (WM_COMMAND, BN_CLICKED, the button's window) to a
// dialog, of this process or another; clicks posted in a row are taken in
// that order.
void PostClick(HWND dialog, int buttonId);
