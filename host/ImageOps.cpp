#include "host/ImageOps.h"

#include <algorithm>
#include <cstring>

#include "host/RoutineTables.h"

namespace {

// Row counts, widths and strides reach the routines as signed 16-bit values.
constexpr int32 kMost16 = 32767;

}  // namespace

bool TableBlur::Prepare(const HostImage& in, int32 size, std::string& error)
{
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
    for (int32 y = 0; y < in.height + 2 * radius_; ++y) {
        const uint8* from = in.row(std::min(std::max(y - radius_, 0), in.height - 1));
        uint8* to = padded_.data() + (size_t)y * stride_;
        std::memcpy(to + radius_ * planes_, from, (size_t)rowBytes_);
        for (int32 x = 0; x < radius_; ++x) {
            std::memcpy(to + x * planes_, from, (size_t)planes_);
            std::memcpy(to + (radius_ + in.width + x) * planes_, from + rowBytes_ - planes_, (size_t)planes_);
        }
    }
    const int32 taps = size * size;
    kernel_.assign(sizeof(KernelOffsetTable) + sizeof(KernelOffsetEntry) * (size_t)(taps - 1), 0);
    KernelOffsetTable* kernel = (KernelOffsetTable*)kernel_.data();
    kernel->last = (int16)(taps - 1);
    kernel->divisor = (int16)taps;
    kernel->bias = 0;
    kernel->stride = 0x7FFFFFFF;   // no stride yet: the offsets are made on the first call
    for (int32 i = 0; i < taps; ++i) {
        KernelOffsetEntry& e = kernel->entries[i];
        e.row = (int16)(i / size - radius_);
        e.column = (int16)((i % size - radius_) * planes_);
        e.weight = 1;
    }
    master_ = (char*)kernel;
    out = HostImage::make(in.width, in.height, in.mode, in.colourPlanes, in.transparencyPlanes, in.otherMaskPlanes);
    out.layerMaskPlanes = in.layerMaskPlanes;
    out.pixels.resize((size_t)in.rowBytes() * in.height);
    out.colourTable = in.colourTable;
    return true;
}

void TableBlur::Run()
{
    void** filt = HostRoutineTable(kTableFilt);
    ((KernelSetupRoutine)filt[kFiltKernelSetup])(0, (uint32)&master_, 0, 0);
    for (int32 y = 0; y < out.height; y += kMost16) {
        const int32 rows = std::min(kMost16, out.height - y);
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
    weights_.assign(area, weight);
    if (planes == 1) {   // already one plane after another
        for (const uint8*& p : planes_)
            p = in.pixels.data();
        return true;
    }
    // Planes one after the other, as the routine walks them; a grey image's
    // one plane serves as all three.
    planar_.resize(area * (size_t)colour);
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
    void** sele = HostRoutineTable(kTableSele);
    ((HistogramSetupRoutine)sele[kSeleHistogramSetup])((uint32)counts);
    for (int32 y = 0; y < height_; y += kMost16) {
        const int32 rows = std::min(kMost16, height_ - y);
        const size_t at = (size_t)y * width_;
        ((HistogramRowsRoutine)sele[kSeleHistogramRows])((uint32)(planes_[0] + at), (uint32)(planes_[1] + at),
                                                         (uint32)(planes_[2] + at), (uint32)(weights_.data() + at), 0,
                                                         (uint32)rows, (uint32)width_, (uint32)width_, 0, 0);
    }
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
