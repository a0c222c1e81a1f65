// The pixels of Drawer 34: a module's KDMPixelImage through a 16.16 matrix
// (x' = a x + c y + tx, y' = b x + d y + ty) into 32-bit rows of blue,
// green, red and an unused byte. Each drawn pixel takes the image pixel its
// centre maps back to (nearest); grey, palette indexes (1, 2, 4 or 8 bits),
// RGB and CMYK (each of red, green, blue = 1 - min(1, c + k) and so on).
#pragma once

#include <string>

#include "hostapi/KdmSuites.h"

// The image's layout is sound: bounds, rows and palette within what it
// says. why tells the fault otherwise.
bool PixelImageIsSound(const KDMPixelImage* image, std::string& why);

// The first count pixels of the image's first row (fewer when narrower) as
// "r g b, r g b, ...": how the image reads, for the drawer's log. The image
// is sound.
std::string PixelImageFirstPixels(const KDMPixelImage& image, int32 count);

// The box (left, top, right, bottom) of drawing pixels the image covers
// through matrix; false for a singular matrix.
bool PixelImageBox(const KDMPixelImage& image, const Fixed* matrix, int32* box);

// Paints the image into bgrx, rows of (box right - left) pixels covering
// box (any part of the covered box); pixels the image does not reach keep
// what they held.
void PaintPixelImage(const KDMPixelImage& image, const Fixed* matrix, const int32* box, uint8* bgrx);
