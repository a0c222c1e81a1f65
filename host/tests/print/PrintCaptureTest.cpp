// The print capture under Wine: a GDI document printed to the default
// printer reaches the capture's queue, and ghostscript's reading gives its
// Chinese and Latin words back page by page.

#include <windows.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include "host/tests/print/PrintCapture.h"

namespace {

// Prints pages (each a list of lines, UTF-16) on dc in the serif face.
void PrintPages(HDC dc, const std::vector<std::vector<std::wstring>>& pages)
{
    HFONT font = CreateFontW(-MulDiv(12, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             GB2312_CHARSET, 0, 0, 0, 0, L"宋体");
    ASSERT_TRUE(font);
    DOCINFOW info = {sizeof info, L"capture", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &info), 0);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    for (const auto& page : pages) {
        ASSERT_GT(StartPage(dc), 0);
        int y = GetDeviceCaps(dc, LOGPIXELSY);
        for (const std::wstring& line : page) {
            TextOutW(dc, GetDeviceCaps(dc, LOGPIXELSX), y, line.c_str(), (int)line.size());
            y += metrics.tmHeight;
        }
        ASSERT_GT(EndPage(dc), 0);
    }
    SelectObject(dc, old);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteObject(font);
}

TEST(PrintCapture, TheDefaultPrinterIsTheCaptureAndItsJobsReadBackPageByPage)
{
    PrintCapture capture;
    ASSERT_TRUE(capture.Ready()) << capture.Error();

    PRINTDLGW choice = {};
    choice.lStructSize = sizeof choice;
    choice.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
    ASSERT_TRUE(PrintDlgW(&choice)) << CommDlgExtendedError();
    ASSERT_TRUE(choice.hDC);
    ASSERT_TRUE(choice.hDevNames);
    const DEVNAMES* names = (const DEVNAMES*)GlobalLock(choice.hDevNames);
    char device[256];
    WideCharToMultiByte(CP_UTF8, 0, (const wchar_t*)names + names->wDeviceOffset, -1, device, sizeof device,
                        nullptr, nullptr);
    GlobalUnlock(choice.hDevNames);
    EXPECT_EQ(std::string(device), capture.Queue());

    EXPECT_FALSE(capture.HasJob(1));
    PrintPages(choice.hDC, {{L"打印 capture 第一页", L"second line 中文"}, {L"第二页 last"}});
    DeleteDC(choice.hDC);
    GlobalFree(choice.hDevMode);
    GlobalFree(choice.hDevNames);

    PrintedJob job;
    ASSERT_TRUE(capture.WaitForJob(1, job)) << capture.Error();
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(PrintedWords(job.pages[0]), std::vector<std::string>({"打印", "capture", "第一页", "second", "line", "中文"}));
    EXPECT_EQ(PrintedWords(job.pages[1]), std::vector<std::string>({"第二页", "last"}));

    // A second document on the queue by name is the next job.
    HDC dc = CreateDCA(nullptr, capture.Queue().c_str(), nullptr, nullptr);
    ASSERT_TRUE(dc);
    PrintPages(dc, {{L"again"}});
    DeleteDC(dc);
    ASSERT_TRUE(capture.WaitForJob(2, job)) << capture.Error();
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(PrintedWords(job.pages[0]), std::vector<std::string>({"again"}));
}

}  // namespace
