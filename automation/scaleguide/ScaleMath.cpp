/*
 * Holds the arithmetic behind the size fields and the file size estimates, as functions that work
 * on their arguments alone and share no state. Lengths go through pixels: one unit becomes another
 * by ToPixels and then FromPixels at the same resolution. The two size functions count bytes in
 * different ways and hand the count to OfBytes, which rounds it up to kilobytes or marks it too
 * large.
 */
#include "ScaleMath.h"

#include <math.h>

namespace {

constexpr uint32_t Code(const char (&c)[5])
{
    return (uint32_t)(uint8_t)c[0] << 24 | (uint32_t)(uint8_t)c[1] << 16 | (uint32_t)(uint8_t)c[2] << 8 |
           (uint32_t)(uint8_t)c[3];
}

constexpr double kPointsPerInch = 72;
constexpr int64_t kLargestCount = 2147483647;

// 1024 bytes give 1 kilobyte and 1025 give 2. A count of -1 gives 0, since (-1 + 1023) >> 10 is 0.
SizeInKilobytes OfBytes(int64_t bytes)
{
    SizeInKilobytes size;
    size.tooLarge = bytes > kLargestCount;
    size.kilobytes = size.tooLarge ? 0 : (int32_t)((bytes + 1023) >> 10);
    return size;
}

}  // namespace

// Points, picas and columns are lengths: through the resolution, as inches are.
double ToPixels(double v, int32_t unit, double r)
{
    switch (unit) {
    case scaleInches: return v * r;
    case scaleCentimetres: return r * v / 2.54;
    case scalePoints: return v * r / kPointsPerInch;
    case scalePicas: return v * 12 * r / kPointsPerInch;
    case scaleColumns: return v * 180 * r / kPointsPerInch;
    case scalePixels: return v;
    default: return 0;
    }
}

double FromPixels(double v, int32_t unit, double r)
{
    if (unit == scalePixels)
        return v;
    if (r == 0 || unit < scaleInches || unit > scaleColumns)
        return 0;
    switch (unit) {
    case scaleInches: return v / r;
    case scaleCentimetres: return v * 2.54 / r;
    case scalePoints: return v * kPointsPerInch / r;
    case scalePicas: return v * kPointsPerInch / (12 * r);
    default: return v * kPointsPerInch / (180 * r);
    }
}

int32_t RoundToInt(double x)
{
    const double rounded = x >= 0 ? floor(x + 0.5) : -floor(0.5 - x);
    if (!(rounded < 2147483647.0))
        return rounded < 0 ? INT32_MIN : INT32_MAX;   // NaN saturates high, as a too-large size
    if (!(rounded > -2147483648.0))
        return INT32_MIN;
    return (int32_t)rounded;
}

int32_t ChannelsOfMode(uint32_t mode)
{
    if (mode == Code("Btmp") || mode == Code("Dtn ") || mode == Code("GryX") || mode == Code("Gryc") ||
        mode == Code("Grys") || mode == Code("Indl"))
        return 1;
    if (mode == Code("CMSF") || mode == Code("ECMY"))
        return 4;
    return 3;
}

SizeInKilobytes StartingSize(int32_t width, int32_t height, int32_t depth, int32_t channels)
{
    // A row of 10 samples at 1 bit takes 2 bytes.
    const int64_t rowBytes = ((int64_t)width * depth + 7) >> 3;
    int64_t bytes = rowBytes * height * channels;
    // A count past the limit ends as 0 kilobytes with tooLarge unset, unlike in NewSize.
    if (bytes > kLargestCount || bytes < 0)
        bytes = -1;
    return OfBytes(bytes);
}

SizeInKilobytes NewSize(double widthInches, double heightInches, double resolution, int32_t channels)
{
    const double bytes = resolution * widthInches * heightInches * resolution * channels;
    // Checked before the cast, which is undefined beyond 64 bits; the negated test sends NaN the
    // same way.
    if (!(bytes < 9.2e18))
        return OfBytes(kLargestCount + 1);
    const double rounded = bytes >= 0 ? floor(bytes + 0.5) : -floor(0.5 - bytes);
    return OfBytes((int64_t)rounded);
}
