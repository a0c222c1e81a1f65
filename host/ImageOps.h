// The host's own image operations, run through its routine tables (so an
// extension's replacements run them) on the host's thread, whole images at
// a time. Each has a preparation (edges, plane order, kernel) and a run of
// the table routines alone, so the routines can be timed by themselves.
#pragma once

#include <string>
#include <vector>

#include "host/HostImage.h"
#include "host/RoutineTables.h"
#include "hostapi/Bottlenecks.h"

// Every plane blurred with a size x size box (odd size), edges repeated;
// each output byte the rounded mean of its box.
class TableBlur {
public:
    bool Prepare(const HostImage& in, int32 size, std::string& error);
    void Run();   // into out
    HostImage out;

private:
    std::vector<uint8> padded_, kernel_;
    char* master_ = nullptr;
    int32 stride_ = 0, rowBytes_ = 0, radius_ = 0, planes_ = 0;
};

// The weighted histogram of the first three colour planes (a grey image's
// one plane three times) with one weight for every pixel: the six arrays of
// 256 of the host's histogram, added to what counts holds.
class TableHistogram {
public:
    bool Prepare(const HostImage& in, uint8 weight, std::string& error);
    void Run(uint32* counts);

private:
    std::vector<uint8> planar_, weights_;
    const uint8* planes_[3] = {};
    int32 width_ = 0, height_ = 0;
};

// The image resampled to width x height, each axis by a kernel over its
// taps (a horizontal pass into rows of the new width, then a vertical one),
// the taps' weights at 32 sub-pixel phases in multiply tables; edges
// repeated. Colour and transparency planes alike. Rows of more than 32767
// bytes go in column strips of fewer; at most 32767 rows either side.
enum class ResampleKernel { bicubic, lanczos3 };

class TableResize {
public:
    bool Prepare(const HostImage& in, int32 width, int32 height, ResampleKernel kernel, std::string& error);
    void Run();   // into out
    HostImage out;

    struct Axis {
        int32 taps = 0;
        std::vector<int16> weights;     // taps x 32, tap r at phase k at r + k x taps
        std::vector<int32> first;       // per output pixel: its first tap's source pixel
        std::vector<uint8> phases;      // per output pixel
    };
    // The taps of one axis from in pixels to out.
    static Axis PlanAxis(int32 in, int32 out, ResampleKernel kernel);

private:
    // Columns x0..x1-1 of the output from source columns c0..c1-1, with the
    // horizontal taps' byte offsets from column c0.
    struct Strip {
        int32 x0, x1, c0, c1;
        std::vector<int32> offsets;
    };
    // Both passes from source rows of sourceBytes, width output columns, into
    // rows of width pixels.
    void Passes(const uint8* source, int32 sourceBytes, int32 width, const ResamplePass& across, uint8* destination);

    const HostImage* in_ = nullptr;
    Axis across_, down_;
    // Rows past the routines' 16-bit strides go in column strips that fit
    // them, each copied in and out; empty when the whole rows fit.
    std::vector<Strip> strips_;
    PixelBuffer stripIn_, stripOut_;
    std::vector<uint32> acrossTables_, downTables_;
    std::vector<int32> offsets_;
    std::vector<int16> firstRows_;
    PixelBuffer middle_;
    ResamplePass acrossPass_{}, downPass_{};
};

// An RGBA layer over an RGB image (the layer's alpha a plane of its own),
// each colour (layer x a + image x (255 - a)) / 255, rounded; the sizes equal.
class TableBlend {
public:
    bool Prepare(const HostImage& base, const HostImage& layer, std::string& error);
    void Run() { Reset(), Blend(); }   // into out
    void Reset();   // out back to the image
    void Blend();   // the layer over out, through the table
    HostImage out;

private:
    PixelBuffer colour_, alpha_;
    HostImage base_;
};

bool BoxBlurThroughTables(const HostImage& in, int32 size, HostImage& out, std::string& error);
bool HistogramThroughTables(const HostImage& in, uint8 weight, uint32* counts, std::string& error);
bool ResizeThroughTables(const HostImage& in, int32 width, int32 height, ResampleKernel kernel, HostImage& out,
                         std::string& error);
bool BlendThroughTables(const HostImage& base, const HostImage& layer, HostImage& out, std::string& error);

struct IccLink;
// count colours of three 16-bit values through the link, the grid through
// the host's icc slot 6 (an extension's routine where one took it).
void ConvertThroughLink(const IccLink& link, const uint16* in, size_t count, uint16* out);
// An 8-bit image's first three planes through a link of three outputs
// (other planes kept); false with a message for another link.
bool ConvertImageThroughLink(const IccLink& link, HostImage& image, std::string& error);
// rows x width RGBA pixels of a layer over RGBA pixels, the result's alpha
// the union of both, through blnd's record slot 77 (16-bit row counts at a
// time).
void OverThroughTables(const uint8* layer, int32 layerStride, uint8* base, int32 baseStride, int32 width, int32 rows);
// The image as a 1-bit picture (grey 0 or 255 in one plane) by its luminance:
// error diffusion through disp 4 (whole, rows depend on the rows above) or
// an 8 x 8 ordered dither (bands of whole multiples of 8 rows).
bool DitherThroughTables(const HostImage& in, bool diffusion, HostImage& out, std::string& error);
// colour filled into an RGB image by a selection mask (255 selected)
// through rast 0.
bool FillThroughTables(HostImage& image, const std::vector<uint8>& mask, const uint8 colour[3], std::string& error);
