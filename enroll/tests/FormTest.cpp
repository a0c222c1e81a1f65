// The form's background played into a bitmap, and its damaged files
// refused with their messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "enroll/RegPrint.h"
#include "enroll/tests/EnrollKit.h"
#include "enroll/tests/FormFixture.h"

namespace {

// A white 24-bit bitmap in a memory DC; its pixels readable.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    int width, height;
    HBITMAP bitmap;
    HGDIOBJ old;
    Canvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info = {};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bitmap);
        RECT all = {0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    bool Black(int x, int y) const {
        GdiFlush();
        const BYTE* row = static_cast<const BYTE*>(bits) + y * ((width * 3 + 3) & ~3);
        return row[x * 3] == 0 && row[x * 3 + 1] == 0 && row[x * 3 + 2] == 0;
    }
};

// A box two inches by one, not at the origin, with a black rectangle half
// an inch in from its left and a quarter inch down.
std::string OffsetBox() {
    MetafileBuilder meta;
    meta.BlackBrush();
    meta.Rectangle(1440 + 720, 1440 + 360, 1440 + 1440, 1440 + 720);
    return meta.File(1440, 1440, 1440 + 2880, 1440 + 1440, 1440);
}

TEST(Form, TheBackgroundPlaysAtTheMappedPlace) {
    std::string bytes = OffsetBox();
    FormFile europe("faxeur.wmf", &bytes);   // fax from Europe reads this one
    FormFile other("faxusa.wmf", nullptr);
    Canvas canvas(400, 300);
    int dpi = GetDeviceCaps(canvas.dc, LOGPIXELSX);
    int height = 0;
    ASSERT_EQ(RegPlayFormMetafile(GetModuleHandleW(nullptr), nullptr, canvas.dc, kRegPrintFax, 1, &height), 1);
    EXPECT_EQ(height, dpi);   // one inch
    // The rectangle spans half an inch to one inch across, a quarter to a half down.
    EXPECT_TRUE(canvas.Black(dpi * 3 / 4, dpi * 3 / 8));
    EXPECT_FALSE(canvas.Black(dpi / 4, dpi * 3 / 8));
    EXPECT_FALSE(canvas.Black(dpi * 3 / 4, dpi * 3 / 4));
    EXPECT_FALSE(canvas.Black(dpi + dpi / 4, dpi * 3 / 8));
    EXPECT_EQ(GetMapMode(canvas.dc), MM_TEXT);
}

TEST(Form, ALargeBackgroundPlaysWhole) {
    // 12000 line records (over 64 KB) before the rectangle.
    MetafileBuilder meta;
    for (int i = 0; i < 12000; ++i)
        meta.LineTo(short(i % 100), 0);
    meta.BlackBrush();
    meta.Rectangle(720, 360, 1440, 720);
    std::string bytes = meta.File(0, 0, 2880, 1440, 1440);
    ASSERT_GT(bytes.size(), 65536u);
    FormFile mail("mailusa.wmf", &bytes);
    Canvas canvas(400, 300);
    int dpi = GetDeviceCaps(canvas.dc, LOGPIXELSX), height = 0;
    ASSERT_EQ(RegPlayFormMetafile(GetModuleHandleW(nullptr), nullptr, canvas.dc, kRegPrintMail, 0, &height), 1);
    EXPECT_TRUE(canvas.Black(dpi * 3 / 4, dpi * 3 / 8));
}

TEST(Form, DamagedBackgroundsAreRefusedWithTheirMessage) {
    std::string good = OffsetBox();
    std::string wrongKey = good;
    wrongKey[0] = 'X';
    std::string pastTheEnd = good.substr(0, good.size() - 6);   // the header's size says more
    struct Case {
        const char* what;
        const std::string* bytes;
        int message;
    };
    std::string three = good.substr(0, 3), twenty = good.substr(0, 20), thirty = good.substr(0, 30);
    const Case cases[] = {
        {"missing", nullptr, 227},       {"3 bytes", &three, 228},   {"another key", &wrongKey, 229},
        {"20 bytes", &twenty, 230},      {"30 bytes", &thirty, 231}, {"size past the end", &pastTheEnd, 234},
    };
    for (const Case& c : cases) {
        FormFile file("mailrow.wmf", c.bytes);
        std::wstring shown;
        std::thread answer([&] {
            // The message box is the only window of the test's thread; it is answered.
            for (;;) {
                HWND box = FindWindowW(L"#32770", nullptr);
                if (box && IsWindowVisible(box)) {
                    wchar_t text[512];
                    GetDlgItemTextW(box, 0xFFFF, text, 512);
                    shown = text;
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                SwitchToThread();
            }
        });
        Canvas canvas(100, 100);
        int height = -1;
        EXPECT_EQ(RegPlayFormMetafile(GetModuleHandleW(nullptr), nullptr, canvas.dc, kRegPrintMail, 2, &height), 0)
            << c.what;
        answer.join();
        EXPECT_EQ(shown, StringOf(c.message)) << c.what;
        EXPECT_EQ(height, 0) << c.what;
    }
}

}  // namespace
