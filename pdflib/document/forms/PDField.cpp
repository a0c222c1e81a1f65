// Field records: the per-document tables and their name index, full names,
// acquiring and registering records, attributes and their inheritance,
// lookup, enumeration, deletion and the form dictionary.
#include <cstdio>
#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/forms/PDForm.h"
#include "pdflib/document/forms/PDFormInternal.h"

namespace {

// Head of the list of tables, newest first. A table whose document is closing stays in the list,
// but PDFormTableFind passes over it, until the next new table is made or PDFormTerminate runs.
PDFormTable* gTables = nullptr;
// The last dictionary found valid (compared by handle).
TavObj gLastValidForm = {0, 0};
// Acquisitions entered again through registration (parents, kids, widgets
// filed again) stop past this many levels.
uint32_t gAcquireDepth = 0;


// A record's name points at the name embedded in its node, so the node is found by stepping back
// over the offset. It also means that two records of one table have the same name exactly when
// their name pointers are equal, which the code below relies on.
PDFormNameNode* NodeOf(PDFieldName* name)
{
    return reinterpret_cast<PDFormNameNode*>(reinterpret_cast<char*>(name) - offsetof(PDFormNameNode, name));
}

// The stored length is one byte, so the length passed in is cut to its low byte before the
// comparison, as PDFormNameHash does.
bool NamesEqual(const PDFieldName* name, const char* text, uint32_t length)
{
    return name->length == (length & 0xFF) && memcmp(PDFieldNameText(name), text, name->length) == 0;
}

// The length tells whether the text is on the heap; PDFormTableAddField uses the same limit when
// it stores the name, and the two tests must stay alike.
void FreeNode(PDFormNameNode* node)
{
    if (node->name.length > kPDFieldNameInlineMax)
        QSMemFree(node->name.heap);
    QSMemFree(node);
}

// The caller has already taken the table out of gTables. Records are freed through their name
// nodes, without unlinking parents or siblings, because the whole tree goes at once.
void FreeTable(PDFormTable* table)
{
    for (PDFormNameNode*& head : table->buckets) {
        while (PDFormNameNode* node = head) {
            head = node->next;
            for (PDField* field = node->first; field;) {
                PDField* next = field->sameNameNext;
                QSMemFree(field);
                field = next;
            }
            FreeNode(node);
        }
    }
    QSMemFree(table);
}

void FreeClosingTables()
{
    // The link is a pointer to the pointer that leads to the table, so the head needs no special
    // case. After a removal it stays put, as it now leads to the next table.
    for (PDFormTable** link = &gTables; *link;) {
        PDFormTable* table = *link;
        if (table->closing) {
            *link = table->next;
            FreeTable(table);
        } else {
            link = &table->next;
        }
    }
}

// Null when the document has no table or its table is closing.
PDFormTable* TableOf(const PDField* field)
{
    return PDFormTableFind(TavObjGetDoc(field->dict));
}

struct DocSearch {
    TavDoc* tavDoc;
    PDDoc* found;
};

// Answers 0 at the matching document and 1 otherwise; the match is handed back through the search
// record.
uint16_t FindDocProc(void* document, void* clientData)
{
    DocSearch* search = static_cast<DocSearch*>(clientData);
    PDDoc* doc = static_cast<PDDoc*>(document);
    if (doc->tavDoc != search->tavDoc)
        return 1;
    search->found = doc;
    return 0;
}

// The record's child list without the child.
}  // namespace

// Takes the record out of its parent's list and clears both of its links. Its own children, its
// name and the parent's state bits stay as they are. A record without a parent is left alone.
void PDFormUnlinkChild(PDField* field)
{
    PDField* parent = field->parent;
    if (!parent)
        return;
    for (PDField** link = &parent->firstChild; *link; link = &(*link)->nextSibling) {
        if (*link == field) {
            *link = field->nextSibling;
            break;
        }
    }
    field->nextSibling = nullptr;
    field->parent = nullptr;
}

namespace {

// The record out of its name node; the node goes with its last record.
void UnlinkName(PDFormTable* table, PDField* field)
{
    if (!table || !field->name)
        return;
    // The node has to be found now, while the name pointer is still set.
    PDFormNameNode* node = NodeOf(field->name);
    for (PDField** link = &node->first; *link; link = &(*link)->sameNameNext) {
        if (*link == field) {
            *link = field->sameNameNext;
            break;
        }
    }
    field->sameNameNext = nullptr;
    field->name = nullptr;
    // That was the last record of the name. The text is hashed again to find the bucket, which
    // works because the name was filed by the same hash.
    if (!node->first) {
        PDFormNameNode** link = &table->buckets[PDFormNameHash(PDFieldNameText(&node->name), node->name.length)];
        while (*link && *link != node)
            link = &(*link)->next;
        if (*link)
            *link = node->next;
        FreeNode(node);
    } else if (!node->first->sameNameNext) {
        // One record is left, so it no longer shares its name and PDFieldGetAttr need not search
        // the others for a value.
        node->first->state &= ~kPDFieldSharesName;
    }
    if (table->count)
        --table->count;
    // The shortcut may point at the record being removed, which is often freed next. It is dropped
    // without checking, at the cost of one ordinary lookup.
    table->lastField = nullptr;
}

// Frees the records below from the bottom up. A child is taken off the list before anything else,
// so the loop just reads the first child again until none is left. The record itself stays.
void DiscardBelow(PDFormTable* table, PDField* field, uint32_t depth)
{
    while (PDField* child = field->firstChild) {
        field->firstChild = child->nextSibling;
        child->parent = nullptr;
        child->nextSibling = nullptr;
        if (depth < kPDFieldMaxDepth)
            DiscardBelow(table, child, depth + 1);
        UnlinkName(table, child);
        QSMemFree(child);
    }
}

}  // namespace

// Linking twice does no harm: a child already in the list isn't added again. New children go to
// the front. The child must have been filed under its name before, because the names are compared
// here.
void PDFormLinkUnderParent(PDField* field, PDField* parent)
{
    field->parent = parent;
    bool listed = false;
    for (PDField* child = parent->firstChild; child; child = child->nextSibling)
        listed = listed || child == field;
    if (!listed) {
        field->nextSibling = parent->firstChild;
        parent->firstChild = field;
    }
    // A child with the parent's own name is a widget of the same field. A child with another name
    // makes the parent a branch, and that is noted for PDFieldIsTerminal.
    if (field->name != parent->name)
        parent->state |= kPDFieldNonTerminal;
}

// ---- keys, hashes, typed reads ------------------------------------------------------------------

QSAtom PDFieldAttrToKey(uint32_t bit)
{
    // A bit without a key gives kQSAtomNone, which the attribute getters answer with a null
    // object.
    switch (bit) {
    case kPDFieldAttrDV: return gPDFormAtomDV;
    case kPDFieldAttrV: return gPDFormAtomV;
    case kPDFieldAttrDA: return gPDFormAtomDA;
    case kPDFieldAttrOH: return gPDFormAtomOH;
    case kPDFieldAttrDR: return gPDFormAtomDR;
    case kPDFieldAttrQ: return gPDFormAtomQ;
    default: return kQSAtomNone;
    }
}

QSAtom PDFieldFlagsKey(int32_t index)
{
    return index == 0 ? gPDFormAtomF : index == 1 ? gPDFormAtomFf : kQSAtomNone;
}

// Filing and lookup must both use this function. Bytes count as signed, so those from 0x80 up add
// a negative value, wrapped to 32 bits. A single byte has its own formula: "A" gives 8 * 65 + 1 =
// 521, while "ab" gives 97 * 31 + 98 = 3105, both before the remainder.
uint16_t PDFormNameHash(const char* name, uint32_t length)
{
    const uint32_t n = length & 0xFF;
    if (n == 0)
        return 0;
    const int32_t first = static_cast<signed char>(name[0]);
    if (n == 1)
        return static_cast<uint16_t>((8u * static_cast<uint32_t>(first) + 1u) % kPDFormBuckets);
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
    return static_cast<uint16_t>(h % kPDFormBuckets);
}

// Returns 0 on success and 1 on failure, when out is left untouched, so callers can preset a
// default. What out must point at depends on the wanted type: booleans and names are written as 16
// bits, integers and fixed numbers by their own types, the rest as objects.
uint16_t PDFormGetTyped(TavObj dict, QSAtom key, TavType wanted, void* out)
{
    TavObj value = TavNewNull();
    // A read that raises is treated like a null value.
    if (QSGuarded([&] { value = TavDictGet(dict, key); }))
        value = TavNewNull();
    const TavType type = TavObjGetType(value);
    // A null value may mean a missing key; that counts as failure even when null is the wanted
    // type.
    if (type == TavNull && !TavDictKnownSafe(dict, key))
        return 1;
    // Types must match, except that an integer will do where a fixed number is wanted.
    if (type != wanted && !(wanted == TavFixed && type == TavInteger))
        return 1;
    switch (wanted) {
    case TavNull:
    case TavString:
    case TavDict:
    case TavArray:
    case TavStream:
        *static_cast<TavObj*>(out) = value;
        break;
    case TavInteger:
        *static_cast<int32_t*>(out) = TavIntegerValue(value);
        break;
    // An integer is scaled to 16.16: 3 becomes 3 * 65536 = 196608. The shift is done unsigned
    // because shifting a negative signed value isn't portable.
    case TavFixed:
        *static_cast<QSFixed*>(out) = type == TavInteger ? static_cast<QSFixed>(static_cast<uint32_t>(
                                                                TavIntegerValue(value)) << 16)
                                                          : TavFixedValue(value);
        break;
    case TavBoolean:
        *static_cast<uint16_t*>(out) = TavBooleanValue(value);
        break;
    case TavName:
        *static_cast<uint16_t*>(out) = TavNameValue(value);
        break;
    default:
        return 1;
    }
    return 0;
}

// ---- tables -----------------------------------------------------------------------------------------

PDFormTable* PDFormTableFind(TavDoc* doc)
{
    for (PDFormTable* table = gTables; table; table = table->next)
        if (table->tavDoc == doc && !table->closing)
            return table;
    return nullptr;
}

// Returns the live table of the document or makes one. It may raise, for want of memory or from
// the range request, and then no new table is left in the list.
PDFormTable* PDFormTableAcquire(TavDoc* doc)
{
    if (PDFormTable* table = PDFormTableFind(doc))
        return table;
    // Tables of closing documents are freed here rather than at the close, so their records stay
    // allocated until a new table is needed.
    FreeClosingTables();
    PDFormTable* table = static_cast<PDFormTable*>(QSMemCallocOrRaise(1, sizeof(PDFormTable)));
    table->tavDoc = doc;
    table->pdDoc = PDFormDocFromTavDoc(doc);
    if (table->pdDoc && PDDocIsLinearized(table->pdDoc)) {
        // The table isn't in the list yet, so if the request raises it must be freed here before
        // the error goes on.
        const QSErrorCode code = QSGuarded([&] { PDDocRequestRanges(table->pdDoc, 1, 0); });
        if (code) {
            QSMemFree(table);
            QSRaise(code);
        }
    }
    table->next = gTables;
    gTables = table;
    const uint32_t permissions = table->pdDoc ? PDDocGetPermissions(table->pdDoc) : 0;
    // Without a PDDoc the permissions are 0 and the table isn't editable; lookups then find
    // nothing and new records are refused.
    table->editable = (permissions & (kPDPermEdit | 0x8000)) ? 1 : 0;
    return table;
}

// A document that has no live table yet counts as usable, since its permissions haven't been
// looked at. The answer is 0 when there is a table that isn't editable.
uint16_t PDFormTableUsable(TavDoc* doc)
{
    const PDFormTable* table = PDFormTableFind(doc);
    return !table || (table->editable && !table->closing) ? 1 : 0;
}

// Searches the open documents unless the table already knows the answer, and stores what it finds
// there. It also works before a table exists, which PDFormTableAcquire needs while building one.
PDDoc* PDFormDocFromTavDoc(TavDoc* doc)
{
    PDFormTable* table = PDFormTableFind(doc);
    if (table && table->pdDoc)
        return table->pdDoc;
    DocSearch search{doc, nullptr};
    PDEnumOpenDocs(FindDocProc, &search);
    if (table)
        table->pdDoc = search.found;
    return search.found;
}

void PDFormTerminate()
{
    // The head is moved on before the table is freed, so gTables doesn't point at freed memory.
    while (PDFormTable* table = gTables) {
        gTables = table->next;
        FreeTable(table);
    }
    gLastValidForm = TavObj{0, 0};
    gAcquireDepth = 0;
}

void PDFormDocWillClose(void* document, void* /*clientData*/)
{
    PDDoc* doc = static_cast<PDDoc*>(document);
    if (!doc)
        return;
    // The table is just marked. From now on it can't be found, and pointers to its records stay
    // readable until the table is freed.
    if (PDFormTable* table = PDFormTableFind(doc->tavDoc))
        table->closing = 1;
    // The remembered form may belong to this document, and its handle must not match a form of a
    // later one.
    gLastValidForm = TavObj{0, 0};
}

// Takes over the record: on a return of 0, and when it raises, the record has been freed and the
// caller must not touch it. On success the table holds it under its name.
uint16_t PDFormTableAddField(PDField* field, const char* name)
{
    PDFormTable* table = PDFormTableFind(TavObjGetDoc(field->dict));
    if (!table || !table->editable || table->closing) {
        QSMemFree(field);
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(strlen(name));
    const uint16_t bucket = PDFormNameHash(name, length);
    PDFormNameNode* node = table->buckets[bucket];
    while (node && !NamesEqual(&node->name, name, length))
        node = node->next;
    if (node) {
        field->name = &node->name;
        field->state |= kPDFieldSharesName;
        // Lookup returns the first record of a name, so one whose dictionary has Kids goes to the
        // front, ahead of its widgets. Others go to the end. With two or more records, all carry
        // the shared-name bit.
        if (TavDictKnownSafe(field->dict, gPDFormAtomKids)) {
            node->first->state |= kPDFieldSharesName;
            field->sameNameNext = node->first;
            node->first = field;
        } else {
            PDField** link = &node->first;
            while ((*link)->sameNameNext)
                link = &(*link)->sameNameNext;
            (*link)->state |= kPDFieldSharesName;
            (*link)->sameNameNext = field;
        }
    } else {
        // The first record of this name needs a node. Names longer than the inline room get a heap
        // block, with one byte more for the end mark.
        node = static_cast<PDFormNameNode*>(QSMemCalloc(1, sizeof(PDFormNameNode)));
        char* heap = nullptr;
        if (node && (length & 0xFF) > kPDFieldNameInlineMax) {
            heap = static_cast<char*>(QSMemAlloc((length & 0xFF) + 1));
            if (!heap) {
                QSMemFree(node);
                node = nullptr;
            }
        }
        // Failure of either allocation ends up here, so the record is freed in one place before
        // the error is raised.
        if (!node) {
            QSMemFree(field);
            QSRaise(kQSErrNoMemory);
        }
        node->name.length = static_cast<uint8_t>(length);
        char* text = heap ? heap : node->name.text;
        memcpy(text, name, node->name.length);
        text[node->name.length] = '\0';
        if (heap)
            node->name.heap = heap;
        node->first = field;
        field->name = &node->name;
        node->next = table->buckets[bucket];
        table->buckets[bucket] = node;
    }
    ++table->count;
    // The new record becomes the shortcut, so PDFieldFromDict finds it by its dictionary without
    // building the name.
    table->lastField = field;
    return 1;
}

// ---- full names -------------------------------------------------------------------------------------

namespace {

// The partial name's text (256 bytes of room); false when T is neither a
// string nor an integer.
bool PartialName(TavObj dict, char out[kPDFieldNameMax + 2], uint32_t* length)
{
    const TavObj t = TavDictGet(dict, gPDFormAtomT);
    if (TavObjGetType(t) == TavString) {
        uint32_t n = 0;
        const uint8_t* bytes = TavStringValue(t, &n);
        // The text ends at the first zero byte, because the rest of the code handles names as C
        // strings.
        const void* zero = memchr(bytes, 0, n);
        if (zero)
            n = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes);
        if (n > kPDFieldNameMax)
            n = kPDFieldNameMax + 1;  // too long: the callers refuse it
        memcpy(out, bytes, n);
        out[n] = '\0';
        *length = n;
        return true;
    }
    // An integer is accepted as a name and written in decimal, so 7 becomes "7".
    if (TavObjGetType(t) == TavInteger) {
        *length = static_cast<uint32_t>(snprintf(out, kPDFieldNameMax + 2, "%ld", static_cast<long>(TavIntegerValue(t))));
        return true;
    }
    return false;
}

// A missing element and one of another type both count as 0.
int32_t IntegerAt(TavObj array, uint32_t index)
{
    if (index >= TavArrayLength(array))
        return 0;
    const TavObj value = TavArrayGet(array, static_cast<int32_t>(index));
    return TavObjGetType(value) == TavInteger ? TavIntegerValue(value) : 0;
}

// Climbs to the topmost dictionary, where the buffer is allocated, and appends the parts on the
// way back: "b" under "a" gives "a.b". Null means there is no usable name: the chain is too deep,
// a name is too long or the top has no T.
char* BuildFullName(TavObj dict, uint32_t depth)
{
    if (depth > kPDFieldMaxDepth || TavObjGetType(dict) != TavDict)
        return nullptr;
    char partial[kPDFieldNameMax + 2];
    uint32_t length = 0;
    const bool hasT = PartialName(dict, partial, &length);
    const TavObj parent = TavDictGet(dict, gPDFormAtomParent);
    if (TavObjGetType(parent) != TavDict) {
        if (!hasT || length > kPDFieldNameMax)
            return nullptr;
        // The buffer has full size from the start, so PDFieldNameAppend can add parts without
        // moving it.
        char* name = static_cast<char*>(QSMemAllocOrRaise(kPDFieldNameMax + 2));
        memcpy(name, partial, length + 1);
        return name;
    }
    // A period separates levels, so below the top a part containing one is an error. The top
    // itself isn't checked; PDFieldCreateForDict deals with such names.
    if (hasT) {
        for (uint32_t i = length; i-- > 0;)
            if (partial[i] == '.')
                QSRaise(kPDErrFormBadObject);
        if (length > kPDFieldNameMax)
            return nullptr;
        char* name = BuildFullName(parent, depth + 1);
        // If the parent has no name, null passes through the append.
        return PDFieldNameAppend(name, partial);
    }
    // A child without T usually shares the name of its parent. If the parent has an AI array, the
    // child is named by a number worked out from its place in Kids.
    const TavObj ai = TavDictGet(parent, gPDFormAtomAI);
    if (TavObjGetType(ai) != TavArray)
        return BuildFullName(parent, depth + 1);
    int32_t index = -1;
    const TavObj kids = TavDictGet(parent, gPDFormAtomKids);
    if (TavObjGetType(kids) == TavArray)
        for (int32_t i = static_cast<int32_t>(TavArrayLength(kids)) - 1; i >= 0 && index < 0; --i)
            if (TavObjEqual(TavArrayGet(kids, i), dict))
                index = i;
    const int32_t first = IntegerAt(ai, 0);
    const int32_t top = IntegerAt(ai, 1);
    const int32_t rotation = IntegerAt(ai, 2);
    // With AI [1 10] the third child, index 2, is 1 + 2 = 3. With AI [1 10 90] the numbers run
    // down and it is 10 + 1 - 2 = 9. The sums are unsigned so that extreme values wrap instead of
    // overflowing.
    const bool downward = TavArrayLength(ai) > 2 && (rotation == 90 || rotation == 180);
    const uint32_t value = downward ? static_cast<uint32_t>(top) + static_cast<uint32_t>(first) - static_cast<uint32_t>(index)
                                    : static_cast<uint32_t>(first) + static_cast<uint32_t>(index);
    snprintf(partial, sizeof partial, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    char* name = BuildFullName(parent, depth + 1);
    return PDFieldNameAppend(name, partial);
}

}  // namespace

// The name must be in a buffer of kPDFieldNameMax + 2 bytes. When the result would be too long the
// name is freed and null returned, so the caller must go on with the returned pointer.
char* PDFieldNameAppend(char* name, const char* part)
{
    if (!name)
        return nullptr;
    const size_t have = strlen(name);
    const size_t add = strlen(part);
    if (have + 1 + add > kPDFieldNameMax) {
        QSMemFree(name);
        return nullptr;
    }
    name[have] = '.';
    // One byte more is copied to bring the end mark along.
    memcpy(name + have + 1, part, add + 1);
    return name;
}

// The caller frees the result with QSMemFree. A null result is possible, and so is a raise, for
// example on a period in a lower part.
char* PDFieldBuildFullName(TavObj dict)
{
    return BuildFullName(dict, 0);
}

// ---- records ---------------------------------------------------------------------------------------

uint16_t PDFieldIsValid(const PDField* field)
{
    // A record is incomplete from its creation until PDFieldRegister has loaded its attributes.
    return field && !(field->state & kPDFieldIncomplete) ? 1 : 0;
}

uint16_t PDFieldIsWidget(const PDField* field)
{
    return field && PDFormIsWidgetDict(field->dict) ? 1 : 0;
}

// A field is terminal when it has no children, or when they all share its name and are terminal
// themselves. A negative answer is kept in the state, so later calls return at once.
uint16_t PDFieldIsTerminal(PDField* field)
{
    if (!PDFieldIsValid(field) || (field->state & kPDFieldNonTerminal))
        return 0;
    for (PDField* child = field->firstChild; child; child = child->nextSibling) {
        if (child->name == field->name && PDFieldIsTerminal(child))
            continue;
        field->state |= kPDFieldNonTerminal;
        return 0;
    }
    return 1;
}

TavObj PDFieldGetDict(const PDField* field)
{
    return PDFieldIsValid(field) ? field->dict : TavNewNull();
}

// The record's own dictionary is tried first, then those of its parents. With none left it raises,
// also for a null field, so the result needs no check.
TavDoc* PDFieldGetTavDoc(const PDField* field)
{
    for (uint32_t depth = 0; field && depth <= kPDFieldMaxDepth; field = field->parent, ++depth)
        if (TavObjGetType(field->dict) == TavDict)
            return TavObjGetDoc(field->dict);
    QSRaise(kPDErrFormNoStartXRef);
}

TavObj PDFieldGetFormDict(const PDField* field)
{
    if (!PDFieldIsValid(field))
        return TavNewNull();
    const TavObj root = TavDocGetRoot(PDFieldGetTavDoc(field));
    return TavObjGetType(root) == TavDict ? TavDictGet(root, gPDFormAtomFoliForm) : TavNewNull();
}

void PDFieldMarkNeedsAppearance(PDField* field)
{
    if (PDFieldIsWidget(field))
        field->state |= kPDFieldNeedsAppearance;
}

// F belongs to the one dictionary and is 0 when missing. Ff falls back to the value held by the
// parent's record, so the parent must have been loaded first.
void PDFieldLoadFlags(PDField* field)
{
    int32_t value = 0;
    field->annotFlags = PDFormGetTyped(field->dict, gPDFormAtomF, TavInteger, &value) == 0 ? static_cast<uint32_t>(value) : 0;
    const uint32_t old = field->fieldFlags;
    field->fieldFlags = PDFormGetTyped(field->dict, gPDFormAtomFf, TavInteger, &value) == 0
                            ? static_cast<uint32_t>(value)
                            : field->parent ? field->parent->fieldFlags : 0;
    // Children may have inherited the old value, so they load again, but just when it changed.
    // Incomplete ones are left out; they load their flags when their registration ends.
    if (field->fieldFlags != old)
        for (PDField* child = field->firstChild; child; child = child->nextSibling)
            if (PDFieldIsValid(child))
                PDFieldLoadFlags(child);
    // The key serves as a one-time request: it is turned into a state bit on a widget and removed,
    // so the next load doesn't see it again.
    if (TavDictKnownSafe(field->dict, gPDFormAtomNeedAppearances)) {
        PDFieldMarkNeedsAppearance(field);
        TavDictRemove(field->dict, gPDFormAtomNeedAppearances);
    }
}

// Notes in attrMask which attributes this dictionary holds itself; PDFieldGetAttr trusts the mask,
// so this has to run again after such a key is added or removed.
void PDFieldLoadAttrs(PDField* field)
{
    PDFieldLoadFlags(field);
    field->attrMask = 0;
    // Starts at the bit for Q and shifts right until no bit is left, so attribute bits must not
    // lie above it.
    for (uint32_t bit = kPDFieldAttrQ; bit; bit >>= 1)
        if (TavDictKnownSafe(field->dict, PDFieldAttrToKey(bit)))
            field->attrMask |= bit;
    const TavObj type = TavDictGet(field->dict, gPDFormAtomFT);
    if (TavObjGetType(type) == TavName)
        field->fieldType = TavNameValue(type);
    else if (TavObjGetType(type) == TavNull)
        field->fieldType = field->parent ? field->parent->fieldType : kQSAtomNone;
}

// The values V and DV are looked for among records of the same name. Other attributes are
// inherited through the parents and, last of all, from the form dictionary.
TavObj PDFieldGetAttr(PDField* field, uint32_t bit)
{
    const QSAtom key = PDFieldAttrToKey(bit);
    if (!PDFieldIsValid(field) || key == kQSAtomNone)
        return TavNewNull();
    if (bit == kPDFieldAttrDV || bit == kPDFieldAttrV) {
        if (field->attrMask & bit)
            return TavDictGet(field->dict, key);
        // A field and its widgets can be separate records, and the value may be in the dictionary
        // of any of them. The first one that has it wins.
        if (field->state & kPDFieldSharesName)
            for (PDField* same = NodeOf(field->name)->first; same; same = same->sameNameNext)
                if (same->attrMask & bit)
                    return TavDictGet(same->dict, key);
        // A button that isn't a push button, such as a check box, has the value Off when none is
        // stored.
        if (field->fieldType == gPDFormAtomBtn && !(field->fieldFlags & kPDFieldFlagPushButton))
            return TavNewName(TavObjGetDoc(field->dict), 0, gPDFormAtomOff);
        return TavNewNull();
    }
    uint32_t depth = 0;
    for (PDField* up = field; up && depth <= kPDFieldMaxDepth; up = up->parent, ++depth)
        if (up->attrMask & bit)
            return TavDictGet(up->dict, key);
    return PDFormDictGetAttr(PDFieldGetFormDict(field), bit);
}

// Works for any key, as it asks the dictionaries rather than attrMask. It ends at the topmost
// record and doesn't go on to the form dictionary.
TavObj PDFieldGetInherited(PDField* field, QSAtom key)
{
    if (!PDFieldIsValid(field) || key == kQSAtomNone)
        return TavNewNull();
    uint32_t depth = 0;
    for (PDField* up = field; up && depth <= kPDFieldMaxDepth; up = up->parent, ++depth)
        if (TavDictKnownSafe(up->dict, key))
            return TavDictGet(up->dict, key);
    return TavNewNull();
}

// ---- lookup, enumeration, deletion -------------------------------------------------------------------

PDField* PDFormFindField(PDDoc* doc, const char* name)
{
    if (!doc || !name)
        return nullptr;
    // Makes the table if the document has none yet, so this lookup can raise.
    PDFormTable* table = PDFormTableAcquire(doc->tavDoc);
    if (!table->editable || table->closing)
        return nullptr;
    const size_t length = strlen(name);
    if (length > kPDFieldNameMax)
        return nullptr;  // no full name is that long
    for (PDFormNameNode* node = table->buckets[PDFormNameHash(name, static_cast<uint32_t>(length))]; node;
         node = node->next) {
        if (NamesEqual(&node->name, name, static_cast<uint32_t>(length))) {
            // The first record is remembered, so asking for its dictionary next is quick.
            table->lastField = node->first;
            return node->first;
        }
    }
    return nullptr;
}

// Unlike PDFormFindField it neither makes a table nor changes the shortcut. The name is compared
// by its text, so it may come from another table.
PDField* PDFormFindFieldByName(TavDoc* doc, const PDFieldName* name)
{
    const PDFormTable* table = PDFormTableFind(doc);
    if (!table || !name || !table->editable)
        return nullptr;
    const char* text = PDFieldNameText(name);
    for (PDFormNameNode* node = table->buckets[PDFormNameHash(text, name->length)]; node; node = node->next)
        if (NamesEqual(&node->name, text, name->length))
            return node->first;
    return nullptr;
}

// The procedure ends the enumeration by returning 0 in the low 16 bits. When both filters are set,
// it gets the first leaf of a name, not the first record if that has children. The order follows
// the hash buckets, from the last to the first.
void PDFormEnumFields(PDDoc* doc, uint16_t leavesOnly, uint16_t firstOfEachName, PDFieldEnumProc proc,
                      void* clientData)
{
    if (!doc || !proc)
        return;
    PDFormTable* table = PDFormTableAcquire(doc->tavDoc);
    if (!table->editable || table->closing)
        return;
    for (int32_t bucket = kPDFormBuckets - 1; bucket >= 0; --bucket) {
        for (PDFormNameNode* node = table->buckets[bucket]; node;) {
            // The next node and the next record are read before the call, so the procedure may
            // discard the record it is given. It must not discard the ones that follow.
            PDFormNameNode* nextNode = node->next;
            for (PDField* field = node->first; field;) {
                PDField* next = field->sameNameNext;
                if (leavesOnly && field->firstChild) {
                    field = next;
                    continue;
                }
                if (!(proc(field, clientData) & 0xFFFF))
                    return;
                if (firstOfEachName)
                    break;
                field = next;
            }
            node = nextNode;
        }
    }
}

// Removes the record and those below it from the table; the document's dictionaries aren't
// changed. With keepRecord set the detached record stays allocated and belongs to the caller.
void PDFieldDiscard(PDField* field, uint16_t keepRecord)
{
    if (!field)
        return;
    PDFormTable* table = TableOf(field);
    DiscardBelow(table, field, 0);
    PDFormUnlinkChild(field);
    UnlinkName(table, field);
    if (!keepRecord)
        QSMemFree(field);
}

// Deletes the field from the document as well as from the table. If that empties the parent's
// Kids, the parent is deleted in the next turn: with B as the sole child of A, deleting B removes
// A too.
void PDFieldDelete(PDField* field)
{
    for (uint32_t depth = 0; field && depth <= kPDFieldMaxDepth; ++depth) {
        // Stops before touching anything if the dictionary isn't an indirect object.
        if (TavObjGetType(field->dict) != TavDict || !TavObjIsIndirect(field->dict))
            return;
        PDFormTable* table = TableOf(field);
        DiscardBelow(table, field, 0);
        UnlinkName(table, field);
        // The parent and the dictionary are needed after the record is freed, so they are copied
        // out first.
        PDField* parent = field->parent;
        const TavObj dict = field->dict;
        PDFormUnlinkChild(field);
        QSMemClear(field, sizeof(PDField));
        QSMemFree(field);
        // A topmost field is listed in the form's Fields instead of a parent's Kids, and there is
        // nothing further up to delete.
        if (!parent) {
            const TavObj root = TavDocGetRoot(TavObjGetDoc(dict));
            const TavObj form = TavObjGetType(root) == TavDict ? TavDictGet(root, gPDFormAtomFoliForm) : TavNewNull();
            TavObj fields = TavNewNull();
            if (PDFormGetTyped(form, gPDFormAtomFields, TavArray, &fields) == 0)
                TavArrayRemoveObj(fields, dict);
            return;
        }
        const TavObj parentDict = parent->dict;
        TavObj kids = TavNewNull();
        if (PDFormGetTyped(parentDict, gPDFormAtomKids, TavArray, &kids) == 0)
            TavArrayRemoveObj(kids, dict);
        TavDictRemove(dict, gPDFormAtomParent);
        // Goes on upwards just for a Kids array that is now empty. If Kids couldn't be read it is
        // still null here, and the parent stays.
        if (TavObjGetType(kids) != TavArray || TavArrayLength(kids) != 0)
            return;
        TavDictRemove(parentDict, gPDFormAtomKids);
        field = parent;
    }
}

// ---- acquiring and registering ----------------------------------------------------------------------

PDField* PDFieldFromDict(TavObj dict)
{
    if (TavObjGetType(dict) != TavDict || !TavObjIsIndirect(dict))
        return nullptr;
    TavDoc* doc = TavObjGetDoc(dict);
    // Loops over neighbouring dictionaries often ask for the same one again; the shortcut spares
    // building its name.
    if (PDFormTable* table = PDFormTableFind(doc))
        if (table->lastField && TavObjEqual(table->lastField->dict, dict))
            return table->lastField;
    // Registration comes back here for parents and kids, so a chain that loops would not end
    // without this limit.
    if (gAcquireDepth >= kPDFieldMaxDepth)
        return nullptr;
    char* name = nullptr;
    PDField* result = nullptr;
    ++gAcquireDepth;
    const QSErrorCode code = QSGuarded([&] {
        name = PDFieldBuildFullName(dict);
        if (!name || !PDFormTableUsable(doc))
            return;
        PDDoc* pdDoc = PDFormDocFromTavDoc(doc);
        PDField* first = pdDoc ? PDFormFindField(pdDoc, name) : nullptr;
        if (!pdDoc)
            return;
        if (!first) {
            result = PDFieldCreateForDict(name, dict);
            return;
        }
        // Several dictionaries can have one full name, so the record is picked by its dictionary.
        // If none matches, this one is added under the same name.
        for (PDField* same = first; same; same = same->sameNameNext)
            if (TavObjEqual(same->dict, dict)) {
                result = same;
                return;
            }
        result = PDFieldCreateForDict(name, dict);
    });
    // Runs after an error as well, because the guard has caught it; otherwise the depth would
    // creep up to the limit. The name is freed here for the same reason.
    --gAcquireDepth;
    QSMemFree(name);
    return code ? nullptr : result;
}

PDField* PDFieldFromWidget(TavObj annot)
{
    if (!PDAnnotIsValid(annot))
        return nullptr;
    return PDFormIsWidgetDict(annot) ? PDFieldFromDict(annot) : nullptr;
}

namespace {

struct MatchDict {
    TavObj dict;
    PDField* found;
};

uint16_t MatchDictProc(PDField* field, void* clientData)
{
    MatchDict* match = static_cast<MatchDict*>(clientData);
    // A record still registering belongs to the registration under way.
    if ((field->state & kPDFieldIncomplete) || !TavObjEqual(field->dict, match->dict))
        return 1;
    match->found = field;
    return 0;
}

}  // namespace

// Goes through the whole table comparing dictionaries, so it also finds a record filed under a
// name other than the one its dictionary gives. It costs far more than a lookup by name.
PDField* PDFormFindLeafOfDict(TavObj dict, uint16_t leavesOnly)
{
    PDDoc* doc = PDFormDocFromTavDoc(TavObjGetDoc(dict));
    MatchDict match{dict, nullptr};
    PDFormEnumFields(doc, leavesOnly, 0, MatchDictProc, &match);
    return match.found;
}

// Drops the dictionary's own T and has a field created for the widget under the given full name. T
// isn't put back if that fails.
PDField* PDFormFileWidgetAgain(TavObj dict, const char* name)
{
    const TavObj annot = PDAnnotFromTavObjChecked(dict);
    TavDictRemove(dict, gPDFormAtomT);
    PDField* field = PDFieldCreateForWidget(annot, name);
    // On failure both low flag bits are set. PDFieldCreateForDict tests them before it tries
    // again, so the same widget isn't filed over and over.
    if (!PDFieldIsValid(field)) {
        PDAnnotSetFlags(annot, 3);
        PDFormSetWidgetsHidden(PDFormDictOfObj(dict));
    }
    return field;
}

// Tries plain registration first, then an existing leaf with this dictionary, and last files the
// widget again under the name.
PDField* PDFieldCreateForDict(const char* name, TavObj dict)
{
    const TavObj t = TavDictGet(dict, gPDFormAtomT);
    if (TavObjGetType(t) == TavString && !TavDictKnownSafe(dict, gPDFormAtomKids)) {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(t, &length);
        // T alone is as long as the full name and contains a period, as with a topmost T of "a.b".
        // A period would be taken for a level, so a widget is filed again by name and anything
        // else is refused.
        if (length == strlen(name) && memchr(bytes, '.', length)) {
            if (!PDFormIsWidgetDict(dict))
                return nullptr;
            return PDFormFileWidgetAgain(dict, name);
        }
    }
    PDField* field = PDFieldRegister(name, dict);
    if (field)
        return field;
    // With neither T nor Parent the dictionary can't be placed in the field tree, so searching
    // further is pointless.
    const bool hasT = TavDictKnownSafe(dict, gPDFormAtomT);
    if (!hasT && !TavDictKnownSafe(dict, gPDFormAtomParent))
        return nullptr;
    if (PDField* found = PDFormFindLeafOfDict(dict, 1))
        return found;
    if (hasT && PDFormTableUsable(TavObjGetDoc(dict)) && PDFormIsWidgetDict(dict)) {
        int32_t flags = 0;
        PDFormGetTyped(dict, gPDFormAtomF, TavInteger, &flags);
        if ((flags & 3) != 3)
            return PDFormFileWidgetAgain(dict, name);
    }
    return nullptr;
}

// Files the record first, then links it to its parent or enters it in the form, and loads its
// attributes last. Null means it was refused and freed; other errors are raised after cleaning up.
PDField* PDFieldRegister(const char* name, TavObj dict)
{
    PDField* field = static_cast<PDField*>(QSMemCallocOrRaise(1, sizeof(PDField)));
    field->fieldType = kQSAtomNone;
    field->state = kPDFieldIncomplete;
    field->dict = dict;
    // The record has already been freed when this fails.
    if (!PDFormTableAddField(field, name))
        return nullptr;
    PDField* result = field;
    bool discard = false;
    const QSErrorCode code = QSGuarded([&] {
        const TavObj parentDict = TavDictGet(dict, gPDFormAtomParent);
        if (TavObjGetType(parentDict) == TavDict) {
            // The parent is registered first, with its own parents before it, so its flags and
            // type are ready to be inherited.
            PDField* parent = PDFieldFromDict(parentDict);
            if (!parent) {
                discard = true;
                return;
            }
            PDFormLinkUnderParent(field, parent);
            // The first widget to be linked under a field of the same name brings in the others,
            // so that the field knows all its widgets. A child that already has a sibling skips
            // this.
            if (field->name == parent->name && !field->nextSibling) {
                PDField* top = parent;
                for (uint32_t depth = 0; top->parent && top->parent->name == top->name && depth < kPDFieldMaxDepth; ++depth)
                    top = top->parent;
                // Registering the kids leads back here, and the state bit keeps the same list from
                // being walked again inside itself.
                if (!(top->state & kPDFieldRegisteringKids)) {
                    top->state |= kPDFieldRegisteringKids;
                    TavObj kids = TavNewNull();
                    if (PDFormGetTyped(top->dict, gPDFormAtomKids, TavArray, &kids) == 0)
                        for (int32_t i = static_cast<int32_t>(TavArrayLength(kids)) - 1; i >= 0; --i)
                            PDFieldFromDict(TavArrayGet(kids, i));
                    top->state &= ~kPDFieldRegisteringKids;
                }
            }
        } else {
            // A field at the top has no parent to take a name from, so it must have T.
            if (!TavDictKnownSafe(dict, gPDFormAtomT))
                QSRaise(kPDErrFormNoStartXRef);
            // Parent is present but isn't a dictionary, so the key is removed and the field is
            // treated as topmost.
            if (TavDictKnownSafe(dict, gPDFormAtomParent))
                TavDictRemove(dict, gPDFormAtomParent);
            TavObj form = PDFormDictOfObj(dict);
            if (!PDFormDictIsValid(form))
                form = PDFormDictCreate(PDFormDocFromTavDoc(TavObjGetDoc(dict)));
            // Checked again because creating can fail, or can return an existing dictionary that
            // still has no Fields array.
            if (!PDFormDictIsValid(form)) {
                discard = true;
                return;
            }
            // Fields is compared and extended just when one of the two dictionaries carries this
            // key.
            if (TavDictKnownSafe(form, gPDFormAtomNeedAppearances) ||
                TavDictKnownSafe(dict, gPDFormAtomNeedAppearances)) {
                const TavObj fields = TavDictGet(form, gPDFormAtomFields);
                bool listed = false;
                for (int32_t i = static_cast<int32_t>(TavArrayLength(fields)) - 1; i >= 0 && !listed; --i) {
                    const TavObj element = TavArrayGet(fields, i);
                    if (TavObjEqual(element, dict)) {
                        listed = true;
                        break;
                    }
                    char* other = PDFieldBuildFullName(element);
                    if (!other)
                        QSRaise(kPDErrFormNoStartXRef);
                    const size_t length = strlen(other);
                    // The other field clashes if its name equals this one or is a parent level of
                    // it: "a" clashes with "a" and "a.b", but not with "ab", because the next
                    // character must be the end or a period.
                    const bool duplicate = strncmp(name, other, length) == 0 && (name[length] == '\0' || name[length] == '.');
                    QSMemFree(other);
                    if (!duplicate)
                        continue;
                    // The record goes before the dictionary is filed in another way. The pointer
                    // is cleared so that the cleanup after an error, which ignores null, doesn't
                    // free it twice.
                    PDFieldDiscard(field, 0);
                    field = nullptr;
                    result = nullptr;
                    if (TavDictKnownSafe(dict, gPDFormAtomKids))
                        PDFieldExplode(dict);
                    else if (PDFormIsWidgetDict(dict))
                        result = PDFormFileWidgetAgain(dict, name);
                    return;
                }
                if (!listed)
                    TavArrayInsert(fields, static_cast<int32_t>(TavArrayLength(fields)), dict);
            }
        }
        // Needs the parent link made above, since flags and type may come from the parent. The
        // record becomes valid once this has succeeded.
        PDFieldLoadAttrs(field);
        field->state &= ~kPDFieldIncomplete;
    });
    if (code) {
        // The record is already in the table and perhaps in a parent's list, so it must be taken
        // out before the error goes on.
        PDFieldDiscard(field, 0);
        QSRaise(code);
    }
    if (discard) {
        PDFieldDiscard(field, 0);
        return nullptr;
    }
    return result;
}

// ---- the form dictionary -------------------------------------------------------------------------------

uint16_t PDFormDictIsValid(TavObj form)
{
    // The form is checked over and over, so the last good one is remembered. An empty handle is
    // ruled out first, or it would match the cleared value.
    if (gLastValidForm.a && TavObjEqual(form, gLastValidForm))
        return 1;
    uint16_t valid = 0;
    QSGuarded([&] {
        if (TavObjGetType(form) != TavDict || !TavObjIsIndirect(form))
            return;
        if (TavObjGetType(TavDictGet(form, gPDFormAtomFields)) != TavArray)
            return;
        const TavObj version = TavDictGet(form, gPDFormAtomFoliForm);
        // A version below the minimum makes the form invalid; a missing one passes. The integer is
        // scaled to 16.16 in 64 bits, so 2 becomes 131072 and large values don't overflow.
        if (TavObjGetType(version) == TavInteger && static_cast<int64_t>(TavIntegerValue(version)) * 65536 < kPDFormMinVersion)
            return;
        if (TavObjGetType(version) == TavFixed && TavFixedValue(version) < kPDFormMinVersion)
            return;
        valid = 1;
    });
    if (valid)
        gLastValidForm = form;
    return valid;
}

// Checks that the entry is a dictionary but not that it is a valid form; callers that need that
// ask PDFormDictIsValid.
TavObj PDDocGetFormDict(PDDoc* doc)
{
    if (!doc || !PDFormTableUsable(doc->tavDoc) || TavObjGetType(doc->root) != TavDict)
        return TavNewNull();
    const TavObj form = TavDictGet(doc->root, gPDFormAtomFoliForm);
    return TavObjGetType(form) == TavDict ? form : TavNewNull();
}

TavObj PDFormDictOfObj(TavObj obj)
{
    if (!TavObjIsIndirect(obj))
        return TavNewNull();
    return PDDocGetFormDict(PDFormDocFromTavDoc(TavObjGetDoc(obj)));
}

// The last level of inheritance for PDFieldGetAttr. Null stands for an unknown bit, an invalid
// form or a missing key.
TavObj PDFormDictGetAttr(TavObj form, uint32_t bit)
{
    const QSAtom key = PDFieldAttrToKey(bit);
    if (key == kQSAtomNone || !PDFormDictIsValid(form) || !TavDictKnownSafe(form, key))
        return TavNewNull();
    return TavDictGet(form, key);
}

// Makes the form dictionary, or resets the one that is there, and gives it a default appearance.
// Failure on the way returns null.
TavObj PDFormDictCreate(PDDoc* doc)
{
    if (!doc || !PDFormTableUsable(doc->tavDoc) || TavObjGetType(doc->root) != TavDict)
        return TavNewNull();
    TavObj form = TavDictGet(doc->root, gPDFormAtomFoliForm);
    if (TavObjGetType(form) != TavDict) {
        const QSErrorCode code = QSGuarded([&] {
            form = TavNewDict(doc->tavDoc, 1, 20);
            TavDictPut(doc->root, gPDFormAtomFoliForm, form);
            TavDictPut(form, gPDFormAtomFields, TavNewArray(doc->tavDoc, 0, 4));
        });
        if (code)
            return TavNewNull();
    } else {
        // An existing dictionary keeps its other entries. Its version entry is removed, because
        // one that is too low would keep the form invalid, and the remembered form is cleared
        // since the contents have changed.
        QSGuarded([&] { TavDictRemove(form, gPDFormAtomFoliForm); });
        gLastValidForm = TavObj{0, 0};
    }
    PDFormDA da;
    PDFormDASetDefaults(&da);
    if (QSGuarded([&] { PDFormSetDefaultAppearance(form, &da); }))
        return TavNewNull();
    return form;
}

// Sets the mark once: a form that already has the key, whatever its value, is left as it is.
void PDFormSetWidgetsHidden(TavObj form)
{
    if (!PDFormDictIsValid(form) || TavDictKnownSafe(form, gPDFormAtomDollarWa))
        return;
    TavDictPut(form, gPDFormAtomDollarWa, TavNewBoolean(TavObjGetDoc(form), 0, 1));
}
