/*
 * Moves pictures between files and HostImage's interleaved 8-bit planes, with the codecs working
 * through callbacks. Loading hands the decoder an allocate callback, which turns the file's layout
 * into plane counts and returns the buffer to fill. Saving hands the encoder a rows callback,
 * which supplies a row of samples on request. Masks take the loading path too, but end as one byte
 * a pixel. A generated test picture needs no file at all.
 */
#include "host/HostImage.h"

#include <cmath>
#include <cstdio>

#include "host/codecs/ImageCodecs.h"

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
    // planes() adds up the counts set above, so this comes after them. The cast stands first to
    // make the whole product size_t. Layer mask planes are still 0 here; a caller that adds them
    // must resize pixels itself.
    image.pixels.assign((size_t)width * height * image.planes(), 0);
    return image;
}

bool LoadImageFile(const std::string& path, HostImage& image, std::string& error, std::string& warnings)
{
    // Decoding goes into a local image, so a failure part way leaves the caller's image as it was.
    HostImage loaded;
    auto allocate = [&loaded](const codecs::ImageLayout& layout) -> uint8* {
        loaded.width = layout.width;
        loaded.height = layout.height;
        // Channels 1, 2, 3 and 4 become 1+0, 1+1, 3+0 and 3+1 colour and transparency planes. The
        // sums equal the channel count, so planes() agrees with the buffer sized below.
        loaded.colourPlanes = layout.channels >= 3 ? 3 : 1;
        loaded.transparencyPlanes = (layout.channels == 2 || layout.channels == 4) ? 1 : 0;
        loaded.mode = loaded.colourPlanes == 3 ? plugInModeRGBColor : plugInModeGrayScale;
        loaded.pixels.resize((size_t)layout.width * layout.height * layout.channels);
        return loaded.pixels.data();
    };
    codecs::DecodeReport report;
    if (!codecs::DecodeImageFile(path, allocate, report)) {
        error = path + ": " + report.error;
        return false;
    }
    warnings = report.warnings;
    // The whole struct is replaced: a colour table, channel names or extra data held by image
    // before the call are gone.
    image = std::move(loaded);
    return true;
}

// Each warning line goes to standard error under the file's name.
static void PrintWarnings(const std::string& path, const std::string& warnings)
{
    // Text ending in a newline prints no empty last line: "a\nb\n" gives "a" and "b", then start
    // is 4, the size, and the loop ends.
    for (size_t start = 0, end; start < warnings.size(); start = end + 1) {
        end = warnings.find('\n', start);
        if (end == std::string::npos)
            end = warnings.size();
        std::fprintf(stderr, "%s: %s\n", path.c_str(), warnings.substr(start, end - start).c_str());
    }
}

bool LoadImageFile(const std::string& path, HostImage& image, std::string& error)
{
    std::string warnings;
    if (!LoadImageFile(path, image, error, warnings))
        return false;
    PrintWarnings(path, warnings);
    return true;
}

bool SavePng(const std::string& path, const HostImage& image, std::string& error)
{
    codecs::ImageLayout layout;
    layout.width = image.width;
    layout.height = image.height;
    // CMYK counts as three colours and a two-plane image as one; the planes left out are skipped
    // when the row is packed.
    const int32 colour = image.colourPlanes >= 3 ? 3 : 1;
    const int32 alpha = image.transparencyPlanes > 0 ? 1 : 0;
    layout.channels = colour + alpha;
    const int32 planes = image.planes();
    // The first test catches an image without colour planes; the second keeps the row callback
    // from reading past the buffer.
    if (image.colourPlanes < colour || image.pixels.size() < (size_t)image.width * image.height * planes) {
        error = path + ": the image has fewer samples than its layout says";
        return false;
    }
    // Rows go out as they are when they hold just the written planes;
    // otherwise each is packed into one reused row.
    std::vector<uint8> packed;
    // An empty packed is also the sign for the callback below that rows can go out directly.
    if (planes != layout.channels)
        packed.resize((size_t)image.width * layout.channels);
    auto rows = [&](int32_t y) -> const uint8_t* {
        const uint8* src = image.row(y);
        if (packed.empty())
            return src;
        // The same buffer serves for the next row, so a returned pointer holds good only until the
        // callback is called again.
        uint8* dst = packed.data();
        for (int32 x = 0; x < image.width; ++x, src += planes, dst += layout.channels) {
            for (int32 c = 0; c < colour; ++c)
                dst[c] = src[c];
            // Transparency follows all the source's colour planes, not just the written ones: for
            // CMYK with transparency src[4] goes to dst[3].
            if (alpha)
                dst[colour] = src[image.colourPlanes];
        }
        return packed.data();
    };
    return codecs::EncodePngFile(path, layout, rows, error);
}

bool LoadMaskFile(const std::string& path, int32 width, int32 height, std::vector<uint8>& mask, std::string& error)
{
    // Refused at the header when the sides differ: no pixels are read.
    bool wrongSize = false;
    int32 channels = 0;
    std::vector<uint8> samples;
    auto allocate = [&](const codecs::ImageLayout& layout) -> uint8* {
        if (layout.width != width || layout.height != height) {
            // Remembered so that the message below can name the size rather than give the
            // decoder's report.
            wrongSize = true;
            return nullptr;
        }
        channels = layout.channels;
        samples.resize((size_t)layout.width * layout.height * layout.channels);
        return samples.data();
    };
    codecs::DecodeReport report;
    if (!codecs::DecodeImageFile(path, allocate, report)) {
        error = path + ": " + (wrongSize ? std::string("the mask must have the image's size") : report.error);
        return false;
    }
    PrintWarnings(path, report.warnings);
    if (channels == 1) {
        mask = std::move(samples);
        return true;
    }
    // Colour masks count by their luminance; transparency is not selection.
    const size_t count = (size_t)width * height;
    mask.resize(count);
    const uint8* src = samples.data();
    // The weights add up to 256, so white stays 255 after the shift, and pure red gives 255 * 77
    // >> 8 = 76. With two channels only the grey is read and the alpha stepped over.
    for (size_t i = 0; i < count; ++i, src += channels)
        mask[i] = channels < 3 ? src[0] : (uint8)((src[0] * 77 + src[1] * 150 + src[2] * 29) >> 8);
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
            // Runs from 0 to 1 and repeats about every 38 pixels (12 pi) from the centre.
            double ring = 0.5 + 0.5 * std::cos(r / 6.0);
            // Red grows from 0 at the left edge to 255 at the right, green likewise downwards; a
            // side of one pixel divides by 1 instead of 0.
            p[0] = (uint8)(255.0 * x / (width - 1 > 0 ? width - 1 : 1));
            p[1] = (uint8)(255.0 * y / (height - 1 > 0 ? height - 1 : 1));
            // Both kinds of square span 40 to 220 but in opposite directions, so the rings flip at
            // the edges of the 32-pixel squares.
            p[2] = (uint8)(checker ? 40 + 180 * ring : 220 - 180 * ring);
        }
    }
    return image;
}
