// clampsize through its entry in the host stand-in: the sizes it asks the
// host for, the runs it refuses, its dialog and what it leaves behind.

#include <gtest/gtest.h>

#include "host/DescriptorText.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"

namespace {

// Google Test builds a new fixture for each test, so the module member is constructed anew every
// time.
class Clampsize : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls into a module
    // that did not load.
    void SetUp() override { ASSERT_TRUE(module.loaded) << module.error; }

    // A run on a width x height document with the box given (or none).
    AutomationReport Fit(int32 width, int32 height, const char* box, AutomationApp& app, int32 mode = 0)
    {
        AddDocument(app, width, height);
        AutomationOptions options;
        options.exchangeMode = mode;
        if (box) {
            std::string error;
            // Declares every key to be a unit float, which lets the parser take box texts such as
            // \"256#Pxl\" without a table of keys.
            const DescriptorKeyLookup units = [](OSType, DescriptorKeyInfo& info) {
                info.type = typeUnitFloat;
                return true;
            };
            EXPECT_TRUE(ParseDescriptorText(box, units, options.parameters, error)) << error;
            options.hasParameters = true;
        }
        StandInDialogs::Get().Reset(1);
        StandInDialogs::Get().AddTo(options);
        return module.Run(app, options);
    }

    AutomationModuleUnderTest module{"clampsize"};
};

// Each case checks three things separately: the event sent, the size the document ends up with and
// the parameters written back. The fit and the written box differ in most rows, which shows that
// the box is what gets recorded.
TEST_F(Clampsize, FitsEveryDocumentIntoTheBoxKeepingItsProportions)
{
    const struct {
        int32 width, height;
        const char* box;
        int32 fitWidth, fitHeight;
    } cases[] = {
        {1000, 500, "Wdth=256#Pxl Hght=256#Pxl", 256, 128},
        {500, 1000, "Wdth=256#Pxl Hght=256#Pxl", 128, 256},
        {100, 50, "Wdth=256#Pxl Hght=256#Pxl", 256, 128},     // enlarged
        {300, 200, "Wdth=200#Pxl Hght=300#Pxl", 200, 133},    // 133.33 truncated
        {1000, 600, "Wdth=256#Pxl Hght=256#Pxl", 256, 153},
        {10000, 1, "Wdth=256#Pxl Hght=256#Pxl", 256, 1},      // the short side keeps one pixel
        {1, 10000, "Wdth=256#Pxl Hght=256#Pxl", 1, 256},
        {640, 480, "Wdth=640.9#Pxl Hght=480.2#Pxl", 640, 480}, // read values truncate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.box);
        AutomationApp app;
        const AutomationReport report = Fit(c.width, c.height, c.box, app);
        EXPECT_EQ(report.Result(), 0);
        // Fatal on purpose: the next check indexes the first event, which must exist.
        ASSERT_EQ(EventsOf(report, "ImgS").size(), 1u);
        EXPECT_EQ(EventsOf(report, "ImgS")[0], "ImgS 0 Wdth=" + std::to_string(c.fitWidth) + "#Pxl Hght=" +
                                                   std::to_string(c.fitHeight) + "#Pxl");
        EXPECT_EQ(app.Front()->width, c.fitWidth);
        EXPECT_EQ(app.Front()->height, c.fitHeight);
        EXPECT_TRUE(StandInDialogs::Get().dialogsRun.empty());
        // The written box equals the given one except in the 640.9 x 480.2 row, recognised by the
        // digits 6 and 4 after \"Wdth=\", where the fractions are gone because ReadParameters
        // truncates.
        EXPECT_EQ(FormatDescriptorText(report.written), c.box[5] == '6' && c.box[6] == '4'
                                                            ? "Wdth=640#Pxl Hght=480#Pxl"
                                                            : std::string(c.box));
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Clampsize, RefusedRunsPlayNothingAndMissingParametersShowTheDialog)
{
    {
        SCOPED_TRACE("a box of 0 x 0 from a script");
        AutomationApp app;
        // Zero is readable, so no default replaces it and no dialog is needed; FitToBounds refuses
        // it with -1 before any resize is played.
        const AutomationReport report = Fit(400, 300, "Wdth=0#Pxl Hght=0#Pxl", app);
        EXPECT_EQ(report.Result(), -1);
        EXPECT_TRUE(EventsOf(report, "ImgS").empty());
        EXPECT_EQ(app.Front()->width, 400);
        EXPECT_EQ(FormatDescriptorText(report.written), "Wdth=0#Pxl Hght=0#Pxl");   // the given ones stay
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        SCOPED_TRACE("no document");
        AutomationApp app;
        // Set up by hand because Fit would add a document.
        AutomationOptions options;
        options.hasParameters = true;
        options.parameters.AddUnitFloat(keyWidth, unitPixels, 256).AddUnitFloat(keyHeight, unitPixels, 256);
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), kEventNoSuchObject);   // getd's own failure
        // The one event is the size query in Prepare; its failure ends the run before the resize.
        EXPECT_EQ(report.trace.size(), 1u);
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        SCOPED_TRACE("no descriptor: the dialog, starting from the document's size");
        AutomationApp app;
        const AutomationReport report = Fit(300, 200, nullptr, app);
        EXPECT_EQ(StandInDialogs::Get().dialogsRun, std::vector<int32>({16000}));
        EXPECT_EQ(report.Result(), 0);
        // The box is the document's own size: the document stays as it is.
        ASSERT_EQ(EventsOf(report, "ImgS").size(), 1u);
        // The ratio is 1.5 and 300 / 1.5 is exactly 200, so fitting a document into its own size
        // changes nothing.
        EXPECT_EQ(EventsOf(report, "ImgS")[0], "ImgS 0 Wdth=300#Pxl Hght=200#Pxl");
        EXPECT_EQ(FormatDescriptorText(report.written), "Wdth=300#Pxl Hght=200#Pxl");
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        SCOPED_TRACE("a key of another type: defaults, then the dialog");
        AutomationApp app;
        AddDocument(app, 1000, 500);
        AutomationOptions options;
        options.hasParameters = true;
        // The Boolean makes the width read fail, and the valid height of 20 is dropped with it:
        // the written box is 256 x 256, not 256 x 20.
        options.parameters.AddBoolean(keyWidth, true).AddUnitFloat(keyHeight, unitPixels, 20);
        StandInDialogs::Get().Reset(1);
        StandInDialogs::Get().AddTo(options);
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(StandInDialogs::Get().dialogsRun.size(), 1u);
        EXPECT_EQ(FormatDescriptorText(report.written), "Wdth=256#Pxl Hght=256#Pxl");
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Clampsize, TheEntryAnswersEachCallerAndDialogOutcome)
{
    // All rows get the same readable 100 x 100 box, so a dialog can come only from the mode and
    // the outcome only from caller, selector and ending item.
    const struct {
        const char* what;
        const char* caller;
        const char* selector;
        // Mode 1 shows the dialog although the parameters are good; mode 2 runs without one.
        int32 mode;
        // The item that ends the dialog: 1 goes on to the resize, 2 becomes -128, and 7 comes back
        // unchanged as the result.
        int32 item;
        int16 result;
        size_t dialogs;
        size_t resizes;
    } cases[] = {
        {"interface caller with Do It", kCallerInterface, kSelectorDoIt, 0, 1, 0, 0, 0},
        {"host caller with About", kCallerHost, kSelectorAbout, 0, 1, 0, 0, 0},
        {"mode 1 asks for the dialog", kCallerHost, kSelectorDoIt, 1, 1, 0, 1, 1},
        {"mode 2 with good keys runs silently", kCallerHost, kSelectorDoIt, 2, 1, 0, 0, 1},
        {"Cancel", kCallerHost, kSelectorDoIt, 1, 2, -128, 1, 0},
        {"another ending item is answered as it is", kCallerHost, kSelectorDoIt, 1, 7, 7, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutomationApp app;
        AddDocument(app, 800, 400);
        AutomationOptions options;
        options.caller = c.caller;
        options.selector = c.selector;
        options.exchangeMode = c.mode;
        options.hasParameters = true;
        options.parameters.AddUnitFloat(keyWidth, unitPixels, 100).AddUnitFloat(keyHeight, unitPixels, 100);
        StandInDialogs::Get().Reset(c.item);
        StandInDialogs::Get().AddTo(options);
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), c.result);
        EXPECT_EQ(StandInDialogs::Get().dialogsRun.size(), c.dialogs);
        EXPECT_EQ(EventsOf(report, "ImgS").size(), c.resizes);
        // One side is made a std::string so that the texts are compared and not the pointers.
        if (c.caller == std::string(kCallerInterface)) {
            EXPECT_TRUE(report.acquired.empty()) << "nothing is acquired";
        }
        // A run that succeeded left its parameters in place of the given ones.
        EXPECT_EQ(report.hasWritten, true);
        EXPECT_TRUE(NothingLeaked(report));
    }
}

// The expected names follow the rows of kSuites in Clampsize.cpp, so adding, dropping or moving a
// row there means changing this list and the static_assert as well.
TEST_F(Clampsize, ThirteenSuitesAreAcquiredAndReleasedInTableOrder)
{
    AutomationApp app;
    AddDocument(app, 64, 64);
    AutomationOptions options;
    options.hasParameters = true;
    options.parameters.AddUnitFloat(keyWidth, unitPixels, 32).AddUnitFloat(keyHeight, unitPixels, 32);
    options.poisonReleased = true;
    const AutomationReport report = module.Run(app, options);
    EXPECT_EQ(report.Result(), 0);
    const std::vector<std::string> table = {
        kDescriptorSuiteName, kListSuiteName, kReferenceSuiteName, kActionControlSuiteName, "KDM Basic Suite",
        "KDM Dialog Suite", "KDM Item Suite", "KDM Notifier Suite", "KDM List Suite", "KDM Entry Suite",
        "KDM Tracker Suite", kUIHooksSuiteName, kHandleSuiteName};
    EXPECT_EQ(report.acquired, table);
    // Release runs in the same order as acquisition, not in reverse.
    EXPECT_EQ(report.released, table);
    EXPECT_TRUE(NothingLeaked(report));
}

TEST_F(Clampsize, AFailingEventEndsTheRunWithItsCodeAndLeavesNothing)
{
    // A silent run plays three events: the size query in Prepare, the size query in FitToBounds
    // and the resize. Failing each in turn covers every point where the host can refuse.
    for (int32 play = 1; play <= 3; ++play) {
        SCOPED_TRACE(play);
        AutomationApp app;
        AddDocument(app, 500, 250);
        AutomationOptions options;
        options.hasParameters = true;
        options.parameters.AddUnitFloat(keyWidth, unitPixels, 100).AddUnitFloat(keyHeight, unitPixels, 100);
        options.failPlay = play;
        options.failCode = -25;
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), -25);
        // The failing event is the last one in the trace, so nothing is played after it.
        EXPECT_EQ(report.trace.size(), (size_t)play);
        EXPECT_EQ(app.Front()->width, 500);
        EXPECT_TRUE(NothingLeaked(report));
    }
}

// No parameters are given, so the run has to open its dialog, and here it is the real one:
// StandInDialogs is not added to the options.
TEST_F(Clampsize, ItsDialogShowsTheDocumentsSizeAndTakesTheTypedBox)
{
    // The host's dialog manager runs dialog 16000; input is posted to it.
    AutomationApp app;
    AddDocument(app, 640, 480);
    AutomationOptions options;
    options.allowDialogs = true;
    std::wstring shownWidth, shownHeight;
    DialogDriver driver;
    // The script is handed over before the run because the dialog is modal: Run does not return
    // until the script has closed it.
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"限制图象");
        shownWidth = d.ControlText(dialog, 4);
        shownHeight = d.ControlText(dialog, 7);
        d.TypeText(dialog, 4, L"320");
        // Focus is moved off each field after typing, before the next field or OK is used.
        d.LeaveField(dialog, 4);
        d.TypeText(dialog, 7, L"100");
        d.LeaveField(dialog, 7);
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    const AutomationReport report = module.Run(app, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(shownWidth, L"640");
    EXPECT_EQ(shownHeight, L"480");
    EXPECT_EQ(report.Result(), 0);
    ASSERT_EQ(EventsOf(report, "ImgS").size(), 1u);
    // The typed box is 320 x 100. At a ratio of 1.333 the width would need a height of 240, so the
    // height of 100 decides and the width is 133.3, cut to 133.
    EXPECT_EQ(EventsOf(report, "ImgS")[0], "ImgS 0 Wdth=133#Pxl Hght=100#Pxl");
    EXPECT_EQ(FormatDescriptorText(report.written), "Wdth=320#Pxl Hght=100#Pxl");
    // The streamed message is evaluated only when the check fails, so indexing the first fault is
    // valid there.
    EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
    EXPECT_TRUE(NothingLeaked(report));

    // Cancel gives -128 and plays nothing.
    AutomationApp other;
    // A second application object, because the first document has already been resized.
    AddDocument(other, 640, 480);
    DialogDriver cancel;
    cancel.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"限制图象");
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    const AutomationReport cancelled = module.Run(other, options);
    ASSERT_TRUE(cancel.Finish());
    EXPECT_EQ(cancelled.Result(), userCanceledErr);
    EXPECT_TRUE(EventsOf(cancelled, "ImgS").empty());
    EXPECT_TRUE(NothingLeaked(cancelled));
}

}  // namespace
