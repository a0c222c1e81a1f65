// Wind's dialog and preview, driven as a user would through the host's
// dialog driver while the module runs its modal loop.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryUI.h"

namespace {

const wchar_t kTitle[] = L"风";
// These numbers serve twice: as control ids for clicks and checks, and as the values expected in
// the stored settings.
constexpr int kWind = 1004, kBlast = 1005, kStagger = 1006, kFromLeft = 1007, kFromRight = 1008;

bool Checked(HWND dialog, int id) { return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

class GustDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"gust.dll"};
    // A fatal failure in SetUp keeps the test body from running, so no test drives a module that
    // failed to load.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunWithDialog(HostImage& image, const std::string& opening,
                            std::function<void(DialogDriver&, HWND)> script)
    {
        RunOptions options;
        options.parameters = harness.Parameters(opening);
        return RunWithDialogScript(harness, image, kTitle, script, options);
    }
};

TEST_F(GustDialog, AltTurnsCancelIntoResetOfTheOpeningChoice)
{
    HostImage image = MakeRgb(160, 120);
    // Stagger and right are both non-default, so a reset that merely restored the defaults, wind
    // and left, would fail the checks below.
    const RunReport report = RunWithDialog(image, "WndM=Stgr Drct=Rght", [](DialogDriver& d, HWND dialog) {
        EXPECT_TRUE(Checked(dialog, kStagger) && Checked(dialog, kFromRight));
        d.Click(dialog, kBlast);
        d.Click(dialog, kFromLeft);
        EXPECT_TRUE(Checked(dialog, kBlast) && !Checked(dialog, kStagger));
        EXPECT_TRUE(Checked(dialog, kFromLeft) && !Checked(dialog, kFromRight));
        d.KeyDown(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog open";
        EXPECT_TRUE(Checked(dialog, kStagger) && !Checked(dialog, kBlast));
        EXPECT_TRUE(Checked(dialog, kFromRight) && !Checked(dialog, kFromLeft));
        d.KeyUp(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        d.Click(dialog, IDOK);
    });
    EXPECT_EQ(report.result, 0);
    // WriteScriptParams takes its codes from the globals, so this text shows that the reset
    // restored the values and not just the look of the buttons.
    const std::string text = harness.LastParameters();
    EXPECT_NE(text.find("WndM=Stgr"), std::string::npos) << text;
    EXPECT_NE(text.find("Drct=Rght"), std::string::npos) << text;
}

// Zoomed out the preview filters the whole reduced target at once; enlarged
// it filters strips of whole rows. Both follow a click on a radio button.
TEST_F(GustDialog, ARadioClickRendersThePreviewAgain)
{
    HostImage image = MakeRgb(300, 200, 9);
    // Codes are four characters long, so "Wnd " and "Lft " carry a trailing space; the second
    // space before Drct is the separator.
    RunWithDialog(image, "WndM=Wnd  Drct=Lft ", [&](DialogDriver& d, HWND dialog) {
        const DisplayCopy before = harness.Host().LastDisplay();
        ASSERT_GT(before.calls, 0);
        d.Click(dialog, kStagger);
        const DisplayCopy after = harness.Host().LastDisplay();
        EXPECT_GT(after.calls, before.calls);
        EXPECT_FALSE(after.pixels == before.pixels);
        // 1000 is IDC_ZOOM_IN and 1010 is IDC_ZOOM_LABEL; the label check makes sure the next
        // radio click is tried on an enlarged view.
        d.Click(dialog, 1000);
        d.Click(dialog, 1000);
        EXPECT_EQ(d.ControlText(dialog, 1010), L"300%");
        // Taken after the zoom clicks, so that redraws caused by zooming don't count towards the
        // radio click.
        const DisplayCopy enlarged = harness.Host().LastDisplay();
        d.Click(dialog, kFromRight);
        EXPECT_GT(harness.Host().LastDisplay().calls, enlarged.calls);
        EXPECT_FALSE(harness.Host().LastDisplay().pixels == enlarged.pixels);
        d.Click(dialog, IDOK);
    });
}

TEST_F(GustDialog, OkStoresTheChoiceAndCancelFiltersNothing)
{
    HostImage image = MakeRgb(120, 90);
    const HostImage original = image;
    RunReport report = RunWithDialog(image, "WndM=Wnd  Drct=Lft ", [](DialogDriver& d, HWND dialog) {
        d.Click(dialog, kBlast);
        d.Click(dialog, kFromRight);
        d.Click(dialog, IDOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
    const std::string text = harness.LastParameters();
    EXPECT_NE(text.find("WndM=Blst"), std::string::npos) << text;
    EXPECT_NE(text.find("Drct=Rght"), std::string::npos) << text;
    EXPECT_FALSE(image.pixels == original.pixels);
    ASSERT_TRUE(harness.State().settings);
    // Read as six int16 in WindParams order: index 0 is the method, 1 to 4 are the constant ones,
    // 5 is the direction. The handle is dereferenced twice, hence the assertion before it.
    const int16* settings = (const int16*)*harness.State().settings;
    EXPECT_EQ(settings[0], kBlast);
    EXPECT_EQ(settings[5], kFromRight);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(settings[k], 1);

    // The first run has changed image, so the cancelled run starts from a fresh copy and names its
    // opening choice again.
    HostImage untouched = original;
    report = RunWithDialog(untouched, "WndM=Wnd  Drct=Lft ", [](DialogDriver& d, HWND dialog) {
        d.Click(dialog, kStagger);
        d.Click(dialog, IDCANCEL);
    });
    // DoContinue passes a nonzero dialog answer on as the result and empties the input and output
    // areas before any strip is filtered, so the pixels must stay equal.
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_TRUE(untouched.pixels == original.pixels);
}

}  // namespace
