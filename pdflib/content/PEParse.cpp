// The content-stream parser's driver: its context, the operand stack, the
// token loop over a stream or an array of streams, and the operator table.
#include "pdflib/content/PEParse.h"

#include <algorithm>
#include <cstring>

#include "pdflib/content/PageMachine.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDDoc.h"

namespace {

// ---- the operator table ------------------------------------------------------------------
constexpr uint16_t kBuckets = 37;
// Ends a chain and marks an empty bucket. Slot indexes start at 0, so zero could not serve for
// this.
constexpr uint16_t kNoEntry = 0xFFFF;

struct OpSlot {
    QSAtom atom;
    // An index into slots, not a pointer: the next slot whose atom falls in the same bucket.
    uint16_t next;
    const char* text;
    PEOpHandler handler;
};

// Header and slots share one block. PEInitOpTable allocates room for kPEOperatorCount slots, so
// slots runs past its declared length and sizeof(OpTable) is not the table's size.
struct OpTable {
    uint16_t heads[kBuckets];
    uint16_t count;
    OpSlot slots[1];  // kPEOperatorCount
};

// Shared by all parses and kept when one ends. It is null before the first PEInitOpTable and again
// after PEOpTableFree.
OpTable* gOpTable = nullptr;

// A real past the 16.16 range (a TJ number such as -41457.3, which moves
// a page number across a running head) is kept as the nearest integer:
// TJ sums its numbers in 64 bits, and every other operator scales an
// integer to 16.16 with saturation as it did the real. Answers whether
// the text is such a real.
bool IntegerOfLargeReal(const char* text, int32_t* value)
{
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Capped after every digit, so a number of any length stays far inside 64 bits.
    int64_t whole = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        whole = std::min<int64_t>(whole * 10 + (*text - '0'), INT32_MAX);
    // The first decimal digit alone decides the rounding. It works on the magnitude, so halves go
    // away from zero: -41457.5 becomes 41458 here and -41458 once the sign is back.
    if (*text == '.' && text[1] >= '5' && text[1] <= '9')
        whole = std::min<int64_t>(whole + 1, INT32_MAX);
    // Tested after rounding: 32767.5 has become 32768 and counts as large, while 32767.4 stays
    // 32767 and is refused, with *value left unset.
    if (whole < 32768)
        return false;
    *value = static_cast<int32_t>(negative ? -whole : whole);
    return true;
}

// Walks the chain of the atom's bucket; null for a word that is no operator. The table must exist,
// since gOpTable is not checked here.
const OpSlot* FindOp(QSAtom atom)
{
    for (uint16_t at = gOpTable->heads[atom % kBuckets]; at != kNoEntry; at = gOpTable->slots[at].next)
        if (gOpTable->slots[at].atom == atom)
            return &gOpTable->slots[at];
    return nullptr;
}

// ---- operands ----------------------------------------------------------------------------
void ReleaseEntry(PEOperand* entry)
{
    // The type tells how to free what is owned, so it must still be the one the entry was filled
    // with. The push functions therefore set a new type only after NextEntry has released the old
    // contents.
    if (entry->owned) {
        if (entry->type == kPEOperandObject)
            TavObjDestroy(entry->object);
        else
            QSMemFree(entry->text);
    }
    // Leaves the entry owning nothing, so releasing it a second time frees nothing.
    entry->owned = 0;
    entry->text = nullptr;
    entry->object = TavNewNull();
}

// The next free entry, the stack grown by 40 when full; whatever an entry
// popped earlier still owned goes first.
PEOperand* NextEntry(PEParseCtx* ctx)
{
    // The count is not raised here. Each push function does that once its entry is filled, so an
    // allocation that raises midway leaves no half-filled operand on the stack.
    PEOperandStack* stack = &ctx->operands;
    if (stack->count == stack->capacity) {
        const int32_t capacity = stack->capacity + kPEOperandsGrowth;
        PEOperand* entries = static_cast<PEOperand*>(
            QSMemReallocOrRaise(stack->entries, static_cast<uint32_t>(capacity) * sizeof(PEOperand)));
        // Inline text moved with its entry.
        for (int32_t i = 0; i < stack->used; ++i)
            if (!entries[i].owned && entries[i].text)
                entries[i].text = entries[i].inlineText;
        stack->entries = entries;
        stack->capacity = capacity;
    }
    PEOperand* entry = &stack->entries[stack->count];
    // Below used, the entry was written since the last clear and may still own a block. From used
    // upward it may be raw memory, which ReleaseEntry must not read.
    if (stack->count < stack->used)
        ReleaseEntry(entry);
    else
        stack->used = stack->count + 1;
    entry->owned = 0;
    entry->text = nullptr;
    entry->length = 0;
    entry->value = 0;
    entry->object = TavNewNull();
    return entry;
}

// ---- strings and streams -----------------------------------------------------------------
void GrowthAppend(PEParseCtx* ctx, const uint8_t* bytes, uint32_t n)
{
    if (n == 0)
        return;
    // The sum is unsigned, so a result smaller than growthLength means it wrapped.
    if (ctx->growthLength + n < ctx->growthLength)
        QSRaise(kPageGenErrListOverflow);
    if (ctx->growthLength + n > ctx->growthCapacity) {
        uint32_t capacity = ctx->growthCapacity ? ctx->growthCapacity : 1024;
        // Doubles until the bytes fit: with 1000 bytes held and 3000 more, 1024 goes to 2048 and
        // then 4096. Past 0x7FFFFFFF doubling would wrap, so the exact length is taken instead.
        while (capacity < ctx->growthLength + n)
            capacity = capacity > 0x7FFFFFFF ? ctx->growthLength + n : capacity * 2;
        ctx->growth = static_cast<uint8_t*>(QSMemReallocOrRaise(ctx->growth, capacity));
        ctx->growthCapacity = capacity;
    }
    memcpy(ctx->growth + ctx->growthLength, bytes, n);
    ctx->growthLength += n;
}

// Callback handed to TavLexToken by PEReadToken; it gathers the parts of a long string in
// ctx->growth.
void StringPart(TavToken* token, void* data)
{
    PEParseCtx* ctx = static_cast<PEParseCtx*>(data);
    GrowthAppend(ctx, reinterpret_cast<const uint8_t*>(token->text), token->length);
}

void CloseStream(PEParseCtx* ctx)
{
    // The field is cleared before the close, so if the close raises, FreeParseState does not close
    // the same stream again.
    QSStm* stm = ctx->stm;
    ctx->stm = nullptr;
    if (stm)
        QSStmClose(stm);
}

// Opens the next stream of the contents; false when none is left. Array
// elements that are not streams are passed over.
bool OpenNext(PEParseCtx* ctx)
{
    for (;;) {
        TavObj stream;
        // A negative count means contents is itself the one stream; otherwise opened is the index
        // of the next array element.
        if (ctx->streamCount < 0) {
            if (ctx->opened > 0)
                return false;
            stream = ctx->contents;
        } else {
            if (ctx->opened >= ctx->streamCount)
                return false;
            stream = TavArrayGet(ctx->contents, ctx->opened);
        }
        // Counted before the type check, so an element that is passed over is not looked at again.
        ++ctx->opened;
        if (TavObjGetType(stream) != TavStream)
            continue;
        ctx->stm = TavStreamOpenStm(stream, kTavStreamDecoded);
        if (!ctx->stm)
            QSRaise(kPageErrParseContextError);
        return true;
    }
}

void CollectFont(PEParseCtx* ctx, TavObj key, TavObj value)
{
    // Grows by 16 entries at a time. The capacity is updated only after the reallocation
    // succeeded, so it always matches the block.
    if (ctx->fontCount == ctx->fontCapacity) {
        const int32_t capacity = ctx->fontCapacity + 16;
        ctx->fonts = static_cast<PEFontEntry*>(
            QSMemReallocOrRaise(ctx->fonts, static_cast<uint32_t>(capacity) * sizeof(PEFontEntry)));
        ctx->fontCapacity = capacity;
    }
    ctx->fonts[ctx->fontCount++] = PEFontEntry{value, TavNameValue(key)};
}

// The sink used by PDEContentCreateInState: its data is the content being built, so top-level
// elements are added straight to it.
void SinkToContent(PDEObject element, void* data)
{
    PDEContentAddElem(static_cast<PDEContentRec*>(data), 0x7FFFFFFE, element);
}

// Numbers, strings and names pile up as operands until an operator word arrives, whose handler
// takes them from the stack. Nothing is cleared between streams, so operands at the end of one
// array element still serve an operator at the start of the next.
void TokenLoop(PEParseCtx* ctx)
{
    const QSAtom bi = QSAtomFromString("BI");
    TavToken token;
    for (;;) {
        PEReadToken(ctx, &token);
        switch (token.kind) {
        case kTavTokenEnd:
            return;
        case kTavTokenInteger:
            PEOperandPushNumber(ctx, kPEOperandInteger, token.number);
            break;
        case kTavTokenReal: {
            int32_t whole;
            // 40000.5 does not fit 16.16 and is pushed as the integer 40001; 1.5 is pushed as the
            // 16.16 value 98304.
            if (IntegerOfLargeReal(token.text, &whole))
                PEOperandPushNumber(ctx, kPEOperandInteger, whole);
            else
                PEOperandPushNumber(ctx, kPEOperandFixed, token.number);
            break;
        }
        case kTavTokenString:
            PEOperandPushText(ctx, kPEOperandString, reinterpret_cast<const uint8_t*>(token.text), token.length);
            break;
        case kTavTokenName: {
            // Names keep their slash on the stack, which is what tells them from keywords of the
            // same operand type.
            if (token.text[0] == '/') {
                PEOperandPushText(ctx, kPEOperandName, reinterpret_cast<const uint8_t*>(token.text), token.length);
                break;
            }
            const QSAtom atom = QSAtomFromString(token.text);
            if (atom == bi) {
                PEReadInlineImage(ctx);
                // What came before BI belongs to no operator.
                PEOperandClear(ctx);
                break;
            }
            const OpSlot* op = FindOp(atom);
            if (op)
                op->handler(ctx);
            // Operands go after every operator, so a handler need not pop them all, and an unknown
            // word discards them too. The three opening and closing marks are exceptions: what
            // lies on the stack around them still belongs to the operator to come.
            if (!op || (strcmp(token.text, "[") != 0 && strcmp(token.text, "]") != 0 && strcmp(token.text, "<<") != 0))
                PEOperandClear(ctx);
            break;
        }
        default:
            break;
        }
    }
}

PEGStateRec* NewInitialState()
{
    PEGStateRec* state = static_cast<PEGStateRec*>(QSMemCallocOrRaise(1, sizeof(PEGStateRec)));
    QSFixedMatrixSetIdentity(&state->ctm);
    PDEGStateSetDefault(&state->gstate);
    QSFixedMatrixSetIdentity(&state->textMatrix);
    QSFixedMatrixSetIdentity(&state->runMatrix);
    state->runDirty = 1;
    state->horizontalScale = kQSFixedOne;
    state->fontName = kQSAtomNone;
    return state;
}

// Also runs on a context that was only partly set up: the driver zeroes it first, and each pointer
// is nulled once its object is gone. The content itself is the caller's and is left alone.
void FreeParseState(PEParseCtx* ctx)
{
    CloseStream(ctx);
    if (ctx->states) {
        for (int32_t i = QSPtrArrayCount(ctx->states) - 1; i >= 0; --i)
            PEGStateFree(static_cast<PEGStateRec*>(QSPtrArrayGet(ctx->states, i)));
        QSPtrArrayFree(ctx->states);
        ctx->states = nullptr;
    }
    ctx->state = nullptr;
    if (ctx->containers)
        QSPtrArrayFree(ctx->containers);
    ctx->containers = nullptr;
    // Must come before the entries are freed, because the text blocks and objects are reached
    // through them.
    PEOperandClear(ctx);
    QSMemFree(ctx->operands.entries);
    ctx->operands.entries = nullptr;
    QSMemFree(ctx->fonts);
    ctx->fonts = nullptr;
    QSMemFree(ctx->path);
    ctx->path = nullptr;
    QSMemFree(ctx->growth);
    ctx->growth = nullptr;
    // Text still open here is dropped, not emitted. After a parse that succeeded, PEFlushText has
    // already passed it on.
    PDEReleaseSafe(ctx->text);
    ctx->text = nullptr;
    PDEReleaseSafe(ctx->font);
    ctx->font = nullptr;
    PDEReleaseSafe(ctx->firstClip);
    ctx->firstClip = nullptr;
}

}  // namespace

// ---- operands ----------------------------------------------------------------------------

PEOperand* PEOperandPop(PEParseCtx* ctx)
{
    // The returned entry stays readable after the pop, along with any text it owns, but only until
    // the next push or clear, which may reuse, move or release it.
    if (ctx->operands.count <= 0)
        QSRaise(kQSErrBadParm);
    return &ctx->operands.entries[--ctx->operands.count];
}

QSFixed PEOperandFixed(const PEOperand* operand)
{
    if (operand->type == kPEOperandInteger) {
        // Scaled in 64 bits and then clamped: 32767 fits, 32768 would be 2147483648 and becomes
        // kQSFixedMax, and -32768 lands exactly on INT32_MIN.
        const int64_t scaled = static_cast<int64_t>(operand->value) * kQSFixedOne;
        return scaled > INT32_MAX ? kQSFixedMax : scaled < INT32_MIN ? kQSFixedMin : static_cast<QSFixed>(scaled);
    }
    if (operand->type == kPEOperandFixed)
        return operand->value;
    QSRaise(kPageErrWrongOpType);
}

QSFixed PEOperandPopFixed(PEParseCtx* ctx) { return PEOperandFixed(PEOperandPop(ctx)); }

int32_t PEOperandPopInt(PEParseCtx* ctx)
{
    const PEOperand* operand = PEOperandPop(ctx);
    if (operand->type == kPEOperandInteger)
        return operand->value;
    // Rounds to the nearest integer, halves upward: 2.5 gives 3 and -2.5 gives -2. The 64-bit sum
    // keeps the added half from overflowing near the top of the range.
    if (operand->type == kPEOperandFixed)
        return static_cast<int32_t>((static_cast<int64_t>(operand->value) + 0x8000) >> 16);
    QSRaise(kPageErrWrongOpType);
}

QSAtom PEOperandPopName(PEParseCtx* ctx, bool stripSlash)
{
    const PEOperand* operand = PEOperandPop(ctx);
    if (operand->type != kPEOperandName)
        QSRaise(kPageErrWrongOpType);
    // Reads up to the terminating zero that PEOperandPushText adds to names. With stripSlash, /F1
    // gives the atom of F1.
    const char* text = reinterpret_cast<const char*>(operand->text);
    if (stripSlash && text[0] == '/')
        ++text;
    return QSAtomFromString(text);
}

void PEOperandPopMatrix(PEParseCtx* ctx, QSFixedMatrix* matrix)
{
    // The last number written is on top, so the array is filled from the back: for 1 0 0 1 72 720,
    // the 720 is popped first into values[5].
    QSFixed values[6];
    for (int i = 5; i >= 0; --i)
        values[i] = PEOperandPopFixed(ctx);
    QSFixedMatrixSet(matrix, values[0], values[1], values[2], values[3], values[4], values[5]);
}

PEOperand* PEOperandPeek(PEParseCtx* ctx, int32_t fromBottom)
{
    if (fromBottom < 0 || fromBottom >= ctx->operands.count)
        QSRaise(kQSErrBadParm);
    return &ctx->operands.entries[fromBottom];
}

void PEOperandClear(PEParseCtx* ctx)
{
    PEOperandStack* stack = &ctx->operands;
    // Runs to used rather than count, since popped entries may still own text or an object.
    for (int32_t i = 0; i < stack->used; ++i)
        ReleaseEntry(&stack->entries[i]);
    stack->count = 0;
    stack->used = 0;
}

void PEOperandPushNumber(PEParseCtx* ctx, int32_t type, int32_t value)
{
    PEOperand* entry = NextEntry(ctx);
    entry->type = type;
    entry->value = value;
    ++ctx->operands.count;
}

void PEOperandPushText(PEParseCtx* ctx, int32_t type, const uint8_t* bytes, uint32_t length)
{
    PEOperand* entry = NextEntry(ctx);
    entry->type = type;
    // growthLength is reset before each token is read, so a nonzero value means these bytes are
    // the current string's. The bytes and length arguments are then ignored, as PEReadToken has
    // already added the last part.
    if (type == kPEOperandString && ctx->growthLength > 0) {
        // A string the lexer delivered in parts: its bytes are taken over.
        entry->text = ctx->growth;
        entry->length = ctx->growthLength;
        entry->owned = 1;
        ctx->growth = nullptr;
        ctx->growthLength = ctx->growthCapacity = 0;
    } else {
        // A name keeps a terminating zero.
        const uint32_t need = length + (type == kPEOperandName ? 1 : 0);
        // A name of 19 characters needs 20 bytes with its zero and stays inline; one of 20
        // characters gets its own block.
        if (need <= kPEInlineText) {
            entry->text = entry->inlineText;
        } else {
            entry->text = static_cast<uint8_t*>(QSMemAllocOrRaise(need));
            entry->owned = 1;
        }
        if (length)
            memcpy(entry->text, bytes, length);
        if (type == kPEOperandName)
            entry->text[length] = 0;
        entry->length = length;
    }
    ++ctx->operands.count;
}

void PEOperandPushObject(PEParseCtx* ctx, TavObj object)
{
    PEOperand* entry = nullptr;
    // The object belongs to the stack from the moment of the call, so if no entry can be had it is
    // destroyed here before the error goes on.
    const QSErrorCode code = QSGuarded([&] { entry = NextEntry(ctx); });
    if (code) {
        TavObjDestroy(object);
        QSRaise(code);
    }
    entry->type = kPEOperandObject;
    entry->object = object;
    entry->owned = 1;
    ++ctx->operands.count;
}

bool PEOperandIsKeyword(const PEOperand* operand, const char* text)
{
    return operand->type == kPEOperandName && strcmp(reinterpret_cast<const char*>(operand->text), text) == 0;
}

// ---- tokens, elements ----------------------------------------------------------------------

void PEReadToken(PEParseCtx* ctx, TavToken* token)
{
    for (;;) {
        if (!ctx->stm && !OpenNext(ctx)) {
            token->kind = kTavTokenEnd;
            return;
        }
        // Drops the bytes of the previous string but keeps the buffer for the next one.
        ctx->growthLength = 0;
        TavLexToken(ctx->stm, 1, StringPart, ctx, token);
        if (token->kind != kTavTokenEnd) {
            // The final part of a split string comes in the token and not through StringPart. A
            // string that came whole leaves growth empty and is copied from the token instead.
            if (token->kind == kTavTokenString && ctx->growthLength > 0)
                GrowthAppend(ctx, reinterpret_cast<const uint8_t*>(token->text), token->length);
            return;
        }
        // The end of one stream is not the end of the contents: the next round opens the following
        // stream, or reports the end if there is none.
        CloseStream(ctx);
    }
}

void PEFlushText(PEParseCtx* ctx)
{
    if (!ctx->text)
        return;
    PDEObject text = ctx->text;
    // Cleared before emitting because PEEmitElement calls back into this function; with the field
    // null, that inner call returns at once.
    ctx->text = nullptr;
    if (ctx->mode == kPEModeText)
        ctx->mode = kPEModeNone;
    const QSErrorCode code = QSGuarded([&] { PEEmitElement(ctx, text); });
    // Drops the parse's own reference whether or not emitting succeeded; the error is raised again
    // only afterwards.
    PDEObjectRelease(text);
    if (code)
        QSRaise(code);
}

void PEEmitElement(PEParseCtx* ctx, PDEObject element)
{
    // Text shown earlier must come before this element, so it goes out first and the drawing order
    // holds.
    PEFlushText(ctx);
    if (QSPtrArrayCount(ctx->containers) <= 1)
        ctx->sink(element, ctx->sinkData);
    else
        PDEContentAddElem(ctx->content, 0x7FFFFFFE, element);
}

void PEGStateFree(PEGStateRec* state)
{
    if (!state)
        return;
    PDEGStateReleaseRefs(&state->gstate);
    PDEReleaseSafe(state->clip);
    PDEReleaseSafe(state->clipText);
    QSMemFree(state);
}

// ---- the table ---------------------------------------------------------------------------

void PEInitOpTable()
{
    if (gOpTable)
        return;
    OpTable* table = static_cast<OpTable*>(
        QSMemCallocOrRaise(1, static_cast<uint32_t>(offsetof(OpTable, slots) + kPEOperatorCount * sizeof(OpSlot))));
    const QSErrorCode code = QSGuarded([&] {
        // The block comes zeroed, and 0 is a valid slot index, so every head needs the end mark
        // first.
        for (uint16_t& head : table->heads)
            head = kNoEntry;
        for (uint32_t i = 0; i < kPEOperatorCount; ++i) {
            OpSlot* slot = &table->slots[i];
            slot->atom = QSAtomFromString(kPEOperators[i].text);
            slot->text = kPEOperators[i].text;
            slot->handler = kPEOperators[i].handler;
            // New slots go to the front of their chain: if slots 5 and 9 share a bucket, the head
            // is 9, its next is 5, and 5 ends the chain.
            slot->next = table->heads[slot->atom % kBuckets];
            table->heads[slot->atom % kBuckets] = static_cast<uint16_t>(i);
            table->count = static_cast<uint16_t>(i + 1);
        }
    });
    if (code) {
        QSMemFree(table);
        QSRaise(code);
    }
    // Published only when complete, so a failure above leaves gOpTable null and a later call
    // starts afresh.
    gOpTable = table;
}

// Not to be called during a parse, as FindOp reads the table for each operator word. The next
// parse builds it again.
void PEOpTableFree()
{
    QSMemFree(gOpTable);
    gOpTable = nullptr;
}

uint32_t PEOpTableCount() { return gOpTable ? gOpTable->count : 0; }

// ---- the driver --------------------------------------------------------------------------

void PEParseContent(PDEContentRec* content, TavObj contents, TavObj resources, uint32_t flags, PEElementSink sink,
                    void* sinkData)
{
    PEParseContentInState(content, contents, resources, flags, sink, sinkData, nullptr);
}

void PEParseContentInState(PDEContentRec* content, TavObj contents, TavObj resources, uint32_t flags,
                           PEElementSink sink, void* sinkData, const PDEGState* initialState)
{
    PEInitOpTable();
    PEParseCtx ctx;
    // The zeroes let FreeParseState run from any point at which the setup below may raise.
    memset(&ctx, 0, sizeof ctx);
    ctx.content = content;
    ctx.sink = sink;
    ctx.sinkData = sinkData;
    ctx.noMarkedContent = (flags & kPEParseNoMarkedContent) ? 1 : 0;
    ctx.contents = contents;
    ctx.resources = resources;
    ctx.substituteFont = TavNewNull();
    QSGuard guard;
    try {
        ctx.containers = QSPtrArrayNew(4);
        QSPtrArrayInsert(ctx.containers, 0, content);
        ctx.operands.entries =
            static_cast<PEOperand*>(QSMemAllocOrRaise(kPEOperandsFirst * static_cast<uint32_t>(sizeof(PEOperand))));
        ctx.operands.capacity = kPEOperandsFirst;
        ctx.states = QSPtrArrayNew(8);
        PEGStateRec* initial = NewInitialState();
        // FreeParseState finds states only through the array, so one that could not be inserted
        // has to be freed here.
        if (QSGuarded([&] { QSPtrArrayInsert(ctx.states, 0, initial); })) {
            QSMemFree(initial);
            QSRaise(kQSErrNoMemory);
        }
        ctx.state = initial;
        if (initialState) {
            initial->gstate = *initialState;
            // The plain copy shares the caller's references. Acquiring them again balances the
            // release in PEGStateFree and leaves the caller's state intact.
            PDEGStateAcquireRefs(&initial->gstate);
        }
        ctx.firstClip = PDEClipCreate();
        initial->clip = ctx.firstClip;
        // Two references are held, one by the context and one by the state, and FreeParseState
        // gives back both.
        PDEObjectAcquire(reinterpret_cast<PDEObject>(initial->clip));
        if (TavObjGetType(resources) == TavDict) {
            const TavObj fonts = TavDictGet(resources, gPageNames.Font);
            if (TavObjGetType(fonts) == TavDict)
                TavObjEnum(
                    fonts,
                    [](TavObj key, TavObj value, void* data) -> uint16_t {
                        CollectFont(static_cast<PEParseCtx*>(data), key, value);
                        return 1;
                    },
                    &ctx);
        }
        const TavType type = TavObjGetType(contents);
        ctx.streamCount = type == TavArray ? static_cast<int32_t>(TavArrayLength(contents)) : -1;
        // Contents of another type, or an empty array, are not an error; they yield no elements.
        if (type == TavStream || (type == TavArray && ctx.streamCount > 0)) {
            TokenLoop(&ctx);
            PEFlushText(&ctx);
        }
    } catch (const QSException&) {
        guard.Pop();
        // Read before the cleanup, whose calls could otherwise replace it.
        const QSErrorCode code = QSGetExcErrorCode();
        FreeParseState(&ctx);
        QSRaise(code);
    }
    FreeParseState(&ctx);
}

PDEContentRec* PDEContentCreateFromStream(TavObj contents, TavObj resources)
{
    return PDEContentCreateInState(contents, resources, nullptr);
}

PDEContentRec* PDEContentCreateInState(TavObj contents, TavObj resources, const PDEGState* initialState)
{
    // Given a page dictionary, the contents are taken from it, and its resources, inherited ones
    // included, are used only if the caller passed none.
    if (TavObjGetType(contents) == TavDict) {
        const TavObj page = contents;
        contents = TavDictGet(page, gPageNames.Contents);
        if (TavObjGetType(resources) == TavNull)
            resources = PDPageGetInheritedAttr(page, gPageNames.Resources);
    }
    PDEContentRec* content = PDEContentCreate();
    // A page without contents gives an empty content object, not null.
    if (TavObjGetType(contents) == TavNull)
        return content;
    const QSErrorCode code =
        QSGuarded([&] { PEParseContentInState(content, contents, resources, 0, SinkToContent, content, initialState); });
    // The caller gets a complete content or an error; a partly filled one is released.
    if (code) {
        PDEObjectRelease(reinterpret_cast<PDEObject>(content));
        QSRaise(code);
    }
    return content;
}
