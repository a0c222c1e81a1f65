// Shear: parameters, tables, per-row mapping, band routine, entry.
//
// The target goes through in bands of rows (input and output the same
// band). The band threads take groups of rows of the delivered band in
// turn: each fills the source columns of its rows and resamples all planes
// of them at once, so that a thread the system holds up delays one group,
// not the band. With wrap around the neighbours of a column wrap too: the
// last column blends with the first.

#include "kits/skeleton/FilterEntry.h"
#include <windows.h>
#include <string.h>

#include "filters/skew/Shear.h"
#include "kits/plain/PlainKit.h"
#include "kits/skeleton/TileRequests.h"
#include "kits/skeleton/UnitProgress.h"

namespace {

constexpr int32 kPreviewSide = 90;          // pixels
constexpr int32 kReserveExtra = 20000;      // bytes beside the coordinate buffer
constexpr int16 kResampleMethod = 2;        // bicubic, whatever the host's setting
// Rows of a group: about 16384 pixels, 1 to 16 rows.
constexpr int32 kGroupPixels = 16384;
constexpr int32 kGroupRowsMax = 16;

// The reader and the writer share these codes. A key the reader does not know is skipped without
// an error, so changing a code makes it silently ignore that value in descriptors written earlier.
constexpr OSType keyShearPoints = FourCC("ShrP");
constexpr OSType keyUndefinedAreas = FourCC("UndA");
constexpr OSType keySplineStart = FourCC("ShrS");
constexpr OSType keySplineEnd = FourCC("ShrE");
constexpr OSType enumWrap = FourCC("WrpA");
constexpr OSType enumRepeatEdge = FourCC("RptE");

// A straight line with x zero at both ends, so no row moves. The values pass CurveIsValid: two
// points, indices 0 and 1, first height 1, last height kCurveRows.
constexpr ShearParams DefaultParams()
{
    ShearParams p = {};
    p.undefinedAreas = undefinedWrap;
    p.pointCount = 2;
    p.firstSplinePoint = 0;
    p.lastSplinePoint = 1;
    p.y[0] = 1;
    p.y[1] = kCurveRows;
    return p;
}

// The delivered area the threads share; groups of rows are taken in turn.
struct BandParams {
    ShearGlobals* globals;
    int32 firstRow, endRow; // relative to the target's top, end exclusive
    int32 groupRows;
};

// The pointers are cleared after disposal because ApplyShear tests them before it touches a row,
// and because AllocateShearTables and DoFinish both call this again.
void FreeShearTables(ShearGlobals* g)
{
    DisposePtr((Ptr)g->rowTable);
    DisposePtr((Ptr)g->coords);
    g->rowTable = nullptr;
    g->coords = nullptr;
    g->coordRows = 0;
}

// Row table and coordinate buffer at the working size, the offsets built.
bool AllocateShearTables(ShearGlobals* g)
{
    // The tables are built once at preview size and again at target size, so the earlier pair has
    // to go first.
    FreeShearTables(g);
    // The preview area may be taller than a band.
    g->coordRows = (g->previewFlag && g->height > g->bandHeight ? g->height : g->bandHeight) + 2;
    // Four bytes an entry, and 32 bytes make the 8 spare entries. Rows count from 1, and
    // BuildRowOffsets tells the spline that height + 8 entries exist, since its last point lies on
    // row height + 1.
    g->rowTable = (Fixed*)NewPtrClear(g->height * 4 + 32);
    g->coords = (Fixed*)NewPtrClear(g->coordRows * g->width * 4);
    if (!g->rowTable || !g->coords) {
        // One of the two may have succeeded. Freeing both leaves either a full pair or none.
        FreeShearTables(g);
        return false;
    }
    // The spline writes only from its first point's row onward, so without the clearing, entries
    // before it would keep values of an earlier curve.
    memset(g->curveTable, 0, sizeof g->curveTable);
    // From 128 rows up the points are scaled to the image and rowTable is filled directly; below
    // that curveTable is filled and interpolated. Offsets are negated: a point at 64 units in a
    // 256 row image gives 64 * 256 / 128 = 128, stored as -128 pixels.
    BuildRowOffsets(g->curve, g->height, g->curveTable, g->rowTable);
    return true;
}

// ---- parameters -------------------------------------------------------------

bool MakeParams(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    const ShearParams defaults = DefaultParams();
    if (EnsureSettingsHandle(r, &defaults, sizeof defaults))
        return true;
    // The false return only stops the caller; the host gets its error through g->result.
    g->result = memFullErr;
    return false;
}

// Sets the preview flag so that the dialog will run. ReadScriptParams, called later from
// DoPrepare, replaces the flag according to the script's play mode.
void DoParameters(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    g->previewFlag = 1;
    if (!MakeParams(g))
        return;
    if (!CheckProxiesSupported(r))
        g->result = resultAlreadyReported;
    else if (r->HostFeatureLevel <= 0)
        g->result = errPlugInHostInsufficient;
}

// Scripted values that the editor could not have made are brought into its
// shape where that is unambiguous (ShearCurve.h), else refused.
Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    ShearGlobals* g = (ShearGlobals*)globals;
    // Points into the settings record itself and is used unchecked, so MakeParams must have
    // succeeded before; DoPrepare sees to that order.
    ShearParams* p = Params(g->record);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    g->previewFlag = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    double xs[kMaxCurvePoints], ys[kMaxCurvePoints];
    // Minus one tells a missing point list from an empty one. Missing keeps the stored curve,
    // while zero points go to CurveFromScript and are refused.
    int32 pointsRead = -1;   // none read
    int32 splineStart = -1, splineEnd = -1;
    bool startGiven = false, endGiven = false;
    // Starts from the stored choice, which therefore survives a script without this key.
    int16 undefinedAreas = p->undefinedAreas;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        int32 value = 0;
        OSType code = 0;
        switch (key) {
        case keyShearPoints:
            *result = UtilReadPointListDescriptor(access, *token, kMaxCurvePoints, xs, ys, &pointsRead);
            break;
        case keyUndefinedAreas:
            // Any code other than enumWrap counts as repeat edge.
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                undefinedAreas = code == enumWrap ? undefinedWrap : undefinedRepeatEdge;
            break;
        case keySplineStart:
            if ((*result = reader->getIntegerProc(*token, &value)) == noErr) {
                // A separate flag records that the key was present, because the script may itself
                // supply -1, which must be refused rather than taken for absent.
                splineStart = value;
                startGiven = true;
            }
            break;
        case keySplineEnd:
            if ((*result = reader->getIntegerProc(*token, &value)) == noErr) {
                splineEnd = value;
                endGiven = true;
            }
            break;
        default:
            break;
        }
    }
    if (*result != noErr)
        return false;

    // Loaded from the stored parameters first, so a script that sets only the edge handling leaves
    // the points alone.
    ShearCurve curve;
    CurveFromParams(*p, &curve);
    int32 givenLast = curve.count - 1;   // the last index as the script counts
    if (pointsRead >= 0) {
        if (!CurveFromScript(xs, ys, pointsRead, &curve)) {
            *result = filterBadParameters;
            return false;
        }
        // Counts the points as read, not as kept. CurveFromScript drops a repeated height: of five
        // points with two on row 40 four remain, yet the script's end index 4 is still right.
        givenLast = pointsRead - 1;
    }
    // The spline always runs over all points; a list cut to 50 may name a
    // later end.
    const bool cut = pointsRead == kMaxCurvePoints;
    // With a list cut to 50 points givenLast is 49, and an end index of 59 passes as belonging to
    // the longer list. An end of 30 is refused in either case.
    if ((startGiven && splineStart != 0) ||
        (endGiven && splineEnd != givenLast && !(cut && splineEnd > givenLast))) {
        *result = filterBadParameters;
        return false;
    }
    // The record is written only here, after the last check, so a refused script leaves the
    // settings as they were.
    CurveToParams(curve, p);
    p->undefinedAreas = undefinedAreas;
    return true;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    ShearGlobals* g = (ShearGlobals*)globals;
    const ShearParams* p = Params(g->record);
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    // Clamped because the count comes from the stored record unchecked and indexes two arrays of
    // kMaxCurvePoints.
    const int32 count = p->pointCount < 0 ? 0 : p->pointCount > kMaxCurvePoints ? kMaxCurvePoints : p->pointCount;
    double xs[kMaxCurvePoints], ys[kMaxCurvePoints];
    for (int32 i = 0; i < count; ++i) {
        // x is 16.16 in the record and plain units in the descriptor, so 0x18000 is written as
        // 1.5; y is a whole row number already.
        xs[i] = Fix2X(p->x[i]);
        ys[i] = (double)p->y[i];
    }
    int16 error = UtilWritePointListDescriptor(access, *token, keyShearPoints, count, xs, ys);
    if (error) {
        *result = error;
        return false;
    }
    error = writer->putEnumeratedProc(*token, keyUndefinedAreas, keyUndefinedAreas,
                                      p->undefinedAreas == undefinedWrap ? enumWrap : enumRepeatEdge);
    // The remaining keys are written even after a failure, and the first error is the one
    // reported.
    int16 next = writer->putIntegerProc(*token, keySplineStart, p->firstSplinePoint);
    if (!error) error = next;
    next = writer->putIntegerProc(*token, keySplineEnd, p->lastSplinePoint);
    if (!error) error = next;
    *result = error;
    return error == noErr;
}

// ---- selectors -----------------------------------------------------------------

void DoPrepare(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    // DoStart creates the set as its last step and may return before that; zero then keeps
    // DoFinish from ending a set left from an earlier run.
    g->threadSet = 0;
    // The record must exist before the script is read, since ReadScriptParams writes into it.
    if (!MakeParams(g))
        return;
    if (const int16 readResult = ReadScriptDescriptors(g, r, &ReadScriptParams)) {
        g->result = readResult;
        return;
    }
    if (g->previewFlag) {
        CalcProxyRect(kPreviewSide, kPreviewSide, &r->TargetRect, &r->OutAreaRect, &r->InSampleRate);
        r->InAreaRect = r->OutAreaRect;
    }
    // Full target size, used here for the band and the memory estimate. DoStart sets the working
    // size again, which for the preview is the reduced area.
    g->height = r->TargetRect.bottom - r->TargetRect.top;
    g->width = r->TargetRect.right - r->TargetRect.left;
    // About 90 dialog units of rows: the band the host delivers at a time.
    const int32 rows = (HIWORD(GetDialogBaseUnits()) * 90) >> 3;
    // With a base unit height of 16 the limit is 16 * 90 / 8 = 180 rows. A lower target gets one
    // band of its own height.
    g->bandHeight = g->height < rows ? g->height : rows;
    // A band of zero rows would keep AdvanceBand on the same spot forever.
    if (g->bandHeight < 1)
        g->bandHeight = 1;
    // Mirrors the coordinate buffer: band rows plus 2, times width, 4 bytes each. 180 rows at
    // width 4000 give 182 * 4000 * 4 + 20000 = 2932000. The product is formed in 64 bits and then
    // capped to fit the field.
    const int64_t reserve = (int64_t)(g->bandHeight + 2) * g->width * 4 + kReserveExtra;
    r->MemoryReserve = reserve > 0x7FFFFFFF ? 0x7FFFFFFF : (int32)reserve;
}

void SetFirstBand(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    r->InAreaRect = r->TargetRect;
    const int32 bottom = r->TargetRect.top + g->bandHeight;
    // Compared as int32 before narrowing; the cast is reached only when the value lies below an
    // existing int16 bottom.
    if (bottom < r->InAreaRect.bottom)
        r->InAreaRect.bottom = (int16)bottom;
    r->OutAreaRect = r->InAreaRect;
}

void DoStart(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->PropertyProcs || !r->ServicesHook) {
        g->result = errPlugInHostInsufficient;
        return;
    }
    const ShearParams* p = Params(r);
    if (!p) {
        g->result = filterBadParameters;
        return;
    }
    CurveFromParams(*p, &g->curve);
    // The spline code relies on strictly increasing heights, so a bad record stops here before
    // tables are built from it.
    if (!CurveIsValid(g->curve)) {
        g->result = filterBadParameters;
        EmptyRequests(r);
        return;
    }
    // Reduces any stored value to one of the two modes that MapRow and ShearBand distinguish.
    g->undefinedAreas = p->undefinedAreas == undefinedWrap ? undefinedWrap : undefinedRepeatEdge;
    g->lastProgressTick = 0;
    // For the preview the areas chosen by DoPrepare stay in force; the first band is then
    // requested after the dialog.
    if (!g->previewFlag)
        SetFirstBand(g);
    if (g->previewFlag) {
        g->height = r->OutAreaRect.bottom - r->OutAreaRect.top;
        g->width = r->OutAreaRect.right - r->OutAreaRect.left;
    } else {
        g->height = r->TargetRect.bottom - r->TargetRect.top;
        g->width = r->TargetRect.right - r->TargetRect.left;
    }
    g->widthFixed = g->width << 16;
    if (r->MaskPresent) {
        r->MaskSampleRate = r->InSampleRate;
        r->MaskAreaRect = r->SeparateAreaFlag ? r->OutAreaRect : r->InAreaRect;
    }
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    // Besides skipping pointless work, this keeps width from being zero where MapRow takes a
    // remainder and ApplyShear divides.
    if (g->height <= 0 || g->width <= 0) {
        EmptyRequests(r);
        return;
    }
    if (!AllocateShearTables(g)) {
        g->result = memFullErr;
        EmptyRequests(r);
        return;
    }
    // Reserves one BandParams block per thread, which ApplyShear fills before each band.
    g->threadSet = PIThreadsInit(sizeof(BandParams));
}

// ---- per-row mapping -----------------------------------------------------------

// The source columns of one row: column c takes (offset + c), wrapped or
// clamped.
void MapRow(const ShearGlobals* g, Fixed offset, Fixed* coords)
{
    const int32 width = g->width;
    const int64_t modulus = g->widthFixed;
    if (g->undefinedAreas == undefinedWrap) {
        // Source of column c: (offset + c) mod width, walked without division.
        int64_t start = (int64_t)offset % modulus;
        // The remainder takes the sign of the offset. At width 100 an offset of -2.5 stays -2.5
        // and becomes 97.5 here.
        if (start < 0)
            start += modulus;
        uint32 position = (uint32)start;
        const uint32 limit = (uint32)modulus;
        for (int32 c = 0; c < width; ++c) {
            coords[c] = (Fixed)position;
            position += 0x10000;
            // One subtraction is enough, since position was below the limit and the step is one
            // pixel of at least one. From 97.5 at width 100 the walk goes 98.5, 99.5, 100.5, which
            // becomes 0.5.
            if (position >= limit)
                position -= limit;
        }
        return;
    }
    // Two pixels before the first or at the width and beyond, only edge
    // pixels are sampled: clamping there changes nothing.
    const int64_t low = -(2 << 16);
    // Offsets may be saturated near the 32 bit limits, so the running position needs 64 bits until
    // it has been clamped.
    int64_t position = offset;
    for (int32 c = 0; c < width; ++c, position += 0x10000)
        coords[c] = (Fixed)(position < low ? low : position > modulus ? modulus : position);
}

void PIAPI ShearBand(void* params, int32 workerIndex)
{
    const BandParams* band = (const BandParams*)params;
    ShearGlobals* g = band->globals;
    const FilterRecord* r = g->record;
    const int32 width = g->width;
    if (band->endRow <= band->firstRow || width <= 0)
        return;
    // Only worker 0 polls, so lastProgressTick and, during a band, g->result have a single writer.
    const bool poll = workerIndex == 0 && !g->previewFlag;
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 planes = inPlanes < outPlanes ? inPlanes : outPlanes;
    const int16 edges = g->undefinedAreas == undefinedWrap ? edgeWrap : edgeRepeat;
    // Checked once per group: after a cancel, groups already taken are still finished.
    while (!g->stop) {
        // The counter yields its new value, hence the minus one. With a band from row 180 and
        // groups of 4, the third claim gets 2 and starts at row 188. No two threads receive the
        // same group.
        const int32 firstRow = band->firstRow + (PIAtomicAdd(&g->nextGroup, 1) - 1) * band->groupRows;
        if (firstRow >= band->endRow)
            return;
        const int32 endRow = firstRow + band->groupRows < band->endRow ? firstRow + band->groupRows : band->endRow;
        // Pixel and coordinate buffers start at the band's first row, while the row table is
        // indexed from the top of the target; the two numberings must not be mixed.
        const int32 offsetRows = firstRow - band->firstRow;
        // Each group writes its own slice of the shared buffer, so no lock is needed.
        Fixed* coords = g->coords + (size_t)offsetRows * width;
        for (int32 row = firstRow; row < endRow; ++row)
            MapRow(g, g->rowTable[row + 1], coords + (size_t)(row - firstRow) * width);
        const uint8* in = (const uint8*)r->InPixels + (size_t)offsetRows * r->InRowStride;
        uint8* out = (uint8*)r->OutPixels + (size_t)offsetRows * r->OutRowStride;
        Interpolate1DEdges(nullptr, coords, in, out, endRow - firstRow, width, r->InRowStride, inPlanes,
                           r->OutRowStride, outPlanes, planes, width, kResampleMethod, edges);
        if (!poll)
            continue;
        // Progress is given against the whole target height, using the end of worker 0's latest
        // group; other threads may be ahead of or behind it.
        if (ProgressAndCancelPoll(r, &g->lastProgressTick, endRow, g->height)) {
            g->result = resultAlreadyReported;
            g->stop = 1;
        }
    }
}

void AdvanceBand(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    // OutAreaRect is the cursor through the target. 400 rows in bands of 180 run 0 to 180, 180 to
    // 360 and 360 to 400, and then the empty requests end the sequence.
    if (r->OutAreaRect.bottom >= r->TargetRect.bottom) {
        EmptyRequests(r);
        return;
    }
    // A mask rectangle that is already empty stays empty; otherwise it moves along with the band.
    const bool maskFollows = r->MaskPresent && !EmptyRect(&r->MaskAreaRect);
    r->OutAreaRect.top = r->OutAreaRect.bottom;
    const int32 bottom = r->OutAreaRect.top + g->bandHeight;
    r->OutAreaRect.bottom = (int16)(bottom < r->TargetRect.bottom ? bottom : r->TargetRect.bottom);
    r->InAreaRect = r->OutAreaRect;
    if (maskFollows)
        r->MaskAreaRect = r->InAreaRect;
}

// The output buffer arrived holding the current pixels and the preview
// sheared it: a cancelled dialog leaves it as it came.
void RestorePreviewArea(ShearGlobals* g)
{
    const FilterRecord* r = g->record;
    if (!r->InPixels || !r->OutPixels)
        return;
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    // Input and output may hold different numbers of planes, so each pointer steps by its own
    // count and only the shared planes are copied.
    const int32 planes = inPlanes < outPlanes ? inPlanes : outPlanes;
    const int32 rows = r->OutAreaRect.bottom - r->OutAreaRect.top;
    const int32 columns = r->OutAreaRect.right - r->OutAreaRect.left;
    for (int32 y = 0; y < rows; ++y) {
        const uint8* in = (const uint8*)r->InPixels + (size_t)y * r->InRowStride;
        uint8* out = (uint8*)r->OutPixels + (size_t)y * r->OutRowStride;
        for (int32 x = 0; x < columns; ++x, in += inPlanes, out += outPlanes)
            for (int32 p = 0; p < planes; ++p)
                out[p] = in[p];
    }
}

void DoContinue(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    // With the flag clear, each call shears one band. With it set, this call runs the dialog and
    // then only prepares the full-size run; the first band is sheared on the next call.
    if (!g->previewFlag) {
        ApplyShear(g);
        return;
    }
    if (!RunShearDialog(g)) {
        RestorePreviewArea(g);
        EmptyRequests(r);
        // Keeps an error the dialog has set; a plain cancel has none.
        if (!g->result)
            g->result = resultAlreadyReported;
        return;
    }
    // The preview may have been sampled down; the real run needs every pixel.
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    const bool maskRequested = r->MaskPresent && !EmptyRect(&r->MaskAreaRect);
    SetFirstBand(g);
    if (maskRequested)
        r->MaskAreaRect = r->InAreaRect;
    // Must be cleared before the tables are allocated, because the coordinate buffer's row count
    // depends on it.
    g->previewFlag = 0;
    FreeShearTables(g);
    // The working size changes from preview to target, so widthFixed and both tables have to be
    // made anew from g->curve.
    g->height = r->TargetRect.bottom - r->TargetRect.top;
    g->width = r->TargetRect.right - r->TargetRect.left;
    g->widthFixed = g->width << 16;
    if (!AllocateShearTables(g)) {
        g->result = memFullErr;
        EmptyRequests(r);
    }
}

void DoFinish(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    FreeShearTables(g);
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
    g->previewFlag = 0;
    WriteScriptDescriptors(g, r, &WriteScriptParams, &g->result);
}

}  // namespace

ShearParams* Params(const FilterRecord* record)
{
    return record && record->SettingsHandle ? (ShearParams*)*record->SettingsHandle : nullptr;
}

// Copies without checking, so the caller must run CurveIsValid before building tables from the
// result.
void CurveFromParams(const ShearParams& params, ShearCurve* curve)
{
    DefaultCurve(curve);
    curve->count = params.pointCount;
    curve->first = params.firstSplinePoint;
    curve->last = params.lastSplinePoint;
    for (int32 i = 0; i < kMaxCurvePoints; ++i) {
        curve->x[i] = params.x[i];
        curve->y[i] = params.y[i];
    }
}

// Entries past the count are zeroed, so no leftovers of a longer curve stay in the record.
void CurveToParams(const ShearCurve& curve, ShearParams* params)
{
    params->pointCount = curve.count;
    params->firstSplinePoint = curve.first;
    params->lastSplinePoint = curve.last;
    for (int32 i = 0; i < kMaxCurvePoints; ++i) {
        params->x[i] = i < curve.count ? curve.x[i] : 0;
        params->y[i] = i < curve.count ? curve.y[i] : 0;
    }
}

void ApplyShear(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    if (!g->previewFlag && r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        EmptyRequests(r);
        return;
    }
    if (!r->InPixels || !r->OutPixels || !g->rowTable || !g->coords) {
        if (!g->previewFlag) {
            // Unchanged requests would have the host call again and again.
            g->result = errPlugInHostInsufficient;
            EmptyRequests(r);
        }
        return;
    }
    // The rectangles requested for a reduced preview are in reduced pixels, the target is not. At
    // rate 0x20000 the step is 2, and a target top of 100 becomes 50.
    const int32 step = r->InSampleRate >> 16;
    const int32 targetTop = step > 0 ? r->TargetRect.top / step : r->TargetRect.top;
    const int32 top = r->OutAreaRect.top - targetTop;
    int32 rows = r->OutAreaRect.bottom - r->OutAreaRect.top;
    // These bounds protect rowTable and coords. A mismatched area is not sheared, but outside the
    // preview the requests still move on.
    if (top < 0 || top + rows > g->height || rows > g->coordRows)
        rows = 0;   // not an area this run asked for
    if (rows > 0 && r->OutAreaRect.right - r->OutAreaRect.left == g->width) {
        // Width 3000 gives 5 rows a group, width 100 is capped from 163 to 16, and width 20000 is
        // raised from 0 to 1.
        int32 groupRows = kGroupPixels / g->width;
        groupRows = groupRows < 1 ? 1 : groupRows > kGroupRowsMax ? kGroupRowsMax : groupRows;
        // Rounded up so that a short last group counts: 181 rows in groups of 5 make 37. More
        // threads than groups would find nothing to take.
        const int32 groups = (rows + groupRows - 1) / groupRows;
        int32 n = PIThreadsGetNumThreads(g->threadSet);
        if (n > groups)
            n = groups;
        for (int32 k = 0; k < n; ++k) {
            BandParams* band = (BandParams*)PIThreadsGetParamsPtr(g->threadSet, k);
            band->globals = g;
            band->firstRow = top;
            band->endRow = top + rows;
            band->groupRows = groupRows;
        }
        // Both are reset before the threads start; a counter left from the previous band would
        // make them skip groups of this one.
        g->nextGroup = 0;
        g->stop = 0;
        PIThreadsDoShared(n, g->threadSet, &ShearBand);
        if (g->result) {
            EmptyRequests(r);
            return;
        }
    }
    // In the preview the requests stay put, so the same area can be sheared repeatedly.
    if (!g->previewFlag)
        AdvanceBand(g);
}

// The slots are filled by position, so the order must match the members of FilterSelectors.
const FilterSelectors<ShearGlobals> kSelectors = {
    DoPlainAbout,
    DoParameters,
    DoPrepare,
    DoStart,
    DoContinue,
    DoFinish,
    nullptr,
};

FILTER_ENTRY_POINT(kSelectors)
