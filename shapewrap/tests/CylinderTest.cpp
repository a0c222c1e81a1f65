// Cylinders built by scene scripts and rendered through the module's real
// entry in the host stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/tests/Harness.h"

namespace {

// Every pixel distinct in its 16-pixel square and no byte 0, so that a
// pixel of 0 is one the render left uncovered.
void Squares(HostImage& image)
{
    for (int32 y = 0; y < image.height; ++y)
        for (int32 x = 0; x < image.width; ++x) {
            const int32 sx = x / 16, sy = y / 16;
            uint8* p = image.at(x, y);
            p[0] = (uint8)(20 + (sx * 7) % 200);
            p[1] = (uint8)(30 + (sy * 11) % 200);
            p[2] = (uint8)(((sx + sy) & 1) ? 240 : 60);
        }
}

bool Zero(const HostImage& image, int32 x, int32 y)
{
    const uint8* p = image.at(x, y);
    return !p[0] && !p[1] && !p[2];
}

class Cylinder : public ::testing::Test {
protected:
    ModuleHarness harness{"shapewrap.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Run(HostImage& image, const std::string& scene, const std::string& parameters)
    {
        RunOptions options;
        options.scene = scene;
        options.parameters = harness.Parameters(parameters);
        options.closeModalWindows = true;
        RunReport report = harness.Run(image, options);
        EXPECT_EQ(harness.Host().LiveBuffers(), 0) << "no host buffer outlives the start";
        return report;
    }

    // The rightmost covered column of a row, or -1.
    static int32 RightEdge(const HostImage& image, int32 y)
    {
        for (int32 x = image.width - 1; x >= 0; --x)
            if (!Zero(image, x, y))
                return x;
        return -1;
    }
};

// Cameras untouched and the background off: the build camera sees the
// surface where it was drawn, so each covered pixel is its source pixel.
TEST_F(Cylinder, AStraightProfileShowsItsSourcePixels)
{
    HostImage image = HostImage::make(512, 512, plugInModeRGBColor, 3);
    Squares(image);
    const HostImage before = image;
    ASSERT_EQ(Run(image, "cylinder 150,400 350,100", "Bckg=false Alis=Anno").result, 0);
    int64_t covered = 0, exact = 0;
    for (int32 y = 0; y < 512; ++y)
        for (int32 x = 0; x < 512; ++x) {
            if (Zero(image, x, y))
                continue;
            ++covered;
            exact += std::memcmp(image.at(x, y), before.at(x, y), 3) == 0;
        }
    EXPECT_GT(covered, 200 * 300 * 8 / 10);
    EXPECT_GE(exact, covered * 99 / 100);
    // The profile's line is the right outline.
    for (int32 y = 120; y <= 380; y += 20)
        EXPECT_NEAR(RightEdge(image, y), 350, 1.5) << "row " << y;
    EXPECT_TRUE(Zero(image, 0, 0) && Zero(image, 511, 511));
}

// The chain through the points that the profile draws between two corners
// (Catmull-Rom tangents, phantom points mirrored at the ends), sampled
// densely.
std::vector<std::pair<double, double>> SmoothRun(const std::vector<std::pair<double, double>>& points)
{
    const size_t n = points.size();
    auto at = [&](long k) {
        if (k < 0)
            return std::make_pair(2 * points[0].first - points[1].first, 2 * points[0].second - points[1].second);
        if (k >= (long)n)
            return std::make_pair(2 * points[n - 1].first - points[n - 2].first,
                                  2 * points[n - 1].second - points[n - 2].second);
        return points[(size_t)k];
    };
    std::vector<std::pair<double, double>> samples;
    for (long k = 0; k + 1 < (long)n; ++k) {
        const auto p0 = at(k), p1 = at(k + 1), before = at(k - 1), after = at(k + 2);
        const double c[4][2] = {{p0.first, p0.second},
                                {p0.first + (p1.first - before.first) / 6, p0.second + (p1.second - before.second) / 6},
                                {p1.first + (p0.first - after.first) / 6, p1.second + (p0.second - after.second) / 6},
                                {p1.first, p1.second}};
        for (int i = 0; i < 4000; ++i) {
            const double t = i / 4000.0, u = 1 - t;
            const double w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
            samples.push_back({w[0] * c[0][0] + w[1] * c[1][0] + w[2] * c[2][0] + w[3] * c[3][0],
                               w[0] * c[0][1] + w[1] * c[1][1] + w[2] * c[2][1] + w[3] * c[3][1]});
        }
    }
    samples.push_back(points[n - 1]);
    return samples;
}

TEST_F(Cylinder, EditsOfTheProfileAreUndoneByTheirInverse)
{
    // Sharpening and smoothing again, adding and deleting: the straight
    // cylinder's pixels.
    HostImage straight = HostImage::make(256, 256, plugInModeRGBColor, 3);
    Squares(straight);
    HostImage edited = straight;
    ASSERT_EQ(Run(straight, "cylinder 60,200 180,40", "Bckg=false Alis=Anno").result, 0);
    ASSERT_EQ(Run(edited,
                  "cylinder 60,200 180,40; anchor add 180,120; anchor sharp 1; anchor smooth 1; anchor delete 1",
                  "Bckg=false Alis=Anno")
                  .result,
              0);
    EXPECT_EQ(std::memcmp(straight.pixels.data(), edited.pixels.data(), straight.pixels.size()), 0);
}

// Cylinders that cannot be built, or only barely, render without harm
// (what cannot be built is left out).
TEST_F(Cylinder, ExtremeCylindersRenderSafely)
{
    const char* scenes[] = {
        "cylinder 60,60 60,60",                                   // a zero-length drag
        "cylinder 60,60 160,60",                                  // no height
        "cylinder 60,200 160,40; handle 1 110,200",               // the base seen edge-on
        "cylinder 60,200 160,40; handle 1 110,60",                // the axis along the line of sight
        "cylinder 60,200 160,40; handle 3 20,40",                 // the profile over the axis
        "cylinder -5000,200 5200,40",                             // far larger than the view
        "cylinder -5000,200 5200,40; orbit 200,0",                // and the eye inside it
        "cylinder 60,200 160,40; handle 3 160,-100000",           // a top far away
        "cylinder 60,200 160,40; anchor add 160,120; anchor move 1 100000,120",
        "cylinder 60,200 160,40; anchor add 160,120; anchor add 161,120; anchor add 300,300",  // on an anchor, off
        "cylinder 60,200 160,40; handle 0 160,200",               // Q0 on Q2
        "cylinder 60,200 160,40; orbit 720,360; dolly 99; fov 1,130",
        "cylinder 60,200 160,40; dolly 0",
    };
    for (const char* scene : scenes)
        for (const char* parameters : {"Bckg=true Alis=AnHi", "Bckg=false Alis=Anno Rfid=amLo"}) {
            HostImage image = HostImage::make(256, 256, plugInModeRGBColor, 3);
            Squares(image);
            EXPECT_EQ(Run(image, scene, parameters).result, 0) << scene << " / " << parameters;
        }
}

TEST_F(Cylinder, BadAnchorCommandsAreRefusedBeforeTheRun)
{
    for (const char* scene : {"anchor add 1,1", "box 1,1 5,5; anchor add 1,1", "cylinder 1,1 9,9; anchor delete 1",
                              "cylinder 1,1 9,9; anchor move 2 3,3", "cylinder 1,1 9,9; anchor bend 1",
                              "cylinder 1,1 9,9; anchor add 3,3; anchor sharp 2", "cylinder 1,1 9,9; handle 4 1,1"}) {
        HostImage image = HostImage::make(40, 40, plugInModeRGBColor, 3);
        RunOptions options;
        options.scene = scene;
        options.closeModalWindows = true;
        const RunReport report = harness.Run(image, options);
        EXPECT_EQ(report.result, -30100) << scene;
        EXPECT_TRUE(report.selectors.empty()) << scene;
        EXPECT_FALSE(report.sceneError.empty()) << scene;
    }
}

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Unit(V3 a) { return a * (1 / std::sqrt(Dot(a, a))); }
V3 Turn(V3 v, V3 k, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const V3 cross{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return v * c + cross * s + k * (Dot(k, v) * (1 - c));
}

// The module's cameras for a square target at 35 degrees, built apart from
// it: at the dolly's default, looking down -z, the manipulate camera orbited
// about its target point. Screen points run y up.
struct ModelCamera {
    V3 position, right, up, back;
    double focal, offset;
    V3 Direction(double sx, double sy) const { return Unit(right * (sx - offset) + up * (sy - offset) + back * -focal); }
    void Project(V3 p, double& sx, double& sy) const
    {
        const V3 q = p - position;
        const double x = Dot(q, right), y = Dot(q, up), z = Dot(q, back);
        sx = -(x * focal) / z + offset;
        sy = -(y * focal) / z + offset;
    }
};

// The picture of a circle (centre c, unit normal m, radius r) seen by the
// camera: the ends of its major axis (q2 to the right, or to the left when
// asked) and the end of its minor axis on the circle's near half. The
// circle's rays form X^T Q X = 0 with
// Q = I - (c m^T + m c^T) / d + (|c|^2 - r^2) m m^T / d^2 in camera space.
void PictureOfCircle(const ModelCamera& camera, V3 centre, V3 normal, double r, bool q2Left, V3 q[3])
{
    const V3 rel = centre - camera.position;
    const V3 c{Dot(rel, camera.right), Dot(rel, camera.up), Dot(rel, camera.back)};
    const V3 m{Dot(normal, camera.right), Dot(normal, camera.up), Dot(normal, camera.back)};
    const double d = Dot(m, c), cv[3] = {c.x, c.y, c.z}, mv[3] = {m.x, m.y, m.z};
    const double s[3] = {1, 1, -camera.focal};
    double M[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M[i][j] = s[i] * s[j] *
                      ((i == j) - (cv[i] * mv[j] + mv[i] * cv[j]) / d + (Dot(c, c) - r * r) * mv[i] * mv[j] / (d * d));
    const double a = M[0][0], b = M[0][1], cc = M[1][1], det = a * cc - b * b;
    const double x0 = (-M[0][2] * cc + M[1][2] * b) / det, y0 = (-M[1][2] * a + M[0][2] * b) / det;
    const double value = a * x0 * x0 + 2 * b * x0 * y0 + cc * y0 * y0 + 2 * M[0][2] * x0 + 2 * M[1][2] * y0 + M[2][2];
    const double mean = (a + cc) / 2, spread = std::sqrt((a - cc) * (a - cc) / 4 + b * b);
    const double major = std::sqrt(-value / (mean - spread)), minor = std::sqrt(-value / (mean + spread));
    V3 along = std::fabs(b) > 1e-15 ? Unit(V3{b, mean - spread - a, 0}) : V3{1, 0, 0};
    if ((along.x < 0) != q2Left)
        along = along * -1;
    const V3 across{-along.y, along.x, 0};
    const V3 middle{x0 + camera.offset, y0 + camera.offset, 0};
    // The minor end whose point of the circle lies nearer the eye.
    double nearness[2];
    for (int k = 0; k < 2; ++k) {
        const V3 end = middle + across * (k ? -minor : minor);
        const V3 ray = camera.Direction(end.x, end.y);
        nearness[k] = Dot(normal, centre - camera.position) / Dot(normal, ray);
    }
    q[0] = middle - along * major;
    q[1] = middle + across * (nearness[0] < nearness[1] ? minor : -minor);
    q[2] = middle + along * major;
}

}  // namespace

// A right circular cylinder placed in space, its picture drawn through the
// handles, orbited over a coordinate-coding source: each output pixel of its
// side takes the source pixel that an independent ray-cylinder model gives
// (the ray from the manipulate camera meets the side, the hit seen by the
// build camera), within the mesh's chord error and a pixel.
TEST_F(Cylinder, AnOrbitedCylinderTakesTheSourcePixelsOfAModel)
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
    const double pi = 3.14159265358979323846;
    const double focal = (size * std::sqrt(2.0) / 2) / std::tan(35 * pi / 360);
    const ModelCamera build{{0, 0, -49}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, focal, size / 2.0};
    const double distance = 51;
    const double radius = 7, height = 12;

    struct Case {
        const char* what;
        V3 axis;
        double centreY;  // screen row of the base centre (y up)
        bool profileLeft;
        double dx, dy;
    } cases[] = {
        {"seen from above", {0.1, 1, 0.45}, 170, false, 100, 0},
        {"seen from above, orbited up", {0.1, 1, 0.45}, 170, false, 40, -60},
        {"the profile at the left end", {0.1, 1, 0.45}, 170, true, -80, 30},
        {"seen from below", {-0.2, 1, -0.4}, 230, false, 60, 40},
        {"tilted sideways", {0.5, 1, 0.3}, 190, true, 70, -20},
    };
    for (const Case& test : cases) {
        const V3 axis = Unit(test.axis);
        const V3 centre = build.position + build.Direction(256, test.centreY) * distance;
        V3 q[3];
        PictureOfCircle(build, centre, axis, radius, test.profileLeft, q);
        // Q2's point of the circle, and the side line above it.
        const V3 toQ2 = build.Direction(q[2].x, q[2].y);
        const V3 start = build.position + toQ2 * (Dot(axis, centre - build.position) / Dot(axis, toQ2));
        double topX, topY;
        build.Project(start + axis * height, topX, topY);

        HostImage out = image;
        char scene[512];
        std::snprintf(scene, sizeof scene,
                      "cylinder 100,300 300,200; handle 0 %.6f,%.6f; handle 2 %.6f,%.6f; handle 1 %.6f,%.6f; "
                      "handle 3 %.6f,%.6f; orbit %g,%g",
                      q[0].x, size - q[0].y, q[2].x, size - q[2].y, q[1].x, size - q[1].y, topX, size - topY, test.dx,
                      test.dy);
        ASSERT_EQ(Run(out, scene, "Bckg=false Alis=Anno Rfid=amHi").result, 0) << test.what;

        const double angle = std::sqrt(test.dx * test.dx + test.dy * test.dy) * 0.5 * pi / 180;
        const V3 turnAxis = Unit(V3{test.dy, test.dx, 0});
        const V3 target{0, 0, -100};
        ModelCamera manipulate = build;
        manipulate.position = target + Turn(build.position - target, turnAxis, -angle);
        manipulate.right = Turn(build.right, turnAxis, -angle);
        manipulate.up = Turn(build.up, turnAxis, -angle);
        manipulate.back = Turn(build.back, turnAxis, -angle);
        // 64 meridians in steps of about pi / 32: the facet's gap at its
        // middle, along rays at most 60 degrees off the normal, in pixels.
        const double gap = radius * (1 - std::cos(pi / 32 * 0.55));
        const double chord = 2 * gap * focal / (distance - radius - height);

        int32 checked = 0;
        double worst = 0;
        for (int32 y = 0; y < size; ++y)
            for (int32 x = 0; x < size; ++x) {
                const V3 ray = manipulate.Direction(x + 0.5, size - (y + 0.5));
                const V3 o = manipulate.position - centre;
                const V3 oc = o - axis * Dot(o, axis), dc = ray - axis * Dot(ray, axis);
                const double a = Dot(dc, dc), b = Dot(oc, dc), c = Dot(oc, oc) - radius * radius;
                const double disc = b * b - a * c;
                if (disc <= 0 || a < 1e-12)
                    continue;
                const double t = (-b - std::sqrt(disc)) / a;
                const V3 hit = manipulate.position + ray * t;
                const double along = Dot(hit - centre, axis);
                if (t <= 0 || along < 0.5 || along > height - 0.5)
                    continue;
                const V3 normal = Unit((hit - centre) - axis * along);
                if (-Dot(normal, ray) < 0.5 || Dot(normal, Unit(build.position - hit)) < 0.5)
                    continue;
                double u, v;
                build.Project(hit, u, v);
                if (u < 1 || v < 1 || u > size - 1 || v > size - 1)
                    continue;  // no source pixel there
                const uint8* p = out.at(x, y);
                const int32 column = p[0] | ((p[2] & 15) << 8), row = p[1] | (((p[2] >> 4) & 7) << 8);
                ASSERT_TRUE(p[2] & 128) << "textured at " << x << "," << y << ": " << test.what;
                const double error = std::max(std::fabs(column + 0.5 - u), std::fabs(row + 0.5 - (size - v)));
                worst = std::max(worst, error);
                ASSERT_LE(error, chord + 1.0) << x << "," << y << ": " << test.what;
                ++checked;
            }
        EXPECT_GT(checked, 5000) << test.what;
        RecordProperty("worst", std::to_string(worst));
    }
}

// A vase: the base circle of a known circle in space drawn through the
// handles, its profile five anchors rising from Q2, the middle three smooth.
// With the cameras untouched each row's right outline is that of the
// surface of revolution the drawn curve defines (lifted onto the plane
// through the axis and Q2's point, turned about the axis), within a pixel.
TEST_F(Cylinder, AVaseOutlinesAsItsSurfaceOfRevolution)
{
    const int32 size = 512;
    const double pi = 3.14159265358979323846;
    const double focal = (size * std::sqrt(2.0) / 2) / std::tan(35 * pi / 360);
    const ModelCamera build{{0, 0, -49}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, focal, size / 2.0};
    const V3 axis = Unit(V3{0.05, 1, 0.35});
    const V3 centre = build.position + build.Direction(236, 110) * 51;
    V3 q[3];
    PictureOfCircle(build, centre, axis, 6, false, q);
    // Anchors in target pixels (y down), from Q2 straight up by 300.
    const double bx = q[2].x, by = size - q[2].y;
    const std::vector<std::pair<double, double>> anchors = {
        {bx, by}, {bx + 35, by - 75}, {bx - 30, by - 150}, {bx + 20, by - 225}, {bx, by - 300}};
    char scene[768];
    std::snprintf(scene, sizeof scene,
                  "cylinder 100,300 300,200; handle 0 %.6f,%.6f; handle 2 %.6f,%.6f; handle 1 %.6f,%.6f; "
                  "handle 3 %.6f,%.6f; anchor add %.6f,%.6f; anchor add %.6f,%.6f; anchor add %.6f,%.6f; "
                  "anchor move 1 %.6f,%.6f; anchor move 2 %.6f,%.6f; anchor move 3 %.6f,%.6f",
                  q[0].x, size - q[0].y, bx, by, q[1].x, size - q[1].y, bx, by - 300, bx, by - 75, bx, by - 150, bx,
                  by - 225, anchors[1].first, anchors[1].second, anchors[2].first, anchors[2].second,
                  anchors[3].first, anchors[3].second);
    HostImage image = HostImage::make(size, size, plugInModeRGBColor, 3);
    Squares(image);
    ASSERT_EQ(Run(image, scene, "Bckg=false Alis=Anno Rfid=amHi").result, 0);

    // The profile plane: the axis and the circle's point under Q2.
    const V3 toQ2 = build.Direction(q[2].x, q[2].y);
    const V3 start = build.position + toQ2 * (Dot(axis, centre - build.position) / Dot(axis, toQ2));
    const V3 radial = start - centre - axis * Dot(start - centre, axis);
    const V3 planeNormal{axis.y * radial.z - axis.z * radial.y, axis.z * radial.x - axis.x * radial.z,
                         axis.x * radial.y - axis.y * radial.x};
    std::vector<double> outline(size, -1);
    const auto curve = SmoothRun(anchors);
    // The farthest point right near each row's centre line.
    for (size_t i = 0; i < curve.size(); ++i) {
        const V3 ray = build.Direction(curve[i].first, size - curve[i].second);
        const V3 lifted = build.position + ray * (Dot(planeNormal, centre - build.position) / Dot(planeNormal, ray));
        for (int step = -450; step <= 450; ++step) {
            double sx, sy;
            build.Project(centre + Turn(lifted - centre, axis, step * pi / 900), sx, sy);
            const double rowCentre = std::floor(size - sy) + 0.5;
            const int32 row = (int32)rowCentre;
            if (row >= 0 && row < size && std::fabs(size - sy - rowCentre) < 0.2)
                outline[(size_t)row] = std::max(outline[(size_t)row], sx);
        }
    }
    int32 checked = 0;
    for (int32 y = (int32)(by - 295); y < (int32)(by - 5); ++y) {
        ASSERT_GE(outline[(size_t)y], 0) << "row " << y;
        // The last covered pixel's centre lies within a pixel inside the
        // outline.
        EXPECT_NEAR(RightEdge(image, y) + 1.0, outline[(size_t)y], 1.0) << "row " << y;
        ++checked;
    }
    EXPECT_GT(checked, 280);
}
