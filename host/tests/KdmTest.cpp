// The host's dialog manager through a test parser module that drives the
// KDM suites from a script: its dialogs come from the module's resources and
// are worked by posted input from the dialog driver's thread while the
// module runs its modal loop inside the parser driver, on the test's thread.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/ParserHost.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

// One loaded test module, on which a test can run several scripts. A failed load is reported by a
// check that does not stop the test, so later failures in the same test may follow from it.
struct Module {
    LoadedModule module;
    Module()
    {
        std::string error;
        EXPECT_TRUE(module.Load(BinFolder() + "testplugins\\kdmmodule.dll", error)) << error;
    }
    ParserReport Run(const std::string& commands, ParserOptions options = {})
    {
        // The script's texts in the system code page, as a module reads them.
        const std::string utf8 = "%KDM\n" + commands;
        // UTF-8 takes at least as many bytes as UTF-16 takes units, so the byte count is room
        // enough: "文" is three bytes and becomes one unit. The string is then cut to the length
        // really written.
        std::wstring wide(utf8.size() + 1, L'\0');
        wide.resize((size_t)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], (int)wide.size()));
        // Two bytes for each unit are enough for a code page whose characters take one or two
        // bytes.
        std::string script(wide.size() * 2 + 1, '\0');
        script.resize((size_t)WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), &script[0],
                                                  (int)script.size(), nullptr, nullptr));
        // The options came by value, so setting the input here does not touch the caller's copy.
        options.input.assign(script.begin(), script.end());
        // A new state for each run: nothing one script leaves there reaches the next, though the
        // module stays loaded.
        ModuleState state;
        return RunParserModule(module, 0, state, options);
    }
    // Runs with the dialog flag while script works the dialog of caption.
    ParserReport RunWithDialog(const std::string& commands, const std::wstring& caption,
                               const std::function<void(DialogDriver&, HWND)>& script)
    {
        // The driver needs its own thread because Run below does not return while the module's
        // dialog is open. The script is set before the run, so it is already waiting when the
        // dialog appears.
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            // If the dialog does not appear, the caller's script is skipped instead of being given
            // a null window.
            if (HWND dialog = d.WaitForDialog(caption))
                script(d, dialog);
        });
        ParserOptions options;
        // This is the dialog flag: windows now stay open for the driver instead of being recorded
        // and closed at once.
        options.askUser = true;
        ParserReport report = Run(commands, options);
        // Checked after Run, when the module is done with its dialogs. The lambda holds references
        // to this call's arguments, so the driver must be finished before the function returns.
        EXPECT_TRUE(driver.Finish());
        return report;
    }
};

// Compares whole lines; HasPrefix is for log lines whose tail, such as a matrix or a position, is
// not fixed by the test.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    // A line shorter than the prefix compares as different, so it needs no length check.
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The suites in the order the test module acquires them, each with the version number the log
// prints. BalancedLog takes its lines from the front of this list, so the order matters.
const char* const kSuites[] = {"KDM Basic Suite 2", "KDM Dialog Suite 3", "KDM Drawer Suite 3", "KDM Item Suite 4",
                               "KDM Notifier Suite 1", "KDM List Suite 1", "KDM Entry Suite 2", "KDM Tracker Suite 1"};

// Builds the log expected when each acquired suite is released once, in the order of acquiring.
// failedAt counts from 1, and 0 means that no acquire failed. BalancedLog(2, 3) gives two
// acquires, the refused acquire of "KDM Drawer Suite 3", then the releases of the first two.
std::vector<std::string> BalancedLog(int acquired, int failedAt = 0)
{
    std::vector<std::string> log;
    for (int i = 0; i < acquired; ++i)
        log.push_back(std::string("acquire ") + kSuites[i]);
    if (failedAt)
        log.push_back(std::string("acquire ") + kSuites[failedAt - 1] + " -> -30900");
    for (int i = 0; i < acquired; ++i)
        log.push_back(std::string("release ") + kSuites[i]);
    return log;
}

// ---- without the dialog flag ------------------------------------------------------------

TEST(DialogManager, IndexedStringsAreTheModulesStringsByListPlusIndexInTheCodePage)
{
    Module m;
    // A command gives a list number, an index and, in some cases, a buffer size. The alert shows
    // the byte count, then the text. The size includes the terminator: with 6, two characters take
    // 4 bytes and the one byte left cannot hold half of a third; with 1 there is room for the
    // terminator and the text is empty.
    struct Case {
        const char* command;
        const char* alert;
    } cases[] = {
        {"string 18005 1", "warning: string 8 [%d of %d]"},
        {"string 18005 2", "warning: string 23 [Thumbnail Not Available]"},
        {"string 16000 1", "warning: string 13 [选择图象目录:]"},     // 6 characters of two bytes and a colon
        {"string 16000 1 6", "warning: string 4 [选择]"},             // no character is split
        {"string 16000 1 1", "warning: string 0 []"},
        {"string 16000 99", "warning: string 0 []"},                  // no such string
        {"string 16002 0", "warning: string 4 [英寸]"},               // index 0 is the list's own number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ParserReport report = m.Run(std::string(c.command) + "\n");
        EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
        // Fatal, because the next line reads the first alert.
        ASSERT_EQ(report.alerts.size(), 1u);
        EXPECT_EQ(report.alerts[0], c.alert);
        // The suites are given back for a string that does not exist just as for one that does.
        EXPECT_EQ(report.suiteLog, BalancedLog(8));
    }
}

TEST(DialogManager, WithoutTheDialogFlagNoWindowWaitsAndEachIsRecorded)
{
    Module m;
    ParserReport report = m.Run("error 文件已损坏\nwarning 注意\nabout\nform\n");
    // The form ends by its cancel button, and that makes the whole run count as cancelled although
    // the three commands before it went through.
    EXPECT_EQ(report.result, userCanceledErr) << ParserReportText(report);
    EXPECT_TRUE(report.suiteFaults.empty()) << Joined(report.suiteFaults);
    EXPECT_EQ(report.alerts, (std::vector<std::string>{"error: 文件已损坏", "warning: 注意", "about: 关于: 测试模块 1.0"}));
    // Four windows for four commands, in script order, so index 3 is the form. The alerts above
    // are three because the form is not one.
    ASSERT_EQ(report.closedWindows.size(), 4u) << Joined(report.closedWindows);
    EXPECT_NE(report.closedWindows[0].find("文件已损坏"), std::string::npos);
    // Thirteen is the prefix's length in UTF-8 bytes: four characters of three bytes and a colon.
    EXPECT_EQ(report.closedWindows[3].compare(0, 13, "测试表单:"), 0) << report.closedWindows[3];
    // The form ran its init (its texts were in place) and ended by its cancel button.
    EXPECT_NE(report.closedWindows[3].find("mask 800080"), std::string::npos) << report.closedWindows[3];
    EXPECT_EQ(report.dialogs, (std::vector<std::string>{"dialog 103 \"Form\" ended 2"}));
    EXPECT_EQ(report.suiteLog, BalancedLog(8));
}

TEST(DialogManager, ChoosersWithoutTheDialogFlagAnswerNotChosen)
{
    Module m;
    ParserReport report = m.Run("choosefile\nchoosefolder\n");
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
    // Each chooser leaves two lines: the chooser itself with its prompt, then the module's own
    // warning that it got no path. Not choosing is an answer and not an error, so the run
    // succeeds.
    EXPECT_EQ(report.alerts, (std::vector<std::string>{"choose file: 选择文件", "warning: not chosen",
                                                       "choose folder: 选择图象目录:", "warning: not chosen"}));
}

TEST(DialogManager, SuiteFaultsFailTheRun)
{
    Module m;
    struct Case {
        const char* commands;
        ParserOptions options;
        int16 result;
        std::vector<std::string> faults;
    };
    // The acquire to refuse is counted from 1, so this is the drawer suite.
    ParserOptions third;
    third.failSuiteAcquire = 3;
    // Released suite tables are filled with traps, so that a call through a kept table shows up as
    // a fault.
    ParserOptions poison;
    poison.poisonReleasedSuites = true;
    // A fault does not change the module's result: those runs return 0 and fail through their
    // fault list. The refused acquire is the opposite, an error result with no fault.
    const Case cases[] = {
        {"missing\n", {}, 0, {"dialog 999 \"Missing\": no such resource"}},
        {"unserved\n", {}, 0, {"KDM Dialog Suite slot 0 is not served"}},
        {"leak\n", {}, 0, {"suite KDM Drawer Suite: acquired 1 more times than released"}},
        // A module that keeps a released table calls a trap, not the host.
        {"keep\n", poison, 0, {"slot 3 of a released suite was called"}},
        {"string 18005 1\n", third, errPlugInHostInsufficient, {}},
        // References kept past their dialog are told, not followed.
        {"stale\n", {}, 0, {"Item 72 called with a reference that is not live",
                             "Dialog 68 called with a reference that is not live"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        ParserReport report = m.Run(c.commands, c.options);
        EXPECT_EQ(report.result, c.result) << ParserReportText(report);
        EXPECT_EQ(report.suiteFaults, c.faults);
        // A run succeeds when it has neither a fault nor an error result. Each case above has one
        // of the two, so success is expected of none.
        EXPECT_EQ(report.Succeeded(), c.faults.empty() && c.result == 0);
    }
    // The failed third acquire: the two before it released, in order.
    ParserReport report = m.Run("string 18005 1\n", third);
    EXPECT_EQ(report.suiteLog, BalancedLog(2, 3));
    // The string command asked for in the script showed nothing, as the module gave up before it.
    EXPECT_TRUE(report.alerts.empty());
}

// ---- the page picker, worked by a person --------------------------------------------------

TEST(DialogManager, ThePagePickerFollowsItsArrowsAndTheGoToPageDialog)
{
    Module m;
    ParserReport report = m.RunWithDialog("picker 3\n", L"选择页面", [](DialogDriver& d, HWND dialog) {
        // Reads the four arrows into one string of digits, in the order listed. 1003 and 1004 lead
        // back, 1005 and 1007 lead forward, so "0011" is the first page, "1111" a middle one and
        // "1100" the last.
        auto arrows = [&](const char* expected) {
            std::string states;
            for (int id : {1003, 1004, 1005, 1007})
                states += d.ControlEnabled(dialog, id) ? '1' : '0';
            EXPECT_EQ(states, expected);
        };
        EXPECT_EQ(d.ControlText(dialog, 1002), L"1 of 3");
        // The arrows show once they have their pictures.
        for (int id : {1003, 1004, 1005, 1007})
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, id))) << id;
        arrows("0011");
        d.Click(dialog, 1003);   // disabled: nothing happens
        EXPECT_EQ(d.ControlText(dialog, 1002), L"1 of 3");
        d.Click(dialog, 1005);
        EXPECT_EQ(d.ControlText(dialog, 1002), L"2 of 3");
        arrows("1111");
        d.Click(dialog, 1007);
        EXPECT_EQ(d.ControlText(dialog, 1002), L"3 of 3");
        arrows("1100");
        d.Click(dialog, 1004);
        d.Click(dialog, 1003);
        EXPECT_EQ(d.ControlText(dialog, 1002), L"1 of 3");
        arrows("0011");

        // The page counter is itself a control: clicking it opens the dialog that asks for a page
        // number.
        d.Click(dialog, 1002);
        HWND goTo = d.WaitForDialog(L"转到页面");
        // The inner dialog is the picker's: the picker waits disabled.
        EXPECT_EQ(GetWindow(goTo, GW_OWNER), dialog);
        EXPECT_FALSE(IsWindowEnabled(dialog));
        // The field starts with the page the picker is on.
        EXPECT_EQ(d.ControlText(goTo, 1011), L"1");
        d.TypeText(goTo, 1011, L"3");
        d.Click(goTo, IDOK);
        // The picker takes the new page once the inner dialog has ended, so its text is read after
        // that.
        d.WaitForClose(goTo);
        EXPECT_EQ(d.ControlText(dialog, 1002), L"3 of 3");
        arrows("1100");
        d.Click(dialog, IDOK);
        // The module tells its result in a message box, which must be dismissed or the run would
        // not return.
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_EQ(box.text, L"page 3");
        d.DismissMessageBox(box);
    });
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report) << Joined(report.suiteFaults);
    // Dialogs are logged as they end, so the inner one comes first. 1 is the number of the OK
    // button.
    EXPECT_EQ(report.dialogs, (std::vector<std::string>{"dialog 102 \"Go to page\" ended 1",
                                                        "dialog 101 \"Select a page\" ended 1"}));
    // Pages 1 and 3 draw their thumbnails through the matrix that fills the
    // item; page 2 has none and says so in red in the small font.
    EXPECT_TRUE(HasPrefix(report.drawLog, "image 4x3 kind 1 bits 8 palette 0 matrix ")) << Joined(report.drawLog);
    EXPECT_TRUE(HasPrefix(report.drawLog, "text \"Thumbnail Not Available\" ")) << Joined(report.drawLog);
    // Looks at each text line of the log, so a single text in another colour or font would fail.
    // The count 6 is the length of the opening 'text "'.
    for (const std::string& line : report.drawLog) {
        if (line.compare(0, 6, "text \"") == 0) {
            EXPECT_NE(line.find("rgb 255 0 0 font 2"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(HasPrefix(report.drawLog, "begin item 1001")) << Joined(report.drawLog);
}

TEST(DialogManager, AnOutOfRangePageIsNotTakenAndCancelEndsTheRun)
{
    Module m;
    ParserReport report = m.RunWithDialog("picker 2\n", L"选择页面", [](DialogDriver& d, HWND dialog) {
        d.Click(dialog, 1002);
        HWND goTo = d.WaitForDialog(L"转到页面");
        // There are two pages, so 9 is out of range. The picker then stands at "2 of 2", its last
        // page, and not at 9.
        d.TypeText(goTo, 1011, L"9");
        d.Click(goTo, IDOK);
        d.WaitForClose(goTo);
        EXPECT_EQ(d.ControlText(dialog, 1002), L"2 of 2");
        d.Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_TRUE(report.suiteFaults.empty()) << Joined(report.suiteFaults);
    EXPECT_TRUE(report.alerts.empty());
    // Cancelling must not skip the releases: the eight suites are given back as after a normal
    // end.
    EXPECT_EQ(report.suiteLog, BalancedLog(8));
}

// ---- the form, worked by a person -----------------------------------------------------------

TEST(DialogManager, TheFormsItemsKeepTheirValuesAndTellTheirNotifiersAndTrackers)
{
    Module m;
    ParserReport report = m.RunWithDialog("form\n", L"测试表单", [](DialogDriver& d, HWND dialog) {
        // The module writes what it is told into two labels, and the test reads them after each
        // action: 1032 shows the last notifier, 1033 the last tracking call.
        EXPECT_EQ(d.ControlText(dialog, 1032), L"mask 800080");
        EXPECT_EQ(d.ControlText(dialog, 1010), L"8.500");
        EXPECT_EQ(d.ControlText(dialog, 1013), L"5");
        EXPECT_EQ(SendDlgItemMessageW(dialog, 1011, CB_GETCOUNT, 0, 0), 3);   // the separator is not an entry
        EXPECT_EQ(SendDlgItemMessageW(dialog, 1011, CB_GETCURSEL, 0, 0), 1);  // menu item 2, "厘米"
        EXPECT_EQ(SendDlgItemMessageW(dialog, 1020, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        // Dialog 73 with 1: the first item that takes the focus has it.
        EXPECT_EQ(GetDlgCtrlID(d.Focus(dialog)), 1010);
        // Font 2 is the dialog's font at a smaller height.
        LOGFONTW small = {}, normal = {};
        // The heights are compared without their sign, because a LOGFONT gives a character height
        // as a negative number.
        GetObjectW((HFONT)SendDlgItemMessageW(dialog, 1032, WM_GETFONT, 0, 0), sizeof small, &small);
        GetObjectW((HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0), sizeof normal, &normal);
        EXPECT_LT(std::abs(small.lfHeight), std::abs(normal.lfHeight));
        EXPECT_STREQ(small.lfFaceName, normal.lfFaceName);

        // Typing reaches the field through its track procedure's default tracking.
        d.TypeText(dialog, 1010, L"12.25");
        EXPECT_EQ(d.ControlText(dialog, 1010), L"12.25");
        // The label holds the last keystroke's call, with the text before and after it: the final
        // 5 turned 12.2 into 12.25.
        EXPECT_EQ(d.ControlText(dialog, 1033), L"typed 1010 [12.2] -> [12.25]");
        d.LeaveField(dialog, 1010);
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM User Changed Notifier 1010");
        // Out of 1..100: told, and the text stays as typed.
        d.TypeText(dialog, 1010, L"500");
        d.LeaveField(dialog, 1010);
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM Number Out Of Bounds Notifier 1010");
        EXPECT_EQ(d.ControlText(dialog, 1010), L"500");
        // A value inside the range is accepted again after the refused 500, and this 20 is the
        // width in the final values.
        d.TypeText(dialog, 1010, L"20");
        d.LeaveField(dialog, 1010);
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM User Changed Notifier 1010");
        // The clamping field brings 150 to its maximum, then tells the change.
        d.TypeText(dialog, 1013, L"150");
        d.LeaveField(dialog, 1013);
        EXPECT_EQ(d.ControlText(dialog, 1013), L"100");
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM User Changed Notifier 1013");

        // The entry picked here comes back as unit 2 in the final values.
        d.PickComboEntry(dialog, 1011, 2);
        EXPECT_EQ(d.ControlText(dialog, 1032), L"list 2 象素");
        d.Click(dialog, 1021);
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM User Changed Notifier 1021");

        // Alt, by its state as the dialog's input passes.
        d.KeyDown(dialog, VK_MENU);
        // Posted input is handled by the dialog's own thread, so the test lets it settle before
        // reading the texts.
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"Reset");
        // A tracking number is positive when its condition begins and negative when it ends: 7 and
        // -7 for Alt here, 11 and -11 for the pointer below.
        EXPECT_EQ(d.ControlText(dialog, 1033), L"track 7");
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        EXPECT_EQ(d.ControlText(dialog, 1033), L"track -7");

        // The pointer coming onto the check box (the dialog's track
        // procedure is told), then leaving it for the dialog's ground.
        RECT box;
        GetClientRect(GetDlgItem(dialog, 1022), &box);
        d.ClickAt(GetDlgItem(dialog, 1022), box.right / 2, box.bottom / 2);
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM User Changed Notifier 1022");
        EXPECT_EQ(d.ControlText(dialog, 1033), L"track 11");
        // A point near the corner of the dialog's client area, away from the check box.
        d.ClickAt(dialog, 2, 2);
        EXPECT_EQ(d.ControlText(dialog, 1033), L"track -11");

        // The hint button tracks the pointer itself.
        GetClientRect(GetDlgItem(dialog, 1030), &box);
        d.ClickAt(GetDlgItem(dialog, 1030), box.right / 2, box.bottom / 2);
        MessageBoxCapture hint = d.WaitForMessageBox();
        EXPECT_EQ(hint.text, L"提示文本");
        d.DismissMessageBox(hint);
        EXPECT_EQ(d.ControlText(dialog, 1033), L"hover 11 1030");
        EXPECT_EQ(d.ControlText(dialog, 1032), L"KDM User Changed Notifier 1030");

        // This button switches between two states: the first click hides 1030 and disables 1031,
        // the second undoes both.
        d.Click(dialog, 1034);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1030)));
        EXPECT_FALSE(d.ControlEnabled(dialog, 1031));
        d.Click(dialog, 1034);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 1030)));
        EXPECT_TRUE(d.ControlEnabled(dialog, 1031));

        d.Click(dialog, IDOK);
        MessageBoxCapture values = d.WaitForMessageBox();
        // These are the values left by the steps above: the width is the 20 typed last and not the
        // refused 500, and the columns are the 100 that 150 was clamped to.
        EXPECT_EQ(values.text, L"values width=20.000 columns=100 row=0 option=1 unit=2 象素");
        d.DismissMessageBox(values);
    });
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report) << Joined(report.suiteFaults);
    EXPECT_EQ(report.dialogs, (std::vector<std::string>{"dialog 103 \"Form\" ended 1"}));
    // The dialog's draw procedure and the preview item's, logged call by call.
    EXPECT_TRUE(Has(report.drawLog, "line 5 4 200 4 colour 6")) << Joined(report.drawLog);
    EXPECT_TRUE(Has(report.drawLog, "default draw"));
    EXPECT_TRUE(HasPrefix(report.drawLog, "begin item 1028"));
    EXPECT_TRUE(HasPrefix(report.drawLog, "image 2x2 kind 0 bits 8 palette 0 matrix "));
    EXPECT_TRUE(HasPrefix(report.drawLog, "text \"预览\" "));
    // The positions in these lines are not fixed by the test, so the kind of call and the colour
    // are looked for separately. Each flag stays set once a matching line is found, and both must
    // be met.
    bool filled = false, framed = false;
    for (const std::string& line : report.drawLog) {
        filled |= line.compare(0, 5, "fill ") == 0 && line.find("colour 1") != std::string::npos;
        framed |= line.compare(0, 6, "frame ") == 0 && line.find("colour 0") != std::string::npos;
    }
    EXPECT_TRUE(filled && framed) << Joined(report.drawLog);
}

TEST(DialogManager, AnItemCanEndTheDialogWithItsOwnResult)
{
    Module m;
    ParserReport report = m.RunWithDialog("form\n", L"测试表单", [](DialogDriver& d, HWND dialog) {
        // This button ends the dialog with 5, which is neither OK nor cancel. The module gets that
        // number back, and the run succeeds instead of counting as cancelled.
        d.Click(dialog, 1031);
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_EQ(box.text, L"ended 5");
        d.DismissMessageBox(box);
    });
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report) << Joined(report.suiteFaults);
    EXPECT_EQ(report.dialogs, (std::vector<std::string>{"dialog 103 \"Form\" ended 5"}));
}

}  // namespace

namespace {

// ---- choosers, worked by a person -------------------------------------------------------------

TEST(DialogManager, TheOpenChooserGivesThePathTheUserChose)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // GetTempPathW ends its result with a backslash, so the file name is appended directly.
    const std::wstring path = std::wstring(folder) + L"kdmchoice.pdf";
    // An empty file is enough, since the test needs a path that exists for the chooser to accept.
    // It is closed before the run because it was opened without sharing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    Module m;
    ParserReport report = m.RunWithDialog("choosefile\n", L"选择文件", [&](DialogDriver& d, HWND dialog) {
        HWND edit = FileNameField(dialog);
        if (!edit)
            return d.Fail("the chooser has no file name field");
        // The path is set in one piece instead of being typed. SendMessage returns after the field
        // has taken it, so the click on OK cannot come too early.
        SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)path.c_str());
        d.Click(dialog, IDOK);
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_EQ(box.text, L"chose " + path);
        d.DismissMessageBox(box);
    });
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
    // Removed after the run, when the chooser and the module are done with the path.
    DeleteFileW(path.c_str());
}

}  // namespace
