// The dialog window helpers on windows of the test's own: centring, the
// wait's start near the tick counter's wrap, memory, fonts, list calls, and
// message boxes whose strings the program lacks.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "host/tests/DialogDriver.h"
#include "kits/window/WindowHelpers.h"

namespace {

// Checks the window helpers against real windows, memory, fonts and message boxes, each test
// building what it needs and destroying the windows it made. Popup makes the bare windows:
// WS_POPUP alone has no frame, so the size asked for is the whole window and the client area
// begins at its corner. The message-box test works differently, since the call under test blocks
// until its box is closed; a script set up beforehand closes it.
HWND Popup(int x, int y, int width, int height, HWND owner)
{
    return CreateWindowExA(0, "Static", "", WS_POPUP, x, y, width, height, owner, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
}

TEST(WindowHelpers, CenterOverParentKeepsSizeAndCentres)
{
    struct Case {
        RECT parent;
        int width, height;
        // Half the spare room goes on each side: a parent from 100 to 500 and a width of 200 give
        // 100 + (400 - 200) / 2 = 200. In the last row (101 - 10) / 2 = 45.5 is expected as 45.
        POINT expected;   // top-left
    } cases[] = {
        {{100, 100, 500, 400}, 200, 100, {200, 200}},
        {{100, 100, 300, 200}, 400, 50, {0, 125}},   // wider than its parent: left of it
        {{0, 0, 101, 101}, 10, 11, {45, 45}},
    };
    // Owned, as a dialog is by the host's window, and a child window.
    for (bool owned : {true, false})
        for (const Case& c : cases) {
            HWND parent = Popup(c.parent.left, c.parent.top, c.parent.right - c.parent.left,
                                c.parent.bottom - c.parent.top, nullptr);
            // GetWindowRect reports screen coordinates for both kinds, so a child is expected at
            // the same place, although a child is positioned relative to its parent's client area.
            HWND window = owned ? Popup(3, 4, c.width, c.height, parent)
                                : CreateWindowExA(0, "Static", "", WS_CHILD, 3, 4, c.width, c.height, parent,
                                                  nullptr, GetModuleHandleA(nullptr), nullptr);
            ASSERT_TRUE(parent && window);
            CenterOverParent(window);
            RECT r;
            GetWindowRect(window, &r);
            EXPECT_EQ(r.left, c.expected.x) << (owned ? "owned" : "child");
            EXPECT_EQ(r.top, c.expected.y) << (owned ? "owned" : "child");
            EXPECT_EQ(r.right - r.left, c.width);
            EXPECT_EQ(r.bottom - r.top, c.height);
            // Destroying the parent takes its owned and child windows with it.
            DestroyWindow(parent);
        }
    HWND alone = Popup(37, 41, 50, 60, nullptr);
    CenterOverParent(alone);
    RECT r;
    GetWindowRect(alone, &r);
    EXPECT_EQ(r.left, 37);
    EXPECT_EQ(r.top, 41);
    DestroyWindow(alone);
}

TEST(WindowHelpers, AWaitNearTheWrapCountsFromZero)
{
    EXPECT_EQ(WaitStartTick(4294967000u, 200), 0u);   // within 1600 ms of the wrap
    // The limit itself still counts as clear of the wrap: WaitStartTick compares with >, and
    // 4294967295 - 8 * 200 is not greater than itself.
    EXPECT_EQ(WaitStartTick(4294967295u - 1600, 200), 4294967295u - 1600);
    EXPECT_EQ(WaitStartTick(1000, 200), 1000u);
    // So a wait begun there has already reached its end.
    EXPECT_GE(4294967000u, WaitStartTick(4294967000u, 200) + 200);
}

TEST(WindowHelpers, MemoryFontsAndLists)
{
    void* block = AllocMemory(78480);
    ASSERT_NE(block, nullptr);
    memset(block, 7, 78480);
    FreeMemory(block);

    DialogFonts fonts = {};
    CreateDialogFonts(&fonts);
    ASSERT_TRUE(fonts.slider && fonts.bold);
    LOGFONTA slider = {}, bold = {};
    GetObjectA(fonts.slider, sizeof slider, &slider);
    GetObjectA(fonts.bold, sizeof bold, &bold);
    EXPECT_EQ(slider.lfHeight, 13);
    // The high four bits hold the family, the low ones the pitch.
    EXPECT_EQ(slider.lfPitchAndFamily & 0xF0, FF_SWISS);
    EXPECT_EQ(bold.lfWeight, FW_BOLD);
    DeleteDialogFonts(&fonts);
    EXPECT_EQ(fonts.slider, nullptr);
    EXPECT_EQ(fonts.bold, nullptr);

    HWND dialog = Popup(0, 0, 300, 200, nullptr);
    CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 100, dialog, (HMENU)1005,
                    GetModuleHandleA(nullptr), nullptr);
    CreateWindowExA(0, "Button", "x", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 50, 20, dialog, (HMENU)1019,
                    GetModuleHandleA(nullptr), nullptr);
    for (const char* text : {"None", "Alpha 1", "Alpha 12"})
        SendDlgItemMessageA(dialog, 1005, CB_ADDSTRING, 0, (LPARAM)text);
    EXPECT_EQ(GetListSelection(dialog, 1005), -1);
    SelectListEntry(dialog, 1005, 2);
    EXPECT_EQ(GetListSelection(dialog, 1005), 2);
    char text[16] = "junk";
    GetListText(dialog, 1005, 1, text, sizeof text);
    EXPECT_STREQ(text, "Alpha 1");
    GetListText(dialog, 1005, 9, text, sizeof text);   // no such entry: emptied
    EXPECT_STREQ(text, "");
    // "Alpha 12" needs 9 bytes with its terminator, so 4 are too few; the old "abc" shows that the
    // buffer is really emptied.
    char small[4] = "abc";
    GetListText(dialog, 1005, 2, small, sizeof small);  // does not fit: emptied
    EXPECT_STREQ(small, "");
    EXPECT_EQ(FindListText(dialog, 1005, "Alpha 12"), 2);
    EXPECT_EQ(FindListText(dialog, 1005, "Alpha"), -1);   // whole entries only
    SetItemCheck(dialog, 1019, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1019), (UINT)BST_CHECKED);
    DisableItem(dialog, 1019);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1019)));
    EnableItem(dialog, 1019);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1019)));
    DestroyWindow(dialog);
}

// The program carries no string table: title and text load empty.
TEST(WindowHelpers, MessageBoxesOfMissingStringsAreEmpty)
{
    const int icons[] = {MB_ICONERROR, MB_ICONWARNING};
    for (int icon : icons) {
        DialogDriver driver;
        MessageBoxCapture box;
        // The script must be in place first, as the call below does not return until the box is
        // closed. box is filled through the reference and read after Finish.
        driver.Script([&](DialogDriver& d) {
            box = d.WaitForMessageBox();
            d.DismissMessageBox(box);
        });
        const int answer = icon == MB_ICONERROR ? ShowErrorByIds(26, 27) : ShowWarningByIds(21, 22);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(answer, IDOK);
        EXPECT_EQ(box.title, L"");
        EXPECT_EQ(box.text, L"");
    }
}

}  // namespace
