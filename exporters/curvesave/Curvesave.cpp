// Paths export: the document's pen paths (or only its page) as a
// vector-drawing text file. The entry, the size in points, the host's path
// properties, the extended Save dialog, the file's life and the warnings;
// the file's text is PathsWriter.cpp.
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <math.h>
#include <string.h>

#include "hostapi/ExportRecord.h"
#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryUI.h"
#include "exporters/curvesave/PathsWriter.h"
#include "exporters/curvesave/resource.h"

namespace {

HINSTANCE gInstance = nullptr;

// ChoiceOfEntry produces these values. Path k is stored as 5 + k, so WritePathsFile gets the index
// back by subtracting kChoiceFirstPath.
enum : int16 { kChoiceDocumentArea = 1, kChoiceAllPaths = 3, kChoiceFirstPath = 5 };
constexpr int kMaxNames = 4096;   // path names kept for the list; more are listed unnamed

struct PathsExportContext {
    int16 result;
    ExportModuleRecord* record;
    Fixed height, width;              // document size in 16.16 points
    unsigned char path[256];          // output path, length byte then text (ANSI)
    wchar_t widePath[MAX_PATH];
    HANDLE file;
    bool created, open;
    int16 choice;                     // PathChoice
    int32 pathCount;
    int32 targetPath;                 // negative: none
    wchar_t (*names)[256];            // path names fetched for the list
    int32 namesFetched;
};

// ---- messages -------------------------------------------------------------------------

// String id's text as the module's table holds it (empty when missing).
void LoadText(int id, wchar_t* text, int size)
{
    text[0] = 0;
    LoadStringW(gInstance, (UINT)id, text, size);
}

// A warning from the string table, title string 2, owned by the active window.
void ShowWarningById(int16 id)
{
    wchar_t text[512], title[128];
    LoadText(id, text, 512);
    LoadText(IDS_TITLE, title, 128);
    MessageBoxW(GetActiveWindow(), text, title, MB_OK | MB_ICONWARNING);
}

// Shows the message and records a result that tells the host the user has been informed. Being
// nonzero, it also stops the path loop and makes DoStart delete a created file.
void Warn(PathsExportContext* c, int16 id)
{
    ShowWarningById(id);
    c->result = resultAlreadyReported;
}

// ---- host properties -------------------------------------------------------------------

GetPropertyProc PropertyGetter(const ExportModuleRecord* r)
{
    // Null when the host supplies no property procs. The callers below use the result without
    // testing it, so DoStart checks it once before the first property is read.
    return r->PropertyProcs ? r->PropertyProcs->getPropertyProc : nullptr;
}

// For properties whose answer is a number. A handle the host returns as well is disposed here even
// when the call failed, and value is 0 unless the host sets it.
int16 GetSimple(const ExportModuleRecord* r, OSType key, int32 index, int32* value)
{
    Handle complex = nullptr;
    *value = 0;
    int16 result = PropertyGetter(r)(kHostSignature, key, index, value, &complex);
    if (complex)
        HostDisposeHandle(r->HandleProcs, complex);
    return result;
}

// The count, the names and the target path, for the list.
int16 FetchPathList(PathsExportContext* c)
{
    ExportModuleRecord* r = c->record;
    int16 result = GetSimple(r, propPathCount, 0, &c->pathCount);
    if (result != noErr)
        return result;
    if (c->pathCount < 0)
        c->pathCount = 0;
    if (GetSimple(r, propTargetPath, 0, &c->targetPath) != noErr)
        c->targetPath = -1;
    // Only the low 16 bits count, taken as signed, so 0xFFFF becomes -1 whatever the upper half
    // holds. An index past the last path is treated as no target too.
    c->targetPath = (int16)(c->targetPath & 0xFFFF);
    if (c->targetPath >= c->pathCount)
        c->targetPath = -1;
    int32 kept = c->pathCount < kMaxNames ? c->pathCount : kMaxNames;
    if (kept == 0)
        return noErr;
    // Each name takes 256 wide characters, 512 bytes, so the cap of 4096 names limits this block
    // to 2 MB. ENTRYPOINT1 frees it, also when the loop below gives up early.
    c->names = (wchar_t(*)[256])NewPtr((int32)(kept * sizeof *c->names));
    if (!c->names)
        return memFullErr;
    for (int32 k = 0; k < kept; ++k) {
        int32 simple = 0;
        Handle name = nullptr;
        result = PropertyGetter(r)(kHostSignature, propPathName, k, &simple, &name);
        if (result != noErr) {
            if (name)
                HostDisposeHandle(r->HandleProcs, name);
            return result;
        }
        // The zero fill together with the cap of 255 bytes guarantees the NUL that the conversion
        // needs, as the handle carries only a size. A missing handle gives an empty name.
        char bytes[256] = {};
        if (name) {
            int32 size = HostGetHandleSize(r->HandleProcs, name);
            if (size > 255)
                size = 255;
            if (size > 0)
                memcpy(bytes, *name, (size_t)size);
            HostDisposeHandle(r->HandleProcs, name);
        }
        MultiByteToWideChar(CP_ACP, 0, bytes, -1, c->names[k], 256);
        // FillChoiceList reads names only below this count, so it must rise only once the name is
        // in place.
        c->namesFetched = k + 1;
    }
    return noErr;
}

// ---- the Save dialog -------------------------------------------------------------------

void FillChoiceList(HWND dialog, const PathsExportContext* c)
{
    HWND list = GetDlgItem(dialog, cmb3);
    wchar_t text[256];
    LoadText(IDS_DOCUMENT_AREA, text, 256);
    SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)text);
    int selection = 0;
    if (c->pathCount > 0) {
        // One path: its own entry stands for all paths.
        if (c->pathCount > 1) {
            LoadText(IDS_ALL_PATHS, text, 256);
            SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)text);
        }
        for (int32 k = 0; k < c->pathCount; ++k)
            SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)(k < c->namesFetched ? c->names[k] : L""));
        // With three paths and target 1 the entries are page, all, path 0, path 1, path 2, and 1 +
        // 2 selects path 1. A single path sits at entry 1, which is also where all paths stands
        // when there is no target.
        selection = c->pathCount == 1 || c->targetPath < 0 ? 1 : c->targetPath + 2;
    }
    SendMessageW(list, CB_SETCURSEL, (WPARAM)selection, 0);
}

// List entry s: 0 the page, 1 all paths, s >= 2 path s - 2.
int16 ChoiceOfEntry(int32 entry)
{
    // Entry 3 becomes 6, and 6 - 5 is path 1. With a single path its entry 1 maps to all paths,
    // whose loop then writes just that one. This depends on the list keeping the order in which
    // entries were added.
    return entry <= 0 ? (int16)kChoiceDocumentArea : entry == 1 ? (int16)kChoiceAllPaths : (int16)(entry + 3);
}

UINT gFileOkMessage = 0;

extern "C" __declspec(dllexport) UINT_PTR CALLBACK SaveAsDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The context travels as a window property because the hook has no other per-dialog storage.
    // Messages that arrive before WM_INITDIALOG find none and are left to the default handling.
    PathsExportContext* c = (PathsExportContext*)GetPropW(dialog, L"PathsExport");
    if (message == WM_INITDIALOG) {
        c = (PathsExportContext*)((OPENFILENAMEW*)lParam)->lCustData;
        SetPropW(dialog, L"PathsExport", (HANDLE)c);
        FillChoiceList(dialog, c);
        CenterWindow(dialog, 259);
        return TRUE;
    }
    if (!c)
        return FALSE;
    // The choice is read while the list still exists, on OK or on the dialog's file-accepted
    // message. Returning FALSE lets the dialog go on; if it then rejects the name, the next OK
    // simply overwrites the choice.
    if ((gFileOkMessage && message == gFileOkMessage) || (message == WM_COMMAND && LOWORD(wParam) == IDOK)) {
        LRESULT entry = SendDlgItemMessageW(dialog, cmb3, CB_GETCURSEL, 0, 0);
        // No selection falls back to entry 0, the page alone.
        c->choice = ChoiceOfEntry(entry == CB_ERR ? 0 : (int32)entry);
        return FALSE;
    }
    if (message == WM_DESTROY)
        RemovePropW(dialog, L"PathsExport");
    return FALSE;
}

// The document's name cut at its first "." with ".dl" after it, in its folder.
bool RunSaveDialog(PathsExportContext* c)
{
    const ExportModuleRecord* r = c->record;
    char document[256] = {};
    // DocumentName starts with its length byte, at most 255, so the zeroed 256-byte buffer always
    // ends in a NUL.
    memcpy(document, r->DocumentName + 1, r->DocumentName[0]);
    wchar_t wideDocument[256], folder[MAX_PATH] = {}, name[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, document, -1, wideDocument, 256);
    wchar_t* base = wcsrchr(wideDocument, L'\\');
    if (base) {
        wcsncpy(folder, wideDocument, (size_t)(base - wideDocument));
        ++base;
    } else {
        base = wideDocument;
    }
    // wcsncpy adds no NUL to a name that fills its limit; the zeroed rest of the array provides
    // it. "C:\art\Poster.v2.psd" yields folder "C:\art" and the name "Poster" before the extension
    // is added.
    wcsncpy(name, base, MAX_PATH - 8);
    if (wchar_t* dot = wcschr(name, L'.'))
        *dot = 0;
    wchar_t extension[16];
    LoadText(IDS_EXTENSION, extension, 16);
    wcscat(name, extension);

    wchar_t filter[256], title[128];
    LoadText(IDS_FILTER, filter, 256);
    // The dialog wants its filter parts separated by NULs, which a table string cannot easily
    // carry, so bars stand in for them. The loop steps past each replaced bar and stops at the
    // string's own end.
    for (wchar_t* p = filter; *p; ++p)
        if (*p == L'|')
            *p = 0;
    LoadText(IDS_SAVE_TITLE, title, 128);

    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
    ofn.hInstance = gInstance;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = L"dl";
    ofn.Flags = 0xC866;   // template, hook, hide read-only, overwrite prompt, path must exist, share aware, no read-only return
    ofn.lCustData = (LPARAM)c;
    ofn.lpfnHook = SaveAsDLG;
    ofn.lpTemplateName = MAKEINTRESOURCEW(IDD_SAVE_PATHS);
    if (!gFileOkMessage)
        gFileOkMessage = RegisterWindowMessageW(FILEOKSTRINGW);
    // False on cancel as well as on a dialog error. DoStart then returns with the result still
    // noErr and no file touched.
    if (!GetSaveFileNameW(&ofn))
        return false;
    wcscpy(c->widePath, name);
    char ansi[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof ansi, nullptr, nullptr);
    // The ANSI copy is cut at 255 bytes because its length must fit in one byte. Files are opened
    // by widePath; this form serves FSpDelete and the name in the header.
    size_t length = strlen(ansi);
    if (length > 255)
        length = 255;
    c->path[0] = (unsigned char)length;
    memcpy(c->path + 1, ansi, length);
    return true;
}

// ---- the file ----------------------------------------------------------------------------

int16 WriteToFile(void* context, const void* bytes, uint32_t count)
{
    PathsExportContext* c = (PathsExportContext*)context;
    int32 n = (int32)count;
    OSErr result = FSWrite((int32)(intptr_t)c->file, &n, bytes);
    // n goes in as the wanted count and comes back as the written one, so a short write without an
    // error code still counts as a failure.
    return result != noErr ? result : n == (int32)count ? (int16)noErr : (int16)writErr;
}

// The writer's lines: their text as bytes of the system's code page.
const char* TableString(void*, int id, char* buffer, size_t size)
{
    wchar_t text[256];
    // Null tells the writer that the line is unavailable: the string is missing or empty, or its
    // converted form does not fit the buffer.
    if (LoadStringW(gInstance, (UINT)id, text, 256) <= 0)
        return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, (int)size, nullptr, nullptr) <= 0)
        return nullptr;
    return buffer;
}

// Tests that the file can be made before any text is produced, then closes it again; DoStart
// reopens it without sharing. The created flag is what later permits DoStart to delete it after a
// failure.
bool CreateOutput(PathsExportContext* c)
{
    DeleteFileW(c->widePath);
    HANDLE h = CreateFileW(c->widePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    c->created = true;
    return true;
}

void DeleteOutput(PathsExportContext* c)
{
    // The length-prefixed path first; a name the code page cannot spell by its wide form.
    if (FSpDelete((const FSSpec*)c->path) != noErr)
        DeleteFileW(c->widePath);
}

// The name after the path's last ":" or backslash.
const char* FileNameOf(const unsigned char* path)
{
    const char* text = (const char*)path + 1;
    const char* name = text;
    for (const char* p = text; *p; ++p)
        if (*p == ':' || *p == '\\')
            name = p + 1;
    return name;
}

// ---- writing the paths -------------------------------------------------------------------

void WritePath(PathsExportContext* c, paths::Writer& writer, int32 index)
{
    ExportModuleRecord* r = c->record;
    int32 simple = 0;
    Handle records = nullptr;
    int16 result = PropertyGetter(r)(kHostSignature, propPathRecords, index, &simple, &records);
    if (result != noErr) {
        c->result = result;
        if (records)
            HostDisposeHandle(r->HandleProcs, records);
        return;
    }
    // Success without a handle means there is nothing to write for this path, and the export goes
    // on.
    if (!records)
        return;
    int32 size = HostGetHandleSize(r->HandleProcs, records);
    paths::Failure failure = paths::WritePathRecords(writer, (const uint8_t*)*records, size > 0 ? (size_t)size : 0,
                                                     c->width, c->height);
    // The writer reads straight from the handle's memory, so the handle is released only after
    // WritePathRecords has returned.
    HostDisposeHandle(r->HandleProcs, records);
    switch (failure) {
    case paths::Failure::None: break;
    case paths::Failure::PointOutOfRange: Warn(c, IDS_POINT_OUT_OF_RANGE); break;
    case paths::Failure::MalformedRecords: Warn(c, IDS_MALFORMED_PATH); break;
    case paths::Failure::Write: c->result = writer.error(); break;
    }
}

void WritePathsFile(PathsExportContext* c)
{
    ExportModuleRecord* r = c->record;
    paths::Writer writer(paths::TextSink{c, WriteToFile}, paths::StringTable{nullptr, TableString});
    writer.WriteHeader(c->width, c->height, FileNameOf(c->path));
    // For the page alone neither branch runs, and the file consists of header and trailer.
    if (c->choice == kChoiceAllPaths) {
        for (int32 k = 0; k < c->pathCount && c->result == noErr && writer.error() == noErr; ++k) {
            if (r->ProgressReportProc)
                r->ProgressReportProc(k, c->pathCount);
            if (r->CancelCheckProc && r->CancelCheckProc()) {
                // A cancelled export skips the trailer, and the nonzero result makes DoStart
                // remove the partial file.
                c->result = resultAlreadyReported;
                break;
            }
            WritePath(c, writer, k);
        }
    } else if (c->choice >= kChoiceFirstPath) {
        WritePath(c, writer, c->choice - kChoiceFirstPath);
    }
    if (c->result == noErr) {
        writer.WriteTrailer();
        // The loop can stop on writer.error() while c->result is still noErr; this assignment
        // passes such an error on to DoStart.
        c->result = writer.error();
    }
}

// The page in points: pixels / (pixels per inch) x 72; false above 32767.
bool DocumentSizeInPoints(PathsExportContext* c)
{
    const ExportModuleRecord* r = c->record;
    const double verticalDpi = r->VerticalResolution / 65536.0, horizontalDpi = r->HorizontalResolution / 65536.0;
    if (verticalDpi <= 0 || horizontalDpi <= 0)
        return false;
    // 32767 is the largest whole number a signed 16.16 value can hold, so the test must precede
    // the casts below.
    if (r->ImageRows / verticalDpi * 72 > 32767 || r->ImageColumns / horizontalDpi * 72 > 32767)
        return false;
    // 3000 rows at 300 pixels per inch are 720 points, stored as 720 x 65536 = 47185920. Adding
    // 0.5 before floor rounds to the nearest unit.
    c->height = (Fixed)floor(72 / verticalDpi * r->ImageRows * 65536 + 0.5);
    c->width = (Fixed)floor(72 / horizontalDpi * r->ImageColumns * 65536 + 0.5);
    return true;
}

// Does the whole export within the start call. The checks that need no file come first, so a host
// without properties, an oversized page or a cancelled dialog leaves the disk untouched.
void DoStart(PathsExportContext* c)
{
    ExportModuleRecord* r = c->record;
    // An empty rectangle asks the host for no pixels; the export uses only sizes and path
    // properties.
    r->RequestRect = Rect{0, 0, 0, 0};
    r->FirstPlane = r->LastPlane = 0;
    if (!PropertyGetter(r)) {
        c->result = errPlugInHostInsufficient;
        return;
    }
    if (!DocumentSizeInPoints(c)) {
        Warn(c, IDS_DOCUMENT_TOO_LARGE);
        return;
    }
    if ((c->result = FetchPathList(c)) != noErr)
        return;
    if (!RunSaveDialog(c))
        return;
    if (!CreateOutput(c)) {
        Warn(c, IDS_CANNOT_CREATE);
        return;
    }
    c->file = CreateFileW(c->widePath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (c->file == INVALID_HANDLE_VALUE) {
        c->file = nullptr;
        c->result = openErr;
    } else {
        c->open = true;
        WritePathsFile(c);
        OSErr closed = FSClose((int32)(intptr_t)c->file);
        c->open = false;
        // The first error wins: a failed close is reported only when the writing itself succeeded.
        if (c->result == noErr)
            c->result = closed;
    }
    if (c->created && c->result != noErr)
        DeleteOutput(c);
}

void ShowAboutBox(AboutBoxRecord* about)
{
    HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
    DialogBoxParamW(gInstance, MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutDlgProc, 0);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // The string table and both dialogs are loaded through this handle, so it must be set before
    // the entry point runs.
    if (reason == DLL_PROCESS_ATTACH)
        gInstance = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, ExportModuleRecord* record, int32*, int16* result)
{
    // Built anew for each call, so nothing is carried from one selector to the next. Zeroing makes
    // the result noErr and the names pointer null, which the cleanup at the end relies on.
    PathsExportContext context = {};
    context.record = record;
    context.choice = kChoiceDocumentArea;
    context.targetPath = -1;
    switch (selector) {
    case exportSelectorAbout:
        // For this selector the host passes an about record in place of the export record, so the
        // export fields must not be read through it.
        ShowAboutBox((AboutBoxRecord*)record);
        break;
    case exportSelectorStart:
        DoStart(&context);
        break;
    case exportSelectorContinue:
    case exportSelectorFinish:
        break;
    case exportSelectorPrepare:
        record->MemoryBudget = 0;
        break;
    default:
        context.result = exportBadSelector;
        break;
    }
    if (context.names)
        DisposePtr((Ptr)context.names);
    *result = context.result;
}
