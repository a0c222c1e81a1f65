// The popup slider's arithmetic: thumb position and the value under the
// pointer. The slider is 116 by 19; the track runs over x 8..107, one pixel
// per unit of the field's 100 steps. No Win32.
#pragma once

#include <stdint.h>

enum SliderField : int32_t { kSliderFov = 0, kSliderDolly = 1 };

constexpr int32_t kSliderWidth = 116, kSliderHeight = 19;
constexpr int32_t kTrackLeft = 8, kTrackRight = 107;
constexpr int32_t kTrackBandTop = 8, kTrackBandHeight = 11;
constexpr int32_t kTrackingMargin = 2048;

// The thumb's left x: 3 + trunc(99 f), f the shown value's fraction of its
// range (degrees 1..130, dolly 0..99).
int32_t SliderThumbX(int32_t field, double shown);

struct SliderTrack {
    int32_t field = kSliderFov;
    double shown = 0;        // degrees or dolly units
    int32_t lastTrack = 0;   // the pointer's x - 8 at the last setting

    // A move of one pixel from the last setting steps the shown value by
    // one; any other position gives the proportional value. Answers the new
    // shown value (the camera clamps it).
    double SetFromX(int32_t x);
};

bool InTrackBand(int32_t x, int32_t y);
// The tracking rectangle: the slider grown by 2048 each side, or the slider
// itself while Alt is held.
bool InTrackingRect(int32_t x, int32_t y, bool alt);
