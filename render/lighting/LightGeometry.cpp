// Hit tests, handle drags, slider mappings and the preview fit; see LightGeometry.h.
#include "render/lighting/LightGeometry.h"

#include <math.h>

namespace {

constexpr int kHandleLow = 2, kHandleHigh = 3;   // a handle covers h - 2 .. h + 2
constexpr int kMarkerLow = 3, kMarkerHigh = 4;   // a marker covers c - 3 .. c + 3

// The high bound is exclusive, so a high one greater than low gives a square centred on (cx, cy).
bool Inside(int x, int y, int cx, int cy, int low, int high)
{
    return x >= cx - low && x < cx + high && y >= cy - low && y < cy + high;
}

double Length(int x, int y)
{
    // Widening to double before multiplying keeps large offsets from overflowing int.
    return sqrt((double)x * x + (double)y * y);
}

// Saturates at the int16 limits, because a plain cast of a far drag would wrap and flip the
// vector's sign.
int16 Clamp16(long long v)
{
    return (int16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The new vector for a pointer offset d, from the vector orig at the drag's start.
ShortPoint DraggedVector(ShortPoint orig, int dx, int dy, bool shift, bool keepLength)
{
    const double pointer = Length(dx, dy), start = Length(orig.x, orig.y);
    // Shift keeps the starting direction and takes only the pointer's distance: from (30, 40), an
    // offset of (0, 100) scales by 100 / 50 to (60, 80).
    if (shift) {
        if (start == 0)
            return orig;   // no direction to keep
        return ShortPoint{Clamp16((long long)(orig.x * pointer / start)), Clamp16((long long)(orig.y * pointer / start))};
    }
    // The reverse case takes the pointer's direction and keeps the starting length: from (30, 40),
    // an offset of (0, 100) gives (0, 50).
    if (keepLength) {
        if (pointer == 0)
            return orig;   // no direction to take
        return ShortPoint{Clamp16((long long)((double)(long long)(dx * start) / pointer)),
                          Clamp16((long long)((double)(long long)(dy * start) / pointer))};
    }
    return ShortPoint{Clamp16(dx), Clamp16(dy)};
}

// Reports whether the value differed, so a drag that leaves the light as it was returns false to
// its caller.
bool Store(ShortPoint* field, ShortPoint value)
{
    if (field->x == value.x && field->y == value.y)
        return false;
    *field = value;
    return true;
}

}  // namespace

// Rounds both signs symmetrically, 2.5 to 3 and -2.5 to -3, so opposite vectors stay exact mirror
// images.
int RoundHalfAway(double value)
{
    return (int)(value < 0 ? -floor(-value + 0.5) : floor(value + 0.5));
}

LightPoint LightScreenPoint(const Light& light)
{
    return LightPoint{light.origin.x + light.position.x, light.origin.y + light.position.y};
}

// Fills only as many entries as it returns; the rest stay uninitialised. Each code must name the
// same side here as in ApplyHandleDrag, which derives the drag's sign from it.
int LightHandles(const Light& light, LightPoint handles[4], int codes[4])
{
    const LightPoint c = LightScreenPoint(light);
    const int r = light.radius;
    const ShortPoint v0 = light.vector0, v1 = light.vector1;
    switch (light.kind) {
    case Omni:
        handles[0] = {c.x - r, c.y};
        handles[1] = {c.x + r, c.y};
        handles[2] = {c.x, c.y - r};
        handles[3] = {c.x, c.y + r};
        codes[0] = hitHandle2, codes[1] = hitHandle4, codes[2] = hitHandle3, codes[3] = hitHandle5;
        return 4;
    case Directional:
        handles[0] = {c.x + v0.x, c.y + v0.y};
        codes[0] = hitHandle2;
        return 1;
    default:
        handles[0] = {c.x - v0.x, c.y - v0.y};
        handles[1] = {c.x + v0.x, c.y + v0.y};
        handles[2] = {c.x - v1.x, c.y - v1.y};
        handles[3] = {c.x + v1.x, c.y + v1.y};
        codes[0] = hitHandle2, codes[1] = hitHandle4, codes[2] = hitHandle3, codes[3] = hitHandle5;
        return 4;
    }
}

int HitTestLight(const Light& light, int x, int y, bool withHandles)
{
    // Handles are tested before the centre and win where they overlap: an Omni light of radius 1
    // answers hitHandle2 even at its exact centre.
    if (withHandles) {
        LightPoint handles[4];
        int codes[4];
        const int count = LightHandles(light, handles, codes);
        for (int i = 0; i < count; ++i)
            if (Inside(x, y, handles[i].x, handles[i].y, kHandleLow, kHandleHigh))
                return codes[i];
    }
    const LightPoint c = LightScreenPoint(light);
    return Inside(x, y, c.x, c.y, kMarkerLow, kMarkerHigh) ? hitCentre : hitNone;
}

// start0 and start1 must stay the vectors from the drag's start through the whole drag; feeding
// back the current ones would accumulate rounding and lose the original lengths.
bool ApplyHandleDrag(Light* light, int code, int x, int y, ShortPoint start0, ShortPoint start1, bool shift,
                     bool keepLength)
{
    const LightPoint c = LightScreenPoint(*light);
    if (shift)
        keepLength = false;
    if (light->kind == Omni) {
        // Each handle measures along its own axis only. With the centre at x = 100, hitHandle2 at
        // x = 70 gives 30, while x = 110 gives -10, which is raised to 1.
        int radius = code == hitHandle2 ? c.x - x : code == hitHandle3 ? c.y - y : code == hitHandle4 ? x - c.x : y - c.y;
        if (radius < 1)
            radius = 1;
        if (radius > 32767)
            radius = 32767;
        if (light->radius == radius)
            return false;
        light->radius = (int16)radius;
        return true;
    }
    // Codes 2 and 3 drag the handle opposite the vector's end.
    const bool reversed = code == hitHandle2 || code == hitHandle3;
    const int dx = reversed ? c.x - x : x - c.x, dy = reversed ? c.y - y : y - c.y;
    if (light->kind == Directional) {
        if (code != hitHandle2)
            return false;
        // The single handle sits at the positive end of vector0 despite its code, so this passes
        // the plain offset instead of the reversed dx and dy.
        return Store(&light->vector0, DraggedVector(start0, x - c.x, y - c.y, shift, keepLength));
    }
    bool changed = false;
    if (code == hitHandle2 || code == hitHandle4) {
        changed |= Store(&light->vector0, DraggedVector(start0, dx, dy, shift, keepLength));
        // The second axis follows, perpendicular and never longer than the first.
        const ShortPoint v0 = light->vector0;
        const double first = Length(v0.x, v0.y);
        // The ratio uses the second axis's starting length, so shrinking the first axis and
        // dragging it back restores the second. With start1 of length 20 and vector0 now (0, 40),
        // g is 0.5 and vector1 becomes (-20, 0).
        double g = first == 0 ? 1.0 : Length(start1.x, start1.y) / first;
        if (g > 1.0)
            g = 1.0;
        changed |= Store(&light->vector1, ShortPoint{Clamp16(RoundHalfAway(-v0.y * g)), Clamp16(RoundHalfAway(v0.x * g))});
    } else {
        changed |= Store(&light->vector1, DraggedVector(start1, dx, dy, shift, keepLength));
        // A longer second axis lengthens the first.
        const ShortPoint v1 = light->vector1;
        const double second = Length(v1.x, v1.y);
        double g = second == 0 ? 1.0 : Length(start0.x, start0.y) / second;
        if (g < 1.0)
            g = 1.0;
        // Turns the opposite way from the other branch, so the pair keeps its orientation: vector1
        // (-20, 0) with a starting first length of 40 gives g = 2 and vector0 (0, 40).
        changed |= Store(&light->vector0, ShortPoint{Clamp16(RoundHalfAway(v1.y * g)), Clamp16(RoundHalfAway(-v1.x * g))});
    }
    return changed;
}

SliderGeometry MeasureSlider(int width, int height, int labelWidth)
{
    return SliderGeometry{labelWidth + 4, width - 5, height / 2 + 4};
}

int SliderThumbX(const SliderGeometry& g, int value, int minimum, int maximum)
{
    if (maximum == minimum)
        return g.trackLeft;
    // Dividing as double keeps the fraction that integer division would drop. The value isn't
    // clamped, so one outside the range lands off the track.
    return g.trackLeft + (int)((double)(value - minimum) / (maximum - minimum) * (g.trackRight - g.trackLeft));
}

// Inverts SliderThumbX, but both truncate, so a round trip can lose one: on a track from 54 to
// 195, value 50 of 0..100 sits at x = 124, which reads back as 49.
int SliderValueAt(const SliderGeometry& g, int x, int minimum, int maximum)
{
    const int track = g.trackRight - g.trackLeft;
    if (track <= 0)
        return minimum;
    if (x < g.trackLeft)
        x = g.trackLeft;
    if (x > g.trackRight)
        x = g.trackRight;
    return minimum + (int)((double)(x - g.trackLeft) / track * (maximum - minimum));
}

// Only the top is bounded vertically, so anything lower also counts as a press on the track.
bool SliderPressHits(const SliderGeometry& g, int x, int y)
{
    return x >= g.trackLeft && x <= g.trackRight && y >= g.trackY - 1;
}

int SliderNumber(int value, int maximum, bool percent)
{
    if (maximum == 0)
        return 0;
    // Percent runs from 0 to 100, the other form from -100 to 100 with zero at half of maximum:
    // 150 of 200 shows as 75 or as 50.
    return percent ? value * 100 / maximum : value * 200 / maximum - 100;
}

PreviewFit FitPreview(int targetWidth, int targetHeight, int previewAreaWidth, int previewAreaHeight,
                      int workAreaWidth, int workAreaHeight)
{
    const int W = targetWidth > 0 ? targetWidth : 1, H = targetHeight > 0 ? targetHeight : 1;
    const int pw = previewAreaWidth > 0 ? previewAreaWidth : 1, ph = previewAreaHeight > 0 ? previewAreaHeight : 1;
    // The floored ratios give a starting step that may still be too small; the loop below raises
    // it until both sides fit.
    int f = W / pw > H / ph ? W / pw : H / ph;
    if (f < 1)
        f = 1;
    // Rounds up so a partial last step still gets a pixel. A 1000 x 600 target in a 300 x 300 area
    // starts at step 3 with width 334, then fits at step 4 as 250 x 150.
    int w = (W + f - 1) / f, h = (H + f - 1) / f;
    // Each step shrinks the preview; at f = max(W, H) it is 1 x 1.
    while ((w > pw || h > ph) && f < (W > H ? W : H)) {
        ++f;
        w = (W + f - 1) / f;
        h = (H + f - 1) / f;
    }
    PreviewFit fit;
    fit.step = f;
    fit.width = w > 0 ? w : 1;
    fit.height = h > 0 ? h : 1;
    // Halving each term separately puts the preview's middle pixel on originX; left goes negative
    // when the preview is wider than the work area.
    fit.left = workAreaWidth / 2 - fit.width / 2;
    fit.top = workAreaHeight / 2 - fit.height / 2;
    fit.originX = workAreaWidth / 2;
    fit.originY = workAreaHeight / 2;
    return fit;
}
