// Documents: the three opens, creation, the reference count and the
// teardown in its fixed order, the resource record, warnings, flags and
// the document's security fields.
#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/content/PageMachine.h"
#include "pdflib/document/Stubs.h"
#include "pdflib/document/words/PDWordFinder.h"

namespace {

// The serial for the next document. It is not lowered when a document closes, so a number does not
// come back until the counter wraps.
uint32_t gSerial = 0;

QSAtom Atom(const char* name)
{
    return QSAtomFromString(name);
}

// The security layer works on a record of its own; the document keeps
// the same fields in its own order. A view copies them in and back out
// around every call, and carries the document to the authorise procedures.
struct SecurityView {
    // The security layer is handed a pointer to this member, and Of works back from it to the
    // view.
    PDDocSecurity security;
    PDDoc* doc;
    PDDocAuthProc authorize;
    PDDocAuthProcWithData authorizeWithData;
    void* clientData;

    explicit SecurityView(PDDoc* d) : security{}, doc(d), authorize(nullptr), authorizeWithData(nullptr), clientData(nullptr)
    {
        Load();
    }
    void Load()
    {
        security.cryptHandler = doc->cryptHandler;
        security.cryptHandler2 = doc->cryptHandler2;
        security.cryptData = doc->cryptData;
        security.cryptData2 = doc->cryptData2;
        security.permissions = doc->permissions;
        security.tavDoc = doc->tavDoc;
    }
    // tavDoc is copied in by Load but not back, so a step cannot replace the document's store.
    void Store()
    {
        doc->cryptHandler = security.cryptHandler;
        doc->cryptHandler2 = security.cryptHandler2;
        doc->cryptData = security.cryptData;
        doc->cryptData2 = security.cryptData2;
        doc->permissions = security.permissions;
    }
    // Subtracts the member's offset to reach the enclosing view. It holds just for a pointer to
    // the security member of a SecurityView; a free-standing PDDocSecurity would give a wrong
    // address.
    static SecurityView* Of(PDDocSecurity* security)
    {
        return reinterpret_cast<SecurityView*>(reinterpret_cast<uint8_t*>(security) - offsetof(SecurityView, security));
    }
};

// Runs step on the document's security fields, storing them back on both paths.
template <class Step>
void WithSecurity(SecurityView& view, Step&& step)
{
    view.Load();
    QSGuard guard;
    try {
        step(&view.security);
    } catch (const QSException&) {
        guard.Pop();
        // Fields set before the error are stored too, so that the ReleaseSecurity of a later
        // teardown finds handler data the step had already attached.
        view.Store();
        QSRaise(QSGetExcErrorCode());
    }
    view.Store();
}

// Adapts a document-level procedure to the security layer. Store first lets the procedure see the
// current fields in the document. Load afterwards picks up what it changed there:
// PDDocDefaultAuthorize may call PDDocAuthorize, which writes new permissions through a second
// view. Without that Load, the outer Store would put the old ones back.
uint16_t CallAuthorize(PDDocSecurity* security)
{
    SecurityView* view = SecurityView::Of(security);
    view->Store();
    const uint16_t answer = view->authorize(view->doc);
    view->Load();
    return answer;
}

// Exchanges the fields as CallAuthorize does, and hands on the client data it is given, not the
// view's copy.
uint16_t CallAuthorizeWithData(PDDocSecurity* security, void* clientData)
{
    SecurityView* view = SecurityView::Of(security);
    view->Store();
    const uint16_t answer = view->authorizeWithData(view->doc, clientData);
    view->Load();
    return answer;
}

void SetupSecurity(PDDoc* doc, PDDocAuthProc authorize, PDDocAuthProcWithData authorizeWithData, void* clientData)
{
    SecurityView view(doc);
    view.authorize = authorize;
    view.authorizeWithData = authorizeWithData;
    view.clientData = clientData;
    WithSecurity(view, [&](PDDocSecurity* security) {
        // An adapter is passed just when the caller supplied its procedure, because the adapters
        // call through the view's pointer without testing it.
        PDDocSetupSecurity(security, authorize ? CallAuthorize : nullptr,
                           authorizeWithData ? CallAuthorizeWithData : nullptr, clientData);
    });
}

void ReleaseSecurity(PDDoc* doc)
{
    SecurityView view(doc);
    WithSecurity(view, [](PDDocSecurity* security) { PDDocReleaseSecurity(security); });
}

void RemoveFromOpenList(PDDoc* doc)
{
    QSList* list = PDDocOpenList();
    if (!list)
        return;
    for (uint32_t i = 0; i < list->count; ++i)
        if (QSListPointer(list, i) == doc) {
            // Returns at once, since the removal changes the list being walked. A document that is
            // not in the list is no error.
            QSListRemove(list, static_cast<uint16_t>(i));
            return;
        }
}

// Restores a file's no-wait word when the scope ends.
class NoWaitScope {
public:
    // Sets the new word and keeps the one QSFileSetFlags returns, to be put back later.
    NoWaitScope(QSFile* file, uint16_t noWait) : file_(file), old_(QSFileSetFlags(file, noWait)) {}
    ~NoWaitScope() { Restore(); }
    void Restore()
    {
        if (file_)
            QSFileSetFlags(file_, old_);
        // Forgetting the file makes a second Restore do nothing, so the destructor may follow an
        // explicit call.
        file_ = nullptr;
    }

private:
    QSFile* file_;
    uint16_t old_;
};

}  // namespace

QSList* PDDocOpenList()
{
    PDLibraryRecord* library = PDGetLibraryRecord();
    return library ? library->openDocs : nullptr;
}

// Tells whether one of the open documents has pointer in the list chosen by the member pointer.
// pointer is compared and not read, so it may be stale. Null and values with the low bit set are
// refused before the search.
bool PDDocListsHold(const void* pointer, QSList* PDDoc::*list)
{
    QSList* open = PDDocOpenList();
    if (!pointer || (reinterpret_cast<uintptr_t>(pointer) & 1) || !open)
        return false;
    for (uint32_t d = 0; d < open->count; ++d) {
        const QSList* held = static_cast<const PDDoc*>(QSListPointer(open, d))->*list;
        if (held)
            for (uint32_t i = 0; i < held->count; ++i)
                if (QSListPointer(held, i) == pointer)
                    return true;
    }
    return false;
}

// ---- opens ---------------------------------------------------------------------------

PDDoc* PDDocOpen(QSPath path, const QSFileSys* fileSys, PDDocAuthProc authorize, uint16_t allowRepair)
{
    return PDDocOpenWithProcs(path, fileSys, authorize, nullptr, nullptr, allowRepair);
}

PDDoc* PDDocOpenWithProcs(QSPath path, const QSFileSys* fileSys, PDDocAuthProc authorize,
                          PDDocAuthProcWithData authorizeWithData, void* clientData, uint16_t allowRepair)
{
    if (!fileSys)
        fileSys = QSGetDefaultFileSys();
    // A second opener shares the document; it is not authorised again
    // (every encrypted file is refused, so nothing is let through).
    if (PDDoc* open = PDDocFindOpenFile(path, fileSys)) {
        // The shared document now needs one more PDDocClose before it is torn down.
        ++open->refCount;
        return open;
    }
    QSFile* file = nullptr;
    const QSErrorCode opened = QSFileSysOpenFile(fileSys, path, kQSFileRead, &file);
    if (opened)
        QSRaise(opened);
    // An open may report no error and still give no file; that is raised as file not found.
    if (!file)
        QSRaise(kQSFileErrFNF);
    PDDoc* doc = nullptr;
    QSGuard guard;
    try {
        doc = PDDocOpenFromFile(file, authorize, authorizeWithData, clientData, allowRepair);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        // ownsFile was still 0 when PDDocOpenFromFile closed its document, so the file is still
        // open and is closed here, once.
        QSFileClose(file);
        QSRaise(code);
    }
    // Set after the open has succeeded; from now on PDDocRelease closes the file.
    doc->ownsFile = 1;
    return doc;
}

PDDoc* PDDocOpenFromFile(QSFile* file, PDDocAuthProc authorize, PDDocAuthProcWithData authorizeWithData,
                         void* clientData, uint16_t allowRepair)
{
    // The purge aims for kPDOpenMemoryWanted, but the open goes ahead if the result merely reaches
    // kPDOpenMemoryFloor.
    if (QSMemAvail() < kPDOpenMemoryFloor) {
        QSPurgeUntilAvailable(kPDOpenMemoryWanted);
        if (QSMemAvail() < kPDOpenMemoryFloor)
            QSRaise(kPDErrNotEnoughMemoryToOpenDoc);
    }
    NoWaitScope noWait(file, 1);
    PDDoc* doc = nullptr;
    {
        QSGuard guard;
        try {
            // A file with either of the low two bits set counts as still arriving. Its store gets
            // small blocks and its stream a 1024-byte buffer instead of 4096.
            const bool arriving = (QSFileHasMoreBytes(file) & 3) != 0;
            doc = PDDocNew(arriving ? 1 : 0);
            doc->file = file;
            const uint16_t bufferSize = arriving ? 1024 : 4096;
            doc->fileStm = QSFileStmOpenRead(file, bufferSize);
            int32_t start = 0, base = 0;
            if (TavLinearOpen(&doc->linear, file, bufferSize, &start, &base))
                doc->flags |= kPDDocLinearized;
            // The store's F files must lie beside this file.
            TavDocSetSourceFile(doc->tavDoc, file);
            TavDocOpenFromStm(doc->tavDoc, doc->fileStm, nullptr, allowRepair, start, base);
            if (PDDocIsLinearized(doc))
                TavLinearSetDoc(doc->linear, doc->tavDoc);
            doc->root = TavDocGetRoot(doc->tavDoc);
            // The root must be a dictionary before Pages and Outlines are looked up in it.
            if (TavObjGetType(doc->root) != TavDict)
                QSRaise(kPDErrBadRootObj);
            doc->pages = TavDictGet(doc->root, Atom("Pages"));
            doc->outlines = TavDictGet(doc->root, Atom("Outlines"));
            if (QSMemAvail() < kPDOpenMemoryAfterCatalog)
                QSRaise(kQSErrNoMemory);
            // The default procedure steps in when the caller gave neither kind.
            if (!authorize && !authorizeWithData)
                authorize = PDDocDefaultAuthorize;
            SetupSecurity(doc, authorize, authorizeWithData, clientData);
            uint16_t major = 0, minor = 0;
            TavDocGetVersion(doc->tavDoc, &major, &minor);
            // Version 2.0 sets kPDDocMajorAbove1, 1.3 and 1.4 set kPDDocVersion13, 1.2 sets none
            // of the three, and 1.1 or 0.9 sets kPDDocBelow12.
            if (major > 1) {
                doc->flags |= kPDDocMajorAbove1;
                // This must follow SetupSecurity, which ends by storing permissions into the
                // document and could bring the cleared bits back.
                doc->permissions &= ~kPDPermVersion2Cleared;
            } else if (major == 1 && minor > 2) {
                doc->flags |= kPDDocVersion13;
            } else if (major < 1 || minor < 2) {
                doc->flags |= kPDDocBelow12;
            }
        } catch (const QSException&) {
            guard.Pop();
            const QSErrorCode code = QSGetExcErrorCode();
            noWait.Restore();
            // doc is still null when PDDocNew itself raised, which PDDocClose accepts. An error
            // while closing is dropped, so that the first error is the one reported.
            QSGuarded([&] { PDDocClose(doc); });
            QSRaise(code == kTavErrNeedRebuild ? kPDErrNeedRebuild : code);
        }
    }
    // The page count must lie between 1 and kPDMaxPagesForOpen; a document that is usable as
    // linearized skips this test.
    if (!PDDocIsLinearized(doc)) {
        QSGuard guard;
        try {
            const int32_t count = PDDocGetNumPages(doc);
            if (count <= 0)
                QSRaise(kPDErrZeroPageFile);
            if (count > kPDMaxPagesForOpen)
                QSRaise(kPDErrTooManyPagesForOpen);
        } catch (const QSException&) {
            guard.Pop();
            const QSErrorCode code = QSGetExcErrorCode();
            noWait.Restore();
            QSGuarded([&] { PDDocClose(doc); });
            QSRaise(code);
        }
    }
    noWait.Restore();
    doc->file = file;
    // A repaired store no longer matches the file it came from, so the document counts as
    // modified.
    if (TavDocWasRepaired(doc->tavDoc))
        PDDocSetFlags(doc, kPDDocModified);
    return doc;
}

PDDoc* PDDocNew(uint16_t smallBlocks)
{
    PDDoc* doc = static_cast<PDDoc*>(QSMemCallocOrRaise(1, sizeof(PDDoc)));
    QSGuard guard;
    try {
        // Set before the first step that can raise. The handler below closes the half-built
        // document, and PDDocRelease needs a count of 1 to fall to 0; the zeroed record lets it
        // skip what was not yet made.
        doc->refCount = 1;
        doc->numPages = -1;
        doc->permissions = kPDDocInitialPermissions;
        // The document is listed before it is complete, so code walking the open list may meet
        // null fields in it.
        if (QSList* open = PDDocOpenList())
            QSListAppend(open, &doc);
        doc->tavDoc = TavDocNew(smallBlocks);
        TavDocSetClientData(doc->tavDoc, doc);
        doc->root = doc->pages = doc->outlines = TavNewNull();
        doc->pageRecs = QSListNewPointers(16, 16);
        doc->thumbs = QSListNewPointers(16, 16);
        doc->resRec = PDDocResRecNew(doc);
        doc->pageFlags = QSListNewSized(sizeof(PDPageFlagsEntry), 0, 16, 16);
        doc->serial = gSerial++;
        doc->mergeTable = nullptr;
        doc->wordFinder = PDWordFinderNew(doc, nullptr, nullptr, nullptr, 0, 14, nullptr);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSGuarded([&] { PDDocClose(doc); });
        QSRaise(code);
    }
    return doc;
}

// ---- references and teardown ----------------------------------------------------------------

void PDDocClose(PDDoc* doc)
{
    if (!doc)
        return;
    // Sent on each close of a document, before the count drops, even if other holders keep it
    // open.
    PDNotifyDocWillClose(doc);
    PDDocRelease(doc);
}

// Drops one use and, at the last, tears the document down. The order matters: users of the store
// go before the store, the store before the stream it reads, and the stream before the file.
// Members may be null, because a failed PDDocNew ends up here as well.
void PDDocRelease(PDDoc* doc)
{
    if (!doc)
        return;
    if (--doc->refCount > 0)
        return;
    // Comes before pageFlags is freed, since releasing a page records its flags there.
    if (doc->pageRecs)
        PDDocReleaseCacheEntries(doc);
    // Must run while tavDoc is alive, as the page resource cache is purged by that pointer.
    PDDocResRecFree(doc->resRec);
    doc->resRec = nullptr;
    // From here on the purge procedures and PDDocValidate no longer find the document.
    RemoveFromOpenList(doc);
    if (doc->thumbs)
        PDDocReleaseAllCachedObjs(doc, 1);
    QSListFree(doc->pageRecs);
    QSListFree(doc->thumbs);
    QSListFree(doc->pageFlags);
    doc->pageRecs = doc->thumbs = doc->pageFlags = nullptr;
    // The security record carries the tavDoc pointer, so the handlers are released before the
    // store is freed.
    if (doc->tavDoc)
        ReleaseSecurity(doc);
    PDWordFinder finder = doc->wordFinder;
    // Cleared first, so the document does not point at a finder that is being destroyed.
    doc->wordFinder = nullptr;
    if (finder)
        PDWordFinderDestroy(finder);
    PDDocMergeTableFree(doc);
    if (doc->tavDoc) {
        TavDocFree(doc->tavDoc);
        doc->tavDoc = nullptr;
    }
    if (doc->fileStm) {
        QSStmClose(doc->fileStm);
        doc->fileStm = nullptr;
    }
    // A file that the caller handed to PDDocOpenFromFile stays open and remains the caller's to
    // close.
    if (doc->file && doc->ownsFile) {
        if (doc->flags & kPDDocDeleteOnClose)
            QSFileCloseAndRemove(doc->file);
        else
            QSFileClose(doc->file);
    }
    doc->file = nullptr;
    TavLinearFree(doc->linear);
    doc->linear = nullptr;
    PDDocClearWarnings(doc);
    QSMemFree(doc);
}

void PDDocAddRef(PDDoc* doc)
{
    ++doc->refCount;
}

// Lowers the count without tearing down, even when it reaches 0; it is PDDocRelease that frees the
// document. A count already at 0 raises.
void PDDocDropRef(PDDoc* doc)
{
    if (doc->refCount <= 0)
        QSRaise(kPDErrBadUnlock);
    --doc->refCount;
}

// Compares addresses without reading through pointer, so a stale one may be tested. Null, an
// unknown address or a missing list raises kPDErrBadParm.
void PDDocValidate(const void* pointer)
{
    QSList* list = PDDocOpenList();
    if (pointer && list)
        for (uint32_t i = 0; i < list->count; ++i)
            if (QSListPointer(list, i) == pointer)
                return;
    QSRaise(kPDErrBadParm);
}

PDDoc* PDDocFindOpenFile(QSPath path, const QSFileSys* fileSys)
{
    QSList* list = PDDocOpenList();
    if (!list || !path)
        return nullptr;
    if (!fileSys)
        fileSys = QSGetDefaultFileSys();
    for (uint32_t i = 0; i < list->count; ++i) {
        PDDoc* doc = static_cast<PDDoc*>(QSListPointer(list, i));
        // Documents created without a file are passed over.
        if (doc->file && QSFileIsOnFileSys(doc->file, path, fileSys))
            return doc;
    }
    return nullptr;
}

QSFile* PDDocGetFile(PDDoc* doc)
{
    return doc->file;
}

uint16_t PDDocIsLinearized(PDDoc* doc)
{
    // A linear record may exist and still not be usable, so both are tested.
    return doc->linear && TavLinearIsUsable(doc->linear) ? 1 : 0;
}

void PDDocRequestRanges(PDDoc* doc, uint8_t what, int32_t page)
{
    if (PDDocIsLinearized(doc))
        TavLinearRequestRanges(doc->linear, what, static_cast<uint32_t>(page));
}

uint32_t PDDocGetPermissions(PDDoc* doc)
{
    return doc->permissions;
}

void PDDocSetFlags(PDDoc* doc, uint32_t bits)
{
    // Bits are added and not cleared here; those outside kPDDocSettableFlags are ignored.
    doc->flags |= bits & kPDDocSettableFlags;
    // Either of the low two bits also marks the store dirty.
    if (bits & 3)
        TavDocSetDirty(doc->tavDoc, 1);
}

void PDDocAddWarning(PDDoc* doc, QSErrorCode code, const char* text)
{
    // The first three warnings are kept and later ones dropped, which keeps the index below inside
    // the array.
    if (doc->numWarnings >= 3)
        return;
    char* copy = nullptr;
    if (text) {
        const size_t length = strlen(text) + 1;
        // The length includes the terminator. If the copy cannot be allocated, the warning is
        // still recorded, with its code and a null text.
        copy = length <= 0xFFFFFFFFu ? static_cast<char*>(QSMemAlloc(static_cast<uint32_t>(length))) : nullptr;
        if (copy)
            memcpy(copy, text, length);
    }
    doc->warnings[doc->numWarnings].code = code;
    doc->warnings[doc->numWarnings].text = copy;
    ++doc->numWarnings;
}

void PDDocClearWarnings(PDDoc* doc)
{
    for (uint32_t i = 0; i < doc->numWarnings && i < 3; ++i) {
        QSMemFree(doc->warnings[i].text);
        // Resetting the slot keeps a freed text from being freed again.
        doc->warnings[i] = PDDocWarning{0, nullptr};
    }
    doc->numWarnings = 0;
}

uint16_t PDDocDefaultAuthorize(PDDoc* doc)
{
    // With the open permission already granted no password is tried; otherwise the user password
    // is tried as null.
    if (doc->permissions & kPDPermOpen)
        return 1;
    return (PDDocAuthorize(doc, kPDAuthorizeUser, nullptr) & kPDPermOpen) ? 1 : 0;
}

uint32_t PDDocAuthorize(PDDoc* doc, uint32_t mode, const char* password)
{
    SecurityView view(doc);
    uint32_t answer = 0;
    // The new permissions are back in the document before the answer is returned.
    WithSecurity(view, [&](PDDocSecurity* security) { answer = PDDocAuthorize(security, mode, password); });
    return answer;
}

// ---- the resource record -------------------------------------------------------------------

QSRecList* PDFontListNew()
{
    return QSRecListNew(sizeof(PDFontRec), 0);
}

QSRecList* PDWidthsCacheNew()
{
    return QSRecListNew(sizeof(PDFontWidths), 0);
}

void PDWidthsCacheFree(QSRecList* cache)
{
    if (!cache)
        return;
    for (uint16_t i = 0; i < QSRecListCount(cache); ++i) {
        PDFontWidths* widths = static_cast<PDFontWidths*>(QSRecListGet(cache, i));
        // An entry whose build failed has no table to call through.
        if (widths->procs && widths->procs->release)
            QSGuarded([&] { widths->procs->release(widths); });
    }
    QSRecListFree(cache);
}

void PDFontContextInit(PDDocResRec* rec)
{
    rec->lastWidthsKey[0] = rec->lastWidthsKey[1] = rec->lastWidthsKey[2] = -1;
    // rec is the procedure's client data, so it must be unregistered before rec is freed, as
    // PDDocResRecFree does.
    QSPurgeProcRegister(PDPurgeWidthsCache, rec, kPDPurgeWidthsPriority);
}

PDDocResRec* PDDocResRecNew(PDDoc* doc)
{
    PDDocResRec* rec = static_cast<PDDocResRec*>(QSMemCallocOrRaise(1, sizeof(PDDocResRec)));
    QSGuard guard;
    try {
        rec->doc = doc;
        rec->lastEncodingIndex = -1;
        rec->lastEncoding = nullptr;
        rec->lastWidthsKey[0] = rec->lastWidthsKey[1] = rec->lastWidthsKey[2] = -1;
        rec->fontList = PDFontListNew();
        rec->encodingObjs = QSRecListNew(sizeof(TavObj), 64 * sizeof(TavObj));
        rec->customEncodings = PDEncodingCacheNew();
        rec->widthsCache = PDWidthsCacheNew();
        rec->realizedFonts = QSRecListNew(sizeof(PDRealizedFont), 0);
        rec->names = QSStrTableNew(53, 0, 0, 0);
        // Registered last, when widthsCache is there for the purge to walk.
        PDFontContextInit(rec);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        // The record was zeroed, so lists not yet made are null and are skipped or passed on as
        // null.
        PDDocResRecFree(rec);
        QSRaise(code);
    }
    return rec;
}

void PDDocResRecFree(PDDocResRec* rec)
{
    if (!rec)
        return;
    // Unregistered first, so that a memory purge cannot walk a cache that is being freed.
    PDCacheUnregisterPurge(rec);
    // The fonts are emptied while realizedFonts still exists, because PDCacheItemFree reaches a
    // font's entry through that list.
    if (rec->fontList)
        for (uint16_t i = 0; i < QSRecListCount(rec->fontList); ++i) {
            PDFontRec* font = static_cast<PDFontRec*>(QSRecListGet(rec->fontList, i));
            QSGuarded([&] { PDCacheItemFree(font); });
        }
    if (rec->doc && rec->doc->tavDoc)
        PageResCachePurgeDoc(rec->doc->tavDoc);
    QSRecListFree(rec->fontList);
    PDWidthsCacheFree(rec->widthsCache);
    QSRecListFree(rec->encodingObjs);
    if (rec->customEncodings)
        PDEncodingCacheFree(rec->customEncodings);
    QSRecListFree(rec->realizedFonts);
    if (rec->names)
        QSStrTableFree(rec->names);
    QSMemFree(rec);
}

// Accepts a font when its document is open, its resource record is that document's own, and it is
// in the record's font list. Unlike PDDocValidate it reads fields of the font before the search,
// so the pointer must be readable.
void PDValidateDocRecord(const PDFontRec* font)
{
    if (font && font->doc && font->resRec) {
        PDDocValidate(font->doc);
        QSRecList* list = font->doc->resRec ? font->doc->resRec->fontList : nullptr;
        if (font->resRec == font->doc->resRec && list)
            for (uint16_t i = 0; i < QSRecListCount(list); ++i)
                if (QSRecListGet(list, i) == font)
                    return;
    }
    QSRaise(kPDErrBadParm);
}
