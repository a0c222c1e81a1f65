// pagecompare: how far a page raster lies from the peer renderers'.
//   pagecompare A.png B.png
//       the mean absolute difference of the samples (levels 0-255) and the
//       share of pixels with a sample off by more than 64 (percent)
//   pagecompare --rule OURS.png MUTOOL.png PDFTOPPM.png [OTHER.png...]
//       X is the peers' own distance; OURS and every OTHER must lie within
//       1.5 X + 0.3 levels of each peer in mean and within 2 X + 0.15 points
//       in share, and be of the peers' size. Pages whose peers differ by
//       more than 10 in mean are reported, not judged.
// Exit 0 when the rule holds (or the page is not judged), 1 when it does
// not, 2 on a usage or file error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/codecs/ImageCodecs.h"

namespace {

struct Raster {
    std::string path;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool Load(const std::string& path, Raster& raster)
{
    raster.path = path;
    std::vector<uint8_t> pixels;
    codecs::ImageLayout layout;
    codecs::DecodeReport report;
    const bool ok = codecs::DecodeImageFile(
        path,
        [&](const codecs::ImageLayout& l) {
            layout = l;
            pixels.resize((size_t)l.width * l.height * l.channels);
            return pixels.data();
        },
        report);
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), report.error.c_str());
        return false;
    }
    raster.width = layout.width;
    raster.height = layout.height;
    raster.rgb.resize((size_t)layout.width * layout.height * 3);
    // Grey and alpha as the peers write them: grey spread, alpha over white.
    for (size_t i = 0, n = (size_t)layout.width * layout.height; i < n; ++i) {
        const uint8_t* p = pixels.data() + i * layout.channels;
        for (int c = 0; c < 3; ++c) {
            int v = layout.channels >= 3 ? p[c] : p[0];
            if (layout.channels == 2 || layout.channels == 4) {
                const int alpha = p[layout.channels - 1];
                v = (v * alpha + 255 * (255 - alpha) + 127) / 255;
            }
            raster.rgb[i * 3 + c] = (uint8_t)v;
        }
    }
    return true;
}

struct Distance {
    bool sameSize = false;
    double mean = 0;   // levels
    double share = 0;  // percent of pixels off by more than 64
};

Distance Between(const Raster& a, const Raster& b)
{
    Distance d;
    d.sameSize = a.width == b.width && a.height == b.height;
    if (!d.sameSize) return d;
    uint64_t sum = 0, off = 0;
    const size_t pixels = (size_t)a.width * a.height;
    for (size_t i = 0; i < pixels; ++i) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const int diff = std::abs(a.rgb[i * 3 + c] - b.rgb[i * 3 + c]);
            sum += (uint64_t)diff;
            worst = std::max(worst, diff);
        }
        off += worst > 64;
    }
    d.mean = pixels ? (double)sum / (double)(pixels * 3) : 0;
    d.share = pixels ? 100.0 * (double)off / (double)pixels : 0;
    return d;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: pagecompare A.png B.png\n"
                 "       pagecompare --rule OURS.png MUTOOL.png PDFTOPPM.png [OTHER.png...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3) {
        Raster a, b;
        if (!Load(argv[1], a) || !Load(argv[2], b)) return 2;
        const Distance d = Between(a, b);
        if (!d.sameSize) {
            std::printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
            return 1;
        }
        std::printf("mean %.3f over64 %.3f%%\n", d.mean, d.share);
        return 0;
    }
    if (argc < 5 || std::strcmp(argv[1], "--rule") != 0) return Usage();
    Raster mutool, pdftoppm;
    if (!Load(argv[3], mutool) || !Load(argv[4], pdftoppm)) return 2;
    const Distance x = Between(mutool, pdftoppm);
    if (!x.sameSize) {
        std::printf("the peers' sizes differ: %dx%d and %dx%d\n", mutool.width, mutool.height, pdftoppm.width,
                    pdftoppm.height);
        return 1;
    }
    const double meanBound = 1.5 * x.mean + 0.3, shareBound = 2 * x.share + 0.15;
    std::printf("peers: mean %.3f over64 %.3f%%; bounds: mean %.3f over64 %.3f%%\n", x.mean, x.share, meanBound,
                shareBound);
    const bool judged = x.mean <= 10;
    if (!judged) std::printf("the peers differ by over 10 in mean: not judged\n");
    bool holds = true;
    std::vector<std::string> judgedPaths = {argv[2]};
    for (int i = 5; i < argc; ++i) judgedPaths.push_back(argv[i]);
    for (const std::string& path : judgedPaths) {
        Raster ours;
        if (!Load(path, ours)) return 2;
        for (const Raster* peer : {&mutool, &pdftoppm}) {
            const Distance d = Between(ours, *peer);
            if (!d.sameSize) {
                std::printf("%s: %dx%d, %s is %dx%d\n", path.c_str(), ours.width, ours.height, peer->path.c_str(),
                            peer->width, peer->height);
                holds = false;
                continue;
            }
            const bool ok = d.mean <= meanBound && d.share <= shareBound;
            std::printf("%s %s against %s: mean %.3f over64 %.3f%%\n", ok ? "ok  " : "FAIL", path.c_str(),
                        peer->path.c_str(), d.mean, d.share);
            holds = holds && ok;
        }
    }
    return holds || !judged ? 0 : 1;
}
