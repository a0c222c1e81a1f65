#include "host/RoutineTables.h"

#include <cstring>

#include "kits/histogram/WeightedHistogram.h"
#include "kits/resample/MultiplyTables.h"

namespace {

// A slot the host's operations do not use yet: does nothing.
uint32 PIAPI HostIdleRoutine() { return 0; }
// core 11: the host is idle (no band of a split in progress).
uint32 PIAPI HostIdleTest() { return 1; }

Handle gKernel = nullptr;
uint32* gHistogram = nullptr;

uint32 PIAPI HostKernelSetup(uint32, uint32 kernel, uint32, uint32)
{
    gKernel = (Handle)kernel;
    return 0;
}

// Columns at a time: the row's sums stay in the cache.
constexpr int32 kSumChunk = 2048;

uint32 PIAPI HostKernelRows(uint32 source, uint32 destination, uint32 rowWord, uint32 widthWord, uint32 sourceWord,
                            uint32 destinationWord)
{
    KernelOffsetTable* kernel = gKernel ? (KernelOffsetTable*)*gKernel : nullptr;
    const int32 rows = (int16)rowWord, width = (int16)widthWord;
    const int32 sourceStride = (int16)sourceWord, destinationStride = (int16)destinationWord;
    if (!kernel || kernel->divisor <= 0)
        return 0;
    if (kernel->stride != sourceStride) {
        for (int32 e = 0; e <= kernel->last; ++e)
            kernel->entries[e].offset = kernel->entries[e].row * sourceStride + kernel->entries[e].column;
        kernel->stride = sourceStride;
    }
    const int32 divisor = kernel->divisor, start = kernel->bias * divisor + divisor / 2;
    const float reciprocal = 1.0f / (float)divisor;
    int32 sums[kSumChunk];
    for (int32 y = 0; y < rows; ++y) {
        const uint8* in = (const uint8*)source + y * sourceStride;
        uint8* out = (uint8*)destination + y * destinationStride;
        for (int32 x0 = 0; x0 < width; x0 += kSumChunk) {
            const int32 n = width - x0 < kSumChunk ? width - x0 : kSumChunk;
            for (int32 x = 0; x < n; ++x)
                sums[x] = start;
            for (int32 e = 0; e <= kernel->last; ++e) {
                const int32 weight = kernel->entries[e].weight;
                const uint8* tap = in + x0 + kernel->entries[e].offset;
                if (weight == 1)
                    for (int32 x = 0; x < n; ++x)
                        sums[x] += tap[x];
                else
                    for (int32 x = 0; x < n; ++x)
                        sums[x] += weight * tap[x];
            }
            for (int32 x = 0; x < n; ++x) {
                // The quotient from the reciprocal, then made exact.
                const int32 sum = sums[x] < 0 ? 0 : sums[x];
                int32 v = (int32)(sum * reciprocal);
                while ((v + 1) * divisor <= sum)
                    ++v;
                while (v * divisor > sum)
                    --v;
                out[x0 + x] = (uint8)(v > 255 ? 255 : v);
            }
        }
    }
    return 0;
}

uint32 PIAPI HostHistogramSetup(uint32 counts)
{
    gHistogram = (uint32*)counts;
    return 0;
}

uint32 PIAPI HostHistogramRows(uint32 a, uint32 b, uint32 c, uint32 weight, uint32 mask, uint32 rows, uint32 columns,
                               uint32 planeStride, uint32 maskStride, uint32 threshold)
{
    if (!gHistogram)
        return 0;
    WeightedHistogramRows h;
    h.planes[0] = (const uint8*)a;
    h.planes[1] = (const uint8*)b;
    h.planes[2] = (const uint8*)c;
    h.planes[3] = (const uint8*)weight;
    h.mask = (const uint8*)mask;
    h.rows = (int16)rows;
    h.columns = (int16)columns;
    h.planeStride = (int16)planeStride;
    h.maskStride = (int16)maskStride;
    h.threshold = (int16)threshold;
    CountWeightedHistogram(h, gHistogram);
    return 0;
}

uint32 PIAPI HostMultiplyTables(uint32 n, uint32 weights, uint32 tables)
{
    BuildMultiplyTables((int16)n, (const int16*)weights, (uint32*)tables, kMultiplyBias, (int16)n);
    return 0;
}

// A sum of the taps' products in 16.16 with its half: the byte it rounds to.
inline uint8 SumToByte(uint32 sum)
{
    const int32 v = (int32)sum >> 16;
    return (uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

uint32 PIAPI HostResampleRows(uint32 source, uint32 destination, uint32 rowWord, uint32 widthWord, uint32 passWord,
                              uint32 sourceWord, uint32 destinationWord, uint32 tablesWord)
{
    const ResamplePass& pass = *(const ResamplePass*)passWord;
    const uint32* tables = (const uint32*)tablesWord;
    const int32 rows = (int16)rowWord, width = (int16)widthWord, taps = pass.taps, planes = pass.planes;
    const int32 sourceStride = (int16)sourceWord, destinationStride = (int16)destinationWord;
    for (int32 y = 0; y < rows; ++y) {
        const uint8* in = (const uint8*)source + y * sourceStride;
        uint8* out = (uint8*)destination + y * destinationStride;
        for (int32 x = 0; x < width; ++x) {
            const int32* offsets = pass.tapOffsets + (size_t)x * taps;
            const uint32* phase = tables + pass.phases[x] * 256;
            for (int32 p = 0; p < planes; ++p) {
                uint32 sum = 0;
                for (int32 r = 0; r < taps; ++r)
                    sum += phase[r * kMultiplyEntryWords + in[offsets[r] + p]];
                out[x * planes + p] = SumToByte(sum);
            }
        }
    }
    return 0;
}

uint32 PIAPI HostResampleColumns(uint32 source, uint32 destination, uint32 rowWord, uint32 bytesWord,
                                 uint32 sourceWord, uint32 tapsWord, uint32 firstRows, uint32 passWord, uint32,
                                 uint32 destinationWord, uint32 tablesWord, uint32)
{
    const ResamplePass& pass = *(const ResamplePass*)passWord;
    const uint32* tables = (const uint32*)tablesWord;
    const int32 rows = (int16)rowWord, bytes = (int16)bytesWord, taps = (int16)tapsWord;
    const int32 sourceStride = (int16)sourceWord, destinationStride = (int16)destinationWord;
    const int16* first = (const int16*)firstRows;
    uint32 sums[kSumChunk];
    for (int32 y = 0; y < rows; ++y) {
        // The band's rows are known only by where their entries lie.
        const uint32* phase = tables + pass.phases[first + y - pass.firstRowsBase] * 256;
        uint8* out = (uint8*)destination + y * destinationStride;
        for (int32 x0 = 0; x0 < bytes; x0 += kSumChunk) {
            const int32 n = bytes - x0 < kSumChunk ? bytes - x0 : kSumChunk;
            for (int32 x = 0; x < n; ++x)
                sums[x] = 0;
            for (int32 r = 0; r < taps; ++r) {
                int32 row = first[y] + r;
                row = row < 0 ? 0 : row > pass.lastRow ? pass.lastRow : row;
                const uint8* in = (const uint8*)source + row * sourceStride + x0;
                const uint32* products = phase + r * kMultiplyEntryWords;
                for (int32 x = 0; x < n; ++x)
                    sums[x] += products[in[x]];
            }
            for (int32 x = 0; x < n; ++x)
                out[x0 + x] = SumToByte(sums[x]);
        }
    }
    return 0;
}

// The layer over the plane: (layer x a + plane x (255 - a)) / 255, rounded.
uint32 PIAPI HostBlendRows(uint32 base, uint32 layer, uint32 alpha, uint32 rowWord, uint32 widthWord,
                           uint32 baseWord, uint32 layerWord, uint32 alphaWord)
{
    const int32 rows = (int16)rowWord, width = (int16)widthWord;
    const int32 baseStride = (int16)baseWord, layerStride = (int16)layerWord, alphaStride = (int16)alphaWord;
    for (int32 y = 0; y < rows; ++y) {
        uint8* d = (uint8*)base + y * baseStride;
        const uint8* s = (const uint8*)layer + y * layerStride;
        const uint8* a = (const uint8*)alpha + y * alphaStride;
        for (int32 x = 0; x < width; ++x) {
            const uint32 sa = a[x], da = 255 - sa;
            for (int c = 0; c < 3; ++c)
                d[3 * x + c] = (uint8)((s[3 * x + c] * sa + d[3 * x + c] * da + 127) / 255);
        }
    }
    return 0;
}

// The layer's pixels over the base's, both RGBA: alpha sa + da (1 - sa),
// colours weighted by sa and by the base's share.
uint32 PIAPI HostBlendRecord(uint32 recordWord)
{
    const BlendRecord& r = *(const BlendRecord*)recordWord;
    const int32 width = (int32)r.first;
    for (int32 y = 0; y < r.rows; ++y) {
        const uint8* s = r.areaA + y * r.strideA;
        uint8* d = r.areaB + y * r.strideB;
        for (int32 x = 0; x < width; ++x, s += 4, d += 4) {
            const uint32 sa = s[3];
            if (sa == 255) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                continue;
            }
            if (sa == 0)
                continue;
            const uint32 da = d[3] * (255 - sa) / 255;
            const uint32 a = sa + da;
            for (int c = 0; c < 3; ++c)
                d[c] = (uint8)((s[c] * sa + d[c] * da + a / 2) / a);
            d[3] = (uint8)a;
        }
    }
    return 0;
}

uint32 PIAPI HostDitherRows(uint32 rowData, uint32 plane, uint32 rowWord, uint32 widthWord, uint32 step,
                            uint32 methodWord, uint32 strideWord)
{
    const int32 rows = (int16)rowWord, width = (int16)widthWord, stride = (int16)strideWord;
    if ((int16)methodWord == kDitherDiffusion) {
        // Floyd and Steinberg, errors in 16ths: 7 to the right, 3, 5 and 1
        // below. rowData holds two rows of width + 2 errors.
        int32* now = (int32*)rowData;
        int32* next = now + width + 2;
        for (int32 x = 0; x < 2 * (width + 2); ++x)
            now[x] = 0;
        for (int32 y = 0; y < rows; ++y) {
            uint8* p = (uint8*)plane + y * stride;
            for (int32 x = 0; x < width; ++x) {
                const int32 want = p[x] + ((now[x + 1] + 8) >> 4);
                const int32 got = want >= 128 ? 255 : 0;
                const int32 error = want - got;
                p[x] = (uint8)got;
                now[x + 2] += 7 * error;
                next[x] += 3 * error;
                next[x + 1] += 5 * error;
                next[x + 2] += error;
            }
            int32* done = now;
            now = next;
            next = done;
            for (int32 x = 0; x < width + 2; ++x)
                next[x] = 0;
        }
        return 0;
    }
    for (int32 y = 0; y < rows; ++y) {
        const uint8* thresholds = (const uint8*)rowData + y * (int32)step;
        uint8* p = (uint8*)plane + y * stride;
        for (int32 x = 0; x < width; ++x)
            p[x] = p[x] > thresholds[x & 7] ? 255 : 0;
    }
    return 0;
}

// The colour over each pixel by the mask's share (255: the colour alone).
uint32 PIAPI HostFillRows(uint32 pixels, uint32 mask, uint32 rowWord, uint32 redGreen, uint32 planes,
                          uint32 maskStride, uint32 blue, uint32 widthWord)
{
    const int32 rows = (int16)rowWord, width = (int16)widthWord, step = (int32)planes;
    const uint32 colour[3] = {redGreen & 0xFF, (redGreen >> 8) & 0xFF, blue & 0xFF};
    for (int32 y = 0; y < rows; ++y) {
        uint8* p = (uint8*)pixels + (size_t)y * step * width;
        const uint8* m = (const uint8*)mask + y * (int32)maskStride;
        for (int32 x = 0; x < width; ++x, p += step) {
            const uint32 share = m[x];
            for (int c = 0; c < 3; ++c)
                p[c] = (uint8)((colour[c] * share + p[c] * (255 - share) + 127) / 255);
        }
    }
    return 0;
}

// icc slot 6, the host's own: trilinear in the cell, every output on the
// 20-bit scale (a Lab table's a and b as 16 x the value, so that neutral
// 32768 is half scale exactly); any input space.
int32 PIAPI HostIccInterpolate(int32* values, int32 count, int32 step, const IccTable* table)
{
    const int32 n = table->channels, g = table->grid;
    if (n < 1 || g < 2 || g > 2048 || !table->entries)
        return 0;
    const int32 strides[3] = {n * g * g, n * g, n};
    const bool lab = table->output == kSpaceLab && n == 3;
    for (int32 i = 0; i < count; ++i, values += step) {
        int32 base = 0, f[3], step3[3];
        for (int k = 0; k < 3; ++k) {
            const int32 v = values[k] < 0 ? 0 : values[k] > kIccOne ? kIccOne : values[k];
            const int32 p = ((g - 1) * v + 16) >> 5;
            const int32 index = p >> 15;
            f[k] = p & 0x7FFF;
            base += index * strides[k];
            step3[k] = index < g - 1 ? strides[k] : 0;
        }
        for (int32 c = 0; c < n; ++c) {
            const uint16* e = table->entries + base + c;
            int64_t sum = 0;
            for (int corner = 0; corner < 8; ++corner) {
                int64_t w = 1;
                int32 at = 0;
                for (int k = 0; k < 3; ++k) {
                    const bool up = corner >> (2 - k) & 1;
                    w *= up ? f[k] : 32768 - f[k];
                    at += up ? step3[k] : 0;
                }
                sum += w * e[at];
            }
            const uint32 r = (uint32)((sum + ((int64_t)1 << 44)) >> 45);
            values[c] = lab && c > 0 ? IccShiftUp4((int32)r) : (int32)IccWordTo20(r);
        }
    }
    return 0;
}

struct TableSpec {
    uint32 code;
    int16 version;
    uint16 count;
};
// Codes, versions and routine counts as the host offers them.
constexpr TableSpec kSpecs[] = {
    {kTableCore, 2, 12},  {kTableFilt, 2, 73},  {kTableMemo, 2, 51},     {kTablePntg, 1, 48},
    {kTableSele, 1, 50},  {kTableBlnd, 1, 124}, {kTableRsmp, 1, 14},     {kTableDisp, 2, 30},
    {kTableConv, -508, 17}, {kTableRast, 2, 4}, {kTableIcc, 1, 11},
};
constexpr int kTables = sizeof(kSpecs) / sizeof(kSpecs[0]);
constexpr int kMostRoutines = 124;

uint32 PIAPI HostFindTable(uint32 kind, uint32 code, BottleneckEntry** entry);

struct Tables {
    void* routines[kTables][kMostRoutines];
    // The list handed to extensions, and a second one only the host's own
    // lookup (core 5) reads.
    struct {
        uint32 reserved;
        int32 count;
        BottleneckEntry entries[kTables];
    } list, hidden;

    Tables()
    {
        list.reserved = hidden.reserved = 0;
        list.count = hidden.count = kTables;
        for (int t = 0; t < kTables; ++t) {
            for (int s = 0; s < kMostRoutines; ++s)
                routines[t][s] = (void*)&HostIdleRoutine;
            list.entries[t] = {kSpecs[t].code, kSpecs[t].version, kSpecs[t].count, routines[t]};
            hidden.entries[t] = list.entries[t];
        }
        void** core = Find(kTableCore);
        core[kCoreLookupSlot] = (void*)&HostFindTable;
        core[11] = (void*)&HostIdleTest;
        void** filt = Find(kTableFilt);
        filt[kFiltKernelSetup] = (void*)&HostKernelSetup;
        filt[kFiltKernelRows] = (void*)&HostKernelRows;
        void** sele = Find(kTableSele);
        sele[kSeleHistogramSetup] = (void*)&HostHistogramSetup;
        sele[kSeleHistogramRows] = (void*)&HostHistogramRows;
        void** rsmp = Find(kTableRsmp);
        rsmp[kRsmpMultiplyTables] = (void*)&HostMultiplyTables;
        rsmp[kRsmpRows] = (void*)&HostResampleRows;
        rsmp[kRsmpColumns] = (void*)&HostResampleColumns;
        Find(kTableBlnd)[kBlndOverAlpha] = (void*)&HostBlendRows;
        Find(kTableBlnd)[kBlndOverRecord] = (void*)&HostBlendRecord;
        Find(kTableIcc)[kIccInterpolateSlot] = (void*)&HostIccInterpolate;
        Find(kTableDisp)[kDispDither] = (void*)&HostDitherRows;
        Find(kTableRast)[kRastFill] = (void*)&HostFillRows;
    }

    void** Find(uint32 code)
    {
        for (int t = 0; t < kTables; ++t)
            if (kSpecs[t].code == code)
                return routines[t];
        return nullptr;
    }
};

Tables& TheTables()
{
    static Tables tables;
    return tables;
}

uint32 PIAPI HostFindTable(uint32, uint32 code, BottleneckEntry** entry)
{
    auto& hidden = TheTables().hidden;
    for (int t = 0; t < hidden.count; ++t)
        if (hidden.entries[t].code == code) {
            *entry = &hidden.entries[t];
            return 1;
        }
    return 0;
}

}  // namespace

BottleneckList* HostBottleneckList() { return (BottleneckList*)&TheTables().list; }

void** HostRoutineTable(uint32 code) { return TheTables().Find(code); }
