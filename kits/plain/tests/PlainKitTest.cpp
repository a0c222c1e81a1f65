// The plain dialog kit as displace uses it: validated fields, Alt-Reset,
// radio groups, and the chooser after OK, driven as a user would.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/LayeredWriter.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

// What the module should show: the dialog's title, which is also the message title, the range
// sentence with both bounds filled in, and the endings for "nearest value" and "last valid value".
const wchar_t kTitle[] = L"置换";
const wchar_t kIntRange[] = L"要求 -999 和 999 之间的整数。";
const wchar_t kNearest[] = L"已插入最接近的数值。";
const wchar_t kLastValid[] = L"已插入上次合适的数值。";

// Widens char by char, so the text has to be plain ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Writes an 8 x 8 map with one channel, hence 64 samples, all 128. The test relies on such a map
// moving no pixel, whatever the scales are.
std::string NeutralMap()
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "plainkit_neutral.lud";
    LayeredImage map;
    map.rows = map.columns = 8;
    map.channels = 1;
    map.planes.assign(64, 128);
    std::string error;
    EXPECT_TRUE(WriteLayeredFile(path, map, LayeredFileOptions(), error)) << error;
    return path;
}

TEST(PlainKit, FieldsRefuseBadEntriesAndTheDialogStoresWhatIsConfirmed)
{
    ModuleHarness harness("offsetmap.dll");
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    const std::string map = NeutralMap();
    HostImage image = MakeRgb(50, 40);
    // An untouched copy, compared with the image after the run.
    const HostImage before = image;

    DialogDriver driver;
    // The script is handed over before harness.Run because the dialogs it drives open during that
    // call.
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(kTitle);
        if (!dialog)
            return;
        EXPECT_EQ(d.ControlText(dialog, 100), L"10");
        EXPECT_EQ(d.Focus(dialog), GetDlgItem(dialog, 100)) << "the first field has the focus";

        // What is typed; the message on leaving the field (null: none); the
        // field's text afterwards.
        struct Entry {
            int field;
            const wchar_t* typed;
            const wchar_t* message;
            const wchar_t* after;
        } entries[] = {
            {100, L"-", kLastValid, L"10"},
            {100, L"", kLastValid, L"10"},
            {100, L"12x", kLastValid, L"12"},   // 1 and 12 were stored while typing
            {100, L"1500", kNearest, L"999"},
            {101, L"-1500", kNearest, L"-999"},
            {101, L"250", nullptr, L"250"},
        };
        // The entries share one dialog, so order matters: each starts from the value the previous
        // one stored. A lone minus sign never parses, so 10 comes back; 12x falls back to 12, the
        // last prefix that parsed; 1500 is clamped to 999.
        for (const Entry& e : entries) {
            d.TypeText(dialog, e.field, e.typed);
            // Typing must stay silent even for a bad entry; the message belongs to leaving the
            // field.
            if (!d.NoMessageBox(dialog))
                d.Fail("a message while typing " + std::string(e.typed, e.typed + wcslen(e.typed)));
            d.LeaveField(dialog, e.field);
            if (e.message) {
                MessageBoxCapture box = d.WaitForMessageBox();
                EXPECT_EQ(box.title, kTitle);
                EXPECT_NE(box.text.find(kIntRange), std::wstring::npos);
                EXPECT_NE(box.text.find(e.message), std::wstring::npos);
                d.DismissMessageBox(box);
            } else if (!d.NoMessageBox(dialog)) {
                d.Fail("a message for a valid entry");
            }
            // The text is read only after the dialog has settled, when the message box is gone and
            // the correction is done.
            d.Settle(dialog);
            EXPECT_EQ(d.ControlText(dialog, e.field), e.after);
        }

        // Alt turns Cancel into Reset, which restores the record's values.
        d.KeyDown(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        d.Settle(dialog);
        EXPECT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog open";
        // The working values were 999 and 250 by now. Getting 10 back in both shows that typing
        // had not touched the parameter record.
        EXPECT_EQ(d.ControlText(dialog, 100), L"10");
        EXPECT_EQ(d.ControlText(dialog, 101), L"10");
        d.KeyUp(dialog, VK_MENU);
        d.Settle(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");

        d.TypeText(dialog, 100, L"-250");
        d.TypeText(dialog, 101, L"999");
        d.Click(dialog, 201);
        d.Click(dialog, 300);
        d.Settle(dialog);
        // Clicking 201 has to clear 200, since the two belong to one radio group.
        EXPECT_EQ(IsDlgButtonChecked(dialog, 200), (UINT)BST_UNCHECKED);
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);

        // The chooser opens only after OK has closed the parameter dialog.
        HWND chooser = d.WaitForDialog(L"选择一种置换图");
        if (!chooser)
            return;
        // The explorer-style name field is an edit inside a combo inside a
        // ComboBoxEx (1148).
        HWND nameBox = GetDlgItem(chooser, 1148);
        HWND nameCombo = nameBox ? FindWindowExW(nameBox, nullptr, L"ComboBox", nullptr) : nullptr;
        // Searches inside the combo when there is one, else directly under the name control.
        HWND nameEdit = FindWindowExW(nameCombo ? nameCombo : nameBox, nullptr, L"Edit", nullptr);
        if (!nameEdit) {
            d.Fail("no file name field in the chooser");
            // The chooser is cancelled before giving up, so that harness.Run isn't left waiting on
            // an open dialog.
            d.Click(chooser, IDCANCEL);
            return;
        }
        SetWindowTextW(nameEdit, Wide(map).c_str());
        d.Click(chooser, IDOK);
        d.WaitForClose(chooser);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = harness.Run(image, options);
    EXPECT_TRUE(driver.Finish());
    ASSERT_EQ(report.result, 0);
    // Scales of -250 and 999 still leave the picture as it was, because the map is neutral.
    EXPECT_TRUE(image.pixels == before.pixels);
    const std::string written = harness.LastParameters();
    // The recorded parameters must hold the values typed after the Reset, not the earlier 999 and
    // 250, along with the chosen map's file name.
    for (const char* part : {"HrzS=-250", "VrtS=999", "DspM=Tl", "UndA=WrpA", "plainkit_neutral.lud"})
        EXPECT_NE(written.find(part), std::string::npos) << written;
}

}  // namespace
