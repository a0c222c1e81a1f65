// parallel: the host's pixel loops split into bands over a pool of worker
// threads, by replacing slots of the host's routine tables.
#pragma once

#include "extensions/parallel/Splitters.h"

int16 MPCountThreads();
int16 MPCaptureTables(const BottleneckList* list);
void MPStartup(const BottleneckList* list, int16* result);
void MPShutdown();

// The host's routine of every slot a table's install routine replaces.
void MPCaptureRows(int table);
// The same for blnd, rsmp, disp and rast.
void MPCapturePixelRows(int table);

// rsmp slot 4: count entries of multiply tables from weights (the k-th
// weight of entry r at r + k x stride); only the first entry gets bias.
void MPBuildMultiplyTables(int16 count, const int16* weights, uint32* tables, uint32 bias, int16 stride);
void PIAPI MPSplitMultiplyTables(uint32 n, uint32 weights, uint32 tables);

void MPInstallCore(const BottleneckList* list);
void MPInstallFilt(const BottleneckList* list);
void MPInstallMemo(const BottleneckList* list);
void MPInstallPntg(const BottleneckList* list);
void MPInstallSele(const BottleneckList* list);
void MPInstallBlnd(const BottleneckList* list);
void MPInstallRsmp(const BottleneckList* list);
void MPInstallDisp(const BottleneckList* list);
void MPInstallConv(const BottleneckList* list);
void MPInstallRast(const BottleneckList* list);
