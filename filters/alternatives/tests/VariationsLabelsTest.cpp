// Variations' dialog as it shows: the thumbnail captions fit between the
// rows of thumbnails and look the same after a click as before.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

const wchar_t kTitle[] = L"变化";
constexpr uint8 kGrey = 128;

// Where LUMORA_PICTURES names a folder, pictures of the dialog go there.
std::string PicturePath(const char* name)
{
    const char* folder = std::getenv("LUMORA_PICTURES");
    return folder && *folder ? std::string(folder) + "\\" + name : std::string();
}

// The dialog's client area as 0xRRGGBB words, row by row.
struct ClientPicture {
    int width = 0, height = 0;
    std::vector<uint32> pixels;
    uint32 at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

ClientPicture TakePicture(HWND dialog)
{
    ClientPicture picture;
    RECT r;
    GetClientRect(dialog, &r);
    picture.width = r.right;
    picture.height = r.bottom;
    HDC source = GetDC(dialog);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, picture.width, picture.height, source, 0, 0, SRCCOPY);
        GdiFlush();
        const uint32* p = (const uint32*)bits;
        picture.pixels.assign(p, p + (size_t)picture.width * picture.height);
        for (uint32& v : picture.pixels)
            v &= 0xFFFFFF;
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(dialog, source);
    return picture;
}

// The thumbnails that show the image unchanged (the reference and the
// picks, on an image of one colour): maximal rectangles of that colour, in
// reading order.
std::vector<RECT> UnchangedThumbnails(const ClientPicture& picture, uint32 colour)
{
    std::vector<RECT> found;
    auto inside = [&](int x, int y) {
        for (const RECT& r : found)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                return true;
        return false;
    };
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            if (picture.at(x, y) != colour || inside(x, y))
                continue;
            int right = x, bottom = y;
            while (right < picture.width && picture.at(right, y) == colour)
                ++right;
            while (bottom < picture.height && picture.at(x, bottom) == colour)
                ++bottom;
            if (right - x >= 16 && bottom - y >= 16)
                found.push_back(RECT{x, y, right, bottom});
        }
    return found;
}

// The picture under a thumbnail: its caption, rows 0 to rows - 1 below it,
// a few pixels wider than the thumbnail on each side.
std::vector<uint32> Below(const ClientPicture& picture, const RECT& cell, int rows)
{
    std::vector<uint32> band;
    for (int y = cell.bottom; y < cell.bottom + rows; ++y)
        for (int x = cell.left - 4; x < cell.right + 4; ++x)
            band.push_back(x >= 0 && x < picture.width && y < picture.height ? picture.at(x, y) : 0);
    return band;
}

TEST(VariationsLabels, CaptionsFitAndStayAsTheyWereAfterAClick)
{
    ModuleHarness harness{"alternatives.dll"};
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    HostImage image = HostImage::make(400, 300, plugInModeRGBColor, 3);
    std::fill(image.pixels.begin(), image.pixels.end(), kGrey);
    RunWithDialogScript(harness, image, kTitle, [](DialogDriver& d, HWND dialog) {
        d.Settle(dialog);
        const std::string before = PicturePath("variations_before.png");
        if (!before.empty()) {
            EXPECT_TRUE(d.SavePicture(dialog, before));
        }
        const ClientPicture first = TakePicture(dialog);
        // The reference thumbnail: the first unchanged grey pixel from the top left.
        POINT reference = {-1, -1};
        const uint32 grey = kGrey << 16 | kGrey << 8 | kGrey;
        for (int y = 0; y < first.height && reference.x < 0; ++y)
            for (int x = 0; x < first.width; ++x)
                if (first.at(x, y) == grey) {
                    reference = {x + 4, y + 4};
                    break;
                }
        ASSERT_GE(reference.x, 0) << "no thumbnail found";

        // Unchanged: the reference and the pick at the top, the pick in the
        // middle of the ring and of the lighter-darker column, each pick
        // captioned the same. The top one has room below it, the others
        // have the next row of thumbnails below: their captions must show
        // as the top one's does, with a clear line under the text.
        const std::vector<RECT> cells = UnchangedThumbnails(first, grey);
        ASSERT_EQ(cells.size(), 4u);
        const RECT& topPick = cells[1];
        // Its rows: to the first clear line after the top caption's text.
        int rows = 0;
        bool ink = false;
        const uint32 panel = first.at(topPick.left - 3, topPick.bottom + 1);
        for (int y = topPick.bottom + 2; y < topPick.bottom + 30 && y < first.height && !rows; ++y) {
            bool clear = true;
            for (int x = topPick.left; x < topPick.right; ++x)
                clear = clear && first.at(x, y) == panel;
            if (clear && ink)
                rows = y - topPick.bottom + 1;
            ink = ink || !clear;
        }
        ASSERT_GT(rows, 4) << "the top caption shows no text";
        const std::vector<uint32> caption = Below(first, topPick, rows);
        for (size_t i = 2; i < cells.size(); ++i) {
            ASSERT_EQ(cells[i].right - cells[i].left, topPick.right - topPick.left);
            EXPECT_TRUE(Below(first, cells[i], rows) == caption)
                << "the caption under the thumbnail at " << cells[i].left << ", " << cells[i].top
                << " is not drawn whole";
        }
        PostMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(reference.x, reference.y));
        PostMessageW(dialog, WM_LBUTTONUP, 0, MAKELPARAM(reference.x, reference.y));
        d.Settle(dialog);
        // The same pick again: every caption is drawn again over itself.
        EXPECT_TRUE(TakePicture(dialog).pixels == first.pixels) << "the dialog looks different after the click";
        const std::string after = PicturePath("variations_after.png");
        if (!after.empty()) {
            EXPECT_TRUE(d.SavePicture(dialog, after));
        }
        d.Click(dialog, IDCANCEL);
    });
}

}  // namespace
