// Extrude's dialog driven as a user would: validated fields, the type that
// enables the solid-front option, OK storing what was chosen, Cancel.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Runs the real blocks.dll in the host harness while a script works its dialog through window
// messages and control ids. Each test hands its script to the driver before it calls harness.Run,
// because that call brings the dialog up. The script checks what the user sees; the code after Run
// checks what the host got back: result, parameters, selectors and pixels. Controls are addressed
// by plain number, so a renumbering in resource.h has to be repeated here.
const wchar_t kCaption[] = L"凸出";
const wchar_t kNearest[] = L"已插入最接近的数值。";
const wchar_t kLastValid[] = L"已插入上次合适的数值。";

class BlocksDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"blocks.dll"};
    // A fatal failure in SetUp makes gtest skip the test body, so no test drives a module that did
    // not load.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }
};

TEST_F(BlocksDialog, FieldsRefuseBadEntriesAndOkStoresTheChoices)
{
    HostImage image = MakeRgb(80, 60, 5);
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        if (!dialog)
            return;
        EXPECT_EQ(d.ControlText(dialog, 200), L"30");
        EXPECT_EQ(d.ControlText(dialog, 201), L"30");
        EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, 200)) << "the size field has the focus";
        EXPECT_EQ(IsDlgButtonChecked(dialog, 100), (UINT)BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 300), (UINT)BST_CHECKED);
        EXPECT_TRUE(d.ControlEnabled(dialog, 400));

        // The rows run in order and build on each other: the last one expects "1" because that is
        // the valid depth the row before it left behind. Numbers out of range go to the nearer
        // limit (300 to 255), while text that is no number brings back the last valid value.
        struct Entry {
            int field;
            const wchar_t* typed;
            const wchar_t* range;     // the range message's first line
            const wchar_t* message;
            const wchar_t* after;
        } entries[] = {
            {200, L"300", L"要求 2 和 255 之间的整数。", kNearest, L"255"},
            {200, L"1", L"要求 2 和 255 之间的整数。", kNearest, L"2"},
            {201, L"0", L"要求 1 和 255 之间的整数。", kNearest, L"1"},
            {201, L"x", L"要求 1 和 255 之间的整数。", kLastValid, L"1"},
        };
        for (const Entry& e : entries) {
            d.TypeText(dialog, e.field, e.typed);
            d.LeaveField(dialog, e.field);
            MessageBoxCapture box = d.WaitForMessageBox();
            EXPECT_EQ(box.title, L"Extrude");
            EXPECT_NE(box.text.find(e.range), std::wstring::npos);
            EXPECT_NE(box.text.find(e.message), std::wstring::npos);
            d.DismissMessageBox(box);
            // The field is read only after the box is gone and the dialog has settled, since the
            // corrected text is what counts.
            d.Settle(dialog);
            EXPECT_EQ(d.ControlText(dialog, e.field), e.after);
        }

        d.TypeText(dialog, 200, L"12");
        d.TypeText(dialog, 201, L"40");
        d.Click(dialog, 101);
        d.Settle(dialog);
        EXPECT_FALSE(d.ControlEnabled(dialog, 400)) << "solid fronts are for blocks only";
        d.Click(dialog, 100);
        d.Settle(dialog);
        EXPECT_TRUE(d.ControlEnabled(dialog, 400));
        // Solid front is ticked while blocks are chosen, and only then is the type changed to
        // pyramids. The ExtF value of true expected below therefore shows that disabling the
        // option does not clear it.
        d.Click(dialog, 400);
        d.Click(dialog, 101);
        d.Click(dialog, 301);
        d.Click(dialog, 401);
        d.Settle(dialog);
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = harness.Run(image, options);
    EXPECT_TRUE(driver.Finish());
    ASSERT_EQ(report.result, 0);
    // Whole values: "ExtS=120" is not "ExtS=12".
    const std::pair<const char*, const char*> values[] = {{"ExtS", "12"},   {"ExtD", "40"},   {"ExtT", "Pyrm"},
                                                          {"ExtR", "LvlB"}, {"ExtF", "true"}, {"ExtM", "true"}};
    for (const auto& v : values)
        EXPECT_EQ(harness.LastValue(v.first), v.second) << harness.LastParameters();
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
}

TEST_F(BlocksDialog, CancelAnswersOneAndFiltersNothing)
{
    HostImage image = MakeRgb(80, 60, 6);
    // Copied before the run, as Run works on the image itself.
    const HostImage before = image;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        if (!dialog)
            return;
        // A valid size is typed first, so that Cancel has a pending change to drop.
        d.TypeText(dialog, 200, L"8");
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = harness.Run(image, options);
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, 1);
    // The list ends at Prepare: after a cancelled dialog no filtering selector may follow.
    EXPECT_EQ(report.selectors, (std::vector<int16>{filterSelectorParameters, filterSelectorPrepare}));
    EXPECT_TRUE(image.pixels == before.pixels);
}

}  // namespace

namespace {

TEST(BlocksAbout, AboutBoxOpensAndCloses)
{
    ModuleHarness harness("blocks.dll");
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    // Set up before About is called, so that it is already waiting when the box appears.
    DialogCloser closer(L"关于凸出", IDOK);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(closer.Found());
}

}  // namespace
