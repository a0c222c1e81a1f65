// The document caches: page content released one record at a time, all
// of it at close, and under memory pressure through the three purge
// procedures (190 widths, 150 page content and thumbnails, 140 realised
// Type 3 fonts); the flags of released pages remembered per document.
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/fonts/PDFont.h"

namespace {

// Calls proc for every open document in order; the list may not change.
template <class Proc>
void EachOpenDoc(Proc&& proc)
{
    QSList* open = PDDocOpenList();
    if (!open)
        return;
    // The walk ends early when proc answers false.
    for (uint32_t i = 0; i < open->count; ++i)
        if (!proc(static_cast<PDDoc*>(QSListPointer(open, i))))
            return;
}

}  // namespace

// ---- page content ----------------------------------------------------------------------

void PDContentRelease(PDPageContent* content)
{
    if (!content)
        return;
    // A count already at 0 means one release too many; raising before the decrement keeps it from
    // going negative.
    if (content->useCount <= 0)
        QSRaise(kPDErrBadUnlock);
    if (--content->useCount > 0)
        return;
    PageMachineFree(content->machine);
    QSMemFree(content);
}

// Keeps one entry per page index and merges new bits into it: flags 1 and later 4 for the same
// page leave 5. Zero flags are not recorded.
void PDDocRememberPageFlags(PDDoc* doc, int32_t index, uint32_t flags)
{
    if (!flags || !doc->pageFlags)
        return;
    QSList* list = doc->pageFlags;
    for (uint32_t i = 0; i < list->count; ++i) {
        PDPageFlagsEntry* entry = static_cast<PDPageFlagsEntry*>(QSListItem(list, i));
        if (entry->index == index) {
            entry->flags |= flags;
            return;
        }
    }
    const PDPageFlagsEntry entry{index, flags};
    // An append that fails loses these flags but does not stop the release of the page's content.
    QSGuarded([&] { QSListAppend(list, &entry); });
}

uint16_t PDDocCacheEntryRelease(PDPage* page)
{
    // PDDocPurgePages sets index to -1 on a record it has emptied, so there is nothing left to
    // release.
    if (page->index == -1)
        return 0;
    uint16_t freed = 0;
    // This use holds the page record while its flags and content are handled; both the normal and
    // the error path give it back.
    ++page->useCount;
    QSGuard guard;
    try {
        PDDocRememberPageFlags(page->doc, page->index, page->pageFlags);
        if (PDPageContent* content = static_cast<PDPageContent*>(page->content)) {
            // Read before the release, since the content may be gone afterwards. With other users
            // left, the page lets go of it but no memory is freed.
            freed = content->useCount == 1 ? 1 : 0;
            // Cleared before the release, so the page is not left pointing at freed content if the
            // release raises.
            page->content = nullptr;
            PDContentRelease(content);
        }
        page->contentValid = 0;
        --page->useCount;
    } catch (const QSException&) {
        guard.Pop();
        --page->useCount;
        QSRaise(QSGetExcErrorCode());
    }
    return freed;
}

uint16_t PDDocPurgePages(PDDoc* doc)
{
    uint16_t freed = 0;
    QSList* recs = doc->pageRecs;
    if (!recs)
        return 0;
    for (uint32_t i = 0; i < recs->count; ++i) {
        PDPage* page = static_cast<PDPage*>(QSListPointer(recs, i));
        // A page marked keep retains both its content and its identity.
        if (page->keep)
            continue;
        if (PDDocCacheEntryRelease(page))
            freed = 1;
        // An unused record stays in the list, but with index -1 and a null object it no longer
        // stands for a page.
        if (page->useCount == 0) {
            page->index = -1;
            page->pageObj = TavNewNull();
        }
    }
    return freed;
}

void PDDocReleaseCacheEntries(PDDoc* doc)
{
    // pageRecs must not be null here; PDDocRelease tests it before calling.
    QSList* recs = doc->pageRecs;
    for (uint32_t i = 0; i < recs->count; ++i) {
        PDPage* page = static_cast<PDPage*>(QSListPointer(recs, i));
        // An error on one page is dropped so that the remaining records are still freed.
        QSGuarded([&] { PDDocCacheEntryRelease(page); });
        // A content record held elsewhere keeps its own use; the page's goes.
        QSRecListFree(page->records);
        QSMemFree(page);
    }
    recs->count = 0;  // emptied in place: nothing to allocate
}

// ---- realised fonts --------------------------------------------------------------------------

void PDBufferFree(PDBuffer* buffer)
{
    if (!buffer)
        return;
    QSMemFree(buffer->storage);
    *buffer = PDBuffer{};
}

uint16_t PDCacheRecordFree(PDRealizedFont* entry)
{
    // Whether there was something to free must be read before the fields are cleared; the purge
    // reports its success from this.
    const uint16_t held = entry->machine || entry->buffers[0].storage ? 1 : 0;
    PageMachineFree(entry->machine);
    entry->machine = nullptr;
    PDBufferFree(&entry->buffers[0]);
    PDBufferFree(&entry->buffers[1]);
    *entry = PDRealizedFont{};
    return held;
}

namespace {

// Finds a font's entry in the realizedFonts list of its resource record. Gives null for other than
// Type 3 fonts, for a font without a slot and for a slot past the list's end.
PDRealizedFont* RealizedEntry(PDFontRec* font)
{
    if (font->subtype != kPDAtomType3 || font->realizedSlot == kPDNoRealizedSlot || !font->resRec ||
        !font->resRec->realizedFonts || font->realizedSlot >= QSRecListCount(font->resRec->realizedFonts))
        return nullptr;
    return static_cast<PDRealizedFont*>(QSRecListGet(font->resRec->realizedFonts, font->realizedSlot));
}

}  // namespace

// Frees what the font owns but not the font record, which belongs to its list. The pointers are
// set to null so that they are not freed twice.
void PDCacheItemFree(PDFontRec* font)
{
    if (!font)
        return;
    if (PDRealizedFont* entry = RealizedEntry(font)) {
        // Unlike PDDocPurgeRealizedFonts, which skips entries in use, this frees the entry
        // whatever its state, as its font is going away.
        entry->inUse = 0;
        PDCacheRecordFree(entry);
    }
    PDBufferFree(&font->cacheBuffer);
    PDFontDescFree(static_cast<PDFontDescRec*>(font->desc));
    font->desc = nullptr;
    QSMemFree(font->descendants);
    font->descendants = nullptr;
}

uint32_t PDDocPurgeRealizedFonts(PDDoc* doc)
{
    QSRecList* fonts = doc->resRec ? doc->resRec->fontList : nullptr;
    if (!fonts)
        return 0;
    const uint32_t before = QSMemAvail();
    bool freed = false;
    for (uint16_t i = 0; i < QSRecListCount(fonts); ++i) {
        PDRealizedFont* entry = RealizedEntry(static_cast<PDFontRec*>(QSRecListGet(fonts, i)));
        if (entry && !entry->inUse && PDCacheRecordFree(entry))
            freed = true;
    }
    if (!freed)
        return 0;
    const uint32_t after = QSMemAvail();
    // Gives 1 when entries were freed but the available figure did not rise, so that callers do
    // not take it for a failure.
    return after > before ? after - before : 1;
}

// ---- purge procedures ---------------------------------------------------------------------

void PDCacheUnregisterPurge(PDDocResRec* rec)
{
    // The procedure and record must be the pair that PDFontContextInit registered.
    QSPurgeProcUnregister(PDPurgeWidthsCache, rec);
}

uint32_t PDPurgeWidthsCache(int32_t bytesWanted, void* clientData)
{
    PDDocResRec* rec = static_cast<PDDocResRec*>(clientData);
    QSRecList* cache = rec ? rec->widthsCache : nullptr;
    if (!cache)
        return 0;
    bool freed = false;
    // The allocator asks with 0, the size not known: that walks the whole
    // list as a negative count does, or this purge could never free.
    int32_t wanted = bytesWanted == 0 ? -1 : bytesWanted;
    // Walks from the end, so that removing an entry does not shift those still to be visited.
    for (int32_t i = static_cast<int32_t>(QSRecListCount(cache)) - 1; i >= 0 && wanted != 0; --i) {
        PDFontWidths* widths = static_cast<PDFontWidths*>(QSRecListGet(cache, static_cast<uint16_t>(i)));
        // A failed build left no table to destroy through.
        if (!widths->procs || !widths->procs->release)
            continue;
        const bool last = widths->key[0] == rec->lastWidthsKey[0] && widths->key[1] == rec->lastWidthsKey[1] &&
                          widths->key[2] == rec->lastWidthsKey[2];
        // The last used entry and entries a font still holds are spared.
        if (last || widths->useCount > 1)
            continue;
        widths->procs->release(widths);
        QSRecListRemove(cache, static_cast<uint16_t>(i));
        // An entry counts as 32 bytes towards the request: with 64 wanted, the walk ends after
        // two.
        wanted -= 32;
        freed = true;
    }
    return freed ? 1 : 0;
}

uint32_t PDPurgeDocsGain(int32_t bytesWanted)
{
    // Signed and 64 bits wide, because the available memory may also fall during a purge and the
    // sum covers several documents.
    int64_t gain = 0;
    bool freed = false;
    EachOpenDoc([&](PDDoc* doc) {
        const uint32_t before = QSMemAvail();
        // An error in one document does not keep the next ones from being purged.
        QSGuarded([&] {
            if (PDDocPurgePages(doc))
                freed = true;
            if (PDDocReleaseAllCachedObjs(doc, 0))
                freed = true;
        });
        gain += static_cast<int64_t>(QSMemAvail()) - before;
        // Stops once the request is met: with 1000 wanted, gains of 600 and 500 end the walk at
        // the second document. A request of 0 or less visits the whole list.
        return !(bytesWanted > 0 && gain >= bytesWanted);
    });
    if (!freed || gain < 0)
        return 0;
    // Something was freed even when the figure did not move.
    return gain > 0 ? static_cast<uint32_t>(gain > 0x7FFFFFFF ? 0x7FFFFFFF : gain) : 1;
}

uint32_t PDPurgeDocs(int32_t bytesWanted, void*)
{
    return PDPurgeDocsGain(bytesWanted) != 0 ? 1 : 0;
}

uint32_t PDPurgeRealizedFonts(int32_t, void*)
{
    bool gained = false;
    EachOpenDoc([&](PDDoc* doc) {
        if (PDDocPurgeRealizedFonts(doc))
            gained = true;
        // The size wanted plays no part here, so the walk goes through the whole list.
        return true;
    });
    return gained ? 1 : 0;
}
