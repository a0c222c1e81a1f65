// A test module: each filter entry faults, or asks a question in a message
// box, at one point of a run. The entries that get past start invert the
// target. Its export and format entries run a minimal export, read or write
// and fault at the selector that LUMORA_FAULT_SELECTOR names.

#include <windows.h>

#include <commdlg.h>

#include <stdlib.h>

#include "hostapi/ExportRecord.h"
#include "hostapi/FilterRecord.h"
#include "hostapi/HostTypes.h"

namespace {

// Written through so that the compiler keeps the faulting store.
int* volatile faultAddress = (int*)16;

void Fault() { *faultAddress = 1; }

DWORD WINAPI FaultingWorker(void*)
{
    Fault();
    return 0;
}

void FaultOnAnotherThread()
{
    HANDLE thread = CreateThread(nullptr, 0, &FaultingWorker, nullptr, 0, nullptr);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

HWND OwnerOf(const FilterRecord* record)
{
    return record->WindowInfo ? (HWND)record->WindowInfo->hostWindow : nullptr;
}

// One pass over the whole target, inverting its colour planes.
void RequestTarget(FilterRecord* record)
{
    record->OutAreaRect = record->TargetRect;
    record->OutFirstPlane = 0;
    record->OutLastPlane = (int16)(record->PlaneCount - 1);
    record->InAreaRect = Rect{0, 0, 0, 0};
}

void InvertDelivered(FilterRecord* record)
{
    const Rect& r = record->OutAreaRect;
    const int32 planes = record->OutLastPlane - record->OutFirstPlane + 1;
    for (int32 y = r.top; y < r.bottom; ++y) {
        uint8* p = (uint8*)record->OutPixels + (size_t)(y - r.top) * record->OutRowStride;
        for (int32 x = 0; x < (r.right - r.left) * planes; ++x)
            p[x] = (uint8)(255 - p[x]);
    }
    record->OutAreaRect = Rect{0, 0, 0, 0};
}

// The common run of an entry; faultAt names the selector that faults (-1:
// none), onWorker moves the fault to a thread of the module's own.
void Run(int16 selector, FilterRecord* record, int16* result, int16 faultAt, bool onWorker)
{
    *result = noErr;
    if (selector == faultAt) {
        if (onWorker)
            FaultOnAnotherThread();
        else
            Fault();
    }
    if (selector == filterSelectorStart)
        RequestTarget(record);
    else if (selector == filterSelectorContinue)
        InvertDelivered(record);
}

// The selector LUMORA_FAULT_SELECTOR names; -1 when it names none.
int16 FaultSelector()
{
    char text[8];
    const DWORD n = GetEnvironmentVariableA("LUMORA_FAULT_SELECTOR", text, sizeof text);
    return n > 0 && n < sizeof text ? (int16)atoi(text) : (int16)-1;
}

// Rows the format entry reads (an image of kReadSide x kReadSide RGB pixels)
// and the one row band it writes (at most kReadSide columns of it).
constexpr int16 kReadSide = 4;
uint8 formatBand[kReadSide * kReadSide * 3];

// A dialog of one static text, built in memory: every command is ignored,
// so only the host can end it.
INT_PTR CALLBACK IgnoreEverything(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG || message == WM_COMMAND || message == WM_CLOSE;
}

INT_PTR ShowStubbornDialog(HWND owner)
{
    alignas(4) WORD words[256] = {};
    size_t n = 0;
    auto text = [&](const wchar_t* s) {
        do
            words[n++] = (WORD)*s;
        while (*s++);
    };
    DLGTEMPLATE* dialog = (DLGTEMPLATE*)words;
    dialog->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    dialog->cdit = 1;
    dialog->cx = 160;
    dialog->cy = 60;
    n = sizeof(DLGTEMPLATE) / sizeof(WORD);
    words[n++] = 0;                      // no menu
    words[n++] = 0;                      // the dialog class
    text(L"Stubborn");
    n = (n + 1) & ~(size_t)1;            // items start on a DWORD
    DLGITEMTEMPLATE* item = (DLGITEMTEMPLATE*)(words + n);
    item->style = WS_CHILD | WS_VISIBLE | SS_LEFT;
    item->x = 8;
    item->y = 8;
    item->cx = 140;
    item->cy = 20;
    item->id = 100;
    n += sizeof(DLGITEMTEMPLATE) / sizeof(WORD);
    words[n++] = 0xFFFF;
    words[n++] = 0x0082;                 // static
    text(L"No button ends this dialog.");
    words[n++] = 0;                      // no creation data
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), (DLGTEMPLATE*)words, owner, &IgnoreEverything, 0);
}

}  // namespace

extern "C" {

__declspec(dllexport) void PIAPI FaultAtParameters(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, filterSelectorParameters, false);
}

__declspec(dllexport) void PIAPI FaultAtPrepare(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, filterSelectorPrepare, false);
}

__declspec(dllexport) void PIAPI FaultAtStart(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, filterSelectorStart, false);
}

__declspec(dllexport) void PIAPI FaultAtContinue(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, filterSelectorContinue, false);
}

__declspec(dllexport) void PIAPI FaultAtFinish(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, filterSelectorFinish, false);
}

__declspec(dllexport) void PIAPI FaultOnWorker(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, filterSelectorContinue, true);
}

// OK and Cancel at prepare: Cancel ends the run as a person's cancel would.
__declspec(dllexport) void PIAPI AskWithCancel(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, -1, false);
    if (selector == filterSelectorPrepare &&
        MessageBoxW(OwnerOf(record), L"置换图已损坏。\n继续吗？", L"故障测试", MB_OKCANCEL | MB_ICONWARNING) ==
            IDCANCEL)
        *result = userCanceledErr;
}

// Yes and No with No the default: No stops the run with the module's own
// report (result 1).
__declspec(dllexport) void PIAPI AskWithoutCancel(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, -1, false);
    if (selector == filterSelectorPrepare &&
        MessageBoxW(OwnerOf(record), L"Apply the inversion?", L"Question", MB_YESNO | MB_DEFBUTTON2) == IDNO)
        *result = 1;
}

// A dialog that no button ends, at prepare: cancelled unless it answers OK.
__declspec(dllexport) void PIAPI StubbornDialog(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, -1, false);
    if (selector == filterSelectorPrepare && ShowStubbornDialog(OwnerOf(record)) != IDOK)
        *result = userCanceledErr;
}

// A file chooser at prepare: no file chosen cancels the run.
__declspec(dllexport) void PIAPI ChooseFile(int16 selector, FilterRecord* record, int32*, int16* result)
{
    Run(selector, record, result, -1, false);
    if (selector != filterSelectorPrepare)
        return;
    wchar_t file[MAX_PATH] = L"";
    OPENFILENAMEW open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = OwnerOf(record);
    open.lpstrFilter = L"Maps\0*.lud\0";
    open.lpstrFile = file;
    open.nMaxFile = MAX_PATH;
    open.lpstrTitle = L"Choose a map";
    open.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&open))
        *result = userCanceledErr;
}

// An export of the whole image in one request; it writes nothing.
__declspec(dllexport) void PIAPI FaultingExport(int16 selector, ExportModuleRecord* record, int32*, int16* result)
{
    *result = noErr;
    if (selector == FaultSelector())
        Fault();
    if (selector == exportSelectorStart) {
        record->RequestRect = Rect{0, 0, record->ImageRows, record->ImageColumns};
        record->FirstPlane = 0;
        record->LastPlane = (int16)(record->PlaneCount - 1);
    } else if (selector == exportSelectorContinue) {
        record->RequestRect = Rect{0, 0, 0, 0};
    }
}

// Reads a 4 x 4 RGB image in one band from any file; writes the
// first row of the document in one band after an options and an estimate
// pass of one continue call each.
__declspec(dllexport) void PIAPI FaultingFormat(int16 selector, ImageFormatRecord* record, int32*, int16* result)
{
    *result = noErr;
    if (selector == FaultSelector())
        Fault();
    switch (selector) {
    case formatSelectorReadStart:
        record->ImageMode = plugInModeRGBColor;
        record->ImageRows = record->ImageColumns = kReadSide;
        record->ChannelDepth = 8;
        record->PlaneCount = 3;
        record->FormatData = formatBand;
        record->RequestRect = Rect{0, 0, kReadSide, kReadSide};
        record->FirstPlane = 0;
        record->LastPlane = 2;
        record->ColumnBytes = 3;
        record->RowBytes = kReadSide * 3;
        record->PlaneBytes = 1;
        break;
    case formatSelectorOptionsStart:
    case formatSelectorEstimateStart:
        record->FormatData = formatBand;
        record->RequestRect = Rect{0, 0, 0, 0};
        break;
    case formatSelectorWriteStart:
        record->FormatData = formatBand;
        record->RequestRect = Rect{0, 0, 1, record->ImageColumns < kReadSide ? record->ImageColumns : kReadSide};
        record->FirstPlane = 0;
        record->LastPlane = 2;
        record->ColumnBytes = 3;
        record->RowBytes = kReadSide * 3;
        record->PlaneBytes = 1;
        break;
    case formatSelectorReadContinue:
    case formatSelectorOptionsContinue:
    case formatSelectorEstimateContinue:
    case formatSelectorWriteContinue:
        record->FormatData = nullptr;
        break;
    }
}

}  // extern "C"
