// profiler: the host's colour-table lookup (icc slot 6) replaced by a
// tetrahedral interpolation for XYZ and RGB input.
#pragma once

#include "hostapi/Bottlenecks.h"

int16 IccCaptureTable(const BottleneckList* list);
int32 IccInstall(const BottleneckList* list);
void IccStartup(const BottleneckList* list, int16* result);
int32 PIAPI IccInterpolate3D(int32* values, int32 count, int32 step, const IccTable* table);
