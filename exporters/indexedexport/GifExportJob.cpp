// The export jobs: buffers sized from the memory budget, the image read in
// bands, the caption, the output file and the GIF written through the
// file's handle.

#include "exporters/indexedexport/GifExportJob.h"

#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "exporters/indexedexport/CaptionWalk.h"
#include "exporters/indexedexport/GifWriter.h"
#include "exporters/indexedexport/PaletteFiles.h"
#include "exporters/indexedexport/resource.h"

namespace indexedexport {

namespace {

// Carries an export from the host's pixels to a finished GIF file. Start allocates buffers, reads
// the caption, lets the derived job settle palette and output file, converts the pixels and writes
// the result, stopping at the first error. An RGB job reads the image several times in bands
// through visitor callbacks and dithers it into indexBuffer; an indexed job fetches its indexes in
// one request and only merges the transparent colours. Both leave indexBuffer, palette,
// colourCount and transparentIndex for WriteFile. Buffers left by a failed step stay in the job
// until FreeBuffers.
constexpr int32 kHistogramBytes = kHistogramCells * 4;   // 131072
constexpr OSType kGifCreator = FourCC("LQIM");
constexpr OSType kGifFileType = FourCC("GIFf");

// ---- the output file as the writer's byte sink ---------------------------------

int32_t SinkWrite(void* context, const uint8_t* bytes, int32_t count)
{
    // FSWrite takes the wanted count and leaves the written count in the same variable. A failure
    // is reported as 0 bytes, even if part of the block went out.
    int32 written = count;
    if (FSWrite(*static_cast<int32*>(context), &written, bytes) != noErr)
        return 0;
    return written;
}

bool SinkRewind(void* context)
{
    return SetFPos(*static_cast<int32*>(context), 0, 0) == noErr;
}

// The writer's tables come from NewPtr and so must go back through DisposePtr; the two callbacks
// are handed over as a pair in WriteFile.
void* TableAllocate(void*, size_t bytes) { return NewPtr(static_cast<int32>(bytes)); }
void TableRelease(void*, void* block) { DisposePtr(static_cast<Ptr>(block)); }

// ---- band visitors -----------------------------------------------------------------

struct ExactScan {
    ExactColourList* list;
    bool tooMany;
};

// Once the list has overflowed, the remaining bands are still read but ignored. Returning an error
// here would make ReadImageBands stop and fail the export, while too many colours only rules out
// the exact palette.
int16 CollectBand(void* context, const Rect& band, int32 rowStride, const uint8* pixels, int32 bytesPerPixel)
{
    ExactScan& scan = *static_cast<ExactScan*>(context);
    if (scan.tooMany)
        return noErr;
    if (CollectExactColours(*scan.list, pixels, rowStride, band.bottom - band.top, band.right - band.left,
                            bytesPerPixel) != 0)
        scan.tooMany = true;
    return noErr;
}

struct HistogramScan {
    RgbGifExportJob* job;
    int32* histogram;
};

int16 HistogramBand(void* context, const Rect& band, int32 rowStride, const uint8* pixels, int32 bytesPerPixel)
{
    HistogramScan& scan = *static_cast<HistogramScan*>(context);
    HistogramAddRows(scan.histogram, pixels, rowStride, band.bottom - band.top, band.right - band.left,
                     bytesPerPixel, scan.job->transparencyColour);
    return noErr;
}

// Callback for AssemblePalette; context must be the RgbGifExportJob that Assemble passes. The
// counts are cleared first because the histogram shares memory with indexBuffer, then the whole
// image is read again to fill it.
int16 FillHistogram(void* context, int32_t* histogram)
{
    HistogramScan scan{static_cast<RgbGifExportJob*>(context), histogram};
    HistogramClear(histogram);
    return scan.job->ReadImageBands(HistogramBand, &scan);
}

// Turns one band of pixels into palette indexes. The error rows belong to the job and carry over
// from band to band, so bands have to arrive from top to bottom, as ReadImageBands delivers them.
int16 DitherBandVisit(void* context, const Rect& band, int32 rowStride, const uint8* pixels, int32 bytesPerPixel)
{
    RgbGifExportJob& job = *static_cast<RgbGifExportJob*>(context);
    DitherBand d{};
    d.pixels = pixels;
    d.pixelStride = rowStride;
    d.bytesPerPixel = bytesPerPixel;
    // Each band lands at its own place in the full index image: with 640 columns, a band whose top
    // is 100 starts at byte 64000.
    d.indexes = job.indexBuffer + band.top * job.indexStride;
    d.indexStride = job.indexStride;
    d.rows = band.bottom - band.top;
    d.columns = band.right - band.left;
    d.top = band.top;
    d.palette = job.palette;
    d.map = job.inverseMap;
    d.errorRows = job.errorRows;
    memcpy(d.matte, job.transparencyColour, 3);
    // The field is unsigned, so -1 for no transparency would turn into 255, a possible palette
    // entry; 0 is passed instead.
    d.transparentIndex = static_cast<uint8_t>(job.transparentIndex < 0 ? 0 : job.transparentIndex);
    d.exact = job.paletteKind == kPaletteExact ? &job.exactList : nullptr;
    DitherRows(d);
    return noErr;
}

// Reads one whole plane of the image for ChannelToTransparency. The pointer handed back is the
// host's own PixelData, which a later request may reuse, so it is not to be kept or freed.
int16 FetchChannel(void* context, int32_t channel, const uint8_t** pixels, int32_t* stride)
{
    ExportModuleRecord* record = static_cast<IndexedGifExportJob*>(context)->record;
    record->RequestRect = Rect{0, 0, record->ImageRows, record->ImageColumns};
    record->FirstPlane = record->LastPlane = static_cast<int16>(channel);
    if (!record->AdvanceStateProc)
        return errPlugInHostInsufficient;
    if (const int16 error = record->AdvanceStateProc())
        return error;
    *pixels = static_cast<const uint8_t*>(record->PixelData);
    *stride = record->RowStride;
    return noErr;
}

}  // namespace

// Stores the path with its length in byte 0 and a zero after the text: an 8-character path gives
// name[0] = 8, the text in name[1] to name[8] and the zero in name[9]. A path longer than
// kMaxPathBytes is cut, not refused.
void SetFileRefPath(GifFileRef& fileRef, const char* path)
{
    memset(&fileRef, 0, sizeof fileRef);
    size_t length = strlen(path);
    if (length > static_cast<size_t>(kMaxPathBytes))
        length = kMaxPathBytes;
    fileRef.name[0] = static_cast<unsigned char>(length);
    memcpy(fileRef.name + 1, path, length);
    fileRef.name[1 + length] = 0;
}

// ---- the base job --------------------------------------------------------------------

GifExportJob::GifExportJob(ExportModuleRecord* record) : record(record) {}

// Needs the indexBufferSize that MemoryNeeded set at Prepare. Rows are packed without padding, so
// the stride equals the column count.
int16 GifExportJob::AllocateBuffers()
{
    indexStride = record->ImageColumns;
    indexBuffer = static_cast<uint8*>(static_cast<void*>(NewPtr(indexBufferSize)));
    return indexBuffer ? noErr : memFullErr;
}

// Pointers are set to null after release, so a second call does nothing. An index buffer borrowed
// from the host is only forgotten, not disposed.
void GifExportJob::FreeBuffers()
{
    if (ownsIndexBuffer && indexBuffer)
        DisposePtr(reinterpret_cast<Ptr>(indexBuffer));
    indexBuffer = nullptr;
    if (caption)
        DisposePtr(caption);
    caption = nullptr;
}

// Leaves the outcome in error. It releases nothing on failure; ENTRYPOINT calls FreeBuffers and
// destroys the job when error is set.
void GifExportJob::Start()
{
    error = AllocateBuffers();
    if (error)
        return;
    ReadCaption();
    // Reset before PrepareExport, which sets the final index from AssemblePalette or
    // MergePickedColours.
    transparentIndex = -1;
    error = PrepareExport();
    if (!error)
        error = ConvertPixels();
    if (!error)
        error = WriteFile();
    // The image has been read inside Start through AdvanceStateProc, so the empty rectangle leaves
    // no request open with the host.
    record->RequestRect = Rect{0, 0, 0, 0};
}

// A caption is optional: when the host lacks the procs, the property is missing or memory runs
// out, caption stays null and the export goes on.
void GifExportJob::ReadCaption()
{
    PropertyProcs* properties = record->PropertyProcs;
    if (!properties || !properties->getPropertyProc || !record->HandleProcs)
        return;
    int32 simple = 0;
    Handle block = nullptr;
    const int16 result = properties->getPropertyProc(kHostSignature, propCaption, 0, &simple, &block);
    if (!block)
        return;
    if (result == noErr) {
        HandleProcs* procs = record->HandleProcs;
        const int32 size = HostGetHandleSize(procs, block);
        const uint8* bytes = procs->lockProc ? reinterpret_cast<const uint8*>(procs->lockProc(block, 0)) : nullptr;
        int32 offset = 0, length = 0;
        if (bytes && FindCaption(bytes, size, &offset, &length)) {
            // The extra byte holds the terminating zero, since the copied text is used as a C
            // string.
            caption = NewPtr(length + 1);
            if (caption) {
                memcpy(caption, bytes + offset, length);
                caption[length] = 0;
            }
        }
        // The bytes are the host's until the unlock, so the copy above comes first. The handle
        // itself is disposed below even when the property call reported an error.
        if (bytes && procs->unlockProc)
            procs->unlockProc(block);
    }
    HostDisposeHandle(record->HandleProcs, block);
}

// Tries the scripted path first and falls back to the Save dialog if there is none or its file
// can't be created. A failed creation after the dialog ends the export.
int16 GifExportJob::ChooseOutputFile()
{
    char extension[16] = ".GIF";
    LoadModuleString(IDS_GIF_EXTENSION, extension, sizeof extension);
    char documentName[256];
    const int32 nameLength = record->DocumentName[0];
    memcpy(documentName, record->DocumentName + 1, nameLength);
    // A length byte goes up to 255, so the name and its zero just fit the 256 bytes.
    documentName[nameLength] = 0;
    char defaultName[256];
    if (!DefaultOutputName(documentName, extension, defaultName, sizeof defaultName))
        strcpy(defaultName, "Untitled.GIF");

    bool created = false;
    if (scriptedPath) {
        char path[kMaxPathBytes + 1];
        // A path that does not fit the file reference is a failed creation: the Save dialog follows.
        if (ScriptedOutputPath(scriptedPathText, defaultName, path)) {
            SetFileRefPath(outputFile, path);
            created = FSpCreate(&outputFile, kGifCreator, kGifFileType, 0) == noErr;
        }
    }
    if (!created) {
        if (RunFileDialog(OwnerWindow(record), defaultName, outputFile, false, IDS_SAVE_FILTER, nullptr) != noErr)
            return userCanceledErr;
        if (const int16 result = FSpCreate(&outputFile, kGifCreator, kGifFileType, 0))
            return result;
    }
    // Remembered so that RecordedPath can leave out a file name that was merely the default.
    defaultNamed = IsDefaultNamed(FileRefPath(outputFile), defaultName);
    return noErr;
}

int16 GifExportJob::WriteFile()
{
    int32 file = 0;
    int16 result = FSpOpenDF(&outputFile, 2, &file);
    if (result != noErr)
        return result;
    GifByteSink sink{&file, SinkWrite, SinkRewind};
    GifTableAllocator allocator{nullptr, TableAllocate, TableRelease};
    GifImage image{};
    image.rows = record->ImageRows;
    image.columns = record->ImageColumns;
    image.indexes = indexBuffer;
    image.stride = indexStride;
    // The second interlace pass of a GIF starts at row 4, so an image of fewer than 5 rows would
    // leave that pass empty.
    image.interlace = interlace && record->ImageRows >= 5;
    image.transparentIndex = transparentIndex;
    image.palette = palette;
    image.colourCount = static_cast<int16_t>(colourCount);
    image.caption = exportCaption ? caption : nullptr;
    result = GIF89aWriter(sink, image, &allocator);
    // The file is closed before a failed one is deleted, because an open file may refuse deletion.
    FSClose(file);
    // A partial file would look like a result.
    if (result != noErr)
        FSpDelete(&outputFile);
    return result;
}

// With a default name, only the part before the file name is copied: C:\out\pic.gif gives C:\out\,
// 7 characters. The caller's buffer has to hold the path and its zero.
void GifExportJob::RecordedPath(char* out) const
{
    const char* path = FileRefPath(outputFile);
    const int32 length = defaultNamed ? BaseNameOffset(path) : static_cast<int32>(strlen(path));
    memcpy(out, path, length);
    out[length] = 0;
}

// ---- RGB ---------------------------------------------------------------------------------

int32 RgbGifExportJob::MemoryNeeded(int32& bufferSize)
{
    const int32 pixels = record->ImageRows * record->ImageColumns;
    // indexBuffer doubles as the histogram in Assemble, so it may not be smaller than that. A 100
    // x 100 image has 10000 pixels but gets 131072 bytes, and the total is 1200 + 131072 + 65560 =
    // 197832.
    bufferSize = pixels > kHistogramBytes ? pixels : kHistogramBytes;
    return record->ImageColumns * 12 + bufferSize + 65560;
}

int16 RgbGifExportJob::AllocateBuffers()
{
    errorRows = reinterpret_cast<int16*>(NewPtr(DitherErrorBytes(record->ImageColumns)));
    // One block holds two planes of kInverseMapBytes: the map itself, then the distances used to
    // build it. If either allocation fails, the other is left for FreeBuffers.
    inverseMap = reinterpret_cast<uint8*>(NewPtr(2 * kInverseMapBytes));
    if (!errorRows || !inverseMap)
        return memFullErr;
    return GifExportJob::AllocateBuffers();
}

void RgbGifExportJob::FreeBuffers()
{
    if (errorRows)
        DisposePtr(reinterpret_cast<Ptr>(errorRows));
    if (inverseMap)
        DisposePtr(reinterpret_cast<Ptr>(inverseMap));
    errorRows = nullptr;
    inverseMap = nullptr;
    GifExportJob::FreeBuffers();
}

// Each call reads the full image afresh, so it can be used for the colour scan, the histogram and
// the dithering in turn. An error from the host or from visit stops the loop and is returned.
int16 RgbGifExportJob::ReadImageBands(BandVisitor visit, void* context)
{
    if (!record->AdvanceStateProc)
        return errPlugInHostInsufficient;
    const int16 rows = record->ImageRows, columns = record->ImageColumns;
    const int16 lastPlane = record->TransparencyPresent ? 3 : 2;
    // The divisor is the plane difference (2 for three planes), as the budget was sized.
    int32 rowsPerBand = record->MemoryBudget / (columns * lastPlane);
    // A budget too small for one row still gives one row per band; a step of 0 would never end the
    // loop.
    if (rowsPerBand < 1)
        rowsPerBand = 1;
    for (int32 top = 0; top < rows; top += rowsPerBand) {
        // The last band is cut to the image: 250 rows at 100 per band give 0-100, 100-200 and
        // 200-250.
        const int32 bottom = top + rowsPerBand < rows ? top + rowsPerBand : rows;
        record->RequestRect = Rect{static_cast<int16>(top), 0, static_cast<int16>(bottom), columns};
        record->FirstPlane = 0;
        record->LastPlane = lastPlane;
        if (const int16 result = record->AdvanceStateProc())
            return result;
        if (const int16 result = visit(context, record->RequestRect, record->RowStride,
                                       static_cast<const uint8*>(record->PixelData), lastPlane + 1))
            return result;
    }
    return noErr;
}

bool RgbGifExportJob::LoadSystemPalette()
{
    HRSRC found = FindResourceA(ModuleInstance(), MAKEINTRESOURCEA(IDR_SYSTEM_PALETTE), "PLUT");
    HGLOBAL loaded = found ? LoadResource(ModuleInstance(), found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    // The size is checked before the copy, so a missing or short resource leaves fixedPalette and
    // fixedCount as they were.
    if (!bytes || SizeofResource(ModuleInstance(), found) < static_cast<DWORD>(kPaletteBytes))
        return false;
    memcpy(fixedPalette, bytes, kPaletteBytes);
    fixedCount = 256;
    return true;
}

namespace {

struct FileSource {
    int32 file;
};

// The end of the file is not an error here; the reader learns of it from a *got smaller than
// count.
int16 FileRead(void* context, uint8_t* bytes, int32_t count, int32_t* got)
{
    int32 transferred = count;
    const int16 result = FSRead(static_cast<FileSource*>(context)->file, &transferred, bytes);
    *got = transferred;
    return result == eofErr ? static_cast<int16>(noErr) : result;
}

int16 FileSkip(void* context, int32_t count)
{
    return SetFPos(static_cast<FileSource*>(context)->file, 1, count);
}

}  // namespace

// Reads into fixedPalette directly, but fixedCount changes only when the reader succeeds. The file
// is closed on both outcomes once it has been opened.
int16 RgbGifExportJob::LoadPaletteFile(const char* path, OSType kind)
{
    GifFileRef fileRef;
    SetFileRefPath(fileRef, path);
    FileSource source{0};
    int16 result = FSpOpenDF(&fileRef, 1, &source.file);
    if (result != noErr)
        return result;
    PaletteByteSource bytes{&source, FileRead, FileSkip};
    int32_t count = 0;
    result = ReadPaletteFromSource(bytes, kind, fixedPalette, count);
    if (result == noErr)
        fixedCount = count;
    FSClose(source.file);
    return result;
}

// Lends indexBuffer to AssemblePalette as histogram space, so it has to run before ConvertPixels
// stores the real indexes there. With neither exact nor fixed set, the request is for an adaptive
// palette.
int16 RgbGifExportJob::Assemble()
{
    PaletteRequest request{};
    request.exact = paletteKind == kPaletteExact;
    request.fixed = paletteKind == kPaletteSystem || paletteKind == kPaletteFromFile;
    request.bestMatch = bestMatch;
    request.colourCount = requestedCount;
    request.exactList = &exactList;
    request.fixedPalette = fixedPalette;
    request.fixedCount = fixedCount;
    request.transparencyPresent = record->TransparencyPresent != 0;
    memcpy(request.transparencyColour, transparencyColour, 3);
    return AssemblePalette(request, reinterpret_cast<int32_t*>(indexBuffer), FillHistogram, this, palette,
                           colourCount, transparentIndex);
}

int16 RgbGifExportJob::PrepareExport()
{
    ExactListReset(exactList);
    ExactScan scan{&exactList, false};
    if (const int16 result = ReadImageBands(CollectBand, &scan))
        return result;
    // A count of -1 makes exactUsable answer false, which turns the default to the adaptive
    // palette.
    if (scan.tooMany)
        exactList.count = -1;
    transparencyColour[0] = transparencyColour[1] = transparencyColour[2] = 193;
    paletteKind = exactUsable() ? kPaletteExact : kPaletteAdaptive;
    // Defaults are set before ReadParameters gets the job, so whatever it stores is kept. With
    // transparency, 255 leaves one of the 256 entries for the transparent colour.
    requestedCount = record->TransparencyPresent ? 255 : 256;

    bool skipDialog = ReadParameters(*this);
    // A scripted palette that can't be loaded clears skipDialog, so the user picks another one
    // instead of the export failing.
    if (skipDialog && paletteKind == kPaletteSystem)
        skipDialog = LoadSystemPalette();
    else if (skipDialog && paletteKind == kPaletteFromFile) {
        // A named file that is not a palette of its kind is said so, as the
        // Load button says it, before the dialog asks again.
        const int16 loaded = paletteFile[0] ? LoadPaletteFile(paletteFile, paletteFileKind) : (int16)fnfErr;
        if (loaded != noErr && paletteFile[0])
            ShowPaletteError(OwnerWindow(record), loaded, paletteFile);
        skipDialog = loaded == noErr;
    }
    if (!skipDialog) {
        error = noErr;
        // The dialog answers 1 for Cancel, which is not a host error code, so it is translated
        // here.
        if (RunRgbOptions(*this) != noErr)
            return resultAlreadyReported;
    }
    if (const int16 result = Assemble())
        return result;
    return ChooseOutputFile();
}

int16 RgbGifExportJob::ConvertPixels()
{
    // The entry appended for transparency stays out of the map: only alpha 0
    // reaches it, however close a blended pixel comes to its colour.
    const bool appended = transparentIndex >= 0 && transparentIndex == colourCount - 1 && colourCount > 1;
    // With 256 colours and transparentIndex 255, only the first 255 enter the map. The check on
    // colourCount > 1 above keeps the map from being built from no colours at all.
    BuildInverseColourMap(palette, inverseMap, inverseMap + kInverseMapBytes,
                          appended ? colourCount - 1 : colourCount);
    // The first band must start without carried errors; NewPtr's block is not relied on to be
    // zeroed.
    memset(errorRows, 0, DitherErrorBytes(record->ImageColumns));
    return ReadImageBands(DitherBandVisit, this);
}

int16 RgbGifExportJob::WriteDescriptors() { return WriteParameters(*this); }

// ---- indexed ---------------------------------------------------------------------------

int32 IndexedGifExportJob::MemoryNeeded(int32& bufferSize)
{
    // The indexed job sizes its buffers itself in AllocateBuffers, so it asks for no
    // indexBufferSize.
    bufferSize = 0;
    return record->ImageRows * record->ImageColumns + 65536;
}

// Describes the current index buffer, so it is usable only between AllocateBuffers and
// FreeBuffers.
IndexedImage IndexedGifExportJob::Image() const
{
    return IndexedImage{indexBuffer, indexStride, record->ImageRows, record->ImageColumns};
}

// Fetches plane 0 of the whole image in one request and keeps the host's row stride, which may
// exceed the column count.
int16 IndexedGifExportJob::AllocateBuffers()
{
    if (!record->AdvanceStateProc)
        return errPlugInHostInsufficient;
    record->RequestRect = Rect{0, 0, record->ImageRows, record->ImageColumns};
    record->FirstPlane = record->LastPlane = 0;
    if (const int16 result = record->AdvanceStateProc())
        return result;
    indexStride = record->RowStride;
    if (record->PlaneCount < 2) {
        // With a single plane there is no mask channel to read later, so the host's block is used
        // in place and FreeBuffers must not dispose it.
        ownsIndexBuffer = false;
        indexBuffer = static_cast<uint8*>(record->PixelData);
        return noErr;
    }
    // Later mask reads may reuse the host's block: keep a copy of the indexes.
    const int32 bytes = record->ImageRows * record->RowStride;
    indexBuffer = reinterpret_cast<uint8*>(NewPtr(bytes));
    // The mask has one byte per pixel without row padding, unlike the index copy, which follows
    // RowStride.
    maskBuffer = reinterpret_cast<uint8*>(NewPtr(record->ImageRows * record->ImageColumns));
    if (!indexBuffer || !maskBuffer)
        return memFullErr;
    memcpy(indexBuffer, record->PixelData, bytes);
    return noErr;
}

void IndexedGifExportJob::FreeBuffers()
{
    if (maskBuffer)
        DisposePtr(reinterpret_cast<Ptr>(maskBuffer));
    maskBuffer = nullptr;
    GifExportJob::FreeBuffers();
}

// Refuses when AllocateBuffers made no mask buffer, as with a single plane. The channel and
// inversion are recorded only on success; a failure leaves the old values but puts no mask in
// force.
int16 IndexedGifExportJob::ApplyMask(int32 channel, bool inverted)
{
    if (!maskBuffer)
        return errPlugInHostInsufficient;
    mask.result = maskBuffer;
    const int16 result = ChannelToTransparency(mask, Image(), palette, channel, inverted, FetchChannel, this);
    maskInForce = result == noErr;
    if (maskInForce) {
        maskChannel = channel;
        maskInverted = inverted;
    }
    return result;
}

// Only the flag changes. The buffer and the last channel stay, and PrepareExport passes no mask to
// MergePickedColours.
void IndexedGifExportJob::DropMask()
{
    maskInForce = false;
}

int16 IndexedGifExportJob::PrepareExport()
{
    memcpy(palette, record->ColourTable, kPaletteBytes);
    transparencyColour[0] = transparencyColour[1] = transparencyColour[2] = 192;
    colourCount = IndexedColourCount(Image(), palette);

    if (ReadParameters(*this)) {
        // A channel left at -1 means that no mask was asked for. A mask that fails here ends the
        // export without a dialog.
        if (maskChannel >= 0)
            if (const int16 result = ApplyMask(maskChannel, maskInverted))
                return result;
    } else {
        error = noErr;
        // Drops a channel that a refused set of parameters may have left behind, so the dialog
        // starts without one.
        maskChannel = -1;
        if (const int16 result = RunIndexedOptions(*this))
            return result;
    }
    // Runs last because it needs the final mask and picked colours. Its answer is all the
    // conversion this job needs, so ConvertPixels has nothing to do.
    transparentIndex = MergePickedColours(Image(), palette, colourCount, transparencyColour,
                                          maskInForce ? &mask : nullptr, picked);
    return ChooseOutputFile();
}

int16 IndexedGifExportJob::WriteDescriptors() { return WriteParameters(*this); }

}  // namespace indexedexport
