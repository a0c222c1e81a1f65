// Gradient stops and the colour ramps computed for them: per pair of
// adjacent stops, each channel as one value or as hexadecimal samples along
// the midpoint's curve, then the channel-set code.
#include <math.h>
#include <stdio.h>

#include "pagereader/eps/VRSDLRamps.h"
#include "pagereader/eps/VRSDLText.h"

namespace vrsdl {

namespace {

double Unit(double value) { return value < 0 ? 0 : value > 1 ? 1 : value; }

}  // namespace

// The kind follows from how many numbers the line holds, so names and words that are not numbers
// are passed over uncounted. "0 1 0 0 0.5 (Spot one) 0 50 0" gives eight: four inks, tint 0.5, one
// number that is not used, midpoint 50 and ramp point 0.
void ParseStop(const char* line, Stop* stop)
{
    *stop = Stop();
    double numbers[8];
    int count = 0;
    char word[vrsDLLineBytes];
    const char* at = line;
    while (count < 8 && (at = NextWord(at, word, sizeof word))) {
        if (word[0] == '%') break;
        if (word[0] == '(') {
            // A name: skipped up to the word that closes it.
            while (!strchr(word, ')') && (at = NextWord(at, word, sizeof word))) {}
            // A name that never closes uses up the line; the numbers before it still decide the
            // kind.
            if (!at) break;
            continue;
        }
        double value;
        const char* after = ParseNumber(word, &value);
        // The whole word has to be a number, so 1x0 is dropped rather than read as 1.
        if (after && !*after) numbers[count++] = value;
    }
    // Colours are fractions; midpoints percentages held inside the curve's domain.
    auto percent = [](double value) { return static_cast<int32>(value < 1 ? 1 : value > 99 ? 99 : value); };
    switch (count) {
    case 4:
        stop->kind = stopGray;
        stop->gray = Unit(numbers[0]);
        stop->midpoint = percent(numbers[2]);
        // Held in range before the cast, because converting a double that int32 cannot hold is
        // undefined.
        stop->rampPoint = static_cast<int32>(numbers[3] < -1e6 ? -1e6 : numbers[3] > 1e6 ? 1e6 : numbers[3]);
        break;
    case 7:
    case 8: {
        const bool custom = count == 8;
        stop->kind = custom ? stopCustom : stopProcess;
        for (int i = 0; i < 4; ++i) stop->cmyk[i] = Unit(numbers[i]);
        if (custom) stop->tint = Unit(numbers[4]);
        stop->midpoint = percent(numbers[count - 2]);
        const double ramp = numbers[count - 1];
        stop->rampPoint = static_cast<int32>(ramp < -1e6 ? -1e6 : ramp > 1e6 ? 1e6 : ramp);
        break;
    }
    default: break;
    }
}

namespace {

void Put(VRSStream* out, const char* text, uint32 length)
{
    uint32 count = length;
    VRSResult result = VRSStreamSlots(out)->Write(out, text, &count);
    // The count alone decides failure; a short write that reports vrsOK is raised as
    // vrsShortWrite.
    if (count != length) VRSRaise(result != vrsOK ? result : vrsShortWrite);
}
void Put(VRSStream* out, const char* text) { Put(out, text, static_cast<uint32>(strlen(text))); }

// Exact comparison works because Unit holds parsed values at exactly 0 and 1. A custom colour does
// not count as white, even at tint 1.
bool White(const Stop& stop)
{
    if (stop.kind == stopGray) return stop.gray == 1;
    if (stop.kind == stopProcess) return stop.cmyk[0] == 0 && stop.cmyk[1] == 0 && stop.cmyk[2] == 0 && stop.cmyk[3] == 0;
    return false;
}

void AsCMYK(const Stop& stop, double cmyk[4])
{
    for (int i = 0; i < 4; ++i) cmyk[i] = 0;
    switch (stop.kind) {
    case stopGray: cmyk[3] = 1 - stop.gray; break;
    case stopProcess: for (int i = 0; i < 4; ++i) cmyk[i] = stop.cmyk[i]; break;
    // Tint 0 is the full colour and 1 is none of it: magenta 1 at tint 0.5 becomes 0.5.
    case stopCustom: for (int i = 0; i < 4; ++i) cmyk[i] = stop.cmyk[i] * (1 - stop.tint); break;
    default: break;
    }
}

struct Curve {
    double m;        // the midpoint as a fraction
    double g;        // the exponent; 1 on a straight ramp
    uint32 samples;  // N
};

// One channel from start by change: a value, or N samples along the curve.
void WriteChannel(VRSStream* out, double start, double change, const Curve& curve, char* scratch)
{
    if (change == 0) {
        snprintf(scratch, vrsDLLineBytes, "%f\n", start);
        Put(out, scratch);
        return;
    }
    Put(out, "<\n");
    constexpr uint32 kPerLine = 40;
    uint8 line[kPerLine];
    uint32 filled = 0;
    for (uint32 i = 0; i < curve.samples; ++i) {
        double t = curve.samples > 1 ? static_cast<double>(i) / (curve.samples - 1) : 0;
        // Both forms pass through one half at t = m. For m = 0.25 the exponent is about 2.41, and
        // 1 - 0.75^2.41 is 0.5; m = 0.75 uses the mirrored form with the same exponent.
        if (curve.g != 1) t = curve.m > 0.5 ? pow(t, curve.g) : 1 - pow(1 - t, curve.g);
        const Fixed value = FixedMultiply(FixedFromDouble(start + t * change), 255 << 16);
        // Adds 1/16 before cutting off the fraction, to make up for bits lost in fixed point.
        // 1/255 becomes 257, times 255 is 65535, just under 1.0; with the addition it gives byte 1
        // instead of 0. A true half still goes down: 127.5 gives 127.
        int64_t byte = (static_cast<int64_t>(value) + 0x1000) >> 16;
        line[filled++] = static_cast<uint8>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
        if (filled == kPerLine || i + 1 == curve.samples) {
            Hex(line, filled, scratch);
            // Hex writes no terminating zero, so the line goes out by length.
            scratch[2 * filled] = '\n';
            Put(out, scratch, 2 * filled + 1);
            filled = 0;
        }
    }
    Put(out, ">\n");
}

void WritePair(VRSStream* out, const Stop& s, const Stop& e, char* scratch)
{
    Curve curve;
    curve.m = s.midpoint / 100.0;
    // The midpoint has to lie within 1..99: at 0 or 100 the logarithm in the divisor would be 0.
    curve.g = s.midpoint == 50 ? 1 : log(0.5) / log(curve.m > 0.5 ? curve.m : 1 - curve.m);
    const double c = pow(254.0 / 255.0, 1 / curve.g);
    // The sample count at which the steepest step of a full-range curve changes by 1/255. A
    // straight ramp gives 256; midpoint 25 gives 615, which is then cut to 600.
    double limit = floor((c - 2) / (c - 1) + 0.5);
    if (!(limit >= 256)) limit = 256;
    if (limit > 600) limit = 600;

    const bool gray = s.kind == stopGray && e.kind == stopGray;
    double from[4], to[4];
    AsCMYK(s, from);
    AsCMYK(e, to);

    // Tint channels for custom colours, as start and end.
    double tints[2][2];
    int tintCount = 0;
    const bool sCustom = s.kind == stopCustom, eCustom = e.kind == stopCustom;
    if (sCustom && eCustom) {
        tints[0][0] = s.tint, tints[0][1] = 1;
        tints[1][0] = 1, tints[1][1] = e.tint;
        tintCount = 2;
    } else if ((sCustom && White(e)) || (eCustom && White(s))) {
        tints[0][0] = White(s) ? 1 : s.tint;
        tints[0][1] = White(e) ? 1 : e.tint;
        tintCount = 1;
    } else if (s.kind == stopGray && !White(s) && eCustom) {
        tints[0][0] = 1 - s.gray, tints[0][1] = 0;
        tints[1][0] = 1, tints[1][1] = e.tint;
        tintCount = 2;
    } else if (sCustom && e.kind == stopGray && !White(e)) {
        tints[0][0] = s.tint, tints[0][1] = 1;
        tints[1][0] = 0, tints[1][1] = 1 - e.gray;
        tintCount = 2;
    }

    double largest = 0;
    // With tint channels their changes alone set the count. The CMYK changes cannot be larger,
    // since each ink is a fraction of 1 - tint or of 1 - gray.
    if (tintCount) {
        for (int i = 0; i < tintCount; ++i) largest = fmax(largest, fabs(tints[i][1] - tints[i][0]));
    } else if (gray) {
        largest = fabs(e.gray - s.gray);
    } else {
        for (int i = 0; i < 4; ++i) largest = fmax(largest, fabs(to[i] - from[i]));
    }
    if (largest > 1) largest = 1;
    // The 1/16 keeps a product just below a whole number from losing a sample. A change of 0.25 on
    // a straight ramp gives 64 samples.
    const double samples = floor(limit * largest + 1.0 / 16);
    curve.samples = samples < 1 ? 1 : static_cast<uint32>(samples);

    if (gray) {
        WriteChannel(out, s.gray, e.gray - s.gray, curve, scratch);
    } else {
        for (int i = 0; i < 4; ++i) WriteChannel(out, from[i], to[i] - from[i], curve, scratch);
    }
    for (int i = 0; i < tintCount; ++i) WriteChannel(out, tints[i][0], tints[i][1] - tints[i][0], curve, scratch);
    // Gray alone is 0, CMYK alone 1, CMYK with one tint channel 2 and with two 3.
    const int code = gray ? 0 : 1 + tintCount;
    snprintf(scratch, vrsDLLineBytes, "%d %%_Br\n", code);
    Put(out, scratch);
}

}  // namespace

void WriteRamps(VRSStream* out, const Stop* stops, int32 count, int32 type, char* scratch)
{
    if (count < 2) return;
    if (type == 0) {
        // Only the order of the pairs is reversed; within a pair the samples still run from
        // stops[k] to stops[k + 1], along the midpoint of stops[k].
        for (int32 k = count - 2; k >= 0; --k) WritePair(out, stops[k], stops[k + 1], scratch);
    } else {
        for (int32 k = 0; k + 1 < count; ++k) WritePair(out, stops[k], stops[k + 1], scratch);
    }
}

}  // namespace vrsdl
