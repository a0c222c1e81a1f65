// Shear through the real module in the host stand-in: the identity, exact
// whole-pixel shifts with both edge modes, scripted points, and the curve
// editor driven with posted mouse input.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/Descriptors.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Each test runs the real skew.dll on a generated image through ModuleHarness and checks the
// pixels, the result code and the parameters the module hands back. Script goes in through
// Parameters as a descriptor handle, and LastWritten decodes the descriptor left after the run
// into Written. Pixel expectations come from Shifted, an independent whole-pixel model, so the
// curves compared with it are straight vertical lines. Dialog tests add a callback that posts
// input and must finish with OK or Cancel; what they check afterwards is again the image and the
// written record.
const wchar_t kTitle[] = L"切变";
constexpr int kEditor = 110;
constexpr int kDefaults = 111;

constexpr OSType keyPoints = FourCC("ShrP");
constexpr OSType keyUndefined = FourCC("UndA");
constexpr OSType keyStart = FourCC("ShrS");
constexpr OSType keyEnd = FourCC("ShrE");
constexpr OSType wrapAround = FourCC("WrpA");
constexpr OSType repeatEdge = FourCC("RptE");

using Points = std::vector<std::pair<double, double>>;   // (x units, y row)

// Input for one run. Fields left at their defaults are not put in the descriptor at all, which
// lets a test see how the module fills in what a script omits.
struct Script {
    Points points;
    OSType undefined = 0;   // 0: not given
    int32 start = -1, end = -1;   // -1: not given
};

// The same fields as Script, but read back after a run. A key the module did not write leaves 0 or
// -1 here, so an expectation on a real value also proves that the key is present.
struct Written {
    Points points;
    OSType undefined = 0;
    int32 start = -1, end = -1;
};

DescriptorObject PointObject(double x, double y)
{
    DescriptorObject o;
    o.classCode = classPoint;
    o.members.AddFloat(keyHorizontal, x).AddFloat(keyVertical, y);
    return o;
}

// out(x, y) = in(x - dx, y), wrapped around or taking column 0.
HostImage Shifted(const HostImage& in, int32 dx, bool wrap)
{
    // Starting from a copy gives the result the size and planes of the input, while the pixels are
    // still read from the untouched original.
    HostImage out = in;
    for (int32 y = 0; y < in.height; ++y)
        for (int32 x = 0; x < in.width; ++x) {
            // For example, width 77 and dx 50 at x 0 give sx -50. Wrapping turns that into 27,
            // since C++ keeps the sign of the remainder and the added width makes it positive;
            // edge mode gives column 0. There is no clamp at the right, so edge mode needs dx of 0
            // or more.
            int32 sx = x - dx;
            sx = wrap ? ((sx % in.width) + in.width) % in.width : (sx < 0 ? 0 : sx);
            for (int32 p = 0; p < in.planes(); ++p)
                out.at(x, y)[p] = in.at(sx, y)[p];
        }
    return out;
}

// Google Test builds a new fixture for each test, so no test sees the parameters or display that
// another left in its harness.
class Skew : public ::testing::Test {
protected:
    ModuleHarness harness{"skew.dll"};
    std::vector<Handle> handles;

    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }
    void TearDown() override
    {
        // Handles are released only after the test body, because a RunOptions may carry the same
        // handle until its last run. The harness is still alive at this point.
        for (Handle h : handles)
            DisposeHandle(h);
    }

    // Builds the script record for a run and keeps the handle in the fixture's list, so callers
    // must not dispose of it.
    Handle Parameters(const Script& s)
    {
        DescriptorList list;
        // An empty curve omits the key rather than adding an empty list, which would be a
        // different script.
        if (!s.points.empty()) {
            std::vector<DescriptorObject> elements;
            for (const auto& p : s.points)
                elements.push_back(PointObject(p.first, p.second));
            list.AddList(keyPoints, elements);
        }
        if (s.undefined)
            list.AddEnumerated(keyUndefined, keyUndefined, s.undefined);
        // Index 0 is a real value for the first point, hence -1 and not 0 as the mark for an index
        // that is not given.
        if (s.start >= 0)
            list.AddInteger(keyStart, s.start);
        if (s.end >= 0)
            list.AddInteger(keyEnd, s.end);
        Handle h = DescriptorListToHandle(list);
        handles.push_back(h);
        return h;
    }

    // The options are taken by value, so the caller's copy keeps its own parameters field and can
    // be used again.
    RunReport RunScripted(HostImage& image, const Script& s, RunOptions options = RunOptions())
    {
        options.parameters = Parameters(s);
        return harness.Run(image, options);
    }

    // Reads the record of the latest run only; in a test that loops over cases it describes the
    // last one. A record that cannot be decoded fails the expectation.
    Written LastWritten()
    {
        Written w;
        DescriptorList list;
        EXPECT_EQ(DescriptorListFromHandle(harness.State().parameters, list), noErr);
        for (const DescriptorItem& item : list.items) {
            if (item.key == keyPoints)
                for (const DescriptorObject& o : item.value.elements)
                    w.points.push_back({o.members.Find(keyHorizontal)->value.number,
                                        o.members.Find(keyVertical)->value.number});
            else if (item.key == keyUndefined)
                w.undefined = item.value.enumValue;
            else if (item.key == keyStart)
                w.start = item.value.integer;
            else if (item.key == keyEnd)
                w.end = item.value.integer;
        }
        return w;
    }

    // Runs the module with its dialog open and hands the script the dialog found under kTitle. The
    // options may carry parameters, which then become the dialog's starting state.
    RunReport RunWithDialog(HostImage& image, const std::function<void(DialogDriver&, HWND)>& script,
                            RunOptions options = RunOptions())
    {
        return RunWithDialogScript(harness, image, kTitle, script, options);
    }

    // A mouse message to the curve editor, whose client area is 128 x 128
    // pixels: pixel (x + 64, y) is editor point (x, y).
    static void Mouse(DialogDriver& d, HWND dialog, UINT message, int x, int y)
    {
        // The button state in a mouse message describes the moment after the event: a release no
        // longer has the left button down, while a move needs it to count as a drag.
        const WPARAM buttons = message == WM_LBUTTONUP ? 0 : MK_LBUTTON;
        // The casts keep the low 16 bits of a negative coordinate: -5 is packed as 0xFFFB and
        // reads back as -5 when the receiver takes it as signed. Drags out of the editor depend on
        // this.
        PostMessageW(GetDlgItem(dialog, kEditor), message, buttons, MAKELPARAM((WORD)(SHORT)x, (WORD)(SHORT)y));
        d.Settle(dialog);
    }
    // The pointer jumps to the target in a single move, so any limit on a dragged point has to
    // hold without intermediate positions.
    static void Drag(DialogDriver& d, HWND dialog, int fromX, int fromY, int toX, int toY)
    {
        Mouse(d, dialog, WM_LBUTTONDOWN, fromX, fromY);
        Mouse(d, dialog, WM_MOUSEMOVE, toX, toY);
        Mouse(d, dialog, WM_LBUTTONUP, toX, toY);
    }
};

// Both ends lie at 64 units, and a unit moves a row by height / 128 pixels, so the shift is half
// the height: 128 pixels at height 256, 50 at height 100. Even heights keep it a whole number, and
// no resampling blurs the comparison.
const Points kRightEdge = {{64, 0}, {64, 128}};

TEST_F(Skew, DefaultCurveIsTheIdentity)
{
    struct Case {
        const char* what;
        HostImage image;
        Rect target;
        int32 workers;
    } cases[] = {
        {"RGB, several bands", MakeRgb(300, 420, 3), {0, 0, 0, 0}, 4},
        {"grey and transparency, short image", MakeImage(64, 50, plugInModeGrayScale, 1, 1, 4), {0, 0, 0, 0}, 1},
        {"part of the image", MakeRgb(200, 150, 5), {20, 30, 140, 170}, 3},
    };
    // The loop variable is not const because the run filters the case's image in place; the copy
    // taken beforehand is the reference.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostImage before = c.image;
        RunOptions options;
        options.target = c.target;
        options.workers = c.workers;
        RunReport report = harness.Run(c.image, options);
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(c.image.pixels == before.pixels);
    }
    const Written w = LastWritten();
    // The size is asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(w.points.size(), 2u);
    EXPECT_EQ(w.points[0], std::make_pair(0.0, 1.0));
    EXPECT_EQ(w.points[1], std::make_pair(0.0, 128.0));
    EXPECT_EQ(w.undefined, wrapAround);
    EXPECT_EQ(w.start, 0);
    EXPECT_EQ(w.end, 1);
}

TEST_F(Skew, RightEdgeCurveShiftsEveryRowByHalfTheHeight)
{
    struct Case {
        int32 width, height;
        bool wrap;
        int32 workers;
    } cases[] = {
        {300, 256, true, 4}, {300, 256, false, 1}, {77, 100, true, 2}, {77, 100, false, 3},
        {200, 300, true, 1}, {200, 300, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.wrap ? " wrap" : " edge") << " workers "
                                          << c.workers);
        HostImage image = MakeRgb(c.width, c.height, 11);
        // The model must be computed before the run, which overwrites the image.
        const HostImage expected = Shifted(image, c.height / 2, c.wrap);
        Script s;
        s.points = kRightEdge;
        s.undefined = c.wrap ? wrapAround : repeatEdge;
        RunOptions options;
        options.workers = c.workers;
        RunReport report = RunScripted(image, s, options);
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(image.pixels == expected.pixels);
        // The bands cover the target row after row.
        ASSERT_FALSE(report.outRequests.empty());
        // Follows the rows covered so far: a gap or an overlap between bands shows as a top that
        // differs from it, and the check after the loop catches rows left out at the bottom.
        int32 next = 0;
        for (const Rect& band : report.outRequests) {
            // An empty rectangle covers no rows, so it must not take part in the check for
            // continuity.
            if (band.bottom <= band.top)
                continue;
            EXPECT_EQ(band.top, next);
            EXPECT_EQ(band.right - band.left, c.width);
            next = band.bottom;
        }
        EXPECT_EQ(next, c.height);
    }
}

TEST_F(Skew, ScriptedPointsAreSortedClampedOrRefused)
{
    // Unordered, duplicated and out-of-range heights give the curve the
    // editor would have made of them.
    HostImage tidy = MakeRgb(90, 256, 21);
    HostImage messy = tidy;
    Script ordered;
    ordered.points = {{-20, 0}, {30, 70}, {10, 128}};
    ASSERT_EQ(RunScripted(tidy, ordered).result, 0);
    Script unordered;
    // Height 400 is clamped to 128 and -3 to 0, and 70.7 is cut to 70. That makes (55, 70) a
    // second point at one height, and the one listed first, (30, 70), stays. After sorting, the
    // curve equals the ordered one.
    unordered.points = {{10, 400}, {30, 70.7}, {-20, -3}, {55, 70}};
    // Index 3 is the last of the four points given. One of them is dropped, so the index written
    // back must be 2, the last of the three that remain.
    unordered.end = 3;
    ASSERT_EQ(RunScripted(messy, unordered).result, 0);
    EXPECT_TRUE(tidy.pixels == messy.pixels);
    const Written w = LastWritten();
    ASSERT_EQ(w.points.size(), 3u);
    EXPECT_EQ(w.points[0], std::make_pair(-20.0, 0.0));
    EXPECT_EQ(w.points[1], std::make_pair(30.0, 70.0));
    EXPECT_EQ(w.points[2], std::make_pair(10.0, 128.0));
    EXPECT_EQ(w.end, 2);

    // Each script breaks one rule. A curve needs two different heights after truncation, so 128
    // and 128.5 count as one; it must reach from the top to 128, so 127 is too short; and the
    // spline must run from point 0 to the last point, neither less nor beyond.
    const struct {
        const char* what;
        Script script;
    } refused[] = {
        {"one point", {{{0, 64}}}},
        {"one height", {{{0, 128}, {5, 128.5}}}},
        {"top not reached", {{{0, 30}, {0, 128}}}},
        {"bottom not reached", {{{0, 0}, {0, 127}}}},
        {"spline from a later point", {kRightEdge, 0, 1, 1}},
        {"spline ending early", {{{0, 0}, {1, 64}, {0, 128}}, 0, 0, 1}},
        {"spline ending past the list", {kRightEdge, 0, 0, 5}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // A refused script must leave the image alone, so the pixels are compared as well as the
        // result.
        HostImage image = MakeRgb(40, 30, 2);
        const HostImage before = image;
        RunReport report = RunScripted(image, c.script);
        EXPECT_EQ(report.result, filterBadParameters);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

TEST_F(Skew, MoreThanFiftyScriptedPointsKeepTheFirstFifty)
{
    // The first 49 points take heights 0 to 48 and the fiftieth closes the curve at 128. The
    // surplus points lie at 100 and 110, so cutting the list after sorting would keep (3, 100) and
    // lose the bottom point; the check on the last point proves that the cut comes first.
    Script s;
    for (int32 i = 0; i < 49; ++i)
        s.points.push_back({(double)(i % 5), (double)i});
    s.points.push_back({0, 128});
    s.points.push_back({3, 100});   // 51st and 52nd: dropped
    s.points.push_back({4, 110});
    // Index 51 names the last of the 52 points given and has to come back as 49, the last of those
    // kept.
    s.end = 51;
    HostImage image = MakeRgb(50, 40, 8);
    ASSERT_EQ(RunScripted(image, s).result, 0);
    const Written w = LastWritten();
    ASSERT_EQ(w.points.size(), 50u);
    EXPECT_EQ(w.points[49], std::make_pair(0.0, 128.0));
    EXPECT_EQ(w.end, 49);
}

TEST_F(Skew, HostFacilitiesAndCancel)
{
    // Each case alters one host setting on otherwise good options, so the result can be traced to
    // that setting. The image is 400 rows high to give the cancel case a second band, as its first
    // poll is still answered with no.
    const struct {
        const char* what;
        std::function<void(RunOptions&)> set;
        int16 result;
    } cases[] = {
        {"no display procedure", [](RunOptions& o) { o.noDisplayProc = true; }, resultAlreadyReported},
        {"feature level 0", [](RunOptions& o) { o.hostFeatureLevel = 0; }, errPlugInHostInsufficient},
        {"no property procedures", [](RunOptions& o) { o.noPropertyProcs = true; }, errPlugInHostInsufficient},
        {"cancelled in the second band", [](RunOptions& o) { o.cancelFromCall = 2; }, resultAlreadyReported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeRgb(64, 400, 9);
        RunOptions options;
        c.set(options);
        Script s;
        s.points = kRightEdge;
        EXPECT_EQ(RunScripted(image, s, options).result, c.result);
    }
}

TEST_F(Skew, UnselectedPixelsStay)
{
    HostImage image = MakeRgb(80, 200, 10);
    const HostImage before = image;
    // One byte per pixel, zero meaning not selected. The options hold only a pointer, so the
    // vector has to outlive the run.
    const std::vector<uint8> none(80 * 200, 0);
    RunOptions options;
    options.mask = &none;
    Script s;
    // The curve would move every row by 100 pixels, so an ignored mask could not go unnoticed.
    s.points = kRightEdge;
    ASSERT_EQ(RunScripted(image, s, options).result, 0);
    EXPECT_TRUE(image.pixels == before.pixels);
}

// ---- the dialog -----------------------------------------------------------------

TEST_F(Skew, EditorInsertsDragsWithinItsNeighboursAndDeletes)
{
    HostImage image = MakeRgb(60, 40, 12);
    RunReport report = RunWithDialog(image, [](DialogDriver& d, HWND dialog) {
        // The pixel positions in this script are only valid for a client area of exactly 128 x
        // 128, so that is checked before any mouse input.
        RECT client;
        GetClientRect(GetDlgItem(dialog, kEditor), &client);
        EXPECT_EQ(client.right, 128);
        EXPECT_EQ(client.bottom, 128);
        // The end points stay when dragged out.
        Drag(d, dialog, 64, 1, -5, 1);
        // The last point is at y 128, one row below the client area, so it is grabbed from row
        // 127.
        Drag(d, dialog, 64, 127, 140, 127);
        // Insert at (32, 64), drag it up against the first point (y 1) and
        // down against the last (y 128).
        Drag(d, dialog, 96, 64, 96, 2);
        // The drag before this one aimed at y 2, yet the point is picked up at 6, five rows below
        // the first point. The same distance holds at the bottom: aimed at 127, it ends at 123.
        // Its x follows the pointer freely, from 32 to 100 - 64 = 36.
        Drag(d, dialog, 96, 6, 100, 127);
        // A second point, dragged out at the left: gone again.
        Drag(d, dialog, 40, 40, -3, 40);
        d.Click(dialog, IDOK);
    });
    ASSERT_EQ(report.result, 0);
    const Written w = LastWritten();
    // Three points mean that the drag out of the editor removed the second insertion and that the
    // pick-up at row 6 moved the existing point rather than adding one. The end index has grown
    // from the default 1 to 2 with the insertion.
    ASSERT_EQ(w.points.size(), 3u);
    EXPECT_EQ(w.points[0], std::make_pair(0.0, 1.0));
    EXPECT_EQ(w.points[1], std::make_pair(36.0, 123.0));
    EXPECT_EQ(w.points[2], std::make_pair(0.0, 128.0));
    EXPECT_EQ(w.end, 2);
}

TEST_F(Skew, EditorRefusesAFiftyFirstPoint)
{
    Script s;
    // Heights 0 to 48 plus 128 make exactly fifty points and leave a wide gap, so the click at y
    // 90 is far from every point and can only ask for an insertion.
    for (int32 i = 0; i < 49; ++i)
        s.points.push_back({0, (double)i});
    s.points.push_back({0, 128});
    RunOptions options;
    options.parameters = Parameters(s);
    HostImage image = MakeRgb(30, 30, 13);
    RunReport report = RunWithDialog(
        image,
        [](DialogDriver& d, HWND dialog) {
            Mouse(d, dialog, WM_LBUTTONDOWN, 64, 90);
            // The box opens in answer to the button press, so it has to be awaited and dismissed
            // before the release is sent to the editor.
            MessageBoxCapture box = d.WaitForMessageBox();
            EXPECT_EQ(box.text, L"不能插入更多的点。");
            EXPECT_EQ(box.title, kTitle);
            d.DismissMessageBox(box);
            Mouse(d, dialog, WM_LBUTTONUP, 64, 90);
            d.Click(dialog, IDOK);
        },
        options);
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(LastWritten().points.size(), 50u);
}

TEST_F(Skew, PreviewShowsTheShearAndOkAppliesIt)
{
    // An 80-row target fits the preview whole: the preview is the result.
    HostImage image = MakeRgb(80, 80, 14);
    // The shift is 64 x 80 / 128 = 40 pixels. The model uses edge mode although the script says
    // wrap, because the dialog callback changes the mode before OK.
    const HostImage expected = Shifted(image, 40, false);
    Script s;
    s.points = kRightEdge;
    s.undefined = wrapAround;
    RunOptions options;
    options.parameters = Parameters(s);
    RunReport report = RunWithDialog(
        image,
        [](DialogDriver& d, HWND dialog) {
            d.Click(dialog, 102);   // repeat edge pixels
            d.Click(dialog, IDOK);
        },
        options);
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(image.pixels == expected.pixels);
    // The size is checked first because the pixel comparison below walks both buffers by the
    // length of the displayed one.
    const DisplayCopy& shown = harness.Host().LastDisplay();
    ASSERT_EQ(shown.rows, 80);
    ASSERT_EQ(shown.columns, 80);
    EXPECT_TRUE(std::equal(shown.pixels.begin(), shown.pixels.end(), expected.pixels.begin()));
    EXPECT_EQ(LastWritten().undefined, repeatEdge);

    // A larger target: the preview is reduced (every fourth pixel) and the
    // final pass runs at full size afterwards.
    HostImage large = MakeRgb(300, 256, 18);
    const HostImage shifted = Shifted(large, 128, true);
    s.undefined = wrapAround;
    // The handle in the options still holds the earlier script, so a new one is built after the
    // mode is set.
    options.parameters = Parameters(s);
    report = RunWithDialog(large, [](DialogDriver& d, HWND dialog) { d.Click(dialog, IDOK); }, options);
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(large.pixels == shifted.pixels);
    // The last display is still the preview, 256 / 4 rows by 300 / 4 columns, while the image
    // itself has been filtered at full size.
    EXPECT_EQ(harness.Host().LastDisplay().rows, 64);
    EXPECT_EQ(harness.Host().LastDisplay().columns, 75);
}

TEST_F(Skew, DefaultsResetAndCancel)
{
    Script s;
    s.points = kRightEdge;
    s.undefined = repeatEdge;
    {
        // Alt turns Cancel into Reset: the scripted curve comes back after
        // Defaults; Defaults then OK leaves the image as it was.
        HostImage image = MakeRgb(50, 70, 15);
        const HostImage before = image;
        RunOptions options;
        options.parameters = Parameters(s);
        RunReport report = RunWithDialog(
            image,
            [](DialogDriver& d, HWND dialog) {
                d.Click(dialog, kDefaults);
                d.KeyDown(dialog, VK_MENU);
                // The caption changes only once the dialog has noticed the key, so the script
                // settles before reading the text or clicking; the same holds after the release.
                d.Settle(dialog);
                EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"复位");
                d.Click(dialog, IDCANCEL);
                d.KeyUp(dialog, VK_MENU);
                d.Settle(dialog);
                EXPECT_EQ(d.ControlText(dialog, IDCANCEL), L"取消");
                d.Click(dialog, kDefaults);
                d.Click(dialog, IDOK);
            },
            options);
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(image.pixels == before.pixels);
        // The script asked for repeated edges, so finding wrap in the record shows that Defaults
        // resets the edge mode along with the curve.
        const Written w = LastWritten();
        ASSERT_EQ(w.points.size(), 2u);
        EXPECT_EQ(w.points[0], std::make_pair(0.0, 1.0));
        EXPECT_EQ(w.undefined, wrapAround);
    }
    {
        // Reset brings back the record: here the scripted curve, then OK.
        HostImage image = MakeRgb(50, 70, 16);
        // The shift is 70 / 2 = 35 pixels in the scripted edge mode. Matching it proves that Reset
        // restored both the curve and the mode.
        const HostImage expected = Shifted(image, 35, false);
        RunOptions options;
        options.parameters = Parameters(s);
        RunReport report = RunWithDialog(
            image,
            [](DialogDriver& d, HWND dialog) {
                d.Click(dialog, kDefaults);
                // A press and release in one place inserts a point at (32, 64) into the default
                // curve, so Reset has to discard an edit as well as undo Defaults.
                Drag(d, dialog, 96, 64, 96, 64);
                d.KeyDown(dialog, VK_MENU);
                d.Settle(dialog);
                d.Click(dialog, IDCANCEL);
                d.KeyUp(dialog, VK_MENU);
                d.Settle(dialog);
                d.Click(dialog, IDOK);
            },
            options);
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(image.pixels == expected.pixels);
    }
    {
        // Without Alt the same button is a plain Cancel: the run ends with resultAlreadyReported
        // and no pixel changes.
        HostImage image = MakeRgb(50, 70, 17);
        const HostImage before = image;
        RunOptions options;
        options.parameters = Parameters(s);
        RunReport report = RunWithDialog(
            image, [](DialogDriver& d, HWND dialog) { d.Click(dialog, IDCANCEL); }, options);
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

}  // namespace
