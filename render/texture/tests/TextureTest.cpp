// Texture fill through the real module in the host stand-in, with texture
// files made by the test helper (host's layered-image writer).

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"
#include "render/texture/tests/TextureFiles.h"

namespace {

// The module's message texts by string id.
const wchar_t* MessageText(int16 id)
{
    // An id that is not listed gives "?", so a comparison with a real message fails with readable
    // text instead of reading a null pointer.
    switch (id) {
    case 2: return L"对不起，此增效工具要求\rLumora 3.0 的特别功能。";
    case 3: return L"对不起，此文件不是灰度 Lumora 格式文件。";
    case 6: return L"试图载入文件时出现错误。";
    case 8: return L"试图读取压缩数据时出现错误。";
    default: return L"?";
    }
}

// GetTempPathA ends its answer with a backslash, so the name can follow directly. The same name
// gives the same path, and a later file of that name replaces the earlier one.
std::string TempFile(const std::string& name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "texture_" + name + ".lud";
}

// Failures to open or write are recorded with EXPECT, because gtest's fatal ASSERT needs a
// function returning void. The path comes back even then, and the test goes on with it.
std::string WriteBytes(const std::string& name, const std::vector<uint8>& bytes)
{
    const std::string path = TempFile(name);
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f != nullptr) << path;
    if (f) {
        // An empty vector may answer data() with null, so fwrite is skipped for it. Opening with
        // "wb" has already left a file of zero bytes, which is the right result for empty input.
        const size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
        EXPECT_EQ(written, bytes.size());
        fclose(f);
    }
    return path;
}

std::string WriteTexture(const std::string& name, const TextureFileRecipe& recipe)
{
    return WriteBytes(name, TextureFile(recipe));
}

bool SameRect(const Rect& a, const Rect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// The name field of the open dialog (a combo box's edit in the explorer style).
HWND ChooserNameField(HWND chooser)
{
    // The edit sits two levels down, in a combo box inside control 1148. Where that combo box is
    // missing, control 1148 itself is searched for the edit.
    HWND box = GetDlgItem(chooser, 1148);
    HWND combo = box ? FindWindowExW(box, nullptr, L"ComboBox", nullptr) : nullptr;
    HWND edit = FindWindowExW(combo ? combo : box, nullptr, L"Edit", nullptr);
    // Without such an edit the field is looked for as control 1152 directly in the dialog. The
    // answer is null when that is missing too, so a caller has to be ready for it.
    return edit ? edit : GetDlgItem(chooser, 1152);
}

// gtest builds a new fixture for each test, so the harness and the module state it holds start
// anew. Within one test they carry over from run to run, which the stored-path tests depend on.
class Texture : public ::testing::Test {
protected:
    ModuleHarness harness{"texture.dll"};
    // A fatal failure here makes gtest skip the test body, so no test runs against a module that
    // did not load.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // The options come by value, so adding the parameters leaves the caller's copy as it was. The
    // image is filled in place, which is why the tests copy it before the run.
    RunReport RunScripted(HostImage& image, const std::string& parameters, RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(parameters);
        return harness.Run(image, options);
    }

    // Runs with a message box expected: its title and text, dismissed.
    RunReport RunExpectingMessage(HostImage& image, const std::string& parameters, int16 textId,
                                  RunOptions options = RunOptions())
    {
        // The script has to be in place before the run starts: a message box is modal, so the run
        // cannot return until the script has dismissed it. The outcome of the script is asked for
        // after the run.
        DialogDriver driver;
        driver.Script([textId](DialogDriver& d) {
            MessageBoxCapture box = d.WaitForMessageBox();
            EXPECT_EQ(box.title, L"错误");
            EXPECT_EQ(box.text, MessageText(textId));
            d.DismissMessageBox(box);
        });
        RunReport report = RunScripted(image, parameters, options);
        EXPECT_TRUE(driver.Finish());
        return report;
    }

    // The path text in the module's globals (after their 16-byte head and
    // the path record's 8-byte head).
    std::string StoredPath() { return harness.State().data ? (const char*)harness.State().data + 24 : ""; }
};

// Every plane of every target pixel is the texture at its offset from the
// target's corner, wrapped; pixels outside the target and planes past the
// colour planes stay as they were.
void ExpectTiled(const HostImage& before, const HostImage& after, const Rect& target, int32 rows, int32 columns,
                 uint32 seed)
{
    // For the target {2, 3, 6, 9} and a texture of 2 rows by 3 columns, pixel x 7, y 5 must hold
    // texture row (5 - 2) % 2 = 1 and column (7 - 3) % 3 = 1. The same value is expected in each
    // colour plane.
    for (int32 y = 0; y < before.height; ++y)
        for (int32 x = 0; x < before.width; ++x) {
            // Bottom and right are exclusive: {2, 3, 6, 9} covers rows 2 to 5 and columns 3 to 8.
            const bool inside = y >= target.top && y < target.bottom && x >= target.left && x < target.right;
            for (int32 p = 0; p < before.planes(); ++p) {
                // The texture is asked for inside the target alone. Left of it or above it the
                // offset would be negative, and so would the remainder.
                const uint8 expected = inside && p < before.colourPlanes
                                           ? TexturePixel((y - target.top) % rows, (x - target.left) % columns, seed)
                                           : before.at(x, y)[p];
                // The fatal form stops at the first wrong pixel, so a shifted tile gives one
                // message instead of thousands. It leaves this function only; the calling test
                // goes on.
                ASSERT_EQ(after.at(x, y)[p], expected) << "pixel " << x << "," << y << " plane " << p;
            }
        }
}

// Four kinds of file are filled into two targets, and each run must give the same pattern for its
// seed. The case with the damaged second channel still expects a complete fill, so nothing in that
// channel may affect the result.
TEST_F(Texture, RepeatsTheTextureFromTheTargetsCornerIntoEveryPlane)
{
    struct Case {
        const char* what;
        TextureFileRecipe recipe;
    } files[] = {
        {"raw", {2, 3, 1, 1, false, 1, false}},
        {"packed", {2, 3, 1, 1, true, 1, false}},
        {"duotone, raw", {2, 3, 2, 8, false, 2, false}},
        {"duotone, packed, its second channel damaged", {2, 3, 2, 8, true, 3, true}},
    };
    // A Rect is top, left, bottom, right, so this is 7 rows by 10 columns. Neither is a multiple
    // of the 2 by 3 texture, which forces cut tiles at both far edges; the inner target of 4 by 6
    // divides evenly.
    const Rect whole = {0, 0, 7, 10};
    const Rect inside = {2, 3, 6, 9};
    for (const Case& c : files) {
        const std::string path = WriteTexture("tiles", c.recipe);
        for (const Rect& target : {whole, inside}) {
            SCOPED_TRACE(std::string(c.what) + (SameRect(target, whole) ? ", whole image" : ", target inside"));
            // RGB with an extra channel: four colour planes.
            HostImage image = MakeImage(10, 7, plugInModeRGBColor, 4, 0, 5);
            const HostImage before = image;
            RunOptions options;
            // For the whole image the target stays at its default, so the run also covers a host
            // that was given no target.
            if (!SameRect(target, whole))
                options.target = target;
            // These values cannot come from a finished fill, so the comparison below fails if the
            // start call was not reached.
            Rect last = {-1, -1, -1, -1};
            options.afterSelector = [&](int16 selector, FilterRecord& record) {
                if (selector == filterSelectorStart)
                    last = record.OutAreaRect;
            };
            RunReport report = RunScripted(image, "TxtF=" + path, options);
            ASSERT_EQ(report.result, 0);
            ExpectTiled(before, image, target, 2, 3, c.recipe.seed);
            // One host request per tile; the run ends with empty requests
            // at the target's bottom-right corner.
            const int32 tiles = ((target.bottom - target.top + 1) / 2) * ((target.right - target.left + 2) / 3);
            // The divisions round up, so a cut tile counts as one. The whole image gives (8 / 2) *
            // (12 / 3) = 16 tiles, the inner target (5 / 2) * (8 / 3) = 2 * 2 = 4.
            EXPECT_EQ(report.advanceCalls, tiles);
            EXPECT_TRUE(report.outRequests.empty());
            EXPECT_TRUE(SameRect(last, Rect{target.bottom, target.right, target.bottom, target.right}))
                << last.top << "," << last.left << "," << last.bottom << "," << last.right;
        }
    }
}

TEST_F(Texture, FillsGreyAndMultichannelLayouts)
{
    // The 5 by 4 texture fits the 37 by 23 images unevenly: 23 rows are four tiles and 3 rows, 37
    // columns are nine tiles and 1 column. Both edges therefore end in a cut tile.
    const TextureFileRecipe small = {5, 4, 1, 1, true, 9, false};
    // Spread into four planes this one would take more than 16 MB: its
    // bytes are spread tile by tile instead.
    const TextureFileRecipe large = {1100, 4200, 1, 1, false, 10, false};
    // The large texture has 1100 * 4200 = 4,620,000 pixels, which in four planes are 18,480,000
    // bytes against the 16,777,216 of 16 MB. Its image is 50 rows and 100 columns larger than the
    // texture, so the tiles still have to repeat both ways.
    struct Case {
        const char* what;
        int16 mode, colourPlanes, transparencyPlanes;
        int32 width, height;
        // A reference to one of the two recipes above, which have to live as long as this array.
        const TextureFileRecipe& recipe;
    } cases[] = {
        {"grey", plugInModeGrayScale, 1, 0, 37, 23, small},
        {"grey with transparency", plugInModeGrayScale, 1, 1, 37, 23, small},
        {"RGB", plugInModeRGBColor, 3, 0, 37, 23, small},
        {"CMYK", plugInModeCMYKColor, 4, 0, 37, 23, small},
        {"multichannel of 6", plugInModeMultichannel, 6, 0, 37, 23, small},
        {"CMYK, a texture too large to spread", plugInModeCMYKColor, 4, 0, 4300, 1150, large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteTexture("layouts", c.recipe);
        HostImage image = MakeImage(c.width, c.height, c.mode, c.colourPlanes, c.transparencyPlanes, 3);
        const HostImage before = image;
        ASSERT_EQ(RunScripted(image, "TxtF=" + path).result, 0);
        // The casts avoid a narrowing conversion inside the braces. The largest side used here is
        // 4300, well within 16 bits. The transparency plane of the second case lies past the
        // colour planes, so it is expected unchanged.
        ExpectTiled(before, image, Rect{0, 0, (int16)c.height, (int16)c.width}, c.recipe.rows, c.recipe.columns,
                    c.recipe.seed);
    }
}

// The target has 5 rows and 7 columns, the texture 30 and 40. One tile covers it, so a single
// advance call is expected and no offset reaches the point where it would wrap.
TEST_F(Texture, ATextureLargerThanTheTargetIsClipped)
{
    const TextureFileRecipe recipe = {30, 40, 1, 1, true, 4, false};
    const std::string path = WriteTexture("large", recipe);
    HostImage image = MakeImage(10, 7, plugInModeRGBColor, 3, 0, 6);
    const HostImage before = image;
    RunOptions options;
    options.target = Rect{1, 2, 6, 9};
    RunReport report = RunScripted(image, "TxtF=" + path, options);
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(report.advanceCalls, 1);
    ExpectTiled(before, image, options.target, 30, 40, recipe.seed);
}

// Each bad file must bring up its own message during the prepare call, before a pixel has changed.
// The result then tells the host that the user has already seen the error.
TEST_F(Texture, DamagedFilesAreToldAndLeaveTheImage)
{
    struct Case {
        std::string what, path;
        int16 textId;
    };
    std::vector<Case> cases = {{"missing file", TempFile("does_not_exist"), 6}};
    // An earlier run may have left a file of this name, and the case needs it to be absent.
    DeleteFileA(cases[0].path.c_str());
    // The files are written before the first of them is used, so each needs a name of its own:
    // bad0, bad1 and so on. With one shared name the cases would read whichever file was written
    // last.
    int index = 0;
    for (const BadTextureFile& bad : BadTextureFiles())
        cases.push_back({bad.what, WriteBytes("bad" + std::to_string(index++), bad.bytes), bad.textId});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeRgb(10, 7, 2);
        const HostImage before = image;
        RunReport report = RunExpectingMessage(image, "TxtF=" + c.path, c.textId);
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

// The texture file is good in both cases, so message 2 can only come from what the host lacks.
TEST_F(Texture, AHostWithoutItsFacilitiesIsRefused)
{
    const std::string path = WriteTexture("host", TextureFileRecipe());
    struct Case {
        const char* what;
        bool noAdvanceState;
        bool noCapability;
    } cases[] = {
        {"no advance-state procedure", true, false},
        {"capability byte 0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeRgb(10, 7, 3);
        const HostImage before = image;
        RunOptions options;
        options.noAdvanceState = c.noAdvanceState;
        if (c.noCapability)
            options.afterSelector = [](int16 selector, FilterRecord& record) {
                // The capability is cleared once the parameters call has returned, so the later
                // calls of the run are the ones that find it missing.
                if (selector == filterSelectorParameters)
                    record.HostCapabilityByte = 0;
            };
        RunReport report = RunExpectingMessage(image, "TxtF=" + path, 2, options);
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

// ---- the path: scripted, chosen, refused ---------------------------------------------

TEST_F(Texture, AScriptedPathIsUsedWithoutTheChooser)
{
    const TextureFileRecipe recipe = {2, 3, 1, 1, true, 7, false};
    const std::string path = WriteTexture("scripted", recipe);
    // Neither play mode may bring up the chooser when the path is scripted. The mode is set after
    // the parameters call, in time for the prepare call that would open the window.
    for (int16 playMode : {playDialogOptional, playDialogNone}) {
        SCOPED_TRACE(playMode);
        HostImage image = MakeRgb(10, 7, 4);
        const HostImage before = image;
        RunOptions options;
        options.closeModalWindows = true;   // any window the module opened would be told here
        options.afterSelector = [playMode](int16 selector, FilterRecord& record) {
            if (selector == filterSelectorParameters)
                record.DescriptorAccess->DescriptorPlayMode = playMode;
        };
        RunReport report = RunScripted(image, "TxtF=" + path, options);
        ASSERT_EQ(report.result, 0);
        // The text after the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(report.closedWindows.empty()) << report.closedWindows.front();
        ExpectTiled(before, image, Rect{0, 0, 7, 10}, 2, 3, recipe.seed);
        // The path must also come out again as the parameter value, unchanged.
        EXPECT_EQ(harness.LastValue("TxtF"), path);
    }
}

// A missing path and an explicit wish for the dialog both lead to the chooser, even when a usable
// path is given. Cancelling ends the run in the prepare call with the image unchanged.
TEST_F(Texture, TheChooserOpensWithoutAPathOrWhenAskedAndCancelAnswers1)
{
    const std::string path = WriteTexture("cancel", TextureFileRecipe());
    struct Case {
        const char* what;
        std::string parameters;
        bool showDialog;
    } cases[] = {
        {"scripted without a path", "", false},
        {"a path, and the dialog asked for", "TxtF=" + path, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeRgb(10, 7, 5);
        const HostImage before = image;
        // The script returns early if no chooser appears, so this flag records that it really got
        // that far. It is read after Finish, when the script is done with it.
        bool chooserShown = false;
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            HWND chooser = d.WaitForDialog(L"纹理填充");
            if (!chooser)
                return;
            chooserShown = true;
            EXPECT_EQ(GetDlgItem(chooser, 1004), nullptr) << "the explorer-style dialog has no template";
            d.Click(chooser, IDCANCEL);
            d.WaitForClose(chooser);
        });
        RunOptions options;
        options.showDialog = c.showDialog;
        RunReport report = RunScripted(image, c.parameters, options);
        EXPECT_TRUE(driver.Finish());
        EXPECT_TRUE(chooserShown);
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

// Before version 4 the chooser is the old-style dialog of template 1536,
// with its note. Wine takes a program's Windows version from the registry
// when the program starts, so the test runs itself again as Windows 3.1.
constexpr char kOldWindowsChild[] = "TEXTURE_TEST_OLD_WINDOWS";

TEST_F(Texture, BeforeVersion4TheChooserIsTheOldStyleDialogWithItsNote)
{
    // With no buffer the call answers the length needed, which is above 0 when the variable
    // exists. The process started below finds it set and takes this branch; the first process goes
    // past it.
    if (GetEnvironmentVariableA(kOldWindowsChild, nullptr, 0) > 0) {
        HostImage image = MakeRgb(10, 7, 14);
        const HostImage before = image;
        DialogDriver driver;
        driver.Script([](DialogDriver& d) {
            HWND chooser = d.WaitForDialog(L"纹理填充");
            if (!chooser)
                return;
            EXPECT_EQ(d.ControlText(chooser, 1004), L"选择一个 Lumora 格式灰度文件。");
            EXPECT_NE(GetDlgItem(chooser, 1152), nullptr);
            d.Click(chooser, IDCANCEL);
            d.WaitForClose(chooser);
        });
        RunReport report = RunScripted(image, "");
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_TRUE(image.pixels == before.pixels);
        return;
    }
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string program(self, length);
    // The registry key is named after the program's file name without its folder, so the setting
    // applies to this test program alone.
    const std::string key =
        "Software\\Wine\\AppDefaults\\" + program.substr(program.find_last_of("\\/") + 1);
    HKEY appDefaults = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &appDefaults,
                              nullptr),
              ERROR_SUCCESS);
    // The 6 bytes are the five letters of win31 and the closing zero that a REG_SZ value includes.
    RegSetValueExA(appDefaults, "Version", 0, REG_SZ, (const BYTE*)"win31", 6);
    RegCloseKey(appDefaults);
    // The child inherits a copy of the environment, so the variable must be set before
    // CreateProcessA. It is cleared right after, or this process would take the child's branch if
    // the test were repeated.
    SetEnvironmentVariableA(kOldWindowsChild, "1");
    // The path is quoted because it may contain spaces. The filter must spell this test's name
    // exactly: if it matched nothing, the child would run no test.
    std::string command = "\"" + program + "\" --gtest_filter=Texture.BeforeVersion4TheChooserIsTheOldStyleDialogWithItsNote";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(kOldWindowsChild, nullptr);
    // Starting from 1 means that an exit code which could not be read counts as a failure.
    DWORD exitCode = 1;
    if (started) {
        // The child ends by itself (its driver closes what it opened); this
        // bounds a hang.
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
        // After a timeout the child is still running and the code read here is STILL_ACTIVE, 259,
        // so the final check fails as well.
        GetExitCodeProcess(child.hProcess, &exitCode);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    // The key goes before the fatal check below, which would leave the function at once. A key
    // left behind would make later starts of this program run as Windows 3.1 too.
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(started);
    EXPECT_EQ(exitCode, 0u);
}

// This run starts without scripted parameters, so the path can only come from the chooser. It has
// to reach three places: the fill, the written parameter and the module's stored path.
TEST_F(Texture, TheChosenFileIsUsedAndWrittenBack)
{
    const TextureFileRecipe recipe = {3, 2, 1, 1, false, 8, false};
    const std::string path = WriteTexture("chosen", recipe);
    HostImage image = MakeRgb(10, 7, 6);
    const HostImage before = image;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND chooser = d.WaitForDialog(L"纹理填充");
        if (!chooser)
            return;
        HWND name = ChooserNameField(chooser);
        // The chooser is cancelled even on failure; left open, this modal dialog would keep the
        // run from returning.
        if (!name) {
            d.Fail("no file name field in the chooser");
            d.Click(chooser, IDCANCEL);
            return;
        }
        SetWindowTextA(name, path.c_str());
        d.Click(chooser, IDOK);
        d.WaitForClose(chooser);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = harness.Run(image, options);
    EXPECT_TRUE(driver.Finish());
    ASSERT_EQ(report.result, 0);
    ExpectTiled(before, image, Rect{0, 0, 7, 10}, 3, 2, recipe.seed);
    EXPECT_EQ(harness.LastValue("TxtF"), path);
    EXPECT_EQ(StoredPath(), path);
}

// A good run first stores a path. The refused ones must then leave exactly that path in the state,
// neither cut nor overwritten by the long one.
TEST_F(Texture, APathLongerThan255CharactersIsRefusedAndTheStoredOneKept)
{
    const std::string path = WriteTexture("kept", TextureFileRecipe());
    HostImage image = MakeRgb(10, 7, 7);
    ASSERT_EQ(RunScripted(image, "TxtF=" + path).result, 0);
    ASSERT_EQ(StoredPath(), path);
    // 256 is the first length past the limit, and 300 is clearly beyond it.
    for (size_t length : {256u, 300u}) {
        SCOPED_TRACE(length);
        // The drive takes 3 characters and the extension 4, hence the 7: for 256 there are 249
        // letters between them.
        const std::string tooLong = "C:\\" + std::string(length - 7, 'a') + ".lud";
        ASSERT_EQ(tooLong.size(), length);
        // The image already holds the first run's texture, so the reference is taken here and not
        // at the top of the test.
        const HostImage before = image;
        RunReport report = RunExpectingMessage(image, "TxtF=" + tooLong, 6);
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_TRUE(image.pixels == before.pixels);
        EXPECT_EQ(StoredPath(), path);
    }
}

TEST_F(Texture, AChosenPathLongerThan255CharactersIsRefusedAndTheStoredOneKept)
{
    const std::string kept = WriteTexture("chosen_kept", TextureFileRecipe());
    HostImage image = MakeRgb(10, 7, 13);
    ASSERT_EQ(RunScripted(image, "TxtF=" + kept).result, 0);
    // A file whose full path has 258 characters: past the path text, within
    // what the open dialog returns.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "texture_long";
    // The result is not looked at, since the folder may exist from an earlier run. A real failure
    // shows up when the file is created below.
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += "\\" + std::string(150, 'f');
    CreateDirectoryA(folder.c_str(), nullptr);
    // The 5 are the backslash and the extension. With a temp path of 20 characters the folder has
    // 20 + 12 + 1 + 150 = 183, and 70 letters remain: 183 + 1 + 70 + 4 = 258. The subtraction is
    // unsigned, so a temp path of more than 90 characters would wrap it.
    const std::string path = folder + "\\" + std::string(258 - folder.size() - 5, 'n') + ".lud";
    ASSERT_EQ(path.size(), 258u);
    {
        // WriteBytes cannot make this file, because it puts its files straight into the temp
        // folder.
        const std::vector<uint8> bytes = TextureFile(TextureFileRecipe());
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make " << path;
        DWORD written = 0;
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(file);
        ASSERT_EQ(written, bytes.size());
    }
    const HostImage before = image;
    bool refused = false;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND chooser = d.WaitForDialog(L"纹理填充");
        if (!chooser)
            return;
        SetWindowTextA(ChooserNameField(chooser), path.c_str());
        d.Click(chooser, IDOK);
        // The message box comes up after the chooser's OK, so it is waited for in the same script,
        // which must also dismiss it before the run can end.
        MessageBoxCapture box = d.WaitForMessageBox();
        refused = box.text == MessageText(6);
        d.DismissMessageBox(box);
    });
    RunOptions options;
    options.showDialog = true;
    // The kept path is scripted and the dialog is asked for as well, so the long choice competes
    // with a usable path and must not replace it.
    RunReport report = RunScripted(image, "TxtF=" + kept, options);
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(refused);
    EXPECT_EQ(report.result, resultAlreadyReported);
    EXPECT_TRUE(image.pixels == before.pixels);
    EXPECT_EQ(StoredPath(), kept);
}

// The host's writer, with a path slot that fails.
WriteDescriptorProcs gFailingWriter;
// Answers an error without writing. The test expects this same number as the result of the run, so
// the module has to hand the host's error on unchanged.
int16 PIAPI FailingPutAlias(PIWriteDescriptor, OSType, Handle) { return -36; }

TEST_F(Texture, AFailedParameterWriteAtFinishIsReported)
{
    const std::string path = WriteTexture("write", TextureFileRecipe());
    HostImage image = MakeRgb(10, 7, 8);
    WriteDescriptorProcs* hostWriter = nullptr;
    RunOptions options;
    options.afterSelector = [&](int16 selector, FilterRecord& record) {
        DescriptorAccess* access = record.DescriptorAccess;
        if (selector == filterSelectorStart) {
            hostWriter = access->DescriptorWriter;
            // The whole table is copied and one slot replaced, so the other write procedures still
            // work. The copy is a global because the record keeps pointing to it after this
            // callback has returned.
            gFailingWriter = *hostWriter;
            gFailingWriter.putAliasProc = &FailingPutAlias;
            access->DescriptorWriter = &gFailingWriter;
        } else if (selector == filterSelectorFinish) {
            // The host gets its own table back once the finish call has used the failing one.
            access->DescriptorWriter = hostWriter;
        }
    };
    RunReport report = RunScripted(image, "TxtF=" + path, options);
    EXPECT_EQ(report.result, -36);
    EXPECT_EQ(report.failedSelector, filterSelectorFinish);
}

// ---- the about box and the selectors --------------------------------------------------

TEST_F(Texture, TheAboutBoxIsCentredOverTheHostAndClosesThreeWays)
{
    // Each way of closing needs a box of its own, so the loop opens the box once per case and
    // repeats the checks of place and text.
    struct Case {
        const char* what;
        std::function<void(DialogDriver&, HWND)> close;
    } cases[] = {
        {"OK", [](DialogDriver& d, HWND dialog) { d.Click(dialog, IDOK); }},
        {"Enter", [](DialogDriver& d, HWND dialog) { d.PressKey(GetDlgItem(dialog, IDOK), VK_RETURN); }},
        {"a click on the box", [](DialogDriver& d, HWND dialog) { d.ClickAt(dialog, 4, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogDriver driver;
        HWND owner = (HWND)harness.Host().MainWindow();
        driver.Script([&](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"关于纹理填充");
            if (!dialog)
                return;
            // For a popup window with an owner, GetParent gives the owner.
            EXPECT_EQ(GetParent(dialog), owner);
            RECT own, over;
            GetWindowRect(dialog, &own);
            GetWindowRect(owner, &over);
            // Both halves are rounded separately. A host window from 100 to 900 and a box 300 wide
            // give 500 - 150 = 350 for the left edge.
            EXPECT_EQ(own.left, (over.left + over.right) / 2 - (own.right - own.left) / 2);
            EXPECT_EQ(own.top, (over.top + over.bottom) / 2 - (own.bottom - own.top) / 2);
            EXPECT_EQ(d.ControlText(dialog, 1001), L"纹理填充");
            EXPECT_EQ(d.ControlText(dialog, 1003), L"一种 Lumora 增效滤镜模块，用于拼贴灰度纹理。");
            c.close(d, dialog);
            EXPECT_TRUE(d.WaitForClose(dialog));
        });
        // The call returns when the box is closed, so the script that closes it has to be set up
        // first.
        EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
        EXPECT_TRUE(driver.Finish());
    }
}

TEST_F(Texture, SelectorsOutsideTheSixAnswerBadParameters)
{
    const std::string path = WriteTexture("selectors", TextureFileRecipe());
    HostImage image = MakeRgb(10, 7, 9);
    // A complete run comes first, so the calls below meet a module state that has already been
    // through the usual sequence.
    ASSERT_EQ(RunScripted(image, "TxtF=" + path).result, 0);
    for (int16 selector : {6, 7, -1, 100})
        EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), selector), filterBadParameters)
            << selector;
    // Continue has nothing left to do.
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), filterSelectorContinue), 0);
}

// ---- end to end ---------------------------------------------------------------------

TEST_F(Texture, APackedFileFillsAnRgbImageWithAlphaAndAWrongModeIsRefused)
{
    const TextureFileRecipe recipe = {2, 3, 1, 1, true, 10, false};
    const std::string good = WriteTexture("end_to_end", recipe);
    HostImage image = MakeImage(10, 7, plugInModeRGBColor, 3, 1, 11);
    const HostImage before = image;
    ASSERT_EQ(RunScripted(image, "TxtF=" + good).result, 0);
    // The colour planes take the texture; the layer's transparency stays.
    ExpectTiled(before, image, Rect{0, 0, 7, 10}, 2, 3, recipe.seed);

    // Only the channel count and the colour mode differ from the good recipe, so the refusal with
    // message 3 cannot have another cause.
    TextureFileRecipe rgb = recipe;
    rgb.channels = 3;
    rgb.colourMode = plugInModeRGBColor;
    const std::string wrong = WriteTexture("wrong_mode", rgb);
    HostImage other = MakeImage(10, 7, plugInModeRGBColor, 3, 1, 12);
    const HostImage untouched = other;
    RunReport report = RunExpectingMessage(other, "TxtF=" + wrong, 3);
    EXPECT_EQ(report.result, resultAlreadyReported);
    EXPECT_TRUE(other.pixels == untouched.pixels);
}

}  // namespace
