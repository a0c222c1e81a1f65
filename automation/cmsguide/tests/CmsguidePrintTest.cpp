// cmsguide's printed instructions through the print capture: the words
// come back in order, page by page where the layout breaks them.

#include <windows.h>

#include <gtest/gtest.h>

#include "automation/cmsguide/PrintLayout.h"
#include "host/Paths.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/print/PrintCapture.h"

namespace {

const wchar_t kCaption[] = L"Corvane 色彩管理向导";

HWND Press(DialogDriver& d, HWND page, int button, int radio = 0, bool another = true)
{
    if (radio)
        d.Click(page, radio);
    return PressAndFollow(d, page, button, another ? kCaption : L"");
}

// Instructions long enough for several pages (and within the 4096
// characters the wizard prints): numbered lines of Chinese and
// Latin words, every seventh one too long for a printed line, and an empty
// line now and then.
std::wstring LongInstructions()
{
    std::wstring text;
    for (int i = 1; i <= 100; ++i) {
        text += L"第" + std::to_wstring(i) + L"行 step" + std::to_wstring(i) + L" 颜色 设置";
        if (i % 7 == 0)
            text += L" then several more words run past the sixty characters of a line 校准";
        text += i % 11 == 0 ? L"\r\n\r\n" : L"\r\n";
    }
    return text;
}

TEST(CmsguidePrint, TheInstructionsComeBackWordByWordOnThePagesTheLayoutGives)
{
    PrintCapture capture;
    ASSERT_TRUE(capture.Ready()) << capture.Error();
    AutomationModuleUnderTest module("cmsguide");
    ASSERT_TRUE(module.loaded) << module.error;

    // The printer's page and the text height of the face the wizard prints
    // in (the system's Chinese serif face, 10 points).
    HDC printer = CreateDCA(nullptr, capture.Queue().c_str(), nullptr, nullptr);
    ASSERT_TRUE(printer);
    HFONT font = CreateFontW(-MulDiv(10, GetDeviceCaps(printer, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             GB2312_CHARSET, 0, 0, 0, FF_ROMAN | VARIABLE_PITCH, L"宋体");
    HGDIOBJ previous = SelectObject(printer, font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(printer, &metrics);
    SelectObject(printer, previous);
    DeleteObject(font);
    const int32_t perPage = LinesPerPage(GetDeviceCaps(printer, PHYSICALHEIGHT),
                                         GetDeviceCaps(printer, PHYSICALOFFSETY), metrics.tmHeight);
    DeleteDC(printer);

    const std::wstring text = LongInstructions();
    std::string ansi, error;
    ASSERT_TRUE(AnsiPathOf(Utf8OfWide(text), ansi, error)) << error;
    ASSERT_LT(ansi.size(), 4096u);   // the wizard prints at most 4096 characters
    const std::vector<PrintedLine> lines = LayOutText(ansi.data(), ansi.size(), perPage);
    std::vector<std::vector<std::string>> expected;
    for (const PrintedLine& line : lines) {
        if ((size_t)line.page >= expected.size())
            expected.resize((size_t)line.page + 1);
        for (const std::string& word : PrintedWords(Utf8OfAnsi(line.text)))
            expected[(size_t)line.page].push_back(word);
    }
    ASSERT_GE(expected.size(), 2u) << perPage << " lines a page";

    AutomationApp app;
    const AutomationReport report = RunDriven(module, app, [&](DialogDriver& d) {
        HWND page = d.WaitForDialog(kCaption);
        page = Press(d, page, 1);
        page = Press(d, page, 1, 9);
        page = Press(d, page, 1);   // 16508
        SendMessageW(GetDlgItem(page, 6), WM_SETTEXT, 0, (LPARAM)text.c_str());
        d.Click(page, 8);
        HWND print = d.WaitForDialog(L"打印");
        d.Click(print, IDOK);
        d.WaitForClose(print);
        Press(d, page, 2, 0, false);
    }, AutomationOptions());
    EXPECT_EQ(report.Result(), -128);

    PrintedJob job;
    ASSERT_TRUE(capture.WaitForJob(1, job)) << capture.Error();
    ASSERT_EQ(job.pages.size(), expected.size());
    for (size_t p = 0; p < expected.size(); ++p)
        EXPECT_EQ(PrintedWords(job.pages[p]), expected[p]) << "page " << p + 1;
}

}  // namespace
