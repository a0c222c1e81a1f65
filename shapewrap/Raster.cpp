/*
 * Draws pips and lines pixel by pixel into the index buffer, cutting off whatever falls outside
 * the area common to clip and bitmap. Callers' points are first shifted by the clip origin, after
 * which all work is in bitmap pixels. Pips and DrawLine ignore stored depth and write depth 0,
 * which puts them in front of later depth-tested drawing. DrawDepthLine compares and stores depths
 * instead, and the rectangle outline is built from it.
 */
#include "shapewrap/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Five rows of five cells: '1' takes colour1, '0' takes colour0 and a blank leaves the pixel
// alone. The order matches PipPattern.
const char* const kPatterns[5] = {
    "1111110001100011000111111", " 111 100011000110001 111 ", "0   0 0 0   0   0 0 0   0",
    " 000 0   00   00   0 000 ", "  1   101 10001 101   1  ",
};

constexpr int32_t kLongestLine = 32767;

// The drawable area in bitmap pixels: the clip's size within the bitmap.
struct Area {
    int32_t width, height;
    bool Contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

Area AreaOf(const OffscreenBitmap& bitmap, const IntRect& clip)
{
    // A negative clip size becomes 0, so that Contains then refuses every point.
    return Area{std::max(0, std::min(clip.width, bitmap.width)), std::max(0, std::min(clip.height, bitmap.height))};
}

uint8_t BackgroundAt(const OffscreenBitmap* background, int32_t x, int32_t y)
{
    // Without a background pixel the ramp's darkest index stands in, whose contrast is 74.
    // Negative coordinates are not tested, so callers clip first.
    if (!background || !background->pixels || x >= background->width || y >= background->height)
        return 10;
    return background->pixels[(size_t)y * background->rowBytes + x];
}

// Does no clipping: the point must already lie inside the bitmap.
void Plot(OffscreenBitmap& bitmap, int32_t x, int32_t y, int32_t colour, const OffscreenBitmap* background)
{
    const uint8_t index =
        (uint8_t)(colour == kContrastColour ? ContrastIndex(BackgroundAt(background, x, y)) : colour);
    bitmap.pixels[(size_t)y * bitmap.rowBytes + x] = index;
    if (bitmap.depthOn)
        bitmap.depth[(size_t)y * bitmap.width + x] = 0;
}

// One bit for each side the point is beyond; two ends sharing a bit lie beyond the same side, so
// the line between them cannot cross the area.
int32_t Outcode(int32_t x, int32_t y, const Area& a)
{
    return (x < 0 ? 1 : 0) | (x >= a.width ? 2 : 0) | (y < 0 ? 4 : 0) | (y >= a.height ? 8 : 0);
}

}  // namespace

void DrawPipGlyph(OffscreenBitmap& bitmap, int32_t centreX, int32_t centreY, const IntRect& clip, int32_t pattern,
                  int32_t colour0, int32_t colour1, const OffscreenBitmap* background)
{
    if (pattern < 0 || pattern > 4 || !bitmap.pixels)
        return;
    const Area area = AreaOf(bitmap, clip);
    // The centre is cell (2, 2), so with clip.x = 0 a centreX of 12 covers columns 10 to 14.
    const int32_t left = centreX - clip.x - 2, top = centreY - clip.y - 2;
    for (int32_t row = 0; row < 5; ++row)
        for (int32_t column = 0; column < 5; ++column) {
            const int32_t x = left + column, y = top + row;
            const char cell = kPatterns[pattern][row * 5 + column];
            if (cell == ' ' || !area.Contains(x, y))
                continue;
            uint8_t index;
            if (cell == '0')
                index = (uint8_t)(colour0 == kContrastColour ? BackgroundAt(background, x, y) : colour0);
            else
                index = (uint8_t)(colour1 == kContrastColour ? ContrastIndex(BackgroundAt(background, x, y)) : colour1);
            bitmap.pixels[(size_t)y * bitmap.rowBytes + x] = index;
            if (bitmap.depthOn)
                bitmap.depth[(size_t)y * bitmap.width + x] = 0;
        }
}

void DrawLine(OffscreenBitmap& bitmap, int32_t ax, int32_t ay, int32_t bx, int32_t by, const IntRect& clip,
              int32_t colour, const OffscreenBitmap* background)
{
    if (!bitmap.pixels)
        return;
    const Area area = AreaOf(bitmap, clip);
    if (area.width <= 0 || area.height <= 0)
        return;
    // Widened to 64 bits because the difference of two 32-bit coordinates can overflow.
    const int64_t x0 = (int64_t)ax - clip.x, y0 = (int64_t)ay - clip.y, x1 = (int64_t)bx - clip.x,
                  y1 = (int64_t)by - clip.y;
    const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    if (dx > kLongestLine || dy > kLongestLine)
        return;
    // Clamping to one pixel beyond each side makes the values fit 32 bits without changing their
    // outcode: in an area 100 wide, x = 5000 becomes 100 and still counts as right of it.
    if (Outcode((int32_t)std::clamp<int64_t>(x0, -1, area.width), (int32_t)std::clamp<int64_t>(y0, -1, area.height), area) &
        Outcode((int32_t)std::clamp<int64_t>(x1, -1, area.width), (int32_t)std::clamp<int64_t>(y1, -1, area.height), area))
        return;
    // Bresenham's rule over the whole segment, so that the pixels inside are
    // the same whichever end lies outside.
    const bool xMajor = dx >= dy;
    const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    const int64_t stepX = x1 >= x0 ? 1 : -1, stepY = y1 >= y0 ? 1 : -1;
    // The error's sign decides when to step along the minor axis. From (0, 0) to (4, 2) it starts
    // at 0 and the pixels are (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
    int64_t x = x0, y = y0, error = 2 * minor - major;
    // Runs major + 1 times, so both ends are drawn and a line of zero length gives one pixel.
    for (int64_t i = 0; i <= major; ++i) {
        if (x >= 0 && y >= 0 && x < area.width && y < area.height)
            Plot(bitmap, (int32_t)x, (int32_t)y, colour, background);
        if (error >= 0) {
            if (xMajor)
                y += stepY;
            else
                x += stepX;
            error -= 2 * major;
        }
        error += 2 * minor;
        if (xMajor)
            x += stepX;
        else
            y += stepY;
    }
}

// The colour is stored as given, without the contrast rule: kContrastColour would come out as
// index 255. A negative bias brings the line nearer.
void DrawDepthLine(OffscreenBitmap& bitmap, DepthPoint a, DepthPoint b, const IntRect& clip, int32_t colour,
                   int32_t bias)
{
    if (!bitmap.pixels)
        return;
    const Area area = AreaOf(bitmap, clip);
    const int64_t x0 = (int64_t)a.x - clip.x, y0 = (int64_t)a.y - clip.y, x1 = (int64_t)b.x - clip.x,
                  y1 = (int64_t)b.y - clip.y;
    // The sum is made in 64 bits and the result fits the 16-bit plane.
    const int32_t za = (int32_t)std::clamp<int64_t>((int64_t)a.z + bias, 0, 32767);
    const int32_t zb = (int32_t)std::clamp<int64_t>((int64_t)b.z + bias, 0, 32767);
    auto put = [&](int64_t x, int64_t y, int32_t z) {
        if (x < 0 || y < 0 || x >= area.width || y >= area.height)
            return;
        uint8_t* pixel = bitmap.pixels + (size_t)y * bitmap.rowBytes + x;
        if (!bitmap.depthOn) {
            *pixel = (uint8_t)colour;
            return;
        }
        int16_t& stored = bitmap.depth[(size_t)y * bitmap.width + x];
        // Equality passes, so of two lines at the same depth the later one shows, and a depth of
        // 32767 still draws where nothing has been drawn.
        if (z <= stored) {
            *pixel = (uint8_t)colour;
            stored = (int16_t)z;
        }
    };
    // Handled apart because the depth slope below divides by the major length, which is 0 here.
    // The farther of the two depths is used.
    if (x0 == x1 && y0 == y1) {
        if (bitmap.depthOn)
            put(x0, y0, std::max(za, zb));
        return;
    }
    const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    if (dx > kLongestLine || dy > kLongestLine)
        return;
    const bool xMajor = dx >= dy;
    const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    const int64_t stepX = x1 >= x0 ? 1 : -1, stepY = y1 >= y0 ? 1 : -1;
    const double dz = (double)(zb - za) / (double)major;
    double z = za;
    int64_t x = x0, y = y0, error = 2 * minor - major;
    for (int64_t i = 0; i <= major; ++i) {
        // Depth is kept in floating point and rounded for each pixel: from 0 to 10 over 4 steps
        // gives 0, 3, 5, 8, 10.
        put(x, y, (int32_t)std::floor(z + 0.5));
        z += dz;
        if (error >= 0) {
            if (xMajor)
                y += stepY;
            else
                x += stepX;
            error -= 2 * major;
        }
        error += 2 * minor;
        if (xMajor)
            x += stepX;
        else
            y += stepY;
    }
}

void DrawDepthLineFull(OffscreenBitmap& bitmap, DepthPoint a, DepthPoint b, int32_t colour)
{
    DrawDepthLine(bitmap, a, b, IntRect{0, 0, bitmap.width, bitmap.height}, colour, 0);
}

void DrawRectOutline(OffscreenBitmap& bitmap, const IntRect& r, int32_t colour)
{
    // The last column and row inside the rectangle: x = 10 with width 5 ends at 14.
    const int32_t right = r.x + r.width - 1, bottom = r.y + r.height - 1;
    // Depth 0 passes every depth test, so the outline lies over what is already drawn.
    DrawDepthLineFull(bitmap, {r.x, r.y, 0}, {right, r.y, 0}, colour);
    DrawDepthLineFull(bitmap, {right, r.y, 0}, {right, bottom, 0}, colour);
    DrawDepthLineFull(bitmap, {r.x, bottom, 0}, {right, bottom, 0}, colour);
    DrawDepthLineFull(bitmap, {r.x, r.y, 0}, {r.x, bottom, 0}, colour);
}
