// The lighting dialog's arithmetic, free of windows: hit tests on light
// handles, handle drags, the slider's mappings and the preview's fit into
// the work area. Plain C++, built natively too.
#pragma once

#include "render/lighting/LightSet.h"

// ---- light handles -------------------------------------------------------------

enum LightHit : int { hitNone = 0, hitCentre = 1, hitHandle2 = 2, hitHandle3 = 3, hitHandle4 = 4, hitHandle5 = 5 };

struct LightPoint {
    int x, y;
};

// The light's point in work-area pixels: origin + position.
LightPoint LightScreenPoint(const Light& light);
// The handle points of the current light in the order they are drawn and
// tested; count 0..4. Omni: left, top, right, bottom (codes 2, 3, 4, 5);
// Directional: the direction's end (2); Spot: -vector0, -vector1, +vector0,
// +vector1 (2, 3, 4, 5).
int LightHandles(const Light& light, LightPoint handles[4], int codes[4]);
// 0 none, 1 centre, 2..5 a handle (tested first when withHandles).
int HitTestLight(const Light& light, int x, int y, bool withHandles);

// A drag of handle code to point (x, y), from the vectors start0, start1
// the light had when the drag began. shift keeps the vector's direction and
// takes the pointer's distance; keepLength keeps its length and takes the
// pointer's direction (shift wins when both are set). Answers true when a
// field of the light changed (the caller invalidates the light).
bool ApplyHandleDrag(Light* light, int code, int x, int y, ShortPoint start0, ShortPoint start1, bool shift,
                     bool keepLength);

// Rounds to the nearest integer, halves away from zero.
int RoundHalfAway(double value);

// ---- slider ----------------------------------------------------------------------

struct SliderGeometry {
    int trackLeft, trackRight, trackY;
};

SliderGeometry MeasureSlider(int width, int height, int labelWidth);
int SliderThumbX(const SliderGeometry& g, int value, int minimum, int maximum);
// The value for a pointer at x (already clamped by the caller or not): the
// track's left end gives minimum, its right end maximum. A track of no width
// gives minimum.
int SliderValueAt(const SliderGeometry& g, int x, int minimum, int maximum);
// A press counts when x lies on the track and y is at least trackY - 1.
bool SliderPressHits(const SliderGeometry& g, int x, int y);
// The number shown over the track: value * 100 / maximum in percent mode,
// else value * 200 / maximum - 100.
int SliderNumber(int value, int maximum, bool percent);

// ---- the preview's fit -----------------------------------------------------------

struct PreviewFit {
    int step;             // reduction factor f
    int width, height;    // preview size
    int left, top;        // preview position in the work area
    int originX, originY; // work-area centre
};

// targetWidth x targetHeight pixels reduced by the smallest f that makes
// the preview fit previewAreaWidth x previewAreaHeight, centred in the work
// area; sizes of 0 count as 1.
PreviewFit FitPreview(int targetWidth, int targetHeight, int previewAreaWidth, int previewAreaHeight,
                      int workAreaWidth, int workAreaHeight);
