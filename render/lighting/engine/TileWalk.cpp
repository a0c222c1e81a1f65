// The rectangles, planes and request fields of the module's walks over the
// target: the preview-source walk (tiles of edge T, a multiple of the
// preview factor f), the final pass (64 x 64 tiles, with a texture request
// before each colour request when a bump channel is chosen) and the preview
// texture fetch (tiles grown by 3 f).
#include "render/lighting/Lighting.h"

namespace {

constexpr int kRenderTileEdge = 64;
constexpr int kTextureMargin = 3;   // the height kernel and the normals' 3x3 block

Rect Clipped(int top, int left, int edge, const Rect& bounds)
{
    const int bottom = top + edge < bounds.bottom ? top + edge : bounds.bottom;
    const int right = left + edge < bounds.right ? left + edge : bounds.right;
    return Rect{(int16)top, (int16)left, (int16)bottom, (int16)right};
}

bool IsEmpty(const Rect& r)
{
    return r.bottom <= r.top || r.right <= r.left;
}

// The empty rectangle at the target's bottom-right corner that ends a walk.
Rect EndOfWalk(const Rect& target)
{
    return Rect{target.bottom, target.right, target.bottom, target.right};
}

Rect FirstTile(const Rect& target, int edge)
{
    if (IsEmpty(target))
        return EndOfWalk(target);
    return Clipped(target.top, target.left, edge, target);
}

// The tile after current in rows of tiles, left to right, top to bottom;
// EndOfWalk after the last (and for a walk that has ended).
Rect NextTile(const Rect& current, const Rect& target, int edge)
{
    if (IsEmpty(current))
        return EndOfWalk(target);
    int top = current.top;
    int left = current.left + edge;
    if (left >= target.right) {
        left = target.left;
        top += edge;
    }
    if (top >= target.bottom)
        return EndOfWalk(target);
    return Clipped(top, left, edge, target);
}

int16 Coordinate(int value)
{
    return (int16)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

Rect Grown(const Rect& r, int by)
{
    return Rect{Coordinate(r.top - by), Coordinate(r.left - by), Coordinate(r.bottom + by), Coordinate(r.right + by)};
}

// The preview walks' edge: the largest multiple of f up to 64, and at least f.
int SourceEdge(const LightSet* set)
{
    const int f = set->previewStep > 0 ? set->previewStep : 1;
    const int edge = f * (kRenderTileEdge / f);
    return edge > f ? edge : f;
}

void SetSourceRects(FilterRecord* record, const Rect& tile)
{
    record->InAreaRect = tile;
    record->OutAreaRect = tile;
    if (!IsEmpty(tile))
        record->OutAreaRect.bottom = (int16)(tile.top + 1);
    record->MaskAreaRect = tile;
    record->MaskSampleRate = record->InSampleRate;
}

void AskForChannel(FilterRecord* record, const LightSet* set)
{
    record->PluginRequestByte = 1;
    record->InRequestMode = -1;
    record->InFirstPlane = record->InLastPlane = (int16)(set->textureChannel - 1);
}

void AskForColour(FilterRecord* record)
{
    record->InFirstPlane = 0;
    record->InLastPlane = 2;
    record->OutFirstPlane = 0;
    record->OutLastPlane = 2;
    record->PluginRequestByte = 0;
    record->InRequestMode = -2;
}

} // namespace

void FirstSourceTile(FilterRecord* record, LightSet* set)
{
    const int edge = SourceEdge(set);
    set->sourceTileEdge = (int16)edge;
    const Rect tile = FirstTile(record->TargetRect, edge);
    set->previewSourceComplete = IsEmpty(tile) ? 1 : 0;
    SetSourceRects(record, tile);
}

void NextSourceTile(FilterRecord* record, LightSet* set)
{
    const Rect tile = NextTile(record->InAreaRect, record->TargetRect, SourceEdge(set));
    if (IsEmpty(tile))
        set->previewSourceComplete = 1;
    SetSourceRects(record, tile);
}

void FirstRenderTile(FilterRecord* record, LightSet* set)
{
    const Rect& target = record->TargetRect;
    const Rect tile = FirstTile(target, kRenderTileEdge);
    record->InAreaRect = tile;
    record->OutAreaRect = tile;
    record->MaskAreaRect = Rect{0, 0, 0, 0};
    const int width = target.right > target.left ? target.right - target.left : 0;
    const int height = target.bottom > target.top ? target.bottom - target.top : 0;
    set->tilesTotal = (uint16)((width / kRenderTileEdge + 1) * (height / kRenderTileEdge + 1));
    set->tilesDone = 0;
}

void NextRenderTile(FilterRecord* record, LightSet*)
{
    // A texture request grew the delivered area; the walk steps from the tile itself.
    const Rect tile = NextTile(record->OutAreaRect, record->TargetRect, kRenderTileEdge);
    record->InAreaRect = tile;
    record->OutAreaRect = tile;
}

bool RenderTilesDone(const FilterRecord* record)
{
    return IsEmpty(record->InAreaRect) && IsEmpty(record->OutAreaRect);
}

void RequestTextureTile(FilterRecord* record, LightSet* set)
{
    if (RenderTilesDone(record))
        return;   // the host sees the empty rectangles and ends the pass
    record->InAreaRect = Grown(record->InAreaRect, kTextureMargin);
    record->OutAreaRect.bottom = record->OutAreaRect.top;
    record->OutAreaRect.right = record->OutAreaRect.left;
    AskForChannel(record, set);
}

void RequestColorTile(FilterRecord* record, LightSet*)
{
    if (!IsEmpty(record->InAreaRect))
        record->InAreaRect = Grown(record->InAreaRect, -kTextureMargin);
    record->OutAreaRect = record->InAreaRect;
    AskForColour(record);
}

void RequestPreviewTexture(FilterRecord* record, LightSet* set)
{
    const int f = set->previewStep > 0 ? set->previewStep : 1;
    record->InAreaRect = Grown(record->InAreaRect, kTextureMargin * f);
    record->OutAreaRect.bottom = record->OutAreaRect.top;
    record->OutAreaRect.right = record->OutAreaRect.left;
    AskForChannel(record, set);
}

void RestorePreviewRequest(FilterRecord* record, LightSet* set)
{
    const int f = set->previewStep > 0 ? set->previewStep : 1;
    record->InAreaRect = Grown(record->InAreaRect, -kTextureMargin * f);
    record->OutAreaRect = record->InAreaRect;
    AskForColour(record);
}
