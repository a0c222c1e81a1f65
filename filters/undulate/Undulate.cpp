// Wave: parameters, generator chain and shift tables, per-pixel mapping,
// band routines, entry.
//
// Every pixel moves by the sum of the generators: a vertical shift per
// column and a horizontal shift per row. Output tiles of at most 256 x 256
// pixels (or the preview area at once); the input is the whole target. The
// bands take groups of 4 rows of a tile in turn: each computes the
// coordinates of its rows and samples them for every plane, so that the
// whole per-pixel work runs on the band threads and a band the system holds
// up delays one group, not the tile. With wrap around the neighbours of a
// position wrap too: the last row and column blend with the first.

#include "kits/skeleton/FilterEntry.h"
#include <string.h>

#include "filters/undulate/Undulate.h"
#include "kits/plain/PlainKit.h"
#include "kits/skeleton/TileRequests.h"
#include "kits/skeleton/UnitProgress.h"

namespace {

// Shifts the pixels of a target by sums of sine, triangle or square waves and samples the picture
// at the resulting positions. Prepare reads the script and fixes the tile size, start allocates
// the shift tables and the coordinate buffer, each continue call filters one tile, and finish
// releases everything and records the parameters. With the dialog, the first continue call runs it
// and only then builds the full-size tables. The tables are written before the workers start and
// only read by them; the workers share the group counter, the stop flag and the progress count
// through the globals.
constexpr int32 kTileMax = 256;
constexpr int32 kGroupRows = 4;
constexpr Fixed kPi = 0x3243C;                 // pi in 16.16

// These codes are the names under which values stand in a recorded script. After a change to one,
// ReadScriptParams would pass over values recorded under the old code.
constexpr OSType keyWaveType = FourCC("Wvtp");
constexpr OSType keyGenerators = FourCC("NmbG");
constexpr OSType keyMinWavelength = FourCC("WLMn");
constexpr OSType keyMaxWavelength = FourCC("WLMx");
constexpr OSType keyMinAmplitude = FourCC("AmMn");
constexpr OSType keyMaxAmplitude = FourCC("AmMx");
constexpr OSType keyHorizontalScale = FourCC("SclH");
constexpr OSType keyVerticalScale = FourCC("SclV");
constexpr OSType keyUndefinedAreas = FourCC("UndA");
constexpr OSType keySeed = FourCC("RndS");
constexpr OSType enumSine = FourCC("WvSn");
constexpr OSType enumTriangle = FourCC("WvTr");
constexpr OSType enumSquare = FourCC("WvSq");
constexpr OSType enumWrap = FourCC("WrpA");
constexpr OSType enumRepeatEdge = FourCC("RptE");

// The tile the bands share: groups of kGroupRows rows are taken in turn.
struct BandParams {
    // Shared by all workers of a tile; each gets its own copy of this struct, but the copies hold
    // the same values.
    WaveGlobals* globals;
    int32 firstColumn, firstRow;    // the tile's, relative to the target (preview units in the preview)
    int32 tileWidth;
    int32 endColumn, endRow;    // exclusive
};

// Clearing the pointers allows repeated calls, and a null coords is what DoContinue and ApplyWave
// take as "not started".
void FreeBuffers(WaveGlobals* g)
{
    DisposePtr((Ptr)g->verticalShift);
    DisposePtr((Ptr)g->horizontalShift);
    DisposePtr((Ptr)g->verticalWrapped);
    DisposePtr((Ptr)g->horizontalWrapped);
    DisposePtr((Ptr)g->coords);
    g->verticalShift = g->horizontalShift = g->verticalWrapped = g->horizontalWrapped = g->coords = nullptr;
}

int32 TargetWidth(const FilterRecord* r) { return r->TargetRect.right - r->TargetRect.left; }
int32 TargetHeight(const FilterRecord* r) { return r->TargetRect.bottom - r->TargetRect.top; }

// ---- parameters -------------------------------------------------------------

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    WaveGlobals* g = (WaveGlobals*)globals;
    WaveParams* p = Params(g->record);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    // The play mode decides here whether the dialog runs, so DoPrepare reads the script before it
    // tests previewFlag.
    g->previewFlag = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    OSType key = 0, type = 0;
    // Keys may come in any order and may be absent; an absent one keeps the value already in the
    // parameters. The first failed read ends the loop.
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        int32 value = 0;
        OSType code = 0;
        int16* pinned = nullptr;
        int32 min = kCountMin, max = kCountMax;
        switch (key) {
        case keyWaveType:
            // An unknown wave code falls back to sine, and an unknown area code below falls back
            // to wrap around.
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                p->type = code == enumTriangle ? waveTriangle : code == enumSquare ? waveSquare : waveSine;
            break;
        case keyUndefinedAreas:
            if ((*result = reader->getEnumeratedProc(*token, &code)) == noErr)
                p->undefinedAreas = code == enumRepeatEdge ? undefinedRepeatEdge : undefinedWrap;
            break;
        case keySeed:
            if ((*result = reader->getIntegerProc(*token, &value)) == noErr)
                p->seed = value;
            break;
        case keyGenerators: pinned = &p->generators; break;
        case keyMinWavelength: pinned = &p->minWavelength; break;
        case keyMaxWavelength: pinned = &p->maxWavelength; break;
        case keyMinAmplitude: pinned = &p->minAmplitude; break;
        case keyMaxAmplitude: pinned = &p->maxAmplitude; break;
        case keyHorizontalScale: pinned = &p->horizontalScale; min = kScriptScaleMin; max = kScaleMax; break;
        case keyVerticalScale: pinned = &p->verticalScale; min = kScriptScaleMin; max = kScaleMax; break;
        default: break;
        }
        // Unknown keys leave pinned null and are passed over. The value is stored only after a
        // read without error, so a failed one leaves the old parameter in place.
        if (pinned && (*result = reader->getPinnedIntegerProc(*token, min, max, &value)) == noErr)
            *pinned = (int16)value;
    }
    return *result == noErr;
}

// Writes each parameter even after a failure and hands back the first error, so a later success
// can't hide it.
Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    WaveGlobals* g = (WaveGlobals*)globals;
    const WaveParams* p = Params(g->record);
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    const OSType typeCode = p->type == waveTriangle ? enumTriangle : p->type == waveSquare ? enumSquare : enumSine;
    const struct {
        OSType key;
        int32 value;
    } integers[] = {
        {keyGenerators, p->generators},       {keyMinWavelength, p->minWavelength},
        {keyMaxWavelength, p->maxWavelength}, {keyMinAmplitude, p->minAmplitude},
        {keyMaxAmplitude, p->maxAmplitude},   {keyHorizontalScale, p->horizontalScale},
        {keyVerticalScale, p->verticalScale},
    };
    int16 error = writer->putEnumeratedProc(*token, keyWaveType, keyWaveType, typeCode);
    for (const auto& item : integers) {
        const int16 next = writer->putIntegerProc(*token, item.key, item.value);
        if (!error)
            error = next;
    }
    int16 next = writer->putEnumeratedProc(*token, keyUndefinedAreas, keyUndefinedAreas,
                                           p->undefinedAreas == undefinedRepeatEdge ? enumRepeatEdge : enumWrap);
    if (!error)
        error = next;
    next = writer->putIntegerProc(*token, keySeed, p->seed);
    if (!error)
        error = next;
    *result = error;
    return error == noErr;
}

// ---- the generator chain ------------------------------------------------------

// Sums of shifts wrap like the 32-bit registers they model (999 generators
// of amplitude 999 exceed 16.16); Interpolate2D and the band routines take
// any 32-bit value.
inline Fixed Add(Fixed a, Fixed b) { return (Fixed)((uint32)a + (uint32)b); }
// The low 16 bits: a fraction 0..65535/65536.
inline Fixed Low(Fixed x) { return x & 0xFFFF; }
// The sequence step: a cosine (2.30) read as the next angle (16.16).
inline Fixed Next(Fixed x) { return FracCos(x); }
inline int32 Magnitude(int32 v) { return v < 0 ? -v : v; }

// Adds cos(phase + j * step), scaled by amplitude and factor, to every entry. The angle is in
// 16.16 radians and the cosine comes back as 2.30, hence Frac2Fix before the 16.16 products.
void AddSine(Fixed* table, int32 entries, Fixed phase, Fixed step, Fixed amplitude, Fixed factor)
{
    for (int32 j = 0; j < entries; ++j) {
        const Fixed angle = Add(phase, FixMul(j << 16, step));
        table[j] = Add(table[j], FixMul(FixMul(Frac2Fix(FracCos(angle)), amplitude), factor));
    }
}

// Adds a triangle that is lowest at the start of a period and highest at half. With period 8 and
// half 4, peak is 2 and the shape runs from (2 - 4) / 4 = -0.5 at j = 0 to 2 / 4 = 0.5 at j = 4.
// An odd half shifts it upward: period 10 gives -0.4 to 0.6. half is a divisor and must not be 0.
void AddTriangle(Fixed* table, int32 entries, int32 period, int32 half, Fixed amplitude, Fixed factor)
{
    const int32 peak = half - (half >> 1);
    for (int32 j = 0; j < entries; ++j) {
        const Fixed shape = FixDiv(peak - Magnitude(j % period - half), half);
        table[j] = Add(table[j], FixMul(FixMul(amplitude, shape), factor));
    }
}

// The first half entries of each period go up by the scaled amplitude and the rest go down by it.
// An odd period has one more low entry: 9 gives 4 high and 5 low.
void AddSquare(Fixed* table, int32 entries, int32 period, int32 half, Fixed amplitude, Fixed factor)
{
    const Fixed high = FixMul(amplitude, factor), low = FixMul(-amplitude, factor);
    for (int32 j = 0; j < entries; ++j)
        table[j] = Add(table[j], j % period < half ? high : low);
}

// A period in whole pixels from a 16.16 wavelength: at least 1.
int32 PeriodOf(Fixed wavelength)
{
    // Sums in Add can wrap to a negative wavelength, so the sign is dropped; the floor of 1
    // protects the remainder by period in the callers' loops.
    const int32 period = Magnitude(wavelength >> 16);
    return period ? period : 1;
}

// v mod modulus in 0 .. modulus - 1.
inline int32 WrapInto(int32 v, int32 modulus)
{
    // The C++ remainder takes the sign of v, so negative shifts need the modulus added: -0.5 pixel
    // in a width of 100 becomes 99.5. The modulus must be positive.
    int32 r = v % modulus;
    return r < 0 ? r + modulus : r;
}

// ---- band routines ------------------------------------------------------------------

// Repeat edge: every position two pixels or more before the first, or at
// or beyond the side, samples only edge pixels, so clamping there changes
// nothing and keeps the sum in 32 bits.
inline Fixed EdgeClamped(int64_t position, int32 modulus)
{
    const int64_t low = -(2 << 16);
    return (Fixed)(position < low ? low : position > modulus ? modulus : position);
}

// FixMul of a mask weight (0..65280) and a shift: never saturates.
inline Fixed Weighted(int32 weight, Fixed shift) { return (Fixed)(((int64_t)weight * shift + 0x8000) >> 16); }

// Writes one (y, x) pair in 16.16 for each pixel of a row. The horizontal shift is the same for
// the whole row, so x only steps by one pixel, while y takes a new shift from the table at every
// column.
void PlainRow(const WaveGlobals* g, const BandParams* band, int32 row, Fixed* pair)
{
    const int32 hm = g->heightModulus, wm = g->widthModulus;
    const int32 first = band->firstColumn, end = band->endColumn;
    if (g->undefinedAreas == undefinedWrap) {
        const Fixed* v = g->verticalWrapped;
        const uint32 rowBase = (uint32)row << 16;
        // Both terms lie in 0 .. modulus - 1, so one subtraction wraps their sum.
        uint32 x = (uint32)g->horizontalWrapped[row] + ((uint32)first << 16);
        // With a width of 100, a wrapped shift of 70 and first column 50, the sum 120 becomes 20.
        // Each term is below 2^31, so the unsigned sum can't overflow.
        if (x >= (uint32)wm)
            x -= wm;
        for (int32 c = first; c < end; ++c, pair += 2) {
            uint32 y = (uint32)v[c] + rowBase;
            if (y >= (uint32)hm)
                y -= hm;
            pair[0] = (Fixed)y;
            pair[1] = (Fixed)x;
            x += 0x10000;
            if (x >= (uint32)wm)
                x -= wm;
        }
        return;
    }
    // Repeat edge needs the signed shifts: a wrapped one would turn a small move past the left
    // edge into a position near the right edge. The sum is taken in 64 bits because a shift may be
    // any 32-bit value.
    const Fixed* v = g->verticalShift;
    const int64_t rowBase = (int64_t)row << 16;
    const Fixed h = g->horizontalShift[row];
    for (int32 c = first; c < end; ++c, pair += 2) {
        pair[0] = EdgeClamped(rowBase + v[c], hm);
        pair[1] = EdgeClamped(((int64_t)c << 16) + h, wm);
    }
}

// The selection weighs each pixel's shift (255 weighs 255/256). Row 0 and
// column 0 wrap like every other row and column.
void MaskedRow(const WaveGlobals* g, const BandParams* band, int32 row, const uint8* mask, Fixed* pair)
{
    const int32 hm = g->heightModulus, wm = g->widthModulus;
    const bool wrap = g->undefinedAreas == undefinedWrap;
    const Fixed* v = g->verticalShift;
    const Fixed h = g->horizontalShift[row];
    const int64_t rowBase = (int64_t)row << 16;
    for (int32 c = band->firstColumn; c < band->endColumn; ++c, pair += 2) {
        // The weight must apply to the signed shift, before wrapping. At mask 128 a shift of -2
        // pixels becomes -1, which is 99 in a height of 100 for row 0; the wrapped value 98 would
        // have been halved to 49 instead.
        const int32 weight = mask[c] << 8;
        const Fixed dv = Weighted(weight, v[c]);
        const Fixed dh = Weighted(weight, h);
        if (wrap) {
            uint32 y = (uint32)WrapInto(dv, hm) + ((uint32)row << 16);
            if (y >= (uint32)hm)
                y -= hm;
            uint32 x = (uint32)WrapInto(dh, wm) + ((uint32)c << 16);
            if (x >= (uint32)wm)
                x -= wm;
            pair[0] = (Fixed)y;
            pair[1] = (Fixed)x;
        } else {
            pair[0] = EdgeClamped(rowBase + dv, hm);
            pair[1] = EdgeClamped(((int64_t)c << 16) + dh, wm);
        }
    }
}

// Body of every worker. All of them run it with the same tile and draw row groups from a shared
// counter until none is left or stop is raised, so a slow worker simply takes fewer groups.
void PIAPI WaveBand(void* params, int32 workerIndex)
{
    const BandParams* band = (const BandParams*)params;
    WaveGlobals* g = band->globals;
    const FilterRecord* r = g->record;
    const int32 width = band->endColumn - band->firstColumn;
    if (band->endRow <= band->firstRow || width <= 0)
        return;
    const bool preview = g->previewFlag != 0;
    // A mask that comes for a separate area does not weigh the shift; PlainRow handles those
    // pixels.
    const bool masked = r->MaskPresent && !r->SeparateAreaFlag && !EmptyRect(&r->MaskAreaRect) && r->MaskPixels;
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    // Input and output may carry different plane counts; only those present in both are sampled.
    const int32 planes = inPlanes < outPlanes ? inPlanes : outPlanes;
    const int32 inRows = r->InAreaRect.bottom - r->InAreaRect.top;
    const int32 inColumns = r->InAreaRect.right - r->InAreaRect.left;
    const int16 edges = g->undefinedAreas == undefinedWrap ? edgeWrap : edgeRepeat;

    while (!g->stop) {
        // The atomic add yields the new count, so 1 is taken off to get this worker's group. No
        // two workers get the same one. For 10 rows from row 256 the groups start at 256, 260 and
        // 264, the last with 2 rows; the next draw, 268, is past the end and returns.
        const int32 firstRow = band->firstRow + (PIAtomicAdd(&g->nextGroup, 1) - 1) * kGroupRows;
        if (firstRow >= band->endRow)
            return;
        const int32 endRow = firstRow + kGroupRows < band->endRow ? firstRow + kGroupRows : band->endRow;
        // Each group writes its own stretch of the shared buffer, two values per pixel, so the
        // workers need no lock. The rows count from the tile's top, whereas the shift tables are
        // indexed from the target's.
        Fixed* coords = g->coords + (size_t)(firstRow - band->firstRow) * width * 2;
        Fixed* pair = coords;
        for (int32 row = firstRow; row < endRow; ++row, pair += 2 * width) {
            if (masked)
                MaskedRow(g, band, row, (const uint8*)r->MaskPixels + (size_t)row * r->MaskRowStride, pair);
            else
                PlainRow(g, band, row, pair);
        }
        // Sample every plane at the group's coordinates.
        uint8* out = (uint8*)r->OutPixels + (size_t)(firstRow - band->firstRow) * r->OutRowStride;
        Interpolate2DEdges(nullptr, coords, (const uint8*)r->InPixels, out, endRow - firstRow, width, r->InRowStride,
                           inPlanes, r->OutRowStride, outPlanes, planes, inRows, inColumns, g->interpolation, edges);
        if (preview)
            continue;
        // The count is shared by the workers and therefore added atomically. It runs over all
        // tiles, as totalPixels covers the whole target.
        PIAtomicAdd(&g->pixelsDone, (endRow - firstRow) * band->tileWidth);
        // Only worker 0 reports progress and polls for a cancel. The stop flag then ends the
        // others before their next group; groups already begun are finished.
        if (workerIndex == 0 &&
            ProgressAndCancelPoll(g->record, &g->lastProgressTick, g->pixelsDone, g->totalPixels)) {
            g->result = resultAlreadyReported;
            g->stop = 1;
        }
    }
}

// ---- selectors -----------------------------------------------------------------

void DoParameters(WaveGlobals* g)
{
    // Choosing parameters marks the run as one with a dialog; a script read in DoPrepare can still
    // overrule that.
    FilterRecord* r = g->record;
    g->previewFlag = 1;
    if (!EnsureWaveParams(r)) {
        g->result = memFullErr;
        return;
    }
    if (!CheckProxiesSupported(r))
        g->result = resultAlreadyReported;
    else if (r->HostFeatureLevel < 1)
        g->result = errPlugInHostInsufficient;
}

// Settles parameters, dialog or not, preview area and tile size, in that order, since each step
// uses the one before.
void DoPrepare(WaveGlobals* g)
{
    FilterRecord* r = g->record;
    g->threadSet = 0;
    // Must precede the script, because ReadScriptParams writes straight into the parameter block.
    if (!EnsureWaveParams(r)) {
        g->result = memFullErr;
        return;
    }
    if (const int16 readResult = ReadScriptDescriptors(g, r, &ReadScriptParams)) {
        g->result = readResult;
        return;
    }
    if (g->previewFlag) {
        HWND owner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
        NewCalcProxyRect(PlainInstance(), kPlainParamDialog, owner, 400, &r->TargetRect, &r->OutAreaRect,
                         &r->InSampleRate);
        r->InAreaRect = r->OutAreaRect;
    }
    const int32 width = TargetWidth(r), height = TargetHeight(r);
    const int32 outWidth = r->OutAreaRect.right - r->OutAreaRect.left;
    const int32 outHeight = r->OutAreaRect.bottom - r->OutAreaRect.top;
    // The tile must also hold the preview, as both use the same coordinate buffer. An area of 320
    // x 200 on a 1000 x 800 target gives tiles of 320 x 256; on a 300 x 100 target they shrink to
    // the target itself.
    g->tileWidth = outWidth > kTileMax ? outWidth : kTileMax;
    g->tileHeight = outHeight > kTileMax ? outHeight : kTileMax;
    if (g->tileWidth > width)
        g->tileWidth = width;
    if (g->tileHeight > height)
        g->tileHeight = height;
    // Summed in 64 bits and capped, since the record's field holds only 32.
    const int64_t reserve =
        ((int64_t)height + (int64_t)(g->tileHeight + 2) * g->tileWidth * 2 + width + 502) * 4;
    r->MemoryReserve = reserve > 0x7FFFFFFF ? 0x7FFFFFFF : (int32)reserve;
}

void DoStart(WaveGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->PropertyProcs || !r->ServicesHook) {
        g->result = errPlugInHostInsufficient;
        return;
    }
    // The host property counts one higher than the internal constants. The default is set first,
    // so that a property that isn't delivered leaves nearest neighbour.
    int32 interpolation = interpolationNearest + 1;
    if (r->PropertyProcs->getPropertyProc)
        r->PropertyProcs->getPropertyProc(kHostSignature, propInterpolation, 0, &interpolation, nullptr);
    g->interpolation = (int16)(interpolation - 1);
    const int32 width = TargetWidth(r), height = TargetHeight(r);
    g->pixelsDone = 0;
    g->lastProgressTick = 0;
    g->totalPixels = width * height;
    if (width <= 0 || height <= 0 || g->tileWidth <= 0 || g->tileHeight <= 0) {
        EmptyRequests(r);   // nothing to filter
        g->previewFlag = 0;
        return;
    }
    // A wave can fetch a pixel from anywhere in the target, so the input is all of it and only the
    // output moves in tiles. In the preview the area from DoPrepare stays.
    if (!g->previewFlag) {
        r->InAreaRect = r->TargetRect;
        SetFirstWaveTile(g);
    }
    if (r->MaskPresent) {
        r->MaskSampleRate = r->InSampleRate;
        if (r->SeparateAreaFlag) {
            r->MaskAreaRect = r->OutAreaRect;
        } else {
            // The mask covers the same area as the input, not just the tile, because WaveBand
            // addresses it by row and column from the target's origin.
            r->MaskAreaRect = r->InAreaRect;
            r->MaskWanted = 0;   // the shift is weighted by the mask here
        }
    }
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;

    // Drops what an earlier start may have left before the pointers are overwritten.
    FreeBuffers(g);
    // Sized for the full target even when a preview comes first, so the same tables serve both;
    // BuildWaveTables fills one entry more than there are columns or rows.
    g->verticalShift = (Fixed*)NewPtr((width + 1) * 4);
    g->verticalWrapped = (Fixed*)NewPtr((width + 1) * 4);
    g->horizontalShift = (Fixed*)NewPtr((height + 1) * 4);
    g->horizontalWrapped = (Fixed*)NewPtr((height + 1) * 4);
    // Eight bytes per pixel: a 16.16 y and a 16.16 x.
    g->coords = (Fixed*)NewPtr(g->tileWidth * g->tileHeight * 8);
    if (!g->verticalShift || !g->verticalWrapped || !g->horizontalShift || !g->horizontalWrapped || !g->coords) {
        FreeBuffers(g);
        EmptyRequests(r);
        g->result = memFullErr;
        return;
    }
    // With a dialog the values aren't final yet, so DoContinue builds these tables after it is
    // accepted.
    if (!g->previewFlag) {
        CopyParamsToWorking(g);
        BuildWaveTables(g);
        if (g->result) {
            FreeBuffers(g);
            EmptyRequests(r);
            return;
        }
    }
    g->threadSet = PIThreadsInit(sizeof(BandParams));
}

// Called once per tile. In a dialog run the first call shows the dialog and filters nothing at
// full size; the calls after it find previewFlag cleared and go on to ApplyWave.
void DoContinue(WaveGlobals* g)
{
    FilterRecord* r = g->record;
    if (!g->coords) {
        g->result = errPlugInHostInsufficient;
        EmptyRequests(r);
        return;
    }
    if (g->previewFlag) {
        if (!RunWaveDialog(g)) {
            // A cancelled dialog empties all three areas, which ends the run without touching the
            // picture.
            r->InAreaRect.bottom = r->InAreaRect.top;
            r->OutAreaRect.bottom = r->OutAreaRect.top;
            r->MaskAreaRect = r->InAreaRect;
            g->result = resultAlreadyReported;
            g->previewFlag = 0;
            return;
        }
        CopyParamsToWorking(g);
        // Must be cleared before the tables are built: BuildWaveTables takes the flag as the sign
        // to work at the reduced preview size.
        g->previewFlag = 0;
        BuildWaveTables(g);   // at full size; the tiles follow in the next calls
        if (g->result)
            EmptyRequests(r);
        return;
    }
    if (!r->InPixels || !r->OutPixels) {
        // Requests left as they are would have the host call again and
        // again: end the run instead.
        g->result = errPlugInHostInsufficient;
        EmptyRequests(r);
        return;
    }
    ApplyWave(g);
    if (g->result) {
        EmptyRequests(r);
        return;
    }
    if (r->ProgressReportProc)
        r->ProgressReportProc(g->pixelsDone, g->totalPixels);
}

// The threads end before the buffers they read are freed. The parameters are recorded last, with
// the run's result passed along.
void DoFinish(WaveGlobals* g)
{
    FilterRecord* r = g->record;
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
    g->previewFlag = 0;
    FreeBuffers(g);
    WriteScriptDescriptors(g, r, &WriteScriptParams, &g->result);
}

}  // namespace

// Creates default parameters only if the record has none, so settings from an earlier run survive.
// Returns false if memory runs out, leaving the record unchanged.
bool EnsureWaveParams(FilterRecord* r)
{
    if (r->SettingsHandle)
        return true;
    Handle h = NewHandle(sizeof(WaveParams));
    if (!h)
        return false;
    WaveParams* p = (WaveParams*)*h;
    memset(p, 0, sizeof *p);
    p->generators = 5;
    p->type = waveSine;
    p->horizontalScale = p->verticalScale = 100;
    p->minAmplitude = 5;
    p->maxAmplitude = 35;
    p->minWavelength = 10;
    p->maxWavelength = 120;
    p->undefinedAreas = undefinedRepeatEdge;
    // New settings start from the clock and so get their own wave; the stored seed then makes that
    // wave repeatable.
    p->seed = (int32)TickCount();
    r->SettingsHandle = h;
    return true;
}

// Takes the snapshot that the tables and band routines work from. The seed is not part of it;
// BuildWaveTables reads that from the parameters directly.
void CopyParamsToWorking(WaveGlobals* g)
{
    const WaveParams* p = Params(g->record);
    g->generators = p->generators;
    g->horizontalScale = p->horizontalScale;
    g->verticalScale = p->verticalScale;
    g->minAmplitude = p->minAmplitude;
    g->maxAmplitude = p->maxAmplitude;
    g->minWavelength = p->minWavelength;
    g->maxWavelength = p->maxWavelength;
    g->type = p->type;
    g->undefinedAreas = p->undefinedAreas;
}

void SetFirstWaveTile(WaveGlobals* g) { SetFirstTile(g->record, g->tileWidth, g->tileHeight); }

// Fills the signed shift tables, vertical by column and horizontal by row, with the sum of all
// generators, then derives the wrapped ones. The random values depend only on the seed, the wave
// type and the position in the chain, so the preview shows the same wave as the full-size run.
// After a cancel the result is set and the tables are incomplete; callers must check it before
// using them.
void BuildWaveTables(WaveGlobals* g)
{
    FilterRecord* r = g->record;
    const bool preview = g->previewFlag != 0;
    int32 width = TargetWidth(r), height = TargetHeight(r), reduction = 1;
    if (preview) {
        width = r->OutAreaRect.right - r->OutAreaRect.left;
        height = r->OutAreaRect.bottom - r->OutAreaRect.top;
        reduction = r->InSampleRate >> 16;
        if (reduction < 1)
            reduction = 1;
        // The tables hold the target's extent; the preview never exceeds it.
        if (width > TargetWidth(r)) width = TargetWidth(r);
        if (height > TargetHeight(r)) height = TargetHeight(r);
    }
    g->workWidth = width;
    g->workHeight = height;
    // Sides in 16.16, the unit of the shifts, so that wrapping and clamping keep fractions of a
    // pixel.
    g->heightModulus = height << 16;
    g->widthModulus = width << 16;
    if (width <= 0 || height <= 0 || !g->verticalShift || !g->horizontalShift)
        return;

    // 100 percent is 512 / 65536 = 0.78125 of the amplitude at full size.
    const Fixed horizontalFactor = g->horizontalScale * 512 / reduction;
    const Fixed verticalFactor = g->verticalScale * 512 / reduction;
    const Fixed e = g->minAmplitude << 16;
    const Fixed f = (g->maxAmplitude << 16) - e;
    // Wavelengths shrink too. For 10 to 120 at a reduction of 4 the minimum is 2.5 and the span 27
    // whole pixels, because the division there comes before the shift to 16.16.
    const Fixed gMin = (g->minWavelength << 16) / reduction;
    const Fixed h = ((g->maxWavelength - g->minWavelength) / reduction) << 16;
    const int32 columns = width + 1, rows = height + 1;
    memset(g->verticalShift, 0, columns * sizeof(Fixed));
    memset(g->horizontalShift, 0, rows * sizeof(Fixed));

    // Each Next turns the current value into the following one. Adding, dropping or reordering a
    // step changes every later generator and thus the picture a stored seed gives.
    Fixed l = Params(r)->seed;
    for (int32 i = 1; i <= g->generators; ++i) {
        if (g->type == waveTriangle || g->type == waveSquare) {
            const Fixed m = Next(Next(l));
            // The low bits pick a point between minimum and maximum: 0x8000 is one half, so 10 to
            // 120 gives 10 + 55 = 65 pixels at full size.
            const int32 period = PeriodOf(Add(gMin, FixMul(Low(m), h)));
            const Fixed t = Next(m);
            l = t;
            if (!preview && r->CancelCheckProc && r->CancelCheckProc()) {
                g->result = resultAlreadyReported;
                return;
            }
            if (g->type == waveTriangle) {
                // A period of 1 would give 0, by which AddTriangle divides.
                int32 half = period >> 1;
                if (!half)
                    half = 1;
                // The draw that chose the period also sets the amplitude, less a quarter of the
                // next draw. The result can fall below the minimum: for 5 to 35, fractions 0 and
                // 0.5 give 5 - 0.125 * 30 = 1.25.
                const Fixed amplitude = e + FixMul(Low(m) - (Low(t) >> 2), f);
                AddTriangle(g->verticalShift, columns, period, half, amplitude, verticalFactor);
                // The value isn't used for the rows here, but the step keeps the chain in order
                // for the next generator.
                l = Next(l);
                AddTriangle(g->horizontalShift, rows, period, half, amplitude, horizontalFactor);
            } else {
                const int32 half = period >> 1;   // 0 for a period of 1: every entry is -A
                const Fixed amplitude = e + FixMul(Low(t), f);
                AddSquare(g->verticalShift, columns, period, half, amplitude, verticalFactor);
                l = Next(l);
                AddSquare(g->horizontalShift, rows, period, half, amplitude, horizontalFactor);
            }
            continue;
        }
        const Fixed m = Next(l);
        // The low bits times 4 give a starting angle from 0 to just under 4 radians.
        const Fixed phaseH = Low(m) * 4;
        const Fixed o = Next(m);
        const Fixed wavelength = Add(gMin, FixMul(Low(o), h));
        // Half a cosine cycle spans one wavelength, so the pattern repeats after two: a wavelength
        // of 65 repeats every 130 entries.
        const Fixed step = FixDiv(kPi, wavelength);
        const Fixed t = Next(o);
        l = t;
        const Fixed amplitude = e + FixMul(Low(o) - (Low(t) >> 2), f);
        if (!preview && r->CancelCheckProc && r->CancelCheckProc()) {
            g->result = resultAlreadyReported;
            return;
        }
        AddSine(g->verticalShift, columns, phaseH, step, amplitude, verticalFactor);
        // Rows get a phase of their own, so the two directions of one generator share wavelength
        // and amplitude but don't run in step.
        l = Next(l);
        const Fixed phaseV = Low(l) * 4;
        AddSine(g->horizontalShift, rows, phaseV, step, amplitude, horizontalFactor);
    }

    // Wrapping waits until all generators are summed. PlainRow relies on the range 0 to modulus -
    // 1 to get by with a single subtraction.
    for (int32 c = 0; c < columns; ++c)
        g->verticalWrapped[c] = WrapInto(g->verticalShift[c], g->heightModulus);
    for (int32 row = 0; row < rows; ++row)
        g->horizontalWrapped[row] = WrapInto(g->horizontalShift[row], g->widthModulus);
}

// Filters the current output area on the workers and, outside the preview, moves the request on to
// the next tile. On a cancel it returns before that move, with the result set.
void ApplyWave(WaveGlobals* g)
{
    FilterRecord* r = g->record;
    if (!r->InPixels || !r->OutPixels || !g->coords)
        return;
    int32 reduction = r->InSampleRate >> 16;
    if (reduction < 1)
        reduction = 1;
    // The target's origin in the units of the output area: a top of 400 at a reduction of 4 is row
    // 100 of the preview.
    const int32 referenceTop = r->TargetRect.top / reduction, referenceLeft = r->TargetRect.left / reduction;
    const int32 h = r->OutAreaRect.bottom - r->OutAreaRect.top;
    const int32 w = r->OutAreaRect.right - r->OutAreaRect.left;
    const int32 x0 = r->OutAreaRect.left - referenceLeft;
    const int32 y0 = r->OutAreaRect.top - referenceTop;
    // The tables cover the working size only.
    const bool inside = h > 0 && w > 0 && h <= g->tileHeight && w <= g->tileWidth && x0 >= 0 && y0 >= 0 &&
                        x0 + w <= g->workWidth && y0 + h <= g->workHeight;
    // An area outside the tables or larger than the coordinate buffer is not sampled at all,
    // though outside the preview the tile still advances.
    if (inside) {
        // Outside the preview every tile polls once, whatever its groups did.
        if (!g->previewFlag && r->CancelCheckProc && r->CancelCheckProc()) {
            g->result = resultAlreadyReported;
            return;
        }
        // Rounded up so that a short last group counts: 10 rows make 3 groups, and no more than 3
        // workers are used.
        const int32 groups = (h + kGroupRows - 1) / kGroupRows;
        int32 n = PIThreadsGetNumThreads(g->threadSet);
        if (n > groups)
            n = groups;
        for (int32 k = 0; k < n; ++k) {
            BandParams* band = (BandParams*)PIThreadsGetParamsPtr(g->threadSet, k);
            band->globals = g;
            band->firstRow = y0;
            band->endRow = y0 + h;
            band->firstColumn = x0;
            band->endColumn = x0 + w;
            band->tileWidth = w;
        }
        // Both must be reset before the workers start, or they would begin past the first group or
        // stop at once.
        g->nextGroup = 0;
        g->stop = 0;
        PIThreadsDoShared(n, g->threadSet, &WaveBand);
        if (g->result)
            return;
    }
    if (g->previewFlag)
        return;
    if (AdvanceTile(r, g->tileWidth) && r->MaskPresent && r->SeparateAreaFlag)
        r->MaskAreaRect = r->OutAreaRect;   // the mask follows the tile
}

// The handlers are matched by position, so their order here must stay as it is.
const FilterSelectors<WaveGlobals> kSelectors = {
    DoPlainAbout,
    DoParameters,
    DoPrepare,
    DoStart,
    DoContinue,
    DoFinish,
    nullptr,
};

FILTER_ENTRY_POINT(kSelectors)
