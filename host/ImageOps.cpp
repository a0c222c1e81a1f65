#include "host/ImageOps.h"

#include <algorithm>
#include <vector>

#include "host/RoutineTables.h"

namespace {

// Row counts, widths and strides reach the routines as signed 16-bit values.
constexpr int32 kMost16 = 32767;

}  // namespace

bool BoxBlurThroughTables(const HostImage& in, int32 size, HostImage& out, std::string& error)
{
    if (size < 1 || size % 2 == 0 || size > 31) {
        error = "the box size must be odd, 1 to 31";
        return false;
    }
    const int32 radius = size / 2, planes = in.planes();
    const int32 rowBytes = in.width * planes, paddedWidth = in.width + 2 * radius;
    const int32 stride = paddedWidth * planes;
    if (in.width < 1 || in.height < 1 || stride > kMost16) {
        error = "blur: rows of " + std::to_string(stride) + " bytes with their edges; the routine tables take " +
                std::to_string(kMost16) + " at most";
        return false;
    }
    // The image with radius repeated pixels round it, so every box lies inside.
    std::vector<uint8> padded((size_t)stride * (in.height + 2 * radius));
    for (int32 y = 0; y < in.height + 2 * radius; ++y) {
        const uint8* from = in.row(std::min(std::max(y - radius, 0), in.height - 1));
        uint8* to = padded.data() + (size_t)y * stride;
        for (int32 x = 0; x < paddedWidth; ++x) {
            const int32 sx = std::min(std::max(x - radius, 0), in.width - 1);
            std::copy(from + sx * planes, from + sx * planes + planes, to + x * planes);
        }
    }
    const int32 taps = size * size;
    std::vector<uint8> record(sizeof(KernelOffsetTable) + sizeof(KernelOffsetEntry) * (size_t)(taps - 1));
    KernelOffsetTable* kernel = (KernelOffsetTable*)record.data();
    kernel->last = (int16)(taps - 1);
    kernel->divisor = (int16)taps;
    kernel->bias = 0;
    kernel->stride = 0x7FFFFFFF;   // no stride yet: the offsets are made on the first call
    for (int32 i = 0; i < taps; ++i) {
        KernelOffsetEntry& e = kernel->entries[i];
        e.row = (int16)(i / size - radius);
        e.column = (int16)((i % size - radius) * planes);
        e.weight = 1;
        e.offset = 0;
    }
    char* master = (char*)kernel;
    Handle handle = &master;
    out = HostImage::make(in.width, in.height, in.mode, in.colourPlanes, in.transparencyPlanes, in.otherMaskPlanes);
    out.layerMaskPlanes = in.layerMaskPlanes;
    out.pixels.resize((size_t)in.rowBytes() * in.height);
    out.colourTable = in.colourTable;
    void** filt = HostRoutineTable(kTableFilt);
    ((KernelSetupRoutine)filt[kFiltKernelSetup])(0, (uint32)handle, 0, 0);
    for (int32 y = 0; y < in.height; y += kMost16) {
        const int32 rows = std::min(kMost16, in.height - y);
        const uint8* source = padded.data() + (size_t)(y + radius) * stride + radius * planes;
        ((KernelRowsRoutine)filt[kFiltKernelRows])((uint32)source, (uint32)out.row(y), (uint32)rows,
                                                   (uint32)rowBytes, (uint32)stride, (uint32)rowBytes);
    }
    return true;
}

bool HistogramThroughTables(const HostImage& in, uint8 weight, uint32* counts, std::string& error)
{
    if (in.width < 1 || in.height < 1 || in.width > kMost16) {
        error = "histogram: rows of " + std::to_string(in.width) + " pixels; the routine tables take " +
                std::to_string(kMost16) + " at most";
        return false;
    }
    const int32 planes = in.planes(), colour = std::max<int32>(1, std::min<int32>(3, in.colourPlanes));
    const size_t area = (size_t)in.width * in.height;
    // Planes one after the other, as the routine walks them; a grey image's
    // one plane serves as all three.
    std::vector<uint8> planar(area * (size_t)colour), weights(area, weight);
    for (int32 p = 0; p < colour; ++p) {
        uint8* to = planar.data() + area * (size_t)p;
        const uint8* from = in.pixels.data() + p;
        for (size_t i = 0; i < area; ++i)
            to[i] = from[i * (size_t)planes];
    }
    const uint8* plane[3];
    for (int32 p = 0; p < 3; ++p)
        plane[p] = planar.data() + area * (size_t)(colour == 3 ? p : 0);
    void** sele = HostRoutineTable(kTableSele);
    ((HistogramSetupRoutine)sele[kSeleHistogramSetup])((uint32)counts);
    for (int32 y = 0; y < in.height; y += kMost16) {
        const int32 rows = std::min(kMost16, in.height - y);
        const size_t at = (size_t)y * in.width;
        ((HistogramRowsRoutine)sele[kSeleHistogramRows])((uint32)(plane[0] + at), (uint32)(plane[1] + at),
                                                         (uint32)(plane[2] + at), (uint32)(weights.data() + at), 0,
                                                         (uint32)rows, (uint32)in.width, (uint32)in.width, 0, 0);
    }
    return true;
}
