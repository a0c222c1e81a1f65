// pagereader's entry: the selector dispatch, the short-lived chain of VRS
// servers each selector builds over the host's block and releases before
// it returns, the page choice, the page box, the parse into the host's
// graphics port, and the objects the parser is handed (progress, the
// trailer watcher, the picker's thumbnails).
#include <windows.h>

#include <cstring>

#include "hostapi/KdmSuites.h"
#include "hostapi/ParserRecord.h"
#include "pagereader/picker/PagePicker.h"
#include "pagereader/eps/VRSDL2EPS.h"
#include "pagereader/vrs/VRSParserPDF.h"
#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/VRSServers.h"

namespace {

// Serves the host's calls for importing a page: recognising the input, finding the page and its
// box, and parsing that page into the host's port. PluginMain dispatches on the selector; page
// info and parse each build a Chain on the stack, query or parse through it and turn its VRSResult
// into a host result code. What must outlast a call travels in the host's block: page info stores
// PageCount, PageNumber and PageBounds, and the parse reads them, so page info has to run first.
// The globals carry what callbacks cannot be handed as arguments, namely the thumbnail source for
// FetchThumbnail and the trailer flag set by the display watcher.
constexpr int32 kAboutDialog = 16000;
constexpr int32 kPsFlagsPDF = 0x40;       // vrsKeyStreamPSFlags: the input is PDF
constexpr int32 kPageInfoBounds = 2;      // VRSPageInfo flags: the bounds are present
constexpr int32 kFontKind = 2;            // the resource server's font kind
constexpr float kDeviceResolution = 300.0f;
constexpr int32 kCommentLimit = 1023;     // bytes of a comment the watcher looks at

// Module state between calls. The host calls one selector at a time on
// its own thread.
void* gPluginRef;
const void* gSuites[5];        // Basic, Dialog, Drawer, Item, Notifier
// Set by page info when AskUser is on and the suites were acquired, cleared by finish. ChoosePage
// shows the picker only while it is set.
uint8 gPickerSuitesReady;
// Cleared before each parse and set by WatcherComment; once set, ParsePage reports success
// whatever the parser returned.
uint8 gTrailerSeen;
// The resource server is given this variable's address, so it lives at module level rather than in
// a function that could return first.
VRSModule gModule;
// During selector 4 only, for the picker's thumbnails.
VRSParserPDF* gThumbParser;
VRSStreamServer* gThumbStream;
ParserCallBlock* gThumbBlock;
void* gThumbnail;              // the block behind the thumbnail on show

const VRSDictionaryTable* Slots(VRSDictionary* d) { return static_cast<const VRSDictionaryTable*>(d->head.table); }

// Reads an entry of a fixed size. An entry that comes back with another size counts as vrsFailed,
// so a caller that sees vrsOK has out filled completely: asking for the 8 bytes of docInfo and
// getting 4 is a failure.
VRSResult Read(VRSDictionary* d, const char* key, uint32 size, void* out)
{
    uint32 got = size;
    const VRSResult r = Slots(d)->Get(d, key, &got, out);
    return r == vrsOK && got != size ? vrsFailed : r;
}

// ---- progress ----

struct ProgressReporter {
    // Must stay the first member: the parser is handed &head, and ProgressStep casts that pointer
    // back to the whole reporter.
    VRSProgress head;
    ParserCallBlock* block;
    // Highest percentage passed to the host so far. It starts at 0, so 0 percent is not reported.
    uint32 lastPercent;
};

VRSResult VRSMETHOD ProgressQuery(void*, const VRSIdentifier*, void**) { return (VRSResult)vrsQueryUnknown; }
// Serves both the add-reference and the release slot. The reporter is a local of the selector
// function, so counting would have nothing to free.
int32 VRSMETHOD ProgressCount(void*) { return 1; }
// Tells the host about progress when the whole percentage has grown, and asks about cancelling on
// every step, so a cancel is noticed even while the percentage stands still.
int32 VRSMETHOD ProgressStep(VRSProgress* self, int32 done, int32 total)
{
    ProgressReporter* p = reinterpret_cast<ProgressReporter*>(self);
    uint32 d = (uint32)done, t = (uint32)total;
    // A total below the count done is raised to it, which keeps the result at 100 percent or less:
    // 5 of 3 becomes 5 of 5.
    if (t < d) t = d;
    if (t != 0) {
        // 50 of 200 gives 25 and is reported; 51 of 200 also gives 25 and is not.
        const uint32 percent = d * 100u / t;
        if (percent > p->lastPercent) {
            if (p->block->ProgressReportProc) p->block->ProgressReportProc((int32)d, (int32)t);
            p->lastPercent = percent;
        }
    }
    return p->block->CancelCheckProc && p->block->CancelCheckProc() ? vrsStopped : vrsOK;
}
const VRSProgressTable kProgressTable = {ProgressQuery, ProgressCount, ProgressCount, ProgressStep};

// ---- the trailer watcher ----

// A display server in front of the KGM one: it notes a trailer comment
// and forwards every call unchanged.
struct PageTrailerWatcher {
    // First member, because callers hold the watcher as a VRSDisplayServer and reach the slots
    // through its table pointer.
    const VRSDisplayServerTable* table;
    int32 count;
    VRSMemoryServer* memory;
    VRSDisplayServer* inner;
};

PageTrailerWatcher* Watcher(VRSDisplayServer* self) { return reinterpret_cast<PageTrailerWatcher*>(self); }

// The answer comes from the inner server, so an object obtained this way is what that server hands
// out, not the watcher.
VRSResult VRSMETHOD WatcherQuery(void* self, const VRSIdentifier* id, void** out)
{
    VRSDisplayServer* inner = Watcher((VRSDisplayServer*)self)->inner;
    return inner->table->Query(inner, id, out);
}
int32 VRSMETHOD WatcherAddReference(void* self) { return ++Watcher((VRSDisplayServer*)self)->count; }
int32 VRSMETHOD WatcherRelease(void* self)
{
    PageTrailerWatcher* w = Watcher((VRSDisplayServer*)self);
    if (--w->count > 0) return w->count;
    // Copied out before the block is freed, because w cannot be read afterwards. The memory server
    // is released last, since VRSFree still needs it.
    VRSMemoryServer* memory = w->memory;
    VRSRelease(w->inner);
    VRSFree(memory, w);
    VRSRelease(memory);
    return 0;
}
void VRSMETHOD WatcherDestroy(void* self, int32)
{
    // With the count forced to 1, the release below tears the watcher down however many references
    // are left.
    Watcher((VRSDisplayServer*)self)->count = 1;
    WatcherRelease(self);
}

// Looks at the first 1023 bytes of a comment for the trailer word, then passes the comment on. The
// search is a C string search, so it ends at the first zero byte.
VRSResult VRSMETHOD WatcherComment(VRSDisplayServer* self, VRSStream* comment)
{
    const VRSStreamTable* s = static_cast<const VRSStreamTable*>(*reinterpret_cast<const void* const*>(comment));
    char text[kCommentLimit + 1];
    uint32 length = s->Length(comment);
    if (length > kCommentLimit) length = kCommentLimit;
    uint32 got = length;
    // A failed read keeps the bytes it did report, unless it reports more than were asked for,
    // which counts as none. The clamp below does the same job for a read that succeeded, so the
    // terminator stays inside text.
    if (s->Read(comment, text, &got) != vrsOK && got > length) got = 0;
    if (got > length) got = length;
    text[got] = 0;
    // "PageTrailer" contains "Trailer".
    if (strstr(text, "Trailer")) gTrailerSeen = 1;
    VRSDisplayServer* inner = Watcher(self)->inner;
    return inner->table->Comment(inner, comment);
}

// Slots 4 to 21: the same slot of the inner server, arguments unchanged.
VRSDisplayServer* In(VRSDisplayServer* self) { return Watcher(self)->inner; }
typedef VRSDisplayServer DS;
VRSResult VRSMETHOD WBeginJob(DS* s, int32 w) { return In(s)->table->BeginJob(In(s), w); }
VRSResult VRSMETHOD WEndJob(DS* s, int32 w) { return In(s)->table->EndJob(In(s), w); }
VRSResult VRSMETHOD WBeginPage(DS* s, int32 w) { return In(s)->table->BeginPage(In(s), w); }
VRSResult VRSMETHOD WEndPage(DS* s, int32 w) { return In(s)->table->EndPage(In(s), w); }
VRSResult VRSMETHOD WSaveState(DS* s, int32 w) { return In(s)->table->SaveState(In(s), w); }
VRSResult VRSMETHOD WRestoreState(DS* s, int32 w) { return In(s)->table->RestoreState(In(s), w); }
VRSResult VRSMETHOD WReserved10(DS* s) { return In(s)->table->Reserved10(In(s)); }
VRSResult VRSMETHOD WReserved11(DS* s) { return In(s)->table->Reserved11(In(s)); }
VRSResult VRSMETHOD WBeginGroup(DS* s, int32 w) { return In(s)->table->BeginGroup(In(s), w); }
VRSResult VRSMETHOD WEndGroup(DS* s, int32 w, void** g) { return In(s)->table->EndGroup(In(s), w, g); }
VRSResult VRSMETHOD WReleaseObject(DS* s, int32 w, void* o) { return In(s)->table->ReleaseObject(In(s), w, o); }
VRSResult VRSMETHOD WBeginObject(DS* s, int32 w, VRSObjectRecord* r) { return In(s)->table->BeginObject(In(s), w, r); }
VRSResult VRSMETHOD WEndObject(DS* s, int32 w, VRSObjectRecord* r) { return In(s)->table->EndObject(In(s), w, r); }
VRSResult VRSMETHOD WMoveTo(DS* s, const float p[2]) { return In(s)->table->MoveTo(In(s), p); }
VRSResult VRSMETHOD WLineTo(DS* s, const float p[2]) { return In(s)->table->LineTo(In(s), p); }
VRSResult VRSMETHOD WCurveTo(DS* s, const float p[6]) { return In(s)->table->CurveTo(In(s), p); }
VRSResult VRSMETHOD WClosePath(DS* s, const float p[2]) { return In(s)->table->ClosePath(In(s), p); }
VRSResult VRSMETHOD WImageRows(DS* s, int32 w, const uint8* row) { return In(s)->table->ImageRows(In(s), w, row); }

// The initialisers are positional: their order must match the slots of VRSDisplayServerTable, or
// calls would reach the wrong forwarder.
const VRSDisplayServerTable kWatcherTable = {
    WatcherQuery, WatcherAddReference, WatcherRelease, WatcherComment, WBeginJob, WEndJob, WBeginPage, WEndPage,
    WSaveState, WRestoreState, WReserved10, WReserved11, WBeginGroup, WEndGroup, WReleaseObject, WBeginObject,
    WEndObject, WMoveTo, WLineTo, WCurveTo, WClosePath, WImageRows, WatcherDestroy,
};

// NULL when the inner server or the watcher's block cannot be had.
VRSDisplayServer* NewPageTrailerWatcher(VRSMemoryServer* memory, KGMColourServices* colours, KGMPort* port)
{
    VRSDisplayServer* inner = VRSNewKGMDisplayServer(memory, colours, port);
    if (!inner) return nullptr;
    PageTrailerWatcher* w = static_cast<PageTrailerWatcher*>(VRSAllocate(memory, sizeof(PageTrailerWatcher)));
    if (w) {
        w->table = &kWatcherTable;
        w->count = 1;
        w->memory = memory;
        VRSAddReference(memory);
        w->inner = inner;
        VRSAddReference(inner);
    }
    // Gives up the reference from creation. A finished watcher holds its own from just above; when
    // the watcher's block could not be allocated, this is what lets the inner server go.
    VRSRelease(inner);
    return reinterpret_cast<VRSDisplayServer*>(w);
}

// ---- the server chain ----

// The servers of one selector, released in the reverse order of their
// creation on every exit.
struct Chain {
    // The pointers start null, so the destructor can run on a chain that an early return left half
    // built. Open comes first, then Servers, then Parser, as each step uses what the one before
    // stored.
    VRSMemoryServer* memory = nullptr;
    VRSStreamServer* stream = nullptr;
    VRSDictionary* dictionary = nullptr;
    VRSPathStrokerServer* stroker = nullptr;
    VRSResourceServer* resources = nullptr;
    VRSDeviceServer* device = nullptr;
    VRSDisplayServer* display = nullptr;
    VRSParserPDF* parser = nullptr;

    ~Chain()
    {
        VRSReleaseAndClear(parser);
        VRSReleaseAndClear(display);
        VRSReleaseAndClear(device);
        VRSReleaseAndClear(resources);
        VRSReleaseAndClear(stroker);
        VRSReleaseAndClear(dictionary);
        VRSReleaseAndClear(stream);
        VRSReleaseAndClear(memory);
    }

    // Memory server, stream server, dictionary; the host input moved to its
    // start, where the stream server begins; then the recognition into the
    // dictionary.
    VRSResult Open(ParserCallBlock* block)
    {
        if (!(memory = VRSNewKGMMemoryServer(block->MemoryProcs))) return vrsNoMemory;
        if (!(stream = VRSNewKGMStreamServer(memory, block->InputStream, block->InputLength))) return vrsNoMemory;
        if (const VRSResult r = VRSNewDictionary(memory, &dictionary)) return r;
        if (!dictionary) return vrsNoMemory;
        int32 position = 0;
        // The host stream's position outlives a chain, so without this seek a later selector would
        // start wherever the previous one stopped reading.
        block->InputStream->proc(block->InputStream, hostStreamSeek, nullptr, &position);
        return VRSRecognizePDF(memory, stream, dictionary);
    }

    // Path stroker, resource server, device server over rect.
    VRSResult Servers(ParserCallBlock* block, const float rect[4])
    {
        if (!(stroker = VRSNewKGMPathStrokerServer(memory, block->PathStrokerProcs))) return vrsNoMemory;
        // Filled in before the next line hands its address to the resource server.
        gModule = (VRSModule)PickerModuleInstance();
        if (!(resources = VRSNewTQResourceServer(memory, block->FontServices, kFontKind, &gModule))) return vrsNoMemory;
        if (!(device = VRSNewStdDeviceServerTr(memory, rect, kDeviceResolution, 0, 0))) return vrsNoMemory;
        return vrsOK;
    }

    // Takes display as it stands. Page info leaves it null because it only queries the document; a
    // parse has to set it before calling this, or the parser would be built without it.
    VRSResult Parser(ProgressReporter* progress)
    {
        parser = VRSNewParserPDF(memory, resources, &progress->head, device, display);
        return parser ? vrsOK : vrsNoMemory;
    }
};

// ---- the picker's thumbnails ----

void FreeThumbnail()
{
    // The block is returned through the allocator of gThumbBlock, so this has to run before
    // QueryPageBounds clears that pointer. Without it the thumbnail is only forgotten, not freed.
    if (gThumbnail && gThumbBlock && gThumbBlock->MemoryProcs)
        gThumbBlock->MemoryProcs->Free(gThumbnail, gThumbBlock->MemoryProcs->Tag);
    gThumbnail = nullptr;
}

// Page 0 frees the thumbnail on show. Every out value starts cleared, so a
// page without a thumbnail hands back nothing to draw or free.
void PIAPI FetchThumbnail(void*, int32 page, int32* height, int32* width, void** pixels, int32* bytesPerRow,
                          int32* colourKind, int32* bitsPerComponent, int32* paletteCount, void** palette)
{
    if (page == 0) {
        FreeThumbnail();
        if (pixels) *pixels = nullptr;
        return;
    }
    if (height) *height = 0;
    if (width) *width = 0;
    if (pixels) *pixels = nullptr;
    if (bytesPerRow) *bytesPerRow = 0;
    if (colourKind) *colourKind = 0;
    if (bitsPerComponent) *bitsPerComponent = 0;
    if (paletteCount) *paletteCount = 0;
    if (palette) *palette = nullptr;
    ParserCallBlock* block = gThumbBlock;
    if (!block || !gThumbParser || !gThumbStream || !block->MemoryProcs) return;
    // One thumbnail is kept at a time; the pixel and palette pointers handed out for the previous
    // page end here.
    FreeThumbnail();
    // A memory server and dictionary for this call alone, so the page number set here does not
    // overwrite the entries PageBounds is working with in the chain's dictionary.
    VRSMemoryServer* memory = VRSNewKGMMemoryServer(block->MemoryProcs);
    if (!memory) return;
    VRSDictionary* dictionary = nullptr;
    if (VRSNewDictionary(memory, &dictionary) == vrsOK && dictionary) {
        Slots(dictionary)->Set(dictionary, vrsKeyStreamPageNum, 4, &page);
        // The result is not tested; whether the thumbnail entry can be read afterwards decides.
        VRSParserSlots(gThumbParser)->QueryDocument(gThumbParser, gThumbStream, 2, dictionary);
        uint32 size = 0;
        // Asked without a buffer, Get supplies only the size, and a second Get fills the block.
        // The size must cover the head that is copied out below and must fit the int32 that
        // Allocate takes.
        if (Slots(dictionary)->Get(dictionary, vrsKeyStreamThumbnail, &size, nullptr) == vrsOK &&
            size >= sizeof(VRSThumbnailHead) && size < 0x7FFFFFFF) {
            uint8* bytes = static_cast<uint8*>(block->MemoryProcs->Allocate((int32)size, block->MemoryProcs->Tag));
            uint32 got = size;
            if (bytes && Slots(dictionary)->Get(dictionary, vrsKeyStreamThumbnail, &got, bytes) == vrsOK && got == size) {
                VRSThumbnailHead head;
                memcpy(&head, bytes, sizeof head);
                const uint32 pixelEnd = (uint32)head.pixelOffset + (uint32)head.rowBytes * (uint32)head.height;
                // A thumbnail without rows or columns is no thumbnail.
                if (head.pixelOffset >= 0 && head.rowBytes > 0 && head.height > 0 && head.width > 0 &&
                    pixelEnd <= size && head.paletteOffset >= 0 && (uint32)head.paletteOffset < size) {
                    // The block now belongs to gThumbnail. Clearing bytes keeps the free below for
                    // blocks that were rejected.
                    gThumbnail = bytes;
                    bytes = nullptr;
                    if (height) *height = head.height;
                    if (width) *width = head.width;
                    if (pixels) *pixels = (uint8*)gThumbnail + head.pixelOffset;
                    if (bytesPerRow) *bytesPerRow = head.rowBytes;
                    if (colourKind) *colourKind = head.colourKind;
                    if (bitsPerComponent) *bitsPerComponent = head.bitsPerComponent;
                    if (paletteCount) *paletteCount = head.paletteEntries;
                    // An offset of 0 stands for no palette and is handed on as null.
                    if (palette) *palette = head.paletteOffset ? (uint8*)gThumbnail + head.paletteOffset : nullptr;
                }
            }
            if (bytes) block->MemoryProcs->Free(bytes, block->MemoryProcs->Tag);
        }
        VRSRelease(dictionary);
    }
    VRSRelease(memory);
}

// ---- selectors ----

int16 RecognizeInput(ParserCallBlock* block)
{
    // Needs only a verdict, so the recognition gets no dictionary to fill. Every failure, lack of
    // memory included, is reported as not recognised.
    VRSMemoryServer* memory = VRSNewKGMMemoryServer(block->MemoryProcs);
    if (!memory) return ResultParserNotRecognized;
    VRSStreamServer* stream = VRSNewKGMStreamServer(memory, block->InputStream, block->InputLength);
    const VRSResult r = stream ? VRSRecognizePDF(memory, stream, nullptr) : vrsNoMemory;
    if (stream) VRSRelease(stream);
    VRSRelease(memory);
    return r == vrsOK ? 0 : ResultParserNotRecognized;
}

// The page index (0-based) chosen: with AskUser through the picker.
int16 ChoosePage(ParserCallBlock* block, int32 pageCount, int32* index)
{
    // PageNumber counts from 1: page 3 of 5 becomes index 2, while 0 and 6 give eofErr.
    if (!block->AskUser) {
        *index = block->PageNumber - 1;
        return *index < 0 || *index >= pageCount ? eofErr : 0;
    }
    *index = 0;
    if (*index > pageCount - 1) *index = pageCount - 1;
    // Without the suites there is no picker and no error: the first page stands.
    if (gPickerSuitesReady && pageCount > 0) {
        const PickerSuites suites = PickerSuitesOf((KDMPluginRef)gPluginRef, gSuites);
        // The picker counts pages from 1, and page carries both the preselected page in and the
        // choice out.
        int32 page = *index + 1;
        const bool chosen = RunPagePicker(suites, nullptr, 1, pageCount, &page, &FetchThumbnail);
        // Before the test of chosen, so that a cancelled picker gives its last thumbnail back too.
        FreeThumbnail();
        if (!chosen) return userCanceledErr;
        *index = page - 1;
    }
    return 0;
}

// Finds the page to import and stores its number, the page count and the page box in the block.
// The return value mixes VRS results with the host codes eofErr and userCanceledErr, which
// QueryPageBounds tells apart.
VRSResult PageBounds(ParserCallBlock* block, Chain& chain, ProgressReporter* progress)
{
    // An empty device rectangle will do, as nothing is drawn here.
    const float none[4] = {0, 0, 0, 0};
    // From the input's start, as for selector 5: a selector 4 after a parse
    // (the next page) finds the host stream where the parse left it.
    if (const VRSResult r = chain.Open(block)) return r;
    if (const VRSResult r = chain.Servers(block, none)) return r;
    if (const VRSResult r = chain.Parser(progress)) return r;
    // Borrowed from the chain for FetchThumbnail, with no reference taken. QueryPageBounds clears
    // all three before the chain is destroyed.
    gThumbParser = chain.parser;
    gThumbStream = chain.stream;
    gThumbBlock = block;
    VRSDictionary* d = chain.dictionary;
    if (const VRSResult r = VRSParserSlots(chain.parser)->QueryDocument(chain.parser, chain.stream, 0, d)) return r;
    block->ClearedField = 0;
    // Only suites not held are acquired, and a partial set goes back at once.
    gPickerSuitesReady = block->AskUser ? AcquirePickerSuites(block->BasicSuite, gSuites) == 0 : 0;
    int32 docInfo[2];
    // Without a page count no page can be chosen, so a missing or odd-sized entry ends with
    // eofErr.
    if (Read(d, vrsKeyStreamDocInfo, sizeof docInfo, docInfo) != vrsOK) return eofErr;
    block->PageCount = docInfo[1];
    // With a single page there is nothing to choose, and a PageNumber above 1 is answered with
    // eofErr.
    if ((uint32)block->PageCount > 1) {
        int32 index = 0;
        if (const int16 r = ChoosePage(block, block->PageCount, &index)) return r;
        block->PageNumber = index + 1;
    } else if (block->PageNumber > 1) {
        return eofErr;
    }
    int32 flags = 0;
    if (const VRSResult r = Read(d, vrsKeyStreamPSFlags, sizeof flags, &flags)) return r;
    // Has to be set before the next query, whose page info is read below as that of the chosen
    // page.
    Slots(d)->Set(d, vrsKeyStreamPageNum, 4, &block->PageNumber);
    if (const VRSResult r = VRSParserSlots(chain.parser)->QueryDocument(chain.parser, chain.stream, 1, d)) return r;
    block->NonPDFInput = (flags & kPsFlagsPDF) ? 0 : 1;
    VRSPageInfo info;
    if (Read(d, vrsKeyStreamPageInfo, sizeof info, &info) == vrsOK && (info.flags & kPageInfoBounds)) {
        const float v[4] = {info.x0, info.y0, info.x1, info.y1};
        // The host's Fixed has 16 fraction bits: 612.5 becomes 612.5 * 65536 = 40140800.
        for (int i = 0; i < 4; ++i) block->PageBounds[i] = (Fixed)(int32)((double)v[i] * 65536.0 + 0.5);
    } else {
        // A page without bounds gets 0x264 by 0x318 in whole units, that is 612 by 792, US Letter
        // in points.
        block->PageBounds[0] = block->PageBounds[1] = 0;
        block->PageBounds[2] = 0x2640000;
        block->PageBounds[3] = 0x3180000;
    }
    return vrsOK;
}

int16 QueryPageBounds(ParserCallBlock* block)
{
    ProgressReporter progress = {{&kProgressTable}, block, 0};
    VRSResult r;
    {
        // This inner scope ends the chain while r lives on, and the thumbnail pointers into it are
        // cleared just before.
        Chain chain;
        r = PageBounds(block, chain, &progress);
        // The parser and its stream go with the chain.
        gThumbParser = nullptr;
        gThumbStream = nullptr;
        gThumbBlock = nullptr;
    }
    if (r == vrsOK) return 0;
    // These two are host codes already and pass through; any other failure, lack of memory
    // included, becomes not recognised.
    if (r == eofErr || r == userCanceledErr) return (int16)r;
    return ResultParserNotRecognized;
}

void ClipToPage(KGMPort* port, const float b[4])
{
    // Walks the four corners: for 0, 0, 612, 792 it goes (0,0), (0,792), (612,792), (612,0) and
    // closes. The new path at the end keeps this outline out of the page's own first path.
    KGMPortProc<portMoveTo>(port)(port, b[0], b[1]);
    KGMPortProc<portLineTo>(port)(port, b[0], b[3]);
    KGMPortProc<portLineTo>(port)(port, b[2], b[3]);
    KGMPortProc<portLineTo>(port)(port, b[2], b[1]);
    KGMPortProc<portClosePath>(port)(port);
    KGMPortProc<portClip>(port)(port);
    KGMPortProc<portNewPath>(port)(port);
}

VRSResult Parse(ParserCallBlock* block, ProgressReporter* progress)
{
    float rect[4];
    // Undoes the Fixed scaling of page info: 40108032 / 65536 = 612.
    for (int i = 0; i < 4; ++i) rect[i] = (float)block->PageBounds[i] / 65536.0f;
    Chain chain;
    if (const VRSResult r = chain.Open(block)) return r;
    VRSDictionary* d = chain.dictionary;
    int32 flags = 0;
    if (const VRSResult r = Read(d, vrsKeyStreamPSFlags, sizeof flags, &flags)) return r;
    bool vectorDrawing = false;
    // Asks for the bit of value 4 set and the bit of value 2 clear: flags 4 and 0x44 pass, 6 does
    // not.
    if ((flags & 6) == 4) {
        int32 version = 0;
        // An unreadable version becomes 0, which is outside 1 to 12, so the input is then parsed
        // directly.
        if (Read(d, vrsKeyStreamDLVersion, sizeof version, &version) != vrsOK) version = 0;
        vectorDrawing = version >= 1 && version <= 12;
    }
    if (const VRSResult r = chain.Servers(block, rect)) return r;
    // Made before the parser, which takes chain.display in its constructor call.
    if (!(chain.display = NewPageTrailerWatcher(chain.memory, block->ColourServices, block->GraphicsPort)))
        return vrsNoMemory;
    if (const VRSResult r = chain.Parser(progress)) return r;
    if (const VRSResult r = VRSParserSlots(chain.parser)->SetDefaultParams(chain.parser, d)) return r;
    VRSCommonParserParams params;
    uint32 size = sizeof params;
    // Changes the defaults the parser has just put into the dictionary. An entry of another size
    // is left alone, since params would not match its layout.
    if (Slots(d)->Get(d, vrsKeyCommonParserParams, &size, &params) == vrsOK && size == sizeof params) {
        params.bufferSize = 10240;
        // First and last page are the same, so one call imports one page.
        params.firstPage = params.lastPage = block->PageNumber;
        params.flags[0] = 1;
        params.flags[1] = 0;
        params.flags[2] = 1;
        Slots(d)->Set(d, vrsKeyCommonParserParams, size, &params);
    }
    Slots(d)->Set(d, vrsKeyStreamPageNum, 4, &block->PageNumber);
    if (block->GraphicsPort) ClipToPage(block->GraphicsPort, rect);
    VRSResult parsed;
    if (vectorDrawing) {
        // A vector-drawing file is read as the EPS it converts to, for this parse only.
        VRSStreamServer* eps = VRSNewDL2EPSStreamServer(chain.memory, chain.resources, chain.stream);
        parsed = eps ? VRSParserSlots(chain.parser)->Parse(chain.parser, d, eps, 0, 0) : vrsNoMemory;
        if (eps) VRSRelease(eps);
    } else {
        parsed = VRSParserSlots(chain.parser)->Parse(chain.parser, d, chain.stream, 0, 0);
    }
    // The steps may stop short of the full total, so the host is told 100 of 100 whatever the
    // outcome of the parse.
    if (block->ProgressReportProc) block->ProgressReportProc(100, 100);
    int32 status = 0;
    // ParseStatus is raised here and not cleared, so an earlier value survives a parse with
    // nothing to report.
    if (Read(d, vrsKeyCommonParserStatus, sizeof status, &status) == vrsOK && status != 0) block->ParseStatus = 1;
    return parsed;
}

int16 ParsePage(ParserCallBlock* block)
{
    // Relies on the PageCount stored by page info. A host that counts PageNumber up page by page
    // gets eofErr past the last one.
    if (block->PageNumber > block->PageCount) return eofErr;
    // A trailer seen by an earlier parse says nothing about this one.
    gTrailerSeen = 0;
    ProgressReporter progress = {{&kProgressTable}, block, 0};
    const VRSResult r = Parse(block, &progress);
    // A page whose trailer came through counts as imported, even if the parser then failed or was
    // stopped.
    if (gTrailerSeen) return 0;
    switch (r) {
    case vrsOK:
    case vrsRemarks: return 0;
    case vrsStopped: return userCanceledErr;
    case vrsNoMemory: return memFullErr;
    default: return ResultParserNotRecognized;
    }
}

bool AboutVersion(uint32* version) { return VRSGetVersion(version) == vrsOK; }

}  // namespace

// result is cleared first, so a selector that merely prepares reports success. An unknown selector
// gets ResultParserBadSelector without the block being touched.
extern "C" void PIAPI PluginMain(int16 selector, ParserCallBlock* block, int32*, int16* result)
{
    *result = 0;
    // With selector 0 the argument is the about record, no block.
    if (selector >= parserSelectorRecognise && selector <= parserSelectorFinish) gPluginRef = block->PluginRef;
    switch (selector) {
    case parserSelectorAbout:
        *result = ShowParserAboutBox((const AboutBoxRecord*)block, kAboutDialog, &AboutVersion);
        break;
    case parserSelectorRecognise:
        *result = RecognizeInput(block);
        break;
    case parserSelectorPrepare:
    case parserSelectorPrepareAlt:
        block->ClearedField = 0;
        break;
    case parserSelectorPageInfo:
        *result = QueryPageBounds(block);
        break;
    case parserSelectorParse:
        *result = ParsePage(block);
        break;
    case parserSelectorFinish:
        // Whatever is held goes back, also after a later selector 4
        // without AskUser.
        ReleasePickerSuites(block->BasicSuite, gSuites);
        // Cleared along with the suites, so ChoosePage cannot open the picker on suites that were
        // given back.
        gPickerSuitesReady = 0;
        break;
    default:
        *result = ResultParserBadSelector;
    }
}
