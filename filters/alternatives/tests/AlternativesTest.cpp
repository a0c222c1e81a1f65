// Variations through the real module in the host stand-in: the channel
// tables and saturation on ramps, scripting, tiles, and the dialog driven
// through posted input (thumbnail clicks, modes, Alt-Reset, settings files).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The caption by which RunWithDialogScript is told which dialog to drive. Like the button texts
// and messages compared below, it holds only for the Chinese resources.
const wchar_t kTitle[] = L"变化";

// 256 columns: every pixel of column x holds x in each colour plane.
HostImage Ramp(int16 mode = plugInModeRGBColor, int16 planes = 3, int32 rows = 4)
{
    // The column number doubles as the input level, so after one run column x shows what the table
    // gives for x, and a single image reads out all 256 entries.
    HostImage image = HostImage::make(256, rows, mode, planes);
    for (int32 y = 0; y < rows; ++y)
        for (int32 x = 0; x < 256; ++x)
            for (int32 c = 0; c < planes; ++c)
                image.at(x, y)[c] = (uint8)x;
    return image;
}

// With every pixel alike, any point of the result can stand for the whole, and each thumbnail in
// the dialog has one colour that can be searched for.
HostImage Flat(int32 width, int32 height, uint8 r, uint8 g, uint8 b)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            image.at(x, y)[0] = r;
            image.at(x, y)[1] = g;
            image.at(x, y)[2] = b;
        }
    return image;
}

// Gamma 1 between black point 0 and white point 255 once the output range
// is set: a black point below 0 raises the minimum to its magnitude, a white
// point above 255 lowers the maximum to 510 minus it. Entry i lies i / 255
// of the way up in 4096ths rounded up, the output truncated; the neutral
// points give every level back.
int32 LinearEntry(int32 i, int32 black, int32 white)
{
    // For black -20 and white 300 the range is 20 to 510 - 300 = 210. Level 128 then has t =
    // 524542 / 255 = 2057, and 190 * 2057 / 4096 = 95, so the entry is 115.
    const int32 low = black < 0 ? -black : 0, high = white > 255 ? 510 - white : 255;
    // Adding 254 before the division rounds up. Rounded down, level 1 would get t = 16 and 255 *
    // 16 / 4096 = 0, so the neutral points would lose a level; with 17 it comes back as 1. Levels
    // 0 and 255 give exactly 0 and 4096, which makes both ends exact.
    const int32 t = (i * 4096 + 254) / 255;
    return low + (high - low) * t / 4096;
}

// Arrays run red, green, blue. A key missing from the descriptor leaves its zero here, and
// LastWritten reports the missing key itself, since a black point of 0 would otherwise pass for a
// real one.
struct Written {
    double gamma[3] = {0, 0, 0};
    int32 black[3] = {0, 0, 0}, white[3] = {0, 0, 0}, saturation = 0;
};

// Reads back the parameters the latest run left in the harness state. It returns a value, so
// GoogleTest's ASSERT macros can't be used in it; the checks are EXPECTs, and each item is tested
// for null before it is read.
Written LastWritten(ModuleHarness& harness)
{
    Written w;
    DescriptorList list;
    EXPECT_EQ(DescriptorListFromHandle(harness.State().parameters, list), noErr);
    const char* gammas[] = {"RdGm", "GrnG", "BlGm"};
    const char* blacks[] = {"RdBl", "GrnB", "BlBl"};
    const char* whites[] = {"RdWh", "GrnW", "BlWh"};
    // The cast gives the pointer its array type back, five chars with the terminator, as a literal
    // such as "Strt" has it. Each name in the tables must therefore be exactly four characters
    // long.
    auto code = [](const char* s) { return FourCC(*(const char(*)[5])s); };
    for (int c = 0; c < 3; ++c) {
        const DescriptorItem* g = list.Find(code(gammas[c]));
        const DescriptorItem* k = list.Find(code(blacks[c]));
        const DescriptorItem* wh = list.Find(code(whites[c]));
        EXPECT_TRUE(g && k && wh) << "all keys written";
        if (g) w.gamma[c] = g->value.number;
        if (k) w.black[c] = k->value.integer;
        if (wh) w.white[c] = wh->value.integer;
    }
    const DescriptorItem* s = list.Find(FourCC("Strt"));
    EXPECT_TRUE(s != nullptr);
    if (s) w.saturation = s->value.integer;
    return w;
}

// The same ten values as kReference in the fixture and the bytes of ReferenceFile; the three must
// be changed together. 1.0 is exact in binary, so the gammas need no tolerance.
void ExpectReference(const Written& w)
{
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(w.gamma[c], 1.0);
        EXPECT_EQ(w.black[c], 0);
        EXPECT_EQ(w.white[c], 255);
    }
    EXPECT_EQ(w.saturation, 100);
}

// "More red" at the default midtones mode and position 3: R x 1.25, G and B / sqrt(1.25).
void ExpectMoreRed(const Written& w)
{
    // 1 / sqrt(1.25) is about 0.8944, so the three gammas still multiply to 1: red goes up by as
    // much as green and blue together go down.
    EXPECT_NEAR(w.gamma[0], 1.25, 1e-6);
    EXPECT_NEAR(w.gamma[1], 1.0 / std::sqrt(1.25), 1e-6);
    EXPECT_NEAR(w.gamma[2], 1.0 / std::sqrt(1.25), 1e-6);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(w.black[c], 0);
        EXPECT_EQ(w.white[c], 255);
    }
    EXPECT_EQ(w.saturation, 100);
}

// GetTempPathA ends the folder with a backslash, so the name can follow directly. The prefix
// appears again in the question expected by the extension test.
std::string TempPath(const std::string& name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "alternatives_" + name;
}

// A file that can't be opened gives an empty vector, so a save that never happened shows up as a
// failed comparison with ReferenceFile.
std::vector<uint8> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps a byte 0x0A from being written as two. The stream closes on return, so the
// data is on file before the dialog opens it.
void WriteBytes(const std::string& path, const std::vector<uint8>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// The reference settings file: version 0x29A0, three gammas 1.0, three
// blacks 0, three whites 255, saturation 100, 128 zero bytes (big-endian).
std::vector<uint8> ReferenceFile()
{
    // The parts add up as 2 + 12 + 6 + 6 + 2 + 128 = 156: gammas start at offset 2, blacks at 14,
    // whites at 20, saturation at 26. Only the bytes that aren't zero are set below.
    std::vector<uint8> bytes(156, 0);
    bytes[0] = 0x29;
    bytes[1] = 0xA0;
    for (int c = 0; c < 3; ++c) {
        // 0x3F800000 is 1.0 as a 32-bit float. A white of 255 fits the low byte of its two, which
        // is at 21, 23 and 25.
        bytes[2 + 4 * c] = 0x3F;
        bytes[3 + 4 * c] = 0x80;
        bytes[21 + 2 * c] = 0xFF;
    }
    bytes[27] = 100;
    return bytes;
}

// GoogleTest builds a new fixture for each test, so the settings and parameters in the harness
// state carry over between the runs of one test but not into the next. A failed ASSERT in SetUp
// skips the test body.
class Alternatives : public ::testing::Test {
protected:
    ModuleHarness harness{"alternatives.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Keys not given keep what the settings hold from earlier runs, so every
    // run starts from the reference and then takes the given keys.
    RunReport Scripted(HostImage& image, const std::string& parameters, RunOptions options = RunOptions())
    {
        // Each item must begin with a four-letter key and an equals sign, because those five
        // characters are what the loop below searches for. Given "RdBl=-20", it finds "RdBl=" and
        // leaves that item out, then appends the other nine.
        static const char* const kReference[] = {"RdGm=1.0", "GrnG=1.0", "BlGm=1.0", "RdBl=0",   "GrnB=0",
                                                 "BlBl=0",   "RdWh=255", "GrnW=255", "BlWh=255", "Strt=100"};
        std::string text = parameters;
        for (const char* item : kReference)
            if (parameters.find(std::string(item, 5)) == std::string::npos)
                text += std::string(" ") + item;
        // Replaces whatever parameters the caller's options held; the other options pass through.
        options.parameters = harness.Parameters(text);
        return harness.Run(image, options);
    }
};

// ---- the adjustment -----------------------------------------------------------

TEST_F(Alternatives, ChannelTablesOnARamp)
{
    // Negative, so that they can't be mistaken for an expected output, which lies in 0 to 255.
    constexpr int32 kIdentity = -1, kGamma2 = -2, kLinear = -3;
    struct Case {
        const char* parameters;
        int32 level;      // -1: check every level
        int32 expected;   // red output at level, or one of the rules above
        int32 black = 0, white = 255;   // kLinear's points
    };
    // The cases with points of 1000 name plain outputs because LinearEntry doesn't hold its range
    // within a byte: it would take 1000 as the minimum for -1000, and 510 - 1000 = -490 as the
    // maximum for 1000. Held, these are 255 and 0, and the whole table is flat.
    const Case cases[] = {
        {"RdGm=1.0", -1, kIdentity, 0, 255},
        {"RdBl=-20", -1, kLinear, -20, 255},
        {"RdWh=300", -1, kLinear, 0, 300},
        {"RdBl=-20 RdWh=300", -1, kLinear, -20, 300},
        {"RdGm=2.0", -1, kGamma2, 0, 255},
        // Scripted points of +-1000 are held within a byte, not wrapped.
        {"RdBl=-1000", 0, 255, 0, 255}, {"RdBl=-1000", 128, 255, 0, 255}, {"RdBl=-1000", 255, 255, 0, 255},
        {"RdWh=1000", 0, 0, 0, 255}, {"RdWh=1000", 200, 0, 0, 255}, {"RdWh=1000", 255, 0, 0, 255},
        // Equal points (scripting only): a step, no division by zero.
        {"RdBl=100 RdWh=100", 99, 0, 0, 255}, {"RdBl=100 RdWh=100", 100, 255, 0, 255},
        {"RdBl=100 RdWh=100", 255, 255, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        HostImage image = Ramp();
        ASSERT_EQ(Scripted(image, c.parameters).result, 0);
        for (int32 x = 0; x < 256; ++x) {
            const uint8* p = image.at(x, 2);
            // Stands before the level filter, so green is checked at all 256 levels even in cases
            // that look at a single red one.
            EXPECT_EQ(p[1], x) << "green untouched by red keys, level " << x;
            if (c.level >= 0 && x != c.level)
                continue;
            // In the gamma 2 case, level 64 gives 255 * sqrt(64 / 255) = 127.7, truncated to 127,
            // and 126 to 128 pass. The identity and linear cases allow no difference.
            if (c.expected == kIdentity) {
                EXPECT_EQ(p[0], x) << x;
            } else if (c.expected == kLinear) {
                EXPECT_EQ(p[0], LinearEntry(x, c.black, c.white)) << x;
            } else if (c.expected == kGamma2) {
                // Levels are truncated, as the table's integer steps truncate.
                EXPECT_NEAR(p[0], std::floor(255.0 * std::pow(x / 255.0, 1 / 2.0)), 1.0) << x;
            } else {
                EXPECT_EQ(p[0], c.expected) << x;
            }
        }
    }
}

TEST_F(Alternatives, SaturationAndPlanes)
{
    {
        SCOPED_TRACE("saturation 0 gives each pixel its largest channel");
        HostImage image = MakeRgb(300, 200, 5);
        // The run changes the image in place, so the largest channels must be taken from a copy
        // made beforehand.
        const HostImage before = image;
        ASSERT_EQ(Scripted(image, "Strt=0").result, 0);
        for (size_t i = 0; i < image.pixels.size(); i += 3) {
            const int32 largest = std::max({before.pixels[i], before.pixels[i + 1], before.pixels[i + 2]});
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(image.pixels[i + c], largest) << "pixel " << i / 3;
        }
    }
    {
        SCOPED_TRACE("saturation 200 on a flat colour");
        HostImage image = Flat(20, 10, 200, 100, 100);
        ASSERT_EQ(Scripted(image, "Strt=200").result, 0);
        // The expected values fit largest - (largest - c) * saturation / 100: the largest channel
        // stays at 200, and the others become 200 - 100 * 2 = 0.
        EXPECT_EQ(image.at(5, 5)[0], 200);
        EXPECT_EQ(image.at(5, 5)[1], 0);
        EXPECT_EQ(image.at(5, 5)[2], 0);
    }
    {
        SCOPED_TRACE("scripted saturation -1000 stays within a byte");
        HostImage image = Flat(20, 10, 200, 100, 50);
        ASSERT_EQ(Scripted(image, "Strt=-1000").result, 0);
        // By the same rule the second channel would reach 200 + 100 * 10 = 1200 and the third
        // 1700; both are held at 255.
        EXPECT_EQ(image.at(3, 3)[0], 200);
        EXPECT_EQ(image.at(3, 3)[1], 255);
        EXPECT_EQ(image.at(3, 3)[2], 255);
    }
    {
        SCOPED_TRACE("CMYK keeps its fourth plane");
        HostImage image = MakeImage(64, 40, plugInModeCMYKColor, 4, 0, 9);
        const HostImage before = image;
        ASSERT_EQ(Scripted(image, "RdGm=1.7 Strt=40").result, 0);
        // Without this flag a run that did nothing at all would pass the fourth-plane check.
        bool changed = false;
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            ASSERT_EQ(image.pixels[i + 3], before.pixels[i + 3]);
            changed = changed || image.pixels[i] != before.pixels[i];
        }
        EXPECT_TRUE(changed);
    }
    {
        SCOPED_TRACE("grayscale gets the red table and no saturation step");
        // Neighbouring columns differ, so if three grey pixels were taken as one RGB pixel,
        // saturation 0 would raise two of them to the third. The red table is neutral here, so all
        // levels must come back.
        HostImage image = Ramp(plugInModeGrayScale, 1);
        ASSERT_EQ(Scripted(image, "Strt=0").result, 0);
        for (int32 x = 0; x < 256; ++x)
            ASSERT_EQ(image.at(x, 1)[0], x);
    }
    {
        SCOPED_TRACE("Lab is refused");
        // Three planes, as RGB has, so the refusal can't come from the plane count.
        HostImage image = MakeImage(16, 16, plugInModeLabColor, 3, 0, 2);
        EXPECT_EQ(Scripted(image, "Strt=50").result, filterBadMode);
    }
}

TEST_F(Alternatives, ScriptedRunWalksTilesAndWritesItsParameters)
{
    // The size leaves partial tiles at both edges: columns of 512, 512 and 76 by rows of 256, 256
    // and 88, nine tiles in all.
    HostImage image = MakeRgb(1100, 600, 3);
    RunReport report = Scripted(image, "RdGm=1.5 GrnG=0.75 BlGm=1.25 RdBl=10 GrnB=-5 BlBl=3 RdWh=250 GrnW=260 "
                                       "BlWh=240 Strt=120");
    ASSERT_EQ(report.result, 0);
    // The first call only sets up; then 512 x 256 tiles, left to right, top to bottom.
    ASSERT_EQ(report.outRequests.size(), 1u + 9u);
    // Rect is in the order top, left, bottom, right. Entry 4 is the first tile of the second row
    // and entry 9 the partial one in the bottom right corner.
    const Rect expected[] = {{0, 0, 256, 512}, {0, 512, 256, 1024}, {0, 1024, 256, 1100},
                             {256, 0, 512, 512}, {512, 1024, 600, 1100}};
    const size_t at[] = {1, 2, 3, 4, 9};
    for (size_t i = 0; i < 5; ++i) {
        const Rect& r = report.outRequests[at[i]];
        EXPECT_TRUE(r.top == expected[i].top && r.left == expected[i].left && r.bottom == expected[i].bottom &&
                    r.right == expected[i].right)
            << "tile " << at[i] << ": " << r.top << "," << r.left << "," << r.bottom << "," << r.right;
        // Input and output must ask for the same area, since each pixel is computed from itself
        // alone.
        EXPECT_TRUE(std::memcmp(&report.inRequests[at[i]], &r, sizeof r) == 0);
    }
    // Progress is counted in pixels, so the last report must equal the whole image, 660000.
    EXPECT_EQ(report.lastProgressDone, 1100 * 600);
    // The values must come back as given, with -5 and 260 still outside the byte range: limits
    // belong to the tables, not to the recorded parameters.
    const Written w = LastWritten(harness);
    EXPECT_NEAR(w.gamma[0], 1.5, 1e-6);
    EXPECT_NEAR(w.gamma[1], 0.75, 1e-6);
    EXPECT_NEAR(w.gamma[2], 1.25, 1e-6);
    EXPECT_EQ(w.black[0], 10);
    EXPECT_EQ(w.black[1], -5);
    EXPECT_EQ(w.black[2], 3);
    EXPECT_EQ(w.white[0], 250);
    EXPECT_EQ(w.white[1], 260);
    EXPECT_EQ(w.white[2], 240);
    EXPECT_EQ(w.saturation, 120);
}

TEST_F(Alternatives, EntryAnswersForOddSelectorsAndHosts)
{
    HostImage image = MakeRgb(32, 32);
    RunOptions noDisplay;
    noDisplay.noDisplayProc = true;
    EXPECT_EQ(harness.Run(image, noDisplay).result, resultAlreadyReported);
    // Calls the entry point directly with a selector number of the test's choosing, which Run
    // offers no way to do.
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), 9), filterBadParameters);
    RunOptions oldHost;
    oldHost.hostFeatureLevel = 0;
    EXPECT_EQ(harness.Run(image, oldHost).result, errPlugInHostInsufficient);
}

// ---- the dialog -----------------------------------------------------------------

// The centre of the thumbnail whose pixels are red-shifted grey (R above G,
// G equal to B): "more red" on a flat grey image in the midtones mode.
bool FindMoreRedCell(HWND dialog, POINT* centre)
{
    // Tests every third pixel both ways and averages the positions of the hits. The average lies
    // inside the thumbnail only while all hits belong to one cell. Cells tinted towards yellow or
    // magenta drop out because their green and blue differ by more than 2.
    RECT client;
    GetClientRect(dialog, &client);
    HDC dc = GetDC(dialog);
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < client.bottom; y += 3)
        for (int x = 0; x < client.right; x += 3) {
            const COLORREF c = GetPixel(dc, x, y);
            const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
            // GetPixel gives CLR_INVALID for a point outside the clipping region. The margin of 15
            // leaves out plain grey and faint tints.
            if (c != CLR_INVALID && r > g + 15 && std::abs(g - b) <= 2) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    ReleaseDC(dialog, dc);
    // At one sample per 3 x 3 pixels, 50 hits stand for about 450 pixels; fewer are taken for
    // stray marks such as text edges.
    if (count < 50)
        return false;
    centre->x = sumX / count;
    centre->y = sumY / count;
    return true;
}

// The point is in client coordinates, as FindMoreRedCell gives it and as mouse messages carry it.
// PostMessageW returns before the dialog has handled anything, so Settle must come before the next
// look at the dialog.
void ClickAt(DialogDriver& d, HWND dialog, POINT p)
{
    PostMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageW(dialog, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    d.Settle(dialog);
}

void ClickMoreRed(DialogDriver& d, HWND dialog)
{
    // The thumbnails have to be painted before their pixels can be searched.
    d.Settle(dialog);
    POINT p;
    if (!FindMoreRedCell(dialog, &p)) {
        d.Fail("no \"more red\" thumbnail found");
        return;
    }
    ClickAt(d, dialog, p);
}

// Passed through EnumWindows by address: owner is what to look for, found the answer.
struct ChooserSearch {
    HWND owner, found;
};

// Message boxes share the window class #32770 with file choosers, so the class alone isn't enough;
// the window must also be visible and owned by the given dialog. Returning FALSE ends the
// enumeration at the first match.
BOOL CALLBACK FindOwnedFileDialog(HWND w, LPARAM l)
{
    ChooserSearch* s = (ChooserSearch*)l;
    wchar_t cls[32];
    GetClassNameW(w, cls, 32);
    if (IsWindowVisible(w) && GetWindow(w, GW_OWNER) == s->owner && lstrcmpW(cls, L"#32770") == 0) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// The file dialog the variations dialog opens (owned by it).
HWND WaitForChooser(DialogDriver& d, HWND owner)
{
    // The condition runs EnumWindows afresh on each try, since the chooser may not exist yet when
    // the button has just been clicked. If none appears, found stays null and EnterInChooser stops
    // there.
    ChooserSearch s{owner, nullptr};
    d.WaitUntil(
        [&] {
            EnumWindows(&FindOwnedFileDialog, (LPARAM)&s);
            return s.found != nullptr;
        },
        "the file chooser");
    d.Settle(s.found);
    return s.found;
}

// Types path into the file chooser showing over the dialog and confirms it.
void EnterInChooser(DialogDriver& d, HWND dialog, const std::string& path)
{
    HWND chooser = WaitForChooser(d, dialog);
    if (!chooser)
        return;
    // 1148 is the standard id of the file name box (cmb13). It can be an extended combo box that
    // holds a ComboBox that holds an Edit, so the search goes down level by level and falls back
    // to the box itself when there is no Edit inside.
    HWND nameBox = GetDlgItem(chooser, 1148);
    HWND nameCombo = nameBox ? FindWindowExW(nameBox, nullptr, L"ComboBox", nullptr) : nullptr;
    HWND nameEdit = FindWindowExW(nameCombo ? nameCombo : nameBox, nullptr, L"Edit", nullptr);
    if (!nameEdit)
        nameEdit = nameBox;
    if (!nameEdit) {
        d.Fail("no file name field in the chooser");
        // The chooser is modal, so left open it would keep the script from going on with the
        // dialog beneath.
        d.Click(chooser, IDCANCEL);
        return;
    }
    SetWindowTextA(nameEdit, path.c_str());
    d.Click(chooser, IDOK);
    // Waiting for the close keeps a later search from finding this old chooser when the dialog
    // opens another one after a message.
    d.WaitForClose(chooser);
}

// button is the control that opens the chooser, 103 to load or 107 to save. When a chooser comes
// back by itself, tests call EnterInChooser alone, without a second press.
void ChooseFileNamed(DialogDriver& d, HWND dialog, int button, const std::string& path)
{
    d.Click(dialog, button);
    EnterInChooser(d, dialog, path);
}

// Answers the message box the chooser shows; its text, or empty when none came.
std::wstring AnswerMessageBox(DialogDriver& d, int button)
{
    MessageBoxCapture box = d.WaitForMessageBox();
    // EXPECT rather than ASSERT, so that a wrong title is reported and the box still gets
    // dismissed.
    EXPECT_EQ(box.title, L"Lumora");
    d.DismissMessageBox(box, button);
    return box.text;
}

TEST_F(Alternatives, ClickingMoreRedThenOkGivesThatCell)
{
    HostImage image = Flat(400, 300, 128, 128, 128);
    RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        ClickMoreRed(d, dialog);
        d.Click(dialog, IDOK);
    });
    ASSERT_EQ(report.result, 0);
    ExpectMoreRed(LastWritten(harness));
    const uint8* p = image.at(200, 150);
    // Level 128 under gamma 1.25 is 255 * (128 / 255)^0.8, about 147, and under gamma 0.8944 about
    // 118. The bounds lie between these and the original 128.
    EXPECT_GT(p[0], 140);
    EXPECT_LT(p[1], 125);
    EXPECT_EQ(p[1], p[2]);
    // ASSERT, because front and back of an empty vector are undefined.
    ASSERT_FALSE(report.watchSets.empty());
    EXPECT_EQ(report.watchSets.front(), 1);
    EXPECT_EQ(report.watchSets.back(), 0);
}

TEST_F(Alternatives, CancelLeavesTheSettingsAsTheyWere)
{
    HostImage first = Flat(64, 48, 90, 120, 150);
    // Settings away from the reference, so that a Cancel that put the reference back would be
    // noticed as well as one that kept the dialog's changes.
    ASSERT_EQ(Scripted(first, "RdGm=1.4 RdBl=7 BlWh=240 Strt=90").result, 0);
    ASSERT_TRUE(harness.State().settings);
    // settings is a handle, a pointer to the block's pointer. It is followed again after the
    // dialog run, so the comparison holds even if the block has moved.
    const std::vector<uint8> before(*harness.State().settings, *harness.State().settings + 40);

    HostImage image = Flat(400, 300, 128, 128, 128);
    const HostImage original = image;
    RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
        d.Click(dialog, 108);   // shadows, then back to midtones
        d.Click(dialog, 109);
        d.Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(report.result, resultAlreadyReported);
    EXPECT_TRUE(image.pixels == original.pixels);
    const std::vector<uint8> after(*harness.State().settings, *harness.State().settings + 40);
    EXPECT_TRUE(before == after);
}

TEST_F(Alternatives, AltTurnsCancelIntoResetAndResetRestoresTheReference)
{
    HostImage image = Flat(400, 300, 128, 128, 128);
    RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
        ClickMoreRed(d, dialog);
        // Alt stays down until KeyUp below, so the click on IDCANCEL happens while that button
        // means Reset. The same control is Cancel again once Alt is up.
        d.KeyDown(dialog, VK_MENU);
        d.SettleAfterTimer(dialog);   // the timer follows Alt without other input
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
        d.Click(dialog, IDCANCEL);
        EXPECT_TRUE(IsWindow(dialog)) << "Reset keeps the dialog";
        d.KeyUp(dialog, VK_MENU);
        d.SettleAfterTimer(dialog);
        EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
        d.Click(dialog, IDOK);
    });
    ASSERT_EQ(report.result, 0);
    // Without the Reset, OK would have written the picked cell with its red gamma of 1.25.
    ExpectReference(LastWritten(harness));
}

TEST_F(Alternatives, SettingsFilesSaveLoadAndRefuseAnotherVersion)
{
    const std::string saved = TempPath("reference.KVR"), wrong = TempPath("wrong.KVR");
    // A file left by an earlier run could bring up an overwrite question or pass for this run's
    // save.
    DeleteFileA(saved.c_str());
    std::vector<uint8> other = ReferenceFile();
    other[0] = 0x29;
    // One above the accepted 0x29A0 with the rest of the file valid, so only the version can be
    // the reason for refusal.
    other[1] = 0xA1;
    WriteBytes(wrong, other);

    {
        SCOPED_TRACE("save the reference, pick more red, a bad version keeps the pick");
        HostImage image = Flat(400, 300, 128, 128, 128);
        std::wstring message;
        RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
            // Saved before the pick, so the file must hold the reference while the dialog goes on
            // to hold more red.
            ChooseFileNamed(d, dialog, 107, saved);
            ClickMoreRed(d, dialog);
            ChooseFileNamed(d, dialog, 103, wrong);
            MessageBoxCapture box = d.WaitForMessageBox();
            message = box.text;
            d.DismissMessageBox(box);
            d.Click(dialog, IDOK);
        });
        EXPECT_EQ(message, L"不能载入设置，\r因为设置版本\r与该增效工具不兼容。");
        ASSERT_EQ(report.result, 0) << "a file error stays with the file";
        ExpectMoreRed(LastWritten(harness));
        EXPECT_TRUE(ReadBytes(saved) == ReferenceFile());
    }
    {
        SCOPED_TRACE("loading the saved file restores the reference");
        HostImage image = Flat(400, 300, 128, 128, 128);
        RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
            ClickMoreRed(d, dialog);
            // Needs the file the first block saved, and loads it after a pick so that there is
            // something to replace.
            ChooseFileNamed(d, dialog, 103, saved);
            d.Click(dialog, IDOK);
        });
        ASSERT_EQ(report.result, 0);
        ExpectReference(LastWritten(harness));
    }
    DeleteFileA(saved.c_str());
    DeleteFileA(wrong.c_str());
}

TEST_F(Alternatives, SavingUnderAnotherExtensionAsksAndSavesAsKvr)
{
    const std::string typed = TempPath("renamed.txt"), renamed = TempPath("renamed.KVR");
    DeleteFileA(renamed.c_str());
    const std::wstring question =
        L"文件扩展名:输入了txt，这是不允许的。\r\r如果继续，文件将被存储为alternatives_renamed.KVR\r\r仍要继续吗？";

    HostImage image = Flat(400, 300, 128, 128, 128);
    std::wstring afterFirst, afterSecond;
    // Starts as true, so the check below also fails if the script stops before it gets to look.
    bool savedAfterNo = true;
    RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
        ChooseFileNamed(d, dialog, 107, typed);
        afterFirst = AnswerMessageBox(d, IDNO);   // No: the chooser comes back
        EnterInChooser(d, dialog, typed);
        // Looked up while the second question is still open: neither the No nor the typed name may
        // have written anything before Yes.
        savedAfterNo = GetFileAttributesA(renamed.c_str()) != INVALID_FILE_ATTRIBUTES;
        afterSecond = AnswerMessageBox(d, IDYES);
        d.Click(dialog, IDOK);
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(afterFirst, question);
    EXPECT_EQ(afterSecond, question);
    EXPECT_FALSE(savedAfterNo);
    EXPECT_TRUE(ReadBytes(renamed) == ReferenceFile());
    EXPECT_EQ(GetFileAttributesA(typed.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(renamed.c_str());
}

TEST_F(Alternatives, LoadingAReadOnlyFileWarnsAndOkLoadsIt)
{
    const std::string readOnly = TempPath("readonly.KVR");
    // A read-only copy left by an interrupted run would make WriteBytes fail. For a first run
    // there is no file, and the failed call does no harm.
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteBytes(readOnly, ReferenceFile());
    // The attribute warns even where the account may write the file anyway.
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(GetFileAttributesA(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY);
    const std::wstring path(readOnly.begin(), readOnly.end());   // the temp path is ASCII
    const std::wstring warning = L"“" + path + L"”是只读文件。\r\r您将不能在此文件中存储任何更改。";

    HostImage image = Flat(400, 300, 128, 128, 128);
    std::wstring afterCancel, afterOk;
    RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
        ClickMoreRed(d, dialog);
        ChooseFileNamed(d, dialog, 103, readOnly);
        afterCancel = AnswerMessageBox(d, IDCANCEL);   // Cancel: the chooser comes back
        EnterInChooser(d, dialog, readOnly);
        afterOk = AnswerMessageBox(d, IDOK);
        // Only the OK answer may load the file; ExpectReference below shows that it replaced the
        // pick.
        d.Click(dialog, IDOK);
    });
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(afterCancel, warning);
    EXPECT_EQ(afterOk, warning);
    ExpectReference(LastWritten(harness));
    // DeleteFileA refuses a file that still has the read-only attribute.
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(readOnly.c_str());
}

TEST_F(Alternatives, ClippingDisplayInTheThumbnails)
{
    // The dialog starts from the last settings (white points 240). The darker
    // thumbnail is drawn last: its white point 248 (highlights) clips levels
    // above 248, its black point 8 (shadows) the levels below 8.
    HostImage first = Ramp();
    // From 240 the step of 8 leads to a white point of 248, inside the byte range. From 255 it
    // would lead to 263, which clips no level.
    ASSERT_EQ(Scripted(first, "RdWh=240 GrnW=240 BlWh=240").result, 0);
    HostImage image = Ramp(plugInModeRGBColor, 3, 20);
    std::vector<uint8> highlights, shadows;
    RunReport report = RunWithDialogScript(harness, image, kTitle, [&](DialogDriver& d, HWND dialog) {
        d.Click(dialog, 110);
        // Copied at once, because the click on the next mode draws the thumbnails again.
        highlights = harness.Host().LastDisplay().pixels;
        d.Click(dialog, 108);
        shadows = harness.Host().LastDisplay().pixels;
        d.Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(report.result, resultAlreadyReported);
    ASSERT_EQ(highlights.size(), 256u * 20u * 3u);
    ASSERT_EQ(shadows.size(), 256u * 20u * 3u);
    // Byte offset of row 5, at three bytes per pixel; the display is as wide as the ramp, so
    // column x still stands for level x.
    const size_t row = 5 * 256 * 3;
    for (int x = 249; x < 256; ++x)
        EXPECT_EQ(highlights[row + x * 3], 0) << "clipped highlight shows black at " << x;
    // Level 247 lies just below the white point and shows as about 253. Against the black from 249
    // on, this tells the clipping mark from ordinary output.
    EXPECT_GT(highlights[row + 247 * 3], 230);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(shadows[row + x * 3], 255) << "clipped shadow shows white at " << x;
    // Level 9 is one above the black point and comes out near 1, where a clipped one would show
    // 255.
    EXPECT_LT(shadows[row + 9 * 3], 10);
}

TEST_F(Alternatives, AboutBoxShowsTheFilter)
{
    // Must exist before About is called, since that call returns only after the box has been
    // closed.
    DialogCloser closer(L"关于变化", IDOK);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(closer.Found());
}

}  // namespace
