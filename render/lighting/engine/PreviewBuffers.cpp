// The dialog's preview: its buffers (the displayed work area, the reduced
// image, the reduced texture channel with a margin of 3, the work-area mask
// of a separate selection), the copies that fill them from the host's tiles,
// and the lit preview rendered into the work area.
#include <string.h>

#include "render/lighting/Lighting.h"
#include "render/lighting/engine/RenderInternal.h"

namespace {

// Rounds up to a multiple of 4, so 435 becomes 436 and 432 stays.
int32 PaddedRow(int32 bytes)
{
    return (bytes + 3) & ~3;
}

// The fill gives pixels that no tile has reached yet a defined value of 255. Sizes that are not
// positive or do not fit int32 give null, as a failed allocation does.
void* TakeFilled(int64_t bytes)
{
    if (bytes <= 0 || bytes > 0x7FFFFFFF)
        return nullptr;
    void* buffer = NewPtr((int32)bytes);
    if (buffer)
        memset(buffer, 255, (size_t)bytes);
    return buffer;
}

// Takes the pointer by reference to clear it, so a second release of the same field does nothing.
void Release(void*& buffer)
{
    if (buffer)
        DisposePtr((Ptr)buffer);
    buffer = nullptr;
}

PreviewPixelMap MapOf(void* base, int32 rows, int32 columns, int32 rowBytes, int32 columnBytes, int32 imageMode)
{
    PreviewPixelMap map;
    memset(&map, 0, sizeof(map));
    map.version = 0;
    // The bounds start at 0, so bottom is the row count and right the column count; the copy
    // routines read them that way.
    map.bounds = VRect{0, 0, rows, columns};
    map.imageMode = imageMode;
    map.rowBytes = rowBytes;
    map.colBytes = columnBytes;
    map.planeBytes = 1;
    map.baseAddr = base;
    return map;
}

// Keeps the divisor at 1 or more for the divisions and remainders below.
int Step(const LightSet* set)
{
    return set->previewStep > 0 ? set->previewStep : 1;
}

// The largest multiple of the step within 64, so that each tile starts on a sampled row and
// column: step 28 gives 56. For a step above 64 the product is 0 and the step itself is used, so
// the tile loops still advance.
int32 SourceEdge(const LightSet* set)
{
    const int f = Step(set);
    const int edge = f * (64 / f);
    return edge > f ? edge : f;
}

// Every f-th pixel of every f-th target row of the delivered area to
// (row div f + margin, column div f + margin) of a buffer; origin is the
// delivered area's corner counted from the target's corner.
void CopyReduced(const uint8* source, int32 sourceStride, int32 rows, int32 columns, int32 originRow,
                 int32 originColumn, int pixelBytes, int f, int margin, uint8* buffer, int32 bufferStride,
                 int32 bufferRows, int32 bufferColumns)
{
    for (int32 r = 0; r < rows; ++r) {
        const int32 targetRow = originRow + r + margin * f;   // non-negative from the buffer's first row
        // Rows between the sampled ones are passed over. With step 28 and margin 3, the target's
        // row 0 counts as 84 and goes to buffer row 3.
        if (targetRow < 0 || targetRow % f != 0)
            continue;
        const int32 row = targetRow / f;
        // Rows ascend, so the rest would lie beyond the buffer too.
        if (row >= bufferRows)
            break;
        const uint8* in = source + (int64_t)r * sourceStride;
        uint8* out = buffer + (int64_t)row * bufferStride;
        int32 c = 0;
        int32 targetColumn = originColumn + margin * f;
        if (targetColumn < 0) {
            c = (-targetColumn + f - 1) / f * f;
            targetColumn += c;
        } else if (targetColumn % f != 0) {
            // Moves on to the next sampled column: at 30 with step 28 the skip is 26, which
            // reaches 56 and so buffer column 2.
            const int32 skip = f - targetColumn % f;
            c = skip;
            targetColumn += skip;
        }
        for (; c < columns; c += f, targetColumn += f) {
            const int32 column = targetColumn / f;
            if (column >= bufferColumns)
                break;
            memcpy(out + column * pixelBytes, in + c * pixelBytes, pixelBytes);
        }
    }
}

// Like the image copy, but with one byte per pixel and shifted by the margin, so that the target's
// corner lands at (margin, margin). Without a buffer, pixels or a proper area it does nothing.
void CopyTextureTile(const FilterRecord* record, LightSet* set)
{
    const Rect& area = record->InAreaRect;
    if (!set->textureMap.baseAddr || !record->InPixels || area.bottom <= area.top || area.right <= area.left)
        return;
    CopyReduced(static_cast<const uint8*>(record->InPixels), record->InRowStride, area.bottom - area.top,
                area.right - area.left, area.top - record->TargetRect.top, area.left - record->TargetRect.left, 1,
                Step(set), kTextureMargin, static_cast<uint8*>(set->textureMap.baseAddr), set->textureMap.rowBytes,
                set->textureMap.bounds.bottom, set->textureMap.bounds.right);
}

} // namespace

// Replaces the whole group of buffers or ends with none: the old ones go first, and if one
// allocation fails the others are released and -108 is returned. Geometry such as previewWidth
// must be set before the call.
OSErr AllocatePreviewBuffers(LightSet* set, int workAreaWidth, int workAreaHeight)
{
    FreePreviewBuffers(set);
    const int32 w = set->previewWidth > 0 ? set->previewWidth : 1;
    const int32 h = set->previewHeight > 0 ? set->previewHeight : 1;
    const FilterRecord* record = set->filterRecord;
    const int32 imageMode = record ? record->ImageMode : 3;
    // The mask buffer exists only when the record both flags a separate area and has a mask.
    const bool mask = record && record->SeparateAreaFlag && record->MaskPresent;

    const int32 areaRowBytes = PaddedRow(workAreaWidth * 3);
    const int32 sourceRowBytes = PaddedRow(w * 3);
    // The same as PaddedRow(w + 6): for w = 144, 153 rounds down to 152.
    const int32 textureRowBytes = (w + 9) & ~3;
    const int32 maskRowBytes = PaddedRow(workAreaWidth);
    void* area = TakeFilled((int64_t)areaRowBytes * workAreaHeight);
    void* source = TakeFilled((int64_t)sourceRowBytes * h);
    void* texture = TakeFilled((int64_t)textureRowBytes * (h + 6));
    void* maskBuffer = mask ? TakeFilled((int64_t)maskRowBytes * workAreaHeight) : nullptr;
    // The preview's grid from the texture buffer: h + 4 rows of w + 4 cells
    // and the row of sums BuildHeightGrid needs beyond them.
    const int64_t gridBytes = (int64_t)(h + 5) * (w + 4) * 4;
    // For 144 x 190 this is 195 * 148 * 4 = 115440 bytes, exactly what BuildHeightGrid asks for
    // with this texture buffer, so it need not reallocate for the preview. It is left unfilled
    // because BuildHeightGrid writes it before the bump path reads it.
    void* grid = gridBytes <= 0x7FFFFFFF ? NewPtr((int32)gridBytes) : nullptr;
    if (!area || !source || !texture || (mask && !maskBuffer) || !grid) {
        Release(area);
        Release(source);
        Release(texture);
        Release(maskBuffer);
        Release(grid);
        return -108;
    }
    if (set->heightBuffer)
        DisposePtr((Ptr)set->heightBuffer);
    set->heightBuffer = static_cast<int32*>(grid);
    set->heightBufferBytes = (int32)gridBytes;
    // Zero marks the grid as not built; RenderBumpWith finds the row too short and renders flat.
    set->heightRowLength = 0;

    set->workAreaMap = MapOf(area, workAreaHeight, workAreaWidth, areaRowBytes, 3, imageMode);
    if (mask) {
        // The map points at a member of the set itself, so the set must not move while the map is
        // in use.
        set->workAreaMask = PreviewMaskEntry{nullptr, maskBuffer, maskRowBytes, 1, 0};
        set->workAreaMap.version = 1;
        set->workAreaMap.masks = &set->workAreaMask;
    }
    set->previewSourceMap = MapOf(source, h, w, sourceRowBytes, 3, imageMode);
    set->textureMap = MapOf(texture, h + 6, w + 6, textureRowBytes, 1, 1);
    return 0;
}

// May be called repeatedly and on a set that has no buffers, given null pointers. The maps' bounds
// stay behind, so whether a map is usable is told by baseAddr.
void FreePreviewBuffers(LightSet* set)
{
    Release(set->workAreaMap.baseAddr);
    Release(set->previewSourceMap.baseAddr);
    Release(set->textureMap.baseAddr);
    Release(set->workAreaMask.maskData);
    // The mask data has just been released, so the map must stop referring to it.
    set->workAreaMap.masks = nullptr;
    set->workAreaMap.version = 0;
    if (set->heightBuffer)
        DisposePtr((Ptr)set->heightBuffer);
    set->heightBuffer = nullptr;
    set->heightBufferBytes = 0;
    set->heightRowLength = 0;
}

// Takes over one delivered tile: image pixels go to the reduced source and, for a separate
// selection, mask pixels to the work-area mask. Called once per tile, it builds up both buffers
// piece by piece.
void CopySourceTile(FilterRecord* record, LightSet* set)
{
    const Rect& area = record->InAreaRect;
    if (!record->InPixels || area.bottom <= area.top || area.right <= area.left)
        return;
    const int f = Step(set);
    const int32 rows = area.bottom - area.top, columns = area.right - area.left;
    // Counted from the target's corner, so tiles may arrive in any order and still land in their
    // places.
    const int32 originRow = area.top - record->TargetRect.top, originColumn = area.left - record->TargetRect.left;
    if (set->previewSourceMap.baseAddr)
        CopyReduced(static_cast<const uint8*>(record->InPixels), record->InRowStride, rows, columns, originRow,
                    originColumn, 3, f, 0, static_cast<uint8*>(set->previewSourceMap.baseAddr),
                    set->previewSourceMap.rowBytes, set->previewSourceMap.bounds.bottom,
                    set->previewSourceMap.bounds.right);
    // A negative preview corner would put the start of the copy before the mask buffer.
    if (record->SeparateAreaFlag && record->MaskPresent && record->MaskPixels && set->workAreaMask.maskData &&
        set->previewTop >= 0 && set->previewLeft >= 0) {
        // The mask covers the whole work area, so the copy starts at the preview's corner and is
        // limited to the smaller of the preview and the room left: with 230 rows, top 20 and
        // height 190, the room is 210 and 190 rows are used. Outside the preview the mask keeps
        // its fill.
        const int32 maskRows = set->workAreaMap.bounds.bottom - set->previewTop;
        const int32 maskColumns = set->workAreaMap.bounds.right - set->previewLeft;
        uint8* place = static_cast<uint8*>(set->workAreaMask.maskData) +
                       (int64_t)set->previewTop * set->workAreaMask.rowBytes + set->previewLeft;
        CopyReduced(static_cast<const uint8*>(record->MaskPixels), record->MaskRowStride, rows, columns, originRow,
                    originColumn, 1, f, 0, place, set->workAreaMask.rowBytes,
                    maskRows < set->previewHeight ? maskRows : set->previewHeight,
                    maskColumns < set->previewWidth ? maskColumns : set->previewWidth);
    }
}

// Shows the reduced image without light, using neither the settings handle nor the sample caches.
void CopyPlainPreview(LightSet* set)
{
    const PreviewPixelMap& source = set->previewSourceMap;
    const PreviewPixelMap& area = set->workAreaMap;
    if (!source.baseAddr || !area.baseAddr || set->previewTop < 0 || set->previewLeft < 0)
        return;
    // A preview that sticks out at the bottom or right is clipped here, where RenderPreview would
    // draw nothing.
    int32 rows = source.bounds.bottom, columns = source.bounds.right;
    if (set->previewTop + rows > area.bounds.bottom)
        rows = area.bounds.bottom - set->previewTop;
    if (set->previewLeft + columns > area.bounds.right)
        columns = area.bounds.right - set->previewLeft;
    for (int32 r = 0; r < rows; ++r)
        memcpy(static_cast<uint8*>(area.baseAddr) + (int64_t)(set->previewTop + r) * area.rowBytes +
                   3 * set->previewLeft,
               static_cast<const uint8*>(source.baseAddr) + (int64_t)r * source.rowBytes, 3 * columns);
}

// Points the host's record at the preview buffers for the duration of the call, renders through
// the same routines as the image's tiles, and puts the record back. Cached positions and sums are
// reused where their flags allow. Returns 0 also when there is nothing to draw, and -108 when
// memory runs out.
OSErr RenderPreview(LightSet* set)
{
    FilterRecord* record = set->filterRecord;
    RenderRecord* render = RecordOf(record);
    const int32 w = set->previewWidth, h = set->previewHeight;
    if (!record || !render || w <= 0 || h <= 0 || !set->previewSourceMap.baseAddr || !set->workAreaMap.baseAddr)
        return 0;
    // The preview must lie inside the work area.
    if (set->previewTop < 0 || set->previewLeft < 0 || set->previewTop + h > set->workAreaMap.bounds.bottom ||
        set->previewLeft + w > set->workAreaMap.bounds.right)
        return 0;
    // A chosen channel without a texture buffer is rendered flat. The same flag sizes the caches,
    // so it must agree with the path taken below.
    const bool texture = set->textureChannel != 0 && set->textureMap.baseAddr;
    if (!AllocSampleCaches(set, w, h, texture))
        return -108;
    // Done on every call, so changed surface settings take effect even when the sums come from the
    // cache.
    BuildRenderRecord(set, render, true);

    const FilterRecord saved = *record;
    // The preview stands in for the whole image: the renderer scales positions by the target's
    // width and indexes the caches by it.
    record->TargetRect = Rect{0, 0, (int16)h, (int16)w};
    record->InAreaRect = record->TargetRect;
    record->InPixels = set->previewSourceMap.baseAddr;
    record->InRowStride = set->previewSourceMap.rowBytes;
    record->OutAreaRect = Rect{set->previewTop, set->previewLeft, (int16)(set->previewTop + h),
                               (int16)(set->previewLeft + w)};
    // Points at the preview's first pixel in the work area: with top and left 20 and rows of 552
    // bytes, the offset is 20 * 552 + 60 = 11100.
    record->OutPixels = static_cast<uint8*>(set->workAreaMap.baseAddr) +
                        (int64_t)set->previewTop * set->workAreaMap.rowBytes + 3 * set->previewLeft;
    record->OutRowStride = set->workAreaMap.rowBytes;

    SampleCache& positions = set->caches[cachePositions];
    SampleCache& diffuse = set->caches[cacheDiffuse];
    SampleCache& specular = set->caches[cacheSpecular];
    // Where a flag is false the renderer computes the values into these buffers. The two sums are
    // filled together, so they count as valid only together.
    const RenderCaches caches{static_cast<float*>(positions.buffer), static_cast<int32*>(diffuse.buffer),
                              static_cast<int32*>(specular.buffer), positions.valid != 0,
                              diffuse.valid != 0 && specular.valid != 0};
    OSErr result = 0;
    if (texture) {
        // The whole texture buffer is the delivered area: its corner lies
        // three samples before the preview's, as a grown tile's does.
        const int32 scale = set->heightScale;
        // BuildHeightGrid takes its scale from the set, so the preview's value is put there for
        // that one call and the old one restored right after. With step 28 the divisor is 56.
        set->heightScale = render->heightScale / (2 * Step(set));
        // The grid comes out as h + 4 rows of w + 4 cells. Its cell (0, 0) is centred on buffer
        // sample (2, 2), which is preview pixel (-1, -1), so the border pixels have neighbours on
        // every side.
        record->InAreaRect = Rect{-kTextureMargin, -kTextureMargin, (int16)(h + kTextureMargin),
                                  (int16)(w + kTextureMargin)};
        record->InPixels = set->textureMap.baseAddr;
        record->InRowStride = set->textureMap.rowBytes;
        const OSErr grid = BuildHeightGrid(record, set);
        set->heightScale = scale;
        // Back to the image before rendering, which reads its colours through the same fields as
        // the grid read the texture.
        record->InAreaRect = record->TargetRect;
        record->InPixels = set->previewSourceMap.baseAddr;
        record->InRowStride = set->previewSourceMap.rowBytes;
        // A failed grid does not return here, so the record is still restored below. The bump
        // preview runs on the calling thread with the set's own row buffers.
        if (grid != 0)
            result = -108;
        else
            RenderBumpWith(record, set, &caches, true);
    } else {
        RenderFlatWith(record, set, &caches);
    }
    // Marked only after a successful render; on failure the flags stay as they were.
    if (result == 0) {
        if (positions.buffer)
            positions.valid = 1;
        if (diffuse.buffer && specular.buffer)
            diffuse.valid = specular.valid = 1;
    }
    // These are the fields changed above, put back on success and on failure alike.
    record->TargetRect = saved.TargetRect;
    record->InAreaRect = saved.InAreaRect;
    record->InPixels = saved.InPixels;
    record->InRowStride = saved.InRowStride;
    record->OutAreaRect = saved.OutAreaRect;
    record->OutPixels = saved.OutPixels;
    record->OutRowStride = saved.OutRowStride;
    return result;
}

// Fetches the texture channel from the host tile by tile and reduces it into textureMap. With no
// callback, channel or buffer it returns 0 without asking; otherwise it returns the host's first
// error or 0.
OSErr FetchPreviewTexture(LightSet* set)
{
    FilterRecord* record = set->filterRecord;
    if (!record || !record->AdvanceStateProc || set->textureChannel == 0 || !set->textureMap.baseAddr)
        return 0;
    const FilterRecord saved = *record;
    // A copy, so the loop bounds hold whatever happens to the record during the requests.
    const Rect target = record->TargetRect;
    const int32 edge = SourceEdge(set);
    OSErr result = 0;
    for (int32 top = target.top; top < target.bottom && result == 0; top += edge) {
        for (int32 left = target.left; left < target.right; left += edge) {
            // Tiles at the bottom and right edges are cut to the target: with an edge of 56 and a
            // target of 0 .. 100, they cover 0 .. 56 and 56 .. 100.
            record->InAreaRect = Rect{(int16)top, (int16)left,
                                      (int16)(top + edge < target.bottom ? top + edge : target.bottom),
                                      (int16)(left + edge < target.right ? left + edge : target.right)};
            record->OutAreaRect = record->InAreaRect;
            RequestPreviewTexture(record, set);
            result = record->AdvanceStateProc();
            // Leaves the inner loop; the outer one ends on its own test of result.
            if (result != 0)
                break;
            // The tile has to be copied before the next request, which replaces the delivered
            // pixels. The area is read from the record again, so the copy follows the rectangle as
            // it stands after the request.
            CopyTextureTile(record, set);
            RestorePreviewRequest(record, set);
        }
    }
    // Also reached after a host error, when RestorePreviewRequest was skipped for the failed tile.
    // The pixel pointers go back too, so the record does not keep pointing at the last tile.
    record->TargetRect = saved.TargetRect;
    record->InAreaRect = saved.InAreaRect;
    record->OutAreaRect = saved.OutAreaRect;
    record->MaskAreaRect = saved.MaskAreaRect;
    record->InFirstPlane = saved.InFirstPlane;
    record->InLastPlane = saved.InLastPlane;
    record->OutFirstPlane = saved.OutFirstPlane;
    record->OutLastPlane = saved.OutLastPlane;
    record->PluginRequestByte = saved.PluginRequestByte;
    record->InRequestMode = saved.InRequestMode;
    record->InPixels = saved.InPixels;
    record->InRowStride = saved.InRowStride;
    record->OutPixels = saved.OutPixels;
    record->OutRowStride = saved.OutRowStride;
    return result;
}
