// The wizard as a user drives it: the program's start runs on the test's
// thread while the dialog driver clicks and types from its own.
#include "enroll/mfclite/afxlite.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <prsht.h>

#include <functional>
#include <string>

#include "enroll/RegApp.h"
#include "enroll/mfclite/afxlite.h"
#include "enroll/tests/EnrollKit.h"
#include "enroll/tests/WizardDriver.h"
#include "host/tests/DialogDriver.h"

namespace {

// Each test starts from the same seeded registrant and leaves no keys behind. Values a test needs
// otherwise are set after SetUp and before RunWizard, so that they are there when the program
// starts.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCorvaneKeys();
        SeedRegistrant();
    }
    void TearDown() override { ResetCorvaneKeys(); }
};

TEST_F(Wizard, EuropeSkipsTheMagazineBothWaysWithEachPagesButtons) {
    SetUserValue(kUserKey, L"MARKET", L"2");
    RunWizard([](DialogDriver& d, HWND sheet) {
        Expect(d, !Shown(sheet, IDHELP), "Help is hidden");
        struct Buttons {
            bool back, next, finish;
        };
        // Next and Finish count as offered when they are both visible and enabled, since the sheet
        // may hide either one; for Back, being enabled is enough.
        auto expectButtons = [&](Buttons b, const char* where) {
            d.Settle(sheet);
            Expect(d, d.ControlEnabled(sheet, kBack) == b.back, std::string(where) + ": Back");
            Expect(d, (Shown(sheet, kNext) && d.ControlEnabled(sheet, kNext)) == b.next, std::string(where) + ": Next");
            Expect(d, (Shown(sheet, kFinish) && d.ControlEnabled(sheet, kFinish)) == b.finish,
                   std::string(where) + ": Finish");
        };
        expectButtons({false, true, false}, "user");
        Go(d, sheet, kNext, 1);
        Expect(d, IsDlgButtonChecked(Page(sheet), 1026) == BST_CHECKED, "Europe loaded");
        expectButtons({true, true, false}, "region");
        Go(d, sheet, kNext, 2);
        Expect(d, d.ControlText(Page(sheet), 1002) == L"建国 欧阳", "the full name");
        Expect(d, Shown(Page(sheet), 1063) && !Shown(Page(sheet), 1011), "Europe's address items");
        Go(d, sheet, kNext, 3);
        Go(d, sheet, kNext, 5);
        expectButtons({true, true, false}, "agreement");
        // Back from page 5 has to land on 3, not on the magazine page that was skipped on the way
        // forward.
        Go(d, sheet, kBack, 3);
        Go(d, sheet, kNext, 5);
        Go(d, sheet, kNext, 6);
        // The method page offers neither Next nor Finish: the way on is its own button, 1047,
        // which starts the registration.
        expectButtons({true, false, false}, "method");
        CancelWizard(d, sheet);
    });
    EXPECT_EQ(UserValue(kUserKey, L"MARKET"), L"2");
}

TEST_F(Wizard, UsAndCanadaShowsTheMagazineUnlessAConsumerProduct) {
    SetUserValue(kUserKey, L"MARKET", L"1");
    // The address page would refuse to be left without a state, a postal code and an address line.
    SetUserValue(kUserKey, L"STATE", L"CA");
    SetUserValue(kUserKey, L"POSTAL", L"94103");
    SetUserValue(kUserKey, L"ADDR1", L"1 Main St");
    // The first run is for a consumer product, which skips page 4 even though MARKET is 1.
    SetUserValue(kProductKey, L"CONSPRD", L"1");
    RunWizard([](DialogDriver& d, HWND sheet) {
        Go(d, sheet, kNext, 1);
        Go(d, sheet, kNext, 2);
        Go(d, sheet, kNext, 3);
        Go(d, sheet, kNext, 5);
        Go(d, sheet, kBack, 3);
        CancelWizard(d, sheet);
    });
    // The second run differs in CONSPRD alone as far as the path goes, and now page 4 appears
    // between 3 and 5.
    SetUserValue(kProductKey, L"CONSPRD", L"0");
    SetUserValue(kProductKey, L"PRIBUS", L"0");   // the blank first business
    RunWizard([](DialogDriver& d, HWND sheet) {
        Go(d, sheet, kNext, 1);
        Go(d, sheet, kNext, 2);
        Go(d, sheet, kNext, 3);
        Expect(d, !Shown(Page(sheet), 1045), "the business list is on the magazine page");
        Go(d, sheet, kNext, 4);
        // With the business still blank, Next is refused: the page stays 4, message 215 comes and
        // the focus goes to the list.
        Go(d, sheet, kNext, 4);
        ExpectMessage(d, 215);
        Expect(d, GetDlgCtrlID(d.Focus(Page(sheet))) == 1044, "focus on the business");
        d.PickComboEntry(Page(sheet), 1044, 3);
        Go(d, sheet, kNext, 5);
        Go(d, sheet, kBack, 4);
        Go(d, sheet, kBack, 3);
        CancelWizard(d, sheet);
    });
    // The choice is stored although the wizard was cancelled afterwards, since the page had been
    // left with Next.
    EXPECT_EQ(UserValue(kProductKey, L"PRIBUS"), L"3");
}

TEST_F(Wizard, CancelAsksFirst) {
    RunWizard([](DialogDriver& d, HWND sheet) {
        Go(d, sheet, kNext, 1);
        d.Click(sheet, IDCANCEL);
        HWND confirm = d.WaitForDialog(L"Corvane 注册-确认取消");
        Expect(d, d.ControlText(confirm, 2) == L"不，返回到注册。", "the answer to stay");
        d.Click(confirm, 2);
        // The sheet is looked at after the question has closed, so that a sheet about to go is not
        // taken for one that stays.
        d.WaitForClose(confirm);
        d.Settle(sheet);
        Expect(d, IsWindow(sheet) && PageIndex(sheet) == 1, "the wizard stays on its page");
        // The wizard still has to be ended, or the program's start would not return.
        CancelWizard(d, sheet);
    });
}

TEST_F(Wizard, AddressChecksInOrder) {
    // Stored texts longer than the page lets a user type are loaded as they are.
    SetUserValue(kUserKey, L"MARKET", L"1");
    SetUserValue(kUserKey, L"DEPT", std::wstring(31, L'部'));
    SetUserValue(kUserKey, L"ADDR1", L"");
    SetUserValue(kUserKey, L"ADDR2", std::wstring(31, L'a'));
    SetUserValue(kUserKey, L"STATE", L"CAL");
    SetUserValue(kUserKey, L"METHOD", L"0");
    RunWizard([](DialogDriver& d, HWND sheet) {
        Go(d, sheet, kNext, 1);
        Go(d, sheet, kNext, 2);
        HWND page = Page(sheet);
        // One step on the address page: a change, then the message that Next must bring and the
        // control that must get the focus. The rows build on each other and cannot be reordered;
        // most of them mend the fault before and bring in the next one. Entries 1, 2 and 3 of list
        // 1014 make 1010, 1013 and 1012 required in turn. The last two rows leave the older faults
        // in place: 1012 is still empty when 1007 is reported, and 1007 when 1005 is, which shows
        // which check comes first.
        struct Row {
            std::function<void()> change;
            int message, focus;
        } rows[] = {
            {[] {}, 331, 1004},
            {[&] { d.TypeText(page, 1004, L"设计部"); }, 332, 1005},   // the second line moved up
            {[&] { d.TypeText(page, 1005, L"1 Main St"); }, 333, 1008},
            {[&] { d.TypeText(page, 1008, L""); }, 223, 1008},
            {[&] { d.TypeText(page, 1008, L"CA"); d.TypeText(page, 1009, L""); }, 220, 1009},
            {[&] { d.TypeText(page, 1009, L"1234567"); }, 221, 1009},
            {[&] { d.TypeText(page, 1009, L"k1a 0b1"); d.TypeText(page, 1010, L"(02) 123-45"); }, 219, 1010},
            {[&] { d.TypeText(page, 1010, L""); d.PickComboEntry(page, 1014, 1); }, 212, 1010},
            {[&] { d.TypeText(page, 1010, L"010-12345678"); d.TypeText(page, 1013, L"abc"); }, 218, 1013},
            {[&] { d.TypeText(page, 1013, L""); d.PickComboEntry(page, 1014, 2); }, 214, 1013},
            {[&] { d.TypeText(page, 1012, L""); d.PickComboEntry(page, 1014, 3); }, 213, 1012},
            {[&] { d.TypeText(page, 1007, L""); }, 222, 1007},
            {[&] { d.TypeText(page, 1005, L""); d.TypeText(page, 1006, L""); }, 217, 1005},
        };
        for (Row& row : rows) {
            row.change();
            // Each Next is refused, so the wizard is expected to be on page 2 still.
            Go(d, sheet, kNext, 2);
            ExpectMessage(d, row.message);
            int focus = GetDlgCtrlID(d.Focus(page));
            Expect(d, focus == row.focus, "message " + std::to_string(row.message) + ": focus on " +
                                              std::to_string(focus) + ", not " + std::to_string(row.focus));
        }
        // Mends what the last rows left: the address line, 1007, and the choice in 1014, whose
        // entry 0 does not need the empty 1012.
        d.TypeText(page, 1005, L"1 Main St");
        d.TypeText(page, 1007, L"Ottawa");
        d.PickComboEntry(page, 1014, 0);
        Go(d, sheet, kNext, 3);
        CancelWizard(d, sheet);
    });
    // The code typed as "k1a 0b1" is stored in its tidied form, and the country follows from it.
    EXPECT_EQ(UserValue(kUserKey, L"POSTAL"), L"K1A0B1");
    EXPECT_EQ(UserValue(kUserKey, L"COUNTRY"), L"CAN");
    EXPECT_EQ(UserValue(kUserKey, L"METHOD"), L"0");
    EXPECT_EQ(UserValue(kUserKey, L"NOEMAIL"), L"1");
}

// Takes the place of WSAStartup and fails without touching the data it is given.
int WINAPI FailingStartup(WORD, LPWSADATA) { return WSASYSNOTREADY; }

TEST_F(Wizard, FailingSocketsEndTheProgram) {
    auto saved = g_afxSocketStartup;
    g_afxSocketStartup = FailingStartup;
    // The driver is used directly because no sheet comes up here; RunWizard would wait for one and
    // fail.
    DialogDriver driver;
    driver.Script([](DialogDriver& d) { ExpectMessage(d, 103); });
    EXPECT_EQ(EnrollMain(GetModuleHandleW(nullptr)), 0);
    driver.Finish();
    // The startup function is a global that later tests go through as well.
    g_afxSocketStartup = saved;
}

// ---- registration from the method page --------------------------------------------

class Registration : public Wizard {
protected:
    void SetUp() override {
        // The check comes before the base SetUp, so a skipped test seeds nothing.
        if (!RegServer::Available())
            GTEST_SKIP() << "run through regserver.py";
        Wizard::SetUp();
        // ToMethodPage expects the path without the magazine page.
        SetUserValue(kUserKey, L"MARKET", L"2");
        // The log is cleared so that requests from an earlier test are not taken for this one's,
        // and the program is pointed at the test server.
        RegServer::ClearLog();
        RegServer::UseUrl(RegServer::Url());
    }
};

TEST_F(Registration, DoneShowsTheCustomerId) {
    // The answer has to be in place before the click on 1047 sends the request.
    RegServer::Answer(R"("fields": [["S", 215, "DONE"], ["S", 213, "1234567890123"]])");
    RunWizard([](DialogDriver& d, HWND sheet) {
        ToMethodPage(d, sheet);
        d.Click(Page(sheet), 1047);
        // The wizard goes to the last page by itself once the answer is in, so this waits for the
        // page where Go would check it right after the click.
        d.WaitUntil([&] { return PageIndex(sheet) == 7; }, "the last page");
        d.Settle(sheet);
        HWND page = Page(sheet);
        Expect(d, Shown(page, 1018) && d.ControlText(page, 1018) == L"1234567890123", "the customer ID shown");
        Expect(d, Shown(sheet, kFinish), "Finish");
        d.Click(sheet, kFinish);
        d.WaitForClose(sheet);
    });
    // The customer ID stored is the value of field 213 in the answer.
    EXPECT_EQ(UserValue(kUserKey, L"CUSTID"), L"1234567890123");
    EXPECT_EQ(UserValue(kProductKey, L"FORMID"), L"U6");
}

TEST_F(Registration, FailuresKeepTheMethodPage) {
    RunWizard([](DialogDriver& d, HWND sheet) {
        ToMethodPage(d, sheet);
        // One failing exchange and the message it must bring. In the first case the texts of 9990
        // and 9991 are joined as two lines, and the 17 of 9989 is not shown. The third answer
        // carries a text as well, yet brings string 325 and not "l1".
        struct Case {
            std::string answer;
            std::wstring message;
            std::string url;   // empty: the test server
        } cases[] = {
            {R"("fields": [["S", 215, "FAIL"], ["A", 999, 0, 9989, "17"], ["A", 999, 0, 9990, "l1"],
                ["A", 999, 0, 9991, "l2"]])", L"l1\nl2"},
            {R"("status": 500)", StringOf(325)},
            {R"("type": "application/translib;foo", "fields": [["A", 999, 0, 9989, "17"],
                ["A", 999, 0, 9990, "l1"]])", StringOf(325)},
            // Nothing listens there: the connection is refused.
            {R"("fields": [["S", 215, "DONE"]])", StringOf(325), RegServer::Url("http", "127.0.0.1:1")},
        };
        // All cases share one run of the wizard: as each failure leaves it on the method page, the
        // same button can be clicked again.
        for (const Case& c : cases) {
            RegServer::Answer(c.answer);
            RegServer::UseUrl(c.url.empty() ? RegServer::Url() : c.url);
            d.Click(Page(sheet), 1047);
            ExpectMessage(d, c.message);
            d.Settle(sheet);
            Expect(d, PageIndex(sheet) == 6, "stays on the method page");
        }
        // The last case left the program pointed at the port where nothing listens.
        RegServer::UseUrl(RegServer::Url());
        // Cancel while the server takes its time.
        RegServer::ClearLog();
        RegServer::Answer(R"("delay_ms": 20000)");   // longer than any wait: only the cancel ends it
        d.Click(Page(sheet), 1047);
        HWND status = d.WaitForDialog(L"Corvane 注册-连接状态");
        // Cancelling waits until the server has the request, so that it hits an exchange under way
        // and not one still starting.
        d.WaitUntil([] { return !RegServer::Requests().empty(); }, "the request at the server");
        // The button's command, posted: the status dialog goes as the
        // exchange returns, so nothing is left to settle on it.
        PostMessageW(status, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(status, IDCANCEL)));
        ExpectMessage(d, 328);
        d.Settle(sheet);
        // The cancelled exchange has to close its status dialog and leave the wizard where it was.
        Expect(d, PageIndex(sheet) == 6 && !IsWindow(status), "cancelled on the method page");
        CancelWizard(d, sheet);
    });
}

}  // namespace
