// The play actions of the text operators and Type 3 glyphs: the text state,
// the text rendering matrix, advances and bounds of shown strings and
// arrays, text runs, the codes tracked per font, and Type 3 glyph
// procedures compiled into and played from the font's own machine.
#include <cstring>

#include "pdflib/content/PagePlay.h"
#include "pdflib/content/PagePlayKit.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"

namespace {

// Sentinel for a value not worked out yet. ShowText calls ComputeBounds only while a record's
// advance still equals it, so a record is measured at most once; DropType3 also stores it in a
// failed font's matrix.
constexpr QSFixed kNotComputed = 0x7FFFFFFE;
// Small requests are rounded up to this size, so strings of varying length can share one buffer
// without reallocating it. A request for 300 bytes gets a capacity of 1024.
constexpr uint32_t kScratchMinimum = 1024;
// ScratchGet raises above this size. Callers ask for the string length plus one, so the longest
// string that can be prepared has 65534 bytes.
constexpr uint32_t kScratchLimit = 65535;
constexpr uint32_t kArrayByStringBytes = 8000;
constexpr uint32_t kArrayBytesLimit = 65536;

// Paint class of each render mode: 1 fill, 2 stroke, 4 clip.
constexpr uint8_t kRenderClass[8] = {1, 2, 3, 0, 5, 6, 7, 4};

// These values index textWork's scratch slots. ArrayByString holds a kScratchArray and a
// kScratchRecoded buffer at the same time; separate kinds let both come from their own primary
// buffer.
enum : uint16_t { kScratchRecoded = 0, kScratchAdvances = 1, kScratchArray = 2 };

// ---- scratch buffers ----------------------------------------------------------------------

struct ScratchHead {
    // Usable bytes after the head; the head itself is not counted.
    uint32_t capacity;
    uint16_t inUse;
    uint16_t kind;
    uint32_t reserved;
};
// The payload starts directly after the head, and ScratchRelease steps back by one head to find
// the mark. Both sides must agree on this size.
static_assert(sizeof(ScratchHead) == 12, "a scratch head is 12 bytes");

// The new block is not in use and belongs to no list yet: the caller must store it in a slot or
// free it.
ScratchHead* NewScratch(uint16_t kind, uint32_t size)
{
    const uint32_t capacity = size < kScratchMinimum ? kScratchMinimum : size;
    ScratchHead* head = static_cast<ScratchHead*>(QSMemAllocOrRaise(sizeof(ScratchHead) + capacity));
    *head = ScratchHead{capacity, 0, kind, 0};
    return head;
}

// A buffer of at least size bytes of the kind, marked in use.
uint8_t* ScratchGet(PageMachine* machine, uint16_t kind, uint32_t size)
{
    // Tested before any slot is touched, so an oversized request leaves the buffers as they were.
    if (size > kScratchLimit)
        QSRaise(kPageGenErrListOverflow);
    PageTextWork* work = machine->client.textWork;
    if (!work)
        QSRaise(kPageGenErrBadParm);
    PageScratchKind& slot = work->scratch[kind];
    ScratchHead* primary = static_cast<ScratchHead*>(slot.primary);
    // The primary buffer serves the usual case of one holder at a time. Extras come into play only
    // when a second buffer of the same kind is wanted while the first is still held, as when a
    // glyph procedure shows text itself.
    if (!primary || !primary->inUse) {
        if (!primary || primary->capacity < size) {
            // The larger buffer is allocated before the old one is freed. If the allocation
            // raises, the slot still points to a live block.
            ScratchHead* fresh = NewScratch(kind, size);
            QSMemFree(primary);
            slot.primary = primary = fresh;
        }
        primary->inUse = 1;
        return reinterpret_cast<uint8_t*>(primary + 1);
    }
    if (!slot.extras)
        slot.extras = QSListNewPointers(4, 4);
    // The first idle extra is taken, and replaced in place if it is too small, so the list grows
    // only when all the extras are held.
    for (uint32_t i = 0; i < slot.extras->count; ++i) {
        ScratchHead* extra = static_cast<ScratchHead*>(QSListPointer(slot.extras, i));
        if (extra->inUse)
            continue;
        if (extra->capacity < size) {
            ScratchHead* fresh = NewScratch(kind, size);
            QSMemFree(extra);
            // Overwrites the pointer held in the list item, which would otherwise still name the
            // block just freed.
            memcpy(static_cast<uint8_t*>(QSListItem(slot.extras, i)), &fresh, sizeof fresh);
            extra = fresh;
        }
        extra->inUse = 1;
        return reinterpret_cast<uint8_t*>(extra + 1);
    }
    ScratchHead* fresh = NewScratch(kind, size);
    QSGuard guard;
    // Until the append succeeds nothing but this local variable owns the block, so a failed append
    // has to free it before the error is raised again.
    try {
        QSListAppend(slot.extras, &fresh);
    } catch (const QSException&) {
        guard.Pop();
        QSMemFree(fresh);
        QSRaise(QSGetExcErrorCode());
    }
    fresh->inUse = 1;
    return reinterpret_cast<uint8_t*>(fresh + 1);
}

// Only clears the mark; the memory stays with textWork for the next request. A null buffer is
// ignored.
void ScratchRelease(uint8_t* buffer)
{
    if (buffer)
        reinterpret_cast<ScratchHead*>(buffer)[-1].inUse = 0;
}

// Holds a scratch buffer for one scope.
class Scratch {
public:
    Scratch(PageMachine* machine, uint16_t kind, uint32_t size) : bytes(ScratchGet(machine, kind, size)) {}
    ~Scratch() { ScratchRelease(bytes); }
    // A copy would release the same buffer a second time, perhaps after ScratchGet had given it to
    // another holder.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* bytes;
};

// ---- text state --------------------------------------------------------------------------

bool OutsideText(PageMachine* machine, const char* op)
{
    // BT raises the nesting and ET lowers it. Callers read their operands before asking, so an
    // ignored operator still leaves the play position past its operands.
    if (machine->gstate->textNesting)
        return false;
    PageMachineReportError(machine, kPageErrIllegalTextOp, op);
    return true;
}

// Called after each change of the text matrix by an operator. Clearing lineStartValid discards the
// running position left by earlier shows, so the next show starts at the matrix's own translation.
void ResetPosition(PageGState* state)
{
    state->lineStart = QSFixedPoint{state->textMatrix.h, state->textMatrix.v};
    state->lineStartValid = 0;
    state->textMatrixChanged = 1;
}

// The leading is stored with the sign of the vertical move. After 14 TL it holds -14, and this
// translates by (0, -14), one line down.
void NextLine(PageGState* state)
{
    QSFixedMatrixTranslate(&state->textMatrix, 0, state->leading);
    ResetPosition(state);
}

// Builds the matrix from glyph units, where 1 is one em, to user space. The rise is applied while
// the matrix is still in text units, then the linear part is scaled. At size 12 with 50 percent
// horizontal scaling, the horizontal factors are multiplied by 6 and the vertical ones by 12; the
// translation is left alone.
void ComputeRenderMatrix(PageGState* state)
{
    QSFixedMatrix m = state->textMatrix;
    // After a show the running position lives in lineStart, not in the text matrix, which still
    // holds the start of the line.
    if (state->lineStartValid) {
        m.h = state->lineStart.h;
        m.v = state->lineStart.v;
    }
    if (state->rise)
        QSFixedMatrixTranslate(&m, 0, state->rise);
    const QSFixed size = state->fontSize;
    const QSFixed h = state->horizontalScaling == kQSFixedOne ? size : QSFixedMul(size, state->horizontalScaling);
    m.a = QSFixedMul(m.a, h);
    m.b = QSFixedMul(m.b, h);
    m.c = QSFixedMul(m.c, size);
    m.d = QSFixedMul(m.d, size);
    state->textRenderMatrix = m;
    state->textMatrixChanged = 0;
}

// Computes on demand. Code that changes the text matrix, the running position, the size, the
// scaling or the rise must set textMatrixChanged, or stale values are used. The answer refers to
// the state's own field, so take a copy if it must outlive a change of state.
const QSFixedMatrix& RenderMatrix(PageGState* state)
{
    if (state->textMatrixChanged)
        ComputeRenderMatrix(state);
    return state->textRenderMatrix;
}

// ---- fonts and widths ------------------------------------------------------------------------

PDFontRec* CurrentFont(PageMachine* machine)
{
    // The font index has a meaning only within a document's resource record. ShowText rules out
    // index -1 beforehand, which the cast below would turn into 65535.
    if (!machine->client.doc)
        QSRaise(kPageGenErrBadParm);
    return PDFontAtIndex(machine->client.doc->resRec, static_cast<uint16_t>(machine->gstate->fontIndex));
}

bool IsType3(const PDFontRec* font)
{
    return PDFontGetSubtype(font) == kPDAtomType3;
}

// Decides the axis of an advance in Along and which edges of the box ComputeBounds extends.
bool Vertical(const PDFontRec* font)
{
    return PDFontGetField92(font) == 1;
}

// The first step of laying glyphs out: the font's handle resolved, with
// its mark flag raised around it in a progressive document whose data is
// deferred (and set back on every path).
void ResolveHandle(PageMachine* machine, PDFontRec* font)
{
    if (!(machine->client.mode & kPageModeProgressive) || !machine->client.deferredData) {
        PDFontGetHandle(font);
        return;
    }
    const uint16_t was = PDFontSetMark(font, 1);
    const QSErrorCode code = QSGuarded([&] { PDFontGetHandle(font); });
    PDFontSetMark(font, was);
    if (code)
        QSRaise(code);
}

// How far a Type0 font over a CIDFontType2 lowers the origin of
// horizontal text (text space / size): its descendant's default vertical
// origin, in thousandths. The value is read signed: the font layer gives
// ascent minus 0.88 of the ascent-to-descent span, below 0 for most
// fonts, which read unsigned would move the text 65 em.
QSFixed DefaultOriginDrop(PDFontRec* font)
{
    // Other fonts, and vertical ones, need no shift. The subtype is tested first, so the
    // descendant is asked for only on a Type0 font.
    if (PDFontGetSubtype(font) != kPDAtomType0 || Vertical(font) ||
        PDFontGetSubtype(PDFontGetDescendant(font, 0)) != kPDAtomCIDFontType2)
        return 0;
    uint8_t info[52];
    PDFontGetCharInfo(font, kPDAtomDefault, info, sizeof info);
    int16_t thousandths;
    // Copied out because the byte array gives no promise of alignment for a 16-bit read.
    memcpy(&thousandths, info + 48, sizeof thousandths);
    // A value of -120 becomes -0.12. ComputeBounds subtracts the result, so the box then moves up
    // by 0.12 em.
    return QSFixedDiv(thousandths * kQSFixedOne, 1000 * kQSFixedOne);
}

class Widths {
public:
    // The acquired widths are released when the holder goes out of scope, also when an error
    // unwinds through it. The pointer may be null, which Next allows for.
    explicit Widths(PDFontRec* font) : widths(PDFontAcquireWidths(font)) {}
    ~Widths() { PDFontReleaseWidths(widths); }
    Widths(const Widths&) = delete;
    Widths& operator=(const Widths&) = delete;
    // The next code's width (text space / size); moves the cursor past it.
    QSFixed Next(const uint8_t** cursor, int32_t* count)
    {
        // Without a width source each byte counts as a code of width 0. The cursor still moves, so
        // the callers' loops end.
        if (!widths || !widths->procs) {
            ++*cursor;
            --*count;
            return 0;
        }
        const uint8_t* before = *cursor;
        // The width source itself moves the cursor and lowers the count, which lets one call take
        // a code of several bytes.
        const QSFixed w = widths->procs->width(widths, cursor, count);
        if (*cursor == before) {
            // A width source that takes nothing must not stall the walk.
            ++*cursor;
            --*count;
        }
        return w;
    }
    PDFontWidths* widths;
};

// The bytes as the width source reads them: recoded by the font's kind and
// cleaned of tabs, NULs and trailing line ends by its text flags (the count
// may drop). Answers the count.
int32_t Prepare(PDFontRec* font, const uint8_t* bytes, int32_t count, uint8_t* out)
{
    // The output buffer must hold at least count bytes. The input is left untouched, since it
    // usually lies in the machine's strings list or in another scratch buffer.
    uint8_t kindByte = 0;
    switch (PDFontGetEncodingKind(font, &kindByte)) {
    case 1:
        // A recoding that answers 0 or less has failed, and the raw bytes are used instead so that
        // the string still has a measurable length.
        if (PDFontRecode(font, bytes, out, count) <= 0)
            memcpy(out, bytes, static_cast<size_t>(count));
        break;
    // The bytes are all replaced by the one code the font names. Spaces may be kept as spaces,
    // which lets StringWidth still add word spacing for them.
    case 2: {
        const bool spaces = PDFontHasFlag4(font);
        for (int32_t i = 0; i < count; ++i)
            out[i] = spaces && bytes[i] == ' ' ? ' ' : kindByte;
        break;
    }
    case 3:
        if (PDFontRecodeLenient(font, bytes, out, count) <= 0)
            memcpy(out, bytes, static_cast<size_t>(count));
        break;
    default: memcpy(out, bytes, static_cast<size_t>(count));
    }
    // In codes of several bytes a 0 or a tab can be half of a character, so the cleaning below
    // applies to single-byte fonts only.
    if (PDFontGetCodeBytes(font) != 1)
        return count;
    const uint16_t flags = PDFontGetTextFlags(font);
    for (int32_t i = 0; i < count; ++i) {
        if ((flags & kPDFontTabIsSpace) && out[i] == '\t')
            out[i] = ' ';
        if ((flags & kPDFontZeroIsSpace) && out[i] == 0)
            out[i] = ' ';
    }
    // Both line ends lie below '!', so one comparison spares most strings the loop. With both
    // flags set, "AB\r\n" drops from 4 bytes to 2; with only the CR flag the loop stops at the
    // final LF and the count stays 4.
    if (count > 0 && out[count - 1] < '!') {
        const bool noCR = flags & kPDFontNoCR, noLF = flags & kPDFontNoLF;
        while (count > 0 && ((noCR && out[count - 1] == '\r') || (noLF && out[count - 1] == '\n')))
            out[--count] = ' ';
    }
    return count;
}

// Widths are measured for size 1 and the rendering matrix multiplies by the size later, so the
// spacings are divided by the size beforehand. A Tc of 0.6 at size 12 is held as 0.05.
struct Spacing {
    QSFixed perGlyph;  // Tc / size
    QSFixed perSpace;  // Tw / size
};

Spacing SpacingOf(const PageGState* state)
{
    // A size of 0 would divide by zero; the text has no extent then, so no spacing is needed.
    if (state->fontSize == 0)
        return Spacing{0, 0};
    return Spacing{QSFixedDiv(state->charSpacing, state->fontSize), QSFixedDiv(state->wordSpacing, state->fontSize)};
}

// The total advance of a string (text space / size).
QSFixed StringWidth(PDFontRec* font, Widths& widths, const uint8_t* bytes, int32_t count, const Spacing& spacing)
{
    // Summed in 64 bits and clamped at the end, so a long string cannot wrap around partway.
    int64_t total = 0;
    // Word spacing belongs to the single-byte code 32 only; a byte of value 32 inside a longer
    // code must not receive it.
    const bool single = PDFontGetCodeBytes(font) == 1;
    const uint8_t* cursor = bytes;
    while (count > 0) {
        // Tested before Next, which moves the cursor past the code. For "A B" with widths 0.6,
        // 0.25 and 0.6, spacing 0.05 per glyph and 0.1 per space, the total is 1.45 + 0.15 + 0.1 =
        // 1.7.
        const bool space = single && *cursor == ' ';
        total += widths.Next(&cursor, &count) + spacing.perGlyph;
        if (space)
            total += spacing.perSpace;
    }
    // The limits are symmetric, so ComputeBounds can negate the advance without overflow.
    return static_cast<QSFixed>(total > kQSFixedMax ? kQSFixedMax : total < -kQSFixedMax ? -kQSFixedMax : total);
}

// ---- arrays --------------------------------------------------------------------------------

struct ArrayItem {
    PageOperand operand;
    // Null for numbers, which callers use as the test for a string. It points into the strings
    // list's storage: do not free it, and do not keep it once that list may have grown.
    const uint8_t* bytes;  // strings
    // Stays 0 for numbers, so ArrayBytes can add it without looking at the tag.
    uint16_t length;
};

// An array is stored as a 4-byte count followed by 8 bytes per item, so 3 items take 28 bytes.
// Call this before ArrayAt, which reads the storage directly and relies on an index below this
// count.
uint32_t ArrayCount(PageMachine* machine, uint16_t offset)
{
    uint32_t count;
    memcpy(&count, PageAuxAt(machine, offset, 4), 4);
    PageAuxAt(machine, offset, 4 + 8 * count);
    return count;
}

ArrayItem ArrayAt(PageMachine* machine, uint16_t offset, uint32_t index)
{
    ArrayItem item{};
    const uint8_t* p = machine->lists[kPageListAux]->storage + offset + 4 + 8 * index;
    // An item holds its value in the first 4 bytes and its tag in the next 2.
    memcpy(&item.operand.value, p, 4);
    memcpy(&item.operand.tag, p + 4, 2);
    if (item.operand.tag == PageTagString) {
        QSList* strings = machine->lists[kPageListStrings];
        // A string's value is the offset of its first byte, and its 2-byte length lies just before
        // it, hence the minimum of 2. With value 10 and length 5, the length is at 8 and the bytes
        // at 10 to 14, so the list must hold at least 15 bytes.
        if (item.operand.value < 2 || static_cast<uint32_t>(item.operand.value) > strings->count)
            QSRaise(kPageErrUnexpectedOpInDisplay);
        memcpy(&item.length, strings->storage + item.operand.value - 2, 2);
        if (static_cast<uint32_t>(item.operand.value) + item.length > strings->count)
            QSRaise(kPageErrUnexpectedOpInDisplay);
        item.bytes = strings->storage + item.operand.value;
    } else if (item.operand.tag != PageTagFixed && item.operand.tag != PageTagInteger) {
        QSRaise(kPageErrBadTypeInXTextArray);
    }
    return item;
}

// TJ numbers are thousandths of an em and are subtracted: -120 gives an advance of +0.12, which
// widens the gap before the next string.
QSFixed Adjustment(const ArrayItem& item)
{
    const QSFixed n = PageOperandFixed(&item.operand);
    return -(n / 1000);
}

// Visiting each item here also makes ArrayAt reject bad offsets and types before anything of the
// array is reported or drawn. The limit keeps byte indexes into the array within 16 bits.
uint32_t ArrayBytes(PageMachine* machine, uint16_t offset)
{
    uint32_t total = 0;
    const uint32_t count = ArrayCount(machine, offset);
    for (uint32_t i = 0; i < count; ++i) {
        const ArrayItem item = ArrayAt(machine, offset, i);
        total += item.length;
    }
    if (total >= kArrayBytesLimit)
        QSRaise(kPageGenErrListOverflow);
    return total;
}

// The advance of a TJ array: its strings' widths and its adjustments.
QSFixed ArrayWidth(PageMachine* machine, PDFontRec* font, Widths& widths, uint16_t offset, const Spacing& spacing)
{
    // For two strings of width 0.6 with -200 between them and no spacing, the sum is 0.6 + 0.2 +
    // 0.6 = 1.4. The adjustment itself receives no character spacing.
    int64_t total = 0;
    const uint32_t count = ArrayCount(machine, offset);
    for (uint32_t i = 0; i < count; ++i) {
        const ArrayItem item = ArrayAt(machine, offset, i);
        if (item.operand.tag != PageTagString) {
            total += Adjustment(item);
            continue;
        }
        Scratch prepared(machine, kScratchRecoded, item.length + 1u);
        const int32_t n = Prepare(font, item.bytes, item.length, prepared.bytes);
        total += StringWidth(font, widths, prepared.bytes, n, spacing);
    }
    return static_cast<QSFixed>(total > kQSFixedMax ? kQSFixedMax : total < -kQSFixedMax ? -kQSFixedMax : total);
}

QSFixedPoint Along(const PDFontRec* font, QSFixed advance)
{
    return Vertical(font) ? QSFixedPoint{0, advance} : QSFixedPoint{advance, 0};
}

// ---- Type 3 fonts ----------------------------------------------------------------------------

enum : uint16_t { kType3Failed = 1, kType3Busy = 2, kType3RecursionReported = 4 };

// A Type 3 font's interpreter record, kept in the realised font's first
// buffer; its glyph table (four start positions a glyph) in the second.
struct Type3Font {
    QSFixedMatrix matrix;  // a = 0x7FFFFFFE: the font failed
    int16_t codeMap[256];  // glyph numbers, -1: not compiled
    // Also the number the next compiled glyph will get, and so the next free row of the start
    // table.
    uint16_t glyphCount;
    uint16_t flags;
    uint16_t useCount;
    // Set when the font has no resources of its own; its glyph procedures then use those of the
    // machine that shows the text.
    uint16_t noResources;
};

// Null until the font has been set up.
Type3Font* Type3Of(PDRealizedFont* realized)
{
    return reinterpret_cast<Type3Font*>(realized->buffers[0].storage);
}

// The record in the first buffer is kept on purpose: it carries the failed flag, and its presence
// stops RealizedType3 from setting the font up again. Callers must test the flag or the null
// machine before using the glyph table.
void DropType3(PDRealizedFont* realized, Type3Font* t3)
{
    PageMachineFree(realized->machine);
    realized->machine = nullptr;
    PDBufferFree(&realized->buffers[1]);
    t3->flags |= kType3Failed;
    t3->matrix.a = kNotComputed;
}

void SetUpType3(PageMachine* machine, PDFontRec* font, PDRealizedFont* realized)
{
    Type3Font* t3 = static_cast<Type3Font*>(QSMemCallocOrRaise(1, sizeof(Type3Font)));
    // Handed to the realised font before the steps that can fail, so the record has an owner and a
    // failure can be noted in it.
    realized->buffers[0] = PDBuffer{reinterpret_cast<uint8_t*>(t3), sizeof(Type3Font), sizeof(Type3Font)};
    // The zeroed record would map each code to glyph 0, which is a real glyph number.
    for (int16_t& glyph : t3->codeMap)
        glyph = -1;
    const TavObj dict = font->dict;
    const TavObj resources = TavDictGet(dict, gPageNames.Resources);
    t3->noResources = TavObjGetType(resources) == TavNull;
    const QSErrorCode code = QSGuarded([&] {
        realized->machine = PageMachineNewNested(machine, t3->noResources);
        PageMachineSetContents(realized->machine, TavNewNull(), t3->noResources ? machine->resources : resources);
        const TavObj matrix = TavDictGet(dict, kPDAtomFontMatrix);
        // The matrix must be an array of exactly six numbers, integer or fixed; anything else
        // makes the font unusable.
        if (TavObjGetType(matrix) != TavArray || TavArrayLength(matrix) != 6)
            QSRaise(kPageErrBadType3Font);
        QSFixed m[6];
        for (int32_t i = 0; i < 6; ++i) {
            const TavObj e = TavArrayGet(matrix, i);
            if (TavObjGetType(e) != TavInteger && TavObjGetType(e) != TavFixed)
                QSRaise(kPageErrBadType3Font);
            m[i] = TavFixedValue(e);
        }
        QSFixedMatrixSet(&t3->matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
        // Acquired and released at once: setup only needs to know that the glyph names can be had.
        // CompileGlyphs acquires them again for use.
        const char** names = PDFontAcquireMetrics(font);
        if (!names)
            QSRaise(kPageErrBadType3Font);
        PDFontReleaseMetrics(names);
        uint32_t widthCodes = 0;
        {
            Widths widths(font);
            for (uint32_t c = 0; c < 256; ++c) {
                const uint8_t byte = static_cast<uint8_t>(c);
                const uint8_t* cursor = &byte;
                int32_t n = 1;
                // Counts the codes with a width other than 0. CompileGlyphs skips the others and
                // compiles a code only once, so one row per counted code is enough.
                widthCodes += widths.Next(&cursor, &n) != 0;
            }
        }
        if (!widthCodes)
            QSRaise(kPageErrBadType3Font);
        const uint32_t bytes = widthCodes * 4 * sizeof(PagePosition);
        realized->buffers[1] = PDBuffer{static_cast<uint8_t*>(QSMemCallocOrRaise(1, bytes)), 0,
                                        static_cast<uint16_t>(bytes)};
        if (TavObjGetType(TavDictGet(dict, kPDAtomCharProcs)) != TavDict)
            QSRaise(kPageErrBadType3Font);
    });
    // A broken font is reported, not raised, so the rest of the page still plays without its
    // glyphs.
    if (code) {
        DropType3(realized, t3);
        PageMachineReportError(machine, code, nullptr);
    }
}

// A machine compiling or playing the font's glyphs is busy: a show of the
// font from inside one of its own glyphs draws nothing, reported once.
bool Type3Busy(PageMachine* machine, Type3Font* t3)
{
    if (!(t3->flags & kType3Busy))
        return false;
    if (!(t3->flags & kType3RecursionReported)) {
        t3->flags |= kType3RecursionReported;
        PageMachineReportError(machine, kPageErrRecursiveMachine, nullptr);
    }
    return true;
}

// The first buffer is filled even when setup fails, so setup is tried once per realised font.
PDRealizedFont* RealizedType3(PageMachine* machine, PDFontRec* font)
{
    PDRealizedFont* realized = PDFontGetRealized(font);
    if (!realized->buffers[0].storage)
        SetUpType3(machine, font, realized);
    return realized;
}

// Compiles the glyphs of the codes not compiled yet.
void CompileGlyphs(PageMachine* machine, PDFontRec* font, const uint8_t* bytes, int32_t count)
{
    PDRealizedFont* realized = RealizedType3(machine, font);
    Type3Font* t3 = Type3Of(realized);
    if (!t3 || (t3->flags & kType3Failed) || !realized->machine)
        return;
    bool wanted = false;
    // Looks for a code without a glyph first, so a string whose glyphs are all compiled costs no
    // nesting level and no state push.
    for (int32_t i = 0; i < count && !wanted; ++i)
        wanted = t3->codeMap[bytes[i]] == -1;
    if (!wanted || Type3Busy(machine, t3))
        return;
    // From here on each counter, flag and nesting level must be undone. The work runs inside
    // QSGuarded so that an error still reaches the clean-up below.
    if (!PageNestingEnter(machine))
        return;
    PageMachine* fm = realized->machine;
    const char** names = nullptr;
    bool pushed = false;
    uint16_t added = 0;
    ++realized->inUse;
    t3->flags |= kType3Busy;
    const QSErrorCode code = QSGuarded([&] {
        PageMachineInherit(fm, machine, t3->noResources);
        names = PDFontAcquireMetrics(font);
        const TavObj procs = TavDictGet(font->dict, kPDAtomCharProcs);
        PageGStatePushShared(machine, fm);
        // Records that a pop is owed if a later step raises.
        pushed = true;
        // Glyph boxes are measured in glyph space.
        QSFixedMatrixSetIdentity(&fm->gstate->ctm);
        // The compiled glyph and its measured bounds serve all later shows, so the clip in force
        // at this show must not affect them.
        fm->gstate->visibilityClip = kPageWholePlane;
        fm->gstate->markingClip = kPageWholePlane;
        // Keeps the nesting above zero, so OutsideText accepts text operators in the glyph
        // procedure, even after one unmatched ET.
        fm->gstate->textNesting = static_cast<uint16_t>(fm->gstate->textNesting + 2);
        Widths widths(font);
        PDBuffer& table = realized->buffers[1];
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t byte = bytes[i];
            // A code that appears twice in the string is compiled at its first place and skipped
            // here afterwards.
            if (t3->codeMap[byte] != -1 || !names || !names[byte])
                continue;
            const uint8_t* cursor = &byte;
            int32_t one = 1;
            // Zero-width codes got no row when the table was sized, so they stay at -1 and draw
            // nothing.
            if (widths.Next(&cursor, &one) == 0)
                continue;
            const TavObj proc = TavDictGet(procs, QSAtomFromString(names[byte]));
            const uint32_t at = static_cast<uint32_t>(t3->glyphCount) * 4 * sizeof(PagePosition);
            if (TavObjGetType(proc) != TavStream || at + 4 * sizeof(PagePosition) > table.capacity)
                continue;
            // The glyphs share the machine's lists, each appended after the last. The current ends
            // of the four lists are therefore where this glyph begins, and they are what
            // PlayGlyphs later plays from.
            PagePosition starts[4];
            for (uint32_t l = 0; l < kPageListCount; ++l)
                starts[l] = PagePositionMake(fm->lists[l]->owner, fm->lists[l]->count);
            memcpy(table.storage + at, starts, sizeof starts);
            // The machine has finished the previous glyph's stream; these marks are cleared so it
            // can compile another one.
            fm->done = 0;
            fm->endState = 0;
            PageMachineSetContents(fm, proc, fm->resources);
            for (uint32_t l = 0; l < kPageListCount; ++l)
                fm->saved[l] = starts[l];
            PageMachineCompile(fm, 0);
            QSList* ops = fm->lists[kPageListOps];
            // Written behind each glyph's operations, so it stands between this glyph and the next
            // one appended to the same list.
            PageEmit16(ops, kPageOpChunkLink);
            for (int z = 0; z < 4; ++z)
                PageEmit32(ops, 0);
            // Taken after the link has been written, so the saved ends include it.
            for (uint32_t l = 0; l < kPageListCount; ++l)
                fm->saved[l] = PagePositionMake(fm->lists[l]->owner, fm->lists[l]->count);
            fm->end[0] = fm->saved[0];
            // Fonts with this flag take their box from their glyphs, so the play also gathers the
            // marked area in fm->marked. For other fonts it only works out the bounds of text
            // inside the glyph.
            const uint16_t flags = PDFontHasFlag2000(font)
                                       ? kPagePlayBounds | kPagePlayTextBounds | kPagePlayType3Marks
                                       : kPagePlayTextBounds;
            PageMachinePlay(fm, starts, flags, 0);
            // The number is given out last. If compiling or playing raises, the code still reads
            // -1 and never points to a half-built glyph.
            t3->codeMap[byte] = static_cast<int16_t>(t3->glyphCount++);
            table.length = static_cast<uint16_t>(at + 4 * sizeof(PagePosition));
            ++added;
        }
        // Cleared before the pop, so a raise inside the pop is not followed by a second one.
        pushed = false;
        PageGStatePopShared(machine, fm);
    });
    if (pushed)
        QSGuarded([&] { PageGStatePopShared(machine, fm); });
    PDFontReleaseMetrics(names);
    t3->flags &= static_cast<uint16_t>(~kType3Busy);
    --realized->inUse;
    PageNestingLeave();
    if (code) {
        DropType3(realized, t3);
        if (code == kPageFileErrBytesNotReady)
            QSRaise(code);
        // Running out of memory is passed on to the caller; other errors are reported as a bad
        // Type 3 font and the page goes on.
        if (!(QSErrorSystem(code) == kQSSysGeneral && QSErrorIndex(code) == genErrNoMemory))
            PageMachineReportError(machine, kPageErrBadType3Font, nullptr);
        else
            QSRaise(code);
        return;
    }
    // A marked area whose left edge lies beyond its right is empty and adds nothing. Otherwise a
    // tenth is added on each side: marks from 0 to 500 across and 0 to 700 up give -50 to 550 and
    // -70 to 770.
    if (added && PDFontHasFlag2000(font) && fm->marked.left <= fm->marked.right) {
        const IntRect& m = fm->marked;
        const int32_t dx = (m.right - m.left) / 10, dy = (m.top - m.bottom) / 10;
        const QSFixedRect glyphs{(m.left - dx) * kQSFixedOne, (m.top + dy) * kQSFixedOne,
                                 (m.right + dx) * kQSFixedOne, (m.bottom - dy) * kQSFixedOne};
        QSFixedRect box;
        // Takes the glyph-space area through the font's matrix, giving the units in which
        // ComputeBounds reads the box.
        QSFixedMatrixTransformRect(&box, &t3->matrix, &glyphs);
        QSFixedRect current;
        PDFontGetBBox(font, &current);
        // The box is joined with the earlier one, so glyphs compiled by later strings can only
        // enlarge it. A pending box holds no real values and is left out.
        if (current.left != kPDFontBoxPending)
            QSFixedRectUnion(&box, &box, &current);
        PDFontSetBBox(font, &box);
    }
}

// Plays the glyphs of the bytes from the origin of the matrix.
void PlayGlyphs(PageMachine* machine, PDFontRec* font, const uint8_t* bytes, int32_t count, const QSFixedMatrix& trm)
{
    // Compiling comes first because it may set the font up or drop it; the record is fetched and
    // tested only afterwards.
    CompileGlyphs(machine, font, bytes, count);
    PDRealizedFont* realized = PDFontGetRealized(font);
    Type3Font* t3 = Type3Of(realized);
    if (!t3 || !realized->machine || (t3->flags & kType3Failed) || Type3Busy(machine, t3))
        return;
    if (!PageNestingEnter(machine))
        return;
    PageMachine* fm = realized->machine;
    // Bounds and marks were gathered when the glyphs were compiled. Leaving those flags on would
    // mix measuring into a drawing pass.
    const uint16_t flags = static_cast<uint16_t>(machine->playFlags & ~(kPagePlayBounds | kPagePlayTextBounds |
                                                                         kPagePlayType3Marks));
    ++realized->inUse;
    ++t3->useCount;
    t3->flags |= kType3Busy;
    ++machine->gstate->textNesting;
    bool pushed = false;
    const QSErrorCode code = QSGuarded([&] {
        const Spacing spacing = SpacingOf(machine->gstate);
        Widths widths(font);
        QSFixedPoint position{trm.h, trm.v};
        const PagePosition* table = reinterpret_cast<const PagePosition*>(realized->buffers[1].storage);
        // The client can stop the play at any glyph; the remaining bytes are then dropped.
        for (int32_t i = 0; i < count && !machine->client.stopped; ++i) {
            const uint8_t byte = bytes[i];
            const int16_t glyph = t3->codeMap[byte];
            if (glyph >= 0) {
                PageMachineInherit(fm, machine, t3->noResources);
                PageGStatePushShared(machine, fm);
                pushed = true;
                PageGState* state = fm->gstate;
                ++state->visibleNesting;
                QSFixedMatrix glyphMatrix = trm;
                glyphMatrix.h = position.h;
                glyphMatrix.v = position.v;
                // The page matrix is combined first with the text matrix at this glyph's position,
                // then with the font's matrix. A point in the glyph thus goes from glyph space to
                // text, user and device space.
                QSFixedMatrixConcat(&state->ctm, &state->ctm, &glyphMatrix);
                QSFixedMatrixConcat(&state->ctm, &state->ctm, &t3->matrix);
                // The pushed state may carry a rendering matrix computed for the surrounding text,
                // which must not serve text inside the glyph.
                state->textMatrixChanged = 1;
                PageMachinePlay(fm, table + 4 * glyph, flags, 0);
                pushed = false;
                PageGStatePopShared(machine, fm);
            }
            const uint8_t* cursor = &byte;
            int32_t one = 1;
            // Added even for a code without a glyph, so the glyphs after it keep their places.
            QSFixed advance = PageFixedAdd(widths.Next(&cursor, &one), spacing.perGlyph);
            if (byte == ' ')
                advance = PageFixedAdd(advance, spacing.perSpace);
            QSFixedPoint delta;
            const QSFixedPoint along = Along(font, advance);
            // Only a distance is transformed, so the translation must not be added again for each
            // glyph.
            QSFixedMatrixTransformDelta(&delta, &trm, &along);
            position.h = PageFixedAdd(position.h, delta.h);
            position.v = PageFixedAdd(position.v, delta.v);
        }
    });
    // Reached with pushed set only when a step between push and pop raised; the pop itself is
    // guarded so that the first error is the one passed on.
    if (pushed)
        QSGuarded([&] { PageGStatePopShared(machine, fm); });
    --machine->gstate->textNesting;
    machine->gstate->textMatrixChanged = 1;
    t3->flags &= static_cast<uint16_t>(~kType3Busy);
    --t3->useCount;
    --realized->inUse;
    PageNestingLeave();
    if (code)
        QSRaise(code);
}

// ---- showing -----------------------------------------------------------------------------

struct Show {
    PageTextShow* record;
    uint16_t recordOffset;
    bool array;
    const uint8_t* bytes;  // a string's bytes
    uint16_t length;       // a string's length
};

void ComputeBounds(PageMachine* machine, PDFontRec* font, Show& show)
{
    PageGState* state = machine->gstate;
    // The box of such a font grows as its glyphs are compiled, so the string's glyphs must exist
    // before the box is read.
    if (IsType3(font) && PDFontHasFlag2000(font)) {
        if (show.array) {
            const uint32_t count = ArrayCount(machine, show.record->text);
            for (uint32_t i = 0; i < count; ++i) {
                const ArrayItem item = ArrayAt(machine, show.record->text, i);
                if (item.bytes)
                    CompileGlyphs(machine, font, item.bytes, item.length);
            }
        } else {
            CompileGlyphs(machine, font, show.bytes, show.length);
        }
        // CompileGlyphs pushes and pops graphics states, so the pointer is fetched again.
        state = machine->gstate;
    }
    const Spacing spacing = SpacingOf(state);
    QSFixed advance;
    {
        Widths widths(font);
        if (show.array) {
            advance = ArrayWidth(machine, font, widths, show.record->text, spacing);
        } else {
            Scratch prepared(machine, kScratchRecoded, show.length + 1u);
            const int32_t n = Prepare(font, show.bytes, show.length, prepared.bytes);
            advance = StringWidth(font, widths, prepared.bytes, n, spacing);
        }
    }
    ResolveHandle(machine, font);
    const QSFixedMatrix& trm = RenderMatrix(state);
    QSFixedRect box;
    PDFontGetBBox(font, &box);
    // With no box known yet, one em square stands in. The two lines below then make the box reach
    // at least from half an em under the baseline to one em above it, so a font that declares too
    // small a box is not culled too early.
    if (box.left == kPDFontBoxPending)
        box = QSFixedRect{0, kQSFixedOne, kQSFixedOne, 0};
    box.top = box.top < kQSFixedOne ? kQSFixedOne : box.top;
    box.bottom = box.bottom > -kQSFixedOne / 2 ? -kQSFixedOne / 2 : box.bottom;
    // Negative spacing pulls the end of the advance back under the last glyph. With -0.05 per
    // glyph and -0.1 per space, the box gets 0.15 more; positive spacing adds nothing.
    const int64_t slack = -(static_cast<int64_t>(spacing.perGlyph) + spacing.perSpace);
    const QSFixed extra = static_cast<QSFixed>(slack > 0 ? (slack > kQSFixedMax ? kQSFixedMax : slack) : 0);
    const bool vertical = Vertical(font);
    // Text with a negative advance runs backwards from its origin. For horizontal text an advance
    // of -2 moves the left edge from 0 to -2 and leaves the right edge alone.
    if (advance < 0) {
        if (vertical)
            box.top = PageFixedAdd(box.top, -advance);
        else
            box.left = PageFixedAdd(box.left, advance);
        // For an array the length field serves as a mark: ShowText sees the 1 and lays the array
        // out string by string.
        if (show.array)
            show.record->length = 1;
    } else if (vertical) {
        box.bottom = PageFixedAdd(box.bottom, -PageFixedAdd(advance, extra));
    } else {
        box.right = PageFixedAdd(box.right, PageFixedAdd(advance, extra));
    }
    const QSFixed drop = DefaultOriginDrop(font);
    box.top = PageFixedAdd(box.top, -drop);
    box.bottom = PageFixedAdd(box.bottom, -drop);
    QSFixedRect user;
    QSFixedMatrixTransformRect(&user, &trm, &box);
    const uint8_t paint = kRenderClass[state->renderMode & 7];
    if (paint & 2) {
        // A stroke lies half on each side of the outline, so half the line width, scaled by the
        // reach factor, is added all round in user space.
        const QSFixed reach = static_cast<QSFixed>(state->lineWidth / 2 * kPageStrokeReach >> 16);
        user.left = PageFixedAdd(user.left, -reach);
        user.right = PageFixedAdd(user.right, reach);
        user.top = PageFixedAdd(user.top, reach);
        user.bottom = PageFixedAdd(user.bottom, -reach);
    }
    // Once these fields are stored, later plays use them and do not come here again. That is why
    // the origin is kept too: the running position is advanced only by the play that measures.
    show.record->bounds = PageDeviceRect(machine, user);
    show.record->advance = advance;
    show.record->originX = trm.h;
    show.record->originY = trm.v;
    if (machine->playFlags & kPagePlayType3Marks)
        PageAddMarked(machine, show.record->bounds);
    // The next show starts past this one.
    QSFixedPoint delta;
    const QSFixedPoint along = Along(font, advance);
    QSFixedMatrixTransformDelta(&delta, &trm, &along);
    // The base leaves the rise out, although trm includes it; starting from trm would lift each
    // further show by the rise again. With an unrotated matrix, size 12 and an advance of 2.5, a
    // base at 72 moves to 102.
    const QSFixedPoint base =
        state->lineStartValid ? state->lineStart : QSFixedPoint{state->textMatrix.h, state->textMatrix.v};
    state->lineStart = QSFixedPoint{PageFixedAdd(base.h, delta.h), PageFixedAdd(base.v, delta.v)};
    state->lineStartValid = 1;
    state->textMatrixChanged = 1;
}

// The matrix at the record's glyph origin.
QSFixedMatrix OriginMatrix(PageGState* state, const PageTextShow* record)
{
    // The running position may already lie past this show, or not have been advanced at all in
    // this play, so the translation is taken from the record.
    QSFixedMatrix m = RenderMatrix(state);
    m.h = record->originX;
    m.v = record->originY;
    return m;
}

// Runs for each show that is not culled, drawn or not, and only for the kinds of font the client
// asked about.
void Track(PageMachine* machine, PDFontRec* font, const uint8_t* bytes, uint16_t length)
{
    const PageClientBlock& client = machine->client;
    if (client.trackType3Codes && IsType3(font))
        PageGlyphListMark(machine->glyphs, static_cast<uint16_t>(machine->gstate->fontIndex), bytes, length);
    if (client.classifyJapanese && PDFontGetSubtype(font) == kPDAtomType0)
        PageGlyphListClassifyJapanese(client.doc, machine->glyphs, font, bytes, length);
}

bool WantsShow(PageMachine* machine, const PageTextShow* record, uint8_t paint, uint32_t length)
{
    const PageGState* state = machine->gstate;
    // Invisible text and empty strings are never wanted. Text that adds to the clip is wanted even
    // outside the visible area, and so is any text while Type 3 codes are tracked, since glyph
    // procedures may show text themselves.
    return paint != 0 && length != 0 &&
           (state->visibleNesting || PageRectsMeet(record->bounds, state->visibilityClip) || (paint & 4) ||
            machine->client.trackType3Codes);
}

void RunProc(PageMachine* machine, PDFontRec* font, const Show& show, const uint8_t* bytes, uint16_t length,
             bool inArray, uint16_t index, QSFixedPoint offset)
{
    // Once the client has stopped the play it gets no further runs. A zero answer from it is what
    // sets that mark.
    if (!machine->client.textRun || machine->client.stopped)
        return;
    const PageTextRun run{font, static_cast<uint16_t>(inArray), 0, show.record, bytes, length, index, offset};
    if (!machine->client.textRun(machine, &run, machine->client.objectData))
        machine->client.stopped = 1;
}

// A TJ array string by string: each string reported and, with flag 4,
// shown at its running position.
void ArrayByString(PageMachine* machine, PDFontRec* font, const Show& show, bool report, bool draw)
{
    PageGState* state = machine->gstate;
    // A copy, because PlayGlyphs marks the state's cached matrix as changed. The strings'
    // positions are then all offsets from this one origin.
    const QSFixedMatrix m = OriginMatrix(state, show.record);
    const Spacing spacing = SpacingOf(state);
    const bool tabs = PDFontGetTextFlags(font) & kPDFontTabIsSpace;
    QSFixedPoint position{0, 0};
    bool started = false;
    uint16_t index = 0;
    Widths widths(font);
    const uint32_t count = ArrayCount(machine, show.record->text);
    for (uint32_t i = 0; i < count; ++i) {
        const ArrayItem item = ArrayAt(machine, show.record->text, i);
        if (item.operand.tag != PageTagString) {
            if (started) {
                const QSFixedPoint along = Along(font, Adjustment(item));
                QSFixedPoint delta;
                QSFixedMatrixTransformDelta(&delta, &m, &along);
                position.h = PageFixedAdd(position.h, delta.h);
                position.v = PageFixedAdd(position.v, delta.v);
            }
            continue;
        }
        started = true;
        Scratch text(machine, kScratchArray, item.length + 1u);
        memcpy(text.bytes, item.bytes, item.length);
        // The client and PlayGlyphs receive this copy, not the prepared bytes, so tabs must become
        // spaces here too for word spacing and the glyph lookup to treat them alike.
        if (tabs)
            for (uint16_t k = 0; k < item.length; ++k)
                if (text.bytes[k] == '\t')
                    text.bytes[k] = ' ';
        Scratch prepared(machine, kScratchRecoded, item.length + 1u);
        const int32_t n = Prepare(font, text.bytes, item.length, prepared.bytes);
        const QSFixed width = StringWidth(font, widths, prepared.bytes, n, spacing);
        // The cleaned count is passed, so trailing line ends that Prepare removed are not
        // reported.
        if (report)
            RunProc(machine, font, show, text.bytes, static_cast<uint16_t>(n), true, index, position);
        if (draw) {
            if (IsType3(font)) {
                QSFixedMatrix at = m;
                at.h = PageFixedAdd(at.h, position.h);
                at.v = PageFixedAdd(at.v, position.v);
                PlayGlyphs(machine, font, text.bytes, n, at);
            }
            // Adds the stored length, not the cleaned one, so the total matches what ShowText adds
            // when it skips the array.
            machine->byteTotal += item.length;
        }
        const QSFixedPoint along = Along(font, width);
        QSFixedPoint delta;
        QSFixedMatrixTransformDelta(&delta, &m, &along);
        position.h = PageFixedAdd(position.h, delta.h);
        position.v = PageFixedAdd(position.v, delta.v);
        // Byte offset of the next string among all the array's strings: lengths 3 and 4 give the
        // indexes 0 and 3. ArrayBytes has already limited the total to 16 bits.
        index = static_cast<uint16_t>(index + item.length);
    }
}

void ShowText(PageMachine* machine, uint16_t recordOffset, bool array, const char* op)
{
    PageGState* state = machine->gstate;
    if (state->fontIndex == -1) {
        PageMachineReportError(machine, kPageErrFontNotSet, nullptr);
        return;
    }
    if (OutsideText(machine, op))
        return;
    Show show{reinterpret_cast<PageTextShow*>(PageAuxAt(machine, recordOffset, sizeof(PageTextShow))), recordOffset,
              array, nullptr, 0};
    uint32_t length = 0;
    if (array) {
        length = ArrayBytes(machine, show.record->text);
    } else {
        QSList* strings = machine->lists[kPageListStrings];
        // The same bounds as in ArrayAt, except that the length comes from the record.
        if (show.record->text < 2 || static_cast<uint32_t>(show.record->text) + show.record->length > strings->count)
            QSRaise(kPageErrUnexpectedOpInDisplay);
        show.bytes = strings->storage + show.record->text;
        show.length = show.record->length;
        length = show.length;
    }
    const uint8_t paint = kRenderClass[state->renderMode & 7];
    const uint16_t flags = machine->playFlags;
    // When only update areas are replayed, text outside them is skipped, but its bytes still count
    // so that byteTotal stays in step with a full play. Text that clips is kept, as it affects
    // what follows.
    if (machine->playMode == 2 && !(paint & 4) && !PageMeetsUpdateRects(machine, show.record->bounds)) {
        machine->byteTotal += length;
        return;
    }
    PDFontRec* font = CurrentFont(machine);
    const bool tracking = machine->client.trackType3Codes != 0;
    const bool needsOrigin = flags & (kPagePlayBounds | kPagePlayTextBounds | kPagePlayClipTests | kPagePlayForms);
    // Measured on the first play that needs an origin or tracks codes; this must precede the
    // client calls and the drawing, which read the bounds and origin from the record.
    if (show.record->advance == kNotComputed && (needsOrigin || tracking))
        ComputeBounds(machine, font, show);
    // Measuring or resolving the font may have pushed and popped states, so the pointer is read
    // again.
    state = machine->gstate;
    PageCallObject(machine, array ? kPageObjectTJ : kPageObjectTj, PageAuxPosition(machine, recordOffset), nullptr);
    const bool draw = ((flags & kPagePlayClipTests) || tracking) && WantsShow(machine, show.record, paint, length);
    if (!array) {
        Track(machine, font, show.bytes, show.length);
        if (flags & kPagePlayForms)
            RunProc(machine, font, show, show.bytes, show.length, false, 0, QSFixedPoint{0, 0});
        // Glyph procedures are the only glyphs played here; for other fonts the show ends with its
        // bytes being counted.
        if (draw && IsType3(font))
            PlayGlyphs(machine, font, show.bytes, show.length, OriginMatrix(state, show.record));
        machine->byteTotal += length;
        return;
    }
    const uint32_t count = ArrayCount(machine, show.record->text);
    for (uint32_t i = 0; i < count; ++i) {
        const ArrayItem item = ArrayAt(machine, show.record->text, i);
        if (item.bytes)
            Track(machine, font, item.bytes, item.length);
    }
    // Reporting is a pass of its own that adds no bytes. The drawing pass, or one of the two exits
    // that skip it, adds them, so each array is counted once.
    if (flags & kPagePlayForms)
        ArrayByString(machine, font, show, true, false);
    if (!draw) {
        machine->byteTotal += length;
        return;
    }
    const bool byString = show.record->length == 1 ||
                          (!(paint & 4) && (length > kArrayByStringBytes || !PDFontNotFlag1000(font)));
    if (byString || IsType3(font)) {
        // Type 3 glyphs are drawn string by string, so that adjustments move
        // the glyphs that follow them.
        ArrayByString(machine, font, show, false, true);
        return;
    }
    machine->byteTotal += length;
}

// The operand is the offset of the show record in the auxiliary list, not the text itself.
uint16_t ReadShow(PageMachine* machine)
{
    return PageRead16(machine);
}

}  // namespace

// ---- glyph lists --------------------------------------------------------------------------

void PageGlyphListMark(PageGlyphList* glyphs, uint16_t fontIndex, const uint8_t* bytes, uint32_t count)
{
    uint8_t* map = nullptr;
    // A record is the 2-byte font index followed by one flag for each of the 256 codes. There is
    // one record per font, found by a linear search.
    for (uint16_t i = 0; i < QSRecListCount(glyphs->codeMaps) && !map; ++i) {
        uint8_t* record = static_cast<uint8_t*>(QSRecListGet(glyphs->codeMaps, i));
        uint16_t index;
        memcpy(&index, record, 2);
        if (index == fontIndex)
            map = record;
    }
    if (!map) {
        // Records are kept 4-byte aligned: 258 bytes take 260.
        uint8_t fresh[260] = {};
        memcpy(fresh, &fontIndex, 2);
        // The record is built on the stack, so the pointer to write through is fetched from the
        // list after the append.
        map = static_cast<uint8_t*>(QSRecListGet(glyphs->codeMaps, QSRecListAppend(glyphs->codeMaps, fresh)));
    }
    // Code 65 sets byte 67 of the record. Marking a code again changes nothing.
    for (uint32_t i = 0; i < count; ++i)
        map[2 + bytes[i]] = 1;
}

void PageGlyphListClassifyJapanese(PDDoc*, PageGlyphList* glyphs, PDFontRec* font, const uint8_t* bytes,
                                   uint32_t count)
{
    const QSAtom system = PDFontGetCMapKind(font);
    const char* ordering = system ? QSAtomGetString(system) : nullptr;
    // Fonts without a collection, or with one other than Japan1, leave the classes untouched.
    if (!ordering || !strstr(ordering, "Japan1"))
        return;
    const char* encoding = PDFontGetEncodingName(font);
    // The Identity and vertical RKSJ encodings split through the collection's
    // character-type CMap, which this library does not ship: not classified.
    if (!encoding || strcmp(encoding, "90ms-RKSJ-H") != 0)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        // Bytes 0x81 to 0x9F and 0xE0 to 0xFC lead a two-byte code; the others stand alone. 0x41
        // sets 8, while 0x82 0xA0 sets 4 and is taken as one code. A lead byte at the very end
        // still sets 4.
        if (b < 0x81 || b > 0xFC || (b >= 0xA0 && b <= 0xDF)) {
            glyphs->codeClasses |= 8;
        } else {
            glyphs->codeClasses |= 4;
            // The trail byte, when there is one, belongs to this code.
            if (i + 1 < count)
                ++i;
        }
    }
}

// ---- play actions ------------------------------------------------------------------------

void PagePlayBT(PageMachine* machine)
{
    // Clip shapes left from an earlier text object are dropped by count; the list itself is kept
    // for reuse.
    if (machine->client.textWork && machine->client.textWork->textClips)
        machine->client.textWork->textClips->count = 0;
    PageGState* state = machine->gstate;
    // Raised before the matrices are reset and without a test, so a nested BT is accepted and
    // needs its own ET.
    ++state->textNesting;
    QSFixedMatrixSetIdentity(&state->textMatrix);
    ResetPosition(state);
}

void PagePlayET(PageMachine* machine)
{
    PageGState* state = machine->gstate;
    // An ET without a BT is reported and ignored, which keeps the nesting from going below zero.
    if (OutsideText(machine, "ET"))
        return;
    --state->textNesting;
    state->lineStartValid = 0;
    state->textClip = 0;
}

void PagePlayTextValue(PageMachine* machine)
{
    // The second letter of the operator's name tells the five operators apart. The value is read
    // before the choice, so the play position is right even for a letter not handled.
    const char which = machine->op->name[1];
    const QSFixed value = PageRead32(machine);
    PageGState* state = machine->gstate;
    switch (which) {
    // The two spacings are not part of the rendering matrix, so unlike rise and scaling they do
    // not mark it as changed.
    case 'c': state->charSpacing = value; break;
    case 'w': state->wordSpacing = value; break;
    case 's':
        state->rise = value;
        state->textMatrixChanged = 1;
        break;
    // Stored negated, as NextLine expects it. The smallest value has no positive counterpart and
    // becomes the largest instead.
    case 'L': state->leading = value == kQSFixedMin ? kQSFixedMax : -value; break;
    case 'z':
        // The operand is a percentage: 50 is stored as 0.5.
        state->horizontalScaling = QSFixedDiv(value, 100 * kQSFixedOne);
        state->textMatrixChanged = 1;
        break;
    default: break;
    }
}

void PagePlayTextMove(PageMachine* machine)
{
    const char* name = machine->op->name;
    QSFixed v[2];
    PageReadFixed(machine, v, 2);
    if (OutsideText(machine, name))
        return;
    PageGState* state = machine->gstate;
    QSFixedMatrixTranslate(&state->textMatrix, v[0], v[1]);
    // TD sets the leading from its vertical move. The stored form is already negated, so the -14
    // of "0 -14 TD" is kept as it is and equals the effect of 14 TL.
    if (name[1] == 'D')
        state->leading = v[1];
    ResetPosition(state);
}

void PagePlayNextLine(PageMachine* machine)
{
    if (OutsideText(machine, "T*"))
        return;
    NextLine(machine->gstate);
}

void PagePlayTm(PageMachine* machine)
{
    QSFixedMatrix m;
    PageReadMatrix(machine, &m);
    if (OutsideText(machine, "Tm"))
        return;
    // Replaces the matrix; it is not combined with the previous one.
    machine->gstate->textMatrix = m;
    ResetPosition(machine->gstate);
}

void PagePlayTr(PageMachine* machine)
{
    // The mask keeps the mode within the eight entries of kRenderClass.
    machine->gstate->renderMode = static_cast<int16_t>(PageRead16(machine) & 7);
    machine->gstate->textClip = 0;
}

void PagePlayTf(PageMachine* machine)
{
    const QSAtom name = PageRead16(machine);
    const QSFixed size = PageRead32(machine);
    const uint16_t index = PageFontLookup(machine, name);
    // An index of 0xFFFF turns into -1 here, which ShowText reports as no font set. The font
    // itself is not touched until text is shown.
    machine->gstate->fontIndex = static_cast<int16_t>(index);
    machine->gstate->fontSize = size;
    machine->gstate->textMatrixChanged = 1;
}

void PagePlayTj(PageMachine* machine)
{
    ShowText(machine, ReadShow(machine), false, "Tj");
}

void PagePlayTJ(PageMachine* machine)
{
    ShowText(machine, ReadShow(machine), true, "TJ");
}

void PagePlayQuote(PageMachine* machine)
{
    // Read before the nesting test, so an ignored operator still moves past its operand.
    const uint16_t record = ReadShow(machine);
    if (OutsideText(machine, "'"))
        return;
    NextLine(machine->gstate);
    ShowText(machine, record, false, "'");
}

void PagePlayDoubleQuote(PageMachine* machine)
{
    // The operands come in the order word spacing, character spacing, string. The spacings are set
    // before the show and stay in force after it.
    const QSFixed aw = PageRead32(machine);
    const QSFixed ac = PageRead32(machine);
    const uint16_t record = ReadShow(machine);
    if (OutsideText(machine, "\""))
        return;
    machine->gstate->wordSpacing = aw;
    machine->gstate->charSpacing = ac;
    NextLine(machine->gstate);
    ShowText(machine, record, false, "\"");
}

void PagePlayD0(PageMachine* machine)
{
    // Taken before the operands are read, while the machine still stands at this operation.
    const PagePosition at = PageOperationPosition(machine);
    QSFixed v[2];
    PageReadFixed(machine, v, 2);
    PageCallObject(machine, kPageObjectD0, at, v);
}

void PagePlayD1(PageMachine* machine)
{
    const PagePosition at = PageOperationPosition(machine);
    QSFixed v[6];
    PageReadFixed(machine, v, 6);
    // Set before the client is called, so the call already sees the glyph marked as one that
    // declared its box with d1.
    machine->gstate->d1Set = 1;
    PageCallObject(machine, kPageObjectD1, at, v);
}
