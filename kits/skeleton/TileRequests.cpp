/*
 * Keeps the whole state of a tiled run in the host's record: one function places OutAreaRect at
 * the target's corner, another steps it right and then down until the requests are emptied.
 * AdvanceTile reads its position back from OutAreaRect, so that rectangle must still hold the
 * previous tile, and the tile width must be the one given to SetFirstTile. Plane ranges are
 * inclusive, and OutputColourPlanes reads them back, so SetPlaneRequests has to run before it.
 */
#include "kits/skeleton/TileRequests.h"

#include <algorithm>
#include <cstring>

#include "hostapi/SupportLibrary.h"

static bool HostAddsLayerPlanes(const FilterRecord* r, bool output)
{
    if (r->SeparateAreaFlag)
        return false;
    return output ? (r->OutLayerColourPlanes != 0 && r->OutTransparencyPlanes != 0)
                  : (r->InLayerColourPlanes != 0 && r->InTransparencyPlanes != 0);
}

void SetPlaneRequests(FilterRecord* r)
{
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(r->PlaneCount - 1);
    // Last planes are inclusive indices, hence the minus 1: 3 colour, 1 transparency and 1 layer
    // mask plane give a last plane of 4.
    if (HostAddsLayerPlanes(r, false))
        r->InLastPlane = (int16)(r->InLayerColourPlanes + r->InTransparencyPlanes + r->InLayerMaskPlanes +
                                 r->InOtherMaskPlanes - 1);
    if (HostAddsLayerPlanes(r, true))
        r->OutLastPlane = (int16)(r->OutLayerColourPlanes + r->OutTransparencyPlanes + r->OutLayerMaskPlanes +
                                  r->OutOtherMaskPlanes - 1);
}

int32 OutputColourPlanes(const FilterRecord* r)
{
    const int32 delivered = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 colour = HostAddsLayerPlanes(r, true) ? r->OutLayerColourPlanes : r->PlaneCount;
    return std::min(colour, delivered);
}

void SetFirstTile(FilterRecord* r, int32 tileWidth, int32 tileHeight)
{
    const Rect& t = r->TargetRect;
    r->OutAreaRect.top = t.top;
    r->OutAreaRect.left = t.left;
    r->OutAreaRect.bottom = (int16)std::min<int32>(t.top + tileHeight, t.bottom);
    r->OutAreaRect.right = (int16)std::min<int32>(t.left + tileWidth, t.right);
}

bool AdvanceTile(FilterRecord* r, int32 tileWidth)
{
    const Rect& t = r->TargetRect;
    Rect& out = r->OutAreaRect;
    const int32 tileHeight = out.bottom - out.top;
    // Equality is enough because right edges are clamped to exactly t.right. A target 1100 wide
    // from 0 with 256-wide tiles gives right edges 256, 512, 768, 1024 and 1100.
    if (out.right != t.right) {
        out.left = (int16)(out.left + tileWidth);
        out.right = (int16)std::min<int32>(out.left + tileWidth, t.right);
        return true;
    }
    if (out.bottom == t.bottom) {
        EmptyRequests(r);
        return false;
    }
    // The first row of tiles has the full tile height unless the target is
    // shorter, so its height is the step for every later row.
    const int32 step = std::max<int32>(tileHeight, 1);
    out.top = (int16)(out.top + step);
    // Uses the top already moved: with height 900 the fourth row starts at 768 and ends at
    // min(1024, 900) = 900.
    out.bottom = (int16)std::min<int32>(out.top + step, t.bottom);
    out.left = t.left;
    out.right = (int16)std::min<int32>(t.left + tileWidth, t.right);
    return true;
}

void EmptyRequests(FilterRecord* r)
{
    r->InAreaRect = Rect{0, 0, 0, 0};
    r->OutAreaRect = r->InAreaRect;
    if (r->MaskPresent)
        r->MaskAreaRect = r->InAreaRect;
}

void SetWatchProperty(FilterRecord* r, int32 on)
{
    if (r && r->PropertyProcs && r->PropertyProcs->setPropertyProc)
        r->PropertyProcs->setPropertyProc(kHostSignature, propWatchSuspension, 0, on, nullptr);
}

bool EnsureSettingsHandle(FilterRecord* r, const void* defaults, int32 size)
{
    if (r->SettingsHandle && *r->SettingsHandle)
        return true;
    Handle h = NewHandle(size);
    if (!h)
        return false;
    std::memcpy(*h, defaults, size);
    // Stored only once filled, so a failed allocation leaves the record unchanged.
    r->SettingsHandle = h;
    return true;
}
