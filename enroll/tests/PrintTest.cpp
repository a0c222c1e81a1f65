// The printed form through Wine's print path into the print capture: the
// dialog driver answers the print set-up, ghostscript reads the pages back.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <commctrl.h>
#include <prsht.h>

#include "enroll/RegFields.h"
#include "enroll/RegPrint.h"
#include "enroll/tests/EnrollKit.h"
#include "enroll/tests/FormFixture.h"
#include "host/tests/DialogDriver.h"
#include "enroll/tests/WizardDriver.h"
#include "host/tests/print/PrintCapture.h"

namespace {

// Label and value of every included row of the seeded registrant, in table
// order, with the blanks txtwrite puts between words taken out.
const std::vector<std::string> kPrintedRows = {
    "表格号U6", "客户标识号", "序列号LUM500-1234-5678", "产品代码LUMRA", "产品版本5.0", "产品语言CHS",
    "操作系统NT", "头衔／称呼先生", "名建国", "中名的首字", "姓欧阳", "公司光明图像公司", "部门设计部",
    "地址（第一行）长安街1号", "地址（第二行）", "城市北京", "省／市／自治区北京市", "邮政编码100000", "国家中国",
    "电话号码010-12345678", "传真号码", "电子邮件地址jg@example.com", "无邮件Y", "业务许可C", "联系方法C",
    "工作职责C", "a.Folium", "b.Motionfx", "c.Solidform", "d.Bookwright", "e.DelineaE", "f.Leafset",
    "g.Webloom/Sitebloom", "h.Slideway", "i.LumoraI", "j.Cutreel", "k.Type", "z.OtherproductsZ", "图形设计Y",
    "Corvane杂志Y", "主营业务10", "杂志简介王秀英", "管理部门提供标识号", "注册版本。W322.03.01",
    "全名建国欧阳", "营销地区ROW",
};

extern "C" int WINAPI NormalizeString(int form, const wchar_t* source, int sourceLength, wchar_t* out,
                                      int outLength);

// The page's words without the blanks between them, in composed form:
// ghostscript reads some ideographs back as their compatibility forms.
std::string Joined(const std::string& page) {
    std::string joined;
    for (const std::string& word : PrintedWords(page))
        joined += word;
    std::wstring wide = Widen(joined);
    std::wstring composed(wide.size() * 3 + 16, L'\0');
    int n = NormalizeString(1 /* NormalizationC */, wide.c_str(), static_cast<int>(wide.size()), &composed[0],
                            static_cast<int>(composed.size()));
    composed.resize(n > 0 ? n : 0);
    return Utf8(composed);
}

// The rows found in order in text from row first; the index after the last found.
size_t RowsInOrder(const std::string& text, size_t first, size_t* at) {
    size_t row = first;
    for (; row < kPrintedRows.size(); ++row) {
        size_t found = text.find(kPrintedRows[row], *at);
        if (found == std::string::npos)
            break;
        *at = found + kPrintedRows[row].size();
    }
    return row;
}

int PrintWithDriver(int method, int region) {
    DialogDriver driver;
    driver.Script([](DialogDriver& d) {
        HWND setup = d.WaitForDialog();
        d.Click(setup, IDOK);
    });
    int result = RegPrintForm(GetModuleHandleW(nullptr), nullptr, method, region);
    driver.Finish();
    return result;
}

class Print : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(capture.Ready()) << capture.Error();
        ResetCorvaneKeys();
        SeedRegistrant();
    }
    void TearDown() override { ResetCorvaneKeys(); }
    // The number the next job the capture gets will have.
    int NextJob() const {
        int next = 1;
        while (capture.HasJob(next))
            ++next;
        return next;
    }
    PrintCapture capture;
    int jobs = 0;
};

// A background nine inches tall (a black band at its top): room for a few rows only.
std::string TallBackground() {
    MetafileBuilder tall;
    tall.BlackBrush();
    tall.Rectangle(0, 0, 1440, 720);
    return tall.File(0, 0, 10800, 12960, 1440);
}

TEST_F(Print, EveryIncludedRowBelowTheBackground) {
    ASSERT_EQ(PrintWithDriver(kRegPrintFax, 1), 1);
    PrintedJob job;
    ASSERT_TRUE(capture.WaitForJob(++jobs, job)) << capture.Error();
    ASSERT_EQ(job.pages.size(), 1u);
    std::string text = Joined(job.pages[0]);
    size_t heading = text.find("EUROPE");   // faxeur.wmf
    ASSERT_NE(heading, std::string::npos) << text;
    size_t at = heading;
    EXPECT_EQ(RowsInOrder(text, 0, &at), kPrintedRows.size()) << text;

    // A background nine inches tall leaves room for a few rows only.
    std::string bytes = TallBackground();
    FormFile mail("mailusa.wmf", &bytes);
    ASSERT_EQ(PrintWithDriver(kRegPrintMail, 0), 1);
    ASSERT_TRUE(capture.WaitForJob(++jobs, job)) << capture.Error();
    ASSERT_EQ(job.pages.size(), 2u);
    std::string first = Joined(job.pages[0]), second = Joined(job.pages[1]);
    at = 0;
    size_t onFirst = RowsInOrder(first, 0, &at);
    EXPECT_GT(onFirst, 0u);
    EXPECT_LT(onFirst, kPrintedRows.size() - 10) << first;
    // The rows go on at the top of the second page (a row cut at the break may be on either).
    at = 0;
    size_t resume = second.find(kPrintedRows[onFirst]) == std::string::npos ? onFirst + 1 : onFirst;
    EXPECT_EQ(RowsInOrder(second, resume, &at), kPrintedRows.size()) << second;
}

// What the capture's printer gives the form: points per average character
// width of the print font, and the printable area's corner on the page.
struct PrinterGeometry {
    double averageWidth = 0, left = 0, top = 0;   // points
};

PrinterGeometry GeometryOf(const PrintCapture& capture) {
    PrinterGeometry geometry;
    HDC dc = CreateDCA(nullptr, capture.Queue().c_str(), nullptr, nullptr);
    if (!dc)
        return geometry;
    HFONT font = RegPrintFont(dc, GetModuleHandleW(nullptr));
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    const double dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    geometry.averageWidth = metrics.tmAveCharWidth * 72.0 / dpiX;
    geometry.left = GetDeviceCaps(dc, PHYSICALOFFSETX) * 72.0 / dpiX;
    geometry.top = GetDeviceCaps(dc, PHYSICALOFFSETY) * 72.0 / dpiY;
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
    return geometry;
}

// A background whose box does not start at 0, 0 (one inch by half an inch
// in twips), with a black rectangle a quarter inch from the box's left and
// an eighth from its top, a quarter by an eighth of an inch.
TEST_F(Print, TheBackgroundWhereItsBoxMapsAndValuesInTheirColumn) {
    PrinterGeometry printer = GeometryOf(capture);
    ASSERT_GT(printer.averageWidth, 0);
    MetafileBuilder form;
    form.BlackBrush();
    form.Rectangle(460, 380, 820, 560);
    std::string bytes = form.File(100, 200, 1540, 920, 1440);
    FormFile fax("faxusa.wmf", &bytes);
    const int next = NextJob();
    ASSERT_EQ(PrintWithDriver(kRegPrintFax, 0), 1);
    PrintedJob job;
    ASSERT_TRUE(capture.WaitForJob(next, job)) << capture.Error();
    ASSERT_EQ(job.pictures.size(), 1u);
    const PrintedPicture& page = job.pictures[0];
    ASSERT_GT(page.width, 100);
    // Ghostscript's rendering at 72 dots per inch: one dot a point.
    const int left = static_cast<int>(printer.left + 0.5) + 18, top = static_cast<int>(printer.top + 0.5) + 9;
    const int right = left + 18, bottom = top + 9;
    struct Probe {
        int x, y;
        bool black;
    } probes[] = {
        {left + 2, top + 2, true}, {right - 2, bottom - 2, true}, {(left + right) / 2, (top + bottom) / 2, true},
        {left - 3, top + 4, false}, {right + 3, top + 4, false}, {left + 9, top - 3, false},
        {left + 9, bottom + 3, false},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(page.At(p.x, p.y) < 128, p.black) << p.x << ", " << p.y << " grey " << int(page.At(p.x, p.y));

    // Every row below the background: labels at the printable area's left,
    // values 24 average widths right of them.
    ASSERT_EQ(job.spans.size(), 1u);
    std::map<int, std::vector<PrintedSpan>> lines;
    for (const PrintedSpan& span : job.spans[0])
        lines[span.baseline].push_back(span);
    const double column = printer.left + 24 * printer.averageWidth;
    int values = 0;
    for (auto& line : lines) {
        std::vector<PrintedSpan>& spans = line.second;
        std::sort(spans.begin(), spans.end(), [](const PrintedSpan& a, const PrintedSpan& b) { return a.left < b.left; });
        EXPECT_GT(line.first, bottom) << spans[0].text;
        EXPECT_NEAR(spans[0].left, printer.left, 1.0) << spans[0].text;
        for (size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].left < column - 2)
                continue;
            EXPECT_NEAR(spans[i].left, column, 1.0) << spans[0].text << " " << spans[i].text;
            EXPECT_LE(spans[i - 1].right, spans[i].left) << spans[0].text;
            ++values;
            break;
        }
    }
    EXPECT_EQ(lines.size(), kPrintedRows.size());
    EXPECT_EQ(values, 32);   // the seeded registrant's rows that carry a value
}

TEST_F(Print, ACancelledChoiceOfPrinterPrintsNothing) {
    const int next = NextJob();
    DialogDriver driver;
    driver.Script([](DialogDriver& d) {
        HWND setup = d.WaitForDialog();
        d.Click(setup, IDCANCEL);
    });
    EXPECT_EQ(RegPrintForm(GetModuleHandleW(nullptr), nullptr, kRegPrintFax, 0), 0);
    driver.Finish();
    EXPECT_FALSE(capture.HasJob(next));
}

struct DialogSearch {
    HWND sheet, found;
};

BOOL CALLBACK FindOtherDialog(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    wchar_t name[16];
    if (window != search->sheet && IsWindowVisible(window) && GetClassNameW(window, name, 16) &&
        wcscmp(name, L"#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND OtherDialog(HWND sheet) {
    DialogSearch search = {sheet, nullptr};
    EnumThreadWindows(GetWindowThreadProcessId(sheet, nullptr), FindOtherDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Prints from the method page, the print set-up answered with OK.
void PrintFromTheMethodPage(DialogDriver& d, HWND sheet) {
    // The click returns at once: the page's thread is in the print set-up then.
    d.WithoutSettling([&] { d.Click(Page(sheet), 1049); });
    // The system's print set-up: the thread's other visible dialog.
    HWND setup = nullptr;
    d.WaitUntil([&] {
        setup = OtherDialog(sheet);
        HWND ok = setup ? GetDlgItem(setup, IDOK) : nullptr;
        return ok && IsWindowVisible(ok) && IsWindowEnabled(ok);
    }, "the print set-up");
    d.Click(setup, IDOK);
    d.WaitForClose(setup);
    d.Settle(sheet);
}

const wchar_t kAbortDialog[] = L"Corvane 注册-打印";
HHOOK g_hook = nullptr;
int g_cancelsPressed = 0;

// The press waits in the queue until printing next lets messages through.
void PressCancel(HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ++g_cancelsPressed;
}

// Cancel as soon as the abort dialog is made: taken while the job starts.
LRESULT CALLBACK CancelPrintingAtOnce(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && !g_cancelsPressed) {
        const CBT_CREATEWNDW* created = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
        if (created->lpcs->lpszName && !IS_INTRESOURCE(created->lpcs->lpszName) &&
            std::wstring(created->lpcs->lpszName) == kAbortDialog)
            PressCancel(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Cancel once the abort procedure first tells the wizard it is idle (as the
// job starts): taken when the procedure runs again, at the first page end.
LRESULT CALLBACK CancelAtTheNextPageEnd(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* call = reinterpret_cast<CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_ENTERIDLE && call->wParam == MSGF_DIALOGBOX && !g_cancelsPressed) {
        HWND dialog = reinterpret_cast<HWND>(call->lParam);
        wchar_t title[64];
        if (GetWindowTextW(dialog, title, 64) && std::wstring(title) == kAbortDialog)
            PressCancel(dialog);
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

TEST_F(Print, ACancelWhilePrintingKeepsTheMethodPageAndPrintsNothing) {
    SetUserValue(kUserKey, L"MARKET", L"2");
    // The rows take a second page: the first page end is a page break.
    std::string bytes = TallBackground();
    FormFile fax("faxrow.wmf", &bytes);
    struct Case {
        const char* what;
        int hookKind;
        HOOKPROC hook;
    } cases[] = {
        {"a cancel as the job starts", WH_CBT, CancelPrintingAtOnce},
        {"a cancel at the first page end", WH_CALLWNDPROC, CancelAtTheNextPageEnd},
    };
    for (const Case& c : cases) {
        const int next = NextJob();
        g_cancelsPressed = 0;
        g_hook = SetWindowsHookExW(c.hookKind, c.hook, nullptr, GetCurrentThreadId());
        ASSERT_TRUE(g_hook) << c.what;
        RunWizard([&](DialogDriver& d, HWND sheet) {
            ToMethodPage(d, sheet);
            PrintFromTheMethodPage(d, sheet);
            Expect(d, PageIndex(sheet) == 6, std::string("the method page after ") + c.what);
            Expect(d, d.NoMessageBox(sheet), std::string("no message for ") + c.what);
            CancelWizard(d, sheet);
        });
        UnhookWindowsHookEx(g_hook);
        EXPECT_EQ(g_cancelsPressed, 1) << c.what;
        // The cancelled document never became a job: the next print is job next.
        ASSERT_EQ(PrintWithDriver(kRegPrintFax, 1), 1) << c.what;
        PrintedJob job;
        ASSERT_TRUE(capture.WaitForJob(next, job)) << capture.Error();
        ASSERT_FALSE(job.pages.empty()) << c.what;
        EXPECT_NE(job.pages[0].find("EUROPE"), std::string::npos) << c.what << ": " << job.pages[0];
    }
}

}  // namespace
