// The final render on a record made here: a fake host serves the requested
// source areas from an image and takes the output rows, so that what the
// render asks for and writes can be checked against models written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "shapewrap/FinalRender.h"

namespace {

// Each test fills a scene by hand, mostly with squares facing a simple camera, constructs a fake
// host and passes that host's record to RenderFinal. The render calls back through the record:
// Advance serves source bytes and points the output straight into the host's image, while Cancel
// counts its calls and can ask for a stop. Afterwards the tests read pixels, requests and
// counters. Both callbacks find their host through one static pointer set by the constructor, so
// the host constructed last is the one that answers and must stay alive through its render.
struct FakeHost {
    int32 width = 0, height = 0, planes = 3;
    std::vector<uint8> source, output;
    // Set for pixels that an output request included, whether or not a value was then stored
    // there.
    std::vector<uint8> written;          // one flag per pixel
    std::vector<Rect> inRequests, outRequests;
    // Advance fails on call number failAt, counted from 1; 0 lets them all succeed.
    int32 advanceCalls = 0, failAt = 0;
    int16 failCode = 0;
    // Cancel answers true from check number cancelFrom onwards; 0 never cancels.
    int32 cancelChecks = 0, cancelFrom = 0;
    std::vector<uint8> inBuffer;
    FilterRecord record{};
    Rect pendingOut{0, 0, 0, 0};

    static FakeHost* active;

    FakeHost(int32 w, int32 h, int32 p) : width(w), height(h), planes(p)
    {
        source.resize((size_t)w * h * p);
        // The fill of 77 tells a pixel left alone from one written as zero.
        output.assign(source.size(), 77);
        written.assign((size_t)w * h, 0);
        record.ImageColumns = (int16)w;
        record.ImageRows = (int16)h;
        record.PlaneCount = (int16)p;
        // Rect runs top, left, bottom, right.
        record.TargetRect = Rect{0, 0, (int16)h, (int16)w};
        record.SeparateAreaRect = record.TargetRect;
        record.ImageMode = p >= 3 ? plugInModeRGBColor : plugInModeGrayScale;
        record.DataCase = (p == 4 || p == 2) ? 5 : 1;
        record.AdvanceStateProc = &Advance;
        record.CancelCheckProc = &Cancel;
        active = this;
    }

    // Planes are interleaved: with width 64 and 3 planes, pixel (2, 1) starts at byte (64 + 2) * 3
    // = 198.
    uint8* At(std::vector<uint8>& image, int32 x, int32 y) { return image.data() + ((size_t)y * width + x) * planes; }

    static Boolean PIAPI Cancel()
    {
        ++active->cancelChecks;
        return active->cancelFrom > 0 && active->cancelChecks >= active->cancelFrom;
    }

    // Bounds are checked with EXPECT, since ASSERT needs a function returning void and this one
    // returns a result code.
    static int16 PIAPI Advance()
    {
        FakeHost& h = *active;
        FilterRecord& r = h.record;
        ++h.advanceCalls;
        // A failing call is counted but leaves the record and the request lists as they were.
        if (h.failAt > 0 && h.advanceCalls == h.failAt)
            return h.failCode;
        // A request with an empty rectangle keeps a null pointer, so pixels of an earlier request
        // cannot pass for its own.
        r.InPixels = r.OutPixels = nullptr;
        const Rect in = r.InAreaRect, out = r.OutAreaRect;
        if (in.bottom > in.top && in.right > in.left) {
            h.inRequests.push_back(in);
            EXPECT_GE(in.top, 0);
            EXPECT_GE(in.left, 0);
            EXPECT_LE(in.bottom, h.height);
            EXPECT_LE(in.right, h.width);
            const int32 w = in.right - in.left;
            // One buffer serves every input request, so a new request overwrites the last one's
            // pixels. Its rows are packed, which makes the stride the requested width rather than
            // the image's.
            h.inBuffer.resize((size_t)w * (in.bottom - in.top) * h.planes);
            for (int32 y = in.top; y < in.bottom; ++y)
                std::memcpy(h.inBuffer.data() + (size_t)(y - in.top) * w * h.planes, h.At(h.source, in.left, y),
                            (size_t)w * h.planes);
            r.InPixels = h.inBuffer.data();
            r.InRowStride = w * h.planes;
        }
        if (out.bottom > out.top && out.right > out.left) {
            h.outRequests.push_back(out);
            EXPECT_EQ(out.bottom - out.top, 1);
            EXPECT_GE(out.left, 0);
            EXPECT_LE(out.right, h.width);
            // The render writes directly into the output image, hence a stride of a full image row
            // even for a narrow request.
            r.OutPixels = h.At(h.output, out.left, out.top);
            r.OutRowStride = h.width * h.planes;
            for (int32 x = out.left; x < out.right; ++x)
                h.written[(size_t)out.top * h.width + x] = 1;
        }
        return 0;
    }
};
FakeHost* FakeHost::active = nullptr;

// A camera at the origin looking down -z; its screen is the reduced image
// of size w x h with the image centred on the axis.
RenderCamera AxisCamera(int32 w, int32 h, double focal, double scale = 1)
{
    // Zeroing first leaves the view without translation; the diagonal of ones then makes it the
    // identity.
    RenderCamera c{};
    c.view[0][0] = c.view[1][1] = c.view[2][2] = 1;
    c.focal = focal;
    c.offsetX = w / 2.0 / scale;
    c.offsetY = h / 2.0 / scale;
    c.scale = scale;
    c.imageWidth = (int32)(w / scale);
    c.imageHeight = (int32)(h / scale);
    return c;
}

// The world point at depth d seen at target pixel (x, y) by an axis camera.
RenderVec Unproject(const RenderCamera& c, double x, double y, double d)
{
    const double sx = x / c.scale - c.offsetX;
    // Image rows count down and the screen counts up, so y is flipped. For a 64 x 48 camera with
    // focal 100, pixel (10, 8) at depth 10 gives sx = -22 and sy = 16, hence the point (-2.2, 1.6,
    // -10).
    const double sy = (c.imageHeight * c.scale - y) / c.scale - c.offsetY;
    return {sx * d / c.focal, sy * d / c.focal, -d};
}

// A square face facing the camera over target pixels [x0, x1) x [y0, y1) at
// depth d, textured by the camera itself.
RenderFace FacingSquare(const RenderCamera& c, double x0, double y0, double x1, double y1, double d)
{
    RenderFace f{};
    f.count = 4;
    const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    // The corners go round the outline. Placed and built positions are equal, so a face seen by
    // its own texture camera shows each source pixel where it already lies.
    for (int i = 0; i < 4; ++i)
        f.placed[i] = f.built[i] = Unproject(c, xs[i], ys[i], d);
    f.normal = {0, 0, 1};
    // The face keeps a pointer, so the camera passed in must outlive it.
    f.texture = &c;
    return f;
}

void CodedSource(FakeHost& h)
{
    // Planes 0 and 1 hold the low bytes of x and y, plane 2 their higher bits in two nibbles.
    // Column 300 is stored as 44 with a low nibble of 1, and 44 + 256 gives 300 back.
    for (int32 y = 0; y < h.height; ++y)
        for (int32 x = 0; x < h.width; ++x) {
            uint8* p = h.At(h.source, x, y);
            p[0] = (uint8)x;
            if (h.planes > 1)
                p[1] = (uint8)y;
            if (h.planes > 2)
                p[2] = (uint8)((x >> 8) | ((y >> 8) << 4));
            if (h.planes > 3)
                p[3] = 200;
        }
}

TEST(FinalRender, CoveredPixelsAreTheirSourceAndTheRestZeroWithoutBackground)
{
    // Runs RGB and grey, each with and without an extra plane; the extra plane must be copied and
    // zeroed like the others.
    for (int planes : {3, 4, 1, 2}) {
        FakeHost host(64, 48, planes);
        CodedSource(host);
        RenderScene scene;
        scene.camera = scene.build = AxisCamera(64, 48, 100);
        scene.background = false;
        scene.antiAlias = 0;
        scene.nearDistance = 9;
        scene.farDistance = 11;
        // The edges lie on pixel borders, so the single sample at each pixel centre is clearly in
        // or out: 10.5 is inside, 9.5 is not.
        scene.faces.push_back(FacingSquare(scene.camera, 10, 8, 30, 40, 10));
        RenderCounts counts;
        ASSERT_EQ(RenderFinal(&host.record, scene, &counts), 0);
        EXPECT_EQ(counts.samplesPerAxis, 1);
        for (int32 y = 0; y < 48; ++y)
            for (int32 x = 0; x < 64; ++x) {
                ASSERT_TRUE(host.written[(size_t)y * 64 + x]) << x << "," << y;
                const bool inside = x >= 10 && x < 30 && y >= 8 && y < 40;
                for (int p = 0; p < planes; ++p)
                    ASSERT_EQ(host.At(host.output, x, y)[p], inside ? host.At(host.source, x, y)[p] : 0)
                        << "planes " << planes << " at " << x << "," << y << " plane " << p;
            }
    }
}

TEST(FinalRender, SamplesPerAxisFollowTheAntiAliasLevel)
{
    for (int level = 0; level < 4; ++level) {
        FakeHost host(32, 32, 3);
        // An even source makes the result depend on coverage alone, not on which source pixel a
        // sample hits.
        for (size_t i = 0; i < host.source.size(); ++i)
            host.source[i] = 180;
        RenderScene scene;
        scene.camera = scene.build = AxisCamera(32, 32, 50);
        scene.background = false;
        scene.antiAlias = level;
        scene.nearDistance = 4;
        scene.farDistance = 6;
        // The left edge crosses column 4 at 4.3.
        scene.faces.push_back(FacingSquare(scene.camera, 4.3, 0, 20, 32, 5));
        RenderCounts counts;
        ASSERT_EQ(RenderFinal(&host.record, scene, &counts), 0);
        EXPECT_EQ(counts.samplesPerAxis, level + 1);
        EXPECT_EQ(host.At(host.output, 10, 10)[0], 180) << "a covered pixel averages equal samples";
        // Column 4's samples whose centres lie right of the edge are covered.
        const int n = level + 1;
        // Levels 0 to 3 cover 1 of 1, 1 of 2, 2 of 3 and 3 of 4 sample columns. At level 2 the
        // centres are 4.17, 4.5 and 4.83, of which two pass 4.3.
        int covered = 0;
        for (int k = 0; k < n; ++k)
            covered += (4 * n + k + 0.5) / n > 4.3;
        // Each covered sample column counts n samples of the n * n. The values are 180, 90, 120
        // and 135, whole numbers, so rounding plays no part.
        EXPECT_EQ(host.At(host.output, 4, 10)[0], 180 * covered * n / (n * n)) << "level " << level;
        EXPECT_EQ(host.At(host.output, 3, 10)[0], 0);
    }
}

TEST(FinalRender, WithBackgroundOnlyTheObjectsBandIsRequested)
{
    FakeHost host(100, 80, 3);
    CodedSource(host);
    RenderScene scene;
    scene.camera = scene.build = AxisCamera(100, 80, 100);
    scene.background = true;
    scene.antiAlias = 1;
    scene.nearDistance = 9;
    scene.farDistance = 11;
    // The fractional edges widen outwards to whole pixels: columns 20 to 40 and rows 30 to 49,
    // which makes 20 rows.
    scene.faces.push_back(FacingSquare(scene.camera, 20.25, 30.5, 40.75, 50, 10));
    RenderCounts counts;
    ASSERT_EQ(RenderFinal(&host.record, scene, &counts), 0);
    for (const Rect& r : host.outRequests) {
        EXPECT_GE(r.left, 20);
        EXPECT_LE(r.right, 41);
        EXPECT_GE(r.top, 30);
        EXPECT_LE(r.bottom, 50);
    }
    EXPECT_EQ(counts.outputRows, 20);
    for (int32 y = 0; y < 80; ++y)
        for (int32 x = 0; x < 100; ++x) {
            const bool band = x >= 20 && x < 41 && y >= 30 && y < 50;
            ASSERT_EQ(host.written[(size_t)y * 100 + x] != 0, band) << x << "," << y;
            // Outside the band the fill must survive. Inside it, the outermost pixels are not
            // compared, since the square covers some of them only in part.
            if (!band)
                ASSERT_EQ(host.At(host.output, x, y)[0], 77);
            else if (x > 21 && x < 40 && y > 31 && y < 49)
                ASSERT_EQ(host.At(host.output, x, y)[0], (uint8)x) << "inside: the texture is the source";
        }
}

TEST(FinalRender, StopsAndPassesOn)
{
    RenderScene scene;
    scene.camera = scene.build = AxisCamera(40, 40, 60);
    scene.background = true;
    scene.antiAlias = 2;
    scene.nearDistance = 9;
    scene.farDistance = 11;
    // The face fills the image, so a full render has 40 output rows.
    scene.faces.push_back(FacingSquare(scene.camera, 0, 0, 40, 40, 10));
    for (int32 k : {1, 2, 7, 39}) {
        FakeHost host(40, 40, 3);
        // Check k + 1 is the first to cancel and k rows must be done by then, which pins one check
        // ahead of each row. With k = 39 the last row is the one stopped.
        host.cancelFrom = k + 1;
        RenderCounts counts;
        EXPECT_EQ(RenderFinal(&host.record, scene, &counts), userCanceledErr);
        EXPECT_EQ(counts.outputRows, k) << "cancel after " << k << " rows";
    }
    // Call 50 is only reached because a render of 40 rows makes further requests besides its
    // output rows.
    for (int32 call : {1, 2, 5, 50}) {
        FakeHost host(40, 40, 3);
        host.failAt = call;
        host.failCode = -4321;
        EXPECT_EQ(RenderFinal(&host.record, scene, nullptr), -4321) << "failing request " << call;
        // The render must make no further request once one has failed.
        EXPECT_EQ(host.advanceCalls, call);
    }
    FakeHost host(40, 40, 3);
    // The background is still on here, yet without faces there is nothing to request.
    RenderScene empty = scene;
    empty.faces.clear();
    EXPECT_EQ(RenderFinal(&host.record, empty, nullptr), 0);
    EXPECT_EQ(host.advanceCalls, 0) << "no polygon, no request";
}

TEST(FinalRender, GhostsLieBehindAndASceneBehindTheEyeDrawsNoObject)
{
    FakeHost host(40, 40, 3);
    for (size_t i = 0; i < host.source.size(); ++i)
        host.source[i] = 50;
    RenderScene scene;
    scene.camera = scene.build = AxisCamera(40, 40, 60);
    scene.background = false;
    scene.antiAlias = 0;
    scene.nearDistance = 9;
    scene.farDistance = 21;
    // The ghost is at depth 9.5 and the face at 20, so depth alone would put the ghost in front.
    RenderFace ghost = FacingSquare(scene.camera, 0, 0, 40, 40, 9.5);
    ghost.ghost = true;
    scene.faces.push_back(ghost);
    scene.faces.push_back(FacingSquare(scene.camera, 10, 10, 30, 30, 20));
    ASSERT_EQ(RenderFinal(&host.record, scene, nullptr), 0);
    EXPECT_EQ(host.At(host.output, 20, 20)[0], 50) << "the face wins over a nearer ghost";
    // The colour is truncated, not rounded: .666 * 255 = 169.83 gives 169.
    EXPECT_EQ(host.At(host.output, 5, 5)[0], (uint8)(.666 * 255)) << "the ghost in the ghost colour";

    // A near distance of exactly 0 already counts as behind the eye. With the background off the
    // output must still be cleared, so 0 is expected and not the fill of 77.
    for (double nearDistance : {0.0, -5.0}) {
        FakeHost behind(40, 40, 3);
        scene.nearDistance = nearDistance;
        RenderCounts counts;
        ASSERT_EQ(RenderFinal(&behind.record, scene, &counts), 0);
        EXPECT_EQ(counts.drawnFaces, 0);
        EXPECT_EQ(behind.At(behind.output, 20, 20)[0], 0) << "only the empty background is written";
    }
}

TEST(FinalRender, HugeAndDegenerateFacesAreSafe)
{
    FakeHost host(40, 40, 3);
    RenderScene scene;
    scene.camera = scene.build = AxisCamera(40, 40, 60);
    scene.background = true;
    scene.antiAlias = 3;
    scene.nearDistance = 1e-9;
    scene.farDistance = 1e9;
    // A face reaching from almost the eye to far away, and one edge-on.
    RenderFace wide{};
    wide.count = 3;
    // Unclipped, this corner would project to about 1e8 * 60 / 1e-9 = 6e18, far beyond a 32-bit
    // integer. The two faces have no texture camera, and the test looks only at the result code
    // and the host's own bounds checks.
    wide.placed[0] = {-1e8, -1e8, -1e-9};
    wide.placed[1] = {1e8, -1e8, -1e-9};
    wide.placed[2] = {0, 1e8, -1e9};
    wide.normal = {0, 0, 1};
    scene.faces.push_back(wide);
    RenderFace edgeOn{};
    edgeOn.count = 4;
    // This quad lies in the plane y = -1 and its normal is at right angles to the viewing axis. It
    // projects to a thin strip 3 to 6 pixels below the image centre.
    edgeOn.placed[0] = {-1, -1, -10};
    edgeOn.placed[1] = {1, -1, -10};
    edgeOn.placed[2] = {1, -1, -20};
    edgeOn.placed[3] = {-1, -1, -20};
    edgeOn.normal = {0, 1, 0};
    scene.faces.push_back(edgeOn);
    EXPECT_EQ(RenderFinal(&host.record, scene, nullptr), 0);
}

// A face tilted in depth and textured by a second camera: each output pixel
// takes the source pixel that an independent model finds (the render
// camera's ray through the pixel centre meets the face's plane; the hit seen
// by the texture camera), within half a pixel away from the face's edges.
TEST(FinalRender, TiltedFacesTakeTheTextureCamerasPixel)
{
    const int32 w = 160, h = 120;
    FakeHost host(w, h, 3);
    CodedSource(host);
    RenderScene scene;
    scene.build = AxisCamera(w, h, 150);
    scene.camera = AxisCamera(w, h, 150);
    // The render camera turned 30 degrees about y and moved to the side.
    const double a = 30 * 3.14159265358979 / 180;
    // The view takes world to camera, so the translation applies after the rotation.
    double (*m)[4] = scene.camera.view;
    m[0][0] = std::cos(a), m[0][2] = -std::sin(a);
    m[2][0] = std::sin(a), m[2][2] = std::cos(a);
    m[0][3] = 3;
    m[2][3] = -1;
    scene.background = false;
    scene.antiAlias = 0;
    // The face spans x from -4 to 4 at z = -10, which the turned camera sees at depths 11.66 to
    // 7.66, within the near and far distances set below. Its left edge lands near column 138 and
    // its right edge beyond the image.
    RenderFace f = FacingSquare(scene.build, 20, 15, 140, 105, 10);
    f.texture = &scene.build;
    for (int i = 0; i < 4; ++i)
        f.placed[i] = f.built[i];
    scene.faces.push_back(f);
    scene.nearDistance = 1;
    scene.farDistance = 30;
    ASSERT_EQ(RenderFinal(&host.record, scene, nullptr), 0);

    // Camera to world: the transposed rotation, the translation undone.
    auto toWorld = [&](const RenderVec& p) {
        const RenderVec q{p.x - m[0][3], p.y - m[1][3], p.z - m[2][3]};
        return RenderVec{m[0][0] * q.x + m[1][0] * q.y + m[2][0] * q.z, m[0][1] * q.x + m[1][1] * q.y + m[2][1] * q.z,
                         m[0][2] * q.x + m[1][2] * q.y + m[2][2] * q.z};
    };
    const RenderCamera& c = scene.camera;
    const RenderVec eye = toWorld({0, 0, 0});
    int checked = 0;
    for (int32 y = 0; y < h; ++y)
        for (int32 x = 0; x < w; ++x) {
            const double sx = (x + 0.5) - c.offsetX, sy = (h - (y + 0.5)) - c.offsetY;
            const RenderVec through = toWorld({sx, sy, -c.focal});
            const RenderVec d{through.x - eye.x, through.y - eye.y, through.z - eye.z};
            // The face's plane is z = -10. With this turn and width d.z stays negative for every
            // pixel, so the division is sound and t positive.
            const double t = (-10 - eye.z) / d.z;
            const RenderVec hit{eye.x + t * d.x, eye.y + t * d.y, -10};
            // Projects the hit through the build camera, whose focal length is 150; v is then
            // flipped to count down like image rows.
            const double u = -(hit.x * 150) / hit.z + scene.build.offsetX;
            const double v = h - (-(hit.y * 150) / hit.z + scene.build.offsetY);
            // Drops rays that miss the face or hit within a pixel of its edges at 20, 140, 15 and
            // 105.
            if (u < 21 || u > 139 || v < 16 || v > 104)
                continue;
            const uint8* out = host.At(host.output, x, y);
            const int32 column = out[0] | ((out[2] & 15) << 8), row = out[1] | ((out[2] >> 4) << 8);
            // The centre of the pixel containing u is at most 0.5 away, so the limit of 1.0 leaves
            // half a pixel of slack.
            ASSERT_LE(std::fabs(column + 0.5 - u), 1.0) << x << "," << y;
            ASSERT_LE(std::fabs(row + 0.5 - v), 1.0) << x << "," << y;
            ++checked;
        }
    // Guards against a loop that skips everything. The bar is low because only the right-hand part
    // of the image shows the face.
    EXPECT_GT(checked, 1000);
}

TEST(FinalRender, RectanglesAreInImageCoordinates)
{
    for (bool separate : {false, true}) {
        FakeHost host(80, 60, 3);
        CodedSource(host);
        host.record.TargetRect = Rect{20, 30, 50, 70};   // 40 x 30 at (30, 20)
        host.record.SeparateAreaFlag = separate;
        // Without the flag the separate rectangle is left empty, so a render that used it anyway
        // would fail here.
        host.record.SeparateAreaRect = separate ? host.record.TargetRect : Rect{0, 0, 0, 0};
        RenderScene scene;
        scene.camera = scene.build = AxisCamera(40, 30, 80);
        scene.background = true;
        scene.antiAlias = 0;
        scene.nearDistance = 9;
        scene.farDistance = 11;
        scene.faces.push_back(FacingSquare(scene.camera, 5, 5, 20, 20, 10));
        ASSERT_EQ(RenderFinal(&host.record, scene, nullptr), 0);
        ASSERT_FALSE(host.outRequests.empty());
        // The square starts at target pixel (5, 5); adding the target's top 20 and left 30 gives
        // row 25 and column 35.
        EXPECT_EQ(host.outRequests.front().top, 25) << "separate " << separate;
        EXPECT_EQ(host.outRequests.front().left, 35);
        // Target pixel (10, 10) is image pixel (40, 30) and textured from it.
        EXPECT_EQ(host.At(host.output, 40, 30)[0], 40);
        // The source is coded in image coordinates, so a render that forgot the offset when
        // reading would give 10 and 10 here.
        EXPECT_EQ(host.At(host.output, 40, 30)[1], 30);
    }
}

}  // namespace
