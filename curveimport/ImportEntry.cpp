// curveimport's selectors: the globals kept in the host's data word, the
// header test, the page choice, the page bounds and the import run with its
// mapping of import errors to host results. No Win32: the dialogs and the
// globals' block come from the caller (the DLL's entry, or a native stand-in).
#include "curveimport/ImportEntry.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "curveimport/content/ContentImages.h"
#include "curveimport/content/ContentOperators.h"
#include "curveimport/content/ContentText.h"
#include "curveimport/reader/ImportCells.h"
#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/ImportErrors.h"
#include "curveimport/reader/ImportLayers.h"
#include "hostapi/KdmSuites.h"
#include "pagereader/picker/PickerSuites.h"
#include "hostapi/ParserRecord.h"

namespace {

// Answers the host's selectors for importing a PDF page as paths. Each dispatch finds the globals
// through the host's data word, allocating them on first use, and sets one file-wide pointer that
// the other functions read. Prepare tests the header, chooses a page and stores its boxes and
// rotation; PageInfo turns those into bounds and a matrix; Parse reopens the document and runs the
// page content through that matrix. They must come in that order, as each uses what the one before
// stored. ImportRun catches reader errors, which become host results.
constexpr int32 kGlobalsSize = 600;
constexpr int32 kHeaderWindow = 1000;  // bytes searched for the header
constexpr int32 kCallbackEntries = 70;

// State that lasts from one selector to the next. Document is the exception: it is closed and
// nulled before Prepare or Parse returns, so only plain values such as the page number, boxes and
// matrix carry over.
struct PathImportGlobals {
    int32 PageNumber;
    ImportDocument* Document;
    int32 HeaderOffset;
    ParserCallBlock* Block;
    void* GraphicsContext;
    ParserMemoryProcs* MemoryProcs;
    HostStreamRecord* InputStream;
    int32 InputLength;
    void* GraphicsCallbacks;
    FontServices* FontServices;
    const void* Suites[5];  // Basic, Dialog, Drawer, Item, Notifier
    FixedBox CropBox, MediaBox;
    int32 Rotate;
    FixedMatrix PageMatrix;
    uint8 AskUser;
    uint8 HasFontServices;
    uint8 SuitesAcquired;
};
// The block is allocated by kGlobalsSize, not by sizeof, so a struct grown past 600 bytes would
// write beyond its end.
static_assert(sizeof(PathImportGlobals) <= kGlobalsSize, "the globals fit their block");

PathImportGlobals* g;
const ImportDialogs* gDialogs;
int32 gLastError;

// The reader names its blocks with its own tag text; the host's record
// wants its Tag word back with every call, so the reader's calls reach the
// host through these, which put the host's Tag in.
ParserMemoryProcs* hostMemory;

void* PIAPI ForwardAllocate(int32 size, void*)
{
    return hostMemory->Allocate(size, hostMemory->Tag);
}

void PIAPI ForwardFree(void* block, void*)
{
    hostMemory->Free(block, hostMemory->Tag);
}

ParserMemoryProcs forwardMemory = {&ForwardAllocate, &ForwardFree, nullptr};

// What the reader reaches of the host, from the block of this call.
void LinkHost(ParserCallBlock* block)
{
    // Set before the forwarders can be reached, since both read the procedures and the Tag through
    // it.
    hostMemory = block->MemoryProcs;
    gImportHost.memory = hostMemory ? &forwardMemory : nullptr;
    gImportHost.input = block->InputStream;
    gImportHost.inputLength = block->InputLength;
    // This is the offset found by an earlier call, or 0 at first. Prepare and Parse store it again
    // once CheckPDFHeader has searched the present input.
    gImportHost.headerOffset = g->HeaderOffset;
    gImportHost.cancel = block->CancelCheckProc;
    gImportHost.progress = block->ProgressReportProc;
    gImportHost.noProgress = block->NoProgress != 0;
    gImportHost.plugin = (KDMPluginRef)block->PluginRef;
    gImportHost.basic = (const KDMBasicSuite*)g->Suites[0];
    gImportHost.dialog = (const KDMDialogSuite*)g->Suites[1];
    gImportHost.item = (const KDMItemSuite*)g->Suites[3];
}

void ReleaseSuites(ParserCallBlock* block)
{
    ReleasePickerSuites(block ? block->BasicSuite : nullptr, g->Suites);
    g->SuitesAcquired = 0;
}

// Acquires the suites not held yet; a failure gives back what was got.
void AcquireSuites(ParserCallBlock* block)
{
    if (g->SuitesAcquired || !block->BasicSuite) return;
    // The flag is set only when the acquiring call returns 0, so a failure leaves it clear and a
    // later Prepare tries again.
    g->SuitesAcquired = AcquirePickerSuites(block->BasicSuite, g->Suites) == 0;
}

// The header's offset in the first 1000 bytes: 0 accepted, else -30601.
int32 CheckPDFHeader()
{
    // One byte more than is read, for the terminator that strlen and strchr need.
    char buffer[kHeaderWindow + 1];
    int32 got = 0;
    StreamLayer* base = nullptr;
    // Run inside the caller's frame: a failing read or allocation is an
    // import error like any other.
    ImportProtected([&] {
        base = OpenBaseLayer();
        got = LayerRead(base, buffer, kHeaderWindow);
    }, [&] {
        if (base) FreeBaseLayer(base);
    });
    // A negative count must not become the index of the terminator below.
    if (got < 0) got = 0;
    buffer[got] = 0;
    g->HeaderOffset = 0;
    // A zero byte ends the search as the end of the data does.
    const int32 length = (int32)strlen(buffer);
    for (const char* at = strchr(buffer, '%'); at; at = strchr(at + 1, '%')) {
        // The number of characters after this '%'. "%PDF-1.4" at the very start has length 8, so
        // after is 8 - 0 - 1 = 7, the least that is accepted. Later '%' signs have still fewer,
        // which is why a short one ends the loop.
        const int32 after = length - (int32)(at - buffer) - 1;
        if (after < 7) break;
        if (!strncmp(at + 1, "PDF-1.", 6)) {
            // Data may precede the header: in "ab%PDF-1.4" the offset is 2, and it reaches the
            // reader through gImportHost.headerOffset.
            g->HeaderOffset = (int32)(at - buffer);
            return 0;
        }
        if (after >= 9 && !strncmp(at + 1, "TAV-0.2 ", 8)) {
            AddImportWarning(kImportWarnOldHeader);
            return 0;
        }
    }
    return parserNotRecognised;
}

// The reader's state before a document opens.
void ResetReader()
{
    DropAndFreeStack();
    ClearImportWarnings();
    ResetContentState();
}

void CloseReader()
{
    // Runs under its own ImportRun so that an error while closing cannot escape into a selector.
    // Its status is dropped, and the pointer is nulled afterwards in either case, which makes a
    // second call, as from Finish, harmless to the document.
    ImportRun([] {
        DropAndFreeStack();
        ReleaseContentState();
        if (g->Document) CloseDocument(g->Document);
    });
    g->Document = nullptr;
}

// ---- the picker's thumbnail ----

int32 Components(int32 kind) { return kind == 0 ? 1 : kind == 1 ? 3 : 4; }

// (document, page, width, height, pixels, bytes per row, kind, bits per
// pixel). It runs inside the host's dialog drawing: every error is caught
// and answers no thumbnail.
void ThumbnailProcedure(ImportDocument* document, int32 page, int32* width, int32* height, void** pixels,
                        int32* bytesPerRow, int32* kind, int32* bitsPerPixel)
{
    // Page 0 is the request to give back pixels handed out earlier. They came from the reader's
    // allocator, so they must return through ImportFree.
    if (page == 0) {
        if (*pixels) ImportRun([&] { ImportFree(*pixels); });
        *pixels = nullptr;
        return;
    }
    const int32 status = ImportRun([&] {
        SelectPage(document, page);
        ImportCell thumb = DictLookup(document->page, "Thumb");
        PushCell(thumb);
        OpResolve();
        ImportCell stream = PopCell();
        // A page whose Thumb is no stream is not an error: the status stays 0 and the outputs keep
        // what the caller had put in them.
        if (CellKind(stream) != kCellStream) return;
        ImportThumbnail image;
        ReadThumbnail(document, stream, image);
        *width = image.width;
        *height = image.height;
        *bytesPerRow = image.bytesPerRow;
        *kind = image.colourKind;
        *bitsPerPixel = image.bitsPerPixel;
        *pixels = image.pixels;
    });
    if (status != 0) {
        TakeImportError();
        *pixels = nullptr;
    }
}

// The picker's ten-argument call over the eight-argument procedure.
void PIAPI PickerThumbnail(void* owner, int32 page, int32* height, int32* width, void** pixels, int32* bytesPerRow,
                           int32* colourKind, int32* bitsPerComponent, int32* paletteCount, void** palette)
{
    int32 bitsPerPixel = 0;
    // Height comes before width in the ten-argument call but after it in the eight-argument one,
    // so the two pointers change places here.
    ThumbnailProcedure((ImportDocument*)owner, page, width, height, pixels, bytesPerRow, colourKind, &bitsPerPixel);
    if (page != 0 && *pixels) {
        *bitsPerComponent = bitsPerPixel / Components(*colourKind);
        *paletteCount = 0;
        *palette = nullptr;
    }
}

// ---- selectors ----

int16 PreparePathImport(ParserCallBlock* block)
{
    // The suites come first because LinkHost copies their pointers out of the globals.
    AcquireSuites(block);
    LinkHost(block);
    g->AskUser = block->AskUser;
    g->PageNumber = g->AskUser ? 1 : block->PageNumber;
    g->Document = nullptr;
    g->MemoryProcs = block->MemoryProcs;
    g->InputStream = block->InputStream;
    g->InputLength = block->InputLength;
    g->GraphicsCallbacks = block->GraphicsCallbacks;
    block->ClearedField = 0;
    ClearImportWarnings();
    int16 answer = parserNotRecognised;
    const int32 status = ImportRun([&] {
        if (CheckPDFHeader() != 0) return;
        // LinkHost ran before the header was searched, so the offset it copied has to be replaced
        // before the document is opened.
        gImportHost.headerOffset = g->HeaderOffset;
        ResetReader();
        g->Document = OpenDocument();
        const int32 count = CountPages(g->Document);
        int32 page = g->PageNumber;
        if (g->AskUser) {
            // With a user to ask, the start page is brought into 1..count and the picker may
            // change it. Without one, a page outside the range is refused.
            if (page < 1) page = 1;
            if (page > count) page = count;
            if (g->SuitesAcquired && count > 1 && gDialogs && gDialogs->pickPage) {
                // Returning from the lambda leaves the status at 0, so the cancel reaches the host
                // through answer and is not taken for an import error.
                if (!gDialogs->pickPage((void*)gImportHost.plugin, g->Suites, g->Document, count, &page, &PickerThumbnail)) {
                    answer = userCanceledErr;
                    return;
                }
            }
        } else if (page < 1 || page > count) {
            // With 3 pages, a request for page 4 or page 0 ends here, before PageCount or the
            // stored page number changes.
            answer = eofErr;
            return;
        }
        g->PageNumber = page;
        block->PageCount = count;
        SelectPage(g->Document, page);
        g->CropBox = PageBox(g->Document, kPageCropBox);
        g->MediaBox = PageBox(g->Document, kPageMediaBox);
        g->Rotate = PageRotate(g->Document);
        answer = noErr;
    });
    // The document is closed even after success. The boxes and rotation were copied into the
    // globals, and Parse opens the document again.
    CloseReader();
    gLastError = status;
    if (status != 0) {
        TakeImportError();
        return parserNotRecognised;
    }
    // Written back only on success, so the host learns which page was picked and otherwise keeps
    // its own number.
    if (answer == noErr) block->PageNumber = g->PageNumber;
    return answer;
}

int32 Absolute(int32 v) { return v < 0 ? -v : v; }

// Works from the boxes and rotation that Prepare stored, without reading the input. Besides the
// bounds for the host it leaves PageMatrix for Parse, so Parse depends on this having run.
void ReportPageBounds(ParserCallBlock* block)
{
    block->NonPDFInput = 0;
    const int32 degrees = Absolute(g->Rotate);
    // Rotate is a 16.16 number of degrees. Anything within one degree of a quarter or
    // three-quarter turn, in either direction, swaps width and height.
    const bool rotated = Absolute(degrees - 90 * kFixedOne) <= kFixedOne || Absolute(degrees - 270 * kFixedOne) <= kFixedOne;
    FixedMatrix m = ImportIdentity();
    const FixedBox& crop = g->CropBox;
    const FixedBox& media = g->MediaBox;
    // The sum is taken in 64 bits because two large 16.16 coordinates can overflow 32. Edges at 0
    // and 612 give a centre of 306.
    int32 cx = (int32)(((int64_t)crop.left + crop.right) / 2), cy = (int32)(((int64_t)crop.bottom + crop.top) / 2);
    if (cx == 0 || cy == 0) {
        cx = (int32)(((int64_t)media.left + media.right) / 2);
        cy = (int32)(((int64_t)media.bottom + media.top) / 2);
    }
    // The page centre moves to the origin, the turn is made about it, and the last translation
    // moves it to the middle of the bounds. A 612 by 792 page turned by 90 has its centre (306,
    // 396) brought to 0 and then to (396, 306).
    ImportAppendTranslation(m, -cx, -cy);
    if (g->Rotate != 0) ImportAppendRotation(m, ImportDegreesToRadians(-g->Rotate));
    int32 width = Absolute(crop.right - crop.left), height;
    if (width != 0) {
        height = Absolute(crop.top - crop.bottom);
    } else {
        width = Absolute(media.right - media.left);
        height = Absolute(media.top - media.bottom);
    }
    if (rotated) {
        const int32 t = width;
        width = height;
        height = t;
    }
    block->PageBounds[0] = 0;
    block->PageBounds[1] = 0;
    block->PageBounds[2] = width;
    block->PageBounds[3] = height;
    // Must follow the swap, because the half sizes are those of the turned page.
    ImportAppendTranslation(m, width / 2, height / 2);
    g->PageMatrix = m;
}

// Every interface the import calls, before anything is read.
bool InterfacesPresent(ParserCallBlock* block)
{
    if (!block->GraphicsPort || !block->PathStrokerProcs || !block->FontServices) return false;
    const int32* table = (const int32*)block->GraphicsCallbacks;
    // The entries begin after two int32 words. The second word must be at least 70, as the loop
    // below reads entries 0 to 69.
    if (!table || table[0] != 1 || table[1] <= 69) return false;
    void* const* entries = (void* const*)(table + 2);
    for (int32 i = 0; i < kCallbackEntries; ++i)
        if (!entries[i]) return false;
    return true;
}

int16 ImportPagePaths(ParserCallBlock* block)
{
    // Tested before the host is linked or any state is changed, so a refusal leaves nothing to
    // undo.
    if (!InterfacesPresent(block)) return errPlugInHostInsufficient;
    LinkHost(block);
    g->GraphicsContext = block->GraphicsContext;
    g->FontServices = block->FontServices;
    g->HasFontServices = 1;
    SetContentCallbacks((void* const*)((const int32*)block->GraphicsCallbacks + 2), block->GraphicsContext);
    SetImageColourServices(block->ColourServices);
    ClearImportWarnings();
    int16 result = noErr;
    // Tells a missing header from a finished import, since both leave the lambda with status 0.
    bool found = false;
    const int32 status = ImportRun([&] {
        // A header that is not found ends the import before any reading.
        if (CheckPDFHeader() != 0) return;
        found = true;
        gImportHost.headerOffset = g->HeaderOffset;
        const TextHostLinks links = {block->FontServices, block->GraphicsPort, (void*)block->RegisterFontProc,
                                     block->FontRegistry, block->MemoryProcs};
        BeginTextImport(links);
        ResetReader();
        // Prepare closed its document, so it is opened again here, with the page number and matrix
        // kept in the globals.
        g->Document = OpenDocument();
        SelectPage(g->Document, g->PageNumber);
        RunPageContent(g->Document, g->PageMatrix);
    });
    // Warnings are shown only after an import that ran to its end and only if the user may be
    // asked. Declining turns the finished import into a cancel.
    if (status == 0 && found && ImportWarningCount() > 0 && g->AskUser && g->SuitesAcquired &&
        !ShowImportWarnings("PDF parser"))
        result = userCanceledErr;
    CloseReader();
    // Kept apart from the import's own run, so the text state is ended after a failure too, and an
    // error here does not replace status.
    ImportRun([] { EndTextImport(); });
    gLastError = status;
    if (status == 0) return found ? result : (int16)parserNotRecognised;
    TakeImportError();
    // The order matters: a stop by the user needs no message, so it is answered before the branch
    // that shows the error.
    if (status == kImportErrUserStop) return userCanceledErr;
    if (g->SuitesAcquired && g->AskUser) {
        // Once the error has been shown, the host is given a cancel. Without dialogs it gets
        // memFullErr or parserNotRecognised.
        ShowImportError(kImportStageImporting, status, "");
        return userCanceledErr;
    }
    return status == kImportErrNoMemory ? (int16)memFullErr : (int16)parserNotRecognised;
}

void Finish(ParserCallBlock* block, int32* data)
{
    // Closing and releasing both read the globals, so the block is freed last. The zeroed data
    // word makes the next dispatch allocate a new one.
    CloseReader();
    ReleaseSuites(block);
    gDialogs->freeGlobals(g);
    g = nullptr;
    *data = 0;
}

}  // namespace

int32 CurveImportLastError()
{
    return gLastError;
}

void CurveImportDispatch(int16 selector, ParserCallBlock* block, int32* data, int16* result,
                         const ImportDialogs& dialogs)
{
    *result = 0;
    // Set on each call, as Prepare and Finish reach the picker and the freeing function through
    // it.
    gDialogs = &dialogs;
    if (*data == 0) {
        void* block600 = dialogs.allocateGlobals(kGlobalsSize);
        if (!block600) {
            *result = memFullErr;
            return;
        }
        *data = (int32)(intptr_t)block600;
        SetContentKeywordInstaller(&InstallContentOperators);
        SetContentUnknownKeyword(&UnknownContentKeyword);
    }
    g = (PathImportGlobals*)(intptr_t)*data;
    // The about selector passes an about record in place of the parameter block, so that pointer
    // must not be kept as Block.
    if (selector != parserSelectorAbout) g->Block = block;
    switch (selector) {
    case parserSelectorAbout:
        *result = dialogs.about ? dialogs.about(block) : (int16)noErr;
        break;
    // Only answers 0; the header is not tested until Prepare.
    case parserSelectorRecognise:
        break;
    case parserSelectorPrepare:
    case parserSelectorPrepareAlt:
        *result = PreparePathImport(block);
        break;
    case parserSelectorPageInfo:
        ReportPageBounds(block);
        break;
    case parserSelectorParse:
        *result = ImportPagePaths(block);
        break;
    case parserSelectorFinish:
        Finish(block, data);
        break;
    default:
        *result = parserBadSelector;
    }
}
