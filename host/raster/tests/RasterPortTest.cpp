// The graphics port and colour services through the tables a module calls:
// what the port state keeps and consumes, matrix order, counted spaces,
// strokes, images, pattern tiles, text through a glyph source, and the
// unserved slots. Pages at 72 dpi, so one point is one pixel, y up from the
// bottom edge.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fonts/FontTechnology.h"
#include "host/raster/GraphicsPort.h"

namespace {

using namespace raster;

// The drawing tests put a few shapes on a small white page through a port's procedure table, then
// read pixels back at chosen points, so that a rule of the port shows as a colour at a place.
// PortFixture owns the page, the colour services and one port, and its destructor checks that port
// and space counts are back where they began, which turns a missed release into a failure. Text
// tests set the font technology in the fixture's options first and then make a second port on the
// same page, released before the fixture goes. Fixed sample points keep clear of shape edges,
// where antialiasing mixes colours.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kRed = 0xFF0000, kBlue = 0x0000FF;

// One page, its services and a port on it, with the balance checks run on destruction. The members
// are destroyed after the destructor's body has released the port, so the page outlives the port
// as NewPagePort requires. The services keep a pointer to options, so the fixture must stay where
// it was built.
struct PortFixture {
    PageGeometry geometry;
    std::unique_ptr<Page> page;
    PortOptions options;
    ColourServices services{};
    KGMPort* port = nullptr;
    // Taken by the member initialisers, before the constructor's body makes the port, so they are
    // the counts to return to. They are differences from a starting point, not an expected zero,
    // and hold even if something else in the process is alive.
    int32_t livePorts = LivePorts(), liveSpaces = LiveColourSpaces();

    // At the default 72 dpi a 100 by 100 box gives 100 by 100 pixels, which lets tests use points
    // and pixels alike.
    explicit PortFixture(double width = 100, double height = 100, double dpi = 72)
    {
        const double box[4] = {0, 0, width, height};
        std::string error;
        EXPECT_TRUE(PageGeometryAt(box, dpi, geometry, error)) << error;
        page = std::make_unique<Page>(geometry);
        InitPortColourServices(services, options);
        port = NewPagePort(*page, options);
    }
    // The port must go first: its last release has to drop the spaces and pattern cells it holds
    // before the two counts are compared. A result other than 0 means a test took a reference to
    // the port and kept it.
    ~PortFixture()
    {
        EXPECT_EQ(PortRelease(port), 0);
        EXPECT_EQ(LivePorts(), livePorts) << "every port released";
        EXPECT_EQ(LiveColourSpaces(), liveSpaces) << "every space released";
    }
    // The pixel at a point of the page (y up), 0xRRGGBB.
    uint32_t At(double x, double y) const { return page->Pixel((int)x, geometry.height - 1 - (int)y); }

    // Looks the slot up in the port's own table and calls it with the port as first argument, the
    // way a module does. Arguments are taken by value, so an array such as a matrix arrives as a
    // pointer to its first element, and float literals need their f suffix to be deduced as float.
    template <int Slot, class... Args>
    int32_t Call(KGMPort* p, Args... args)
    {
        return KGMPortProc<Slot>(p)(p, args...);
    }
    // Adds a closed subpath, anticlockwise with y up when x0 < x1 and y0 < y1. It doesn't start a
    // new path, so two calls in a row leave two squares in one path, which the fill rule test
    // needs.
    void Rect(KGMPort* p, float x0, float y0, float x1, float y1)
    {
        Call<portMoveTo>(p, x0, y0);
        Call<portLineTo>(p, x1, y0);
        Call<portLineTo>(p, x1, y1);
        Call<portLineTo>(p, x0, y1);
        Call<portClosePath>(p);
    }
    void Rect(float x0, float y0, float x1, float y1) { Rect(port, x0, y0, x1, y1); }
    // The caller owns the reference returned and must release it, or the fixture's space count
    // fails.
    KGMColourSpace* Device(int32_t kind) { return KGMNewDeviceSpace(&services.head, kind); }
    // The space goes in before the colour, as the values are read in terms of it. Releasing the
    // space straight away is right because the port took its own reference; the values live until
    // the call returns.
    void Colour(KGMPort* p, int32_t kind, std::vector<float> values)
    {
        KGMColourSpace* space = Device(kind);
        Call<portSetColorSpace>(p, space);
        KGMReleaseSpace(space);
        Call<portSetColor>(p, (const float*)values.data());
    }
    void Red(KGMPort* p) { Colour(p, colourKindDeviceRGB, {1, 0, 0}); }
    void Red() { Red(port); }
};

TEST(RasterPort, PageSizeIsTheScaledBoxRoundedUp)
{
    struct Case {
        double box[4];
        double dpi;
        int32_t width, height;
    } cases[] = {
        {{0, 0, 612, 792}, 72, 612, 792},
        {{0, 0, 612, 792}, 150, 1275, 1650},
        {{0, 0, 595, 842}, 300, 2480, 3509},
        {{10, 20, 110.5, 120.3}, 150, 210, 209},  // 209.375 and 208.958 rounded up
        {{0, 0, 100, 100}, 72.0001, 100, 100},    // a hair over a whole number stays it
    };
    // The size comes from the box's extent, not its far corner: the box from 10 to 110.5 is 100.5
    // points wide.
    for (const Case& c : cases) {
        PageGeometry g;
        std::string error;
        ASSERT_TRUE(PageGeometryAt(c.box, c.dpi, g, error)) << error;
        EXPECT_EQ(g.width, c.width) << c.box[2] << " at " << c.dpi;
        EXPECT_EQ(g.height, c.height) << c.box[3] << " at " << c.dpi;
    }
    PageGeometry g;
    std::string error;
    // One box has no width, one holds a NaN, and the huge one would be 14400 * 300 / 72 = 60000
    // pixels a side.
    const double empty[4] = {0, 0, 0, 100}, huge[4] = {0, 0, 14400, 14400}, nan[4] = {0, 0, NAN, 10};
    EXPECT_FALSE(PageGeometryAt(empty, 72, g, error));
    EXPECT_FALSE(PageGeometryAt(huge, 300, g, error));
    EXPECT_FALSE(PageGeometryAt(nan, 72, g, error));
    EXPECT_FALSE(PageGeometryAt(empty, 0, g, error));
}

// No colour is set before the first fill, so the black comes from the port's initial state.
TEST(RasterPort, TheGroundIsWhiteAndTheDefaultColourBlack)
{
    PortFixture f;
    EXPECT_EQ(f.At(50, 50), kWhite);
    f.Rect(10, 10, 30, 30);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(20, 20), kBlack);
    EXPECT_EQ(f.At(40, 40), kWhite);
    // y is up: the square sits near the bottom edge of the raster.
    EXPECT_EQ(f.page->Pixel(20, 99 - 20), kBlack);
    // A page cleared for the next one is white again, and drawn on as before.
    f.page->Clear();
    // The port stays in use across the clear: whitening the page doesn't need a new port, and the
    // next fill still reaches the raster.
    EXPECT_EQ(f.At(20, 20), kWhite);
    f.Rect(60, 60, 80, 80);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(70, 70), kBlack);
}

// The path is part of the saved state, so the restore must bring back the first square although
// NewPath emptied the path in between.
TEST(RasterPort, APathSurvivesGSaveAndGRestore)
{
    PortFixture f;
    f.Rect(10, 10, 30, 30);
    f.Call<portGSave>(f.port);
    f.Call<portNewPath>(f.port);
    f.Rect(60, 60, 80, 80);
    f.Call<portGRestore>(f.port);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(20, 20), kBlack) << "the path saved is the path restored";
    EXPECT_EQ(f.At(70, 70), kWhite) << "the path built inside the save is gone";
    // The one save has already been taken back, so this restore finds nothing to return to and
    // must answer an error code.
    EXPECT_NE(f.Call<portGRestore>(f.port), 0) << "a restore without a save fails";
}

// Works by changing the colour between two operations: if the first had left its path behind, the
// second would repaint the same place in red.
TEST(RasterPort, FillConsumesThePathAndClipKeepsIt)
{
    PortFixture f;
    f.Rect(10, 10, 30, 30);
    f.Call<portFill>(f.port);
    f.Red();
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(20, 20), kBlack) << "the second fill had no path";

    // A stroke consumes its path too: the fill after it finds none.
    f.Rect(40, 10, 60, 30);
    // A width of 4 centred on the edge at x 40 covers 38 to 42, so the sample at 40 is ink. The
    // middle at 50 would turn red only if the later fill still had the rectangle.
    f.Call<portSetLineWidth>(f.port, 4.0f);
    f.Call<portStroke>(f.port);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(40, 20), kRed);
    EXPECT_EQ(f.At(50, 20), kWhite);

    // The clip and the fill after it share one path, built once. The fill then consumes it, so the
    // whole-page rectangle below starts from an empty path.
    f.Rect(50, 50, 70, 70);
    f.Call<portClip>(f.port);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(60, 60), kRed) << "the clip left the path to fill";
    // A fill of the whole page in red tests the clip twice: (80, 80) must stay white and the old
    // square at (20, 20) must stay black.
    f.Rect(0, 0, 100, 100);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(80, 80), kWhite) << "the clip holds";
    EXPECT_EQ(f.At(20, 20), kBlack);
}

// Both squares wind the same way, so a point in the inner one has winding number 2: nonzero, hence
// filled, but even, hence a hole under even-odd.
TEST(RasterPort, EvenOddAndNonZeroFillRules)
{
    PortFixture f;
    // Two squares one inside the other, both drawn the same way round.
    auto rings = [&](float dx) {
        f.Rect(10 + dx, 10, 40 + dx, 40);
        f.Rect(20 + dx, 20, 30 + dx, 30);
    };
    rings(0);
    f.Call<portFill>(f.port);
    // Moved by 50, the squares span 60 to 90 and 70 to 80, so (75, 25) is in the inner one and
    // (62, 15) in the ring.
    rings(50);
    f.Call<portEOFill>(f.port);
    EXPECT_EQ(f.At(25, 25), kBlack) << "nonzero fills the inner square";
    EXPECT_EQ(f.At(75, 25), kWhite) << "even-odd leaves it";
    EXPECT_EQ(f.At(62, 15), kBlack);
}

// Scale and shift don't commute, so the square's place tells which order was used. The samples at
// 15 and 32 lie on either side of the expected 20 to 30.
TEST(RasterPort, ConcatAppliesItsMatrixBeforeTheCTM)
{
    PortFixture f;
    const float scale[6] = {2, 0, 0, 2, 0, 0}, shift[6] = {1, 0, 0, 1, 10, 0};
    f.Call<portGSave>(f.port);
    f.Call<portConcat>(f.port, scale);
    f.Call<portConcat>(f.port, shift);
    // (0..5) shifted by 10 then doubled: 20..30 on the page, not 10..20.
    f.Rect(0, 0, 5, 5);
    f.Call<portFill>(f.port);
    f.Call<portGRestore>(f.port);
    EXPECT_EQ(f.At(25, 5), kBlack);
    EXPECT_EQ(f.At(15, 5), kWhite);
    EXPECT_EQ(f.At(32, 5), kWhite);
}

// Half the square is added under one matrix and half under another. The later points, (-20, 30)
// and (-40, 30), move by 50 to (30, 30) and (10, 30) and close a square from 10 to 30. Had the
// matrix been applied at the fill, the first two points would have moved as well, to x 60 and 80.
TEST(RasterPort, PointsAreTransformedWhenAdded)
{
    PortFixture f;
    const float shift[6] = {1, 0, 0, 1, 50, 0};
    f.Call<portMoveTo>(f.port, 10.0f, 10.0f);
    f.Call<portLineTo>(f.port, 30.0f, 10.0f);
    f.Call<portConcat>(f.port, shift);  // only the later points move
    f.Call<portLineTo>(f.port, -20.0f, 30.0f);
    f.Call<portLineTo>(f.port, -40.0f, 30.0f);
    f.Call<portClosePath>(f.port);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(20, 20), kBlack);
    EXPECT_EQ(f.At(70, 20), kWhite);
}

TEST(RasterPort, AReleasedSpaceLivesOnInThePort)
{
    PortFixture f;
    // Counted after the fixture has made its port, so the difference below is the one space made
    // here.
    const int32_t before = LiveColourSpaces();
    KGMColourSpace* space = f.Device(colourKindDeviceRGB);
    f.Call<portSetColorSpace>(f.port, space);
    // The release answers the references left. The remaining one is the port's, and the fixture's
    // destructor checks that it goes with the port.
    EXPECT_EQ(KGMReleaseSpace(space), 1) << "the port holds its own reference";
    EXPECT_EQ(LiveColourSpaces(), before + 1);
    const float blue[3] = {0, 0, 1};
    f.Call<portSetColor>(f.port, blue);
    f.Rect(10, 10, 30, 30);
    f.Call<portFill>(f.port);
    EXPECT_EQ(f.At(20, 20), kBlue);
}

// Converts one colour in each of several spaces without a port, and follows the spaces' reference
// counts through making, nesting, release and refusal.
TEST(RasterPort, ColourSpacesToSRGB)
{
    ColourServices services{};
    InitColourServices(services, nullptr, nullptr);
    // Read once the services are set up, so any space they might hold is part of the baseline.
    const int32_t live = LiveColourSpaces();
    struct Case {
        const char* what;
        KGMColourSpace* space;
        std::vector<float> values;
        float rgb[3];
    };
    // The calibrated makers take their parameters as a run of floats starting at the white point,
    // which is why the address of its first element is passed. For CalRGB that run is 3 + 3 + 3 +
    // 9 = 18 floats.
    const KGMCalGrayParams gray{{0.9505f, 1, 1.089f}, {0, 0, 0}, 1};
    const KGMCalRGBParams calrgb{{0.9505f, 1, 1.089f}, {0, 0, 0}, {1, 1, 1},
                                 {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f, 0.1805f, 0.0722f, 0.9505f}};
    const KGMLabParams lab{{0.9505f, 1, 1.089f}, {0, 0, 0}, {-100, 100, -100, 100}};
    KGMColourSpace* rgbBase = KGMNewDeviceSpace(&services.head, colourKindDeviceRGB);
    // Two entries of three bytes: index 0 is red, and index 1 is 0, 128, 255, the colour the last
    // case expects.
    const uint8_t lookup[6] = {255, 0, 0, 0, 128, 255};
    const KGMIndexedRecord indexedRecord{rgbBase, 1, 3, lookup};
    KGMColourSpace* indexed = KGMNewIndexed(&services.head, &indexedRecord);
    KGMReleaseSpace(rgbBase);  // the indexed space keeps its base
    // The rgb row shows clamping: 2 comes back as 1. The cmyk row adds black to each ink and takes
    // the sum from 1: 1 - (0.2 + 0.5) = 0.3, then 0.7 + 0.5 passes 1 and gives 0, then 1 - 0.5 =
    // 0.5. For the Lab grey, ((53.39 + 16) / 116) cubed is 0.2140, the same linear value as the
    // calgray row.
    std::vector<Case> cases = {
        {"gray", KGMNewDeviceSpace(&services.head, colourKindDeviceGray), {0.25f}, {0.25f, 0.25f, 0.25f}},
        {"rgb", KGMNewDeviceSpace(&services.head, colourKindDeviceRGB), {0.1f, 0.5f, 2}, {0.1f, 0.5f, 1}},
        {"cmyk", KGMNewDeviceSpace(&services.head, colourKindDeviceCMYK), {0.2f, 0.7f, 0, 0.5f}, {0.3f, 0, 0.5f}},
        {"calgray white", KGMNewCalibrated(&services.head, colourNewCalGray, colourKindCalGray, &gray.whitePoint[0]),
         {1}, {1, 1, 1}},
        // Linear 0.2140 is sRGB 0.5.
        {"calgray mid", KGMNewCalibrated(&services.head, colourNewCalGray, colourKindCalGray, &gray.whitePoint[0]),
         {0.2140f}, {0.5f, 0.5f, 0.5f}},
        {"calrgb red", KGMNewCalibrated(&services.head, colourNewCalRGB, colourKindCalRGB, &calrgb.whitePoint[0]),
         {1, 0, 0}, {1, 0, 0}},
        {"lab white", KGMNewCalibrated(&services.head, colourNewLab, colourKindLab, &lab.whitePoint[0]), {100, 0, 0},
         {1, 1, 1}},
        {"lab mid grey", KGMNewCalibrated(&services.head, colourNewLab, colourKindLab, &lab.whitePoint[0]),
         {53.39f, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"indexed 1", indexed, {1}, {0, 128 / 255.0f, 1}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.space, nullptr) << c.what;
        float rgb[3];
        ToRGB(SpaceOf(c.space), c.values.data(), rgb);
        // The tolerance is about one step of an 8-bit channel, 1 / 255 = 0.0039.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 0.004) << c.what << " channel " << i;
        KGMReleaseSpace(c.space);
    }
    EXPECT_EQ(LiveColourSpaces(), live) << "the indexed space's base went with it";
    // Makers refuse what they cannot make.
    const float notANumber[18] = {NAN};
    EXPECT_EQ(KGMNewDeviceSpace(&services.head, 3), nullptr);
    EXPECT_EQ(KGMNewCalibrated(&services.head, colourNewCalRGB, colourKindCalRGB, notANumber), nullptr);
    // The parameters are good Lab ones; what is refused is the Lab maker being asked for the
    // CalRGB kind.
    EXPECT_EQ(KGMNewCalibrated(&services.head, colourNewLab, colourKindCalRGB, &lab.whitePoint[0]), nullptr);
    const KGMIndexedRecord noBase{nullptr, 1, 3, lookup};
    EXPECT_EQ(KGMNewIndexed(&services.head, &noBase), nullptr);
    // A refusal must leave no half-made space in the count.
    EXPECT_EQ(LiveColourSpaces(), live);
}

// Draws the same line each time and samples three places that tell cap, dash and width apart.
// Width 8 covers y 46 to 54, a square or round cap reaches x 64, and a dash of 10 on and 10 off
// leaves 30 to 40 bare.
TEST(RasterPort, StrokesTakeWidthCapsAndDashesInUserSpace)
{
    // A line from x 20 to 60 at y 50, width 8: how far past its end it
    // reaches, and whether a dash gap shows.
    struct Case {
        const char* what;
        int32_t cap;
        std::vector<float> dash;
        float scale;
        uint32_t pastEnd, inGap, aboveWidth;
    } cases[] = {
        {"butt", 0, {}, 1, kWhite, kBlack, kWhite},
        {"square", 2, {}, 1, kBlack, kBlack, kWhite},
        {"round", 1, {}, 1, kBlack, kBlack, kWhite},
        {"dashed", 0, {10, 10}, 1, kWhite, kWhite, kWhite},
        {"doubled", 0, {}, 2, kWhite, kBlack, kBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f;
        // Scales about the line's start (20, 50), which therefore stays put. Doubled, x' = 2x - 20
        // and y' = 2y - 50. It has to come before the points, which are transformed as they are
        // added.
        const float scale[6] = {c.scale, 0, 0, c.scale, 20 - 20 * c.scale, 50 - 50 * c.scale};
        f.Call<portConcat>(f.port, scale);
        f.Call<portMoveTo>(f.port, 20.0f, 50.0f);
        // Undoes the scale so the line still ends at x 60 on the page. Doubled, the user space end
        // is 60 / 2 + 20 / 2 = 40, and 2 * 40 - 20 = 60; at scale 1 it is just 60.
        f.Call<portLineTo>(f.port, 60.0f / c.scale + (c.scale - 1) * 20 / c.scale, 50.0f);
        f.Call<portSetLineWidth>(f.port, 8.0f);
        f.Call<portSetLineCap>(f.port, c.cap);
        // An empty dash passes a count of 0, which must draw a solid line: the butt row expects
        // ink where the dashed row has its gap.
        f.Call<portSetDash>(f.port, 0.0f, (int32_t)c.dash.size(), (const float*)c.dash.data());
        f.Call<portStroke>(f.port);
        EXPECT_EQ(f.At(25, 50), kBlack);
        EXPECT_EQ(f.At(62, 50), c.pastEnd);
        EXPECT_EQ(f.At(35, 50), c.inGap);
        EXPECT_EQ(f.At(25, 56), c.aboveWidth) << "width 8 doubled is 16";
    }
}

// Describes a whole image as one band with its origin at 0, 0, everything not set here being zero.
// It points at the caller's rows without copying them, so they must outlive the drawing call. The
// depth is per pixel, not per component: 24 for RGB bytes.
KGMImageBand Band(int16_t width, int16_t height, const uint8_t* rows, int32_t rowBytes, int16_t bits,
                  int16_t kind = kgmImageOneComponent)
{
    KGMImageBand band{};
    band.x1 = width;
    band.y1 = height;
    band.rows = rows;
    band.rowBytes = rowBytes;
    band.colourKind = kind;
    band.bitsPerPixel = bits;
    return band;
}

// Places three images at separate spots on one page, so each check can rely on white ground around
// it, then tries two malformed bands.
TEST(RasterPort, ImagesGoThroughTheirMatrixAndStencilsPaintWhereZero)
{
    PortFixture f;
    // 2 x 2 RGB: red, blue over black, white, onto the square 10..30.
    const uint8_t rgb[12] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255};
    const KGMImageBand band = Band(2, 2, rgb, 6, 24, kgmImageThreeComponents);
    // Pixel space (y down) onto the square: x 10 + 10 px, y 30 - 10 py.
    const float inverse[6] = {10, 0, 0, -10, 10, 30};
    EXPECT_EQ(f.Call<portImage>(f.port, (const KGMImageBand*)&band, inverse, 0), 0);
    EXPECT_EQ(f.At(15, 25), kRed);
    EXPECT_EQ(f.At(25, 25), kBlue);
    EXPECT_EQ(f.At(15, 15), kBlack);
    EXPECT_EQ(f.At(25, 15), kWhite);
    EXPECT_EQ(f.At(35, 25), kWhite) << "nothing outside the image";

    // A one-bit stencil 8 x 1: 0 paints the fill colour, 1 leaves the page.
    const uint8_t bits[1] = {0x0F};
    const KGMImageBand mask = Band(8, 1, bits, 1, 1);
    // Five points a pixel from x 10: the four clear pixels paint 10 to 30 and the set ones leave
    // 30 to 50 alone, so 27 is inside the last painted pixel and 32 inside the first bare one.
    const float maskPlace[6] = {5, 0, 0, -10, 10, 80};
    f.Red();
    EXPECT_EQ(f.Call<portImage>(f.port, (const KGMImageBand*)&mask, maskPlace, kgmImageStencil), 0);
    EXPECT_EQ(f.At(12, 75), kRed);
    EXPECT_EQ(f.At(27, 75), kRed);
    EXPECT_EQ(f.At(32, 75), kWhite);

    // Indexed through PortImageInSpace.
    KGMColourSpace* base = f.Device(colourKindDeviceRGB);
    const uint8_t lookup[6] = {0, 0, 255, 255, 0, 0};
    const KGMIndexedRecord record{base, 1, 3, lookup};
    KGMColourSpace* indexed = KGMNewIndexed(&f.services.head, &record);
    KGMReleaseSpace(base);
    // One byte a pixel. Index 1 comes first and picks the second lookup entry, red, for x 50 to
    // 60; index 0 then gives blue for 60 to 70.
    const uint8_t indices[2] = {1, 0};
    const KGMImageBand pair = Band(2, 1, indices, 2, 8);
    const float pairPlace[6] = {10, 0, 0, -10, 50, 60};
    EXPECT_EQ(f.Call<portImageInSpace>(f.port, (const KGMImageBand*)&pair, indexed, pairPlace, 0), 0);
    KGMReleaseSpace(indexed);
    EXPECT_EQ(f.At(55, 55), kRed);
    EXPECT_EQ(f.At(65, 55), kBlue);

    // Records that do not describe their pixels are refused.
    KGMImageBand bad = band;
    // Two pixels of 24 bits need 6 bytes, so a row of 5 is too short to hold them.
    bad.rowBytes = 5;
    EXPECT_NE(f.Call<portImage>(f.port, (const KGMImageBand*)&bad, inverse, 0), 0);
    bad = band;
    // An image of no width is refused too, with an error code and not as a drawing of nothing.
    bad.x1 = bad.x0;
    EXPECT_NE(f.Call<portImage>(f.port, (const KGMImageBand*)&bad, inverse, 0), 0);
}

// Runs the same recorded cell as a coloured and as an uncoloured pattern. The first keeps the red
// recorded in the cell; the second takes the blue set on the port that paints.
TEST(RasterPort, PatternsTileAGroupPortsRecordedCell)
{
    for (int32_t paintType : {kgmPatternColoured, kgmPatternUncoloured}) {
        SCOPED_TRACE(paintType);
        PortFixture f;
        KGMPort* cell = KGMNewGroupPort(&f.services.head);
        ASSERT_NE(cell, nullptr);
        // A 10 x 10 cell with its lower left 5 x 5 red (the colour an
        // uncoloured cell's own calls set is not used).
        f.Red(cell);
        f.Rect(cell, 0, 0, 5, 5);
        f.Call<portFill>(cell);
        // The cell's box and both steps are 10 with an identity matrix, so the tiles meet without
        // gaps and a page point's place in its cell is its coordinates modulo 10.
        KGMPatternRecord pattern{cell, paintType, {0, 0, 10, 10}, 10, 10, {1, 0, 0, 1, 0, 0}};
        KGMColourSpace* rgb = f.Device(colourKindDeviceRGB);
        // An uncoloured pattern needs an underlying space to read its colour in; a coloured one
        // has none. The pattern space holds its own reference to the base, so rgb can be released
        // in both cases.
        KGMColourSpace* space = KGMNewPatternSpace(&f.services.head, paintType == kgmPatternUncoloured ? rgb : nullptr);
        KGMReleaseSpace(rgb);
        f.Call<portSetColorSpace>(f.port, space);
        KGMReleaseSpace(space);
        if (paintType == kgmPatternUncoloured) {
            const float blue[3] = {0, 0, 1};
            f.Call<portSetColor>(f.port, blue);
        }
        f.Call<portSetPattern>(f.port, (const KGMPatternRecord*)&pattern);
        // The fill comes after this release, so the tiles are drawn from the reference the port
        // holds. The fixture's port count shows that it is dropped in the end.
        PortRelease(cell);  // the port keeps the cell it tiles
        f.Rect(0, 0, 40, 40);
        f.Call<portFill>(f.port);
        const uint32_t ink = paintType == kgmPatternColoured ? kRed : kBlue;
        // In cell terms the samples are (2, 2), inside the 5 by 5 ink, then (7, 2) and (2, 7),
        // outside it to the right and above. Four columns show that the tiling repeats.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.At(10 * i + 2, 12), ink) << i;
            EXPECT_EQ(f.At(10 * i + 7, 12), kWhite) << i;
            EXPECT_EQ(f.At(10 * i + 2, 17), kWhite) << i;
        }
        EXPECT_EQ(f.At(45, 2), kWhite) << "the tiles stay inside the path";
    }
}

// Pattern cells hold references to the ports they tile, so a loop of cells would never reach a
// count of 0, and drawing it would never end. Both the direct loop and one through a second port
// must be refused when the pattern is set.
TEST(RasterPort, ACellThatWouldTileItselfIsRefused)
{
    PortFixture f;
    KGMPort* a = KGMNewGroupPort(&f.services.head);
    KGMPort* b = KGMNewGroupPort(&f.services.head);
    KGMPatternRecord self{a, kgmPatternColoured, {0, 0, 10, 10}, 10, 10, {1, 0, 0, 1, 0, 0}};
    EXPECT_NE(f.Call<portSetPattern>(a, (const KGMPatternRecord*)&self), 0);
    KGMPatternRecord ofA = self, ofB = self;
    ofB.cell = b;
    // a may tile b, as b doesn't lead back to a. From here a holds a reference to b.
    EXPECT_EQ(f.Call<portSetPattern>(a, (const KGMPatternRecord*)&ofB), 0);
    EXPECT_NE(f.Call<portSetPattern>(b, (const KGMPatternRecord*)&ofA), 0) << "b would reach itself through a";
    // The order shows who holds what: b survives its own release because a's pattern has it, and
    // a's last release then lets b go.
    EXPECT_EQ(PortRelease(b), 1) << "a keeps b";
    EXPECT_EQ(PortRelease(a), 0);
    // The fixture checks that both went: no cycle held them.
}

// The ink's box on the page in points (y up), or all -1 when blank.
void InkBox(const PortFixture& f, double box[4])
{
    box[0] = box[1] = 1e9;
    box[2] = box[3] = -1;
    for (int y = 0; y < f.geometry.height; ++y)
        for (int x = 0; x < f.geometry.width; ++x)
            if (f.page->Pixel(x, y) != kWhite) {
                // The pixel's lower left corner in points, its row counted from the bottom. The
                // box's upper sides add 1 to take in the pixel's full extent.
                const double px = x, py = f.geometry.height - 1 - y;
                box[0] = std::min(box[0], px), box[1] = std::min(box[1], py);
                box[2] = std::max(box[2], px + 1), box[3] = std::max(box[3], py + 1);
            }
}

// Draws two H's, first spaced by the font's advance and then at given positions, and compares the
// ink's bounds with the font's metrics. At 50 points the metrics scale by 0.05: left edge 83 gives
// 4.15, right edge 644 gives 32.2, height 729 gives 36.45 and the advance 722 gives 36.1.
TEST(RasterPort, ShowTextFillsTheFontsOutlinesThroughTheRunMatrix)
{
    hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    HostFont* helvetica = fonts.FindByName("Helvetica");
    ASSERT_NE(helvetica, nullptr);
    // Helvetica's H in fonts-urw-base35's AFM: advance 722, box 83 0 644
    // 729, here at 50 points; the ink's box is counted in whole pixels.
    struct Case {
        const char* what;
        bool positioned;
        double x0, y0, x1, y1;  // the ink's box in points
    } cases[] = {
        {"from the start point", false, 10 + 4.15, 20, 10 + 36.1 + 32.2, 20 + 36.45},
        {"at given positions", true, 10 + 4.15, 20, 60 + 32.2, 20 + 36.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f(150, 100);
        f.options.fonts = &fonts;
        // The fixture's own port was made before the fonts were set, so text goes through a new
        // port made with them.
        KGMPort* port = NewPagePort(*f.page, f.options);
        const GlyphPosition positions[2] = {{10, 20, 'H', 0}, {60, 20, 'H', 0}};
        KGMTextRecord run{};
        run.font = helvetica;
        run.text = c.positioned ? (const void*)positions : (const void*)"HH";
        // The count belongs to the form the text takes: 2 for two characters, 32 for the two
        // position records.
        run.count = c.positioned ? 32 : 2;
        run.a = 50, run.minusD = -50;
        run.flags = textFlagBase | (c.positioned ? textFlagPositions : 0);
        run.startX = 10, run.startY = 20;
        EXPECT_EQ(f.Call<portShowText>(port, (const KGMTextRecord*)&run, (int32_t)textRecordFill), 0);
        double box[4];
        InkBox(f, box);
        // A point of slack, since the ink is counted in whole pixels and a partly covered edge
        // pixel counts as ink.
        EXPECT_NEAR(box[0], c.x0, 1);
        EXPECT_NEAR(box[1], c.y0, 1);
        EXPECT_NEAR(box[2], c.x1, 1);
        EXPECT_NEAR(box[3], c.y1, 1);
        KGMTextRecord foreign = run;
        foreign.font = nullptr;
        // A run whose font is null is turned down with 11 and not drawn.
        EXPECT_EQ(f.Call<portShowText>(port, (const KGMTextRecord*)&foreign, (int32_t)textRecordFill), 11);
        PortRelease(port);
    }
}

// Upright glyphs land on whole device rows, glyphs turned a quarter on whole
// columns, as both peer renderers place them; skewed ones stay where they fall.
TEST(RasterPort, UprightTextSitsOnWholePixels)
{
    hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    HostFont* helvetica = fonts.FindByName("Helvetica");
    ASSERT_NE(helvetica, nullptr);
    // The page's pixels with "Hg" drawn through {a, b, -c, -d} from (x, y).
    auto draw = [&](float a, float b, float c, float d, float x, float y) {
        PortFixture f(100, 100);
        f.options.fonts = &fonts;
        KGMPort* port = NewPagePort(*f.page, f.options);
        KGMTextRecord run{};
        run.font = helvetica;
        run.text = "Hg";
        run.count = 2;
        // The record stores c and d negated, so the cases can give the plain matrix and the signs
        // are turned here.
        run.a = a, run.b = b, run.minusC = -c, run.minusD = -d;
        run.flags = textFlagBase;
        run.startX = x, run.startY = y;
        EXPECT_EQ(f.Call<portShowText>(port, (const KGMTextRecord*)&run, (int32_t)textRecordFill), 0);
        PortRelease(port);
        std::vector<uint32_t> pixels;
        for (int32_t row = 0; row < f.geometry.height; ++row)
            for (int32_t column = 0; column < f.geometry.width; ++column) pixels.push_back(f.page->Pixel(column, row));
        return pixels;
    };
    // Each case draws at a fractional place and again at the whole one it should snap to. Upright
    // text at y 40.3 must match 40 and at 40.6 match 41; turned a quarter, x 60.3 must match 60.
    // The other coordinate is the same in both draws. Skewed text must differ, which also shows
    // that the comparison can tell a shift of 0.3.
    struct Case {
        const char* what;
        float a, b, c, d, x, y, wholeX, wholeY;
        bool same;
    } cases[] = {
        {"upright, below the row's middle", 20, 0, 0, 20, 10.25f, 40.3f, 10.25f, 40, true},
        {"upright, above it", 20, 0, 0, 20, 10.25f, 40.6f, 10.25f, 41, true},
        {"a quarter turn", 0, 20, -20, 0, 60.3f, 10.5f, 60, 10.5f, true},
        {"skewed", 20, 0, 6, 20, 10.25f, 40.3f, 10.25f, 40, false},
    };
    for (const Case& c : cases) {
        const bool same = draw(c.a, c.b, c.c, c.d, c.x, c.y) == draw(c.a, c.b, c.c, c.d, c.wholeX, c.wholeY);
        EXPECT_EQ(same, c.same) << c.what;
    }
}

// Filled upright glyphs paint through coverage masks drawn once per glyph,
// size and quarter-pixel phase: beside the same runs filled as paths they
// differ only at the edges (on the raster as it is and within a clip off
// the whole pixels, which cairo masks), a later run in another colour takes the masks
// again in its own colour, and masks pushed out past the bound are drawn
// again to the same pixels.
// A range draws each page on the last one's raster, cleared: whatever any
// kind of drawing touched is white again, to the last antialiased pixel.
TEST(RasterPort, AClearWhitensWhateverEachKindOfDrawingTouched)
{
    hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    HostFont* times = fonts.FindByName("Times-Roman");
    ASSERT_NE(times, nullptr);
    auto text = [&](PortFixture& f, KGMPort* port) {
        KGMTextRecord run{};
        run.font = times;
        run.text = "Wafting zephyrs";
        run.count = (int32_t)strlen((const char*)run.text);
        run.a = 13.3f, run.minusD = -13.3f;
        run.flags = textFlagBase;
        run.startX = 61.2f, run.startY = 3.7f;  // past the right edge
        EXPECT_EQ(f.Call<portShowText>(port, (const KGMTextRecord*)&run, (int32_t)textRecordFill), 0);
    };
    // Three of the four pixels are not white, so the turned image leaves ink to clear.
    const uint8_t rgb[12] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255};
    struct Case {
        const char* what;
        size_t maskBytes;
        std::function<void(PortFixture&, KGMPort*)> draw;
    } cases[] = {
        {"fill", 0,
         [](PortFixture& f, KGMPort* p) {
             f.Rect(p, 3.3f, 70.6f, 20.2f, 99.9f);
             f.Call<portFill>(p);
         }},
        {"mitred stroke", 0,
         [](PortFixture& f, KGMPort* p) {
             f.Call<portMoveTo>(p, 30.0f, 40.0f);
             f.Call<portLineTo>(p, 50.0f, 60.0f);
             f.Call<portLineTo>(p, 70.0f, 40.5f);
             f.Call<portSetLineWidth>(p, 9.0f);
             f.Call<portSetLineJoin>(p, (int32_t)0);
             f.Call<portSetMiterLimit>(p, 10.0f);
             f.Call<portStroke>(p);
         }},
        {"turned image", 0,
         [&](PortFixture& f, KGMPort* p) {
             const KGMImageBand band = Band(2, 2, rgb, 6, 24, kgmImageThreeComponents);
             const float inverse[6] = {7, 7, -7, 7, 50, 10};
             EXPECT_EQ(f.Call<portImage>(p, (const KGMImageBand*)&band, inverse, 0), 0);
         }},
        {"glyphs as paths", 0, text},
        {"glyph masks in place", Page::kGlyphMaskBytes, text},
        {"glyph masks through a clip", Page::kGlyphMaskBytes,
         [&](PortFixture& f, KGMPort* p) {
             f.Call<portMoveTo>(p, 0.0f, 0.0f);
             f.Call<portLineTo>(p, 100.0f, 0.0f);
             f.Call<portLineTo>(p, 100.0f, 30.0f);
             f.Call<portClosePath>(p);
             f.Call<portClip>(p);
             // Clip keeps its path, so the triangle is dropped here before the text is drawn.
             f.Call<portNewPath>(p);
             text(f, p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f;
        // A bound of 0 sends the glyphs through their outlines, any other through masks, so the
        // same text covers both ways of drawing.
        f.page->SetGlyphMaskBytes(c.maskBytes);
        f.options.fonts = &fonts;
        KGMPort* port = NewPagePort(*f.page, f.options);
        c.draw(f, port);
        // The port is gone before the clear, so what was touched has to be known to the page
        // itself.
        PortRelease(port);
        auto inked = [&] {
            int32_t count = 0;
            for (int32_t y = 0; y < f.geometry.height; ++y)
                for (int32_t x = 0; x < f.geometry.width; ++x) count += f.page->Pixel(x, y) != kWhite;
            return count;
        };
        // Without real ink first, the check after the clear would pass on a blank page.
        EXPECT_GT(inked(), 20);
        f.page->Clear();
        EXPECT_EQ(inked(), 0);
    }
}

// Draws the same two runs with masks off and on and compares the pixels, then repeats with a bound
// too small for the masks. The mask statistics, read after each run, show when a glyph was drawn
// from its outline and when a mask was reused.
TEST(RasterPort, UprightFilledGlyphsPaintThroughMasks)
{
    hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    HostFont* times = fonts.FindByName("Times-Roman");
    ASSERT_NE(times, nullptr);
    struct Drawn {
        std::vector<uint32_t> pixels;
        GlyphMaskStats afterBlack, afterRed;
    };
    // A black run above a red one of the same glyphs from the same x.
    auto draw = [&](size_t maskBytes, bool clipped) {
        PortFixture f(240, 40);
        f.page->SetGlyphMaskBytes(maskBytes);
        f.options.fonts = &fonts;
        KGMPort* port = NewPagePort(*f.page, f.options);
        if (clipped) {
            // Half a pixel in on every side, so the clip's edges don't fall on whole pixels while
            // the text stays inside.
            f.Rect(port, 0.5f, 0.5f, 239.5f, 39.5f);
            f.Call<portClip>(port);
            f.Call<portNewPath>(port);
        }
        KGMTextRecord run{};
        run.font = times;
        run.text = "Quick wafting zephyrs vex bold Jim 0123456789";
        run.count = (int32_t)strlen((const char*)run.text);
        run.a = 9.7f, run.minusD = -9.7f;
        run.flags = textFlagBase;
        run.startX = 3.37f, run.startY = 25.6f;
        Drawn d;
        EXPECT_EQ(f.Call<portShowText>(port, (const KGMTextRecord*)&run, (int32_t)textRecordFill), 0);
        d.afterBlack = f.page->GlyphMaskState();
        f.Red(port);
        run.startY = 8.2f;
        EXPECT_EQ(f.Call<portShowText>(port, (const KGMTextRecord*)&run, (int32_t)textRecordFill), 0);
        d.afterRed = f.page->GlyphMaskState();
        PortRelease(port);
        for (int32_t y = 0; y < f.geometry.height; ++y)
            for (int32_t x = 0; x < f.geometry.width; ++x) d.pixels.push_back(f.page->Pixel(x, y));
        return d;
    };
    // Declared outside the loop because the last, clipped result is what the eviction check below
    // compares with.
    Drawn masked;
    for (bool clipped : {false, true}) {
        SCOPED_TRACE(clipped ? "clipped" : "unclipped");
        const Drawn paths = draw(0, clipped);
        masked = draw(Page::kGlyphMaskBytes, clipped);
        EXPECT_EQ(paths.afterRed.rasterised, 0u);
        EXPECT_GT(masked.afterBlack.rasterised, 0u);
        EXPECT_LT(masked.afterBlack.rasterised, 40u) << "a mask for each glyph and phase, not each copy";
        EXPECT_EQ(masked.afterRed.rasterised, masked.afterBlack.rasterised) << "the red run takes the black run's masks";
        int worst = 0, ink = 0;
        double total = 0;
        for (size_t i = 0; i < paths.pixels.size(); ++i) {
            const uint32_t a = paths.pixels[i], b = masked.pixels[i];
            if (a != kWhite || b != kWhite) ++ink;
            // Takes blue, green and red in turn and keeps the largest and the summed difference
            // over the three channels.
            for (int shift = 0; shift < 24; shift += 8) {
                const int diff = std::abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF));
                worst = std::max(worst, diff);
                total += diff;
            }
            // Red over white keeps its red full; black stays grey.
            const int r = b >> 16 & 0xFF, g = b >> 8 & 0xFF, bl = b & 0xFF;
            // The index divided by the width of 240 is the row from the top. The black baseline at
            // y 25.6 and the red one at 8.2 lie on either side of row 20, which tells which colour
            // to expect.
            const bool redRun = i / 240 >= 20;
            if (redRun) EXPECT_TRUE(r == 0xFF && g == bl) << std::hex << b << " at " << std::dec << i;
            else EXPECT_TRUE(r == g && g == bl) << std::hex << b << " at " << std::dec << i;
        }
        // Stops here if hardly anything was drawn; it also keeps the division below from having a
        // zero divisor.
        ASSERT_GT(ink, 200);
        // A quarter pixel's phase moves an edge's coverage by at most an
        // eighth of a pixel's worth, and glyphs that touch sum their edges.
        EXPECT_LE(worst, 64);
        EXPECT_LT(total / (3 * ink), 8.0) << "on average, a few levels over the ink";
    }

    // A bound of a few masks: each glyph drawn again as it comes back, the
    // held bytes within the bound, the pixels the same.
    const size_t few = masked.afterRed.bytes / masked.afterRed.masks * 3;
    const Drawn evicted = draw(few, true);
    // More masks drawn than with the full bound shows that some were pushed out and made again.
    // The exact pixel match shows that a remade mask is the same as the first one.
    EXPECT_GT(evicted.afterRed.rasterised, masked.afterRed.rasterised);
    EXPECT_LE(evicted.afterRed.bytes, few);
    EXPECT_EQ(evicted.pixels, masked.pixels);
}

// The handler throws, which leaves the slot call by unwinding, so the test can catch it and go on
// to the next slot instead of the run ending.
TEST(RasterPort, SlotsNoModuleCallsEndTheRunNamingTheSlot)
{
    PortFixture f;
    SetUnservedSlotHandler([](const char* object, int slot) {
        throw std::runtime_error(std::string(object) + " " + std::to_string(slot));
    });
    // These slots are called straight from the table by number, not through Call.
    for (int slot : {3, 10, 53, 57, 81}) {
        try {
            ((KGMPortUnusedProc)f.port->procs->slots[slot])(f.port);
            ADD_FAILURE() << "slot " << slot << " returned";
        } catch (const std::runtime_error& e) {
            // The right side is a std::string, so this compares the text. Further down both sides
            // are C strings, which need EXPECT_STREQ for the same effect.
            EXPECT_EQ(e.what(), "graphics port " + std::to_string(slot));
        }
    }
    try {
        ((KGMColourCountProc)f.services.head.procs->slots[5])(&f.services.head);
        ADD_FAILURE() << "colour services slot 5 returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "colour services 5");
    }
    // The handler is shared by the process, so it is put back for the tests that follow.
    SetUnservedSlotHandler(nullptr);
}

}  // namespace
