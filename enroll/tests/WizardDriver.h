// The wizard driven by the dialog driver: the program's start on the
// test's thread, a script on the driver's, and the steps the scripts share.
#pragma once

#include "enroll/mfclite/afxlite.h"

#include <functional>
#include <string>

#include "host/tests/DialogDriver.h"

// The sheet's Back, Next and Finish buttons.
const int kBack = 0x3023, kNext = 0x3024, kFinish = 0x3025;

int PageIndex(HWND sheet);   // 0-based, in the sheet's order
HWND Page(HWND sheet);
bool Shown(HWND dialog, int id);
// Runs the wizard while script drives it (the sheet is its second argument);
// after a failed step the wizard is ended so that the start returns.
void RunWizard(const std::function<void(DialogDriver&, HWND)>& script);
// Clicks a sheet button; a failure unless the sheet then shows expectedPage.
void Go(DialogDriver& d, HWND sheet, int button, int expectedPage);
void Expect(DialogDriver& d, bool condition, const std::string& what);
// The message box that comes shows string stringId (or text); it is answered.
void ExpectMessage(DialogDriver& d, int stringId);
void ExpectMessage(DialogDriver& d, const std::wstring& text);
// Cancel, confirmed with "是"; the sheet closes.
void CancelWizard(DialogDriver& d, HWND sheet);
void EndWizard(DialogDriver& d, HWND sheet);
// From the first page to the method page of a registrant outside US and Canada.
void ToMethodPage(DialogDriver& d, HWND sheet);
