// scaleguide through its entry in the host stand-in, its pages worked by
// posted input: the duplicate it makes and names, the resize it plays, the
// sizes and warnings its pages show, and what Cancel and Back undo.

#include <algorithm>

#include <gtest/gtest.h>

#include "host/DescriptorText.h"
#include "host/Paths.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"

namespace {

// Every page carries this caption, so it cannot tell one page from another; the scripts know where
// they are by counting presses.
const wchar_t kCaption[] = L"调整图象向导";

// Presses button on page and waits for the page it leads to (or none).
HWND Press(DialogDriver& d, HWND page, int button, bool another = true)
{
    // An empty caption means that no page follows, as after Cancel or the last page's button.
    // Otherwise callers must go on with the returned handle, because the page they pressed on has
    // been left.
    return PressAndFollow(d, page, button, another ? kCaption : L"");
}

class Scaleguide : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls into a module
    // that did not load.
    void SetUp() override { ASSERT_TRUE(module.loaded) << module.error; }

    AutomationReport Run(AutomationApp& app, const std::function<void(DialogDriver&)>& script)
    {
        // Runs with default options while the script works the pages. Tests that need other
        // options, or no script, call module.Run themselves.
        return RunDriven(module, app, script, AutomationOptions());
    }

    AutomationModuleUnderTest module{"scaleguide"};
};

// Accepts each page's defaults along the print path, from the intro to the finish, then checks
// what the pages showed, the events played and the documents left open.
TEST_F(Scaleguide, PrintSizeFrequencyAndQualityResizeANamedDuplicate)
{
    // 4 x 6 inches at 300 ppi; 133 lpi x 1.5 = 199.5, rounded half up to 200 ppi.
    AutomationApp app;
    AddDocument(app, 1200, 1800, 300);
    std::wstring width, height, description, resolution, startSize, newSize;
    // These start as the opposite of what is expected, so a script that stops early cannot pass by
    // accident. The same holds for the flags in the later tests.
    bool printChosen = false, backOnFirst = true;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        // Controls have to be read inside the script, while their page is up; the expectations
        // follow once the run has ended.
        printChosen = SendMessageW(GetDlgItem(page, 5), BM_GETCHECK, 0, 0) == BST_CHECKED;
        backOnFirst = d.ControlEnabled(page, 3);
        page = Press(d, page, 1);                  // 16002
        width = d.ControlText(page, 5);
        height = d.ControlText(page, 6);
        page = Press(d, page, 1);                  // 16004
        description = d.ControlText(page, 12);
        page = Press(d, page, 1);                  // 16005
        resolution = d.ControlText(page, 7);
        startSize = d.ControlText(page, 9);
        newSize = d.ControlText(page, 11);
        page = Press(d, page, 1);                  // 16009
        Press(d, page, 1, false);
    });
    EXPECT_TRUE(printChosen);
    EXPECT_FALSE(backOnFirst);
    EXPECT_EQ(width, L"4.00");
    EXPECT_EQ(height, L"6.00");
    EXPECT_EQ(description, L"适用于轮转印刷、周刊杂志等。");
    EXPECT_EQ(resolution, L"200");
    EXPECT_EQ(startSize, L"6329k");   // 1200 x 1800 x 3 bytes
    EXPECT_EQ(newSize, L"2813k");     // 800 x 1200 x 3 bytes
    // Finishing returns 999, where cancelling returns -128.
    EXPECT_EQ(report.Result(), 999);
    EXPECT_NE(std::find(report.drawLog.begin(), report.drawLog.end(), "line 13 232 478 232 colour 6"),
              report.drawLog.end());
    // The count is asserted, not just expected, because indexing an empty list on the next line
    // would be undefined.
    ASSERT_EQ(EventsOf(report, "Dplc").size(), 1u);
    // The event holds the name in the ANSI code page, so it is converted before it is compared
    // with the UTF-8 literal.
    EXPECT_EQ(Utf8OfAnsi(EventsOf(report, "Dplc")[0]), "Dplc 2 null=ref(Dcmn:Ordn/Trgt) Nm=调整向导-1");
    ASSERT_EQ(EventsOf(report, "ImgS").size(), 1u);
    // Only the width is sent, 4 inches x 200 = 800 pixels. The height of 1200 checked below comes
    // from CnsP=true, which keeps the proportions.
    EXPECT_EQ(EventsOf(report, "ImgS")[0], "ImgS 2 Wdth=800#Pxl Rslt=200#Rsl CnsP=true Intr=Bcbc");
    // Finishing leaves the duplicate open beside the untouched original.
    EXPECT_TRUE(EventsOf(report, "Cls").empty());
    ASSERT_EQ(app.documents().size(), 2u);
    EXPECT_EQ(app.Front()->name, "调整向导-1");
    EXPECT_EQ(app.Front()->width, 800);
    EXPECT_EQ(app.Front()->height, 1200);
    EXPECT_EQ(app.Front()->resolution, 200);
    EXPECT_EQ(app.documents()[0]->width, 1200);   // the original stays
}

// The first Next makes the duplicate, so Cancel on the intro has nothing to close. After Back to
// the intro and Cancel there is still just one Cls: the two buttons must not both close it.
TEST_F(Scaleguide, CancelAndBackCloseTheDuplicateOnlyOnceOneIsOpen)
{
    const struct {
        const char* what;
        int nexts;        // Next presses before the ending button
        int ending;       // 2 Cancel, 3 Back then Cancel on the intro
        int16 result;
        size_t closes;
    } cases[] = {
        {"Cancel on the intro", 0, 2, -128, 0},
        {"Cancel on the screen frequency page", 2, 2, -128, 1},
        {"Back from the print size to the intro, then Cancel", 1, 3, -128, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh application for each case keeps its events and documents from being counted in
        // the next.
        AutomationApp app;
        AddDocument(app, 300, 200, 72);
        bool backOnIntroAgain = true;
        const AutomationReport report = Run(app, [&](DialogDriver& d) {
            HWND page = d.WaitForDialog(kCaption);
            for (int i = 0; i < c.nexts; ++i)
                page = Press(d, page, 1);
            if (c.ending == 3) {
                page = Press(d, page, 3);
                backOnIntroAgain = d.ControlEnabled(page, 3);
            }
            Press(d, page, 2, false);
        });
        EXPECT_EQ(report.Result(), c.result);
        EXPECT_EQ(EventsOf(report, "Cls").size(), c.closes);
        // Without a close the list is empty and has no first entry to compare.
        if (c.closes) {
            EXPECT_EQ(EventsOf(report, "Cls")[0], "Cls 2 Svng=N");
        }
        EXPECT_EQ(EventsOf(report, "Dplc").size(), c.nexts ? 1u : 0u);
        // However the wizard is left here, only the document it started from remains.
        EXPECT_EQ(app.documents().size(), 1u);
        // The flag is set only in the case that goes Back; in the others it keeps its starting
        // value and says nothing.
        if (c.ending == 3) {
            EXPECT_FALSE(backOnIntroAgain);
        }
    }
}

TEST_F(Scaleguide, TheDuplicatesNameSkipsEveryTitleInUse)
{
    AutomationApp app;
    AddDocument(app, 100, 100).name = "调整向导-1";
    // The name sits inside a longer title and still counts as in use, so titles are searched for
    // the name and not compared whole. With 1 and 2 taken the duplicate gets 3.
    AddDocument(app, 100, 100).name = "旧的 调整向导-2 副本";
    AddDocument(app, 300, 200, 72);
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        // Cancelling here is enough, since the name was already sent with the duplicate on the
        // first Next.
        Press(d, page, 2, false);
    });
    ASSERT_EQ(EventsOf(report, "Dplc").size(), 1u);
    EXPECT_EQ(Utf8OfAnsi(EventsOf(report, "Dplc")[0]), "Dplc 2 null=ref(Dcmn:Ordn/Trgt) Nm=调整向导-3");
}

// Two states of the warning text in control 13: a larger file is only advised against, while one
// past the byte limit also turns Next off.
TEST_F(Scaleguide, TheQualityPageWarnsOfALargerFileAndRefusesOneTooLarge)
{
    // 3 x 2 inches at 72 ppi. Slider 100: quality 2, 266 ppi, a file larger
    // than the original (Next stays). 400 inches wide at 200 ppi is beyond
    // 2147483647 bytes: too large, Next off.
    AutomationApp app;
    AddDocument(app, 216, 144, 72);
    std::wstring larger, tooLarge, tooLargeSize;
    bool largerNext = false, largerShown = false, tooLargeNext = true;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);   // print size
        page = Press(d, page, 1);   // frequency
        page = Press(d, page, 1);   // quality: 200 ppi, larger than 72 ppi already
        // 798 x 532 x 3 = 1273608 bytes at 266 ppi, against 216 x 144 x 3 = 93312 in the original.
        d.MoveSlider(page, 5, 100);
        larger = d.ControlText(page, 13);
        // A hidden control still returns its text, so visibility is checked separately.
        largerShown = IsWindowVisible(GetDlgItem(page, 13)) != 0;
        largerNext = d.ControlEnabled(page, 1);
        page = Press(d, page, 3);   // frequency
        page = Press(d, page, 3);   // print size
        // The height has to follow the width for this to be too large: 80000 x 400 x 3 would be
        // only 96000000 bytes, but in proportion the height is about 53333 pixels.
        d.TypeText(page, 5, L"400");
        page = Press(d, page, 1);
        page = Press(d, page, 1);
        tooLarge = d.ControlText(page, 13);
        tooLargeSize = d.ControlText(page, 11);
        // The text and size are read before this move and Next after it, so the page must still
        // refuse the file once the slider has been worked.
        d.MoveSlider(page, 5, 50);
        tooLargeNext = d.ControlEnabled(page, 1);
        Press(d, page, 2, false);
    });
    EXPECT_EQ(larger, L"新文件比原稿大，这将会使图象质量降低。为取得最佳效果，请使用较高的分辨率重新扫描。");
    EXPECT_TRUE(largerShown);
    EXPECT_TRUE(largerNext);
    EXPECT_EQ(tooLarge, L"图象太大。请降低品质因素。");
    EXPECT_EQ(tooLargeSize, L"--");
    EXPECT_FALSE(tooLargeNext);
    // The pages only calculate; leaving by Cancel plays no resize, whatever sizes were shown.
    EXPECT_TRUE(EventsOf(report, "ImgS").empty());
    EXPECT_EQ(report.Result(), -128);
}

TEST_F(Scaleguide, FrequencyRadiosPickTheirDescriptionAndOtherTakesItsField)
{
    AutomationApp app;
    AddDocument(app, 216, 144, 72);
    std::wstring first, afterOther;
    bool fieldOff = false, fieldOn = false;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        page = Press(d, page, 1);
        // The field for a typed frequency stays off until radio 10 is chosen.
        fieldOff = !d.ControlEnabled(page, 11);
        d.Click(page, 5);
        first = d.ControlText(page, 12);
        d.Click(page, 10);
        // Read before anything is typed, so the text comes from the choice of the radio alone.
        afterOther = d.ControlText(page, 12);
        fieldOn = d.ControlEnabled(page, 11);
        d.TypeText(page, 11, L"100");
        page = Press(d, page, 1);   // quality at slider 50: 150 ppi
        const std::wstring resolution = d.ControlText(page, 7);
        if (resolution != L"151")
            d.Fail("the resolution reads " + Utf8OfWide(resolution));
        Press(d, page, 2, false);
    });
    EXPECT_TRUE(fieldOff);
    EXPECT_EQ(first, L"适用于丝网印刷");
    EXPECT_EQ(afterOther, L"在对话框中输入一个数值");
    EXPECT_TRUE(fieldOn);
}

TEST_F(Scaleguide, PointsPicasAndColumnsAreLengthsAtTheDocumentsResolution)
{
    // 4 inches at 300 ppi: 288 points, 24 picas, 1.6 columns, 10.16 cm.
    AutomationApp app;
    AddDocument(app, 1200, 1800, 300);
    std::vector<std::wstring> shown;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        // Combo entries are 0 inches, 1 centimetres, 2 points, 3 picas and 4 columns. Ending on
        // inches shows that the chain of conversions brings back 4.00, with no error built up from
        // the two-decimal texts.
        for (int unit : {2, 3, 4, 1, 0}) {
            d.PickComboEntry(page, 7, unit);
            shown.push_back(d.ControlText(page, 5));
        }
        shown.push_back(d.ControlText(page, 6));   // the height keeps its inches
        Press(d, page, 2, false);
    });
    EXPECT_EQ(shown, std::vector<std::wstring>({L"288.00", L"24.00", L"1.60", L"10.16", L"4.00", L"6.00"}));
}

// The original is 2:1, so each accepted width gives half as much height. The test also follows a
// preview that is replaced by a different final size.
TEST_F(Scaleguide, TheScreenPageKeepsTheProportionsWithinThirtyThousandPixels)
{
    AutomationApp app;
    AddDocument(app, 400, 200, 72);
    std::wstring heightAt1000, heightAfter40000, previewBefore;
    bool previewOn = false;
    const AutomationReport report = Run(app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        d.Click(page, 6);                          // on the screen
        page = Press(d, page, 1);                  // 16008
        previewBefore = d.ControlEnabled(page, 7) ? L"on" : L"off";
        // Typing a width is what turns the preview button on; it was off when the page opened.
        d.TypeText(page, 5, L"1000");
        heightAt1000 = d.ControlText(page, 6);
        previewOn = d.ControlEnabled(page, 7);
        d.TypeText(page, 5, L"40000");             // 4, 40, 400, 4000, then beyond
        // The fifth digit makes 40000, over the limit of 30000, so the height stays at the 2000
        // worked out for 4000.
        heightAfter40000 = d.ControlText(page, 6);
        d.Click(page, 7);                          // the preview: 4000 wide
        d.TypeText(page, 5, L"800");
        page = Press(d, page, 1);                  // a step back, then 800 wide
        Press(d, page, 1, false);
    });
    EXPECT_EQ(previewBefore, L"off");
    EXPECT_EQ(heightAt1000, L"500");
    EXPECT_TRUE(previewOn);
    EXPECT_EQ(heightAfter40000, L"2000");
    EXPECT_EQ(report.Result(), 999);
    const std::vector<std::string> resizes = EventsOf(report, "ImgS");
    // One resize is the preview's and one the final size's. Both keep 72 ppi, as a screen size
    // changes only the pixels.
    ASSERT_EQ(resizes.size(), 2u);
    EXPECT_EQ(resizes[0], "ImgS 2 Wdth=4000#Pxl Rslt=72#Rsl CnsP=true Intr=Bcbc");
    EXPECT_EQ(resizes[1], "ImgS 2 Wdth=800#Pxl Rslt=72#Rsl CnsP=true Intr=Bcbc");
    ASSERT_EQ(EventsOf(report, "slct").size(), 1u);
    // The step back takes the preview away first, so the 800 wide result is made from the 400 wide
    // image and not from the enlarged one. Stepping back after the second resize would leave 4000,
    // which the final width rules out.
    EXPECT_EQ(EventsOf(report, "slct")[0], "slct 2 null=ref(HstS:Ordn/Prvs)");
    EXPECT_EQ(app.Front()->width, 800);
    EXPECT_EQ(app.Front()->height, 400);
}

// Each block has its own application and trace, so a failure names the case it belongs to.
TEST_F(Scaleguide, AboutAndOtherCallsAndSmallDocuments)
{
    {
        SCOPED_TRACE("About: the title and version through the about alert");
        AutomationApp app;
        AutomationOptions options;
        options.caller = kCallerInterface;
        options.selector = kSelectorAbout;
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), 0);
        ASSERT_EQ(report.alerts.size(), 1u);
        EXPECT_EQ(report.alerts[0], "about: 调整图象向导: 版本 1.0");
        // Even the about call acquires all 13 suites, and each must be given back.
        EXPECT_EQ(report.acquired.size(), 13u);
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        SCOPED_TRACE("no document: getd's failure");
        AutomationApp app;
        const AutomationReport report = module.Run(app, AutomationOptions());
        // The failure is passed on as the result, before any page is shown.
        EXPECT_EQ(report.Result(), kEventNoSuchObject);
        EXPECT_TRUE(report.dialogs.empty());
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        SCOPED_TRACE("without the dialog flag the intro is cancelled");
        AutomationApp app;
        AddDocument(app, 10, 10);
        const AutomationReport report = module.Run(app, AutomationOptions());
        EXPECT_EQ(report.Result(), -128);
        // The intro is still requested once; its cancelled outcome ends the run before a duplicate
        // is made.
        EXPECT_EQ(report.dialogs.size(), 1u);
        EXPECT_TRUE(EventsOf(report, "Dplc").empty());
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        SCOPED_TRACE("the 9th of the 13 acquires fails");
        AutomationApp app;
        AddDocument(app, 10, 10);
        AutomationOptions options;
        options.failSuiteAcquire = 9;
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), -30900);
        // The 8 suites acquired before the failing one have to be released again, though the run
        // never got going.
        EXPECT_EQ(report.released.size(), 8u);
        EXPECT_TRUE(NothingLeaked(report));
    }
}

}  // namespace
