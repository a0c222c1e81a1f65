/*
 * Converts between the popup slider's pixels and shown values, and tests the areas that start or
 * keep a drag.
 */
#include "shapewrap/editor/SliderTrack.h"

// 1 degree gives x 3, 130 degrees x 102.
int32_t SliderThumbX(int32_t field, double shown) {
    double f = field == kSliderDolly ? shown / 99 : (shown - 1) / 129;
    return 3 + int32_t(99 * f);
}

double SliderTrack::SetFromX(int32_t x) {
    if (x < kTrackLeft) x = kTrackLeft;
    if (x > kTrackRight) x = kTrackRight;
    int32_t track = x - kTrackLeft;
    // 129 degrees over 99 pixels is about 1.3 a pixel; stepping by one lets slow moves reach the
    // values between.
    if (track == lastTrack + 1)
        shown += 1;
    else if (track == lastTrack - 1)
        shown -= 1;
    else
        shown = field == kSliderDolly ? 99.0 * track / 99 : 1 + 129.0 * track / 99;
    lastTrack = track;
    return shown;
}

bool InTrackBand(int32_t x, int32_t y) {
    return x >= 0 && x < kSliderWidth && y >= kTrackBandTop && y < kTrackBandTop + kTrackBandHeight;
}

bool InTrackingRect(int32_t x, int32_t y, bool alt) {
    int32_t margin = alt ? 0 : kTrackingMargin;
    return x >= -margin && x < kSliderWidth + margin && y >= -margin && y < kSliderHeight + margin;
}
