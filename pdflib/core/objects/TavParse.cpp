// The parse stack and the object parser. A parse pushes scalars and marks on
// the document's stack and builds each composite when its closer comes, so
// nesting costs heap, not C stack; it is capped at kTavMaxNesting levels.
#include "pdflib/core/objects/TavParse.h"

#include <cstdint>
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/TavKeys.h"

// ---- the parse stack --------------------------------------------------------

namespace {

// The list of blocks and the blocks themselves use the same start and growth values, so a block
// can have less room than kTavParseBlockHandles until appending has grown it.
constexpr uint16_t kListStart = 4;
constexpr uint16_t kListGrowth = 32;

QSList* Block(const TavParseStack* stack, uint32_t index)
{
    return static_cast<QSList*>(QSListPointer(stack->blocks, index));
}

// The slot of the handle `index` places from the bottom; every block below
// the top one is full.
TavObj* Slot(const TavParseStack* stack, uint32_t index)
{
    // With H handles to a block, index 2H + 3 is item 3 of block 2.
    QSList* block = Block(stack, index / kTavParseBlockHandles);
    return static_cast<TavObj*>(QSListItem(block, index % kTavParseBlockHandles));
}

}  // namespace

// Makes an empty stack with four blocks ready, so that shallow parses need no new block.
TavParseStack* TavParseStackNew()
{
    // The zeroed record leaves blocks null until the list exists, which lets TavParseStackFree
    // take a stack whose construction failed part way.
    TavParseStack* stack = static_cast<TavParseStack*>(QSMemCallocOrRaise(1, sizeof(TavParseStack)));
    const QSErrorCode code = QSGuarded([&] {
        stack->blocks = QSListNewPointers(kListStart, kListGrowth);
        for (int i = 0; i < 4; ++i) {
            QSList* block = QSListNewSized(sizeof(TavObj), 0, kListStart, kListGrowth);
            QSListAppend(stack->blocks, &block);
        }
    });
    if (code) {
        TavParseStackFree(stack);
        QSRaise(code);
    }
    // inUse counts the blocks up to the top one and stays at least 1 even on an empty stack,
    // because push and pop take block inUse - 1 as the top.
    stack->inUse = 1;
    return stack;
}

void TavParseStackFree(TavParseStack* stack)
{
    if (!stack)
        return;
    if (stack->blocks) {
        // Goes over the whole list rather than the first inUse blocks, since popping and cutting
        // keep emptied blocks for reuse.
        for (uint32_t i = 0; i < stack->blocks->count; ++i)
            QSListFree(Block(stack, i));
        QSListFree(stack->blocks);
    }
    QSMemFree(stack);
}

// Stores into the top block and moves to the next one when it is full, reusing a spare block left
// by an earlier pop or cut before allocating another.
void TavParseStackPush(TavParseStack* stack, TavObj obj)
{
    QSList* top = Block(stack, stack->inUse - 1);
    if (top->count >= kTavParseBlockHandles) {
        if (stack->inUse == stack->blocks->count) {
            QSList* block = QSListNewSized(sizeof(TavObj), 0, kListStart, kListGrowth);
            // Until the append succeeds the new block belongs to nobody but this function, so a
            // failure must free it here before the error goes on.
            const QSErrorCode code = QSGuarded([&] { QSListAppend(stack->blocks, &block); });
            if (code) {
                QSListFree(block);
                QSRaise(code);
            }
        }
        // The old inUse is the index of the next block, hence the post-increment. That block is
        // empty, as popping leaves a block only at count 0 and cutting resets the counts above the
        // new top.
        top = Block(stack, stack->inUse++);
    }
    // A block with spare capacity takes the handle directly; otherwise the list's own append has
    // to make room.
    if (top->count < top->capacity) {
        static_cast<TavObj*>(static_cast<void*>(top->storage))[top->count++] = obj;
    } else {
        QSListAppend(top, &obj);
    }
    ++stack->depth;
}

TavObj TavParseStackPop(TavParseStack* stack)
{
    if (stack->depth == 0)
        QSRaise(kTavSynErrPStackUnderflow);
    QSList* top = Block(stack, stack->inUse - 1);
    const TavObj obj = static_cast<TavObj*>(static_cast<void*>(top->storage))[--top->count];
    --stack->depth;
    // Steps down as soon as a block empties, so the top block of a non-empty stack holds at least
    // one handle. Without this the next pop would take a count below zero.
    if (top->count == 0 && stack->inUse > 1)
        --stack->inUse;
    return obj;
}

void TavParseStackDrop(TavParseStack* stack, uint32_t n)
{
    // Checked here because depth - n would wrap round to a huge depth, which TavParseStackCutTo
    // silently ignores.
    if (n > stack->depth)
        QSRaise(kTavSynErrPStackUnderflow);
    TavParseStackCutTo(stack, stack->depth - n);
}

// Shortens the stack to the given depth by lowering counts; the objects behind the dropped handles
// are not destroyed. A depth at or above the present one changes nothing.
void TavParseStackCutTo(TavParseStack* stack, uint32_t depth)
{
    if (depth >= stack->depth)
        return;
    stack->depth = depth;
    // With H handles to a block, depth H still needs one block and depth H + 1 needs two, hence
    // the division of depth - 1.
    stack->inUse = depth == 0 ? 1 : (depth - 1) / kTavParseBlockHandles + 1;
    for (uint32_t i = 0; i < stack->blocks->count; ++i) {
        QSList* block = Block(stack, i);
        const uint32_t below = i * kTavParseBlockHandles;
        // Handles of the new stack that lie at or above this block's start. For a full lower block
        // this can exceed its count, and the test below then leaves the count alone, so a block is
        // never lengthened.
        const uint32_t held = depth <= below ? 0 : depth - below;
        if (held < block->count)
            block->count = static_cast<uint16_t>(held);
    }
}

// Past the bottom (an empty stack's top) there is the null handle.
TavObj TavParseStackTop(const TavParseStack* stack)
{
    return stack->depth > 0 ? *Slot(stack, stack->depth - 1) : TavNewNull();
}

// Place 0 is the top. Asking past the bottom gives the null handle instead of an error.
TavObj TavParseStackPeek(const TavParseStack* stack, uint32_t i)
{
    return i < stack->depth ? *Slot(stack, stack->depth - 1 - i) : TavNewNull();
}

// Copies the top n handles in the order they were pushed and leaves the stack as it is. The caller
// must keep n within the depth: at depth 10 with n = 3, it copies indexes 7, 8 and 9.
void TavParseStackCopy(TavObj* destination, const TavParseStack* stack, uint32_t n)
{
    uint32_t index = stack->depth - n;
    while (n > 0) {
        // One block at a time.
        QSList* block = Block(stack, index / kTavParseBlockHandles);
        const uint32_t offset = index % kTavParseBlockHandles;
        uint32_t run = block->count - offset;
        if (run > n)
            run = n;
        QSMemCopy(destination, QSListItem(block, offset), static_cast<int32_t>(run * sizeof(TavObj)));
        destination += run;
        index += run;
        n -= run;
    }
}

uint32_t TavParseStackDepth(const TavParseStack* stack)
{
    return stack->depth;
}

// ---- the parser ---------------------------------------------------------------

namespace {

// Atoms of the keywords acted on.
enum : QSAtom {
    // These numbers are compared directly with the atoms the token reader returns, so they must
    // stay in step with the string table.
    kAtomStartxref = 1,
    kAtomR = 6,
    kAtomF = 7,
    kAtomObj = 10,
    kAtomEndobj = 11,
    kAtomNull = 12,
    kAtomTrue = 13,
    kAtomFalse = 14,
    kAtomStream = 15,
    kAtomEndstream = 16,
    kAtomID = 17,
    // Used as a dictionary key, not as a keyword of the grammar.
    kAtomLength = 18,
    kAtomOpenArray = 45,
    kAtomCloseArray = 46,
    kAtomOpenDict = 47,
    kAtomCloseDict = 48,
};

// The low 31 bits of a position are its offset. The top bit is not part of the arithmetic and is
// carried over unchanged.
constexpr uint32_t kPositionMask = 0x7FFFFFFF;

// Word B of a mark keeps the position its composite will be registered under; Build reads it back
// when the closer comes.
inline TavObj Mark(int32_t position)
{
    return TavObjMake(kTavTypeMark, false, 0, static_cast<uint32_t>(position));
}

// Names and keywords both arrive as name tokens, so the first character has to tell "/null" from
// "null".
inline bool IsKeyword(const TavToken& token, QSAtom atom, QSAtom wanted)
{
    return token.kind == kTavTokenName && atom == wanted && token.text[0] != '/';
}

// The expected-type error of a type; a type that has none (the parser's own
// kinds) gets the composite error.
QSErrorCode ExpectedError(TavType type)
{
    const QSErrorCode code = TavExpectedTypeError(type);
    return code ? code : kTavSynErrBadArrayDict;
}

// Comparing the whole of word A also rules out the indirect bit and a generation: an indirect
// integer has word A 0x11, not 1.
inline bool IsDirectNumber(TavObj obj)
{
    return obj.a == TavInteger || obj.a == TavFixed;
}

// The range takes in types 5 to 8, which leaves out marks (13) and unread references (15).
inline bool IsDirectComposite(TavObj obj)
{
    const TavType type = TavObjTypeBits(obj);
    return !TavObjIndirectBit(obj) && type >= TavString && type <= TavStream;
}

// Holds the state of one parse. The handles lie on the document's shared stack above base_, so a
// parse started while another is under way works above the outer one's handles and must not reach
// below its own base.
class Parser {
public:
    Parser(TavDoc* doc, QSStm* stm, TavType expected, int32_t position, uint16_t indirect, uint16_t generation,
           uint32_t number, TavEntry* entry, TavToken* token)
        : doc_(doc), stm_(stm), stack_(doc->parseStack), token_(token), expected_(expected), given_(position),
          indirect_(indirect != 0), generation_(generation), number_(number), entry_(entry)
    {
    }

    TavObj Run();

private:
    // The position (in the given position's file) of a token read from a
    // stream that stood at `tell`, `skipped` bytes before it.
    int32_t PositionAt(int32_t tell, int32_t skipped) const
    {
        if (given_ == kTavPosNone)
            return kTavPosNone;
        // For example, with a given offset of 1000, a start at 5000 and a token read from 5040
        // after 2 skipped bytes, the token's position is 1000 + 40 + 2 = 1042.
        const uint32_t offset = (static_cast<uint32_t>(given_) & kPositionMask) +
                                static_cast<uint32_t>(tell - startTell_ + skipped);
        return static_cast<int32_t>((offset & kPositionMask) | (static_cast<uint32_t>(given_) & ~kPositionMask));
    }
    // Without a given position the stream is not asked where it stands, since some streams cannot
    // tell.
    int32_t Tell() const { return given_ == kTavPosNone ? 0 : QSStmTell(stm_); }

    // Reads the next token with comments skipped and strings kept, noting
    // its position.
    void Next()
    {
        // Taken before the read, because the read moves the stream past the token.
        const int32_t tell = Tell();
        const int32_t skipped = TavReadToken(doc_, stm_, 1, 0, token_, &atom_);
        tokenPosition_ = PositionAt(tell, skipped);
    }
    bool Keyword(QSAtom wanted) const { return IsKeyword(*token_, atom_, wanted); }
    QSAtom RawKeyword();

    // Handles above the nearest mark (or above the base at the outer level).
    uint32_t ItemsAbove() const
    {
        // The mark itself is not an item: with a mark at index 7 and a depth of 10, the items are
        // indexes 8 and 9.
        const uint32_t depth = TavParseStackDepth(stack_);
        return nesting_ > 0 ? depth - marks_[nesting_ - 1] - 1 : depth - base_;
    }
    // The mark of the composite being closed is the lowest item of this parse.
    bool Outer() const { return nesting_ == 1 && marks_[0] == base_; }
    void Open(int32_t markPosition);
    TavObj Build(TavType type, bool withIdentity);
    TavObj StringObject(bool withIdentity, int32_t position);
    void Decipher(TavStringBody* body);
    TavObj ResolveScalar();
    TavObj StreamAfterDict();
    void VerifyLength(TavObj dict, int32_t dataStart);
    TavObj Finish(TavObj result);

    TavDoc* doc_;
    QSStm* stm_;
    TavParseStack* stack_;
    TavToken* token_;
    // Narrowed by Run as the object shows its type, so Finish compares with the final value and
    // not always with what the caller asked for.
    TavType expected_;
    int32_t given_;
    bool indirect_;
    uint16_t generation_;
    uint32_t number_;
    // May be null; ResolveScalar then looks the entry up by number.
    TavEntry* entry_;

    int32_t startTell_ = 0;
    uint32_t base_ = 0;
    QSAtom atom_ = kQSAtomNone;
    int32_t tokenPosition_ = kTavPosNone;
    uint32_t nesting_ = 0;
    // Stack depth of each open composite's mark.
    uint32_t marks_[kTavMaxNesting + 1];
};

// Reads one token and answers its atom if it is a keyword, else kQSAtomNone. It overwrites token_
// but leaves atom_ and tokenPosition_ alone.
QSAtom Parser::RawKeyword()
{
    QSAtom atom = kQSAtomNone;
    TavReadTokenRaw(stm_, token_, &atom);
    return token_->kind == kTavTokenName && token_->text[0] != '/' ? atom : kQSAtomNone;
}

void Parser::Open(int32_t markPosition)
{
    if (nesting_ >= kTavMaxNesting)
        QSRaise(kTavErrListOverflow);
    // The depth before the push is the index the mark will have. The limit is tested first, so
    // marks_ is not overrun.
    marks_[nesting_++] = TavParseStackDepth(stack_);
    TavParseStackPush(stack_, Mark(markPosition));
}

// Strings read from the document's file or temporary file of a document
// with a key are deciphered in place, with the key of the object the parse
// reads (a new direct object belongs to none and has no key).
void Parser::Decipher(TavStringBody* body)
{
    if (!doc_->cryptKey || doc_->cryptKeyLength == 0 || body->length == 0)
        return;
    // Strings from another stream keep the bytes they were read with.
    if (stm_ != doc_->stm && stm_ != doc_->tempReadStm)
        return;
    if (!indirect_ && number_ == 0)
        return;
    uint8_t key[kTavObjectKeyMaxLength];
    uint32_t length = sizeof key;
    // length goes in as the size of the buffer and comes back as the length of the key; at 0 the
    // bytes stay as read.
    TavMakeObjectKey(doc_, indirect_ ? 1 : 0, generation_, number_, stm_, key, &length, 0);
    if (length > 0)
        TavCipherBuffer(TavStringBytes(body), body->length, TavStringBytes(body), key, length);
}

// Turns the string body held by the token into an object. With identity the object takes the
// number and generation of this parse; without it, it becomes a separate direct object.
TavObj Parser::StringObject(bool withIdentity, int32_t position)
{
    TavStringBody* body = token_->body;
    if (!body)
        QSRaise(kTavErrExpectedString);
    // The body leaves the token before anything can raise, so that TavParseCleanUp does not free
    // it a second time.
    token_->body = nullptr;
    const QSErrorCode code = QSGuarded([&] { Decipher(body); });
    if (code) {
        TavStringBodyFree(doc_, body);
        QSRaise(code);
    }
    if (withIdentity)
        return TavStoreAttachBody(doc_, indirect_ ? 1 : 0, generation_, number_, position, body, TavString, nullptr);
    return TavStoreAttachBody(doc_, 0, 0, 0, position, body, TavString, nullptr);
}

// Builds the composite of the handles above the nearest mark and removes
// them with the mark; closes the composite's level.
TavObj Parser::Build(TavType type, bool withIdentity)
{
    const uint32_t markIndex = marks_[nesting_ - 1];
    const uint32_t count = TavParseStackDepth(stack_) - markIndex - 1;
    // Places 0 to count - 1 are the items, so place count is the mark.
    const TavObj mark = TavParseStackPeek(stack_, count);
    if (type == TavDict) {
        if (count % 2 != 0)
            QSRaise(kTavSynErrBadDict);
        // Keys are direct names: a key of any other kind would hold an
        // object no dictionary operation can reach.
        for (uint32_t i = 0; i < count; i += 2) {
            // Peeking counts from the top, so the index is turned round: with count 4, i = 0 reads
            // place 3 and i = 2 reads place 1, the two keys.
            const TavObj key = TavParseStackPeek(stack_, count - 1 - i);
            if (key.a != TavName)
                QSRaise(kTavSynErrBadDict);
        }
    }
    // An empty composite still gets room for two handles, which is one key and value pair in a
    // dictionary.
    uint32_t capacity = count;
    if (capacity == 0)
        capacity = 2;
    TavListBody* body = TavListBodyNew(doc_, capacity);
    const int32_t markPosition = static_cast<int32_t>(mark.b);
    // Set when the number or position already has its object in memory. The body made here has
    // then been released and must not be touched.
    uint16_t existing = 0;
    TavObj obj;
    if (withIdentity)
        obj = TavStoreAttachBody(doc_, indirect_ ? 1 : 0, generation_, number_, markPosition, body, type, &existing);
    else
        obj = TavStoreAttachBody(doc_, 0, 0, 0, markPosition, body, type, &existing);
    if (!existing) {
        TavParseStackCopy(TavListSlots(body), stack_, count);
        body->count = static_cast<uint16_t>(count);
        // Setting containers may read entry blocks in, and so purge: the new
        // body stays locked in memory meanwhile.
        const uint16_t indirect = TavObjIndirectBit(obj) ? 1 : 0;
        const uint32_t number = TavObjNumber(obj);
        TavEntry* entry = TavStoreGetEntry(doc_, number, indirect);
        // An entry that was locked already, as TavReadObjectAt does for the object it reads, must
        // stay locked afterwards, so only a lock taken here is undone.
        const bool lock = !(entry->flags & kTavEntryLocked);
        if (lock)
            TavEntryLock(entry, doc_, indirect, number);
        // Guarded so that the entry is unlocked before an error is passed on.
        const QSErrorCode code = QSGuarded([&] {
            // In a dictionary the values sit at odd indexes. The keys are direct names and are
            // skipped.
            const uint32_t step = type == TavDict ? 2 : 1;
            for (uint32_t i = type == TavDict ? 1 : 0; i < count; i += step)
                TavSetContainerChecked(TavParseStackPeek(stack_, count - 1 - i), obj.b, 0);
        });
        if (lock)
            TavEntryUnlock(entry, doc_, indirect, number);
        if (code)
            QSRaise(code);
    } else {
        // The object was in memory already: direct composites made for the
        // released body have no container and would be lost.
        for (uint32_t i = 0; i < count; ++i) {
            const TavObj child = TavParseStackPeek(stack_, i);
            if (!IsDirectComposite(child))
                continue;
            const TavEntry* entry = TavStoreFindEntry(doc_, TavObjNumber(child), 0);
            // The generation must match so that an entry since reused for another object is not
            // destroyed. A child with a container belongs to a body that is in use and stays.
            if (entry && entry->generation == TavObjGeneration(child) &&
                static_cast<const TavDirectEntry*>(entry)->container == 0)
                TavObjDestroyTree(child, -1);
        }
    }
    // Cutting to the mark's own index removes the mark too. The new handle is not pushed; a nested
    // composite is pushed by the caller as an item of the one around it.
    TavParseStackCutTo(stack_, markIndex);
    --nesting_;
    return obj;
}

// Step of an indirect object whose type is not known: a scalar is typed and
// valued in its entry at once.
TavObj Parser::ResolveScalar()
{
    TavType type;
    uint32_t value;
    if (token_->kind == kTavTokenInteger || token_->kind == kTavTokenReal) {
        type = token_->kind == kTavTokenInteger ? TavInteger : TavFixed;
        // The token carries a real already in fixed-point form, so both kinds are stored bit for
        // bit.
        value = static_cast<uint32_t>(token_->number);
    } else if (token_->kind == kTavTokenName && token_->text[0] == '/') {
        type = TavName;
        value = atom_;
    } else if (Keyword(kAtomNull)) {
        type = TavNull;
        value = 0;
    } else if (Keyword(kAtomTrue) || Keyword(kAtomFalse)) {
        type = TavBoolean;
        value = Keyword(kAtomTrue) ? 1 : 0;
    } else {
        // Says that the token is no scalar. TavObjMake leaves bits 5 to 15 of word A clear for the
        // types in use, so no real handle looks like this.
        return TavObj{0xFFFFFFFFu, 0};
    }
    // Tested before the entry is written, so a mismatch leaves the entry unchanged.
    if (expected_ != kTavTypeUnknown && expected_ != type)
        QSRaise(ExpectedError(expected_));
    TavEntry* entry = entry_ ? entry_ : TavStoreGetEntry(doc_, number_, 1);
    entry->type = static_cast<uint8_t>(type);
    entry->value = value;
    entry->flags |= kTavEntryTypeKnown;
    // The value stays in the entry and the handle carries the id: slot 2 and number 5 give word B
    // 0x02800005.
    return TavObjMake(type, true, generation_, TavObjIdMake(static_cast<uint32_t>(doc_->slot), true, number_));
}

// The dictionary just built (direct, on the stack) heads a stream whose data
// follows the end of line after "stream".
TavObj Parser::StreamAfterDict()
{
    // The stream record refers to its data by offset in the source, so a parse without positions
    // cannot make one.
    if (given_ == kTavPosNone)
        QSRaise(kTavSynErrUnexpectedType);
    for (;;) {
        const int c = QSStmGetc(stm_);
        if (c == -1 || c == '\n')
            break;
        // A CR ends the line alone or together with an LF. A byte after a lone CR is already data
        // and goes back.
        if (c == '\r') {
            const int next = QSStmGetc(stm_);
            if (next != '\n')
                QSStmUngetc(next, stm_);
            break;
        }
    }
    const int32_t dataStart = QSStmTell(stm_);
    // Run pushed the dictionary just before this call; from here it is kept in the record.
    const TavObj dict = TavParseStackPop(stack_);
    if (TavObjTypeBits(dict) != TavDict || TavObjIndirectBit(dict))
        QSRaise(kTavErrExpectedDictError);

    // The data is not copied: the record points at the stream being parsed and at the first data
    // byte. The length is unknown (-1), and nothing needs encoding.
    TavStreamRec* rec = static_cast<TavStreamRec*>(QSMemAllocOrRaise(sizeof(TavStreamRec)));
    *rec = TavStreamRec{dict, TavNewNull(), stm_, dataStart, 0, -1};
    const QSErrorCode code = QSGuarded([&] { TavStoreNoteAlloc(doc_, kTavStreamBodyCharge); });
    if (code) {
        QSMemFree(rec);
        QSRaise(code);
    }
    const TavObj stream = TavStoreAttachBody(doc_, indirect_ ? 1 : 0, generation_, number_, given_, rec, TavStream,
                                             nullptr);
    // The container is the stream's id, which exists only after the stream has been attached.
    TavSetContainerChecked(dict, stream.b, 0);
    if (doc_->repaired)
        VerifyLength(dict, dataStart);
    return stream;
}

// A repaired document's Length may be wrong: it must lead to "endstream",
// else the data ends at the "endstream" that repair's scan took as its end
// (glued to the data or at a line start), so every stream repair found reads.
void Parser::VerifyLength(TavObj dict, int32_t dataStart)
{
    // Length may be a reference, and looking at its type can then start another parse on the same
    // document stream and parse stack.
    const TavObj lengthObj = TavDictGet(dict, kAtomLength);
    if (TavObjGetType(lengthObj) != TavInteger)
        return;
    const int32_t length = TavIntegerValue(lengthObj);
    bool ends = false;
    // Keeps the sum below from overflowing: with data at 1000, the largest Length tried is
    // 2147482647.
    if (length >= 0 && length <= INT32_MAX - dataStart) {
        // A Length past the end fails to seek or reads nothing: not the end.
        QSGuarded([&] {
            QSStmSeek(stm_, dataStart + length, 0);
            QSAtom atom = kQSAtomNone;
            TavReadTokenQuiet(doc_, stm_, 1, 1, token_, &atom);
            ends = IsKeyword(*token_, atom, kAtomEndstream);
        });
    }
    if (ends)
        return;
    // The check above moved the stream, so the search has to start again from the first data byte.
    QSStmSeek(stm_, dataStart, 0);
    const int32_t found = TavSkipToEndstream(stm_);
    if (found < 0)
        QSRaise(kTavSynErrNoEndStream);
    // Storing the corrected Length must not make the document count as changed, so the flag is put
    // back afterwards.
    const uint16_t dirty = doc_->dirty;
    // With data at 1000 and its end found at 1250, Length becomes a direct 250. A reference that
    // stood there is replaced in this dictionary, and the object it named is not altered.
    TavDictPut(dict, kAtomLength, TavNewInteger(nullptr, 0, found - dataStart));
    doc_->dirty = dirty;
}

// Last check of a composite: no level may still be open, and the result must have the expected
// type.
TavObj Parser::Finish(TavObj result)
{
    if (nesting_ != 0)
        QSRaise(kTavSynErrBadArrayDict);
    if (TavObjTypeBits(result) != expected_)
        QSRaise(ExpectedError(expected_));
    return result;
}

TavObj Parser::Run()
{
    // An outer parse may have handles on the stack already; this depth marks where those of this
    // parse begin.
    base_ = TavParseStackDepth(stack_);
    token_->kind = kTavTokenEnd;
    token_->body = nullptr;
    startTell_ = Tell();

    if (indirect_) {
        QSAtom atom = kQSAtomNone;
        // The label "number generation obj" must agree with what the caller asked for, so a wrong
        // offset raises instead of giving another object.
        TavReadTokenRaw(stm_, token_, &atom);
        if (token_->kind != kTavTokenInteger || static_cast<uint32_t>(token_->number) != number_)
            QSRaise(kTavSynErrBadObjectLabel);
        TavReadTokenRaw(stm_, token_, &atom);
        if (token_->kind != kTavTokenInteger || static_cast<uint16_t>(token_->number) != generation_)
            QSRaise(kTavSynErrBadObjectLabel);
        TavReadTokenRaw(stm_, token_, &atom);
        if (!IsKeyword(*token_, atom, kAtomObj))
            QSRaise(kTavSynErrBadObjectLabel);
        Next();
        if (expected_ == kTavTypeUnknown || expected_ <= TavName) {
            // On success this consumes nothing after the scalar's token, and no body is created:
            // the entry alone holds the object.
            const TavObj scalar = ResolveScalar();
            if (scalar.a != 0xFFFFFFFFu)
                return scalar;
            // A scalar type was asked for and something else was found. With an unknown type, the
            // opener decides instead.
            if (expected_ != kTavTypeUnknown)
                QSRaise(ExpectedError(expected_));
            if (Keyword(kAtomOpenArray))
                expected_ = TavArray;
            else if (Keyword(kAtomOpenDict))
                expected_ = kTavTypeDictOrStream;
            else if (token_->kind == kTavTokenString)
                expected_ = TavString;
            else
                QSRaise(kTavSynErrUnknownName);
        }
    } else if (expected_ == TavString) {
        Next();
    }

    if (expected_ == TavString) {
        if (token_->kind != kTavTokenString)
            QSRaise(kTavErrExpectedString);
        return StringObject(true, given_);
    }

    if (!indirect_) {
        // The opener of a direct composite has been consumed by the caller. Its mark is pushed
        // here in place of the opener, and the token just read is the first one inside.
        Next();
        Open(given_);
    }

    for (;;) {
        switch (token_->kind) {
        case kTavTokenInteger:
            TavParseStackPush(stack_, TavObjMake(TavInteger, false, 0, static_cast<uint32_t>(token_->number)));
            break;
        case kTavTokenReal:
            TavParseStackPush(stack_, TavObjMake(TavFixed, false, 0, static_cast<uint32_t>(token_->number)));
            break;
        case kTavTokenString:
            TavParseStackPush(stack_, StringObject(false, tokenPosition_));
            break;
        case kTavTokenName:
            if (token_->text[0] == '/') {
                TavParseStackPush(stack_, TavObjMake(TavName, false, 0, atom_));
                break;
            }
            switch (atom_) {
            case kAtomStartxref:
            case kAtomEndobj:
                QSRaise(kTavErrBadSyntax);
            case kAtomR: {
                // Counting from the nearest mark keeps the operands inside the current composite:
                // in "[ 5 R" the mark would otherwise be popped as a number.
                if (ItemsAbove() < 2)
                    QSRaise(kTavSynErrPStackUnderflow);
                // Operands are direct numbers: resolving a reference here
                // would parse another object (or this one) from inside.
                const TavObj generationObj = TavParseStackPop(stack_);
                const TavObj numberObj = TavParseStackPop(stack_);
                if (!IsDirectNumber(generationObj) || !IsDirectNumber(numberObj))
                    QSRaise(kTavErrExpectedNumber);
                const int32_t generation = TavIntegerValue(generationObj);
                const int32_t number = TavIntegerValue(numberObj);
                // The number has to fit the 23 bits it gets in word B, so the largest is 8388607.
                if (generation < 0 || number < 0 || static_cast<uint32_t>(number) > kTavMaxObjNumber)
                    QSRaise(kTavSynErrBadObjectRef);
                TavStoreEnsureCount(doc_, static_cast<uint32_t>(number), 1);
                // The reference is not followed. Its type stays unknown until the object is read.
                TavParseStackPush(stack_, TavObjMake(kTavTypeUnknown, true, static_cast<uint16_t>(generation),
                                                     TavObjIdMake(static_cast<uint32_t>(doc_->slot), true,
                                                                  static_cast<uint32_t>(number))));
                break;
            }
            case kAtomF:
                // The three handles before the keyword are replaced by a single null.
                if (ItemsAbove() < 3)
                    QSRaise(kTavSynErrPStackUnderflow);
                TavParseStackDrop(stack_, 3);
                TavParseStackPush(stack_, TavNewNull());
                break;
            case kAtomNull:
                TavParseStackPush(stack_, TavNewNull());
                break;
            case kAtomTrue:
            case kAtomFalse:
                TavParseStackPush(stack_, TavObjMake(TavBoolean, false, 0, atom_ == kAtomTrue ? 1 : 0));
                break;
            case kAtomStream:
                // Only an indirect object's outermost dictionary heads a
                // stream (handled at its ">>").
                QSRaise(kTavSynErrUnexpectedType);
            case kAtomEndstream:
                QSRaise(kTavSynErrExtraEndStream);
            case kAtomID: {
                if (nesting_ == 0)
                    QSRaise(kTavSynErrUnexpectedDict);
                // Asked before Build, which closes the level and so changes the answer.
                const bool outer = Outer();
                // "ID" closes the dictionary in the place of ">>".
                const TavObj dict = Build(TavDict, outer);
                if (!outer)
                    QSRaise(kTavSynErrBadArrayDict);
                return Finish(dict);
            }
            case kAtomOpenArray:
            case kAtomOpenDict: {
                // Direct composites are found again by the position just
                // after their opener; an indirect object's own by its number.
                int32_t markPosition = kTavPosNone;
                if (given_ != kTavPosNone) {
                    const int32_t after = tokenPosition_ + token_->length;
                    // An outermost "<<" that may head a stream becomes a direct dictionary of its
                    // own, so it must not share the stream's given position. One at 1042 of length
                    // 2 gets 1044.
                    if (nesting_ > 0 || (atom_ == kAtomOpenDict && expected_ != TavDict))
                        markPosition = after;
                    else
                        markPosition = given_;
                }
                Open(markPosition);
                break;
            }
            case kAtomCloseArray: {
                if (nesting_ == 0)
                    QSRaise(kTavSynErrUnexpectedArray);
                const bool outer = Outer();
                // Raised before Build, so no array is attached under the number of an object
                // expected to be something else.
                if (outer && expected_ != TavArray)
                    QSRaise(kTavSynErrUnexpectedArray);
                const TavObj array = Build(TavArray, outer);
                if (outer)
                    return Finish(array);
                TavParseStackPush(stack_, array);
                break;
            }
            case kAtomCloseDict: {
                if (nesting_ == 0)
                    QSRaise(kTavSynErrUnexpectedDict);
                if (!Outer()) {
                    // Build has cut the stack back to the mark by the time the push happens, so
                    // the finished dictionary takes the place of its items.
                    TavParseStackPush(stack_, Build(TavDict, false));
                    break;
                }
                if (expected_ == TavDict)
                    return Finish(Build(TavDict, true));
                if (expected_ == TavStream) {
                    // Built without identity, because the object's number and generation go to the
                    // stream.
                    TavParseStackPush(stack_, Build(TavDict, false));
                    if (RawKeyword() != kAtomStream)
                        QSRaise(kTavSynErrNoEndStream);
                    return Finish(StreamAfterDict());
                }
                if (expected_ == kTavTypeDictOrStream && indirect_) {
                    // Which of the two is known only after the next token.
                    if (RawKeyword() == kAtomStream) {
                        expected_ = TavStream;
                        TavParseStackPush(stack_, Build(TavDict, false));
                        return Finish(StreamAfterDict());
                    }
                    expected_ = TavDict;
                    return Finish(Build(TavDict, true));
                }
                // A direct object cannot be a stream, so no further token is read.
                if (expected_ == kTavTypeDictOrStream) {
                    expected_ = TavDict;
                    return Finish(Build(TavDict, true));
                }
                QSRaise(ExpectedError(expected_));
            }
            default:
                QSRaise(kTavSynErrUnknownName);
            }
            break;
        default:
            QSRaise(kTavSynErrUnknownTokenType);
        }
        // Reached only while the object is unfinished; the token it reads is handled by the next
        // turn of the loop.
        Next();
    }
}

// Shared by all documents, and counts the parses now nested in one another. The test comes before
// the increment, so 32 may be active and the next one raises.
uint32_t gActiveParses = 0;
constexpr uint32_t kMaxNestedParses = 32;

}  // namespace

// A raise can leave a string body in the token and handles on the parse stack. The caller must
// note the stack depth beforehand and pass it to TavParseCleanUp with the token.
TavObj TavParseObject(TavDoc* doc, QSStm* stm, TavType expected, int32_t position, uint16_t indirect,
                      uint16_t generation, uint32_t number, TavEntry* entry, TavToken* token)
{
    // A parse reads another object only for a repaired stream's Length; a
    // chain of such streams must not exhaust the C stack.
    if (gActiveParses >= kMaxNestedParses)
        QSRaise(kTavErrListOverflow);
    struct Active {
        Active() { ++gActiveParses; }
        ~Active() { --gActiveParses; }
    } active;
    // The parser lives on the C stack with its 257 mark depths, 1028 bytes for those alone, which
    // is why nested parses are limited.
    Parser parser(doc, stm, expected, position, indirect, generation, number, entry, token);
    return parser.Run();
}

// Frees a string body not yet handed to an object and cuts the stack back to the caller's depth.
// Cutting to base rather than 0 keeps the handles of an outer parse.
void TavParseCleanUp(TavDoc* doc, TavToken* token, uint32_t base)
{
    if (token && token->body) {
        TavStringBodyFree(doc, token->body);
        token->body = nullptr;
    }
    if (doc->parseStack)
        TavParseStackCutTo(doc->parseStack, base);
}

// Reads a direct dictionary whose opener has already been consumed, up to its ">>" or "ID". On
// success the stream stays after the closing token.
TavObj TavParseObjectFromStm(TavDoc* doc, QSStm* stm)
{
    TavToken token;
    // Cleared first, since the clean-up frees whatever non-null body it finds.
    token.body = nullptr;
    const uint32_t base = TavParseStackDepth(doc->parseStack);
    // A stream that cannot tell (a content filter chain) is left where the
    // error found it.
    int32_t saved = -1;
    QSGuarded([&] { saved = QSStmTell(stm); });
    TavObj result = TavNewNull();
    const QSErrorCode code = QSGuarded([&] {
        result = TavParseObject(doc, stm, TavDict, kTavPosNone, 0, 0, 0, nullptr, &token);
    });
    if (code) {
        TavParseCleanUp(doc, &token, base);
        // Guarded on its own so that a failing seek does not replace the error that is about to be
        // raised.
        if (saved >= 0)
            QSGuarded([&] { QSStmSeek(stm, saved, 0); });
        QSRaise(code);
    }
    return result;
}

// Reads the indirect object whose label stands at the position, counted from headerOffset, and
// returns its handle. The document stream is put back where it was on success and on a caught
// error.
TavObj TavReadObjectAt(TavDoc* doc, TavType expected, int32_t position)
{
    QSStm* stm = doc->stm;
    const int32_t saved = QSStmTell(stm);
    const uint32_t base = TavParseStackDepth(doc->parseStack);
    TavToken token;
    token.body = nullptr;
    TavEntry* locked = nullptr;
    uint32_t number = 0;
    TavObj result = TavNewNull();
    const QSErrorCode code = QSGuarded([&] {
        QSStmSeek(stm, doc->headerOffset + position, 0);
        QSAtom atom = kQSAtomNone;
        TavReadTokenRaw(stm, &token, &atom);
        // The number indexes the object table below, so it must lie within it.
        if (token.kind != kTavTokenInteger || token.number < 0 ||
            static_cast<uint32_t>(token.number) >= doc->objCount)
            QSRaise(kTavSynErrBadObjectLabel);
        number = static_cast<uint32_t>(token.number);
        TavReadTokenRaw(stm, &token, &atom);
        if (token.kind != kTavTokenInteger)
            QSRaise(kTavSynErrBadObjectLabel);
        const uint16_t generation = static_cast<uint16_t>(token.number);
        TavEntry* entry = TavStoreGetEntry(doc, number, 1);
        if (entry->position == kTavPosUnread) {
            TavStoreLoadEntry(doc, number);
            // Looked up again after loading, so the pointer does not depend on the entry having
            // stayed in place.
            entry = TavStoreGetEntry(doc, number, 1);
        }
        // An object already in memory is answered from its entry without parsing it a second time.
        if ((entry->flags & kTavEntryTypeKnown) && (entry->flags & kTavEntryInMemory)) {
            result = TavObjMake(TavEntryType(entry), true, generation,
                                TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            return;
        }
        // The parse may read other blocks in, so the entry is held for its duration. locked stays
        // null if somebody else held it already, and their lock then survives.
        if (!(entry->flags & kTavEntryLocked)) {
            TavEntryLock(entry, doc, 1, number);
            locked = entry;
        }
        // The label was read only to find the entry. Parser::Run reads and checks it again, so the
        // stream must return to its start.
        QSStmSeek(stm, doc->headerOffset + position, 0);
        result = TavParseObject(doc, stm, expected, position, 1, generation, number, entry, &token);
    });
    // A locked entry's block stays in memory, so the pointer holds.
    if (locked)
        TavEntryUnlock(locked, doc, 1, number);
    // Done before the error test, so both outcomes restore the stream.
    QSStmSeek(stm, saved, 0);
    if (code) {
        TavParseCleanUp(doc, &token, base);
        QSRaise(code);
    }
    return result;
}
