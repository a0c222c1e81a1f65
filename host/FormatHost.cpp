/*
 * Runs an image-format module through its read, write and about selectors, with the host supplying
 * the record, the callbacks and the pixels. A FormatRun holds one run's record and its callback
 * tables: FillRecord and OpenDescriptors set them up, Call sends a selector, ContinueLoop moves
 * bands through Exchange, and CloseDescriptors and End settle what remains. Reading builds the
 * image from what the module puts in the record at start, then copies bands in; writing describes
 * a finished image first, then copies bands out in the last of three phases. Both keep the first
 * failure in the report, and finish follows each successful start, even when the work between them
 * failed.
 */
#include "host/FormatHost.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "host/Descriptors.h"
#include "host/DriverCore.h"
#include "host/ExportHost.h"
#include "host/Paths.h"
#include "host/PixelCopy.h"
#include "host/codecs/ImageCodecs.h"
#include "hostapi/SupportLibrary.h"

namespace {

// A module that keeps FormatData set without moving on makes no progress;
// the run ends with bad parameters after this many calls in a row.
constexpr int32 kStuckLimit = 1000;
// Bounds the plane count of a new image as well as the two stack arrays in Exchange, so
// RequestFits has to hold before Exchange runs.
constexpr int32 kMaxPlanes = 56;

// State of one read or write. The image, options and report belong to the caller. The record
// points at other members of this struct (windowInfo, bufferProcs, handleProcs, descriptorAccess),
// so the struct must stay at one address while the module can use the record.
struct FormatRun {
    HostImage* image = nullptr;          // read: the document being made; write: a const source
    const FormatOptions* options = nullptr;
    FormatReport* report = nullptr;
    ImageFormatRecord record;
    HostWindowInfo windowInfo;
    HandleProcs handleProcs;
    BufferProcs bufferProcs;
    DescriptorAccess descriptorAccess;
    DriverCore core;                     // cancel, progress and buffers

    // Needs options to be set already. The record is zeroed first, so FormatData starts null and a
    // module that never sets it gets no continue calls.
    void FillRecord(FormatDocument& document, HANDLE file)
    {
        ImageFormatRecord& rec = record;
        std::memset(&rec, 0, sizeof rec);
        windowInfo.hostWindow = HostOwnerWindow();
        rec.AboutWindowInfo = &windowInfo;
        rec.CancelCheckProc = &DriverCore::CancelCheck;
        rec.ProgressReportProc = &DriverCore::Progress;
        rec.MemoryBudget = options->memoryBudget;
        // Windows handles have only 32 significant bits, so the cast keeps the value in a 64-bit
        // process too.
        rec.FileRef = (int32)(intptr_t)file;
        rec.PlaneMap[0] = 0;
        rec.PlaneMap[1] = 1;
        rec.PlaneMap[2] = 2;
        rec.SupportedModes = options->supportedModes;
        // Hands the module what it left in the last call on this document, or null the first time;
        // End takes it back.
        rec.PerDocumentHandle = document.perDocument;
        rec.NewHandleProc = &NewHandle;
        rec.DisposeHandleProc = &DisposeHandle;
        rec.WindowInfo = &windowInfo;
        bufferProcs = DriverCore::BufferProcedures();
        rec.BufferProcs = &bufferProcs;
        handleProcs = DriverCore::HandleProcedures();
        core.cancelFromCall = options->cancelFromCall;
        core.bufferBudget = options->memoryBudget;
        core.failAllocationAt = options->failAllocationAt;
        rec.HandleProcs = &handleProcs;
        rec.DescriptorAccess = &descriptorAccess;
    }

    // The host plane of exchange plane p, or -1 when the request names none.
    int32 HostPlane(int32 p) const
    {
        // Only the first three planes go through PlaneMap. With FirstPlane 0 and a map of 2, 1, 0,
        // exchange plane 0 is host plane 2, while exchange plane 3 stays 3.
        const int32 mapped = p < 3 ? record.PlaneMap[p] : p;
        const int32 plane = record.FirstPlane + mapped;
        return mapped < 0 || plane < 0 || plane >= image->planes() ? -1 : plane;
    }

    // Checks the module's request against the image; the host never reads
    // or writes outside the document for it.
    bool RequestFits(std::string& why) const
    {
        const ImageFormatRecord& rec = record;
        const Rect& r = rec.RequestRect;
        // Callers skip empty rectangles before asking, as these comparisons test only the outer
        // bounds and not the order of the edges.
        if (r.top < 0 || r.left < 0 || r.bottom > image->height || r.right > image->width) {
            why = "the requested rows lie outside the image";
            return false;
        }
        // A difference of 55 is the largest accepted, which makes 56 planes and just fills the
        // arrays in Exchange.
        if (rec.FirstPlane < 0 || rec.LastPlane < rec.FirstPlane || rec.LastPlane - rec.FirstPlane >= kMaxPlanes) {
            why = "the requested planes are empty or too many";
            return false;
        }
        // Each plane is tested on its own, because PlaneMap can send one outside the image even
        // when FirstPlane and LastPlane are within it.
        for (int32 p = 0; p <= rec.LastPlane - rec.FirstPlane; ++p)
            if (HostPlane(p) < 0) {
                why = "the requested planes lie outside the image";
                return false;
            }
        return true;
    }

    // Copies the band between FormatData and the image; toImage: read.
    // Whole pixels of the image's size go row by row in one pass (a copy
    // when the planes are in order, a gather when not); anything else
    // sample by sample.
    void Exchange(bool toImage)
    {
        const ImageFormatRecord& rec = record;
        const Rect& r = rec.RequestRect;
        const int32 count = rec.LastPlane - rec.FirstPlane + 1, planes = image->planes();
        const int32 width = r.right - r.left;
        int32 map[kMaxPlanes], inverse[kMaxPlanes];
        for (int32 p = 0; p < count && p < kMaxPlanes; ++p)
            map[p] = HostPlane(p);
        // True for a tightly interleaved band with as many planes as the image, such as
        // ColumnBytes 3 and PlaneBytes 1 for three planes. A three-plane band for a four-plane
        // image takes the slow path, which leaves the fourth plane as it was.
        const bool whole = rec.ColumnBytes == count && rec.PlaneBytes == 1 && count == planes;
        // Reading, band plane p lands on image plane map[p]: the image's
        // pixel gathers by the inverse, which only a permutation has.
        const bool rows = whole && (!toImage || InversePick(map, count, inverse));
        for (int32 y = r.top; y < r.bottom; ++y) {
            // FormatData addresses the first requested row, not row 0 of the image. The cast comes
            // before the multiplication, so a large offset is worked out at pointer width.
            uint8* band = (uint8*)rec.FormatData + (ptrdiff_t)(y - r.top) * rec.RowBytes;
            uint8* row = image->at(r.left, y);
            // For a map of 1, 2, 0 the inverse is 2, 0, 1: image plane 0 comes from band plane 2.
            // Writing needs no inverse, since map already names the image plane to fetch for each
            // band plane.
            if (rows) {
                if (toImage)
                    GatherPixels(band, row, width, count, inverse);
                else
                    GatherPixels(row, band, width, count, map);
                continue;
            }
            // The two sides step differently: the band by the module's ColumnBytes, the image by
            // its own plane count.
            for (int32 x = 0; x < width; ++x, band += rec.ColumnBytes, row += planes) {
                uint8* sample = band;
                for (int32 p = 0; p < count; ++p, sample += rec.PlaneBytes) {
                    // If two band planes map to the same image plane, the later one overwrites the
                    // earlier.
                    if (toImage)
                        row[map[p]] = *sample;
                    else
                        *sample = row[map[p]];
                }
            }
        }
        report->requests.push_back(r);
    }

    // Selectors of a read or write go through here, so the report's list keeps their order. The
    // hook also runs after a selector that failed, before the caller sees the result.
    int16 Call(FormatEntryProc entry, ModuleState& state, int16 selector)
    {
        const SelectorLog log{report->selectors, report->result, report->failedSelector};
        const int16 result = DriverCore::Call(entry, kFormatSelectors, selector, &record, &state.data, log);
        if (options->afterSelector)
            options->afterSelector(selector, record);
        return result;
    }

    // Only the first failure is kept: a host refusal does not replace a code that a selector has
    // already reported.
    void Fail(int16 code, int16 selector, const std::string& why)
    {
        if (report->result != 0)
            return;
        report->result = code;
        report->failedSelector = selector;
        report->error = why;
    }

    // Continue calls while FormatData is set; exchange: 1 read into the
    // image, -1 write from it, 0 none. False when the phase failed.
    bool ContinueLoop(FormatEntryProc entry, ModuleState& state, int16 selector, int exchange)
    {
        // Starts as an all-zero rectangle, which counts as no request.
        Rect last{};
        int32 unchanged = 0;
        while (record.FormatData) {
            const Rect& r = record.RequestRect;
            // Counts calls in a row that bring nothing new. Rows 0 to 16 followed by 16 to 32 put
            // it back to 0; asking for 16 to 32 again makes it 1. Planes are not compared, so a
            // module writing one plane at a time over the same rows adds to the count, but 56
            // planes stay far below the limit.
            unchanged = RectIsEmpty(r) || RectsEqual(last, r) ? unchanged + 1 : 0;
            if (unchanged >= kStuckLimit) {
                Fail(filterBadParameters, selector, "the module asks for no new rows");
                return false;
            }
            // Copied before the call, because r refers into the record and the module changes it
            // there.
            last = r;
            if (exchange != 0 && !RectIsEmpty(r)) {
                // On a write the band must be checked and filled before the call, as the module
                // consumes it during that call.
                std::string why;
                if (!RequestFits(why)) {
                    Fail(filterBadParameters, selector, why);
                    return false;
                }
                // Reading, the band the module filled is taken before the next call.
                if (exchange < 0)
                    Exchange(false);
            }
            if (Call(entry, state, selector) != 0)
                return false;
            // On a read, FormatData must still be set when the call returns. A module that fills a
            // band and clears the pointer in the same call ends the loop without that band being
            // copied.
            if (exchange > 0 && record.FormatData && !RectIsEmpty(record.RequestRect)) {
                std::string why;
                if (!RequestFits(why)) {
                    Fail(filterBadParameters, selector, why);
                    return false;
                }
                Exchange(true);
                // A delivered band is progress, so the same rectangle may come again, for example
                // with another plane.
                last = Rect{};
                unchanged = 0;
            }
        }
        return true;
    }

    // Prepare, start, continue while FormatData is set, finish after a
    // successful start.
    bool Phase(FormatEntryProc entry, ModuleState& state, int16 prepare, int exchange)
    {
        // The selectors of a phase are consecutive: prepare 5 gives start 6, continue 7 and finish
        // 8. If prepare or start fails, neither continue nor finish is called.
        if (Call(entry, state, prepare) != 0 || Call(entry, state, (int16)(prepare + 1)) != 0)
            return false;
        const bool ok = ContinueLoop(entry, state, (int16)(prepare + 2), exchange);
        // Called even when the loop failed, so the module can release what it set up at start. An
        // error from finish itself reaches the result through the report, which the next line
        // tests.
        Call(entry, state, (int16)(prepare + 3));
        return ok && report->result == 0;
    }

    // FillRecord has already stored the address of descriptorAccess, so it is filled in place.
    // This must happen before the first selector.
    void OpenDescriptors(ModuleState& state)
    {
        DescriptorAccess& access = descriptorAccess;
        access = DescriptorAccess{};
        access.DescriptorPlayMode = options->showDialog ? playDialogRequired : playDialogOptional;
        access.DescriptorReader = HostDescriptorReader();
        access.DescriptorWriter = HostDescriptorWriter();
        access.DescriptorHandle =
            ParametersForRun(options->parameters, state, options->showDialog, &NewEmptyDescriptorHandle);
    }

    // A write passes its success as keep; a read passes false whatever the outcome.
    void CloseDescriptors(ModuleState& state, bool keep)
    {
        SettleParameters(descriptorAccess.DescriptorHandle, state, keep);
    }

    // The module may have made or replaced its per-document handle, so the record's value goes
    // back to the document, which frees it later. FreeBuffers supplies the count of buffers the
    // module left behind.
    void End(FormatDocument& document)
    {
        document.perDocument = record.PerDocumentHandle;
        report->cancelChecks = core.cancelChecks;
        report->lastProgressDone = core.lastProgressDone;
        report->lastProgressTotal = core.lastProgressTotal;
        report->liveBuffers = core.FreeBuffers();
    }
};

// Makes the document the module described at read start.
bool MakeReadImage(const ImageFormatRecord& rec, int16 supportedModes, HostImage& image, std::string& why)
{
    const int16 mode = rec.ImageMode;
    // The range test comes first because it keeps the shift count between 0 and 15. A mode has to
    // be both offered in supportedModes and one of the three handled here.
    if (mode < 0 || mode > 15 || !(supportedModes & (1 << mode)) ||
        (mode != plugInModeGrayScale && mode != plugInModeIndexedColor && mode != plugInModeRGBColor)) {
        why = "the module gives image mode " + std::to_string(mode) + ", which the host does not take";
        return false;
    }
    // Planes beyond the colours are split by mode. RGB with 5 planes gives 3 colour, 1
    // transparency and 1 alpha; greyscale with 2 gives 1 colour and 1 alpha, with no transparency.
    const int16 colour = mode == plugInModeRGBColor ? 3 : 1;
    if (rec.ImageRows <= 0 || rec.ImageColumns <= 0 || rec.PlaneCount < colour || rec.PlaneCount > kMaxPlanes) {
        why = "the module gives " + std::to_string(rec.ImageColumns) + " x " + std::to_string(rec.ImageRows) +
              " pixels of " + std::to_string(rec.PlaneCount) + " planes";
        return false;
    }
    // The host's own limits on an image, before any pixel memory is taken
    // for what a header declared.
    why = codecs::CheckLayout(rec.ImageColumns, rec.ImageRows, rec.PlaneCount);
    // An empty reason means that the layout was accepted.
    if (!why.empty())
        return false;
    const int16 transparency = mode == plugInModeRGBColor && rec.PlaneCount > 3 ? 1 : 0;
    image = HostImage::make(rec.ImageColumns, rec.ImageRows, mode, colour, transparency,
                            (int16)(rec.PlaneCount - colour - transparency));
    if (mode == plugInModeIndexedColor)
        image.colourTable.assign(rec.ColourTable, rec.ColourTable + sizeof rec.ColourTable);
    return true;
}

}  // namespace

// The handle outlives single runs and is released here. The class cannot be copied, so two
// documents do not dispose of one handle.
FormatDocument::~FormatDocument()
{
    if (perDocument)
        DisposeHandle(perDocument);
}

// The caller's image is replaced only on full success; until then the pixels go into a local
// image.
FormatReport ReadWithFormat(FormatEntryProc entry, ModuleState& state, FormatDocument& document,
                            const std::string& file, HostImage& image, const FormatOptions& options)
{
    FormatReport report;
    HANDLE handle = CreateFileW(WideOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        report.result = openErr;
        report.error = file + ": cannot open (error " + std::to_string(GetLastError()) + ")";
        return report;
    }
    std::unique_ptr<FormatRun> run(new FormatRun);
    // Declared after run and so destroyed before it, while the core it refers to still exists.
    DriverCore::Active coreActive(run->core);
    HostImage made;
    // MakeReadImage later assigns into this same object, so the pointer stays valid once the real
    // size is known.
    run->image = &made;
    run->options = &options;
    run->report = &report;
    run->FillRecord(document, handle);
    run->OpenDescriptors(state);
    std::unique_ptr<ModalWindowWatcher> watcher = WatchModalWindows(options.closeModalWindows, report.closedWindows);

    ImageFormatRecord& rec = run->record;
    bool ok = false;
    if (run->Call(entry, state, formatSelectorReadPrepare) == 0 &&
        run->Call(entry, state, formatSelectorReadStart) == 0) {
        std::string why;
        ok = MakeReadImage(rec, options.supportedModes, made, why);
        if (!ok)
            run->Fail(formatCannotRead, formatSelectorReadStart, why);
        // The document takes the module's extra data block before the first continue.
        if (rec.HostBlockHandle) {
            // The module's size is held between 0 and the real size of the handle: -5 becomes 0,
            // and 100 for a 64-byte handle becomes 64.
            const int32 size = std::min(std::max(rec.HostBlockSize, 0), GetHandleSize(rec.HostBlockHandle));
            if (ok)
                made.extraData.assign((const uint8*)*rec.HostBlockHandle, (const uint8*)*rec.HostBlockHandle + size);
            // On a read the block passes to the host, which frees it even if the image was refused
            // and clears the field so that later selectors do not see a dead handle.
            DisposeHandle(rec.HostBlockHandle);
            rec.HostBlockHandle = nullptr;
            rec.HostBlockSize = 0;
        }
        if (ok) {
            // A band the module gave at start is taken like the others.
            if (rec.FormatData && !RectIsEmpty(rec.RequestRect)) {
                ok = run->RequestFits(why);
                if (ok)
                    run->Exchange(true);
                else
                    run->Fail(filterBadParameters, formatSelectorReadStart, why);
            }
            ok = ok && run->ContinueLoop(entry, state, formatSelectorReadContinue, 1);
        }
        // Reached after any successful start, including when the host refused the image or a band.
        run->Call(entry, state, formatSelectorReadFinish);
        ok = ok && report.result == 0;
    }
    watcher.reset();
    run->CloseDescriptors(state, false);
    run->End(document);
    // A refusal of an empty file says so: no module can tell more of it.
    if (!ok && report.error.empty() && GetFileSize(handle, nullptr) == 0)
        report.error = "the file is empty";
    // Closed only now because the file size test above still needs the handle.
    CloseHandle(handle);
    if (ok) {
        made.channelNames.clear();
        image = std::move(made);
    }
    return report;
}

// An existing file is truncated on opening, before the module runs, so its old content is lost
// even when the write then fails.
FormatReport WriteWithFormat(FormatEntryProc entry, ModuleState& state, FormatDocument& document,
                             const HostImage& image, const std::string& file, const FormatOptions& options)
{
    FormatReport report;
    HANDLE handle = CreateFileW(WideOf(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        report.result = openErr;
        report.error = file + ": cannot create (error " + std::to_string(GetLastError()) + ")";
        return report;
    }
    std::unique_ptr<FormatRun> run(new FormatRun);
    DriverCore::Active coreActive(run->core);
    // The source is only read: Exchange(false) copies out of it.
    run->image = const_cast<HostImage*>(&image);
    run->options = &options;
    run->report = &report;
    run->FillRecord(document, handle);
    run->OpenDescriptors(state);
    std::unique_ptr<ModalWindowWatcher> watcher = WatchModalWindows(options.closeModalWindows, report.closedWindows);

    ImageFormatRecord& rec = run->record;
    // The image is described before the first selector, so the options and estimate phases can
    // already use its size and mode.
    rec.ImageMode = image.mode;
    rec.ImageRows = (int16)image.height;
    rec.ImageColumns = (int16)image.width;
    rec.ChannelDepth = 8;
    rec.PlaneCount = (int16)image.planes();
    // 72 sits in the upper 16 bits, the whole part of a 16.16 fixed-point number.
    rec.HorizontalResolution = rec.VerticalResolution = 72 << 16;
    // A table of any other size is not copied, and the record's table stays zero.
    if (image.colourTable.size() == sizeof rec.ColourTable)
        std::memcpy(rec.ColourTable, image.colourTable.data(), sizeof rec.ColourTable);
    // Unlike on a read, the host keeps this block. It is freed through the local variable at the
    // end, whatever the module does to the field in the record.
    Handle block = image.extraData.empty() ? nullptr : NewHandle((int32)image.extraData.size());
    if (block) {
        std::memcpy(*block, image.extraData.data(), image.extraData.size());
        rec.HostBlockHandle = block;
        rec.HostBlockSize = (int32)image.extraData.size();
    }

    // Options and estimate exchange no pixels. Each phase runs only if the one before it
    // succeeded.
    bool ok = run->Phase(entry, state, formatSelectorOptionsPrepare, 0);
    ok = ok && run->Phase(entry, state, formatSelectorEstimatePrepare, 0);
    // Taken before the write phase, which works on the same record and could change these fields.
    if (ok) {
        report.estimateMin = rec.EstimateMinBytes;
        report.estimateMax = rec.EstimateMaxBytes;
    }
    ok = ok && run->Phase(entry, state, formatSelectorWritePrepare, -1);
    watcher.reset();
    run->CloseDescriptors(state, ok);
    run->End(document);
    if (block)
        DisposeHandle(block);
    // Windows does not delete a file held by a handle opened without delete sharing, so closing
    // comes before the removal.
    CloseHandle(handle);
    // A failed write leaves no file that could pass for a result.
    if (!ok)
        RemoveFile(file);
    return report;
}

// Calls the entry directly with a record that is zero but for the window information: there is no
// callback, report or afterSelector here.
int16 FormatAbout(FormatEntryProc entry, ModuleState& state)
{
    std::unique_ptr<ImageFormatRecord> rec(new ImageFormatRecord);
    std::memset(rec.get(), 0, sizeof *rec);
    HostWindowInfo windowInfo{HostOwnerWindow()};
    rec->AboutWindowInfo = &windowInfo;
    int16 result = 0;
    PrepareDriverProcess();
    ModuleCallScope call((const void*)entry, kFormatSelectors, formatSelectorAbout);
    entry(formatSelectorAbout, rec.get(), &state.data, &result);
    return result;
}

// On failure the caller's indexed image is left unchanged, because the result is built aside and
// moved over at the end.
bool MakeIndexedImage(const HostImage& rgb, HostImage& indexed, std::string& error)
{
    if (rgb.mode == plugInModeIndexedColor) {
        indexed = rgb;
        return true;
    }
    const int32 colourPlanes = rgb.colourPlanes, planes = rgb.planes();
    if (colourPlanes != 1 && colourPlanes != 3) {
        error = "only grey and RGB images become indexed";
        return false;
    }
    // Everything after the colours is kept, a transparency plane too, which becomes an ordinary
    // alpha channel. RGB with transparency has 4 planes, so extra is 1 and the result has 2.
    const int32 extra = planes - colourPlanes;
    HostImage out = HostImage::make(rgb.width, rgb.height, plugInModeIndexedColor, 1, 0, (int16)extra);
    // The table holds 256 reds, then 256 greens, then 256 blues; unused entries stay 0.
    out.colourTable.assign(768, 0);
    std::map<uint32, uint8> index;
    for (int32 y = 0; y < rgb.height; ++y)
        for (int32 x = 0; x < rgb.width; ++x) {
            const uint8* p = rgb.at(x, y);
            const uint8 red = p[0], green = colourPlanes == 3 ? p[1] : p[0], blue = colourPlanes == 3 ? p[2] : p[0];
            // Packs the colour into one number, so red 255, green 128, blue 0 gives 0xFF8000. A
            // grey pixel repeats its one value in all three places.
            const uint32 key = (uint32)red << 16 | (uint32)green << 8 | blue;
            auto found = index.find(key);
            if (found == index.end()) {
                // Tested before adding, so indexes run from 0 to 255 and fit a byte. The 257th
                // distinct colour ends the conversion.
                if (index.size() == 256) {
                    error = "the image has more than 256 colours";
                    return false;
                }
                const uint8 i = (uint8)index.size();
                out.colourTable[i] = red;
                out.colourTable[256 + i] = green;
                out.colourTable[512 + i] = blue;
                found = index.emplace(key, i).first;
            }
            uint8* q = out.at(x, y);
            q[0] = found->second;
            std::memcpy(q + 1, p + colourPlanes, (size_t)extra);
        }
    out.extraData = rgb.extraData;
    indexed = std::move(out);
    return true;
}

// An image that is not indexed, or whose table is not 768 bytes, comes back as a plain copy.
// Otherwise only the three colour planes are made, and any alpha channels are left out.
HostImage ExpandIndexedImage(const HostImage& indexed)
{
    if (indexed.mode != plugInModeIndexedColor || indexed.colourTable.size() != 768)
        return indexed;
    HostImage out = HostImage::make(indexed.width, indexed.height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < indexed.height; ++y)
        for (int32 x = 0; x < indexed.width; ++x) {
            const uint8 i = indexed.at(x, y)[0];
            uint8* q = out.at(x, y);
            // Index 5 takes its red from entry 5, its green from 261 and its blue from 517.
            q[0] = indexed.colourTable[i];
            q[1] = indexed.colourTable[256 + i];
            q[2] = indexed.colourTable[512 + i];
        }
    return out;
}
