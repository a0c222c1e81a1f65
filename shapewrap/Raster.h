// Drawing straight into an offscreen bitmap's palette indices: pip glyphs
// from 5 x 5 patterns, clipped lines in a colour or in the contrast of the
// background under them, and lines that respect the depth plane. Points are
// integer pixels relative to the clip rectangle's origin: the bitmap's pixel
// (0, 0) is (clip.x, clip.y), and only pixels inside the clip's width and
// height (and the bitmap) are touched.
#pragma once

#include "shapewrap/OffscreenBitmap.h"

// Colour -1: for a '0' cell of a pip the background pixel shows through;
// for a '1' cell or a line pixel, the contrast of the background pixel.
constexpr int32_t kContrastColour = -1;

// The grey 64 steps away, wrapping within the ramp (10 to 137).
inline int32_t ContrastIndex(int32_t index) { return ((index + 54) & 127) + 10; }

enum PipPattern : int32_t { kPipSquare = 0, kPipCircle = 1, kPipCross = 2, kPipZeros = 3, kPipDiamond = 4 };

void DrawPipGlyph(OffscreenBitmap& bitmap, int32_t centreX, int32_t centreY, const IntRect& clip, int32_t pattern,
                  int32_t colour0, int32_t colour1, const OffscreenBitmap* background);
// Nothing for a line longer than 32767 in x or y.
void DrawLine(OffscreenBitmap& bitmap, int32_t ax, int32_t ay, int32_t bx, int32_t by, const IntRect& clip,
              int32_t colour, const OffscreenBitmap* background);

struct DepthPoint {
    int32_t x, y, z;
};
// Depths clamped to 0..32767 after the bias; a pixel is drawn where its
// depth is not greater than the stored one (every pixel without a depth plane).
void DrawDepthLine(OffscreenBitmap& bitmap, DepthPoint a, DepthPoint b, const IntRect& clip, int32_t colour,
                   int32_t bias);
void DrawDepthLineFull(OffscreenBitmap& bitmap, DepthPoint a, DepthPoint b, int32_t colour);
void DrawRectOutline(OffscreenBitmap& bitmap, const IntRect& rect, int32_t colour);
