#include "kits/skeleton/FilterSkeleton.h"

#include <string.h>

#include "kits/skeleton/TileRequests.h"


namespace {

SkeletonGlobals* gCurrent = nullptr;

constexpr uint32 kProgressTicks = 10;
constexpr int32 kMaxBands = 64;         // the plugin library's most threads
// A band of fewer output pixels is not worth waking a worker for: mapping and
// resampling them takes about as long as the hand-off.
constexpr int32 kMinBandPixels = 4096;

int32 StepOf(Fixed rate) { return rate >= 0x10000 ? (rate >> 16) : 1; }
int32 Span(int32 columns, int32 rows) { return 2 * (columns > rows ? columns : rows); }

void InitGlobals(SkeletonGlobals* g, const FilterModule& module, int32 size)
{
    memset(g, 0, size);
    g->module = &module;
    g->dialogPending = 0;
    g->coords = nullptr;
    InitHypotTable(&g->hypot);
    g->proxyPass = 0;
    g->quickPreviewAllowed = 1;
    if (module.InitModuleGlobals)
        module.InitModuleGlobals(g);
}

void FreeTables(SkeletonGlobals* g)
{
    if (g->module->FreeTables) {
        g->module->FreeTables(g);
    } else if (g->radialTable) {
        DisposePtr((Ptr)g->radialTable);
    }
    g->radialTable = nullptr;
    g->secondTable = nullptr;
}

Boolean AllocTables(SkeletonGlobals* g)
{
    if (g->module->AllocTables)
        return g->module->AllocTables(g);
    g->radialTable = (int32*)NewPtr(g->entryCount * 4);
    return g->radialTable != nullptr;
}

void FreeCoords(SkeletonGlobals* g)
{
    if (g->coords)
        DisposePtr((Ptr)g->coords);
    g->coords = nullptr;
    g->coordCapacity = 0;
}

// The host's cancel check outside the dialog. False: cancelled.
bool PollCancel(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    if (g->dialogPending)
        return true;
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        return false;
    }
    return true;
}

// Progress from worker 0: the host's bar and cancel check outside the
// dialog (the preview shows its own progress). False: cancelled.
bool ReportProgress(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    if (!g->dialogPending && r->ProgressReportProc)
        r->ProgressReportProc(g->pixelsDone, g->pixelCount);
    return PollCancel(g);
}

}  // namespace

// What the bands of one tile share: where the planes are, how to map a row
// and which rows are still to do. Lives on ApplyFilter's stack.
struct TileJob {
    enum Kind : int32 { mapRows, mapRowsMasked, mapColumns };
    Kind kind;
    bool everyRow;                 // worker 0 reports on every row, not every 10 ticks
    int32 tileTop;                 // the tile's first row, mapped coordinates
    const uint8* mask;             // mask byte of the tile's first pixel (mapRowsMasked)
    int32 maskRowBytes;
    FilterRecord* record;
    const uint8* source;           // InPixels
    uint8* destination;            // OutPixels: the tile's first pixel
    int32 sourceRowBytes, sourceColumnBytes;
    int32 destinationRowBytes, destinationColumnBytes;
    int32 sourceRows, sourceColumns, sourceTop, sourceLeft;
    int32 planes;                  // output planes resampled
    int16 interpolation;
    volatile int32 cancelled;      // set by worker 0: the others stop too
    // Band k's next row and end row (mapped coordinates). Each counter has a
    // cache line of its own, since every band takes its rows through it.
    struct RowClaim {
        volatile int32 next;
        int32 end;
        int32 padding[14];
    };
    int32 bands;
    RowClaim claims[kMaxBands];
};

namespace {

// Resamples row y of every plane from its coordinates (pairs, or one column
// each for mapColumns).
inline void ResampleRow(const TileJob& job, int32 y, int32 columns, const Fixed* coords)
{
    uint8* out = job.destination + (size_t)(y - job.tileTop) * job.destinationRowBytes;
    if (job.kind == TileJob::mapColumns) {
        const uint8* in = job.source + (size_t)(y - job.sourceTop) * job.sourceRowBytes;
        for (int32 p = 0; p < job.planes; ++p)
            Interpolate1D(job.record, coords, in + p, out + p, 1, columns, job.sourceRowBytes, job.sourceColumnBytes,
                          job.destinationRowBytes, job.destinationColumnBytes, job.sourceColumns, job.sourceLeft,
                          job.interpolation);
        return;
    }
    Interpolate2DPlanes(job.record, coords, job.source, out, 1, columns, job.sourceRowBytes, job.sourceColumnBytes,
                        job.destinationRowBytes, job.destinationColumnBytes, job.planes, job.sourceRows,
                        job.sourceColumns, job.sourceTop, job.sourceLeft, job.interpolation);
}

// One band of a tile: each row's coordinates, then that row of every plane.
// A band does its own rows first, then takes the rows that other bands have
// not yet begun, so that a worker the system holds up does not hold up the
// tile. The results do not depend on who does a row: its coordinates sit at
// the row's own place in the buffer.
void PIAPI TileBand(void* params, int32 worker)
{
    const BandBlock* band = (const BandBlock*)params;
    SkeletonGlobals* g = band->globals;
    const FilterModule& m = *g->module;
    TileJob& job = *g->tile;
    const int32 columns = band->columnCount;
    // One row of source columns serves every row of the tile.
    if (job.kind == TileJob::mapColumns)
        m.MapColumns(g, band->firstColumn, band->endColumn, band->coords);
    uint32 last = TickCount();
    for (int32 k = 0; k < job.bands; ++k) {
        TileJob::RowClaim& claim = job.claims[(worker + k) % job.bands];
        while (!job.cancelled) {
            const int32 y = PIAtomicAdd(&claim.next, 1) - 1;
            if (y >= claim.end)
                break;
            const int32 row = y - job.tileTop;
            Fixed* coords = job.kind == TileJob::mapColumns ? band->coords : g->coords + (size_t)2 * row * columns;
            if (job.kind == TileJob::mapRows)
                m.MapRow(g, y, band->firstColumn, band->endColumn, coords);
            else if (job.kind == TileJob::mapRowsMasked)
                m.MapRowMasked(g, y, band->firstColumn, band->endColumn, job.mask + (size_t)row * job.maskRowBytes,
                               coords);
            ResampleRow(job, y, columns, coords);
            PIAtomicAdd(&g->pixelsDone, columns);
            if (worker != 0)
                continue;
            const uint32 now = TickCount();
            if (job.everyRow || now - last >= kProgressTicks) {
                last = now;
                if (!ReportProgress(g)) {
                    job.cancelled = 1;
                    return;
                }
            }
        }
    }
}

// Splits the tile's rows into n bands (n = 1 on the calling thread alone),
// block 0 on this thread.
void RunBands(SkeletonGlobals* g, int32 x0, int32 y0, int32 columns, int32 rows, bool callingThreadOnly)
{
    int32 n = callingThreadOnly ? 1 : PIThreadsGetNumThreads(g->threadSet);
    if (n < 1 || (!callingThreadOnly && !PIThreadsGetParamsPtr(g->threadSet, 0)))
        n = 1;
    const int32 worthwhile = columns * rows / kMinBandPixels;
    if (n > worthwhile)
        n = worthwhile > 1 ? worthwhile : 1;
    if (n > rows)
        n = rows;
    if (n > kMaxBands)
        n = kMaxBands;
    TileJob& job = *g->tile;
    const bool oneRowOfColumns = job.kind == TileJob::mapColumns;
    job.bands = n;
    BandBlock local;
    for (int32 k = 0; k < n; ++k) {
        BandBlock* b = n == 1 ? &local : (BandBlock*)PIThreadsGetParamsPtr(g->threadSet, k);
        const int32 first = BandFirstRow(rows, n, k), end = BandEndRow(rows, n, k);
        b->globals = g;
        // One-axis: the band's row of columns sits at its first row's place.
        b->coords = g->coords + (oneRowOfColumns ? (size_t)first * columns : (size_t)2 * first * columns);
        b->firstColumn = x0;
        b->endColumn = x0 + columns;
        b->columnCount = columns;
        b->firstRow = y0 + first;
        b->endRow = y0 + end;
        job.claims[k].next = b->firstRow;
        job.claims[k].end = b->endRow;
    }
    if (n == 1)
        TileBand(&local, 0);
    else
        PIThreadsDoShared(n, g->threadSet, &TileBand);
}

void DoParameters(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    const FilterModule& m = *g->module;
    if (!r->SettingsHandle) {
        r->SettingsHandle = NewHandle(m.settingsSize);
        if (!r->SettingsHandle) {
            g->result = memFullErr;
            return;
        }
        memset(*r->SettingsHandle, 0, m.settingsSize);
        m.SetDefaults(g);
        m.StoreParameters(g);
    }
    g->dialogPending = 1;
    if (r->HostFeatureLevel < 1)
        g->result = errPlugInHostInsufficient;
}

void DoPrepare(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    const FilterModule& m = *g->module;
    g->threadSet = 0;
    if (!r->SettingsHandle) {
        DoParameters(g);
        if (g->result != noErr)
            return;
    }
    if (r->DescriptorAccess && m.ReadScriptParams) {
        int16 readResult = noErr;
        UtilReadDescriptors(g, r->HandleProcs, r->DescriptorAccess, m.ReadScriptParams, &readResult);
        if (readResult != noErr) {
            g->result = readResult;
            return;
        }
    }
    m.LoadParameters(g);
    const int32 columns = r->TargetRect.right - r->TargetRect.left;
    const int32 rows = r->TargetRect.bottom - r->TargetRect.top;
    g->tileWidth = columns < kMaxTileSide ? columns : kMaxTileSide;
    g->tileHeight = rows < kMaxTileSide ? rows : kMaxTileSide;
    const int32 span = Span(columns, rows);
    if (span > kMaxTableSpan && m.sizeTest == sizeTestAtPrepare) {
        if (m.ShowSizeRefusal)
            m.ShowSizeRefusal(g);
        g->result = resultAlreadyReported;
        return;
    }
    const int32 n = Hypot(&g->hypot, span, span);
    r->MemoryReserve = m.reserveMemory ? ((g->tileHeight + 2) * g->tileWidth + n) * 8 + 8 : 0;
    if (g->dialogPending && m.ReserveDialogMemory)
        m.ReserveDialogMemory(g);
}

// The mask is weighted by the filter itself unless the host asks for it
// over the output area.
void SetMaskRequest(FilterRecord* r)
{
    if (!r->MaskPresent)
        return;
    r->MaskSampleRate = r->InSampleRate;
    if (r->SeparateAreaFlag) {
        r->MaskAreaRect = r->OutAreaRect;
    } else {
        r->MaskAreaRect = r->InAreaRect;
        r->MaskWanted = 0;
    }
}

void DoStart(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    const FilterModule& m = *g->module;
    if (!r->PropertyProcs || !r->ServicesHook) {
        g->result = errPlugInHostInsufficient;
        return;
    }
    int32 choice = interpolationBicubic + 1;
    if (r->PropertyProcs->getPropertyProc)
        r->PropertyProcs->getPropertyProc(kHostSignature, propInterpolation, 0, &choice, nullptr);
    g->interpolation = (int16)(choice - 1);
    if (g->interpolation < interpolationNearest || g->interpolation > interpolationBicubic)
        g->interpolation = interpolationBicubic;

    const int32 columns = r->TargetRect.right - r->TargetRect.left;
    const int32 rows = r->TargetRect.bottom - r->TargetRect.top;
    g->columns = columns;
    g->rows = rows;
    g->tileWidth = columns < kMaxTileSide ? columns : kMaxTileSide;
    g->tileHeight = rows < kMaxTileSide ? rows : kMaxTileSide;
    g->pixelCount = columns * rows;
    g->pixelsDone = 0;
    const int32 span = Span(columns, rows);
    g->lastIndex = Hypot(&g->hypot, span, span);
    g->entryCount = g->lastIndex + 1;
    if (!AllocTables(g)) {
        FreeTables(g);
        g->result = memFullErr;
        return;
    }
    r->InAreaRect = r->TargetRect;
    SetFirstTile(r, g->tileWidth, g->tileHeight);
    m.LoadParameters(g);
    BuildMappedTables(g);
    SetMaskRequest(r);
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;

    const int32 capacity = g->tileWidth * g->tileHeight;
    g->coords = (Fixed*)NewPtr(capacity > 0 ? capacity * 8 : 8);
    if (!g->coords) {
        FreeTables(g);
        g->result = memFullErr;
        return;
    }
    g->coordCapacity = capacity;
    g->threadSet = PIThreadsInit(m.threadBlockSize > (int32)sizeof(BandBlock) ? m.threadBlockSize
                                                                              : (int32)sizeof(BandBlock));
}

void DoContinue(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    const FilterModule& m = *g->module;
    if (!g->dialogPending) {
        ApplyFilter(g);
        AdvanceTile(r, g->tileWidth);
        return;
    }
    const int16 answer = m.RunDialog ? m.RunDialog(g) : (int16)noErr;
    if (answer != noErr) {
        g->result = answer;
        r->InAreaRect.bottom = r->InAreaRect.top;
        r->OutAreaRect.bottom = r->OutAreaRect.top;
        r->MaskAreaRect = r->InAreaRect;
        return;
    }
    m.LoadParameters(g);
    g->dialogPending = 0;
    g->proxyPass = 0;
    g->pixelsDone = 0;
    r->MaskSampleRate = r->InSampleRate = 0x10000;
    r->InAreaRect = r->TargetRect;
    SetFirstTile(r, g->tileWidth, g->tileHeight);
    // The preview changed the plane and mask requests; the run wants them whole.
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    SetMaskRequest(r);
    BuildMappedTables(g);
}

void DoFinish(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    const FilterModule& m = *g->module;
    g->dialogPending = 0;
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
    FreeTables(g);
    FreeCoords(g);
    if (r->DescriptorAccess && m.WriteScriptParams) {
        int16 writeResult = noErr;
        UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, m.WriteScriptParams, &writeResult);
        g->result = writeResult;
    }
}

}  // namespace

SkeletonGlobals* CurrentGlobals() { return gCurrent; }

void ReadPlayMode(SkeletonGlobals* g, const DescriptorAccess* access)
{
    g->dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
}

void BuildMappedTables(SkeletonGlobals* g)
{
    const FilterRecord* r = g->record;
    const Rect& area = g->proxyPass ? r->OutAreaRect : r->TargetRect;
    const int32 columns = area.right - area.left > 0 ? area.right - area.left : 0;
    const int32 rows = area.bottom - area.top > 0 ? area.bottom - area.top : 0;
    g->columns = columns;
    g->rows = rows;
    g->centreColumn = (int16)(columns >> 1);
    g->centreRow = (int16)(rows >> 1);
    g->scaleRowsPerColumn = columns > 0 ? FixRatio((int16)rows, (int16)columns) : 0x10000;
    g->scaleColumnsPerRow = rows > 0 ? FixRatio((int16)columns, (int16)rows) : 0x10000;
    const int32 span = Span(columns, rows);
    int32 n = Hypot(&g->hypot, span, span);
    if (g->entryCount > 0 && n > g->entryCount - 1)
        n = g->entryCount - 1;
    g->lastIndex = n;
    if (g->module->BuildRadialTable && g->entryCount > 0)
        g->module->BuildRadialTable(g);
}

void ApplyFilter(SkeletonGlobals* g)
{
    FilterRecord* r = g->record;
    const FilterModule& m = *g->module;
    if (!r->InPixels || !r->OutPixels)
        return;
    if (r->MaskPresent && !r->SeparateAreaFlag)
        r->MaskWanted = 0;
    const Rect& out = r->OutAreaRect;
    const Rect& in = r->InAreaRect;
    const int32 columns = out.right - out.left, rows = out.bottom - out.top;
    if (columns <= 0 || rows <= 0 || in.right <= in.left || in.bottom <= in.top)
        return;
    if (columns * rows > g->coordCapacity) {
        FreeCoords(g);
        g->coords = (Fixed*)NewPtr(columns * rows * 8);
        if (!g->coords) {
            g->result = memFullErr;
            return;
        }
        g->coordCapacity = columns * rows;
    }
    // Coordinates count from the target's top-left corner, in the units of
    // the delivered (possibly reduced) rectangles.
    const int32 step = StepOf(r->InSampleRate);
    const int32 originTop = r->TargetRect.top / step, originLeft = r->TargetRect.left / step;
    const int32 x0 = out.left - originLeft, y0 = out.top - originTop;

    const bool masked = r->MaskPresent && !r->SeparateAreaFlag && !EmptyRect(&r->MaskAreaRect) && r->MaskPixels &&
                        m.MapRowMasked;
    const bool oneAxis = !masked && m.OneAxisRows && m.MapColumns && m.OneAxisRows(g);

    TileJob job = {};
    job.kind = masked ? TileJob::mapRowsMasked : (oneAxis ? TileJob::mapColumns : TileJob::mapRows);
    // One-axis tiles report progress on every row outside the dialog.
    job.everyRow = oneAxis ? !g->dialogPending : (m.ReportEveryRow && m.ReportEveryRow(g));
    job.tileTop = y0;
    if (masked) {
        job.maskRowBytes = r->MaskRowStride;
        job.mask = (const uint8*)r->MaskPixels + (size_t)(out.top - r->MaskAreaRect.top) * r->MaskRowStride +
                   (out.left - r->MaskAreaRect.left);
    }
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    job.record = r;
    job.source = (const uint8*)r->InPixels;
    job.destination = (uint8*)r->OutPixels;
    job.sourceRowBytes = r->InRowStride;
    job.sourceColumnBytes = inPlanes;
    job.destinationRowBytes = r->OutRowStride;
    job.destinationColumnBytes = outPlanes;
    job.sourceRows = in.bottom - in.top;
    job.sourceColumns = in.right - in.left;
    job.sourceTop = in.top - originTop;
    job.sourceLeft = in.left - originLeft;
    job.planes = inPlanes < outPlanes ? inPlanes : outPlanes;
    job.interpolation = g->interpolation;
    // Output row k of a one-axis tile reads source row y0 + k, which must be delivered.
    if (oneAxis && (y0 < job.sourceTop || y0 + rows > job.sourceTop + job.sourceRows))
        return;

    g->tile = &job;
    RunBands(g, x0, y0, columns, rows, masked && m.maskPassOnCallingThread);
    g->tile = nullptr;
    // Every tile ends with a cancel check, however quickly it went: the
    // bands' own reports wait for 10 ticks.
    if (!job.cancelled)
        PollCancel(g);
}

void FilterProxy(SkeletonGlobals* g)
{
    const uint8 pending = g->dialogPending;
    g->dialogPending = 1;
    ApplyFilter(g);
    g->dialogPending = pending;
}

void FilterEntry(const FilterModule& module, int16 selector, FilterRecord* record, int32* data, int16* result)
{
    SkeletonGlobals* g = (SkeletonGlobals*)*data;
    if (!g) {
        const int32 size = module.globalsSize > (int32)sizeof(SkeletonGlobals) ? module.globalsSize
                                                                              : (int32)sizeof(SkeletonGlobals);
        g = (SkeletonGlobals*)NewPtr(size);
        if (!g) {
            *result = memFullErr;
            return;
        }
        InitGlobals(g, module, size);
        *data = (int32)g;
    }
    g->module = &module;
    g->record = record;
    gCurrent = g;
    g->result = noErr;
    switch (selector) {
    case filterSelectorAbout:
        if (module.ShowAbout)
            module.ShowAbout((const AboutBoxRecord*)record);
        break;
    case filterSelectorParameters:
        g->dialogPending = 1;
        DoParameters(g);
        break;
    case filterSelectorPrepare:
        DoPrepare(g);
        break;
    case filterSelectorStart:
        DoStart(g);
        break;
    case filterSelectorContinue:
        DoContinue(g);
        break;
    case filterSelectorFinish:
        DoFinish(g);
        break;
    default:
        g->result = filterBadParameters;
        break;
    }
    *result = g->result;
}
