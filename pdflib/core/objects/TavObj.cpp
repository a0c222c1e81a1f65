// Object operations: type resolution, creation, values, arrays,
// dictionaries, enumeration, the container rule, marking and freeing.
#include "pdflib/core/objects/TavObj.h"

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStoreInternal.h"

namespace {

// Relies on the order of TavType: the range from TavString to TavStream covers the types whose
// content is held in a separate body, while the types up to TavName keep their value in one word.
bool IsCompositeType(TavType type)
{
    return type >= TavString && type <= TavStream;
}

bool HasChildren(TavType type)
{
    return type == TavDict || type == TavArray || type == TavStream;
}

uint16_t IndirectFlag(TavObj obj)
{
    return TavObjIndirectBit(obj) ? 1 : 0;
}

// The live direct entry of a direct composite handle, or null.
TavDirectEntry* LiveDirectEntry(TavObj obj)
{
    // A scalar's `b` word is a value rather than an id, so the type bits are tested before a
    // document index or number is taken from the handle.
    if (TavObjIndirectBit(obj) || !IsCompositeType(TavObjTypeBits(obj)))
        return nullptr;
    TavDoc* doc = TavDocFromIndex(TavObjDocIndex(obj));
    // Numbers from nextNumber2 up have not been handed out in the direct table, so they are
    // refused before the entry is looked up.
    if (!doc || TavObjNumber(obj) >= doc->nextNumber2)
        return nullptr;
    TavEntry* entry = TavStoreGetEntry(doc, TavObjNumber(obj), 0);
    // Freeing an object bumps its generation, so an old handle to a reused number fails here
    // instead of reaching the new object.
    if (TavEntryIsFree(entry) || entry->generation != TavObjGeneration(obj))
        return nullptr;
    return static_cast<TavDirectEntry*>(entry);
}

// Rebuilds a handle from an entry met by number alone, as when a container chain is climbed; type
// and generation come from the entry, so the handle passes the generation check.
TavObj HandleOfEntry(TavDoc* doc, const TavEntry* entry, uint16_t indirect, uint32_t number)
{
    return TavObjMake(TavEntryType(entry), indirect != 0, entry->generation,
                      TavObjIdMake(static_cast<uint32_t>(doc->slot), indirect != 0, number));
}

// The scalar word of an integer, fixed, boolean or name of the type asked.
uint32_t ScalarWord(TavObj obj, TavType type)
{
    if (TavObjGetType(obj) != type)
        QSRaise(TavExpectedTypeError(type));
    if (!TavObjIndirectBit(obj))
        return obj.b;
    // An indirect scalar keeps its word in the entry. The type check above has already read the
    // entry in if it was unread, so the value is there.
    return TavObjGetBody(obj)->value;
}

// The array or dictionary body of obj (a stream gives its dictionary's when
// allowed), with its handle and entry.
struct ListRef {
    // For a stream this is the handle of its dictionary, not the one passed in. Locks, container
    // ids and modification marks must use this handle.
    TavObj obj;
    TavDoc* doc;
    TavEntry* entry;
    TavListBody* body;
};

ListRef ListOf(TavObj obj, TavType type, bool streamToo)
{
    // The swap happens before the body is fetched, so the entry and body returned belong to the
    // stream's dictionary, and a change marks the dictionary, whose container chain leads on to
    // the stream.
    if (streamToo && TavObjGetType(obj) == TavStream) {
        TavEntry* streamEntry = nullptr;
        TavStreamRec* rec = static_cast<TavStreamRec*>(TavObjGetBodyOfType(obj, TavStream, &streamEntry));
        obj = rec->dict;
    }
    TavEntry* entry = nullptr;
    TavListBody* body = static_cast<TavListBody*>(TavObjGetBodyOfType(obj, type, &entry));
    return ListRef{obj, TavObjGetDoc(obj), entry, body};
}

// Grows a locked list body to `capacity` slots, the new ones null.
TavListBody* GrowList(ListRef& list, uint32_t capacity)
{
    if (capacity > kTavListMaxCapacity)
        QSRaise(kTavErrListOverflow);
    // The old capacity must be read before the reallocation, which may move the block and leave
    // the old pointer dead.
    const uint32_t old = list.body->capacity;
    TavListBody* grown = static_cast<TavListBody*>(QSMemReallocOrRaise(list.body, TavListCharge(capacity)));
    TavObj* slots = TavListSlots(grown);
    for (uint32_t i = old; i < capacity; ++i)
        slots[i] = TavObj{0, 0};
    grown->capacity = static_cast<uint16_t>(capacity);
    // Both the entry and the caller's ListRef get the new address; one left behind would point
    // into released memory. Any slot pointer taken before the call has to be fetched again.
    list.entry->body = grown;
    list.body = grown;
    // Charges the document for the added slots at 8 bytes each: growing from 4 to 6 slots adds 16.
    TavStoreNoteAlloc(list.doc, 8 * (capacity - old));
    return grown;
}

// Refuses a value that may not go into the container before anything
// changes: another document's object, a direct composite that has a
// container, one that would contain itself, or one nested too deep.
void CheckStorable(TavObj container, TavObj value)
{
    // Direct scalars belong to no document and have no container, so they can be stored anywhere
    // and any number of times.
    if (TavObjIsDirectScalar(value))
        return;
    if (TavObjDocIndex(value) != TavObjDocIndex(container))
        QSRaise(kTavErrInvalidAssignment);
    // Indirect objects and stale handles give no entry here and pass: a reference may sit in many
    // containers, and the nesting rules count direct objects only.
    TavDirectEntry* entry = LiveDirectEntry(value);
    if (!entry)
        return;
    // A direct composite has one container at most. This also refuses putting a value again into
    // the very slot that already holds it.
    if (entry->container != 0)
        QSRaise(kTavErrInvalidAssignment);
    // The container chain must not pass through the value.
    TavDoc* doc = TavObjGetDoc(container);
    // Counts the container itself as level 1 and adds one for each further container up to and
    // including the first indirect object, where the climb ends.
    uint32_t depth = 1;
    for (uint32_t id = container.b; id != 0;) {
        if (id == value.b)
            QSRaise(kTavErrInvalidAssignment);
        if (id & kTavIdIndirectTable)
            break;
        TavEntry* e = TavStoreGetEntry(doc, id & kTavIdNumberMask, 0);
        id = TavEntryIsFree(e) ? 0 : static_cast<TavDirectEntry*>(e)->container;
        if (id != 0)
            ++depth;
        if (depth > kTavMaxNesting)
            QSRaise(kTavErrListOverflow);
    }
    // For example, a direct array inside an indirect dictionary has depth 2; storing in it an
    // array that holds a string (height 2) makes 4 levels, which must not exceed kTavMaxNesting.
    if (depth + TavObjDirectHeight(value) > kTavMaxNesting)
        QSRaise(kTavErrListOverflow);
}

uint32_t HeightBelow(TavObj obj, uint32_t level);

struct HeightWalk {
    // Levels already passed above the children; it bounds the recursion.
    uint32_t level;
    // Greatest height found among the children so far, counted from the child down and not
    // including `level`.
    uint32_t deepest;
};

// Enumeration callback for HeightBelow. Names, nulls and references count 0, so a dictionary's key
// and the empty second handle of an array element do no harm; returning 0 ends the walk once the
// cap is passed.
uint16_t HeightChild(TavObj a, TavObj b, void* clientData)
{
    HeightWalk* walk = static_cast<HeightWalk*>(clientData);
    const TavObj children[2] = {a, b};
    for (const TavObj& child : children) {
        const uint32_t h = HeightBelow(child, walk->level + 1);
        if (h > walk->deepest)
            walk->deepest = h;
    }
    return walk->deepest <= kTavMaxNesting ? 1 : 0;
}

// Levels of direct composites of obj seen from `level` (obj's own level
// minus one); stops past the cap.
uint32_t HeightBelow(TavObj obj, uint32_t level)
{
    if (TavObjIndirectBit(obj) || !IsCompositeType(TavObjTypeBits(obj)) || !LiveDirectEntry(obj))
        return 0;
    // Returning one more than the cap makes the callers' comparisons fail without descending
    // further, so even a damaged, looping structure ends the recursion.
    if (level >= kTavMaxNesting)
        return kTavMaxNesting + 1;
    HeightWalk walk{level, 0};
    if (HasChildren(TavObjTypeBits(obj)))
        TavObjEnum(obj, HeightChild, &walk);
    return walk.deepest + 1;
}

void ClearContainerOf(TavObj value)
{
    if (TavDirectEntry* entry = LiveDirectEntry(value))
        entry->container = 0;
}

// Dropping the position says that the stored form no longer matches the object. The body therefore
// has to be in memory before this is called, since afterwards there is no place to read it from.
void MarkEntryModified(TavEntry* entry)
{
    entry->flags |= kTavEntryModified | kTavEntryNew;
    entry->position = kTavPosNone;
}

}  // namespace

// Type and identity.

TavType TavObjGetType(TavObj obj)
{
    // Resolves in steps of rising cost: the type bits of a direct scalar answer at once, then the
    // entry is read if needed, and a body is loaded only when the type is still unknown. A missing
    // document, a number out of range, a freed entry or a wrong generation all give TavNull rather
    // than an error.
    const TavType bits = TavObjTypeBits(obj);
    const bool indirect = TavObjIndirectBit(obj);
    if (!indirect && bits <= TavName)
        return bits;
    TavDoc* doc = TavDocFromIndex(TavObjDocIndex(obj));
    if (!doc)
        return TavNull;
    const uint32_t number = TavObjNumber(obj);
    if (number >= (indirect ? doc->objCount : doc->nextNumber2))
        return TavNull;
    TavEntry* entry = TavStoreGetEntry(doc, number, indirect);
    if (indirect && entry->position == kTavPosUnread) {
        TavStoreLoadEntry(doc, number);
        // The entry is looked up again because loading fills it from the file and the earlier
        // pointer may no longer be current.
        entry = TavStoreGetEntry(doc, number, indirect);
    }
    if (TavEntryIsFree(entry) || entry->generation != TavObjGeneration(obj))
        return TavNull;
    if (bits <= TavStream)
        return bits;
    // Reached by handles whose type bits name no concrete type, such as a reference not yet
    // followed. Loading the body settles the type, which is then taken from the entry.
    if (!(entry->flags & kTavEntryTypeKnown))
        entry = TavObjLoadBody(obj);
    return TavEntryType(entry);
}

uint16_t TavObjIsIndirect(TavObj obj)
{
    return IndirectFlag(obj);
}

// Compares identity, not content: two strings with the same bytes are different objects, while two
// direct integers 5 are equal. The type must match too, so integer 1 is not boolean 1.
uint16_t TavObjEqual(TavObj obj1, TavObj obj2)
{
    const TavType t1 = TavObjGetType(obj1);
    const TavType t2 = TavObjGetType(obj2);
    // References to freed or absent objects resolve to null, so two of them are equal even when
    // their numbers differ.
    if (t1 == TavNull && t2 == TavNull)
        return 1;
    return obj1.b == obj2.b && TavObjGeneration(obj1) == TavObjGeneration(obj2) &&
           TavObjIndirectBit(obj1) == TavObjIndirectBit(obj2) && t1 == t2;
}

TavDoc* TavObjGetDoc(TavObj obj)
{
    // A direct scalar carries a value where other handles carry the document index, so no document
    // can be derived from it. A stale direct composite resolves to TavNull and is refused as well.
    if (!TavObjIndirectBit(obj) && TavObjGetType(obj) <= TavName)
        QSRaise(kTavErrInvalidObj);
    return TavDocFromIndex(TavObjDocIndex(obj));
}

uint32_t TavObjIdKey(TavObj obj)
{
    return TavObjIndirectBit(obj) ? obj.b ^ kTavIdKeyIndirectBit : obj.b;
}

uint16_t TavObjHash(const void* obj, uint16_t, uint16_t bucketCount)
{
    // Avoids a division by zero for a table without buckets.
    if (bucketCount == 0)
        return 0;
    return static_cast<uint16_t>(TavObjIdKey(*static_cast<const TavObj*>(obj)) % bucketCount);
}

// Returns nonzero for equal objects, unlike a sorting comparison. The keys are compared first
// because that needs no entry, whereas TavObjEqual may have to read from the file to resolve
// types.
uint16_t TavObjCompare(const void* obj1, const void* obj2, uint16_t)
{
    const TavObj a = *static_cast<const TavObj*>(obj1);
    const TavObj b = *static_cast<const TavObj*>(obj2);
    return TavObjIdKey(a) == TavObjIdKey(b) && TavObjEqual(a, b);
}

// Creating objects.

TavObj TavNewNull()
{
    return TavObj{0, 0};
}

TavObj TavNewScalar(TavDoc* doc, uint16_t indirect, uint32_t value, TavType type)
{
    // A direct scalar lives wholly in its handle, so it needs no document and no storage, and
    // `doc` may be null.
    if (!indirect)
        return TavObj{type, value};
    if (!doc)
        QSRaise(kQSErrBadParm);
    uint32_t id = 0;
    TavEntry* entry = TavStoreAllocEntry(doc, 1, &id, 0);
    entry->type = static_cast<uint8_t>(type);
    // The value exists in memory alone until it is written, so the entry starts as modified and
    // new, with its type known and no file position.
    entry->flags = kTavEntryTypeKnown | kTavEntryInMemory | kTavEntryModified | kTavEntryNew;
    entry->position = kTavPosNone;
    entry->pending = kTavPosNone;
    entry->value = value;
    return TavObjMake(type, true, entry->generation, id);
}

TavObj TavNewInteger(TavDoc* doc, uint16_t indirect, int32_t value)
{
    return TavNewScalar(doc, indirect, static_cast<uint32_t>(value), TavInteger);
}

TavObj TavNewFixed(TavDoc* doc, uint16_t indirect, QSFixed value)
{
    return TavNewScalar(doc, indirect, static_cast<uint32_t>(value), TavFixed);
}

TavObj TavNewBoolean(TavDoc* doc, uint16_t indirect, uint16_t value)
{
    return TavNewScalar(doc, indirect, value, TavBoolean);
}

TavObj TavNewName(TavDoc* doc, uint16_t indirect, QSAtom atom)
{
    return TavNewScalar(doc, indirect, atom, TavName);
}

TavObj TavNewString(TavDoc* doc, uint16_t indirect, const void* bytes, int32_t length)
{
    // Unlike a scalar, a direct string needs the document too, because its body is held in the
    // store.
    if (!doc)
        QSRaise(kQSErrBadParm);
    if (length < 0)
        QSRaise(kQSErrBadParm);
    TavStringBody* body = TavStringBodyNew(doc, bytes, static_cast<uint32_t>(length));
    return TavStoreNewObject(doc, indirect, body, TavString, kTavPosNone);
}

TavObj TavNewArray(TavDoc* doc, uint16_t indirect, int32_t capacity)
{
    if (!doc)
        QSRaise(kQSErrBadParm);
    // Zero or a negative capacity means no preference and gives 4 slots. The capacity is room
    // only; TavArrayPut raises the count as elements are stored.
    if (capacity < 1)
        capacity = 4;
    if (static_cast<uint32_t>(capacity) > kTavListMaxCapacity)
        QSRaise(kTavErrListOverflow);
    TavListBody* body = TavListBodyNew(doc, static_cast<uint32_t>(capacity));
    return TavStoreNewObject(doc, indirect, body, TavArray, kTavPosNone);
}

TavObj TavNewDict(TavDoc* doc, uint16_t indirect, int32_t entries)
{
    if (!doc)
        QSRaise(kQSErrBadParm);
    if (entries < 1)
        entries = 2;
    // An entry takes two slots, key and value, so the limit is halved. Testing before the doubling
    // also keeps the product in range; 3 entries ask for 6 slots.
    if (static_cast<uint32_t>(entries) > kTavListMaxCapacity / 2)
        QSRaise(kTavErrListOverflow);
    TavListBody* body = TavListBodyNew(doc, 2 * static_cast<uint32_t>(entries));
    return TavStoreNewObject(doc, indirect, body, TavDict, kTavPosNone);
}

// Reading values.

uint16_t TavBooleanValue(TavObj obj)
{
    return static_cast<uint16_t>(ScalarWord(obj, TavBoolean));
}

int32_t TavIntegerValue(TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    if (type == TavInteger)
        return static_cast<int32_t>(ScalarWord(obj, TavInteger));
    if (type == TavFixed) {
        const int64_t value = static_cast<int32_t>(ScalarWord(obj, TavFixed));
        // Rounds to the nearest integer with halves going up: 2.5 is 0x28000, plus 0x8000 gives
        // 0x30000 and the result 3, while -2.5 gives -2. The sum is made in 64 bits because it
        // would overflow for values near the top of the range.
        return static_cast<int32_t>((value + 0x8000) >> 16);
    }
    QSRaise(kTavErrExpectedNumber);
}

QSFixed TavFixedValue(TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    if (type == TavFixed)
        return static_cast<QSFixed>(ScalarWord(obj, TavFixed));
    if (type == TavInteger) {
        const int32_t value = static_cast<int32_t>(ScalarWord(obj, TavInteger));
        // A 16.16 number holds integers from -32768 to 32767; values outside are pinned to the
        // limits instead of wrapping. The shift below is done unsigned, as shifting a negative
        // value is not portable.
        if (value > 32767)
            return kQSFixedMax;
        if (value < -32768)
            return kQSFixedMin;
        return static_cast<QSFixed>(static_cast<uint32_t>(value) << 16);
    }
    QSRaise(kTavErrExpectedNumber);
}

QSAtom TavNameValue(TavObj obj)
{
    return static_cast<QSAtom>(ScalarWord(obj, TavName));
}

const uint8_t* TavStringValue(TavObj obj, uint32_t* length)
{
    TavEntry* entry = nullptr;
    TavStringBody* body = static_cast<TavStringBody*>(TavObjGetBodyOfType(obj, TavString, &entry));
    // The length may be left out by passing null. The bytes belong to the string's body and are
    // not copied here.
    if (length)
        *length = body->length;
    return TavStringBytes(body);
}

void TavIntegerSetValue(TavObj obj, int32_t value)
{
    if (TavObjGetType(obj) != TavInteger)
        QSRaise(kTavErrExpectedNumber);
    // A direct integer is its handle, passed by value, so a change here could not reach the
    // caller's or the container's copy. A fixed is refused above too, although TavIntegerValue
    // would read it.
    if (!TavObjIndirectBit(obj))
        QSRaise(kTavErrInvalidObj);
    TavDoc* doc = TavObjGetDoc(obj);
    TavEntry* entry = TavObjGetBody(obj);
    entry->value = static_cast<uint32_t>(value);
    entry->flags |= kTavEntryInMemory;
    MarkEntryModified(entry);
    TavStoreMarkBlockModified(doc, TavObjNumber(obj));
    doc->dirty = 1;
}

// Arrays.

uint32_t TavArrayLength(TavObj arr)
{
    return ListOf(arr, TavArray, false).body->count;
}

TavObj TavArrayGet(TavObj arr, int32_t index)
{
    const ListRef list = ListOf(arr, TavArray, false);
    // Reading outside the array gives null, not an error, so a caller cannot tell a missing
    // element from a stored null without TavArrayLength.
    if (index < 0 || index >= static_cast<int32_t>(list.body->count))
        return TavObj{0, 0};
    return TavListSlots(list.body)[index];
}

// Replaces or extends. With 2 elements and capacity 4, a put at index 5 grows the list to 6 slots,
// sets slots 2 to 4 to null, stores the value in slot 5 and makes the count 6.
void TavArrayPut(TavObj arr, int32_t index, TavObj value)
{
    if (index < 0)
        QSRaise(kTavErrArrayBounds);
    ListRef list = ListOf(arr, TavArray, false);
    // Locked because growing, and resolving the value's type, can allocate or load; list.body has
    // to stay in memory across them.
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(arr), TavObjNumber(arr));
    if (static_cast<uint32_t>(index) >= list.body->capacity) {
        if (static_cast<uint32_t>(index) + 1 > kTavListMaxCapacity)
            QSRaise(kTavErrListOverflow);
        GrowList(list, static_cast<uint32_t>(index) + 1);
    }
    CheckStorable(arr, value);
    TavObj* slots = TavListSlots(list.body);
    const uint32_t count = list.body->count;
    // The replaced element loses its container link, so it can be stored elsewhere. It is not
    // freed. This comes after CheckStorable so that a refused value leaves the old element in
    // place.
    if (static_cast<uint32_t>(index) < count)
        ClearContainerOf(slots[index]);
    TavSetContainerChecked(value, arr.b, 1);
    slots = TavListSlots(list.body);
    for (uint32_t i = count; i < static_cast<uint32_t>(index); ++i)
        slots[i] = TavObj{0, 0};
    slots[index] = value;
    if (static_cast<uint32_t>(index) + 1 > count)
        list.body->count = static_cast<uint16_t>(index + 1);
    TavObjMarkModified(arr);
}

void TavArrayInsert(TavObj arr, int32_t index, TavObj value)
{
    ListRef list = ListOf(arr, TavArray, false);
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(arr), TavObjNumber(arr));
    const int32_t count = list.body->count;
    // At or past the end nothing has to move, and the put fills a gap with nulls: inserting at 5
    // in an array of 2 gives 6 elements, not 3.
    if (index >= count) {
        TavArrayPut(arr, index, value);
        return;
    }
    if (index < 0)
        index = 0;
    // Refused before anything moves.
    CheckStorable(arr, value);
    // Appending a null lets TavArrayPut do the growing and the limit check before any element
    // moves. It may replace the body, so the pointer is taken again from the entry.
    TavArrayPut(arr, count, TavObj{0, 0});
    list.body = static_cast<TavListBody*>(list.entry->body);
    TavObj* slots = TavListSlots(list.body);
    // Runs from the end down so that no element is overwritten before it is copied. Container
    // links need no change because the elements stay in the same array.
    for (int32_t i = count; i > index; --i)
        slots[i] = slots[i - 1];
    // The slot still holds a copy of the element now at index + 1. Without the null, the put below
    // would take it for a replaced element and clear its container link.
    slots[index] = TavObj{0, 0};
    TavArrayPut(arr, index, value);
}

void TavArrayRemoveObj(TavObj arr, TavObj obj)
{
    ListRef list = ListOf(arr, TavArray, false);
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(arr), TavObjNumber(arr));
    int32_t found = -1;
    for (uint32_t i = 0; i < list.body->count; ++i) {
        const TavObj element = TavListSlots(static_cast<TavListBody*>(list.entry->body))[i];
        // Only the first match is removed. Passing a null removes the first element that resolves
        // to null, which includes a reference to a freed object.
        if (TavObjEqual(element, obj)) {
            found = static_cast<int32_t>(i);
            break;
        }
    }
    if (found < 0)
        return;
    // Storing null first detaches the element and marks the array modified; the shift afterwards
    // only closes the gap.
    TavArrayPut(arr, found, TavObj{0, 0});
    list.body = static_cast<TavListBody*>(list.entry->body);
    TavObj* slots = TavListSlots(list.body);
    const uint32_t count = list.body->count;
    for (uint32_t i = static_cast<uint32_t>(found); i + 1 < count; ++i)
        slots[i] = slots[i + 1];
    slots[count - 1] = TavObj{0, 0};
    list.body->count = static_cast<uint16_t>(count - 1);
}

void TavArrayGetFixedValues(TavObj arr, QSFixed* values, uint32_t n)
{
    ListRef list = ListOf(arr, TavArray, false);
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(arr), TavObjNumber(arr));
    // Copies the smaller of the array's length and n; when the array is shorter, the remaining
    // values are left as the caller set them. An element that is not a number raises.
    const uint32_t count = list.body->count < n ? list.body->count : n;
    // The slots are fetched from the entry on each round because converting an indirect element
    // may load objects.
    for (uint32_t i = 0; i < count; ++i)
        values[i] = TavFixedValue(TavListSlots(static_cast<TavListBody*>(list.entry->body))[i]);
}

// Dictionaries.

int32_t TavDictFindKey(TavListBody* body, QSAtom key)
{
    const uint32_t count = body->count;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        const TavObj k = TavListSlots(body)[i];
        // A word equal to TavName marks a direct name, compared without any lookup. Other keys go
        // through TavNameValue, which follows a reference and raises if the key is not a name.
        if (k.a == TavName) {
            if (k.b == key)
                return static_cast<int32_t>(i);
        } else if (TavNameValue(k) == key) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

TavObj TavDictGet(TavObj dict, QSAtom key)
{
    ListRef list = ListOf(dict, TavDict, true);
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(list.obj), TavObjNumber(list.obj));
    const int32_t at = TavDictFindKey(list.body, key);
    // A missing key gives null. A value that is a reference is returned as it stands, not
    // resolved.
    return at < 0 ? TavObj{0, 0} : TavListSlots(list.body)[at + 1];
}

uint16_t TavDictKnown(TavObj dict, QSAtom key)
{
    // Accepts a dictionary only, whereas TavDictGet takes a stream too. A key whose value is null,
    // or refers to a freed object, counts as not known.
    if (TavObjGetType(dict) != TavDict)
        QSRaise(kTavErrExpectedDict);
    return TavObjGetType(TavDictGet(dict, key)) != TavNull;
}

void TavDictPut(TavObj dict, QSAtom key, TavObj value)
{
    ListRef list = ListOf(dict, TavDict, true);
    const TavObj target = list.obj;
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(target), TavObjNumber(target));
    const int32_t at = TavDictFindKey(list.body, key);
    if (at >= 0) {
        // Checked before the old value is detached, so a refusal leaves the entry as it was.
        // Storing null keeps the key with a null value; TavDictRemove is what takes the pair out.
        CheckStorable(target, value);
        ClearContainerOf(TavListSlots(list.body)[at + 1]);
        TavSetContainerChecked(value, target.b, 1);
        TavListSlots(static_cast<TavListBody*>(list.entry->body))[at + 1] = value;
    } else {
        if (list.body->capacity - list.body->count < 2) {
            if (list.body->capacity + 4u > kTavListMaxCapacity)
                QSRaise(kTavErrListOverflow);
            // Grows by two entries at a time, so that adding keys one by one does not reallocate
            // on each call.
            GrowList(list, list.body->capacity + 4u);
        }
        CheckStorable(target, value);
        TavSetContainerChecked(value, target.b, 1);
        list.body = static_cast<TavListBody*>(list.entry->body);
        TavObj* slots = TavListSlots(list.body);
        slots[list.body->count] = TavObj{TavName, key};
        slots[list.body->count + 1] = value;
        // The count rises after both slots are filled, so a key is never counted without its
        // value.
        list.body->count = static_cast<uint16_t>(list.body->count + 2);
    }
    TavObjMarkModified(target);
}

void TavDictRemove(TavObj dict, QSAtom key)
{
    ListRef list = ListOf(dict, TavDict, true);
    const TavObj target = list.obj;
    TavEntryLockScope lock(list.doc, list.entry, IndirectFlag(target), TavObjNumber(target));
    const int32_t at = TavDictFindKey(list.body, key);
    if (at < 0)
        return;
    TavObj* slots = TavListSlots(list.body);
    // Saved first, since the last pair is then moved into the hole. Removal does not keep the
    // order of entries: taking A from A, B, C leaves C, B. When the removed pair is the last, it
    // is copied onto itself and then cleared.
    const TavObj removed = slots[at + 1];
    const uint32_t last = list.body->count - 2u;
    slots[at] = slots[last];
    slots[at + 1] = slots[last + 1];
    slots[last] = TavObj{0, 0};
    slots[last + 1] = TavObj{0, 0};
    list.body->count = static_cast<uint16_t>(last);
    ClearContainerOf(removed);
    TavObjMarkModified(target);
}

// Enumeration.

uint16_t TavObjEnum(TavObj obj, TavObjEnumProc proc, void* clientData)
{
    const TavType type = TavObjGetType(obj);
    if (type == TavStream) {
        TavEntry* entry = nullptr;
        const TavObj dict = static_cast<TavStreamRec*>(TavObjGetBodyOfType(obj, TavStream, &entry))->dict;
        // A stream has a single child, its dictionary, passed once with a null second handle.
        return proc(dict, TavObj{0, 0}, clientData) ? 1 : 0;
    }
    if (type != TavDict && type != TavArray)
        return 1;
    const uint32_t step = type == TavDict ? 2 : 1;
    // The body and count are fetched again on every round because the procedure may change the
    // list or cause it to move. Elements appended during the walk are therefore visited, while a
    // removal can make it skip one.
    for (uint32_t i = 0;; i += step) {
        // The procedure may have freed the object (a tree freed through a
        // cycle of references): its walk ends there.
        if (i > 0 && TavObjGetType(obj) != type)
            return 1;
        TavEntry* entry = nullptr;
        TavListBody* body = static_cast<TavListBody*>(TavObjGetBodyOfType(obj, type, &entry));
        if (i + step > body->count)
            return 1;
        const TavObj first = TavListSlots(body)[i];
        const TavObj second = step == 2 ? TavListSlots(body)[i + 1] : TavObj{0, 0};
        if (!(proc(first, second, clientData) & 0xFFFF))
            return 0;
    }
}

// Freeing.

namespace {

// Detaches the children without freeing them: a direct child survives with no container and may be
// stored elsewhere. For a dictionary only the value slots are cleared, starting at 1 in steps of
// 2.
void ReleaseChildren(TavObj obj, TavType type, TavEntry* entry)
{
    entry = TavObjLoadBody(obj);
    if (type == TavStream) {
        TavStreamRec* rec = static_cast<TavStreamRec*>(entry->body);
        const TavObj dict = rec->dict;
        rec->dict = TavObj{0, 0};
        ClearContainerOf(dict);
        return;
    }
    const uint32_t first = type == TavDict ? 1 : 0;
    const uint32_t step = type == TavDict ? 2 : 1;
    for (uint32_t i = first; i < static_cast<TavListBody*>(entry->body)->count; i += step) {
        TavObj* slots = TavListSlots(static_cast<TavListBody*>(entry->body));
        const TavObj child = slots[i];
        slots[i] = TavObj{0, 0};
        ClearContainerOf(child);
    }
}

struct DestroyWalk {
    // Negative: follow direct children only and leave references alone. Zero or more: the level
    // reached, with references followed as well.
    int32_t depth;
};

uint16_t DestroyChild(TavObj a, TavObj b, void* clientData)
{
    const DestroyWalk* walk = static_cast<const DestroyWalk*>(clientData);
    const TavObj children[2] = {a, b};
    // A dictionary's key is a name: only its value (and an array's element)
    // is a child; the second handle of an array element is null.
    for (const TavObj& child : children) {
        if (TavObjIsDirectScalar(child))
            continue;
        if (walk->depth < 0) {
            if (!TavObjIndirectBit(child))
                TavObjDestroyTree(child, -1);
        } else if (walk->depth + 1 < 10) {
            // From TavObjDestroy the walk starts at 0, so levels up to 9 are taken apart with
            // their children. A child below level 9 is freed alone, and what it held is only
            // detached.
            TavObjDestroyTree(child, walk->depth + 1);
        } else {
            TavObjFree(child);
        }
    }
    return 1;
}

}  // namespace

void TavObjFree(TavObj obj)
{
    // Null covers handles already freed, which makes a second free harmless; the tree walk depends
    // on this when objects refer to one another.
    const TavType type = TavObjGetType(obj);
    if (type == TavNull)
        return;
    if (TavObjIsDirectScalar(obj))
        return;
    TavDoc* doc = TavObjGetDoc(obj);
    const uint16_t indirect = IndirectFlag(obj);
    const uint32_t number = TavObjNumber(obj);
    TavEntry* entry = TavObjGetBody(obj);
    {
        TavEntryLockScope lock(doc, entry, indirect, number);
        if (HasChildren(type))
            ReleaseChildren(obj, type, entry);
        if (!indirect) {
            // Its number may be reused: no cell may lead there any more.
            TavPosHashRemove(doc, entry->position, obj.b);
            TavDirectEntry* direct = static_cast<TavDirectEntry*>(entry);
            const uint32_t container = direct->container;
            if (container != 0) {
                // The container's slot keeps the old handle, which reads as null once the
                // generation has moved on. The container's content has changed by that, so the
                // chain above it is marked modified.
                direct->container = 0;
                TavObjMarkContainersModified(doc, container);
            }
        }
        if (IsCompositeType(type) && (entry->flags & kTavEntryInMemory)) {
            // The content is being discarded, so it no longer counts as a change when the body is
            // dropped.
            entry->flags &= static_cast<uint8_t>(~kTavEntryModified);
            TavEntryDropBody(doc, entry, number, indirect);
        }
        // The free-list head is made ready while the entry is still locked.
        TavStoreFreeListHead(doc, indirect);
    }
    // Blocks are in memory from here on: nothing below allocates.
    TavEntry* head = TavStoreGetEntry(doc, 0, indirect);
    entry = TavStoreGetEntry(doc, number, indirect);
    // A lock an outer operation still holds (a tree freed through a cycle)
    // goes with the object, so that the block's count stays true.
    TavEntryUnlock(entry, doc, indirect, number);
    entry->position = kTavPosFree;
    entry->pending = kTavPosNone;
    entry->type = TavNull;
    entry->flags = kTavEntryNew;
    // Makes existing handles to this number stale. The generation stops at
    // kTavGenerationNeverReused instead of wrapping round to values that old handles may hold.
    if (entry->generation != kTavGenerationNeverReused)
        ++entry->generation;
    // Entry 0 heads the free list and the freed entry goes in front: with the head leading to 7,
    // freeing 12 makes 12 lead to 7 and the head to 12.
    entry->nextFree = head->nextFree;
    head->nextFree = number;
    if (indirect) {
        // Two entries changed, the freed one and entry 0, and they may lie in different blocks, so
        // both blocks are marked.
        TavStoreMarkBlockModified(doc, number);
        TavStoreMarkBlockModified(doc, 0);
        doc->dirty = 1;
    }
}

// Frees the children before the object. With A and B referring to each other, the levels run A 0,
// B 1, A 2 and so on to B 9, which frees A alone; as the calls return, the walks find their object
// gone and end.
void TavObjDestroyTree(TavObj obj, int32_t depth)
{
    const TavType type = TavObjGetType(obj);
    if (HasChildren(type)) {
        TavDoc* doc = TavObjGetDoc(obj);
        TavEntry* entry = TavObjGetBody(obj);
        TavEntryLockScope lock(doc, entry, IndirectFlag(obj), TavObjNumber(obj));
        DestroyWalk walk{depth};
        if (type == TavDict) {
            // Keys are names; values only.
            TavObjEnum(obj, [](TavObj, TavObj value, void* cd) { return DestroyChild(value, TavObj{0, 0}, cd); },
                       &walk);
        } else {
            TavObjEnum(obj, DestroyChild, &walk);
        }
    }
    // If the walk came back to this object through a reference, it is already free and this call
    // does nothing.
    TavObjFree(obj);
}

void TavObjDestroy(TavObj obj)
{
    TavObjDestroyTree(obj, 0);
}

// Internal operations.

QSErrorCode TavExpectedTypeError(TavType type)
{
    switch (type) {
    case TavNull: return kTavErrExpectedNull;
    case TavInteger:
    case TavFixed: return kTavErrExpectedNumber;
    case TavBoolean: return kTavErrExpectedBoolean;
    case TavName: return kTavErrExpectedName;
    case TavString: return kTavErrExpectedString;
    case TavDict: return kTavErrExpectedDict;
    case TavArray: return kTavErrExpectedArray;
    case TavStream: return kTavErrExpectedStream;
    default: return 0;
    }
}

void TavCheckType(TavObj obj, TavType type)
{
    if (TavObjGetType(obj) != type) {
        const QSErrorCode code = TavExpectedTypeError(type);
        // Types without an error code of their own give 0 and pass silently.
        if (code)
            QSRaise(code);
    }
}

void TavSetContainerChecked(TavObj value, uint32_t containerId, uint16_t strict)
{
    // The document index sits in the top bits of the id, so membership is checked without looking
    // the container up.
    if (containerId != 0 && !TavObjIsDirectScalar(value) && TavObjDocIndex(value) != (containerId >> kTavIdDocShift))
        QSRaise(kTavErrInvalidAssignment);
    TavDirectEntry* entry = LiveDirectEntry(value);
    if (!entry)
        return;
    // Strict refuses a value that has any container; otherwise setting the same container again is
    // allowed. An id of 0 detaches and skips these checks.
    if (containerId != 0 && entry->container != 0 && (strict || entry->container != containerId))
        QSRaise(kTavErrInvalidAssignment);
    entry->container = containerId;
}

void TavObjMarkModified(TavObj obj)
{
    if (TavObjIsDirectScalar(obj))
        return;
    TavDoc* doc = TavObjGetDoc(obj);
    TavEntry* entry = TavObjGetBody(obj);
    MarkEntryModified(entry);
    if (TavObjIndirectBit(obj)) {
        TavStoreMarkBlockModified(doc, TavObjNumber(obj));
        doc->dirty = 1;
        return;
    }
    // A direct object is written as part of the indirect object around it, so the mark has to
    // travel up to that one.
    TavObjMarkContainersModified(doc, static_cast<TavDirectEntry*>(entry)->container);
}

void TavObjMarkContainersModified(TavDoc* doc, uint32_t containerId)
{
    // Nesting is capped, so the chain ends within the cap; the count keeps a
    // damaged chain from looping.
    for (uint32_t steps = 0; containerId != 0 && steps <= kTavMaxNesting + 1; ++steps) {
        const uint16_t indirect = (containerId & kTavIdIndirectTable) ? 1 : 0;
        const uint32_t number = containerId & kTavIdNumberMask;
        if (number >= (indirect ? doc->objCount : doc->nextNumber2))
            return;
        TavEntry* entry = TavStoreGetEntry(doc, number, indirect);
        if (TavEntryIsFree(entry))
            return;
        // The body is loaded before the mark, which discards the position it would be read from.
        if (!(entry->flags & kTavEntryInMemory) && IsCompositeType(TavEntryType(entry)))
            entry = TavObjLoadBody(HandleOfEntry(doc, entry, indirect, number));
        MarkEntryModified(entry);
        if (indirect) {
            TavStoreMarkBlockModified(doc, number);
            doc->dirty = 1;
            return;
        }
        containerId = static_cast<TavDirectEntry*>(entry)->container;
    }
}

uint32_t TavObjDirectHeight(TavObj obj)
{
    return HeightBelow(obj, 0);
}

// Counts levels upward, where TavObjDirectHeight counts downward. A string in a direct array in an
// indirect dictionary gives 3, a reference or an object without a container 1, and a direct scalar
// 0.
uint32_t TavObjDirectDepth(TavObj obj)
{
    TavDirectEntry* entry = LiveDirectEntry(obj);
    if (!entry)
        return TavObjIsDirectScalar(obj) ? 0 : 1;
    TavDoc* doc = TavObjGetDoc(obj);
    uint32_t depth = 1;
    for (uint32_t id = entry->container; id != 0 && depth <= kTavMaxNesting;) {
        ++depth;
        if (id & kTavIdIndirectTable)
            break;
        TavEntry* e = TavStoreGetEntry(doc, id & kTavIdNumberMask, 0);
        id = TavEntryIsFree(e) ? 0 : static_cast<TavDirectEntry*>(e)->container;
    }
    return depth;
}

// Bodies.

TavEntry* TavObjGetBody(TavObj obj)
{
    // Returns the entry, not the body, and does not load the body; TavObjLoadBody is for that.
    // Neither the number's range nor the generation is checked here, as TavObjGetType does.
    if (TavObjIsDirectScalar(obj))
        return nullptr;
    TavDoc* doc = TavDocFromIndex(TavObjDocIndex(obj));
    if (!doc)
        return nullptr;
    const uint16_t indirect = IndirectFlag(obj);
    const uint32_t number = TavObjNumber(obj);
    TavEntry* entry = TavStoreGetEntry(doc, number, indirect);
    if (indirect && entry->position == kTavPosUnread) {
        TavStoreLoadEntry(doc, number);
        entry = TavStoreGetEntry(doc, number, indirect);
    }
    return entry;
}

void* TavObjGetBodyOfType(TavObj obj, TavType type, TavEntry** entry)
{
    // Scalars have no body, so asking for one is an error whatever the object is.
    if (type <= TavName)
        QSRaise(kTavErrBadSyntax);
    // The type is settled before loading, so the cast callers make on the result matches the
    // object. They lock the entry before further work that could drop or move the body.
    TavCheckType(obj, type);
    TavEntry* e = TavObjLoadBody(obj);
    if (entry)
        *entry = e;
    return e->body;
}
