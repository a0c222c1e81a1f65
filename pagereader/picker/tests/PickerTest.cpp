// The parser modules' page picker and about box, shown by a test module
// through the host's parser driver and dialog manager and worked by posted
// input from the dialog driver's thread: the arrows and the counter, the
// go-to-page dialog, the thumbnail drawn through its matrix or the red
// text without one, the out values cleared before each fetch; the about
// box's owner, version line, closing messages and position.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host/ParserHost.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

const wchar_t kPicker[] = L"Universal Page Reader";
const wchar_t kGoTo[] = L"Go to page";

struct Module {
    LoadedModule module;
    Module()
    {
        std::string error;
        EXPECT_TRUE(module.Load(BinFolder() + "testplugins\\pickermodule.dll", error)) << error;
    }
    ParserEntryProc Entry() const { return (ParserEntryProc)module.Entry(0); }
    // The picker over "first last start kind", worked by script, which
    // ends it with OK; told is what the module's warning then says.
    std::string told;
    ParserReport Pick(const std::string& pages, const std::function<void(DialogDriver&, HWND)>& script)
    {
        DialogDriver driver;
        told.clear();
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(kPicker);
            if (!dialog) return;
            script(d, dialog);
            MessageBoxCapture box = d.WaitForMessageBox();
            told.assign(box.text.begin(), box.text.end());
            d.DismissMessageBox(box);
        });
        const std::string input = "%PICK\n" + pages + "\n";
        ParserOptions options;
        options.input.assign(input.begin(), input.end());
        options.askUser = true;
        ModuleState state;
        ParserReport report = RunParserModule(module, 0, state, options);
        EXPECT_TRUE(driver.Finish());
        return report;
    }
};

std::string Arrows(DialogDriver& d, HWND dialog)
{
    std::string states;
    for (int id : {1003, 1004, 1005, 1007}) states += d.ControlEnabled(dialog, id) ? '1' : '0';
    return states;
}

// What the module told at the end: the page, fetches, releases, unclean fetches.
struct Told {
    int page = -1, fetched = -1, released = -1, unclean = -1;
};
Told TellOf(const std::string& text)
{
    Told told;
    sscanf(text.c_str(), "page %d fetched %d released %d unclean %d", &told.page, &told.fetched, &told.released,
           &told.unclean);
    return told;
}

TEST(PagePicker, ArrowsAndCounterFollowThePage)
{
    Module m;
    // Two pages: at the first only next and last, at the second the reverse.
    ParserReport report = m.Pick("1 2 1 odd", [](DialogDriver& d, HWND dialog) {
        EXPECT_EQ(d.ControlText(dialog, 1002), L"1 of 2");
        EXPECT_EQ(Arrows(d, dialog), "0011");
        d.Click(dialog, 1005);
        EXPECT_EQ(d.ControlText(dialog, 1002), L"2 of 2");
        EXPECT_EQ(Arrows(d, dialog), "1100");
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
    EXPECT_EQ(TellOf(m.told).page, 2);

    // Twelve pages from the third; going to the page shown changes nothing,
    // going to another moves the counter and the arrows.
    report = m.Pick("1 12 3 odd", [](DialogDriver& d, HWND dialog) {
        EXPECT_EQ(d.ControlText(dialog, 1002), L"3 of 12");
        EXPECT_EQ(Arrows(d, dialog), "1111");
        for (const wchar_t* typed : {L"3", L"12"}) {
            d.Click(dialog, 1002);
            HWND goTo = d.WaitForDialog(kGoTo);
            if (!goTo) return;
            EXPECT_EQ(d.ControlText(goTo, 1011), L"3");
            d.TypeText(goTo, 1011, typed);
            d.Click(goTo, IDOK);
            d.WaitForClose(goTo);
            if (typed[1] == 0) {
                EXPECT_EQ(d.ControlText(dialog, 1002), L"3 of 12");
                EXPECT_EQ(Arrows(d, dialog), "1111");
            }
        }
        EXPECT_EQ(d.ControlText(dialog, 1002), L"12 of 12");
        EXPECT_EQ(Arrows(d, dialog), "1100");
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(report.Succeeded()) << ParserReportText(report);
    EXPECT_EQ(TellOf(m.told).page, 12);
    EXPECT_EQ(report.dialogs, (std::vector<std::string>{"dialog 102 \"Go to page\" ended 1",
                                                        "dialog 102 \"Go to page\" ended 1",
                                                        "dialog 101 \"Select a page\" ended 1"}));
}

// The draw log's lines of the thumbnail item: images and texts.
struct Drawn {
    std::vector<std::vector<int>> matrices;  // of each image, with its width and height first
    std::vector<std::vector<int>> texts;     // rectangle, red, green, blue, font
};
Drawn DrawnOf(const ParserReport& report)
{
    Drawn drawn;
    for (const std::string& line : report.drawLog) {
        int v[9];
        if (sscanf(line.c_str(), "image %dx%d kind %*d bits %*d palette %*d matrix %d %d %d %d %d %d", &v[0], &v[1],
                   &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
            drawn.matrices.push_back(std::vector<int>(v, v + 8));
        if (sscanf(line.c_str(), "text \"Thumbnail Not Available\" %d %d %d %d rgb %d %d %d font %d", &v[0], &v[1], &v[2],
                   &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
            drawn.texts.push_back(std::vector<int>(v, v + 8));
    }
    return drawn;
}

TEST(PagePicker, TheThumbnailFillsItsItemOrTheTextSaysThereIsNone)
{
    Module m;
    // Page 1 has a 4 x 3 thumbnail, page 2 none.
    ParserReport report = m.Pick("1 3 1 odd", [](DialogDriver& d, HWND dialog) {
        d.Settle(dialog);
        d.Click(dialog, 1005);
        d.Click(dialog, IDOK);
    });
    ASSERT_TRUE(report.Succeeded()) << ParserReportText(report);
    Drawn drawn = DrawnOf(report);
    ASSERT_FALSE(drawn.matrices.empty());
    ASSERT_FALSE(drawn.texts.empty());
    // The text is centred in the item's rectangle, red, in font 2; the image
    // is stretched over the same rectangle in each direction apart.
    const std::vector<int>& text = drawn.texts[0];
    EXPECT_EQ(std::vector<int>(text.begin() + 4, text.end()), (std::vector<int>{255, 0, 0, 2}));
    const int left = text[0], top = text[1], width = text[2] - text[0], height = text[3] - text[1];
    ASSERT_GT(width, 4);
    ASSERT_GT(height, 3);
    EXPECT_NE(width * 3, height * 4);  // the two scales differ
    const std::vector<int> matrix = {4, 3, (int)((int64_t)width * 65536 / 4), 0, 0, (int)((int64_t)height * 65536 / 3),
                                     left * 65536, top * 65536};
    for (const std::vector<int>& drawnMatrix : drawn.matrices) EXPECT_EQ(drawnMatrix, matrix);
    // Every fetch found its out values cleared; each thumbnail drawn was released.
    Told told = TellOf(m.told);
    EXPECT_EQ(told.page, 2);
    EXPECT_EQ(told.unclean, 0);
    EXPECT_EQ(told.released, (int)drawn.matrices.size());
    EXPECT_EQ(told.fetched, (int)(drawn.matrices.size() + drawn.texts.size()));

    // Without pixels, with pixels of no width or wider than an image's
    // bounds: the text, and only what was handed out goes back.
    struct Case {
        const char* kind;
        bool released;
    } cases[] = {{"none", false}, {"zerowidth", true}, {"wide", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        report = m.Pick(std::string("1 2 1 ") + c.kind, [](DialogDriver& d, HWND dialog) {
            d.Settle(dialog);
            d.Click(dialog, IDOK);
        });
        ASSERT_TRUE(report.Succeeded()) << ParserReportText(report);
        drawn = DrawnOf(report);
        EXPECT_TRUE(drawn.matrices.empty());
        ASSERT_FALSE(drawn.texts.empty());
        told = TellOf(m.told);
        EXPECT_EQ(told.unclean, 0);
        EXPECT_EQ(told.fetched, (int)drawn.texts.size());
        EXPECT_EQ(told.released, c.released ? told.fetched : 0);
    }
}

// ---- the about box ----------------------------------------------------------------------------

TEST(AboutBox, OwnerVersionLineClosingAndPosition)
{
    Module m;
    ParserEntryProc entry = m.Entry();
    // No owner window: -1 and no dialog.
    HostWindowInfo noWindow{nullptr};
    AboutBoxRecord records[] = {{nullptr}, {&noWindow}};
    for (AboutBoxRecord& record : records) {
        int32 data = 0;
        int16 result = 0;
        entry(parserSelectorAbout, reinterpret_cast<ParserCallBlock*>(&record), &data, &result);
        EXPECT_EQ(result, -1);
    }
    int16 result = 0;
    int32 data = 0;
    entry(parserSelectorAbout, nullptr, &data, &result);
    EXPECT_EQ(result, -1);
    // A dialog the module does not have: 0, and nothing to close.
    ModuleState missing;
    missing.data = 16099;
    EXPECT_EQ(ParserAbout(entry, missing), 0);

    struct Case {
        int32 dialogId;
        const wchar_t* caption;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {16000, L"关于选页测试", WM_CHAR, 'x', 0},
        {16000, L"关于选页测试", WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)},
        {16001, L"关于选页测试 (无系统菜单)", WM_COMMAND, IDOK, 0},
        {16001, L"关于选页测试 (无系统菜单)", WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(c.caption);
            if (!dialog) return;
            EXPECT_EQ(d.ControlText(dialog, 6), L"(VRS 1 . 5 . 25)");
            // Centred across the owner's client area, a third of the way
            // down, moved left by the caption buttons' width (two thirds of
            // it without a system menu), kept on the screen.
            HWND owner = GetParent(dialog);
            ASSERT_NE(owner, nullptr);
            RECT reference, own;
            GetClientRect(owner, &reference);
            MapWindowPoints(owner, nullptr, (POINT*)&reference, 2);
            GetWindowRect(dialog, &own);
            const int width = own.right - own.left, height = own.bottom - own.top;
            const int m = GetSystemMetrics(SM_CXSIZE);
            const int offset = c.dialogId == 16000 ? m : m - m / 3;
            int x = reference.left + std::max(0, (int)(reference.right - reference.left) - width) / 2 - offset;
            int y = reference.top + std::max(0, (int)(reference.bottom - reference.top) - height) / 3;
            if (x + width > GetSystemMetrics(SM_CXSCREEN)) x = std::max(0, GetSystemMetrics(SM_CXSCREEN) - width);
            if (y + height > GetSystemMetrics(SM_CYSCREEN)) y = std::max(0, GetSystemMetrics(SM_CYSCREEN) - height);
            EXPECT_EQ(own.left, x);
            EXPECT_EQ(own.top, y);
            // A message that is none of the closing ones leaves it up.
            PostMessageW(dialog, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
            d.Settle(dialog);
            EXPECT_TRUE(IsWindow(dialog));
            PostMessageW(dialog, c.message, c.wParam, c.lParam);
            EXPECT_TRUE(d.WaitForClose(dialog));
        });
        ModuleState state;
        state.data = c.dialogId;
        EXPECT_EQ(ParserAbout(entry, state), 0);
        EXPECT_TRUE(driver.Finish());
    }
}

}  // namespace
