/*
 * Converts between window pixels and the camera's screen space by applying scroll, centring
 * origin, zoom and a flip of y. Relayout must run after a change of zoom, image or client size,
 * because the conversions use the origin and scroll it sets. zoom must not be zero.
 */
#include "shapewrap/editor/ViewMapping.h"

#include <math.h>

Vec3 ViewMapping::PixelToScreen(int32_t x, int32_t y) const {
    // The half aims at the pixel's centre, so ScreenToPixel's floor finds the same pixel again:
    // pixel 7 at zoom 2 gives 3.75, and back 7.5, cut to 7.
    double px = scrollX + x - originX + 0.5, py = scrollY + y - originY + 0.5;
    return {px / zoom, image.height - py / zoom, 0};
}

void ViewMapping::ScreenToPixel(const Vec3& s, int32_t& x, int32_t& y) const {
    x = int32_t(floor(s.x * zoom)) + originX - scrollX;
    y = int32_t(floor((image.height - s.y) * zoom)) + originY - scrollY;
}

IntRect ViewMapping::ScreenRectToPixels(const ViewRect& rect) const {
    double top = image.height - rect.y - rect.height;
    // Edges round outward, so partly covered pixels are included.
    double left = floor(rect.x * zoom), right = ceil((rect.x + rect.width) * zoom);
    double upper = floor(top * zoom), lower = ceil((top + rect.height) * zoom);
    return {int32_t(left) + originX - scrollX, int32_t(upper) + originY - scrollY, int32_t(right - left),
            int32_t(lower - upper)};
}

ViewRect ViewMapping::PixelsToScreenRect(const IntRect& rect) const {
    double x = (rect.x + scrollX - originX) / zoom, top = (rect.y + scrollY - originY) / zoom;
    double width = rect.width / zoom, height = rect.height / zoom;
    return {x, image.height - top - height, width, height};
}

void ViewMapping::Relayout() {
    int32_t zoomedWidth = int32_t(ceil((image.x + image.width) * zoom) - floor(image.x * zoom));
    int32_t zoomedHeight = int32_t(ceil((image.y + image.height) * zoom) - floor(image.y * zoom));
    originX = clientWidth > zoomedWidth ? (clientWidth - zoomedWidth) / 2 : 0;
    originY = clientHeight > zoomedHeight ? (clientHeight - zoomedHeight) / 2 : 0;
    int32_t newRangeX = zoomedWidth > clientWidth ? zoomedWidth - clientWidth : 0;
    int32_t newRangeY = zoomedHeight > clientHeight ? zoomedHeight - clientHeight : 0;
    // A scroll of 50 in a range of 100 becomes 150 in a range of 300. An old range of 0 has no
    // fraction to keep and gives 0.
    scrollX = rangeX ? int32_t(double(newRangeX) / rangeX * scrollX) : 0;
    scrollY = rangeY ? int32_t(double(newRangeY) / rangeY * scrollY) : 0;
    rangeX = newRangeX;
    rangeY = newRangeY;
}

void ViewMapping::ScrollBy(int32_t& dx, int32_t& dy) {
    if (scrollX + dx < 0) dx = -scrollX;
    if (scrollX + dx > rangeX) dx = rangeX - scrollX;
    if (scrollY + dy < 0) dy = -scrollY;
    if (scrollY + dy > rangeY) dy = rangeY - scrollY;
    scrollX += dx;
    scrollY += dy;
}

void ViewMapping::CentreDelta(const Vec3& s, int32_t& dx, int32_t& dy) const {
    int32_t x, y;
    ScreenToPixel(s, x, y);
    // Not clamped; ScrollBy does that when the delta is applied.
    dx = x - clientWidth / 2;
    dy = y - clientHeight / 2;
}
