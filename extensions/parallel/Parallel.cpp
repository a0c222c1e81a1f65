// The entry, the thread count, the capture of the tables, start-up and
// shut-down.

#include "extensions/parallel/Parallel.h"

#include "extensions/common/ExtSkeleton.h"

namespace {

struct TableWanted {
    uint32 code;
    int16 version;
    uint16 minimum;   // one more than the highest slot replaced, at least
    void (*install)(const BottleneckList*);
};

// In the order of capture and installation.
const TableWanted kTables[kTableCount] = {
    {kTableCore, 2, 12, MPInstallCore},  {kTableFilt, 2, 73, MPInstallFilt},     {kTableMemo, 2, 51, MPInstallMemo},
    {kTablePntg, 1, 48, MPInstallPntg},  {kTableSele, 1, 50, MPInstallSele},     {kTableBlnd, 1, 124, MPInstallBlnd},
    {kTableRsmp, 1, 14, MPInstallRsmp},  {kTableDisp, 2, 30, MPInstallDisp},     {kTableConv, -508, 17, MPInstallConv},
    {kTableRast, 2, 4, MPInstallRast},
};

// The tables hold the wrappers and the saved routines are the host's: a
// later start-up must not capture again (it would save the wrappers).
bool gInstalled = false;

}  // namespace

int16 MPCountThreads()
{
    if (GetVersion() & 0x80000000u)
        return 1;
    SYSTEM_INFO system;
    ZeroMemory(&system, sizeof system);
    GetSystemInfo(&system);
    if (GetPrivateProfileIntA("Lumora", "Multithreading", 1, "Lumora30.ini") == 0)
        return 1;
    const int16 processors = (int16)system.dwNumberOfProcessors;
    return processors > kMostThreads ? kMostThreads : processors;
}

int16 MPCaptureTables(const BottleneckList* list)
{
    for (int t = 0; t < kTableCount; ++t) {
        const BottleneckEntry* entry = FindBottleneck(list, kTables[t].code, kTables[t].version);
        if (!entry || entry->count < kTables[t].minimum || !entry->table)
            return kExtensionTableMissing;
        SavedBottlenecks[t].live = entry->table;
        MPCaptureRows(t);
    }
    return 0;
}

void MPStartup(const BottleneckList* list, int16* result)
{
    if (gInstalled) {
        *result = gPool.alive ? 0 : MPCreatePool(MPThreadCount);
        return;
    }
    MPThreadCount = MPCountThreads();
    if (MPThreadCount < 2) {
        *result = kExtensionSingleThread;
        return;
    }
    if ((*result = MPCaptureTables(list)) != 0)
        return;
    if ((*result = MPCreatePool(MPThreadCount)) != 0)
        return;
    for (const TableWanted& t : kTables)
        t.install(list);
    gInstalled = true;
    *result = 0;
}

void MPShutdown()
{
    if (MPThreadCount < 2)
        return;
    MPTakeDownPool();
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, void* record, int32*, int16* result)
{
    ExtEntry(selector, record, result, MPStartup, MPShutdown);
}
