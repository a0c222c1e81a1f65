// A test export module. It writes a plain file: lines "mode=", "size=",
// "caption=" (the 2:120 record of 'capt', or "none"), "names=" (every
// channel's 'nmch' name, comma-separated), "pick=" (the colour picker's result
// and colour, or "none" without a picker), "document=", "choice=" (the Save
// dialog list's entry at OK, -1 without one), then "pixels" and the pixels row by row, planes interleaved, then for indexed images the colour
// table. The first band of five rows comes through its own AdvanceStateProc
// call at start, the others through the host's delivery before each
// continue. The output file is the alias 'In  ', else the answer of a Save
// dialog; finish leaves the result word unwritten and records the path.
// Built with OLDER_EXPORT it is an older module (entry ENTRYPOINT1, no
// property list) whose Save dialog has its own template with a choice list.

#include <windows.h>

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hostapi/ExportRecord.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Carries one export through the host's selector calls, with its state in a Job whose address sits
// in the host's data word between calls. The first call other than about makes the Job, and
// prepare takes a share of the memory budget. Start settles the path, then writes the text head
// and the first band; each continue writes the band just delivered and requests the next. Finish
// appends an indexed image's colour table, records the path and frees the Job. A failed start
// deletes the file it had opened.
constexpr OSType keyOutput = FourCC("In  ");
constexpr int32 kBandRows = 5;

struct Job {
    HANDLE file;
    int32 rowsDone;
    int32 choice;        // the Save dialog list's entry at OK; -1 without one
    char path[MAX_PATH];
};

#ifdef OLDER_EXPORT
constexpr int kChoiceList = 1138;
const char* const kChoices[] = {"first", "second", "third"};

// The older Save dialog's hook: fills the list and takes its entry at OK.
UINT_PTR CALLBACK SaveHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only WM_INITDIALOG brings the OPENFILENAMEA, so the Job is kept here for the WM_COMMAND that
    // follows.
    static Job* job = nullptr;
    if (message == WM_INITDIALOG) {
        job = (Job*)((OPENFILENAMEA*)lParam)->lCustData;
        for (const char* choice : kChoices)
            SendDlgItemMessageA(dialog, kChoiceList, CB_ADDSTRING, 0, (LPARAM)choice);
        SendDlgItemMessageA(dialog, kChoiceList, CB_SETCURSEL, 0, 0);
        return 1;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && job)
        job->choice = (int32)SendDlgItemMessageA(dialog, kChoiceList, CB_GETCURSEL, 0, 0);
    return 0;
}
#endif

bool Put(Job* job, const void* bytes, size_t count)
{
    DWORD written = 0;
    return WriteFile(job->file, bytes, (DWORD)count, &written, nullptr) && written == count;
}
bool PutText(Job* job, const std::string& text) { return Put(job, text.data(), text.size()); }

// Walks the host's descriptor and keeps only the output alias; other keys are passed over. Returns
// 0 with the error in result when the alias cannot be had.
Boolean PIAPI ReadPath(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    Job* job = (Job*)globals;
    OSType key = 0, type = 0;
    int32 flags = 0;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    while (reader->getKeyProc((PIReadDescriptor)*token, &key, &type, &flags)) {
        if (key != keyOutput)
            continue;
        Handle alias = nullptr;
        const int16 error = reader->getAliasProc((PIReadDescriptor)*token, &alias);
        if (error != noErr) {
            *result = error;
            return 0;
        }
        const int32 size = GetHandleSize(alias);
        // Cuts the alias to 259 bytes so that the terminator still fits in path, which has
        // MAX_PATH (260).
        const int32 n = size < MAX_PATH - 1 ? size : MAX_PATH - 1;
        std::memcpy(job->path, *alias, (size_t)n);
        job->path[n] = 0;
        DisposeHandle(alias);
    }
    return 1;
}

Boolean PIAPI WritePath(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    Job* job = (Job*)globals;
    // Counts the terminating zero, so C:\a.raw goes out as 9 bytes.
    const int32 length = (int32)std::strlen(job->path) + 1;
    Handle alias = NewHandle(length);
    if (!alias) {
        *result = memFullErr;
        return 0;
    }
    std::memcpy(*alias, job->path, (size_t)length);
    const int16 error = access->DescriptorWriter->putAliasProc((PIWriteDescriptor)*token, keyOutput, alias);
    DisposeHandle(alias);
    if (error != noErr)
        *result = error;
    return error == noErr;
}

// Walks the caption block's records: each is 0x1C, a record number, a dataset number, a two-byte
// length with the high byte first, and the data. The bytes 1C 02 78 00 03 61 62 63 are record
// 2:120 of length 3 and give "abc". A block without that record, or one that breaks off before it,
// gives "none".
std::string Caption(ExportModuleRecord* record)
{
    if (!record->PropertyProcs || !record->PropertyProcs->getPropertyProc || !record->HandleProcs)
        return "none";
    int32 simple = 0;
    Handle block = nullptr;
    if (record->PropertyProcs->getPropertyProc(kHostSignature, propCaption, 0, &simple, &block) != noErr || !block)
        return "none";
    const int32 size = HostGetHandleSize(record->HandleProcs, block);
    const uint8* p = (const uint8*)*block;
    std::string caption = "none";
    for (int32 at = 0; at + 5 <= size && p[at] == 0x1C;) {
        const int32 length = p[at + 3] << 8 | p[at + 4];
        if (at + 5 + length > size)
            break;
        if (p[at + 1] == 2 && p[at + 2] == 120) {
            caption.assign((const char*)p + at + 5, (size_t)length);
            break;
        }
        at += 5 + length;
    }
    HostDisposeHandle(record->HandleProcs, block);
    return caption;
}

std::string ChannelNames(ExportModuleRecord* record)
{
    std::string names;
    if (!record->PropertyProcs || !record->HandleProcs)
        return names;
    for (int32 plane = 0; plane < record->PlaneCount; ++plane) {
        int32 simple = 0;
        Handle name = nullptr;
        // A plane whose name cannot be had is left out without an empty entry, so the list may be
        // shorter than the plane count.
        if (record->PropertyProcs->getPropertyProc(kHostSignature, propChannelName, plane, &simple, &name) != noErr)
            continue;
        if (!names.empty())
            names += ",";
        names.append(*name, (size_t)HostGetHandleSize(record->HandleProcs, name));
        HostDisposeHandle(record->HandleProcs, name);
    }
    return names;
}

std::string Pick(ExportModuleRecord* record)
{
    if (!record->PickColourProc)
        return "none";
    static const uint8 prompt[] = "\x04Pick";
    ColorPickerRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = (int32)sizeof request;
    // The colour handed in is fixed, so a picker that returns 0 and changes nothing gives "0
    // 10,20,30".
    request.colour[0] = 10;
    request.colour[1] = 20;
    request.colour[2] = 30;
    request.prompt = prompt;
    const int16 result = record->PickColourProc(&request);
    char text[64];
    std::snprintf(text, sizeof text, "%d %d,%d,%d", result, request.colour[0], request.colour[1], request.colour[2]);
    return text;
}

// Writes the rows held in PixelData for RequestRect, then moves RequestRect on, so on entry it
// must still be the rectangle that was delivered. With 12 rows the bands are 0 to 5, 5 to 10 and
// 10 to 12, bottom excluded; after the last, an empty rectangle asks for no more.
int16 WriteBand(ExportModuleRecord* record, Job* job)
{
    const Rect& r = record->RequestRect;
    // One byte per sample: 100 columns of planes 0 to 2 make 300 bytes. Rows are put one at a time
    // because RowStride may be larger than that.
    const int32 bytes = (r.right - r.left) * (record->LastPlane - record->FirstPlane + 1);
    for (int32 y = 0; y < r.bottom - r.top; ++y)
        if (!Put(job, (const uint8*)record->PixelData + y * record->RowStride, (size_t)bytes))
            return writErr;
    job->rowsDone = r.bottom;
    if (job->rowsDone >= record->ImageRows) {
        record->RequestRect = Rect{0, 0, 0, 0};
        return noErr;
    }
    const int32 bottom = job->rowsDone + kBandRows < record->ImageRows ? job->rowsDone + kBandRows : record->ImageRows;
    record->RequestRect = Rect{(int16)job->rowsDone, 0, (int16)bottom, record->ImageColumns};
    return noErr;
}

// An early return after the file is opened leaves it open; the entry closes and deletes it when
// the result is not noErr.
int16 Start(ExportModuleRecord* record, Job* job)
{
    int16 result = noErr;
    if (record->DescriptorAccess)
        UtilReadDescriptors(job, record->HandleProcs, record->DescriptorAccess, &ReadPath, &result);
    if (result != noErr)
        return result;
    if (!job->path[0]) {
        OPENFILENAMEA chooser;
        std::memset(&chooser, 0, sizeof chooser);
        chooser.lStructSize = sizeof chooser;
        chooser.hwndOwner = record->WindowInfo ? (HWND)record->WindowInfo->hostWindow : nullptr;
        chooser.lpstrFilter = "Raw (*.raw)\0*.raw\0";
        chooser.lpstrFile = job->path;
        chooser.nMaxFile = MAX_PATH;
#ifdef OLDER_EXPORT
        // The template is looked up in the module loaded under this name, so the DLL must keep it.
        chooser.hInstance = GetModuleHandleA("olderexport.dll");
        chooser.lpTemplateName = MAKEINTRESOURCEA(107);
        chooser.lpfnHook = &SaveHook;
        chooser.lCustData = (LPARAM)job;
        chooser.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
#else
        chooser.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
#endif
        if (!GetSaveFileNameA(&chooser))
            return userCanceledErr;
    }
    job->file = CreateFileA(job->path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (job->file == INVALID_HANDLE_VALUE)
        return openErr;
    const std::string name((const char*)record->DocumentName + 1, record->DocumentName[0]);
    const std::string head = "mode=" + std::to_string(record->ImageMode) + "\nsize=" +
                             std::to_string(record->ImageColumns) + "x" + std::to_string(record->ImageRows) + "x" +
                             std::to_string(record->PlaneCount) + "\ncaption=" + Caption(record) +
                             "\nnames=" + ChannelNames(record) + "\npick=" + Pick(record) + "\ndocument=" + name +
                             "\nchoice=" + std::to_string(job->choice) + "\npixels\n";
    if (!PutText(job, head))
        return writErr;
    if (!record->AdvanceStateProc)
        return errPlugInHostInsufficient;
    // The first band is written as soon as AdvanceStateProc returns, without waiting for a
    // continue; an image of up to five rows has all its pixels written here.
    const int32 bottom = kBandRows < record->ImageRows ? kBandRows : record->ImageRows;
    record->RequestRect = Rect{0, 0, (int16)bottom, record->ImageColumns};
    record->FirstPlane = 0;
    record->LastPlane = (int16)(record->PlaneCount - 1);
    const int16 error = record->AdvanceStateProc();
    return error != noErr ? error : WriteBand(record, job);
}

// Clearing the data word after freeing makes the next call start with a new Job rather than a
// freed one.
void EndJob(Job* job, int32* data)
{
    if (job->file && job->file != INVALID_HANDLE_VALUE)
        CloseHandle(job->file);
    DisposePtr((Ptr)job);
    *data = 0;
}

}  // namespace

#ifdef OLDER_EXPORT
#define EXPORT_ENTRY ENTRYPOINT1
#else
#define EXPORT_ENTRY ENTRYPOINT
#endif

extern "C" __declspec(dllexport) void PIAPI EXPORT_ENTRY(int16 selector, ExportModuleRecord* record, int32* data,
                                                         int16* result)
{
    if (selector == exportSelectorAbout)
        return;
    Job* job = (Job*)*data;
    if (!job) {
        if (record->ImageMode != plugInModeRGBColor && record->ImageMode != plugInModeIndexedColor) {
            *result = exportBadMode;
            return;
        }
        job = (Job*)NewPtrClear((int32)sizeof(Job));
        if (!job) {
            *result = memFullErr;
            return;
        }
        // The cleared Job would otherwise read as choice 0, the list's first entry.
        job->choice = -1;
        *data = (int32)(intptr_t)job;
    }
    switch (selector) {
    case exportSelectorPrepare: {
        // Counts one byte per pixel of a single plane: 200 rows of 300 columns need 60000. A
        // smaller budget ends the job at once.
        const int32 need = record->ImageRows * record->ImageColumns;
        if (record->MemoryBudget < need) {
            *result = memFullErr;
            EndJob(job, data);
            return;
        }
        record->MemoryBudget -= need;
        *result = noErr;
        return;
    }
    case exportSelectorStart:
        *result = Start(record, job);
        if (*result != noErr) {
            if (job->file && job->file != INVALID_HANDLE_VALUE) {
                // The file was opened without sharing, so it must be closed before it can be
                // deleted; the null then keeps EndJob from closing the handle again. A failed open
                // skips this block and so deletes nothing.
                CloseHandle(job->file);
                job->file = nullptr;
                DeleteFileA(job->path);
            }
            EndJob(job, data);
        }
        return;
    case exportSelectorContinue:
        *result = WriteBand(record, job);
        return;
    case exportSelectorFinish: {
        bool ok = true;
        // The table follows the last pixel row. If it cannot be written, the path is not recorded.
        if (record->ImageMode == plugInModeIndexedColor)
            ok = Put(job, record->ColourTable, sizeof record->ColourTable);
        // Takes WritePath's error in place of the host's result word, which finish must not write.
        int16 written = noErr;
        if (ok && record->DescriptorAccess) {
            record->DescriptorAccess->DescriptorRecordMode = 0;
            UtilWriteDescriptors(job, record->HandleProcs, record->DescriptorAccess, &WritePath, &written);
        }
        EndJob(job, data);
        return;   // the result word is left as the host set it
    }
    default:
        *result = exportBadSelector;
        EndJob(job, data);
        return;
    }
}
