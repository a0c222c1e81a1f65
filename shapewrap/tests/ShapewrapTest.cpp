// shapewrap through its real entry in the host stand-in: the host contract of
// the start sequence, and scenes built by scripts and rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/ParameterText.h"
#include "host/tests/Harness.h"

namespace {

// A checkerboard of distinct 16-pixel squares: no square is grey (red and
// green differ) and no byte is 0, so that a pixel of 0 is one the render
// left uncovered and a grey pixel is a shaded face.
void Checkerboard(HostImage& image)
{
    for (int32 y = 0; y < image.height; ++y)
        for (int32 x = 0; x < image.width; ++x) {
            const int32 sx = x / 16, sy = y / 16;
            uint8* p = image.at(x, y);
            const uint8 a = (uint8)(20 + (sx * 7) % 200), b = (uint8)(30 + (sy * 11) % 200);
            if (image.colourPlanes >= 3) {
                p[0] = a;
                p[1] = (uint8)(a == b ? b + 3 : b);
                p[2] = (uint8)(((sx + sy) & 1) ? 240 : 60);
            } else {
                p[0] = (uint8)(16 + (sx * 13 + sy * 5) % 230);
            }
            for (int32 k = image.colourPlanes; k < image.planes(); ++k)
                p[k] = (uint8)(100 + ((sx + 2 * sy) % 150));
        }
}

bool Zero(const HostImage& image, int32 x, int32 y)
{
    const uint8* p = image.at(x, y);
    for (int32 k = 0; k < image.planes(); ++k)
        if (p[k])
            return false;
    return true;
}

bool Same(const HostImage& a, const HostImage& b, int32 x, int32 y)
{
    return std::memcmp(a.at(x, y), b.at(x, y), (size_t)a.planes()) == 0;
}

class Shapewrap : public ::testing::Test {
protected:
    ModuleHarness harness{"shapewrap.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Run(HostImage& image, RunOptions options, const std::string& parameters = "")
    {
        if (!parameters.empty())
            options.parameters = harness.Parameters(parameters);
        options.closeModalWindows = true;
        RunReport report = harness.Run(image, options);
        EXPECT_EQ(harness.Host().LiveBuffers(), 0) << "no host buffer outlives the start";
        return report;
    }
};

TEST_F(Shapewrap, SelectorsOutsideTheStart)
{
    {
        // Before any run: the continue selector still asks for nothing.
        ModuleHarness fresh("shapewrap.dll");
        FilterRecord& r = fresh.Host().Record();
        r.InAreaRect = Rect{1, 2, 3, 4};
        r.OutAreaRect = Rect{5, 6, 7, 8};
        r.MemoryReserve = 99;
        EXPECT_EQ(fresh.Host().CallSelector(fresh.Entry(), fresh.State(), 4), 0);
        EXPECT_TRUE(r.InAreaRect.bottom == 0 && r.InAreaRect.right == 0 && r.OutAreaRect.bottom == 0 &&
                    r.OutAreaRect.right == 0);
        EXPECT_EQ(fresh.Host().CallSelector(fresh.Entry(), fresh.State(), 2), 0);
        EXPECT_EQ(r.MemoryReserve, 0);
    }
    HostImage image = MakeRgb(64, 64);
    RunOptions options;
    options.scene = "box 10,10 50,50";
    ASSERT_EQ(Run(image, options).result, 0);
    FilterRecord& r = harness.Host().Record();
    r.MemoryReserve = 1234;
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), 2), 0);
    EXPECT_EQ(r.MemoryReserve, 0);
    r.InAreaRect = Rect{1, 2, 3, 4};
    r.OutAreaRect = Rect{5, 6, 7, 8};
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), 4), 0);
    EXPECT_TRUE(r.InAreaRect.bottom == 0 && r.InAreaRect.right == 0 && r.OutAreaRect.bottom == 0 &&
                r.OutAreaRect.right == 0);
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), 9), -30100);
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), -1), -30100);
}

TEST_F(Shapewrap, RefusesHostsWithoutItsFacilities)
{
    struct Case {
        const char* what;
        void (*set)(RunOptions&);
    } cases[] = {
        {"buffer version 1", [](RunOptions& o) { o.bufferVersion = 1; }},
        {"buffer version 3", [](RunOptions& o) { o.bufferVersion = 3; }},
        {"four buffer procedures", [](RunOptions& o) { o.bufferCount = 4; }},
        {"no allocate", [](RunOptions& o) { o.nullBufferSlot = 4; }},
        {"no lock", [](RunOptions& o) { o.nullBufferSlot = 8; }},
        {"no unlock", [](RunOptions& o) { o.nullBufferSlot = 12; }},
        {"no free", [](RunOptions& o) { o.nullBufferSlot = 16; }},
        {"no space", [](RunOptions& o) { o.nullBufferSlot = 20; }},
        {"no buffer record", [](RunOptions& o) { o.noBufferProcs = true; }},
        {"no advance state", [](RunOptions& o) { o.noAdvanceState = true; }},
    };
    for (const Case& c : cases) {
        HostImage image = MakeRgb(40, 40);
        const HostImage before = image;
        RunOptions options;
        options.scene = "box 5,5 30,30";
        c.set(options);
        const RunReport report = Run(image, options);
        EXPECT_EQ(report.result, -128) << c.what;
        ASSERT_EQ(report.closedWindows.size(), 1u) << c.what;
        EXPECT_NE(report.closedWindows[0].find("不兼容"), std::string::npos) << report.closedWindows[0];
        EXPECT_EQ(image.pixels, before.pixels) << c.what;
    }
}

TEST_F(Shapewrap, FailedAllocationsAndRequestsEndTheRunCleanly)
{
    // Every allocation in turn fails, until a run needs no more than it had.
    int32 k = 1;
    for (;; ++k) {
        SCOPED_TRACE(k);
        HostImage image = MakeRgb(48, 48);
        RunOptions options;
        options.scene = "sphere 8,24 40,24; orbit 30,10";
        options.failAllocationAt = k;
        const RunReport report = Run(image, options);
        if (report.result == 0)
            break;
        ASSERT_EQ(report.result, -108) << "allocation " << k;
        EXPECT_TRUE(report.closedWindows.empty());
        ASSERT_LT(k, 100000);
    }
    EXPECT_GT(k, 20);
    struct Case {
        int16 code, result;
    } requests[] = {{-108, -108}, {-1, -128}, {-39, -128}};
    for (const Case& c : requests) {
        HostImage image = MakeRgb(48, 48);
        RunOptions options;
        options.scene = "box 5,5 40,40";
        options.failAdvanceAt = 1;     // the reduced image
        options.failAdvanceCode = c.code;
        EXPECT_EQ(Run(image, options).result, c.result) << c.code;
    }
    // A render request failing passes its code on; the parameters go back as read.
    HostImage image = MakeRgb(48, 48);
    RunOptions options;
    options.scene = "box 5,5 40,40";
    options.failAdvanceAt = 5;
    options.failAdvanceCode = -4242;
    EXPECT_EQ(Run(image, options, "Mfov=50").result, -4242);
}

TEST_F(Shapewrap, CancelWritesTheParametersBackAsRead)
{
    // The host keeps a cancelled run's list only when the run succeeds: the
    // list is read from the record right after the start.
    struct Case {
        const char* given;
        const char* written;
    } cases[] = {
        {"Mfov=50 Alis=AnHi", "Mfov=50 Cfov=35 Bckg=true Rfid=amMd Alis=AnHi"},
        {"Cfov=70 Bckg=false Rfid=amLo", "Mfov=35 Cfov=70 Bckg=false Rfid=amLo Alis=AnLo"},
        {"", "Mfov=35 Cfov=35 Bckg=true Rfid=amMd Alis=AnLo"},
    };
    for (const Case& c : cases) {
        HostImage image = MakeRgb(40, 40);
        const HostImage before = image;
        RunOptions options;
        std::string written;
        options.afterSelector = [&](int16 selector, FilterRecord& r) {
            if (selector == 3 && r.DescriptorAccess && r.DescriptorAccess->DescriptorHandle)
                written = ParametersToText(r.DescriptorAccess->DescriptorHandle);
        };
        const RunReport report = Run(image, options, c.given);
        EXPECT_EQ(report.result, -128) << "without an editor a start without a script is a Cancel";
        EXPECT_EQ(image.pixels, before.pixels);
        EXPECT_EQ(written, c.written) << c.given;
    }
}

TEST_F(Shapewrap, ParametersOfAGoodRunAreTheRunsOwn)
{
    HostImage image = MakeRgb(64, 64);
    RunOptions options;
    options.scene = "box 10,10 50,50; fov 50,40";
    ASSERT_EQ(Run(image, options, "Rfid=amHi Alis=Anno Bckg=false").result, 0);
    EXPECT_EQ(harness.LastValue("Mfov"), "50");
    EXPECT_EQ(harness.LastValue("Cfov"), "40");
    EXPECT_EQ(harness.LastValue("Bckg"), "false");
    EXPECT_EQ(harness.LastValue("Rfid"), "amHi");
    EXPECT_EQ(harness.LastValue("Alis"), "Anno");

    // Without a list the defaults of the string table are written.
    ModuleHarness fresh("shapewrap.dll");
    HostImage second = MakeRgb(64, 64);
    RunOptions plain;
    plain.scene = "box 10,10 50,50";
    ASSERT_EQ(fresh.Run(second, plain).result, 0);
    EXPECT_EQ(fresh.LastValue("Mfov"), "35");
    EXPECT_EQ(fresh.LastValue("Bckg"), "true");
    EXPECT_EQ(fresh.LastValue("Rfid"), "amMd");
    EXPECT_EQ(fresh.LastValue("Alis"), "AnLo");
}

TEST_F(Shapewrap, DescriptorFailures)
{
    HostImage image = MakeRgb(40, 40);
    RunOptions options;
    options.scene = "box 5,5 30,30";
    options.nullReaderToken = true;
    EXPECT_EQ(Run(image, options, "Mfov=50").result, -108) << "a list that cannot be opened ends the run";

    RunOptions keyFails;
    keyFails.scene = "box 5,5 30,30";
    keyFails.failValueReadAt = 2;
    EXPECT_EQ(Run(image, keyFails, "Mfov=50 Cfov=60 Alis=AnHi").result, 0) << "a failed key read goes on";
    EXPECT_EQ(harness.LastValue("Mfov"), "50") << "the values before it stand";
    EXPECT_EQ(harness.LastValue("Alis"), "AnLo") << "the settings are not changed";

    RunOptions closeFails;
    closeFails.scene = "box 5,5 30,30";
    closeFails.closeWriterError = -5000;
    EXPECT_EQ(Run(image, closeFails).result, -5000) << "the writer's result after a good render";

    RunOptions noWriter;
    noWriter.scene = "box 5,5 30,30";
    noWriter.nullWriterToken = true;
    EXPECT_EQ(Run(image, noWriter).result, -108);
}

TEST_F(Shapewrap, HostColoursFailingAnywhereLeaveTheRunAlone)
{
    for (int32 from : {-1, 0, 5, 13, 14}) {
        HostImage image = MakeRgb(48, 48);
        RunOptions options;
        options.scene = "box 5,5 40,40";
        options.colourFailFrom = from;
        EXPECT_EQ(Run(image, options).result, 0) << "colours fail from " << from;
    }
    HostImage image = MakeRgb(48, 48);
    RunOptions options;
    options.scene = "box 5,5 40,40";
    options.noPropertyProcs = true;
    EXPECT_EQ(Run(image, options).result, 0);
}

TEST_F(Shapewrap, ExtremeScenesRenderSafely)
{
    const char* scenes[] = {
        "sphere 100,128 150,128; dolly 0",          // the camera at its nearest
        "sphere -5000,128 5300,128",                // a ball far larger than the view
        "sphere -5000,128 5300,128; orbit 200,0",   // and the eye inside it
        "sphere 60,60 60,60",                       // radius 0
        "box 100,100 100,100",                      // a box that cannot be built
        "box 50,50 200,200; handle 1 -100000,3",    // a handle far away
        "box 50,50 200,200; orbit 720,360; dolly 99; fov 1,130",
        "",                                         // no object: nothing rendered
    };
    for (const char* scene : scenes) {
        for (const char* parameters : {"Bckg=true Alis=AnHi", "Bckg=false Alis=Anno"}) {
            HostImage image = MakeRgb(256, 256);
            RunOptions options;
            options.scene = scene[0] ? scene : " ";
            EXPECT_EQ(Run(image, options, parameters).result, 0) << scene << " / " << parameters;
        }
    }
}

// With the background hidden every pixel of the area is written, also when
// the camera sits inside an object so that no face lies in front of it:
// then every pixel is 0. Without any object nothing is written.
TEST_F(Shapewrap, AHiddenBackgroundIsWrittenWhereverTheCameraIs)
{
    struct Case { const char* scene; bool written; };
    const Case cases[] = {
        {"sphere -5000,128 5300,128; orbit 200,0; dolly 0", true},   // the eye inside a ball
        {"box -4000,-4000 4300,4300; orbit 200,0", true},            // and inside a box
        {"sphere -5000,128 5300,128; orbit 200,0", true},
        {" ", false},                                                 // no object
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        HostImage image = HostImage::make(128, 128, plugInModeRGBColor, 3);
        Checkerboard(image);
        const HostImage before = image;
        RunOptions options;
        options.scene = c.scene;
        ASSERT_EQ(Run(image, options, "Bckg=false Alis=Anno").result, 0);
        int64_t unchanged = 0;
        for (int32 y = 0; y < 128; ++y)
            for (int32 x = 0; x < 128; ++x)
                unchanged += !Zero(image, x, y) && Same(image, before, x, y);
        if (c.written)
            EXPECT_LT(unchanged, 128 * 128 / 100) << "pixels left as the input was";
        else
            EXPECT_EQ(image.pixels, before.pixels);
    }
}

TEST_F(Shapewrap, BadScenesAreRefusedBeforeTheRun)
{
    for (const char* scene : {"cube 1,1 2,2", "box 1,1", "handle 0 1,1", "dolly nan"}) {
        HostImage image = MakeRgb(40, 40);
        RunOptions options;
        options.scene = scene;
        const RunReport report = Run(image, options);
        EXPECT_EQ(report.result, -30100) << scene;
        EXPECT_TRUE(report.selectors.empty()) << scene;
        EXPECT_FALSE(report.sceneError.empty()) << scene;
    }
}

// Cameras untouched and the background off: each covered pixel of a box is
// its source pixel, the rest 0.
TEST_F(Shapewrap, AnUntouchedBoxIsItsSourcePixels)
{
    struct Layout {
        const char* what;
        int16 mode, colour, alpha;
    } layouts[] = {{"RGB", plugInModeRGBColor, 3, 0}, {"grey", plugInModeGrayScale, 1, 0},
                   {"RGB and alpha", plugInModeRGBColor, 3, 1}};
    for (const Layout& l : layouts) {
        HostImage image = HostImage::make(512, 512, l.mode, l.colour, l.alpha);
        Checkerboard(image);
        const HostImage before = image;
        RunOptions options;
        options.scene = "box 150,170 360,330";
        ASSERT_EQ(Run(image, options, "Bckg=false Alis=Anno").result, 0) << l.what;
        int64_t covered = 0, exact = 0;
        for (int32 y = 0; y < 512; ++y)
            for (int32 x = 0; x < 512; ++x) {
                if (Zero(image, x, y))
                    continue;
                ++covered;
                exact += Same(image, before, x, y);
            }
        EXPECT_GT(covered, 512 * 512 / 10) << l.what;
        EXPECT_GE(exact, covered * 99 / 100) << l.what;
        EXPECT_TRUE(Zero(image, 0, 0) && Zero(image, 511, 511)) << l.what;
    }
}

TEST_F(Shapewrap, AnOrbitShowsGreySidesAndKeepsItsParameters)
{
    HostImage image = HostImage::make(512, 512, plugInModeRGBColor, 3);
    Checkerboard(image);
    RunOptions options;
    options.scene = "box 150,170 360,330; orbit 150,40";
    ASSERT_EQ(Run(image, options, "Bckg=false Rfid=amLo Alis=AnMd").result, 0);
    int64_t grey = 0;
    for (int32 y = 0; y < 512; ++y)
        for (int32 x = 0; x < 512; ++x) {
            const uint8* p = image.at(x, y);
            grey += p[0] && p[0] == p[1] && p[1] == p[2];
        }
    EXPECT_GT(grey, 1000) << "faces the build view never saw are shaded grey";
    EXPECT_EQ(harness.LastValue("Mfov"), "35");
    EXPECT_EQ(harness.LastValue("Cfov"), "35");
    EXPECT_EQ(harness.LastValue("Bckg"), "false");
    EXPECT_EQ(harness.LastValue("Rfid"), "amLo");
    EXPECT_EQ(harness.LastValue("Alis"), "AnMd");
}

TEST_F(Shapewrap, TheWholeTargetIsWrittenAtAReductionFactor)
{
    HostImage image = HostImage::make(1001, 999, plugInModeRGBColor, 3);
    Checkerboard(image);
    RunOptions options;
    options.scene = "box 300,300 700,650";
    ASSERT_EQ(Run(image, options, "Bckg=false Alis=Anno").result, 0);
    for (int32 y = 0; y < 999; ++y)
        ASSERT_TRUE(Zero(image, 1000, y)) << "last column, row " << y;
    for (int32 x = 0; x < 1001; ++x)
        ASSERT_TRUE(Zero(image, x, 998)) << "last row, column " << x;
    EXPECT_FALSE(Zero(image, 500, 500));
}

TEST_F(Shapewrap, AnOffOriginSelectionLandsInPlace)
{
    for (bool separate : {false, true}) {
        HostImage image = HostImage::make(300, 240, plugInModeRGBColor, 3);
        Checkerboard(image);
        const HostImage before = image;
        RunOptions options;
        options.target = Rect{40, 70, 200, 270};   // 200 x 160 at (70, 40)
        options.separateArea = separate;
        options.zeroSeparateAreaRect = true;
        options.scene = "box 40,30 160,130";
        ASSERT_EQ(Run(image, options, "Bckg=false Alis=Anno").result, 0) << separate;
        int64_t covered = 0, exact = 0;
        for (int32 y = 0; y < 240; ++y)
            for (int32 x = 0; x < 300; ++x) {
                const bool inside = x >= 70 && x < 270 && y >= 40 && y < 200;
                if (!inside) {
                    ASSERT_TRUE(Same(image, before, x, y)) << x << "," << y;
                    continue;
                }
                if (Zero(image, x, y))
                    continue;
                ++covered;
                exact += Same(image, before, x, y);
            }
        EXPECT_GT(covered, 3000) << separate;
        EXPECT_GE(exact, covered * 99 / 100) << separate;
    }
}

TEST_F(Shapewrap, UntouchedRunsWithASelectionKeepTheirFieldOfView)
{
    std::string first;
    for (int run = 0; run < 3; ++run) {
        HostImage image = HostImage::make(300, 240, plugInModeRGBColor, 3);
        Checkerboard(image);
        RunOptions options;
        options.target = Rect{40, 70, 200, 270};
        options.scene = "box 40,30 160,130";
        ASSERT_EQ(Run(image, options).result, 0);
        const std::string fov = harness.LastValue("Mfov");
        if (run == 0)
            first = fov;
        EXPECT_EQ(fov, first) << "run " << run;
        EXPECT_EQ(harness.LastValue("Cfov"), first);
    }
    EXPECT_EQ(first, "35");
}

}  // namespace

namespace {

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Unit(V3 a) { return a * (1 / std::sqrt(Dot(a, a))); }
// Right-handed turn of v about the unit axis by angle.
V3 Turn(V3 v, V3 k, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const V3 cross{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return v * c + cross * s + k * (Dot(k, v) * (1 - c));
}

// The module's cameras as the module sets them up for a target of size x size
// at 35 degrees, built independently: both at the dolly's default, looking
// down -z; the manipulate camera orbited about its target point.
struct ModelCamera {
    V3 position, right, up, back;   // back: the camera's +z
    double focal, offset;
    V3 Direction(double sx, double sy) const
    {
        return Unit(right * (sx - offset) + up * (sy - offset) + back * -focal);
    }
    // Screen point (y up) of a world point.
    void Project(V3 p, double& sx, double& sy) const
    {
        const V3 q = p - position;
        const double x = Dot(q, right), y = Dot(q, up), z = Dot(q, back);
        sx = -(x * focal) / z + offset;
        sy = -(y * focal) / z + offset;
    }
};

}  // namespace

// A sphere drawn over a coordinate-coding source and orbited: each textured
// output pixel's source pixel is where an independent model puts it (the ray
// from the manipulate camera meets the ball, the hit seen by the build
// camera), within the mesh's chord error and a pixel.
TEST_F(Shapewrap, AnOrbitedSphereTakesTheSourcePixelsOfAModel)
{
    const int32 size = 512;
    HostImage image = HostImage::make(size, size, plugInModeRGBColor, 3);
    for (int32 y = 0; y < size; ++y)
        for (int32 x = 0; x < size; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)x;
            p[1] = (uint8)y;
            p[2] = (uint8)(128 | (x >> 8) | ((y >> 8) << 4));
        }
    struct Case {
        double dx, dy;
    } orbits[] = {{120, 0}, {60, -50}};
    for (const Case& orbit : orbits) {
        HostImage out = image;
        RunOptions options;
        char scene[128];
        std::snprintf(scene, sizeof scene, "sphere 100,256 412,256; orbit %g,%g", orbit.dx, orbit.dy);
        options.scene = scene;
        ASSERT_EQ(Run(out, options, "Bckg=false Alis=Anno Rfid=amHi").result, 0);

        const double pi = 3.14159265358979323846;
        const double focal = (size * std::sqrt(2.0) / 2) / std::tan(35 * pi / 360);
        // The dolly: the distance 1 + 99 (the focal is far beyond), then the
        // dolly value 50 moves the camera to 51 from the plane at -100.
        ModelCamera build{{0, 0, -49}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, focal, size / 2.0};
        const double distance = 51;
        // The ball whose outline passes through both handles.
        const V3 d0 = build.Direction(100, size - 256), d1 = build.Direction(412, size - 256);
        const double half = std::acos(Dot(d0, d1)) / 2, radius = distance * std::sin(half);
        const V3 mid = (build.position + d0 * distance + build.position + d1 * distance) * 0.5;
        const V3 centre = build.position + Unit(mid - build.position) * distance;
        // The trackball: (dx, dy) client pixels, RotateGear 0.5 degrees each,
        // about the camera-space axis (dy, dx, 0) through the target point.
        const double angle = std::sqrt(orbit.dx * orbit.dx + orbit.dy * orbit.dy) * 0.5 * pi / 180;
        const V3 axis = Unit(V3{orbit.dy, orbit.dx, 0});
        const V3 target{0, 0, -100};
        ModelCamera manipulate = build;
        manipulate.position = target + Turn(build.position - target, axis, -angle);
        manipulate.right = Turn(build.right, axis, -angle);
        manipulate.up = Turn(build.up, axis, -angle);
        manipulate.back = Turn(build.back, axis, -angle);
        // The largest gap between the ball and a facet of its 64-segment
        // mesh (at a quad's middle, both ways a half step), taken along rays
        // at most 60 degrees off the normal (twice as long), in pixels.
        const double gap = radius * (1 - std::cos(pi / 64) * std::cos(pi / 64));
        const double chord = 2 * gap * focal / (distance - radius);

        int32 checked = 0;
        double worst = 0;
        for (int32 y = 0; y < size; ++y)
            for (int32 x = 0; x < size; ++x) {
                const V3 ray = manipulate.Direction(x + 0.5, size - (y + 0.5));
                const V3 o = manipulate.position - centre;
                const double b = Dot(o, ray), c = Dot(o, o) - radius * radius, disc = b * b - c;
                if (disc <= 0)
                    continue;
                const V3 hit = manipulate.position + ray * (-b - std::sqrt(disc));
                const V3 normal = Unit(hit - centre);
                // Away from the outline in both views, where facets and the
                // ball part most.
                if (-Dot(normal, ray) < 0.5 || Dot(normal, Unit(build.position - hit)) < 0.5)
                    continue;
                double u, v;
                build.Project(hit, u, v);
                const uint8* p = out.at(x, y);
                const int32 column = p[0] | ((p[2] & 15) << 8), row = p[1] | (((p[2] >> 4) & 7) << 8);
                ASSERT_TRUE(p[2] & 128) << "textured at " << x << "," << y;
                const double error = std::max(std::fabs(column + 0.5 - u), std::fabs(row + 0.5 - (size - v)));
                worst = std::max(worst, error);
                ASSERT_LE(error, chord + 1.0) << x << "," << y << " orbit " << orbit.dx << "," << orbit.dy;
                ++checked;
            }
        EXPECT_GT(checked, 5000) << orbit.dx << "," << orbit.dy;
        RecordProperty("worst", std::to_string(worst));
    }
}

#include "host/tests/DialogDriver.h"

namespace {

// The about box closes on its button and on a press of any mouse button in it.
TEST(ShapewrapAbout, ClosesOnAnyButton)
{
    ModuleHarness harness("shapewrap.dll");
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    enum How { Button, LeftPress, RightPress, MiddlePress };
    for (How how : {Button, LeftPress, RightPress, MiddlePress}) {
        DialogDriver driver;
        driver.Script([how](DialogDriver& d) {
            HWND dialog = d.WaitForDialog(L"关于 3D 变换");
            if (!dialog)
                return;
            RECT client;
            GetClientRect(dialog, &client);
            // A point of the dialog itself, left of the text and below the picture.
            const int x = 6, y = client.bottom - 6;
            switch (how) {
            case Button: d.Click(dialog, IDOK); break;
            case LeftPress: d.ClickAt(dialog, x, y); break;
            case RightPress: PostMessageW(dialog, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y)); break;
            case MiddlePress: PostMessageW(dialog, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(x, y)); break;
            }
            EXPECT_TRUE(d.WaitForClose(dialog)) << "way " << how;
        });
        EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
        EXPECT_TRUE(driver.Finish()) << "way " << how;
    }
}

}  // namespace
