// The operator table and the compile procedures: each checks its
// operator's operands against the signature and writes the operation, its
// operands and side records (paths, arrays, text-show records, image-
// reference slots) into the current chunk's lists.
#include "pdflib/content/PageOps.h"

#include <cstring>

#include "pdflib/content/PagePlay.h"
#include "pdflib/core/QSMemory.h"

// Turns page operators into a display list and moves the play cursor over it.
// PageMachineTablesInit has to run first: it builds gOps and gBuckets, through which PageOpLookup
// finds an operator by name and PageOpAt by index. Compile procedures take operands from the
// machine's stack, put a 16-bit operator index and its operands into the operation list, and refer
// to longer data in the side lists by offset. Path elements gather in one open record until a path
// end turns them into a single operation. PageOpOperandBytes must mirror what the compile
// procedures write, because PagePlaySkip steps by its result.
uint16_t gPageLongestSignature = 0;

namespace {

// Null until PageMachineTablesInit runs and again after PageOpTableFree. An operator's index is
// its position in this list, which leaves 0 free to mean "no operator" and to end a bucket chain.
QSList* gOps = nullptr;           // PageOpEntry, element 0 empty
uint16_t* gBuckets = nullptr;     // 256 heads

// Stored in pathHeader while no path is open; EndPath puts it back into pathHeader and pathData.
constexpr uint16_t kNoPath = 0xFFFF;
// Limits for operands already in 16.16 form, symmetric around zero at just under 32668. Integers
// have their own, wider clamp in PageOperandFixed.
constexpr QSFixed kFixedTop = 0x7F9BFFFE;
constexpr QSFixed kFixedBottom = static_cast<QSFixed>(0x80640002u);

bool IsNumber(const PageOperand* operand)
{
    return operand->tag == PageTagInteger || operand->tag == PageTagFixed;
}

// The operand `fromTop` places below the top, after checking that `needed`
// operands are there.
void NeedOperands(PageMachine* machine, uint32_t needed)
{
    // Checks the count alone and returns nothing; callers fetch the operands themselves with
    // PageOperandAt, where 0 is the top of the stack.
    if (PageOperandCount(machine) < needed)
        QSRaise(kPageErrTooFewOps);
}

QSFixed FixedOf(const PageOperand* operand)
{
    if (!IsNumber(operand))
        QSRaise(kPageErrWrongOpType);
    return PageOperandFixed(operand);
}

// ---- compile procedures ------------------------------------------------------------------

void CompileGeneric(PageMachine* machine)
{
    // The signature drives everything: one letter per operand, with 'f' written as 4 bytes and
    // each other letter as 2. PageOpOperandBytes sums the same sizes, so a new letter of another
    // width has to be added in both places.
    const PageOpEntry* op = machine->op;
    QSList* ops = machine->lists[kPageListOps];
    const uint32_t n = static_cast<uint32_t>(op->signatureLength);
    NeedOperands(machine, n);
    PageEmit16(ops, op->index);
    for (uint32_t i = 0; i < n; ++i) {
        // The first letter belongs to the deepest of the n operands. For Tf with "Ff", i = 0 reads
        // position 1, the font name, and i = 1 reads position 0, the size.
        const PageOperand* operand = PageOperandAt(machine, n - 1 - i);
        const char letter = op->signature[i];
        switch (letter) {
        case 'f': PageEmit32(ops, static_cast<uint32_t>(FixedOf(operand))); break;
        case 'i':
        case 'n':
            if (operand->tag != PageTagInteger)
                QSRaise(kPageErrWrongOpType);
            PageEmit16(ops, static_cast<uint16_t>(operand->value));
            break;
        case 'L':
        case 'F': PageEmit16(ops, static_cast<uint16_t>(operand->value)); break;
        case 'a':
            if (operand->tag != PageTagArray)
                QSRaise(kPageErrWrongOpType);
            PageEmit16(ops, static_cast<uint16_t>(operand->value));
            break;
        case 's':
            if (operand->tag != PageTagString)
                QSRaise(kPageErrWrongOpType);
            PageEmit16(ops, static_cast<uint16_t>(operand->value));
            break;
        case 'X': {
            // The slot goes into the aux list and the operation holds only its offset, so the
            // position can be filled in later without changing the operation's size.
            const PageXSlot slot{static_cast<QSAtom>(operand->value), 0, -1};
            const uint16_t at = PageEmitBytes(machine->lists[kPageListAux], &slot, sizeof slot, 4);
            PageEmit16(ops, at);
            ++machine->xobjectCount;
            break;
        }
        default:
            if (letter >= '1' && letter <= '9') {
                if (operand->tag != PageTagInteger)
                    QSRaise(kPageErrWrongOpType);
                // A negative digit operand would index before the tables
                // its play action uses (the render modes, caps and joins).
                if (operand->value < 0)
                    QSRaise(kPageErrNumberOutOfRange);
                // The digit is the highest value allowed: "2" for J accepts 0 to 2, so 3 J raises,
                // and "7" for Tr accepts 0 to 7.
                if (operand->value > letter - '0')
                    QSRaise(kPageErrOpTooLarge);
                PageEmit16(ops, static_cast<uint16_t>(operand->value));
                break;
            }
            // Letters such as C, P, t and T belong to operators with compile procedures of their
            // own. Reaching this line means the table pairs CompileGeneric with a signature it
            // can't write.
            QSRaise(1);
        }
    }
    PageOperandPop(machine, n);
}

// Handles operators with one number and a lower limit. FixedOf has already clamped the value to at
// most 0x7FFF0000, so with a high of 0x7FFFFFFE it is the low limit that decides: negative
// flatness or width raises, and so does a miter limit below 1, such as 0.5 (32768 against 65536).
void CompileRanged(PageMachine* machine, QSFixed low, QSFixed high)
{
    NeedOperands(machine, 1);
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, machine->op->index);
    const PageOperand* operand = PageOperandAt(machine, 0);
    const QSFixed value = FixedOf(operand);
    if (value < low || value > high)
        QSRaise(kPageErrNumberOutOfRange);
    PageEmit32(ops, static_cast<uint32_t>(value));
    PageOperandPop(machine, 1);
}

void CompileFlatness(PageMachine* machine) { CompileRanged(machine, 0, 0x7FFFFFFE); }
void CompileMiter(PageMachine* machine) { CompileRanged(machine, kQSFixedOne, 0x7FFFFFFE); }
void CompileWidth(PageMachine* machine) { CompileRanged(machine, 0, 0x7FFFFFFE); }

void CompilePS(PageMachine* machine)
{
    NeedOperands(machine, 1);
    const PageOperand* operand = PageOperandAt(machine, 0);
    if (operand->tag != PageTagString)
        QSRaise(kPageErrWrongOpType);
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, machine->op->index);
    PageEmit16(ops, static_cast<uint16_t>(operand->value));
    PageOperandPop(machine, 1);
}

// Adds one element to the open path in the aux list, opening a path if there is none. The
// operation list is not touched; the path appears there only when EndPath closes the record.
void CompilePathElement(PageMachine* machine)
{
    const PageOpEntry* op = machine->op;
    const uint32_t n = static_cast<uint32_t>(op->signatureLength);
    NeedOperands(machine, n);
    QSList* aux = machine->lists[kPageListAux];
    if (machine->pathHeader == kNoPath) {
        const PagePathHeader header{kPageWholePlane, 0, 0};
        machine->pathHeader = PageEmitBytes(aux, &header, sizeof header, 4);
        // Elements start right behind the header. EndPath subtracts this offset from the list's
        // count to get their length in bytes.
        machine->pathData = aux->count;
    }
    // An element is its operator index followed by 4 bytes for each number, in the order written:
    // "10 20 m" takes 2 + 2 * 4 = 10 bytes, and h takes 2.
    PageEmit16(aux, op->index);
    for (uint32_t i = 0; i < n; ++i)
        PageEmit32(aux, static_cast<uint32_t>(FixedOf(PageOperandAt(machine, n - 1 - i))));
    PageOperandPop(machine, n);
}

// Closes the open path with the given paint code, checks its elements and writes the one path
// operation that refers to it. A clip operator waiting on top of the stack is merged into the code
// first.
void EndPath(PageMachine* machine, uint16_t code)
{
    if (PageOperandCount(machine) > 0) {
        const PageOperand* top = PageOperandAt(machine, 0);
        if (top->tag == PageTagOperator) {
            // The clip bits are free in the paint codes, so adding works like setting them: W then
            // n gives 0x80 + 0x01 = 0x81, and W* then f gives 0x04 + 0x02 = 0x06.
            code = static_cast<uint16_t>(code + (top->value == kPageOpW ? kPagePathClip : kPagePathClipEvenOdd));
            PageOperandPop(machine, 1);
        }
    }
    // With no path open, a waiting W or W* has been popped by now and no operation is written.
    if (machine->pathHeader == kNoPath)
        return;
    QSList* aux = machine->lists[kPageListAux];
    const uint16_t headerAt = machine->pathHeader;
    PagePathHeader header;
    memcpy(&header, aux->storage + headerAt, sizeof header);
    header.bounds = kPageWholePlane;
    header.flags = static_cast<uint16_t>(header.flags | code);
    // Covers everything appended to the aux list since the path was opened. "10 20 m 30 40 l S"
    // gives two elements of 10 bytes, so 20.
    header.length = static_cast<uint16_t>(header.length + (aux->count - machine->pathData));
    memcpy(aux->storage + headerAt, &header, sizeof header);
    // The path is marked closed before the elements are checked, so when the check raises, the
    // next path element starts a new record instead of extending the refused one.
    machine->pathHeader = kNoPath;
    machine->pathData = kNoPath;
    // Every element must be a path element with 16.16 operands.
    const uint8_t* p = aux->storage + headerAt + sizeof header;
    // Other operators can append to the aux list too, and whatever they add while a path is open
    // falls inside this length. Walking it element by element stops such a path before an
    // operation refers to it.
    const uint8_t* end = p + header.length;
    while (p < end) {
        uint16_t index;
        memcpy(&index, p, 2);
        const PageOpEntry* element = index >= 1 && index <= kPageOpCount ? PageOpAt(index) : nullptr;
        if (!element || element->compile != CompilePathElement)
            QSRaise(kPageErrIllegalOpInPath);
        for (int32_t i = 0; i < element->signatureLength; ++i)
            if (element->signature[i] != 'f')
                QSRaise(kPageErrWrongOpType);
        p += 2 + 4 * element->signatureLength;
    }
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, kPageOpPath);
    PageEmit16(ops, headerAt);
}

#define PAGE_PATH_END(name, code) \
    void name(PageMachine* machine) { EndPath(machine, code); }
// Each code is a sum of the paint bits: b is close 0x40 + stroke 0x10 + fill 0x04 = 0x54, while b*
// takes the even-odd fill 0x08 instead and gives 0x58.
PAGE_PATH_END(CompileEnd54, 0x54)
PAGE_PATH_END(CompileEnd14, 0x14)
PAGE_PATH_END(CompileEnd58, 0x58)
PAGE_PATH_END(CompileEnd18, 0x18)
PAGE_PATH_END(CompileEnd04, 0x04)
PAGE_PATH_END(CompileEnd08, 0x08)
PAGE_PATH_END(CompileEnd80, 0x80)
PAGE_PATH_END(CompileEnd50, 0x50)
PAGE_PATH_END(CompileEnd10, 0x10)
#undef PAGE_PATH_END

void CompileClip(PageMachine* machine)
{
    // W and W* write no operation. They leave their own index on the operand stack, where the path
    // end that follows finds it on top and turns it into a clip bit.
    PageOperandPush(machine, machine->op->index, PageTagOperator);
}

// Writes the count and up to four values from the `count` operands above `base`.
void WriteColorValues(PageMachine* machine, QSList* ops, uint32_t first, uint32_t count)
{
    PageEmit16(ops, static_cast<uint16_t>(count));
    // Positions count from the top, so all - 1 is the oldest operand. With three operands and
    // first = 0, positions 2, 1 and 0 are read, which keeps the order of the page.
    const uint32_t all = PageOperandCount(machine);
    for (uint32_t i = 0; i < count; ++i) {
        const PageOperand* operand = PageOperandAt(machine, all - 1 - (first + i));
        PageEmit32(ops, static_cast<uint32_t>(FixedOf(operand)));
    }
}

// The number of components is not checked against the operator here, only the limit of four. An
// empty stack is accepted and writes a count of 0.
void CompileColor(PageMachine* machine)
{
    uint32_t count = PageOperandCount(machine);
    // Too many operands are reported, not raised. The oldest four are kept: five numbers before sc
    // write the first four and drop the last.
    if (count > 4) {
        PageMachineReportError(machine, kPageErrTooManyArgs, nullptr);
        count = 4;
    }
    // Run only for the type check. A non-number raises here, before the operator index is in the
    // operation list.
    for (uint32_t i = 0; i < count; ++i)
        FixedOf(PageOperandAt(machine, PageOperandCount(machine) - 1 - i));
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, machine->op->index);
    WriteColorValues(machine, ops, 0, count);
    PageOperandClear(machine);
}

// Accepts numbers with an optional pattern name on top. The pattern is looked up and loaded once
// at compile time, so a missing or bad one is reported and the operator writes nothing.
void CompileColorPattern(PageMachine* machine)
{
    uint32_t all = PageOperandCount(machine);
    if (all == 0) {
        PageMachineReportError(machine, kPageErrTooFewOps, nullptr);
        return;
    }
    const PageOperand* top = PageOperandAt(machine, 0);
    const bool named = top->tag == PageTagName;
    const QSAtom name = named ? static_cast<QSAtom>(top->value) : 0;
    uint32_t numbers = named ? all - 1 : all;
    if (numbers > 4) {
        PageMachineReportError(machine, kPageErrTooManyArgs, nullptr);
        numbers = 4;
    }
    for (uint32_t i = 0; i < numbers; ++i)
        FixedOf(PageOperandAt(machine, all - 1 - i));
    if (named) {
        const TavObj pattern = PageResLookup(machine, gPageNames.Pattern, name);
        if (TavObjGetType(pattern) == TavNull) {
            PageOperandClear(machine);
            PageMachineReportError(machine, kPageErrPatternNotFound, QSAtomGetString(name));
            return;
        }
        PageResEntry* entry = PageResCacheLoad(gPageNames.Pattern, pattern, machine);
        if (!entry) {
            PageOperandClear(machine);
            PageMachineReportError(machine, kPageErrBadPattern, nullptr);
            return;
        }
        // The load only proves that the pattern is usable. The operation keeps the name, not the
        // entry, so the reference is given back at once.
        PageResCacheRelease(entry);
    }
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, machine->op->index);
    // Written even without a pattern, as 0, so the count that follows is always 2 bytes into the
    // operands, where PageOpOperandBytes reads it.
    PageEmit16(ops, name);
    WriteColorValues(machine, ops, 0, numbers);
    PageOperandClear(machine);
}

void CompileDash(PageMachine* machine)
{
    NeedOperands(machine, 2);
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, machine->op->index);
    const PageOperand* array = PageOperandAt(machine, 1);
    const PageOperand* phase = PageOperandAt(machine, 0);
    if (array->tag != PageTagArray || !IsNumber(phase))
        QSRaise(kPageErrWrongOpType);
    // The array operand holds the offset of a record made by CompileArrayEnd: a 4-byte count, then
    // 8 bytes per item, so item i starts at 4 + 8 * i.
    const uint8_t* record = machine->lists[kPageListAux]->storage + array->value;
    uint16_t count;
    memcpy(&count, record, 2);
    if (count > 11)
        QSRaise(kPageErrArrayLenWrong);
    bool allZero = true;
    for (uint32_t i = 0; i < count; ++i) {
        PageOperand item;
        memcpy(&item, record + 4 + 8 * i, sizeof item);
        if (!IsNumber(&item) || item.value < 0)
            QSRaise(kPageErrInvalidDash);
        allZero = allZero && item.value == 0;
    }
    // An empty array passes, but one made up of zeros alone is refused. [0 3] passes because one
    // nonzero length is enough.
    if (count > 0 && allZero)
        QSRaise(kPageErrInvalidDash);
    // The phase is taken as written: an integer past the 16.16 range is refused, not clamped.
    const int64_t value = phase->tag == PageTagInteger ? static_cast<int64_t>(phase->value) * 65536 : phase->value;
    // 32767 gives 2147418112 and passes; 32768 gives 2147483648 and raises. The product is formed
    // in 64 bits so that it can't overflow before this test.
    if (value < -0x7FFFFFFF || value > 0x7FFFFFFE)
        QSRaise(kPageErrNumberOutOfRange);
    PageEmit16(ops, static_cast<uint16_t>(array->value));
    PageEmit32(ops, static_cast<uint32_t>(value));
    PageOperandPop(machine, 2);
}

void CompileArrayStart(PageMachine* machine)
{
    PageOperandPush(machine, 0, PageTagMark);
}

// Packs the operands above the nearest mark into an aux record and replaces them and the mark with
// one array operand.
void CompileArrayEnd(PageMachine* machine)
{
    const uint32_t all = PageOperandCount(machine);
    uint32_t mark = all;
    for (uint32_t i = 0; i < all; ++i)
        if (PageOperandAt(machine, i)->tag == PageTagMark) {
            mark = i;
            break;
        }
    // Positions run from 0 to all - 1, so all means that no mark was found. The whole stack is
    // dropped and no array results.
    if (mark == all) {
        PageOperandClear(machine);
        return;
    }
    for (uint32_t i = 0; i < mark; ++i) {
        const uint16_t tag = PageOperandAt(machine, i)->tag;
        // Only numbers and strings may be items. A nested array has already become an array
        // operand when the outer bracket closes, so it is refused here and the stack is cleared.
        if (tag != PageTagInteger && tag != PageTagFixed && tag != PageTagString) {
            PageOperandClear(machine);
            return;
        }
    }
    QSList* aux = machine->lists[kPageListAux];
    const uint32_t head = mark;
    const uint16_t at = PageEmitBytes(aux, &head, 4, 4);
    for (uint32_t i = 0; i < mark; ++i) {
        // The deepest item is written first, so the record keeps the order of the page.
        PageOperand item = *PageOperandAt(machine, mark - 1 - i);
        if (item.tag == PageTagInteger || item.tag == PageTagFixed) {
            // Numbers are stored in 16.16 form whatever their type was, so [1 2] is stored as
            // 65536 and 131072, both tagged as fixed.
            item.value = PageOperandFixed(&item);
            item.tag = PageTagFixed;
        }
        // Zeroed first because only 6 of the 8 bytes are filled: the value in 0 to 3 and the tag
        // in 4 and 5.
        uint8_t bytes[8] = {};
        memcpy(bytes, &item.value, 4);
        memcpy(bytes + 4, &item.tag, 2);
        PageEmitBytes(aux, bytes, 8, 1);
    }
    PageOperandPop(machine, mark + 1);
    PageOperandPush(machine, at, PageTagArray);
}

uint16_t StringLength(const PageMachine* machine, int32_t offset)
{
    uint16_t length;
    // A string's length sits in the 2 bytes just before the offset that its operand holds.
    memcpy(&length, machine->lists[kPageListStrings]->storage + offset - 2, 2);
    return length;
}

// Creates a record with whole-plane bounds and the "not computed" advance. The text offset points
// into the strings list for Tj and the quote operators, but into the aux list for TJ, which passes
// a length of 0.
uint16_t ReserveTextShow(PageMachine* machine, uint16_t text, uint16_t length)
{
    const PageTextShow record{kPageWholePlane, 0x7FFFFFFE, 0, 0, text, length};
    return PageEmitBytes(machine->lists[kPageListAux], &record, sizeof record, 4);
}

void CompileTextShow(PageMachine* machine)
{
    const PageOpEntry* op = machine->op;
    const bool spacing = op->index == kPageOpDoubleQuote;
    NeedOperands(machine, spacing ? 3 : 1);
    const PageOperand* string = PageOperandAt(machine, 0);
    if (string->tag != PageTagString)
        QSRaise(kPageErrWrongOpType);
    QSFixed aw = 0, ac = 0;
    if (spacing) {
        aw = FixedOf(PageOperandAt(machine, 2));
        ac = FixedOf(PageOperandAt(machine, 1));
    }
    // The operands have passed their type checks by now, so a refused one leaves neither a
    // text-show record nor an operator index behind.
    const uint16_t record = ReserveTextShow(machine, static_cast<uint16_t>(string->value),
                                            StringLength(machine, string->value));
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, op->index);
    if (spacing) {
        PageEmit32(ops, static_cast<uint32_t>(aw));
        PageEmit32(ops, static_cast<uint32_t>(ac));
    }
    PageEmit16(ops, record);
    PageOperandPop(machine, spacing ? 3 : 1);
}

void CompileTextShowArray(PageMachine* machine)
{
    NeedOperands(machine, 1);
    const PageOperand* array = PageOperandAt(machine, 0);
    if (array->tag != PageTagArray)
        QSRaise(kPageErrWrongOpType);
    const uint16_t record = ReserveTextShow(machine, static_cast<uint16_t>(array->value), 0);
    QSList* ops = machine->lists[kPageListOps];
    PageEmit16(ops, machine->op->index);
    PageEmit16(ops, record);
    PageOperandPop(machine, 1);
}

void CompileBX(PageMachine* machine)
{
    ++machine->bxDepth;
}

void CompileEX(PageMachine* machine)
{
    // An EX without a matching BX is reported and ignored, which keeps the depth from dropping
    // below zero.
    if (machine->bxDepth == 0) {
        PageMachineReportError(machine, kPageErrUnexpectedOpInDisplay, nullptr);
        return;
    }
    --machine->bxDepth;
}

void CompileDiscard(PageMachine* machine)
{
    // Drops the operands and writes nothing, so marked-content operators and stray tokens such as
    // true or << can't leave operands for the next operator.
    PageOperandClear(machine);
}

// Stands in for operators that write no operation under their own index: path elements and path
// ends play through %path, while W, BX and the discarded ones leave nothing to play.
void PlayNothing(PageMachine*) {}

// ---- the table ---------------------------------------------------------------------------

struct OpDefinition {
    const char* name;
    const char* signature;
    PageOpProc compile;
    PageOpProc play;
};

// Order matters: an operator's index is its position here counted from 1, and the kPageOp
// constants rely on it. BI is fifth and "%path" is 69th, so inserting a row in the middle shifts
// every constant behind it.
const OpDefinition kOperators[kPageOpCount] = {
    {"b", "none", CompileEnd54, PlayNothing},
    {"B", "none", CompileEnd14, PlayNothing},
    {"b*", "none", CompileEnd58, PlayNothing},
    {"B*", "none", CompileEnd18, PlayNothing},
    {"BI", "X", PageCompileInlineImage, PagePlayInlineImage},
    {"BT", "none", CompileGeneric, PagePlayBT},
    {"c", "ffffff", CompilePathElement, PlayNothing},
    {"cs", "L", CompileGeneric, PagePlayFillSpace},
    {"CS", "L", CompileGeneric, PagePlayStrokeSpace},
    {"cm", "ffffff", CompileGeneric, PagePlayConcat},
    {"d", "af", CompileDash, PagePlayDash},
    {"d0", "ff", CompileGeneric, PagePlayD0},
    {"d1", "ffffff", CompileGeneric, PagePlayD1},
    {"Do", "X", CompileGeneric, PagePlayDo},
    {"ET", "none", CompileGeneric, PagePlayET},
    {"f", "none", CompileEnd04, PlayNothing},
    {"f*", "none", CompileEnd08, PlayNothing},
    {"F", "none", CompileEnd04, PlayNothing},
    {"g", "C", CompileColor, PagePlayGrayFill},
    {"G", "C", CompileColor, PagePlayGrayStroke},
    {"gs", "L", CompileGeneric, PagePlayExtGState},
    {"h", "none", CompilePathElement, PlayNothing},
    {"i", "f", CompileFlatness, PagePlayFlatness},
    {"j", "2", CompileGeneric, PagePlayLineJoin},
    {"J", "2", CompileGeneric, PagePlayLineCap},
    {"k", "C", CompileColor, PagePlayCMYKFill},
    {"K", "C", CompileColor, PagePlayCMYKStroke},
    {"l", "ff", CompilePathElement, PlayNothing},
    {"m", "ff", CompilePathElement, PlayNothing},
    {"M", "f", CompileMiter, PagePlayMiterLimit},
    {"n", "none", CompileEnd80, PlayNothing},
    {"q", "none", CompileGeneric, PagePlaySave},
    {"Q", "none", CompileGeneric, PagePlayRestore},
    {"re", "ffff", CompilePathElement, PlayNothing},
    {"ri", "L", CompileGeneric, PagePlayIntent},
    {"rg", "C", CompileColor, PagePlayRGBFill},
    {"RG", "C", CompileColor, PagePlayRGBStroke},
    {"s", "none", CompileEnd50, PlayNothing},
    {"S", "none", CompileEnd10, PlayNothing},
    {"sc", "C", CompileColor, PagePlayColorFill},
    {"SC", "C", CompileColor, PagePlayColorStroke},
    {"scn", "P", CompileColorPattern, PagePlayColorPatternFill},
    {"SCN", "P", CompileColorPattern, PagePlayColorPatternStroke},
    {"Tc", "f", CompileGeneric, PagePlayTextValue},
    {"Td", "ff", CompileGeneric, PagePlayTextMove},
    {"TD", "ff", CompileGeneric, PagePlayTextMove},
    {"Tf", "Ff", CompileGeneric, PagePlayTf},
    {"Tj", "t", CompileTextShow, PagePlayTj},
    {"TJ", "T", CompileTextShowArray, PagePlayTJ},
    {"TL", "f", CompileGeneric, PagePlayTextValue},
    {"Tm", "ffffff", CompileGeneric, PagePlayTm},
    {"Tr", "7", CompileGeneric, PagePlayTr},
    {"Ts", "f", CompileGeneric, PagePlayTextValue},
    {"Tw", "f", CompileGeneric, PagePlayTextValue},
    {"Tz", "f", CompileGeneric, PagePlayTextValue},
    {"T*", "none", CompileGeneric, PagePlayNextLine},
    {"v", "ffff", CompilePathElement, PlayNothing},
    {"w", "f", CompileWidth, PagePlayLineWidth},
    {"W", "none", CompileClip, PlayNothing},
    {"W*", "none", CompileClip, PlayNothing},
    {"y", "ffff", CompilePathElement, PlayNothing},
    {"'", "t", CompileTextShow, PagePlayQuote},
    {"\"", "fft", CompileTextShow, PagePlayDoubleQuote},
    {"[", "none", CompileArrayStart, nullptr},
    {"]", "none", CompileArrayEnd, nullptr},
    {"PS", "s", CompilePS, PagePlayPS},
    {"BX", "none", CompileBX, PlayNothing},
    {"EX", "none", CompileEX, PlayNothing},
    {"%path", "p", nullptr, PagePlayPath},
    {"%2", "AAA", nullptr, PagePlayChunkLink},
    {"BMC", "none", CompileDiscard, PlayNothing},
    {"BDC", "none", CompileDiscard, PlayNothing},
    {"EMC", "none", CompileDiscard, PlayNothing},
    {"MP", "none", CompileDiscard, PlayNothing},
    {"DP", "none", CompileDiscard, PlayNothing},
    {"<<", "none", CompileDiscard, PlayNothing},
    {">>", "none", CompileDiscard, PlayNothing},
    {"true", "none", CompileDiscard, PlayNothing},
    {"false", "none", CompileDiscard, PlayNothing},
    {"null", "none", CompileDiscard, PlayNothing},
};

uint16_t* PageOpRegister(QSList* list, uint16_t* buckets, const char* name, const char* signature, PageOpProc compile,
                         PageOpProc play)
{
    PageOpEntry entry{};
    entry.name = name;
    // "none" has to become null; taken literally it would count as a signature of four letters.
    entry.signature = strcmp(signature, "none") == 0 ? nullptr : signature;
    entry.signatureLength = entry.signature ? static_cast<int32_t>(strlen(entry.signature)) : 0;
    entry.compile = compile;
    entry.play = play;
    entry.index = list->count;
    uint16_t* bucket = &buckets[PageOpHash(name)];
    // The new entry takes over the old head as its successor. The bucket is updated only after the
    // append, so it never points to an entry that isn't in the list yet.
    entry.next = *bucket;
    QSListAppend(list, &entry);
    *bucket = entry.index;
    // With this table the value ends at 6, reached by six-number operators such as c and cm.
    if (entry.signatureLength > gPageLongestSignature)
        gPageLongestSignature = static_cast<uint16_t>(entry.signatureLength);
    return bucket;
}

void PageInitOpTable(QSList* list, uint16_t* buckets)
{
    for (const OpDefinition& op : kOperators)
        PageOpRegister(list, buckets, op.name, op.signature, op.compile, op.play);
}

}  // namespace

QSFixed PageOperandFixed(const PageOperand* operand)
{
    if (operand->tag == PageTagInteger) {
        // Handling both ends first keeps the multiplication below within 32 bits: the largest
        // value left is 32766 and the smallest is -32767.
        if (operand->value >= 32767)
            return 0x7FFF0000;
        if (operand->value <= -32768)
            return static_cast<QSFixed>(0x80000000u);
        return operand->value * 65536;
    }
    if (operand->value >= kFixedTop)
        return kFixedTop;
    if (operand->value <= kFixedBottom)
        return kFixedBottom;
    return operand->value;
}

// Yields a bucket from 0 to 255. For "Tj", T gives 84 - 32 = 52, then 106 + 52 * 32 = 1770, whose
// low byte is 234. An empty name gives 0 and nothing past its terminator is read.
uint16_t PageOpHash(const char* name)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
    uint32_t h = *p > 32 ? *p - 32u : 0u;
    if (*p)
        for (++p; *p; ++p)
            h = (*p + h * 32) & 0xFF;
    return static_cast<uint16_t>(h & 0xFF);
}

const PageOpEntry* PageOpLookup(PageMachine*, const char* name)
{
    if (!gOps)
        return nullptr;
    // Buckets are shared by different names, so the name is compared at each step. Index 0 ends
    // the walk, for an empty bucket as well.
    for (uint16_t i = gBuckets[PageOpHash(name)]; i; i = PageOpAt(i)->next) {
        const PageOpEntry* entry = PageOpAt(i);
        if (strcmp(entry->name, name) == 0)
            return entry;
    }
    return nullptr;
}

const PageOpEntry* PageOpAt(uint16_t index)
{
    // Index 0 is the empty first element, so it gets null like an index past the end or a table
    // that isn't built.
    if (!gOps || index == 0 || index >= gOps->count)
        return nullptr;
    return static_cast<const PageOpEntry*>(QSListItem(gOps, index));
}

uint16_t PageOpTableCount()
{
    return gOps ? static_cast<uint16_t>(gOps->count - 1) : 0;
}

void PageEndPathWithoutPaint(PageMachine* machine)
{
    // Code 0 adds no paint bits, but a waiting clip still counts, and an open path still becomes a
    // path operation.
    EndPath(machine, 0);
}

// The special cases come first because their layout can't be summed from signature letters:
// colours carry their own count, and a chunk link takes four 32-bit positions (16 bytes) although
// its signature has three letters.
uint32_t PageOpOperandBytes(const PageOpEntry* entry, const uint8_t* p)
{
    uint16_t count;
    if (entry->compile == CompileColor) {
        memcpy(&count, p, 2);
        return 2 + 4u * count;
    }
    if (entry->compile == CompileColorPattern) {
        memcpy(&count, p + 2, 2);
        return 4 + 4u * count;
    }
    if (entry->compile == CompileDash)
        return 6;
    if (entry->compile == CompileTextShow)
        return entry->index == kPageOpDoubleQuote ? 10 : 2;
    if (entry->compile == CompileTextShowArray || entry->compile == CompilePS || entry->index == kPageOpBI ||
        entry->index == kPageOpPath)
        return 2;
    if (entry->index == kPageOpChunkLink)
        return 16;
    if (entry->compile == CompileFlatness || entry->compile == CompileMiter || entry->compile == CompileWidth)
        return 4;
    uint32_t bytes = 0;
    for (int32_t i = 0; i < entry->signatureLength; ++i)
        bytes += entry->signature[i] == 'f' ? 4 : 2;
    return bytes;
}

// Builds the table and starts the resource cache. Tables from an earlier call are freed first, so
// it can run again; on failure both are torn down and the same error code is raised again.
void PageMachineTablesInit(QSInitRecord*)
{
    PageOpTableFree();
    QSGuard guard;
    try {
        gBuckets = static_cast<uint16_t*>(QSMemCallocOrRaise(256, sizeof(uint16_t)));
        gOps = QSListNewSized(sizeof(PageOpEntry), 0, kPageOpCount + 1, 8);
        // Fills element 0 before any operator is registered, so the first one gets index 1.
        QSListAppend(gOps, nullptr);
        PageInitOpTable(gOps, gBuckets);
        QSListCompact(gOps);
        PageResCacheInit();
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        PageOpTableFree();
        PageResCacheTerm();
        QSRaise(code);
    }
}

void PagePlaySkip(PageMachine* machine)
{
    // Needs machine->op to be the current operation and the cursor to be at its first operand.
    machine->cursor += PageOpOperandBytes(machine->op, machine->cursor);
}

// Moves play to the next chunk. Each position holds a list number in its high 16 bits and an
// offset in its low 16 bits: 0x00050010 means list 5, offset 16.
void PagePlayChunkLink(PageMachine* machine)
{
    PagePosition links[4];
    for (PagePosition& link : links)
        link = static_cast<PagePosition>(PageRead32(machine));
    // A first position of 0 ends the display list; the null cursor tells the caller so, and the
    // machine's lists stay as they are.
    if (links[0] == 0) {
        machine->cursor = nullptr;
        return;
    }
    for (uint32_t i = 0; i < kPageListCount; ++i) {
        QSList* list = PageMachineListAt(machine, static_cast<uint16_t>(links[i] >> 16));
        if (!list)
            QSRaise(kPageErrUnexpectedOpInDisplay);
        machine->lists[i] = list;
    }
    // Only the first position's offset is used. The other three just choose the lists that later
    // offsets refer to.
    machine->cursor = machine->lists[0]->storage + (links[0] & 0xFFFF);
}

void PageOpTableFree()
{
    // Clearing both pointers makes PageOpLookup and PageOpAt return null and lets this run twice.
    // The first PageMachineTablesInit calls it with both still null.
    QSMemFree(gBuckets);
    gBuckets = nullptr;
    QSListFree(gOps);
    gOps = nullptr;
}
