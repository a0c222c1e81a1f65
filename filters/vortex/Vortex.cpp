// Vortex, the twirl filter: turns the area about its centre, most strongly
// at the centre and not at all from half the longer side outward. Entry and
// tables; the skeleton walks the tiles and bands, the angle's settings and
// scripting are kits/skeleton/OneValueParameters.h.

#include "filters/vortex/Vortex.h"

#include "kits/preview/PreviewKit.h"

namespace {

void InitGlobals(SkeletonGlobals* g)
{
    VortexParameters::SetDefaults(g);
    InstallVortexDialog();
}

// Sines in the skeleton's first table, cosines in its second; N + 2 entries
// each for the target's N.
Boolean AllocTables(SkeletonGlobals* g)
{
    const int32 bytes = TwirlTableBytes(g->entryCount - 1);
    g->radialTable = (int32*)NewPtr(bytes);
    g->secondTable = (int32*)NewPtr(bytes);
    return g->radialTable && g->secondTable;
}

void FreeTables(SkeletonGlobals* g)
{
    if (g->radialTable)
        DisposePtr((Ptr)g->radialTable);
    if (g->secondTable)
        DisposePtr((Ptr)g->secondTable);
    g->radialTable = nullptr;
    g->secondTable = nullptr;
}

void BuildRadialTable(SkeletonGlobals* g)
{
    if (g->radialTable && g->secondTable)
        BuildTwirlTables(g->radialTable, g->secondTable, *g, Vortex(g)->angle);
}

void MapRow(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out)
{
    TwirlRow(*g, g->radialTable, g->secondTable, y, firstColumn, endColumn, nullptr, out);
}

void MapRowMasked(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, const uint8* mask,
                  Fixed* out)
{
    TwirlRow(*g, g->radialTable, g->secondTable, y, firstColumn, endColumn, mask, out);
}

const FilterModule kVortex = {
    kVortexGlobalsSize,
    kVortexSettingsSize,
    kVortexThreadBlockSize,
    sizeTestAtPrepare,
    false,   // MemoryReserve stays 0
    false,   // the mask weights the rotation inside the bands
    InitGlobals,
    VortexParameters::SetDefaults,
    VortexParameters::Load,
    VortexParameters::Store,
    VortexParameters::ReadScript,
    VortexParameters::WriteScript,
    AllocTables,
    FreeTables,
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
    FilterEntry(kVortex, selector, record, data, result);
}
