// The raster primitives and the preview rasteriser on memory bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "shapewrap/Raster.h"
#include "shapewrap/ViewPainter.h"
#include "shapewrap/core/Scene.h"

namespace {

// Checks the drawing primitives and the preview painter pixel by pixel on bitmaps held in memory.
// Surface wraps one bitmap filled with colour 10 and, on request, a depth buffer; a test draws
// into it with other colours, then looks at single cells or collects the pixels of one colour. The
// painter test instead builds a camera, an image and a one-square object by hand, calls BeginView,
// Face and finally OutlinePass, and reads the result from the camera's view bitmap. Its objects
// are reference counted, so what is taken must be given back at the end.
struct Surface {
    OffscreenBitmap bitmap;
    Surface(int32_t w, int32_t h, bool depth = false)
    {
        bitmap.Allocate(w, h);
        bitmap.SetDepthOn(depth);
        bitmap.FillRegion(IntRect{0, 0, w, h}, 10, 0x7fff);
    }
    uint8_t At(int32_t x, int32_t y) const { return bitmap.pixels[(size_t)y * bitmap.rowBytes + x]; }
    // Depth rows are stepped by width, while pixel rows are stepped by rowBytes, so the two index
    // sums must not be swapped.
    int16_t DepthAt(int32_t x, int32_t y) const { return bitmap.depth[(size_t)y * bitmap.width + x]; }
    std::set<std::pair<int, int>> Drawn(uint8_t colour) const
    {
        std::set<std::pair<int, int>> drawn;
        for (int32_t y = 0; y < bitmap.height; ++y)
            for (int32_t x = 0; x < bitmap.width; ++x)
                if (At(x, y) == colour)
                    drawn.insert({x, y});
        return drawn;
    }
};

TEST(Raster, ContrastAndPips)
{
    // Each pair lies 64 apart: 10 goes up to 74, 74 comes back to 10, and 137 goes down to 73.
    EXPECT_EQ(ContrastIndex(10), 74);
    EXPECT_EQ(ContrastIndex(74), 10);
    EXPECT_EQ(ContrastIndex(137), 73);

    Surface s(20, 20, true);
    DrawPipGlyph(s.bitmap, 10, 10, IntRect{0, 0, 20, 20}, kPipSquare, 200, 201, nullptr);
    // Centred on (10, 10), the square spans 8 to 12 both ways, and its ring is 5 * 5 - 3 * 3 = 16
    // cells.
    EXPECT_EQ(s.Drawn(201).size(), 16u) << "the square's ring";
    EXPECT_EQ(s.At(8, 8), 201);
    EXPECT_EQ(s.At(10, 10), 200) << "the inner cells are '0' cells";
    EXPECT_EQ(s.DepthAt(8, 8), 0);

    Surface corner(20, 20);
    // The clip's corner is pixel (0, 0) of the bitmap, so the centre lands at 5 - 5 = 0. What
    // remains of the ring is column 2 and row 2, which is 3 + 3 - 1 = 5 pixels.
    DrawPipGlyph(corner.bitmap, 5, 5, IntRect{5, 5, 10, 10}, kPipSquare, 200, 201, nullptr);
    for (const auto& p : corner.Drawn(201))
        EXPECT_TRUE(p.first <= 2 && p.second <= 2) << "only the inner quarter at the clip's corner";
    EXPECT_EQ(corner.Drawn(201).size(), 5u);

    Surface back(20, 20);
    Surface over(20, 20);
    // The background is 30 and the target 10, so a 30 in the result can only come from the bitmap
    // passed last.
    back.bitmap.FillRegion(IntRect{0, 0, 20, 20}, 30, 0);
    DrawPipGlyph(over.bitmap, 10, 10, IntRect{0, 0, 20, 20}, kPipCross, kContrastColour, kContrastColour, &back.bitmap);
    EXPECT_EQ(over.At(8, 8), 30) << "a '0' cell of -1 shows the background";
}

TEST(Raster, LinesClipWithoutChangingTheirPixels)
{
    Surface s(100, 20);
    DrawLine(s.bitmap, -10, 5, 110, 5, IntRect{0, 0, 100, 20}, 99, nullptr);
    const auto drawn = s.Drawn(99);
    EXPECT_EQ(drawn.size(), 100u);
    EXPECT_TRUE(drawn.count({0, 5}) && drawn.count({99, 5}));

    Surface longLine(50, 50);
    // The line starts inside the clip, so the empty result is due to its length and not to
    // clipping.
    DrawLine(longLine.bitmap, 0, 0, 40000, 10, IntRect{0, 0, 50, 50}, 99, nullptr);
    EXPECT_TRUE(longLine.Drawn(99).empty()) << "longer than 32767";

    // A line from outside the clip draws inside it what the whole line
    // drawn on a larger bitmap draws there.
    Surface small(60, 60), large(200, 200);
    DrawLine(small.bitmap, -20, -30, 80, 97, IntRect{0, 0, 60, 60}, 99, nullptr);
    // This clip starts at (-100, -100) and holds the whole line, so nothing is cut. Pixel (x, y)
    // of small is therefore (x + 100, y + 100) of large.
    DrawLine(large.bitmap, -20, -30, 80, 97, IntRect{-100, -100, 200, 200}, 99, nullptr);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x)
            ASSERT_EQ(small.At(x, y) == 99, large.At(x + 100, y + 100) == 99) << x << "," << y;
    Surface a(60, 60), b(60, 60);
    DrawLine(a.bitmap, -20, -30, 80, 90, IntRect{0, 0, 60, 60}, 99, nullptr);
    DrawLine(b.bitmap, 80, 90, -20, -30, IntRect{0, 0, 60, 60}, 99, nullptr);
    // Only the counts are compared: the two directions must draw equally many pixels, not
    // necessarily the same ones.
    EXPECT_EQ(a.Drawn(99).size(), b.Drawn(99).size());
    EXPECT_FALSE(a.Drawn(99).empty());
}

TEST(Raster, DepthLines)
{
    Surface s(40, 10, true);
    DrawDepthLine(s.bitmap, {0, 5, 100}, {39, 5, 100}, IntRect{0, 0, 40, 10}, 50, 0);
    // The second line crosses the first in depth halfway along. At x = 19 its z is 97, in front of
    // 100, so 60 shows; at x = 20 it is 103 and the 50 stays.
    DrawDepthLine(s.bitmap, {0, 5, 0}, {39, 5, 200}, IntRect{0, 0, 40, 10}, 60, 0);
    for (int32_t x = 0; x < 40; ++x) {
        const int32_t z = (int32_t)std::floor(200.0 * x / 39 + 0.5);
        EXPECT_EQ(s.At(x, 5), z <= 100 ? 60 : 50) << x;
    }
    Surface one(10, 10, true);
    // Both ends fall on one pixel. A depth of 40000 does not fit an int16_t, and the cell reads
    // 32767, which is also its starting value, so the colour is what proves the drawing.
    DrawDepthLine(one.bitmap, {3, 3, 10}, {3, 3, 40000}, IntRect{0, 0, 10, 10}, 70, 0);
    EXPECT_EQ(one.At(3, 3), 70);
    EXPECT_EQ(one.DepthAt(3, 3), 32767);
    Surface box(10, 10, true);
    DrawRectOutline(box.bitmap, IntRect{1, 1, 5, 4}, 80);
    // The rectangle is 5 wide and 4 high: two rows of 5 and two more cells on each side make 14.
    EXPECT_EQ(box.Drawn(80).size(), 14u);
}

// A camera at the origin looking down -z with a 100 x 80 image and a square
// facing it: the rasteriser paints it with the image (its own texture) and
// leaves the rest.
TEST(PreviewRasteriser, TexturedFaceShowsTheImageAndFacesTurnedAwayNothing)
{
    Camera* camera = new Camera();
    camera->AddReference();
    OffscreenBitmap* image = new OffscreenBitmap();
    image->AddReference();
    image->Allocate(100, 80);
    // Indices run from 10 to 137 and change with each step along either axis, so a texture read
    // one column or one row off fails the comparison below.
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 100; ++x)
            image->pixels[(size_t)y * image->rowBytes + x] = (uint8_t)(10 + (x + y) % 128);
    camera->image = image;
    image->AddReference();   // the camera's own
    camera->imageRect = IntRect{0, 0, 100, 80};
    camera->focal = 100;
    camera->centreOffset = Vec3{50, 40, 0};
    camera->nearDistance = 5;
    camera->farDistance = 20;
    camera->zoom = 1;
    camera->kind = kManipulateCamera;

    // The overrides are inert, so the shape is described only by the vertices and normals added
    // below and by the polygon made from them.
    struct Square : SceneObject {
        bool Draw(const DrawContext&) override { return true; }
        void ScreenBounds(ViewRect&, Camera*) override {}
        void Pick(PickContext&) override {}
        void MoveBy(const Vec3&) override {}
        void MoveHandle(int32_t, const Vec3&) override {}
        void HandlePosition(Vec3&, int32_t) override {}
        int32_t HandleCount() override { return 0; }
        int32_t EdgeCount() override { return 0; }
        void EdgeEnds(int32_t, Vec3&, Vec3&) override {}
        int32_t RenderPolygonCount(Camera*) override { return 0; }
        void EmitRenderPolygons(Camera*, GrowArray<ObjectPolygon*>&) override {}
        void WorldBounds(Bounds3&) override {}
        void DepthRange(const Camera&, double&, double&) override {}
    };
    Square* square = new Square();
    square->AddReference();
    // Screen x 20..60, y 20..60 at depth 10: camera x = (sx - 50) * 10 / 100.
    const double xs[4] = {20, 60, 60, 20}, ys[4] = {20, 20, 60, 60};
    // The corner at screen x 20 gets x = (20 - 50) / 10 = -3, and projecting it gives -3 * 100 /
    // 10 + 50 = 20 again.
    for (int i = 0; i < 4; ++i)
        square->vertices.Add(Vec3{(xs[i] - 50) / 10, (ys[i] - 40) / 10, -10});
    square->normals.Add(Vec3{0, 0, 1});
    ObjectPolygon face;
    const int32_t indices[4] = {0, 1, 2, 3};
    MakePolygon(face, square, 4, indices, 0);
    face.textureCamera = camera;

    BitmapPainter painter;
    const ViewRect screen{0, 0, 100, 80};
    const IntRect work = painter.BeginView(*camera, screen);
    ASSERT_EQ(work.width, 100);
    DrawContext context{kManipulateCamera, camera, nullptr, screen, work, &painter};
    painter.Face(context, face);
    // This reference is kept across the later BeginView calls, so they must go on using the same
    // bitmap object.
    const OffscreenBitmap& view = *static_cast<OffscreenBitmap*>(camera->viewBitmap);
    int32_t painted = 0;
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const uint8_t got = view.pixels[(size_t)y * view.rowBytes + x];
            const bool inside = x >= 20 && x < 60 && y >= 20 && y < 60;
            if (inside) {
                EXPECT_EQ(got, image->pixels[(size_t)y * image->rowBytes + x]) << x << "," << y;
                ++painted;
            } else {
                EXPECT_EQ(got, kHiddenBackgroundIndex) << x << "," << y;
            }
        }
    EXPECT_EQ(painted, 1600);

    // Turned away from the camera, nothing is drawn.
    square->normals[0] = Vec3{0, 0, -1};
    // Pixel (40, 40) held the image's index 90 after the first pass, so finding the background
    // there also shows that BeginView cleared the view.
    painter.BeginView(*camera, screen);
    painter.Face(context, face);
    EXPECT_EQ(view.pixels[(size_t)40 * view.rowBytes + 40], kHiddenBackgroundIndex);

    // Untextured and facing the camera: index 137.
    square->normals[0] = Vec3{0, 0, 1};
    face.textureCamera = nullptr;
    painter.BeginView(*camera, screen);
    painter.Face(context, face);
    EXPECT_EQ(view.pixels[(size_t)40 * view.rowBytes + 40], 137);
    // The pass runs after Face because it outlines what is already painted. The face begins at
    // column 20: column 19 gets the halo, column 17 is beyond it.
    painter.OutlinePass(*camera, work);
    EXPECT_EQ(view.pixels[(size_t)40 * view.rowBytes + 19], kHaloIndex);
    EXPECT_EQ(view.pixels[(size_t)40 * view.rowBytes + 17], kHiddenBackgroundIndex);

    EXPECT_EQ(ShadeIndex(.666, .666, .666), 94);
    // The image has two references, but only the test's own is released here; the other belongs to
    // the camera. The view is the camera's bitmap too, so it must not be read after this point.
    square->Release();
    camera->Release();
    image->Release();
}

}  // namespace
