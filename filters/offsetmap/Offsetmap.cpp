// Displace: parameters, tables, per-pixel mapping, band routine, entry.
//
// The map's first channel shifts horizontally, its second (or the first
// again for a one-channel map) vertically; 128 means no shift. Output tiles
// of at most 128 x 64 pixels; the input is the whole target at once. Each
// band computes the coordinates of its rows and samples them for every
// plane, so that the whole per-pixel work runs on the band threads.

#include "kits/skeleton/FilterEntry.h"
#include <string.h>

#include <new>

#include "filters/offsetmap/Offsetmap.h"
#include "kits/chooser/FileChooser.h"
#include "kits/plain/PlainKit.h"
#include "kits/skeleton/TileRequests.h"

namespace {

constexpr int32 kTileWidthMax = 128;
constexpr int32 kTileHeightMax = 64;
constexpr uint32 kProgressTicks = 10;
constexpr int32 kReadReserve = 65534;   // the packed reader's work block

constexpr OSType keyHorizontalScale = FourCC("HrzS");
constexpr OSType keyVerticalScale = FourCC("VrtS");
constexpr OSType keyMapMode = FourCC("DspM");
constexpr OSType keyUndefinedAreas = FourCC("UndA");
constexpr OSType keyMapFile = FourCC("DspF");
constexpr OSType enumStretch = FourCC("StrF");
constexpr OSType enumTile = FourCC("Tl  ");
constexpr OSType enumWrap = FourCC("WrpA");
constexpr OSType enumRepeatEdge = FourCC("RptE");

struct BandParams {
    OffsetGlobals* globals;
    Fixed* coords;              // the band's first pair
    int32 firstColumn, endColumn;   // relative to the target's left edge
    int32 firstRow, endRow;     // relative to the target's top edge, end exclusive
    int32 tileWidth;
    int16 mapMode;
    uint8 wrap;
    const uint8* secondPlane;   // stretch mode; null in tile mode
    int32 tileTop;
};

void FreeBuffers(OffsetGlobals* g)
{
    DisposePtr((Ptr)g->mapBuffer);
    DisposePtr((Ptr)g->coords);
    DisposePtr((Ptr)g->resampled);
    g->mapBuffer = g->secondChannel = g->resampled = nullptr;
    g->coords = nullptr;
}

// ---- parameters -------------------------------------------------------------

void DoParameters(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->SettingsHandle) {
        Handle h = NewHandle(sizeof(DisplaceParams));
        if (!h) {
            g->result = memFullErr;
            return;
        }
        *(DisplaceParams*)*h = kDefaultParams;
        r->SettingsHandle = h;
    }
    g->dialogPending = 1;
}

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    OffsetGlobals* g = (OffsetGlobals*)globals;
    DisplaceParams* p = Params(g->record);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    g->dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    bool pathRead = false;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        int32 value = 0;
        OSType code = 0;
        switch (key) {
        case keyHorizontalScale:
            if ((*result = reader->getPinnedIntegerProc(*token, kScaleMin, kScaleMax, &value)) == noErr)
                p->horizontalScale = value;
            break;
        case keyVerticalScale:
            if ((*result = reader->getPinnedIntegerProc(*token, kScaleMin, kScaleMax, &value)) == noErr)
                p->verticalScale = value;
            break;
        case keyMapMode:
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                p->mapMode = code == enumStretch ? mapStretch : mapTile;
            break;
        case keyUndefinedAreas:
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                p->undefinedAreas = code == enumWrap ? undefinedWrap : undefinedRepeatEdge;
            break;
        case keyMapFile:
            // Paths beyond 255 characters are refused by the library.
            if ((*result = UtilReadPlatformFilePathDescriptor(access, *token, &g->mapPath)) == noErr)
                pathRead = g->mapPath.path[0] != 0;
            break;
        default:
            break;
        }
    }
    if (!g->dialogPending && !pathRead)
        g->dialogPending = 1;
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    OffsetGlobals* g = (OffsetGlobals*)globals;
    const DisplaceParams* p = Params(g->record);
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    int16 error = writer->putIntegerProc(*token, keyHorizontalScale, p->horizontalScale);
    int16 next = writer->putIntegerProc(*token, keyVerticalScale, p->verticalScale);
    if (!error) error = next;
    next = writer->putEnumeratedProc(*token, keyMapMode, keyMapMode, p->mapMode == mapTile ? enumTile : enumStretch);
    if (!error) error = next;
    next = writer->putEnumeratedProc(*token, keyUndefinedAreas, keyUndefinedAreas,
                                     p->undefinedAreas == undefinedWrap ? enumWrap : enumRepeatEdge);
    if (!error) error = next;
    next = UtilWritePlatformFilePathDescriptor(access, *token, keyMapFile, &g->mapPath);
    if (!error) error = next;
    *result = error;
    return error == noErr;
}

// ---- the map file -------------------------------------------------------------

void ReportStatus(OffsetGlobals* g, const LayeredStatus& status)
{
    g->result = status.result;
    if (status.message)
        ShowWarningById(status.message);
}

// Prepare-time: the path (asked for when the dialog ran in this call), then
// the header; the file stays open for start.
void OpenDisplacementMap(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    if (g->dialogPending) {
        HWND owner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
        SetWatchProperty(r, 1);
        const char* chosen = ChooseFile(PlainInstance(), owner, kChooseOpen, nullptr);
        SetWatchProperty(r, 0);
        if (!chosen) {
            g->result = resultAlreadyReported;
            return;
        }
        lstrcpynA(g->mapPath.path, chosen, sizeof g->mapPath.path);
        g->mapPath.volume = 0;
        g->mapPath.length = lstrlenA(g->mapPath.path);
    }
    ReportStatus(g, LoadDisplacementMap(&g->map, g->mapPath.path));
    if (g->result == noErr) {
        g->fileChannels = (int16)g->map.channelCount;
        g->readerChannels = g->map.channelsUsed;
        g->mapRows = g->map.rows;
        g->mapColumns = g->map.columns;
    }
}

// ---- selectors -----------------------------------------------------------------

void DoPrepare(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    g->threadSet = 0;
    CloseLayeredMap(&g->map);   // a prepare that comes again without a start
    if (!r->SettingsHandle) {
        DoParameters(g);
        if (g->result)
            return;
    }
    if (const int16 readResult = ReadScriptDescriptors(g, r, &ReadScriptParams)) {
        g->result = readResult;
        return;
    }
    if (g->dialogPending) {
        const uint8 confirmed = RunPlainDialog(g);   // the kit sets 'wtch' around it
        if (!confirmed)
            return;   // result 1 (cancel) or -108; no map is read
    }
    g->targetWidth = r->TargetRect.right - r->TargetRect.left;
    g->targetHeight = r->TargetRect.bottom - r->TargetRect.top;
    g->tileWidth = g->targetWidth < kTileWidthMax ? g->targetWidth : kTileWidthMax;
    g->tileHeight = g->targetHeight < kTileHeightMax ? g->targetHeight : kTileHeightMax;
    OpenDisplacementMap(g);
    if (g->result)
        return;
    const int64_t mapBytes = LayeredMapBytes(g->map);
    int64_t reserve = mapBytes + (int64_t)g->tileWidth * g->tileHeight * 10 + (g->map.packedRows ? kReadReserve : 0);
    r->MemoryReserve = reserve > 0x7FFFFFFF ? 0x7FFFFFFF : (int32)reserve;
}

void BuildShiftTables(OffsetGlobals* g)
{
    // FixMul(factor, d << 16) is exactly factor x d: no rounding involved.
    for (int32 v = 0; v < 256; ++v) {
        g->horizontalShift[v] = g->horizontalFactor * (v - 128);
        g->verticalShift[v] = g->verticalFactor * (v - 128);
    }
}

void DoStart(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->PropertyProcs || !r->ServicesHook) {
        CloseLayeredMap(&g->map);
        g->result = errPlugInHostInsufficient;
        return;
    }
    int32 interpolation = interpolationNearest + 1;
    if (r->PropertyProcs->getPropertyProc)
        r->PropertyProcs->getPropertyProc(kHostSignature, propInterpolation, 0, &interpolation, nullptr);
    g->interpolation = (int16)(interpolation - 1);
    const DisplaceParams* p = Params(r);
    g->mapMode = p->mapMode == mapTile ? mapTile : mapStretch;
    g->wrap = p->undefinedAreas == undefinedWrap;
    g->targetWidth = r->TargetRect.right - r->TargetRect.left;
    g->targetHeight = r->TargetRect.bottom - r->TargetRect.top;
    g->tileWidth = g->targetWidth < kTileWidthMax ? g->targetWidth : kTileWidthMax;
    g->tileHeight = g->targetHeight < kTileHeightMax ? g->targetHeight : kTileHeightMax;
    g->totalPixels = g->targetWidth * g->targetHeight;
    g->pixelsDone = 0;
    g->lastProgressTick = 0;

    r->InAreaRect = r->TargetRect;
    SetFirstTile(r, g->tileWidth, g->tileHeight);
    if (r->MaskPresent) {
        if (r->SeparateAreaFlag) {
            r->MaskAreaRect = r->OutAreaRect;
            r->MaskSampleRate = r->InSampleRate;
        } else {
            r->MaskAreaRect = r->InAreaRect;
        }
    }
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;

    g->horizontalFactor = FixDiv(p->horizontalScale, 100);
    g->verticalFactor = FixDiv(p->verticalScale, 100);
    BuildShiftTables(g);

    const uint32 mapBytes = LayeredMapBytes(g->map);
    g->mapBuffer = mapBytes ? (uint8*)NewPtr((int32)mapBytes) : nullptr;
    if (!g->mapBuffer) {
        CloseLayeredMap(&g->map);
        g->result = memFullErr;
        EmptyRequests(r);
        return;
    }
    ReportStatus(g, ReadMapData(&g->map, g->mapBuffer, mapBytes));
    if (g->result) {
        FreeBuffers(g);
        EmptyRequests(r);
        return;
    }
    g->channelsUsed = g->readerChannels;
    g->secondChannel = g->mapBuffer + (size_t)g->mapRows * g->mapColumns;
    g->rowRatio = FixDiv(g->mapRows, g->targetHeight);
    g->columnRatio = FixDiv(g->mapColumns, g->targetWidth);

    const int32 tilePixels = g->tileWidth * g->tileHeight;
    g->coords = (Fixed*)NewPtr(tilePixels * 8);
    if (g->mapMode == mapStretch)
        g->resampled = (uint8*)NewPtr(tilePixels * 2);
    if (!g->coords || (g->mapMode == mapStretch && !g->resampled)) {
        FreeBuffers(g);
        g->result = memFullErr;
        EmptyRequests(r);
        return;
    }
    g->threadSet = PIThreadsInit(sizeof(BandParams));
}

// ---- per-pixel mapping ------------------------------------------------------------

// A displaced position along one axis, 16.16 relative to the target, worked
// out in Position (int64_t, or int32 when the side is below kNarrowSide) until
// it is wrapped or clamped: an image side near 32768 pixels plus a shift of
// up to 1279 pixels does not fit 16.16 in 32 bits. A shift spans fewer than
// 1280 pixels, so wrapping takes a few additions at most (one for any side
// of 1280 pixels or more) where a remainder would divide.
constexpr int32 kNarrowSide = 32768 - 1280;

template <typename Position>
inline Fixed Displaced(int32 pixel, int32 shift, Position modulus, bool wrap)
{
    Position position = ((Position)pixel << 16) + shift;
    if (wrap) {
        while (position < 0)
            position += modulus;
        while (position >= modulus)
            position -= modulus;
        return (Fixed)position;
    }
    // Every position two pixels or more before the first, or at or beyond
    // the side, samples only edge pixels: clamping there changes nothing.
    const Position low = -(2 << 16);
    if (position < low)
        return (Fixed)low;
    if (position > modulus)
        return (Fixed)modulus;
    return (Fixed)position;
}

template <typename Position>
void DisplaceRows(const BandParams* band, int32 workerIndex)
{
    OffsetGlobals* g = band->globals;
    const FilterRecord* r = g->record;
    const int32 width = band->endColumn - band->firstColumn;
    const int32 rows = band->endRow - band->firstRow;
    if (rows <= 0 || width <= 0)
        return;
    const Position modulusX = (Position)g->targetWidth << 16;
    const Position modulusY = (Position)g->targetHeight << 16;
    const bool wrap = band->wrap != 0;
    const bool twoChannels = g->channelsUsed > 1;
    const int32* hShift = g->horizontalShift;
    const int32* vShift = g->verticalShift;
    const bool stretch = band->mapMode == mapStretch;
    const int32 mapRows = g->mapRows, mapColumns = g->mapColumns;

    // Stretch mode: resample the map at the band's pixels first. The map
    // position of a pixel is separable (its row's, its column's), so the
    // positions are one per row and one per column, kept in the band's part
    // of the coordinate buffer until its pairs are written.
    const uint8* firstPlane = nullptr;
    const uint8* secondPlane = nullptr;
    if (stretch) {
        Fixed* rowPositions = band->coords;
        Fixed* columnPositions = band->coords + rows;
        for (int32 i = 0; i < rows; ++i)
            rowPositions[i] = (band->firstRow + i) * g->rowRatio;   // FixMul(row << 16, ratio), exact
        for (int32 i = 0; i < width; ++i)
            columnPositions[i] = (band->firstColumn + i) * g->columnRatio;
        const size_t offset = (size_t)(band->firstRow - band->tileTop) * band->tileWidth;
        uint8* plane1 = g->resampled + offset;
        InterpolateGrid(nullptr, rowPositions, columnPositions, g->mapBuffer, plane1, rows, width, g->mapColumns, 1,
                        band->tileWidth, 1, g->mapRows, g->mapColumns, g->interpolation);
        firstPlane = plane1;
        secondPlane = plane1;
        if (twoChannels) {
            uint8* plane2 = (uint8*)band->secondPlane + offset;
            InterpolateGrid(nullptr, rowPositions, columnPositions, g->secondChannel, plane2, rows, width,
                            g->mapColumns, 1, band->tileWidth, 1, g->mapRows, g->mapColumns, g->interpolation);
            secondPlane = plane2;
        }
    }

    Fixed* pair = band->coords;
    for (int32 row = band->firstRow; row < band->endRow; ++row) {
        PIAtomicAdd(&g->pixelsDone, band->tileWidth);
        if (workerIndex == 0) {
            const uint32 now = TickCount();
            if (row == band->firstRow || now - g->lastProgressTick >= kProgressTicks) {
                g->lastProgressTick = now;
                if (r->ProgressReportProc)
                    r->ProgressReportProc(g->pixelsDone, g->totalPixels);
                if (r->CancelCheckProc && r->CancelCheckProc()) {
                    g->result = resultAlreadyReported;
                    return;
                }
            }
        }
        if (stretch) {
            const size_t at = (size_t)(row - band->firstRow) * band->tileWidth;
            const uint8* hValues = firstPlane + at;
            const uint8* vValues = secondPlane + at;
            for (int32 i = 0; i < width; ++i, pair += 2) {
                pair[0] = Displaced(row, vShift[vValues[i]], modulusY, wrap);
                pair[1] = Displaced(band->firstColumn + i, hShift[hValues[i]], modulusX, wrap);
            }
            continue;
        }
        const size_t mapRow = (size_t)(row % mapRows) * mapColumns;
        const uint8* hValues = g->mapBuffer + mapRow;
        const uint8* vValues = (twoChannels ? g->secondChannel : g->mapBuffer) + mapRow;
        int32 mapColumn = band->firstColumn % mapColumns;
        for (int32 column = band->firstColumn; column < band->endColumn; ++column, pair += 2) {
            pair[0] = Displaced(row, vShift[vValues[mapColumn]], modulusY, wrap);
            pair[1] = Displaced(column, hShift[hValues[mapColumn]], modulusX, wrap);
            if (++mapColumn == mapColumns)
                mapColumn = 0;
        }
    }

    // Sample every plane at the band's coordinates.
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 planes = inPlanes < outPlanes ? inPlanes : outPlanes;
    uint8* out = (uint8*)r->OutPixels + (size_t)(band->firstRow - band->tileTop) * r->OutRowStride;
    Interpolate2DPlanes(nullptr, band->coords, (const uint8*)r->InPixels, out, rows, width, r->InRowStride, inPlanes,
                        r->OutRowStride, outPlanes, planes, g->targetHeight, g->targetWidth, 0, 0, g->interpolation);
}

void PIAPI DisplaceBand(void* params, int32 workerIndex)
{
    const BandParams* band = (const BandParams*)params;
    const OffsetGlobals* g = band->globals;
    if (g->targetWidth < kNarrowSide && g->targetHeight < kNarrowSide)
        DisplaceRows<int32>(band, workerIndex);
    else
        DisplaceRows<int64_t>(band, workerIndex);
}

void DoContinue(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->InPixels || !r->OutPixels || !g->coords) {
        // Leaving the requests as they are would have the host call again
        // and again: end the run instead.
        g->result = errPlugInHostInsufficient;
        EmptyRequests(r);
        return;
    }
    const int32 h = r->OutAreaRect.bottom - r->OutAreaRect.top;
    const int32 w = r->OutAreaRect.right - r->OutAreaRect.left;
    const int32 x0 = r->OutAreaRect.left - r->TargetRect.left;
    const int32 y0 = r->OutAreaRect.top - r->TargetRect.top;
    if (h > 0 && w > 0 && h <= g->tileHeight && w <= g->tileWidth) {
        const int32 n = PIThreadsGetNumThreads(g->threadSet);
        for (int32 k = 0; k < n; ++k) {
            BandParams* band = (BandParams*)PIThreadsGetParamsPtr(g->threadSet, k);
            band->globals = g;
            // Rows as evenly as whole rows go: band k starts at row k x h / n.
            const int32 first = (int32)((int64_t)k * h / n);
            band->firstRow = y0 + first;
            band->endRow = y0 + (int32)((int64_t)(k + 1) * h / n);
            band->coords = g->coords + (size_t)first * w * 2;
            band->firstColumn = x0;
            band->endColumn = x0 + w;
            band->tileWidth = w;
            band->mapMode = g->mapMode;
            band->wrap = g->wrap;
            band->secondPlane = g->mapMode == mapStretch ? g->resampled + (size_t)w * h : nullptr;
            band->tileTop = y0;
        }
        PIThreadsDoAll(0, g->threadSet, &DisplaceBand);
        if (g->result) {
            EmptyRequests(r);
            return;
        }
    }
    AdvanceTile(r, g->tileWidth);
}

void DoFinish(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
    CloseLayeredMap(&g->map);
    FreeBuffers(g);
    g->dialogPending = 0;
    WriteScriptDescriptors(g, r, &WriteScriptParams, &g->result);
}

}  // namespace

DisplaceParams* Params(const FilterRecord* record)
{
    return record && record->SettingsHandle ? (DisplaceParams*)*record->SettingsHandle : nullptr;
}

void InitGlobals(OffsetGlobals* g)
{
    new (&g->map) LayeredMap();
}

const FilterSelectors<OffsetGlobals> kSelectors = {
    DoPlainAbout,
    DoParameters,
    DoPrepare,
    DoStart,
    DoContinue,
    DoFinish,
    InitGlobals,
};

FILTER_ENTRY_POINT(kSelectors)
