// Targa files: the format module's entry, its globals and per-document
// layout, the host's buffers, and the file behind the Targa reader and
// writer (TargaFile.cpp).
#include <windows.h>

#include <string.h>

#include "hostapi/ExportRecord.h"
#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryUI.h"
#include "exporters/tgafile/TargaFile.h"
#include "exporters/tgafile/TargaOptions.h"
#include "exporters/tgafile/resource.h"

namespace {

// Answers a host's image-format selectors: each call to ENTRYPOINT1 runs one step of reading,
// choosing options, estimating or writing a Targa file. Working state lives in a TargaGlobals
// block whose handle stays in *data between calls, while the file layout hangs on the record's
// PerDocumentHandle and so passes from options to estimate to write. The start steps of reading
// and writing set up the pixel exchange and take the buffers, and each continue step then moves
// one band through FormatData. A null FormatData means no band is left, and the finish steps
// release the buffers.
HINSTANCE gInstance = nullptr;

constexpr OSType keyBitDepth = FourCC("BtDp");
constexpr Fixed kSeventyTwoDpi = 72 << 16;

// One host buffer: its id and locked pointer.
struct HostBuffer {
    // Zero means no buffer is held; ReleaseBuffer relies on this.
    BufferID id;
    uint8* data;
};

struct TargaGlobals {
    ImageFormatRecord* record;
    // Outcome of the current selector, reset on entry and copied to *result at the end of
    // ENTRYPOINT1.
    int16 error;
    targa::Reader reader;       // read position, bytes left, scratch fill, header fields
    targa::Writer writer;       // bytes to convert, rows done of a write
    HostBuffer io;              // file data: 65532 bytes, or one file row when wider
    HostBuffer band;            // one band, shared with the host as FormatData
    HostBuffer scratch;         // run-length decoding of one row and its overflow
    int16 bandCapacity;
    int32 bandRows;             // rows of the band the host is filling (write)
    Handle tagHandle;           // the host block while reading
    // Set from the layout by DoWriteStart; DoWriteContinue passes on the host block only when this
    // is nonzero.
    int16 hasDeveloperArea;
    uint8 showOptions;
    char signature[17];
};

// ---- the file ------------------------------------------------------------------------
// FileRef is a Win32 handle: raw reads and writes, plugin's SetFPos and GetEOF.

int16 FileSize(void* context, uint32_t* bytes)
{
    int32 length = 0;
    OSErr result = GetEOF(*(int32*)context, &length);
    *bytes = (uint32_t)length;
    return result;
}

int16 FileSeek(void* context, uint32_t offset)
{
    return SetFPos(*(int32*)context, fsFromStart, (int32)offset);
}

int16 FileRead(void* context, void* buffer, uint32_t* count)
{
    DWORD got = 0;
    BOOL ok = ReadFile((HANDLE)(intptr_t)*(int32*)context, buffer, *count, &got, nullptr);
    // ReadFile succeeds even when the file ends early, so the count decides: asking for 100 bytes
    // with 40 left gives eofErr and a count of 40.
    int16 result = !ok ? readErr : got < *count ? eofErr : noErr;
    *count = got;
    return result;
}

int16 FileWrite(void* context, const void* buffer, uint32_t* count)
{
    DWORD put = 0;
    BOOL ok = WriteFile((HANDLE)(intptr_t)*(int32*)context, buffer, *count, &put, nullptr);
    // A write that transfers fewer bytes than asked counts as a failure even when WriteFile
    // reports success.
    int16 result = !ok || put < *count ? writErr : noErr;
    *count = put;
    return result;
}

// The source points at FileRef inside the current record, so it is built anew in each selector and
// not kept in the globals.
targa::ByteSource SourceOf(ImageFormatRecord* r) { return {&r->FileRef, FileSize, FileSeek, FileRead}; }
targa::ByteSink SinkOf(ImageFormatRecord* r) { return {&r->FileRef, FileSeek, FileWrite}; }

int RowCancel(void* context)
{
    ImageFormatRecord* r = (ImageFormatRecord*)context;
    // Without a cancel callback this answers 0, and the rows run to the end.
    return r->CancelCheckProc && r->CancelCheckProc() ? 1 : 0;
}

void RowProgress(void* context, int32_t done, int32_t total)
{
    ImageFormatRecord* r = (ImageFormatRecord*)context;
    if (r->ProgressReportProc)
        r->ProgressReportProc(done, total);
}

targa::RowCallbacks CallbacksOf(ImageFormatRecord* r) { return {r, RowCancel, RowProgress}; }

// ---- buffers ----------------------------------------------------------------------------

int16 TakeBuffer(TargaGlobals* g, HostBuffer& buffer, uint32 bytes)
{
    BufferProcs* procs = g->record->BufferProcs;
    if (!procs || !procs->allocateProc || !procs->lockProc || !procs->freeProc)
        return errPlugInHostInsufficient;
    buffer = HostBuffer{};
    int16 result = procs->allocateProc((int32)bytes, &buffer.id);
    // Success with a zero id is treated as out of memory, because zero marks an empty HostBuffer.
    if (result != noErr || !buffer.id)
        return result != noErr ? result : (int16)memFullErr;
    buffer.data = (uint8*)procs->lockProc(buffer.id, 1);
    // The buffer is freed and cleared here, so a later ReleaseAll does not free the same id again.
    if (!buffer.data) {
        procs->freeProc(buffer.id);
        buffer = HostBuffer{};
        return memFullErr;
    }
    return noErr;
}

void ReleaseBuffer(TargaGlobals* g, HostBuffer& buffer)
{
    if (buffer.id && g->record->BufferProcs)
        g->record->BufferProcs->freeProc(buffer.id);
    // Clearing the fields makes a second release do nothing. That matters because ReleaseAll can
    // run after a failed continue and again at the finish step.
    buffer = HostBuffer{};
}

// Frees the buffers and a host block the host has not taken.
void ReleaseAll(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    ReleaseBuffer(g, g->io);
    ReleaseBuffer(g, g->band);
    ReleaseBuffer(g, g->scratch);
    if (g->tagHandle) {
        // A block still named in the record has not been taken, so the record's reference is
        // cleared before the handle is disposed of; otherwise the host would be left with a dead
        // handle.
        if (r->HostBlockHandle == g->tagHandle) {
            r->HostBlockHandle = nullptr;
            r->HostBlockSize = 0;
        }
        if (r->DisposeHandleProc)
            r->DisposeHandleProc(g->tagHandle);
        g->tagHandle = nullptr;
    }
    // FormatData may point into the band buffer just freed.
    r->FormatData = nullptr;
}

// The band, I/O and scratch buffers; on failure everything taken is freed.
int16 TakeBuffers(TargaGlobals* g, uint32 rowBytes, int32 rows, uint32 ioBytes, uint32 scratchBytes)
{
    // The band stays within 65536 bytes unless a single row is wider. With 1000 rows of 1920 bytes
    // the capacity is 65536 / 1920 = 34 rows, and the buffer takes 65280 bytes.
    g->bandCapacity = targa::BandCapacity(rows, rowBytes);
    int16 result = TakeBuffer(g, g->band, (uint32)g->bandCapacity * rowBytes);
    // A size of zero means the buffer is not needed; it then stays empty with a null data pointer.
    if (result == noErr && ioBytes)
        result = TakeBuffer(g, g->io, ioBytes);
    if (result == noErr && scratchBytes)
        result = TakeBuffer(g, g->scratch, scratchBytes);
    if (result != noErr)
        ReleaseAll(g);
    return result;
}

// ---- reading ------------------------------------------------------------------------------

void DoReadStart(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    r->FormatData = nullptr;
    targa::ReadInfo info;
    targa::ByteSource source = SourceOf(r);
    if ((g->error = targa::ReadStart(g->reader, info, source, (uint16)r->SupportedModes)) != noErr)
        return;
    const targa::Reader& reader = g->reader;

    r->ImageMode = info.imageMode;
    r->ImageRows = info.rows;
    r->ImageColumns = info.columns;
    r->ChannelDepth = 8;
    r->PlaneCount = info.hostPlanes;
    r->HorizontalResolution = r->VerticalResolution = kSeventyTwoDpi;
    if (info.imageMode == plugInModeIndexedColor)
        memcpy(r->ColourTable, info.colourTable, sizeof r->ColourTable);
    r->FirstPlane = 0;
    // LastPlane is inclusive, so three exchanged planes give 0 to 2.
    r->LastPlane = (int16)(info.planes - 1);
    r->ColumnBytes = info.columnBytes;
    r->PlaneBytes = 1;
    for (int p = 0; p < 3; ++p)
        r->PlaneMap[p] = info.planeMap[p];
    r->RowBytes = (int32)info.hostRowBytes;
    // The rectangle has no rows yet; DoReadContinue fills in those of each band.
    r->RequestRect = Rect{0, 0, 0, info.columns};

    if ((g->error = TakeBuffers(g, info.hostRowBytes, info.rows, targa::IoBufferSize(reader), targa::ScratchSize(reader))) != noErr)
        return;
    if (reader.tagSize) {
        // The handle is kept in the globals before it is filled, so ReleaseAll can dispose of it
        // if reading the block fails.
        g->tagHandle = r->NewHandleProc ? r->NewHandleProc((int32)reader.tagSize) : nullptr;
        if (!g->tagHandle) {
            g->error = memFullErr;
            ReleaseAll(g);
            return;
        }
        if ((g->error = targa::ReadHostBlock(g->reader, source, *g->tagHandle)) != noErr) {
            ReleaseAll(g);
            return;
        }
        // The record gets the block only once it has been read in full. The globals keep the
        // handle too, until DoReadContinue sees that the host has taken it.
        r->HostBlockHandle = g->tagHandle;
        r->HostBlockSize = (int32)reader.tagSize;
    }
    // This comes after the host block is read because it leaves the file positioned at the image
    // data, where the first ReadBand carries on.
    if ((g->error = targa::BeginData(g->reader, source, g->io.data, g->scratch.data)) != noErr) {
        ReleaseAll(g);
        return;
    }
    // No row is decoded yet; the first band is read by the first DoReadContinue.
    r->FormatData = g->band.data;
}

void DoReadContinue(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    // The host takes the block before the first continue.
    if (g->tagHandle && r->HostBlockHandle != g->tagHandle)
        g->tagHandle = nullptr;
    // Without a band buffer, because the start step failed or an earlier error released it, the
    // call ends as if no rows were left.
    if (!g->band.data) {
        r->FormatData = nullptr;
        return;
    }
    int32_t top = 0, rows = 0;
    g->error = targa::ReadBand(g->reader, SourceOf(r), g->band.data, g->bandCapacity, CallbacksOf(r), &top, &rows);
    if (g->error != noErr || rows == 0) {
        r->FormatData = nullptr;
        return;
    }
    // ReadBand decides which host rows the band covers, since files may be stored bottom up. The
    // bottom edge is exclusive: top 10 with 34 rows gives 10 to 44.
    r->RequestRect.top = (int16)top;
    r->RequestRect.bottom = (int16)(top + rows);
    r->RequestRect.left = 0;
    r->RequestRect.right = r->ImageColumns;
    r->FormatData = g->band.data;
}

// ---- the file layout --------------------------------------------------------------------

targa::FileLayout* Layout(ImageFormatRecord* r) { return r->PerDocumentHandle ? (targa::FileLayout*)*r->PerDocumentHandle : nullptr; }

int16 EnsureLayout(ImageFormatRecord* r)
{
    // An existing layout is kept as it is, so a depth chosen in the options step survives into the
    // estimate.
    if (r->PerDocumentHandle)
        return noErr;
    Handle h = r->NewHandleProc ? r->NewHandleProc((int32)sizeof(targa::FileLayout)) : nullptr;
    if (!h)
        return memFullErr;
    targa::FileLayout* layout = (targa::FileLayout*)*h;
    memset(layout, 0, sizeof *layout);
    // Only a starting value: the depth counts when optionsChosen is set, and the zero fill leaves
    // that clear.
    layout->chosenDepth = 24;
    r->PerDocumentHandle = h;
    return noErr;
}

targa::WriteImage ImageOf(const ImageFormatRecord* r)
{
    // The block size is taken as zero when there is no handle, so a leftover HostBlockSize cannot
    // enlarge the layout.
    return targa::WriteImage{r->ImageMode, r->ImageRows, r->ImageColumns, r->PlaneCount,
                             r->HostBlockHandle != nullptr, (uint32_t)(r->HostBlockHandle ? r->HostBlockSize : 0)};
}

// A grey, indexed or RGB image of sides the reader takes back: a file this
// module wrote always reads again.
bool WritableImage(const ImageFormatRecord* r)
{
    const bool mode = r->ImageMode == plugInModeGrayScale || r->ImageMode == plugInModeIndexedColor ||
                      r->ImageMode == plugInModeRGBColor;
    return mode && targa::WritableSize(r->ImageRows, r->ImageColumns);
}

// ---- options ------------------------------------------------------------------------------

Boolean PIAPI ReadDepth(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    TargaGlobals* g = (TargaGlobals*)globals;
    targa::FileLayout* layout = Layout(g->record);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    // The loop ends when the keys run out or at the first error in *result; keys other than the
    // bit depth are skipped.
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key != keyBitDepth)
            continue;
        int32 depth = 0;
        *result = reader->getIntegerProc(*token, &depth);
        // Depths outside the three supported ones become 24, so a recorded 48 is stored as 24.
        if (*result == noErr)
            layout->chosenDepth = (uint8)(depth == 16 || depth == 24 || depth == 32 ? depth : 24);
    }
    return 1;
}

void DoOptionsStart(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    r->FormatData = nullptr;
    if (!WritableImage(r)) {
        g->error = formatBadSelector;
        return;
    }
    if ((g->error = EnsureLayout(r)) != noErr)
        return;
    targa::FileLayout* layout = Layout(r);
    if (r->ImageMode == plugInModeRGBColor) {
        // Three planes start at 24, and four or more at 32. A recorded depth read by ReadDepth
        // then replaces this value.
        layout->chosenDepth = targa::DefaultDepth(r->PlaneCount);
        int16 readResult = noErr;
        Boolean hadParameters = 0;
        DescriptorAccess* access = r->DescriptorAccess;
        if (access && access->DescriptorHandle)
            hadParameters = UtilReadDescriptors(g, r->HandleProcs, access, ReadDepth, &readResult);
        // The dialog appears when no recorded parameters were read, or when the playback mode
        // demands it; otherwise the recorded depth is used silently.
        g->showOptions = !hadParameters || (access && access->DescriptorPlayMode == playDialogRequired);
        if (g->showOptions) {
            // The dialog works on a copy, so Cancel leaves the layout's depth alone.
            int16 depth = layout->chosenDepth;
            HWND owner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
            if (!RunTargaOptions(gInstance, owner, &depth)) {
                g->error = userCanceledErr;
                return;
            }
            layout->chosenDepth = (uint8)depth;
        }
    }
    // ComputeLayout honours chosenDepth only with this flag, and clears it again. A cancelled
    // dialog returns before reaching this line.
    layout->optionsChosen = 1;
}

Boolean PIAPI WriteDepth(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    TargaGlobals* g = (TargaGlobals*)globals;
    // If there is no layout, 24 is recorded, the same default that EnsureLayout sets.
    const targa::FileLayout* layout = Layout(g->record);
    access->DescriptorRecordMode = 0;
    *result = access->DescriptorWriter->putIntegerProc(*token, keyBitDepth, layout ? layout->chosenDepth : 24);
    return *result == noErr;
}

// ---- writing ---------------------------------------------------------------------------------

void DoEstimateStart(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    if ((g->error = EnsureLayout(r)) != noErr)
        return;
    targa::ComputeLayout(*Layout(r), ImageOf(r));
}

void SetWriteBand(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    int32_t top = 0, rows = 0;
    // Running out of rows is signalled twice: a null FormatData for the host, and zero bandRows
    // for the next DoWriteContinue.
    if (!targa::NextWriteBand(g->writer, g->bandCapacity, &top, &rows)) {
        r->FormatData = nullptr;
        g->bandRows = 0;
        return;
    }
    // Remembered because the host fills the band between calls, and DoWriteContinue must then
    // write exactly this many rows.
    g->bandRows = rows;
    r->RequestRect = Rect{(int16)top, 0, (int16)(top + rows), r->ImageColumns};
    r->FormatData = g->band.data;
}

void DoWriteStart(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    r->FormatData = nullptr;
    if (!WritableImage(r)) {
        g->error = formatBadSelector;
        return;
    }
    // A layout that already exists is used without being recomputed, so after an options step the
    // estimate step has to run before this one.
    if (!r->PerDocumentHandle) {
        if ((g->error = EnsureLayout(r)) != noErr)
            return;
        targa::ComputeLayout(*Layout(r), ImageOf(r));
    }
    const targa::FileLayout& layout = *Layout(r);
    targa::WriteExchange exchange;
    targa::WriteSetup(g->writer, exchange, layout, ImageOf(r));
    // An absent area has offset -1, so zero or more means the file gets one.
    g->hasDeveloperArea = layout.developerOffset >= 0 ? 1 : 0;
    r->FirstPlane = exchange.firstPlane;
    r->LastPlane = exchange.lastPlane;
    r->ColumnBytes = exchange.columnBytes;
    r->PlaneBytes = exchange.planeBytes;
    for (int p = 0; p < 3; ++p)
        r->PlaneMap[p] = exchange.planeMap[p];
    r->RowBytes = (int32)exchange.rowBytes;
    // Writing never decodes run-length packets, hence no scratch buffer.
    if ((g->error = TakeBuffers(g, exchange.rowBytes, r->ImageRows, targa::WriteIoBufferSize(g->writer), 0)) != noErr)
        return;
    if ((g->error = targa::WriteStart(g->writer, SinkOf(r), g->io.data, r->ColourTable)) != noErr) {
        ReleaseAll(g);
        return;
    }
    // Unlike reading, the first band is requested here, because the host must fill it before the
    // first continue can write it.
    SetWriteBand(g);
}

void DoWriteContinue(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    if (!g->band.data || g->bandRows == 0) {
        r->FormatData = nullptr;
        return;
    }
    targa::ByteSink sink = SinkOf(r);
    // Nothing is released here on failure; ENTRYPOINT1 does that for a failed continue.
    if ((g->error = targa::WriteBand(g->writer, sink, g->band.data, g->bandRows, CallbacksOf(r))) != noErr) {
        r->FormatData = nullptr;
        return;
    }
    // When this finds no further band, the same call goes on to finish the file, as converted rows
    // may still be waiting in the I/O buffer.
    SetWriteBand(g);
    if (r->FormatData)
        return;
    const void* block = g->hasDeveloperArea && r->HostBlockHandle ? *r->HostBlockHandle : nullptr;
    g->error = targa::WriteEnd(g->writer, sink, block);
}

void DoWriteFinish(TargaGlobals* g)
{
    ImageFormatRecord* r = g->record;
    r->FormatData = nullptr;
    ReleaseAll(g);
    // Recording the depth after ReleaseAll works because WriteDepth reads the layout through
    // PerDocumentHandle, which ReleaseAll does not touch.
    if (r->DescriptorAccess && r->DescriptorAccess->DescriptorWriter)
        UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, WriteDepth, &g->error);
}

void ShowAboutBox(AboutBoxRecord* about)
{
    HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
    DialogBoxParamW(gInstance, MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutDlgProc, 0);
}

TargaGlobals* CreateGlobals(ImageFormatRecord* r, int32* data)
{
    Handle h = r->NewHandleProc ? r->NewHandleProc((int32)sizeof(TargaGlobals)) : nullptr;
    if (!h)
        return nullptr;
    TargaGlobals* g = (TargaGlobals*)*h;
    // Zeroing makes each buffer id and the tag handle read as empty, so ReleaseAll can run before
    // anything has been taken.
    memset(g, 0, sizeof *g);
    memcpy(g->signature, targa::kSignature, sizeof g->signature);
    *data = (int32)(intptr_t)h;
    return g;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        gInstance = instance;
    // Fills the system kind that the options dialog reads.
    DetectWindowsVersion();
    return TRUE;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, ImageFormatRecord* record, int32* data, int16* result)
{
    // Zero means no globals exist yet. The about box is answered first because its record is an
    // AboutBoxRecord, which CreateGlobals would misread as an image record.
    if (*data == 0) {
        if (selector == formatSelectorAbout) {
            ShowAboutBox((AboutBoxRecord*)record);
            return;
        }
        if (!CreateGlobals(record, data)) {
            *result = memFullErr;
            return;
        }
    }
    TargaGlobals* g = (TargaGlobals*)*(Handle)(intptr_t)*data;
    // Set on each call, since the helpers reach the host's fields and callbacks through this
    // pointer.
    g->record = record;
    g->error = noErr;
    switch (selector) {
    case formatSelectorAbout:
        ShowAboutBox((AboutBoxRecord*)record);
        return;
    case formatSelectorReadPrepare:
    case formatSelectorOptionsPrepare:
        record->MemoryBudget = 0;
        break;
    case formatSelectorReadStart: DoReadStart(g); break;
    case formatSelectorReadContinue: DoReadContinue(g); break;
    case formatSelectorReadFinish: ReleaseAll(g); break;
    case formatSelectorOptionsStart: DoOptionsStart(g); break;
    case formatSelectorOptionsContinue:
    case formatSelectorOptionsFinish:
        break;
    case formatSelectorEstimatePrepare:
    case formatSelectorWritePrepare:
        record->MemoryBudget = 0;
        record->FormatData = nullptr;
        break;
    case formatSelectorEstimateStart: DoEstimateStart(g); break;
    // The estimate needs no pixels; DoEstimateStart has already computed the whole layout.
    case formatSelectorEstimateContinue: record->FormatData = nullptr; break;
    case formatSelectorEstimateFinish:
        // Both bounds are equal because the layout gives one exact file size; without a layout
        // they are zero.
        record->EstimateMinBytes = record->EstimateMaxBytes = Layout(record) ? Layout(record)->fileSize : 0;
        break;
    case formatSelectorWriteStart: DoWriteStart(g); break;
    case formatSelectorWriteContinue: DoWriteContinue(g); break;
    case formatSelectorWriteFinish: DoWriteFinish(g); break;
    default: g->error = formatBadSelector; break;
    }
    // A failed read or write frees what it holds at once.
    if (g->error != noErr && (selector == formatSelectorReadContinue || selector == formatSelectorWriteContinue))
        ReleaseAll(g);
    *result = g->error;
}
