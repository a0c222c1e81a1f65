// The entry, the capture of the icc table, its slot 6 replacement.

#include "extensions/profiler/Profiler.h"

#include "extensions/common/ExtSkeleton.h"
#include "extensions/profiler/Tetrahedral.h"

namespace {

// SavedBottlenecks for icc: the live table and the host's slot 6.
struct {
    void** live;
    IccInterpolateRoutine saved;
} gIcc = {nullptr, nullptr};

}  // namespace

int16 IccCaptureTable(const BottleneckList* list)
{
    const BottleneckEntry* entry = FindBottleneck(list, kTableIcc, 1);
    if (!entry || entry->count < kIccMinimumRoutines || !entry->table)
        return kExtensionTableMissing;
    // A second start-up finds this module's routine in the slot: the host's
    // routine is the one kept first (else Lab input would call itself).
    void* slot = entry->table[kIccInterpolateSlot];
    if (slot != (void*)&IccInterpolate3D)
        gIcc.saved = (IccInterpolateRoutine)slot;
    gIcc.live = entry->table;
    return 0;
}

int32 IccInstall(const BottleneckList*)
{
    gIcc.live[kIccInterpolateSlot] = (void*)&IccInterpolate3D;
    return 1;
}

void IccStartup(const BottleneckList* list, int16* result)
{
    *result = IccCaptureTable(list);
    if (*result != 0)
        return;
    IccInstall(list);
    *result = 0;
}

// Another input space, a table the interpolation cannot walk (g below 2 or
// above 2048, no channel) or pixels too short for the outputs: the host's
// own routine with the same arguments.
int32 PIAPI IccInterpolate3D(int32* values, int32 count, int32 step, const IccTable* table)
{
    const bool mine = table && IccInterpolatesInput(table->input) && IccTableUsable(*table) &&
                      step >= (table->channels > 3 ? table->channels : 3);
    if (!mine)
        return gIcc.saved ? gIcc.saved(values, count, step, table) : 0;
    if (count > 0)
        IccTetrahedral(values, count, step, *table);
    return 0;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, void* record, int32*, int16* result)
{
    ExtEntry(selector, record, result, IccStartup, nullptr);
}
