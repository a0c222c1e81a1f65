// Spherize's dialog and preview, driven as a user would through the host's
// dialog driver while the module runs its modal loop.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryUI.h"

namespace {

// Drives the dialog of bulge.dll with scripts that type, click and move controls, then checks the
// run's result, the stored settings or the picture last displayed. RunWithDialog passes a script
// to the shared driver and returns once the dialog has ended, so values a script captures by
// reference can be checked afterwards. Scripts address controls by the numbers in resource.h, such
// as 1003 for the amount field and 1009 for the preview, and finish with OK or Cancel.
const wchar_t kTitle[] = L"球面化";
// Contains looks for an exact substring, so the double space before 100 matters. The bounds named
// here must agree with kAmountMin and kAmountMax.
const wchar_t kIntRange[] = L"-100와(과)  100 사이의 정수가 필요합니다.";
const wchar_t kNearest[] = L"근사값이 사용됩니다.";
const wchar_t kLastValid[] = L"유효한 최종값이 사용됩니다.";

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }
// Test messages are streamed as char, so anything from 128 up turns into '?' while digits and
// ASCII letters stay readable.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? (char)c : '?';
    return s;
}

// Lays out the first four bytes of the module's settings record; the unused tail is not read.
struct SpherizeSettings {
    int16 amount, mode;
};

class BulgeDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"bulge.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunWithDialog(HostImage& image, std::function<void(DialogDriver&, HWND)> script,
                            RunOptions options = RunOptions())
    {
        return RunWithDialogScript(harness, image, kTitle, script, options);
    }

    // The preview's drawing area (the control less its border).
    SIZE PreviewExtent()
    {
        SIZE extent{};
        HostImage image = MakeRgb(64, 64);
        RunWithDialog(image, [&](DialogDriver& d, HWND dialog) {
            RECT r;
            GetClientRect(GetDlgItem(dialog, 1009), &r);
            // A client rectangle starts at 0,0, so right and bottom are already its size; the 2
            // takes off one border pixel on each side.
            extent.cx = r.right - 2;
            extent.cy = r.bottom - 2;
            d.Click(dialog, IDCANCEL);
        });
        return extent;
    }
};

TEST_F(BulgeDialog, FieldEdgeCases)
{
    HostImage image = MakeRgb(120, 90);
    // All steps share one dialog, so each starts from the field contents and valid value the step
    // before left behind.
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        // Not a number: the last valid value comes back, with 400 and 403.
        d.TypeText(dialog, 1003, L"12x");
        d.LeaveField(dialog, 1003);
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_EQ(box.title, kTitle);
        EXPECT_TRUE(Contains(box.text, kIntRange) && Contains(box.text, kLastValid)) << Narrow(box.text);
        d.DismissMessageBox(box);
        // The value that comes back is 12, reached while typing before the x, and not the 100 the
        // dialog opened with.
        EXPECT_EQ(d.ControlText(dialog, 1003), L"12");

        // Out of range: the nearest bound is stored and the slider follows, with 400 and 402.
        d.TypeText(dialog, 1003, L"150");
        d.LeaveField(dialog, 1003);
        box = d.WaitForMessageBox();
        EXPECT_TRUE(Contains(box.text, kIntRange) && Contains(box.text, kNearest)) << Narrow(box.text);
        d.DismissMessageBox(box);
        EXPECT_EQ(d.ControlText(dialog, 1003), L"100");
        // The slider is checked apart from the text, since a corrected value has to reach both
        // controls.
        EXPECT_EQ(GetSliderPos(GetDlgItem(dialog, 1004)), 100);

        // A lone minus sign: the focus stays, nothing is said.
        d.TypeText(dialog, 1003, L"-");
        EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, 1003));
        EXPECT_TRUE(d.NoMessageBox(dialog));

        // Alt turns Cancel into Reset, which restores the opening values.
        d.TypeText(dialog, 1003, L"33");
        d.KeyDown(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(IsWindow(dialog));
        // The field held 33 and the dialog had accepted 12 and 100 before that; Reset goes back to
        // the value at opening, the default 100.
        EXPECT_EQ(d.ControlText(dialog, 1003), L"100");
        // Alt has to be released before the last step, or the next click on Cancel would reset the
        // dialog again and not end it.
        d.KeyUp(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");

        // Cancel with an invalid entry: no message, the dialog just ends.
        d.TypeText(dialog, 1003, L"7x");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(d.NoMessageBox(dialog));
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
}

TEST_F(BulgeDialog, OkStoresSettingsAndDescriptors)
{
    HostImage image = MakeRgb(120, 90);
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 1003, L"55");
        d.LeaveField(dialog, 1003);
        // Entry 2 is the third in the list, vertical only; below it must appear as mode 2 in the
        // record and as VrtO in the parameters.
        d.PickComboEntry(dialog, 1016, 2);
        EXPECT_TRUE(d.NoMessageBox(dialog));
        d.Click(dialog, IDOK);
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
    ASSERT_TRUE(harness.State().settings);
    // The settings are a handle, a pointer to a pointer, so one dereference yields the record. The
    // check above keeps a null handle from being followed.
    const SpherizeSettings* settings = (const SpherizeSettings*)*harness.State().settings;
    EXPECT_EQ(settings->amount, 55);
    EXPECT_EQ(settings->mode, 2);
    const std::string text = harness.LastParameters();
    EXPECT_NE(text.find("Amnt=55"), std::string::npos) << text;
    EXPECT_NE(text.find("VrtO"), std::string::npos) << text;
}

TEST_F(BulgeDialog, DialogRunsEqualSilentRuns)
{
    struct Case {
        int comboEntry;          // -1: accept the defaults
        const char* parameters;
    };
    for (const Case& c : {Case{-1, "Amnt=100 SphM=Nrml"}, Case{1, "Amnt=100 SphM=HrzO"}}) {
        const HostImage source = MakeRgb(230, 170, 4);
        HostImage viaDialog = source, silent = source;
        // Each case gets its own module for the dialog run, so it opens on the defaults and not on
        // values left by the silent run of the case before.
        ModuleHarness fresh("bulge.dll");
        ASSERT_TRUE(fresh.Loaded());
        DialogDriver driver;
        // The script has to be in place before Run, which does not return until the dialog is
        // closed.
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(kTitle);
            if (c.comboEntry >= 0)
                d.PickComboEntry(dialog, 1016, c.comboEntry);
            d.Click(dialog, IDOK);
        });
        RunOptions options;
        options.showDialog = true;
        ASSERT_EQ(fresh.Run(viaDialog, options).result, 0);
        ASSERT_TRUE(driver.Finish());
        RunOptions scripted;
        scripted.parameters = harness.Parameters(c.parameters);
        ASSERT_EQ(harness.Run(silent, scripted).result, 0);
        EXPECT_TRUE(viaDialog.pixels == silent.pixels) << c.parameters;
        // Without this, two runs that both left the image alone would pass as equal.
        EXPECT_FALSE(silent.pixels == source.pixels);
    }
}

TEST_F(BulgeDialog, ZoomLabelsAndLimits)
{
    const SIZE extent = PreviewExtent();
    ASSERT_GT(extent.cx, 20);
    HostImage image = MakeRgb(2000, 1000, 6);
    // Counts the zoom-out steps until the whole image fits. With a 200 x 150 preview the quotients
    // are 1000 / 150 = 6 and 2000 / 200 = 10, so the limit is 11, where 2000 / 11 = 181 columns
    // fit.
    const int32 limit = std::max(1000 / (int32)extent.cy, 2000 / (int32)extent.cx) + 1;
    RunReport report = RunWithDialog(image, [&](DialogDriver& d, HWND dialog) {
        EXPECT_EQ(d.ControlText(dialog, 1010), L"100%");
        for (int32 s = 2; s <= limit; ++s) {
            d.Click(dialog, 1001);
            // Step s shows the image at 1/s, and the label drops the fraction: step 3 reads 33%,
            // step 6 reads 16%.
            EXPECT_EQ(d.ControlText(dialog, 1010), std::to_wstring(100 / s) + L"%") << "step " << s;
        }
        EXPECT_FALSE(d.ControlEnabled(dialog, 1001));
        // Makes limit - 1 clicks, as many as the way out took, so the view is back at 100%.
        for (int32 s = limit - 1; s >= 1; --s)
            d.Click(dialog, 1000);
        EXPECT_EQ(d.ControlText(dialog, 1010), L"100%");
        EXPECT_TRUE(d.ControlEnabled(dialog, 1001));
        // Enlarging goes in whole multiples, 200% up to 1600%, 15 clicks in all.
        for (int32 r = 2; r <= 16; ++r) {
            d.Click(dialog, 1000);
            EXPECT_EQ(d.ControlText(dialog, 1010), std::to_wstring(100 * r) + L"%") << "step " << r;
        }
        EXPECT_FALSE(d.ControlEnabled(dialog, 1000));
        // The button just clicked is now disabled and cannot keep the focus, so it must have
        // passed to the other zoom button.
        EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, 1001));
        d.Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(report.result, userCanceledErr);
}

TEST_F(BulgeDialog, PreviewAtAmountZeroShowsTheHostsReducedImage)
{
    const SIZE extent = PreviewExtent();
    ASSERT_GT(extent.cx, 20);
    // Larger than the preview, so one step out shows it whole at half size.
    const int32 width = (extent.cx * 3 / 2) & ~1, height = (extent.cy * 3 / 2) & ~1;
    // Both sizes were rounded down to even numbers so that half size is exact: an extent of 201
    // gives 301, then 300, and a half of 150.
    HostImage image = MakeRgb(width, height, 8);
    const HostImage source = image;
    DisplayCopy full, half;
    RunWithDialog(image, [&](DialogDriver& d, HWND dialog) {
        // At amount 0 the filter changes nothing, so what is displayed can be compared directly
        // with source pixels.
        d.TypeText(dialog, 1003, L"0");
        d.LeaveField(dialog, 1003);
        // Has to be taken before the zoom click, after which LastDisplay reports the reduced view.
        full = harness.Host().LastDisplay();
        d.Click(dialog, 1001);
        half = harness.Host().LastDisplay();
        d.Click(dialog, IDCANCEL);
    });
    // At 100% the view is the preview's size around the image's centre.
    ASSERT_EQ(full.rows, extent.cy);
    ASSERT_EQ(full.columns, extent.cx);
    // A width of 300 with an extent of 200 gives left = 150 - 100 = 50, so the view spans columns
    // 50 to 249.
    const int32 top = height / 2 - extent.cy / 2, left = width / 2 - extent.cx / 2;
    for (int32 y = 0; y < full.rows; ++y)
        for (int32 x = 0; x < full.columns; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(full.pixels[((size_t)y * full.columns + x) * 3 + c], source.at(left + x, top + y)[c])
                    << x << "," << y;
    ASSERT_EQ(half.rows, height / 2);
    ASSERT_EQ(half.columns, width / 2);
    // The reduced picture takes every second pixel of every second row, without averaging: its
    // pixel (10, 5) is source pixel (20, 10).
    for (int32 y = 0; y < half.rows; ++y)
        for (int32 x = 0; x < half.columns; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(half.pixels[((size_t)y * half.columns + x) * 3 + c], source.at(2 * x, 2 * y)[c])
                    << x << "," << y;
}

TEST_F(BulgeDialog, MissingFacilitiesAndHostFailuresShowTheirMessage)
{
    // failAt says which advance call fails with code, and 0 lets all of them succeed; the two
    // flags withhold a host callback altogether.
    struct Case {
        const char* what;
        int32 failAt;
        int16 code;
        bool noDisplay, noAdvance;
        const wchar_t* message;
    };
    // Only memFullErr has a message of its own; -1 and -2 share the general one, whether the first
    // or the second advance call fails.
    const Case cases[] = {
        {"no memory", 1, memFullErr, false, false, L"불충분한\n여유\n메모리."},
        {"host failure", 1, -1, false, false, L"Host\nAdvanceStateProc\nfailure"},
        {"failure while filtering", 2, -2, false, false, L"Host\nAdvanceStateProc\nfailure"},
        {"no DisplayProc", 0, 0, true, false, L"Need\nHost\nDisplayProc"},
        {"no AdvanceStateProc", 0, 0, false, true, L"Need\nHost\nAdvanceStateProc"},
    };
    for (const Case& c : cases) {
        HostImage image = MakeRgb(150, 120);
        RunOptions options;
        options.failAdvanceAt = c.failAt;
        options.failAdvanceCode = c.code;
        options.noDisplayProc = c.noDisplay;
        options.noAdvanceState = c.noAdvance;
        RunReport report = RunWithDialog(image, [&](DialogDriver& d, HWND dialog) {
            // The message is the text of the preview control itself, not a message box, so the
            // script can go straight on to OK.
            EXPECT_EQ(d.ControlText(dialog, 1009), c.message) << c.what;
            d.Click(dialog, IDOK);
        }, options);
        EXPECT_EQ(report.result, 0) << c.what << ": the dialog stays usable";
    }
    // The next dialog starts afresh and shows the preview.
    HostImage image = MakeRgb(150, 120);
    // The count carries over from earlier runs, so only a rise above this value proves that the
    // new dialog displayed something.
    const int32 before = harness.Host().LastDisplay().calls;
    RunWithDialog(image, [&](DialogDriver& d, HWND dialog) {
        EXPECT_EQ(d.ControlText(dialog, 1009), L"");
        d.Click(dialog, IDOK);
    });
    EXPECT_GT(harness.Host().LastDisplay().calls, before);

    // The host's cancel presses Cancel.
    RunOptions cancel;
    // No script runs here: the dialog has to end by itself when the first advance call reports a
    // cancel.
    cancel.failAdvanceAt = 1;
    cancel.failAdvanceCode = userCanceledErr;
    cancel.showDialog = true;
    DialogCloser closer(kTitle, IDOK, 5000, 3000);   // only if the dialog failed to end itself
    EXPECT_EQ(harness.Run(image, cancel).result, userCanceledErr);
}

TEST_F(BulgeDialog, InterruptedProgressivePassResumesAndFinishes)
{
    // Enlarged previews filter in tiles and stop at a key; the timer resumes
    // them. The final picture must equal an uninterrupted rendering.
    auto render = [&](bool interrupt) {
        // Both renderings start from the same generated image, so the interruptions are the only
        // difference between them.
        HostImage image = MakeRgb(900, 700, 12);
        DisplayCopy shown;
        RunWithDialog(image, [&](DialogDriver& d, HWND dialog) {
            d.TypeText(dialog, 1003, L"60");
            d.LeaveField(dialog, 1003);
            // Two clicks take the view from 100% to 300%, an enlarged view that is filtered in
            // tiles.
            d.Click(dialog, 1000);
            d.Click(dialog, 1000);
            if (interrupt) {
                HWND preview = GetDlgItem(dialog, 1009);
                for (int i = 0; i < 12; ++i) {
                    // A step starts a pass; the key comes once it has shown
                    // its first picture, while its tiles are filtered.
                    const int32 before = harness.Host().LastDisplay().calls;
                    // Letting the driver settle here would wait for the pass to finish, and the
                    // key would then interrupt nothing. The slider is set to the 60 it already
                    // has, so the amount stays the same through all 12 rounds.
                    d.WithoutSettling([&] { d.MoveSlider(dialog, 1004, 60, sliderStepDone); });
                    d.WaitUntil([&] { return harness.Host().LastDisplay().calls > before; }, "the pass to start");
                    d.WithoutSettling([&] { d.PressKey(preview, 'A'); });
                }
                // After the last key only the timer can finish the picture, so the copy below must
                // wait for it.
                d.SettleAfterTimer(dialog);
            } else {
                // Makes the same slider step once, so both renderings end on a pass started in the
                // same way at amount 60.
                d.MoveSlider(dialog, 1004, 60, sliderStepDone);
            }
            shown = harness.Host().LastDisplay();
            d.Click(dialog, IDOK);
        });
        return shown;
    };
    const DisplayCopy calm = render(false);
    const DisplayCopy interrupted = render(true);
    // Two empty displays would compare equal, so there must be a picture first.
    ASSERT_GT(calm.rows, 0);
    EXPECT_EQ(interrupted.rows, calm.rows);
    EXPECT_EQ(interrupted.columns, calm.columns);
    EXPECT_TRUE(interrupted.pixels == calm.pixels);
}

}  // namespace
