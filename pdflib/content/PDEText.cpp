// Text elements: runs of bytes shown with one font, graphics state, text
// state and matrix; addressing by run or by byte, advances, boxes, and
// insertion that splits a run at a byte.
#include <cstring>
#include <initializer_list>

#include "pdflib/content/PDEElementKit.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

namespace {

PDEElementRec* TextOf(PDEObject text)
{
    PDECheckKind(text, kPDEText);
    return reinterpret_cast<PDEElementRec*>(text);
}

// A text element keeps its run list in the gstate slot of the element record. Graphics states hang
// on the single runs, so this pointer must not be read as a PDEGState.
QSPtrArray* Runs(PDEObject text) { return static_cast<QSPtrArray*>(TextOf(text)->gstate); }

PDETextRun* RunAt(QSPtrArray* runs, int32_t index) { return static_cast<PDETextRun*>(QSPtrArrayGet(runs, index)); }

int32_t TotalBytes(QSPtrArray* runs)
{
    // The sum is kept in 64 bits so that long texts clamp at INT32_MAX instead of wrapping to a
    // negative count.
    int64_t total = 0;
    for (int32_t i = 0; i < QSPtrArrayCount(runs); ++i)
        total += RunAt(runs, i)->count;
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// The run that flags and index name, with the byte's offset in it (0 for
// a run index).
struct Where {
    int32_t run;
    int32_t offset;
};

// Finds a run or byte by walking the list, so the cost of a byte lookup grows with the number of
// runs. With runs of 3 and 5 bytes, byte 4 is run 1, offset 1. The run flag wins when both flags
// are set. An index out of range, or neither flag, raises kQSErrBadParm.
Where Locate(PDEObject text, uint32_t flags, int32_t index)
{
    QSPtrArray* runs = Runs(text);
    if (flags & kPDETextRun) {
        if (index < 0 || index >= QSPtrArrayCount(runs))
            QSRaise(kQSErrBadParm);
        return Where{index, 0};
    }
    if (flags & kPDETextChar) {
        if (index >= 0) {
            int64_t start = 0;
            for (int32_t i = 0; i < QSPtrArrayCount(runs); ++i) {
                const int32_t count = RunAt(runs, i)->count;
                // The strict comparison gives the byte at a run's end to the next run, and passes
                // over empty runs. The offset is therefore less than the run's count.
                if (index < start + count)
                    return Where{i, static_cast<int32_t>(index - start)};
                start += count;
            }
        }
    }
    QSRaise(kQSErrBadParm);
}

QSFixed SaturatedProduct(QSFixed value, int64_t times)
{
    // Two 32-bit factors cannot overflow a 64-bit product, so the clamp below sees the true value.
    const int64_t product = static_cast<int64_t>(value) * times;
    return product > INT32_MAX ? INT32_MAX : product < INT32_MIN ? INT32_MIN : static_cast<QSFixed>(product);
}

QSFixed SaturatedSum(QSFixed a, QSFixed b)
{
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<QSFixed>(sum);
}

QSFixedPoint RunAdvance(const PDETextRun* run, int32_t first, int32_t count)
{
    // A run without a text state has zero spacing; TextStateNeeded relies on this when it drops a
    // record.
    const QSFixed cs = run->textState ? run->textState->charSpacing : 0;
    const QSFixed ws = run->textState ? run->textState->wordSpacing : 0;
    return PDEAdvanceOfBytes(run->font, run->text + first, count, cs, ws);
}

// The run's matrix with its translation moved by the advance of the bytes
// before `first`.
QSFixedMatrix MatrixAt(const PDETextRun* run, int32_t first)
{
    QSFixedMatrix m = run->matrix;
    // Zero and negative offsets leave the matrix as it is. RunBox passes -1 when it means the
    // whole run.
    if (first >= 1) {
        const QSFixedPoint advance = RunAdvance(run, 0, first);
        QSFixedPoint moved;
        // The advance is measured in text space, so it goes through the run's matrix before it is
        // added to the translation, which is in the space the matrix leads to.
        QSFixedMatrixTransformDelta(&moved, &run->matrix, &advance);
        m.h = SaturatedSum(m.h, moved.h);
        m.v = SaturatedSum(m.v, moved.v);
    }
    return m;
}

// Turns font units of a thousandth of an em into fixed point: 500 gives half of kQSFixedOne. The
// product is widened first because it can exceed 32 bits before the division.
QSFixed Thousandths(int32_t value) { return static_cast<QSFixed>(static_cast<int64_t>(value) * kQSFixedOne / 1000); }

// Builds a box from the font's overall bounding box stretched by the advance, not from single
// glyph outlines. A negative first asks for the whole run and makes count irrelevant.
QSFixedRect RunBox(const PDETextRun* run, int32_t first, int32_t count)
{
    PDEFontAttrs attrs;
    PDEFontGetAttrs(run->font, &attrs, sizeof attrs);
    QSFixedRect box{Thousandths(attrs.bbox[0]), Thousandths(attrs.bbox[1]), Thousandths(attrs.bbox[2]), Thousandths(attrs.bbox[3])};
    const QSFixedPoint advance = first < 0 ? RunAdvance(run, 0, run->count) : RunAdvance(run, first, count);
    // The box's right edge stands for the glyph's width: an em of it is
    // given back before the advance is added.
    if (box.right > kQSFixedOne)
        box.right -= kQSFixedOne;
    // With a right edge of 1200 thousandths and an advance of 0.5, the edge becomes 1.2 - 1 + 0.5
    // = 0.7. An edge of 900 is not above one em, so it stays whole and gives 1.4.
    box.right = SaturatedSum(box.right, advance.h);
    box.bottom = SaturatedSum(box.bottom, advance.v);
    const QSFixedMatrix m = MatrixAt(run, first);
    QSFixedRect out;
    QSFixedMatrixTransformRect(&out, &m, &box);
    const PDEGState* state = run->gstate;
    // Render modes 1 and 2 stroke the outlines, and the stroke reaches past the filled shape. The
    // line width comes from the graphics state, so a run without one gets no extra margin.
    if (run->textState && (run->textState->renderMode == 1 || run->textState->renderMode == 2) && state) {
        const QSFixed w = PDEStrokeInflation(state->lineWidth);
        QSFixedPoint reach{w, w};
        if (run->strokeMatrix) {
            const QSFixedPoint given = reach;
            QSFixedMatrixTransformDelta(&reach, run->strokeMatrix, &given);
        }
        // A stroke matrix that mirrors or turns can make either reach negative. The absolute
        // values, negated in the inset, make the box grow on every side.
        const QSFixed dx = reach.h < 0 ? -reach.h : reach.h, dy = reach.v < 0 ? -reach.v : reach.v;
        QSFixedRectInset(&out, -dx, -dy);
    }
    QSFixedRectNormalize(&out);
    return out;
}

const PDETextRun* RunOf(PDEObject text, uint32_t flags, int32_t index, Where* where)
{
    *where = Locate(text, flags, index);
    return RunAt(Runs(text), where->run);
}

int32_t TextDestroy(PDEObject object)
{
    PDEElementRec* text = reinterpret_cast<PDEElementRec*>(object);
    if (QSPtrArray* runs = static_cast<QSPtrArray*>(text->gstate)) {
        // The slot is cleared before PDEElementDestroy runs, so that call finds null there and not
        // the freed run list.
        text->gstate = nullptr;
        for (int32_t i = 0; i < runs->count; ++i)
            PDETextRunDestroy(static_cast<PDETextRun*>(runs->items[i]));
        QSPtrArrayFree(runs);
    }
    PDEElementDestroy(object);
    return 0;
}

// Takes ownership of the run in every case: if the insertion raises, the run is destroyed before
// the error is raised again. Callers must not free it afterwards.
void TextInsertRun(PDEObject text, int32_t at, PDETextRun* run)
{
    const QSErrorCode code = QSGuarded([&] { QSPtrArrayInsert(Runs(text), at, run); });
    if (code) {
        PDETextRunDestroy(run);
        QSRaise(code);
    }
}

// Copies every run into a new element, then the stored box, and the clip only under
// kPDECopyKeepClip. An error on the way releases the half-filled copy, and with it the runs
// already inserted.
PDEObject TextCopy(PDEObject object, uint32_t flags)
{
    PDEObject copy = PDETextCreate();
    const QSErrorCode code = QSGuarded([&] {
        QSPtrArray* runs = Runs(object);
        for (int32_t i = 0; i < QSPtrArrayCount(runs); ++i)
            TextInsertRun(copy, 0x7FFFFFFF, PDETextRunCopy(RunAt(runs, i), flags));
        PDEElementRec* from = reinterpret_cast<PDEElementRec*>(object);
        reinterpret_cast<PDEElementRec*>(copy)->bbox = from->bbox;
        if ((flags & kPDECopyKeepClip) && from->clip)
            PDEElementSetClip(copy, from->clip);
    });
    if (code) {
        PDEObjectRelease(copy);
        QSRaise(code);
    }
    return copy;
}

// Reports the resources of each run's graphics state, then its font, and lastly those of the clip.
// A zero from the callback ends the walk at once. A font used by two runs is reported for both.
uint16_t TextEnumResources(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    QSPtrArray* runs = Runs(object);
    for (int32_t i = 0; i < QSPtrArrayCount(runs); ++i) {
        const PDETextRun* run = RunAt(runs, i);
        if (!PDEGStateEnumResources(run->gstate, object, proc, clientData))
            return 0;
        if (run->font && !proc(reinterpret_cast<PDEObject>(run->font), object, clientData))
            return 0;
    }
    return PDEElementEnumClip(object, proc, clientData);
}

void TextBBox(PDEObject object, QSFixedRect* box)
{
    QSPtrArray* runs = Runs(object);
    // Without runs there is nothing to measure, so the box stored in the element is the answer.
    if (QSPtrArrayCount(runs) == 0) {
        *box = reinterpret_cast<PDEElementRec*>(object)->bbox;
        return;
    }
    QSFixedRect total = kPDEContainerEmptyRect;
    for (int32_t i = 0; i < QSPtrArrayCount(runs); ++i) {
        QSFixedRect part;
        // Going through the public getter fills each run's cached box, so a second call need not
        // measure the runs again.
        PDETextGetBBox(object, kPDETextRun, i, &part);
        QSFixedRectUnion(&total, &total, &part);
    }
    QSFixedRectNormalize(&total);
    reinterpret_cast<PDEElementRec*>(object)->bbox = total;
    *box = total;
}

void NoDump(PDEObject, int32_t, PDEDumpPrintProc, void*) {}

const PDEClassProcs kTextProcs = {TextDestroy, nullptr,  nullptr,           NoDump,   nullptr,
                                  nullptr,     TextCopy, TextEnumResources, TextBBox, nullptr};

// These three fields alone decide whether a run stores a text state. When all are zero the record
// is dropped, and RunAdvance and RunBox treat its absence as the same zeros.
bool TextStateNeeded(const PDETextState& state)
{
    return state.charSpacing != 0 || state.wordSpacing != 0 || state.renderMode != 0;
}

}  // namespace

QSFixedPoint PDEAdvanceOfBytes(PDEFontRec* font, const uint8_t* bytes, int32_t count, QSFixed charSpacing,
                               QSFixed wordSpacing)
{
    const int32_t w = PDEFontGetStringWidth(font, bytes, count);
    // The string width is in thousandths of an em, so 500 becomes half of kQSFixedOne. Wider
    // strings take the floating-point path because w * kQSFixedOne is a 32-bit product and would
    // overflow.
    QSFixed advance = w > 32766 || w < -32766 ? QSFloatToFixed(static_cast<float>(w * 0.001))
                                              : QSFixedDiv(w * kQSFixedOne, 1000 * kQSFixedOne);
    // Character spacing counts once for each byte and word spacing once for each byte equal to 32.
    // Five bytes with two spaces add five times the one and twice the other.
    advance = SaturatedSum(advance, SaturatedProduct(charSpacing, count));
    int32_t spaces = 0;
    for (int32_t i = 0; i < count; ++i)
        spaces += bytes[i] == 32 ? 1 : 0;
    advance = SaturatedSum(advance, SaturatedProduct(wordSpacing, spaces));
    // A font with writing mode 1 sets vertically, so the whole advance goes into the second
    // coordinate.
    return PDEFontWMode(font) == 1 ? QSFixedPoint{0, advance} : QSFixedPoint{advance, 0};
}

PDETextRun* PDETextRunCreate(const uint8_t* bytes, int32_t count, PDEFontRec* font, const void* gstate,
                             uint32_t gstateSize, const void* textState, uint32_t textStateSize,
                             const QSFixedMatrix* matrix, const QSFixedMatrix* strokeMatrix)
{
    // Arguments are checked before anything is allocated. A null byte pointer is accepted only
    // with a count of zero, and the matrix is required.
    if (count < 0 || (count > 0 && !bytes) || !matrix)
        QSRaise(kQSErrBadParm);
    PDECheckKind(reinterpret_cast<PDEObject>(font), kPDEFont);
    // The record starts cleared so that PDETextRunDestroy can undo a run whose setup stopped
    // halfway.
    PDETextRun* run = static_cast<PDETextRun*>(QSMemCallocOrRaise(1, sizeof(PDETextRun)));
    const QSErrorCode code = QSGuarded([&] {
        run->matrix = *matrix;
        // This mark in the left edge means that no box is cached yet; PDETextGetBBox tests for it.
        run->bbox.left = kPDEBoxNotComputed;
        run->font = font;
        PDEObjectAcquire(reinterpret_cast<PDEObject>(font));
        // An empty run still gets one byte.
        run->text = static_cast<uint8_t*>(QSMemAllocOrRaise(count > 0 ? static_cast<uint32_t>(count) : 1));
        if (count > 0)
            std::memcpy(run->text, bytes, static_cast<size_t>(count));
        run->count = count;
        if (gstate)
            PDEGStateStore(&run->gstate, gstate, gstateSize);
        if (textState) {
            // The caller's record may have another size, so it is copied into a local one of full
            // size before its fields are tested.
            PDETextState state;
            PDECopyRecord(&state, sizeof state, textState, textStateSize);
            if (TextStateNeeded(state)) {
                run->textState = static_cast<PDETextState*>(QSMemAllocOrRaise(sizeof(PDETextState)));
                *run->textState = state;
            }
        }
        // The stroke matrix is an interned record, not a private allocation. It must be given back
        // through PDEInternRelease with the same size, and not changed in place.
        if (strokeMatrix)
            run->strokeMatrix = static_cast<QSFixedMatrix*>(
                const_cast<void*>(PDEInternRecord(strokeMatrix, sizeof(QSFixedMatrix))));
    });
    if (code) {
        PDETextRunDestroy(run);
        QSRaise(code);
    }
    return run;
}

PDETextRun* PDETextRunCopy(const PDETextRun* run, uint32_t flags)
{
    const bool keepState = !(flags & kPDECopyNoGState);
    PDETextRun* copy = PDETextRunCreate(run->text, run->count, run->font, keepState ? run->gstate : nullptr,
                                        sizeof(PDEGState), run->textState, sizeof(PDETextState), &run->matrix,
                                        run->strokeMatrix);
    // The cached box comes along with the copy. Whoever then changes the bytes or the matrix must
    // reset its left edge, as PDETextAdd does when it splits a run.
    copy->bbox = run->bbox;
    return copy;
}

// Null is accepted, which PDETextAdd needs when copying the second half of a split fails.
void PDETextRunDestroy(PDETextRun* run)
{
    if (!run)
        return;
    if (run->gstate) {
        // The references held by the state are released while the record is still there to name
        // them; uninterning comes after.
        PDEGStateReleaseRefs(run->gstate);
        PDEGStateUnintern(run->gstate);
    }
    QSMemFree(run->textState);
    if (run->strokeMatrix)
        PDEInternRelease(run->strokeMatrix, sizeof(QSFixedMatrix));
    PDEReleaseSafe(run->font);
    QSMemFree(run->text);
    QSMemFree(run);
}

PDEObject PDETextCreate()
{
    return PDEConstruct(
        kPDEText, sizeof(PDEElementRec), &kTextProcs,
        [](PDEObject object, void*) {
            PDEElementRec* text = reinterpret_cast<PDEElementRec*>(object);
            QSFixedMatrixSetIdentity(&text->matrix);
            text->gstate = QSPtrArrayNew(4);
        },
        nullptr);
}

int32_t PDETextGetNumRuns(PDEObject text) { return QSPtrArrayCount(Runs(text)); }

int32_t PDETextGetNumBytes(PDEObject text) { return TotalBytes(Runs(text)); }

int32_t PDETextGetRunNumBytes(PDEObject text, int32_t run)
{
    Where where;
    return RunOf(text, kPDETextRun, run, &where)->count;
}

// Returns the number of bytes addressed, and copies them if a buffer is given. A null buffer thus
// asks for the size needed. No terminating zero is written.
int32_t PDETextGetText(PDEObject text, uint32_t flags, int32_t index, uint8_t* buffer)
{
    Where where;
    const PDETextRun* run = RunOf(text, flags, index, &where);
    if (flags & kPDETextRun) {
        if (buffer && run->count > 0)
            std::memcpy(buffer, run->text, static_cast<size_t>(run->count));
        return run->count;
    }
    if (buffer)
        buffer[0] = run->text[where.offset];
    return 1;
}

PDEFontRec* PDETextGetFont(PDEObject text, uint32_t flags, int32_t index)
{
    Where where;
    return RunOf(text, flags, index, &where)->font;
}

void PDETextGetGState(PDEObject text, uint32_t flags, int32_t index, void* buffer, uint32_t size)
{
    Where where;
    const PDETextRun* run = RunOf(text, flags, index, &where);
    // A missing graphics state is an error here, while PDETextGetTextState accepts a missing text
    // state, since that stands for zero spacing and mode 0.
    if (!run->gstate)
        QSRaise(kQSErrBadParm);
    PDECopyRecord(buffer, size, run->gstate, sizeof(PDEGState));
}

void PDETextGetTextState(PDEObject text, uint32_t flags, int32_t index, void* buffer, uint32_t size)
{
    Where where;
    const PDETextRun* run = RunOf(text, flags, index, &where);
    if (run->textState)
        PDECopyRecord(buffer, size, run->textState, sizeof(PDETextState));
    else
        PDECopyRecord(buffer, size, nullptr, 0);
}

void PDETextGetMatrix(PDEObject text, uint32_t flags, int32_t index, QSFixedMatrix* matrix)
{
    Where where;
    const PDETextRun* run = RunOf(text, flags, index, &where);
    *matrix = (flags & kPDETextRun) ? run->matrix : MatrixAt(run, where.offset);
}

void PDETextGetAdvance(PDEObject text, uint32_t flags, int32_t index, QSFixedPoint* advance)
{
    // The two -1 values mean that no byte range is given, so the flags choose between the whole
    // run and one byte.
    PDETextGetAdvanceEx(text, flags, index, -1, -1, advance);
}

void PDETextGetAdvanceEx(PDEObject text, uint32_t flags, int32_t index, int32_t first, int32_t last,
                         QSFixedPoint* advance)
{
    Where where;
    const PDETextRun* run = RunOf(text, flags, index, &where);
    QSFixedPoint result;
    // The range includes both ends and counts from the start of the run, even when index names a
    // byte: 2 to 4 measures three bytes. If either end is negative, the range is ignored.
    if (first >= 0 && last >= 0) {
        if (first > last || last >= run->count)
            QSRaise(kQSErrBadParm);
        result = RunAdvance(run, first, last - first + 1);
    } else if (flags & kPDETextRun) {
        result = RunAdvance(run, 0, run->count);
    } else {
        result = RunAdvance(run, where.offset, 1);
    }
    if (flags & kPDETextTransformed) {
        const QSFixedPoint plain = result;
        QSFixedMatrixTransformDelta(&result, &run->matrix, &plain);
    }
    *advance = result;
}

void PDETextGetBBox(PDEObject text, uint32_t flags, int32_t index, QSFixedRect* box)
{
    Where where;
    // The const is cast away because the box is computed on first request and stored in the run.
    // Only whole-run boxes are cached; a byte's box is computed anew each time.
    PDETextRun* run = const_cast<PDETextRun*>(RunOf(text, flags, index, &where));
    if (flags & kPDETextRun) {
        if (run->bbox.left == kPDEBoxNotComputed)
            run->bbox = RunBox(run, -1, run->count);
        *box = run->bbox;
        return;
    }
    *box = RunBox(run, where.offset, 1);
}

// Tells whether the box is cached without causing it to be computed.
bool PDETextRunBoxKnown(PDEObject text, int32_t index)
{
    Where where;
    return RunOf(text, kPDETextRun, index, &where)->bbox.left != kPDEBoxNotComputed;
}

// Inserts a new run before a run index or at a byte position. The run is built first, so bad
// arguments raise before the list is touched. With both flags set, the index counts runs.
void PDETextAdd(PDEObject text, uint32_t flags, int32_t index, const uint8_t* bytes, int32_t count, PDEFontRec* font,
                const void* gstate, uint32_t gstateSize, const void* textState, uint32_t textStateSize,
                const QSFixedMatrix* matrix, const QSFixedMatrix* strokeMatrix)
{
    QSPtrArray* runs = Runs(text);
    if (!(flags & (kPDETextRun | kPDETextChar)))
        QSRaise(kQSErrBadParm);
    PDETextRun* run =
        PDETextRunCreate(bytes, count, font, gstate, gstateSize, textState, textStateSize, matrix, strokeMatrix);
    if (flags & kPDETextRun) {
        TextInsertRun(text, index == kPDETextAppend ? 0x7FFFFFFF : index, run);
        return;
    }
    const int32_t total = TotalBytes(runs);
    // Positions at or before the start, and those at or past the end, are clamped rather than
    // refused. Locate below then gets only an index that lies inside the text.
    if (index < 1) {
        TextInsertRun(text, 0, run);
        return;
    }
    if (index >= total) {
        TextInsertRun(text, 0x7FFFFFFF, run);
        return;
    }
    const Where where = Locate(text, kPDETextChar, index);
    // On a run boundary no split is needed. With runs of 4 and 6 bytes, byte 4 inserts before run
    // 1, while byte 7 splits it into 3 and 3 bytes.
    if (where.offset == 0) {
        TextInsertRun(text, where.run, run);
        return;
    }
    // Inside a run: it keeps the bytes before the position, the new run
    // follows, then a copy holding the rest, moved by the bytes before.
    PDETextRun* split = RunAt(runs, where.run);
    const int32_t oldCount = split->count;
    PDETextRun* rest = nullptr;
    bool restInserted = false, runInserted = false;
    const QSErrorCode code = QSGuarded([&] {
        // The copy keeps the graphics state, because kPDECopyNoGState is not passed, so both
        // halves draw alike.
        rest = PDETextRunCopy(split, kPDECopyKeepClip);
        rest->matrix = MatrixAt(split, where.offset);
        // Source and target overlap within the same buffer, hence memmove. The buffer keeps its
        // full size and only the count shrinks.
        std::memmove(rest->text, rest->text + where.offset, static_cast<size_t>(oldCount - where.offset));
        rest->count = oldCount - where.offset;
        rest->bbox.left = kPDEBoxNotComputed;
        // Only the count is cut; the bytes after it stay in the buffer, which lets the error path
        // restore the run. Both halves lose their cached boxes, since those covered the undivided
        // run.
        split->count = where.offset;
        split->bbox.left = kPDEBoxNotComputed;
        QSPtrArrayInsert(runs, where.run + 1, run);
        runInserted = true;
        QSPtrArrayInsert(runs, where.run + 2, rest);
        restInserted = true;
    });
    // Undoes the split: what was inserted is taken out from the back, so the earlier index still
    // holds, and then destroyed. The old count brings back the full run, and the new run is
    // consumed on failure as in TextInsertRun.
    if (code) {
        if (restInserted)
            QSPtrArrayRemove(runs, where.run + 2);
        if (runInserted)
            QSPtrArrayRemove(runs, where.run + 1);
        PDETextRunDestroy(rest);
        PDETextRunDestroy(run);
        split->count = oldCount;
        split->bbox.left = kPDEBoxNotComputed;
        QSRaise(code);
    }
}
