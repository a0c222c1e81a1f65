#include "host/HostImage.h"

#include <cmath>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

HostImage HostImage::make(int32 width, int32 height, int16 mode, int16 colourPlanes, int16 transparencyPlanes,
                          int16 otherMaskPlanes)
{
    HostImage image;
    image.width = width;
    image.height = height;
    image.mode = mode;
    image.colourPlanes = colourPlanes;
    image.transparencyPlanes = transparencyPlanes;
    image.otherMaskPlanes = otherMaskPlanes;
    image.pixels.assign((size_t)width * height * image.planes(), 0);
    return image;
}

bool LoadImageFile(const std::string& path, HostImage& image, std::string& error)
{
    int width = 0, height = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 0);
    if (!data) {
        error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "cannot read image");
        return false;
    }
    if (width > 30000 || height > 30000) {
        stbi_image_free(data);
        error = path + ": images larger than 30000 pixels on a side are not supported";
        return false;
    }
    int16 colour = channels >= 3 ? 3 : 1;
    int16 alpha = (channels == 2 || channels == 4) ? 1 : 0;
    image = HostImage::make(width, height, colour == 3 ? plugInModeRGBColor : plugInModeGrayScale, colour, alpha);
    std::memcpy(image.pixels.data(), data, image.pixels.size());
    stbi_image_free(data);
    return true;
}

bool SavePng(const std::string& path, const HostImage& image, std::string& error)
{
    int32 colour = image.colourPlanes >= 3 ? 3 : 1;
    int32 alpha = image.transparencyPlanes > 0 ? 1 : 0;
    int32 channels = colour + alpha;
    std::vector<uint8> out((size_t)image.width * image.height * channels);
    const int32 planes = image.planes();
    const uint8* src = image.pixels.data();
    uint8* dst = out.data();
    for (size_t i = 0, n = (size_t)image.width * image.height; i < n; ++i, src += planes, dst += channels) {
        for (int32 c = 0; c < colour; ++c)
            dst[c] = src[c];
        if (alpha)
            dst[colour] = src[image.colourPlanes];
    }
    if (!stbi_write_png(path.c_str(), image.width, image.height, channels, out.data(), image.width * channels)) {
        error = path + ": cannot write PNG";
        return false;
    }
    return true;
}

bool LoadMaskFile(const std::string& path, int32 width, int32 height, std::vector<uint8>& mask, std::string& error)
{
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 1);
    if (!data) {
        error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "cannot read mask");
        return false;
    }
    if (w != width || h != height) {
        stbi_image_free(data);
        error = path + ": the mask must have the image's size";
        return false;
    }
    mask.assign(data, data + (size_t)w * h);
    stbi_image_free(data);
    return true;
}

HostImage MakeSampleImage(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    const double cx = width / 2.0, cy = height / 2.0;
    for (int32 y = 0; y < height; ++y) {
        uint8* p = image.row(y);
        for (int32 x = 0; x < width; ++x, p += 3) {
            double r = std::hypot(x - cx, y - cy);
            bool checker = ((x / 32) + (y / 32)) % 2 == 0;
            double ring = 0.5 + 0.5 * std::cos(r / 6.0);
            p[0] = (uint8)(255.0 * x / (width - 1 > 0 ? width - 1 : 1));
            p[1] = (uint8)(255.0 * y / (height - 1 > 0 ? height - 1 : 1));
            p[2] = (uint8)(checker ? 40 + 180 * ring : 220 - 180 * ring);
        }
    }
    return image;
}
