/*
 * Runs image operations through the routines of the host's tables, after bringing images into the
 * layout those routines take. The Table classes split the work: Prepare checks sizes, allocates
 * and lays out the data, and Run or Blend then makes the routine calls, so it may only follow a
 * Prepare that returned true. The ThroughTables functions for resize, blend, blur and histogram do
 * both steps on a local object, while the others call their routine directly. Addresses travel as
 * uint32 arguments, so pointers must fit 32 bits. Most loops pass at most 32767 rows per call.
 */
#include "host/ImageOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/IccLink.h"
#include "host/RoutineTables.h"

namespace {

// Row counts, widths and strides reach the routines as signed 16-bit values.
constexpr int32 kMost16 = 32767;

}  // namespace

bool TableBlur::Prepare(const HostImage& in, int32 size, std::string& error)
{
    // An odd size gives the box a centre pixel. At 31 there are 961 taps, which the 16-bit last
    // and divisor fields can hold.
    if (size < 1 || size % 2 == 0 || size > 31) {
        error = "the box size must be odd, 1 to 31";
        return false;
    }
    radius_ = size / 2;
    planes_ = in.planes();
    rowBytes_ = in.width * planes_;
    const int32 paddedWidth = in.width + 2 * radius_;
    stride_ = paddedWidth * planes_;
    if (in.width < 1 || in.height < 1 || stride_ > kMost16) {
        error = "blur: rows of " + std::to_string(stride_) + " bytes with their edges; the routine tables take " +
                std::to_string(kMost16) + " at most";
        return false;
    }
    // The image with radius repeated pixels round it, so every box lies inside.
    padded_.resize((size_t)stride_ * (in.height + 2 * radius_));
    // The clamp repeats the edge rows: with radius 2, padded rows 0, 1 and 2 all come from image
    // row 0.
    for (int32 y = 0; y < in.height + 2 * radius_; ++y) {
        const uint8* from = in.row(std::min(std::max(y - radius_, 0), in.height - 1));
        uint8* to = padded_.data() + (size_t)y * stride_;
        std::memcpy(to + radius_ * planes_, from, (size_t)rowBytes_);
        // The first and last pixel of the row are repeated, as whole pixels of planes_ bytes, on
        // the left and right.
        for (int32 x = 0; x < radius_; ++x) {
            std::memcpy(to + x * planes_, from, (size_t)planes_);
            std::memcpy(to + (radius_ + in.width + x) * planes_, from + rowBytes_ - planes_, (size_t)planes_);
        }
    }
    const int32 taps = size * size;
    // The struct's own size accounts for the first entry; the other taps - 1 follow it in the same
    // block.
    kernel_.assign(sizeof(KernelOffsetTable) + sizeof(KernelOffsetEntry) * (size_t)(taps - 1), 0);
    KernelOffsetTable* kernel = (KernelOffsetTable*)kernel_.data();
    // The index of the last entry, not a count: 8 for a 3 x 3 box. The divisor is 9 there, and
    // with weights of 1 the sum becomes the mean.
    kernel->last = (int16)(taps - 1);
    kernel->divisor = (int16)taps;
    kernel->bias = 0;
    kernel->stride = 0x7FFFFFFF;   // no stride yet: the offsets are made on the first call
    for (int32 i = 0; i < taps; ++i) {
        KernelOffsetEntry& e = kernel->entries[i];
        e.row = (int16)(i / size - radius_);
        // Columns are in bytes, rows in rows. In a 3 x 3 box over RGB, i = 5 is row 0 and column
        // +3, the pixel to the right.
        e.column = (int16)((i % size - radius_) * planes_);
        e.weight = 1;
    }
    // Points into kernel_, so it is set after the block has its final size; the setup routine gets
    // the address of this pointer, not of the kernel.
    master_ = (char*)kernel;
    out = HostImage::make(in.width, in.height, in.mode, in.colourPlanes, in.transparencyPlanes, in.otherMaskPlanes);
    // make() knows no layer mask planes, so they are added afterwards and the pixels resized to
    // the full row width.
    out.layerMaskPlanes = in.layerMaskPlanes;
    out.pixels.resize((size_t)in.rowBytes() * in.height);
    out.colourTable = in.colourTable;
    return true;
}

void TableBlur::Run()
{
    // The kernel setup is called once, ahead of the first rows call.
    void** filt = HostRoutineTable(kTableFilt);
    ((KernelSetupRoutine)filt[kFiltKernelSetup])(0, (uint32)&master_, 0, 0);
    for (int32 y = 0; y < out.height; y += kMost16) {
        const int32 rows = std::min(kMost16, out.height - y);
        // Points at the image's first pixel inside the padding, so offsets of up to radius_ rows
        // or pixels in any direction stay within padded_.
        const uint8* source = padded_.data() + (size_t)(y + radius_) * stride_ + radius_ * planes_;
        ((KernelRowsRoutine)filt[kFiltKernelRows])((uint32)source, (uint32)out.row(y), (uint32)rows,
                                                   (uint32)rowBytes_, (uint32)stride_, (uint32)rowBytes_);
    }
}

bool TableHistogram::Prepare(const HostImage& in, uint8 weight, std::string& error)
{
    if (in.width < 1 || in.height < 1 || in.width > kMost16) {
        error = "histogram: rows of " + std::to_string(in.width) + " pixels; the routine tables take " +
                std::to_string(kMost16) + " at most";
        return false;
    }
    width_ = in.width;
    height_ = in.height;
    const int32 planes = in.planes(), colour = in.colourPlanes >= 3 ? 3 : 1;
    const size_t area = (size_t)in.width * in.height;
    // One weight for each pixel, here all the same.
    weights_.assign(area, weight);
    // In this case planes_ points into the caller's image, which must stay alive and keep its
    // buffer until Run is done.
    if (planes == 1) {   // already one plane after another
        for (const uint8*& p : planes_)
            p = in.pixels.data();
        return true;
    }
    // Planes one after the other, as the routine walks them; a grey image's
    // one plane serves as all three.
    planar_.resize(area * (size_t)colour);
    // Takes plane p out of the interleaved pixels. Transparency and masks are not copied, and CMYK
    // gives its first three planes.
    for (int32 p = 0; p < colour; ++p) {
        uint8* to = planar_.data() + area * (size_t)p;
        const uint8* from = in.pixels.data() + p;
        for (size_t i = 0; i < area; ++i)
            to[i] = from[i * (size_t)planes];
    }
    for (int32 p = 0; p < 3; ++p)
        planes_[p] = planar_.data() + area * (size_t)(colour == 3 ? p : 0);
    return true;
}

void TableHistogram::Run(uint32* counts)
{
    // The setup routine gets the counts once for the whole image, outside the loop, and not again
    // for later groups of rows.
    void** sele = HostRoutineTable(kTableSele);
    ((HistogramSetupRoutine)sele[kSeleHistogramSetup])((uint32)counts);
    for (int32 y = 0; y < height_; y += kMost16) {
        const int32 rows = std::min(kMost16, height_ - y);
        // The planes and the weights are packed without gaps, so one offset serves all four.
        const size_t at = (size_t)y * width_;
        ((HistogramRowsRoutine)sele[kSeleHistogramRows])((uint32)(planes_[0] + at), (uint32)(planes_[1] + at),
                                                         (uint32)(planes_[2] + at), (uint32)(weights_.data() + at), 0,
                                                         (uint32)rows, (uint32)width_, (uint32)width_, 0, 0);
    }
}

namespace {

// Positions between two source pixels are rounded to 32nds, so an axis needs 32 sets of weights
// however many output pixels it has.
constexpr int32 kPhases = 32;
constexpr double kPi = 3.14159265358979323846;

// The limit at 0 is 1; the formula itself would divide 0 by 0 there.
double Sinc(double x) { return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// The kernel at x source pixels, and how far it reaches.
double KernelAt(ResampleKernel kernel, double x)
{
    // The kernel is symmetric, so only the distance counts. Catmull-Rom gives 0.5625 at 0.5 and
    // -0.0625 at 1.5.
    x = std::fabs(x);
    if (kernel == ResampleKernel::lanczos3)
        return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    // Catmull-Rom (a = -0.5).
    if (x < 1)
        return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2)
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

double KernelReach(ResampleKernel kernel) { return kernel == ResampleKernel::lanczos3 ? 3 : 2; }

// Rows, widths and strides reach the routines as signed 16-bit values; a
// reduction past 1/64 would need tables of more than 12 MB.
constexpr double kSmallestScale = 1.0 / 64;

}  // namespace

// Plans one axis: output pixel x takes source pixels first[x] to first[x] + taps - 1, weighted by
// the set at phases[x] * taps. The same plan serves columns and rows.
TableResize::Axis TableResize::PlanAxis(int32 in, int32 out, ResampleKernel kernel)
{
    Axis a;
    const double scale = (double)out / in;
    // Reducing, the kernel widens to cover the source pixels of one output pixel.
    const double stretch = scale < 1 ? scale : 1;
    // Catmull-Rom needs 4 taps when enlarging and 8 when halving (4 / 0.5). The small subtraction
    // keeps a rounding error just above a whole number from adding a tap.
    a.taps = (int32)std::ceil(2 * KernelReach(kernel) / stretch - 1e-9);
    // An even count puts as many taps on either side of a position between two pixels.
    a.taps += a.taps & 1;
    const int32 before = a.taps / 2 - 1;   // taps left of the phase's pixel
    a.weights.assign((size_t)a.taps * kPhases, 0);
    std::vector<double> w((size_t)a.taps);
    for (int32 k = 0; k < kPhases; ++k) {
        double sum = 0;
        for (int32 r = 0; r < a.taps; ++r) {
            // The tap's distance from the position, in kernel units. With 4 taps and phase 16 the
            // distances are -1.5, -0.5, 0.5 and 1.5.
            w[r] = KernelAt(kernel, ((r - before) - (double)k / kPhases) * stretch);
            sum += w[r];
        }
        // In 1/16384, adding up to 16384 exactly: the remainder to the largest tap.
        int32 total = 0, largest = 0;
        for (int32 r = 0; r < a.taps; ++r) {
            // Dividing by the sum evens out kernels whose samples do not add up to 1. Phase 16 of
            // the 4-tap Catmull-Rom gives -1024, 9216, 9216, -1024.
            const int32 v = (int32)std::lround(w[r] / sum * 16384);
            a.weights[(size_t)r + (size_t)k * a.taps] = (int16)v;
            total += v;
            if (w[r] > w[largest])
                largest = r;
        }
        // An exact total keeps flat areas at their value; the largest weight is the one least
        // disturbed by the correction.
        a.weights[(size_t)largest + (size_t)k * a.taps] += (int16)(16384 - total);
    }
    a.first.resize((size_t)out);
    a.phases.resize((size_t)out);
    for (int32 x = 0; x < out; ++x) {
        // Halving, x = 0 lies at 0.5: pixel 0, phase 16. Doubling, it lies at -0.25, where floor
        // gives pixel -1 and phase 24; a plain cast would give 0.
        const double at = (x + 0.5) / scale - 0.5;   // centres of pixels line up
        double whole = std::floor(at);
        int32 phase = (int32)std::lround((at - whole) * kPhases);
        // A fraction such as 0.99 rounds up to 32/32, which is phase 0 of the next pixel and not a
        // set of its own.
        if (phase == kPhases) {
            phase = 0;
            whole += 1;
        }
        // May be negative, or run past the far edge with its taps; Prepare clamps the columns,
        // while rows stay unclamped in firstRows_.
        a.first[x] = (int32)whole - before;
        a.phases[x] = (uint8)phase;
    }
    return a;
}

bool TableResize::Prepare(const HostImage& in, int32 width, int32 height, ResampleKernel kernel, std::string& error)
{
    const int32 planes = in.planes();
    if (in.width < 1 || in.height < 1 || width < 1 || height < 1) {
        error = "resize: an image and a size of at least one pixel";
        return false;
    }
    // The column pass covers the whole height in one call, so heights are limited here rather than
    // divided into groups.
    if (height > kMost16 || in.height > kMost16) {
        error = "resize: more than " + std::to_string(kMost16) + " rows; the routine tables take no more";
        return false;
    }
    if ((double)width / in.width < kSmallestScale || (double)height / in.height < kSmallestScale) {
        error = "resize: a side reduced past 1/64";
        return false;
    }
    // Only the address is kept: in must outlive Run and keep its size and pixels until then.
    in_ = &in;
    across_ = PlanAxis(in.width, width, kernel);
    down_ = PlanAxis(in.height, height, kernel);
    // Only room is made here; Run has the tables filled from the weights.
    acrossTables_.resize((size_t)across_.taps * kMultiplyEntryWords);
    downTables_.resize((size_t)down_.taps * kMultiplyEntryWords);
    offsets_.resize((size_t)width * across_.taps);
    for (int32 x = 0; x < width; ++x)
        for (int32 r = 0; r < across_.taps; ++r) {
            // The clamp makes taps outside the image read the edge pixel again. Offsets are in
            // bytes, so column 5 of an RGB image is 15.
            const int32 column = std::min(std::max(across_.first[x] + r, 0), in.width - 1);
            offsets_[(size_t)x * across_.taps + r] = column * planes;
        }
    firstRows_.assign(down_.first.begin(), down_.first.end());
    // An empty list tells Run to do the image in one go, so strips of an earlier Prepare must not
    // remain.
    strips_.clear();
    int32 widest = width;
    // The products are taken in 64 bits, as a wide image with many planes could overflow int32.
    if ((int64_t)in.width * planes > kMost16 || (int64_t)width * planes > kMost16) {
        // Strips as wide as the routines' strides allow on both sides; the
        // taps' first columns only grow from column to column.
        const int32 most = kMost16 / planes;
        auto column = [&](int32 c) { return std::min(std::max(c, 0), in.width - 1); };
        widest = 0;
        for (int32 x0 = 0; x0 < width;) {
            const int32 c0 = column(across_.first[x0]);
            // One past the last source column that output pixel x reads, so reach minus c0 is a
            // width.
            auto reach = [&](int32 x) { return column(across_.first[x] + across_.taps - 1) + 1; };
            if (reach(x0) - c0 > most) {
                error = "resize: one pixel's taps span more than " + std::to_string(kMost16) + " bytes";
                return false;
            }
            int32 x1 = x0 + 1;
            // A strip grows while both its output width and its source range fit. It starts with
            // one column already in it, so x0 moves on in every round.
            while (x1 < width && x1 + 1 - x0 <= most && reach(x1) - c0 <= most)
                ++x1;
            Strip strip = {x0, x1, c0, reach(x1 - 1), {}};
            strip.offsets.resize((size_t)(x1 - x0) * across_.taps);
            // Each strip is copied to a buffer of its own that starts at column c0, so the offsets
            // are counted from there.
            for (size_t i = 0; i < strip.offsets.size(); ++i)
                strip.offsets[i] = offsets_[(size_t)x0 * across_.taps + i] - c0 * planes;
            widest = std::max(widest, x1 - x0);
            strips_.push_back(std::move(strip));
            x0 = x1;
        }
        int32 widestIn = 0;
        for (const Strip& strip : strips_)
            widestIn = std::max(widestIn, strip.c1 - strip.c0);
        // Sized for the widest strip, as all strips take turns in the same two buffers.
        stripIn_.resize((size_t)widestIn * planes * in.height);
        stripOut_.resize((size_t)widest * planes * height);
    }
    // Columns are resampled first, so the middle image has the output's width (or the widest
    // strip's) and still the input's height.
    middle_.resize((size_t)widest * planes * in.height);
    // These records hold raw pointers into the vectors, so they are made once the vectors have
    // their final size. The last field of downPass_ is the input's last row.
    acrossPass_ = {offsets_.data(), across_.phases.data(), nullptr, across_.taps, planes, 0};
    downPass_ = {nullptr, down_.phases.data(), firstRows_.data(), down_.taps, planes, in.height - 1};
    out = HostImage::make(width, height, in.mode, in.colourPlanes, in.transparencyPlanes, in.otherMaskPlanes);
    out.layerMaskPlanes = in.layerMaskPlanes;
    out.pixels.resize((size_t)width * planes * height);
    out.colourTable = in.colourTable;
    return true;
}

// Resamples one piece in two steps: across from source into middle_, then down from middle_ to
// destination. Rows in middle_ and destination are packed to this piece's width, and both passes
// use the multiply tables that Run has filled.
void TableResize::Passes(const uint8* source, int32 sourceBytes, int32 width, const ResamplePass& across,
                         uint8* destination)
{
    void** rsmp = HostRoutineTable(kTableRsmp);
    const int32 outBytes = width * in_->planes();
    for (int32 y = 0; y < in_->height; y += kMost16) {
        const int32 rows = std::min(kMost16, in_->height - y);
        ((ResampleRowsRoutine)rsmp[kRsmpRows])((uint32)(source + (size_t)y * sourceBytes),
                                               (uint32)(middle_.data() + (size_t)y * outBytes), (uint32)rows,
                                               (uint32)width, (uint32)&across, (uint32)sourceBytes, (uint32)outBytes,
                                               (uint32)acrossTables_.data());
    }
    ((ResampleColumnsRoutine)rsmp[kRsmpColumns])((uint32)middle_.data(), (uint32)destination, (uint32)out.height,
                                                 (uint32)outBytes, (uint32)outBytes, (uint32)down_.taps,
                                                 (uint32)firstRows_.data(), (uint32)&downPass_, 0, (uint32)outBytes,
                                                 (uint32)downTables_.data(), 0);
}

void TableResize::Run()
{
    void** rsmp = HostRoutineTable(kTableRsmp);
    // Both sets of weights are expanded before any pass; the strips then share them.
    const auto tables = (MultiplyTablesRoutine)rsmp[kRsmpMultiplyTables];
    tables((uint32)across_.taps, (uint32)across_.weights.data(), (uint32)acrossTables_.data());
    tables((uint32)down_.taps, (uint32)down_.weights.data(), (uint32)downTables_.data());
    const int32 planes = in_->planes();
    if (strips_.empty()) {
        Passes(in_->row(0), in_->width * planes, out.width, acrossPass_, out.pixels.data());
        return;
    }
    for (const Strip& strip : strips_) {
        const size_t inBytes = (size_t)(strip.c1 - strip.c0) * planes, outBytes = (size_t)(strip.x1 - strip.x0) * planes;
        // Copies the strip's source columns into tight rows, which brings the stride down to what
        // the routine can take.
        for (int32 y = 0; y < in_->height; ++y)
            std::memcpy(stripIn_.data() + y * inBytes, in_->row(y) + (size_t)strip.c0 * planes, inBytes);
        // Only the offsets and the phases depend on the strip. The phases are the full axis's,
        // entered at x0; the vertical pass stays the same for all strips.
        ResamplePass across = acrossPass_;
        across.tapOffsets = strip.offsets.data();
        across.phases = across_.phases.data() + strip.x0;
        Passes(stripIn_.data(), (int32)inBytes, strip.x1 - strip.x0, across, stripOut_.data());
        // The strips' output ranges adjoin without overlap, so together these copies fill the rows
        // of out.
        for (int32 y = 0; y < out.height; ++y)
            std::memcpy(out.row(y) + (size_t)strip.x0 * planes, stripOut_.data() + y * outBytes, outBytes);
    }
}

bool TableBlend::Prepare(const HostImage& base, const HostImage& layer, std::string& error)
{
    if (base.width != layer.width || base.height != layer.height || base.width < 1 || base.height < 1) {
        error = "blend: the layer must be the image's size";
        return false;
    }
    // The limit is on three bytes a pixel, whatever planes the image has, because the blend works
    // on RGB copies.
    if (base.width * 3 > kMost16) {
        error = "blend: rows of more than " + std::to_string(kMost16) + " bytes; the routine tables take no more";
        return false;
    }
    // The image as RGB, the layer as RGB and an alpha plane (255 without one).
    const size_t area = (size_t)base.width * base.height;
    base_ = HostImage::make(base.width, base.height, plugInModeRGBColor, 3);
    colour_.resize(area * 3);
    alpha_.resize(area);
    const int32 bp = base.planes(), lp = layer.planes();
    const bool baseGrey = base.colourPlanes < 3, layerGrey = layer.colourPlanes < 3;
    for (size_t i = 0; i < area; ++i) {
        const uint8* b = base.pixels.data() + i * bp;
        const uint8* l = layer.pixels.data() + i * lp;
        for (int c = 0; c < 3; ++c) {
            // A grey image's one plane is read for all three colours.
            base_.pixels[i * 3 + c] = b[baseGrey ? 0 : c];
            colour_[i * 3 + c] = l[layerGrey ? 0 : c];
        }
        // The first transparency plane follows the colour planes, so its index is their count.
        alpha_[i] = layer.transparencyPlanes > 0 ? l[layer.colourPlanes] : 255;
    }
    // Blend works in place on out, so out starts as the base image, and base_ keeps a clean copy
    // for Reset.
    out = base_;
    return true;
}

// Without this between them, a second Blend would lay the layer over the result of the first.
void TableBlend::Reset() { out.pixels = base_.pixels; }

void TableBlend::Blend()
{
    const auto blend = (BlendRowsRoutine)HostRoutineTable(kTableBlnd)[kBlndOverAlpha];
    const int32 width = out.width;
    for (int32 y = 0; y < out.height; y += kMost16) {
        const int32 rows = std::min(kMost16, out.height - y);
        blend((uint32)out.row(y), (uint32)(colour_.data() + (size_t)y * width * 3),
              (uint32)(alpha_.data() + (size_t)y * width), (uint32)rows, (uint32)width, (uint32)(width * 3),
              (uint32)(width * 3), (uint32)width);
    }
}

bool ResizeThroughTables(const HostImage& in, int32 width, int32 height, ResampleKernel kernel, HostImage& out,
                         std::string& error)
{
    TableResize resize;
    if (!resize.Prepare(in, width, height, kernel, error))
        return false;
    resize.Run();
    // The result is moved only after Run has finished reading in, so in and out may be the same
    // image.
    out = std::move(resize.out);
    return true;
}

bool BlendThroughTables(const HostImage& base, const HostImage& layer, HostImage& out, std::string& error)
{
    TableBlend blend;
    if (!blend.Prepare(base, layer, error))
        return false;
    blend.Run();
    out = std::move(blend.out);
    return true;
}

bool BoxBlurThroughTables(const HostImage& in, int32 size, HostImage& out, std::string& error)
{
    TableBlur blur;
    if (!blur.Prepare(in, size, error))
        return false;
    blur.Run();
    out = std::move(blur.out);
    return true;
}

bool HistogramThroughTables(const HostImage& in, uint8 weight, uint32* counts, std::string& error)
{
    TableHistogram histogram;
    if (!histogram.Prepare(in, weight, error))
        return false;
    histogram.Run(counts);
    return true;
}

void ConvertThroughLink(const IccLink& link, const uint16* in, size_t count, uint16* out)
{
    const auto grid = (IccInterpolateRoutine)HostRoutineTable(kTableIcc)[kIccInterpolateSlot];
    const IccTable table = {link.outputs, link.grid, link.input, link.output,
                            const_cast<uint16*>(link.entries.data())};
    // The slot works in place: a record holds three inputs before the call and the outputs after
    // it, so a link of one output still needs three words.
    const int32 step = std::max<int32>(3, link.outputs);
    // Colours per call of the slot: their words stay in the first-level cache
    // from the input side through the slot to the output side.
    constexpr size_t kRun = 512;
    std::vector<int32> words(kRun * (size_t)step);
    // Expanding the curves costs 65536 steps a curve on every call, so many colours in one call
    // are far cheaper than many small calls.
    const IccLinkLookups lookups(link);
    for (size_t first = 0; first < count; first += kRun) {
        // The last run takes what is left: 1200 colours go as 512, 512 and 176.
        const size_t run = std::min(kRun, count - first);
        IccLinkInputs(link, lookups, in + 3 * first, run, words.data(), step);
        grid(words.data(), (int32)run, step, &table);
        IccLinkOutputs(link, lookups, words.data(), step, run, out + (size_t)link.outputs * first);
    }
}

bool ConvertImageThroughLink(const IccLink& link, HostImage& image, std::string& error)
{
    if (link.outputs != 3 || image.colourPlanes < 3) {
        error = "convert: an image of three colour planes through a link of three outputs (this one has " +
                std::to_string(link.outputs) + ")";
        return false;
    }
    const size_t area = (size_t)image.width * image.height;
    const int32 planes = image.planes();
    std::vector<uint16> colours(area * 3), converted(area * 3);
    // Multiplying by 257 stretches 8 bits to the full 16-bit range: 255 becomes 65535. Only the
    // first three planes are gathered.
    for (size_t i = 0; i < area; ++i)
        for (int c = 0; c < 3; ++c)
            colours[i * 3 + c] = (uint16)(image.pixels[i * planes + c] * 257);
    ConvertThroughLink(link, colours.data(), area, converted.data());
    // Back to 8 bits with rounding, so a value the link leaves alone returns unchanged: 128 goes
    // out as 32896 and comes back as 128. Planes past the third are not written.
    for (size_t i = 0; i < area; ++i)
        for (int c = 0; c < 3; ++c)
            image.pixels[i * planes + c] = (uint8)((converted[i * 3 + c] * 255u + 32767) / 65535);
    return true;
}

void OverThroughTables(const uint8* layer, int32 layerStride, uint8* base, int32 baseStride, int32 width, int32 rows)
{
    const auto over = (BlendRecordRoutine)HostRoutineTable(kTableBlnd)[kBlndOverRecord];
    for (int32 y = 0; y < rows; y += kMost16) {
        // A fresh record for every group of rows, so fields not set below are 0 each time.
        BlendRecord r = {};
        r.first = (uint32)width;
        r.rows = (int16)std::min(kMost16, rows - y);
        // The cast is there because the record's field is not const. The layer is area A and the
        // base area B.
        r.areaA = const_cast<uint8*>(layer) + (size_t)y * layerStride;
        r.strideA = layerStride;
        r.areaB = base + (size_t)y * baseStride;
        r.strideB = baseStride;
        over((uint32)&r);
    }
}

bool DitherThroughTables(const HostImage& in, bool diffusion, HostImage& out, std::string& error)
{
    if (in.width < 1 || in.height < 1 || in.width > kMost16) {
        error = "dither: rows of more than " + std::to_string(kMost16) + " pixels; the routine tables take no more";
        return false;
    }
    // out is replaced before in is read, so the two must be different images.
    out = HostImage::make(in.width, in.height, plugInModeGrayScale, 1);
    const int32 planes = in.planes();
    // The weights add up to 1000 and 500 rounds: pure red gives 76745 / 1000 = 76. Images of fewer
    // than three colours use their first plane.
    for (size_t i = 0, n = (size_t)in.width * in.height; i < n; ++i) {
        const uint8* p = in.pixels.data() + i * planes;
        out.pixels[i] = in.colourPlanes >= 3 ? (uint8)((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000) : p[0];
    }
    // The 8 x 8 Bayer thresholds, a row of them for every image row.
    static const uint8 kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
                                       {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                       {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                       {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    // Bytes from one row's data to the next: ordered dithering has 8 thresholds per row, while
    // diffusion has one buffer for all rows and so does not advance.
    const int32 step = diffusion ? 0 : 8;
    std::vector<uint8> rowData;
    // Two rows of 32-bit values, each two entries wider than the image, all 0 at the start.
    if (diffusion)
        rowData.resize((size_t)(in.width + 2) * 2 * sizeof(int32));
    else {
        rowData.resize((size_t)in.height * 8);
        // Thresholds 0 to 63 become 2 to 254 in steps of 4, and the pattern repeats every 8 rows.
        for (int32 y = 0; y < in.height; ++y)
            for (int x = 0; x < 8; ++x)
                rowData[(size_t)y * 8 + x] = (uint8)(kBayer[y & 7][x] * 4 + 2);
    }
    const auto dither = (DitherRowsRoutine)HostRoutineTable(kTableDisp)[kDispDither];
    // Diffusion carries its error rows from one call to the next only within
    // a call: 32767 rows at a time.
    for (int32 y = 0; y < in.height; y += kMost16) {
        const int32 rows = std::min(kMost16, in.height - y);
        dither((uint32)(rowData.data() + (diffusion ? 0 : (size_t)y * 8)), (uint32)out.row(y), (uint32)rows,
               (uint32)in.width, (uint32)step, (uint32)(diffusion ? kDitherDiffusion : 0), (uint32)in.width);
    }
    return true;
}

bool FillThroughTables(HostImage& image, const std::vector<uint8>& mask, const uint8 colour[3], std::string& error)
{
    // The mask has one byte a pixel without padding, and its size must match exactly because the
    // loop steps through it by the image's width.
    if (image.colourPlanes < 3 || image.width < 1 || image.width > kMost16 ||
        mask.size() != (size_t)image.width * image.height) {
        error = "fill: an RGB image of at most " + std::to_string(kMost16) + " pixels a row and a mask of its size";
        return false;
    }
    const auto fill = (FillRowsRoutine)HostRoutineTable(kTableRast)[kRastFill];
    for (int32 y = 0; y < image.height; y += kMost16) {
        const int32 rows = std::min(kMost16, image.height - y);
        // Red and green share one argument and blue has its own: 10, 20, 30 is passed as 10 + 20 *
        // 256 = 5130 and 30.
        fill((uint32)image.row(y), (uint32)(mask.data() + (size_t)y * image.width), (uint32)rows,
             (uint32)(colour[0] | colour[1] << 8), (uint32)image.planes(), (uint32)image.width, (uint32)colour[2],
             (uint32)image.width);
    }
    return true;
}
