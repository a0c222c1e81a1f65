// indexedexport's dialogs through the dialog driver, run by the host's
// export driver: the count's range with transparency, Alt turning Cancel
// into Reset, the Open dialog's extension check, Cancel's results, and
// pictures of the three dialogs.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/SupportLibrary.h"
#include "host/ExportHost.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "exporters/indexedexport/tests/native/GifTestDecoder.h"

namespace {

// Works the module's real dialogs by script while the host runs an export, then checks the
// controls, the report and, in one test, the GIF written. A test hands its script to the driver
// before starting the export, because that call returns only after the dialogs have closed, and
// asks Finish afterwards whether the script got through. The fixture supplies the loaded module
// and its state. The image decides which dialog comes up: Gradient brings the RGB options,
// IndexedWithAlpha the indexed ones.
const wchar_t kCaption[] = L"GIF89a 输出选项";
// Also the title of the message box that refuses a file's extension.
const wchar_t kFileDialogTitle[] = L"输出 GIF89";

// GetTempPathA ends its result with a backslash, so callers append a file name directly.
std::string PictureFolder()
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder);
}

// Red rises with x, green with y, and blue switches between 0 and 200 in 16-pixel squares, which
// gives many different colours. With transparency the left quarter is fully clear: columns 0 to 15
// of 64. Both sides must exceed 1, since the ramps divide by the side less one.
HostImage Gradient(int32 width, int32 height, bool transparency)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3, transparency ? 1 : 0);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)(x * 255 / (width - 1));
            p[1] = (uint8)(y * 255 / (height - 1));
            p[2] = (uint8)(((x / 16 + y / 16) & 1) * 200);
            if (transparency)
                p[3] = (uint8)(x < width / 4 ? 0 : 255);
        }
    return image;
}

// One plane of indexes, in diagonal bands of 8-pixel squares, and an alpha channel rising from 0
// at the left to 255 at the right.
HostImage IndexedWithAlpha(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeIndexedColor, 1, 0, 1);
    // Planar: entry i has its three components at i, 256 + i and 512 + i. Entries from 32 up stay
    // black.
    image.colourTable.assign(768, 0);
    for (int32 i = 0; i < 32; ++i) {
        image.colourTable[i] = (uint8)(i * 8);
        image.colourTable[256 + i] = (uint8)(255 - i * 8);
        image.colourTable[512 + i] = (uint8)((i & 3) * 80);
    }
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            // How many indexes occur depends on the size. 256 x 160 uses all 32, while 64 x 40
            // reaches only 7 + 4 and so uses 0 to 11.
            image.at(x, y)[0] = (uint8)((x / 8 + y / 8) % 32);
            image.at(x, y)[1] = (uint8)(x * 255 / (width - 1));
        }
    return image;
}

// GoogleTest builds a new fixture for each test, so no test sees settings left by another. Within
// one test the state lasts over several exports.
class IndexedExportDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_.reset(new ModuleHarness("indexedexport.dll"));
        ASSERT_TRUE(harness_->Loaded()) << harness_->Error();
    }
    // Frees the parameters handle an export may have left in the state. This runs before the
    // members are destroyed, so the harness still exists.
    void TearDown() override
    {
        if (state_.parameters)
            DisposeHandle(state_.parameters);
    }
    // Exports with the dialog shown and no output name set. A test that needs the file fills in
    // its own options instead.
    ExportReport Run(const HostImage& image)
    {
        ExportOptions options;
        options.showDialog = true;
        return RunExportModule(harness_->Module(), 0, state_, image, options);
    }

    std::unique_ptr<ModuleHarness> harness_;
    ModuleState state_;
};

// The parameter points to the id sought and a slot for the window. Returning FALSE ends the
// enumeration at the first match.
BOOL CALLBACK FindById(HWND child, LPARAM param)
{
    std::pair<int, HWND>& wanted = *(std::pair<int, HWND>*)param;
    if (GetDlgCtrlID(child) != wanted.first)
        return TRUE;
    wanted.second = child;
    return FALSE;
}

// EnumChildWindows also visits children of children, which GetDlgItem does not. The result is null
// if no window has the id.
HWND Descendant(HWND window, int id)
{
    std::pair<int, HWND> wanted(id, nullptr);
    EnumChildWindows(window, &FindById, (LPARAM)&wanted);
    return wanted.second;
}

// A dialog with this caption holding control id, other than not.
HWND WaitForDialogWith(DialogDriver& d, int id, HWND not_)
{
    HWND found = nullptr;
    d.WaitUntil([&] {
        // Cleared on each poll, so a window seen earlier but closed since is not returned.
        found = nullptr;
        // The caption alone does not tell the options from the preview, so the walk goes through
        // all top-level windows bearing it and checks for the control. If several qualify, the
        // last one visited is taken.
        for (HWND w = FindWindowW(nullptr, kCaption); w; w = FindWindowExW(nullptr, w, nullptr, kCaption))
            if (w != not_ && IsWindowVisible(w) && GetDlgItem(w, id))
                found = w;
        return found != nullptr;
    }, "a dialog with control " + std::to_string(id));
    return found;
}

// Transparency lowers the limit in three places: the initial count, the menu and the check made on
// OK.
TEST_F(IndexedExportDialogs, WithTransparencyTheCountStopsAt255AndCancelGivesOne)
{
    DialogDriver driver;
    bool menuItemGrey = false;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        EXPECT_EQ(d.ControlText(dialog, 1006), L"255");
        EXPECT_TRUE(d.ControlEnabled(dialog, 1003));
        // The pop-up's menu: "256" is grey.
        d.WithoutSettling([&] { d.Click(dialog, 1013); });
        HWND menu = nullptr;
        // #32768 is the window class Windows gives to menus. Visibility is tested too, because the
        // window can exist before it is shown.
        d.WaitUntil([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu); },
                    "the colour-count menu");
        // The menu window hands out its HMENU, through which the items' states can be read without
        // choosing one.
        HMENU items = (HMENU)SendMessageW(menu, MN_GETHMENU, 0, 0);
        // 507 is the "256" item and should be grey; 506, just before it, should not.
        menuItemGrey = items && (GetMenuState(items, 507, MF_BYCOMMAND) & MF_GRAYED) != 0;
        EXPECT_FALSE(items && (GetMenuState(items, 506, MF_BYCOMMAND) & MF_GRAYED));
        // Ends the menu without a choice, so the count is unchanged when the dialog settles again.
        PostMessageW(dialog, WM_CANCELMODE, 0, 0);
        d.WaitUntil([&] { return !IsWindowVisible(menu); }, "the menu to close");
        d.Settle(dialog);
        // 256 does not pass the range check: the message comes and the dialog stays.
        d.TypeText(dialog, 1006, L"256");
        // OK does not finish while its message box is open, so the click must not wait for the
        // dialog to settle.
        d.WithoutSettling([&] { d.Click(dialog, IDOK); });
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_NE(box.text.find(L"255"), std::wstring::npos) << std::string(box.text.begin(), box.text.end());
        d.DismissMessageBox(box);
        EXPECT_TRUE(IsWindowVisible(dialog));

        EXPECT_TRUE(d.SavePicture(dialog, PictureFolder() + "indexedexport-101.png"));
        d.Click(dialog, IDCANCEL);
    });
    const ExportReport report = Run(Gradient(64, 48, true));
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(menuItemGrey);
    // Cancel in the RGB options comes back as already reported, from the start selector; the
    // indexed dialog gives userCanceledErr instead.
    EXPECT_EQ(report.result, resultAlreadyReported);
    EXPECT_EQ(report.failedSelector, exportSelectorStart);
}

// Three things are changed, the palette, the count and the state of control 1021, so that a reset
// restoring only some of them fails.
TEST_F(IndexedExportDialogs, AltTurnsCancelIntoResetWhichRestoresTheSettings)
{
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        EXPECT_EQ(d.ControlText(dialog, 1006), L"256");
        EXPECT_FALSE(d.ControlEnabled(dialog, 1021));
        d.PickComboEntry(dialog, 1005, 1);   // system (exact was removed: many colours)
        EXPECT_TRUE(d.ControlEnabled(dialog, 1021));
        d.TypeText(dialog, 1006, L"32");
        d.KeyDown(dialog, VK_MENU);
        // Lets the dialog notice the key and relabel the button before the click.
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        // The same button and id as Cancel. With Alt held the click resets the settings and the
        // dialog stays open, which the checks below confirm.
        d.Click(dialog, IDCANCEL);
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        EXPECT_EQ(d.ControlText(dialog, 1006), L"256");
        EXPECT_FALSE(d.ControlEnabled(dialog, 1021));
        EXPECT_EQ(SendDlgItemMessageW(dialog, 1005, CB_GETCURSEL, 0, 0), 0);
        // Alt is up again, so this click really cancels and lets the export return.
        d.Click(dialog, IDCANCEL);
    });
    const ExportReport report = Run(Gradient(300, 200, false));
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, resultAlreadyReported);
}

// A refused file must lead back to a new Open dialog, not to the options.
TEST_F(IndexedExportDialogs, AWrongExtensionShowsTheMessageAndReopensTheOpenDialog)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    const std::string notPalette = std::string(folder) + "indexedexport-colours.txt";
    // An empty file will do, since the expected message concerns the extension and not the
    // contents.
    HANDLE file = CreateFileA(notPalette.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        d.WithoutSettling([&] { d.Click(dialog, 1000); });
        HWND open = d.WaitForDialog(kFileDialogTitle);
        // The file name: an edit (1152) in the old style, a combo (1148) in the explorer style.
        HWND name = GetDlgItem(open, 1152);
        // Descendant is needed for the combo because it may sit deeper than a direct child.
        if (!name)
            name = Descendant(open, 1148);
        if (!name) {
            d.Fail("no file name field in the Open dialog");
            return;
        }
        const std::wstring path(notPalette.begin(), notPalette.end());
        SendMessageW(name, WM_SETTEXT, 0, (LPARAM)path.c_str());
        // Posted rather than sent: a sent message would not return until the message box it causes
        // had been closed.
        d.WithoutSettling([&] { PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_EQ(box.title, kFileDialogTitle);
        // The message names the file without its folder and extension.
        EXPECT_NE(box.text.find(L"indexedexport-colours 不具有有效的扩展名"), std::wstring::npos);
        d.DismissMessageBox(box);
        HWND again = d.WaitForDialog(kFileDialogTitle);
        d.Click(again, IDCANCEL);
        // The options dialog is cancelled only after the Open dialog above it has gone.
        d.WaitForClose(again);
        d.Click(dialog, IDCANCEL);
    });
    const ExportReport report = Run(Gradient(64, 64, false));
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, resultAlreadyReported);
    DeleteFileA(notPalette.c_str());
}

TEST_F(IndexedExportDialogs, ThePreviewShowsTheReducedImage)
{
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND options = d.WaitForDialog(kCaption);
        d.TypeText(options, 1006, L"16");
        d.WithoutSettling([&] { d.Click(options, 1019); });
        // The options dialog stays open under the same caption, so it is passed as the window to
        // leave out.
        HWND preview = WaitForDialogWith(d, 1011, options);
        if (!preview)
            return;
        d.Settle(preview);
        // The fit limit from the control's size: its width made divisible by 4, inside a 1-pixel border.
        RECT r;
        GetClientRect(GetDlgItem(preview, 1011), &r);
        // A control 203 wide and 152 high leaves 198 by 150. Then 2000 columns need 11 and 1500
        // rows need 10, and the larger, 11, is the fit.
        const int width = (r.right & ~3) - 2, height = r.bottom - 2;
        int fit = std::max((2000 + width - 1) / width, (1500 + height - 1) / height);
        fit = std::min(std::max(fit, 1), 16);
        wchar_t expected[32];
        swprintf(expected, 32, L"%2d : %2d", 1, fit);
        EXPECT_EQ(d.ControlText(preview, 1012), expected);
        // Makes sure the image really has to be shrunk; at 1:1 the label would say nothing about
        // the calculation.
        EXPECT_GT(fit, 1);
        EXPECT_TRUE(d.SavePicture(preview, PictureFolder() + "indexedexport-102.png"));
        d.Click(preview, IDOK);
        d.WaitForClose(preview);
        d.Click(options, IDCANCEL);
    });
    const ExportReport report = Run(Gradient(2000, 1500, false));
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, resultAlreadyReported);
}

// The source list has two entries here, and choosing the second, the alpha channel, enables the
// colour button and disables the eyedropper.
TEST_F(IndexedExportDialogs, IndexedCancelIsUserCancelAndListsTheAlphaChannel)
{
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        // All 32 entries occur at this image size, so the count shown is 32.
        EXPECT_EQ(d.ControlText(dialog, 1020), L"32");
        EXPECT_TRUE(d.ControlEnabled(dialog, 1018));
        EXPECT_EQ(SendDlgItemMessageW(dialog, 1018, CB_GETCOUNT, 0, 0), 2);
        EXPECT_FALSE(d.ControlEnabled(dialog, 1003));
        d.PickComboEntry(dialog, 1018, 1);
        EXPECT_TRUE(d.ControlEnabled(dialog, 1003));
        EXPECT_FALSE(d.ControlEnabled(dialog, 1016));
        EXPECT_TRUE(d.SavePicture(dialog, PictureFolder() + "indexedexport-103.png"));
        d.Click(dialog, IDCANCEL);
    });
    const ExportReport report = Run(IndexedWithAlpha(256, 160));
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_EQ(state_.data, 0);
}

// The same click on the colour table is exported twice, once kept and once undone with Alt and
// Cancel. The state carries over from the first export, yet the second dialog is expected to open
// with nothing picked.
TEST_F(IndexedExportDialogs, PickedEntriesBecomeTheTransparentIndexAndAltCancelClearsThem)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    struct Case { const char* name; bool reset; };
    const Case cases[] = {{"picked", false}, {"reset", true}};
    for (const Case& c : cases) {
        const std::string out = std::string(folder) + "indexedexport-picked-" + c.name + ".gif";
        // Removes any earlier output, so the bytes decoded below come from this export.
        DeleteFileA(out.c_str());
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(kCaption);
            EXPECT_FALSE(d.ControlEnabled(dialog, 1003));
            // Entry 5 of the colour table: column 5, row 0, cells 11 pixels apart.
            d.ClickAt(GetDlgItem(dialog, 1010), 5 * 11 + 4, 4);
            EXPECT_TRUE(d.ControlEnabled(dialog, 1003));
            if (c.reset) {
                d.KeyDown(dialog, VK_MENU);
                d.Settle(dialog);
                EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
                d.Click(dialog, IDCANCEL);
                d.KeyUp(dialog, VK_MENU);
                d.Settle(dialog);
                // The colour button goes disabled again, which shows that the pick itself was
                // dropped before OK is clicked.
                EXPECT_FALSE(d.ControlEnabled(dialog, 1003));
            }
            d.Click(dialog, IDOK);
        });
        ExportOptions options;
        options.showDialog = true;
        options.saveAs = out;
        HostImage image = IndexedWithAlpha(64, 40);
        const ExportReport report = RunExportModule(harness_->Module(), 0, state_, image, options);
        EXPECT_TRUE(driver.Finish()) << c.name;
        ASSERT_EQ(report.result, 0) << c.name;
        std::ifstream in(out, std::ios::binary);
        // The parentheses around the first iterator keep the line from being read as a function
        // declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const gif_test::DecodedGif gif = gif_test::DecodeGif(bytes);
        ASSERT_EQ(gif.error, "") << c.name;
        if (c.reset) {
            EXPECT_EQ(gif.transparentIndex, -1) << c.name;
        } else {
            // Compacted palette: index 5 keeps its place (0-4 are all used); its pixels are transparent.
            ASSERT_EQ(gif.transparentIndex, 5) << c.name;
            // Checked both ways: a pixel is transparent exactly where the source index is 5, so
            // none is lost and none is added.
            for (int32 y = 0; y < 40; ++y)
                for (int32 x = 0; x < 64; ++x)
                    ASSERT_EQ(gif.indexes[y * 64 + x] == 5, image.at(x, y)[0] == 5) << x << "," << y;
        }
        DeleteFileA(out.c_str());
    }
}

// Follows the zoom label through two steps in and one step out.
TEST_F(IndexedExportDialogs, TheZoomToolStepsInWithCtrlAndOutAfterAltOnItsButton)
{
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kCaption);
        HWND preview = GetDlgItem(dialog, 1011);
        RECT r;
        GetClientRect(preview, &r);
        // The width is not rounded down to a multiple of 4 here, unlike in the RGB preview's test.
        const int width = r.right - 2, height = r.bottom - 2;
        const int fit = std::min(16, std::max((1200 + width - 1) / width, (900 + height - 1) / height));
        // Two steps in must be possible: a fit of 3 leads through 1:2 to 1:1.
        ASSERT_GT(fit, 2);
        auto label = [](int n, int dd) {
            wchar_t text[32];
            // Each number is padded to two places, so the spaces must match as well as the digits.
            swprintf(text, 32, L"%2d : %2d", n, dd);
            return std::wstring(text);
        };
        EXPECT_EQ(d.ControlText(dialog, 1012), label(1, fit));
        d.Click(dialog, 1015);                     // the zoom tool, zooming in
        d.ClickAt(preview, 20, 20);
        EXPECT_EQ(d.ControlText(dialog, 1012), label(1, fit - 1));
        d.ClickAt(preview, 20, 20, MK_CONTROL);    // Ctrl: in as well
        EXPECT_EQ(d.ControlText(dialog, 1012), label(1, fit - 2));
        d.KeyDown(dialog, VK_MENU);                // Alt on the button turns the tool to zoom out
        d.Click(dialog, 1015);
        // Alt is released before the preview is clicked, so the step out comes from the tool's
        // changed direction and not from the key.
        d.KeyUp(dialog, VK_MENU);
        d.ClickAt(preview, 20, 20);
        EXPECT_EQ(d.ControlText(dialog, 1012), label(1, fit - 1));
        d.Click(dialog, IDCANCEL);
    });
    const ExportReport report = Run(IndexedWithAlpha(1200, 900));
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(report.result, userCanceledErr);
}

}  // namespace
