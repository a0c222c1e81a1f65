// Shared data of page-content objects: the intern table of fixed-size
// records, the per-document resource records (object map, resource names,
// what was copied into the document), font copies into a document, and the
// per-page content cache that follows document notifications.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pdflib/content/PDEElementKit.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/document/PDInsert.h"
#include "pdflib/document/Stubs.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

namespace {

// ---- intern table ------------------------------------------------------------------------
constexpr uint16_t kInternBuckets = 211;

// A stored record: its uses (32 bits, so that no count of sharers wraps),
// its length, then the bytes.
struct InternEntry {
    uint32_t uses;
    uint32_t length;
};
// The record's bytes start straight after its header in the same allocation. Callers of
// PDEInternRecord get this inner address, so they must hand it back through PDEInternRelease and
// never free it themselves.
inline uint8_t* InternBytes(InternEntry* entry) { return reinterpret_cast<uint8_t*>(entry + 1); }

// The key only borrows its bytes. A probe points at the caller's buffer, while a key stored in the
// table points into its own InternEntry block, so that block has to outlive the key's place in the
// table.
struct InternKey {
    const uint8_t* bytes;
    uint32_t length;
};

// Null whenever no record is held: the first PDEInternRecord makes the table and the release of
// the last record frees it.
QSHashTable* gIntern = nullptr;

// Example: the bytes 01 02 03 04 05 06 07 give pairs 0x04030201, folded to 0x0602; the word left
// over, 0x0605, turns that into 0x0007, so the bucket is 7 of 211. The odd last byte is not
// hashed, so records that differ only there share a bucket and InternCompare tells them apart.
uint16_t InternHash(const void* key, uint16_t, uint16_t bucketCount)
{
    const InternKey* k = static_cast<const InternKey*>(key);
    // The 16-bit words two at a time: each 32-bit word's halves are two of
    // them, folded together at the end.
    uint32_t pairs = 0;
    uint32_t i = 0;
    for (; i + 4 <= k->length; i += 4)
        pairs ^= static_cast<uint32_t>(k->bytes[i] | k->bytes[i + 1] << 8 | k->bytes[i + 2] << 16 |
                                       static_cast<uint32_t>(k->bytes[i + 3]) << 24);
    uint16_t h = static_cast<uint16_t>(pairs ^ pairs >> 16);
    if (i + 1 < k->length)
        h ^= static_cast<uint16_t>(k->bytes[i] | k->bytes[i + 1] << 8);
    return static_cast<uint16_t>(h % bucketCount);
}

// Non-zero means equal, the reverse of memcmp. The lengths are compared first, so memcmp never
// runs past the shorter record.
uint16_t InternCompare(const void* key, const void* stored, uint16_t)
{
    const InternKey* a = static_cast<const InternKey*>(key);
    const InternKey* b = static_cast<const InternKey*>(stored);
    return a->length == b->length && std::memcmp(a->bytes, b->bytes, a->length) == 0;
}

// ---- per-document records ----------------------------------------------------------------
constexpr uint16_t kNameBuckets = 523;
constexpr uint16_t kFontBuckets = 37;

// Null while no document has a record. PDEDocResGet makes the list with the first record, and
// PDEDocResOnDocClose frees it with the last.
QSList* gDocRes = nullptr;  // PDEDocRes pointers

PDEDocRes* DocResAt(uint32_t index) { return static_cast<PDEDocRes*>(QSListPointer(gDocRes, index)); }

// Reducing at every step keeps h below 523, so the multiplication cannot overflow and the result
// is already a bucket index. Example: "F1" gives 70, then 70 * 32 + 49 = 2289, which leaves 197.
uint16_t NameTextHash(const char* text)
{
    uint32_t h = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        h = (h * 32 + *p) % kNameBuckets;
    return static_cast<uint16_t>(h);
}

// The table's keys are pointers to entries, so the key arrives as a pointer to a pointer. Only the
// text is hashed, not the type, which lets NameTaken find the bucket from plain text. The bucket
// count passed in is ignored, so this table must be made with exactly kNameBuckets buckets.
uint16_t NameHash(const void* key, uint16_t, uint16_t)
{
    const PDEResName* entry = *static_cast<PDEResName* const*>(key);
    return NameTextHash(QSAtomGetString(entry->name));
}

// The object takes no part. Two objects recorded under one type and name are therefore equal keys
// here, and code that needs one particular entry has to walk the chain itself.
uint16_t NameCompare(const void* key, const void* stored, uint16_t)
{
    const PDEResName* a = *static_cast<PDEResName* const*>(key);
    const PDEResName* b = *static_cast<PDEResName* const*>(stored);
    return a->type == b->type && a->name == b->name;
}

// Ignores the bucket count, as NameHash does; PDEResNamesOfObject relies on this when it calls the
// function directly with zeros.
uint16_t ObjectHash(const void* key, uint16_t, uint16_t)
{
    const PDEResName* entry = *static_cast<PDEResName* const*>(key);
    return static_cast<uint16_t>(TavObjIdKey(entry->obj) % kNameBuckets);
}

// Only the object counts, so all names recorded for one object are equal keys and sit in one
// chain.
uint16_t ObjectCompare(const void* key, const void* stored, uint16_t)
{
    const PDEResName* a = *static_cast<PDEResName* const*>(key);
    const PDEResName* b = *static_cast<PDEResName* const*>(stored);
    return TavObjEqual(a->obj, b->obj);
}

uint16_t AtomHash(const void* key, uint16_t, uint16_t bucketCount)
{
    return static_cast<uint16_t>(*static_cast<const QSAtom*>(key) % bucketCount);
}

// The Differences text is hashed by its address. This works because SharedDifferences keeps a
// single pointer for each distinct text of a document record, so keys are comparable only within
// the record they were made for.
uint16_t FontKeyHash(const void* key, uint16_t, uint16_t bucketCount)
{
    const PDEFontKey* k = static_cast<const PDEFontKey*>(key);
    const uint32_t h = k->baseFont * 31u + k->subtype * 7u + static_cast<uint32_t>(k->encoding) +
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k->differences) >> 2);
    return static_cast<uint16_t>(h % bucketCount);
}

uint16_t FontKeyCompare(const void* key, const void* stored, uint16_t)
{
    const PDEFontKey* a = static_cast<const PDEFontKey*>(key);
    const PDEFontKey* b = static_cast<const PDEFontKey*>(stored);
    return a->baseFont == b->baseFont && a->subtype == b->subtype && a->encoding == b->encoding &&
           a->differences == b->differences;
}

// Accepts null as well as a record DocResNew could only partly fill, which is why the two lists
// are tested before use. Objects in the object map are not released here, since the map holds
// plain pointers.
void DocResFree(PDEDocRes* rec)
{
    if (!rec)
        return;
    QSHashTableFree(rec->names);
    QSHashTableFree(rec->objects);
    QSBlockPoolFree(rec->nameEntries);
    QSHashTableFree(rec->fonts);
    QSHashTableFree(rec->fontFiles);
    QSHashTableFree(rec->subsetNames);
    if (rec->encodings)
        QSListFree(rec->encodings);
    if (rec->differences) {
        for (uint32_t i = 0; i < rec->differences->count; ++i)
            QSMemFree(QSListPointer(rec->differences, i));
        QSListFree(rec->differences);
    }
    QSHashTableFree(rec->objectMap);
    QSMemFree(rec);
}

PDEDocRes* DocResNew(TavDoc* doc)
{
    PDEDocRes* rec = static_cast<PDEDocRes*>(QSMemCallocOrRaise(1, sizeof(PDEDocRes)));
    rec->doc = doc;
    // The record starts zeroed, so if one of these steps raises, the members not yet reached are
    // null and DocResFree can clear up what exists before the error is passed on.
    const QSErrorCode code = QSGuarded([&] {
        // This table and the next index the same entries, once by name and once by object. Both
        // store only pointers; the entries themselves live in nameEntries, so an entry must leave
        // both tables before it goes back to the pool.
        rec->names = QSHashTableNew(kNameBuckets, sizeof(PDEResName*), 0, NameHash, NameCompare);
        rec->objects = QSHashTableNew(kNameBuckets, sizeof(PDEResName*), 0, ObjectHash, ObjectCompare);
        rec->nameEntries = QSBlockPoolNew(sizeof(PDEResName), 0, 0, 0, 0);
        rec->fonts = QSHashTableNew(kFontBuckets, sizeof(PDEFontKey), sizeof(TavObj), FontKeyHash, FontKeyCompare);
        rec->fontFiles = QSHashTableNew(kFontBuckets, sizeof(QSAtom), sizeof(TavObj), AtomHash, nullptr);
        rec->subsetNames = QSHashTableNew(kFontBuckets, sizeof(QSAtom), sizeof(PDESubsetName), AtomHash, nullptr);
        rec->encodings = QSListNewSized(sizeof(PDEEncodingEntry), 0, 4, 4);
        rec->differences = QSListNewPointers(4, 4);
        rec->objectMap = QSHashTableNew(kNameBuckets, sizeof(TavObj), sizeof(PDEObject), TavObjHash, TavObjCompare);
    });
    if (code) {
        DocResFree(rec);
        QSRaise(code);
    }
    return rec;
}

// The name entries of a bucket chain, with their nodes.
template <class Visit>
void ForEachInBucket(const QSHashTable* table, uint16_t bucket, Visit&& visit)
{
    // The first node of a chain lies in the bucket array itself and is present even for an empty
    // bucket, so the entry has to be tested as well as the node. The visitor returns false to stop
    // early.
    for (const QSHashNode* node = &table->buckets[bucket]; node && node->entry; node = node->next)
        if (!visit(*reinterpret_cast<PDEResName* const*>(node->entry)))
            return;
}

// Takes this very entry out of a table that compares by content: its
// pointer trades places with the first equal one, which removal takes.
void RemoveExactEntry(QSHashTable* table, PDEResName* entry)
{
    // The entry must be in the table when this is called. Its bucket is found with the table's own
    // hash function, so the helper fits any table keyed by entry pointers.
    QSHashNode* head = &table->buckets[table->hash(&entry, table->keySize, table->bucketCount)];
    PDEResName** first = nullptr;
    for (QSHashNode* node = head; node && node->entry; node = node->next) {
        PDEResName** slot = reinterpret_cast<PDEResName**>(node->entry);
        // Example: in a chain A, B, E where A and E have equal type and name, first stops at A. On
        // reaching E the two pointers are swapped, giving E, B, A, and the removal below then
        // takes E and leaves A. If the entry is itself the first equal one, the swap changes
        // nothing.
        if (!first && table->compare(&entry, slot, table->keySize))
            first = slot;
        if (*slot == entry && first) {
            *slot = *first;
            *first = entry;
            break;
        }
    }
    QSHashTableRemove(table, &entry);
}

// Compares texts rather than atoms, so a candidate name can be tested without first making an atom
// for it. The same text under another type does not count as taken.
bool NameTaken(const PDEDocRes* rec, QSAtom type, const char* text)
{
    bool taken = false;
    ForEachInBucket(rec->names, NameTextHash(text), [&](const PDEResName* entry) {
        taken = entry->type == type && std::strcmp(QSAtomGetString(entry->name), text) == 0;
        return !taken;
    });
    return taken;
}

QSAtom Atom(const char* text) { return QSAtomFromString(text); }

// Returns a literal of at most two characters, which together with the number fits easily in the
// caller's 32-byte buffer. A type or XObject subtype not listed gets "R".
const char* NamePrefix(QSAtom type, QSAtom subtype)
{
    if (type == Atom("Font"))
        return subtype == Atom("Type3") ? "T" : "F";
    if (type == Atom("XObject")) {
        if (subtype == Atom("Image"))
            return "Im";
        if (subtype == Atom("Form"))
            return "Fm";
        if (subtype == Atom("PS"))
            return "PS";
        return "R";
    }
    if (type == Atom("ColorSpace"))
        return "CS";
    if (type == Atom("Pattern"))
        return "P";
    return "R";
}

// ---- Differences texts -------------------------------------------------------------------

// The record's text equal to `text` (which it then frees), or `text` added.
const char* SharedDifferences(PDEDocRes* rec, char* text)
{
    // The pointer returned stands for the text's content: font keys and encoding entries compare
    // it by address alone. It stays valid until DocResFree frees the record.
    for (uint32_t i = 0; i < rec->differences->count; ++i) {
        const char* held = static_cast<const char*>(QSListPointer(rec->differences, i));
        if (std::strcmp(held, text) == 0) {
            QSMemFree(text);
            return held;
        }
    }
    // The text belongs to this function from the call on, so it must be freed here too when the
    // list cannot take it; the caller keeps no claim to it.
    const QSErrorCode code = QSGuarded([&] { QSListAppend(rec->differences, &text); });
    if (code) {
        QSMemFree(text);
        QSRaise(code);
    }
    return text;
}

// ---- page cache --------------------------------------------------------------------------
struct PageCacheEntry {
    void* page;
    // The entry holds a use of this content, given back by PageCacheFree. The listeners list below
    // is owned outright and freed there as well.
    PDEContentRec* content;
    uint32_t changed;
    QSList* listeners;
};

struct PageCache {
    PageCacheEntry* entries;
    uint32_t count;
    uint32_t capacity;
    QSList* listeners;
    uint16_t suspended;
    QSAtom contents;
    QSAtom resources;
};

// No entry is ever added, so the table holds no storage of its own and
// starting the cache allocates nothing.
PageCache gPageCache = {};
// Registering and unregistering both walk this array, and a failed start undoes its first few
// elements by index, so the order has to be the same for both.
const uint32_t kPageCacheNotifications[5] = {34, 59, 24, 21, 56};

void PageCacheFree()
{
    for (uint32_t i = 0; i < gPageCache.count; ++i) {
        PDEObjectRelease(reinterpret_cast<PDEObject>(gPageCache.entries[i].content));
        if (gPageCache.entries[i].listeners)
            QSListFree(gPageCache.entries[i].listeners);
    }
    QSMemFree(gPageCache.entries);
    if (gPageCache.listeners)
        QSListFree(gPageCache.listeners);
    // Clearing the whole structure leaves no pointer to what was just freed and lets the function
    // run again on an empty cache. It also wipes the two atoms, so they must be set after this
    // call, not before.
    gPageCache = PageCache{};
}

// The handlers walk the entries of the document or pages named; the
// table is always empty, so each is a walk over nothing.
void OnPageContentsChanged() {}
void OnPagesChanged() {}
void OnPagesDeleted() {}
void OnDocChanged() {}
// Unlike the other handlers it takes two arguments, so PageCacheHandler has to convert it with
// QSNotifyProcOf.
void OnPageCacheDocWillClose(void*, void*) {}

// Registration, rollback and shutdown all get the handler from here, so the procedure being
// unregistered is the one that was registered.
QSNotifyProc PageCacheHandler(uint32_t number)
{
    switch (number) {
    case 34: return OnPageContentsChanged;
    case 24: return OnPagesChanged;
    case 21: return OnPagesDeleted;
    case 56: return OnDocChanged;
    // Of the numbers in kPageCacheNotifications only 59 has no case of its own and lands here. A
    // number added to that array without a case would get the document-close handler too.
    default: return QSNotifyProcOf(OnPageCacheDocWillClose);
    }
}

}  // namespace

// ---- interning ---------------------------------------------------------------------------

const void* PDEInternRecord(const void* bytes, uint32_t length)
{
    // Equal bytes yield the same address as long as the record is held, so callers may compare
    // records by pointer. Each successful call adds one use, to be matched by one
    // PDEInternRelease. Null, an empty record or one over 65,535 bytes raises an error.
    if (!bytes || length == 0 || length > 0xFFFF)
        QSRaise(kQSErrBadParm);
    if (!gIntern)
        gIntern = QSHashTableNew(kInternBuckets, sizeof(InternKey), sizeof(InternEntry*), InternHash, InternCompare);
    const InternKey probe{static_cast<const uint8_t*>(bytes), length};
    if (void* found = QSHashTableFind(gIntern, &probe)) {
        InternEntry* entry = *static_cast<InternEntry**>(found);
        ++entry->uses;
        return InternBytes(entry);
    }
    InternEntry* entry = static_cast<InternEntry*>(QSMemAllocOrRaise(sizeof(InternEntry) + length));
    entry->uses = 1;
    entry->length = length;
    std::memcpy(InternBytes(entry), bytes, length);
    // The stored key must point at the entry's own copy of the bytes; the probe's pointer is the
    // caller's buffer, which may be gone by the next lookup.
    const InternKey key{InternBytes(entry), length};
    const QSErrorCode code = QSGuarded([&] { QSHashTableAdd(gIntern, &key, &entry); });
    if (code) {
        QSMemFree(entry);
        // If the table was made for this very record it is now empty, and is dropped so that a
        // null gIntern keeps meaning that nothing is held.
        if (PDEInternCount() == 0) {
            QSHashTableFree(gIntern);
            gIntern = nullptr;
        }
        QSRaise(code);
    }
    return InternBytes(entry);
}

// Counts distinct records, not their uses, by walking the whole table on each call.
uint32_t PDEInternCount()
{
    if (!gIntern)
        return 0;
    uint32_t count = 0;
    QSHashTableEnum(
        gIntern, [](void* data, void*, void*) -> uint16_t { return ++*static_cast<uint32_t*>(data), 1; }, &count);
    return count;
}

void PDEInternRelease(const void* bytes, uint32_t length)
{
    if (!gIntern || !bytes)
        return;
    // The record is looked up by content, not by address, so any buffer with equal bytes and
    // length gives back a use. Bytes that are not in the table are ignored.
    const InternKey probe{static_cast<const uint8_t*>(bytes), length};
    void* found = QSHashTableFind(gIntern, &probe);
    if (!found)
        return;
    InternEntry* entry = *static_cast<InternEntry**>(found);
    // Example: a record interned twice has two uses; the first release leaves one and stops here,
    // the second goes on to remove the record.
    if (--entry->uses > 0)
        return;
    // The table entry goes first, because its key points into the block freed next. The caller's
    // bytes may lie in that block as well, so neither they nor the probe may be read after the
    // free.
    QSHashTableRemove(gIntern, &probe);
    QSMemFree(entry);
    // Removal leaves an empty bucket head in place: the table is gone when
    // its first bucket walk finds nothing.
    if (PDEInternCount() == 0) {
        QSHashTableFree(gIntern);
        gIntern = nullptr;
    }
}

void PDEInternFreeAll()
{
    // Records are freed whatever their use count, so every address PDEInternRecord handed out is
    // invalid after this call.
    if (!gIntern)
        return;
    // Records a failed parse never gave back: their table must not outlive
    // the layer, whose blocks a tracking client sweeps after the stop.
    QSHashTableEnum(
        gIntern,
        [](void*, void*, void* value) -> uint16_t {
            QSMemFree(*static_cast<InternEntry**>(value));
            return 1;
        },
        nullptr);
    QSHashTableFree(gIntern);
    gIntern = nullptr;
}

// ---- per-document records ----------------------------------------------------------------

PDEDocRes* PDEDocResGet(TavDoc* doc, uint16_t create, int32_t* index)
{
    // Records are found by the document's address, and one is made only when this search fails, so
    // a document has at most one. The index is written only when a record is returned; a caller
    // that reads it otherwise must set it beforehand.
    if (gDocRes) {
        for (uint32_t i = 0; i < gDocRes->count; ++i) {
            if (DocResAt(i)->doc == doc) {
                if (index)
                    *index = static_cast<int32_t>(i);
                return DocResAt(i);
            }
        }
    }
    if (!create || !doc)
        return nullptr;
    // Remembers whether the list is this call's own, so that a failure frees it only then and
    // leaves a list with other documents' records alone.
    const bool madeList = !gDocRes;
    if (madeList)
        gDocRes = QSListNewPointers(10, 10);
    PDEDocRes* rec = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        // If DocResNew raises, it has already freed its record and rec is still null. If the
        // append raises, rec is set and the cleanup below frees it.
        rec = DocResNew(doc);
        const uint16_t at = QSListAppend(gDocRes, &rec);
        if (index)
            *index = at;
    });
    if (code) {
        DocResFree(rec);
        if (madeList) {
            QSListFree(gDocRes);
            gDocRes = nullptr;
        }
        QSRaise(code);
    }
    return rec;
}

uint32_t PDEDocResCount() { return gDocRes ? gDocRes->count : 0; }

void PDEDocResOnDocClose(TavDoc* doc)
{
    // Done before the lookup, so a document's cached font widths are purged even when it has no
    // resource record.
    PDEFontWidthCachePurgeDoc(doc);
    int32_t index = -1;
    PDEDocRes* rec = PDEDocResGet(doc, 0, &index);
    if (!rec)
        return;
    // The record leaves the list before it is freed, so no lookup can reach a freed record.
    QSListRemove(gDocRes, static_cast<uint16_t>(index));
    DocResFree(rec);
    if (gDocRes->count == 0) {
        QSListFree(gDocRes);
        gDocRes = nullptr;
    }
}

void PDEDocResFreeAll()
{
    // Drops the records of all documents at once. Unlike PDEDocResOnDocClose, it leaves the font
    // width cache alone.
    if (!gDocRes)
        return;
    for (uint32_t i = 0; i < gDocRes->count; ++i)
        DocResFree(DocResAt(i));
    QSListFree(gDocRes);
    gDocRes = nullptr;
}

// A direct scalar gives null instead of a document. Callers have to handle that: PDEResNameRecord
// raises an error, and PDEResNamesOfObject reports no names.
TavDoc* PDEDocOfObj(TavObj obj)
{
    if (TavObjIsDirectScalar(obj))
        return nullptr;
    return TavObjGetDoc(obj);
}

// Only looks: a document without a record gets none made for it. No use is added to the object
// returned, so a caller that keeps it must take its own.
PDEObject PDEObjMapFind(TavDoc* doc, TavObj obj)
{
    PDEDocRes* rec = doc ? PDEDocResGet(doc, 0, nullptr) : nullptr;
    if (!rec)
        return nullptr;
    void* found = QSHashTableFind(rec->objectMap, &obj);
    return found ? *static_cast<PDEObject*>(found) : nullptr;
}

void PDEObjMapAdd(TavDoc* doc, TavObj obj, PDEObject object)
{
    // An object already mapped is replaced, so there is one entry per document object. The map
    // neither takes nor gives back a use, so an entry must be deleted before its object goes away,
    // or PDEObjMapFind would return a dead pointer.
    if (!doc)
        return;
    PDEDocRes* rec = PDEDocResGet(doc, 1, nullptr);
    if (void* found = QSHashTableFind(rec->objectMap, &obj)) {
        *static_cast<PDEObject*>(found) = object;
        return;
    }
    QSHashTableAdd(rec->objectMap, &obj, &object);
}

void PDEObjMapDelete(TavDoc* doc, TavObj obj)
{
    PDEDocRes* rec = doc ? PDEDocResGet(doc, 0, nullptr) : nullptr;
    if (rec)
        QSHashTableRemove(rec->objectMap, &obj);
}

// ---- resource names ----------------------------------------------------------------------

void PDEResNameRecord(QSAtom type, QSAtom name, TavObj obj)
{
    if (name == kQSAtomNone)
        return;
    // The record is chosen by the object's own document and made if needed. An object without a
    // document has nowhere to be recorded, hence the error.
    PDEDocRes* rec = PDEDocResGet(PDEDocOfObj(obj), 1, nullptr);
    if (!rec)
        QSRaise(kQSErrBadParm);
    PDEResName probe{type, name, obj};
    PDEResName* probePointer = &probe;
    // A hit shows only that the type and name are known, perhaps for another object. The chain is
    // then searched for the full triple: an exact repeat is dropped, while the same name for a
    // different object gets a further entry.
    if (void* found = QSHashTableFind(rec->names, &probePointer)) {
        (void)found;
        bool same = false;
        ForEachInBucket(rec->names, NameTextHash(QSAtomGetString(name)), [&](const PDEResName* entry) {
            same = entry->type == type && entry->name == name && TavObjEqual(entry->obj, obj);
            return !same;
        });
        if (same)
            return;
    }
    // One pool entry serves both tables, so its address must not change while either of them
    // refers to it.
    PDEResName* entry = static_cast<PDEResName*>(QSBlockPoolAlloc(rec->nameEntries));
    *entry = probe;
    bool inNames = false;
    const QSErrorCode code = QSGuarded([&] {
        QSHashTableAdd(rec->names, &entry, nullptr);
        inNames = true;
        QSHashTableAdd(rec->objects, &entry, nullptr);
    });
    if (code) {
        // The names table may hold an equal type and name for another object, and plain removal
        // could take that entry instead. When the first add was the one that failed, there is
        // nothing to take out.
        if (inNames)
            RemoveExactEntry(rec->names, entry);
        QSBlockPoolRelease(rec->nameEntries, entry);
        QSRaise(code);
    }
}

QSAtom* PDEResNamesOfObject(TavDoc* doc, TavObj obj, int32_t* count)
{
    *count = 0;
    // On success the caller owns the returned array. Null with a count of zero means the object
    // has no names or belongs to another document. Types are not reported, so an object recorded
    // under two types with one name yields that name twice.
    if (!doc || PDEDocOfObj(obj) != doc)
        return nullptr;
    PDEDocRes* rec = PDEDocResGet(doc, 0, nullptr);
    if (!rec)
        return nullptr;
    // The type and name can stay zero, since ObjectHash reads only the object.
    PDEResName probe{0, 0, obj};
    PDEResName* probePointer = &probe;
    const uint16_t bucket = ObjectHash(&probePointer, 0, 0);
    int32_t n = 0;
    // The chain is walked twice, first to size the array and then to fill it, with the same test
    // both times. The caller's count is set only at the end, so it is still zero if the allocation
    // raises.
    ForEachInBucket(rec->objects, bucket, [&](const PDEResName* entry) {
        n += TavObjEqual(entry->obj, obj) ? 1 : 0;
        return true;
    });
    if (n == 0)
        return nullptr;
    QSAtom* names = static_cast<QSAtom*>(QSMemAllocOrRaise(static_cast<uint32_t>(n) * sizeof(QSAtom)));
    int32_t at = 0;
    ForEachInBucket(rec->objects, bucket, [&](const PDEResName* entry) {
        if (TavObjEqual(entry->obj, obj))
            names[at++] = entry->name;
        return true;
    });
    *count = n;
    return names;
}

QSAtom PDEResNameGenerate(TavDoc* doc, TavObj obj, QSAtom type, QSAtom subtype)
{
    // The name is only chosen here, not recorded. Until PDEResNameRecord stores it, a later call
    // could pick the same one.
    PDEDocRes* rec = PDEDocResGet(doc, 1, nullptr);
    const char* prefix = NamePrefix(type, subtype);
    struct Round {
        int32_t tries;
        int32_t upper;
    };
    // Few tries are spent on short numbers before the range widens. After 1,114 taken candidates
    // in all, the function gives up and returns kQSAtomNone, which callers must check for.
    static const Round kRounds[4] = {{4, 20}, {10, 99}, {100, 999}, {1000, 32000}};
    char candidate[32];
    for (const Round& round : kRounds) {
        for (int32_t t = 0; t < round.tries; ++t) {
            // The random value is cut to 16 bits, then widened before taking the absolute value,
            // so -32768 becomes 32768 instead of overflowing.
            const int32_t r = std::abs(static_cast<int32_t>(static_cast<int16_t>(PDRandom())));
            // Scales r to a number from 1 to upper + 1. Example: in the first round r = 16383
            // gives 327660 / 32767 = 9, plus 1 makes 10; r = 32767 gives 21.
            const int32_t value = static_cast<int32_t>(static_cast<int64_t>(round.upper) * r / 32767) + 1;
            snprintf(candidate, sizeof candidate, "%s%d", prefix, static_cast<int>(value));
            if (NameTaken(rec, type, candidate))
                continue;
            const QSAtom name = QSAtomFromString(candidate);
            // For image and form streams the choice is also written into the stream's own
            // dictionary, so this call changes the document. Other objects are left as they are.
            if (type == Atom("XObject") && (subtype == Atom("Image") || subtype == Atom("Form")) &&
                TavObjGetType(obj) == TavStream)
                TavDictPut(obj, kPDAtomName, TavNewName(doc, 0, name));
            return name;
        }
    }
    return kQSAtomNone;
}

char* PDEDifferencesText(TavObj encoding)
{
    // The caller owns the text returned and must free it or pass it to SharedDifferences. Null
    // means the encoding has no Differences; a Differences entry that cannot be read raises an
    // error instead.
    const TavObj differences = TavDictGet(encoding, kPDAtomDifferences);
    if (TavObjGetType(differences) == TavNull)
        return nullptr;
    // The document layer's encoding records hold the one reading of the
    // rule; a record it refuses (an element neither name nor integer, a
    // name past 99 characters, a text past 32,767) is a general error.
    PDInsertEncodingRecord record{};
    if (!PDInsertEncodingRecordMake(encoding, &record) || !record.text) {
        PDInsertEncodingRecordFree(&record);
        QSRaise(kQSErrGeneral);
    }
    // Uses the allocator that returns null rather than the raising one, so the record can be freed
    // before the error is raised. The extra byte holds the terminator.
    char* text = static_cast<char*>(QSMemAlloc(record.length + 1u));
    if (text) {
        std::memcpy(text, record.text, record.length);
        text[record.length] = 0;
    }
    PDInsertEncodingRecordFree(&record);
    if (!text)
        QSRaise(kQSErrNoMemory);
    return text;
}

uint16_t QSListAppend32(QSList* list, uint32_t value)
{
    // The append below receives only an address, with no size, so a list of any other element size
    // has to be refused first.
    if (!list || list->elementSize != sizeof(uint32_t))
        QSRaise(kQSErrBadParm);
    return QSListAppend(list, &value);
}

// ---- font copies -------------------------------------------------------------------------

namespace {

// A value of the wrong type is treated just like a missing one.
QSAtom NameOr(TavObj dict, QSAtom key, QSAtom otherwise)
{
    const TavObj value = TavDictGet(dict, key);
    return TavObjGetType(value) == TavName ? TavNameValue(value) : otherwise;
}

PDEFontKey FontKeyOf(PDEDocRes* target, TavObj font)
{
    PDEFontKey key{};
    key.baseFont = NameOr(font, kPDAtomBaseFont, kQSAtomNone);
    key.subtype = NameOr(font, kPDAtomSubtype, kQSAtomNone);
    // Stays -1 when the font names no encoding, including a dictionary without a BaseEncoding
    // name. A dictionary with only a BaseEncoding therefore gets the same key as a font that names
    // that encoding directly.
    key.encoding = -1;
    const TavObj encoding = TavDictGet(font, kPDAtomEncoding);
    if (TavObjGetType(encoding) == TavName) {
        key.encoding = TavNameValue(encoding);
    } else if (TavObjGetType(encoding) == TavDict) {
        const TavObj base = TavDictGet(encoding, kPDAtomBaseEncoding);
        if (TavObjGetType(base) == TavName)
            key.encoding = TavNameValue(base);
        // The text is handed to the target's pool even if the font turns out to be copied already;
        // the pooled address is what makes this key match an earlier one.
        if (char* text = PDEDifferencesText(encoding))
            key.differences = SharedDifferences(target, text);
    }
    return key;
}

bool HasFontFile(TavObj descriptor)
{
    return TavDictKnown(descriptor, kPDAtomFontFile) || TavDictKnown(descriptor, kPDAtomFontFile2) ||
           TavDictKnown(descriptor, kPDAtomFontFile3);
}

// Descriptors are shared in the target by their FontName. One without a name is copied afresh each
// time and not remembered.
TavObj CopyDescriptor(PDEDocRes* target, TavObj descriptor)
{
    const QSAtom fontName = NameOr(descriptor, Atom("FontName"), kQSAtomNone);
    if (fontName != kQSAtomNone) {
        if (void* found = QSHashTableFind(target->fontFiles, &fontName)) {
            const TavObj held = *static_cast<TavObj*>(found);
            // The descriptor held may come from a font that carried no font program. If this one
            // has one, it is added to the shared copy, so fonts copied earlier gain it too; one
            // program is enough, so the loop stops at the first.
            if (!HasFontFile(held)) {
                for (QSAtom key : {kPDAtomFontFile, kPDAtomFontFile2, kPDAtomFontFile3}) {
                    const TavObj file = TavDictGet(descriptor, key);
                    if (TavObjGetType(file) != TavNull) {
                        TavDictPut(held, key, TavObjCopyDeepEx(target->doc, file, 1));
                        break;
                    }
                }
            }
            return held;
        }
    }
    const TavObj copy = TavObjCopyDeepEx(target->doc, descriptor, 1);
    if (fontName != kQSAtomNone)
        QSHashTableAdd(target->fontFiles, &fontName, &copy);
    return copy;
}

TavObj CopyEncoding(PDEDocRes* target, TavObj encoding, const PDEFontKey& key)
{
    for (uint32_t i = 0; i < target->encodings->count; ++i) {
        const PDEEncodingEntry* entry = static_cast<const PDEEncodingEntry*>(QSListItem(target->encodings, i));
        if (entry->encoding == key.encoding && entry->differences == key.differences)
            return entry->copy;
    }
    const TavObj copy = TavObjCopyDeep(target->doc, encoding, 1);
    const TavObj differences = TavDictGet(encoding, kPDAtomDifferences);
    if (TavObjGetType(differences) != TavNull)
        TavDictPut(copy, kPDAtomDifferences, TavObjCopyDeepEx(target->doc, differences, 0));
    const PDEEncodingEntry entry{key.encoding, key.differences, copy};
    QSListAppend(target->encodings, &entry);
    return copy;
}

// Declared ahead because CopyParts and FontCopy call each other. Depth is 0 for the font asked for
// and 1 for its descendants.
TavObj FontCopy(TavObj font, TavDoc* targetDoc, uint16_t embedding, int32_t depth);

// Steps run for a hit and a miss alike: descendants (one level: a
// descendant's own descendants are not followed) and the descriptor.
void CopyParts(PDEDocRes* target, TavObj font, TavObj copy, QSAtom subtype, uint16_t embedding, int32_t depth)
{
    // On a hit, copy is the dictionary already shared in the target, and the entries below are put
    // into it anew from the font at hand.
    TavDoc* doc = target->doc;
    // The depth test bounds the recursion, so a font that lists itself among its descendants
    // cannot loop for ever.
    if (subtype == kPDAtomType0 && depth == 0) {
        const TavObj descendants = TavDictGet(font, kPDAtomDescendantFonts);
        if (TavObjGetType(descendants) == TavArray) {
            const uint32_t n = TavArrayLength(descendants);
            const TavObj array = TavNewArray(doc, 0, static_cast<int32_t>(n));
            TavDictPut(copy, kPDAtomDescendantFonts, array);
            for (uint32_t i = 0; i < n; ++i) {
                const TavObj d = TavArrayGet(descendants, static_cast<int32_t>(i));
                // An element that is not a dictionary becomes null rather than being left out, so
                // the others keep their positions.
                TavArrayPut(array, static_cast<int32_t>(i),
                            TavObjGetType(d) == TavDict ? FontCopy(d, doc, embedding, depth + 1) : TavNewNull());
            }
        }
    }
    if (subtype == kPDAtomCIDFontType0 || subtype == kPDAtomCIDFontType2) {
        const TavObj info = TavDictGet(font, kPDAtomCIDSystemInfo);
        if (TavObjGetType(info) != TavNull)
            TavDictPut(copy, kPDAtomCIDSystemInfo, TavObjCopyDeep(doc, info, 0));
        for (QSAtom key : {kPDAtomW, kPDAtomW2}) {
            const TavObj widths = TavDictGet(font, key);
            if (TavObjGetType(widths) != TavArray)
                continue;
            const uint32_t n = TavArrayLength(widths);
            const TavObj array = TavNewArray(doc, 0, static_cast<int32_t>(n));
            TavDictPut(copy, key, array);
            for (uint32_t i = 0; i < n; ++i)
                TavArrayPut(array, static_cast<int32_t>(i),
                            TavObjCopyDeepEx(doc, TavArrayGet(widths, static_cast<int32_t>(i)), 0));
        }
    }
    const TavObj descriptor = TavDictGet(font, kPDAtomFontDescriptor);
    if (TavObjGetType(descriptor) == TavDict)
        TavDictPut(copy, kPDAtomFontDescriptor, CopyDescriptor(target, descriptor));
}

// A font name without its subset tag (six capitals and '+'), as an atom.
QSAtom WithoutSubsetTag(QSAtom name)
{
    // Any character outside A to Z ends the test, the terminator included, so a short name is
    // never read past its end. Example: "ABCDEF+Times" becomes "Times", while "ABCDE+Times" is
    // returned unchanged.
    const char* text = QSAtomGetString(name);
    for (int i = 0; i < 6; ++i)
        if (text[i] < 'A' || text[i] > 'Z')
            return name;
    return text[6] == '+' ? QSAtomFromString(text + 7) : name;
}

// A fresh subset name for a base name: six letters, each 'Z' less one
// 4-bit digit of the time seed (lowest digit first), '+', the base name.
QSAtom NewSubsetName(QSAtom base)
{
    const char* text = QSAtomGetString(base);
    const size_t length = std::strlen(text);
    // Eight more bytes than the base name: six letters, the plus sign and the terminator.
    char* name = static_cast<char*>(QSMemAllocOrRaise(static_cast<uint32_t>(length + 8)));
    const uint32_t seed = QSGetTimeSeed();
    // Example: a seed of 0x123456 has the digits 6, 5, 4, 3, 2, 1 from the lowest up, giving
    // "TUVWXY". A digit is at most 15, so the letters run from K to Z and always form a tag that
    // WithoutSubsetTag recognises.
    for (int i = 0; i < 6; ++i)
        name[i] = static_cast<char>('Z' - ((seed >> (4 * i)) & 0xF));
    name[6] = '+';
    std::memcpy(name + 7, text, length + 1);
    QSAtom atom = kQSAtomNone;
    // Guarded so that the buffer is freed before an error from making the atom goes on to the
    // caller.
    const QSErrorCode code = QSGuarded([&] { atom = QSAtomFromString(name); });
    QSMemFree(name);
    if (code)
        QSRaise(code);
    return atom;
}

TavObj FontCopy(TavObj font, TavDoc* targetDoc, uint16_t embedding, int32_t depth)
{
    PDEDocRes* target = PDEDocResGet(targetDoc, 1, nullptr);
    const QSAtom subtype = NameOr(font, kPDAtomSubtype, kQSAtomNone);
    // Type 3 fonts are neither looked up nor stored in the fonts table, so each call makes a new
    // copy, and they are never renamed.
    const bool type3 = subtype == Atom("Type3");
    // A renamed copy is found through its base name: every subset of one
    // font shares the copy made first in the target, under that copy's name.
    const QSAtom baseFont = NameOr(font, kPDAtomBaseFont, kQSAtomNone);
    const bool renamed = embedding != 0 && !type3 && baseFont != kQSAtomNone;
    const QSAtom base = renamed ? WithoutSubsetTag(baseFont) : kQSAtomNone;
    QSAtom fullName = kQSAtomNone;
    PDEFontKey key{};
    if (!type3) {
        key = FontKeyOf(target, font);
        if (renamed) {
            if (const void* found = QSHashTableFind(target->subsetNames, &base))
                fullName = static_cast<const PDESubsetName*>(found)->fullName;
            // Stored copies carry their new name in the key, so the lookup must use it as well.
            // Example: "ABCDEF+Times" was copied as "TUVWXY+Times"; a later "GHIJKL+Times" has the
            // same base, takes that name and finds the first copy if subtype and encoding also
            // match.
            key.baseFont = fullName;
        }
        // With no subset name yet, there can be no renamed copy to find. The lookup is skipped
        // because a key with no base font could match a font that really has none.
        void* found = !renamed || fullName != kQSAtomNone ? QSHashTableFind(target->fonts, &key) : nullptr;
        if (found) {
            // The handle is read out before CopyParts runs, since copying descendants can add to
            // this same table.
            const TavObj hit = *static_cast<TavObj*>(found);
            CopyParts(target, font, hit, subtype, embedding, depth);
            return hit;
        }
    }
    const TavObj copy = TavObjCopyDeep(targetDoc, font, 1);
    CopyParts(target, font, copy, subtype, embedding, depth);
    const TavObj encoding = TavDictGet(font, kPDAtomEncoding);
    if (TavObjGetType(encoding) == TavDict)
        TavDictPut(copy, kPDAtomEncoding, CopyEncoding(target, encoding, key));
    const TavObj widths = TavDictGet(font, kPDAtomWidths);
    if (TavObjGetType(widths) != TavNull)
        TavDictPut(copy, kPDAtomWidths, TavObjCopyDeep(targetDoc, widths, 0));
    if (renamed) {
        // Looked up again: a descendant of the same base name, copied
        // above, may have named it.
        if (const void* found = QSHashTableFind(target->subsetNames, &base)) {
            fullName = static_cast<const PDESubsetName*>(found)->fullName;
        } else {
            PDESubsetName entry{};
            entry.fullName = NewSubsetName(base);
            QSHashTableAdd(target->subsetNames, &base, &entry);
            // If the base name was known but the encoding or subtype differed, this is a second
            // font dictionary under the same subset name.
            fullName = entry.fullName;
        }
        TavDictPut(copy, kPDAtomBaseFont, TavNewName(targetDoc, 0, fullName));
        // The key has to be changed before it is stored below; under the old name, later subsets
        // of this font would not find the copy.
        key.baseFont = fullName;
    }
    // Added only once the copy is complete, so an error raised on the way leaves no half-made font
    // in the table.
    if (!type3)
        QSHashTableAdd(target->fonts, &key, &copy);
    return copy;
}

}  // namespace

// A non-zero embedding word gives the copy a subset name; the target's
// subset-name table keeps one such name per base font.
TavObj PDEFontDictCopyToDoc(TavObj font, uint16_t embedding, TavDoc* target)
{
    if (TavObjGetType(font) != TavDict || !target)
        QSRaise(kQSErrBadParm);
    return FontCopy(font, target, embedding, 0);
}

// ---- page cache --------------------------------------------------------------------------

int PDEPageCacheInit()
{
    // Start-up's tests make this stage fail through the stand-ins' hook.
    PDStubEnter("PDEPageCacheInit");
    // Comes before the atoms are set, because it clears the whole cache structure, atoms included.
    PageCacheFree();
    gPageCache.contents = QSAtomFromString("Contents");
    gPageCache.resources = QSAtomFromString("Resources");
    uint32_t registered = 0;
    const QSErrorCode code = QSGuarded([&] {
        for (uint32_t number : kPageCacheNotifications) {
            QSNotifyRegister(number, nullptr, PageCacheHandler(number), nullptr);
            // Counted only after a registration has succeeded, so the rollback undoes exactly
            // those made and not the one that raised.
            ++registered;
        }
    });
    if (code) {
        for (uint32_t i = 0; i < registered; ++i)
            QSNotifyUnregister(kPageCacheNotifications[i], nullptr, PageCacheHandler(kPageCacheNotifications[i]),
                               nullptr);
        QSRaise(code);
    }
    return 1;
}

void PDEPageCacheTerm()
{
    // Contents go first, then the handlers. The cache is back in its initial state afterwards, so
    // PDEPageCacheInit can be called again.
    PageCacheFree();
    for (uint32_t number : kPageCacheNotifications)
        QSNotifyUnregister(number, nullptr, PageCacheHandler(number), nullptr);
}
