// Lighting effects: the entry, its host checks, the records it keeps between
// calls, and the passes over the target (the preview source, then the final
// tiles, flat or with a texture request before each colour request).

#include <windows.h>

#include <string.h>

#include "kits/window/WindowHelpers.h"
#include "render/lighting/Lighting.h"
#include "render/lighting/Parameters.h"

namespace {

constexpr uint32 kSettingsVersion = 1;
constexpr uint16 kSettingsRevision = 1;
// Cancel and a message already shown both answer 1.
constexpr int16 kStopped = 1;

struct SettingsHead {
    uint32 magic;
    uint32 version;
    uint16 revision;
};

RenderRecord* RenderRecordOf(FilterRecord* record)
{
    return (RenderRecord*)HLock(record->SettingsHandle);
}

void RebuildRenderRecord(FilterRecord* record, LightSet* set, bool previewMode)
{
    if (RenderRecord* render = RenderRecordOf(record))
        BuildRenderRecord(set, render, previewMode);
}

void ReportTiles(FilterRecord* record, const LightSet* set)
{
    if (record->ProgressReportProc)
        record->ProgressReportProc(set->tilesDone, set->tilesTotal);
}

bool Cancelled(FilterRecord* record)
{
    return record->CancelCheckProc && record->CancelCheckProc();
}

// The channel the final pass takes its heights from: none when the render
// record names none, or one the host cannot deliver.
int16 TextureChannelFor(FilterRecord* record)
{
    RenderRecord* render = RenderRecordOf(record);
    if (!render || render->textureChannel == 0)
        return 0;
    if (render->textureChannel < 0 || record->ChannelLimit < render->textureChannel) {
        render->textureChannel = 0;
        return 0;
    }
    return render->textureChannel;
}

// The first tile of the final pass, and with a texture channel its request.
void StartFinalPass(FilterRecord* record, LightSet* set)
{
    FirstRenderTile(record, set);
    if (TextureChannelFor(record) != 0) {
        set->heightScale = RenderRecordOf(record)->heightScale;
        RequestTextureTile(record, set);
        set->texturePassDone = 0;
    }
    ReportTiles(record, set);
}

void ReleaseSet(LightSet* set)
{
    DestroyLights(set);
    FreeMemory(set);
}

// ---- selectors -------------------------------------------------------------------

int16 PrepareLighting(FilterRecord* record)
{
    if (!record->DisplayProc) {
        ShowGenericError();
        return kStopped;
    }
    if (record->ImageMode != plugInModeRGBColor)
        return filterBadMode;
    if (!record->AdvanceStateProc || record->HostCapabilityByte == 0) {
        ShowGenericError();
        return kStopped;
    }
    return noErr;
}

int16 StartLighting(FilterRecord* record, LightSet* set)
{
    if (!record->SettingsHandle) {
        Handle settings = NewHandle(kRenderRecordBytes);
        if (!settings)
            return memFullErr;
        memset(*settings, 0, kRenderRecordBytes);
        const SettingsHead head = {kRenderRecordMagic, kSettingsVersion, kSettingsRevision};
        memcpy(*settings, &head, sizeof head);
        record->SettingsHandle = settings;
    }
    record->InFirstPlane = 0;
    record->InLastPlane = 2;
    record->OutFirstPlane = 0;
    record->OutLastPlane = 2;
    set->filterRecord = record;

    if (!set->heightBuffer) {
        set->heightBuffer = (int32*)NewPtr(kHeightBufferBytes);
        if (!set->heightBuffer)
            return memFullErr;
        set->heightBufferBytes = kHeightBufferBytes;
    }

    int16 error = noErr;
    const bool read = UtilReadDescriptors(set, record->HandleProcs, record->DescriptorAccess, &ReadLightingParams,
                                          &error) != 0;
    if (error != noErr)
        return error;
    if (read) {
        if (!set->dialogPending && !HasPreviewGeometry(set)) {
            if (const OSErr geometry = TakeMissingPreviewGeometry(record, set))
                return geometry;
        }
        RebuildRenderRecord(record, set, set->dialogPending != 0);
        set->paramsLoaded = 1;
    }

    if (set->dialogPending) {
        set->previewOn = 1;
        set->previewSourceComplete = 0;
        if (const OSErr probe = ProbeDialog(record, set))
            return probe;
        FirstSourceTile(record, set);
        return noErr;
    }
    StartFinalPass(record, set);
    return noErr;
}

// The continue call that finds the preview source complete: the dialog,
// with a copy of the set to go back to when the run had parameters.
int16 RunDialogStep(FilterRecord* record, LightSet* set)
{
    LightSet* saved = nullptr;
    if (set->paramsLoaded) {
        saved = (LightSet*)AllocMemory(kLightSetBytes);
        if (!saved)
            return memFullErr;
        ConstructLightSet(saved);
        CopyLightSet(saved, set);
    }
    const OSErr answer = RunLightingDialog(record, set);
    if (answer != noErr) {
        if (saved) {
            CopyLightSet(set, saved);
            ReleaseSet(saved);
            set->dialogPending = 0;
            RebuildRenderRecord(record, set, false);
        }
        return answer;
    }
    if (saved)
        ReleaseSet(saved);
    set->dialogPending = 0;
    RebuildRenderRecord(record, set, false);
    StartFinalPass(record, set);
    return noErr;
}

int16 ContinueLighting(FilterRecord* record, LightSet* set)
{
    set->filterRecord = record;
    if (set->dialogPending) {
        if (!set->previewSourceComplete) {
            CopySourceTile(record, set);
            NextSourceTile(record, set);
            // The walk's closing empty rectangles would end the host's
            // calls: the dialog runs in the call that completes the source.
            if (!set->previewSourceComplete)
                return noErr;
        }
        return RunDialogStep(record, set);
    }

    if (TextureChannelFor(record) == 0) {
        if (Cancelled(record))
            return kStopped;
        RenderTileFlat(record, set);
        NextRenderTile(record, set);
        ++set->tilesDone;
        ReportTiles(record, set);
        return noErr;
    }
    if (!set->texturePassDone) {
        // The host has just delivered the texture channel around the tile.
        if (Cancelled(record))
            return kStopped;
        if (BuildHeightGrid(record, set) != noErr)
            return memFullErr;
        RequestColorTile(record, set);
        set->texturePassDone = 1;
        ++set->tilesDone;
        ReportTiles(record, set);
        return noErr;
    }
    RenderTileBump(record, set);
    NextRenderTile(record, set);
    // After the last colour tile the walk's empty rectangles end the pass.
    if (!RenderTilesDone(record))
        RequestTextureTile(record, set);
    set->texturePassDone = 0;
    return noErr;
}

int16 FinishLighting(FilterRecord* record, LightSet* set)
{
    set->filterRecord = record;
    EndRenderThreads(set);
    FreePreviewBuffers(set);
    int16 error = noErr;
    UtilWriteDescriptors(set, record->HandleProcs, record->DescriptorAccess, &WriteLightingParams, &error);
    set->paramsLoaded = 1;
    set->dialogPending = 0;
    return error;
}

}  // namespace

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                        int16* result)
{
    *result = noErr;
    LightSet* set = (LightSet*)(intptr_t)*data;
    if (!set) {
        if (selector == filterSelectorFinish)
            return;
        set = (LightSet*)AllocMemory(kLightSetBytes);
        if (!set) {
            *result = memFullErr;
            return;
        }
        ConstructLightSet(set);
        set->paramsLoaded = 0;
        *data = (int32)(intptr_t)set;
    }

    switch (selector) {
    case filterSelectorAbout:
        *result = ShowAboutLighting((const AboutBoxRecord*)record);
        break;
    case filterSelectorParameters:
        set->filterRecord = record;
        set->dialogPending = 1;
        break;
    case filterSelectorPrepare:
        set->filterRecord = record;
        *result = PrepareLighting(record);
        break;
    case filterSelectorStart:
        *result = StartLighting(record, set);
        if (*result != noErr) {
            set->dialogPending = 0;
            FreePreviewBuffers(set);
        } else if ((*result = StartRenderThreads(set)) != noErr) {
            EndRenderThreads(set);
        }
        break;
    case filterSelectorContinue:
        *result = ContinueLighting(record, set);
        if (*result != noErr && set->dialogPending && !set->paramsLoaded) {
            // A first run whose dialog did not end with OK keeps nothing.
            EndRenderThreads(set);
            FreePreviewBuffers(set);
            ReleaseSet(set);
            *data = 0;
        }
        break;
    case filterSelectorFinish:
        *result = FinishLighting(record, set);
        break;
    default:
        *result = filterBadParameters;
        break;
    }
}
