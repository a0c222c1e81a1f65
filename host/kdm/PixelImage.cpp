/*
 * Checks a module's pixel image, finds the drawing pixels it covers through a matrix, and
 * resamples it into a 32-bit buffer. PixelImageIsSound has to pass first, because the code that
 * reads pixels does not check rows or palette again. PixelImageBox then gives the covered box, and
 * PaintPixelImage fills a buffer for that box or part of it. The painter and the log text both
 * read through ReadPixel, so they agree on colours.
 */
#include "host/kdm/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// One pixel of the image as red, green and blue; the image is sound.
inline void ReadPixel(const KDMPixelImage& image, int32 x, int32 y, uint8* rgb)
{
    // Here x and y count from the first stored pixel, not from the image's left and top.
    const uint8* row = (const uint8*)image.pixels + (size_t)y * (size_t)image.rowBytes;
    if (image.colourKind == kdmImageOneComponent) {
        const int32 bits = image.bitsPerComponent;
        int32 value;
        if (bits == 8) {
            value = row[x];
        } else {
            const int32 perByte = 8 / bits;
            // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the byte is
            // row[1] and the shift is 8 - 2 * 2 = 4.
            const int32 shift = 8 - bits * (x % perByte + 1);
            value = (row[x / perByte] >> shift) & ((1 << bits) - 1);
        }
        if (image.paletteCount > 0) {
            // An index past the palette takes its first entry.
            const uint8* entry = (const uint8*)image.palette + 4 * (value < image.paletteCount ? value : 0);
            rgb[0] = entry[0], rgb[1] = entry[1], rgb[2] = entry[2];
        } else {
            // Stretches the value to the full range: at 2 bits, 2 becomes 2 * 255 / 3 = 170.
            rgb[0] = rgb[1] = rgb[2] = (uint8)(value * 255 / ((1 << bits) - 1));
        }
    } else if (image.colourKind == kdmImageThreeComponents) {
        rgb[0] = row[3 * x], rgb[1] = row[3 * x + 1], rgb[2] = row[3 * x + 2];
    } else {
        const uint8* p = row + 4 * x;
        for (int c = 0; c < 3; ++c) {
            // The sum is capped before the subtraction: 200 + 100 would otherwise give -45, which
            // wraps to 211 instead of black.
            const int32 sum = p[c] + p[3];
            rgb[c] = (uint8)(255 - (sum > 255 ? 255 : sum));
        }
    }
}

struct Affine {
    double a, b, c, d, tx, ty;
};

Affine FromFixed(const Fixed* m)
{
    return Affine{m[0] / 65536.0, m[1] / 65536.0, m[2] / 65536.0, m[3] / 65536.0, m[4] / 65536.0, m[5] / 65536.0};
}

}  // namespace

std::string PixelImageFirstPixels(const KDMPixelImage& image, int32 count)
{
    const int32 width = image.right - image.left;
    std::string text;
    for (int32 x = 0; x < width && x < count; ++x) {
        uint8 rgb[3];
        ReadPixel(image, x, 0, rgb);
        text += (x ? ", " : "") + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2]);
    }
    return text;
}

bool PixelImageIsSound(const KDMPixelImage* image, std::string& why)
{
    if (!image || !image->pixels) {
        why = "no pixels";
        return false;
    }
    const int32 width = image->right - image->left, height = image->bottom - image->top;
    if (width <= 0 || height <= 0) {
        why = "empty bounds";
        return false;
    }
    int32 bitsPerPixel;
    switch (image->colourKind) {
    case kdmImageOneComponent:
        if (image->bitsPerComponent != 1 && image->bitsPerComponent != 2 && image->bitsPerComponent != 4 &&
            image->bitsPerComponent != 8) {
            why = "bits per component " + std::to_string(image->bitsPerComponent);
            return false;
        }
        bitsPerPixel = image->bitsPerComponent;
        break;
    case kdmImageThreeComponents:
    case kdmImageFourComponents:
        if (image->bitsPerComponent != 8) {
            why = "bits per component " + std::to_string(image->bitsPerComponent);
            return false;
        }
        bitsPerPixel = image->colourKind == kdmImageThreeComponents ? 24 : 32;
        break;
    default:
        why = "colour kind " + std::to_string(image->colourKind);
        return false;
    }
    // Compared in bits, so a partly used last byte counts: 10 pixels of 1 bit need 2 bytes. The
    // 64-bit products cannot overflow, and a negative rowBytes fails here too.
    if ((int64_t)image->rowBytes * 8 < (int64_t)width * bitsPerPixel) {
        why = "rows shorter than the width";
        return false;
    }
    if (image->paletteCount < 0 || image->paletteCount > 256 || (image->paletteCount > 0 && !image->palette) ||
        (image->paletteCount > 0 && image->colourKind != kdmImageOneComponent)) {
        why = "palette of " + std::to_string(image->paletteCount);
        return false;
    }
    return true;
}

bool PixelImageBox(const KDMPixelImage& image, const Fixed* matrix, int32* box)
{
    const Affine m = FromFixed(matrix);
    // The same limit as in PaintPixelImage, so a matrix that gets a box here is also painted
    // there.
    if (std::fabs(m.a * m.d - m.b * m.c) < 1e-12)
        return false;
    const double width = image.right - image.left, height = image.bottom - image.top;
    // All four corners are needed, since a turn or flip can make any of them the extreme. A
    // quarter turn (a 0, b 1, c -1, d 0) of a 4 by 2 image gives the box -2, 0, 0, 4.
    const double xs[4] = {m.tx, m.a * width + m.tx, m.c * height + m.tx, m.a * width + m.c * height + m.tx};
    const double ys[4] = {m.ty, m.b * width + m.ty, m.d * height + m.ty, m.b * width + m.d * height + m.ty};
    // Bounded to what 32-bit pixel coordinates hold.
    auto clamp = [](double v) { return (int32)std::max(-1e9, std::min(1e9, v)); };
    box[0] = clamp(std::floor(*std::min_element(xs, xs + 4)));
    box[1] = clamp(std::floor(*std::min_element(ys, ys + 4)));
    box[2] = clamp(std::ceil(*std::max_element(xs, xs + 4)));
    box[3] = clamp(std::ceil(*std::max_element(ys, ys + 4)));
    return true;
}

void PaintPixelImage(const KDMPixelImage& image, const Fixed* matrix, const int32* box, uint8* bgrx)
{
    const Affine m = FromFixed(matrix);
    const double det = m.a * m.d - m.b * m.c;
    if (std::fabs(det) < 1e-12)
        return;
    // Inverse of the matrix without its translation, which is taken off px and py before use.
    const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
    const int32 width = image.right - image.left, height = image.bottom - image.top;
    const int32 boxWidth = box[2] - box[0], boxHeight = box[3] - box[1];
    for (int32 y = 0; y < boxHeight; ++y) {
        uint8* out = bgrx + (size_t)y * (size_t)boxWidth * 4;
        const double py = box[1] + y + 0.5 - m.ty;
        for (int32 x = 0; x < boxWidth; ++x) {
            // The half picks the pixel's centre: at scale 2 with no shift, drawing pixel 3 maps to
            // 3.5 / 2 = 1.75, image column 1.
            const double px = box[0] + x + 0.5 - m.tx;
            const double u = ia * px + ic * py, v = ib * px + id * py;
            // Tested before the casts, because -0.5 would truncate to column 0 and smear the edge
            // outwards.
            if (!(u >= 0 && v >= 0 && u < width && v < height))
                continue;
            uint8 rgb[3];
            ReadPixel(image, (int32)u, (int32)v, rgb);
            out[4 * x] = rgb[2], out[4 * x + 1] = rgb[1], out[4 * x + 2] = rgb[0];
        }
    }
}
