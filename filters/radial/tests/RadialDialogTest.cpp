// Polar coordinates' dialog and preview, driven as a user would through the
// host's dialog driver while the module runs its modal loop.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryUI.h"

namespace {

const wchar_t kTitle[] = L"极坐标";
// Control identifiers of the two radio buttons, repeated here as numbers; they have to change
// together with the dialog's own.
constexpr int kRectToPolar = 1003, kPolarToRect = 1004;

// A missing control also reads as unchecked, because SendDlgItemMessageW then returns 0. The tests
// therefore pair each unchecked expectation with a checked one on the other button.
bool Checked(HWND dialog, int id) { return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Stripes, so that each conversion shows differently in the preview.
HostImage Stripes(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    // Bands are 12 rows high: rows 0 to 11 hold 20, 50 and 80 in the three channels, rows 12 to 23
    // hold 230 in all of them, and so on.
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x)
            for (int32 c = 0; c < 3; ++c)
                image.at(x, y)[c] = (uint8)((y / 12) % 2 ? 230 : 20 + c * 30);
    return image;
}

class RadialDialog : public ::testing::Test {
protected:
    ModuleHarness harness{"radial.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // The opening code is the conversion the dialog starts from. The script works the dialog while
    // the module runs, and the image is filtered in place.
    RunReport RunWithDialog(HostImage& image, const char* opening, std::function<void(DialogDriver&, HWND)> script)
    {
        RunOptions options;
        options.parameters = harness.Parameters(std::string("Cnvr=") + opening);
        return RunWithDialogScript(harness, image, kTitle, script, options);
    }
};

TEST_F(RadialDialog, AltTurnsCancelIntoResetOfTheOpeningChoice)
{
    HostImage image = Stripes(160, 120);
    const RunReport report = RunWithDialog(image, "PlrR", [](DialogDriver& d, HWND dialog) {
        EXPECT_TRUE(Checked(dialog, kPolarToRect));
        // Moves away from the opening choice so that Reset has something to undo.
        d.Click(dialog, kRectToPolar);
        EXPECT_TRUE(Checked(dialog, kRectToPolar));
        EXPECT_FALSE(Checked(dialog, kPolarToRect));
        d.KeyDown(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog open";
        EXPECT_TRUE(Checked(dialog, kPolarToRect));
        EXPECT_FALSE(Checked(dialog, kRectToPolar));
        d.KeyUp(dialog, VK_MENU);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        d.Click(dialog, IDOK);
    });
    EXPECT_EQ(report.result, 0);
    // Had Reset changed only the buttons on screen, OK would have stored RctP from the earlier
    // click.
    EXPECT_NE(harness.LastParameters().find("Cnvr=PlrR"), std::string::npos) << harness.LastParameters();
}

TEST_F(RadialDialog, ARadioClickRendersThePreviewAgain)
{
    HostImage image = Stripes(200, 150);
    RunWithDialog(image, "RctP", [&](DialogDriver& d, HWND dialog) {
        // Copied by value, so that the display after the click can be compared with it; the call
        // count shows a new drawing, the pixels a different one.
        const DisplayCopy before = harness.Host().LastDisplay();
        ASSERT_GT(before.calls, 0);
        d.Click(dialog, kPolarToRect);
        const DisplayCopy after = harness.Host().LastDisplay();
        EXPECT_GT(after.calls, before.calls);
        EXPECT_FALSE(after.pixels == before.pixels) << "the other conversion shows";
        // Enlarged, the preview filters in tiles; it still shows the choice.
        d.Click(dialog, 1000);
        d.Click(dialog, 1000);
        EXPECT_EQ(d.ControlText(dialog, 1010), L"300%");
        EXPECT_GT(harness.Host().LastDisplay().calls, after.calls);
        d.Click(dialog, IDOK);
    });
}

TEST_F(RadialDialog, OkFiltersWithTheChoiceAndCancelNothing)
{
    HostImage image = Stripes(120, 90);
    // Taken before the first run, this copy is the input for the scripted run and for the
    // cancelled one.
    const HostImage original = image;
    RunReport report = RunWithDialog(image, "RctP", [](DialogDriver& d, HWND dialog) {
        d.Click(dialog, kPolarToRect);
        d.Click(dialog, IDOK);
    });
    EXPECT_EQ(report.result, 0);
    // The whole sequence is compared, so a repeated 1 or a missing final 0 fails as well.
    EXPECT_EQ(report.watchSets, (std::vector<int32>{1, 0}));
    EXPECT_NE(harness.LastParameters().find("Cnvr=PlrR"), std::string::npos) << harness.LastParameters();
    // The same conversion without the dialog serves as the reference. Opening on RctP and
    // expecting PlrR proves that the click, not the opening value, decided the result.
    HostImage scripted = original;
    RunOptions options;
    options.parameters = harness.Parameters("Cnvr=PlrR");
    ASSERT_EQ(harness.Run(scripted, options).result, 0);
    EXPECT_TRUE(image.pixels == scripted.pixels) << "the dialog's choice filters as the scripted one";

    HostImage untouched = original;
    report = RunWithDialog(untouched, "RctP", [](DialogDriver& d, HWND dialog) {
        // The choice is changed before cancelling, so the test also covers a pending change being
        // dropped.
        d.Click(dialog, kPolarToRect);
        d.Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_TRUE(untouched.pixels == original.pixels);
}

}  // namespace
