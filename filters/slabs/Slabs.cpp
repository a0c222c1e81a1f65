// Tiles: cuts the target into square tiles, moves each right and down by a
// random amount up to a share of the tile size, and fills what they leave
// with a colour, the inverted image or the image itself. Pass 1 fills the
// whole target, one row per continue call, rows handed to the band threads;
// pass 2 copies one tile per call on top, one pixel short of its cell on the
// right and bottom so that lines of the fill separate the tiles.

#include "kits/skeleton/FilterEntry.h"
#include <stdlib.h>
#include <string.h>

#include "filters/slabs/Slabs.h"

namespace {

// The host's calls arrive through the selector table at the end: prepare secures the settings and
// reads the script, start checks them and asks for the first row, and each continue call works on
// the area last asked for and then asks for the next. The rectangles in the FilterRecord thus
// double as the loop state, together with the pass and cell in TilesGlobals, and empty rectangles
// end the run. The thread set made in start serves the fill pass and is released in finish, which
// also writes the script record.
constexpr int32 kMinTileOutput = 5;   // pixels: narrower or lower tiles are not placed

// One thread's share of work, a single row. The thread set holds one of these for each thread, and
// ContinueFill refills them before every batch.
struct FillBand {
    TilesGlobals* globals;
    const uint8* inRow;            // null: an idle band
    uint8* outRow;
};

// Number of leading bytes of a pixel that carry the fill colour. Modes not listed count as three,
// and DoStart limits the result to the bytes a pixel really has.
int16 FillPlanesOfMode(int16 mode)
{
    switch (mode) {
    case plugInModeGrayScale:
    case plugInModeIndexedColor:
    case plugInModeDuotone:
        return 1;
    case plugInModeCMYKColor:
        return 4;
    default:
        return 3;
    }
}

Rect EmptyArea() { return Rect{0, 0, 0, 0}; }

// Empty rectangles tell the host that no further area is wanted. It serves both as the normal end
// and as the way out after a failure.
void EndRequests(FilterRecord* r)
{
    r->InAreaRect = r->OutAreaRect = r->MaskAreaRect = EmptyArea();
}

// One row of target width: the colour pixel repeated, the inverse, or a copy.
void PIAPI FillRowBand(void* params, int32)
{
    const FillBand* band = (const FillBand*)params;
    if (!band->inRow || !band->outRow)
        return;
    const TilesGlobals* g = band->globals;
    const FilterRecord* r = g->record;
    const int32 pixels = g->rowPixels, bytes = g->pixelBytes;
    const int32 inStride = r->InColumnStride, outStride = r->OutColumnStride;
    const uint8* in = band->inRow;
    uint8* out = band->outRow;
    if (g->fill == fillBackground || g->fill == fillForeground) {
        // A column stride equal to the pixel size means that pixels lie back to back, so the row
        // can be treated as one block. Otherwise the bytes between pixels belong to something else
        // and must not be written.
        if (outStride == bytes) {
            // Doubling copies: log2(pixels) block moves instead of one per pixel.
            const size_t total = (size_t)pixels * bytes;
            memcpy(out, g->colour, (size_t)bytes);
            for (size_t done = (size_t)bytes; done < total;) {
                // The filled part doubles until the rest is shorter. For 5 pixels of 3 bytes, done
                // goes 3, 6, 12, 15, the last copy being cut to 3 bytes. As n never exceeds done,
                // source and destination do not overlap, which memcpy requires.
                const size_t n = done < total - done ? done : total - done;
                memcpy(out + done, out, n);
                done += n;
            }
        } else {
            for (int32 x = 0; x < pixels; ++x, out += outStride)
                memcpy(out, g->colour, (size_t)bytes);
        }
    } else if (g->fill == fillInverse) {
        if (inStride == bytes && outStride == bytes) {
            const int32 total = pixels * bytes;
            for (int32 i = 0; i < total; ++i)
                out[i] = (uint8)(255 - in[i]);
        } else {
            for (int32 x = 0; x < pixels; ++x, in += inStride, out += outStride)
                for (int32 c = 0; c < bytes; ++c)
                    out[c] = (uint8)(255 - in[c]);
        }
    } else if (inStride == bytes && outStride == bytes) {
        // memmove, unlike memcpy, stays correct if the input and output buffers overlap.
        memmove(out, in, (size_t)pixels * bytes);
    } else {
        for (int32 x = 0; x < pixels; ++x, in += inStride, out += outStride)
            memmove(out, in, (size_t)bytes);
    }
}

// Offsets 0..m right and down, m a share of the tile size.
void DrawOffsets(const TilesGlobals* g, int32* dx, int32* dy)
{
    // A tile size of 50 and a share of 10 give m = 5, and the remainder by 6 then covers 0 to 5.
    // The added one also avoids dividing by zero when m is 0, as for a tile size of 7 with the
    // same share. abs is there because the remainder of a negative number is negative.
    const int32 m = (int32)((double)g->tileSize * 0.01 * Params(g->record)->maxOffset);
    *dx = abs(Random() % (m + 1));
    *dy = abs(Random() % (m + 1));
}

// The cell clipped to the target as the input, moved by (dx, dy) with its
// bottom and right clipped as the output. Gives the output's size.
void PlaceCell(TilesGlobals* g, int32 dx, int32 dy, int32* outWidth, int32* outHeight)
{
    FilterRecord* r = g->record;
    const Rect& t = r->TargetRect;
    // Input and output are clipped separately and may differ in size. With a target ending at 100,
    // a cell from 90 to 119 and dx 4, the input is 90 to 100 and the output 94 to 100.
    // ContinueTiles copies only the smaller extent.
    const int32 bottom = g->cellBottom < t.bottom ? g->cellBottom : t.bottom;
    const int32 right = g->cellRight < t.right ? g->cellRight : t.right;
    const int32 outTop = g->cellTop + dy, outLeft = g->cellLeft + dx;
    const int32 outBottom = g->cellBottom + dy < t.bottom ? g->cellBottom + dy : t.bottom;
    const int32 outRight = g->cellRight + dx < t.right ? g->cellRight + dx : t.right;
    *outWidth = outRight - outLeft;
    *outHeight = outBottom - outTop;
    // A cell that lies outside the target, or is moved out of it, yields empty areas instead of
    // inverted ones. The width and height are set by then, so the caller can still judge them.
    if (*outWidth <= 0 || *outHeight <= 0 || g->cellTop >= t.bottom || g->cellLeft >= t.right) {
        r->InAreaRect = r->OutAreaRect = EmptyArea();
        return;
    }
    r->InAreaRect = Rect{(int16)g->cellTop, (int16)g->cellLeft, (int16)bottom, (int16)right};
    r->OutAreaRect = Rect{(int16)outTop, (int16)outLeft, (int16)outBottom, (int16)outRight};
}

// Switches from filling to tiles and requests the cell at the target's top left corner. A tile
// size of 20 makes a cell from 0 to 19, and ContinueTiles leaves off one more row and column, so
// 18 x 18 pixels are copied while the next cell starts at 20.
void StartTiles(TilesGlobals* g)
{
    const Rect& t = g->record->TargetRect;
    int32 dx, dy, w, h;
    DrawOffsets(g, &dx, &dy);
    g->pass = passTiles;
    g->cellTop = t.top;
    g->cellLeft = t.left;
    g->cellBottom = t.top + g->tileSize - 1;
    g->cellRight = t.left + g->tileSize - 1;
    PlaceCell(g, dx, dy, &w, &h);   // the first tile is placed whatever its size
}

// Steps to the next cell to the right, or to the start of the next row, and requests it, or ends
// the run. One pair of offsets is drawn per call and kept even when the search moves on to another
// row.
void NextTile(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    const Rect& t = r->TargetRect;
    const int32 size = g->tileSize;
    int32 dx, dy, w, h;
    DrawOffsets(g, &dx, &dy);
    g->cellLeft += size;
    g->cellRight += size;
    // With a right edge of 100 and dx 4, a cell starting at 92 would show only 4 pixels, so the
    // row is given up; one starting at 91 still shows 5.
    bool nextRow = g->cellLeft > t.right - dx - kMinTileOutput;
    for (;;) {
        if (nextRow) {
            g->cellLeft = t.left;
            g->cellRight = t.left + size - 1;
            g->cellTop += size;
            g->cellBottom = g->cellTop + size - 1;
            if (g->cellTop >= t.bottom)
                break;
        }
        PlaceCell(g, dx, dy, &w, &h);
        // Reached when the cell itself is too narrow, too. Each retry moves down by a tile, so the
        // loop ends at the target's bottom at the latest, provided the tile size is at least 1,
        // which DoStart sees to.
        if (w < kMinTileOutput) {
            nextRow = true;
            continue;
        }
        // Too little height is left at the bottom for these offsets, and that ends the whole pass,
        // not just this row.
        if (g->cellTop + dy >= t.bottom || h < kMinTileOutput)
            break;
        return;
    }
    // PlaceCell may already have stored a request for the rejected cell, so the areas have to be
    // cleared here.
    EndRequests(r);
}

// Fills the rows just delivered, then moves the request down by one. For a target from row 0 to 3
// the requests are 0-1, 1-2 and 2-3; the next top equals the bottom, and the tile pass takes over.
void ContinueFill(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    const int32 rows = r->InAreaRect.bottom - r->InAreaRect.top;
    if (rows > 0) {
        if (!r->InPixels || !r->OutPixels) {
            g->result = filterBadParameters;   // the host delivered nothing: stop rather than walk on
            EndRequests(r);
            return;
        }
        const int32 n = PIThreadsGetNumThreads(g->threadSet);
        for (int32 first = 0; first < rows; first += n) {
            for (int32 k = 0; k < n; ++k) {
                FillBand* band = (FillBand*)PIThreadsGetParamsPtr(g->threadSet, k);
                band->globals = g;
                // PIThreadsDoAll runs every band, so those beyond the last row get null pointers.
                // Without that they would repeat the rows left from the previous batch.
                const bool busy = first + k < rows;
                band->inRow = busy ? (const uint8*)r->InPixels + (size_t)(first + k) * r->InRowStride : nullptr;
                band->outRow = busy ? (uint8*)r->OutPixels + (size_t)(first + k) * r->OutRowStride : nullptr;
            }
            // One row is not worth waking the workers for.
            if (rows - first == 1)
                FillRowBand(PIThreadsGetParamsPtr(g->threadSet, 0), 0);
            else
                PIThreadsDoAll(0, g->threadSet, &FillRowBand);
        }
    }
    const Rect& t = r->TargetRect;
    // A reference, so the changes below are already the next request.
    Rect& in = r->InAreaRect;
    in.top = (int16)(in.top + 1);
    in.bottom = (int16)(in.bottom + 1 < t.bottom ? in.bottom + 1 : t.bottom);
    r->OutAreaRect = in;
    if (in.top >= t.bottom)
        StartTiles(g);
}

// Copies the tile requested by the previous call and asks for the next one. Since the fill pass is
// complete by now, whatever is not copied here keeps the fill.
void ContinueTiles(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    // Progress follows the input's top, so it advances once per row of tiles, not with each tile.
    if (r->ProgressReportProc)
        r->ProgressReportProc(r->InAreaRect.top - r->TargetRect.top, r->TargetRect.bottom - r->TargetRect.top);
    // These refer to the record itself and change as soon as NextTile runs, so all sizes are taken
    // from them beforehand.
    const Rect& in = r->InAreaRect;
    const Rect& out = r->OutAreaRect;
    const int32 inHeight = in.bottom - in.top, inWidth = in.right - in.left;
    const int32 outHeight = out.bottom - out.top, outWidth = out.right - out.left;
    // The output's last row and column keep the fill; a cell of one pixel copies nothing.
    const int32 rows = (outHeight < inHeight ? outHeight : inHeight) - 1;
    const int32 columns = (outWidth < inWidth ? outWidth : inWidth) - 1;
    if (rows > 0 && columns > 0) {
        if (!r->InPixels || !r->OutPixels) {
            g->result = filterBadParameters;
            EndRequests(r);
            return;
        }
        const int32 bytes = g->pixelBytes;
        const int32 inStride = r->InColumnStride, outStride = r->OutColumnStride;
        for (int32 y = 0; y < rows; ++y) {
            const uint8* src = (const uint8*)r->InPixels + (size_t)y * r->InRowStride;
            uint8* dst = (uint8*)r->OutPixels + (size_t)y * r->OutRowStride;
            if (inStride == bytes && outStride == bytes) {
                memmove(dst, src, (size_t)columns * bytes);
                continue;
            }
            for (int32 x = 0; x < columns; ++x)
                memmove(dst + (size_t)x * outStride, src + (size_t)x * inStride, (size_t)bytes);
        }
    }
    NextTile(g);
}

// Only notes that a dialog is due; DoStart shows it. The script read in DoPrepare may still change
// that decision.
void DoParameters(TilesGlobals* g)
{
    g->dialogPending = 1;
    if (!EnsureTilesParams(g->record))
        g->result = memFullErr;
}

// Needs the settings record to exist, which DoPrepare ensures. Reading stops at the first error,
// and a key that is missing or unknown leaves the present setting as it is.
Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    TilesGlobals* g = (TilesGlobals*)globals;
    g->dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    TilesParams* p = Params(g->record);
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        int32 value = 0;
        if (key == FourCC("TlNm")) {
            *result = reader->getPinnedIntegerProc(*token, kTileCountMin, kTileCountMax, &value);
            if (*result == noErr)
                p->tileCount = (int16)value;
        } else if (key == FourCC("TlOf")) {
            *result = reader->getPinnedIntegerProc(*token, kMaxOffsetMin, kMaxOffsetMax, &value);
            if (*result == noErr)
                p->maxOffset = (int16)value;
        } else if (key == FourCC("FlCl")) {
            OSType code = 0;
            *result = reader->getEnumeratedProc(*token, &code);
            // A code that matches none of the three tests, including the FlSm that
            // WriteScriptParams writes, selects fillUnaltered.
            if (*result == noErr)
                p->fill = code == FourCC("FlBc") ? fillBackground
                        : code == FourCC("FlFr") ? fillForeground
                        : code == FourCC("FlIn") ? fillInverse : fillUnaltered;
        }
    }
    return *result == noErr;
}

// Counterpart of ReadScriptParams: keys and codes must stay the same in both, or a recorded run
// would not play back with its settings.
Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const TilesGlobals* g = (const TilesGlobals*)globals;
    const TilesParams* p = Params(g->record);
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    writer->putIntegerProc(*token, FourCC("TlNm"), p->tileCount);
    writer->putIntegerProc(*token, FourCC("TlOf"), p->maxOffset);
    const OSType code = p->fill == fillBackground ? FourCC("FlBc")
                      : p->fill == fillForeground ? FourCC("FlFr")
                      : p->fill == fillInverse ? FourCC("FlIn") : FourCC("FlSm");
    *result = writer->putEnumeratedProc(*token, FourCC("FlCl"), FourCC("FlCl"), code);
    return *result == noErr;
}

void DoPrepare(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    g->threadSet = 0;
    if (!EnsureTilesParams(r)) {
        g->result = memFullErr;
        return;
    }
    g->result = ReadScriptDescriptors(g, r, &ReadScriptParams);
}

// Turns the settings into the fixed values of the run and makes the first request. A dialog that
// returns false leaves empty areas, so no pixels are filtered.
void DoStart(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    if (g->dialogPending) {
        if (!RunPlainDialog(g)) {
            EndRequests(r);
            return;
        }
        g->dialogPending = 0;
    }
    if (!EnsureTilesParams(r)) {
        g->result = memFullErr;
        return;
    }
    TilesParams* p = Params(r);
    // EnsureTilesParams accepts an existing record without looking inside, so values are checked
    // here. One out of range is replaced by a default, not moved to the nearest limit; tileCount
    // must not be 0 because it is a divisor below.
    if (p->tileCount < kTileCountMin || p->tileCount > kTileCountMax)
        p->tileCount = kTileCountDefault;
    if (p->maxOffset < kMaxOffsetMin || p->maxOffset > kMaxOffsetMax)
        p->maxOffset = kMaxOffsetDefault;
    if (p->fill < fillBackground || p->fill > fillUnaltered)
        p->fill = fillUnaltered;

    const Rect& t = r->TargetRect;
    // One row, or an empty area if the target has no height.
    r->InAreaRect = Rect{t.top, t.left, (int16)(t.top + 1 < t.bottom ? t.top + 1 : t.bottom), t.right};
    r->OutAreaRect = r->InAreaRect;
    r->MaskAreaRect = EmptyArea();
    r->InFirstPlane = r->OutFirstPlane = 0;
    // All planes are requested together, so a pixel in the buffers holds PlaneCount bytes.
    r->InLastPlane = r->OutLastPlane = (int16)(r->PlaneCount - 1);

    g->fillPlanes = FillPlanesOfMode(r->ImageMode);
    g->pass = passFill;
    g->fill = p->fill;
    g->rowPixels = t.right - t.left > 0 ? t.right - t.left : 0;
    g->pixelBytes = r->PlaneCount > 0 ? r->PlaneCount : 1;
    // The colour buffer is the source of every filled pixel, so a pixel is never treated as larger
    // than that buffer.
    if (g->pixelBytes > (int32)sizeof g->colour)
        g->pixelBytes = sizeof g->colour;
    // The colour's first bytes, never more than a pixel holds, then zeros.
    memset(g->colour, 0, sizeof g->colour);
    const uint8* colour = p->fill == fillForeground ? r->ForegroundColour : r->BackgroundColour;
    // In RGB with a fourth plane, three colour bytes are copied and the fourth stays 0; in
    // greyscale with two planes, only the first byte is taken.
    const int32 colourBytes = g->fillPlanes < g->pixelBytes ? g->fillPlanes : g->pixelBytes;
    memcpy(g->colour, colour, (size_t)colourBytes);

    // Tiles are counted along the shorter side: a 300 x 200 target with a count of 10 gets tiles
    // of 20. The minimum of 1 matters because NextTile advances by this size and would never reach
    // the bottom with 0.
    const int32 side = t.bottom - t.top < t.right - t.left ? t.bottom - t.top : t.right - t.left;
    g->tileSize = side / p->tileCount;
    if (g->tileSize < 1)
        g->tileSize = 1;
    g->threadSet = PIThreadsInit(sizeof(FillBand));
}

void DoContinue(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    // Polled before any work, so a cancel leaves the current row or tile undone. Rows and tiles
    // already written are not restored here.
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        return;
    }
    if (g->pass == passFill)
        ContinueFill(g);
    else if (g->pass == passTiles)
        ContinueTiles(g);
    else
        EndRequests(r);
}

// Releases the thread set, clears the state that must not reach the next run, such as a pending
// dialog, and then records the settings used.
void DoFinish(TilesGlobals* g)
{
    FilterRecord* r = g->record;
    g->dialogPending = 0;
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
    g->pass = 0;
    WriteScriptDescriptors(g, r, &WriteScriptParams, &g->result);
}

}  // namespace

// Makes sure that Params has a record to point to. An existing one is kept with its values; a new
// one gets defaults and is stored in the FilterRecord, where it stays after the run. False means
// that memory ran out.
bool EnsureTilesParams(FilterRecord* record)
{
    if (record->SettingsHandle && *record->SettingsHandle)
        return true;
    Handle h = NewHandle(sizeof(TilesParams));
    if (!h)
        return false;
    TilesParams* p = (TilesParams*)*h;
    p->tileCount = kTileCountDefault;
    p->maxOffset = kMaxOffsetDefault;
    p->fill = fillBackground;
    record->SettingsHandle = h;
    return true;
}

// The entries are matched by position, so their order must follow the members of FilterSelectors.
const FilterSelectors<TilesGlobals> kSelectors = {
    ShowTilesAbout,
    DoParameters,
    DoPrepare,
    DoStart,
    DoContinue,
    DoFinish,
    nullptr,
};

FILTER_ENTRY_POINT(kSelectors)
