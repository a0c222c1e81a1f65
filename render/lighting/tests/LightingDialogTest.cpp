// The lighting dialog through the DLL in the host stand-in, driven like a
// user: colour picking by the host's picker and the system colour dialog,
// the light controls, clicks and drags in the work area read by the
// messages' times, the trash, the style presets and their refusals, the
// preview against the render engine, OK and Cancel.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "render/lighting/LightGeometry.h"
#include "render/lighting/Lighting.h"
#include "render/lighting/StyleFile.h"
#include "render/lighting/tests/StyleBytes.h"

namespace {

// The title by which the driver finds the dialog.
const wchar_t kCaption[] = L"光照效果";
constexpr int kOK = 1007, kCancel = 1008, kStyleSave = 1002, kStyleList = 1004, kKindList = 1006;
constexpr int kWorkArea = 1009, kPreviewArea = 1010, kLightOn = 1021, kAmbientColour = 1025;
constexpr int kExposure = 1026, kGloss = 1027, kLightWell = 1056, kTrash = 1057;
// These two belong to the save-as box, not to the main dialog.
constexpr int kSaveName = 1035, kSaveOK = 1036;

// The folder LUMORA_PICTURES names, else one beside the test program.
std::string PicturePath(const char* name)
{
    const char* folder = std::getenv("LUMORA_PICTURES");
    // A variable that is set but empty counts as not set. A folder named by it must already exist,
    // whereas the fallback below is created.
    if (folder && *folder)
        return std::string(folder) + "\\" + name;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string own(path, length);
    const std::string pictures = own.substr(0, own.find_last_of('\\')) + "\\lighting-pictures";
    // When the folder exists the call merely fails, so its result is not looked at.
    CreateDirectoryA(pictures.c_str(), nullptr);
    return pictures + "\\" + name;
}

// The module runs from a folder of this program's own, a copy of the built
// one, so that the styles these tests write beside it are seen by no other
// test program running at the same time.
const char kPrivateFolder[] = "lighting-dialog-tests";

// Returns the copy's name relative to the plug-in folder. The copy is made once per process, on
// the first call, which comes before any harness loads it: Windows would refuse to overwrite a DLL
// that is in use.
std::string PrivateModule()
{
    static const std::string name = [] {
        const std::string folder = PluginFolder() + "\\..\\" + kPrivateFolder;
        CreateDirectoryA(folder.c_str(), nullptr);
        // FALSE allows an older copy to be overwritten, so the tests run the module as it was last
        // built.
        CopyFileA((PluginFolder() + "\\lighting.dll").c_str(), (folder + "\\lighting.dll").c_str(), FALSE);
        return std::string("..\\") + kPrivateFolder + "\\lighting.dll";
    }();
    return name;
}

// The folder beside the copied module, where the tests plant styles and look for the ones the
// dialog saved.
std::string StyleFolder()
{
    return PluginFolder() + "\\..\\" + kPrivateFolder + "\\Lighting Styles";
}

// Names of the files in the style folder. The directory test also drops the "." and ".." entries.
// A missing folder gives the same empty list as an empty one.
std::vector<std::string> StyleFolderEntries()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((StyleFolder() + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

void EmptyStyleFolder()
{
    for (const std::string& name : StyleFolderEntries()) {
        const std::string path = StyleFolder() + "\\" + name;
        // DeleteFileA refuses a read-only file, and one test leaves such a file behind.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

// Replaces any file of that name. The result is true only when every byte was written, so a test
// can ASSERT its starting state.
bool WriteFileBytes(const std::string& path, const std::vector<uint8>& bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

// Gives the whole content, or an empty vector when the file cannot be opened; the callers expect
// content, so a failed read shows up as a mismatch.
std::vector<uint8> ReadFileBytes(const std::string& path)
{
    std::vector<uint8> bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, nullptr);
    // Cuts the buffer to what was really read; a failed read leaves none of the zeros from the
    // first resize.
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

// A style of two lights made here; gloss 77 marks it.
std::vector<uint8> TwoLightStyle()
{
    // The tests use these bytes as the old content of a style: they must survive a refused or
    // failed save unchanged, and a successful one must replace the gloss.
    StyleBytes file;
    file.Head().U32(kStyleVersion);
    file.U16(0).U16(1).U16(128).U16(65535).U16(65535).U16(65535).U16(0).U16(77).U16(128).U16(16);
    file.U16(2).U16(0).U16(100);
    file.Light(NumberedLight(0)).Light(NumberedLight(1));
    return file.bytes;
}

// Every "key=x,y" of the written parameters in order (the lights' points).
std::vector<std::pair<int, int>> PointsOf(const std::string& text, const std::string& key)
{
    std::vector<std::pair<int, int>> points;
    // The search goes on one character after each hit, so the lights' points come out in the order
    // in which the lights were written.
    for (size_t at = text.find(key + "="); at != std::string::npos; at = text.find(key + "=", at + 1)) {
        int x = 0, y = 0;
        // Both numbers have to be there. "Pstn=-40,-50" gives {-40, -50}, while a key followed by
        // a single number is passed over.
        if (sscanf(text.c_str() + at + key.size() + 1, "%d,%d", &x, &y) == 2)
            points.push_back({x, y});
    }
    return points;
}

// Counts hits that overlap as well, since the search resumes one character after each; for the key
// and value searched here that makes no difference.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A client rectangle starts at 0,0, so right and bottom are the control's width and height.
RECT ClientOf(HWND dialog, int id)
{
    RECT r = {};
    GetClientRect(GetDlgItem(dialog, id), &r);
    return r;
}

// The centre of control id in the client coordinates of window.
POINT CentreIn(HWND dialog, int id, HWND window)
{
    RECT r = ClientOf(dialog, id);
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The centre is first found in the control's own coordinates and then converted, because a
    // drag is given in the coordinates of the window it starts in.
    MapWindowPoints(GetDlgItem(dialog, id), window, &p, 1);
    return p;
}

// The work area's centre: where the default light sits.
POINT Origin(HWND dialog)
{
    // Left and top are 0, so half of right and bottom is the middle.
    const RECT r = ClientOf(dialog, kWorkArea);
    return POINT{r.right / 2, r.bottom / 2};
}

// A press on a slider's track at value's place (0 or 256: its ends).
POINT SliderPoint(HWND dialog, int id, int value)
{
    // The point comes from the slider functions of LightGeometry.h instead of fixed pixels, so it
    // follows the control's real size.
    const RECT r = ClientOf(dialog, id);
    const SliderGeometry g = MeasureSlider(r.right, r.bottom, 50);
    return POINT{SliderThumbX(g, value, 0, 256), g.trackY};
}

// Each test gets a fresh module through harness_ and an empty style folder. Tests that loop over
// cases make their own harness per case, so that settings kept by one run cannot reach the next.
class LightingDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness_.Loaded()) << harness_.Error();
        // The folder has to exist before a test can plant a style in it. Emptying it here as well
        // as in TearDown removes what an aborted run left.
        CreateDirectoryA(StyleFolder().c_str(), nullptr);
        EmptyStyleFolder();
    }
    void TearDown() override { EmptyStyleFolder(); }

    // Opens the dialog on the image and lets the script act on it. The script has to end with OK
    // or Cancel, or the dialog stays open.
    RunReport RunDialog(HostImage& image, const std::function<void(DialogDriver&, HWND)>& script,
                        RunOptions options = RunOptions())
    {
        return RunWithDialogScript(harness_, image, kCaption, script, options);
    }

    const RenderRecord* Render()
    {
        Handle settings = harness_.State().settings;
        return settings != nullptr ? reinterpret_cast<const RenderRecord*>(*settings) : nullptr;
    }

    // Built with the fixture, hence before SetUp, so the private copy of the module exists by the
    // time the style folder is created beside it.
    ModuleHarness harness_{PrivateModule()};
};

// ---- colour ------------------------------------------------------------------

TEST_F(LightingDialogTest, PickColorByTheHostsPickerElseTheSystemDialog)
{
    // One way for the ambient colour to be answered. An empty list of picks means a host without a
    // picker, and only then is the system dialog expected.
    struct Case {
        const char* what;
        std::vector<RunOptions::ColourPick> picks;   // the host picker's answers
        int systemAnswer;                            // 0: no system dialog expected
        int customColour;                            // picked there first, or -1
        // A host answer has 8 bits per component and is widened by 257: 10 becomes 2570, 20
        // becomes 5140 and 30 becomes 7710. Any answer but 0, or a cancelled dialog, leaves the
        // white 65535.
        uint16 expected[3];
    } cases[] = {
        {"host picker answers 0", {{0, {10, 20, 30}}}, 0, -1, {2570, 5140, 7710}},
        {"host picker answers 1", {{1, {10, 20, 30}}}, 0, -1, {65535, 65535, 65535}},
        {"host picker answers another error", {{-128, {10, 20, 30}}}, 0, -1, {65535, 65535, 65535}},
        {"no host picker, system dialog OK on red", {}, IDOK, 1, {65535, 255, 255}},
        {"no host picker, system dialog cancelled", {}, IDCANCEL, 1, {65535, 65535, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new module for each case, since the colour picked in one would otherwise be the
        // starting colour of the next.
        ModuleHarness harness{PrivateModule()};
        ASSERT_TRUE(harness.Loaded());
        HostImage image = MakeRgb(200, 120);
        RunOptions options;
        options.colourPicks = c.picks;
        bool systemDialogSeen = false;
        const RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
            if (c.systemAnswer == 0) {
                d.Click(dialog, kAmbientColour);   // a system dialog now would stay open: the run fails
            } else {
                // The click opens a second modal dialog, which the lines below have to find and
                // answer before the first one goes on.
                d.WithoutSettling([&] { d.Click(dialog, kAmbientColour); });
                HWND colours = d.WaitForDialog(L"颜色");
                systemDialogSeen = colours != nullptr;
                // The custom colour is picked in the cancelled case too, which shows that Cancel
                // discards a choice already made.
                if (c.customColour >= 0)
                    d.PickCustomColor(colours, c.customColour);
                if (c.systemAnswer == IDOK) {
                    EXPECT_TRUE(d.SavePicture(colours, PicturePath("lighting_colour_dialog.png")));
                }
                d.AnswerColorDialog(colours, c.systemAnswer);
            }
            d.Click(dialog, kOK);
        }, options);
        ASSERT_EQ(report.result, 0);
        EXPECT_EQ(systemDialogSeen, c.systemAnswer != 0);
        // The host was asked first, with the colour's high bytes and prompt string 35.
        ASSERT_EQ(report.colourRequests.size(), 1u);
        // The dialog starts from white, 65535, whose high byte is 255.
        EXPECT_EQ(report.colourRequests[0].colour[0], 255);
        EXPECT_EQ(report.colourRequests[0].prompt, "\xd1\xa1\xd4\xf1\xbb\xb7\xbe\xb3\xc9\xab");   // 选择环境色
        // The render record holds each component scaled by the ambience (16 of 64).
        Handle settings = harness.State().settings;
        ASSERT_NE(settings, nullptr);
        const RenderRecord* render = reinterpret_cast<const RenderRecord*>(*settings);
        // Integer arithmetic on both sides: white gives 65535 * 16 / 64 = 16383, and 2570 gives
        // 642.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(render->ambient[k], c.expected[k] * 16 / 64) << "component " << k;
    }
}

// ---- light controls ---------------------------------------------------------------

TEST_F(LightingDialogTest, ALightTurnedOffDisablesItsControls)
{
    // The on switch itself is not in this list: it has to stay usable so that the light can be
    // turned on again.
    const int controls[] = {1030, 1031, 1032, 1006, 1046};
    HostImage image = MakeRgb(200, 120);
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        for (int id : controls)
            EXPECT_TRUE(d.ControlEnabled(dialog, id)) << id << " before";
        d.Click(dialog, kLightOn);
        for (int id : controls)
            EXPECT_FALSE(d.ControlEnabled(dialog, id)) << id << " off";
        EXPECT_TRUE(d.SavePicture(dialog, PicturePath("lighting_light_off.png")));
        d.Click(dialog, kLightOn);
        for (int id : controls)
            EXPECT_TRUE(d.ControlEnabled(dialog, id)) << id << " on again";
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
}

// ---- work area ---------------------------------------------------------------------

// A second light from the well, then a drag of the first light's centre:
// a release under 200 ms after the press (by the messages' times) only
// selects it, however far the pointer went.
TEST_F(LightingDialogTest, AClickUnder200MillisecondsOnlySelects)
{
    // 199 and 200 sit on either side of the limit; 0 and 350 are well away from it.
    struct Case {
        int holdMs;
        bool moves;
    } cases[] = {{0, false}, {150, false}, {199, false}, {200, true}, {350, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("hold " + std::to_string(c.holdMs));
        ModuleHarness harness{PrivateModule()};
        HostImage image = MakeRgb(200, 120);
        int currentAfterWell = -1;
        const RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
            HWND workArea = GetDlgItem(dialog, kWorkArea);
            HWND well = GetDlgItem(dialog, kLightWell);
            const POINT origin = Origin(dialog);
            // The drag begins in the well, so the drop point, 40 left of and 50 above the work
            // area's centre, is converted to the well's coordinates. It lies outside the well's
            // own rectangle.
            POINT drop = {origin.x - 40, origin.y - 50};
            MapWindowPoints(workArea, well, &drop, 1);
            // Held for 300 ms, past the limit for a mere click.
            d.DragAt(well, {CentreIn(dialog, kLightWell, well), drop}, 0, 300);
            // The new light becomes the current one, so the list of kinds shows its kind.
            currentAfterWell = (int)SendDlgItemMessageW(dialog, kKindList, CB_GETCURSEL, 0, 0);
            // Pressing on the centre reaches the first light although the second is current. The
            // middle point makes the pointer travel; only the last point, 30 right and 20 down,
            // decides where a moved light ends.
            d.DragAt(workArea, {origin, {origin.x + 10, origin.y + 10}, {origin.x + 30, origin.y + 20}}, 0, c.holdMs);
            d.Click(dialog, kOK);
        });
        ASSERT_EQ(report.result, 0);
        EXPECT_EQ(currentAfterWell, 2);   // the new light is a spot
        const std::string written = harness.LastParameters();
        // The first light is selected whether or not it moved, so a short click does its work even
        // when it moves nothing.
        EXPECT_EQ(harness.LastValue("CrnL"), "0");
        const auto points = PointsOf(written, "Pstn");
        ASSERT_EQ(points.size(), 2u) << written;
        // The first light keeps 0,0 when held for under 200 ms and otherwise ends at the release
        // point. The second must stay where it was dropped in either case.
        EXPECT_EQ(points[0], (c.moves ? std::make_pair(30, 20) : std::make_pair(0, 0))) << written;
        EXPECT_EQ(points[1], std::make_pair(-40, -50)) << written;
    }
}

// Handle drags through the work area, with the modifiers of the press.
TEST_F(LightingDialogTest, HandleDragsFollowTheirKindAndModifiers)
{
    // One drag of a handle and the value it must write. A light's handles are addressed by their
    // offset from its point, and the light sits at the centre of the work area.
    struct Case {
        const char* what;
        int kindEntry;         // 0 Directional, 1 Omni, 2 Spot
        POINT from, to;        // offsets from the light's point
        // Shift keeps the direction and takes the new length: a drag to 100,0 has length 100,
        // which along the diagonal is 70 in x and 70 in y. Ctrl keeps the old length, that of
        // 30,30 or about 42, and takes the new direction, giving 42,0.
        int modifiers;
        const char* key;
        // An omni light has no vector, so its radius is put in first. Dragging its handle onto the
        // point gives 1, not 0. For the spot, turning the first axis to 40,0 must turn Vct1 to a
        // right angle with it: 0,21.
        std::pair<int, int> expected;   // the point written, or (radius, 0)
    } cases[] = {
        {"omni: fourth handle onto the point", 1, {30, 0}, {0, 0}, 0, "Rds", {1, 0}},
        {"omni: first handle outwards", 1, {-30, 0}, {-55, 4}, 0, "Rds", {55, 0}},
        {"directional: plain", 0, {30, 30}, {100, 0}, 0, "Vct0", {100, 0}},
        {"directional: Shift keeps the direction", 0, {30, 30}, {100, 0}, MK_SHIFT, "Vct0", {70, 70}},
        {"directional: Ctrl keeps the length", 0, {30, 30}, {100, 0}, MK_CONTROL, "Vct0", {42, 0}},
        {"directional: both act as Shift", 0, {30, 30}, {100, 0}, MK_SHIFT | MK_CONTROL, "Vct0", {70, 70}},
        {"spot: second axis kept perpendicular", 2, {30, 30}, {40, 0}, 0, "Vct1", {0, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleHarness harness{PrivateModule()};
        HostImage image = MakeRgb(200, 120);
        const RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
            // The light the dialog opens with is already a spot, so only the other kinds have to
            // be picked.
            if (c.kindEntry != 2)
                d.PickComboEntry(dialog, kKindList, c.kindEntry);
            const POINT o = Origin(dialog);
            d.DragAt(GetDlgItem(dialog, kWorkArea),
                     {{o.x + c.from.x, o.y + c.from.y}, {o.x + c.to.x, o.y + c.to.y}}, c.modifiers, 300);
            d.Click(dialog, kOK);
        });
        ASSERT_EQ(report.result, 0);
        const std::string written = harness.LastParameters();
        if (std::string(c.key) == "Rds") {
            // The closing brace is part of the search: without it, Rds=1 would also match a radius
            // of 10 or more.
            EXPECT_NE(written.find("Rds=" + std::to_string(c.expected.first) + "}"), std::string::npos) << written;
        } else {
            const auto points = PointsOf(written, c.key);
            // There is one light, so its key must occur once.
            ASSERT_EQ(points.size(), 1u) << written;
            EXPECT_EQ(points[0], c.expected) << written;
        }
    }
}

// Sixteen lights fill the set: the well is disabled and takes no more.
TEST_F(LightingDialogTest, SixteenLightsDisableTheWell)
{
    HostImage image = MakeRgb(200, 120);
    // Both start with the value that fails, so a script that does not get this far cannot pass.
    bool enabledAt15 = false, enabledAt16 = true;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        HWND workArea = GetDlgItem(dialog, kWorkArea);
        HWND well = GetDlgItem(dialog, kLightWell);
        const POINT origin = Origin(dialog);
        // The dialog opens with one light, so fifteen drags fill the set. The drops run from 61
        // left of the centre to 65 right of it, 9 apart and 60 above it.
        for (int i = 1; i < 16; ++i) {
            POINT drop = {origin.x - 70 + 9 * i, origin.y - 60};
            MapWindowPoints(workArea, well, &drop, 1);
            d.DragAt(well, {CentreIn(dialog, kLightWell, well), drop}, 0, 300);
            // After the fourteenth drag there are fifteen lights and one place is still free.
            if (i == 14)
                enabledAt15 = d.ControlEnabled(dialog, kLightWell);
        }
        enabledAt16 = d.ControlEnabled(dialog, kLightWell);
        EXPECT_TRUE(d.SavePicture(dialog, PicturePath("lighting_sixteen_lights.png")));
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(enabledAt15);
    EXPECT_FALSE(enabledAt16);
    EXPECT_EQ(PointsOf(harness_.LastParameters(), "Pstn").size(), 16u);
}

TEST_F(LightingDialogTest, TheOnlyLightDroppedOnTheTrashWarnsAndReturns)
{
    HostImage image = MakeRgb(200, 120);
    MessageBoxCapture box;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        HWND workArea = GetDlgItem(dialog, kWorkArea);
        const POINT origin = Origin(dialog);
        // In the work area's coordinates, because the drag starts there, even though the trash
        // lies outside it.
        const POINT trash = CentreIn(dialog, kTrash, workArea);
        // The path goes straight down to a point 20 above the trash's centre before it enters; 400
        // ms makes it a drag and not a click.
        d.DragAt(workArea, {origin, {origin.x, trash.y - 20}, trash}, 0, 400);
        // The message box blocks the dialog, so it is captured and closed before OK can be
        // clicked.
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(box.title, L"注意");
    EXPECT_EQ(box.text, L"不能移走光照。任何时候必须定义至少一种光照。");
    const std::string written = harness_.LastParameters();
    // The light is back at its old point, not left where the pointer was released.
    EXPECT_EQ(PointsOf(written, "Pstn"), (std::vector<std::pair<int, int>>{{0, 0}})) << written;
}

// ---- styles -------------------------------------------------------------------------

// Types name into the save-as box and confirms it.
void SaveAs(DialogDriver& d, HWND dialog, const std::wstring& name)
{
    // The click opens the modal save-as box, which the next lines fill in. Once its OK is clicked,
    // any question or error that follows is left to the caller to answer.
    d.WithoutSettling([&] { d.Click(dialog, kStyleSave); });
    HWND saveAs = d.WaitForDialog(L"存储为");
    d.TypeText(saveAs, kSaveName, name);
    d.Click(saveAs, kSaveOK);
}

TEST_F(LightingDialogTest, AFortyCharacterNameAsksBeforeReplacingItsCutName)
{
    // The name is cut to its first 30 characters, so the typed one must collide with a file
    // already stored under the cut name.
    const std::string cut = "abcdefghijabcdefghijabcdefghij";   // 30 characters
    const std::string typed = cut + "KLMNOPQRST";                 // 40
    const std::vector<uint8> before = TwoLightStyle();
    // Without this file the save would meet nothing to replace and no question would come.
    ASSERT_TRUE(WriteFileBytes(StyleFolder() + "\\" + cut, before));
    HostImage image = MakeRgb(200, 120);
    MessageBoxCapture box;
    std::wstring selected;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        // Moves the gloss to its end, 256, so that the dialog's settings can be told apart from
        // the planted style, whose gloss is 77.
        const POINT shiny = SliderPoint(dialog, kGloss, 256);
        d.ClickAt(GetDlgItem(dialog, kGloss), shiny.x, shiny.y);
        // Widening character by character is enough because the name is plain ASCII.
        SaveAs(d, dialog, std::wstring(typed.begin(), typed.end()));
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box, IDYES);
        // The list must show the name as stored, not as typed.
        selected = d.ControlText(dialog, kStyleList);
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(box.title, L"存储...");
    EXPECT_EQ(box.text, std::wstring(cut.begin(), cut.end()) + L"已存在。想要替换它吗？");
    EXPECT_EQ(selected, std::wstring(cut.begin(), cut.end()));
    // One file, under the cut name: the save must not add a second one under the long name.
    EXPECT_EQ(StyleFolderEntries(), std::vector<std::string>{cut});
    const std::vector<uint8> after = ReadFileBytes(StyleFolder() + "\\" + cut);
    MemoryStyleSource source(after.data(), after.size());
    StyleContents contents;
    // Head and body are read from the same source one after the other, so the head has to come
    // first.
    ASSERT_TRUE(ReadStyleHead(source));
    ASSERT_TRUE(ParseStyleBody(source, 100, &contents));
    EXPECT_EQ(contents.gloss, 256);        // the dialog's settings replaced the file's
    EXPECT_EQ(contents.lightsRead, 2);     // the style loaded at the start had two lights
}

TEST_F(LightingDialogTest, AFailedWriteKeepsTheOldStyle)
{
    const std::vector<uint8> before = TwoLightStyle();
    const std::string path = StyleFolder() + "\\keep";
    ASSERT_TRUE(WriteFileBytes(path, before));
    HostImage image = MakeRgb(200, 120);
    MessageBoxCapture question, failure;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        const POINT shiny = SliderPoint(dialog, kGloss, 256);
        d.ClickAt(GetDlgItem(dialog, kGloss), shiny.x, shiny.y);
        SaveAs(d, dialog, L"keep");
        // The question is awaited first, so that the file becomes locked between the dialog asking
        // and its attempt to replace the file.
        question = d.WaitForMessageBox();
        // Another program holds the style open, unshared, while it is replaced.
        HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(held, INVALID_HANDLE_VALUE);
        d.DismissMessageBox(question, IDYES);
        failure = d.WaitForMessageBox();
        d.DismissMessageBox(failure);
        // Closed only after the failure has been reported. The check below opens the same file and
        // would be kept out while this handle is open.
        CloseHandle(held);
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(failure.title, L"错误");
    EXPECT_EQ(failure.text, L"试图存储样式时出现错误。");
    // Equal bytes mean that the old style was neither cut short nor partly overwritten.
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(StyleFolderEntries(), std::vector<std::string>{"keep"});   // no partial file left
}

TEST_F(LightingDialogTest, AReadOnlyStyleIsNotReplaced)
{
    const std::vector<uint8> before = TwoLightStyle();
    const std::string path = StyleFolder() + "\\locked";
    ASSERT_TRUE(WriteFileBytes(path, before));
    // The attribute is set after writing, since a read-only file could not be filled.
    // EmptyStyleFolder clears it again.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    HostImage image = MakeRgb(200, 120);
    MessageBoxCapture box;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        // The name exists, yet the refusal must come in place of the question whether to replace
        // it.
        SaveAs(d, dialog, L"locked");
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        EXPECT_TRUE(d.NoMessageBox(dialog));   // no question, no second message
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(box.title, L"错误");
    EXPECT_EQ(box.text, L"对不起，不能存储locked因为样式是只读的。");
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(LightingDialogTest, ANameLeavingTheFolderIsRefused)
{
    // Four ways a name can point elsewhere or look as if it did: a parent folder, a forward slash,
    // a drive prefix, and two leading dots without any separator.
    const std::wstring names[] = {L"..\\outside", L"sub/outside", L"c:outside", L"..outside"};
    for (const std::wstring& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        ModuleHarness harness{PrivateModule()};
        HostImage image = MakeRgb(200, 120);
        MessageBoxCapture failure;
        const RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
            SaveAs(d, dialog, name);
            failure = d.WaitForMessageBox();
            d.DismissMessageBox(failure);
            d.Click(dialog, kOK);
        });
        EXPECT_EQ(report.result, 0);
        EXPECT_EQ(failure.title, L"错误");
        EXPECT_EQ(failure.text, L"试图存储样式时出现错误。");
        // Nothing may be stored inside the folder either, for instance under a shortened form of
        // the name.
        EXPECT_TRUE(StyleFolderEntries().empty());
        // The first name would put its file here, one level above the style folder.
        // INVALID_FILE_ATTRIBUTES means that no such file exists.
        EXPECT_EQ(GetFileAttributesA((PluginFolder() + "\\..\\" + kPrivateFolder + "\\outside").c_str()),
                  INVALID_FILE_ATTRIBUTES);
    }
}

// ---- preview, OK and Cancel -----------------------------------------------------------

// What the host was given to display equals the engine's own preview of the
// same light over the same (uniform, so any reduction gives it) picture.
TEST_F(LightingDialogTest, ThePreviewShownIsTheEnginesRender)
{
    // A uniform grey means that the reduction to preview size cannot cause a difference; whatever
    // differs comes from the lighting.
    HostImage image = MakeImage(300, 200, plugInModeRGBColor, 3, 0);
    std::fill(image.pixels.begin(), image.pixels.end(), 128);
    DisplayCopy shown;
    RECT previewArea = {}, workArea = {};
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        // The areas are measured in the live dialog, so that the second render is fitted to
        // exactly the same sizes.
        previewArea = ClientOf(dialog, kPreviewArea);
        workArea = ClientOf(dialog, kWorkArea);
        // Copied before OK, while the last thing displayed is still the preview.
        shown = harness_.Host().LastDisplay();
        d.Click(dialog, kOK);
    });
    ASSERT_EQ(report.result, 0);

    // The light set is built by hand in a zeroed block of kLightSetBytes; the unique_ptr frees
    // just that block, so what the set itself allocates has to be released separately at the end.
    std::unique_ptr<char[]> memory(new char[kLightSetBytes]());
    LightSet* set = reinterpret_cast<LightSet*>(memory.get());
    ConstructLightSet(set);
    FilterRecord record = {};
    record.ImageMode = plugInModeRGBColor;
    std::unique_ptr<char[]> renderBlock(new char[kRenderRecordBytes]());
    // A host handle is a pointer to a master pointer. This local plays the master pointer, so it
    // has to stay alive as long as the record is used.
    char* master = renderBlock.get();
    record.SettingsHandle = &master;
    set->filterRecord = &record;
    // Repeats the dialog's own layout: the same picture, preview area and work area must give the
    // same step, size and position.
    const PreviewFit fit = FitPreview(300, 200, previewArea.right, previewArea.bottom, workArea.right, workArea.bottom);
    set->previewStep = (int16)fit.step;
    set->previewWidth = (int16)fit.width, set->previewHeight = (int16)fit.height;
    set->previewLeft = (int16)fit.left, set->previewTop = (int16)fit.top;
    set->originX = (int16)fit.originX, set->originY = (int16)fit.originY;
    ASSERT_EQ(AllocatePreviewBuffers(set, workArea.right, workArea.bottom), 0);
    // Filled row by row because a row of the map may be longer than its pixels. Only the width * 3
    // bytes of the picture are set.
    for (int y = 0; y < fit.height; ++y)
        memset((uint8*)set->previewSourceMap.baseAddr + y * set->previewSourceMap.rowBytes, 128, fit.width * 3);
    // The style folder is empty and the script changes nothing, so the dialog shows the light a
    // reset gives. Resetting comes before rendering so that both pictures use it.
    ResetLightSet(set);
    InvalidateAll(set);
    ASSERT_EQ(RenderPreview(set), 0);

    // The host was given the whole work area, while the comparison covers only the part that the
    // fitted preview occupies.
    ASSERT_EQ(shown.rows, workArea.bottom);
    ASSERT_EQ(shown.columns, workArea.right);
    ASSERT_EQ(shown.planes, 3);
    int differing = 0;
    for (int y = 0; y < fit.height; ++y)
        for (int x = 0; x < fit.width * 3; ++x) {
            // Here x counts bytes, three to a pixel, so the left offset is multiplied by 3 and x
            // is not. The engine's map is addressed by its rowBytes, the displayed copy by columns
            // * 3, as its rows have no padding.
            const uint8 expected = ((const uint8*)set->workAreaMap.baseAddr)[(fit.top + y) * set->workAreaMap.rowBytes +
                                                                             fit.left * 3 + x];
            const uint8 got = shown.pixels[((size_t)(fit.top + y) * shown.columns + fit.left) * 3 + x];
            // The differences are counted, so a mismatch gives one failure with a total instead of
            // one for every byte.
            differing += expected != got;
        }
    EXPECT_EQ(differing, 0);
    // Not a plain copy: the light brightens the centre and the corners stay darker.
    const uint8* centre = &shown.pixels[((size_t)(fit.top + fit.height / 2) * shown.columns + fit.left + fit.width / 2) * 3];
    const uint8* corner = &shown.pixels[((size_t)fit.top * shown.columns + fit.left) * 3];
    EXPECT_GT(centre[0], corner[0]);
    // These release what the set allocated, and must run while the block that holds the set still
    // exists.
    FreePreviewBuffers(set);
    FreeSampleCaches(set);
    DestroyLights(set);
}

// The texture list names the host's channels after "None"; a channel enables
// the bump controls and its preview differs from the flat one.
TEST_F(LightingDialogTest, ATextureChannelEnablesTheBumpControls)
{
    // Three colour planes and one extra channel, so planes() is 4 and the height field lies in the
    // fourth byte of each pixel.
    HostImage image = HostImage::make(200, 120, plugInModeRGBColor, 3, 0, 1);
    for (int32 y = 0; y < image.height; ++y)
        for (int32 x = 0; x < image.width; ++x) {
            uint8* p = &image.pixels[((size_t)y * image.width + x) * image.planes()];
            p[0] = p[1] = p[2] = 128;
            p[3] = (x / 20 + y / 20) % 2 ? 255 : 0;   // a chequered height field
        }
    // Each starts with the value that fails, so the script has to overwrite all three.
    bool enabledBefore = true, enabledWith = false, enabledAfter = true;
    int entries = 0;
    std::vector<uint8> flat, bumped;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        entries = (int)SendDlgItemMessageW(dialog, 1005, CB_GETCOUNT, 0, 0);
        // Before and after, neither bump control may be enabled, hence the "or"; with a channel
        // chosen both must be, hence the "and".
        enabledBefore = d.ControlEnabled(dialog, 1019) || d.ControlEnabled(dialog, 1020);
        flat = harness_.Host().LastDisplay().pixels;
        // Entry 0 is "None", so entry 4 is the fourth channel, the chequered one.
        d.PickComboEntry(dialog, 1005, 4);
        enabledWith = d.ControlEnabled(dialog, 1019) && d.ControlEnabled(dialog, 1020);
        // The colour planes are uniform and the light is untouched, so a difference from the flat
        // preview can come only from the height field.
        bumped = harness_.Host().LastDisplay().pixels;
        EXPECT_TRUE(d.SavePicture(dialog, PicturePath("lighting_texture.png")));
        d.PickComboEntry(dialog, 1005, 0);
        enabledAfter = d.ControlEnabled(dialog, 1019) || d.ControlEnabled(dialog, 1020);
        // Picked a second time because "None" was chosen in between, and the parameters written on
        // OK must name the channel.
        d.PickComboEntry(dialog, 1005, 4);
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(entries, 5);   // None and four channels
    EXPECT_FALSE(enabledBefore);
    EXPECT_TRUE(enabledWith);
    EXPECT_FALSE(enabledAfter);
    EXPECT_NE(flat, bumped);
    EXPECT_EQ(harness_.LastValue("BmpC"), "4");
}

TEST_F(LightingDialogTest, OkAnswersZeroAndTheDescriptorsHoldTheChoices)
{
    HostImage image = MakeRgb(200, 120);
    const HostImage original = image;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        const POINT shiny = SliderPoint(dialog, kGloss, 256);
        d.ClickAt(GetDlgItem(dialog, kGloss), shiny.x, shiny.y);
        // The two sliders are set to opposite ends. The written values are on another scale:
        // position 256 of the gloss gives 100, position 0 of the exposure gives -100.
        const POINT under = SliderPoint(dialog, kExposure, 0);
        d.ClickAt(GetDlgItem(dialog, kExposure), under.x, under.y);
        d.PickComboEntry(dialog, kKindList, 1);   // Omni
        EXPECT_TRUE(d.SavePicture(dialog, PicturePath("lighting_dialog_omni.png")));
        d.Click(dialog, kOK);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(harness_.LastValue("Glos"), "100");
    EXPECT_EQ(harness_.LastValue("Exps"), "-100");
    const std::string written = harness_.LastParameters();
    // The kind was changed for the single light, so the omni kind must be written once.
    EXPECT_EQ(Count(written, "LghT=LghO"), 1u) << written;
    EXPECT_NE(image.pixels, original.pixels);   // the final pass ran
}

TEST_F(LightingDialogTest, CancelAnswersOneAndNothingChanges)
{
    HostImage image = MakeRgb(200, 120);
    const HostImage original = image;
    const RunReport report = RunDialog(image, [&](DialogDriver& d, HWND dialog) {
        // Makes two real changes first, so that Cancel has something to discard.
        const POINT shiny = SliderPoint(dialog, kGloss, 256);
        d.ClickAt(GetDlgItem(dialog, kGloss), shiny.x, shiny.y);
        d.PickComboEntry(dialog, kKindList, 1);
        d.Click(dialog, kCancel);
    });
    EXPECT_EQ(report.result, 1);
    // No final pass may run after Cancel, so the pixels must match the copy taken before the
    // dialog opened.
    EXPECT_EQ(image.pixels, original.pixels);
    // The changed gloss must not have reached the written parameters.
    EXPECT_EQ(harness_.LastValue("Glos"), "");
}

}  // namespace
