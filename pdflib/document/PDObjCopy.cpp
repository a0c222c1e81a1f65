// Copying objects between documents: the recursive copies, the pair-list
// copy and the iterative graph copy.
#include "pdflib/document/PDObjCopy.h"

#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

bool IsComposite(TavType type)
{
    return type == TavDict || type == TavArray || type == TavStream;
}

// Children that the graph copy pushes on its work stack (and whose copies
// it later takes from the result stack): indirect objects and composites.
// Direct scalars, strings included, are copied in place.
bool IsPushedChild(TavObj child)
{
    // VisitFirst uses this test to push a child and FillComposite uses it to pop the child's copy.
    // Both must agree on every child, or later entries would take each other's copies from the
    // result stack.
    return TavObjIsIndirect(child) || IsComposite(TavObjGetType(child));
}

bool BelongsTo(TavObj obj, TavDoc* doc)
{
    return TavObjGetDoc(obj) == doc;
}

// A stream's bytes, decrypted but not decoded, with the source closed on
// every path.
template <class Body>
void WithSourceStream(TavObj stream, Body&& body)
{
    QSStm* stm = TavStreamOpenStm(stream, kTavStreamDeciphered);
    // The body runs under a guard so that an error raised while the copy reads the bytes still
    // reaches the close below; only then is the error raised again. If the open itself raises,
    // there is nothing to close.
    const QSErrorCode code = QSGuarded([&] { body(stm); });
    QSStmClose(stm);
    if (code)
        QSRaise(code);
}

// ---- recursive copy ---------------------------------------------------------------------

struct RecursiveCopy {
    TavDoc* target;
    TavObj filling;
    // The next position to fill in the array being copied. It falls behind the source position
    // once an element without a copy is skipped.
    uint32_t elements;
    // Composite levels between the top object and the one being copied, so the top object is at 0.
    uint32_t depth;
    uint16_t recurse;
    uint16_t copyIndirect;
    uint32_t* objectsMade;  // shared by the nested top-level copies of one call
};

TavObj CopyRecursive(RecursiveCopy* state, TavObj obj, int32_t indirect);

// How many objects a copy would make, counted before any is made so that a
// graph of too many paths is refused at once; raises genErrListOverflow
// past kTavCopyMaxObjects objects or kTavCopyMaxNesting levels, as the
// copy would.
struct CopyCount {
    uint16_t recurse;
    uint16_t copyIndirect;
    uint32_t objects;
    uint32_t depth;
};

void CountComposite(CopyCount* count, TavObj obj);

void CountOne(CopyCount* count)
{
    if (++count->objects > kTavCopyMaxObjects)
        QSRaise(kQSErrListOverflow);
}

void CountElement(CopyCount* count, TavObj element)
{
    // The tests here follow those of CopyElement in the same order: what that function drops,
    // keeps shared or answers with null makes no object and is not counted. A change to one needs
    // the same change in the other, or the count no longer predicts the copy.
    if (!count->copyIndirect && TavObjIsIndirect(element))
        return;
    const TavType type = TavObjGetType(element);
    if (type == TavNull)
        return;
    if (!IsComposite(type)) {
        CountOne(count);
        return;
    }
    if (!count->recurse)
        return;
    // Depth measures the current path, not the total, hence the decrement after the call. With a
    // limit of 20, the twentieth nested level still passes and the twenty-first raises, which is
    // also how a cycle of indirect objects ends.
    if (++count->depth > kTavCopyMaxNesting)
        QSRaise(kQSErrListOverflow);
    CountComposite(count, element);
    --count->depth;
}

void CountComposite(CopyCount* count, TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    // A top object that is a scalar or null goes by the element rule, as in the default case of
    // CopyRecursive.
    if (!IsComposite(type)) {
        CountElement(count, obj);
        return;
    }
    CountOne(count);
    if (type == TavStream) {
        // A stream's dictionary and decode parameters are copied whole whatever the caller's
        // flags, so they are counted with both flags set. Parameters that also stand in the
        // dictionary count twice, because CopyRecursive copies them twice. Only the object total
        // goes back to the caller; depth was handed over by value.
        CopyCount whole{1, 1, count->objects, count->depth};
        CountComposite(&whole, TavStreamDict(obj));
        CountComposite(&whole, TavDictGet(obj, kQSAtomDecodeParms));
        count->objects = whole.objects;
        return;
    }
    struct Walk {
        CopyCount* count;
        bool dict;
    } walk{count, type == TavDict};
    TavObjEnum(
        obj,
        [](TavObj first, TavObj second, void* data) -> uint16_t {
            Walk* w = static_cast<Walk*>(data);
            // The enumeration hands over key and value for a dictionary, but the element comes
            // first for an array.
            CountElement(w->count, w->dict ? second : first);
            return 1;
        },
        &walk);
}

void CountObject(RecursiveCopy* state)
{
    // The total is reached through a pointer because each nested level works on its own copy of
    // the state. A plain field would forget what sibling branches had made.
    if (++*state->objectsMade > kTavCopyMaxObjects)
        QSRaise(kQSErrListOverflow);
}

// The element rule: false when the element has no copy.
bool CopyElement(RecursiveCopy* state, TavObj element, TavObj* copy)
{
    const uint16_t indirect = TavObjIsIndirect(element);
    if (!state->copyIndirect && indirect) {
        // With copyIndirect off, a reference is kept only if its object already lives in the
        // target, since a reference cannot point into another document. For any other object the
        // caller leaves out the entry.
        if (!BelongsTo(element, state->target))
            return false;
        *copy = element;
        return true;
    }
    const TavType type = TavObjGetType(element);
    if (type == TavNull) {
        *copy = TavNewNull();
        return true;
    }
    // A scalar keeps its own indirect flag, so an indirect number becomes a new indirect number in
    // the target.
    if (!IsComposite(type)) {
        CountObject(state);
        *copy = PDCopyScalar(state->target, element, type, indirect);
        return true;
    }
    if (!state->recurse)
        return false;
    if (++state->depth > kTavCopyMaxNesting)
        QSRaise(kQSErrListOverflow);
    // The nested copy gets its own state, so an inner array can run its element index without
    // moving the outer one. Depth goes down with it already raised, and the object counter stays
    // shared through its pointer.
    RecursiveCopy nested = *state;
    *copy = CopyRecursive(&nested, element, indirect);
    --state->depth;
    return true;
}

struct EnumCopy {
    RecursiveCopy* state;
    TavObj copy;
};

uint16_t CopyDictEntry(TavObj key, TavObj value, void* clientData)
{
    EnumCopy* walk = static_cast<EnumCopy*>(clientData);
    TavObj copy;
    // An entry without a copy leaves its key out of the new dictionary altogether.
    if (CopyElement(walk->state, value, &copy))
        TavDictPut(walk->copy, TavNameValue(key), copy);
    return 1;
}

uint16_t CopyArrayElement(TavObj element, TavObj, void* clientData)
{
    EnumCopy* walk = static_cast<EnumCopy*>(clientData);
    TavObj copy;
    if (CopyElement(walk->state, element, &copy)) {
        // Positions close up over skipped elements. Copying [1 [2] 3] with recurse off stores 1 at
        // position 0, skips the inner array, and stores 3 at position 1.
        TavArrayPut(walk->copy, static_cast<int32_t>(walk->state->elements), copy);
        ++walk->state->elements;
    }
    return 1;
}

TavObj CopyRecursive(RecursiveCopy* state, TavObj obj, int32_t indirect)
{
    // A negative flag means the source's own. Nested calls pass the element's flag explicitly, so
    // the caller's choice affects the top object only.
    if (indirect < 0)
        indirect = TavObjIsIndirect(obj);
    const uint16_t flag = indirect ? 1 : 0;
    switch (TavObjGetType(obj)) {
    case TavDict: {
        CountObject(state);
        EnumCopy walk{state, TavNewDict(state->target, flag, 5)};
        state->filling = walk.copy;
        TavObjEnum(obj, CopyDictEntry, &walk);
        return walk.copy;
    }
    case TavArray: {
        CountObject(state);
        EnumCopy walk{state, TavNewArray(state->target, flag, static_cast<int32_t>(TavArrayLength(obj)))};
        state->filling = walk.copy;
        // The state was copied from the parent, so inside an outer array it still holds that
        // array's position. Without the reset, an inner array met at position 3 would start
        // filling at 3.
        state->elements = 0;
        TavObjEnum(obj, CopyArrayElement, &walk);
        return walk.copy;
    }
    case TavStream: {
        CountObject(state);
        // The dictionary and its decode parameters as whole direct copies.
        // They keep the stream's nesting count: a stream whose dictionary
        // names the stream would otherwise start over without end.
        RecursiveCopy whole{state->target, TavNewNull(), 0, state->depth, 1, 1, state->objectsMade};
        const TavObj dict = CopyRecursive(&whole, TavStreamDict(obj), 0);
        RecursiveCopy parmsCopy{state->target, TavNewNull(), 0, state->depth, 1, 1, state->objectsMade};
        const TavObj parms = CopyRecursive(&parmsCopy, TavDictGet(obj, kQSAtomDecodeParms), 0);
        TavObj copy = TavNewNull();
        WithSourceStream(obj, [&](QSStm* stm) {
            // The new stream is made indirect whatever flag was asked for, because PDF allows
            // streams only as indirect objects.
            copy = TavNewStream(state->target, 1, stm, -1, 0, dict, parms, -1);
        });
        return copy;
    }
    default: {
        TavObj copy;
        return CopyElement(state, obj, &copy) ? copy : TavNewNull();
    }
    }
}

// ---- pair-list copy ---------------------------------------------------------------------

uint32_t PairCapacityFor(uint32_t need)
{
    // Rounds to the next multiple of 8 strictly above need: 1 and 7 give 8, while 8 gives 16.
    return (need / 8 + 1) * 8;
}

void PairListReserve(PDObjPairList* list, uint32_t need)
{
    const uint32_t wanted = PairCapacityFor(need);
    // A capacity from wanted up to twice wanted is left alone. Adding the eighth pair asks for
    // need 8, so wanted is 16 and a list with room for 8 is reallocated before it is quite full.
    if (list->capacity >= wanted && list->capacity <= 2 * wanted)
        return;
    list->pairs = static_cast<PDObjPair*>(QSMemReallocOrRaise(list->pairs, wanted * sizeof(PDObjPair)));
    list->capacity = wanted;
}

TavObj PairCopy(PDObjPairList* list, TavDoc* target, TavObj obj, uint16_t share, PDObjKeepProc keep,
                void* clientData, uint32_t depth);

struct PairWalk {
    PDObjPairList* list;
    TavDoc* target;
    uint16_t share;
    PDObjKeepProc keep;
    void* clientData;
    uint32_t depth;
    TavObj copy;
};

uint16_t PairCopyDictEntry(TavObj key, TavObj value, void* clientData)
{
    PairWalk* walk = static_cast<PairWalk*>(clientData);
    const TavObj copy = PairCopy(walk->list, walk->target, value, walk->share, walk->keep, walk->clientData,
                                 walk->depth + 1);
    TavDictPut(walk->copy, TavNameValue(key), copy);
    return 1;
}

TavObj PairCopy(PDObjPairList* list, TavDoc* target, TavObj obj, uint16_t share, PDObjKeepProc keep,
                void* clientData, uint32_t depth)
{
    // The top object is at depth 0, so depth 256 still passes and 257 raises. Scalars are checked
    // too, and a stream's dictionary takes a level of its own.
    if (depth > kPDObjCopyMaxNesting)
        QSRaise(kQSErrListOverflow);
    const uint16_t indirect = TavObjIsIndirect(obj);
    // Sharing comes before the list lookup, so with share set an indirect object of the target is
    // answered as itself and never recorded.
    if (indirect && share && BelongsTo(obj, target))
        return obj;
    bool found = false;
    // An object already copied gets the same copy again, so two references to one source object
    // remain two references to one copy.
    const TavObj known = PDObjPairListFind(list, obj, &found);
    if (found)
        return known;
    // The client is asked only about indirect objects of the target that have no recorded copy. A
    // kept object is not recorded, so the client is asked again each time it is met.
    if (indirect && BelongsTo(obj, target) && keep && (keep(obj, clientData) & 0xFFFF))
        return obj;
    const TavType type = TavObjGetType(obj);
    switch (type) {
    case TavInteger:
    case TavFixed:
    case TavBoolean:
    case TavName:
    case TavString: {
        const TavObj copy = PDCopyScalar(target, obj, type, indirect);
        PDObjPairListAdd(list, obj, copy);
        return copy;
    }
    case TavDict: {
        PairWalk walk{list, target, share, keep, clientData, depth, TavNewDict(target, indirect, 4)};
        // Recorded while still empty, before any value is copied. A value that leads back to this
        // dictionary then finds the copy in the list instead of descending again; the array case
        // does the same.
        PDObjPairListAdd(list, obj, walk.copy);
        TavObjEnum(obj, PairCopyDictEntry, &walk);
        return walk.copy;
    }
    case TavArray: {
        const uint32_t length = TavArrayLength(obj);
        const TavObj copy = TavNewArray(target, indirect, static_cast<int32_t>(length));
        PDObjPairListAdd(list, obj, copy);
        // Elements are copied from the last to the first, so objects for later positions are made
        // in the target before those for earlier ones.
        for (uint32_t i = length; i-- > 0;) {
            const TavObj element =
                PairCopy(list, target, TavArrayGet(obj, static_cast<int32_t>(i)), share, keep, clientData, depth + 1);
            TavArrayPut(copy, static_cast<int32_t>(i), element);
        }
        return copy;
    }
    case TavStream: {
        const TavObj dict = PairCopy(list, target, TavStreamDict(obj), share, keep, clientData, depth + 1);
        const int32_t length = TavStreamLength(obj);
        TavObj copy = TavNewNull();
        WithSourceStream(obj, [&](QSStm* stm) {
            copy = TavNewStream(target, indirect, stm, -1, 0, dict, TavNewNull(), length);
        });
        PDObjPairListAdd(list, obj, copy);
        return copy;
    }
    default:
        return TavNewNull();
    }
}

TavObj PairCopyGuarded(TavDoc* target, TavObj obj, uint16_t share, PDObjKeepProc keep, void* clientData)
{
    // Declared outside the guard so that the list can be freed whether or not the copy raised. It
    // is still null if its own allocation failed, which PDObjPairListFree accepts.
    PDObjPairList* list = nullptr;
    TavObj copy = TavNewNull();
    const QSErrorCode code = QSGuarded([&] {
        list = PDObjPairListNew();
        copy = PDObjCopyInto(list, target, obj, share, keep, clientData);
    });
    PDObjPairListFree(list);
    // An error becomes a null answer here. Objects already made in the target before the error are
    // not removed.
    return code ? TavNewNull() : copy;
}

// ---- graph copy -------------------------------------------------------------------------

void CallCopied(TavCopyContext* context, TavObj source, TavObj copy)
{
    // Only indirect sources are reported, and only when there is a context. Direct scalars stored
    // by FillComposite are copied without one and so go unreported.
    if (context && context->procs.copied && TavObjIsIndirect(source))
        context->procs.copied(context->clientData, source, copy);
}

// The children of a composite in entry order: a dictionary's values with
// their keys, an array's elements with their positions, a stream's
// dictionary.
template <class Visit>
void ForEachChild(TavObj obj, Visit&& visit)
{
    struct Walk {
        Visit* visit;
        int32_t index;
        TavType type;
    } walk{&visit, 0, TavObjGetType(obj)};
    TavObjEnum(
        obj,
        [](TavObj first, TavObj second, void* data) -> uint16_t {
            // Exactly one of key and index tells siblings apart: array elements all have key 0 and
            // differ by index, while dictionary entries all have index 0 and differ by key.
            Walk* w = static_cast<Walk*>(data);
            if (w->type == TavArray)
                (*w->visit)(first, QSAtom(0), w->index++);
            else if (w->type == TavStream)
                (*w->visit)(first, QSAtom(0), 0);
            else
                (*w->visit)(second, TavNameValue(first), 0);
            return 1;
        },
        &walk);
}

// Stores in copy (a dictionary or array) the copies of source's entries:
// direct scalars copied at once, the others popped from the result stack,
// where they lie in entry order, the first on top.
void FillComposite(TavCopyContext* context, TavObj source, TavType type)
{
    if (type == TavDict) {
        TavObjEnum(
            source,
            [](TavObj key, TavObj value, void* data) -> uint16_t {
                // Children were pushed in entry order and the work stack handles the last one
                // first, so the first entry's copy ends on top. For three composites A, B, C the
                // results are pushed as C, B, A, and popping gives A for the first entry.
                TavCopyContext* c = static_cast<TavCopyContext*>(data);
                const TavObj entry = IsPushedChild(value) ? TavParseStackPop(c->results)
                                                          : TavObjCopyByType(c->target, value, nullptr, 1);
                TavDictPut(c->currentCopy, TavNameValue(key), entry);
                ++c->entryIndex;
                return 1;
            },
            context);
    } else {
        TavObjEnum(
            source,
            [](TavObj element, TavObj, void* data) -> uint16_t {
                TavCopyContext* c = static_cast<TavCopyContext*>(data);
                const TavObj entry = IsPushedChild(element) ? TavParseStackPop(c->results)
                                                            : TavObjCopyByType(c->target, element, nullptr, 1);
                TavArrayPut(c->currentCopy, static_cast<int32_t>(c->entryIndex++), entry);
                return 1;
            },
            context);
    }
}

void FillInto(TavCopyContext* context, TavObj source, TavObj copy, TavType type)
{
    // The caller's fill position is put back at the end. If filling raises, neither this nor the
    // pop happens, but TavObjCopyGraph then frees both stacks and passes the error on.
    const TavObj savedCopy = context->currentCopy;
    const uint32_t savedIndex = context->entryIndex;
    context->currentCopy = copy;
    context->entryIndex = 0;
    // On the work stack while it is filled, so that it stays reachable.
    TavParseStackPush(context->work, copy);
    FillComposite(context, source, type);
    TavParseStackPop(context->work);
    context->currentCopy = savedCopy;
    context->entryIndex = savedIndex;
}

void AddSlot(TavCopyContext* context, TavObj parent, QSAtom key, int32_t index)
{
    const TavCopySlot slot{parent, key, static_cast<uint32_t>(index)};
    // The table is a set: the slot is the whole key and carries no value.
    if (!QSHashTableFind(context->slots, &slot))
        QSHashTableAdd(context->slots, &slot, nullptr);
}

// First visit of t: substitutions asked, children pushed, t's copy made.
void VisitFirst(TavCopyContext* context, TavObj t, int32_t depth)
{
    context->currentSource = t;
    context->pushedChildren = 0;
    context->entryIndex = 0;
    ForEachChild(t, [&](TavObj child, QSAtom key, int32_t index) {
        const uint16_t indirect = TavObjIsIndirect(child);
        // Asked for each reference to an indirect child, not once per child, so the client can see
        // every parent slot. An answer other than the three tested below leaves the child to be
        // copied normally.
        if (indirect && context->procs.substitute) {
            TavObj replacement = TavNewNull();
            const int32_t answer =
                context->procs.substitute(context->clientData, child, t, key, index, &replacement);
            if (answer == kTavCopyUseNull || answer == kTavCopyUseAndRecord || answer == kTavCopyUse) {
                if (answer == kTavCopyUseNull)
                    replacement = TavNewNull();
                // The replacement is recorded under the child itself, so it also serves other
                // references to that child which CopyLoop reaches later.
                if (TavCopyVisit* visit = static_cast<TavCopyVisit*>(QSHashTableFind(context->visited, &child))) {
                    visit->copy = replacement;
                    visit->state = kTavCopyGiven;
                } else {
                    // Depth -1 matches no place on the work stack, so CopyLoop hands out the
                    // replacement as it is and never fills it from the source.
                    const TavCopyVisit given{replacement, -1, -1, kTavCopyGiven};
                    QSHashTableAdd(context->visited, &child, &given);
                }
                if (answer == kTavCopyUseAndRecord)
                    AddSlot(context, t, key, index);
            }
        }
        // A substituted child is pushed as well. CopyLoop turns it into its replacement on the
        // result stack, which keeps one result for each pushed child.
        if (IsPushedChild(child)) {
            ++context->pushedChildren;
            TavParseStackPush(context->work, child);
        }
        ++context->entryIndex;
    });
    const uint32_t pushed = context->pushedChildren;
    // With nothing pushed the copy can be completed at once from direct scalars. Otherwise it is
    // made empty now, so that a descendant referring back to t already has an object to point to,
    // and CopyLoop fills it later.
    const TavObj copy = TavObjCopyByType(context->target, t, context, pushed == 0);
    const TavCopyVisit visit{copy, depth, static_cast<int32_t>(pushed), kTavCopyPending};
    QSHashTableAdd(context->visited, &t, &visit);
}

void FixupSlots(TavCopyContext* context, TavObj t, TavObj copy)
{
    ForEachChild(t, [&](TavObj, QSAtom key, int32_t index) {
        const TavCopySlot slot{t, key, static_cast<uint32_t>(index)};
        // Only slots answered with kTavCopyUseAndRecord are in the set. The client is called after
        // the parent's copy has been filled, so it can change the entry in place.
        if (QSHashTableFind(context->slots, &slot))
            context->procs.fixup(context->clientData, copy, t, key, index);
    });
}

void CopyLoop(TavCopyContext* context)
{
    while (TavParseStackDepth(context->work) > 0) {
        const TavObj t = TavParseStackTop(context->work);
        // The depth tells t's own place on the work stack from a second meeting further up. In a
        // cycle A to B to A, A is first visited at 0, B at 1, and A is then met again at 2. That
        // meeting yields A's unfilled copy, B is filled with it at 1, and A is filled with B's
        // copy at 0.
        const int32_t d = static_cast<int32_t>(TavParseStackDepth(context->work)) - 1;
        TavCopyVisit* visit = static_cast<TavCopyVisit*>(QSHashTableFind(context->visited, &t));
        if (!visit) {
            VisitFirst(context, t, d);
            continue;
        }
        TavObj x = visit->copy;
        // A given object at its own recorded depth must not stop here: it is a cycle member whose
        // early copy was handed out but whose contents are still due.
        if (visit->state == kTavCopyFinished || (visit->state == kTavCopyGiven && visit->depth != d)) {
            TavParseStackPush(context->results, x);
        } else if (visit->depth == d) {
            const TavType copyType = TavObjGetType(x);
            // A copy without pushed children was completed on the first visit, so there is nothing
            // to take from the result stack.
            if (!IsComposite(copyType) || visit->children < 1) {
                if (copyType == TavNull)
                    x = TavObjCopyByType(context->target, t, context, 1);
            } else {
                TavObjCopyFill(context, t, x);
            }
            if (context->procs.fixup)
                FixupSlots(context, t, x);
            TavParseStackPush(context->results, x);
            // Looked up again because the copying and the client's fixup procedure have run since
            // the pointer was taken. From here on, each further meeting reuses x whatever its
            // depth.
            visit = static_cast<TavCopyVisit*>(QSHashTableFind(context->visited, &t));
            *visit = TavCopyVisit{x, -1, -1, kTavCopyFinished};
        } else {
            // Met again while its copy is pending, as in a cycle.
            if (TavObjGetType(x) == TavNull) {
                x = TavObjCopyByType(context->target, t, context, 0);
                visit = static_cast<TavCopyVisit*>(QSHashTableFind(context->visited, &t));
                visit->copy = x;
            }
            TavParseStackPush(context->results, x);
            // Marks the copy as handed out before it is full. The recorded depth stays, which is
            // what lets the original place on the work stack still fill it.
            visit->state = kTavCopyGiven;
        }
        // Reached only once t has put one copy on the result stack. The first visit skips this,
        // leaving t below its children until they are done.
        TavParseStackPop(context->work);
    }
}

}  // namespace

// ---- shared scalar copy -------------------------------------------------------------------

TavObj PDCopyScalar(TavDoc* target, TavObj obj, TavType type, uint16_t indirect)
{
    switch (type) {
    case TavInteger:
        return TavNewInteger(target, indirect, TavIntegerValue(obj));
    case TavFixed:
        return TavNewFixed(target, indirect, TavFixedValue(obj));
    case TavBoolean:
        return TavNewBoolean(target, indirect, TavBooleanValue(obj));
    case TavName:
        return TavNewName(target, indirect, TavNameValue(obj));
    case TavString: {
        // The source's bytes move when the new body's allocation swaps
        // objects out: copied aside first.
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(obj, &length);
        // Strings of up to 256 bytes are held on the machine stack and longer ones on the heap.
        // The guard around the allocation lets the heap block be freed before an error is raised
        // again.
        uint8_t local[256];
        uint8_t* held = length <= sizeof(local) ? local : static_cast<uint8_t*>(QSMemAllocOrRaise(length));
        memcpy(held, bytes, length);
        TavObj copy = TavNewNull();
        const QSErrorCode code =
            QSGuarded([&] { copy = TavNewString(target, indirect, held, static_cast<int32_t>(length)); });
        if (held != local)
            QSMemFree(held);
        if (code)
            QSRaise(code);
        return copy;
    }
    default:
        return TavNewNull();
    }
}

// ---- recursive copies ---------------------------------------------------------------------

TavObj TavObjCopy(TavDoc* target, TavObj obj, int32_t indirect, uint16_t recurse, uint16_t copyIndirect)
{
    CopyCount count{recurse, copyIndirect, 0, 0};
    // The dry run raises before the target has gained any object, so a copy refused for its size
    // or nesting leaves nothing behind.
    CountComposite(&count, obj);
    uint32_t objectsMade = 0;
    RecursiveCopy state{target, TavNewNull(), 0, 0, recurse, copyIndirect, &objectsMade};
    return CopyRecursive(&state, obj, indirect);
}

TavObj TavObjCopyDeep(TavDoc* target, TavObj obj, uint16_t indirect)
{
    // With recurse off and copyIndirect on, scalar entries are copied even when indirect and
    // composite entries are left out: a dictionary with A 1 and B [2] becomes one with A 1 only. A
    // stream still gets its whole dictionary.
    return TavObjCopy(target, obj, indirect ? 1 : 0, 0, 1);
}

TavObj TavObjCopyDeepEx(TavDoc* target, TavObj obj, uint16_t indirect)
{
    return TavObjCopy(target, obj, indirect ? 1 : 0, 1, 1);
}

// ---- pair lists ------------------------------------------------------------------------

PDObjPairList* PDObjPairListNew()
{
    // Zeroed memory is a valid empty list; the first pair added makes room for 8.
    return static_cast<PDObjPairList*>(QSMemCallocOrRaise(1, sizeof(PDObjPairList)));
}

void PDObjPairListFree(PDObjPairList* list)
{
    if (!list)
        return;
    QSMemFree(list->pairs);
    QSMemFree(list);
}

TavObj PDObjPairListFind(const PDObjPairList* list, TavObj source, bool* found)
{
    // A linear search, run for each object met and again for each one added, so the cost grows
    // with the square of the number of objects copied.
    for (uint32_t i = 0; i < list->count; ++i)
        if (TavObjEqual(list->pairs[i].source, source)) {
            *found = true;
            return list->pairs[i].copy;
        }
    *found = false;
    return TavNewNull();
}

void PDObjPairListAdd(PDObjPairList* list, TavObj source, TavObj copy)
{
    bool found = false;
    PDObjPairListFind(list, source, &found);
    // The first copy recorded for a source wins, so answers already given out for it stay valid.
    if (found)
        return;
    PairListReserve(list, list->count + 1);
    list->pairs[list->count++] = PDObjPair{source, copy};
}

TavObj PDObjCopyInto(PDObjPairList* list, TavDoc* target, TavObj obj, uint16_t share, PDObjKeepProc keep,
                     void* clientData)
{
    return PairCopy(list, target, obj, share, keep, clientData, 0);
}

TavObj PDObjCopyWithKeep(TavDoc* target, TavObj obj, PDObjKeepProc keep, void* clientData)
{
    // With share 0, objects that already belong to the target are copied too, except those the
    // keep procedure claims.
    return PairCopyGuarded(target, obj, 0, keep, clientData);
}

TavObj PDObjCopyShared(TavDoc* target, TavObj obj, uint16_t share)
{
    return PairCopyGuarded(target, obj, share, nullptr, nullptr);
}

// ---- graph copy -------------------------------------------------------------------------

uint16_t TavCopySlotHash(const void* slot, uint16_t, uint16_t bucketCount)
{
    const TavCopySlot* s = static_cast<const TavCopySlot*>(slot);
    // Guards the remainder below against division by zero.
    if (bucketCount == 0)
        return 0;
    return static_cast<uint16_t>((TavObjIdKey(s->parent) + s->key + s->index) % bucketCount);
}

uint16_t TavCopySlotCompare(const void* slot1, const void* slot2, uint16_t)
{
    const TavCopySlot* a = static_cast<const TavCopySlot*>(slot1);
    const TavCopySlot* b = static_cast<const TavCopySlot*>(slot2);
    return a->key == b->key && a->index == b->index && TavObjEqual(a->parent, b->parent);
}

TavObj TavObjCopyByType(TavDoc* target, TavObj obj, TavCopyContext* context, uint16_t complete)
{
    const TavType type = TavObjGetType(obj);
    const uint16_t indirect = TavObjIsIndirect(obj);
    TavObj copy = TavNewNull();
    switch (type) {
    case TavInteger:
    case TavFixed:
    case TavBoolean:
    case TavName:
    case TavString:
        copy = PDCopyScalar(target, obj, type, indirect);
        break;
    case TavDict:
        copy = TavNewDict(target, indirect, 5);
        // Without a context there is no result stack to take children from, so the dictionary or
        // array stays empty.
        if (complete && context)
            FillInto(context, obj, copy, TavDict);
        break;
    case TavArray:
        copy = TavNewArray(target, indirect, static_cast<int32_t>(TavArrayLength(obj)));
        if (complete && context)
            FillInto(context, obj, copy, TavArray);
        break;
    case TavStream:
        if (complete && context) {
            // The dictionary was the stream's one child, so its finished copy is the top result.
            const TavObj dict = TavParseStackPop(context->results);
            const int32_t length = TavStreamLength(obj);
            WithSourceStream(obj, [&](QSStm* stm) {
                copy = TavNewStream(target, indirect, stm, -1, 0, dict, TavNewNull(), length);
            });
        } else {
            // Empty until it is filled; its source gives nothing.
            QSStm* empty = QSNullStmOpen();
            const QSErrorCode code = QSGuarded([&] {
                copy = TavNewStream(target, indirect, empty, 0, 0, TavNewDict(target, 0, 1), TavNewNull(), 0);
            });
            QSStmClose(empty);
            if (code)
                QSRaise(code);
        }
        break;
    default:
        return TavNewNull();
    }
    // The client hears of the copy as soon as it exists. For a composite with pushed children that
    // is before it is filled, so the procedure may record the pair but cannot count on the
    // contents.
    CallCopied(context, obj, copy);
    return copy;
}

void TavObjCopyFill(TavCopyContext* context, TavObj source, TavObj copy)
{
    const TavType type = TavObjGetType(source);
    if (type == TavDict || type == TavArray) {
        FillInto(context, source, copy, type);
        return;
    }
    if (type != TavStream)
        return;
    context->currentCopy = copy;
    const TavObj dict = TavParseStackPop(context->results);
    const int32_t length = TavStreamLength(source);
    WithSourceStream(source, [&](QSStm* stm) {
        // Gives the placeholder stream its real dictionary and bytes in place, so references
        // handed out earlier, as in a cycle, see the finished stream.
        TavStreamSetSource(copy, stm, -1, 0, dict, TavNewNull(), length);
    });
}

TavObj TavObjCopyGraph(TavObj source, TavDoc* target, const TavCopyProcs* procs, void* clientData)
{
    // Starts with all pointers null, so the cleanup can tell which structures were made if one of
    // the allocations raises, and procedures the client did not supply read as absent.
    TavCopyContext context{};
    context.target = target;
    if (procs)
        context.procs = *procs;
    context.clientData = clientData;
    TavObj copy = TavNewNull();
    const QSErrorCode code = QSGuarded([&] {
        context.results = TavParseStackNew();
        context.work = TavParseStackNew();
        context.visited = QSHashTableNew(kTavCopyBuckets, sizeof(TavObj), sizeof(TavCopyVisit), TavObjHash,
                                         TavObjCompare);
        context.slots = QSHashTableNew(kTavCopyBuckets, sizeof(TavCopySlot), 0, TavCopySlotHash,
                                       TavCopySlotCompare);
        TavParseStackPush(context.work, source);
        CopyLoop(&context);
        // Each object takes its children's results and leaves one of its own, so when the work
        // stack is empty the remaining result is the copy of source.
        copy = TavParseStackPop(context.results);
    });
    if (context.slots)
        QSHashTableFree(context.slots);
    if (context.visited)
        QSHashTableFree(context.visited);
    if (context.work)
        TavParseStackFree(context.work);
    if (context.results)
        TavParseStackFree(context.results);
    if (code)
        QSRaise(code);
    return copy;
}
