// indexedexport: GIF89a export. ENTRYPOINT keeps one export job in the
// host's data slot from the first selector to finish (or to the first
// failing prepare or start).

#include <windows.h>

#include <new>

#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryUI.h"
#include "exporters/indexedexport/GifExportJob.h"
#include "exporters/indexedexport/resource.h"
#include "kits/module/ModuleKit.h"

namespace indexedexport {

namespace {

// Routes the host's selectors to an export job chosen by image mode. The first call other than
// About creates the job and stores its pointer in *data, where later calls find it. Prepare
// reserves memory, Start carries out the whole export, Continue only reports the error, and Finish
// frees the buffers and records the settings. The job's destructor frees no buffers, so
// FreeBuffers has to run before DestroyJob once Start has been called.
GifExportJob* CreateJob(ExportModuleRecord* record)
{
    if (record->ImageMode == plugInModeRGBColor)
        return new (std::nothrow) RgbGifExportJob(record);
    return new (std::nothrow) IndexedGifExportJob(record);
}

// Clearing the slot makes the next selector build a fresh job instead of using a deleted one.
void DestroyJob(int32* data)
{
    delete reinterpret_cast<GifExportJob*>(static_cast<intptr_t>(*data));
    *data = 0;
}

}  // namespace

// The leading :: picks the global function; without it this one would call itself.
HINSTANCE ModuleInstance() { return ::ModuleInstance(); }

HWND OwnerWindow(const ExportModuleRecord* record)
{
    return record && record->WindowInfo ? static_cast<HWND>(record->WindowInfo->hostWindow) : nullptr;
}

int LoadModuleString(int32 id, char* out, int32 size)
{
    return LoadStringA(ModuleInstance(), id, out, size);
}

}  // namespace indexedexport

using namespace indexedexport;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return PluginDllEntry(instance, reason, reserved);
}

extern "C" __declspec(dllexport) INT_PTR CALLBACK ModuleAboutProc(HWND dialog, UINT message, WPARAM wParam,
                                                                  LPARAM lParam)
{
    return AboutDlgProc(dialog, message, wParam, lParam);
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT(int16 selector, ExportModuleRecord* record, int32* data,
                                                       int16* result)
{
    // About passes a different record type in the same parameter, so it returns before an export
    // field is read or a job is made.
    if (selector == exportSelectorAbout) {
        ShowAboutBox(reinterpret_cast<const AboutBoxRecord*>(record));
        return;
    }
    GifExportJob* job = reinterpret_cast<GifExportJob*>(static_cast<intptr_t>(*data));
    if (!job) {
        if (record->ImageMode != plugInModeRGBColor && record->ImageMode != plugInModeIndexedColor) {
            *result = exportBadMode;
            return;
        }
        job = CreateJob(record);
        if (!job) {
            *result = memFullErr;
            return;
        }
        *data = static_cast<int32>(reinterpret_cast<intptr_t>(job));
    }
    job->record = record;
    switch (selector) {
    case exportSelectorPrepare: {
        // MemoryNeeded also sets indexBufferSize, which GifExportJob::AllocateBuffers uses at
        // Start. What is left in MemoryBudget decides the band height in ReadImageBands.
        const int32 need = job->MemoryNeeded(job->indexBufferSize);
        if (!WarnHostHandleProcsAvailable(record->HandleProcs))
            job->error = resultAlreadyReported;
        else if (record->MemoryBudget < need)
            job->error = memFullErr;
        else
            record->MemoryBudget -= need;
        *result = job->error;
        if (job->error)
            DestroyJob(data);
        break;
    }
    case exportSelectorStart:
        job->Start();
        *result = job->error;
        if (job->error) {
            job->FreeBuffers();
            DestroyJob(data);
        }
        break;
    case exportSelectorContinue:
        *result = job->error;
        break;
    case exportSelectorFinish:
        // WriteDescriptors runs after the buffers and caption are gone, so it can rely only on the
        // job's other fields.
        job->FreeBuffers();
        if (job->error == noErr)
            job->WriteDescriptors();
        DestroyJob(data);
        break;
    default:
        *result = exportBadSelector;
        job->FreeBuffers();
        DestroyJob(data);
        break;
    }
}
