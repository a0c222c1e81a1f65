/*
 * Turns an adjustment into pixel changes, derives the neighbouring adjustments offered around a
 * pick, and packs an adjustment into settings-file bytes. BuildChannelTable draws each channel's
 * curve with GammaPower, which searches the shared logarithm table that LogarithmTable fills on
 * first use. ApplyChannelTables maps pixels through those curves, and ApplySaturation then reworks
 * the mapped pixels in place from limits that BuildSaturationLimits must have filled.
 * BlendThroughSelection goes last, as it needs both the untouched input and the finished output.
 * The pixel loops work in integers throughout.
 */
#include "filters/alternatives/VariationsEngine.h"

#include <math.h>
#include <string.h>

namespace {

constexpr int32 kLogEntries = 4097;
constexpr int32 kScriptPointLimit = 1000;

uint16 gLogTable[kLogEntries];
bool gLogTableReady = false;

// Saturation steps per slider position, percent.
constexpr int16 kSaturationSteps[kPositionCount] = {105, 110, 120, 140, 180, 260, 320};

inline int32 Clamp(int32 v, int32 low, int32 high) { return v < low ? low : v > high ? high : v; }

// Truncating divisions by d (1..255) of numerators below 2^16, as a multiply:
// ceil(2^24 / d) leaves an error below d, which 2^16 numerators keep under 2^24.
struct ReciprocalTable {
    uint32 r[256];
    ReciprocalTable()
    {
        r[0] = 0;
        // Rounding up keeps exact quotients from falling one short: for 3 / 3, the rounded-up
        // 5592406 x 3 passes 2^24 and gives 1, where 5592405 x 3 would stop at 2^24 - 1 and give
        // 0.
        for (uint32 d = 1; d < 256; ++d)
            r[d] = (uint32)(((1ull << 24) + d - 1) / d);
    }
};
const ReciprocalTable gReciprocals;

// n must stay below 2^16 and d within 1..255. The product can reach 2^40, hence the 64-bit step.
// 20000 / 150 becomes 20000 x 111849 >> 24 = 133.
inline int32 DivideSmall(uint32 n, uint32 d) { return (int32)(((uint64_t)n * gReciprocals.r[d]) >> 24); }

// The shadows/highlights limits of one channel: the black point follows.
void LimitBlack(int16& black, int16 white)
{
    // Keeps the gap between the points within 5..505 by moving black alone: with white 255, a
    // black of 253 falls back to 250.
    if (white < black + 5)
        black = (int16)(white - 5);
    if (white - black > 505)
        black = (int16)(white - 505);
}

void LimitWhite(int16 black, int16& white)
{
    // The mirror of LimitBlack for when white is the point that moved: black stays and white gives
    // way.
    if (white < black + 5)
        white = (int16)(black + 5);
    if (white - black > 505)
        white = (int16)(black + 505);
}

// The sum is taken in 32 bits and held to the int16 range, so a point at the end of the range
// stays there instead of wrapping to the other sign.
inline int16 ShiftPoint(int16 v, int32 by) { return (int16)Clamp(v + by, -32768, 32767); }

inline float Scale(float gamma, long double by) { return (float)((long double)gamma * by); }

// "More" of channel c (sign +1) or of its opposite (sign -1).
void ShiftChannel(Adjustment& cell, int32 mode, int32 c, int32 sign, int32 amount, int32 half, long double factor)
{
    const long double root = sqrtl(factor);
    for (int32 k = 0; k < 3; ++k) {
        const bool own = k == c;
        if (mode == modeMidtones) {
            // The other two channels move the opposite way by the square root of the factor, so
            // the product of the three gamma changes is 1 for either sign: f x 1/root x 1/root.
            const long double by = own ? (sign > 0 ? factor : 1 / factor) : (sign > 0 ? 1 / root : root);
            cell.gamma[k] = Scale(cell.gamma[k], by);
        } else {
            // Lowering a black or white point brightens its channel, so "more" subtracts. With
            // amount 4, more red takes 4 off red's point and adds 2 to those of green and blue.
            // With amount 1, half is 0 and the others stay put.
            const int32 by = own ? -sign * amount : sign * half;
            int16& point = mode == modeShadows ? cell.black[k] : cell.white[k];
            point = ShiftPoint(point, by);
        }
    }
}

void ShiftAll(Adjustment& cell, int32 mode, int32 sign, int32 amount, long double factor)
{
    for (int32 k = 0; k < 3; ++k) {
        if (mode == modeMidtones) {
            cell.gamma[k] = Scale(cell.gamma[k], sign > 0 ? factor : 1 / factor);
        } else {
            int16& point = mode == modeShadows ? cell.black[k] : cell.white[k];
            point = ShiftPoint(point, -sign * amount);
        }
    }
}

void PutBig16(uint8* p, uint16 v)
{
    p[0] = (uint8)(v >> 8);
    p[1] = (uint8)v;
}

uint16 GetBig16(const uint8* p) { return (uint16)((p[0] << 8) | p[1]); }

void PutBigFloat(uint8* p, float f)
{
    // The bit pattern is copied out and written high byte first, so the file does not depend on
    // the machine's byte order: 1.0 is stored as 3F 80 00 00.
    uint32 bits;
    memcpy(&bits, &f, 4);
    PutBig16(p, (uint16)(bits >> 16));
    PutBig16(p + 2, (uint16)bits);
}

float GetBigFloat(const uint8* p)
{
    const uint32 bits = ((uint32)GetBig16(p) << 16) | GetBig16(p + 2);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

Adjustment ReferenceAdjustment()
{
    Adjustment a;
    for (int32 c = 0; c < 3; ++c) {
        a.gamma[c] = 1.0f;
        a.black[c] = 0;
        a.white[c] = 255;
    }
    a.saturation = 100;
    return a;
}

const uint16* LogarithmTable()
{
    if (!gLogTableReady) {
        // The logarithm has no finite value at 0. 65535 still fits 16 bits and lies above L[1] =
        // 60495, so the table falls strictly from end to end, as the search in GammaPower
        // requires.
        gLogTable[0] = 65535;
        for (int32 i = 1; i < kLogEntries; ++i)
            gLogTable[i] = (uint16)floor(65536.0 * log2(4096.0 / i) / 13.0 + 0.5);
        gLogTableReady = true;
    }
    return gLogTable;
}

int32 GammaPower(int32 t, int32 g)
{
    if (t <= 0)
        return 0;
    if (t > 4096)
        t = 4096;
    if (g < 1)
        g = 1;
    const uint16* L = LogarithmTable();
    // A power becomes a scaling of the logarithm, rounded to nearest. For t = 2048 and g = 200,
    // L[t] = 5041 gives v = 2521, which the search finds at 2896, about 4096 x sqrt(1/2). With g =
    // 100, v is L[t] itself and t comes back unchanged.
    const uint32 v = ((uint32)L[t] * 100 + (uint32)g / 2) / (uint32)g;
    if (v >= 65536)
        return 0;
    // 60495 is L[1], so from there up to the cutoff above the answer is entry 1.
    if (v >= 60495)
        return 1;
    // L[4095] is 2 and L[4096] is 0, so 0 and 1 go to the top entry here. This also leaves v
    // strictly between L[0] and L[4096], which the search starts from.
    if (v <= 1)
        return 4096;
    // Entries fall as the index rises, so a mid entry below v becomes the upper bound. L[lo] > v >
    // L[hi] holds on every pass.
    int32 lo = 0, hi = 4096;
    while (hi - lo > 1) {
        const int32 mid = (lo + hi) / 2;
        if (L[mid] < v)
            hi = mid;
        else if (L[mid] == v)
            return mid;
        else
            lo = mid;
    }
    const uint32 dLo = L[lo] - v, dHi = v - L[hi];   // L[lo] > v > L[hi]
    // The nearer neighbour wins, and a tie goes to the larger index.
    return dLo < dHi ? lo : hi;
}

void BuildChannelTable(int32 black, float gamma, int32 white, int32 clip, uint8* table)
{
    // Gamma in hundredths; out-of-design gammas (0 or below, NaN) act as 0.01.
    const double product = (double)gamma * 100.0;
    // The upper bound is tested before the cast, since converting a double too large for int32 is
    // undefined. NaN fails both comparisons and so ends at 1.
    int32 g = product > 32767.0 ? 32767 : product >= 1.0 ? (int32)product : 1;
    if (g < 1)
        g = 1;

    int32 W = white < 5 ? 5 : white;
    int32 K = black > 250 ? 250 : black;
    int32 high = 255, low = 0;
    // The part of a point beyond the byte range moves the output end instead: white 300 becomes
    // input 255 with high = 210, and black -40 becomes input 0 with low = 40.
    if (W > 255) {
        high = 510 - W;
        W = 255;
    }
    if (K < 0) {
        low = -K;
        K = 0;
    }
    // Scripted points reach +-1000: keep the output range within a byte.
    high = Clamp(high, 0, 255);
    low = Clamp(low, 0, 255);

    const uint8 shadowFill = (uint8)(clip == clipShadows ? 255 : low);
    const uint8 highlightFill = (uint8)(clip == clipHighlights ? 0 : high);
    // The order of the fills matters. When the points cross, the highlight fill overwrites the
    // shadow fill from W up, which makes the step. Otherwise the curve loop below rewrites K and W
    // themselves, so the clipping display marks just the levels outside the points.
    for (int32 i = 0; i <= K; ++i)
        table[i] = shadowFill;
    for (int32 i = W; i <= 255; ++i)
        table[i] = highlightFill;
    if (W <= K)
        return;   // a single level or none between the points: a step at W
    // The level's place in the range is rounded up (the white point at 4096)
    // so that the truncating scale to the output range gives every level
    // back: black 0, gamma 1.0, white 255 is the identity.
    const int32 span = W - K;
    for (int32 i = K; i <= W; ++i) {
        // For level 128 with span 255, rounding up gives t = 2057, and 255 x 2057 / 4096 truncates
        // to 128. Rounding down would give 2056 and come out as 127.
        const int32 t = ((i - K) * 4096 + span - 1) / span;
        table[i] = (uint8)(low + (high - low) * GammaPower(t, g) / 4096);
    }
}

void ApplyChannelTables(const uint8* in, int32 inPixelBytes, uint8* out, int32 outPixelBytes, int32 count,
                        const uint8* red, const uint8* green, const uint8* blue)
{
    if (outPixelBytes == 1) {
        for (int32 x = 0; x < count; ++x, in += inPixelBytes)
            out[x] = red[in[0]];
        return;
    }
    if (outPixelBytes == 3 && inPixelBytes == 3) {
        // Four pixels as three little-endian words: R G B R | G B R G | B R G B.
        int32 x = 0;
        // The twelve bytes are loaded before any is stored, so in and out may be the same buffer.
        // memcpy allows for rows that do not start on a word boundary.
        for (; x + 4 <= count; x += 4, in += 12, out += 12) {
            uint32 w0, w1, w2;
            memcpy(&w0, in, 4);
            memcpy(&w1, in + 4, 4);
            memcpy(&w2, in + 8, 4);
            const uint32 o0 = red[w0 & 0xFF] | (uint32)green[(w0 >> 8) & 0xFF] << 8 |
                              (uint32)blue[(w0 >> 16) & 0xFF] << 16 | (uint32)red[w0 >> 24] << 24;
            const uint32 o1 = green[w1 & 0xFF] | (uint32)blue[(w1 >> 8) & 0xFF] << 8 |
                              (uint32)red[(w1 >> 16) & 0xFF] << 16 | (uint32)green[w1 >> 24] << 24;
            const uint32 o2 = blue[w2 & 0xFF] | (uint32)red[(w2 >> 8) & 0xFF] << 8 |
                              (uint32)green[(w2 >> 16) & 0xFF] << 16 | (uint32)blue[w2 >> 24] << 24;
            memcpy(out, &o0, 4);
            memcpy(out + 4, &o1, 4);
            memcpy(out + 8, &o2, 4);
        }
        for (; x < count; ++x, in += 3, out += 3) {
            const uint8 r = red[in[0]], gr = green[in[1]], b = blue[in[2]];
            out[0] = r;
            out[1] = gr;
            out[2] = b;
        }
        return;
    }
    for (int32 x = 0; x < count; ++x, in += inPixelBytes, out += outPixelBytes) {
        out[0] = red[in[0]];
        out[1] = green[in[1]];
        out[2] = blue[in[2]];
        if (outPixelBytes == 4)
            out[3] = in[3];
    }
}

void BuildSaturationLimits(int32 saturation, SaturationLimits* limits)
{
    limits->saturation = saturation;
    for (int32 d = 0; d < 256; ++d) {
        // The cap is 256 rather than 255 so that the clipping test mx < a in ApplySaturation can
        // still hold for a pixel whose maximum is 255.
        const int32 a = saturation * d / 100;
        limits->A[d] = a > 256 ? 256 : a;
    }
}

void ApplySaturation(uint8* pixels, int32 pixelBytes, int32 count, const SaturationLimits& limits, bool clipDisplay)
{
    if (limits.saturation == 100 || pixelBytes < 3)
        return;
    const int32* A = limits.A;
    for (int32 x = 0; x < count; ++x, pixels += pixelBytes) {
        const int32 c0 = pixels[0], c1 = pixels[1], c2 = pixels[2];
        int32 mx = c0 > c1 ? c0 : c1, mn = c0 < c1 ? c0 : c1;
        if (c2 > mx)
            mx = c2;
        if (c2 < mn)
            mn = c2;
        // Greys have no spread to scale, and skipping them keeps d at 1 or more for the divisions
        // below.
        if (mx == mn)
            continue;
        const int32 d = mx - mn, a = A[d];
        // The maximum channel stays and the spread d becomes m, held to mx so that the minimum
        // cannot pass below 0. For 200, 100, 50 at saturation 50, d = 150 and m = 75 give 200,
        // 150, 125. At 200, a = 256 and m = 200 give 200, 67, 0.
        const int32 m = mx < a ? mx : a;
        int32 v0, v1, v2;
        if (m >= 0) {   // (mx - c) x m stays below 2^16
            v0 = mx - DivideSmall((uint32)((mx - c0) * m), (uint32)d);
            v1 = mx - DivideSmall((uint32)((mx - c1) * m), (uint32)d);
            v2 = mx - DivideSmall((uint32)((mx - c2) * m), (uint32)d);
        } else {        // negative saturation (scripting only) pushes beyond mx
            v0 = Clamp(mx + (c0 - mx) * m / d, 0, 255);
            v1 = Clamp(mx + (c1 - mx) * m / d, 0, 255);
            v2 = Clamp(mx + (c2 - mx) * m / d, 0, 255);
        }
        // mx < a means the wanted spread would push the minimum below 0, so the pixel is shown
        // inverted.
        if (clipDisplay && mx < a) {
            v0 = 255 - v0;
            v1 = 255 - v1;
            v2 = 255 - v2;
        }
        pixels[0] = (uint8)v0;
        pixels[1] = (uint8)v1;
        pixels[2] = (uint8)v2;
    }
}

void BlendThroughSelection(const uint8* in, int32 inPixelBytes, uint8* out, int32 outPixelBytes,
                           const uint8* mask, int32 count)
{
    // out must already hold the adjusted pixels. Mask 0 restores in, and mask 128 goes half way:
    // in 100 and out 200 give 150. The fourth byte is blended too when there is one.
    for (int32 x = 0; x < count; ++x, in += inPixelBytes, out += outPixelBytes) {
        const int32 m = mask[x];
        for (int32 p = 0; p < outPixelBytes; ++p)
            out[p] = (uint8)(in[p] + (((out[p] - in[p]) * m) >> 8));
    }
}

int32 PositionAmount(int32 position) { return 1 << Clamp(position, 0, kPositionCount - 1); }

// BuildVariations works out the same factor itself in long double, so a change to one formula must
// be made in both.
double PositionGammaFactor(int32 position) { return 1.0 + PositionAmount(position) / 32.0; }

int32 PositionSaturationStep(int32 position) { return kSaturationSteps[Clamp(position, 0, kPositionCount - 1)]; }

void BuildVariations(const Adjustment& pick, int32 mode, int32 position, bool onePlane, Adjustment* cells)
{
    const int32 a = PositionAmount(position), half = a / 2;
    const long double f = 1.0L + (long double)a / 32.0L;
    const int32 s = PositionSaturationStep(position);
    // Starting at 1 leaves the reference cell as the caller set it. pick may be the cell at
    // kCellPick, as nothing below alters that one.
    for (int32 k = 1; k < kCellCount; ++k)
        cells[k] = pick;

    if (onePlane) {
        Adjustment* grid = cells + cellGreyFirst;
        grid[0].black[0] = ShiftPoint(pick.black[0], -a);
        grid[2].black[0] = ShiftPoint(pick.black[0], a);
        grid[3].gamma[0] = Scale(pick.gamma[0], f);
        grid[5].gamma[0] = Scale(pick.gamma[0], 1 / f);
        grid[6].white[0] = ShiftPoint(pick.white[0], -a);
        grid[8].white[0] = ShiftPoint(pick.white[0], a);
        for (int32 k = 0; k < 9; ++k) {
            Adjustment& cell = grid[k];
            // Black yields first and is capped at 250, then white is fitted to the result. All
            // nine cells pass through this, the unshifted pick cells included, and channel 0 is
            // then copied to the others.
            LimitBlack(cell.black[0], cell.white[0]);
            if (cell.black[0] > 250)
                cell.black[0] = 250;
            LimitWhite(cell.black[0], cell.white[0]);
            if (cell.white[0] < 5)
                cell.white[0] = 5;
            for (int32 c = 1; c < 3; ++c) {
                cell.gamma[c] = cell.gamma[0];
                cell.black[c] = cell.black[0];
                cell.white[c] = cell.white[0];
            }
        }
        return;
    }

    if (mode == modeSaturation) {
        int32 less = pick.saturation * 100 / s;
        int32 more = pick.saturation * s / 100;
        // Scaling a negative saturation takes it further down, so "more" is first held at the
        // pick. The floor of 20 then gives a way out of 0, which no multiplication would leave.
        if (more < pick.saturation)
            more = pick.saturation;
        if (more < 20)
            more = 20;
        cells[cellLessSaturation].saturation = (int16)Clamp(less, -kSaturationLimit, kSaturationLimit);
        cells[cellMoreSaturation].saturation = (int16)Clamp(more, -kSaturationLimit, kSaturationLimit);
        return;
    }

    ShiftChannel(cells[cellMoreRed], mode, 0, +1, a, half, f);
    ShiftChannel(cells[cellMoreCyan], mode, 0, -1, a, half, f);
    ShiftChannel(cells[cellMoreGreen], mode, 1, +1, a, half, f);
    ShiftChannel(cells[cellMoreMagenta], mode, 1, -1, a, half, f);
    ShiftChannel(cells[cellMoreBlue], mode, 2, +1, a, half, f);
    ShiftChannel(cells[cellMoreYellow], mode, 2, -1, a, half, f);
    ShiftAll(cells[cellLighter], mode, +1, a, f);
    ShiftAll(cells[cellDarker], mode, -1, a, f);

    // Midtones changes touch gamma alone, so the gaps between the points need no fitting. Gamma
    // has no limit here; BuildChannelTable bounds it when the curve is made.
    if (mode == modeMidtones)
        return;
    static const int32 kChanged[] = {cellMoreGreen, cellMoreYellow, cellMoreCyan, cellMoreRed,
                                     cellMoreBlue, cellMoreMagenta, cellLighter, cellDarker};
    for (int32 k : kChanged)
        for (int32 c = 0; c < 3; ++c) {
            // The point that the mode moved is the one that gives way, so the shadows cells keep
            // the pick's white points and the highlights cells its black points.
            if (mode == modeShadows)
                LimitBlack(cells[k].black[c], cells[k].white[c]);
            else
                LimitWhite(cells[k].black[c], cells[k].white[c]);
        }
}

void EncodeSettingsFile(const Adjustment& adjustment, uint8* bytes)
{
    // The fields end at byte 28, and the rest of the fixed size is written as zeros.
    memset(bytes, 0, kSettingsFileSize);
    PutBig16(bytes, kSettingsFileVersion);
    for (int32 c = 0; c < 3; ++c) {
        PutBigFloat(bytes + 2 + 4 * c, adjustment.gamma[c]);
        PutBig16(bytes + 14 + 2 * c, (uint16)adjustment.black[c]);
        PutBig16(bytes + 20 + 2 * c, (uint16)adjustment.white[c]);
    }
    PutBig16(bytes + 26, (uint16)adjustment.saturation);
}

SettingsFileStatus DecodeSettingsFile(const uint8* bytes, int32 size, Adjustment* adjustment)
{
    if (size < 2)
        return settingsShort;
    // The version is judged before the full length, so a truncated file of another version reports
    // settingsBadVersion rather than settingsShort.
    if (GetBig16(bytes) != kSettingsFileVersion)
        return settingsBadVersion;
    if (size < kSettingsFileSize)
        return settingsShort;
    Adjustment a;
    // Points and saturation are held to the range scripting allows, so that
    // the shifts of later picks stay within 16 bits.
    for (int32 c = 0; c < 3; ++c) {
        // Gamma is taken as stored, NaN included, and is left for BuildChannelTable to bound.
        a.gamma[c] = GetBigFloat(bytes + 2 + 4 * c);
        // The inner cast restores the sign before the clamp: FF D8 reads as 65496 and becomes -40.
        a.black[c] = (int16)Clamp((int16)GetBig16(bytes + 14 + 2 * c), -kScriptPointLimit, kScriptPointLimit);
        a.white[c] = (int16)Clamp((int16)GetBig16(bytes + 20 + 2 * c), -kScriptPointLimit, kScriptPointLimit);
    }
    a.saturation = (int16)Clamp((int16)GetBig16(bytes + 26), -kSaturationLimit, kSaturationLimit);
    *adjustment = a;
    return settingsOk;
}
