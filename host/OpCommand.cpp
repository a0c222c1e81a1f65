/*
 * Runs one image operation from the command line: it parses the options, checks that the operation
 * has what it needs, loads the input, calls the matching routine and writes the result. OpCommand
 * does this itself for all but convert, which it hands to Convert because that input may be a text
 * file of colours. Results are PNG pictures, except the histogram's counts and the converted
 * colours of a text file. The return value is the exit code: 0 for success, 2 for a command that
 * is wrongly put, 1 for work that failed.
 */
#include "host/OpCommand.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/IccLink.h"
#include "host/ImageOps.h"
#include "host/Paths.h"
#include "hostapi/Bottlenecks.h"

// Printed after a missing or unknown operation and after an unknown option; a bad value gets a
// single line instead. The option loop in OpCommand does not read this text, so a new option or
// range has to be entered in both.
const char kOpUsage[] =
    "  lumorahost op blur --in <image> --out <file.png> [--size <k>]\n"
    "                             a k x k box blur (odd k, default 5), edges repeated\n"
    "  lumorahost op histogram --in <image> --out <counts.txt> [--weight <0-255>]\n"
    "                             the weighted histogram: six lines of 256 counts (planes 1, 2, 3,\n"
    "                             then the halved differences 1-2, 2-3, 3-1 around 128)\n"
    "  lumorahost op resize --in <image> --out <file.png> (--scale <s> | --width <w> --height <h>)\n"
    "                             [--kernel lanczos3|bicubic]   a resampling, edges repeated\n"
    "  lumorahost op blend --in <image> --layer <image> --out <file.png>\n"
    "                             the layer over the image by the layer's alpha (same sizes)\n"
    "  lumorahost op convert --link <link.icc> --in <image|colours.txt> --out <file.png|colours.txt>\n"
    "                             colours through a device link's 16-bit table (three inputs);\n"
    "                             a .txt holds three 16-bit values a line, and gets the outputs\n"
    "  lumorahost op dither --in <image> --out <file.png> [--method diffusion|ordered]\n"
    "                             a 1-bit picture of the luminance (default diffusion)\n"
    "  lumorahost op fill --in <image> --mask <image> --colour <r,g,b> --out <file.png>\n"
    "                             the colour over the image by the mask (white: all of it)\n"
    "    All run through the host's routine tables, which extension modules may\n"
    "    take over (--extensions none|<names>, before or after the command).\n";

namespace {

// Accepts a whole decimal number within low and high. strtol reports overflow only through errno
// and never clears it, hence the reset. An empty text fails on *text, and "12a" fails because end
// stops at the a. value is written even when the result is false.
bool Number(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return *text && !*end && errno == 0 && value >= low && value <= high;
}

bool WriteCounts(const std::string& path, const uint32* counts, std::string& error)
{
    FILE* f = OpenFile(path, "wb");
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    // The arrays lie one after another, 256 counts each, so value 3 of the second array is
    // counts[259]. Each array becomes one line.
    for (int a = 0; a < kHistogramArrays; ++a)
        for (int v = 0; v < 256; ++v)
            std::fprintf(f, "%u%c", (unsigned)counts[a * 256 + v], v == 255 ? '\n' : ' ');
    // Closing writes out what is still buffered, so a full disk may show only here.
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

// Appends to bytes, so the caller passes an empty vector. False means only that the file could not
// be opened.
bool ReadFile(const std::string& path, std::vector<uint8>& bytes)
{
    FILE* f = OpenFile(path, "rb");
    if (!f)
        return false;
    uint8 buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return true;
}

// Reads the link before the input, then goes by the input's extension: a .txt is converted colour
// by colour into text, whatever out is called, and anything else is loaded as an image and saved
// as PNG.
int Convert(const std::string& linkFile, const std::string& in, const std::string& out)
{
    if (linkFile.empty()) {
        std::fprintf(stderr, "op convert needs --link\n");
        return 2;
    }
    std::vector<uint8> bytes;
    IccLink link;
    std::string error;
    if (!ReadFile(linkFile, bytes)) {
        std::fprintf(stderr, "op convert: cannot read %s\n", linkFile.c_str());
        return 1;
    }
    if (!ReadIccLink(bytes.data(), bytes.size(), link, error)) {
        std::fprintf(stderr, "op convert: %s: %s\n", linkFile.c_str(), error.c_str());
        return 1;
    }
    if (ExtensionOf(in) == "txt") {
        FILE* f = OpenFile(in, "rb");
        if (!f) {
            std::fprintf(stderr, "op convert: cannot read %s\n", in.c_str());
            return 1;
        }
        std::vector<uint16> colours;
        unsigned v[3];
        int line = 0;
        // fscanf returns EOF only when the input ends before a first number, which is the normal
        // end. One or two leftover numbers give 1 or 2, and a word gives 0; both are refused.
        for (int got; (got = std::fscanf(f, "%u %u %u", &v[0], &v[1], &v[2])) != EOF;) {
            ++line;
            if (got != 3 || v[0] > 65535 || v[1] > 65535 || v[2] > 65535) {
                std::fprintf(stderr, "op convert: %s, line %d: not three values from 0 to 65535\n", in.c_str(), line);
                std::fclose(f);
                return 1;
            }
            colours.insert(colours.end(), {(uint16)v[0], (uint16)v[1], (uint16)v[2]});
        }
        std::fclose(f);
        // Colours are stored flat, three values each, while the output has link.outputs values
        // each. With two colours and four outputs, 6 values go in and 8 come out, and the third
        // output of the second colour is converted[6].
        const size_t count = colours.size() / 3;
        std::vector<uint16> converted(count * (size_t)link.outputs);
        ConvertThroughLink(link, colours.data(), count, converted.data());
        FILE* o = OpenFile(out, "wb");
        if (!o) {
            std::fprintf(stderr, "op convert: cannot write %s\n", out.c_str());
            return 1;
        }
        for (size_t i = 0; i < count; ++i)
            for (int32 c = 0; c < link.outputs; ++c)
                std::fprintf(o, "%u%c", (unsigned)converted[i * link.outputs + c], c == link.outputs - 1 ? '\n' : ' ');
        return std::fclose(o) == 0 ? 0 : 1;
    }
    HostImage image;
    if (!LoadImageFile(in, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (ExtensionOf(out) != "png") {
        std::fprintf(stderr, "--out %s: the host writes PNG files only; name the output .png\n", out.c_str());
        return 2;
    }
    // The image is converted in place and then saved; if the conversion fails, no file is written.
    if (!ConvertImageThroughLink(link, image, error) || !SavePng(out, image, error)) {
        std::fprintf(stderr, "op convert: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// argv[0] is the operation and the options follow it, so the caller must have removed the
// program's name and the word op.
int OpCommand(int argc, char** argv)
{
    if (argc < 1) {
        std::fprintf(stderr, "op needs an operation (blur, histogram, resize, blend, convert, dither or fill)\n%s",
                     kOpUsage);
        return 2;
    }
    const std::string operation = argv[0];
    // Refusing unknown names here lets the code below treat whatever is left after its last test
    // as histogram.
    if (operation != "blur" && operation != "histogram" && operation != "resize" && operation != "blend" &&
        operation != "convert" && operation != "dither" && operation != "fill") {
        std::fprintf(stderr, "op: unknown operation %s (blur, histogram, resize, blend, convert, dither or fill)\n%s",
                     operation.c_str(),
                     kOpUsage);
        return 2;
    }
    std::string in, out, layerFile, linkFile, maskFile, error;
    bool diffusion = true;
    uint8 colour[3] = {0, 0, 0};
    // Black is a proper fill colour, so colour alone could not tell whether --colour was given.
    bool hasColour = false;
    // 0 in width, height and scale means not given; the parser accepts no 0 for them, so the two
    // cannot be confused.
    long size = 5, weight = 255, width = 0, height = 0;
    double scale = 0;
    ResampleKernel kernel = ResampleKernel::lanczos3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so they are read in pairs. This test comes before the name
        // is looked at: an unknown option at the very end is told that it needs a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "op: %s needs a value\n", a.c_str());
            return 2;
        }
        const char* value = argv[++i];
        // The options below are tied to their operation, so --size with resize ends as an unknown
        // option and is not quietly ignored. When an option is repeated, the last one counts.
        if (a == "--in")
            in = WindowsPath(value);
        else if (a == "--out")
            out = WindowsPath(value);
        else if (a == "--size" && operation == "blur") {
            // An odd size has a middle pixel: 5 reaches two pixels to each side of it.
            if (!Number(value, 1, 31, size) || size % 2 == 0) {
                std::fprintf(stderr, "op blur: --size '%s' is not an odd number from 1 to 31\n", value);
                return 2;
            }
        } else if (a == "--weight" && operation == "histogram") {
            if (!Number(value, 0, 255, weight)) {
                std::fprintf(stderr, "op histogram: --weight '%s' is not a whole number from 0 to 255\n", value);
                return 2;
            }
        } else if ((a == "--width" || a == "--height") && operation == "resize") {
            // The conditional picks the variable itself, so Number writes straight into width or
            // height.
            if (!Number(value, 1, 32767, a == "--width" ? width : height)) {
                std::fprintf(stderr, "op resize: %s '%s' is not a whole number from 1 to 32767\n", a.c_str(), value);
                return 2;
            }
        } else if (a == "--scale" && operation == "resize") {
            char* end = nullptr;
            scale = std::strtod(value, &end);
            // Written as a negated range because strtod also reads "nan", which fails every
            // comparison and would slip through scale <= 0 || scale > 64.
            if (!*value || *end || !(scale > 0 && scale <= 64)) {
                std::fprintf(stderr, "op resize: --scale '%s' is not a number above 0, up to 64\n", value);
                return 2;
            }
        } else if (a == "--kernel" && operation == "resize") {
            if (std::string(value) != "lanczos3" && std::string(value) != "bicubic") {
                std::fprintf(stderr, "op resize: --kernel '%s' is neither lanczos3 nor bicubic\n", value);
                return 2;
            }
            kernel = std::string(value) == "bicubic" ? ResampleKernel::bicubic : ResampleKernel::lanczos3;
        } else if (a == "--method" && operation == "dither") {
            if (std::string(value) != "diffusion" && std::string(value) != "ordered") {
                std::fprintf(stderr, "op dither: --method '%s' is neither diffusion nor ordered\n", value);
                return 2;
            }
            diffusion = std::string(value) == "diffusion";
        } else if (a == "--mask" && operation == "fill") {
            maskFile = WindowsPath(value);
        } else if (a == "--colour" && operation == "fill") {
            unsigned r, g, b;
            char end;
            // The extra %c catches anything after the third number: "10,20,30" gives 3,
            // "10,20,30x" gives 4 and "10,20" gives 2, so only the first passes.
            if (std::sscanf(value, "%u,%u,%u%c", &r, &g, &b, &end) != 3 || r > 255 || g > 255 || b > 255) {
                std::fprintf(stderr, "op fill: --colour '%s' is not three values from 0 to 255 (r,g,b)\n", value);
                return 2;
            }
            colour[0] = (uint8)r, colour[1] = (uint8)g, colour[2] = (uint8)b;
            hasColour = true;
        } else if (a == "--link" && operation == "convert") {
            linkFile = WindowsPath(value);
        } else if (a == "--layer" && operation == "blend") {
            layerFile = WindowsPath(value);
        } else {
            std::fprintf(stderr, "op %s: unknown option %s\n%s", operation.c_str(), a.c_str(), kOpUsage);
            return 2;
        }
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "op %s needs --in and --out\n", operation.c_str());
        return 2;
    }
    // Either a scale or both sides will do. If all are given, the scale wins, since it overwrites
    // width and height further down.
    if (operation == "resize" && scale == 0 && (width == 0 || height == 0)) {
        std::fprintf(stderr, "op resize needs --scale, or --width and --height\n");
        return 2;
    }
    if (operation == "blend" && layerFile.empty()) {
        std::fprintf(stderr, "op blend needs --layer\n");
        return 2;
    }
    if (operation == "fill" && (maskFile.empty() || !hasColour)) {
        std::fprintf(stderr, "op fill needs --mask and --colour\n");
        return 2;
    }
    // Must come before the image is loaded, as a .txt of colours would fail there.
    if (operation == "convert")
        return Convert(linkFile, in, out);
    HostImage image;
    if (!LoadImageFile(in, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The histogram writes text, so its output may have any extension. The others are stopped
    // here, before any work is done.
    if (operation != "histogram" && ExtensionOf(out) != "png") {
        std::fprintf(stderr, "--out %s: the host writes PNG files only; name the output .png\n", out.c_str());
        return 2;
    }
    if (operation == "dither" || operation == "fill") {
        HostImage result;
        std::vector<uint8> mask;
        bool done;
        if (operation == "dither")
            done = DitherThroughTables(image, diffusion, result, error);
        else {
            // The mask is loaded for the image's own width and height, and the fill runs only if
            // that succeeds. It paints into image, which is then moved to result so that both
            // operations share the saving below.
            done = LoadMaskFile(maskFile, image.width, image.height, mask, error) &&
                   FillThroughTables(image, mask, colour, error);
            result = std::move(image);
        }
        if (!done || !SavePng(out, result, error)) {
            std::fprintf(stderr, "op %s: %s\n", operation.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    if (operation == "resize" || operation == "blend") {
        // For resize the layer stays empty and unused.
        HostImage result, layer;
        if (operation == "blend" && !LoadImageFile(layerFile, layer, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // At scale 0.5 an image of 101 by 50 becomes 51 by 25, as lround takes 50.5 upwards. At
        // 0.001 both sides would round to 0 and are raised to 1. For blend the scale is still 0,
        // so nothing is computed.
        if (scale > 0) {   // each side rounded, at least one pixel
            width = std::max(1L, std::lround(image.width * scale));
            height = std::max(1L, std::lround(image.height * scale));
        }
        const bool done = operation == "resize"
                              ? ResizeThroughTables(image, (int32)width, (int32)height, kernel, result, error)
                              : BlendThroughTables(image, layer, result, error);
        if (!done || !SavePng(out, result, error)) {
            std::fprintf(stderr, "op %s: %s\n", operation.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    if (operation == "blur") {
        if (ExtensionOf(out) != "png") {
            std::fprintf(stderr, "--out %s: the host writes PNG files only; name the output .png\n", out.c_str());
            return 2;
        }
        HostImage blurred;
        // The blur reads image and fills a separate picture, which is saved only when the blur
        // succeeds.
        if (!BoxBlurThroughTables(image, (int32)size, blurred, error) || !SavePng(out, blurred, error)) {
            std::fprintf(stderr, "op blur: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // kHistogramBytes is a size in bytes and a count takes four. WriteCounts reads
    // kHistogramArrays * 256 counts from this buffer, so it must never be smaller than that.
    std::vector<uint32> counts(kHistogramBytes / 4, 0);
    if (!HistogramThroughTables(image, (uint8)weight, counts.data(), error) || !WriteCounts(out, counts.data(), error)) {
        std::fprintf(stderr, "op histogram: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
