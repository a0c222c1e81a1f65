// Smart blur's dialog and its one-pass preview, driven as a user would
// through the host's dialog driver while the module runs its modal loop.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryUI.h"

namespace {

// Drives the filter's modal dialog in edgeblur.dll from scripts. Each test builds a synthetic
// image and passes a lambda to RunWithDialog, which names the dialog by kTitle; the lambda works
// the controls and must end by closing the dialog, since the module is in its modal loop
// meanwhile. Only then do the checks on the run report, the stored settings, the written
// parameters, the last preview and the image make sense. The message texts are matched in part, so
// that one box can be tested for two sentences.
const wchar_t kTitle[] = L"Flou optimisé";
const wchar_t kMessageTitle[] = L"Smart Blur";
const wchar_t kRealRange[] = L"Un nombre compris entre 0.1 et 100.0 est requis.";
const wchar_t kNearest[] = L"La valeur la plus proche sera utilisée.";
const wchar_t kLastValid[] = L"La dernière valeur correcte sera utilisée.";

// Laid over the module's own settings block by Stored(), so the order and types must stay the same
// as in SmartBlurValues. The quality member holds the sweep count (5, 15 or 40), not a combo
// index.
struct Settings {
    float radius, threshold;
    int16 quality, mode;
};

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }
// Failure messages need narrow text; each character from 128 up becomes one '?', so the accented
// letters are lost but the length is kept.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? (char)c : '?';
    return s;
}

class EdgeblurDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"edgeblur.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunWithDialog(HostImage& image, std::function<void(DialogDriver&, HWND)> script)
    {
        return RunWithDialogScript(harness, image, kTitle, script);
    }

    // The settings are held by a handle, hence the two dereferences. There is no null check: call
    // it only after a run that has filled the settings. The reference reads the block in place.
    const Settings& Stored() { return *(const Settings*)*harness.State().settings; }
};

TEST_F(EdgeblurDialog, BadEntriesResetAndCancel)
{
    HostImage image = MakeRgb(120, 90, 3);
    const HostImage source = image;
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        EXPECT_EQ(d.ControlText(dialog, 1003), L" 3.0");
        EXPECT_EQ(d.ControlText(dialog, 1005), L"25.0");
        // The slider counts tenths: 3.0 stands at 30, and the upper bound 100.0 at 1000.
        EXPECT_EQ(GetSliderPos(GetDlgItem(dialog, 1004)), 30);

        // Out of range: the nearest bound is stored and the slider follows (401, then 402).
        d.TypeText(dialog, 1003, L"150");
        d.LeaveField(dialog, 1003);
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_EQ(box.title, kMessageTitle);
        EXPECT_TRUE(Contains(box.text, kRealRange) && Contains(box.text, kNearest)) << Narrow(box.text);
        d.DismissMessageBox(box);
        EXPECT_EQ(d.ControlText(dialog, 1003), L"100.0");
        EXPECT_EQ(GetSliderPos(GetDlgItem(dialog, 1004)), 1000);

        // Letters: the last valid value comes back (401, then 403).
        d.TypeText(dialog, 1005, L"abc");
        d.LeaveField(dialog, 1005);
        box = d.WaitForMessageBox();
        EXPECT_TRUE(Contains(box.text, kRealRange) && Contains(box.text, kLastValid)) << Narrow(box.text);
        d.DismissMessageBox(box);
        EXPECT_EQ(d.ControlText(dialog, 1005), L"25.0");

        // Alt turns Cancel into Reset, which restores the opening values.
        d.KeyDown(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"Rétablir");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(IsWindow(dialog));
        // The field held the corrected 100.0 until now, so reading 3.0 again shows that Reset took
        // effect.
        EXPECT_EQ(d.ControlText(dialog, 1003), L" 3.0");
        d.KeyUp(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"Annuler");

        // Cancel with an invalid entry: no message, the dialog just ends.
        d.TypeText(dialog, 1003, L"7x");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(d.NoMessageBox(dialog));
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
    EXPECT_TRUE(image.pixels == source.pixels);
    // The 100.0 that the dialog accepted for a while must not outlive the cancel.
    EXPECT_FLOAT_EQ(Stored().radius, 3.0f);
}

TEST_F(EdgeblurDialog, OkFiltersAsTheScriptedRunAndThePreviewShowedIt)
{
    // Small enough for the preview to show the whole image at 100%: the
    // preview's one pass then is the final result.
    const HostImage source = MakeRgb(100, 60, 11);
    HostImage viaDialog = source;
    RunReport report = RunWithDialog(viaDialog, [](DialogDriver& d, HWND dialog) {
        d.TypeText(dialog, 1003, L"2.3");
        d.LeaveField(dialog, 1003);
        // Combo entries count from 0: entry 1 of 1016 is the medium quality, stored as 15 sweeps,
        // and entry 2 of 1017 is mode 2, edges over the image.
        d.PickComboEntry(dialog, 1016, 1);
        d.PickComboEntry(dialog, 1017, 2);
        EXPECT_TRUE(d.NoMessageBox(dialog));
        d.Click(dialog, IDOK);
        EXPECT_TRUE(d.WaitForClose(dialog));
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_FLOAT_EQ(Stored().radius, 2.3f);
    EXPECT_EQ(Stored().quality, 15);
    EXPECT_EQ(Stored().mode, 2);
    const std::string text = harness.LastParameters();
    EXPECT_NE(text.find("SmBQ=SBQM"), std::string::npos) << text;
    EXPECT_NE(text.find("SmBM=SBMO"), std::string::npos) << text;

    const DisplayCopy& shown = harness.Host().LastDisplay();
    ASSERT_EQ(shown.rows, 60);
    ASSERT_EQ(shown.columns, 100);
    // Vector equality covers the length too, so the preview must be packed row after row as the
    // image is.
    EXPECT_TRUE(shown.pixels == std::vector<uint8>(viaDialog.pixels.begin(), viaDialog.pixels.end()));

    HostImage silent = source;
    RunOptions scripted;
    // The threshold was left alone in the dialog, so its opening value 25 has to be spelled out
    // here for the two runs to match.
    scripted.parameters = harness.Parameters("Rds=2.3 Thsh=25 SmBQ=SBQM SmBM=SBMO");
    ASSERT_EQ(harness.Run(silent, scripted).result, 0);
    EXPECT_TRUE(viaDialog.pixels == silent.pixels);
    // Without this, a filter that did nothing would pass the comparison above.
    EXPECT_FALSE(silent.pixels == source.pixels);
}

TEST_F(EdgeblurDialog, SliderStoresAtTheEndOfTracking)
{
    // Both codes update the text, but only 32764 stores the position. With 0 the field reads 5.5
    // when OK is clicked, yet the stored radius stays 3.0.
    for (int endCode : {0, 32764}) {
        HostImage image = MakeRgb(64, 48, 2);
        RunReport report = RunWithDialog(image, [endCode](DialogDriver& d, HWND dialog) {
            d.MoveSlider(dialog, 1004, 55, endCode);
            EXPECT_EQ(d.ControlText(dialog, 1003), L" 5.5");
            if (endCode) {
                EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, 1003));
            }
            d.Click(dialog, IDOK);
        });
        ASSERT_EQ(report.result, 0);
        EXPECT_FLOAT_EQ(Stored().radius, endCode ? 5.5f : 3.0f) << "end code " << endCode;
    }
}

TEST_F(EdgeblurDialog, MultichannelPreviewReadsTheRealPlaneCount)
{
    // Two planes in mode 7: the preview takes 2 bytes per pixel, not 7; the
    // filter leaves such images unsmoothed, so it shows plane 0 as it is.
    HostImage image = MakeImage(90, 50, plugInModeMultichannel, 2, 0, 4);
    const HostImage source = image;
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) { d.Click(dialog, IDOK); });
    ASSERT_EQ(report.result, 0);
    const DisplayCopy& shown = harness.Host().LastDisplay();
    // These size checks end the test on a mismatch, because the loop below indexes the preview by
    // 50 rows of 90 single bytes.
    ASSERT_EQ(shown.rows, 50);
    ASSERT_EQ(shown.columns, 90);
    ASSERT_EQ(shown.planes, 1);
    for (int32 y = 0; y < 50; ++y)
        for (int32 x = 0; x < 90; ++x)
            ASSERT_EQ(shown.pixels[(size_t)y * 90 + x], source.at(x, y)[0]) << x << "," << y;
    EXPECT_TRUE(image.pixels == source.pixels);
}

}  // namespace
