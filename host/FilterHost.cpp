/*
 * Drives a filter module over an image and plays the host for it: fills the record, calls the
 * selectors in order and answers the callbacks. Run checks the target, sets up the run's state and
 * then alternates between delivering the areas the record asks for and calling continue, until the
 * requests are empty. Output is committed at the next delivery or at the end of the run, into a
 * separate result image that is swapped in on success or straight into the document. Callbacks
 * without a context argument find their host through the static pointer Impl::active, which Run
 * and CallSelector set first.
 */
#include "host/FilterHost.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/ExportHost.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Output of a module that reads input is committed into a separate result
// image, copied from the source in blocks of this size (the target all at
// once, over the workers, at the first delivery), so that input always comes
// from the unfiltered source.
constexpr int32 kBlock = 64;

// A run whose requests stay the same this many continue calls in a row is
// stuck: the host ends it instead of calling forever.
constexpr int32 kStuckLimit = 100000;

// The whole-number reduction step of a 16.16 rate: 0x20000 gives 2 and 0x18000 is cut to 1. Zero
// and negative rates count as 1, so code that divides by the step cannot meet a zero.
int32 StepOf(Fixed rate) { return rate > 0x10000 ? (rate >> 16) : 1; }

// The part of r (in coordinates reduced by step) that lies in target, in
// full-resolution pixels.
int64_t AreaWithin(const Rect& r, int32 step, const Rect& target)
{
    // Widened to 64 bits before multiplying, so neither the scaled edges nor the area can
    // overflow. With step 2, an r from 0,0 to 10,10 covers 0,0 to 20,20; a target ending at row 15
    // and column 20 leaves 15 * 20 = 300 pixels.
    const int64_t top = std::max<int64_t>((int64_t)r.top * step, target.top);
    const int64_t left = std::max<int64_t>((int64_t)r.left * step, target.left);
    const int64_t bottom = std::min<int64_t>((int64_t)r.bottom * step, target.bottom);
    const int64_t right = std::min<int64_t>((int64_t)r.right * step, target.right);
    return bottom > top && right > left ? (bottom - top) * (right - left) : 0;
}

// The host's interface colours ('iclr', index 0 up): each a 4-byte handle
// of the system's colours, so that a module's panels look like the rest of
// the desktop: highlight, face, frame, selection, captions, shadow, text,
// window, light face, grey text, dark shadow, and the remaining system
// colours after them.
constexpr OSType propInterfaceColour = FourCC("iclr");
// The position in this table is the index a module asks for, so new colours belong at the end and
// the present order must stay.
constexpr int kInterfaceColourIndex[] = {
    COLOR_BTNHIGHLIGHT, COLOR_BTNFACE,  COLOR_WINDOWFRAME, COLOR_HIGHLIGHT, COLOR_ACTIVECAPTION, COLOR_BTNSHADOW,
    COLOR_INACTIVECAPTION, COLOR_HIGHLIGHTTEXT, COLOR_BTNTEXT, COLOR_WINDOW, COLOR_3DLIGHT, COLOR_GRAYTEXT,
    COLOR_WINDOWTEXT, COLOR_3DDKSHADOW, COLOR_SCROLLBAR, COLOR_BACKGROUND, COLOR_MENU, COLOR_ACTIVEBORDER,
    COLOR_INACTIVEBORDER, COLOR_APPWORKSPACE, COLOR_CAPTIONTEXT, COLOR_MENUTEXT, COLOR_INACTIVECAPTIONTEXT,
    COLOR_INFOTEXT, COLOR_INFOBK,
};
constexpr int32 kInterfaceColours = (int32)(sizeof kInterfaceColourIndex / sizeof kInterfaceColourIndex[0]);

// The name the host gives a plane of image when the run names none.
std::string HostChannelName(const HostImage& image, int32 plane)
{
    // Planes are numbered colour first, then transparency, then the rest. With 3 colour planes and
    // 1 transparency plane, plane 3 is Transparency and plane 4 gives 4 - 3 - 1 + 1, so Alpha 1.
    if (plane < image.colourPlanes) {
        if (image.colourPlanes == 1)
            return "Grey";
        static const char* const rgb[3] = {"Red", "Green", "Blue"};
        return plane < 3 ? rgb[plane] : "Colour " + std::to_string(plane + 1);
    }
    if (plane < image.colourPlanes + image.transparencyPlanes)
        return "Transparency";
    return "Alpha " + std::to_string(plane - image.colourPlanes - image.transparencyPlanes + 1);
}

// How many mask entries a map may chain: more is taken for a loop.
constexpr int kMaxMaskEntries = 16;

}  // namespace

// Holds what must outlast a single callback: the procedure tables the record points to, the run's
// buffers and its counters. The record stores addresses of these members, so the object must stay
// where it is for as long as a module may use the record.
struct FilterHost::Impl {
    FilterHost& host;
    ReadDescriptorProcs* reader;
    WriteDescriptorProcs* writer;
    Handle (*makeEmptyList)();
    // The writer with its puts counted, for runs told to fail one of them.
    WriteDescriptorProcs countingWriter{};
    int32 descriptorPuts = 0;

    HostImage* image = nullptr;
    const RunOptions* options = nullptr;
    RunReport* report = nullptr;
    // What callbacks see between runs (a selector called on its own): the
    // caller's options and report are gone by then.
    RunOptions idleOptions;
    RunReport idleReport;
    ModuleState* state = nullptr;

    // The filtered image, valid where materialised. Its buffer is kept from
    // run to run (after a run it holds the previous pixels), so that a new
    // run does not pay for fresh pages.
    PixelBuffer result;
    // False means that result holds leftover pixels which must not be read. EnsureResult turns it
    // on and clears the block flags in the same step.
    bool resultInUse = false;
    // A module whose first delivery asks for no input works in place: its
    // output goes straight into the document (through a tile buffer when a
    // selection must be blended), and input it asks for later is the
    // document as it stands. Otherwise input comes from the unfiltered
    // document and output goes to the result image.
    bool modeDecided = false;
    bool inPlace = false;
    // Whole bytes, so that workers filling different block rows in MaterialiseTarget write to
    // separate memory.
    std::vector<uint8> materialised;    // one flag per block
    int32 blockColumns = 0, blockRows = 0;

    // The record points into these after a delivery. The next delivery may resize or refill them,
    // so the pointers a module was given hold only until then.
    std::vector<uint8> inBuffer, outBuffer, maskBuffer;

    // Output handed out and not yet committed.
    struct Pending {
        bool active = false;
        bool direct = false;            // the module wrote into the result image itself
        // False for reduced output, for output asked for while watch is nonzero and for areas
        // reaching outside the image. Such output is dropped instead of committed.
        bool committable = false;
        Rect rect{};                    // image coordinates
        // The range after clamping to the image's planes, which may be narrower than the one in
        // the record.
        int16 first = 0, last = 0;
    } pending;

    // Set by the module through SetProperty and read at each output delivery; a nonzero value
    // keeps that output from being committed.
    int32 watch = 0;

    HandleProcs handleProcs{};
    BufferProcs bufferProcs{};
    PropertyProcs propertyProcs{};
    DescriptorAccess descriptorAccess{};
    // The descriptor procedures with the run's failures in them.
    ReadDescriptorProcs failingReader{};
    WriteDescriptorProcs failingWriter{};
    int32 valueReads = 0;
    HostWindowInfo windowInfo{};
    AboutBoxRecord aboutRecord{};
    // Gives ServicesHook a non-null address; nothing in the host reads or writes the array.
    int32 servicesDummy[16]{};
    // Made by MainWindow on first use and destroyed with the host.
    HWND mainWindow = nullptr;
    // Cancel, progress and buffers.
    DriverCore core;

    // The progress bar: the module's own fraction, and the host's from the
    // areas it delivered that came back done.
    double moduleFraction = 0.0;
    Rect target{};
    int64_t targetArea = 0, doneArea = 0;
    int32 barPercent = -1;               // last drawn, -1: nothing drawn yet
    DWORD lastProgressTick = 0;

    // DisplayProc writes display_ under this lock; LastDisplay copies under it.
    mutable CRITICAL_SECTION displayLock;

    // Starts on the idle options and report, so that callbacks have something to read and write
    // before the first run.
    explicit Impl(FilterHost& h) : host(h), options(&idleOptions), report(&idleReport)
    {
        InitializeCriticalSection(&displayLock);
    }
    ~Impl() { DeleteCriticalSection(&displayLock); }

    // ---- progress -------------------------------------------------------------

    // Shows the larger fraction, never less than before; 100% only when the
    // run has ended well (finished), so a bar at 100% means done.
    void ShowProgress(bool finished)
    {
        // There are two measures of the same work: what the module reports and what the host saw
        // delivered. Taking the larger keeps the bar moving for a module that reports nothing.
        double fraction = moduleFraction;
        if (targetArea > 0)
            fraction = std::max(fraction, (double)doneArea / (double)targetArea);
        // Held at 99 until the run is finished: a fraction of 1.0 gives min(99, 100) = 99. The max
        // with the report's last value keeps the percentage from falling when a module starts a
        // second count from zero.
        int32 percent = finished ? 100 : std::min(99, (int32)(fraction * 100.0));
        percent = std::max(percent, report->progressPercent);
        report->progressPercent = percent;
        if (!options->progressBar || percent == barPercent)
            return;
        // At most one redraw in 100 ms, apart from the first and the finished one. The unsigned
        // difference stays right when GetTickCount wraps to 0.
        const DWORD now = GetTickCount();
        if (!finished && barPercent >= 0 && now - lastProgressTick < 100)
            return;
        lastProgressTick = now;
        barPercent = percent;
        const int32 width = 40;
        // At 50 percent, 50 * 40 / 100 = 20 places are filled and %*s pads the other 20. The
        // carriage return lets the next drawing overwrite this one.
        const int32 filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     width - filled, "", (int)percent);
        if (finished)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    // The delivery of areas the module asked for came back from a continue
    // call without error: that much of the target is done.
    void CountDone(const Rect& out, const Rect& in, Fixed sampleRate)
    {
        // A module that asks for no output is measured by its input. An area delivered twice
        // counts twice, so doneArea can pass targetArea; ShowProgress caps the effect at 99.
        const Rect& area = RectIsEmpty(out) ? in : out;
        doneArea += AreaWithin(area, StepOf(sampleRate), target);
        ShowProgress(false);
    }

    // ---- the result image ---------------------------------------------------

    void EnsureResult()
    {
        // The flags are cleared once in a run. Clearing them again would make Materialise copy
        // source pixels over output already committed.
        if (resultInUse)
            return;
        resultInUse = true;
        // The old buffer is let go before the new one is allocated, so that both need not be held
        // at once. With an equal size the buffer stays as it is, and the zeroed flags mark its old
        // pixels as not valid.
        if (result.size() != image->pixels.size()) {
            result.clear();
            result.shrink_to_fit();
            result.resize(image->pixels.size());
        }
        // Rounded up, so that a partial block at the edge has a flag too: a width of 130 gives
        // (130 + 63) / 64 = 3 columns, the last one 2 pixels wide.
        blockColumns = (image->width + kBlock - 1) / kBlock;
        blockRows = (image->height + kBlock - 1) / kBlock;
        materialised.assign((size_t)blockColumns * blockRows, 0);
    }

    void Materialise(const Rect& r)
    {
        EnsureResult();
        const int32 rowBytes = image->rowBytes();
        const int32 planes = image->planes();
        // The rectangle must be non-empty and inside the image, because the block numbers index
        // the flags unchecked. The - 1 makes the last block inclusive: a bottom of 64 stays in
        // block row 0, while 65 reaches block row 1.
        for (int32 by = r.top / kBlock; by <= (r.bottom - 1) / kBlock; ++by) {
            for (int32 bx = r.left / kBlock; bx <= (r.right - 1) / kBlock; ++bx) {
                uint8& done = materialised[(size_t)by * blockColumns + bx];
                // A flagged block may already hold filtered pixels; copying the source over it
                // again would lose them.
                if (done)
                    continue;
                done = 1;
                const int32 x0 = bx * kBlock, y0 = by * kBlock;
                const int32 x1 = std::min(x0 + kBlock, image->width), y1 = std::min(y0 + kBlock, image->height);
                const size_t bytes = (size_t)(x1 - x0) * planes;
                for (int32 y = y0; y < y1; ++y) {
                    const size_t offset = (size_t)y * rowBytes + (size_t)x0 * planes;
                    std::memcpy(result.data() + offset, image->pixels.data() + offset, bytes);
                }
            }
        }
    }

    // The first committed delivery materialises the whole target at once,
    // split over the run's worker count: copied by the cores that will
    // filter it instead of one core tile by tile.
    struct CopyBlock {
        Impl* impl;
        // The worker's share runs from firstBlockRow up to, but not including, endBlockRow; equal
        // values mean no work.
        int32 firstBlockRow, endBlockRow;
        Rect area;
    };

    static void PIAPI CopyBand(void* params, int32)
    {
        const CopyBlock* b = (const CopyBlock*)params;
        // Bands are cut at block borders, so two workers do not touch the same block or flag.
        // Their calls to Materialise find resultInUse already set and leave the shared set-up
        // alone.
        for (int32 by = b->firstBlockRow; by < b->endBlockRow; ++by) {
            Rect band = b->area;
            band.top = (int16)std::max<int32>(band.top, by * kBlock);
            band.bottom = (int16)std::min<int32>(band.bottom, (by + 1) * kBlock);
            b->impl->Materialise(band);
        }
    }

    void MaterialiseTarget()
    {
        Rect area = host.record_.TargetRect;
        // Cut to the image, because Materialise does not check its block numbers.
        area.top = std::max<int16>(area.top, 0);
        area.left = std::max<int16>(area.left, 0);
        area.bottom = (int16)std::min<int32>(area.bottom, image->height);
        area.right = (int16)std::min<int32>(area.right, image->width);
        if (RectIsEmpty(area))
            return;
        // Must come before the workers start: they all go through Materialise, and the first-use
        // set-up there is not made for several threads at once.
        EnsureResult();
        const int32 firstRow = area.top / kBlock, endRow = (area.bottom - 1) / kBlock + 1;
        // A single block row gets no thread set. This copy is a head start and not a requirement:
        // DeliverOutput calls Materialise for its own area in any case and copies the blocks that
        // are still missing.
        PIThreadSet set = endRow - firstRow > 1 ? PIThreadsInit(sizeof(CopyBlock)) : 0;
        const int32 n = std::min(PIThreadsGetNumThreads(set), endRow - firstRow);
        for (int32 k = 0; k < PIThreadsGetNumThreads(set); ++k) {
            CopyBlock* b = (CopyBlock*)PIThreadsGetParamsPtr(set, k);
            b->impl = this;
            b->area = area;
            // Neighbouring shares use the same rounded bound, so they meet without gap or overlap:
            // block rows 0 to 4 over 3 workers give 0-1, 1-2 and 2-4, ends excluded. Workers from
            // n on get an empty range, since their parameters must be filled as well.
            b->firstBlockRow = k < n ? firstRow + k * (endRow - firstRow) / n : endRow;
            b->endBlockRow = k < n ? firstRow + (k + 1) * (endRow - firstRow) / n : endRow;
        }
        PIThreadsDoAll(0, set, &CopyBand);
        PIThreadsEndThreads(set);
    }

    // Reads the output as it stands: the result image where its block is valid, otherwise the
    // document. In place, resultInUse stays false, so the document itself is read.
    const uint8* WorkingPixel(int32 x, int32 y) const
    {
        const size_t offset = (size_t)y * image->rowBytes() + (size_t)x * image->planes();
        if (resultInUse && materialised[(size_t)(y / kBlock) * blockColumns + x / kBlock])
            return result.data() + offset;
        return image->pixels.data() + offset;
    }

    // ---- delivery -----------------------------------------------------------

    bool InsideImage(const Rect& r, int32 step) const
    {
        // The limits are rounded up in reduced coordinates: a height of 101 at step 2 has (101 +
        // 1) / 2 = 51 rows, the last of them taken from image row 100.
        const int32 rows = (image->height + step - 1) / step, columns = (image->width + step - 1) / step;
        return r.top >= 0 && r.left >= 0 && r.bottom <= rows && r.right <= columns;
    }

    // Copies a rectangle (in coordinates reduced by step) of planes first..last
    // into buffer, repeating edge pixels outside the image.
    template <class PixelAt>
    void CopyArea(const Rect& r, int32 step, int16 first, int16 last, std::vector<uint8>& buffer, PixelAt pixelAt)
    {
        const int32 width = r.right - r.left, height = r.bottom - r.top, planes = last - first + 1;
        buffer.resize((size_t)width * height * planes);
        uint8* dst = buffer.data();
        for (int32 y = r.top; y < r.bottom; ++y) {
            // Clamping after scaling is what repeats the edge. At step 2 in an image of 101 rows,
            // reduced row 51 becomes 102 and reads row 100, and reduced row -1 reads row 0.
            const int32 sy = std::clamp(y * step, 0, image->height - 1);
            for (int32 x = r.left; x < r.right; ++x, dst += planes) {
                const int32 sx = std::clamp(x * step, 0, image->width - 1);
                const uint8* src = pixelAt(sx, sy) + first;
                for (int32 p = 0; p < planes; ++p)
                    dst[p] = src[p];
            }
        }
    }

    // Planes first..last of a rectangle inside the image, from base (laid
    // out as the image), into buffer.
    void CopyRows(const Rect& r, int16 first, int16 last, std::vector<uint8>& buffer, const uint8* base)
    {
        const int32 width = r.right - r.left, planes = last - first + 1, pixelBytes = image->planes();
        buffer.resize((size_t)width * (r.bottom - r.top) * planes);
        uint8* dst = buffer.data();
        for (int32 y = r.top; y < r.bottom; ++y) {
            // There is no clamping here, so a caller must have tested InsideImage at step 1 first.
            const uint8* src = base + (size_t)y * image->rowBytes() + (size_t)r.left * pixelBytes + first;
            if (planes == 1) {   // one plane at a time: a gather without the inner loop
                for (int32 x = 0; x < width; ++x)
                    dst[x] = src[(size_t)x * pixelBytes];
                dst += width;
                continue;
            }
            if (planes == 3) {   // the colour planes of an image with more
                for (int32 x = 0; x < width; ++x, src += pixelBytes, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
                continue;
            }
            for (int32 x = 0; x < width; ++x, src += pixelBytes, dst += planes)
                for (int32 p = 0; p < planes; ++p)
                    dst[p] = src[p];
        }
    }

    bool ClampPlanes(int16& first, int16& last) const
    {
        // Works on the caller's copies, so the record keeps the range the module asked for. In an
        // image of 3 planes, 0 to 3 becomes 0 to 2, while 3 to 3 leaves first above last and
        // nothing is delivered.
        const int16 top = (int16)(image->planes() - 1);
        if (first < 0)
            first = 0;
        if (last > top)
            last = top;
        return first <= last;
    }

    void DeliverInput(FilterRecord& rec)
    {
        // Cleared first, so that an empty or refused request leaves null and not the address of
        // the previous area.
        rec.InPixels = nullptr;
        int16 first = rec.InFirstPlane, last = rec.InLastPlane;
        if (RectIsEmpty(rec.InAreaRect) || !ClampPlanes(first, last))
            return;
        const int32 step = StepOf(rec.InSampleRate);
        const Rect& r = rec.InAreaRect;
        const int32 planes = last - first + 1;
        // The strides follow the clamped count, so a module has to step by them and not by the
        // number of planes it asked for.
        rec.InColumnStride = planes;
        rec.InPlaneStride = 1;
        // Whole pixels at full size are read straight from the document without a copy. The row
        // stride is then that of the whole image, not the width of the area.
        if (step == 1 && planes == image->planes() && InsideImage(r, 1)) {
            rec.InPixels = image->at(r.left, r.top);
            rec.InRowStride = image->rowBytes();
            return;
        }
        if (step == 1 && InsideImage(r, 1))   // some planes of an area inside: no edges to repeat
            CopyRows(r, first, last, inBuffer, image->pixels.data());
        else
            CopyArea(r, step, first, last, inBuffer, [this](int32 x, int32 y) { return image->at(x, y); });
        rec.InPixels = inBuffer.data();
        rec.InRowStride = (r.right - r.left) * planes;
    }

    void DeliverOutput(FilterRecord& rec)
    {
        rec.OutPixels = nullptr;
        int16 first = rec.OutFirstPlane, last = rec.OutLastPlane;
        if (RectIsEmpty(rec.OutAreaRect) || !ClampPlanes(first, last))
            return;
        // The input rate sets the scale of the output as well; CountDone relies on the same rule
        // when it measures the delivered area.
        const int32 step = StepOf(rec.InSampleRate);
        const Rect& r = rec.OutAreaRect;
        const int32 planes = last - first + 1;
        // A commit writes pixel for pixel at the area's own position, which reduced areas and
        // areas reaching outside the image do not have.
        const bool committable = step == 1 && watch == 0 && InsideImage(r, 1);
        rec.OutColumnStride = planes;
        rec.OutPlaneStride = 1;
        // Replaces what was pending, so CommitPending must have run before; Deliver sees to that.
        pending = Pending{};
        pending.active = true;
        pending.committable = committable;
        pending.rect = r;
        pending.first = first;
        pending.last = last;
        const bool blendLater = rec.MaskPresent && options->mask;
        // resultInUse is still false at the first committable delivery, so the bulk copy is made
        // then and the later tiles find their blocks ready.
        if (committable && !inPlace && !resultInUse)
            MaterialiseTarget();
        // With whole pixels the module can write straight into the destination. The exception is
        // working in place under a selection: its writes would destroy the source values that
        // Blend needs, so they go through outBuffer.
        if (committable && planes == image->planes() && !(inPlace && blendLater)) {
            if (!inPlace)
                Materialise(r);
            pending.direct = true;
            uint8* base = inPlace ? image->pixels.data() : result.data();
            rec.OutPixels = base + (size_t)r.top * image->rowBytes() + (size_t)r.left * image->planes();
            rec.OutRowStride = image->rowBytes();
            return;
        }
        if (committable && !inPlace)
            Materialise(r);
        // The buffer starts with the current output instead of blank memory, so pixels the module
        // skips do not come back as leftovers of another tile.
        if (committable)   // the whole area in one buffer: row by row
            CopyRows(r, first, last, outBuffer, inPlace ? image->pixels.data() : result.data());
        else
            CopyArea(r, step, first, last, outBuffer, [this](int32 x, int32 y) { return WorkingPixel(x, y); });
        rec.OutPixels = outBuffer.data();
        rec.OutRowStride = (r.right - r.left) * planes;
    }

    void DeliverMask(FilterRecord& rec)
    {
        rec.MaskPixels = nullptr;
        if (!rec.MaskPresent || !options->mask || RectIsEmpty(rec.MaskAreaRect))
            return;
        const int32 step = StepOf(rec.MaskSampleRate);
        const Rect& r = rec.MaskAreaRect;
        const std::vector<uint8>& mask = *options->mask;
        if (step == 1 && InsideImage(r, 1)) {
            // The mask has one byte per pixel and rows as long as the image is wide, so an area
            // inside it at full size needs no copy. The bytes remain those of the caller's mask.
            rec.MaskPixels = const_cast<uint8*>(mask.data()) + (size_t)r.top * image->width + r.left;
            rec.MaskRowStride = image->width;
            return;
        }
        const int32 width = r.right - r.left, height = r.bottom - r.top;
        maskBuffer.resize((size_t)width * height);
        uint8* dst = maskBuffer.data();
        for (int32 y = r.top; y < r.bottom; ++y) {
            const int32 sy = std::clamp(y * step, 0, image->height - 1);
            for (int32 x = r.left; x < r.right; ++x)
                *dst++ = mask[(size_t)sy * image->width + std::clamp(x * step, 0, image->width - 1)];
        }
        rec.MaskPixels = maskBuffer.data();
        rec.MaskRowStride = width;
    }

    // Selected pixels show the filtered result, unselected ones the source.
    static uint8 Blend(uint8 filtered, uint8 source, uint8 selection)
    {
        // The + 127 rounds to the nearest value: filtered 200 over source 100 at selection 128 is
        // (25600 + 12700 + 127) / 255 = 150. Selection 255 gives exactly the filtered value and 0
        // exactly the source.
        return (uint8)((filtered * selection + source * (255 - selection) + 127) / 255);
    }

    void CommitPending(FilterRecord& rec)
    {
        if (!pending.active)
            return;
        // Cleared before the test below, so that output not meant to be kept is dropped here and a
        // second call does nothing.
        pending.active = false;
        if (!pending.committable)
            return;
        const Rect& r = pending.rect;
        // MaskWanted is read at commit time and not at delivery, so the module's setting after it
        // has produced the tile decides whether the host blends.
        const bool blend = rec.MaskWanted && rec.MaskPresent && options->mask;
        const int32 planes = image->planes();
        const int32 count = pending.last - pending.first + 1;
        const int32 width = r.right - r.left;
        uint8* base = inPlace ? image->pixels.data() : result.data();
        for (int32 y = r.top; y < r.bottom; ++y) {
            uint8* dst = base + (size_t)y * image->rowBytes() + (size_t)r.left * planes + pending.first;
            // With the result image, src is the untouched document. In place, src and dst are the
            // same bytes, and Blend reads the old value before the assignment replaces it.
            const uint8* src = image->at(r.left, y) + pending.first;
            const uint8* sel = blend ? options->mask->data() + (size_t)y * image->width + r.left : nullptr;
            if (pending.direct) {
                // Without blending the pixels already lie where they belong. In place, an area is
                // handed out directly only when there was no mask to blend with. What remains is
                // the result image, where the filtered pixels are blended on the spot.
                if (!blend || inPlace)
                    continue;
                for (int32 x = 0; x < width; ++x, dst += planes, src += planes)
                    for (int32 p = 0; p < count; ++p)
                        dst[p] = Blend(dst[p], src[p], sel[x]);
                continue;
            }
            // Tiles in outBuffer are packed: the row for y starts (y - r.top) * width * count
            // bytes in, whatever the image's own row length.
            const uint8* out = outBuffer.data() + (size_t)(y - r.top) * width * count;
            if (!blend && count == 1) {
                for (int32 x = 0; x < width; ++x)
                    dst[(size_t)x * planes] = out[x];
                continue;
            }
            if (!blend && count == 3) {
                for (int32 x = 0; x < width; ++x, dst += planes, out += 3) {
                    dst[0] = out[0];
                    dst[1] = out[1];
                    dst[2] = out[2];
                }
                continue;
            }
            if (!blend) {
                for (int32 x = 0; x < width; ++x, dst += planes, out += count)
                    for (int32 p = 0; p < count; ++p)
                        dst[p] = out[p];
                continue;
            }
            for (int32 x = 0; x < width; ++x, dst += planes, src += planes, out += count)
                for (int32 p = 0; p < count; ++p)
                    dst[p] = Blend(out[p], src[p], sel[x]);
        }
    }

    int16 Deliver()
    {
        FilterRecord& rec = host.record_;
        // This has to come first: DeliverOutput resets pending and may refill outBuffer, and input
        // delivered in place must already show the previous output.
        CommitPending(rec);
        if (!modeDecided) {
            modeDecided = true;
            // Decided once, from the first request of the run. Changing it later would leave part
            // of the output in the result image and part in the document.
            inPlace = RectIsEmpty(rec.InAreaRect);
        }
        DeliverInput(rec);
        DeliverOutput(rec);
        DeliverMask(rec);
        return noErr;
    }

    // ---- the record -----------------------------------------------------------

    void FillRecord(const Rect& target)
    {
        FilterRecord& rec = host.record_;
        // Clears the requests and pointers of the previous run, so a module starts from empty
        // rectangles; fields not set below stay zero.
        std::memset(&rec, 0, sizeof rec);
        rec.CancelCheckProc = &DriverCore::CancelCheck;
        rec.ProgressReportProc = &DriverCore::Progress;
        // The state holds the handle the module left after its last selector, which is how
        // settings carry over from one run to the next.
        rec.SettingsHandle = state->settings;
        rec.ImageRows = (int16)image->height;
        rec.ImageColumns = (int16)image->width;
        rec.PlaneCount = image->colourPlanes;
        rec.TargetRect = target;
        rec.MemoryAvailable = options->memoryAvailable;
        rec.SeparateAreaFlag = options->separateArea ? 1 : 0;
        rec.MaskPresent = options->mask ? 1 : 0;
        // Blending by the selection is on from the start whenever there is a mask; a module that
        // does it itself can clear this field.
        rec.MaskWanted = options->mask ? 1 : 0;
        std::memcpy(rec.BackgroundColour, options->backgroundColour, 4);
        std::memcpy(rec.ForegroundColour, options->foregroundColour, 4);
        rec.ImageMode = image->mode;
        rec.SeparateAreaRect = target;
        if (options->zeroSeparateAreaRect && !rec.SeparateAreaFlag)
            rec.SeparateAreaRect = Rect{0, 0, 0, 0};
        windowInfo.hostWindow = host.MainWindow();
        rec.WindowInfo = &windowInfo;
        bufferProcs = DriverCore::BufferProcedures(options->bufferVersion, options->bufferCount);
        // The table was rebuilt just above, so a slot emptied for one run is filled again in the
        // next.
        switch (options->nullBufferSlot) {
        case 4: bufferProcs.allocateProc = nullptr; break;
        case 8: bufferProcs.lockProc = nullptr; break;
        case 12: bufferProcs.unlockProc = nullptr; break;
        case 16: bufferProcs.freeProc = nullptr; break;
        case 20: bufferProcs.spaceProc = nullptr; break;
        }
        rec.BufferProcs = options->noBufferProcs ? nullptr : &bufferProcs;
        rec.DisplayProc = options->noDisplayProc ? nullptr : &Display;
        rec.HandleProcs = options->noHandleProcs ? nullptr : &handleProcs;
        rec.DataCase = image->transparencyPlanes ? 5 : 1;
        rec.AdvanceStateProc = options->noAdvanceState ? nullptr : &AdvanceState;
        rec.HostCapabilityByte = options->hostCapabilityByte;
        rec.HostFeatureLevel = options->hostFeatureLevel;
        // 1.0 in 16.16, so areas are at full size until the module asks for something else.
        rec.InSampleRate = rec.MaskSampleRate = 0x10000;
        rec.ColorPickerProc = &PickColour;
        rec.InLayerColourPlanes = rec.OutLayerColourPlanes = image->colourPlanes;
        rec.InTransparencyPlanes = rec.OutTransparencyPlanes = image->transparencyPlanes;
        rec.InLayerMaskPlanes = rec.OutLayerMaskPlanes = image->layerMaskPlanes;
        rec.InOtherMaskPlanes = rec.OutOtherMaskPlanes = image->otherMaskPlanes;
        rec.ChannelLimit = options->channelLimit >= 0 ? options->channelLimit : (int16)image->planes();
        rec.InColumnStride = rec.OutColumnStride = image->planes();
        rec.InPlaneStride = rec.OutPlaneStride = 1;
        rec.ServicesHook = options->noServicesHook ? nullptr : servicesDummy;
        rec.PropertyProcs = options->noPropertyProcs ? nullptr : &propertyProcs;
        rec.DescriptorAccess = options->noDescriptors ? nullptr : &descriptorAccess;
    }

    void SetupProcs()
    {
        handleProcs = DriverCore::HandleProcedures();
        bufferProcs = DriverCore::BufferProcedures();
        propertyProcs = PropertyProcs{1, 2, &GetProperty, &SetProperty};
        // The budget for selectors called outside Run. Run puts its own in place and brings this
        // one back at the end.
        core.bufferBudget = idleOptions.memoryAvailable;
        core.progressHook = &ModuleProgress;
        // ModuleProgress receives this object as its context and so does not depend on active.
        core.progressContext = this;
    }

    // ---- callbacks ------------------------------------------------------------

    static Impl* active;

    // The module's own fraction moves the bar.
    static void ModuleProgress(void* context, int32 done, int32 total)
    {
        Impl& impl = *(Impl*)context;
        // A total of zero or less gives no fraction and would divide by zero. Otherwise done is
        // clamped, so 150 of 100 counts as 1.0.
        if (total <= 0)
            return;
        impl.moduleFraction = (double)std::clamp(done, 0, total) / (double)total;
        impl.ShowProgress(false);
    }

    static int16 PIAPI AdvanceState()
    {
        RunReport& r = *active->report;
        // Counted before the test, so failAdvanceAt counts from 1 and 0 turns the failure off. A
        // failed call neither commits nor delivers, and the record keeps the pointers it had.
        ++r.advanceCalls;
        if (active->options->failAdvanceAt > 0 && r.advanceCalls == active->options->failAdvanceAt)
            return active->options->failAdvanceCode;
        return active->Deliver();
    }

    // True when this put is the one the run's options fail.
    static bool FailThisPut()
    {
        // Run sets the counter to 0 and it is raised before the comparison, so a value of 2 fails
        // the second put of the run, whatever type each put has.
        return ++active->descriptorPuts == active->options->failDescriptorWriteAt;
    }
    // The put callbacks share one counter. The put chosen to fail answers the code without
    // reaching the real writer, so its key is not written; the others pass through with their own
    // result.
    static int16 PIAPI PutInteger(PIWriteDescriptor t, OSType key, int32 value)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode : active->writer->putIntegerProc(t, key, value);
    }
    static int16 PIAPI PutFloat(PIWriteDescriptor t, OSType key, const double* value)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode : active->writer->putFloatProc(t, key, value);
    }
    static int16 PIAPI PutBoolean(PIWriteDescriptor t, OSType key, Boolean value)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode : active->writer->putBooleanProc(t, key, value);
    }
    static int16 PIAPI PutAlias(PIWriteDescriptor t, OSType key, Handle value)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode : active->writer->putAliasProc(t, key, value);
    }
    static int16 PIAPI PutEnumerated(PIWriteDescriptor t, OSType key, OSType type, OSType value)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode
                             : active->writer->putEnumeratedProc(t, key, type, value);
    }
    static int16 PIAPI PutObject(PIWriteDescriptor t, OSType key, OSType type, PIDescriptorHandle value)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode
                             : active->writer->putObjectProc(t, key, type, value);
    }
    static int16 PIAPI PutCount(PIWriteDescriptor t, OSType key, uint32 count)
    {
        return FailThisPut() ? active->options->failDescriptorWriteCode : active->writer->putCountProc(t, key, count);
    }

    static int16 PIAPI GetProperty(OSType signature, OSType key, int32 index, int32* simple, Handle* complex)
    {
        // Cleared before the checks, so that after a refusal the module does not find an old
        // handle here.
        if (complex)
            *complex = nullptr;
        // simple is required even for keys that answer through complex, because the channel name
        // branch writes to it without a further test.
        if (signature != kHostSignature || !simple)
            return errPlugInHostInsufficient;
        if (key == propInterpolation) {
            *simple = active->options->interpolation + 1;
            return noErr;
        }
        if (key == propWatchSuspension) {
            *simple = active->watch;
            return noErr;
        }
        if (key == propNumberOfChannels) {
            *simple = active->image->planes();
            return noErr;
        }
        if (key == propInterfaceColour && complex) {
            // The failure can begin part way: with colourFailFrom 3, indexes 0 to 2 are answered
            // and 3 and up refused. A negative value turns it off.
            const int32 failFrom = active->options->colourFailFrom;
            if (index < 0 || index >= kInterfaceColours || (failFrom >= 0 && index >= failFrom))
                return errPlugInHostInsufficient;
            // Bytes 1 to 3: red, green, blue of the host's interface colour.
            Handle h = NewHandle(4);
            if (!h)
                return memFullErr;
            // Asked for at each call, so a change of the desktop's colours shows in the next
            // answer.
            const COLORREF colour = GetSysColor(kInterfaceColourIndex[index]);
            (*h)[0] = 0;
            (*h)[1] = (char)GetRValue(colour);
            (*h)[2] = (char)GetGValue(colour);
            (*h)[3] = (char)GetBValue(colour);
            *complex = h;
            return noErr;
        }
        if (key == propChannelName) {
            // A handle of the name's bytes (no terminator), the module's to free.
            if (!complex || index < 0 || index >= active->image->planes())
                return filterBadParameters;
            // A name given with the run wins, even an empty one; planes past the end of the list
            // get the host's own name.
            const std::vector<std::string>& names = active->options->channelNames;
            const std::string name =
                (size_t)index < names.size() ? names[(size_t)index] : HostChannelName(*active->image, index);
            Handle h = NewHandle((int32)name.size());
            if (!h)
                return memFullErr;
            if (!name.empty())
                std::memcpy(*h, name.data(), name.size());
            *complex = h;
            *simple = 0;
            return noErr;
        }
        return errPlugInHostInsufficient;
    }

    static int16 PIAPI SetProperty(OSType signature, OSType key, int32, int32 simple, Handle)
    {
        if (signature != kHostSignature)
            return errPlugInHostInsufficient;
        if (key == propWatchSuspension) {
            // Takes effect at the next output delivery. Output already pending keeps the decision
            // made when it was handed out.
            active->watch = simple;
            active->report->watchSets.push_back(simple);
            return noErr;
        }
        return errPlugInHostInsufficient;
    }

    static int16 PIAPI PickColour(void* request)
    {
        return AnswerColourPick((ColorPickerRequest*)request, active->options->colourPicks,
                                active->report->colourRequests);
    }

    // ---- descriptor failures ----------------------------------------------------

    static PIReadDescriptor PIAPI OpenReaderFailing(PIDescriptorHandle h, const OSType* keys)
    {
        // Answering 0 skips the real open, so there is no reader left that would need closing.
        return active->options->nullReaderToken ? 0 : active->reader->openReadDescriptorProc(h, keys);
    }
    static bool ValueReadFails()
    {
        // One counter serves the integer, float, boolean and enumerated reads, counting from 1.
        // The read chosen to fail returns before the real reader is called, so the caller's
        // variable stays as it was.
        ++active->valueReads;
        return active->options->failValueReadAt > 0 && active->valueReads == active->options->failValueReadAt;
    }
    static int16 PIAPI GetIntegerFailing(PIReadDescriptor t, int32* v)
    {
        return ValueReadFails() ? (int16)readErr : active->reader->getIntegerProc(t, v);
    }
    static int16 PIAPI GetFloatFailing(PIReadDescriptor t, double* v)
    {
        return ValueReadFails() ? (int16)readErr : active->reader->getFloatProc(t, v);
    }
    static int16 PIAPI GetBooleanFailing(PIReadDescriptor t, Boolean* v)
    {
        return ValueReadFails() ? (int16)readErr : active->reader->getBooleanProc(t, v);
    }
    static int16 PIAPI GetEnumeratedFailing(PIReadDescriptor t, OSType* v)
    {
        return ValueReadFails() ? (int16)readErr : active->reader->getEnumeratedProc(t, v);
    }
    static PIWriteDescriptor PIAPI OpenWriterFailing()
    {
        return active->options->nullWriterToken ? 0 : active->writer->openWriteDescriptorProc();
    }
    static int16 PIAPI CloseWriterFailing(PIWriteDescriptor token, PIDescriptorHandle* h)
    {
        // The real close runs first, so the writer is closed even when a failure is to be
        // reported. An error of its own takes precedence over the one the options ask for.
        const int16 answer = active->writer->closeWriteDescriptorProc(token, h);
        const int16 code = active->options->closeWriterError;
        if (code == 0 || answer != 0)
            return answer;
        // A failed close leaves no list behind.
        if (h && *h) {
            DisposeHandle(*h);
            *h = nullptr;
        }
        return code;
    }

    void SetUpDescriptorProcs(DescriptorAccess& access)
    {
        const RunOptions& o = *options;
        // Reset for the run, so that failValueReadAt counts from its first value read.
        valueReads = 0;
        if (reader && (o.nullReaderToken || o.failValueReadAt > 0)) {
            // A full copy is patched, so procedures not replaced here remain the real ones and the
            // caller's table is left unchanged. With no reader at all, the access keeps its null
            // pointer.
            failingReader = *reader;
            failingReader.openReadDescriptorProc = &OpenReaderFailing;
            failingReader.getIntegerProc = &GetIntegerFailing;
            failingReader.getFloatProc = &GetFloatFailing;
            failingReader.getBooleanProc = &GetBooleanFailing;
            failingReader.getEnumeratedProc = &GetEnumeratedFailing;
            access.DescriptorReader = &failingReader;
        }
        if (writer && (o.nullWriterToken || o.closeWriterError != 0)) {
            failingWriter = *writer;
            failingWriter.openWriteDescriptorProc = &OpenWriterFailing;
            failingWriter.closeWriteDescriptorProc = &CloseWriterFailing;
            access.DescriptorWriter = &failingWriter;
        }
    }

    // Hands the scene script to the module's SceneScript export; false with
    // the reason when there is none or the module refuses it.
    static bool HandOverScene(FilterEntryProc entry, const std::string& scene, std::string& error)
    {
        // The calling convention and parameters must agree with the module's export, because
        // GetProcAddress matches nothing but the name.
        typedef int32(__cdecl * SceneScriptProc)(const char* text, int32 size, char* message, int32 messageSize);
        HMODULE module = (HMODULE)ModuleInstanceOf((const void*)entry);
        if (!module) {
            error = "the module's file is not known";
            return false;
        }
        SceneScriptProc hand = (SceneScriptProc)(void*)GetProcAddress(module, "SceneScript");
        if (!hand) {
            error = "the module takes no scene script";
            return false;
        }
        // Zero-filled, so a module that refuses without giving a reason leaves an empty string and
        // the general message is used instead.
        char message[512] = {0};
        const int32 answer = hand(scene.data(), (int32)scene.size(), message, sizeof message);
        if (answer != 0) {
            error = message[0] ? message : "the module refused the scene script";
            return false;
        }
        return true;
    }

    // Draws the pixel map (grey, RGB, or the first three planes of others)
    // and keeps a copy of what was shown.
    static int16 PIAPI Display(const PreviewPixelMap* map, const VRect* requested, int32 dstRow, int32 dstCol,
                               void* hdc)
    {
        // The map comes from the module, so its pointers and version are checked before active or
        // the lock is touched; the returns in this part need no clean-up.
        if (!map || !requested || !map->baseAddr || (map->version != 0 && map->version != 1))
            return filterBadParameters;
        // Version 1 may chain masks; the first transparency mask (kind 0) is shown.
        const PreviewMaskEntry* mask = nullptr;
        if (map->version == 1) {
            int entries = 0;
            for (const PreviewMaskEntry* m = map->masks; m; m = m->next) {
                // The count ends a chain that loops back on itself: the 17th step is refused.
                // Entries after the mask to be shown are still checked, so a bad chain is refused
                // as a whole.
                if (++entries > kMaxMaskEntries || !m->maskData || m->colBytes < 1)
                    return filterBadParameters;
                if (!mask && m->maskDescription == 0)
                    mask = m;
            }
        }
        // Only what lies inside the map's bounds is drawn.
        VRect clipped = *requested;
        clipped.top = std::max(clipped.top, map->bounds.top);
        clipped.left = std::max(clipped.left, map->bounds.left);
        clipped.bottom = std::min(clipped.bottom, map->bounds.bottom);
        clipped.right = std::min(clipped.right, map->bounds.right);
        // The destination moves by what was cut off: a request starting at column -10 with bounds
        // from 0 is drawn 10 columns further right, so the visible part keeps its place.
        dstRow += clipped.top - requested->top;
        dstCol += clipped.left - requested->left;
        const VRect* src = &clipped;
        const int32 rows = src->bottom - src->top, columns = src->right - src->left;
        if (rows <= 0 || columns <= 0)
            return noErr;
        DisplayCopy& copy = active->host.display_;
        // Held while display_ is rewritten and released before the drawing, which needs just the
        // local dib.
        EnterCriticalSection(&active->displayLock);
        // Fewer than 3 bytes a pixel cannot hold a colour, so such a map is shown grey from its
        // first byte whatever mode it names.
        const bool grey = map->imageMode == plugInModeGrayScale || map->colBytes < 3;
        const int32 planes = grey ? 1 : 3;
        copy.rows = rows;
        copy.columns = columns;
        copy.planes = planes;
        copy.dstRow = dstRow;
        copy.dstColumn = dstCol;
        copy.version = map->version;
        ++copy.calls;
        copy.pixels.resize((size_t)rows * columns * planes);
        // Emptied when there is no mask, so that one from an earlier call is not taken for part of
        // this picture.
        copy.mask.resize(mask ? (size_t)rows * columns : 0);
        // DIB rows are padded to a multiple of 4 bytes: 5 columns need 15, and (15 + 3) & ~3 = 16.
        const int32 dibRowBytes = (columns * 3 + 3) & ~3;
        std::vector<uint8> dib((size_t)dibRowBytes * rows);
        for (int32 y = 0; y < rows; ++y) {
            // The source rectangle is in the map's coordinates: baseAddr is
            // the pixel at the bounds' top-left corner.
            const uint8* s = (const uint8*)map->baseAddr + (size_t)(src->top - map->bounds.top + y) * map->rowBytes +
                             (size_t)(src->left - map->bounds.left) * map->colBytes;
            uint8* c = copy.pixels.data() + (size_t)y * columns * planes;
            uint8* d = dib.data() + (size_t)y * dibRowBytes;
            const uint8* m = mask ? (const uint8*)mask->maskData + (size_t)(src->top - map->bounds.top + y) * mask->rowBytes +
                                        (size_t)(src->left - map->bounds.left) * mask->colBytes
                                  : nullptr;
            uint8* kept = mask ? copy.mask.data() + (size_t)y * columns : nullptr;
            for (int32 x = 0; x < columns; ++x, s += map->colBytes, c += planes, d += 3) {
                for (int32 p = 0; p < planes; ++p)
                    c[p] = s[p];
                // A 24-bit DIB stores blue, green, red, so the first and third bytes of the map
                // change places.
                d[0] = grey ? s[0] : s[2];
                d[1] = grey ? s[0] : s[1];
                d[2] = s[0];
                if (m) {
                    const uint8 opacity = m[(size_t)x * mask->colBytes];
                    kept[x] = opacity;
                    // Shown over white, rounded to nearest: value 100 at opacity 128 is (12800 +
                    // 32385 + 127) / 255 = 177. The kept copy holds the unblended pixels, with the
                    // opacity beside them.
                    for (int p = 0; p < 3; ++p)
                        d[p] = (uint8)((d[p] * opacity + 255 * (255 - opacity) + 127) / 255);
                }
            }
        }
        LeaveCriticalSection(&active->displayLock);
        // Without a device context the call still counts and its copy is kept; just the drawing is
        // left out.
        if (hdc) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = columns;
            // A negative height tells Windows that the rows run from the top down, which is how
            // dib was filled.
            info.bmiHeader.biHeight = -rows;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice((HDC)hdc, dstCol, dstRow, columns, rows, 0, 0, 0, rows, dib.data(), &info,
                              DIB_RGB_COLORS);
        }
        return noErr;
    }
};

// One pointer for the whole process: the host that last entered Run or CallSelector receives the
// callbacks, so two hosts must not run modules at the same time.
FilterHost::Impl* FilterHost::Impl::active = nullptr;

// The pointers to both procedure tables are kept and handed to modules in later runs, so the
// tables must outlive the host.
FilterHost::FilterHost(ReadDescriptorProcs* reader, WriteDescriptorProcs* writer, Handle (*makeEmptyList)())
    : impl_(new Impl(*this))
{
    std::memset(&record_, 0, sizeof record_);
    impl_->reader = reader;
    impl_->writer = writer;
    if (writer) {
        WriteDescriptorProcs& counting = impl_->countingWriter;
        // Starts as a copy of the whole table, so open and close stay the real procedures and just
        // the puts listed below are counted.
        counting = *writer;
        counting.putIntegerProc = &Impl::PutInteger;
        counting.putFloatProc = &Impl::PutFloat;
        counting.putBooleanProc = &Impl::PutBoolean;
        counting.putAliasProc = &Impl::PutAlias;
        counting.putEnumeratedProc = &Impl::PutEnumerated;
        counting.putObjectProc = &Impl::PutObject;
        counting.putCountProc = &Impl::PutCount;
    }
    impl_->makeEmptyList = makeEmptyList;
    impl_->SetupProcs();
}

// Returns a copy made under the lock, so a drawing on another thread cannot change it while the
// caller reads it.
DisplayCopy FilterHost::LastDisplay() const
{
    EnterCriticalSection(&impl_->displayLock);
    DisplayCopy copy = display_;
    LeaveCriticalSection(&impl_->displayLock);
    return copy;
}

FilterHost::~FilterHost()
{
    // Windows lets a window be destroyed only by the thread that created it, so the host has to go
    // on that same thread.
    if (impl_->mainWindow)
        DestroyWindow(impl_->mainWindow);
    // Another host may have become active in the meantime; its pointer must stay.
    if (Impl::active == impl_.get())
        Impl::active = nullptr;
}

void* FilterHost::MainWindow()
{
    if (!impl_->mainWindow)
        impl_->mainWindow = (HWND)CreateHostFrame();
    return impl_->mainWindow;
}

int32 FilterHost::LiveBuffers() const { return impl_->core.LiveBuffers(); }
int32 FilterHost::PeakBuffers() const { return impl_->core.peakBuffers; }

int16 FilterHost::About(FilterEntryProc entry, ModuleState& state)
{
    // The about selector takes an AboutBoxRecord where the others take the filter record, hence
    // the cast below. record_ is not touched, so this can be called with no run before it.
    impl_->aboutRecord.windowInfo = &impl_->windowInfo;
    impl_->windowInfo.hostWindow = MainWindow();
    int16 result = 0;
    ModuleCallScope call((const void*)entry, kFilterSelectors, filterSelectorAbout);
    entry(filterSelectorAbout, (FilterRecord*)&impl_->aboutRecord, &state.data, &result);
    return result;
}

int16 FilterHost::CallSelector(FilterEntryProc entry, ModuleState& state, int16 selector)
{
    // Uses the record as it was last left, since nothing here fills it. Callbacks made outside a
    // run work on the idle options and report.
    Impl::active = impl_.get();
    DriverCore::Active core(impl_->core);
    int16 result = 0;
    ModuleCallScope call((const void*)entry, kFilterSelectors, selector);
    entry(selector, &record_, &state.data, &result);
    // The module may have allocated or replaced its settings, so the handle is taken back whatever
    // the result was.
    state.settings = record_.SettingsHandle;
    return result;
}

RunReport FilterHost::Run(FilterEntryProc entry, ModuleState& state, HostImage& image, const RunOptions& options)
{
    RunReport report;
    // A target is refused before any selector: a module is never handed
    // one it would read or write outside the image by.
    Rect target = options.target;
    // Four zeros stand for the whole image. Another empty rectangle, such as 5,5,5,5, is refused
    // below.
    const bool whole = target.top == 0 && target.left == 0 && target.bottom == 0 && target.right == 0;
    if (whole)
        target = Rect{0, 0, (int16)image.height, (int16)image.width};
    else if (RectIsEmpty(target) || target.top < 0 || target.left < 0 || target.bottom > image.height ||
             target.right > image.width) {
        report.result = filterBadParameters;
        return report;
    }

    // Comes before the run's state is set up, so a refused scene leaves the host as it was and
    // there is nothing to restore.
    if (!options.scene.empty() && !Impl::HandOverScene(entry, options.scene, report.sceneError)) {
        report.result = filterBadParameters;
        return report;
    }

    Impl& impl = *impl_;
    // From here on impl points to the caller's objects and to the local report. A return added
    // between here and the restoring assignments at the end would leave those pointers dangling.
    impl.image = &image;
    impl.options = &options;
    impl.report = &report;
    impl.state = &state;
    // The mode is decided anew in each run, while the buffers keep their memory.
    impl.resultInUse = false;
    impl.modeDecided = false;
    impl.inPlace = false;
    impl.pending = Impl::Pending{};
    impl.watch = 0;
    Impl::active = &impl;
    DriverCore& core = impl.core;
    DriverCore::Active coreActive(core);
    core.BeginRun();
    core.cancelFromCall = options.cancelFromCall;
    core.bufferBudget = options.memoryAvailable;
    core.failAllocationAt = options.failAllocationAt;

    if (options.workers > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", (int)options.workers);
        // Set or removed in each run, so a worker count from an earlier run does not carry over.
        // The variable belongs to the whole process, so it reaches the modules loaded in it.
        SetEnvironmentVariableA("LUMORA_WORKERS", text);
    } else {
        SetEnvironmentVariableA("LUMORA_WORKERS", nullptr);
    }

    impl.moduleFraction = 0.0;
    impl.doneArea = 0;
    impl.barPercent = -1;
    impl.lastProgressTick = 0;

    impl.target = target;
    impl.targetArea = (int64_t)(target.bottom - target.top) * (target.right - target.left);
    // Needs the image, options and state set above. It stores the address of descriptorAccess,
    // whose content is filled in below, before the first selector.
    impl.FillRecord(target);

    // The scripting parameters the module reads at prepare.
    DescriptorAccess& access = impl.descriptorAccess;
    access = DescriptorAccess{};
    access.DescriptorPlayMode = options.showDialog ? playDialogRequired : playDialogOptional;
    access.DescriptorReader = impl.reader;
    impl.descriptorPuts = 0;
    access.DescriptorWriter = options.failDescriptorWriteAt > 0 && impl.writer ? &impl.countingWriter : impl.writer;
    impl.SetUpDescriptorProcs(access);
    access.DescriptorHandle = ParametersForRun(options.parameters, state, options.showDialog, impl.makeEmptyList);

    const SelectorLog log{report.selectors, report.result, report.failedSelector};
    auto call = [&](int16 selector) {
        if (selector == filterSelectorContinue) {
            // Logged before the call, because the module replaces these fields with its next
            // request during continue.
            report.inRequests.push_back(record_.InAreaRect);
            report.outRequests.push_back(record_.OutAreaRect);
            RunReport::PlaneRequest planes;
            planes.inFirst = record_.InFirstPlane;
            planes.inLast = record_.InLastPlane;
            planes.outFirst = record_.OutFirstPlane;
            planes.outLast = record_.OutLastPlane;
            planes.inRequestMode = record_.InRequestMode;
            planes.pluginRequestByte = record_.PluginRequestByte;
            report.planeRequests.push_back(planes);
        }
        const int16 result = DriverCore::Call(entry, kFilterSelectors, selector, &record_, &state.data, log);
        state.settings = record_.SettingsHandle;
        if (options.afterSelector)
            options.afterSelector(selector, record_);
        return result;
    };

    // One watcher over all selectors: a module may open a window in any.
    std::unique_ptr<ModalWindowWatcher> watcher = WatchModalWindows(options.closeModalWindows, report.closedWindows);

    bool started = false;
    // If parameters or prepare fails, no further selector is called. Once prepare has succeeded,
    // finish is called even when start or a continue fails, so the module can let go of what it
    // set up.
    if (call(filterSelectorParameters) == 0 && call(filterSelectorPrepare) == 0) {
        started = true;
        if (call(filterSelectorStart) == 0) {
            Rect lastIn{}, lastOut{}, lastMask{};
            int32 unchanged = 0;
            // The module ends the loop by emptying its rectangles. The mask rectangle counts just
            // when the record says there is a mask, so one left over without a mask cannot keep
            // the loop going.
            while (!RectIsEmpty(record_.InAreaRect) || !RectIsEmpty(record_.OutAreaRect) ||
                   (record_.MaskPresent && !RectIsEmpty(record_.MaskAreaRect))) {
                const bool same = RectsEqual(lastIn, record_.InAreaRect) && RectsEqual(lastOut, record_.OutAreaRect) &&
                                  RectsEqual(lastMask, record_.MaskAreaRect);
                // Just the rectangles are compared, so a module taking one area plane by plane
                // counts as unchanged; the high limit leaves room for that. A change in one of the
                // three sets the count back to 0.
                unchanged = same ? unchanged + 1 : 0;
                if (unchanged >= kStuckLimit) {
                    // Set by hand, since no selector reported an error here. The nonzero result
                    // keeps the result image from being swapped in, and finish still follows.
                    report.result = filterBadParameters;
                    report.failedSelector = filterSelectorContinue;
                    break;
                }
                lastIn = record_.InAreaRect;
                lastOut = record_.OutAreaRect;
                lastMask = record_.MaskAreaRect;
                impl.Deliver();
                // Saved because continue overwrites the record with the next request, while
                // CountDone must measure the area just completed, at the rate it was delivered
                // with.
                const Rect deliveredOut = record_.OutAreaRect, deliveredIn = record_.InAreaRect;
                const Fixed sampleRate = record_.InSampleRate;
                if (call(filterSelectorContinue) != 0)
                    break;
                impl.CountDone(deliveredOut, deliveredIn, sampleRate);
            }
        }
    }
    if (started)
        call(filterSelectorFinish);
    // The output of the last continue call is still pending when the loop ends. It has to be
    // committed before the swap below, or the last tile would miss its copy or its blending.
    impl.CommitPending(record_);
    watcher.reset();

    // What the module wrote at finish becomes its last parameters; whatever
    // it left unread is the host's to free.
    SettleParameters(access.DescriptorHandle, state, started && report.result == 0);

    // The filtered image replaces the document only when the run succeeded:
    // a cancelled or failed run leaves the document as it was, whatever a
    // module's preview or first tiles wrote. (A module working in place
    // writes into the document itself, tile by tile.)
    if (impl.resultInUse) {
        if (started && report.result == 0) {
            // Fills in the blocks no delivery touched, which would otherwise show pixels of an
            // earlier run. After the swap, result holds the old document's buffer, ready to be
            // used again.
            impl.Materialise(Rect{0, 0, (int16)image.height, (int16)image.width});
            image.pixels.swap(impl.result);
        }
        impl.resultInUse = false;
    }
    // A successful run draws the full bar, which ends its own line. After a failure the line is
    // ended here, and just when a bar had been drawn, so later messages start on a fresh line.
    if (started && report.result == 0)
        impl.ShowProgress(true);
    else if (impl.barPercent >= 0)
        std::fputc('\n', stderr);
    report.peakBuffers = core.peakBuffers;
    report.cancelChecks = core.cancelChecks;
    report.lastProgressDone = core.lastProgressDone;
    report.lastProgressTotal = core.lastProgressTotal;
    // The caller's options and the local report are gone after the return, so impl goes back to
    // the idle pair and core to the idle limits. A later CallSelector then runs without the
    // failures asked for in this run.
    core.cancelFromCall = impl.idleOptions.cancelFromCall;
    core.bufferBudget = impl.idleOptions.memoryAvailable;
    core.failAllocationAt = impl.idleOptions.failAllocationAt;
    impl.options = &impl.idleOptions;
    impl.report = &impl.idleReport;
    return report;
}
