// The host's routine tables: the pixel loops of the host's own operations,
// reached only through these arrays of routine addresses so that extension
// modules can put their own routines in their slots.
#pragma once

#include "hostapi/Bottlenecks.h"

// The eleven tables as the start-up selector hands them over.
BottleneckList* HostBottleneckList();
// The live table of code (null for an unknown code); its routines may be an
// extension's.
void** HostRoutineTable(uint32 code);

// The routines the host's operations call (C calling convention; 8- and
// 16-bit arguments in 32-bit words).
// filt 0: kind, the kernel's offset table (a Handle to a KernelOffsetTable), 0, 0.
typedef uint32(PIAPI* KernelSetupRoutine)(uint32 kind, uint32 kernel, uint32, uint32);
// filt 11: source plane, destination plane, rows, width in bytes, the two
// strides; every output byte is the kernel's weighted sum around it.
typedef uint32(PIAPI* KernelRowsRoutine)(uint32 source, uint32 destination, uint32 rows, uint32 width,
                                         uint32 sourceStride, uint32 destinationStride);
// sele 0: the histogram the next counts go into (6144 bytes).
typedef uint32(PIAPI* HistogramSetupRoutine)(uint32 counts);
// sele 2: three value planes, a weight plane, a mask or null, rows, columns,
// the planes' stride, the mask's stride, the mask threshold.
typedef uint32(PIAPI* HistogramRowsRoutine)(uint32 a, uint32 b, uint32 c, uint32 weight, uint32 mask, uint32 rows,
                                            uint32 columns, uint32 planeStride, uint32 maskStride, uint32 threshold);

constexpr int kFiltKernelSetup = 0;
constexpr int kFiltKernelRows = 11;
constexpr int kSeleHistogramSetup = 0;
constexpr int kSeleHistogramRows = 2;

// rsmp 4: n taps of multiply tables from n x 32 weights (MultiplyTables.h).
// rsmp 2, the horizontal pass: source plane, destination plane, rows, output
// pixels per row, the pass (a ResamplePass), the two strides, the tables.
typedef uint32(PIAPI* ResampleRowsRoutine)(uint32 source, uint32 destination, uint32 rows, uint32 width, uint32 pass,
                                           uint32 sourceStride, uint32 destinationStride, uint32 tables);
// rsmp 0, the vertical pass: the source plane's first row, destination
// plane, rows, bytes per row, source stride, taps, the first source row of
// each output row (int16 entries), the pass, 0, destination stride, the
// tables, 0.
typedef uint32(PIAPI* ResampleColumnsRoutine)(uint32 source, uint32 destination, uint32 rows, uint32 rowBytes,
                                              uint32 sourceStride, uint32 taps, uint32 firstRows, uint32 pass,
                                              uint32, uint32 destinationStride, uint32 tables, uint32);

// What a pass needs beside its arguments: per output column the byte offset
// of every tap's source pixel (edges repeated) and its phase; per output row
// the phase, found from where the row's firstRows entry lies.
struct ResamplePass {
    const int32* tapOffsets;     // columns x taps (horizontal)
    const uint8* phases;         // per output column (horizontal) or row (vertical)
    const int16* firstRowsBase;  // the vertical pass's table, entry 0
    int32 taps;
    int32 planes;                // interleaved planes (horizontal)
    int32 lastRow;               // the source's last row (vertical)
};

// blnd 2: an RGB plane, an RGB layer over it and the layer's alpha plane
// (one byte a pixel), rows, pixels per row, the three strides; the layer
// is put over the plane in place.
typedef uint32(PIAPI* BlendRowsRoutine)(uint32 base, uint32 layer, uint32 alpha, uint32 rows, uint32 width,
                                        uint32 baseStride, uint32 layerStride, uint32 alphaStride);

// blnd 77: a BlendRecord: area A an RGBA layer put over area B's RGBA
// pixels in place (first word: pixels per row; area C not read).
typedef uint32(PIAPI* BlendRecordRoutine)(uint32 record);

// disp 4: a 1-bit conversion in place of a grey plane, each byte 0 or 255:
// per row thresholds (ordered: 8 bytes a row, the step of argument 5, which
// is also the rows a band holds a multiple of) or an error row (diffusion,
// method 1: the call is never split), the plane, rows, pixels per row, the
// step, the method, the plane's stride.
typedef uint32(PIAPI* DitherRowsRoutine)(uint32 rowData, uint32 plane, uint32 rows, uint32 width, uint32 step,
                                         uint32 method, uint32 stride);
// rast 0: a colour filled into packed RGB rows through a mask: the rows,
// the mask, rows, red | green << 8, bytes a pixel, the mask's stride, blue,
// pixels a row.
typedef uint32(PIAPI* FillRowsRoutine)(uint32 pixels, uint32 mask, uint32 rows, uint32 redGreen, uint32 planes,
                                       uint32 maskStride, uint32 blue, uint32 width);

constexpr int kRsmpColumns = 0;
constexpr int kRsmpRows = 2;
constexpr int kBlndOverAlpha = 2;
constexpr int kBlndOverRecord = 77;
constexpr int kDispDither = 4;
constexpr int32 kDitherDiffusion = 1;
constexpr int kRastFill = 0;
