// Clouds and Cloud Texture through the real module in the host stand-in,
// the support library's generator seeded by each test.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryTesting.h"
#include "render/nimbus/tests/CloudModel.h"

namespace {

// Runs the filter module inside the test harness and compares the pixels, host requests, progress
// and memory it leaves behind with values worked out here. Most tests go through the fixture,
// which loads the module, reseeds the shared random generator and runs one entry on an image.
// Expected pixels come from a pattern, either modelled separately or taken from a grey run, then
// put through the same colour ramp and, for Cloud Texture, a difference with the old pixel. The
// seed has to be set right before a run or a model, because both draw from one generator and any
// draw in between shifts the pattern. Hooks and cancel counts in the run options let tests watch
// or stop a run partway.
constexpr size_t kClouds = 0, kCloudTexture = 1;

// Alt held for GetAsyncKeyState, which the module reads at start: pressed as
// hardware input (the test's thread runs the module). SetKeyboardState
// would change only the thread's GetKeyState.
class HeldAlt {
public:
    // With false nothing is sent, so a loop over both Alt states can use the same object; Held
    // then checks that the key really is up.
    explicit HeldAlt(bool down) : down_(down)
    {
        if (down_)
            Send(0);
    }
    // Releasing in the destructor covers the early return of a failed ASSERT too; otherwise Alt
    // would stay down for the tests that follow.
    ~HeldAlt()
    {
        if (down_)
            Send(KEYEVENTF_KEYUP);
    }
    // True when the key's real state is the wanted one, in both directions: an Alt key pressed by
    // someone else makes it false for down_ == false. The sign bit of GetAsyncKeyState means "down
    // now", hence the test for a negative value.
    bool Held() const { return (GetAsyncKeyState(VK_MENU) < 0) == down_; }

private:
    static void Send(DWORD flags)
    {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = VK_MENU;
        input.ki.wScan = (WORD)MapVirtualKeyW(VK_MENU, 0);
        input.ki.dwFlags = flags;
        SendInput(1, &input, sizeof input);
    }
    bool down_;
};

// Blends from background at j = 0 to foreground at j = 255; the 127 makes the division round to
// nearest. The sum is done in int, at most 255 * 255 + 127, so it cannot overflow. Example:
// background 20, foreground 250, j 128 gives 2540 + 32000 + 127 = 34667, and 34667 / 255 = 135.
// From 0 to 255 the result is j itself; with two equal colours it is that colour for every j.
uint8 Ramp(uint8 background, uint8 foreground, uint8 j)
{
    return (uint8)((background * (255 - j) + j * foreground + 127) / 255);
}

// Copies as many values as the lists hold, without a bounds check, so a list must not be longer
// than the colour array. Callers give four values even for three-plane images.
void SetColours(RunOptions& options, std::initializer_list<uint8> background, std::initializer_list<uint8> foreground)
{
    std::copy(background.begin(), background.end(), options.backgroundColour);
    std::copy(foreground.begin(), foreground.end(), options.foregroundColour);
}

class Nimbus : public ::testing::Test {
protected:
    ModuleHarness harness{"nimbus.dll"};
    // The size is asserted before the names because the names index into the list. A fatal failure
    // here keeps the test body from running on a module that did not load.
    void SetUp() override
    {
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        ASSERT_EQ(harness.Module().Entries().size(), 2u);
        ASSERT_EQ(harness.Module().Entries()[kClouds].name, "Clouds");
        ASSERT_EQ(harness.Module().Entries()[kCloudTexture].name, "Cloud Texture");
    }

    // Seeds last, directly before the run, so that equal seeds and options give the module equal
    // draws. Tests that call harness.Run themselves have to seed first if the pattern matters.
    RunReport RunSeeded(HostImage& image, uint32 seed, const RunOptions& options = RunOptions(), size_t entry = kClouds)
    {
        PISetRandomSeed(seed);
        return harness.Run(image, options, entry);
    }

    // The raw pattern of a width x height target: a grey image through the
    // ramp from 0 to 255, which is the identity.
    std::vector<uint8> Pattern(int32 width, int32 height, uint32 seed)
    {
        HostImage grey = HostImage::make(width, height, plugInModeGrayScale, 1);
        RunOptions options;
        SetColours(options, {0, 0, 0, 0}, {255, 255, 255, 255});
        EXPECT_EQ(RunSeeded(grey, seed, options).result, 0);
        return std::vector<uint8>(grey.pixels.begin(), grey.pixels.end());
    }
};

// ---- results ------------------------------------------------------------------

// Both filters against the model of the pattern fed with the support
// library's generator as the module draws from it (the random bytes first,
// then the generator's own calls), through the host's colour ramps: the
// first pixel that differs is told. Set NIMBUS_SAVE_PNG to a folder to see
// the pictures (soft grey clouds that tile without a seam; Cloud Texture
// their difference with a red-green ramp).
TEST_F(Nimbus, BothFiltersFollowTheModelOfThePattern)
{
    // The sizes cover a target above 128 both ways, one with fewer than 128 rows and one with
    // fewer than 128 columns, where the pattern is larger than the image.
    struct Case { size_t entry; bool altDown; int32 width, height; };
    const Case cases[] = {
        {kClouds, false, 256, 256}, {kClouds, true, 256, 256}, {kCloudTexture, false, 256, 256},
        {kCloudTexture, true, 256, 256}, {kClouds, false, 300, 90}, {kCloudTexture, true, 90, 300},
    };
    const char* saveFolder = std::getenv("NIMBUS_SAVE_PNG");
    const uint32 seed = 2026;
    for (const Case& c : cases) {
        const std::string name = std::string(c.entry == kClouds ? "clouds" : "cloudtexture") +
                                 (c.altDown ? "_alt" : "") + "_" + std::to_string(c.width) + "x" +
                                 std::to_string(c.height);
        SCOPED_TRACE(name);
        HostImage image = HostImage::make(c.width, c.height, plugInModeRGBColor, 3);
        for (int32 y = 0; y < c.height; ++y)
            for (int32 x = 0; x < c.width; ++x) {
                // Column, row and a constant give each plane different old values, so Cloud
                // Texture's difference is checked against more than one background. The column
                // wraps past 255 in the 300-wide image.
                image.at(x, y)[0] = (uint8)x;
                image.at(x, y)[1] = (uint8)y;
                image.at(x, y)[2] = 128;
            }
        // The run changes the image in place; the difference needs the old pixels later.
        const HostImage before = image;
        RunOptions options;
        SetColours(options, {20, 200, 90, 0}, {250, 30, 160, 0});
        RunReport report;
        {
            // The block ends the key press as soon as the run is over, before the model and the
            // comparison.
            HeldAlt alt(c.altDown);
            ASSERT_TRUE(alt.Held()) << "Alt cannot be held here";
            report = RunSeeded(image, seed, options, c.entry);
        }
        ASSERT_EQ(report.result, 0);
        // Saved before the comparison, since the first wrong pixel leaves the test and the picture
        // is most useful then.
        if (saveFolder) {
            std::string error;
            EXPECT_TRUE(SavePng(std::string(saveFolder) + "\\" + name + ".png", image, error)) << error;
        }

        // The model's pattern, at least 128 x 128, from the same draws.
        const int32 rows = std::max(c.height, 128), columns = std::max(c.width, 128);
        // Starting again from the same seed replays the module's draws. The bytes must be filled
        // before ModelClouds is called, because it goes on drawing from where this loop stopped.
        PISetRandomSeed(seed);
        // One byte per pattern column and 8192 more: 8492 for a 300-wide target, 8320 for a
        // 90-wide one, whose pattern has 128 columns. Any other count would shift every draw the
        // model makes afterwards.
        std::vector<uint8> bytes((size_t)columns + 8192);
        for (uint8& b : bytes)
            b = (uint8)Random();
        const cloud_model::Grid pattern = cloud_model::ModelClouds(rows, columns, bytes, c.altDown, &Random);
        for (int32 y = 0; y < c.height; ++y)
            for (int32 x = 0; x < c.width; ++x)
                for (int32 p = 0; p < 3; ++p) {
                    // Reads only the top-left width x height part of the pattern, which may be
                    // larger than the image.
                    const uint8 v = Ramp(options.backgroundColour[p], options.foregroundColour[p], pattern[y][x]);
                    const int32 old = before.at(x, y)[p];
                    // The subtraction is done in int, so a ramp value above the old one is no
                    // problem: old 10 and ramp 135 give 125.
                    const uint8 want = c.entry == kClouds ? v : (uint8)std::abs(old - v);
                    ASSERT_EQ(image.at(x, y)[p], want) << "at " << x << "," << y << " plane " << p << ", pattern "
                                                       << (int)pattern[y][x];
                }
    }
}

TEST_F(Nimbus, AltDownGivesAnotherPatternFromTheSameSeed)
{
    // Both images start from the same pixels, so a difference at the end can come only from the
    // runs.
    HostImage up = HostImage::make(200, 150, plugInModeRGBColor, 3), down = up;
    ASSERT_EQ(RunSeeded(up, 5).result, 0);
    {
        HeldAlt alt(true);
        ASSERT_TRUE(alt.Held());
        ASSERT_EQ(RunSeeded(down, 5).result, 0);
    }
    // A third run with Alt up again is the control: without it, the difference between the first
    // two could just as well come from runs that never repeat.
    HostImage again = HostImage::make(200, 150, plugInModeRGBColor, 3);
    ASSERT_EQ(RunSeeded(again, 5).result, 0);
    EXPECT_TRUE(up.pixels == again.pixels) << "the same seed gives the same clouds";
    EXPECT_FALSE(up.pixels == down.pixels);
}

// With an old value of 0 the difference |0 - v| is v, so on a black image both filters must leave
// the same bytes for the same seed and colours.
TEST_F(Nimbus, CloudTextureOnBlackEqualsClouds)
{
    for (bool altDown : {false, true}) {
        HostImage clouds = HostImage::make(300, 170, plugInModeRGBColor, 3), texture = clouds;
        RunOptions options;
        SetColours(options, {200, 30, 90, 0}, {10, 250, 120, 0});
        // Lives until the end of the loop body, so both runs see the same Alt state.
        HeldAlt alt(altDown);
        ASSERT_TRUE(alt.Held());
        ASSERT_EQ(RunSeeded(clouds, 17, options, kClouds).result, 0);
        ASSERT_EQ(RunSeeded(texture, 17, options, kCloudTexture).result, 0);
        EXPECT_TRUE(clouds.pixels == texture.pixels) << (altDown ? "Alt down" : "Alt up");
    }
}

// A ramp between equal colours ignores the pattern, so the expected bytes are known without a
// model and the seed does not matter.
TEST_F(Nimbus, EqualColoursGiveAFlatAreaOrTheDifferenceWithIt)
{
    const uint8 colours[][3] = {{0, 0, 0}, {255, 255, 255}, {37, 128, 201}};
    for (const auto& colour : colours) {
        RunOptions options;
        SetColours(options, {colour[0], colour[1], colour[2], 0}, {colour[0], colour[1], colour[2], 0});
        HostImage flat = MakeRgb(90, 70, 3);
        ASSERT_EQ(RunSeeded(flat, 1, options, kClouds).result, 0);
        // Built with the same arguments as the flat image, which the first run has already
        // overwritten.
        const HostImage before = MakeRgb(90, 70, 3);
        HostImage texture = before;
        ASSERT_EQ(RunSeeded(texture, 1, options, kCloudTexture).result, 0);
        for (size_t i = 0; i < flat.pixels.size(); ++i) {
            // Pixels are interleaved in three planes, so the byte index modulo 3 is the plane.
            const int32 c = colour[i % 3];
            ASSERT_EQ(flat.pixels[i], c) << "byte " << i;
            ASSERT_EQ(texture.pixels[i], std::abs(before.pixels[i] - c)) << "byte " << i;
        }
    }
}

// Colour planes through their ramps up to the mode's count, later planes the
// raw pattern; transparency untouched.
TEST_F(Nimbus, MappedPlanesFollowTheImageMode)
{
    // The field mapped counts the leading planes that go through a ramp. HSB with four colour
    // planes has mapped 3: planes 0 to 2 are ramped and plane 3 gets the raw pattern. It never
    // exceeds 4, the number of colours in the arrays below.
    struct Layout { int16 mode, colourPlanes, transparencyPlanes, mapped; };
    const Layout layouts[] = {
        {plugInModeGrayScale, 1, 0, 1},    {plugInModeGrayScale, 2, 0, 1},    {plugInModeGrayScale, 1, 1, 1},
        {plugInModeRGBColor, 3, 0, 3},     {plugInModeRGBColor, 3, 1, 3},     {plugInModeRGBColor, 5, 0, 3},
        {plugInModeCMYKColor, 4, 0, 4},    {plugInModeCMYKColor, 6, 0, 4},    {plugInModeHSLColor, 3, 0, 3},
        {plugInModeHSBColor, 4, 0, 3},     {plugInModeMultichannel, 2, 0, 2}, {plugInModeMultichannel, 3, 0, 3},
        {plugInModeMultichannel, 4, 0, 4}, {plugInModeMultichannel, 6, 0, 4}, {plugInModeDuotone, 1, 0, 1},
        {plugInModeDuotone, 3, 0, 1},      {plugInModeLabColor, 3, 0, 3},     {plugInModeLabColor, 4, 1, 3},
    };
    const int32 width = 150, height = 90;
    // Made once and used for every layout, which holds only while the pattern depends on size and
    // seed and not on mode or plane count. The seed must stay the one used in the runs below.
    const std::vector<uint8> pattern = Pattern(width, height, 44);
    // The planes differ on purpose: plane 0 falls, plane 1 is the identity, plane 2 is flat at 77
    // and plane 3 falls from 128 to 1, so a ramp used for the wrong plane shows.
    const uint8 background[4] = {250, 0, 77, 128}, foreground[4] = {5, 255, 77, 1};
    for (const Layout& l : layouts) {
        for (size_t entry : {kClouds, kCloudTexture}) {
            if (entry == kCloudTexture && l.mode == plugInModeLabColor)
                continue;   // not among Cloud Texture's modes
            HostImage image = MakeImage(width, height, l.mode, l.colourPlanes, l.transparencyPlanes, 6);
            const HostImage before = image;
            RunOptions options;
            std::copy(background, background + 4, options.backgroundColour);
            std::copy(foreground, foreground + 4, options.foregroundColour);
            ASSERT_EQ(RunSeeded(image, 44, options, entry).result, 0) << "mode " << l.mode;
            for (int32 y = 0; y < height; ++y)
                for (int32 x = 0; x < width; ++x) {
                    const uint8 v = pattern[(size_t)y * width + x];
                    for (int32 p = 0; p < image.planes(); ++p) {
                        const uint8 old = before.at(x, y)[p];
                        // The test against mapped also guards the colour arrays, as p can go past
                        // their four entries in layouts with more planes.
                        int32 want = p < l.mapped ? Ramp(background[p], foreground[p], v) : v;
                        if (entry == kCloudTexture)
                            want = std::abs(old - want);
                        // Comes last so that it overrides both results above: planes from
                        // colourPlanes on are transparency and keep their old value.
                        if (p >= l.colourPlanes)
                            want = old;
                        ASSERT_EQ(image.at(x, y)[p], want) << "mode " << l.mode << " with " << l.colourPlanes
                                                            << " planes, entry " << entry << ", plane " << p
                                                            << " at " << x << "," << y;
                    }
                }
        }
    }
}

// A pattern is at least 128 wide: a narrower target shows the left part of
// the one a 128-wide target gets, wherever the target lies.
TEST_F(Nimbus, NarrowTargetShowsTheLeftOfThe128WidePattern)
{
    // Equal seed and height, so only the width differs. Each vector is indexed with its own row
    // length, 128 and 50.
    const std::vector<uint8> wide = Pattern(128, 300, 90);
    const std::vector<uint8> narrow = Pattern(50, 300, 90);
    for (int32 y = 0; y < 300; ++y)
        for (int32 x = 0; x < 50; ++x)
            ASSERT_EQ(narrow[(size_t)y * 50 + x], wide[(size_t)y * 128 + x]) << x << "," << y;

    HostImage image = MakeImage(200, 320, plugInModeGrayScale, 1, 0, 4);
    const HostImage before = image;
    RunOptions options;
    // Top, left, bottom, right: 300 rows and 50 columns, the size of the narrow pattern but away
    // from the image's corner.
    options.target = Rect{10, 70, 310, 120};
    SetColours(options, {0, 0, 0, 0}, {255, 255, 255, 255});
    ASSERT_EQ(RunSeeded(image, 90, options).result, 0);
    for (int32 y = 0; y < 320; ++y)
        for (int32 x = 0; x < 200; ++x) {
            const bool inside = y >= 10 && y < 310 && x >= 70 && x < 120;
            // Pattern coordinates count from the target's corner: image pixel x 75, y 12 is
            // compared with wide[2 * 128 + 5]. Outside the target the old pixel must remain.
            const uint8 want = inside ? wide[(size_t)(y - 10) * 128 + (x - 70)] : before.at(x, y)[0];
            ASSERT_EQ(image.at(x, y)[0], want) << x << "," << y;
        }
}

// ---- the tile walk ------------------------------------------------------------

TEST_F(Nimbus, WritesEveryPlaneAndPixelOnceInTilesOfOnePlane)
{
    // A target of all zeros stands for the whole image. The sizes include exactly one tile per
    // plane (64 x 64) and one pixel over a tile edge (65 x 129), which leaves strips one pixel
    // wide and high.
    struct Case { int32 width, height; int16 mode, planes; Rect target; };
    const Case cases[] = {
        {64, 64, plugInModeRGBColor, 3, {0, 0, 0, 0}},
        {65, 129, plugInModeGrayScale, 1, {0, 0, 0, 0}},
        {300, 200, plugInModeCMYKColor, 5, {0, 0, 0, 0}},
        {300, 200, plugInModeRGBColor, 3, {17, 33, 190, 250}},
    };
    for (const Case& c : cases) {
        HostImage image = MakeImage(c.width, c.height, c.mode, c.planes, 0, 2);
        RunOptions options;
        options.target = c.target;
        const Rect target = c.target.bottom ? c.target : Rect{0, 0, (int16)c.height, (int16)c.width};
        std::vector<int32> writes((size_t)c.width * c.height * c.planes, 0);
        std::vector<std::string> faults;
        // Starts with values that differ from the expected zeros, so the checks after the run
        // cannot pass unless the hook has recorded something.
        Rect lastOut{1, 1, 1, 1}, lastIn{1, 1, 1, 1};
        int16 lastPlanes[4] = {-1, -1, -1, -1};
        // After start and after each continue the record holds the module's next request. The hook
        // counts the requested area of each tile, not the bytes stored there. It keeps references
        // to locals of this loop pass, so it must not be used after the run.
        options.afterSelector = [&](int16 selector, FilterRecord& r) {
            if (selector == filterSelectorContinue || selector == filterSelectorStart) {
                lastOut = r.OutAreaRect;
                lastIn = r.InAreaRect;
                lastPlanes[0] = r.InFirstPlane;
                lastPlanes[1] = r.InLastPlane;
                lastPlanes[2] = r.OutFirstPlane;
                lastPlanes[3] = r.OutLastPlane;
                const Rect& o = r.OutAreaRect;
                // An empty output area ends the walk. It is left out of the count, but only after
                // it was recorded for the final checks.
                if (o.bottom <= o.top || o.right <= o.left)
                    return;
                if (r.OutFirstPlane != r.OutLastPlane)
                    faults.push_back("a tile of several planes");
                if (o.bottom - o.top > 64 || o.right - o.left > 64)
                    faults.push_back("a tile larger than 64 x 64");
                if (r.InAreaRect.bottom > r.InAreaRect.top && r.InAreaRect.right > r.InAreaRect.left)
                    faults.push_back("an input request");
                for (int32 y = o.top; y < o.bottom; ++y)
                    for (int32 x = o.left; x < o.right; ++x)
                        ++writes[((size_t)y * c.width + x) * c.planes + r.OutFirstPlane];
            }
        };
        PISetRandomSeed(3);
        RunReport report = harness.Run(image, options);
        ASSERT_EQ(report.result, 0);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(faults.empty()) << faults.front();
        for (int32 y = 0; y < c.height; ++y)
            for (int32 x = 0; x < c.width; ++x) {
                // One request for each plane inside the target and none outside finds gaps,
                // overlaps and spill alike.
                const bool inside = y >= target.top && y < target.bottom && x >= target.left && x < target.right;
                for (int32 p = 0; p < c.planes; ++p)
                    ASSERT_EQ(writes[((size_t)y * c.width + x) * c.planes + p], inside ? 1 : 0)
                        << c.width << "x" << c.height << " plane " << p << " at " << x << "," << y;
            }
        EXPECT_TRUE(lastOut.top == 0 && lastOut.left == 0 && lastOut.bottom == 0 && lastOut.right == 0);
        EXPECT_TRUE(lastIn.top == 0 && lastIn.left == 0 && lastIn.bottom == 0 && lastIn.right == 0);
        for (int16 p : lastPlanes)
            EXPECT_EQ(p, 0);
        // Progress counts plane-pixels: the partial target has 173 rows, 217 columns and 3 planes,
        // so 112623.
        const int32 total = (target.bottom - target.top) * (target.right - target.left) * c.planes;
        EXPECT_EQ(report.lastProgressTotal, total);
        EXPECT_EQ(report.lastProgressDone, total);
        EXPECT_EQ(report.progressPercent, 100);
    }
}

// W x H x PlaneCount past 2^31 (here through a plane count the host is told
// after prepare): done and total are scaled alike and stay positive.
std::vector<std::pair<int32, int32>> gProgress;
// A plain function pointer carries no context, so the calls are collected in a global that the
// test has to clear before its run.
void PIAPI RecordProgress(int32 done, int32 total) { gProgress.push_back({done, total}); }

TEST_F(Nimbus, ProgressOfMoreThan2To31PlanePixelsIsScaledToFit)
{
    HostImage image = HostImage::make(300, 300, plugInModeRGBColor, 3);
    RunOptions options;
    // Changed after prepare, so that start already works with the large count. The image still has
    // three planes; the run is cancelled in the first row of tiles, long before a plane beyond
    // them could be asked for.
    options.afterSelector = [](int16 selector, FilterRecord& r) {
        if (selector == filterSelectorPrepare) {
            r.PlaneCount = 30000;   // 2.7e9 plane-pixels: one halving fits them
            r.ProgressReportProc = &RecordProgress;
        }
    };
    // Polls 8, 9 and 10 come before the first three tiles and let them pass; poll 11 stops the run
    // before the fourth.
    options.cancelFromCall = 7 + 4;   // seven polls while generating, then the fourth tile
    gProgress.clear();
    PISetRandomSeed(1);
    RunReport report = harness.Run(image, options);
    EXPECT_EQ(report.result, 1);
    ASSERT_EQ(gProgress.size(), 3u);   // after each of three tiles
    // The LL suffix makes the product 64-bit: 2700000000 does not fit an int32, while its half,
    // 1350000000, does.
    const int64_t total = 300LL * 300 * 30000;
    // Plane-pixels done after one, two and three tiles: 4096, 8192 and 12288, reported as 2048,
    // 4096 and 6144.
    const int32 tiles[] = {64 * 64, 128 * 64, 192 * 64};
    for (size_t i = 0; i < gProgress.size(); ++i) {
        EXPECT_EQ(gProgress[i].second, (int32)(total >> 1)) << i;
        EXPECT_EQ(gProgress[i].first, tiles[i] >> 1) << i;
    }
    EXPECT_EQ(harness.Host().LiveBuffers(), 0);
}

// ---- failures -----------------------------------------------------------------

TEST_F(Nimbus, FailuresAnswerTheirCodeAndReleaseEveryBuffer)
{
    // Tiles are written in place: only a run stopped before the first keeps
    // the whole image.
    struct Case { const char* what; bool noBufferProcs; int32 failAllocationAt, cancelFromCall; int16 result;
                  bool untouched; };
    // The numbers depend on the module's order of work: three allocations (random bytes, ramps,
    // pattern), then seven polls while generating, then one poll before each tile. Poll 12
    // therefore comes before the fifth tile, with four already written. A change to that order has
    // to be carried over here and to the progress test.
    const Case cases[] = {
        {"no buffer procedures", true, 0, 0, 1, true},
        {"random bytes not allocated", false, 1, 0, memFullErr, true},
        {"ramps not allocated", false, 2, 0, memFullErr, true},
        {"pattern not allocated", false, 3, 0, memFullErr, true},
        {"cancel at the first octave", false, 0, 1, 1, true},
        {"cancel at the last octave", false, 0, 7, 1, true},
        {"cancel before the first tile", false, 0, 8, 1, true},
        {"cancel before a later tile", false, 0, 12, 1, false},
    };
    for (size_t entry : {kClouds, kCloudTexture}) {
        // A first successful run creates what stays allocated between runs, such as the globals.
        // Counting live blocks before it would make every later case look like a leak.
        HostImage warm = MakeRgb(100, 100, 1);
        ASSERT_EQ(RunSeeded(warm, 1, RunOptions(), entry).result, 0);
        const int32 liveBlocks = PIMemoryLiveBlocks();
        for (const Case& c : cases) {
            HostImage image = MakeRgb(150, 140, 9);
            const HostImage before = image;
            RunOptions options;
            options.noBufferProcs = c.noBufferProcs;
            options.failAllocationAt = c.failAllocationAt;
            options.cancelFromCall = c.cancelFromCall;
            // Lets the case without buffer procedures go on past its message window and counts it;
            // the other failures must show none.
            options.closeModalWindows = true;
            RunReport report = RunSeeded(image, 1, options, entry);
            EXPECT_EQ(report.result, c.result) << c.what;
            // Finish has to be the last selector even after a failure.
            EXPECT_EQ(report.selectors.back(), filterSelectorFinish) << c.what;
            EXPECT_EQ(harness.Host().LiveBuffers(), 0) << c.what;
            EXPECT_EQ(PIMemoryLiveBlocks(), liveBlocks) << c.what;
            EXPECT_EQ(report.closedWindows.size(), c.noBufferProcs ? 1u : 0u) << c.what;
            if (c.untouched) {
                EXPECT_TRUE(image.pixels == before.pixels) << c.what << ": the image is left as it was";
            }
        }
    }
}

TEST_F(Nimbus, GlobalsAreA36ByteHandleAndSelectorsOutsideTheRangeAreRefused)
{
    // The first run makes the module create its globals, which are then found as a handle in the
    // host's data word.
    HostImage image = MakeRgb(40, 30);
    ASSERT_EQ(harness.Run(image).result, 0);
    Handle globals = (Handle)harness.State().data;
    ASSERT_TRUE(IsValidHandle(globals));
    EXPECT_EQ(GetHandleSize(globals), 36);
    for (size_t entry : {kClouds, kCloudTexture}) {
        FilterRecord record = {};
        for (int16 selector : {6, 7, -1, 1000}) {
            // Reset to 0 before each call, so the error code must have been written by that very
            // call. The zeroed record offers no host procedures.
            int16 result = 0;
            harness.Entry(entry)(selector, &record, &harness.State().data, &result);
            EXPECT_EQ(result, filterBadParameters) << selector;
        }
        // A refused selector must neither free nor replace the globals; the full run at the end
        // shows that they still work.
        EXPECT_EQ((Handle)harness.State().data, globals);
    }
    ASSERT_EQ(harness.Run(image).result, 0);
}

TEST_F(Nimbus, NoMemoryForTheGlobalsAnswers108)
{
    FilterRecord record = {};
    // A data word of 0 is a first call, so the module has to allocate its globals. It is separate
    // from the harness state, and must still be 0 after the failure.
    int32 data = 0;
    int16 result = 0;
    PIMemoryFailAfter(1);
    harness.Entry(kClouds)(filterSelectorParameters, &record, &data, &result);
    // Turned off before the checks, so that the forced failure does not reach later allocations.
    PIMemoryFailAfter(0);
    EXPECT_EQ(result, memFullErr);
    EXPECT_EQ(data, 0);
}

// ---- the about box and no dialog ----------------------------------------------

TEST_F(Nimbus, CloudsShowsItsAboutBoxCloudTextureNone)
{
    {
        // Created before About is called, so that it is already waiting when the box appears.
        DialogCloser closer(L"About Clouds", IDOK);
        EXPECT_EQ(harness.Host().About(harness.Entry(kClouds), harness.State()), 0);
        EXPECT_TRUE(closer.Found());
    }
    // No closer is set up here: the call has to return by itself.
    EXPECT_EQ(harness.Host().About(harness.Entry(kCloudTexture), harness.State()), 0);
}

TEST_F(Nimbus, RunsNeverOpenAWindow)
{
    for (size_t entry : {kClouds, kCloudTexture}) {
        HostImage image = MakeRgb(130, 120, 2);
        RunOptions options;
        // An unexpected window is closed and reported by its title instead of holding up the test.
        options.closeModalWindows = true;
        RunReport report = RunSeeded(image, 4, options, entry);
        EXPECT_EQ(report.result, 0);
        EXPECT_TRUE(report.closedWindows.empty()) << report.closedWindows.front();
    }
}

// ---- end to end ---------------------------------------------------------------

// Black foreground, white background: grey clouds over a good part of the range,
// tiling without a seam (no step across a join larger than inside).
TEST_F(Nimbus, GreyCloudsThatTileWithoutASeam)
{
    HostImage image = MakeRgb(256, 256, 12);
    RunOptions options;
    // This ramp inverts the pattern: a value of 100 becomes 155.
    SetColours(options, {255, 255, 255, 0}, {0, 0, 0, 0});
    ASSERT_EQ(RunSeeded(image, 31, options).result, 0);
    int32 low = 255, high = 0, inside = 0, join = 0;
    for (int32 y = 0; y < 256; ++y)
        for (int32 x = 0; x < 256; ++x) {
            const uint8* p = image.at(x, y);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "grey at " << x << "," << y;
            low = std::min<int32>(low, p[0]);
            high = std::max<int32>(high, p[0]);
            // The modulo joins the edges: the right neighbour of column 255 is column 0, and the
            // row below 255 is row 0.
            const uint8* right = image.at((x + 1) % 256, y);
            const uint8* below = image.at(x, (y + 1) % 256);
            // Plane 0 is enough, as the three planes were just found equal.
            const int32 step = std::max(std::abs(p[0] - right[0]), std::abs(p[0] - below[0]));
            // Pixels of the last column or row put the larger of their two steps into join, even
            // if that step runs along the edge and not across it.
            if (x == 255 || y == 255)
                join = std::max(join, step);
            else
                inside = std::max(inside, step);
        }
    // Needed beside the seam check, which a flat image would pass with every step 0.
    EXPECT_GE(high - low, 64) << "clouds, not a flat area";
    EXPECT_LE(join, inside);
}

}  // namespace
