// Displace: parameters, tables, per-pixel mapping, band routine, entry.
//
// The map's first channel shifts horizontally, its second (or the first
// again for a one-channel map) vertically; 128 means no shift. Output tiles
// of at most 128 x 64 pixels; the input is the whole target at once. At the
// first tile of a tile row the bands filter the whole row into the strip,
// taking work units of at most 32 x 64 pixels in turn: each computes the
// coordinates of its unit and samples them for every plane, so that the
// whole per-pixel work runs on the band threads, and a band that the system
// holds up delays one unit, not the row. Every tile copies its pixels from
// the strip.

#include "kits/skeleton/FilterEntry.h"
#include <string.h>

#include <new>

#include "filters/offsetmap/Offsetmap.h"
#include "kits/chooser/FileChooser.h"
#include "kits/plain/PlainKit.h"
#include "kits/skeleton/TileRequests.h"
#include "kits/skeleton/UnitProgress.h"

namespace {

constexpr int32 kTileWidthMax = 128;
constexpr int32 kTileHeightMax = 64;
constexpr int32 kReadReserve = 65534;   // the packed reader's work block
// Taller units share more of the stretched map's horizontal passes.
constexpr int32 kUnitRows = 32;
constexpr int32 kUnitColumns = 64;
constexpr int32 kUnitPixels = kUnitRows * kUnitColumns;

constexpr OSType keyHorizontalScale = FourCC("HrzS");
constexpr OSType keyVerticalScale = FourCC("VrtS");
constexpr OSType keyMapMode = FourCC("DspM");
constexpr OSType keyUndefinedAreas = FourCC("UndA");
constexpr OSType keyMapFile = FourCC("DspF");
constexpr OSType enumStretch = FourCC("StrF");
constexpr OSType enumTile = FourCC("Tl  ");
constexpr OSType enumWrap = FourCC("WrpA");
constexpr OSType enumRepeatEdge = FourCC("RptE");

// A band's own scratch for one work unit at a time.
struct BandParams {
    OffsetGlobals* globals;
    Fixed* coords;              // kUnitPixels pairs
    uint8* firstPlane;          // stretch mode: the unit's resampled map channels; null in tile mode
    uint8* secondPlane;
};

void FreeBuffers(OffsetGlobals* g)
{
    DisposePtr((Ptr)g->mapBuffer);
    DisposePtr((Ptr)g->coords);
    DisposePtr((Ptr)g->resampled);
    DisposePtr((Ptr)g->strip);
    g->mapBuffer = g->secondChannel = g->resampled = g->strip = nullptr;
    g->coords = nullptr;
    g->stripTop = -1;
}

int32 FilteredPlanes(const FilterRecord* r)
{
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    return inPlanes < outPlanes ? inPlanes : outPlanes;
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
    int64_t reserve = mapBytes + (int64_t)g->tileWidth * g->tileHeight * 10 + (g->map.packedRows ? kReadReserve : 0) +
                      (int64_t)g->tileHeight * g->targetWidth * (r->PlaneCount > 0 ? r->PlaneCount : 1);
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

    g->threadSet = PIThreadsInit(sizeof(BandParams));
    g->bandCount = PIThreadsGetNumThreads(g->threadSet);
    g->coords = (Fixed*)NewPtr(g->bandCount * kUnitPixels * 8);
    if (g->mapMode == mapStretch)
        g->resampled = (uint8*)NewPtr(g->bandCount * kUnitPixels * 2);
    // The whole tile row, else one tile at a time.
    g->stripPlanes = FilteredPlanes(r);
    g->stripCapacity = g->targetWidth;
    g->strip = (uint8*)NewPtr(g->tileHeight * g->stripCapacity * g->stripPlanes);
    if (!g->strip) {
        g->stripCapacity = g->tileWidth;
        g->strip = (uint8*)NewPtr(g->tileHeight * g->stripCapacity * g->stripPlanes);
    }
    g->stripTop = -1;
    if (!g->coords || (g->mapMode == mapStretch && !g->resampled) || !g->strip) {
        FreeBuffers(g);
        PIThreadsEndThreads(g->threadSet);
        g->threadSet = 0;
        g->result = memFullErr;
        EmptyRequests(r);
        return;
    }
    for (int32 k = 0; k < g->bandCount; ++k) {
        BandParams* band = (BandParams*)PIThreadsGetParamsPtr(g->threadSet, k);
        band->globals = g;
        band->coords = g->coords + (size_t)k * kUnitPixels * 2;
        band->firstPlane = g->resampled ? g->resampled + (size_t)k * kUnitPixels * 2 : nullptr;
        band->secondPlane = g->resampled ? band->firstPlane + kUnitPixels : nullptr;
    }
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

// One work unit: rows firstRow..endRow - 1 and columns firstColumn..endColumn - 1
// of the target into the strip.
template <typename Position>
void DisplaceUnit(const OffsetGlobals* g, const BandParams* band, int32 firstRow, int32 endRow, int32 firstColumn,
                  int32 endColumn)
{
    const FilterRecord* r = g->record;
    const int32 width = endColumn - firstColumn;
    const int32 rows = endRow - firstRow;
    const Position modulusX = (Position)g->targetWidth << 16;
    const Position modulusY = (Position)g->targetHeight << 16;
    const bool wrap = g->wrap != 0;
    const bool twoChannels = g->channelsUsed > 1;
    const int32* hShift = g->horizontalShift;
    const int32* vShift = g->verticalShift;
    const bool stretch = g->mapMode == mapStretch;
    const int32 mapRows = g->mapRows, mapColumns = g->mapColumns;

    // Stretch mode: resample the map at the unit's pixels first. The map
    // position of a pixel is separable (its row's, its column's), so the
    // positions are one per row and one per column, kept in the band's
    // coordinate buffer until its pairs are written.
    const uint8* firstPlane = nullptr;
    const uint8* secondPlane = nullptr;
    if (stretch) {
        Fixed* rowPositions = band->coords;
        Fixed* columnPositions = band->coords + rows;
        for (int32 i = 0; i < rows; ++i)
            rowPositions[i] = (firstRow + i) * g->rowRatio;   // FixMul(row << 16, ratio), exact
        for (int32 i = 0; i < width; ++i)
            columnPositions[i] = (firstColumn + i) * g->columnRatio;
        InterpolateGrid(nullptr, rowPositions, columnPositions, g->mapBuffer, band->firstPlane, rows, width,
                        mapColumns, 1, width, 1, mapRows, mapColumns, g->interpolation);
        firstPlane = secondPlane = band->firstPlane;
        if (twoChannels) {
            InterpolateGrid(nullptr, rowPositions, columnPositions, g->secondChannel, band->secondPlane, rows, width,
                            mapColumns, 1, width, 1, mapRows, mapColumns, g->interpolation);
            secondPlane = band->secondPlane;
        }
    }

    Fixed* pair = band->coords;
    for (int32 row = firstRow; row < endRow; ++row) {
        if (stretch) {
            const size_t at = (size_t)(row - firstRow) * width;
            const uint8* hValues = firstPlane + at;
            const uint8* vValues = secondPlane + at;
            for (int32 i = 0; i < width; ++i, pair += 2) {
                pair[0] = Displaced(row, vShift[vValues[i]], modulusY, wrap);
                pair[1] = Displaced(firstColumn + i, hShift[hValues[i]], modulusX, wrap);
            }
            continue;
        }
        const size_t mapRow = (size_t)(row % mapRows) * mapColumns;
        const uint8* hValues = g->mapBuffer + mapRow;
        const uint8* vValues = (twoChannels ? g->secondChannel : g->mapBuffer) + mapRow;
        int32 mapColumn = firstColumn % mapColumns;
        for (int32 column = firstColumn; column < endColumn; ++column, pair += 2) {
            pair[0] = Displaced(row, vShift[vValues[mapColumn]], modulusY, wrap);
            pair[1] = Displaced(column, hShift[hValues[mapColumn]], modulusX, wrap);
            if (++mapColumn == mapColumns)
                mapColumn = 0;
        }
    }

    // Sample every plane at the unit's coordinates; wrapped positions take
    // wrapped neighbours, so that the last row and column blend with the first.
    const int32 planes = g->stripPlanes;
    const int32 stripRowBytes = g->stripCapacity * planes;
    uint8* out = g->strip + (size_t)(firstRow - g->stripTop) * stripRowBytes +
                 (size_t)(firstColumn - g->stripLeft) * planes;
    Interpolate2DEdges(nullptr, band->coords, (const uint8*)r->InPixels, out, rows, width, r->InRowStride,
                       r->InLastPlane - r->InFirstPlane + 1, stripRowBytes, planes, planes, g->targetHeight,
                       g->targetWidth, g->interpolation, wrap ? edgeWrap : edgeRepeat);
}

void PIAPI DisplaceBand(void* params, int32 workerIndex)
{
    const BandParams* band = (const BandParams*)params;
    OffsetGlobals* g = band->globals;
    const bool narrow = g->targetWidth < kNarrowSide && g->targetHeight < kNarrowSide;
    const int32 stripBottom = g->stripTop + g->stripRows, stripRight = g->stripLeft + g->stripColumns;
    while (!g->stop) {
        const int32 unit = PIAtomicAdd(&g->nextUnit, 1) - 1;
        if (unit >= g->unitCount)
            return;
        const int32 firstRow = g->stripTop + unit / g->unitsPerRow * kUnitRows;
        const int32 firstColumn = g->stripLeft + unit % g->unitsPerRow * kUnitColumns;
        const int32 endRow = firstRow + kUnitRows < stripBottom ? firstRow + kUnitRows : stripBottom;
        const int32 endColumn = firstColumn + kUnitColumns < stripRight ? firstColumn + kUnitColumns : stripRight;
        if (narrow)
            DisplaceUnit<int32>(g, band, firstRow, endRow, firstColumn, endColumn);
        else
            DisplaceUnit<int64_t>(g, band, firstRow, endRow, firstColumn, endColumn);
        PIAtomicAdd(&g->pixelsDone, (endRow - firstRow) * (endColumn - firstColumn));
        if (workerIndex == 0 &&
            ProgressAndCancelPoll(g->record, &g->lastProgressTick, g->pixelsDone, g->totalPixels)) {
            g->result = resultAlreadyReported;
            g->stop = 1;
        }
    }
}

// The strip from the tile at (y0, x0) of h rows to the right edge (or as far
// as the strip holds).
void FillStrip(OffsetGlobals* g, int32 x0, int32 y0, int32 h)
{
    g->stripTop = y0;
    g->stripLeft = x0;
    g->stripRows = h;
    g->stripColumns = g->targetWidth - x0 < g->stripCapacity ? g->targetWidth - x0 : g->stripCapacity;
    g->unitsPerRow = (g->stripColumns + kUnitColumns - 1) / kUnitColumns;
    g->unitCount = g->unitsPerRow * ((h + kUnitRows - 1) / kUnitRows);
    g->nextUnit = 0;
    g->stop = 0;
    PIThreadsDoShared(g->unitCount < g->bandCount ? g->unitCount : g->bandCount, g->threadSet, &DisplaceBand);
    if (g->result)
        g->stripTop = -1;
}

void CopyTileFromStrip(const OffsetGlobals* g, int32 x0, int32 y0, int32 w, int32 h)
{
    const FilterRecord* r = g->record;
    const int32 planes = g->stripPlanes;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 stripRowBytes = g->stripCapacity * planes;
    for (int32 y = 0; y < h; ++y) {
        const uint8* from =
            g->strip + (size_t)(y0 - g->stripTop + y) * stripRowBytes + (size_t)(x0 - g->stripLeft) * planes;
        uint8* to = (uint8*)r->OutPixels + (size_t)y * r->OutRowStride;
        if (planes == outPlanes) {
            memcpy(to, from, (size_t)w * planes);
            continue;
        }
        for (int32 x = 0; x < w; ++x, from += planes, to += outPlanes)
            for (int32 p = 0; p < planes; ++p)
                to[p] = from[p];
    }
}

void DoContinue(OffsetGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->InPixels || !r->OutPixels || !g->coords || !g->strip || FilteredPlanes(r) != g->stripPlanes) {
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
        if (r->CancelCheckProc && r->CancelCheckProc()) {   // once a tile, whether filtered or copied
            g->result = resultAlreadyReported;
            EmptyRequests(r);
            return;
        }
        const bool inStrip = g->stripTop == y0 && g->stripRows == h && x0 >= g->stripLeft &&
                             x0 + w <= g->stripLeft + g->stripColumns;
        if (!inStrip)
            FillStrip(g, x0, y0, h);
        if (g->result) {
            EmptyRequests(r);
            return;
        }
        CopyTileFromStrip(g, x0, y0, w, h);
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
