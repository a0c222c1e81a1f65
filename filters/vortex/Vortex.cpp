// Vortex, the twirl filter: turns the area about its centre, most strongly
// at the centre and not at all from half the longer side outward. Entry,
// parameters, scripting and tables; the skeleton walks the tiles and bands.

#include "filters/vortex/Vortex.h"

#include "kits/preview/PreviewKit.h"

namespace {

constexpr OSType keyAngle = FourCC("Angl");

void InitGlobals(SkeletonGlobals* g)
{
    Vortex(g)->angle = kTwirlDefault;
    InstallVortexDialog();
}

void SetDefaults(SkeletonGlobals* g) { Vortex(g)->angle = kTwirlDefault; }

int16 Pinned(int32 v) { return (int16)(v < kTwirlMin ? kTwirlMin : (v > kTwirlMax ? kTwirlMax : v)); }

// The read's result is the module's: a failed read ends prepare with it, and
// only a successful one reaches the handle.
Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    SkeletonGlobals* g = (SkeletonGlobals*)globals;
    ReadPlayMode(g, access);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key != keyAngle)
            continue;
        int32 value = 0;
        *result = reader->getPinnedIntegerProc(*token, kTwirlMin, kTwirlMax, &value);
        if (*result == noErr && g->record->SettingsHandle && *g->record->SettingsHandle)
            *(int16*)*g->record->SettingsHandle = Pinned(value);
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const VortexGlobals* g = (const VortexGlobals*)globals;
    access->DescriptorRecordMode = 0;
    *result = access->DescriptorWriter->putIntegerProc(*token, keyAngle, g->angle);
    return *result == noErr;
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
    SetDefaults,
    LoadVortexParameters,
    StoreVortexParameters,
    ReadScriptParams,
    WriteScriptParams,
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
};

}  // namespace

void LoadVortexParameters(SkeletonGlobals* g)
{
    const Handle h = g->record->SettingsHandle;
    Vortex(g)->angle = (h && *h) ? Pinned(*(const int16*)*h) : kTwirlDefault;
}

void StoreVortexParameters(SkeletonGlobals* g)
{
    const Handle h = g->record->SettingsHandle;
    if (h && *h)
        *(int16*)*h = Vortex(g)->angle;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                       int16* result)
{
    FilterEntry(kVortex, selector, record, data, result);
}
