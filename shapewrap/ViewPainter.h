// The raster side of a view's paint into the camera's offscreen bitmap: the
// background (the reduced image scaled by the zoom, or black), outlines and
// handles of the build view, the preview rasteriser's shaded and textured
// faces of the manipulate view with the depth plane as z-buffer, and the
// halo round what was drawn. Copying the bitmap to the screen is the view
// window's.
#pragma once

#include "shapewrap/OffscreenBitmap.h"
#include "shapewrap/core/Camera.h"
#include "shapewrap/core/SceneObject.h"

class BitmapPainter : public ViewPainter {
public:
    IntRect BeginView(Camera& camera, const ViewRect& screenRect) override;
    void OutlinePass(Camera& camera, const IntRect& workRect) override;
    void EndView(Camera&, const ViewRect&, const IntRect&, void*) override {}

    void Line(const DrawContext& context, const Vec3& a, const Vec3& b, int32_t colour) override;
    void Pip(const DrawContext& context, const Vec3& p, int32_t shape, int32_t colour0, int32_t colour1) override;
    void BeginFaces(const DrawContext& context) override;
    // Drawn only when it faces the camera; a ghost face where its object was
    // built, behind everything (depth 32766), in the ghost colour.
    void Face(const DrawContext& context, const ObjectPolygon& polygon) override;

    // View pixels of a screen point of the context (y down from the top).
    static void ScreenToPixel(const DrawContext& context, const Vec3& s, double& x, double& y);
};

// Palette index of a grey shade: 10 + (r 3810 + g 7493 + b 1397) x 255 / 25500,
// each product truncated first.
int32_t ShadeIndex(double red, double green, double blue);
constexpr uint8_t kHiddenBackgroundIndex = 147, kHaloIndex = 148;
