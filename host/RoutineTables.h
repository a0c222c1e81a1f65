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
