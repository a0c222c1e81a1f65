// proofsheet through its entry in the host stand-in: the events it plays
// for a folder of generated images, where each thumbnail lands, the files
// it skips, its parameters and its dialog's start.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/DescriptorText.h"
#include "host/Paths.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"
#include "hostapi/KdmSuites.h"

namespace {

// A position read out of a trace line. {-1, -1} stands for a line without one and lies below the
// lower bounds the tests check, so a missing position fails there.
struct Position {
    int32 x, y;
};

// Hrzn and Vrtc of a Trnf line (points), in pixels at resolution.
Position PositionOf(const std::string& line, double resolution = 72)
{
    Position p{-1, -1};
    const size_t h = line.find("Hrzn="), v = line.find("Vrtc=");
    if (h != std::string::npos && v != std::string::npos && line.find("#Rlt", h) != std::string::npos) {
        // The 5 skips "Hrzn=" or "Vrtc=", and atof stops at the # of the unit. At resolution 300 a
        // value of 7.5 points becomes 31.25 and rounds to pixel 31; at the default 72 the number
        // stays in points.
        p.x = (int32)std::lround(std::atof(line.c_str() + h + 5) * resolution / 72);
        p.y = (int32)std::lround(std::atof(line.c_str() + v + 5) * resolution / 72);
    }
    return p;
}

// The drawer calls of the last painting of the dialog (each ends with the
// default drawing).
std::vector<std::string> LastPainting(const AutomationReport& report)
{
    // painting gathers the calls since the last default draw and becomes last when the next one
    // arrives. Calls after the final default draw are dropped as an unfinished painting, and a log
    // without one gives an empty result.
    std::vector<std::string> painting, last;
    for (const std::string& line : report.drawLog) {
        if (line == "default draw") {
            last = painting;
            painting.clear();
        } else {
            painting.push_back(line);
        }
    }
    return last;
}

// Counts the fills of one colour, matching a line by its start "fill " and its last 9 characters.
// Those are " colour " and one digit, so colour has to lie between 0 and 9. The length is tested
// first so that size() - 9 cannot wrap below zero.
size_t Fills(const std::vector<std::string>& painting, int colour)
{
    size_t n = 0;
    for (const std::string& line : painting)
        n += line.compare(0, 5, "fill ") == 0 &&
             line.size() > 9 && line.compare(line.size() - 9, 9, " colour " + std::to_string(colour)) == 0;
    return n;
}

class Proofsheet : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can use module
    // without asking whether it loaded.
    void SetUp() override { ASSERT_TRUE(module.loaded) << module.error; }

    // n flat images named f00.png.. of distinct sizes in a new folder.
    std::string Folder(const std::string& name, int n, bool sixteenBit = false)
    {
        // File names are appended without a separator, so the folder's path has to end in one.
        const std::string folder = NewTestFolder(name);
        for (int i = 0; i < n; ++i) {
            char file[16];
            std::snprintf(file, sizeof file, "f%02d.png", i);
            // Image 0 is 40 x 90 and image 30 is 130 x 30, so the shapes pass from upright through
            // the square 70 x 70 of image 10 to wide. The colour values do not wrap up to i = 31,
            // where i * 8 is 248.
            const uint8 colour[3] = {(uint8)(i * 8), (uint8)(255 - i * 8), (uint8)(i * 5)};
            WriteFlatPng(folder + file, 40 + i * 3, 90 - i * 2, colour, sixteenBit);
        }
        return folder;
    }

    // The parameter text the tests start from: a page of 576 x 720 points at 72 pixels per inch
    // with 5 columns and 6 rows. Several tests replace parts of it by their exact spelling, so a
    // change to the text has to be carried into those searches. more goes after the last key.
    static std::string Keys(const std::string& folder, const std::string& more = "")
    {
        std::string ansi, error;
        AnsiPathOf(folder, ansi, error);
        return "InpD=\"" + ansi + "\" Wdth=576#Rlt Hght=720#Rlt Rslt=72#Rsl Md=RGBM RowO=true Cols=5 Rows=6 " + more;
    }

    // The keys as parameters; with the stand-in dialog manager unless the
    // host's own runs the dialog.
    static AutomationOptions Options(const std::string& keys, bool standInDialogs = true)
    {
        AutomationOptions options;
        std::string error;
        // Gives the parser a type for a key by its code. Keys not named here, such as Wdth, Hght
        // and Rslt, are read as numbers with a unit, so a new key of another kind needs a branch
        // of its own.
        const DescriptorKeyLookup lookup = [](OSType key, DescriptorKeyInfo& info) {
            info.type = key == FourCC("InpD") ? typeAlias
                        : key == FourCC("Md  ") ? typeClass
                        : key == FourCC("RowO") ? typeBoolean
                        : key == FourCC("Cols") || key == FourCC("Rows") ? typeInteger
                                                                         : typeUnitFloat;
            return true;
        };
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
        // this function has to return the options.
        EXPECT_TRUE(ParseDescriptorText(keys, lookup, options.parameters, error)) << error << " in " << keys;
        options.hasParameters = true;
        if (standInDialogs) {
            StandInDialogs::Get().Reset(1);
            StandInDialogs::Get().AddTo(options);
        }
        return options;
    }

    // The keys with the dialog asked for, run by the host's dialog manager
    // for the test's posted input.
    static AutomationOptions DialogOptions(const std::string& keys)
    {
        AutomationOptions options = Options(keys, false);
        // Usable keys alone lead to a run without a dialog, as the first test shows, so the dialog
        // has to be asked for.
        options.exchangeMode = exchangeModeDialog;
        options.allowDialogs = true;
        return options;
    }

    AutomationModuleUnderTest module{"proofsheet"};
};

// A sheet holds 5 x 6 = 30 thumbnails, so 31 images are the smallest number that needs a second
// sheet.
TEST_F(Proofsheet, ThirtyOneImagesFillOneSheetRowByRowAndStartASecond)
{
    const std::string folder = Folder("rows", 31);
    AutomationApp app;
    const AutomationReport report = module.Run(app, Options(Keys(folder)));
    ASSERT_EQ(report.Result(), 0);
    EXPECT_TRUE(StandInDialogs::Get().dialogsRun.empty());
    EXPECT_EQ(EventsOf(report, "Mk").size(), 2u);
    EXPECT_EQ(EventsOf(report, "Mk")[0], "Mk 2 Nw=Dcmn{Md=RGBM Wdth=576#Rlt Hght=720#Rlt Rslt=72#Rsl Fl=Trns}");
    const std::vector<std::string> moves = EventsOf(report, "Trnf");
    ASSERT_EQ(moves.size(), 31u);
    // Cells of 115.2 x 120, gap 15: thumbnail boxes of 100.2 x 105 at 7.5 in each cell.
    const std::vector<size_t> opens = EventLines(report, "Opn"), makes = EventLines(report, "Mk");
    ASSERT_EQ(opens.size(), 31u);
    // opens and makes hold indexes into the trace, so comparing them compares the order of events.
    // The 30th image opens before the second sheet is made and the 31st after it: the sheet is
    // made when it is needed.
    EXPECT_GT(opens[30], makes[1]);
    EXPECT_LT(opens[29], makes[1]);
    for (size_t k = 0; k < 31; ++k) {
        SCOPED_TRACE(k);
        // Row by row the column changes fastest: k = 7 is column 2, row 1, and k = 30 is cell 0 of
        // the second sheet. For k = 7 the bounds come to 237 to 338 across and 127 to 232 down.
        // The lower bound adds 7 instead of 7.5 to leave room for rounding.
        const size_t cell = k % 30, column = cell % 5, row = cell / 5;
        const Position p = PositionOf(moves[k]);
        EXPECT_GE(p.x, (int32)(column * 115.2 + 7));
        EXPECT_LE(p.x, (int32)(column * 115.2 + 7.5 + 100.2));
        EXPECT_GE(p.y, (int32)(row * 120 + 7));
        EXPECT_LE(p.y, (int32)(row * 120 + 7.5 + 105));
    }
    // Every event played silently; every open with its thumbnail's steps in order.
    for (const std::string& line : report.trace)
        EXPECT_EQ(line.substr(line.find(' '), 3), " 2 ") << line;
    // The two documents left open are the two sheets, so the images opened on the way have been
    // closed again.
    ASSERT_EQ(app.documents().size(), 2u);
    EXPECT_EQ(app.documents()[0]->width, 576);
    EXPECT_EQ(app.documents()[0]->height, 720);
    EXPECT_EQ(app.documents()[0]->layers.size(), 1u);   // every thumbnail merged down
    EXPECT_EQ(app.documents()[1]->historyStates, 0);    // history cleared after each
    // Compared as text with the parameters passed in: a run without a dialog gives back what it
    // was given.
    EXPECT_EQ(FormatDescriptorText(report.written), FormatDescriptorText(Options(Keys(folder)).parameters));
    EXPECT_TRUE(NothingLeaked(report));
}

TEST_F(Proofsheet, ColumnByColumnFillsTheFirstColumnFirst)
{
    const std::string folder = Folder("columns", 7);
    AutomationApp app;
    // The 10 characters taken out are "RowO=true" and the space after it, which leaves the
    // RowO=false at the end as the one such key. The position found in the shorter text holds for
    // the longer one because both begin alike.
    const AutomationReport report = module.Run(app, Options(Keys(folder, "RowO=false").replace(
                                                        Keys(folder).find("RowO=true"), 10, "")));
    ASSERT_EQ(report.Result(), 0);
    const std::vector<std::string> moves = EventsOf(report, "Trnf");
    ASSERT_EQ(moves.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        // Column by column the row changes fastest, with 6 rows to a column: k = 5 ends the first
        // column, and k = 6, the last image, is column 1, row 0.
        const size_t column = k / 6, row = k % 6;
        const Position p = PositionOf(moves[k]);
        EXPECT_GE(p.x, (int32)(column * 115.2 + 7));
        EXPECT_LE(p.x, (int32)(column * 115.2 + 7.5 + 100.2));
        EXPECT_GE(p.y, (int32)(row * 120 + 7));
        EXPECT_LE(p.y, (int32)(row * 120 + 7.5 + 105));
    }
}

TEST_F(Proofsheet, PositionsAreSentInPointsAtAnyResolution)
{
    // At 300 pixels per inch the 8 x 10 inch page is 2400 x 3000 pixels;
    // positions in pixels x 300 / 72 would put most cells off the sheet.
    const std::string folder = Folder("dense", 6);
    AutomationApp app;
    std::string keys = Keys(folder);
    // The page keeps its 576 x 720 points and the resolution alone changes. In pixels a cell is
    // then 480 x 500, the margin in it 31.25 and a thumbnail box 417.5 x 437.5.
    keys.replace(keys.find("Rslt=72"), 7, "Rslt=300");
    const AutomationReport report = module.Run(app, Options(keys));
    ASSERT_EQ(report.Result(), 0);
    const std::vector<std::string> moves = EventsOf(report, "Trnf");
    ASSERT_EQ(moves.size(), 6u);
    for (size_t k = 0; k < moves.size(); ++k) {
        // In points: inside the 576 x 720 point page, at the cell in pixels.
        const Position points = PositionOf(moves[k]), pixels = PositionOf(moves[k], 300);
        EXPECT_LT(points.x, 576) << moves[k];
        EXPECT_LT(points.y, 720) << moves[k];
        // For k = 5, the first image of the second row, the pixel bounds are 31 to 448 across and
        // 531 to 968 down.
        const size_t column = k % 5, row = k / 5;
        EXPECT_GE(pixels.x, (int32)(column * 480 + 31));
        EXPECT_LE(pixels.x, (int32)(column * 480 + 31.25 + 417.5));
        EXPECT_GE(pixels.y, (int32)(row * 500 + 31));
        EXPECT_LE(pixels.y, (int32)(row * 500 + 31.25 + 437.5));
    }
    // The sixth thumbnail, in the second row, ends inside the sheet.
    const AutomationDocument& sheet = *app.documents()[0];
    EXPECT_EQ(sheet.width, 2400);
    // Looks at the resulting image and not at the events alone. The sheet is made transparent, so
    // an opaque pixel comes from a pasted thumbnail; the loop walks down x = 240 through rows 500
    // to 999, the height of the cell.
    const HostImage composite = AutomationApp::Composite(sheet);
    int32 opaqueRows = 0;
    for (int32 y = 500; y < 1000; ++y)
        opaqueRows += composite.at(240, y)[3] == 255;   // the middle of the cell
    EXPECT_GT(opaqueRows, 0) << "nothing was pasted into the second row's first cell";
}

TEST_F(Proofsheet, SixteenBitImagesAreConvertedBeforeTheyAreFlattened)
{
    const std::string folder = Folder("deep", 1, true);
    AutomationApp app;
    const AutomationReport report = module.Run(app, Options(Keys(folder)));
    ASSERT_EQ(report.Result(), 0);
    const std::vector<size_t> convert = EventLines(report, "CnvM"), flatten = EventLines(report, "FltI");
    // One conversion and one flattening for the one image. The sizes are asserted because the
    // lines below index both lists, whose values are places in the trace.
    ASSERT_EQ(convert.size(), 1u);
    ASSERT_EQ(flatten.size(), 1u);
    EXPECT_LT(convert[0], flatten[0]);
    EXPECT_EQ(report.trace[convert[0]], "CnvM 2 Dpth=8");
}

TEST_F(Proofsheet, FilesThatDoNotOpenAreSkippedAndACancelledOpenEndsWithSuccess)
{
    const std::string folder = Folder("skips", 3);
    FILE* f = OpenFile(folder + "notes.txt", "wb");
    ASSERT_TRUE(f);
    std::fputs("not an image", f);
    std::fclose(f);
    {
        AutomationApp app;
        const AutomationReport report = module.Run(app, Options(Keys(folder)));
        EXPECT_EQ(report.Result(), 0);
        // Three images and a text file: four opens are tried, the one that fails leaves the result
        // at 0, and three thumbnails are placed.
        EXPECT_EQ(EventsOf(report, "Opn").size(), 4u);
        EXPECT_EQ(EventsOf(report, "Trnf").size(), 3u);
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        // The second open is cancelled by the user: the sheet keeps the first.
        AutomationApp app;
        AutomationOptions options = Options(Keys(folder));
        options.failPlay = 13;   // Mk, then Opn getd FltI ImgS setd copy Cls past Trnf MrgL Cler, then Opn
        options.failCode = userCanceledErr;
        const AutomationReport report = module.Run(app, options);
        ASSERT_GE(report.trace.size(), 13u);
        EXPECT_EQ(report.trace[12].substr(0, 3), "Opn");
        // A cancel while opening counts as a normal end, unlike the failing resize below, which
        // hands its code on.
        EXPECT_EQ(report.Result(), 0);
        EXPECT_EQ(EventsOf(report, "Trnf").size(), 1u);
        // Thirteen events mean that the cancelled open was the last one played.
        EXPECT_EQ(report.trace.size(), 13u);
        EXPECT_TRUE(NothingLeaked(report));
    }
    {
        // A failing resize ends the run with its code.
        AutomationApp app;
        AutomationOptions options = Options(Keys(folder));
        // Counted as in the case above, the fifth event is the ImgS of the first image.
        options.failPlay = 5;
        options.failCode = -108;
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), -108);
        EXPECT_EQ(report.trace.size(), 5u);
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Proofsheet, UnusableParametersFallBackToTheDefaultsAndTheDialog)
{
    // The defaults choose no folder: after the dialog nothing is walked
    // (not the current folder either) and the run answers -43.
    const std::string folder = Folder("keys", 1);
    // The first three cases break one value of an otherwise usable text, so the fallback can be
    // put down to that value. The fourth starts usable and is changed in the loop.
    const struct {
        const char* what;
        std::string keys;
    } cases[] = {
        {"no columns", Keys(folder).replace(Keys(folder).find("Cols=5"), 6, "Cols=0")},
        {"101 rows", Keys(folder).replace(Keys(folder).find("Rows=6"), 6, "Rows=101")},
        {"a page of no width", Keys(folder).replace(Keys(folder).find("Wdth=576"), 8, "Wdth=0")},
        {"a key of another type", Keys(folder)},
        {"a folder that does not exist", "InpD=C:\\no\\such\\folder\\ Wdth=144#Rlt Hght=144#Rlt Rslt=72#Rsl "
                                         "Md=RGBM RowO=true Cols=2 Rows=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutomationApp app;
        AutomationOptions options = Options(c.keys);
        if (std::string(c.what) == "a key of another type") {
            // The items stand in the order of the text, InpD, Wdth, Hght, Rslt, Md, so index 4 is
            // Md. The old item is taken out first so that the key is not there twice.
            options.parameters.items.erase(options.parameters.items.begin() + 4);   // Md as a boolean
            options.parameters.AddBoolean(keyMode, true);
        }
        const AutomationReport report = module.Run(app, options);
        // The dialog opens although these options did not ask for it, because the parameters were
        // refused.
        EXPECT_EQ(StandInDialogs::Get().dialogsRun, std::vector<int32>({16000}));
        EXPECT_EQ(report.Result(), fnfErr);
        EXPECT_TRUE(EventsOf(report, "Mk").empty());
        EXPECT_TRUE(EventsOf(report, "Opn").empty());
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Proofsheet, TheDialogStartsInTheRulersUnits)
{
    // Lengths read in pixels show in the ruler's unit: 576 pixels at 72 per
    // inch are 8 inches, 20.32 cm; the written page stays 576 points.
    const std::string folder = Folder("ruler", 1);
    for (OSType ruler : {rulerInches, rulerCentimetres, rulerPixels}) {
        SCOPED_TRACE(DescriptorCodeText(ruler));
        AutomationApp app;
        AutomationOptions options = Options(Keys(folder));
        options.exchangeMode = exchangeModeDialog;
        options.ruler = ruler;
        const AutomationReport report = module.Run(app, options);
        EXPECT_EQ(report.Result(), 0);
        ASSERT_EQ(StandInDialogs::Get().dialogsRun.size(), 1u);
        ASSERT_FALSE(EventsOf(report, "Mk").empty());
        EXPECT_EQ(EventsOf(report, "Mk")[0], "Mk 2 Nw=Dcmn{Md=RGBM Wdth=576#Rlt Hght=720#Rlt Rslt=72#Rsl Fl=Trns}");
        // Both searches arrive at the same position when the first Wdth is followed by exactly
        // these values.
        EXPECT_EQ(FormatDescriptorText(report.written).find("Wdth=576#Rlt Hght=720#Rlt Rslt=72#Rsl"),
                  FormatDescriptorText(report.written).find("Wdth="));
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Proofsheet, FourteenSuitesWithTheNinthMissingAreReleasedOnceInOrder)
{
    AutomationApp app;
    AutomationOptions options = Options(Keys(NewTestFolder("suites")));
    options.suites.clear();
    // The ninth acquire fails, after the four suites for events and the first four KDM suites have
    // been handed out.
    options.failSuiteAcquire = 9;
    options.poisonReleased = true;
    const AutomationReport report = module.Run(app, options);
    EXPECT_EQ(report.Result(), errPlugInHostInsufficient);
    const std::vector<std::string> first = {kDescriptorSuiteName, kListSuiteName, kReferenceSuiteName,
                                            kActionControlSuiteName, "KDM Basic Suite", "KDM Dialog Suite",
                                            "KDM Item Suite", "KDM Notifier Suite"};
    std::vector<std::string> acquired = first;
    // The log marks the failed acquire with an exclamation mark. It belongs among the acquired but
    // not among the released, which repeat the first eight in the order they were acquired.
    acquired.push_back("!KDM List Suite");
    EXPECT_EQ(report.acquired, acquired);
    EXPECT_EQ(report.released, first);
    EXPECT_TRUE(report.trace.empty());
    EXPECT_TRUE(NothingLeaked(report));

    AutomationOptions none = Options(Keys(NewTestFolder("suites")));
    // Without the basic suite no other suite can be asked for, and the result is -1 instead of the
    // error above.
    none.noBasicSuite = true;
    EXPECT_EQ(module.Run(app, none).Result(), -1);
}

// ---- the dialog through the host's dialog manager, by posted input ----------------------

TEST_F(Proofsheet, NoColumnsShowNoThumbnailAndDrawThePageWithoutCells)
{
    const std::string folder = Folder("nocolumns", 1);
    AutomationApp app;
    const AutomationOptions options = DialogOptions(Keys(folder));
    // The script fills these through references. They are declared before the driver and so
    // outlive it, even when an assertion leaves the test early.
    std::wstring width, height, zeroWidth, zeroHeight;
    MessageBoxCapture refused;
    bool stayed = false;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"联系表");
        width = d.ControlText(dialog, 32);
        height = d.ControlText(dialog, 35);
        // Field 25 takes the number of columns. The thumbnail's size in 32 and 35 is read before
        // the field is left, so it has to follow the typing itself.
        d.TypeText(dialog, 25, L"0");
        zeroWidth = d.ControlText(dialog, 32);
        zeroHeight = d.ControlText(dialog, 35);
        d.LeaveField(dialog, 25);
        d.Click(dialog, IDOK);
        refused = d.WaitForMessageBox();
        d.DismissMessageBox(refused);
        // Taken before Cancel is clicked, to show that the refused OK left the dialog open.
        stayed = IsWindowVisible(dialog) != 0;
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    const AutomationReport report = module.Run(app, options);
    ASSERT_TRUE(driver.Finish());
    // 5 x 6 cells on 576 x 720 pixels: thumbnails of 100.2 x 105.
    EXPECT_EQ(width, L"100");
    EXPECT_EQ(height, L"105");
    EXPECT_EQ(zeroWidth, L"0");
    // The height reads 0 as well, although the rows are still 6.
    EXPECT_EQ(zeroHeight, L"0");
    EXPECT_EQ(refused.text, L"无效的缩览图宽度。");
    EXPECT_TRUE(stayed);
    EXPECT_EQ(report.Result(), userCanceledErr);
    EXPECT_TRUE(EventsOf(report, "Mk").empty());

    // The first painting has the page and its 30 cells; the last only the
    // page's two outlines.
    std::vector<std::string> first;
    // Stops at the first default draw, so first holds the painting from before the 0 was typed.
    for (const std::string& line : report.drawLog) {
        if (line == "default draw")
            break;
        first.push_back(line);
    }
    EXPECT_EQ(Fills(first, kdmColourWhite), 1u);
    EXPECT_EQ(Fills(first, kdmColourShadow), 30u);
    const std::vector<std::string> last = LastPainting(report);
    EXPECT_EQ(Fills(last, kdmColourShadow), 0u);
    EXPECT_EQ(Fills(last, kdmColourWhite), 0u);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].compare(0, 6, "frame "), 0) << last[0];
    // The element after << is evaluated only when the check has failed, so an empty list is not
    // indexed.
    EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
    EXPECT_TRUE(NothingLeaked(report));
}

TEST_F(Proofsheet, OkWithoutAFolderAsksForOneAndAltTurnsCancelIntoReset)
{
    AutomationApp app;
    AutomationOptions options;   // no parameters: the defaults and no folder
    options.allowDialogs = true;
    MessageBoxCapture refused;
    bool stayed = false;
    std::wstring cancel, held, released;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"联系表");
        d.Click(dialog, IDOK);
        refused = d.WaitForMessageBox();
        d.DismissMessageBox(refused);
        stayed = IsWindowVisible(dialog) != 0;
        cancel = d.ControlText(dialog, IDCANCEL);
        // VK_MENU is the Alt key. Settle lets the dialog deal with the key before the caption is
        // read, and Alt is let go before the last click so that the button cancels instead of
        // resetting.
        d.KeyDown(dialog, VK_MENU);
        d.Settle(dialog);
        held = d.ControlText(dialog, IDCANCEL);
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        released = d.ControlText(dialog, IDCANCEL);
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    const AutomationReport report = module.Run(app, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(refused.text, L"您必须首先选取一个源目录。");
    EXPECT_TRUE(stayed);
    EXPECT_EQ(cancel, L"取消");
    EXPECT_EQ(held, L"Reset");
    // After one press of Alt the caption does not return to the text it began with, so the three
    // states need three different expectations.
    EXPECT_EQ(released, L"Cancel");
    EXPECT_EQ(report.Result(), userCanceledErr);
    EXPECT_TRUE(report.trace.size() <= 1u);   // at most the ruler's getd
    EXPECT_TRUE(EventsOf(report, "Mk").empty());
    EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
    EXPECT_TRUE(NothingLeaked(report));
}

TEST_F(Proofsheet, TheDialogShowsTheRulersUnitsAndConvertsBetweenThem)
{
    // 576 x 720 points at 72 ppi: 8 x 10 inches, 20.32 x 25.4 cm; 72 ppi is
    // 28.346 per centimetre. Whatever the dialog shows, the sheet stays.
    const std::string folder = Folder("units", 1);
    // The second case picks centimetres in the width's list while the ruler is in inches: the
    // lengths change to 20.320 and 25.400 but the resolution stays per inch. With the ruler in
    // centimetres the resolution is shown as 72 / 2.54 = 28.346.
    const struct {
        OSType ruler;
        bool toCentimetres;   // pick centimetres in the width unit list
        const wchar_t *width, *height, *resolution, *resolutionUnit, *unit;
    } cases[] = {
        {rulerInches, false, L"8.000", L"10.000", L"72.000", L"象素/英寸", L"英寸"},
        {rulerInches, true, L"20.320", L"25.400", L"72.000", L"象素/英寸", L"厘米"},
        {rulerCentimetres, false, L"20.320", L"25.400", L"28.346", L"象素/厘米", L"厘米"},
        {rulerPixels, false, L"576", L"720", L"72.000", L"象素/英寸", L"象素"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(DescriptorCodeText(c.ruler) + (c.toCentimetres ? " to cm" : ""));
        AutomationApp app;
        AutomationOptions options = DialogOptions(Keys(folder));
        options.ruler = c.ruler;
        std::wstring width, height, resolution, resolutionUnit, unit, heightUnit, thumbnailUnit;
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"联系表");
            // Picked before anything is read, so the captured texts are those after the
            // conversion.
            if (c.toCentimetres)
                d.PickComboEntry(dialog, 11, 1);
            width = d.ControlText(dialog, 10);
            height = d.ControlText(dialog, 13);
            resolution = d.ControlText(dialog, 16);
            resolutionUnit = d.ControlText(dialog, 17);
            unit = d.ControlText(dialog, 11);
            heightUnit = d.ControlText(dialog, 14);
            thumbnailUnit = d.ControlText(dialog, 33);
            d.Click(dialog, IDOK);
            d.WaitForClose(dialog);
        });
        const AutomationReport report = module.Run(app, options);
        ASSERT_TRUE(driver.Finish());
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(resolution, c.resolution);
        EXPECT_EQ(resolutionUnit, c.resolutionUnit);
        EXPECT_EQ(unit, c.unit);
        // The units go together: picking one for the width has to change the height's and the
        // thumbnail's too.
        EXPECT_EQ(heightUnit, c.unit);
        EXPECT_EQ(thumbnailUnit, c.unit);
        EXPECT_EQ(report.Result(), 0);
        ASSERT_EQ(EventsOf(report, "Mk").size(), 1u);
        // The converted figures have to lead back to the same page: 20.320 / 2.54 x 72 is 576
        // again.
        EXPECT_EQ(EventsOf(report, "Mk")[0], "Mk 2 Nw=Dcmn{Md=RGBM Wdth=576#Rlt Hght=720#Rlt Rslt=72#Rsl Fl=Trns}");
        EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
        EXPECT_TRUE(NothingLeaked(report));
    }
}

}  // namespace
