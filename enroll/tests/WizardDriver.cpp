/*
 * Runs the registration wizard on the calling thread while a script clicks through it from the
 * dialog driver's thread. RunWizard hands over the script first and then calls EnrollMain, which
 * returns when the sheet has gone, so a script has to end with the sheet closed. If the script
 * throws, EndWizard closes the sheet before the exception goes on, as the start would otherwise
 * not return. The other functions are the steps scripts are built from.
 */
#include "enroll/tests/WizardDriver.h"

#include <commctrl.h>
#include <prsht.h>

#include <initializer_list>

#include "enroll/RegApp.h"
#include "enroll/tests/EnrollKit.h"

// The index counts the sheet's pages whether or not the wizard visits them, so a skipped page
// leaves a gap.
int PageIndex(HWND sheet) {
    HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return static_cast<int>(SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0));
}

HWND Page(HWND sheet) { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

bool Shown(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item && IsWindowVisible(item);
}

// After a failed step: whatever message box is up goes, then the wizard is
// cancelled with "是", so that the program's start returns.
void EndWizard(DialogDriver& d, HWND sheet) {
    // An attempt may fail itself; its exception is dropped and the next one starts from whatever
    // is then on the screen.
    for (int attempt = 0; attempt < 3 && IsWindow(sheet); ++attempt) {
        try {
            if (!d.NoMessageBox(sheet))
                d.DismissMessageBox(d.WaitForMessageBox(1000));
            CancelWizard(d, sheet);
        } catch (...) {
        }
    }
}

// Runs the wizard while script drives it; the sheet is the script's second argument.
void RunWizard(const std::function<void(DialogDriver&, HWND)>& script) {
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND sheet = d.WaitForDialog(L"Corvane 注册");
        if (!sheet)
            return d.Fail("the sheet did not come");
        try {
            script(d, sheet);
        } catch (...) {
            EndWizard(d, sheet);
            throw;
        }
    });
    EnrollMain(GetModuleHandleW(nullptr));
    driver.Finish();
}

void Go(DialogDriver& d, HWND sheet, int button, int expectedPage) {
    d.Click(sheet, button);
    // The click is handled on the other thread, so the page is read after the sheet has settled.
    d.Settle(sheet);
    if (PageIndex(sheet) != expectedPage)
        d.Fail("page " + std::to_string(PageIndex(sheet)) + " instead of " + std::to_string(expectedPage));
}

void Expect(DialogDriver& d, bool condition, const std::string& what) {
    if (!condition)
        d.Fail(what);
}

void ExpectMessage(DialogDriver& d, int stringId) {
    MessageBoxCapture box = d.WaitForMessageBox();
    Expect(d, box.text == StringOf(stringId), "message " + std::to_string(stringId) + ", got " + Utf8(box.text));
    d.DismissMessageBox(box);
}

void ExpectMessage(DialogDriver& d, const std::wstring& text) {
    MessageBoxCapture box = d.WaitForMessageBox();
    Expect(d, box.text == text, "message " + Utf8(text) + ", got " + Utf8(box.text));
    d.DismissMessageBox(box);
}

void CancelWizard(DialogDriver& d, HWND sheet) {
    d.Click(sheet, IDCANCEL);
    HWND confirm = d.WaitForDialog(L"Corvane 注册-确认取消");
    // Button 1 confirms; button 2 would go back to the wizard.
    d.Click(confirm, 1);
    d.WaitForClose(sheet);
}

void ToMethodPage(DialogDriver& d, HWND sheet) {
    // Page 4, the magazine, is left out, so MARKET must be set to a value that skips it before the
    // wizard starts.
    for (int page : {1, 2, 3, 5, 6})
        Go(d, sheet, kNext, page);
}
