/*
 * Paints one view into the camera's offscreen bitmap, which pairs palette pixels with a 16-bit
 * depth plane. BeginView comes first: it provides the surfaces, fills in the picture or the
 * hidden-background index and resets the depth of the work area to a value meaning untouched.
 * Lines and pips go on to the raster helpers, while faces are scan converted here and write pixel
 * and depth together. OutlinePass belongs after the faces, since it finds its halo pixels by
 * reading the depth they left.
 */
#include "shapewrap/ViewPainter.h"

#include <algorithm>
#include <cmath>

#include "shapewrap/Raster.h"
#include "shapewrap/core/CoreContext.h"

namespace {

// The largest int16_t: any face depth passes the test against a fresh plane, and a smaller stored
// value marks a drawn pixel.
constexpr int16_t kNothingDrawn = 0x7fff;
// One less than the untouched value, so a ghost still lands on empty pixels yet loses to a solid
// pixel of smaller depth, whichever is drawn first.
constexpr double kGhostDepth = 32766;

OffscreenBitmap* Surface(Camera& camera) { return static_cast<OffscreenBitmap*>(camera.viewBitmap); }

struct Vertex {
    double x, y, depth;
    Vec3 tex;   // texture position divided by the view depth
};

// Makes the camera's surfaces at least width x height.
void EnsureSurfaces(Camera& camera, int32_t width, int32_t height)
{
    // The two surfaces are allocated as a pair, so only the view is measured here.
    OffscreenBitmap* view = Surface(camera);
    if (view && view->width >= width && view->height >= height)
        return;
    if (!view) {
        view = new OffscreenBitmap();
        view->AddReference();
        camera.viewBitmap = view;
    }
    view->Allocate(width, height);
    view->SetDepthOn(true);
    OffscreenBitmap* background = static_cast<OffscreenBitmap*>(camera.backgroundBitmap);
    if (!background) {
        background = new OffscreenBitmap();
        background->AddReference();
        camera.backgroundBitmap = background;
    }
    background->Allocate(width, height);
}

}  // namespace

int32_t ShadeIndex(double red, double green, double blue)
{
    // The weights add up to 12700, so white gives 255 x 12700 / 25500 = 127 and index 137, and
    // black gives 10. Inputs from 0 to 1 stay within that ramp.
    const int32_t r = ClampToInt(red * 255 * 3810), g = ClampToInt(green * 255 * 7493), b = ClampToInt(blue * 255 * 1397);
    return 10 + (r + g + b) / 25500;
}

void BitmapPainter::ScreenToPixel(const DrawContext& context, const Vec3& s, double& x, double& y)
{
    const double zoom = context.camera->zoom;
    x = (s.x - context.screenRect.x) * zoom;
    // Screen y grows upward, pixel rows downward. With screenRect.y 10, zoom 2 and height 100, a
    // point at y 20 lands on 100 - 20 = 80.
    y = context.pixelRect.height - (s.y - context.screenRect.y) * zoom;
}

IntRect BitmapPainter::BeginView(Camera& camera, const ViewRect& screenRect)
{
    const double zoom = camera.zoom;
    const int32_t width = std::max(0, ClampToInt(std::ceil(screenRect.width * zoom)));
    const int32_t height = std::max(0, ClampToInt(std::ceil(screenRect.height * zoom)));
    const IntRect work{0, 0, width, height};
    // An empty view allocates nothing, so the camera's bitmaps may still be null afterwards; the
    // drawing methods test for that.
    if (width == 0 || height == 0)
        return work;
    EnsureSurfaces(camera, width, height);
    OffscreenBitmap& view = *Surface(camera);
    OffscreenBitmap& background = *static_cast<OffscreenBitmap*>(camera.backgroundBitmap);
    const OffscreenBitmap* image = static_cast<const OffscreenBitmap*>(camera.image);
    if (camera.backgroundVisible && image && image->pixels) {
        // The screen rectangle in the image's top-down rows, nearest pixel.
        const double top = image->height - screenRect.y - screenRect.height;
        for (int32_t y = 0; y < height; ++y) {
            // Samples at the pixel centre. With an image 100 high, screenRect.y 20 and height 30,
            // top is 50; at zoom 2, row 0 reads image row floor(50.25) = 50 and row 2 reads
            // floor(51.25) = 51.
            const int32_t row = ClampToInt(std::floor(top + (y + 0.5) / zoom));
            uint8_t* out = view.pixels + (size_t)y * view.rowBytes;
            for (int32_t x = 0; x < width; ++x) {
                const int32_t column = ClampToInt(std::floor(screenRect.x + (x + 0.5) / zoom));
                out[x] = row >= 0 && row < image->height && column >= 0 && column < image->width
                             ? image->pixels[(size_t)row * image->rowBytes + column]
                             : kHiddenBackgroundIndex;
            }
            std::fill(view.depth + (size_t)y * view.width, view.depth + (size_t)y * view.width + width, kNothingDrawn);
            std::copy(out, out + width, background.pixels + (size_t)y * background.rowBytes);
        }
    } else {
        view.FillRegion(work, kHiddenBackgroundIndex, kNothingDrawn);
        background.FillRegion(work, kHiddenBackgroundIndex, 0);
    }
    return work;
}

// Sets the halo index on untouched pixels that have a drawn one among their eight neighbours. The
// depth plane is only read, so a halo pixel doesn't count as drawn and the halo stays one pixel
// wide.
void BitmapPainter::OutlinePass(Camera& camera, const IntRect& work)
{
    OffscreenBitmap* view = Surface(camera);
    if (!view || !view->depthOn)
        return;
    const int32_t w = std::min(work.width, view->width), h = std::min(work.height, view->height);
    const int16_t* d = view->depth;
    const int32_t stride = view->width;
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            const size_t at = (size_t)y * stride + x;
            if (d[at] != kNothingDrawn)
                continue;
            const bool nextToDrawn = d[at - stride - 1] < kNothingDrawn || d[at - stride] < kNothingDrawn ||
                                     d[at - stride + 1] < kNothingDrawn || d[at - 1] < kNothingDrawn ||
                                     d[at + 1] < kNothingDrawn || d[at + stride - 1] < kNothingDrawn ||
                                     d[at + stride] < kNothingDrawn || d[at + stride + 1] < kNothingDrawn;
            if (nextToDrawn)
                view->pixels[(size_t)y * view->rowBytes + x] = kHaloIndex;
        }
}

void BitmapPainter::Line(const DrawContext& context, const Vec3& a, const Vec3& b, int32_t colour)
{
    OffscreenBitmap* view = Surface(*context.camera);
    if (!view)
        return;
    double ax, ay, bx, by;
    ScreenToPixel(context, a, ax, ay);
    ScreenToPixel(context, b, bx, by);
    DrawLine(*view, ClampToInt(std::floor(ax)), ClampToInt(std::floor(ay)), ClampToInt(std::floor(bx)),
             ClampToInt(std::floor(by)), context.pixelRect, colour,
             static_cast<const OffscreenBitmap*>(context.camera->backgroundBitmap));
}

void BitmapPainter::Pip(const DrawContext& context, const Vec3& p, int32_t shape, int32_t colour0, int32_t colour1)
{
    OffscreenBitmap* view = Surface(*context.camera);
    if (!view)
        return;
    double x, y;
    ScreenToPixel(context, p, x, y);
    DrawPipGlyph(*view, ClampToInt(std::floor(x)), ClampToInt(std::floor(y)), context.pixelRect, shape, colour0,
                 colour1, static_cast<const OffscreenBitmap*>(context.camera->backgroundBitmap));
}

void BitmapPainter::BeginFaces(const DrawContext&) {}

// Rasterises one triangle or quad with a flat colour or a texture, walking the rows between two
// chains of edges. There is no near clipping: one corner at or behind the eye drops the whole
// face.
void BitmapPainter::Face(const DrawContext& context, const ObjectPolygon& polygon)
{
    Camera& view = *context.camera;
    OffscreenBitmap* surface = Surface(view);
    const SceneObject* owner = polygon.owner;
    if (!surface || !surface->depthOn || !owner || polygon.vertexCount < 3 || polygon.vertexCount > 4)
        return;
    const bool ghost = polygon.ghost != 0;
    // A ghost is projected by its build camera from unmoved vertices, but scaled by this view's
    // zoom and screen rectangle.
    const Camera* projector = ghost ? owner->buildCamera : &view;
    if (!projector || polygon.normalIndex < 0 || polygon.normalIndex >= owner->normals.Count())
        return;
    const int n = polygon.vertexCount;
    Vec3 placed[4];
    for (int i = 0; i < n; ++i) {
        const int32_t index = polygon.vertex[i];
        if (index < 0 || index >= owner->vertices.Count())
            return;
        placed[i] = ghost ? owner->vertices[index] : ApplyToPoint(owner->transform, owner->vertices[index]);
    }
    // Facing test in the projecting camera's space.
    const Vec3 worldNormal = ghost ? owner->normals[polygon.normalIndex]
                                   : ApplyToDirection(owner->transform, owner->normals[polygon.normalIndex]);
    Vec3 normal = ApplyToDirection(projector->viewTransform, worldNormal);
    const Vec3 first = ApplyToPoint(projector->viewTransform, placed[0]);
    // The eye is the origin of camera space, so -first points from the corner to it. The negated
    // comparison also rejects a NaN.
    if (!(Dot(normal, Normalized(-first)) > 0))
        return;

    int32_t colour;
    const CoreSettings& settings = CoreConfig();
    // Without a fixed colour the shade follows how squarely the face meets the camera: normal.z 1
    // gives 137, 0.5 gives 10 + 88 = 98, and edge-on gives 35.
    if (ghost)
        colour = ShadeIndex(settings.GhostColor[0], settings.GhostColor[1], settings.GhostColor[2]);
    else if (polygon.fixedColour)
        colour = polygon.colourIndex;
    else
        colour = 10 + (int32_t)(127 * std::clamp(0.2 + std::max(0.0, normal.z), 0.0, 1.0));

    const Camera* texture = !ghost ? polygon.textureCamera : nullptr;
    const OffscreenBitmap* textureImage = texture ? static_cast<const OffscreenBitmap*>(texture->image) : nullptr;
    if (textureImage && !textureImage->pixels)
        textureImage = nullptr;

    Vertex v[4];
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    const double zoom = view.zoom, height = context.pixelRect.height;
    for (int i = 0; i < n; ++i) {
        const Vec3 c = ApplyToPoint(projector->viewTransform, placed[i]);
        if (!(c.z < 0))
            return;   // a vertex at or behind the eye: the face is not drawn
        const Vec3 s = projector->ProjectWithDepth(placed[i]);
        v[i].x = std::clamp((s.x - context.screenRect.x) * zoom, -1e8, 1e8);
        v[i].y = std::clamp(height - (s.y - context.screenRect.y) * zoom, -1e8, 1e8);
        v[i].depth = ghost ? kGhostDepth : std::clamp(s.z * 32767.0, 0.0, 32767.0);
        v[i].tex = kZeroVector;
        // The unmoved vertex is used, so the texture stays fixed to the object when it is moved.
        // Dividing by the view depth makes the value linear across the screen, and the common
        // divisor leaves the ratios a perspective projection needs unchanged.
        if (textureImage)
            v[i].tex = ApplyToPoint(texture->viewTransform, owner->vertices[polygon.vertex[i]]) / -c.z;
        minX = std::min(minX, v[i].x);
        maxX = std::max(maxX, v[i].x);
        minY = std::min(minY, v[i].y);
        maxY = std::max(maxY, v[i].y);
    }
    const int32_t width = std::min(context.pixelRect.width, surface->width);
    const int32_t rows = std::min(context.pixelRect.height, surface->height);
    if (maxX <= 0 || minX >= width || maxY <= 0 || minY >= rows)
        return;

    // Scan conversion: two chains from the top vertex, spans with depth test.
    int top = 0;
    for (int i = 1; i < n; ++i)
        if (v[i].y < v[top].y)
            top = i;
    int left = top, right = top, remaining = n;
    // A row counts when its centre, row + 0.5, is inside: a top of 3.2 starts at row 3, one of 3.6
    // at row 4. Setting the ends one row earlier makes both chains load their first edge at once.
    int32_t leftEnd = ClampToInt(std::ceil(v[top].y - 0.5)) - 1, rightEnd = leftEnd;
    Vertex l{}, r{}, dl{}, dr{};
    // Moves a chain to its next edge and evaluates it at the centre of the given row, so an edge
    // that began above the view needs no stepping down to it.
    auto take = [&](int& index, int step, Vertex& at, Vertex& d, int32_t& end, int32_t row) {
        const int from = index;
        index = (index + step + n) % n;
        const Vertex& a = v[from];
        const Vertex& b = v[index];
        const double dy = b.y - a.y != 0 ? b.y - a.y : 1;
        d = Vertex{(b.x - a.x) / dy, (b.y - a.y) / dy, (b.depth - a.depth) / dy, (b.tex - a.tex) / dy};
        const double t = row + 0.5 - a.y;
        at = Vertex{a.x + d.x * t, a.y + d.y * t, a.depth + d.depth * t, a.tex + d.tex * t};
        // Exclusive end, the first row whose centre is past b: b.y 7.3 gives 7.
        end = ClampToInt(std::floor(b.y + 0.5));
        --remaining;
    };
    const int32_t lastRow = std::min(rows, ClampToInt(std::ceil(maxY)) + 1);
    for (int32_t row = std::max(ClampToInt(std::ceil(v[top].y - 0.5)), -1); row < lastRow; ++row) {
        while (row >= leftEnd && remaining > 0)
            take(left, -1, l, dl, leftEnd, row);
        while (row >= rightEnd && remaining > 0)
            take(right, 1, r, dr, rightEnd, row);
        if (!(row < leftEnd && row < rightEnd)) {
            if (remaining == 0)
                break;
            continue;
        }
        // Row -1 is not drawn; it only steps the edges on to row 0.
        if (row >= 0) {
            const Vertex& L = l.x <= r.x ? l : r;
            const Vertex& R = l.x <= r.x ? r : l;
            const double span = R.x - L.x;
            if (span > 0) {
                // Fills pixels whose centres lie in the span: L.x 2.3 and R.x 6.8 give columns 2
                // to 6. The offset is taken from the clamped column, so a span cut at the left
                // edge keeps its depth and texture in place.
                const int32_t firstColumn = std::max(ClampToInt(std::ceil(L.x - 0.5)), 0);
                const int32_t lastColumn = std::min(ClampToInt(std::floor(R.x - 0.5)), width - 1);
                const double dDepth = (R.depth - L.depth) / span;
                const Vec3 dTex = (R.tex - L.tex) / span;
                const double offset = firstColumn + 0.5 - L.x;
                double depth = L.depth + dDepth * offset;
                Vec3 tex = L.tex + dTex * offset;
                uint8_t* pixel = surface->pixels + (size_t)row * surface->rowBytes;
                int16_t* stored = surface->depth + (size_t)row * surface->width;
                for (int32_t x = firstColumn; x <= lastColumn; ++x, depth += dDepth, tex = tex + dTex) {
                    const int16_t d = (int16_t)std::clamp(ClampToInt(depth), 0, 32767);
                    // Smaller is nearer, and on equal depths the later face wins.
                    if (d > stored[x])
                        continue;
                    int32_t index = colour;
                    // A position outside the texture image keeps the face's flat colour.
                    if (textureImage && tex.z != 0) {
                        const Vec3 q = texture->CameraToScreen(tex);
                        const double column = q.x, line = textureImage->height - q.y;
                        if (column >= 0 && line >= 0 && column < textureImage->width && line < textureImage->height)
                            index = textureImage->pixels[(size_t)(int32_t)line * textureImage->rowBytes + (int32_t)column];
                    }
                    pixel[x] = (uint8_t)index;
                    stored[x] = d;
                }
            }
        }
        l.x += dl.x, l.depth += dl.depth, l.tex = l.tex + dl.tex;
        r.x += dr.x, r.depth += dr.depth, r.tex = r.tex + dr.tex;
        // Once all edges are taken, the first chain to end closes the face.
        if (remaining == 0 && (row + 1 >= leftEnd || row + 1 >= rightEnd))
            break;
    }
}
