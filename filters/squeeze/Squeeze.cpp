// Squeeze, the pinch filter: pulls the area toward its centre (positive
// amounts) or pushes it outward, within the ellipse inscribed in the target.
// Entry, parameters and scripting; the skeleton walks the tiles and bands.

#include "filters/squeeze/Squeeze.h"

#include "kits/preview/PreviewKit.h"

namespace {

constexpr OSType keyAmount = FourCC("Amnt");

void InitGlobals(SkeletonGlobals* g)
{
    Squeeze(g)->amount = kPinchDefault;
    InstallSqueezeDialog();
}

void SetDefaults(SkeletonGlobals* g) { Squeeze(g)->amount = kPinchDefault; }

int16 Pinned(int32 v) { return (int16)(v < kPinchMin ? kPinchMin : (v > kPinchMax ? kPinchMax : v)); }

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    SkeletonGlobals* g = (SkeletonGlobals*)globals;
    ReadPlayMode(g, access);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key != keyAmount)
            continue;
        int32 value = 0;
        *result = reader->getPinnedIntegerProc(*token, kPinchMin, kPinchMax, &value);
        if (*result == noErr && g->record->SettingsHandle && *g->record->SettingsHandle)
            *(int16*)*g->record->SettingsHandle = Pinned(value);
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const SqueezeGlobals* g = (const SqueezeGlobals*)globals;
    access->DescriptorRecordMode = 0;
    *result = access->DescriptorWriter->putIntegerProc(*token, keyAmount, g->amount);
    return *result == noErr;
}

void BuildRadialTable(SkeletonGlobals* g)
{
    // Beyond the distance table's range there is no table: the run stops
    // with 1 (the threads are started all the same and ended at finish).
    if (!g->radialTable || !BuildPinchTable(g->radialTable, *g, Squeeze(g)->amount))
        g->result = resultAlreadyReported;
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
    SetDefaults,
    LoadSqueezeParameters,
    StoreSqueezeParameters,
    ReadScriptParams,
    WriteScriptParams,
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
};

}  // namespace

void LoadSqueezeParameters(SkeletonGlobals* g)
{
    const Handle h = g->record->SettingsHandle;
    Squeeze(g)->amount = (h && *h) ? Pinned(*(const int16*)*h) : kPinchDefault;
}

void StoreSqueezeParameters(SkeletonGlobals* g)
{
    const Handle h = g->record->SettingsHandle;
    if (h && *h)
        *(int16*)*h = Squeeze(g)->amount;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                       int16* result)
{
    FilterEntry(kSqueeze, selector, record, data, result);
}
