// The image size wizard's arithmetic: sizes between units through a
// resolution, rounding to whole numbers, and file sizes in kilobytes.
// No Win32: built natively for the sanitizer tests too.
#pragma once

#include <stdint.h>

// Unit indexes of the width and height being edited. The first five are
// the entries of the unit lists (menu 800); pixels, the unit of the screen
// page and of the document's own size, has an index of its own.
enum ScaleUnit : int32_t {
    scaleInches = 0,
    scaleCentimetres = 1,
    scalePoints = 2,      // 1/72 inch
    scalePicas = 3,       // 12 points
    scaleColumns = 4,     // 180 points
    scalePixels = 5,
};

// v in unit at resolution r (pixels per inch) as pixels, and back; 0 for an
// unknown unit and, for the inch-based units, at a resolution of 0.
double ToPixels(double v, int32_t unit, double r);
double FromPixels(double v, int32_t unit, double r);

// Half away from zero; beyond the 32-bit range 2147483647 or -2147483648.
int32_t RoundToInt(double x);

// Channels of a document mode (a four-character code).
int32_t ChannelsOfMode(uint32_t mode);

// Kilobytes of a size, rounded up; tooLarge when the byte count passes
// 2147483647 (the kilobytes are then not meaningful).
struct SizeInKilobytes {
    int32_t kilobytes = 0;
    bool tooLarge = false;
};
// The document as it is: whole bytes a row (depth bits a sample) by height
// rows by channels; a count beyond 2147483647 counts as -1 byte.
SizeInKilobytes StartingSize(int32_t width, int32_t height, int32_t depth, int32_t channels);
// The resized copy: width and height in inches at resolution, 8 bits a sample.
SizeInKilobytes NewSize(double widthInches, double heightInches, double resolution, int32_t channels);
