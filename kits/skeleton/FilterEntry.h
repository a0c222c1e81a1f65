// The entry of the filters that keep their globals in the host's data word:
// the globals on the first call, the record and result at every call, and
// the six selectors dispatched to the module's handlers; with the scripting
// parameters read at prepare and written at finish.
#pragma once

#include "hostapi/SupportLibrary.h"

template <class Globals>
struct FilterSelectors {
    void (*about)(const AboutBoxRecord* about);
    void (*parameters)(Globals* g);
    void (*prepare)(Globals* g);
    void (*start)(Globals* g);
    void (*proceed)(Globals* g);   // continue
    void (*finish)(Globals* g);
    void (*init)(Globals* g);      // once, on the zeroed globals; may be null
};

// Globals needs members `record` (FilterRecord*) and `result` (int16).
template <class Globals>
void RunFilterEntry(const FilterSelectors<Globals>& s, int16 selector, FilterRecord* record, int32* data,
                    int16* result)
{
    Globals* g = (Globals*)*data;
    if (!g) {
        g = (Globals*)NewPtrClear(sizeof(Globals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        if (s.init)
            s.init(g);
        *data = (int32)g;
    }
    g->record = record;
    g->result = noErr;
    switch (selector) {
    case filterSelectorAbout:
        s.about((const AboutBoxRecord*)record);
        break;
    case filterSelectorParameters:
        s.parameters(g);
        break;
    case filterSelectorPrepare:
        s.prepare(g);
        break;
    case filterSelectorStart:
        s.start(g);
        break;
    case filterSelectorContinue:
        s.proceed(g);
        break;
    case filterSelectorFinish:
        s.finish(g);
        break;
    default:
        g->result = filterBadParameters;
        break;
    }
    *result = g->result;
}

// The exported entry point of a module whose selectors are `selectors`.
#define FILTER_ENTRY_POINT(selectors)                                                                 \
    extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record,   \
                                                            int32* data, int16* result)            \
    {                                                                                                 \
        RunFilterEntry(selectors, selector, record, data, result);                                    \
    }

// The host's scripting parameters through read: the reader's result, noErr
// when the host offers no descriptor access.
inline int16 ReadScriptDescriptors(void* globals, FilterRecord* record, PIDescriptorCallback read)
{
    int16 readResult = noErr;
    if (record->DescriptorAccess)
        UtilReadDescriptors(globals, record->HandleProcs, record->DescriptorAccess, read, &readResult);
    return readResult;
}

// The parameters written through write for the host to record: the writer's
// result goes into *result, untouched when there is no descriptor access or
// no parameter record.
inline void WriteScriptDescriptors(void* globals, FilterRecord* record, PIDescriptorCallback write, int16* result)
{
    if (!record->DescriptorAccess || !record->SettingsHandle)
        return;
    int16 writeResult = noErr;
    UtilWriteDescriptors(globals, record->HandleProcs, record->DescriptorAccess, write, &writeResult);
    *result = writeResult;
}
