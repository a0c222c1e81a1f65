// The interpreter's resource cache (one entry per object and kind, shared
// by every machine), resource and font lookup, XObject records, and the
// image records of image XObjects and inline images.
#include <cstring>

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/PageOps.h"
#include "pdflib/content/PagePlay.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/TavFilterChain.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/Stubs.h"
#include "pdflib/document/fonts/PDFont.h"

namespace {

constexpr uint16_t kBuckets = 101;
constexpr uint32_t kPurgePriority = 110;
// Inline image data above this size gets a block of its own, while data of exactly 8192 bytes or
// less goes into the machine's shared inline image list.
constexpr uint32_t kInlineBlockBytes = 8192;
constexpr uint32_t kPartBytes = 512;
// Headroom that must remain free on top of an image's own size before its data is read ahead.
constexpr uint32_t kPreloadMargin = 200000;
// Reading ahead stops once the machine's block list holds more than this. Lookup tables and large
// inline images are in the same list and count too.
constexpr uint32_t kMaxBlocks = 50;
constexpr uint32_t kMaxImageSide = 32767;
// The largest total that still fits an int32_t, the type in which TavStreamReadBytes is given its
// length.
constexpr uint64_t kMaxImageBytes = 0x7FFFFFFF;

// What the cache needs to build an entry of one kind. size is the whole entry, and the entry type
// must begin with a PageResEntry, because PageResCacheLoad fills that head before it calls load.
struct Kind {
    QSAtom kind;
    uint32_t size;
    PageResLoadProc load;
    PageResFreeProc free;
};

// Identity of a cached object. stamp is the cache stamp of the object's document, or -1 for names
// and for objects without a document. idKey has the kind mixed in, so the kind needs no field of
// its own.
struct CacheKey {
    int32_t stamp;
    uint32_t idKey;
    TavObj object;
};
static_assert(sizeof(CacheKey) == 16, "a cache key is 16 bytes");

// Maps a CacheKey to a PageResEntry pointer. It is null before the first MakeCache and after
// PageResCacheTerm.
QSHashTable* gCache = nullptr;
QSList* gKinds = nullptr;  // Kind pointers
bool gPurgeRegistered = false;

// The hash uses idKey alone, so equal ids from different documents share a bucket and KeyCompare
// tells them apart by stamp.
uint16_t KeyHash(const void* key, uint16_t, uint16_t buckets)
{
    return static_cast<uint16_t>(static_cast<const CacheKey*>(key)->idKey % buckets);
}

// Answers nonzero for equal keys, the reverse of the memcmp convention.
uint16_t KeyCompare(const void* a, const void* b, uint16_t)
{
    const CacheKey* x = static_cast<const CacheKey*>(a);
    const CacheKey* y = static_cast<const CacheKey*>(b);
    return x->stamp == y->stamp && x->idKey == y->idKey && TavObjEqual(x->object, y->object);
}

// The table hands out the address of the stored pointer's bytes. Copying them out makes no
// assumption about how that storage is aligned.
PageResEntry* EntryOf(const void* value)
{
    PageResEntry* entry;
    memcpy(&entry, value, sizeof entry);
    return entry;
}

// Also runs for entries whose loader failed, so a kind's free procedure must cope with a partly
// filled entry whose remaining fields are still zero.
void FreeEntry(PageResEntry* entry)
{
    if (entry->free)
        entry->free(entry);
    QSMemFree(entry);
}

// Removes the first idle entry in table order that `stamp` matches (any
// stamp when all; also entries in use when held).
bool RemoveOneIdle(bool all, int32_t stamp, bool held = false)
{
    if (!gCache)
        return false;
    // The match is copied out during the walk and removed afterwards, so the table is not changed
    // while it is being enumerated. The callback returns 0 to stop at the first match and 1 to go
    // on.
    struct Found {
        bool all;
        int32_t stamp;
        bool held;
        CacheKey key;
        PageResEntry* entry;
    } found{all, stamp, held, {}, nullptr};
    QSHashTableEnum(
        gCache,
        [](void* data, void* key, void* value) -> uint16_t {
            Found* f = static_cast<Found*>(data);
            PageResEntry* entry = EntryOf(value);
            if ((f->held || entry->useCount == 0) && (f->all || entry->stamp == f->stamp)) {
                memcpy(&f->key, key, sizeof f->key);
                f->entry = entry;
                return 0;
            }
            return 1;
        },
        &found);
    if (!found.entry)
        return false;
    // The entry leaves the table before it is freed, so the table does not point at it while its
    // free procedure runs.
    QSHashTableRemove(gCache, &found.key);
    FreeEntry(found.entry);
    return true;
}

// Gives the memory manager one idle entry per call. The answer 0 means that nothing here can be
// freed at present.
uint32_t PurgeProc(int32_t, void*)
{
    return PageResCachePurgeOne();
}

// Creates the table, the kind list and the purge registration on first use, and returns at once
// while the table exists. If a step fails, the table is dropped again so that the next call starts
// over. A kind list made by then is kept and reused.
void MakeCache()
{
    if (gCache)
        return;
    QSGuard guard;
    try {
        gCache = QSHashTableNew(kBuckets, sizeof(CacheKey), sizeof(void*), KeyHash, KeyCompare);
        if (!gKinds)
            gKinds = QSListNewPointers(5, 5);
        if (!gPurgeRegistered) {
            QSPurgeProcRegister(PurgeProc, nullptr, kPurgePriority);
            gPurgeRegistered = true;
        }
    } catch (const QSException&) {
        guard.Pop();
        QSHashTableFree(gCache);
        gCache = nullptr;
        QSRaise(QSGetExcErrorCode());
    }
}

// Searches from the newest registration backwards, so registering a kind a second time overrides
// the earlier record without removing it.
const Kind* FindKind(QSAtom kind)
{
    for (uint32_t i = gKinds ? gKinds->count : 0; i-- > 0;) {
        const Kind* k = static_cast<const Kind*>(QSListPointer(gKinds, i));
        if (k->kind == kind)
            return k;
    }
    return nullptr;
}

}  // namespace

void PageResCacheInit()
{
    MakeCache();
    // Form and pattern sizes; their loaders come with the graphics play.
    PageResKindRegister(gPageNames.Form, sizeof(PageFormEntry), PageFormLoad, PageFormFree);
    PageResKindRegister(gPageNames.Pattern, sizeof(PagePatternEntry), PagePatternLoad, PagePatternFree);
    // Without a free procedure, FreeEntry gives back just the entry's own memory.
    PageResKindRegister(gPageNames.ExtGState, sizeof(PageExtGStateEntry), PageExtGStateLoad, nullptr);
    PageResKindRegister(gPageNames.ColorSpace, sizeof(PageSpaceEntry), PageSpaceLoad, PageSpaceFree);
    // ColorSpace and CS entries have the same layout and free procedure but different loaders. One
    // object loaded under both kinds therefore has two entries.
    PageResKindRegister(gPageNames.CS, sizeof(PageSpaceEntry), PageSpaceLoadInline, PageSpaceFree);
    PageResKindRegister(gPageNames.Function, sizeof(PageFunctionEntry), PageFunctionLoad, PageFunctionFree);
}

void PageResCacheTerm()
{
    // Each round searches from the start of the table again, so an entry that becomes idle because
    // another one was freed is still found in this pass, before held entries are taken.
    while (RemoveOneIdle(true, 0)) {
    }
    // Entries still held at shut-down go too; nothing here allocates.
    while (RemoveOneIdle(true, 0, true)) {
    }
    QSHashTableFree(gCache);
    gCache = nullptr;
    // The flag is cleared as well, so a later MakeCache registers the procedure again.
    if (gPurgeRegistered) {
        QSPurgeProcUnregister(PurgeProc, nullptr);
        gPurgeRegistered = false;
    }
    // The list holds bare pointers, so the records are freed one by one before the list. Entries
    // carry their own copies of load and free and do not refer to these records.
    if (gKinds) {
        for (uint32_t i = gKinds->count; i-- > 0;)
            QSMemFree(QSListPointer(gKinds, i));
        QSListFree(gKinds);
        gKinds = nullptr;
    }
}

// Adds a kind, creating the cache first if needed. The record belongs to gKinds once the append
// succeeds; if the append raises, it is freed here.
void PageResKindRegister(QSAtom kind, uint32_t size, PageResLoadProc load, PageResFreeProc free)
{
    MakeCache();
    Kind* record = static_cast<Kind*>(QSMemAllocOrRaise(sizeof(Kind)));
    *record = Kind{kind, size, load, free};
    QSGuard guard;
    try {
        QSListAppend(gKinds, &record);
    } catch (const QSException&) {
        guard.Pop();
        QSMemFree(record);
        QSRaise(QSGetExcErrorCode());
    }
}

// Answers the entry for an object under a kind, loading it on the first request. The caller holds
// one use of the result and must give it back with PageResCacheRelease. Null means a null object
// or a loader that declined; an unregistered kind or a failing loader raises. Failures are not
// remembered, so the next request tries again.
PageResEntry* PageResCacheLoad(QSAtom kind, TavObj object, PageMachine* machine)
{
    MakeCache();
    if (TavObjGetType(object) == TavNull)
        return nullptr;
    CacheKey key{-1, TavObjIdKey(object), object};
    // Names are not tied to a document, so they keep stamp -1 and one entry serves that name in
    // every document. An error while asking for the document is swallowed and also leaves -1.
    if (TavObjGetType(object) != TavName) {
        TavDoc* doc = nullptr;
        if (QSGuarded([&] { doc = TavObjGetDoc(object); }) == 0 && doc)
            key.stamp = static_cast<int32_t>(TavDocGetCacheStamp(doc));
    }
    // One object may be loaded as several kinds: the kind is part of its identity.
    key.idKey = key.idKey * 31u + kind;
    if (void* value = QSHashTableFind(gCache, &key)) {
        PageResEntry* entry = EntryOf(value);
        ++entry->useCount;
        return entry;
    }
    const Kind* record = FindKind(kind);
    if (!record)
        QSRaise(QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrBadParm));
    // The memory is zeroed, so useCount starts at 0 and FreeEntry can run on the entry even if the
    // loader stops halfway.
    PageResEntry* entry = static_cast<PageResEntry*>(QSMemCallocOrRaise(1, record->size));
    entry->stamp = key.stamp;
    entry->object = object;
    entry->kind = kind;
    entry->load = record->load;
    entry->free = record->free;
    QSGuard guard;
    try {
        // The entry joins the table after its loader has succeeded, so a lookup cannot find a
        // half-loaded one.
        if (!record->load(entry, machine)) {
            guard.Pop();
            FreeEntry(entry);
            return nullptr;
        }
        QSHashTableAdd(gCache, &key, &entry);
    } catch (const QSException&) {
        guard.Pop();
        FreeEntry(entry);
        QSRaise(QSGetExcErrorCode());
    }
    ++entry->useCount;
    return entry;
}

// Gives back one use. The entry stays cached at count 0 until a purge or shut-down removes it.
// Null is accepted, and the count does not drop below zero.
void PageResCacheRelease(PageResEntry* entry)
{
    if (entry && entry->useCount > 0)
        --entry->useCount;
}

uint16_t PageResCachePurgeOne()
{
    return RemoveOneIdle(true, 0) ? 1 : 0;
}

void PageResCachePurgeDoc(TavDoc* doc)
{
    PDStubEnter("PageResCachePurgeDoc");
    if (!doc || !gCache)
        return;
    // Matching goes by stamp, not by the document pointer. Entries still in use are skipped and
    // remain in the table.
    const int32_t stamp = static_cast<int32_t>(TavDocGetCacheStamp(doc));
    while (RemoveOneIdle(false, stamp)) {
    }
}

// Counts entries in use as well as idle ones.
uint32_t PageResCacheCount()
{
    if (!gCache)
        return 0;
    uint32_t count = 0;
    QSHashTableEnum(
        gCache,
        [](void* data, void*, void*) -> uint16_t {
            ++*static_cast<uint32_t*>(data);
            return 1;
        },
        &count);
    return count;
}

// Counts the entries of one document stamp, idle or in use. The stamp -1 selects those cached
// without a document.
uint32_t PageResCacheCountStamp(int32_t stamp)
{
    struct Count {
        int32_t stamp;
        uint32_t n;
    } count{stamp, 0};
    if (gCache)
        QSHashTableEnum(
            gCache,
            [](void* data, void*, void* value) -> uint16_t {
                Count* c = static_cast<Count*>(data);
                c->n += EntryOf(value)->stamp == c->stamp;
                return 1;
            },
            &count);
    return count.n;
}

// Looks up resources, then category, then name. A missing or wrongly typed level gives a null
// object instead of an error, so callers need to test just the type of the result.
TavObj PageResLookup(PageMachine* machine, QSAtom category, QSAtom name)
{
    if (TavObjGetType(machine->resources) != TavDict)
        return TavNewNull();
    const TavObj dict = TavDictGet(machine->resources, category);
    if (TavObjGetType(dict) != TavDict)
        return TavNewNull();
    return TavDictGet(dict, name);
}

// Turns a font resource name into a font record index. Answers are kept in the machine's fontMap
// as {name, index} pairs, so the dictionary is consulted once per name for as long as the map
// keeps the pair.
uint16_t PageFontLookup(PageMachine* machine, QSAtom name)
{
    QSList* map = machine->glyphs->fontMap;
    for (uint32_t i = 0; i < map->count; ++i) {
        const uint16_t* pair = static_cast<const uint16_t*>(QSListItem(map, i));
        if (pair[0] == name)
            return pair[1];
    }
    PDDoc* doc = machine->client.doc;
    if (!doc)
        QSRaise(kPageGenErrBadParm);
    // In progressive mode the file's flags are changed for the duration of the lookup. The work
    // below runs inside QSGuarded so that the old flags are put back before an error is raised
    // again.
    QSFile* file = (machine->client.mode & kPageModeProgressive) ? machine->client.file : nullptr;
    const uint16_t oldFlags = file ? QSFileSetFlags(file, 1) : 0;
    // 0xFFFF stands for no record found and leads to the Helvetica fallback.
    uint16_t index = 0xFFFF;
    const QSErrorCode code = QSGuarded([&] {
        const TavObj dict = PageResLookup(machine, gPageNames.Font, name);
        if (TavObjGetType(dict) == TavDict) {
            // A font dictionary the font layer refuses (a Type 3 font
            // without Name, say) is shown as a missing one is.
            const QSErrorCode refused = QSGuarded([&] { index = PDFontRecordFromDict(doc->resRec, dict, nullptr); });
            // File errors and lack of memory say nothing about the font itself. They are passed
            // on, because falling back here would enter Helvetica in the map for a font that might
            // load later.
            if (refused && (QSErrorSystem(refused) == kQSSysFile || QSErrorIndex(refused) == genErrNoMemory))
                QSRaise(refused);
            if (refused)
                index = 0xFFFF;
        }
        if (index == 0xFFFF) {
            PageMachineReportError(machine, kPageErrFontNotInResDict, QSAtomGetString(name));
            index = PDFontRecordFromDict(doc->resRec, TavNewNull(), "Helvetica");
        }
        // The fallback is stored under the requested name too, so a missing font is reported once
        // and not at each use.
        const uint16_t pair[2] = {name, index};
        QSListAppend(map, pair);
    });
    if (file)
        QSFileSetFlags(file, oldFlags);
    if (code)
        QSRaise(code);
    return index;
}

// ---- image records -----------------------------------------------------------------------

namespace {

// State shared by the callbacks of one dictionary walk. ImageSpace takes the hold on space, and
// ReadImageDict gives it back whether or not the walk succeeds.
struct ImageVisit {
    PageMachine* machine;  // null without a machine (the content parser)
    TavObj resources;
    PageImageAttrs* attrs;
    bool inlineImage;
    QSAtom key;            // the entry being visited, for the report
    PageResEntry* space;   // the loaded colour space, held
};

// Full key names are accepted in both sorts of image, abbreviations in inline images alone. W
// gives the width of an inline image, but in an image XObject it raises a parsing error instead of
// being ignored.
bool KeyIs(const ImageVisit* visit, QSAtom key, QSAtom full, QSAtom abbreviation)
{
    if (key == full)
        return true;
    if (key != abbreviation)
        return false;
    if (!visit->inlineImage)
        QSRaise(kPageErrErrorParsingImage);
    return true;
}

// A real number is refused even when its value is whole, so a width of 10.0 raises.
int32_t IntegerOf(TavObj value)
{
    if (TavObjGetType(value) != TavInteger)
        QSRaise(kPageErrErrorParsingImage);
    return TavIntegerValue(value);
}

// Accepts 1 to 32767. Zero and negative sizes are parsing errors, while 32768 is reported as too
// big.
void SetSide(uint16_t* side, TavObj value)
{
    const int32_t n = IntegerOf(value);
    if (n < 1)
        QSRaise(kPageErrErrorParsingImage);
    if (static_cast<uint32_t>(n) > kMaxImageSide)
        QSRaise(kPageErrImageTooBig);
    *side = static_cast<uint16_t>(n);
}

// The colour-space object an image names, loaded and held in visit->space.
void ImageSpace(ImageVisit* visit, TavObj value)
{
    // Inline images go through the CS kind, which has a loader of its own.
    const QSAtom kind = visit->inlineImage ? gPageNames.CS : gPageNames.ColorSpace;
    PageResEntry* entry = PageResCacheLoad(kind, value, visit->machine);
    // A name that the inline loader declines is tried as a key in the ColorSpace resources. The
    // direct reading comes first, so a resource cannot replace a name the loader already accepts.
    if (!entry && visit->inlineImage && TavObjGetType(value) == TavName) {
        const TavObj spaces = TavObjGetType(visit->resources) == TavDict
                                  ? TavDictGet(visit->resources, gPageNames.ColorSpace)
                                  : TavNewNull();
        const TavObj named = TavObjGetType(spaces) == TavDict ? TavDictGet(spaces, TavNameValue(value)) : TavNewNull();
        if (TavObjGetType(named) != TavNull) {
            value = named;
            entry = PageResCacheLoad(kind, value, visit->machine);
        }
    }
    if (!entry)
        QSRaise(kPageErrBadColorSpace);
    // An inline dictionary may carry both CS and ColorSpace. The later one wins, and the hold on
    // the earlier one is given back here.
    if (visit->space)
        PageResCacheRelease(visit->space);
    visit->space = entry;
    visit->attrs->space = value;
    visit->attrs->baseSpace = value;
}

// Callback for one dictionary entry. It checks each value by itself and leaves conditions between
// entries to FinishImage, so their order does not matter. Unknown keys are skipped, and problems
// leave by raising, so it returns 1 to continue.
uint16_t VisitImageEntry(TavObj key, TavObj value, void* data)
{
    ImageVisit* visit = static_cast<ImageVisit*>(data);
    const PageNames& n = gPageNames;
    PageImageAttrs* attrs = visit->attrs;
    const QSAtom name = TavNameValue(key);
    // Set before the value is examined, so that after an error the caller can name the entry that
    // caused it.
    visit->key = name;
    if (KeyIs(visit, name, n.Width, n.W)) {
        SetSide(&attrs->width, value);
    } else if (KeyIs(visit, name, n.Height, n.H)) {
        SetSide(&attrs->height, value);
    } else if (KeyIs(visit, name, n.BitsPerComponent, n.BPC)) {
        const int32_t bits = IntegerOf(value);
        // This is a coarse check; FinishImage narrows the depth to 1, 2, 4 or 8.
        if (bits < 0 || bits > 32)
            QSRaise(kPageErrErrorParsingImage);
        attrs->bitsPerComponent = static_cast<uint16_t>(bits);
    } else if (KeyIs(visit, name, n.ColorSpace, n.CS)) {
        ImageSpace(visit, value);
    } else if (KeyIs(visit, name, n.Decode, n.D)) {
        if (TavObjGetType(value) != TavArray)
            QSRaise(kPageErrBadDecodeArray);
        const uint32_t count = TavArrayLength(value);
        // Eight numbers are a minimum and a maximum for each of four components.
        if (count > 8)
            QSRaise(kPageErrBadDecodeArray);
        for (uint32_t i = 0; i < count; ++i) {
            const TavObj element = TavArrayGet(value, static_cast<int32_t>(i));
            const TavType type = TavObjGetType(element);
            if (type != TavInteger && type != TavFixed)
                QSRaise(kPageErrBadDecodeArray);
            attrs->decode[i] = TavFixedValue(element);
        }
        // An empty array counts as no Decode entry.
        attrs->decodePresent = static_cast<uint16_t>(count ? 1 : 0);
    } else if (KeyIs(visit, name, n.ImageMask, n.IM)) {
        // A value that is not a boolean reads as false here and for Interpolate, unlike the
        // numeric entries, which raise.
        attrs->imageMask = TavObjGetType(value) == TavBoolean && TavBooleanValue(value);
    } else if (KeyIs(visit, name, n.Interpolate, n.I)) {
        attrs->interpolate = TavObjGetType(value) == TavBoolean && TavBooleanValue(value);
    } else if (name == n.Intent) {
        attrs->intent = TavObjGetType(value) == TavName ? TavNameValue(value) : 0;
    }
    return 1;
}

// A Separation image's 256 base-space entries, each the byte nearest to value x 255.
void SeparationTable(ImageVisit* visit, const PageSpaceEntry* space, uint8_t* table)
{
    const PageSpaceEntry* alternate = reinterpret_cast<const PageSpaceEntry*>(space->separation.alternate);
    const uint32_t n = alternate->components;
    const PageFunctionEntry* tint = reinterpret_cast<const PageFunctionEntry*>(space->separation.tint);
    const bool identity = tint->name == gPageNames.Identity;
    // An identity tint passes its single input through, so it fits an alternate space of one
    // component. Any other tint must take one input and give exactly as many outputs as the
    // alternate has components.
    if (identity ? n != 1 : (tint->inputs != 1 || static_cast<uint32_t>(tint->outputs) != n))
        QSRaise(kPageErrBadColorSpace);
    // Element 3 of a Separation array is the tint transform, after the family, the colorant name
    // and the alternate space.
    const TavObj transform = TavArrayGet(space->head.object, 3);
    for (uint32_t t = 0; t < 256; ++t) {
        QSFixed out[4];
        // Scales the sample 0 to 255 onto 0 to 1.0 in 16.16 fixed point. 0 gives 0, 128 gives
        // 32897 and 255 gives exactly 65536.
        PageFunctionEval(visit->machine, static_cast<QSFixed>((t * 65536 + 127) / 255), transform, out);
        for (uint32_t c = 0; c < n; ++c) {
            // Adding 0x8000 before the shift rounds to the nearest byte: 32897 x 255 + 32768 is
            // 8421503, which shifts down to 128. Results outside 0 to 255 are clamped. The
            // components of one sample lie next to each other in the table.
            const int64_t byte = (static_cast<int64_t>(out[c]) * 255 + 0x8000) >> 16;
            table[t * n + c] = static_cast<uint8_t>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
        }
    }
}

// Hands a block over to the machine's block list. If the list cannot take it, the block is freed
// here before the error goes on, so callers do not free it in either case.
void RecordBlock(PageMachine* machine, void* block)
{
    QSGuard guard;
    try {
        QSListAppend(machine->blocks, &block);
    } catch (const QSException&) {
        guard.Pop();
        QSMemFree(block);
        QSRaise(QSGetExcErrorCode());
    }
}

// Applies the colour space and sizes after the dictionary was visited.
void FinishImage(ImageVisit* visit)
{
    PageImageAttrs* attrs = visit->attrs;
    // DefaultAttrs leaves both sizes at 0, so this also catches a dictionary without Width or
    // Height.
    if (attrs->width == 0 || attrs->height == 0)
        QSRaise(kPageErrErrorParsingImage);
    // A mask takes nothing from a colour space, even if its dictionary names one, and keeps the
    // default single component.
    if (visit->space && !attrs->imageMask) {
        const PageSpaceEntry* space = reinterpret_cast<const PageSpaceEntry*>(visit->space);
        attrs->family = space->family;
        attrs->components = space->components;
        if (space->spaceClass == kPageSpaceSpecial) {
            if (space->family == gPageNames.Pattern)
                QSRaise(kPageErrBadColorSpace);
            // Indexed and Separation images store one value per pixel; the table translates it
            // into the components of the underlying space.
            attrs->components = 1;
            // The table needs a machine to own it. The content parser has none and goes without,
            // since the row and total sizes do not depend on the table.
            if (visit->machine) {
                uint32_t size = 0;
                const uint8_t* from = nullptr;
                if (space->family == gPageNames.Indexed) {
                    const PageSpaceEntry* base = reinterpret_cast<const PageSpaceEntry*>(space->indexed.base);
                    if (base->family == gPageNames.Separation)
                        QSRaise(kPageErrBadColorSpace);
                    attrs->hival = space->indexed.hival;
                    size = space->indexed.lookupSize;
                    from = space->indexed.lookup;
                } else {
                    // One row of components for each sample value: an alternate space with 4
                    // components needs 1024 bytes.
                    size = 256u * reinterpret_cast<const PageSpaceEntry*>(space->separation.alternate)->components;
                }
                uint8_t* table = static_cast<uint8_t*>(QSMemAllocOrRaise(size));
                // Recorded before it is filled, so that the table already has an owner if
                // SeparationTable raises.
                RecordBlock(visit->machine, table);
                if (from)
                    memcpy(table, from, size);
                else
                    SeparationTable(visit, space, table);
                attrs->lookup = table;
                attrs->lookupSize = size;
            }
        }
    }
    if (attrs->imageMask && (attrs->bitsPerComponent > 1 || (visit->space && attrs->components > 1)))
        QSRaise(kPageErrInvalidImageMaskDepth);
    const uint16_t bits = attrs->bitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        QSRaise(kPageErrErrorParsingImage);
    attrs->effectiveComponents = attrs->imageMask ? 1 : attrs->components;
    // Rows are padded to whole bytes. 10 pixels of 3 components at 8 bits take 30 bytes, and 10
    // pixels of 1 component at 1 bit take 2.
    const uint64_t row = (static_cast<uint64_t>(attrs->effectiveComponents) * attrs->width * bits + 7) / 8;
    if (row == 0)
        QSRaise(kPageErrErrorParsingImage);
    // Computed in 64 bits because permitted sides can exceed the limit: 32767 x 32767 at 8 bits is
    // 1073676289 bytes with one component and passes, but 3221028867 with three and raises.
    const uint64_t total = row * attrs->height;
    if (total > kMaxImageBytes)
        QSRaise(kPageErrImageTooBig);
    attrs->bytesPerRow = static_cast<uint32_t>(row);
    attrs->total = static_cast<uint32_t>(total);
}

// The starting record before a dictionary is read. An image that names no colour space and no
// depth ends up as one-component DeviceGray at 1 bit.
void DefaultAttrs(PageImageAttrs* attrs)
{
    memset(attrs, 0, sizeof *attrs);
    attrs->bounds = kPageWholePlane;
    attrs->kind = gPageNames.Image;
    attrs->xobject = TavNewNull();
    attrs->space = TavNewNull();
    attrs->baseSpace = TavNewNull();
    attrs->bitsPerComponent = 1;
    attrs->family = gPageNames.DeviceGray;
    attrs->components = 1;
}

// Visits the dictionary and finishes the record; the colour space is released.
void ReadImageDict(ImageVisit* visit, TavObj dict)
{
    QSGuard guard;
    try {
        TavObjEnum(dict, VisitImageEntry, visit);
        FinishImage(visit);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        PageResCacheRelease(visit->space);
        visit->space = nullptr;
        QSRaise(code);
    }
    // The hold can end here because FinishImage has copied the family, the component count and any
    // lookup table out of the entry, which may be purged from now on.
    PageResCacheRelease(visit->space);
    visit->space = nullptr;
}

// Turns the object layer's unknown filter error into the page error for it and passes other codes
// through unchanged.
QSErrorCode MapReadError(QSErrorCode code)
{
    if (QSErrorSystem(code) == kQSSysTav && QSErrorIndex(code) == tavErrBadFilterName)
        return kPageErrUnknownFilterName;
    return code;
}

// Reads an inline image's data after "ID": one byte skipped, the dictionary's
// filters applied, exactly total bytes into buffer or through the sink, then
// "EI" as the next token or the one after. Answers 0 or
// pageErrReadLessImageData; *end is the position after the data.
QSErrorCode ReadInlineData(QSStm* stm, TavObj dict, uint32_t total, uint8_t* buffer, PageImageSinkProc sink,
                           void* sinkData, int32_t* start, int32_t* end)
{
    uint8_t skipped;
    QSStmRead(&skipped, 1, 1, stm);
    // Taken after the skipped byte, so it is the position of the first data byte, before any
    // filter has read from the stream.
    if (start)
        *start = QSStmTell(stm);
    QSStm* top = nullptr;
    const QSErrorCode opened = QSGuarded([&] { top = TavStmApplyDecodeFilters(dict, TavNewNull(), 1, stm); });
    if (opened)
        QSRaise(MapReadError(opened));
    uint32_t got = 0;
    // Guarded so that the filter chain is closed below even when reading fails. With a buffer the
    // data goes straight into it; otherwise it passes through part in steps, 1200 bytes as 512,
    // 512 and 176.
    const QSErrorCode read = QSGuarded([&] {
        uint8_t part[kPartBytes];
        bool receiving = true;
        while (got < total) {
            const uint32_t want = total - got < kPartBytes ? total - got : kPartBytes;
            uint8_t* into = buffer ? buffer + got : part;
            const uint32_t n = QSStmRead(into, 1, want, top);
            if (n == 0)
                break;
            // A sink that answers false gets no more data, but reading continues so that the
            // stream still reaches the EI behind the image.
            if (!buffer && receiving && sink && !sink(part, n, sinkData))
                receiving = false;
            got += n;
        }
    });
    // Without filters the chain is the stream itself, which belongs to the caller and must stay
    // open.
    if (top != stm)
        QSStmCloseChainTo(top, stm);
    if (read)
        QSRaise(MapReadError(read));
    if (end)
        *end = QSStmTell(stm);
    // "EI" is the next token, or the one after a stray one.
    for (int i = 0; i < 2; ++i) {
        TavToken token;
        TavLexToken(stm, 1, nullptr, nullptr, &token);
        if (token.kind == kTavTokenString)
            QSRaise(kTavSynErrStringTooLong);
        // Short data is reported after EI has been found, so the caller can carry on parsing from
        // there. If EI is not found, the function raises instead.
        if (token.kind == kTavTokenName && strcmp(token.text, "EI") == 0)
            return got < total ? kPageErrReadLessImageData : 0;
        if (token.kind == kTavTokenEnd)
            break;
    }
    QSRaise(kPageErrImageExpectedEI);
}

}  // namespace

// Fills attrs from an image XObject and, where conditions allow, reads its data ahead. Dictionary
// errors are returned. Most trouble with the data still answers 0 and leaves attrs->data null;
// file errors are raised.
QSErrorCode PageImageAttrsFromXObject(PageMachine* machine, TavObj xobject, PageImageAttrs* attrs)
{
    DefaultAttrs(attrs);
    attrs->xobject = xobject;
    ImageVisit visit{machine, machine ? machine->resources : TavNewNull(), attrs, false, 0, nullptr};
    const QSErrorCode code = QSGuarded([&] { ReadImageDict(&visit, TavStreamDict(xobject)); });
    if (code)
        return code;
    if (!machine || machine->client.deferredData)
        return 0;
    // Images up to 131072 bytes are read ahead when a host encoding is set, otherwise up to 32768.
    const uint32_t limit = PDHostEncodingIsSet() ? 0x20000 : 0x8000;
    if (attrs->total > limit || machine->blocks->count > kMaxBlocks)
        return 0;
    const uint32_t need = attrs->total + kPreloadMargin;
    // Asks for a purge first and gives up quietly if that does not free enough. The purge may
    // reach this file's cache, but the image's colour space hold has already been released.
    if (QSMemAvail() < need) {
        QSPurgeUntilAvailable(need);
        if (QSMemAvail() < need)
            return 0;
    }
    const QSErrorCode read = QSGuarded([&] {
        uint8_t* block = static_cast<uint8_t*>(QSMemAllocOrRaise(attrs->total));
        RecordBlock(machine, block);
        const int32_t n = TavStreamReadBytes(xobject, block, static_cast<int32_t>(attrs->total));
        // Missing data is filled with zeros and reported: with 60 of 100 bytes read, bytes 60 to
        // 99 are cleared. A negative count is treated as nothing read.
        if (n < static_cast<int32_t>(attrs->total)) {
            memset(block + (n > 0 ? n : 0), 0, attrs->total - static_cast<uint32_t>(n > 0 ? n : 0));
            PageMachineReportError(machine, kPageErrReadLessImageData, nullptr);
        }
        // Set last, so data stays null if anything above raised. The block then still belongs to
        // the machine.
        attrs->data = block;
    });
    if (read) {
        if (QSErrorSystem(read) == kQSSysFile)
            QSRaise(read);
        // Lack of memory is passed over without a report, since the image record is complete
        // without its data.
        if (!(QSErrorSystem(read) == kQSSysGeneral && QSErrorIndex(read) == genErrNoMemory))
            PageMachineReportError(machine, MapReadError(read), nullptr);
    }
    return 0;
}

// Finds the image data wherever it was put. Small inline images are kept by item number and their
// address is looked up on each call. The result is null for an image whose data was not read
// ahead.
const uint8_t* PageImageData(const PageMachine* machine, const PageImageAttrs* attrs)
{
    if (attrs->dataInStore)
        return static_cast<const uint8_t*>(QSHugeListItemPtr(machine->inlineImages, attrs->storeItem));
    return attrs->data;
}

// Resolves the XObject named in an aux list slot, emits a record for it into the objects list and
// stores the record's position in the slot. A missing XObject or an unreadable image dictionary is
// reported, answers -1 and leaves the slot as it was.
int32_t PageXObjectResolve(PageMachine* machine, uint16_t slotOffset)
{
    QSList* aux = machine->lists[kPageListAux];
    PageXSlot slot;
    memcpy(&slot, aux->storage + slotOffset, sizeof slot);
    const TavObj xobject = PageResLookup(machine, gPageNames.XObject, slot.name);
    if (TavObjGetType(xobject) != TavStream) {
        PageMachineReportError(machine, kPageErrXObjectNotFound, QSAtomGetString(slot.name));
        return -1;
    }
    // Subtype2 takes precedence, and Subtype is consulted when the former is absent or not a name.
    TavObj subtypeObj = TavDictGet(xobject, gPageNames.Subtype2);
    if (TavObjGetType(subtypeObj) != TavName)
        subtypeObj = TavDictGet(xobject, gPageNames.Subtype);
    const QSAtom subtype = TavObjGetType(subtypeObj) == TavName ? TavNameValue(subtypeObj) : 0;
    // One buffer serves both record types: images emit the full PageImageAttrs, and the rest emit
    // just the first sizeof(PageXObjectRecord) bytes.
    PageImageAttrs image;
    uint32_t size = sizeof(PageXObjectRecord);
    if (subtype == gPageNames.Image) {
        const QSErrorCode code = PageImageAttrsFromXObject(machine, xobject, &image);
        if (code) {
            PageMachineReportError(machine, kPageErrErrorParsingImage, QSAtomGetString(slot.name));
            return -1;
        }
        image.name = slot.name;
        size = sizeof image;
    } else {
        memset(&image, 0, sizeof image);
        PageXObjectRecord* record = reinterpret_cast<PageXObjectRecord*>(&image);
        record->subtype = subtype;
        record->name = slot.name;
        record->xobject = xobject;
        record->bounds = kPageWholePlane;
        if (subtype == gPageNames.Form) {
            // Loaded to find out whether the form is usable. The hold is dropped right away, and a
            // successfully loaded entry stays in the cache for later use.
            PageResEntry* form = PageResCacheLoad(gPageNames.Form, xobject, machine);
            // A form that cannot load is marked, so that its uses do not try again.
            record->reserved = form ? 0 : 1;
            if (!form)
                PageMachineReportError(machine, kPageErrFormNotFound, QSAtomGetString(slot.name));
            PageResCacheRelease(form);
        } else if (subtype != gPageNames.PS) {
            // An unknown type is reported but still gets a record, so the slot is resolved.
            PageMachineReportError(machine, kPageErrUnknownXObjectType, subtype ? QSAtomGetString(subtype) : "");
        }
    }
    QSList* objects = machine->lists[kPageListObjects];
    const uint16_t at = PageEmitBytes(objects, &image, size, alignof(PageImageAttrs));
    const int32_t position = static_cast<int32_t>(PagePositionMake(objects->owner, at));
    slot.position = position;
    // The address is formed again from aux->storage instead of being kept from the first copy.
    memcpy(aux->storage + slotOffset, &slot, sizeof slot);
    return position;
}

// ---- inline images -----------------------------------------------------------------------

void PageCompileInlineImage(PageMachine* machine)
{
    // Parsing the dictionary needs a document: the client's if there is one, otherwise the one
    // that owns the content stream.
    TavDoc* doc = machine->client.doc ? machine->client.doc->tavDoc : nullptr;
    if (!doc && TavObjGetType(machine->stream) == TavStream)
        doc = TavObjGetDoc(machine->stream);
    if (!doc)
        QSRaise(kPageErrErrorParsingImage);
    TavObj dict = TavNewNull();
    QSGuard guard;
    try {
        PageOperandClear(machine);
        dict = TavParseObjectFromStm(doc, machine->stm);
        PageImageAttrs attrs;
        DefaultAttrs(&attrs);
        ImageVisit visit{machine, machine->resources, &attrs, true, 0, nullptr};
        // Guarded separately so that the report can name the dictionary entry being read. The
        // error is then raised again for the outer handler, which disposes of the dictionary.
        const QSErrorCode visited = QSGuarded([&] { ReadImageDict(&visit, dict); });
        if (visited) {
            PageMachineReportError(machine, visited, visit.key ? QSAtomGetString(visit.key) : "");
            QSRaise(visited);
        }
        uint8_t* buffer = nullptr;
        // 100 x 100 gray pixels at 8 bits are 10000 bytes and get a block of their own; at 1 bit
        // they are 1300 bytes and go into the list.
        if (attrs.total > kInlineBlockBytes) {
            buffer = static_cast<uint8_t*>(QSMemAllocOrRaise(attrs.total));
            RecordBlock(machine, buffer);
            attrs.data = buffer;
        } else {
            attrs.storeItem = QSHugeListAppend(machine->inlineImages, nullptr, attrs.total);
            attrs.dataInStore = 1;
            buffer = static_cast<uint8_t*>(QSHugeListItemPtr(machine->inlineImages, attrs.storeItem));
        }
        const QSErrorCode read = ReadInlineData(machine->stm, dict, attrs.total, buffer, nullptr, nullptr, nullptr,
                                                nullptr);
        // Short data is the one failure that comes back as a code. It is reported and the image is
        // still emitted; other failures raise.
        if (read)
            PageMachineReportError(machine, read, nullptr);
        QSList* aux = machine->lists[kPageListAux];
        // The record goes into the aux list first, because the BI operator carries its offset
        // there as operand.
        const uint16_t at = PageEmitBytes(aux, &attrs, sizeof attrs, alignof(PageImageAttrs));
        QSList* ops = machine->lists[kPageListOps];
        PageEmit16(ops, kPageOpBI);
        PageEmit16(ops, at);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        if (TavObjGetType(dict) == TavDict) {
            // The colour space object may live on as the object of a cache entry, so it is taken
            // out of the dictionary under both key names before the dictionary is destroyed. The
            // normal path below does the same.
            TavDictPut(dict, gPageNames.ColorSpace, TavNewNull());
            TavDictPut(dict, gPageNames.CS, TavNewNull());
            TavObjDestroy(dict);
        }
        QSRaise(code);
    }
    TavDictPut(dict, gPageNames.ColorSpace, TavNewNull());
    TavDictPut(dict, gPageNames.CS, TavNewNull());
    TavObjDestroy(dict);
}

// Reads an inline image for a caller without a machine, sending the decoded data to sink. The
// dictionary passes to the caller through dictOut, also when the answer is the short data code. If
// an error is raised, the dictionary is destroyed here and dictOut is not written.
QSErrorCode PageReadInlineImage(QSStm* stm, TavDoc* doc, TavObj resources, TavObj* dictOut, int32_t* start,
                                int32_t* end, PageImageSinkProc sink, void* sinkData)
{
    TavObj dict = TavParseObjectFromStm(doc, stm);
    QSErrorCode result = 0;
    QSGuard guard;
    try {
        PageImageAttrs attrs;
        DefaultAttrs(&attrs);
        ImageVisit visit{nullptr, resources, &attrs, true, 0, nullptr};
        ReadImageDict(&visit, dict);
        result = ReadInlineData(stm, dict, attrs.total, nullptr, sink, sinkData, start, end);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        TavObjDestroy(dict);
        QSRaise(code);
    }
    *dictOut = dict;
    return result;
}
