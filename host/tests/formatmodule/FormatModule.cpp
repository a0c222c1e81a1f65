// A test file-format module. The file: "LQRW", int16 mode, rows, columns,
// planes (little-endian), the 768-byte colour table of an indexed image,
// int32 size of the document's extra data block and the block, then the
// pixels row by row, planes interleaved, the three colour planes of RGB blue
// first. Reading hands the host interleaved bands with PlaneMap (2, 1, 0);
// writing takes planar bands (PlaneBytes = width) with the same map, so the
// host's copying is exercised both ways. Band rows come from the scripting
// key 'Bnds' at options (default 7). The estimate keeps the file size in the
// per-document record, which the write checks.

#include <windows.h>

#include <cstring>

#include "hostapi/ExportRecord.h"
#include "hostapi/SupportLibrary.h"

namespace {

constexpr OSType keyBandRows = FourCC("Bnds");
constexpr int32 kDefaultBandRows = 7;
// Four bytes of signature and four 16-bit fields.
constexpr int32 kHeaderBytes = 12;

// Kept in PerDocumentHandle between options, estimate and write.
struct DocumentRecord {
    int32 bandRows;
    // Stays -1 until the estimate finishes. No file size equals that, so a write without an
    // estimate before it is refused.
    int32 estimatedSize;
    int32 writes;
};

// Kept in the data slot for the module's life.
struct Globals {
    // Starts zeroed by the entry point, which FreeBand relies on to tell what was allocated. Band
    // and bandData belong together: the buffer's id and its locked address, the latter also being
    // what the host receives as FormatData.
    BufferID band;
    uint8* bandData;
    uint8* rowData;      // one file row (write)
    int32 rowsDone;
    int32 planes;
    int32 bandRows;
};

// The count goes in as the wish and comes back as what was moved. A short read is therefore an
// error even when the call itself reports none, and every failure is returned as readErr.
int16 ReadBytes(int32 file, void* buffer, int32 count)
{
    int32 done = count;
    const OSErr error = FSRead(file, &done, buffer);
    return error == noErr && done == count ? noErr : readErr;
}

int16 WriteBytes(int32 file, const void* buffer, int32 count)
{
    int32 done = count;
    const OSErr error = FSWrite(file, &done, buffer);
    return error == noErr && done == count ? noErr : writErr;
}

// The cast keeps the sign: bytes 80 02 give 640, FF FF gives -1. A stored dimension above 32767
// turns negative and fails the range check in ReadStart.
int16 Le16(const uint8* p) { return (int16)(p[0] | p[1] << 8); }
void PutLe16(uint8* p, int32 v) { p[0] = (uint8)v; p[1] = (uint8)(v >> 8); }

// Creates the record at first use, whichever of options, estimate or write comes first, and fills
// in the defaults just then, so later calls find what earlier ones stored. Callers fetch the
// pointer anew at each selector; Globals holds no copy. Null means the handle could not be
// allocated.
DocumentRecord* Document(ImageFormatRecord* record)
{
    if (!record->PerDocumentHandle) {
        record->PerDocumentHandle = record->NewHandleProc((int32)sizeof(DocumentRecord));
        if (!record->PerDocumentHandle)
            return nullptr;
        DocumentRecord* d = (DocumentRecord*)*record->PerDocumentHandle;
        d->bandRows = kDefaultBandRows;
        d->estimatedSize = -1;
        d->writes = 0;
    }
    return (DocumentRecord*)*record->PerDocumentHandle;
}

// Must count exactly what WriteStart and WriteContinue put out. An RGB image of 10 rows and 20
// columns with 3 planes and no extra block gives 12 + 0 + 4 + 0 + 600 = 616.
int32 FileSize(const ImageFormatRecord* record)
{
    const int32 palette = record->ImageMode == plugInModeIndexedColor ? 768 : 0;
    const int32 block = record->HostBlockHandle ? record->HostBlockSize : 0;
    return kHeaderBytes + palette + 4 + block + record->ImageRows * record->ImageColumns * record->PlaneCount;
}

// Planes and bandRows must be set in the globals first, as they decide the size: 7 rows of 20
// columns and 3 planes take 420 bytes. Interleaved and planar bands need the same amount. If the
// lock fails the buffer id remains set, and the caller's FreeBand returns it.
int16 AllocateBand(ImageFormatRecord* record, Globals* g)
{
    BufferProcs* buffers = record->BufferProcs;
    if (!buffers || !buffers->allocateProc || !buffers->lockProc || !buffers->freeProc)
        return errPlugInHostInsufficient;
    const int32 size = g->bandRows * record->ImageColumns * g->planes;
    const int16 error = buffers->allocateProc(size, &g->band);
    if (error != noErr)
        return error;
    g->bandData = (uint8*)buffers->lockProc(g->band, 1);
    return g->bandData ? noErr : memFullErr;
}

// Copes with a half-finished start: each part is released if it exists and its pointer is cleared,
// so a second call finds nothing to free. FormatData is cleared too, as it may still point into
// the band just given back.
void FreeBand(ImageFormatRecord* record, Globals* g)
{
    if (g->band)
        record->BufferProcs->freeProc(g->band);
    g->band = nullptr;
    g->bandData = nullptr;
    if (g->rowData)
        DisposePtr((Ptr)g->rowData);
    g->rowData = nullptr;
    record->FormatData = nullptr;
}

// Exchange plane p is file byte p of a pixel.
void SetPlaneMap(ImageFormatRecord* record)
{
    // Exchanging 0 and 2 is its own inverse, which is why one map serves both reading and writing.
    // Entries for planes from 3 up are not touched here.
    const bool rgb = record->ImageMode == plugInModeRGBColor;
    record->PlaneMap[0] = rgb ? 2 : 0;
    record->PlaneMap[1] = 1;
    record->PlaneMap[2] = rgb ? 0 : 2;
}

// ---- read ----------------------------------------------------------------------

int16 ReadStart(ImageFormatRecord* record, Globals* g)
{
    const int32 file = record->FileRef;
    uint8 header[kHeaderBytes];
    if (ReadBytes(file, header, kHeaderBytes) != noErr || std::memcmp(header, "LQRW", 4) != 0)
        return formatCannotRead;
    record->ImageMode = Le16(header + 4);
    record->ImageRows = Le16(header + 6);
    record->ImageColumns = Le16(header + 8);
    record->PlaneCount = Le16(header + 10);
    const int16 mode = record->ImageMode;
    if (mode != plugInModeGrayScale && mode != plugInModeIndexedColor && mode != plugInModeRGBColor)
        return formatBadSelector;
    // Mode 3 needs three planes, the other modes one; further planes up to eight are accepted. The
    // sign check also catches dimensions that Le16 made negative.
    if (record->ImageRows <= 0 || record->ImageColumns <= 0 || record->PlaneCount < (mode == 3 ? 3 : 1) ||
        record->PlaneCount > 8)
        return formatCannotRead;
    // The host states the modes it takes as one bit for each mode number, so mode 3 is tested with
    // the value 8.
    if (!(record->SupportedModes & (1 << mode)))
        return formatBadSelector;
    record->ChannelDepth = 8;
    record->HorizontalResolution = record->VerticalResolution = 72 << 16;
    if (mode == plugInModeIndexedColor && ReadBytes(file, record->ColourTable, 768) != noErr)
        return readErr;
    uint8 size[4];
    if (ReadBytes(file, size, 4) != noErr)
        return readErr;
    // The top byte is widened as unsigned so that its shift does not run into the sign bit of an
    // int. Bytes 00 03 00 00 give 768; a top byte of 80 or more ends up negative and is refused
    // next.
    const int32 blockSize = (int32)(size[0] | size[1] << 8 | size[2] << 16 | (uint32)size[3] << 24);
    if (blockSize < 0)
        return formatCannotRead;
    if (blockSize > 0) {
        Handle block = record->NewHandleProc(blockSize);
        if (!block)
            return memFullErr;
        if (ReadBytes(file, *block, blockSize) != noErr) {
            record->DisposeHandleProc(block);
            return readErr;
        }
        // Until here the handle is the module's to dispose of, as the failed read above does. From
        // here on it belongs to the record, and the error path below leaves it alone.
        record->HostBlockHandle = block;
        record->HostBlockSize = blockSize;
    }
    g->planes = record->PlaneCount;
    // Reading uses the default and does not look at the options; the row count from the scripting
    // key applies to writing.
    g->bandRows = kDefaultBandRows;
    g->rowsDone = 0;
    const int16 error = AllocateBand(record, g);
    if (error != noErr) {
        FreeBand(record, g);
        return error;
    }
    record->FormatData = g->bandData;
    // The rectangle has no rows yet, because nothing has been read from the pixels. ReadContinue
    // fills the band first and then names the rows it holds.
    record->RequestRect = Rect{0, 0, 0, record->ImageColumns};
    record->FirstPlane = 0;
    record->LastPlane = (int16)(g->planes - 1);
    // Interleaved layout: plane p of pixel x lies at x * ColumnBytes + p within its row. With 20
    // columns and 3 planes a row is 60 bytes, and pixel 2 starts at byte 6.
    record->ColumnBytes = (int16)g->planes;
    record->RowBytes = record->ImageColumns * g->planes;
    record->PlaneBytes = 1;
    SetPlaneMap(record);
    return noErr;
}

// Each call delivers the next band, the last one shorter. Ten rows in bands of 7 give rows 0 to 7,
// then 7 to 10; the third call finds none left and ends the read with a null FormatData. The file
// is read straight on, so bands cannot be skipped or repeated.
int16 ReadContinue(ImageFormatRecord* record, Globals* g)
{
    const int32 rows = record->ImageRows - g->rowsDone < g->bandRows ? record->ImageRows - g->rowsDone : g->bandRows;
    if (rows <= 0) {
        record->FormatData = nullptr;
        return noErr;
    }
    if (record->CancelCheckProc && record->CancelCheckProc())
        return userCanceledErr;
    if (ReadBytes(record->FileRef, g->bandData, rows * record->RowBytes) != noErr)
        return readErr;
    record->RequestRect = Rect{(int16)g->rowsDone, 0, (int16)(g->rowsDone + rows), record->ImageColumns};
    g->rowsDone += rows;
    if (record->ProgressReportProc)
        record->ProgressReportProc(g->rowsDone, record->ImageRows);
    return noErr;
}

// ---- options, estimate, write -----------------------------------------------------

Boolean PIAPI ReadOptions(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    // Called with the document record as its globals. Keys it does not know are passed over; a
    // failure puts its code in result and returns 0, while running out of keys returns 1 and
    // leaves result as it was.
    DocumentRecord* d = (DocumentRecord*)globals;
    OSType key = 0, type = 0;
    int32 flags = 0;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    while (reader->getKeyProc((PIReadDescriptor)*token, &key, &type, &flags)) {
        if (key != keyBandRows)
            continue;
        int32 value = 0;
        const int16 error = reader->getIntegerProc((PIReadDescriptor)*token, &value);
        if (error != noErr) {
            *result = error;
            return 0;
        }
        // At least one row is required: with a band of 0 rows WriteContinue would ask for an empty
        // rectangle and rowsDone would not move.
        if (value < 1 || value > 1000) {
            *result = filterBadParameters;
            return 0;
        }
        d->bandRows = value;
    }
    return 1;
}

Boolean PIAPI WriteOptions(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const DocumentRecord* d = (const DocumentRecord*)globals;
    const int16 error = access->DescriptorWriter->putIntegerProc((PIWriteDescriptor)*token, keyBandRows, d->bandRows);
    if (error != noErr)
        *result = error;
    return error == noErr;
}

int16 OptionsStart(ImageFormatRecord* record)
{
    record->FormatData = nullptr;
    // The record must exist before the descriptor is read, because ReadOptions stores straight
    // into it. Without a descriptor the default or an earlier choice stays.
    DocumentRecord* d = Document(record);
    if (!d)
        return memFullErr;
    int16 result = noErr;
    if (record->DescriptorAccess)
        UtilReadDescriptors(d, record->HandleProcs, record->DescriptorAccess, &ReadOptions, &result);
    return result;
}

int16 EstimateFinish(ImageFormatRecord* record)
{
    DocumentRecord* d = Document(record);
    if (!d)
        return memFullErr;
    d->estimatedSize = FileSize(record);
    // Nothing is compressed, so the lower and the upper bound are the same exact figure.
    // WriteStart compares against it and refuses if the image or its extra block has changed size
    // since.
    record->EstimateMinBytes = record->EstimateMaxBytes = d->estimatedSize;
    return noErr;
}

int16 WriteStart(ImageFormatRecord* record, Globals* g)
{
    DocumentRecord* d = Document(record);
    if (!d)
        return memFullErr;
    // The estimate of this document comes first and fixes the size.
    if (d->estimatedSize != FileSize(record))
        return filterBadParameters;
    const int32 file = record->FileRef;
    uint8 header[kHeaderBytes];
    std::memcpy(header, "LQRW", 4);
    PutLe16(header + 4, record->ImageMode);
    PutLe16(header + 6, record->ImageRows);
    PutLe16(header + 8, record->ImageColumns);
    PutLe16(header + 10, record->PlaneCount);
    int16 error = WriteBytes(file, header, kHeaderBytes);
    if (error == noErr && record->ImageMode == plugInModeIndexedColor)
        error = WriteBytes(file, record->ColourTable, 768);
    const int32 blockSize = record->HostBlockHandle ? record->HostBlockSize : 0;
    const uint8 size[4] = {(uint8)blockSize, (uint8)(blockSize >> 8), (uint8)(blockSize >> 16), (uint8)(blockSize >> 24)};
    if (error == noErr)
        error = WriteBytes(file, size, 4);
    if (error == noErr && blockSize > 0)
        error = WriteBytes(file, *record->HostBlockHandle, blockSize);
    // Leaves before anything is allocated, so this path has no cleanup. The failure path further
    // down does, as the band or the row buffer may exist by then.
    if (error != noErr)
        return error;
    g->planes = record->PlaneCount;
    g->bandRows = d->bandRows;
    g->rowsDone = 0;
    error = AllocateBand(record, g);
    g->rowData = (uint8*)NewPtr(record->ImageColumns * g->planes);
    if (error == noErr && !g->rowData)
        error = memFullErr;
    if (error != noErr) {
        FreeBand(record, g);
        return error;
    }
    const int32 rows = record->ImageRows < g->bandRows ? record->ImageRows : g->bandRows;
    record->FormatData = g->bandData;
    // Asks the host for the first band: with 10 rows and bands of 7 that is rows 0 to 7.
    // WriteContinue expects them in bandData when it is called.
    record->RequestRect = Rect{0, 0, (int16)rows, record->ImageColumns};
    record->FirstPlane = 0;
    record->LastPlane = (int16)(g->planes - 1);
    // Planar layout: each row holds all of plane 0, then all of plane 1 and so on. Pixel x of
    // plane p is at p * PlaneBytes + x, with PlaneBytes equal to the width.
    record->ColumnBytes = 1;
    record->PlaneBytes = record->ImageColumns;
    record->RowBytes = record->ImageColumns * g->planes;
    SetPlaneMap(record);
    return noErr;
}

// Takes the rows requested by the call before, writes them, then either requests the next band or
// ends with a null FormatData. The band starts at r.top, so a row's place in it is y - r.top; row
// 8 of a request from 7 to 10 is the band's second.
int16 WriteContinue(ImageFormatRecord* record, Globals* g)
{
    const Rect r = record->RequestRect;
    const int32 width = record->ImageColumns;
    for (int32 y = r.top; y < r.bottom; ++y) {
        if (record->CancelCheckProc && record->CancelCheckProc())
            return userCanceledErr;
        const uint8* band = g->bandData + (y - r.top) * record->RowBytes;
        // Turns planar into interleaved. At width 20 with 3 planes, pixel 2 of plane 1 moves from
        // band[22] to rowData[7].
        for (int32 x = 0; x < width; ++x)
            for (int32 p = 0; p < g->planes; ++p)
                g->rowData[x * g->planes + p] = band[p * record->PlaneBytes + x];
        const int16 error = WriteBytes(record->FileRef, g->rowData, width * g->planes);
        if (error != noErr)
            return error;
    }
    g->rowsDone = r.bottom;
    if (record->ProgressReportProc)
        record->ProgressReportProc(g->rowsDone, record->ImageRows);
    if (g->rowsDone >= record->ImageRows) {
        record->FormatData = nullptr;
        return noErr;
    }
    const int32 rows = record->ImageRows - g->rowsDone < g->bandRows ? record->ImageRows - g->rowsDone : g->bandRows;
    record->RequestRect = Rect{(int16)g->rowsDone, 0, (int16)(g->rowsDone + rows), record->ImageColumns};
    return noErr;
}

int16 WriteFinish(ImageFormatRecord* record, Globals* g)
{
    // Frees before anything that can fail, so the buffers go even if the document record or the
    // descriptor gives an error.
    FreeBand(record, g);
    DocumentRecord* d = Document(record);
    if (!d)
        return memFullErr;
    ++d->writes;
    int16 result = noErr;
    if (record->DescriptorAccess) {
        record->DescriptorAccess->DescriptorRecordMode = 0;
        UtilWriteDescriptors(d, record->HandleProcs, record->DescriptorAccess, &WriteOptions, &result);
    }
    return result;
}

}  // namespace

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, ImageFormatRecord* record, int32* data,
                                                        int16* result)
{
    // Returns before record, data or result is touched, so an about call creates no globals.
    if (selector == formatSelectorAbout)
        return;
    Globals* g = (Globals*)*data;
    if (!g) {
        // The memory has to be zeroed: FreeBand can run after a failed start, when band or rowData
        // was not set. The pointer is then kept in the int32 slot, which takes a 32-bit address.
        g = (Globals*)NewPtrClear((int32)sizeof(Globals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        *data = (int32)(intptr_t)g;
    }
    int16 error = noErr;
    switch (selector) {
    case formatSelectorReadPrepare:
    case formatSelectorOptionsPrepare:
    case formatSelectorEstimatePrepare:
    case formatSelectorWritePrepare:
        record->MemoryBudget = 0;
        record->FormatData = nullptr;
        break;
    case formatSelectorReadStart: error = ReadStart(record, g); break;
    case formatSelectorReadContinue: error = ReadContinue(record, g); break;
    case formatSelectorReadFinish: FreeBand(record, g); break;
    case formatSelectorOptionsStart: error = OptionsStart(record); break;
    // These steps have no work of their own. A null FormatData tells the host there is no band to
    // exchange.
    case formatSelectorOptionsContinue:
    case formatSelectorOptionsFinish:
    case formatSelectorEstimateStart:
    case formatSelectorEstimateContinue:
        record->FormatData = nullptr;
        break;
    case formatSelectorEstimateFinish: error = EstimateFinish(record); break;
    case formatSelectorWriteStart: error = WriteStart(record, g); break;
    case formatSelectorWriteContinue: error = WriteContinue(record, g); break;
    case formatSelectorWriteFinish: error = WriteFinish(record, g); break;
    default: error = formatBadSelector; break;
    }
    *result = error;
}
