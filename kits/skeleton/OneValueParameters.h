// Settings and scripting of a kit filter whose parameter is one int16: the
// value lives in the module's globals and in the first two bytes of the
// SettingsHandle, is scripted as one integer key, and is pinned to its range
// wherever it comes in.
//
// No Win32 here. A module names its value once:
//     inline constexpr OneValue kAmount = {FourCC("Amnt"), -100, 100, 50};
//     using Parameters = OneValueParameters<SqueezeGlobals, &SqueezeGlobals::amount, kAmount>;
// and puts Parameters' functions into its FilterModule.
#pragma once

#include "kits/skeleton/FilterSkeleton.h"

struct OneValue {
    OSType key;
    int16 minimum, maximum, defaultValue;
};

template <typename Globals, int16 Globals::*kField, const OneValue& kValue>
struct OneValueParameters {
    static int16& Value(SkeletonGlobals* g) { return ((Globals*)g)->*kField; }

    static int16 Pinned(int32 v)
    {
        return (int16)(v < kValue.minimum ? kValue.minimum : (v > kValue.maximum ? kValue.maximum : v));
    }

    static void SetDefaults(SkeletonGlobals* g) { Value(g) = kValue.defaultValue; }

    // SettingsHandle to globals; the default when there is no handle.
    static void Load(SkeletonGlobals* g)
    {
        const Handle h = g->record->SettingsHandle;
        Value(g) = (h && *h) ? Pinned(*(const int16*)*h) : kValue.defaultValue;
    }

    static void Store(SkeletonGlobals* g)
    {
        const Handle h = g->record->SettingsHandle;
        if (h && *h)
            *(int16*)*h = Value(g);
    }

    // The read's result is the module's: a failed read ends prepare with it,
    // and only a successful one reaches the handle.
    static Boolean PIAPI ReadScript(void* globals, DescriptorAccess* access, int32* token, int16* result)
    {
        SkeletonGlobals* g = (SkeletonGlobals*)globals;
        ReadPlayMode(g, access);
        ReadDescriptorProcs* reader = access->DescriptorReader;
        OSType key = 0, type = 0;
        while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
            if (key != kValue.key)
                continue;
            int32 value = 0;
            *result = reader->getPinnedIntegerProc(*token, kValue.minimum, kValue.maximum, &value);
            if (*result == noErr && g->record->SettingsHandle && *g->record->SettingsHandle)
                *(int16*)*g->record->SettingsHandle = Pinned(value);
        }
        return *result == noErr;
    }

    static Boolean PIAPI WriteScript(void* globals, DescriptorAccess* access, int32* token, int16* result)
    {
        access->DescriptorRecordMode = 0;
        *result = access->DescriptorWriter->putIntegerProc(*token, kValue.key, Value((SkeletonGlobals*)globals));
        return *result == noErr;
    }
};
