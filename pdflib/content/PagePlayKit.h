// What the graphics and text play actions share: operand reading, device
// rectangles, the marked area, object-procedure calls, the shared-stack
// push and pop of nested machines and the nesting limit.
#pragma once

#include <cstring>

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/PageOps.h"

constexpr QSErrorCode kPageErrIllegalTextOp = PageErr(pageErrIllegalTextOp);
constexpr QSErrorCode kPageErrIllegalOpInTextObj = PageErr(pageErrIllegalOpInTextObj);
constexpr QSErrorCode kPageErrInvalidGRestore = PageErr(pageErrInvalidGRestore);
constexpr QSErrorCode kPageErrFontNotSet = PageErr(pageErrFontNotSet);
constexpr QSErrorCode kPageErrBadTypeInXTextArray = PageErr(pageErrBadTypeInXTextArray);
constexpr QSErrorCode kPageErrBadType3Font = PageErr(pageErrBadType3Font);
constexpr QSErrorCode kPageErrBadForm = PageErr(pageErrBadForm);
constexpr QSErrorCode kPageErrFormTypeNotAvailable = PageErr(pageErrFormTypeNotAvailable);
constexpr QSErrorCode kPageErrPatternTypeNotAvailable = PageErr(pageErrPatternTypeNotAvailable);

// Half a line width times this (16.16) is how far a stroke reaches past its
// path on every side: sqrt(2) covers mitred corners at 90 degrees.
constexpr int64_t kPageStrokeReach = 92682;
// Forms, patterns and Type 3 glyphs nest at most this deep.
constexpr uint16_t kPageMaxNesting = 16;

// Object-procedure kinds.
enum : uint16_t {
    kPageObjectTj = 1,
    kPageObjectTJ = 2,
    kPageObjectPath = 3,
    kPageObjectInlineImage = 4,
    kPageObjectXObject = 5,
    kPageObjectSave = 6,
    kPageObjectRestore = 7,
    kPageObjectD0 = 8,
    kPageObjectD1 = 9,
};

// a + b saturated to the 16.16 range: outside data may carry any value.
inline QSFixed PageFixedAdd(QSFixed a, QSFixed b)
{
    const int64_t r = static_cast<int64_t>(a) + b;
    return static_cast<QSFixed>(r > kQSFixedMax ? kQSFixedMax : r < kQSFixedMin ? kQSFixedMin : r);
}

inline void PageReadFixed(PageMachine* machine, QSFixed* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = PageRead32(machine);
}

inline void PageReadMatrix(PageMachine* machine, QSFixedMatrix* m)
{
    QSFixed v[6];
    PageReadFixed(machine, v, 6);
    QSFixedMatrixSet(m, v[0], v[1], v[2], v[3], v[4], v[5]);
}

// The record at an offset of the current auxiliary list, after checking
// that it lies inside the list.
inline uint8_t* PageAuxAt(PageMachine* machine, uint16_t offset, uint32_t size)
{
    QSList* aux = machine->lists[kPageListAux];
    if (static_cast<uint32_t>(offset) + size > aux->count)
        QSRaise(kPageErrUnexpectedOpInDisplay);
    return aux->storage + offset;
}

// The position of the operation being played (its index was just read).
inline PagePosition PageOperationPosition(const PageMachine* machine)
{
    const QSList* ops = machine->lists[kPageListOps];
    return PagePositionMake(ops->owner, static_cast<uint16_t>(machine->cursor - ops->storage - 2));
}

inline PagePosition PageAuxPosition(const PageMachine* machine, uint16_t offset)
{
    return PagePositionMake(machine->lists[kPageListAux]->owner, offset);
}

// The fixed rectangle rounded outwards to whole device units, clamped to
// the 16-bit plane.
IntRect PageRoundOut(const QSFixedRect& box);
// The box through the CTM (skipped for the identity), rounded outwards.
IntRect PageDeviceRect(const PageMachine* machine, const QSFixedRect& box);
bool PageRectsMeet(const IntRect& a, const IntRect& b);
// Intersects with the marking clip and unites with the marked area.
void PageAddMarked(PageMachine* machine, const IntRect& bounds);
// True when the object meets one of the update rectangles.
bool PageMeetsUpdateRects(const PageMachine* machine, const IntRect& bounds);
// Calls the object procedure (play flag 0x20); a 0 answer sets the stop flag.
void PageCallObject(PageMachine* machine, uint16_t kind, PagePosition position, const QSFixed* values);

// The nested machine plays on the parent's stack from a copy of the
// parent's current state; the pop checks the nested machine left the
// stack as it found it (reported, and mended, when not).
void PageGStatePushShared(PageMachine* parent, PageMachine* nested);
void PageGStatePopShared(PageMachine* parent, PageMachine* nested);

// Counts one level of nested play or load; false (after reporting
// pageErrRecursiveMachine) when the limit is reached.
bool PageNestingEnter(PageMachine* machine);
void PageNestingLeave();
// A form or pattern object being loaded: a load it causes of itself fails.
bool PageLoadingEnter(TavObj object);
void PageLoadingLeave(TavObj object);
