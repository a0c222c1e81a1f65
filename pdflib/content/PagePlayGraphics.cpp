// The play actions of the graphics-state, path, XObject and inline-image
// operators, form play, and the form and pattern loaders: bounds in device
// units, the marked area, clip tests and the object procedure's calls.
#include <cstdio>
#include <cstring>

#include "pdflib/content/PagePlay.h"
#include "pdflib/content/PagePlayKit.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

// Plays compiled page operators: each action reads its operands at the machine's cursor, changes
// the current graphics state or a record in the auxiliary list, and may call the client. A play
// with the bounds flag stores device rectangles in the path and image records, and a later
// clip-test play reads them back, so the bounds play has to come first. Forms and patterns are
// loaded into nested machines that borrow the parent's state stack through a push and pop pair.
// The nesting count and loading list here are shared by all machines, so every successful enter
// needs its leave.
uint16_t gNesting = 0;
TavObj gLoading[kPageMaxNesting];
uint16_t gLoadingCount = 0;

// Saturates instead of wrapping: 40000 becomes 32767, so a huge box stays huge rather than turning
// negative.
int16_t Clamp16(int64_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------

IntRect PageRoundOut(const QSFixedRect& box)
{
    // The edges are sorted first, so an inverted box still rounds outwards. The 64-bit type keeps
    // the later addition of 0xFFFF from overflowing near the top of the fixed range.
    const int64_t low = box.bottom < box.top ? box.bottom : box.top;
    const int64_t high = box.bottom < box.top ? box.top : box.bottom;
    const int64_t left = box.left < box.right ? box.left : box.right;
    const int64_t right = box.left < box.right ? box.right : box.left;
    // The shift floors and the added 0xFFFF makes it a ceiling: a left of -0.5 (-0x8000) gives -1,
    // and a right of 1.5 (0x18000) gives 2.
    return IntRect{Clamp16(left >> 16), Clamp16(low >> 16), Clamp16((right + 0xFFFF) >> 16),
                   Clamp16((high + 0xFFFF) >> 16)};
}

IntRect PageDeviceRect(const PageMachine* machine, const QSFixedRect& box)
{
    const QSFixedMatrix& ctm = machine->gstate->ctm;
    if (QSFixedMatrixIsIdentity(&ctm))
        return PageRoundOut(box);
    QSFixedRect device;
    QSFixedMatrixTransformRect(&device, &ctm, &box);
    return PageRoundOut(device);
}

bool PageRectsMeet(const IntRect& a, const IntRect& b)
{
    // The comparisons are inclusive, so rectangles that share just an edge or a corner meet.
    // Zero-width or zero-height objects can therefore still pass the visibility tests.
    return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

void PageAddMarked(PageMachine* machine, const IntRect& bounds)
{
    IntRect clipped;
    // Bounds wholly outside the marking clip leave the marked area as it was.
    if (!IntRectIntersect(&bounds, &machine->gstate->markingClip, &clipped))
        return;
    // A left edge beyond the right one stands for "nothing marked yet". The first rectangle
    // replaces that value, because a union with it would bring in its meaningless edges.
    if (machine->marked.left > machine->marked.right)
        machine->marked = clipped;
    else
        IntRectUnion(&machine->marked, &clipped, &machine->marked);
}

bool PageMeetsUpdateRects(const PageMachine* machine, const IntRect& bounds)
{
    // No list means that no update rectangle has been collected yet, so nothing can meet one.
    if (!machine->updateRects)
        return false;
    for (uint32_t i = 0; i < machine->updateRects->count; ++i)
        if (PageRectsMeet(bounds, *static_cast<const IntRect*>(QSListItem(machine->updateRects, i))))
            return true;
    return false;
}

void PageCallObject(PageMachine* machine, uint16_t kind, PagePosition position, const QSFixed* values)
{
    if (!(machine->playFlags & kPagePlayObjects) || !machine->client.object)
        return;
    // The stop flag is only set here; the action under way runs on, and PagePlayDo looks at the
    // flag before it enters a form.
    if (!machine->client.object(machine, kind, position, values, machine->client.objectData))
        machine->client.stopped = 1;
}

void PageGStatePushShared(PageMachine* parent, PageMachine* nested)
{
    // A stack the nested machine owns is freed before its pointer is overwritten with the
    // parent's, or it would leak. Clearing ownStack marks the stack as borrowed.
    if (nested->ownStack) {
        QSListFree(nested->gstates);
        nested->ownStack = 0;
    }
    nested->gstates = parent->gstates;
    nested->ownStack = 0;
    // The parent's depth becomes the nested machine's floor. With 3 states on the stack, baseDepth
    // is 3, the nested state sits at index 3 and the parent's stays at index 2.
    nested->baseDepth = parent->gstates->count;
    // Copied to a local first, since the append may move the storage that parent->gstate points
    // into.
    const PageGState copy = *parent->gstate;
    QSListAppend(parent->gstates, &copy);
    // The append may move the stack: both machines look their states up again.
    nested->gstate = static_cast<PageGState*>(QSListItem(parent->gstates, parent->gstates->count - 1));
    parent->gstate = static_cast<PageGState*>(QSListItem(parent->gstates, nested->baseDepth - 1));
}

void PageGStatePopShared(PageMachine* parent, PageMachine* nested)
{
    QSList* stack = parent->gstates;
    const uint16_t base = nested->baseDepth;
    // The borrowed pointers are dropped so that the nested machine, which outlives this play in
    // its cache entry, keeps no hold on the parent's stack.
    nested->gstates = nullptr;
    nested->gstate = nullptr;
    // A balanced play leaves just the one pushed state above the base. This is measured before the
    // truncation, which would hide surplus states.
    const bool balanced = stack->count == static_cast<uint32_t>(base) + 1;
    QSListSetCount(stack, base);
    // Looked up again because saves in the nested play may have moved the stack since the push.
    parent->gstate = static_cast<PageGState*>(QSListItem(stack, base - 1));
    if (!balanced)
        PageMachineReportError(parent, kPageErrInvalidGRestore, nullptr);
}

bool PageNestingEnter(PageMachine* machine)
{
    // The count covers loads and plays together, across all machines. A refused enter has not
    // counted, so its caller must not call PageNestingLeave.
    if (gNesting >= kPageMaxNesting) {
        PageMachineReportError(machine, kPageErrRecursiveMachine, nullptr);
        return false;
    }
    ++gNesting;
    return true;
}

void PageNestingLeave()
{
    if (gNesting)
        --gNesting;
}

bool PageLoadingEnter(TavObj object)
{
    // Finding the object here means its load is still under way further up the call chain. The
    // false answer is not reported, unlike that of PageNestingEnter.
    for (uint16_t i = 0; i < gLoadingCount; ++i)
        if (TavObjEqual(gLoading[i], object))
            return false;
    if (gLoadingCount >= kPageMaxNesting)
        return false;
    gLoading[gLoadingCount++] = object;
    return true;
}

void PageLoadingLeave(TavObj object)
{
    for (uint16_t i = gLoadingCount; i-- > 0;)
        if (TavObjEqual(gLoading[i], object)) {
            // The last entry fills the gap, as order does not matter: leaving A from A, B, C gives
            // C, B. An object that is not listed changes nothing.
            gLoading[i] = gLoading[--gLoadingCount];
            return;
        }
}

namespace {

// ---- graphics state --------------------------------------------------------------------

bool InTextObject(PageMachine* machine, const char* op)
{
    // Only a nesting of exactly 1 is reported; deeper values pass, and PagePlayPath uses those for
    // Type 3 marks. Save and restore ignore the answer, so the operator is reported but still
    // carried out.
    if (machine->gstate->textNesting != 1)
        return false;
    PageMachineReportError(machine, kPageErrIllegalOpInTextObj, op);
    return true;
}

// ---- paths -----------------------------------------------------------------------------

bool IsWhite(QSAtom family, const PageColor& color)
{
    // A pattern's color values do not tell what it paints, so it is never taken for white and its
    // bounds are marked.
    if (family == gPageNames.Pattern)
        return false;
    // Additive models are white with all components at 0xFFFF or above, which lets in values a
    // hair below 1.0. CMYK is white with no ink at all. An unlisted model counts as not white, so
    // it marks.
    switch (color.model) {
    case kPageModelGray: return color.values[0] >= 0xFFFF;
    case kPageModelRGB: return color.values[0] >= 0xFFFF && color.values[1] >= 0xFFFF && color.values[2] >= 0xFFFF;
    case kPageModelCMYK: return !color.values[0] && !color.values[1] && !color.values[2] && !color.values[3];
    default: return false;
    }
}

// The operands point into the path record itself and are valid only while that storage stays in
// place.
struct PathElement {
    const PageOpEntry* op;
    const uint8_t* operands;
};

// Walks the elements of a path record, each checked to lie inside it.
template <class Visit>
void EachElement(const PagePathHeader& header, const uint8_t* p, Visit&& visit)
{
    const uint8_t* end = p + header.length;
    // Each element is a 2-byte operator index followed by 4 bytes for each operand, so one with
    // four operands takes 18 bytes. A single leftover byte at the end is ignored.
    while (p + 2 <= end) {
        uint16_t index;
        // Copied bytewise because elements are packed and may start at an unaligned address;
        // OperandAt does the same.
        memcpy(&index, p, 2);
        const PageOpEntry* op = PageOpAt(index);
        if (!op || p + 2 + 4 * op->signatureLength > end)
            QSRaise(kPageErrUnexpectedOpInDisplay);
        // A visitor ends the walk early by answering false; the elements after that point are then
        // not checked either.
        if (!visit(PathElement{op, p + 2}))
            return;
        p += 2 + 4 * op->signatureLength;
    }
}

QSFixed OperandAt(const PathElement& e, int i)
{
    // The index is not checked here, so the caller keeps it below the operator's signature length.
    QSFixed v;
    memcpy(&v, e.operands + 4 * i, 4);
    return v;
}

QSFixedRect PathBox(const PagePathHeader& header, const uint8_t* elements)
{
    // The box starts inside out, so the first point added sets all four edges.
    QSFixedRect box{kQSFixedMax, kQSFixedMin, kQSFixedMin, kQSFixedMax};
    bool any = false;
    auto add = [&](QSFixed x, QSFixed y) {
        any = true;
        box.left = x < box.left ? x : box.left;
        box.right = x > box.right ? x : box.right;
        box.bottom = y < box.bottom ? y : box.bottom;
        box.top = y > box.top ? y : box.top;
    };
    EachElement(header, elements, [&](const PathElement& e) {
        if (strcmp(e.op->name, "re") == 0) {
            // A rectangle holds a corner and a size, not two points, so the opposite corner is
            // computed. Negative sizes work, since add() takes the minimum and maximum of each
            // coordinate.
            add(OperandAt(e, 0), OperandAt(e, 1));
            add(PageFixedAdd(OperandAt(e, 0), OperandAt(e, 2)), PageFixedAdd(OperandAt(e, 1), OperandAt(e, 3)));
        } else {
            // Operands are taken as x, y pairs. Curve control points count too, so the box
            // encloses the curve but can be larger than it.
            for (int i = 0; i + 1 < e.op->signatureLength; i += 2)
                add(OperandAt(e, i), OperandAt(e, i + 1));
        }
        return true;
    });
    // Without any point the inside-out start value must not escape, so the box collapses to the
    // origin.
    if (!any)
        return QSFixedRect{0, 0, 0, 0};
    return box;
}

// An axis-aligned rectangle: one re (and h), or m and three or four l (and
// h) whose points form one; at most six elements are looked at.
bool RectangleOf(const PagePathHeader& header, const uint8_t* elements, QSFixedRect* rect)
{
    QSFixedPoint points[5];
    int count = 0, seen = 0;
    bool isRe = false, ok = true, closed = false;
    EachElement(header, elements, [&](const PathElement& e) {
        // Six is the longest accepted form: m, four l and h.
        if (++seen > 6) {
            ok = false;
            return false;
        }
        const char* name = e.op->name;
        // Nothing may follow a closing h, as a further subpath would make the shape more than one
        // rectangle.
        if (closed) {
            ok = false;
        } else if (strcmp(name, "re") == 0 && seen == 1) {
            isRe = true;
            // The rectangle is written before the rest of the path is seen, so its contents mean
            // something only when the function answers true.
            const QSFixed x = OperandAt(e, 0), y = OperandAt(e, 1);
            *rect = QSFixedRect{x, PageFixedAdd(y, OperandAt(e, 3)), PageFixedAdd(x, OperandAt(e, 2)), y};
        } else if (strcmp(name, "h") == 0) {
            closed = true;
        } else if (!isRe && ((seen == 1 && strcmp(name, "m") == 0) || (seen > 1 && strcmp(name, "l") == 0)) &&
                   count < 5) {
            points[count++] = QSFixedPoint{OperandAt(e, 0), OperandAt(e, 1)};
        } else {
            ok = false;
        }
        return ok;
    });
    if (!ok)
        return false;
    if (isRe) {
        QSFixedRectNormalize(rect);
        return true;
    }
    // Five points are accepted only if the last repeats the first; it is then dropped and four
    // corners remain.
    if (count == 5) {
        if (points[4].h != points[0].h || points[4].v != points[0].v)
            return false;
        count = 4;
    }
    if (count != 4)
        return false;
    // Sides alternate horizontal and vertical, starting either way.
    bool first = true, second = true;
    // For (0,0), (10,0), (10,5), (0,5) the sides run horizontal, vertical, horizontal, vertical,
    // so `first` holds. The modulo also checks the side from the last point back to the first.
    for (int i = 0; i < 4; ++i) {
        const QSFixedPoint& a = points[i];
        const QSFixedPoint& b = points[(i + 1) % 4];
        first = first && (i % 2 == 0 ? a.v == b.v : a.h == b.h);
        second = second && (i % 2 == 0 ? a.h == b.h : a.v == b.v);
    }
    // Either alternation puts points 0 and 2 at opposite corners, which is why those two are
    // enough for the rectangle.
    if (!first && !second)
        return false;
    *rect = QSFixedRect{points[0].h, points[0].v, points[2].h, points[2].v};
    QSFixedRectNormalize(rect);
    return true;
}

// A clip that covers the frame but for at most 37 units on each side is
// passed over when the client asks.
bool CoversFrame(const PageMachine* machine, const PagePathHeader& header, const uint8_t* elements)
{
    if (!machine->client.skipFrameClip || !QSFixedMatrixIsIdentity(&machine->gstate->ctm))
        return false;
    QSFixedRect rect;
    if (!RectangleOf(header, elements, &rect))
        return false;
    // Path coordinates are compared with the device frame directly, which holds only because the
    // CTM was found to be the identity above.
    const IntRect r = PageRoundOut(rect);
    const IntRect& f = machine->client.frame;
    // The differences are signed: a clip reaching beyond the frame gives negative values and
    // passes. With a frame starting at 0, a left edge of 37 passes and 38 does not.
    return r.left - f.left <= 37 && r.bottom - f.bottom <= 37 && f.right - r.right <= 37 && f.top - r.top <= 37;
}

void ApplyClip(PageMachine* machine, const PagePathHeader& header, const uint8_t* elements)
{
    ++machine->gstate->clipChanges;
    EachElement(header, elements, [&](const PathElement& e) {
        // Element actions read operands through the machine's cursor, so it is pointed into the
        // path record for each one and then put back. Otherwise the next page operator would be
        // read from the wrong place.
        const uint8_t* saved = machine->cursor;
        const PageOpEntry* op = machine->op;
        machine->cursor = e.operands;
        machine->op = e.op;
        e.op->play(machine);
        machine->cursor = saved;
        machine->op = op;
        return true;
    });
}

// ---- forms ---------------------------------------------------------------------------------

QSFixedRect BoxOf(TavObj array)
{
    // A missing or short array gives an empty box at the origin, and an element that is not a
    // number counts as 0. Elements beyond the fourth are ignored.
    QSFixed v[4] = {0, 0, 0, 0};
    if (TavObjGetType(array) == TavArray && TavArrayLength(array) >= 4)
        for (int32_t i = 0; i < 4; ++i) {
            const TavObj e = TavArrayGet(array, i);
            const TavType t = TavObjGetType(e);
            v[i] = t == TavInteger || t == TavFixed ? TavFixedValue(e) : 0;
        }
    // The array runs left, bottom, right, top, while the rectangle is built left, top, right,
    // bottom, hence the order 0, 3, 2, 1. Normalizing accepts corners given in either order.
    QSFixedRect box{v[0], v[3], v[2], v[1]};
    QSFixedRectNormalize(&box);
    return box;
}

void MatrixOf(TavObj array, QSFixedMatrix* m)
{
    // The identity stays unless all six elements are numbers; a matrix is never taken over in
    // part.
    QSFixedMatrixSetIdentity(m);
    if (TavObjGetType(array) != TavArray || TavArrayLength(array) < 6)
        return;
    QSFixed v[6];
    for (int32_t i = 0; i < 6; ++i) {
        const TavObj e = TavArrayGet(array, i);
        const TavType t = TavObjGetType(e);
        if (t != TavInteger && t != TavFixed)
            return;
        v[i] = TavFixedValue(e);
    }
    QSFixedMatrixSet(m, v[0], v[1], v[2], v[3], v[4], v[5]);
}

bool IsNoMemory(QSErrorCode code)
{
    return QSErrorSystem(code) == kQSSysGeneral && QSErrorIndex(code) == genErrNoMemory;
}

// The load both loaders share: a nested machine over the stream, compiled
// and played once with flags 3 under a fresh state on the parent's stack.
// Answers 1 when loaded; a failure is reported as `failure` (a file-system
// error or a lack of memory is raised as it is).
uint16_t LoadNested(PageResEntry* entry, PageMachine* parent, PageMachine** slot, uint16_t share, QSErrorCode failure)
{
    // The new state is pushed on the parent's stack, so a load without a parent or its stack
    // cannot run. It fails without a report.
    if (!parent || !parent->gstates)
        return 0;
    const TavObj stream = entry->object;
    if (!PageNestingEnter(parent))
        return 0;
    if (!PageLoadingEnter(stream)) {
        // The object is loading already (it draws itself): this use fails.
        PageNestingLeave();
        return 0;
    }
    PageMachine* nested = nullptr;
    bool pushed = false;
    const QSErrorCode code = QSGuarded([&] {
        nested = PageMachineNewNested(parent, share);
        const TavObj resources = TavDictGet(stream, gPageNames.Resources);
        // With share set, the stream resolves its names in the parent's resources, otherwise in
        // its own dictionary's entry.
        PageMachineSetContents(nested, stream, share ? parent->resources : resources);
        PageGStatePushShared(parent, nested);
        pushed = true;
        // Replaces the copy just pushed with an initial state, so the bounds kept by the load do
        // not depend on where the parent first used the object.
        PageGStateInit(nested, nested->gstate);
        PageMachineCompile(nested, 1);
        PagePosition starts[4];
        PageMachineGetStarts(nested, starts);
        PageMachinePlayFrom(nested, starts, kPagePlayBounds | kPagePlayTextBounds);
        // Cleared before the pop, so that an error raised inside the pop does not lead to a second
        // one below.
        pushed = false;
        PageGStatePopShared(parent, nested);
    });
    // Both leaves come before any return, report or raise, so the shared count and list stay
    // balanced on failure too.
    PageNestingLeave();
    PageLoadingLeave(stream);
    if (!code) {
        *slot = nested;
        return 1;
    }
    // Guarded so that a further error during the cleanup cannot take the place of the first one,
    // which is still needed below.
    if (pushed)
        QSGuarded([&] { PageGStatePopShared(parent, nested); });
    PageMachineFree(nested);
    if (QSErrorSystem(code) == kQSSysFile || IsNoMemory(code))
        QSRaise(code);
    PageMachineReportError(parent, failure, nullptr);
    return 0;
}

void ReportNumber(PageMachine* machine, QSErrorCode code, TavObj value)
{
    // Sixteen bytes hold any 32-bit number with its sign and terminator. A value of another type
    // is reported as 0.
    char text[16];
    snprintf(text, sizeof text, "%d", TavObjGetType(value) == TavInteger ? TavIntegerValue(value) : 0);
    PageMachineReportError(machine, code, text);
}

// Plays a loaded form on the parent's stack with one play flag.
void PlayForm(PageMachine* machine, TavObj xobject, uint16_t flag)
{
    if (!flag || !machine->gstates)
        return;
    // The entry is held for the whole play, because the nested machine belongs to it. Every path
    // after this point releases it.
    PageResEntry* entry = PageResCacheLoad(gPageNames.Form, xobject, machine);
    if (!entry)
        return;
    PageFormEntry* form = reinterpret_cast<PageFormEntry*>(entry);
    if (!PageNestingEnter(machine)) {
        PageResCacheRelease(entry);
        return;
    }
    PageMachine* nested = form->machine;
    // A cached form has one machine, so it cannot be played again while it is already playing.
    if (nested->playing) {
        // The form draws itself: the inner use is left out.
        PageMachineReportError(machine, kPageErrRecursiveMachine, nullptr);
        PageNestingLeave();
        PageResCacheRelease(entry);
        return;
    }
    bool pushed = false;
    const QSErrorCode code = QSGuarded([&] {
        PageMachineInherit(nested, machine, form->noResources);
        PageGStatePushShared(machine, nested);
        pushed = true;
        PageGState* state = nested->gstate;
        // The form's matrix is applied to the pushed copy, so the parent's CTM is untouched and
        // needs no undoing.
        QSFixedMatrixConcat(&state->ctm, &state->ctm, &form->matrix);
        state->textMatrixChanged = 1;
        // A non-zero count lets the contents pass the visibility test in PagePlayPath and
        // PagePlayDo, as the form as a whole was tested already. It vanishes with the popped
        // state.
        ++state->visibleNesting;
        PagePosition starts[4];
        PageMachineGetStarts(nested, starts);
        PageMachinePlay(nested, starts, flag, 0);
        pushed = false;
        PageGStatePopShared(machine, nested);
    });
    if (pushed)
        QSGuarded([&] { PageGStatePopShared(machine, nested); });
    machine->gstate->textMatrixChanged = 1;
    PageNestingLeave();
    PageResCacheRelease(entry);
    // Raised only after the stack, the nesting count and the cache entry are back in order.
    if (code)
        QSRaise(code);
}

// The XObject's kind, kept in the slot's spare word: 1 image, 2 form, 3 other.
uint16_t XObjectKind(PageMachine* machine, const PageXSlot& slot)
{
    const TavObj xobject = PageResLookup(machine, gPageNames.XObject, slot.name);
    // Subtype2 wins over Subtype when it is a name. If neither is a name, the kind is 3 and the
    // object is not drawn.
    TavObj subtype = TavDictGet(xobject, gPageNames.Subtype2);
    if (TavObjGetType(subtype) != TavName)
        subtype = TavDictGet(xobject, gPageNames.Subtype);
    const QSAtom name = TavObjGetType(subtype) == TavName ? TavNameValue(subtype) : 0;
    return name == gPageNames.Image ? 1 : name == gPageNames.Form ? 2 : 3;
}

// Images fill the unit square of user space, so the CTM alone gives their place and size.
const QSFixedRect kUnitSquare{0, kQSFixedOne, kQSFixedOne, 0};

}  // namespace

// ---- play actions ------------------------------------------------------------------------

void PagePlaySave(PageMachine* machine)
{
    const PagePosition at = PageOperationPosition(machine);
    InTextObject(machine, "q");
    // Copied first, as appending may move the storage the current state lives in; the pointer is
    // looked up again for the same reason.
    const PageGState copy = *machine->gstate;
    QSListAppend(machine->gstates, &copy);
    machine->gstate = static_cast<PageGState*>(QSListItem(machine->gstates, machine->gstates->count - 1));
    PageCallObject(machine, kPageObjectSave, at, nullptr);
}

void PagePlayRestore(PageMachine* machine)
{
    const PagePosition at = PageOperationPosition(machine);
    InTextObject(machine, "Q");
    if (machine->gstates->count <= machine->baseDepth) {
        // Nothing of this machine's to restore: the state stays.
        PageMachineReportError(machine, kPageErrInvalidGRestore, nullptr);
        return;
    }
    QSListSetCount(machine->gstates, machine->gstates->count - 1u);
    machine->gstate = static_cast<PageGState*>(QSListItem(machine->gstates, machine->gstates->count - 1));
    // A refused restore has returned above, so the client hears only of restores that took place.
    PageCallObject(machine, kPageObjectRestore, at, nullptr);
}

void PagePlayConcat(PageMachine* machine)
{
    QSFixedMatrix m;
    PageReadMatrix(machine, &m);
    QSFixedMatrixConcat(&machine->gstate->ctm, &machine->gstate->ctm, &m);
    // Tells the text actions that a matrix derived from the old CTM is out of date.
    machine->gstate->textMatrixChanged = 1;
}

void PagePlayDash(PageMachine* machine)
{
    const uint16_t array = PageRead16(machine);
    const QSFixed phase = PageRead32(machine);
    uint32_t count;
    memcpy(&count, PageAuxAt(machine, array, 4), 4);
    // Capped before the size is computed, so 4 + 8 * count is at most 92 and cannot overflow.
    // Further dash elements are dropped.
    count = count > 11 ? 11 : count;
    // The first check covered only the count; this one covers the items as well. Two items need 20
    // bytes, with their values at offsets 4 and 12.
    const uint8_t* items = PageAuxAt(machine, array, 4 + 8 * count) + 4;
    PageGState* state = machine->gstate;
    state->dashPhase = phase;
    state->dashCount = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i)
        memcpy(&state->dash[i], items + 8 * i, 4);
}

void PagePlayFlatness(PageMachine* machine) { machine->gstate->flatness = PageRead32(machine); }
void PagePlayLineJoin(PageMachine* machine) { machine->gstate->lineJoin = static_cast<int16_t>(PageRead16(machine)); }
void PagePlayLineCap(PageMachine* machine) { machine->gstate->lineCap = static_cast<int16_t>(PageRead16(machine)); }
void PagePlayMiterLimit(PageMachine* machine) { machine->gstate->miterLimit = PageRead32(machine); }
void PagePlayLineWidth(PageMachine* machine) { machine->gstate->lineWidth = PageRead32(machine); }
void PagePlayIntent(PageMachine* machine) { machine->gstate->intent = PageRead16(machine); }
// The operand is read only to move the cursor past it; the state does not change.
void PagePlayPS(PageMachine* machine) { PageRead16(machine); }

void PagePlayPath(PageMachine* machine)
{
    const uint16_t offset = PageRead16(machine);
    PagePathHeader header;
    memcpy(&header, PageAuxAt(machine, offset, sizeof header), sizeof header);
    // The first check covered the header alone; its length field can be used only after that, to
    // check header and elements together.
    const uint8_t* elements = PageAuxAt(machine, offset, sizeof header + header.length) + sizeof header;
    const uint16_t flags = machine->playFlags;
    PageGState* state = machine->gstate;
    const bool fills = header.flags & (kPagePathFill | kPagePathFillEvenOdd);
    const bool strokes = header.flags & kPagePathStroke;
    if ((flags & kPagePlayBounds) && (fills || strokes)) {
        QSFixedRect box = PathBox(header, elements);
        if (strokes) {
            // The product is 64-bit. A width of 2.0 is halved to 65536, times 92682 and shifted by
            // 16 gives 92682, about 1.41 units. A width of zero or less still reaches 0x4000, a
            // quarter of a unit.
            const QSFixed reach = state->lineWidth > 0
                                      ? static_cast<QSFixed>(state->lineWidth / 2 * kPageStrokeReach >> 16)
                                      : 0x4000;
            box = QSFixedRect{PageFixedAdd(box.left, -reach), PageFixedAdd(box.top, reach), PageFixedAdd(box.right, reach),
                              PageFixedAdd(box.bottom, -reach)};
        }
        header.bounds = PageDeviceRect(machine, box);
        // The header is a local copy, so the bounds are written back for later plays that run
        // without the bounds flag.
        memcpy(PageAuxAt(machine, offset, sizeof header), &header, sizeof header);
        // White paint leaves the marked area alone, except in Type 3 play nested deeper than 1,
        // where any fill or stroke marks whatever its color.
        if (((flags & kPagePlayType3Marks) && state->textNesting > 1) ||
            (fills && !IsWhite(state->fillFamily, state->fillColor)) ||
            (strokes && !IsWhite(state->strokeFamily, state->strokeColor)))
            PageAddMarked(machine, header.bounds);
    }
    PageCallObject(machine, kPageObjectPath, PageAuxPosition(machine, offset), nullptr);
    if (!(flags & kPagePlayClipTests))
        return;
    const bool clip = header.flags & (kPagePathClip | kPagePathClipEvenOdd);
    // A clipping path counts wherever it lies, since it affects the objects after it; one that
    // neither fills nor strokes has had no bounds computed.
    bool counts = state->visibleNesting || PageRectsMeet(header.bounds, state->visibilityClip) || clip;
    if (machine->playMode == 2)
        counts = counts && (clip || PageMeetsUpdateRects(machine, header.bounds));
    if (counts && clip && !CoversFrame(machine, header, elements))
        ApplyClip(machine, header, elements);
}

void PagePlayDo(PageMachine* machine)
{
    // A resumed operation has read its operand already, so the offset comes from the saved
    // argument; reading again would consume the next operator's bytes.
    const bool pending = machine->continuation != nullptr;
    const uint16_t offset = pending ? static_cast<uint16_t>(machine->continuationArgument) : PageRead16(machine);
    // The signed field keeps all 16 bits: 40000 is stored as -25536 and casts back to 40000.
    machine->continuationArgument = static_cast<int16_t>(offset);
    const uint16_t flags = machine->playFlags;
    if ((flags & kPagePlayClipTests) && machine->playMode == 1)
        return;
    bool target = false;
    // Resumed operations are not counted twice. With an index of 3, the first two uses play as
    // usual, the third is the target and later ones return at once.
    if (machine->targetSearch && !pending) {
        ++machine->targetCounter;
        if (machine->targetCounter > machine->targetIndex)
            return;
        target = machine->targetCounter == machine->targetIndex;
    }
    PageXSlot slot;
    memcpy(&slot, PageAuxAt(machine, offset, sizeof slot), sizeof slot);
    // A position of -1 means not resolved yet. The result and the kind are written back to the
    // slot, so later plays skip the lookup.
    const bool first = slot.position == -1;
    if (first) {
        slot.position = PageXObjectResolve(machine, offset);
        if (slot.position == -1) {
            // An unresolvable target still ends the search, or the caller would go on looking for
            // it.
            if (target)
                machine->targetFound = machine->targetDone = 1;
            return;
        }
        slot.reserved = XObjectKind(machine, slot);
        memcpy(PageAuxAt(machine, offset, sizeof slot), &slot, sizeof slot);
    }
    uint8_t* record = PageMachineAt(machine, static_cast<PagePosition>(slot.position));
    if (!record)
        QSRaise(kPageErrUnexpectedOpInDisplay);
    const bool image = slot.reserved == 1;
    // Images and other XObjects keep their bounds in different record types, so the kind picks the
    // layout. The pointer leads into the record, which makes an assignment last for later plays.
    IntRect* bounds = image ? &reinterpret_cast<PageImageAttrs*>(record)->bounds
                            : &reinterpret_cast<PageXObjectRecord*>(record)->bounds;
    TavObj xobject = TavNewNull();
    bool form = false;
    if (!image) {
        const PageXObjectRecord* other = reinterpret_cast<const PageXObjectRecord*>(record);
        memcpy(&xobject, &other->xobject, sizeof xobject);
        form = slot.reserved == 2 && other->reserved == 0;
    }
    // The first play computes the bounds even without the flag, because the new record has none to
    // test against.
    if ((flags & kPagePlayBounds) || first) {
        if (image) {
            *bounds = PageDeviceRect(machine, kUnitSquare);
        } else if (form) {
            PageResEntry* entry = PageResCacheLoad(gPageNames.Form, xobject, machine);
            if (entry) {
                const PageFormEntry* form = reinterpret_cast<const PageFormEntry*>(entry);
                QSFixedRect box;
                // The form's box goes through its own matrix first and the CTM second, the same
                // order PlayForm sets up for its contents.
                QSFixedMatrixTransformRect(&box, &form->matrix, &form->bbox);
                *bounds = PageDeviceRect(machine, box);
                PageResCacheRelease(entry);
            } else {
                *bounds = kPageEmptyRect;
            }
        } else {
            *bounds = kPageEmptyRect;
        }
        if (flags & kPagePlayType3Marks)
            PageAddMarked(machine, *bounds);
    }
    PageCallObject(machine, kPageObjectXObject, PageAuxPosition(machine, offset), nullptr);
    // The form is played with a single flag; clip tests take precedence over form play when both
    // are set.
    const uint16_t formFlag = flags & kPagePlayClipTests ? kPagePlayClipTests
                              : flags & kPagePlayForms   ? kPagePlayForms
                                                         : flags & kPagePlayObjects;
    if (flags & kPagePlayClipTests) {
        // In this mode the XObject's bounds join the update rectangles, against which later paths
        // and inline images are tested. The list is made on first use.
        if (machine->playMode == 2) {
            if (!machine->updateRects)
                machine->updateRects = QSListNewSized(sizeof(IntRect), 0, 16, 16);
            QSListAppend(machine->updateRects, bounds);
        }
        // A resumed operation goes on without the test, and inside a visible form everything
        // passes.
        if (pending || machine->gstate->visibleNesting || PageRectsMeet(*bounds, machine->gstate->visibilityClip)) {
            if (form && !machine->client.stopped)
                PlayForm(machine, xobject, formFlag);
            else if (image && target)
                machine->targetFound = 1;
        }
    } else if ((flags & kPagePlayForms) && form && !machine->client.stopped) {
        PlayForm(machine, xobject, formFlag);
    }
    // Set whether or not the target was visible, so done without found tells that it was reached
    // but not hit.
    if (target)
        machine->targetDone = 1;
}

void PagePlayInlineImage(PageMachine* machine)
{
    const uint16_t offset = PageRead16(machine);
    PageImageAttrs* attrs = reinterpret_cast<PageImageAttrs*>(PageAuxAt(machine, offset, sizeof(PageImageAttrs)));
    const uint16_t flags = machine->playFlags;
    if (flags & kPagePlayBounds) {
        IntRect bounds = PageDeviceRect(machine, kUnitSquare);
        memcpy(&attrs->bounds, &bounds, sizeof bounds);
    }
    // Read back from the record, so a play without the bounds flag works with the rectangle an
    // earlier one stored.
    IntRect bounds;
    memcpy(&bounds, &attrs->bounds, sizeof bounds);
    // Images outside the update rectangles are left out entirely: neither marked nor passed to the
    // client.
    if (machine->playMode == 2 && !PageMeetsUpdateRects(machine, bounds))
        return;
    if (flags & kPagePlayType3Marks)
        PageAddMarked(machine, bounds);
    PageCallObject(machine, kPageObjectInlineImage, PageAuxPosition(machine, offset), nullptr);
}

// ---- loaders -----------------------------------------------------------------------------

uint16_t PageFormLoad(PageResEntry* entry, PageMachine* machine)
{
    PageFormEntry* form = reinterpret_cast<PageFormEntry*>(entry);
    const TavObj stream = entry->object;
    if (TavObjGetType(stream) != TavStream)
        return 0;
    const TavObj type = TavDictGet(stream, QSAtomFromString("FormType"));
    // A missing FormType is accepted as 1; anything else is reported with its number and the load
    // fails.
    if (TavObjGetType(type) != TavNull && !(TavObjGetType(type) == TavInteger && TavIntegerValue(type) == 1)) {
        ReportNumber(machine, kPageErrFormTypeNotAvailable, type);
        return 0;
    }
    form->bbox = BoxOf(TavDictGet(stream, QSAtomFromString("BBox")));
    MatrixOf(TavDictGet(stream, gPageNames.Matrix), &form->matrix);
    // A form without resources of its own borrows those of the page that uses it. The flag is kept
    // because PlayForm passes it on at every play.
    form->noResources = TavObjGetType(TavDictGet(stream, gPageNames.Resources)) == TavNull;
    return LoadNested(entry, machine, &form->machine, form->noResources, kPageErrBadForm);
}

void PageFormFree(PageResEntry* entry)
{
    // The entry owns the nested machine made by its load, so it goes with the entry.
    PageMachineFree(reinterpret_cast<PageFormEntry*>(entry)->machine);
}

uint16_t PagePatternLoad(PageResEntry* entry, PageMachine* machine)
{
    PagePatternEntry* pattern = reinterpret_cast<PagePatternEntry*>(entry);
    const TavObj stream = entry->object;
    if (TavObjGetType(stream) != TavStream)
        return 0;
    const TavObj type = TavDictGet(stream, gPageNames.Type);
    if (TavObjGetType(type) != TavNull && !(TavObjGetType(type) == TavName && TavNameValue(type) == gPageNames.Pattern)) {
        PageMachineReportError(machine, kPageErrWrongOperand, "Pattern");
        return 0;
    }
    const TavObj patternType = TavDictGet(stream, QSAtomFromString("PatternType"));
    if (TavObjGetType(patternType) != TavNull &&
        !(TavObjGetType(patternType) == TavInteger && TavIntegerValue(patternType) == 1)) {
        ReportNumber(machine, kPageErrPatternTypeNotAvailable, patternType);
        return 0;
    }
    pattern->bbox = BoxOf(TavDictGet(stream, QSAtomFromString("BBox")));
    MatrixOf(TavDictGet(stream, gPageNames.Matrix), &pattern->matrix);
    const TavObj paint = TavDictGet(stream, QSAtomFromString("PaintType"));
    const TavObj tiling = TavDictGet(stream, QSAtomFromString("TilingType"));
    // A missing or mistyped value becomes 0, which lies outside both ranges below, so it is
    // rejected by the same check as a wrong number.
    pattern->paintType = TavObjGetType(paint) == TavInteger ? TavIntegerValue(paint) : 0;
    pattern->tilingType = TavObjGetType(tiling) == TavInteger ? TavIntegerValue(tiling) : 0;
    if (pattern->paintType < 1 || pattern->paintType > 2 || pattern->tilingType < 1 || pattern->tilingType > 3) {
        PageMachineReportError(machine, kPageErrBadPattern, nullptr);
        return 0;
    }
    for (int i = 0; i < 2; ++i) {
        const TavObj step = TavDictGet(stream, QSAtomFromString(i ? "YStep" : "XStep"));
        const TavType t = TavObjGetType(step);
        (i ? pattern->yStep : pattern->xStep) = t == TavInteger || t == TavFixed ? TavFixedValue(step) : 0;
    }
    // The share argument is 0: unlike a form, a pattern without resources does not fall back on
    // its parent's.
    return LoadNested(entry, machine, &pattern->machine, 0, kPageErrBadPattern);
}

void PagePatternFree(PageResEntry* entry)
{
    PageMachineFree(reinterpret_cast<PagePatternEntry*>(entry)->machine);
}
