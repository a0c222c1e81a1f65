/*
 * Acquires the five suites the picker needs as a set, recording each in held, and releases them in
 * reverse order. A null entry means not held, so held must start out zeroed.
 */
#include "pagereader/picker/PickerSuites.h"

namespace {

struct SuiteName {
    const char* name;
    int32 version;
};
const SuiteName kPickerSuites[5] = {
    {KDMBasicSuiteName, kKDMBasicSuiteVersion},   {KDMDialogSuiteName, kKDMDialogSuiteVersion},
    {KDMDrawerSuiteName, kKDMDrawerSuiteVersion}, {KDMItemSuiteName, kKDMItemSuiteVersion},
    {KDMNotifierSuiteName, kKDMNotifierSuiteVersion},
};

}  // namespace

void ReleasePickerSuites(BasicSuiteProcs* basic, const void* held[5])
{
    for (int i = 4; i >= 0; --i) {
        if (!held[i]) continue;
        if (basic) basic->ReleaseSuite(kPickerSuites[i].name, kPickerSuites[i].version);
        held[i] = nullptr;
    }
}

// Entries already held are kept, but a failure releases those as well, leaving all five null.
int32 AcquirePickerSuites(BasicSuiteProcs* basic, const void* held[5])
{
    if (!basic) return -1;
    for (int i = 0; i < 5; ++i) {
        if (held[i]) continue;
        const void* suite = nullptr;
        const int32 r = basic->AcquireSuite(kPickerSuites[i].name, kPickerSuites[i].version, &suite);
        if (r != 0 || !suite) {
            // Success with a null suite still counts as an acquisition, so it is given back before
            // reporting -1.
            if (r == 0) basic->ReleaseSuite(kPickerSuites[i].name, kPickerSuites[i].version);
            ReleasePickerSuites(basic, held);
            return r != 0 ? r : -1;
        }
        held[i] = suite;
    }
    return 0;
}
