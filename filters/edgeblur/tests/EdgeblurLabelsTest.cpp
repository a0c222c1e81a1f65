// Smart blur's dialog as it shows: the zoom buttons and the zoom label carry
// their text, visibly drawn, and a picture of the dialog can be saved for a
// person to look at.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

const wchar_t kTitle[] = L"Flou optimisé";

// Where LUMORA_PICTURES names a folder, the dialog's picture goes there.
std::string PicturePath(const char* name)
{
    const char* folder = std::getenv("LUMORA_PICTURES");
    return folder && *folder ? std::string(folder) + "\\" + name : std::string();
}

// Pixels inside the control (its frame and focus rectangle left out) that
// stand out from the button face: the drawn text. The window must be painted.
int32 InkPixels(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    constexpr int kInset = 5;
    if (width <= 2 * kInset || height <= 2 * kInset)
        return 0;
    HDC source = GetWindowDC(control);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    int32 ink = 0;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        GdiFlush();
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        const uint8* p = (const uint8*)bits;
        for (int y = kInset; y < height - kInset; ++y)
            for (int x = kInset; x < width - kInset; ++x) {
                const uint8* px = p + ((size_t)y * width + x) * 4;   // B G R x
                const int difference = abs(px[2] - GetRValue(face)) + abs(px[1] - GetGValue(face)) +
                                       abs(px[0] - GetBValue(face));
                ink += difference > 192 ? 1 : 0;
            }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(control, source);
    return ink;
}

TEST(EdgeblurLabels, ZoomButtonsAndLabelShowTheirText)
{
    ModuleHarness harness{"edgeblur.dll"};
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    HostImage image = MakeRgb(120, 90, 3);
    RunWithDialogScript(harness, image, kTitle, [](DialogDriver& d, HWND dialog) {
        d.Settle(dialog);
        const struct {
            int id;
            const wchar_t* text;
        } controls[] = {{1000, L"+"}, {1001, L"-"}, {1010, L"100%"}};
        for (const auto& c : controls) {
            SCOPED_TRACE(c.id);
            HWND control = GetDlgItem(dialog, c.id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(d.ControlText(dialog, c.id), c.text);
            EXPECT_TRUE(IsWindowVisible(control));
            EXPECT_GT(InkPixels(control), 0) << "the text is not drawn";
        }
        // The bold minus is no smaller than the dialog's own text.
        HFONT minusFont = (HFONT)SendMessageW(GetDlgItem(dialog, 1001), WM_GETFONT, 0, 0);
        HFONT dialogFont = (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0);
        LOGFONTW minus{}, own{};
        ASSERT_TRUE(minusFont && dialogFont);
        GetObjectW(minusFont, sizeof minus, &minus);
        GetObjectW(dialogFont, sizeof own, &own);
        EXPECT_GE(abs(minus.lfHeight), abs(own.lfHeight));
        const std::string picture = PicturePath("edgeblur_dialog.png");
        if (!picture.empty()) {
            EXPECT_TRUE(d.SavePicture(dialog, picture));
        }
        d.Click(dialog, IDCANCEL);
    });
}

}  // namespace
