// cmsguide through its entry in the host stand-in, its pages worked by
// posted input: the settings events of each configuration, the choices it
// keeps in the host's registry, its first run after start-up, the
// calibration panel it starts and the instructions it saves.

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/DescriptorText.h"
#include "host/Paths.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

// The wizard's pages share this title, so waiting for it tells that a page is up but not which
// one. Scripts know their page by the presses made so far.
const wchar_t kCaption[] = L"Corvane 色彩管理向导";
// Names the module to InstallModule and is also the key of its stored choices in the app's
// registry.
const char kKey[] = "8c7ed3f0-2b17-11d2-b040-00805f295cd0";

// Presses button on page (after clicking the radio first, when given) and
// waits for the page it leads to, or for none.
HWND Press(DialogDriver& d, HWND page, int button, int radio = 0, bool another = true)
{
    // Radio 0 stands for no radio, so a real control id must not be 0.
    if (radio)
        d.Click(page, radio);
    // The empty caption means that no page follows. Scripts pass another = false on the press that
    // ends the wizard, whether that is button 1 on the last page or button 2 on an earlier one.
    return PressAndFollow(d, page, button, another ? kCaption : L"");
}

// Keeps the setd events of the trace in their order and turns them from ANSI into UTF-8, so that
// they compare equal to the Chinese names written in this file.
std::vector<std::string> Settings(const AutomationReport& report)
{
    std::vector<std::string> out;
    for (const std::string& line : EventsOf(report, "setd"))
        out.push_back(Utf8OfAnsi(line));
    return out;
}

// Gives "none" when the app has no entry under kKey, which is different from an entry with no
// values in it. A full set reads like "WAP=6 WWRS=0 WPM=9 WUP=6".
std::string StoredChoices(AutomationApp& app)
{
    auto found = app.Registry().find(kKey);
    return found == app.Registry().end() ? std::string("none") : FormatDescriptorText(found->second);
}

// These two prefixes leave their brace open, and each expected setting closes it: kRGB + "T=Moni
// Cmpn=false}" is one whole event.
const std::string kRGB = "setd 2 null=ref(Prpr.RGBS>capp:Ordn/Trgt) T=RGBt{";
const std::string kProfiles = "setd 2 null=ref(Prpr.PrfS>capp:Ordn/Trgt) T=PrfS{";

// Loads the module once for a test, while each test makes its own AutomationApp. Runs within one
// test therefore share the module's own state, but share registry and notifiers only when they use
// the same app.
class Cmsguide : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so tests can use the module
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(module.loaded) << module.error; }

    AutomationReport Run(AutomationApp& app, const std::function<void(DialogDriver&)>& script,
                         AutomationOptions options = AutomationOptions())
    {
        return RunDriven(module, app, script, options);
    }

    // Sets the caller and selector in its own copy of the options, whatever the argument held. No
    // script runs here to press buttons, so it suits calls that do not open a wizard page.
    AutomationReport Call(AutomationApp& app, const char* selector, AutomationOptions options = AutomationOptions())
    {
        options.caller = kCallerInterface;
        options.selector = selector;
        return module.Run(app, options);
    }

    AutomationModuleUnderTest module{"cmsguide"};
};

// Each walk starts on the configuration page, where radios 6 to 10 choose the configuration. The
// settings are compared as a whole list, so order counts: the host defaults send MsmR before AssR,
// the web choice the other way round.
TEST_F(Cmsguide, EachConfigurationPlaysItsSettingsInOrder)
{
    const struct {
        const char* what;
        std::function<void(DialogDriver&, HWND)> walk;   // from the configuration page to the end
        std::vector<std::string> settings;
    } cases[] = {
        {"host defaults",
         [](DialogDriver& d, HWND page) {
             page = Press(d, page, 1, 6);
             Press(d, page, 1, 0, false);
         },
         {kRGB + "T=Bltn Nm=sRGB Cmpn=true}", kProfiles + "MsmR=AskW}", kProfiles + "AssR=AssP{T=None}}",
          kProfiles + "EmbR=true}", kProfiles + "EmbG=true}"}},
        {"web",
         [](DialogDriver& d, HWND page) {
             // Unlike the host defaults, which lead straight to the last page, this choice has one
             // page in between, hence the extra press.
             page = Press(d, page, 1, 7);
             page = Press(d, page, 1);
             Press(d, page, 1, 0, false);
         },
         {kRGB + "T=Bltn Nm=sRGB Cmpn=true}", kProfiles + "AssR=AssP{T=None}}", kProfiles + "MsmR=Ignr}",
          kProfiles + "EmbR=false}", kProfiles + "EmbG=false}"}},
        {"on-screen",
         [](DialogDriver& d, HWND page) {
             page = Press(d, page, 1, 8);
             page = Press(d, page, 1);
             Press(d, page, 1, 0, false);
         },
         {kRGB + "T=Moni Cmpn=false}", kProfiles + "AssR=AssP{T=None}}", kProfiles + "MsmR=AskW}",
          kProfiles + "EmbR=true}", kProfiles + "EmbG=true}"}},
        {"older version",
         [](DialogDriver& d, HWND page) {
             page = Press(d, page, 1, 9);
             page = Press(d, page, 1);   // 16508
             page = Press(d, page, 1);   // 16505
             Press(d, page, 1, 0, false);
         },
         {kRGB + "T=Bltn Nm=\"旧版本 RGB\" Cmpn=true}", kProfiles + "MsmR=Ignr}",
          kProfiles + "AssR=AssP{T=None}}", kProfiles + "EmbR=false}", kProfiles + "EmbG=false}"}},
        {"custom: the monitor's space, always convert, assume sRGB",
         [](DialogDriver& d, HWND page) {
             page = Press(d, page, 1, 10);   // 16509
             page = Press(d, page, 1);       // 16510
             // Picking this entry is what gives T=Moni. The next custom case leaves the box as it
             // stands and gets sRGB by name.
             d.PickComboEntry(page, 6, 3);
             page = Press(d, page, 1);       // 16511
             // Radio 7 here leads to MsmR=RvnC and radio 8, in the next case, to MsmR=Ignr. On the
             // page after it radio 9 assumes sRGB and radio 8 the older space.
             page = Press(d, page, 1, 7);    // 16512
             page = Press(d, page, 1, 9);    // 16505
             Press(d, page, 1, 0, false);
         },
         {kRGB + "T=Moni Cmpn=true}", kProfiles + "MsmR=RvnC}",
          kProfiles + "AssR=AssP{T=Bltn Nm=sRGB}}", kProfiles + "EmbR=true}", kProfiles + "EmbG=true}"}},
        {"custom: sRGB by name, never convert, assume the older space",
         [](DialogDriver& d, HWND page) {
             page = Press(d, page, 1, 10);
             page = Press(d, page, 1);
             page = Press(d, page, 1);
             page = Press(d, page, 1, 8);
             page = Press(d, page, 1, 8);
             Press(d, page, 1, 0, false);
         },
         {kRGB + "T=Bltn Nm=sRGB Cmpn=true}", kProfiles + "MsmR=Ignr}",
          kProfiles + "AssR=AssP{T=Bltn Nm=\"旧版本 RGB\"}}", kProfiles + "EmbR=true}", kProfiles + "EmbG=true}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new app for each case starts with an empty registry, so the choices stored by one walk
        // cannot preselect radios in the next.
        AutomationApp app;
        const AutomationReport report = Run(app, [&](DialogDriver& d) {
            HWND page = d.WaitForDialog(kCaption);
            page = Press(d, page, 1);
            c.walk(d, page);
        });
        // In these tests a wizard finished through its last page gives 999, and one ended with
        // button 2 gives -128.
        EXPECT_EQ(report.Result(), 999);
        EXPECT_EQ(Settings(report), c.settings);
        // The streamed text is evaluated only when the check fails, that is when there is an
        // alert, so alerts[0] exists by then.
        EXPECT_TRUE(report.alerts.empty()) << report.alerts[0];
        // Every page's rule, and the configuration page's second one.
        for (const char* rule : {"line 13 287 527 287 colour 6", "line 130 215 527 215 colour 6"})
            EXPECT_NE(std::find(report.drawLog.begin(), report.drawLog.end(), rule), report.drawLog.end()) << rule;
    }
}

TEST_F(Cmsguide, AFailingStepKeepsTheFinishPageAndStopsTheSequence)
{
    AutomationApp app;
    AutomationOptions options;
    // The second event fails with the code below. The web choice sends five settings, so the trace
    // must end with two: the one that worked and the one that failed.
    options.failPlay = 2;
    options.failCode = -50;
    bool again = false;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        page = Press(d, page, 1, 7);
        page = Press(d, page, 1);             // 16505
        // A plain click, because Press would wait for the next page while two message boxes still
        // have to be dismissed.
        d.Click(page, 1);
        for (int i = 0; i < 2; ++i) {   // the host's message, then the wizard's
            MessageBoxCapture box = d.WaitForMessageBox();
            d.DismissMessageBox(box);
        }
        // The finish page closes and is opened anew under the same title. Without this wait the
        // next line could find the old window.
        d.WaitForClose(page);
        page = d.WaitForDialog(kCaption);     // 16505 again
        // The title is the same on the other pages, so the label of button 1 is what shows that
        // this is the finish page.
        again = d.ControlText(page, 1) == L"完成(&F)";
        Press(d, page, 2, 0, false);
    }, options);
    EXPECT_TRUE(again);
    EXPECT_EQ(report.Result(), -128);
    EXPECT_EQ(Settings(report).size(), 2u);
    EXPECT_EQ(report.alerts, std::vector<std::string>({"error: event 2 (setd) failed as asked",
                                                        "error: 不能应用所选的色彩设置: -50"}));
}

TEST_F(Cmsguide, ChoicesAreStoredOnEitherEndingAndAnIncompleteSetGivesTheDefaults)
{
    {
        SCOPED_TRACE("Cancel on the working space page keeps the custom configuration");
        AutomationApp app;
        const AutomationReport report = Run(app, [&](DialogDriver& d) {
            HWND page = d.WaitForDialog(kCaption);
            page = Press(d, page, 1);
            page = Press(d, page, 1, 10);
            page = Press(d, page, 1);        // 16510
            Press(d, page, 2, 0, false);
        });
        EXPECT_EQ(report.Result(), -128);
        // WAP is the radio clicked on the configuration page. The other three values are those of
        // the default set, as their pages were not completed.
        EXPECT_EQ(StoredChoices(app), "WAP=10 WWRS=0 WPM=9 WUP=6");
    }
    // A null stored leaves the registry without the key, checked is the radio found set on the
    // configuration page, and after is what remains once the wizard is cancelled. With WUP
    // missing, the stored WAP=8 is dropped too: radio 6 is set and the whole default set is
    // written.
    const struct {
        const char* what;
        const char* stored;
        int checked;
        const char* after;
    } cases[] = {
        {"a whole set", "WAP=8 WWRS=2 WPM=7 WUP=9", 8, "WAP=8 WWRS=2 WPM=7 WUP=9"},
        {"WUP missing", "WAP=8 WWRS=2 WPM=7", 6, "WAP=6 WWRS=0 WPM=9 WUP=6"},
        {"nothing stored", nullptr, 6, "WAP=6 WWRS=0 WPM=9 WUP=6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutomationApp app;
        if (c.stored) {
            std::string error;
            // The text gives a key and a number but no type, so this lookup answers integer for
            // whatever key the parser asks about.
            const DescriptorKeyLookup integers = [](OSType, DescriptorKeyInfo& info) {
                info.type = typeInteger;
                return true;
            };
            // Indexing the registry creates the entry, so it must stay inside the if: the "nothing
            // stored" case needs the key to be absent.
            ASSERT_TRUE(ParseDescriptorText(c.stored, integers, app.Registry()[kKey], error)) << error;
        }
        // Stays 0 if none of the radios is set, a value that no case expects.
        int checked = 0;
        const AutomationReport report = Run(app, [&](DialogDriver& d) {
            HWND page = d.WaitForDialog(kCaption);
            page = Press(d, page, 1);
            for (int id = 6; id <= 10; ++id)
                if (SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED)
                    checked = id;
            Press(d, page, 2, 0, false);
        });
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(StoredChoices(app), c.after);
    }
}

// ---- the first run ------------------------------------------------------------------------------

TEST_F(Cmsguide, TheFirstEventAfterStartupRunsTheWizardOnceAndTheNotifierGoes)
{
    // This second module supplies the event: the notifier added by cmsguide at start-up opens the
    // wizard while clampsize is running.
    AutomationModuleUnderTest clampsize("clampsize");
    ASSERT_TRUE(clampsize.loaded) << clampsize.error;
    const auto Clamp = [&](AutomationApp& app, bool poison) {
        // The 400 by 300 document is larger than the 200 by 200 limit, so the run has a resize to
        // play, which is checked for below as ImgS.
        AddDocument(app, 400, 300);
        AutomationOptions options;
        options.hasParameters = true;
        options.parameters.AddUnitFloat(keyWidth, unitPixels, 200).AddUnitFloat(keyHeight, unitPixels, 200);
        options.allowDialogs = true;
        options.poisonReleased = poison;
        return clampsize.Run(app, options);
    };
    // The first-run flag lives in the module: each case loads it afresh.
    module.module.Unload();
    for (bool poison : {false, true}) {
        SCOPED_TRACE(poison ? "released suites poisoned" : "plain");
        // A library loaded twice in one process shares its globals, so this copy starts with a
        // fresh flag only because the fixture's was unloaded first.
        AutomationModuleUnderTest fresh("cmsguide");
        ASSERT_TRUE(fresh.loaded) << fresh.error;
        AutomationApp app;
        // The app gets the module's entry and handle before start-up, since the notifier added
        // there has to reach the module after that call has returned.
        app.InstallModule(kKey, (AutomationEntryProc)(void*)fresh.module.Entry(0), fresh.module.Handle());
        AutomationOptions startup;
        startup.poisonReleased = poison;
        startup.caller = kCallerInterface;
        startup.selector = kSelectorStartup;
        const AutomationReport started = fresh.Run(app, startup);
        EXPECT_EQ(started.Result(), 0);
        EXPECT_TRUE(NothingLeaked(started));
        EXPECT_EQ(app.NotifierCount(), 1u);

        int wizards = 0;
        // Set up before Clamp, which cannot return while the wizard waits for input. RunDriven
        // does not fit here, because the module being run is not the one that shows the pages.
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND page = d.WaitForDialog(kCaption);
            ++wizards;
            Press(d, page, 2, 0, false);
        });
        const AutomationReport first = Clamp(app, poison);
        ASSERT_TRUE(driver.Finish());
        EXPECT_EQ(wizards, 1);
        EXPECT_EQ(first.Result(), 0);
        EXPECT_EQ(app.NotifierCount(), 0u);
        // getd, then the wizard's event inside it, then the resize.
        ASSERT_GE(first.trace.size(), 3u);
        // Only the event's name is compared, as what follows it does not matter here.
        EXPECT_EQ(first.trace[0].compare(0, 5, "getd "), 0) << first.trace[0];
        EXPECT_EQ(first.trace[1], "Md00 1 -");
        EXPECT_EQ(EventsOf(first, "ImgS").size(), 1u);
        EXPECT_EQ(first.staleCalls, 0);
        EXPECT_TRUE(NothingLeaked(first));
        // Leaving on the welcome page already stores the full default set, so a later start-up
        // would find choices.
        EXPECT_EQ(StoredChoices(app), "WAP=6 WWRS=0 WPM=9 WUP=6");

        // No script is waiting this time: a wizard that opened again would have nobody to close
        // it.
        const AutomationReport second = Clamp(app, poison);
        EXPECT_EQ(second.Result(), 0);
        EXPECT_EQ(EventsOf(second, "Md00").size(), 1u);   // the trace is the app's: only the first run's
        EXPECT_TRUE(NothingLeaked(second));
    }
    {
        SCOPED_TRACE("choices stored: no notifier");
        AutomationModuleUnderTest fresh("cmsguide");
        AutomationApp app;
        app.Registry()[kKey] = DescriptorList();
        // One value is not a whole set, yet it is enough to keep start-up from adding the
        // notifier.
        app.Registry()[kKey].AddInteger(FourCC("WAP "), 6);
        AutomationOptions startup;
        startup.caller = kCallerInterface;
        startup.selector = kSelectorStartup;
        EXPECT_EQ(fresh.Run(app, startup).Result(), 0);
        EXPECT_EQ(app.NotifierCount(), 0u);
    }
}

TEST_F(Cmsguide, AWizardRunBeforeTheFirstEventLeavesTheNotifierNothingToRun)
{
    AutomationModuleUnderTest clampsize("clampsize");
    ASSERT_TRUE(clampsize.loaded) << clampsize.error;
    AutomationApp app;
    // Start-up, the direct run and the notifier must all use the fixture's one loaded copy, since
    // the first-run flag they share lives in it.
    app.InstallModule(kKey, (AutomationEntryProc)(void*)module.module.Entry(0), module.module.Handle());
    EXPECT_EQ(Call(app, kSelectorStartup).Result(), 0);
    // The wizard's own events come while the notifier is still there.
    const AutomationReport run = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        page = Press(d, page, 1, 6);
        Press(d, page, 1, 0, false);
    });
    EXPECT_EQ(run.Result(), 999);
    // Md00 is the event traced when the notifier starts the wizard, so its absence shows that the
    // direct run did not set off a second one.
    EXPECT_TRUE(EventsOf(run, "Md00").empty());
    EXPECT_EQ(Settings(run).size(), 5u);
    EXPECT_EQ(app.NotifierCount(), 0u);   // its first call removed it
}

// ---- the calibration panel ------------------------------------------------------------------------

class CalibrationPanel : public Cmsguide {
protected:
    // The registry key, the variable and the log lie outside the app and would outlive the test.
    // TearDown also runs after a failed assertion, so they do not reach the next test.
    void TearDown() override
    {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Screentune");
        SetEnvironmentVariableA("LUMORA_CPL_ANSWER", nullptr);
        DeleteFileW(WideOf(LogPath()).c_str());
    }

    static std::string PanelPath() { return BinFolder() + "\\testplugins\\cplmodule.cpl"; }
    static std::string LogPath() { return PanelPath() + ".log"; }

    // Deletes the key first, so a null location leaves no key at all rather than one without a
    // value. The deletion's result is ignored because the key may not exist yet.
    static void SetLocation(const std::string* location)
    {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Screentune");
        if (!location)
            return;
        HKEY key = nullptr;
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded. Writing under HKEY_LOCAL_MACHINE normally needs administrator rights.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Screentune", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size of REG_SZ data includes the terminating zero, hence the added 1.
        RegSetValueExA(key, "Location", 0, REG_SZ, (const BYTE*)location->c_str(), (DWORD)location->size() + 1);
        RegCloseKey(key);
    }

    // A missing file gives an empty string, which is what the cases where the panel must not be
    // called compare with.
    static std::string Log()
    {
        std::ifstream in(WideOf(LogPath()).c_str());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(CalibrationPanel, ThePanelIsStartedByItsFullPathAndItsAnswerIsTold)
{
    std::string full, error;
    ASSERT_TRUE(AnsiPathOf(PanelPath(), full, error)) << error;
    // With the current folder moved to the panel's, this bare name could be loaded. The case still
    // expects no call and the same warning as with no key.
    const std::string relative = "cplmodule.cpl";
    // A relative name would be found in the current folder: the panel's own.
    SetCurrentDirectoryW(WideOf(BinFolder() + "\\testplugins").c_str());
    // A null answer removes the variable. The number that ends the warning is the panel's own
    // answer when it was called, as with 7, and 2 when it was not started.
    const struct {
        const char* what;
        const std::string* location;
        const char* answer;
        bool called;
        const char* alert;
    } cases[] = {
        {"the panel answers 0", &full, nullptr, true, nullptr},
        {"the panel answers 7", &full, "7", true, "warning: 不能启动 Screentune 控制面板，请重新安装。: 7"},
        {"no key", nullptr, nullptr, false, "warning: 不能启动 Screentune 控制面板，请重新安装。: 2"},
        {"a relative value", &relative, nullptr, false, "warning: 不能启动 Screentune 控制面板，请重新安装。: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the line logged by the case before, which would otherwise pass for a call made in
        // this one.
        DeleteFileW(WideOf(LogPath()).c_str());
        SetLocation(c.location);
        SetEnvironmentVariableA("LUMORA_CPL_ANSWER", c.answer);
        AutomationApp app;
        HWND welcome = nullptr;
        const AutomationReport report = Run(app, [&](DialogDriver& d) {
            welcome = d.WaitForDialog(kCaption);
            d.Click(welcome, 5);
            if (c.alert) {
                MessageBoxCapture box = d.WaitForMessageBox();
                d.DismissMessageBox(box);
            }
            // The welcome page stays open after the panel and its warning, so the same window
            // takes the cancelling press.
            Press(d, welcome, 2, 0, false);
        });
        char expected[64];
        // The line begins with the welcome page's handle, which shows that the panel was given
        // that window. The whole log must equal this one line, so a second logged call would fail
        // the check too.
        snprintf(expected, sizeof expected, "%lx 5 0 0\n", (unsigned long)(ULONG_PTR)welcome);
        EXPECT_EQ(Log(), c.called ? std::string(expected) : std::string());
        if (c.alert) {
            ASSERT_EQ(report.alerts.size(), 1u);
            EXPECT_EQ(report.alerts[0], c.alert);
        } else {
            EXPECT_TRUE(report.alerts.empty()) << report.alerts[0];
        }
    }
}

// ---- saving the instructions ----------------------------------------------------------------------

TEST_F(Cmsguide, SavingOverALongerFileLeavesOnlyTheInstructions)
{
    const std::string path = NewTestFolder("cmsguide-save") + "instructions.txt";
    {
        std::ofstream old(WideOf(path).c_str(), std::ios::binary);
        // Longer than the instructions, so if the old contents were not cut off, a tail of x would
        // remain and break the comparison below.
        old << std::string(20000, 'x');
    }
    AutomationApp app;
    std::wstring shown;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        page = Press(d, page, 1, 9);
        page = Press(d, page, 1);   // 16508
        // Read before saving, so the file is compared with the text the page showed at that
        // moment.
        shown = d.ControlText(page, 6);
        d.Click(page, 7);
        // The chooser's title differs from kCaption, which keeps it apart from the page still open
        // behind it.
        HWND chooser = d.WaitForDialog(L"色彩管理向导");
        HWND edit = FileNameField(chooser);
        if (!edit)
            return d.Fail("the chooser has no file name field");
        SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)WideOf(path).c_str());
        d.Click(chooser, IDOK);
        MessageBoxCapture replace = d.WaitForMessageBox();   // the file is there already
        d.DismissMessageBox(replace, IDYES);
        d.WaitForClose(chooser);
        Press(d, page, 2, 0, false);
    });
    // Binary mode keeps each CR LF as written. Text mode would turn it into LF, and the contents
    // would no longer match the control's text.
    std::ifstream in(WideOf(path).c_str(), std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    // Guards the next check, which two empty texts would also pass.
    EXPECT_GT(shown.size(), 200u);
    EXPECT_EQ(Utf8OfAnsi(saved.str()), Utf8OfWide(shown));
    EXPECT_NE(saved.str().find("KPI"), std::string::npos);
    EXPECT_EQ(report.Result(), -128);
}

TEST_F(Cmsguide, AboutShowsTheTitleAndVersionAndOtherCallsDoNothing)
{
    AutomationApp app;
    const AutomationReport about = Call(app, kSelectorAbout);
    EXPECT_EQ(about.Result(), 0);
    ASSERT_EQ(about.alerts.size(), 1u);
    EXPECT_EQ(about.alerts[0], "about: 色彩管理向导: 版本 1.0");
    EXPECT_EQ(about.acquired.size(), 14u);
    EXPECT_TRUE(NothingLeaked(about));
    // This caller and selector together are not a request the module serves: it answers 0 before
    // acquiring a single suite, where the about call acquires 14.
    const AutomationReport other = Call(app, kSelectorDoIt);
    EXPECT_EQ(other.Result(), 0);
    EXPECT_TRUE(other.acquired.empty());
}

}  // namespace
