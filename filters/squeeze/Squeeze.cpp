// Squeeze, the pinch filter: pulls the area toward its centre (positive
// amounts) or pushes it outward, within the ellipse inscribed in the target.
// Entry and tables; the skeleton walks the tiles and bands, the amount's
// settings and scripting are kits/skeleton/OneValueParameters.h.

#include "filters/squeeze/Squeeze.h"

#include "kits/preview/PreviewKit.h"

namespace {

void InitGlobals(SkeletonGlobals* g)
{
    SqueezeParameters::SetDefaults(g);
    InstallSqueezeDialog();
}

void BuildRadialTable(SkeletonGlobals* g)
{
    // Beyond the distance table's range there is no table: the run stops
    // with 1 after saying why (the threads are started all the same and
    // ended at finish).
    if (!g->radialTable)
        g->result = resultAlreadyReported;
    else if (!BuildPinchTable(g->radialTable, *g, Squeeze(g)->amount)) {
        ShowTargetTooLarge(g);
        g->result = resultAlreadyReported;
    }
}

void MapRow(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out)
{
    PinchRow(*g, g->radialTable, y, firstColumn, endColumn, nullptr, out);
}

void MapRowMasked(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, const uint8* mask,
                  Fixed* out)
{
    PinchRow(*g, g->radialTable, y, firstColumn, endColumn, mask, out);
}

const FilterModule kSqueeze = {
    kSqueezeGlobalsSize,
    kSqueezeSettingsSize,
    kSqueezeThreadBlockSize,
    sizeTestInTables,
    false,   // MemoryReserve stays 0
    false,   // the mask weights the displacement inside the bands
    InitGlobals,
    SqueezeParameters::SetDefaults,
    SqueezeParameters::Load,
    SqueezeParameters::Store,
    SqueezeParameters::ReadScript,
    SqueezeParameters::WriteScript,
    nullptr,   // one table of N + 1 entries, the skeleton's
    nullptr,
    BuildRadialTable,
    MapRow,
    MapRowMasked,
    nullptr,
    nullptr,
    nullptr,
    KitRunDialog,
    ShowKitAboutBox,
    ReservePreviewMemory,
    ShowTargetTooLarge,
};

}  // namespace

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                       int16* result)
{
    FilterEntry(kSqueeze, selector, record, data, result);
}
