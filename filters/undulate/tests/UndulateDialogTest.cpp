// The wave dialog driven as a user would, through the host's dialog driver,
// while the module runs its modal loop in the first continue call.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryUI.h"

namespace {

// Serves both to find the dialog and to check the title of the message box shown for a corrected
// field.
const wchar_t kTitle[] = L"波浪";
const wchar_t kNearest[] = L"已插入最接近的数值。";

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

class UndulateDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"undulate.dll"};
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a module
    // that did not load.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunWithDialog(HostImage& image, const std::string& parameters,
                            std::function<void(DialogDriver&, HWND)> script, RunOptions options = RunOptions())
    {
        // Replaces whatever interpolation the caller's options carry; a scripted run compared with
        // a dialog run has to ask for bicubic too.
        options.interpolation = interpolationBicubic;
        // An empty string leaves options.parameters as the caller passed it.
        if (!parameters.empty())
            options.parameters = harness.Parameters(parameters);
        return RunWithDialogScript(harness, image, kTitle, script, options);
    }

    // Returns a copy, so a picture taken before a click can be compared with one taken after it.
    std::vector<uint8> Shown() { return harness.Host().LastDisplay().pixels; }
};

TEST_F(UndulateDialog, EachMinimumIsCappedAtItsMaximum)
{
    HostImage image = MakeRgb(160, 120);
    // Only the seed is given, so the fields open with their defaults: 5 generators, wavelengths 10
    // to 120, minimum amplitude 5. The numbers below rest on these.
    RunReport report = RunWithDialog(image, "RndS=99", [](DialogDriver& d, HWND dialog) {
        // 200 is beyond the maximum wavelength 120: the field and its slider take 120.
        d.TypeText(dialog, 101, L"200");
        // Validation happens on focus loss, so typing alone raises no message box.
        d.LeaveField(dialog, 101);
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_TRUE(Contains(box.text, kNearest));
        EXPECT_EQ(box.title, kTitle);
        d.DismissMessageBox(box);
        EXPECT_EQ(d.ControlText(dialog, 101), L"120");
        // Slider 502 is field 101 plus the offset of 401.
        EXPECT_EQ(GetSliderPos(GetDlgItem(dialog, 502)), 120);

        // The maximum's slider lowers the bound (not below the minimum); the
        // minimum follows it on focus loss.
        d.MoveSlider(dialog, 503, 60);
        // The minimum was just corrected to 120, so the maximum cannot drop to 60 and stays at
        // 120. Once the minimum is 30, the same move succeeds.
        EXPECT_EQ(d.ControlText(dialog, 102), L"120");
        d.TypeText(dialog, 101, L"30");
        d.MoveSlider(dialog, 503, 60);
        EXPECT_EQ(d.ControlText(dialog, 102), L"60");
        d.TypeText(dialog, 101, L"90");
        d.LeaveField(dialog, 101);
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        // 90 lies above the maximum of 60 set by the slider, so the field falls back to 60.
        EXPECT_EQ(d.ControlText(dialog, 101), L"60");

        // The amplitude pair alike, from the other side: the maximum cannot go below the minimum 5.
        d.TypeText(dialog, 104, L"2");
        d.LeaveField(dialog, 104);
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        EXPECT_EQ(d.ControlText(dialog, 104), L"5");

        // Alt turns Cancel into Reset, which reloads the record's values.
        d.TypeText(dialog, 100, L"7");
        d.KeyDown(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        // ASSERT_TRUE returns from this lambda only; the checks after the dialog run are still
        // made.
        ASSERT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog open";
        EXPECT_EQ(d.ControlText(dialog, 100), L"5");
        EXPECT_EQ(d.ControlText(dialog, 101), L"10");
        EXPECT_EQ(d.ControlText(dialog, 102), L"120");
        // Reset has to restore the sliders as well as the texts; this one stood at 60.
        EXPECT_EQ(GetSliderPos(GetDlgItem(dialog, 503)), 120);
        d.KeyUp(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");

        // Both wavelength sliders to 60: one wavelength for every generator.
        d.MoveSlider(dialog, 503, 60);
        // Minimum and maximum may meet, since each bound includes the other's value.
        d.MoveSlider(dialog, 502, 60);
        EXPECT_EQ(d.ControlText(dialog, 101), L"60");
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    ASSERT_EQ(report.result, 0);
    const std::string written = harness.LastParameters();
    EXPECT_NE(written.find("WLMn=60"), std::string::npos) << written;
    EXPECT_NE(written.find("WLMx=60"), std::string::npos) << written;
}

TEST_F(UndulateDialog, RandomizeChangesTheSeedAndThePreview)
{
    HostImage image = MakeRgb(300, 200, 6);
    const HostImage before = image;
    std::vector<uint8> first, second;
    RunReport report = RunWithDialog(image, "RndS=12345 NmbG=3", [&](DialogDriver& d, HWND dialog) {
        // Lets the first preview reach the display before it is captured.
        d.Settle(dialog);
        first = Shown();
        // Control 200 is Randomize.
        d.Click(dialog, 200);
        second = Shown();
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    EXPECT_EQ(report.result, resultAlreadyReported);
    EXPECT_TRUE(image.pixels == before.pixels);
    // An empty first capture would make the comparison below pass without showing anything.
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(first == second) << "the preview follows the new seed";

    // The new seed stays although the dialog was cancelled.
    HostImage again = MakeRgb(60, 40);
    // The same harness keeps the parameter record between runs, and only the generator count is
    // passed here. The seed written back is therefore the one Randomize left in the record.
    RunOptions options;
    options.parameters = harness.Parameters("NmbG=3");
    ASSERT_EQ(harness.Run(again, options).result, 0);
    const std::string written = harness.LastParameters();
    EXPECT_EQ(written.find("RndS=12345"), std::string::npos) << written;
    EXPECT_NE(written.find("RndS="), std::string::npos) << written;
}

TEST_F(UndulateDialog, CancelAnswers1WithEmptyRequests)
{
    HostImage image = MakeRgb(120, 90);
    const HostImage before = image;
    Rect in{1, 1, 1, 1}, out{1, 1, 1, 1};
    RunOptions options;
    // The requests are recorded after the continue call because the modal dialog runs inside it.
    options.afterSelector = [&](int16 selector, FilterRecord& record) {
        if (selector == filterSelectorContinue) {
            in = record.InAreaRect;
            out = record.OutAreaRect;
        }
    };
    RunReport report = RunWithDialog(
        image, "", [](DialogDriver& d, HWND dialog) { d.Click(dialog, IDCANCEL); }, options);
    EXPECT_EQ(report.result, resultAlreadyReported);
    EXPECT_EQ(report.failedSelector, filterSelectorContinue);
    EXPECT_TRUE(in.bottom <= in.top && out.bottom <= out.top);
    EXPECT_TRUE(image.pixels == before.pixels);
    // The watch cursor is switched on once and off once, in that order, even though the run ends
    // in a cancel.
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
}

TEST_F(UndulateDialog, ConfirmedSettingsDriveTheFullSizeRun)
{
    // One sine generator at scales 0 (only the dialog allows 0) moves nothing.
    HostImage image = MakeRgb(260, 300, 8);
    const HostImage before = image;
    RunReport report = RunWithDialog(image, "RndS=7", [](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 100, L"1");
        // Control 1000 is the sine button. One scale is then typed and the other set by its
        // slider, so both ways of entering a 0 are covered.
        d.Click(dialog, 1000);
        d.TypeText(dialog, 105, L"0");
        d.MoveSlider(dialog, 507, 0);
        EXPECT_EQ(d.ControlText(dialog, 106), L"0");
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(image.pixels == before.pixels);
    const std::string written = harness.LastParameters();
    // The record keeps the 0 from the dialog; the same value passed by script would be raised to
    // 1.
    EXPECT_NE(written.find("SclH=0"), std::string::npos) << written;
    EXPECT_NE(written.find("SclV=0"), std::string::npos) << written;

    // The preview's reduced tables do not leak into the full-size run: a
    // confirmed dialog gives what the same parameters give scripted.
    const std::string parameters = "Wvtp=WvTr NmbG=4 WLMn=20 WLMx=80 AmMn=5 AmMx=30 SclH=90 SclV=70 UndA=WrpA RndS=4242";
    // Larger than one tile of 256 in both directions, so the comparison also covers the steps from
    // tile to tile after the dialog has closed.
    const HostImage source = MakeRgb(900, 700, 12);
    HostImage viaDialog = source, scripted = source;
    ASSERT_EQ(RunWithDialog(viaDialog, parameters, [](DialogDriver& d, HWND dialog) {
                  d.Click(dialog, IDOK);
                  d.WaitForClose(dialog);
              }).result, 0);
    // Shows that the preview was really drawn, and so that its smaller tables existed before the
    // full-size run.
    EXPECT_GT(harness.Host().LastDisplay().calls, 0);
    RunOptions options;
    options.parameters = harness.Parameters(parameters);
    options.interpolation = interpolationBicubic;
    ASSERT_EQ(harness.Run(scripted, options).result, 0);
    // Without this, two runs that both did nothing would pass the comparison below.
    EXPECT_FALSE(scripted.pixels == source.pixels);
    EXPECT_TRUE(viaDialog.pixels == scripted.pixels);
}

TEST_F(UndulateDialog, AboutBoxShowsAndCloses)
{
    // Built before the call because the about box is modal and About returns only once something
    // has closed it.
    DialogCloser closer(L"关于波浪", IDOK);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(closer.Found());
}

}  // namespace
