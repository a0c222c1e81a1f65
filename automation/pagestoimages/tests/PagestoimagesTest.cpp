// pagestoimages through its entry in the host stand-in: the pages it has the
// host open from a generated PDF file, the layered files it leaves, the
// ranges it refuses and the messages it shows.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "host/DescriptorText.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// A classic PDF file of pages of the given media boxes ("0 0 612 792").
std::string PdfOfPages(const std::vector<std::string>& boxes)
{
    // The bodies are numbered as objects from 1 in order, so the catalog is object 1, the page
    // tree object 2 and the pages start at 3. The empty second body holds the tree's place until
    // the kids are known.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Box 0 becomes "3 0 R", box 1 "4 0 R": the offset of 3 must stay in step with the number
        // of bodies placed before the pages.
        kids += std::to_string(i + 3) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + boxes[i] + "] >>");
    }
    bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(boxes.size()) + " >>";
    return PdfBuilder::Simple(bodies);
}

// A file that cannot be opened reads as an empty string, which HeaderOf then reports as not valid,
// so callers need no separate check.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names of the layered files in a folder (ending in a backslash), sorted.
std::vector<std::string> LayeredFiles(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    std::vector<std::string> names;
    HANDLE find = FindFirstFileA((folder + "*.lud").c_str(), &found);
    // The first name comes with the search handle, so the loop tests the handle once and
    // FindNextFileA after that. A folder without a match gives an empty list.
    for (bool more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileA(find, &found))
        names.push_back(found.cFileName);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    // Windows promises no order for the search. Sorting makes the result comparable with a fixed
    // list, and the page numbers, padded to four digits, then sort by page.
    std::sort(names.begin(), names.end());
    return names;
}

// The header of a layered file: signature, rows, columns, channels, bits, mode.
struct LayeredHeader {
    bool valid = false;
    uint32 rows = 0, columns = 0, channels = 0, bits = 0, mode = 0;
};

// The numbers are stored high byte first: the bytes 00 00 02 58 at offset 18 read as 600 columns.
// The last field read is the two bytes at 24, hence the least size of 26, which is tested before
// anything is indexed.
LayeredHeader HeaderOf(const std::string& bytes)
{
    // Each byte passes through uint8 first, because a plain char of 0x80 or more may be negative
    // and would spread its sign over the upper bits.
    auto u16 = [&](size_t at) { return (uint32)(uint8)bytes[at] << 8 | (uint8)bytes[at + 1]; };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    LayeredHeader h;
    if (bytes.size() < 26 || bytes.compare(0, 4, "LQLM") != 0 || u16(4) != 1)
        return h;
    h.valid = true;
    h.channels = u16(12);
    h.rows = u32(14);
    h.columns = u32(18);
    h.bits = u16(22);
    h.mode = u16(24);
    return h;
}

// Each test gets its own loaded module, a folder with a PDF of three pages and an empty output
// folder. The pages differ in size, so the size of a layered file tells which page it came from.
class Pagestoimages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // against a module that did not load.
        ASSERT_TRUE(module.loaded) << module.error;
        folder = NewTestFolder("pages");
        pdf = folder + "\\doc.pdf";
        PdfBuilder::WriteFile(pdf, PdfOfPages({"0 0 612 792", "0 0 300 200", "0 0 100 50"}));
        out = folder + "\\out\\";
        CreateDirectoryA(out.c_str(), nullptr);
    }

    // A run with the keys (Key=Value words; InpP and OutD added unless given).
    AutomationReport Run(const std::string& keys, int32 mode = exchangeModeDefault, int32 failPlay = 0)
    {
        // A new host application for each run, so documents left open by an earlier case cannot be
        // taken for this one's.
        app = AutomationApp();
        AutomationOptions options;
        options.exchangeMode = mode;
        options.failPlay = failPlay;
        options.failCode = writErr;
        std::string error, words = keys;
        // Gives the text parser the type of each key. Keys not named here, such as From and T, are
        // read as integers, so a new key of another type needs a line of its own.
        const DescriptorKeyLookup lookup = [](OSType key, DescriptorKeyInfo& info) {
            info.type = key == FourCC("InpP") || key == FourCC("OutD") ? typeAlias
                        : key == FourCC("BasN")                        ? typeText
                        : key == FourCC("Rslt")                        ? typeUnitFloat
                        : key == FourCC("AntA")                        ? typeBoolean
                                                                       : typeInteger;
            return true;
        };
        // The mode is a class, which the text form does not carry.
        OSType modeClass = 0;
        // Takes "Md=" and its four-character code out of the words, seven characters in all:
        // "BasN=p Md=Grys Rslt=144#Rsl" yields Grys and leaves the other two words for the parser.
        // The class is added to the parsed parameters afterwards.
        const size_t md = words.find("Md=");
        if (md != std::string::npos) {
            EXPECT_TRUE(DescriptorCodeFromText(words.substr(md + 3, 4), modeClass));
            words.erase(md, 7);
        }
        EXPECT_TRUE(ParseDescriptorText(words, lookup, options.parameters, error)) << error;
        if (modeClass)
            options.parameters.AddClass(keyMode, modeClass);
        // The default path is added just when the case names none, so a case can put a missing or
        // damaged file in its place. The alias data includes the closing null.
        if (keys.find("InpP=") == std::string::npos)
            options.parameters.AddAlias(FourCC("InpP"), pdf + '\0');
        if (keys.find("OutD=") == std::string::npos)
            options.parameters.AddAlias(FourCC("OutD"), out + '\0');
        options.hasParameters = true;
        StandInDialogs::Get().Reset(2);
        StandInDialogs::Get().AddTo(options);
        return module.Run(app, options);
    }

    // Keeps the alerts that start with "error:" and drops the rest. An alert shorter than six
    // characters simply compares unequal.
    std::vector<std::string> Alerts(const AutomationReport& report)
    {
        std::vector<std::string> errors;
        for (const std::string& a : report.alerts)
            if (a.compare(0, 6, "error:") == 0)
                errors.push_back(a);
        return errors;
    }

    AutomationModuleUnderTest module{"pagestoimages"};
    AutomationApp app;
    std::string folder, pdf, out;
};

// The "error: " prefix belongs to the text, since Alerts returns the recorded alert whole. This
// one says that the first page lies outside the PDF; the next says that not all the pages asked
// for were converted.
const char kFirstPageMissing[] = "error: 首页超出了 PDF 文件的页面范围。";
const char kPagesMissing[] = "error: 并非所要需要的页面范围中的所有页面都被转换。";

TEST_F(Pagestoimages, EveryPageOfTheRangeBecomesALayeredFileOfItsBox)
{
    // The opens column counts refused opens too. Without a range, pages 1 to 3 open and page 4 is
    // refused, which makes 4; pages 2 to 5 open 2 and 3 and are refused at 4, which makes 3; pages
    // 5 to 6 stop at the first refusal, which makes 1.
    const struct {
        const char* what;
        std::string keys;
        int32 mode;
        int16 result;
        std::vector<std::string> files;   // under out, in order
        std::vector<std::string> alerts;
        size_t opens;
    } cases[] = {
        {"all pages: the host's end of document ends the run", "BasN=base Rslt=72#Rsl", 0, 0,
         {"base0001.lud", "base0002.lud", "base0003.lud"}, {}, 4},
        {"pages 2 to 5 of 3", "From=2 T=5 BasN=base", 0, 1, {"base0002.lud", "base0003.lud"}, {kPagesMissing}, 3},
        {"pages 5 to 6 of 3", "From=5 T=6 BasN=base", 0, 1, {}, {kFirstPageMissing}, 1},
        {"a silent run shows neither message", "From=2 T=5 BasN=base", 2, 1, {"base0002.lud", "base0003.lud"}, {}, 3},
        {"a silent run past the end", "From=5 T=6 BasN=base", 2, 1, {}, {}, 1},
        {"no base name: the PDF's own name", "From=1 T=1", 0, 0, {"doc0001.lud"}, {}, 1},
        {"an output folder without its last backslash", "From=1 T=1 BasN=nb OutD={out}", 0, 0, {"nb0001.lud"}, {}, 1},
        {"a base name longer than 64 characters is read whole", "From=3 T=3 BasN=" + std::string(100, 'n'), 0, 0,
         {std::string(100, 'n') + "0003.lud"}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, because LayeredFiles lists whatever the folder holds. Run
        // reads the member out, so it must be set before the call.
        out = NewTestFolder("out") + "\\";
        std::string keys = c.keys;
        // The folder's name is known only now, so the table carries "{out}" and the five
        // characters are replaced here, with the final backslash left off.
        const size_t named = keys.find("{out}");
        if (named != std::string::npos)
            keys.replace(named, 5, out.substr(0, out.size() - 1));
        const AutomationReport report = Run(keys, c.mode);
        EXPECT_EQ(report.Result(), c.result);
        EXPECT_EQ(Alerts(report), c.alerts);
        EXPECT_EQ(EventsOf(report, "Opn").size(), c.opens);
        // Saves and closes match the files written, not the opens: a refused open produces
        // neither.
        EXPECT_EQ(EventsOf(report, "save").size(), c.files.size());
        EXPECT_EQ(EventsOf(report, "Cls").size(), c.files.size());
        EXPECT_TRUE(app.documents().empty());
        EXPECT_EQ(LayeredFiles(out), c.files);
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Pagestoimages, PagesOpenAtTheResolutionInTheModeAndAreSavedAsTheyOpened)
{
    // Width and height are the media box in points times resolution over 72. Page 2 at 144 gives
    // 300 * 144 / 72 = 600 by 400, and page 1 at 10 gives exactly 85 by 110.
    const struct {
        const char* keys;
        uint32 mode, channels, width, height;
        const char* colourSpace;
    } cases[] = {
        {"From=2 T=2 BasN=p Md=Grys Rslt=144#Rsl", 1, 1, 600, 400, "Grys"},
        {"From=2 T=2 BasN=p Md=RGBM Rslt=72#Rsl", 3, 3, 300, 200, "RGBC"},
        {"From=3 T=3 BasN=p Md=CMYM Rslt=150#Rsl", 4, 4, 209, 105, "ECMY"},   // 208.33, 104.17 up
        {"From=1 T=1 BasN=p Md=LbCM Rslt=10#Rsl", 9, 3, 85, 110, "LbCl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        out = NewTestFolder("out") + "\\";
        const AutomationReport report = Run(c.keys);
        ASSERT_EQ(report.Result(), 0);
        const std::vector<std::string> opens = EventsOf(report, "Opn");
        // Fatal, because opens[0] is indexed below.
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_NE(opens[0].find("As=PDFU{"), std::string::npos) << opens[0];
        EXPECT_NE(opens[0].find(c.colourSpace), std::string::npos) << opens[0];
        // The page digit is the character after "From=", so each entry of the table has to begin
        // with that key and a page of one digit.
        const std::string page = c.keys[5] == '1' ? "0001" : c.keys[5] == '2' ? "0002" : "0003";
        const std::string bytes = ReadFileBytes(out + "p" + page + ".lud");
        const LayeredHeader h = HeaderOf(bytes);
        ASSERT_TRUE(h.valid);
        EXPECT_EQ(h.mode, c.mode);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.columns, c.width);
        EXPECT_EQ(h.rows, c.height);
        EXPECT_EQ(h.bits, 8u);
        // The parameters come back as they were used.
        EXPECT_NE(FormatDescriptorText(report.written).find("From=" + std::string(1, c.keys[5])), std::string::npos);
    }
}

TEST_F(Pagestoimages, FilesThatCannotBeWrittenLeaveNothingBehind)
{
    {
        SCOPED_TRACE("an existing page file is truncated and written again");
        const std::string file = out + "base0001.lud";
        // Puts 1,048,576 filler bytes in the page's place. Writing over them without truncating
        // would leave the size unchanged, so a smaller file afterwards shows that the old content
        // was dropped.
        PdfBuilder::WriteFile(file, std::string(1 << 20, 'x'));
        const AutomationReport report = Run("From=1 T=1 BasN=base");
        EXPECT_EQ(report.Result(), 0);
        const std::string bytes = ReadFileBytes(file);
        EXPECT_TRUE(HeaderOf(bytes).valid);
        EXPECT_LT(bytes.size(), (size_t)1 << 20);
    }
    {
        SCOPED_TRACE("a failed save removes the file made for it");
        // With a single page the open is the first event played and the save the second, so
        // failing play 2 hits the save after the file has been made.
        const AutomationReport report = Run("From=2 T=2 BasN=fails", exchangeModeDefault, 2);
        EXPECT_EQ(report.Result(), writErr);
        EXPECT_FALSE(Exists(out + "fails0002.lud"));
        EXPECT_TRUE(EventsOf(report, "Cls").empty());
    }
    {
        SCOPED_TRACE("a file the PDF library cannot read ends the run with the host's refusal");
        const std::string damaged = folder + "\\damaged.pdf";
        // The file exists, so it passes as a parameter and no dialog is needed. It has no page
        // tree and no trailer, and it is the open that fails.
        PdfBuilder::WriteFile(damaged, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
        const AutomationReport report = Run("From=1 T=1 BasN=damaged InpP=" + damaged);
        EXPECT_EQ(report.Result(), openErr);
        EXPECT_TRUE(EventsOf(report, "save").empty());
        EXPECT_FALSE(Exists(out + "damaged0001.lud"));
    }
    {
        SCOPED_TRACE("a page file's path longer than 299 characters is refused");
        const std::string deep = out + std::string(60, 'd');
        CreateDirectoryA(deep.c_str(), nullptr);
        // 247 characters plus "0001.lud" make a name of 255, which is still a legal file name.
        // With the 60-character folder in front, the whole path exceeds 299, so the length of the
        // path is what gets refused.
        const std::string base(247, 'b');
        const AutomationReport report =
            Run("From=1 T=1 BasN=" + base + " OutD=" + deep + "\\", exchangeModeSilent);
        EXPECT_EQ(report.Result(), -1);
        EXPECT_TRUE(EventsOf(report, "save").empty());
        EXPECT_TRUE(LayeredFiles(deep + "\\").empty());
    }
}

TEST_F(Pagestoimages, ParametersThatCannotBeUsedShowTheDialog)
{
    // An absent range is valid and means all pages, giving four opens as above. A path that does
    // not exist calls up the dialog, and nothing is opened.
    const struct {
        const char* what;
        std::string keys;
        size_t dialogs;
        size_t opens;
    } cases[] = {
        {"From absent: all pages, no dialog", "BasN=all", 0, 4},
        {"no such PDF", "InpP=" + folder + "\\missing.pdf", 1, 0},
        {"no such output folder", "OutD=" + folder + "\\missing\\", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        out = NewTestFolder("out") + "\\";
        const AutomationReport report = Run(c.keys);
        EXPECT_EQ(StandInDialogs::Get().dialogsRun.size(), c.dialogs);
        EXPECT_EQ(EventsOf(report, "Opn").size(), c.opens);
        EXPECT_TRUE(NothingLeaked(report));
    }
}

// Control texts are read as wide strings while the paths here are in the ANSI code page, so a path
// is converted before it is compared.
std::wstring Wide(const std::string& ansi)
{
    wchar_t text[1024] = {};
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, text, 1023);
    return text;
}

TEST_F(Pagestoimages, TheDialogRefusesWhatThePageFilesCannotCarry)
{
    AutomationOptions options;
    options.exchangeMode = exchangeModeDialog;
    options.allowDialogs = true;
    options.hasParameters = true;
    options.parameters.AddInteger(FourCC("From"), 1).AddInteger(keyTo, 1).AddAlias(FourCC("InpP"), pdf + '\0');
    options.parameters.AddText(FourCC("BasN"), "base").AddAlias(FourCC("OutD"), out + '\0');
    const std::string chosen = NewTestFolder("chosen") + "\\";
    // The folder chooser's first answer cannot be written in; the second can.
    options.chooserAnswers = {folder + "\\gone\\", chosen};
    std::vector<std::wstring> refusals;
    std::wstring toAfterRefusal, folderShown;
    DialogDriver driver;
    // The script is set before the run, since the run does not return while the dialog is open.
    // The captured strings are compared after Finish.
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"将多页 PDF 转换为 LUD");
        // Presses OK, expects a message box, keeps its text and closes it. The box has to be
        // closed before the dialog can take further input.
        auto refused = [&]() {
            d.Click(dialog, IDOK);
            const MessageBoxCapture box = d.WaitForMessageBox();
            refusals.push_back(box.text);
            d.DismissMessageBox(box);
        };
        d.TypeText(dialog, 25, L"a:b");
        refused();
        d.TypeText(dialog, 25, L"");
        refused();
        d.TypeText(dialog, 25, L"page");
        d.TypeText(dialog, 11, L"3");
        d.TypeText(dialog, 13, L"2");
        refused();
        // After the range 3 to 2 is refused, the last-page field is expected to have been raised
        // to the first page, 3.
        toAfterRefusal = d.ControlText(dialog, 13);
        // One click uses up both chooser answers: the folder that does not exist is refused with a
        // message, then the chooser's second answer is taken.
        d.Click(dialog, 27);
        const MessageBoxCapture box = d.WaitForMessageBox();
        refusals.push_back(box.text);
        d.DismissMessageBox(box);
        d.Settle(dialog);
        folderShown = d.ControlText(dialog, 26);
        d.TypeText(dialog, 11, L"2");
        d.TypeText(dialog, 13, L"3");
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    const AutomationReport report = module.Run(app, options);
    ASSERT_TRUE(driver.Finish());
    // The order follows the script: a colon in the base name, an empty base name, a last page
    // before the first, a folder that cannot be written in.
    EXPECT_EQ(refusals, (std::vector<std::wstring>{L"无效的基本名称。基本名称区不能包含下列字符\\, /, : ,> ,<",
                                                   L"基本名称域必须包含一个数值。",
                                                   L"“至:”页码必须不小于“自:”页码。",
                                                   L"目标目录是只读的。请选择另一个目标目录。"}));
    EXPECT_EQ(toAfterRefusal, L"3");
    EXPECT_EQ(folderShown, Wide(chosen));
    EXPECT_EQ(report.Result(), 0);
    // The parameters asked for page 1 in the out folder. Files for pages 2 and 3 in the chosen
    // folder show that the dialog's values replaced them.
    EXPECT_TRUE(Exists(chosen + "page0002.lud") && Exists(chosen + "page0003.lud"));
    // The streamed element is evaluated only when the expectation fails, that is, when the list
    // has an element 0.
    EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
    EXPECT_TRUE(NothingLeaked(report));
}

TEST_F(Pagestoimages, AMissingPdfClearsBothPathsAndChoosingOneFillsThem)
{
    AutomationOptions options;
    // No exchange mode is set here; the missing PDF alone brings up the dialog.
    options.allowDialogs = true;
    options.hasParameters = true;
    options.parameters.AddAlias(FourCC("InpP"), folder + "\\missing.pdf" + '\0');
    options.parameters.AddText(FourCC("BasN"), "base").AddAlias(FourCC("OutD"), out + '\0');
    options.chooserAnswers = {pdf};
    std::wstring nameBefore, folderBefore, name, base, folderAfter;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"将多页 PDF 转换为 LUD");
        nameBefore = d.ControlText(dialog, 6);
        // The output folder in the parameters does exist, yet its field is expected to be empty as
        // well: a missing PDF clears both.
        folderBefore = d.ControlText(dialog, 26);
        d.Click(dialog, 5);
        d.Settle(dialog);
        name = d.ControlText(dialog, 6);
        base = d.ControlText(dialog, 25);
        // Choosing a PDF is expected to fill in its own folder, not the output folder from the
        // parameters, and its name without the extension as the base name.
        folderAfter = d.ControlText(dialog, 26);
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    const AutomationReport report = module.Run(app, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(nameBefore, L"");
    EXPECT_EQ(folderBefore, L"");
    EXPECT_EQ(name, L"doc.pdf");
    EXPECT_EQ(base, L"doc");
    EXPECT_EQ(folderAfter, Wide(folder + "\\"));
    EXPECT_EQ(report.Result(), userCanceledErr);
    EXPECT_TRUE(EventsOf(report, "Opn").empty());
    EXPECT_TRUE(NothingLeaked(report));
}

}  // namespace
