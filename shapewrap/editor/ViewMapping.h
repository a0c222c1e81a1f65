// A view window's coordinates: client pixels (y down) against the camera's
// screen space (reduced-image pixels, y up from the image rectangle's
// bottom), with centring, scrolling and the scroll range. No Win32: the
// window is Views.cpp's.
#pragma once

#include <stdint.h>

#include "shapewrap/core/Geometry.h"

struct ViewMapping {
    double zoom = 1;
    IntRect image{0, 0, 0, 0};     // the camera's image rectangle
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t originX = 0, originY = 0;
    int32_t scrollX = 0, scrollY = 0;
    int32_t rangeX = 0, rangeY = 0;

    Vec3 PixelToScreen(int32_t x, int32_t y) const;
    void ScreenToPixel(const Vec3& s, int32_t& x, int32_t& y) const;
    IntRect ScreenRectToPixels(const ViewRect& rect) const;
    ViewRect PixelsToScreenRect(const IntRect& rect) const;

    // Origin and range after a zoom or size change; the scroll position
    // keeps its fraction of the range.
    void Relayout();
    // Clamps (dx, dy) so the scroll position stays within 0..range, applies
    // it and gives back what was applied.
    void ScrollBy(int32_t& dx, int32_t& dy);
    // The scroll that brings a screen point's pixel to the client's centre.
    void CentreDelta(const Vec3& s, int32_t& dx, int32_t& dy) const;
};
