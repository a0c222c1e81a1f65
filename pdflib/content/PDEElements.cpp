// Contents, the element head and graphics states, paths, clips, forms,
// other XObjects and marked content.
#include <cstring>
#include <initializer_list>
#include <string>

#include "pdflib/content/PDEElementKit.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

// ---- helpers shared by the element kinds ----------------------------------------------------

bool PDEIsElementKind(PDEKind kind)
{
    // Contents and clips are objects but not elements, so they fall to the default and can't be
    // put into a content's list. A new element kind has to be added here, or PDEElementOf will
    // refuse it.
    switch (kind) {
    case kPDEText:
    case kPDEPath:
    case kPDEImage:
    case kPDEForm:
    case kPDEPS:
    case kPDEXObject:
    case kPDEPlace:
    case kPDEContainer: return true;
    default: return false;
    }
}

// The gate for the public element functions. The object is validated before its kind is read, and
// the cast relies on PDEElementRec starting with the common object head.
PDEElementRec* PDEElementOf(PDEObject object)
{
    PDEObjectValidate(object);
    if (!PDEIsElementKind(object->kind))
        QSRaise(kPEErrWrongPDEObjectType);
    return reinterpret_cast<PDEElementRec*>(object);
}

void PDECheckKind(PDEObject object, PDEKind kind)
{
    PDEObjectValidate(object);
    if (object->kind != kind)
        QSRaise(kPEErrWrongPDEObjectType);
}

// Null is accepted, so optional members can be released without a test at the call.
void PDEReleaseSafe(void* object)
{
    if (object)
        PDEObjectRelease(static_cast<PDEObject>(object));
}

// Turned inside out: left and bottom near the largest value, right and top near the smallest. The
// first point given to Widen therefore sets all four sides. A path without points keeps this value
// as its box.
const QSFixedRect kPDEPathEmptyRect = {0x7FFFFFFE, static_cast<QSFixed>(0x80000001), static_cast<QSFixed>(0x80000001),
                                       0x7FFFFFFE};
// The start value for the union in ContainerBBox, inverted like the path's but at the very ends of
// the range.
const QSFixedRect kPDEContainerEmptyRect = {0x7FFFFFFF, static_cast<QSFixed>(0x80000000),
                                            static_cast<QSFixed>(0x80000000), 0x7FFFFFFF};
// The order is left, top, right, bottom, so this spans 0 to 1 both ways. FormComputeBox falls back
// on it.
const QSFixedRect kPDEUnitSquare = {0, kQSFixedOne, kQSFixedOne, 0};

void PDEBoxOfRect(const QSFixedMatrix* matrix, const QSFixedRect* rect, QSFixedRect* box)
{
    if (QSFixedMatrixIsIdentity(matrix))
        *box = *rect;
    else
        QSFixedMatrixTransformRect(box, matrix, rect);
}

// A width of 2.0 is 131072; half is 65536, and the product is 92682, about 1.414. The halving is
// an integer division, so an odd width loses half a unit of 1/65536.
QSFixed PDEStrokeInflation(QSFixed lineWidth)
{
    // Half the line width times the square root of 2 (92682 in 16.16).
    return QSFixedMul(lineWidth / 2, 92682);
}

// The object made by `build` inside a frame; on an error the half-built
// object goes through its kind's destroy (or the base one) and the code is
// raised again.
PDEObject PDEConstruct(PDEKind kind, uint32_t size, const PDEClassProcs* procs, void (*build)(PDEObject, void*),
                       void* data)
{
    // Creation stays outside the guard: if it raises, there is no object to release yet. From here
    // on a failing build leads to the kind's destroy, which must cope with a record that is only
    // partly filled.
    PDEObject object = PDEObjectCreate(kind, size, procs);
    const QSErrorCode code = QSGuarded([&] { build(object, data); });
    if (code) {
        PDEObjectRelease(object);
        QSRaise(code);
    }
    return object;
}

// ---- graphics states --------------------------------------------------------------------

void PDEGStateSetDefault(PDEGState* state)
{
    // Clears the padding too, and leaves line width, dash and all object references at zero or
    // null. The limits set below are 16.16 numbers, 10.0 and 1.0.
    std::memset(state, 0, sizeof *state);
    state->miterLimit = 10 * kQSFixedOne;
    state->flatness = kQSFixedOne;
    state->renderingIntent = kPDENoIntent;
}

namespace {

// The five references a state holds. Acquiring and releasing both walk this list, which keeps the
// counts in balance. A new reference member has to be added here, and also in NormalizeGState and
// PDEGStateEnumResources.
void ForEachMember(const PDEGState* state, void (*visit)(void*))
{
    visit(state->fill.space);
    visit(state->fill.pattern);
    visit(state->stroke.space);
    visit(state->stroke.pattern);
    visit(state->extGState);
}

void AcquireSafe(void* object)
{
    if (object)
        PDEObjectAcquire(static_cast<PDEObject>(object));
}

// Every byte set, padding included, so that equal states intern as one.
void NormalizeGState(const void* bytes, uint32_t size, PDEGState* out)
{
    // The caller's record comes with its own size, so it is copied with both sizes given instead
    // of being read as a PDEGState in place.
    PDEGState given;
    PDECopyRecord(&given, sizeof given, bytes, size);
    std::memset(out, 0, sizeof *out);
    out->setFlags = given.setFlags;
    // Colours are copied member by member, because assigning the whole PDEColorValue could bring
    // the caller's padding bytes along.
    for (PDEColorValue PDEGState::*member : {&PDEGState::fill, &PDEGState::stroke}) {
        (out->*member).space = (given.*member).space;
        std::memcpy((out->*member).values, (given.*member).values, sizeof given.fill.values);
        (out->*member).pattern = (given.*member).pattern;
    }
    out->dashPhase = given.dashPhase;
    out->dashCount = given.dashCount;
    // The whole array is copied, entries past dashCount included, so two states that differ just
    // in unused entries have different bytes.
    std::memcpy(out->dash, given.dash, sizeof out->dash);
    out->lineWidth = given.lineWidth;
    out->miterLimit = given.miterLimit;
    out->flatness = given.flatness;
    out->lineCap = given.lineCap;
    out->lineJoin = given.lineJoin;
    out->renderingIntent = given.renderingIntent;
    out->extGState = given.extGState;
}

}  // namespace

// Interning a record does not count its members, so a holder of an interned state calls this once
// and PDEGStateReleaseRefs once when it lets go.
void PDEGStateAcquireRefs(const PDEGState* state)
{
    if (state)
        ForEachMember(state, AcquireSafe);
}

void PDEGStateReleaseRefs(const PDEGState* state)
{
    if (state)
        ForEachMember(state, PDEReleaseSafe);
}

// Reports fill, stroke and then the extended state, and stops with 0 as soon as proc returns 0; a
// null state counts as finished and gives 1. A pattern is reported only beside a colour space. A
// space used for both fill and stroke is reported twice.
uint16_t PDEGStateEnumResources(const PDEGState* state, PDEObject element, PDEEnumResProc proc, void* clientData)
{
    if (!state)
        return 1;
    for (const PDEColorValue* color : {&state->fill, &state->stroke}) {
        if (!color->space)
            continue;
        if (!proc(reinterpret_cast<PDEObject>(color->space), element, clientData))
            return 0;
        if (color->pattern && !proc(reinterpret_cast<PDEObject>(color->pattern), element, clientData))
            return 0;
    }
    if (state->extGState && !proc(reinterpret_cast<PDEObject>(state->extGState), element, clientData))
        return 0;
    return 1;
}

// The record returned may be shared by many holders, so it must not be changed in place; a change
// goes through PDEGStateStore with a new state. The references of its members are left to the
// caller.
PDEGState* PDEGStateIntern(const void* state, uint32_t size)
{
    PDEGState normal;
    NormalizeGState(state, size, &normal);
    return static_cast<PDEGState*>(const_cast<void*>(PDEInternRecord(&normal, sizeof normal)));
}

// Lets go of the record alone. The members are released before this call, since reading them needs
// the record to be still there.
void PDEGStateUnintern(PDEGState* state)
{
    if (state)
        PDEInternRelease(state, sizeof *state);
}

// Stores a state in an element's (or run's) word: the new members held
// first, then the old state let go.
void PDEGStateStore(PDEGState** slot, const void* state, uint32_t size)
{
    PDEGState* interned = state ? PDEGStateIntern(state, size) : nullptr;
    // Holding the new members first matters when old and new share some. Storing the same state
    // again takes a colour space held once from 1 to 2 and back to 1, where the other order would
    // pass through 0 and destroy it.
    PDEGStateAcquireRefs(interned);
    PDEGState* old = *slot;
    *slot = interned;
    // The member pointers are read from the old record, so this has to come before the record
    // itself is let go.
    PDEGStateReleaseRefs(old);
    PDEGStateUnintern(old);
}

// Takes the state through the normal store, so the second holder gets its own hold on the record
// and on its members. A null source leaves the slot as it is and does not clear it.
void PDEGStateShare(PDEGState** slot, PDEGState* shared)
{
    if (!shared)
        return;
    PDEGStateStore(slot, shared, sizeof *shared);
}

// ---- content ------------------------------------------------------------------------------

namespace {

// A content's or clip's list: every element let go, then the list.
void ReleaseElements(QSPtrArray** list)
{
    // The owner's field is cleared before the elements go, so nothing reached during their
    // destruction finds a half-released list.
    QSPtrArray* elements = *list;
    *list = nullptr;
    if (!elements)
        return;
    for (int32_t i = 0; i < elements->count; ++i)
        PDEReleaseSafe(elements->items[i]);
    QSPtrArrayFree(elements);
}

// The elements are released while the record still exists, then the record goes. The scratch
// document comes last: PlaceCopy puts dictionary copies there, and the elements that held them
// have to let go first.
int32_t ContentDestroy(PDEObject object)
{
    ReleaseElements(&reinterpret_cast<PDEContentRec*>(object)->elements);
    PDEObjectDestroyBase(object);
    PDEScratchDocCloseIfIdle();
    return 0;
}

void ContentDump(PDEObject object, int32_t depth, PDEDumpPrintProc print, void* clientData)
{
    PDEContentRec* content = reinterpret_cast<PDEContentRec*>(object);
    std::string words;
    if (content->flags & kPDEContentCacheDevice)
        words += "cachedevice ";
    if (content->flags & kPDEContentCharWidth)
        words += "charwidth ";
    if (content->flags & kPDEContentFormMatrix)
        words += "form matrix ";
    if (words.empty())
        words = "none";
    char line[160];
    snprintf(line, sizeof line, "Content flags: %s\tNum elems: %ld", words.c_str(),
             static_cast<long>(QSPtrArrayCount(content->elements)));
    print(object, line, clientData);
    // The content's own line is printed at any depth, its elements from depth 2 on. A depth of 3
    // reaches the elements of a content with depth 2, and a depth of 1 prints the one line.
    if (depth >= 2)
        for (int32_t i = 0; i < QSPtrArrayCount(content->elements); ++i)
            PDEObjectDumpLine(static_cast<PDEObject>(QSPtrArrayGet(content->elements, i)), depth - 1, print,
                              clientData);
}

// The slots are positional: destroy, get handle, copy to a document, dump, set handle, set matrix,
// copy, enumerate resources, bounding box. For a null slot the PDEElement functions either use a
// default or raise, so a wrong position changes behaviour silently.
const PDEClassProcs kContentProcs = {ContentDestroy, nullptr, nullptr, ContentDump, nullptr,
                                     nullptr,        nullptr, nullptr, nullptr,     nullptr};

PDEContentRec* ContentOf(PDEContentRec* content)
{
    PDECheckKind(reinterpret_cast<PDEObject>(content), kPDEContent);
    return content;
}

// Inserts at index + 1 (a negative index first, past the end appended);
// the element is acquired once it is in.
void InsertAfter(QSPtrArray* array, int32_t afterIndex, PDEObject element)
{
    // Computed in 64 bits, so that 0x7FFFFFFF, which PDEClipCopy passes to append, does not
    // overflow when 1 is added. In a list of 3, -1 gives position 0, 0 gives 1 and 9 is cut to 3.
    int64_t at = afterIndex < 0 ? 0 : static_cast<int64_t>(afterIndex) + 1;
    if (at > array->count)
        at = array->count;
    // If the insert raises, the element has not been acquired yet, so its count is still right.
    QSPtrArrayInsert(array, static_cast<int32_t>(at), element);
    PDEObjectAcquire(element);
}

}  // namespace

// The caller receives the first reference and releases it when done; releasing the last one
// destroys the content and its holds on the elements.
PDEContentRec* PDEContentCreate()
{
    return reinterpret_cast<PDEContentRec*>(PDEConstruct(
        kPDEContent, sizeof(PDEContentRec), &kContentProcs,
        [](PDEObject object, void*) { reinterpret_cast<PDEContentRec*>(object)->elements = QSPtrArrayNew(8); },
        nullptr));
}

int32_t PDEContentGetNumElems(PDEContentRec* content) { return QSPtrArrayCount(ContentOf(content)->elements); }

// The element is returned without being acquired. It stays valid through the content's hold, so a
// caller that keeps it longer has to acquire it.
PDEObject PDEContentGetElem(PDEContentRec* content, int32_t index)
{
    return static_cast<PDEObject>(QSPtrArrayGet(ContentOf(content)->elements, index));
}

// The list takes a reference of its own, and the caller keeps the one it had. An element just
// created is therefore still to be released by its creator after this call.
void PDEContentAddElem(PDEContentRec* content, int32_t afterIndex, PDEObject element)
{
    PDEElementOf(element);
    InsertAfter(ContentOf(content)->elements, afterIndex, element);
}

// Replaces the whole flag word; bits to be kept have to be passed in again.
void PDEContentSetFlags(PDEContentRec* content, uint32_t flags) { ContentOf(content)->flags = flags; }

// ---- the element head ------------------------------------------------------------------------

void PDEElementGetBBox(PDEObject object, QSFixedRect* box)
{
    PDEElementRec* element = PDEElementOf(object);
    // A kind with its own procedure, such as a container, works out its box at each call; the
    // others return the stored one, which is as current as the last change of matrix or data made
    // it.
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    if (procs->boundingBox)
        procs->boundingBox(object, box);
    else
        *box = element->bbox;
    QSFixedRectNormalize(box);
}

void PDEElementGetGState(PDEObject object, void* buffer, uint32_t size)
{
    PDEElementRec* element = PDEElementOf(object);
    // A text keeps its run list in the gstate word, so reading that word as a state would misread
    // memory. The states of a text belong to its runs.
    if (object->kind == kPDEText)
        QSRaise(kPEErrWrongPDEObjectType);
    // An element without a state raises; no default state is made up for it.
    if (!element->gstate)
        QSRaise(kQSErrBadParm);
    PDECopyRecord(buffer, size, element->gstate, sizeof(PDEGState));
}

void PDEElementSetGState(PDEObject object, const void* state, uint32_t size)
{
    PDEElementRec* element = PDEElementOf(object);
    if (object->kind == kPDEText)
        QSRaise(kPEErrWrongPDEObjectType);
    // A null state clears the slot. The store finishes before the box is computed, since
    // PathComputeBox reads the line width from the new state.
    PDEGStateStore(reinterpret_cast<PDEGState**>(&element->gstate), state, size);
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    // The line width widens a path's box.
    if (object->kind == kPDEPath && procs->setMatrix)
        procs->setMatrix(object, &element->matrix);
}

void PDEElementGetMatrix(PDEObject object, QSFixedMatrix* matrix) { *matrix = PDEElementOf(object)->matrix; }

void PDEElementSetMatrix(PDEObject object, const QSFixedMatrix* matrix)
{
    PDEElementOf(object);
    if (object->kind == kPDEText)
        QSRaise(kPEErrWrongPDEObjectType);
    // Kinds without the slot, places and containers among them, raise here instead of ignoring the
    // matrix.
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    if (!procs->setMatrix)
        QSRaise(kQSErrBadParm);
    procs->setMatrix(object, matrix);
}

// Returns the element's own clip without acquiring it, or null when there is none.
PDEClipRec* PDEElementGetClip(PDEObject object) { return PDEElementOf(object)->clip; }

void PDEElementSetClip(PDEObject object, PDEClipRec* clip)
{
    PDEElementRec* element = PDEElementOf(object);
    if (clip)
        PDECheckKind(reinterpret_cast<PDEObject>(clip), kPDEClip);
    // Acquired before the old clip is released, so setting the clip an element already has can't
    // destroy it in between.
    if (clip)
        PDEObjectAcquire(reinterpret_cast<PDEObject>(clip));
    PDEClipRec* old = element->clip;
    element->clip = clip;
    PDEReleaseSafe(old);
}

// Makes a new object of the same kind, whose first reference belongs to the caller. What the flags
// mean is up to the kind: a path follows them, while an XObject or a place ignores them.
PDEObject PDEElementCopy(PDEObject object, uint32_t flags)
{
    PDEElementOf(object);
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    if (!procs->copy)
        QSRaise(kQSErrBadParm);
    return procs->copy(object, flags);
}

uint16_t PDEElementEnumResources(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    PDEElementOf(object);
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    // 1 means that the walk went through and 0 that proc stopped it. A kind that reports nothing
    // counts as gone through.
    return procs->enumResources ? procs->enumResources(object, proc, clientData) : 1;
}

TavObj PDEElementGetHandle(PDEObject object)
{
    PDEElementOf(object);
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    // Kinds without a handle, such as paths, give the null object here, while PDEElementSetHandle
    // raises for them.
    return procs->getHandle ? procs->getHandle(object) : TavNewNull();
}

void PDEElementSetHandle(PDEObject object, TavObj handle)
{
    PDEElementOf(object);
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    if (!procs->setHandle)
        QSRaise(kQSErrBadParm);
    procs->setHandle(object, handle);
}

// Serves as the copy slot of XObjects, places and containers. It copies whatever the kind's
// get-handle procedure returns; forms have a version of their own because of their separate
// resources.
TavObj PDEElementCopyHandleToDoc(PDEObject object, TavDoc* target)
{
    return TavObjCopyDeep(target, PDEElementGetHandle(object), 1);
}

// The common end of the element kinds' destroy procedures. They free their own members first and
// call this last, because the base destroy at its end finishes the object itself.
void PDEElementDestroy(PDEObject object)
{
    PDEElementRec* element = reinterpret_cast<PDEElementRec*>(object);
    // A text's word is its run list, freed by the text; every other kind
    // that stored a state (a container's included) lets it go here.
    if (object->kind != kPDEText && element->gstate) {
        PDEGState* state = static_cast<PDEGState*>(element->gstate);
        element->gstate = nullptr;
        // The same order as in PDEGStateStore: members first, then the record they are read from.
        PDEGStateReleaseRefs(state);
        PDEGStateUnintern(state);
    }
    PDEClipRec* clip = element->clip;
    element->clip = nullptr;
    PDEReleaseSafe(clip);
    PDEObjectDestroyBase(object);
}

void PDEElementCopyHead(PDEObject source, PDEObject copy, uint32_t flags, bool withGState)
{
    const PDEElementRec* from = reinterpret_cast<const PDEElementRec*>(source);
    PDEElementRec* to = reinterpret_cast<PDEElementRec*>(copy);
    to->matrix = from->matrix;
    // The box is taken over as it stands. A path copied without its state thus keeps the margin
    // that the source's line width gave it, until its matrix, state or data are set.
    to->bbox = from->bbox;
    const bool keepState = withGState && !(flags & kPDECopyNoGState);
    if (keepState)
        PDEGStateShare(reinterpret_cast<PDEGState**>(&to->gstate), static_cast<PDEGState*>(from->gstate));
    // Where a state is on offer, the clip goes along only if the state does: a path copied with
    // both flags set gets neither. For a kind that passes withGState as false, flag 2 alone
    // decides.
    if (from->clip && (flags & kPDECopyKeepClip) && (keepState || !withGState))
        PDEElementSetClip(copy, from->clip);
}

uint16_t PDEElementEnumClip(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    PDEElementRec* element = reinterpret_cast<PDEElementRec*>(object);
    return element->clip ? PDEClipEnumResources(element->clip, proc, clientData) : 1;
}

// ---- paths -----------------------------------------------------------------------------------

namespace {

// Operand words per segment code, indexed by the code itself, so the order has to follow the codes
// up to kPDEClosePath. Apart from rectangles, operands are read as x, y pairs, which needs even
// counts.
constexpr uint32_t kOperandCounts[7] = {2, 2, 6, 4, 4, 4, 0};

PDEPathRec* PathOf(PDEObject object)
{
    PDECheckKind(object, kPDEPath);
    return reinterpret_cast<PDEPathRec*>(object);
}

// A rectangle's far corner may lie beyond the 16.16 range. 0x7FFF0000 + 0x00020000 would wrap to a
// negative number; the 64-bit sum is cut to INT32_MAX instead.
QSFixed AddClamped(QSFixed a, QSFixed b)
{
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<QSFixed>(sum);
}

void Widen(QSFixedRect* box, QSFixed x, QSFixed y)
{
    // Separate tests and no else: on the inverted start box the first point has to set both the
    // left and the right side, and likewise bottom and top.
    if (x < box->left)
        box->left = x;
    if (x > box->right)
        box->right = x;
    if (y < box->bottom)
        box->bottom = y;
    if (y > box->top)
        box->top = y;
}

void PathComputeBox(PDEPathRec* path)
{
    QSFixedRect box = kPDEPathEmptyRect;
    bool seen = false;
    // Data are 32-bit words, and bytes left over at the end are ignored: a length of 10 gives 2
    // words.
    const uint32_t words = path->length / 4;
    const int32_t* data = reinterpret_cast<const int32_t*>(path->data);
    for (uint32_t at = 0; at < words;) {
        const uint32_t code = static_cast<uint32_t>(data[at++]);
        // The code is unsigned, so a negative word becomes a large one and is refused before it
        // can index the table. The second test keeps the operands inside the data: a rectangle in
        // 5 words passes with 1 + 4 = 5, one in 4 words raises.
        if (code > kPDEClosePath || at + kOperandCounts[code] > words)
            QSRaise(kQSErrBadParm);
        const int32_t* operands = data + at;
        at += kOperandCounts[code];
        if (code == kPDERect) {
            Widen(&box, operands[0], operands[1]);
            // Operands are x, y, width and height. Both corners go through Widen, so a negative
            // width or height gives a correct box too.
            Widen(&box, AddClamped(operands[0], operands[2]), AddClamped(operands[1], operands[3]));
            seen = true;
        } else {
            // Control points of curves count like end points. The box therefore encloses the curve
            // but can be larger than it.
            for (uint32_t k = 0; k < kOperandCounts[code]; k += 2) {
                Widen(&box, operands[k], operands[k + 1]);
                seen = true;
            }
        }
    }
    if (seen) {
        const PDEGState* state = static_cast<const PDEGState*>(path->element.gstate);
        // Without a state, or with a width of 0 or less, the margin is 0x4000, a quarter of a
        // unit, so that a flat line still has a box with some area. A width of 2.0 gives about
        // 1.414.
        const QSFixed inflate = state && state->lineWidth > 0 ? PDEStrokeInflation(state->lineWidth) : 0x4000;
        // A negative inset widens the box. This happens before the matrix is applied, so the
        // margin is scaled along with the path.
        QSFixedRectInset(&box, -inflate, -inflate);
        if (!QSFixedMatrixIsIdentity(&path->element.matrix)) {
            const QSFixedRect plain = box;
            QSFixedMatrixTransformRect(&box, &path->element.matrix, &plain);
        }
    }
    // The one place where the box is stored, after all data have been checked. When bad data raise
    // above, the previous box stays, and PDEPathSetData relies on that.
    path->element.bbox = box;
}

int32_t PathDestroy(PDEObject object)
{
    PDEPathRec* path = reinterpret_cast<PDEPathRec*>(object);
    QSMemFree(path->data);
    path->data = nullptr;
    PDEElementDestroy(object);
    return 0;
}

// Also reached from PDEElementSetGState with the path's own matrix, so it has to work when matrix
// points into this same object.
void PathSetMatrix(PDEObject object, const QSFixedMatrix* matrix)
{
    PDEPathRec* path = reinterpret_cast<PDEPathRec*>(object);
    path->element.matrix = *matrix;
    PathComputeBox(path);
}

// Declared ahead because kPathProcs names it while its body needs kPathProcs.
PDEObject PathCopy(PDEObject object, uint32_t flags);

uint16_t PathEnumResources(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    const PDEElementRec* element = reinterpret_cast<const PDEElementRec*>(object);
    if (!PDEGStateEnumResources(static_cast<const PDEGState*>(element->gstate), object, proc, clientData))
        return 0;
    return PDEElementEnumClip(object, proc, clientData);
}

// Fills the dump slot for kinds that have nothing to print.
void NoDump(PDEObject, int32_t, PDEDumpPrintProc, void*) {}

const PDEClassProcs kPathProcs = {PathDestroy, nullptr,  nullptr,           NoDump,  nullptr,
                                  PathSetMatrix, PathCopy, PathEnumResources, nullptr, nullptr};

struct PathBuild {
    uint32_t capacity;
};

PDEObject PathCopy(PDEObject object, uint32_t flags)
{
    PDEPathRec* source = reinterpret_cast<PDEPathRec*>(object);
    // The build callback is a plain function pointer and can't capture, so its arguments travel in
    // a struct behind the void pointer. The struct lives on this stack frame, which outlasts the
    // call.
    struct Copy {
        PDEPathRec* source;
        uint32_t flags;
    } copy{source, flags};
    return PDEConstruct(
        kPDEPath, sizeof(PDEPathRec), &kPathProcs,
        [](PDEObject made, void* data) {
            const Copy* c = static_cast<const Copy*>(data);
            PDEPathRec* path = reinterpret_cast<PDEPathRec*>(made);
            path->paintOp = c->source->paintOp;
            // The copy gets just the room it needs; spare capacity of the source is not carried
            // over.
            path->capacity = c->source->length;
            path->length = c->source->length;
            if (path->length) {
                path->data = static_cast<uint8_t*>(QSMemAllocOrRaise(path->length));
                std::memcpy(path->data, c->source->data, path->length);
            }
            // Matrix and box come with the head, so the copied data need not be walked again.
            PDEElementCopyHead(reinterpret_cast<PDEObject>(c->source), made, c->flags, true);
        },
        &copy);
}

}  // namespace

// The capacity is in bytes and is only room: the length is not set from it, and the box stays
// empty until PDEPathSetData supplies data.
PDEPathRec* PDEPathCreate(uint32_t capacity)
{
    PathBuild build{capacity};
    return reinterpret_cast<PDEPathRec*>(PDEConstruct(
        kPDEPath, sizeof(PDEPathRec), &kPathProcs,
        [](PDEObject object, void* data) {
            PDEPathRec* path = reinterpret_cast<PDEPathRec*>(object);
            path->capacity = static_cast<const PathBuild*>(data)->capacity;
            if (path->capacity)
                path->data = static_cast<uint8_t*>(QSMemAllocOrRaise(path->capacity));
            path->element.bbox = kPDEPathEmptyRect;
            QSFixedMatrixSetIdentity(&path->element.matrix);
        },
        &build));
}

PDEPathRec* PDEPathCreateDefault() { return PDEPathCreate(kPDEPathDefaultCapacity); }

void PDEPathSetData(PDEPathRec* path, const void* data, uint32_t length)
{
    PathOf(reinterpret_cast<PDEObject>(path));
    if (!data || length == 0)
        QSRaise(kQSErrBadParm);
    // Copied before the path is touched, so a failed allocation changes nothing. As the old buffer
    // is freed last, data may even point into it.
    uint8_t* copy = static_cast<uint8_t*>(QSMemAllocOrRaise(length));
    std::memcpy(copy, data, length);
    uint8_t* old = path->data;
    const uint32_t oldLength = path->length, oldCapacity = path->capacity;
    path->data = copy;
    path->length = path->capacity = length;
    // The box is worked out from the path's own fields, so the new data have to be in place before
    // they are known to be good.
    const QSErrorCode code = QSGuarded([&] { PathComputeBox(path); });
    if (code) {
        // Bad data leave the path as it was.
        path->data = old;
        path->length = oldLength;
        path->capacity = oldCapacity;
        QSMemFree(copy);
        QSRaise(code);
    }
    QSMemFree(old);
}

uint32_t PDEPathGetData(PDEPathRec* path, void* buffer, uint32_t size)
{
    PathOf(reinterpret_cast<PDEObject>(path));
    // A null buffer asks for the length alone. The result is always the full length, not the
    // number of bytes copied, so a caller can ask first, allocate and call again.
    if (buffer)
        PDECopyRecord(buffer, size, path->data, path->length);
    return path->length;
}

uint32_t PDEPathGetPaintOp(PDEPathRec* path) { return PathOf(reinterpret_cast<PDEObject>(path))->paintOp; }

// The value is stored as given, without a range check, and it has no effect on the box.
void PDEPathSetPaintOp(PDEPathRec* path, uint32_t paintOp) { PathOf(reinterpret_cast<PDEObject>(path))->paintOp = paintOp; }

// ---- clips -----------------------------------------------------------------------------------

namespace {

PDEClipRec* ClipOf(PDEClipRec* clip)
{
    PDECheckKind(reinterpret_cast<PDEObject>(clip), kPDEClip);
    return clip;
}

int32_t ClipDestroy(PDEObject object)
{
    ReleaseElements(&reinterpret_cast<PDEClipRec*>(object)->elements);
    PDEObjectDestroyBase(object);
    return 0;
}

// There is no copy slot: a clip is not an element, and it is copied through PDEClipCopy.
const PDEClassProcs kClipProcs = {ClipDestroy, nullptr, nullptr, NoDump,  nullptr,
                                  nullptr,     nullptr, nullptr, nullptr, nullptr};

}  // namespace

PDEClipRec* PDEClipCreate()
{
    return reinterpret_cast<PDEClipRec*>(PDEConstruct(
        kPDEClip, sizeof(PDEClipRec), &kClipProcs,
        [](PDEObject object, void*) { reinterpret_cast<PDEClipRec*>(object)->elements = QSPtrArrayNew(4); },
        nullptr));
}

int32_t PDEClipGetNumElems(PDEClipRec* clip) { return QSPtrArrayCount(ClipOf(clip)->elements); }

PDEObject PDEClipGetElem(PDEClipRec* clip, int32_t index)
{
    return static_cast<PDEObject>(QSPtrArrayGet(ClipOf(clip)->elements, index));
}

void PDEClipAddElem(PDEClipRec* clip, int32_t afterIndex, PDEObject element)
{
    ClipOf(clip);
    const PDEKind kind = PDEObjectGetKind(element);
    // Clipping takes shapes and glyphs only, a narrower choice than the content's list allows.
    if (kind != kPDEPath && kind != kPDEText)
        QSRaise(kPEErrWrongPDEObjectType);
    InsertAfter(clip->elements, afterIndex, element);
}

PDEClipRec* PDEClipCopy(PDEClipRec* clip)
{
    ClipOf(clip);
    PDEClipRec* copy = PDEClipCreate();
    const QSErrorCode code = QSGuarded([&] {
        for (int32_t i = 0; i < QSPtrArrayCount(clip->elements); ++i) {
            // Copied without a state and, as flag 2 is not given, without a clip of its own.
            PDEObject element = PDEElementCopy(static_cast<PDEObject>(QSPtrArrayGet(clip->elements, i)), kPDECopyNoGState);
            // A guard of its own, so that the reference from PDEElementCopy is dropped on both
            // outcomes. After a successful insert the new clip is then the sole holder; after a
            // failed one the element goes.
            const QSErrorCode added = QSGuarded([&] { InsertAfter(copy->elements, 0x7FFFFFFF, element); });
            PDEObjectRelease(element);
            if (added)
                QSRaise(added);
        }
    });
    if (code) {
        // Releasing the copy also lets go of the elements already put into it.
        PDEObjectRelease(reinterpret_cast<PDEObject>(copy));
        QSRaise(code);
    }
    return copy;
}

uint16_t PDEClipEnumResources(PDEClipRec* clip, PDEEnumResProc proc, void* clientData)
{
    ClipOf(clip);
    // Follows the order of the list and passes on the first 0, so a stop inside a clip also ends
    // the walk of the element that carries it.
    for (int32_t i = 0; i < QSPtrArrayCount(clip->elements); ++i)
        if (!PDEElementEnumResources(static_cast<PDEObject>(QSPtrArrayGet(clip->elements, i)), proc, clientData))
            return 0;
    return 1;
}

// ---- forms -----------------------------------------------------------------------------------

namespace {

PDEFormRec* FormOf(PDEObject object)
{
    PDECheckKind(object, kPDEForm);
    return reinterpret_cast<PDEFormRec*>(object);
}

void FormComputeBox(PDEFormRec* form)
{
    QSFixedRect rect = kPDEUnitSquare;
    const TavObj bbox = TavDictGet(form->stream, QSAtomFromString("BBox"));
    // A BBox lists left, bottom, right, top, while the rectangle wants left, top, right, bottom,
    // hence the indices 0, 3, 2, 1. [0 0 100 50] becomes left 0, top 50, right 100, bottom 0. A
    // missing or short array leaves the unit square.
    if (TavObjGetType(bbox) == TavArray && TavArrayLength(bbox) >= 4)
        rect = QSFixedRect{TavFixedValue(TavArrayGet(bbox, 0)), TavFixedValue(TavArrayGet(bbox, 3)),
                           TavFixedValue(TavArrayGet(bbox, 2)), TavFixedValue(TavArrayGet(bbox, 1))};
    PDEBoxOfRect(&form->element.matrix, &rect, &form->element.bbox);
}

int32_t FormDestroy(PDEObject object)
{
    PDEElementDestroy(object);
    return 0;
}

TavObj FormGetHandle(PDEObject object) { return reinterpret_cast<PDEFormRec*>(object)->stream; }

TavObj FormCopyToDoc(PDEObject object, TavDoc* target)
{
    PDEFormRec* form = reinterpret_cast<PDEFormRec*>(object);
    const TavObj stream = TavObjCopyDeep(target, form->stream, 1);
    // The form's resources may be those of its page, which the stream itself does not refer to.
    // They are copied separately and entered in the new stream, so that it can stand alone in the
    // target document.
    if (TavObjGetType(form->resources) != TavNull) {
        const TavObj resources = TavObjCopyDeep(target, form->resources, 0);
        if (TavObjGetType(resources) != TavNull)
            TavDictPut(stream, QSAtomFromString("Resources"), resources);
    }
    return stream;
}

void FormSetHandle(PDEObject object, TavObj handle)
{
    PDEFormRec* form = reinterpret_cast<PDEFormRec*>(object);
    form->stream = handle;
    // Unlike in PDEFormCreate there is no fall-back to page resources: a stream without the entry
    // leaves the null object here.
    form->resources = TavDictGet(handle, QSAtomFromString("Resources"));
}

void FormSetMatrix(PDEObject object, const QSFixedMatrix* matrix)
{
    PDEFormRec* form = reinterpret_cast<PDEFormRec*>(object);
    form->element.matrix = *matrix;
    FormComputeBox(form);
}

PDEObject FormCopy(PDEObject object, uint32_t flags);

uint16_t FormEnumResources(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    // The form itself is the resource, passed as both resource and element. Its stream's contents
    // are not walked.
    return proc(object, object, clientData);
}

const PDEClassProcs kFormProcs = {FormDestroy,   FormGetHandle, FormCopyToDoc,     NoDump,  FormSetHandle,
                                  FormSetMatrix, FormCopy,      FormEnumResources, nullptr, nullptr};

// Arguments for BuildForm, which serves new forms and copies alike. The source is null for a new
// form; a copy sets it, and then the flags count.
struct FormBuild {
    TavObj stream;
    TavObj resources;
    const QSFixedMatrix* matrix;
    PDEObject source;
    uint32_t flags;
};

void BuildForm(PDEObject object, void* data)
{
    const FormBuild* b = static_cast<const FormBuild*>(data);
    PDEFormRec* form = reinterpret_cast<PDEFormRec*>(object);
    form->stream = b->stream;
    form->resources = b->resources;
    form->element.matrix = *b->matrix;
    FormComputeBox(form);
    // For a copy the head overwrites the box just computed with the source's and adds the state
    // and, as the flags allow, the clip.
    if (b->source)
        PDEElementCopyHead(b->source, object, b->flags, true);
}

PDEObject FormCopy(PDEObject object, uint32_t flags)
{
    PDEFormRec* form = reinterpret_cast<PDEFormRec*>(object);
    // Stream and resources are the same objects as the source's; only the element is new. The
    // stream got its resource name when the first form was made, so no naming is needed here.
    FormBuild build{form->stream, form->resources, &form->element.matrix, object, flags};
    return PDEConstruct(kPDEForm, sizeof(PDEFormRec), &kFormProcs, BuildForm, &build);
}

// A form's stream gets a resource name unless it has one; exhausted
// naming records nothing.
void NameForm(TavObj stream)
{
    TavDoc* doc = PDEDocOfObj(stream);
    // Without a document there is nowhere to record a name, and the form is left unnamed.
    if (!doc)
        return;
    int32_t count = 0;
    QSAtom* names = PDEResNamesOfObject(doc, stream, &count);
    // The list is wanted only for whether it exists; it belongs to this function and has to be
    // freed before leaving.
    if (names) {
        QSMemFree(names);
        return;
    }
    const QSAtom xobject = QSAtomFromString("XObject");
    const QSAtom name = PDEResNameGenerate(doc, stream, xobject, QSAtomFromString("Form"));
    if (name != kQSAtomNone)
        PDEResNameRecord(xobject, name, stream);
}

}  // namespace

PDEFormRec* PDEFormCreate(TavObj stream, TavObj pageResources, const QSFixedMatrix* matrix)
{
    if (TavObjGetType(stream) != TavStream || !matrix)
        QSRaise(kQSErrBadParm);
    // A form without Resources of its own uses the page's. The choice is kept in the form and not
    // written into the stream.
    TavObj resources = TavDictGet(stream, QSAtomFromString("Resources"));
    if (TavObjGetType(resources) == TavNull)
        resources = pageResources;
    FormBuild build{stream, resources, matrix, nullptr, 0};
    PDEFormRec* form =
        reinterpret_cast<PDEFormRec*>(PDEConstruct(kPDEForm, sizeof(PDEFormRec), &kFormProcs, BuildForm, &build));
    // Naming may raise after the form is complete. The guard lets the form be released first, as
    // the caller would never receive it.
    const QSErrorCode code = QSGuarded([&] { NameForm(stream); });
    if (code) {
        PDEObjectRelease(reinterpret_cast<PDEObject>(form));
        QSRaise(code);
    }
    return form;
}

TavObj PDEFormGetTavObj(PDEFormRec* form) { return FormOf(reinterpret_cast<PDEObject>(form))->stream; }

// ---- other XObjects --------------------------------------------------------------------------

namespace {

int32_t XObjectDestroy(PDEObject object)
{
    PDEElementDestroy(object);
    return 0;
}

TavObj XObjectGetHandle(PDEObject object) { return reinterpret_cast<PDEXObjectRec*>(object)->stream; }

void XObjectSetHandle(PDEObject object, TavObj handle) { reinterpret_cast<PDEXObjectRec*>(object)->stream = handle; }

void XObjectSetMatrix(PDEObject object, const QSFixedMatrix* matrix)
{
    reinterpret_cast<PDEXObjectRec*>(object)->element.matrix = *matrix;
}

// The flags are ignored. A fresh XObject is made for the same stream and just the matrix is
// carried over.
PDEObject XObjectCopy(PDEObject object, uint32_t)
{
    PDEXObjectRec* source = reinterpret_cast<PDEXObjectRec*>(object);
    PDEXObjectRec* copy = PDEXObjectCreate(source->stream);
    copy->element.matrix = source->element.matrix;
    return reinterpret_cast<PDEObject>(copy);
}

// The slot for enumerating resources is null, so PDEElementEnumResources returns 1 for an XObject
// without calling proc.
const PDEClassProcs kXObjectProcs = {XObjectDestroy,   XObjectGetHandle, PDEElementCopyHandleToDoc, nullptr, XObjectSetHandle,
                                     XObjectSetMatrix, XObjectCopy,      nullptr,                   nullptr, nullptr};

}  // namespace

PDEXObjectRec* PDEXObjectCreate(TavObj stream)
{
    struct Build {
        TavObj stream;
    } build{stream};
    return reinterpret_cast<PDEXObjectRec*>(PDEConstruct(
        kPDEXObject, sizeof(PDEXObjectRec), &kXObjectProcs,
        [](PDEObject object, void* data) {
            PDEXObjectRec* x = reinterpret_cast<PDEXObjectRec*>(object);
            x->stream = static_cast<const Build*>(data)->stream;
            QSFixedMatrixSetIdentity(&x->element.matrix);
        },
        &build));
}

PDEObject PDEPSXObjectCreate(TavObj) { return nullptr; }

// ---- marked content ----------------------------------------------------------------------------

namespace {

// Used for containers too, without a check of the kind, so PDEContainerRec has to begin with the
// same members as PDEPlaceRec.
PDEPlaceRec* PlaceOf(PDEObject object) { return reinterpret_cast<PDEPlaceRec*>(object); }

int32_t PlaceDestroy(PDEObject object)
{
    PDEPlaceRec* place = PlaceOf(object);
    // Only an owned dictionary is freed; one that belongs to a document is left alone. The field
    // is set to null first, so the record does not refer to a freed object.
    if (place->owned && TavObjGetType(place->dict) != TavNull) {
        const TavObj dict = place->dict;
        place->dict = TavNewNull();
        // An error while freeing is dropped on purpose of the guard: the content, state and clip
        // below still have to be released.
        QSGuarded([&] { TavObjFree(dict); });
    }
    if (object->kind == kPDEContainer) {
        PDEContainerRec* container = reinterpret_cast<PDEContainerRec*>(object);
        PDEContentRec* content = container->content;
        container->content = nullptr;
        PDEReleaseSafe(content);
    }
    PDEElementDestroy(object);
    return 0;
}

TavObj PlaceGetHandle(PDEObject object) { return PlaceOf(object)->dict; }

void PlaceSetHandle(PDEObject object, TavObj handle) { PlaceOf(object)->dict = handle; }

uint16_t PlaceEnumResources(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    PDEPlaceRec* place = PlaceOf(object);
    // An owned dictionary is private to its element and is not reported; one that is not owned is
    // reported through the element itself.
    if (TavObjGetType(place->dict) != TavNull && !place->owned && !proc(object, object, clientData))
        return 0;
    if (object->kind == kPDEContainer) {
        PDEContentRec* content = reinterpret_cast<PDEContainerRec*>(object)->content;
        for (int32_t i = 0; content && i < QSPtrArrayCount(content->elements); ++i)
            PDEElementEnumResources(static_cast<PDEObject>(QSPtrArrayGet(content->elements, i)), proc, clientData);
    }
    return 1;
}

void ContainerBBox(PDEObject object, QSFixedRect* box)
{
    PDEContentRec* content = reinterpret_cast<PDEContainerRec*>(object)->content;
    if (!content)
        return;
    QSFixedRect total = kPDEContainerEmptyRect;
    for (int32_t i = 0; i < QSPtrArrayCount(content->elements); ++i) {
        QSFixedRect part;
        // Goes through the public function, so a container inside a container works out its own
        // box in turn, and each part arrives normalized.
        PDEElementGetBBox(static_cast<PDEObject>(QSPtrArrayGet(content->elements, i)), &part);
        QSFixedRectUnion(&total, &total, &part);
    }
    *box = total;
}

PDEObject PlaceCopy(PDEObject object, uint32_t flags);

// Places and containers have no matrix slot, so setting a matrix on them raises. The tables differ
// in the box: a container has a procedure for it, a place returns the stored one.
const PDEClassProcs kPlaceProcs = {PlaceDestroy, PlaceGetHandle, PDEElementCopyHandleToDoc, nullptr, PlaceSetHandle,
                                   nullptr,      PlaceCopy,      PlaceEnumResources,        nullptr, nullptr};
const PDEClassProcs kContainerProcs = {PlaceDestroy, PlaceGetHandle, PDEElementCopyHandleToDoc, nullptr,
                                       PlaceSetHandle, nullptr,      PlaceCopy,                 PlaceEnumResources,
                                       ContainerBBox,  nullptr};

struct PlaceBuild {
    QSAtom tag;
    TavObj dict;
    uint16_t owned;
};

// Shared by both kinds, as it touches only the members they have in common. A container's content
// is set separately through PDEContainerSetContent.
void BuildPlace(PDEObject object, void* data)
{
    const PlaceBuild* b = static_cast<const PlaceBuild*>(data);
    PDEPlaceRec* place = PlaceOf(object);
    place->tag = b->tag;
    place->dict = b->dict;
    place->owned = b->owned;
    QSFixedMatrixSetIdentity(&place->element.matrix);
}

PDEObject PlaceCopy(PDEObject object, uint32_t)
{
    PDEPlaceRec* source = PlaceOf(object);
    // Tag, dictionary and ownership are carried over and the flags are ignored. A container's
    // content is not copied.
    PlaceBuild build{source->tag, source->dict, source->owned};
    // An owned dictionary has one owner: the copy owns a copy of its own.
    if (source->owned && TavObjGetType(source->dict) != TavNull)
        build.dict = TavObjCopyDeepEx(PDEScratchDocGet(), source->dict, 0);
    const QSErrorCode code = QSGuarded([&] {
        // The kind is read from the source before object is overwritten with the copy, and it
        // picks both the record size and the table.
        object = object->kind == kPDEContainer
                     ? PDEConstruct(kPDEContainer, sizeof(PDEContainerRec), &kContainerProcs, BuildPlace, &build)
                     : PDEConstruct(kPDEPlace, sizeof(PDEPlaceRec), &kPlaceProcs, BuildPlace, &build);
    });
    if (code) {
        // When owned is set, a dictionary found here is the copy made above and not the source's,
        // so it can be freed without touching the source.
        if (build.owned && TavObjGetType(build.dict) != TavNull)
            QSGuarded([&] { TavObjFree(build.dict); });
        QSRaise(code);
    }
    return object;
}

}  // namespace

// A nonzero owned hands dict over to the container, which frees it when destroyed, so the caller
// must not free it as well. With 0 the dictionary has to outlive the container.
PDEContainerRec* PDEContainerCreate(QSAtom tag, TavObj dict, uint16_t owned)
{
    PlaceBuild build{tag, dict, owned};
    return reinterpret_cast<PDEContainerRec*>(
        PDEConstruct(kPDEContainer, sizeof(PDEContainerRec), &kContainerProcs, BuildPlace, &build));
}

// The content is returned without being acquired, and it may be null.
PDEContentRec* PDEContainerGetContent(PDEContainerRec* container)
{
    PDECheckKind(reinterpret_cast<PDEObject>(container), kPDEContainer);
    return container->content;
}

void PDEContainerSetContent(PDEContainerRec* container, PDEContentRec* content)
{
    PDECheckKind(reinterpret_cast<PDEObject>(container), kPDEContainer);
    // The kind is checked before anything changes, and the new content is acquired before the old
    // one is released, so setting the same content again keeps it alive. Null takes the content
    // away.
    if (content) {
        PDECheckKind(reinterpret_cast<PDEObject>(content), kPDEContent);
        PDEObjectAcquire(reinterpret_cast<PDEObject>(content));
    }
    PDEContentRec* old = container->content;
    container->content = content;
    PDEReleaseSafe(old);
}

// Ownership of dict follows the same rule as for a container.
PDEPlaceRec* PDEPlaceCreate(QSAtom tag, TavObj dict, uint16_t owned)
{
    PlaceBuild build{tag, dict, owned};
    return reinterpret_cast<PDEPlaceRec*>(PDEConstruct(kPDEPlace, sizeof(PDEPlaceRec), &kPlaceProcs, BuildPlace, &build));
}
