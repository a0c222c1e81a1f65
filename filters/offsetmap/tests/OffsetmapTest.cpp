// Displace through the real module in the host stand-in, with maps written
// by the host's layered-image writer.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "host/LayeredWriter.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Builds a path without creating the file. GetTempPathA ends its answer with a backslash, so the
// name can follow directly. The same name gives the same path, so a test that reuses one must
// write its map again before the run.
std::string TempFile(const std::string& name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "offsetmap_" + name + ".lud";
}

// A map whose channel c at (row, column) is value(c, row, column).
std::string WriteMap(const std::string& name, int32 rows, int32 columns, int16 channels,
                     const std::function<uint8(int32, int32, int32)>& value, bool packed = false)
{
    LayeredImage map;
    map.rows = rows;
    map.columns = columns;
    map.channels = channels;
    // Two channels still make a greyscale file, with the second channel as an extra one; RGB
    // starts at three.
    map.colourMode = channels >= 3 ? plugInModeRGBColor : plugInModeGrayScale;
    // The samples are planar: all of channel 0, then all of channel 1, and so on. The size_t cast
    // keeps the product out of 32-bit arithmetic.
    map.planes.resize((size_t)rows * columns * channels);
    for (int32 c = 0; c < channels; ++c)
        for (int32 y = 0; y < rows; ++y)
            for (int32 x = 0; x < columns; ++x)
                map.plane(c)[(size_t)y * columns + x] = value(c, y, x);
    LayeredFileOptions options;
    options.packed = packed;
    const std::string path = TempFile(name);
    std::string error;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. The path is returned
    // even when writing failed.
    EXPECT_TRUE(WriteLayeredFile(path, map, options, error)) << error;
    return path;
}

// Channel 0 holds first and the other channels hold second; a one-channel map therefore ignores
// second. With one value per channel, the 16 x 16 size has no influence on the expected shift.
std::string ConstantMap(const std::string& name, int16 channels, uint8 first, uint8 second = 128)
{
    return WriteMap(name, 16, 16, channels, [=](int32 c, int32, int32) { return c == 0 ? first : second; });
}

// The remainder of a negative number is negative in C++, hence the second step: Wrap(-10, 300)
// goes from -10 to 290 and stays 290.
int32 Wrap(int32 v, int32 n) { return ((v % n) + n) % n; }
// The result lies in 0..n-1: Clamp(305, 300) is 299 and Clamp(-7, 300) is 0.
int32 Clamp(int32 v, int32 n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

class Offsetmap : public ::testing::Test {
protected:
    ModuleHarness harness{"offsetmap.dll"};
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the harness
    // without asking again whether the module loaded.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunScripted(HostImage& image, const std::string& parameters,
                          int16 interpolation = interpolationNearest, RunOptions options = RunOptions())
    {
        // These two assignments replace whatever the caller put into options.parameters and
        // options.interpolation. The other options, such as mask, showDialog and afterSelector,
        // pass through as given.
        options.parameters = harness.Parameters(parameters);
        options.interpolation = interpolation;
        return harness.Run(image, options);
    }

    // Every pixel of out is the pixel of in at source(x, y).
    static void ExpectSampled(const HostImage& in, const HostImage& out,
                              const std::function<void(int32, int32, int32&, int32&)>& source)
    {
        for (int32 y = 0; y < in.height; ++y)
            for (int32 x = 0; x < in.width; ++x) {
                // Both are uninitialised until source sets them, so a source function has to
                // assign both, and within the image, because they index in directly. A failed
                // ASSERT leaves this helper at the first wrong pixel but does not end the calling
                // test.
                int32 sx, sy;
                source(x, y, sx, sy);
                for (int32 p = 0; p < in.planes(); ++p)
                    ASSERT_EQ(out.at(x, y)[p], in.at(sx, sy)[p]) << "pixel " << x << "," << y << " plane " << p
                                                                 << " from " << sx << "," << sy;
            }
    }
};

// A map value of 128 means no shift, and a scale of 0 cancels any map value. Either way the source
// position is a whole pixel, so bilinear and bicubic must also give back the exact input bytes.
TEST_F(Offsetmap, NeutralMapOrZeroScaleLeavesTheImageIdentical)
{
    const std::string neutral = ConstantMap("neutral", 3, 128, 128);
    const std::string noisy = WriteMap("noisy", 40, 30, 2, [](int32 c, int32 y, int32 x) {
        return (uint8)((x * 37 + y * 91 + c * 53) & 0xFF);
    });
    struct Case {
        const char* what;
        std::string parameters;
        int16 interpolation;
    } cases[] = {
        {"128 map, stretch, wrap, bicubic", "HrzS=100 VrtS=-100 DspM=StrF UndA=WrpA DspF=" + neutral, interpolationBicubic},
        {"128 map, tile, edge, bilinear", "HrzS=999 VrtS=999 DspM=Tl UndA=RptE DspF=" + neutral, interpolationBilinear},
        {"scale 0, stretch, bicubic", "HrzS=0 VrtS=0 DspM=StrF UndA=WrpA DspF=" + noisy, interpolationBicubic},
        {"scale 0, tile, nearest", "HrzS=0 VrtS=0 DspM=Tl UndA=RptE DspF=" + noisy, interpolationNearest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At 300 x 130 the target takes nine tiles, with narrower ones at the right and lower ones
        // at the bottom, so an error at a tile border would show here as well.
        HostImage image = MakeRgb(300, 130, 5);
        // The run filters the image in place, so the comparison needs a copy taken first.
        const HostImage before = image;
        RunReport report = RunScripted(image, c.parameters, c.interpolation);
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(image.pixels == before.pixels);
    }
}

TEST_F(Offsetmap, ConstantMapShiftsExactly)
{
    // 138 at scale 100 is +10 pixels; 118 is -10.
    struct Case {
        const char* what;
        int16 channels;
        // With one channel the second value never reaches the file. The 0 in the grey rows makes
        // that visible: those rows still expect +10 vertically, from the 138 of the single
        // channel.
        uint8 first, second;
        bool wrap;
        int32 dx, dy;
        // These choose the image mode below: 1 is greyscale, 3 is RGB and any other count is CMYK.
        int16 colourPlanes, transparencyPlanes;   // the image's
    } cases[] = {
        {"RGB map, wrap", 3, 138, 128, true, 10, 0, 4, 0},
        {"RGB map, vertical only, wrap", 3, 128, 118, true, 0, -10, 4, 0},
        {"grey map shifts both ways, wrap", 1, 138, 0, true, 10, 10, 1, 0},
        {"grey map, repeat edge", 1, 138, 0, false, 10, 10, 4, 0},
        {"two channels, repeat edge, a layer's transparency moves too", 2, 118, 138, false, -10, 10, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one file name, so the map is written anew before each run.
        const std::string map = ConstantMap("constant", c.channels, c.first, c.second);
        const int16 mode = c.colourPlanes == 1 ? plugInModeGrayScale : c.colourPlanes == 3 ? plugInModeRGBColor
                                                                                      : plugInModeCMYKColor;
        HostImage image = MakeImage(300, 130, mode, c.colourPlanes, c.transparencyPlanes, 9);
        const HostImage before = image;
        RunReport report = RunScripted(image, std::string("HrzS=100 VrtS=100 DspM=StrF UndA=") +
                                                  (c.wrap ? "WrpA" : "RptE") + " DspF=" + map);
        ASSERT_EQ(report.result, 0);
        // In the last case 118 gives dx -10 and 138 gives dy +10: pixel (3, 125) asks for (-7,
        // 135) and takes (0, 129). In the first case pixel (295, 0) asks for column 305 and wraps
        // to 5.
        ExpectSampled(before, image, [&](int32 x, int32 y, int32& sx, int32& sy) {
            sx = c.wrap ? Wrap(x + c.dx, before.width) : Clamp(x + c.dx, before.width);
            sy = c.wrap ? Wrap(y + c.dy, before.height) : Clamp(y + c.dy, before.height);
        });
    }
}

// The single channel of 138 moves the image by +10 both ways. The mask then weighs the shifted
// pixel against the untouched one, so partly selected pixels are checked too, not just full and
// empty ones.
TEST_F(Offsetmap, SelectionBlendsTheShiftedImage)
{
    const std::string map = ConstantMap("selection", 1, 138);
    HostImage image = MakeRgb(300, 130, 13);
    const HostImage before = image;
    std::vector<uint8> mask = FeatheredDisc(300, 130, 150, 65, 60);
    RunOptions options;
    // The options hold a pointer, so the mask vector has to live until the run is over.
    options.mask = &mask;
    ASSERT_EQ(RunScripted(image, "HrzS=100 VrtS=100 DspM=StrF UndA=WrpA DspF=" + map, interpolationNearest,
                          options).result, 0);
    for (int32 y = 0; y < 130; ++y)
        for (int32 x = 0; x < 300; ++x) {
            const uint8 m = mask[(size_t)y * 300 + x];
            for (int32 p = 0; p < 3; ++p) {
                const uint8 src = before.at(x, y)[p];
                // The offsets are positive here, so a plain remainder does the work of Wrap.
                const uint8 shifted = before.at((x + 10) % 300, (y + 10) % 130)[p];
                // Adding 127 rounds the division to the nearest value. For shifted 200, src 100
                // and m 128 the sum is 38300 + 127, which gives 150. m 0 returns src exactly and m
                // 255 returns shifted exactly.
                ASSERT_EQ(image.at(x, y)[p], (uint8)((shifted * m + src * (255 - m) + 127) / 255)) << x << "," << y;
            }
        }
}

TEST_F(Offsetmap, TileModeRepeatsTheMapFromTheTopLeftCorner)
{
    // Whole-pixel shifts at scale 100: the oracle is exact under nearest.
    auto value = [](int32 c, int32 y, int32 x) { return (uint8)(128 - 12 + ((x * 7 + y * 3 + c * 5) % 25)); };
    // Raw and packed files hold the same samples, so both have to meet the same expectation.
    for (bool packed : {false, true}) {
        for (bool wrap : {true, false}) {
            SCOPED_TRACE(std::string(packed ? "packed" : "raw") + (wrap ? ", wrap" : ", repeat edge"));
            const std::string map = WriteMap("tile10", 10, 10, 3, value, packed);
            HostImage image = MakeRgb(300, 130, 11);
            const HostImage before = image;
            RunReport report = RunScripted(image, std::string("HrzS=100 VrtS=100 DspM=Tl UndA=") +
                                                      (wrap ? "WrpA" : "RptE") + " DspF=" + map);
            ASSERT_EQ(report.result, 0);
            ExpectSampled(before, image, [&](int32 x, int32 y, int32& sx, int32& sy) {
                // The map values run from 116 to 140, so shifts stay within -12..12. For pixel
                // (13, 4) the map cell is column 3, row 4: channel 0 holds 124 and channel 1 holds
                // 129, so the source is (9, 5). The third channel must have no effect.
                const int32 dx = value(0, y % 10, x % 10) - 128, dy = value(1, y % 10, x % 10) - 128;
                sx = wrap ? Wrap(x + dx, 300) : Clamp(x + dx, 300);
                sy = wrap ? Wrap(y + dy, 130) : Clamp(y + dy, 130);
            });
        }
    }
    // A periodic image stays periodic at 10 in both directions (whole-pixel
    // shifts: a wrapped position between the last and the first column
    // would sample the edge, not the opposite side).
    const std::string map = WriteMap("tile10", 10, 10, 1, value);
    // The generated content is overwritten below with a pattern of period 10. Its largest value is
    // 9 * 20 + 9 * 3 + 2 = 209, so no byte wraps around and breaks the period.
    HostImage image = MakeRgb(300, 130, 3);
    for (int32 y = 0; y < 130; ++y)
        for (int32 x = 0; x < 300; ++x)
            for (int32 p = 0; p < 3; ++p)
                image.at(x, y)[p] = (uint8)((x % 10) * 20 + (y % 10) * 3 + p);
    // The map repeats every 10 pixels, and 300 and 130 are multiples of 10, so wrapping at the
    // borders keeps the period. The one channel drives both directions, with opposite signs
    // because of the -100.
    ASSERT_EQ(RunScripted(image, "HrzS=100 VrtS=-100 DspM=Tl UndA=WrpA DspF=" + map).result, 0);
    // The output is compared with itself, 10 pixels further on, so this part needs neither a copy
    // of the input nor an oracle for the shifts. The bounds keep the second pixel inside the
    // image.
    for (int32 y = 0; y + 10 < 130; ++y)
        for (int32 x = 0; x + 10 < 300; ++x)
            for (int32 p = 0; p < 3; ++p) {
                ASSERT_EQ(image.at(x, y)[p], image.at(x + 10, y)[p]) << x << "," << y;
                ASSERT_EQ(image.at(x, y)[p], image.at(x, y + 10)[p]) << x << "," << y;
            }
}

TEST_F(Offsetmap, StretchModeSamplesTheMapAtTheScaledPosition)
{
    // A 65 x 150 map over 130 x 300: map position = pixel / 2, nearest.
    auto value = [](int32 c, int32 y, int32 x) { return (uint8)(128 - 6 + ((x * 5 + y * 11 + c) % 13)); };
    const std::string map = WriteMap("half", 65, 150, 2, value);
    HostImage image = MakeRgb(300, 130, 21);
    const HostImage before = image;
    ASSERT_EQ(RunScripted(image, "HrzS=100 VrtS=100 DspM=StrF UndA=WrpA DspF=" + map).result, 0);
    ExpectSampled(before, image, [&](int32 x, int32 y, int32& sx, int32& sy) {
        // Adding 1 before halving rounds halves up: column 5 is map position 2.5 and takes map
        // column 3. The last column, 299, would give 150, so it is clamped to 149.
        const int32 my = Clamp((y + 1) / 2, 65), mx = Clamp((x + 1) / 2, 150);
        // For pixel (5, 4) the map cell is column 3, row 2. Channel 0 holds 133 and channel 1
        // holds 134, so the shift is (+5, +6) and the source is (10, 10).
        sx = Wrap(x + value(0, my, mx) - 128, 300);
        sy = Wrap(y + value(1, my, mx) - 128, 130);
    });
}

TEST_F(Offsetmap, SidesNear32768PixelsDoNotOverflow)
{
    // 255 at 999 % shifts by 9.99 x 127 = 1268.7 pixels: beyond 32767 near
    // the right edge, which 32-bit 16.16 arithmetic cannot hold.
    const std::string map = ConstantMap("right", 2, 255, 128);
    // 9.99 in 16.16 is 654704.64, rounded to the nearest integer. It is written as a 64-bit value
    // so that the products below are computed in 64 bits.
    const int64_t factor = 654705;   // FixDiv(999, 100)
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrap" : "repeat edge");
        // Two rows are enough, because the shift under test is horizontal: a vertical scale of 0
        // and a second channel of 128 leave the rows where they are.
        HostImage image = MakeImage(32767, 2, plugInModeGrayScale, 1, 0, 4);
        const HostImage before = image;
        ASSERT_EQ(RunScripted(image, std::string("HrzS=999 VrtS=0 DspM=StrF UndA=") + (wrap ? "WrpA" : "RptE") +
                                         " DspF=" + map).result, 0);
        // 64-bit as well, since width << 16 is the wrapping period and takes part in the same
        // arithmetic as the position.
        const int64_t width = 32767;
        for (int32 x = 0; x < 32767; ++x) {
            // The sum passes the signed 32-bit limit from column 31500 on, where 31500 + 1268.7
            // exceeds 32768.
            int64_t position = ((int64_t)x << 16) + factor * 127;
            // Wrapping comes before rounding. Column 31498 lands at 32766.73, still inside the
            // width, and rounds to 32767: wrapped that is column 0, repeated it is column 32766.
            // Column 31499 lands at 32767.73, wraps to 0.73 and rounds to column 1.
            if (wrap)
                position %= width << 16;
            else if (position > (width << 16))
                position = width << 16;
            // Wrapped, the last half pixel rounds onto column 0; repeated, onto the last column.
            const int32 sx = wrap ? (int32)(((position + 0x8000) >> 16) % width)
                                  : (int32)std::min<int64_t>((position + 0x8000) >> 16, width - 1);
            ASSERT_EQ(image.at(x, 1)[0], before.at(sx, 1)[0]) << "column " << x << " from " << sx;
        }
    }
}

TEST_F(Offsetmap, WalksTheTargetInTilesOf128By64)
{
    const std::string map = ConstantMap("walk", 1, 128);
    struct Case {
        int32 width, height;
        // Rect lists top, left, bottom, right. The 300 x 130 target splits into columns of 128,
        // 128 and 44 and rows of 64, 64 and 2, and the tiles go left to right before moving down.
        std::vector<Rect> tiles;
    } cases[] = {
        {100, 50, {{0, 0, 50, 100}}},
        {300, 130, {{0, 0, 64, 128}, {0, 128, 64, 256}, {0, 256, 64, 300},
                    {64, 0, 128, 128}, {64, 128, 128, 256}, {64, 256, 128, 300},
                    {128, 0, 130, 128}, {128, 128, 130, 256}, {128, 256, 130, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        HostImage image = MakeRgb(c.width, c.height);
        // The scales are left out of the parameters; a map of 128 shifts nothing whatever they
        // are.
        RunReport report = RunScripted(image, "DspF=" + map);
        ASSERT_EQ(report.result, 0);
        // Fatal on a mismatch, because the loop indexes outRequests by the expected count.
        ASSERT_EQ(report.outRequests.size(), c.tiles.size());
        for (size_t i = 0; i < c.tiles.size(); ++i) {
            const Rect& r = report.outRequests[i];
            const Rect& e = c.tiles[i];
            EXPECT_TRUE(r.top == e.top && r.left == e.left && r.bottom == e.bottom && r.right == e.right)
                << "tile " << i << ": " << r.top << "," << r.left << "," << r.bottom << "," << r.right;
            // A displaced pixel can come from anywhere in the target, so each tile asks for the
            // full input rather than its own area.
            const Rect& in = report.inRequests[i];
            EXPECT_TRUE(in.top == 0 && in.left == 0 && in.bottom == c.height && in.right == c.width)
                << "the input is the whole target";
        }
    }
}

TEST_F(Offsetmap, ContinueWithoutBuffersEndsTheRun)
{
    const std::string map = ConstantMap("nobuffer", 1, 128);
    HostImage image = MakeRgb(300, 130);
    RunOptions options;
    // The host delivers nothing for an empty input request.
    options.afterSelector = [](int16 selector, FilterRecord& record) {
        // The rectangle is emptied right after start, when the first tile has already been
        // requested. The next step then finds no input.
        if (selector == filterSelectorStart)
            record.InAreaRect = Rect{0, 0, 0, 0};
    };
    RunReport report = RunScripted(image, "DspF=" + map, interpolationNearest, options);
    EXPECT_EQ(report.result, errPlugInHostInsufficient);
    // The one request is the tile asked for at start; the error must end the run before another
    // tile is requested.
    EXPECT_EQ(report.outRequests.size(), 1u);
}

TEST_F(Offsetmap, MapFileFaultsAreReported)
{
    HostImage image = MakeRgb(40, 30);
    // TempFile just forms the path, and this name is not written by the tests here.
    EXPECT_EQ(RunScripted(image, "DspF=" + TempFile("does_not_exist")).result, openErr);

    // A 16-bit map: message 16009 under an empty title, result 1.
    LayeredImage map;
    map.rows = map.columns = 4;
    // 16 samples are the 4 x 4 pixels of a single plane.
    map.planes.assign(16, 128);
    LayeredFileOptions sixteen;
    sixteen.bitsPerChannel = 16;
    std::string error;
    const std::string path = TempFile("sixteen");
    ASSERT_TRUE(WriteLayeredFile(path, map, sixteen, error)) << error;
    DialogDriver driver;
    // The script has to be in place before the run starts, since the message box holds up the run
    // until somebody dismisses it.
    driver.Script([](DialogDriver& d) {
        MessageBoxCapture box = d.WaitForMessageBox();
        EXPECT_NE(box.text.find(L"置换图是一个位图"), std::wstring::npos);
        EXPECT_EQ(box.title, L"");
        d.DismissMessageBox(box);
    });
    // The user has already seen the message, so the result says that the failure was reported
    // instead of naming an error of its own.
    EXPECT_EQ(RunScripted(image, "DspF=" + path).result, resultAlreadyReported);
    EXPECT_TRUE(driver.Finish());
}

TEST_F(Offsetmap, ScriptedPathBeyond255CharactersIsRefused)
{
    HostImage image = MakeRgb(40, 30);
    const HostImage before = image;
    // The path is 3 + 300 + 4 = 307 characters long, well past the limit of 255. It must be
    // refused as a bad parameter, with the image left as it was.
    RunReport report = RunScripted(image, "DspF=C:\\" + std::string(300, 'a') + ".lud");
    EXPECT_EQ(report.result, filterBadParameters);
    EXPECT_TRUE(image.pixels == before.pixels);
}

TEST_F(Offsetmap, WritesItsParametersBack)
{
    const std::string map = ConstantMap("params", 1, 128);
    HostImage image = MakeRgb(40, 30);
    // Each value differs from kDefaultParams (10, 10, stretch, repeat edge), so writing back the
    // defaults would not pass. The -250 also checks that the sign survives.
    ASSERT_EQ(RunScripted(image, "HrzS=-250 VrtS=999 DspM=Tl UndA=WrpA DspF=" + map).result, 0);
    const std::string written = harness.LastParameters();
    EXPECT_EQ(harness.LastValue("HrzS"), "-250") << written;
    EXPECT_EQ(harness.LastValue("VrtS"), "999") << written;
    EXPECT_EQ(harness.LastValue("DspM"), "Tl") << written;
    EXPECT_EQ(harness.LastValue("UndA"), "WrpA") << written;
    EXPECT_EQ(harness.LastValue("DspF"), map) << written;
}

// ---- the dialog and the chooser at prepare ------------------------------------

TEST_F(Offsetmap, CancellingTheDialogOrTheChooserAnswers1)
{
    const std::string map = ConstantMap("cancel", 1, 138);
    struct Case {
        const char* what;
        bool showDialog;
        std::string parameters;
        bool confirmDialog;
    } cases[] = {
        {"dialog cancelled", true, "DspF=" + map, false},
        {"chooser cancelled", true, "DspF=" + map, true},
        {"scripted without a path shows the dialog", false, "HrzS=20 VrtS=20", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeRgb(60, 40);
        const HostImage before = image;
        bool chooserShown = false;
        DialogDriver driver;
        driver.Script([&](DialogDriver& d) {
            // The script works on the window while RunScripted waits below; chooserShown is read
            // after Finish.
            HWND dialog = d.WaitForDialog(L"置换");
            if (!dialog)
                return;
            if (!c.confirmDialog) {
                d.Click(dialog, IDCANCEL);
                return;
            }
            d.Click(dialog, IDOK);
            // The chooser follows the parameter dialog, so the script waits for the first window
            // to go before it looks for the second.
            d.WaitForClose(dialog);
            HWND chooser = d.WaitForDialog(L"选择一种置换图");
            if (!chooser)
                return;
            chooserShown = true;
            d.Click(chooser, IDCANCEL);
        });
        RunOptions options;
        options.showDialog = c.showDialog;
        RunReport report = RunScripted(image, c.parameters, interpolationNearest, options);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(report.result, resultAlreadyReported);
        EXPECT_EQ(chooserShown, c.confirmDialog);
        EXPECT_TRUE(image.pixels == before.pixels);
        // Fatal when empty, because front and back need an element. A cancelled run must also end
        // with 0, so that what was switched on at the beginning does not stay on.
        ASSERT_FALSE(report.watchSets.empty());
        EXPECT_EQ(report.watchSets.front(), 1);
        EXPECT_EQ(report.watchSets.back(), 0);
    }
}

TEST_F(Offsetmap, ChooserStartsInTheIniFolderAndItsFileIsUsed)
{
    // The name produces offsetmap_ini.lud in the temporary folder, the file that the script types
    // into the chooser.
    const std::string map = ConstantMap("ini", 1, 138);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::string start(folder);
    // GetTempPathA ends with a backslash; the INI entry is written without it.
    if (!start.empty() && start.back() == '\\')
        start.pop_back();
    ASSERT_TRUE(WritePrivateProfileStringA("Lumora", "StartupImageDirectory", start.c_str(), "lumoraed.ini"));
    char previous[MAX_PATH];
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the checks.
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA("C:\\");   // a bare name must resolve in the INI folder, not here

    HostImage image = MakeImage(60, 40, plugInModeGrayScale, 1, 0, 8);
    const HostImage before = image;
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"置换");
        if (!dialog)
            return;
        // Control 100 is IDC_HORIZONTAL_SCALE; it must show the scripted value, not the default of
        // 10.
        EXPECT_EQ(d.ControlText(dialog, 100), L"100");
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
        HWND chooser = d.WaitForDialog(L"选择一种置换图");
        if (!chooser)
            return;
        HWND nameBox = GetDlgItem(chooser, 1148);
        // The edit field may sit inside a combo box nested in the name control. If there is no
        // inner combo box, the edit field is looked for directly under the control.
        HWND nameCombo = nameBox ? FindWindowExW(nameBox, nullptr, L"ComboBox", nullptr) : nullptr;
        HWND nameEdit = FindWindowExW(nameCombo ? nameCombo : nameBox, nullptr, L"Edit", nullptr);
        if (!nameEdit) {
            d.Fail("no file name field in the chooser");
            // Without this click the chooser would stay open and the run would not return.
            d.Click(chooser, IDCANCEL);
            return;
        }
        // No folder is given, so the file is found only if the chooser opened in the folder from
        // the INI entry.
        SetWindowTextW(nameEdit, L"offsetmap_ini.lud");
        d.Click(chooser, IDOK);
        d.WaitForClose(chooser);
    });
    RunOptions options;
    options.showDialog = true;
    RunReport report = RunScripted(image, "HrzS=100 VrtS=100 DspM=StrF UndA=WrpA", interpolationNearest, options);
    EXPECT_TRUE(driver.Finish());
    // A null value deletes the entry. This and the directory change come before the ASSERT, which
    // would leave the function and carry both settings into later tests.
    WritePrivateProfileStringA("Lumora", "StartupImageDirectory", nullptr, "lumoraed.ini");
    SetCurrentDirectoryA(previous);
    ASSERT_EQ(report.result, 0);
    // The grey map of 138 at scale 100 moves both ways by +10: pixel (55, 35) takes (5, 5).
    ExpectSampled(before, image, [](int32 x, int32 y, int32& sx, int32& sy) {
        sx = Wrap(x + 10, 60);
        sy = Wrap(y + 10, 40);
    });
    // The run was given no path, so the name in the written parameters must come from the chooser.
    EXPECT_NE(harness.LastParameters().find("offsetmap_ini.lud"), std::string::npos) << harness.LastParameters();
}

}  // namespace
