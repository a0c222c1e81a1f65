// The content interpreter's machine: creation and release, the display
// list's chunked lists, compile slices over a stream or an array of
// streams, and play slices with their deadline, progress and stop checks.
#include "pdflib/content/PageMachine.h"

#include <cstring>

#include "pdflib/content/PageOps.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/Stubs.h"

// Compiles page content streams into a display list and plays that list back. A machine is made
// and given contents, then PageMachineRun lexes tokens in slices: operands go on a stack, and
// operator procedures take them and append records to four byte lists. PageMachinePlay walks list
// 0 and calls the play procedure of each operator code it reads. Lists are chunked and owned by a
// pool in the machine, and a position packs a list's pool slot with a byte offset, so it stays
// valid when storage moves. PageMachineInit must run before a machine is made, because new
// graphics states copy the names it fills in.
const PageColor kPageColorZero{};
PageNames gPageNames{};

namespace {

constexpr uint32_t kPoolBytes = 1024;
// Tokens one call of PageMachineRun takes before it returns to its caller. End-of-stream tokens
// are not counted.
constexpr uint32_t kSliceTokens = 150;
// Bounds a whole string, not one part of it, and keeps its length within the 16-bit prefix stored
// before the text.
constexpr uint32_t kMaxString = 32766;
constexpr uint32_t kAuxFlushBytes = 4096;
// Marks that no path is being built. PageMachineRun starts a new chunk only in that state.
constexpr uint16_t kNoPath = 0xFFFF;

// Sizes are in bytes, because NewPoolList makes its lists with an item size of 1.
struct ListShape {
    uint16_t capacity;
    uint16_t growth;
};
// The first chunk's lists; a flush's new list 0 grows by 128.
constexpr ListShape kListShapes[4] = {{5120, 256}, {5120, 256}, {5120, 5120}, {5120, 5120}};

// Shared by all machines, so a progress call made for one also delays the next call for another.
uint32_t gLastProgressTick = 0;

uint32_t FreeBytes(const QSList* list)
{
    // Relies on the count never exceeding the capacity. Otherwise the unsigned result would wrap
    // to a huge number and no chunk would seem due.
    return static_cast<uint32_t>(list->capacity) - list->count;
}

// The flush tests of the compile slice and of the flush itself.
bool ListNeedsChunk(const QSList* list, uint32_t which)
{
    // The operator list must keep room for a whole record: with a longest signature of 6, a chunk
    // is due below 6 * 4 + 96 = 120 free bytes. The string list is due when one growth step or
    // less is free, so 256 bytes with a growth of 256. The other two go by what they hold: 4096
    // bytes is still fine, 4097 is not.
    switch (which) {
    case kPageListOps: return FreeBytes(list) < static_cast<uint32_t>(gPageLongestSignature) * 4 + 96;
    case kPageListStrings: return FreeBytes(list) < static_cast<uint32_t>(list->growth) + 1;
    default: return list->count > kAuxFlushBytes;
    }
}

bool FlushDue(const PageMachine* machine)
{
    // List 3 does not start a flush by itself. PageMachineFlush tests it too and gives it a new
    // chunk when another list has caused the flush.
    return ListNeedsChunk(machine->lists[0], 0) || ListNeedsChunk(machine->lists[1], 1) ||
           ListNeedsChunk(machine->lists[2], 2);
}

// Registers a new list in the pool: its slot is the byte offset of its
// pointer there.
QSList* NewPoolList(PageMachine* machine, uint16_t capacity, uint16_t growth)
{
    QSList* list = QSListNewSized(1, 0, capacity, growth);
    // Taken before the pointer is appended. With an alignment of 1 there is no padding, so the
    // pointer lands exactly at this offset.
    const uint16_t slot = machine->pool.count;
    QSGuard guard;
    try {
        PageEmitBytes(&machine->pool, &list, sizeof list, 1);
    } catch (const QSException&) {
        // Until its pointer is in the pool the list has no owner, so it is freed here. The guard
        // is popped first so that the new raise goes to the caller's handler.
        guard.Pop();
        QSListFree(list);
        QSRaise(QSGetExcErrorCode());
    }
    list->owner = slot;
    return list;
}

PagePosition PositionOf(const QSList* list)
{
    // The slot fills the upper 16 bits and the offset the lower: slot 8 with 100 bytes used gives
    // 0x00080064.
    return PagePositionMake(list->owner, list->count);
}

void InitLists(PageMachine* machine)
{
    GrowBufInit(&machine->pool, kPoolBytes, kPoolBytes);
    // Slot 0 holds no list: a position of 0 stops a play.
    QSList* none = nullptr;
    PageEmitBytes(&machine->pool, &none, sizeof none, 1);
    for (uint32_t i = 0; i < kPageListCount; ++i) {
        machine->lists[i] = NewPoolList(machine, kListShapes[i].capacity, kListShapes[i].growth);
        machine->starts[i] = PositionOf(machine->lists[i]);
        machine->saved[i] = machine->starts[i];
        // With the end equal to the start, playing a machine that has compiled nothing stops
        // before its first operator.
        machine->end[i] = machine->starts[i];
    }
    machine->position = machine->starts[0];
}

void FreeLists(PageMachine* machine)
{
    // A machine whose set-up failed early may have no pool yet. Walking the pool, not the four
    // current lists, also frees the chunks that earlier flushes left behind.
    if (machine->pool.storage) {
        for (uint32_t at = 0; at + sizeof(QSList*) <= machine->pool.count; at += sizeof(QSList*)) {
            QSList* list;
            memcpy(&list, machine->pool.storage + at, sizeof list);
            QSListFree(list);
        }
    }
    GrowBufFree(&machine->pool);
    // These pointers name lists the pool has just freed, so they are cleared and not freed again.
    for (QSList*& list : machine->lists)
        list = nullptr;
}

void FreeBlocks(PageMachine* machine)
{
    if (!machine->blocks)
        return;
    for (uint32_t i = 0; i < machine->blocks->count; ++i)
        QSMemFree(QSListPointer(machine->blocks, i));
    // The list of blocks itself is kept for reuse after a reset. PageMachineFree releases it
    // separately.
    machine->blocks->count = 0;
}

void CloseStream(PageMachine* machine)
{
    if (machine->stm) {
        QSStmClose(machine->stm);
        machine->stm = nullptr;
    }
}

void FreeTextWork(PageTextWork* work)
{
    if (!work)
        return;
    QSListFree(work->textClips);
    for (PageScratchKind& kind : work->scratch) {
        QSMemFree(kind.primary);
        // The extra buffers are freed before the list that holds the only pointers to them here.
        if (kind.extras) {
            for (uint32_t i = 0; i < kind.extras->count; ++i)
                QSMemFree(QSListPointer(kind.extras, i));
            QSListFree(kind.extras);
        }
    }
    for (uint8_t* buffer : work->buffers)
        QSMemFree(buffer);
    QSMemFree(work);
}

// Loads four positions into the current lists and the play or compile position.
void LoadPositions(PageMachine* machine, const PagePosition* positions)
{
    for (uint32_t i = 0; i < kPageListCount; ++i) {
        // The upper half names the list. A slot that names none raises, which is how the
        // 0xFFFFFFFF marks set by PageMachineRun are caught: 0xFFFF is not a multiple of a
        // pointer's size.
        QSList* list = PageMachineListAt(machine, static_cast<uint16_t>(positions[i] >> 16));
        if (!list)
            QSRaise(kPageGenErrBadParm);
        machine->lists[i] = list;
    }
    machine->position = positions[0];
}

void SavePositions(PageMachine* machine)
{
    machine->position = PositionOf(machine->lists[0]);
    machine->saved[0] = machine->position;
    // Only the slot matters for lists 1 to 3 when compilation resumes, because new data goes to
    // the end of the list whatever the offset says. So 0 is stored.
    for (uint32_t i = 1; i < kPageListCount; ++i)
        machine->saved[i] = PagePositionMake(machine->lists[i]->owner, 0);
}

// Opens the current stream object, decoded.
void OpenCurrent(PageMachine* machine)
{
    // Cleared before the checks, so that a raise from here leaves no stale stream for CloseStream
    // to close again.
    machine->stm = nullptr;
    if (TavObjGetType(machine->stream) != TavStream)
        QSRaise(kPageErrParseContextError);
    machine->stm = TavStreamOpenStm(machine->stream, 2);
    if (!machine->stm)
        QSRaise(kPageErrParseContextError);
    machine->tokens = 0;
}

// The first stream of the contents, or the next element of an array
// (elements that are not streams are passed over); false at the end.
bool OpenNextElement(PageMachine* machine)
{
    while (machine->nextIndex < machine->elementCount) {
        // The index moves on before the element is opened. For an array of stream, null, stream
        // the first call opens element 0, the second passes over element 1 and opens element 2,
        // and the third returns false.
        const TavObj element = TavArrayGet(machine->contents, machine->nextIndex++);
        if (TavObjGetType(element) == TavStream) {
            machine->stream = element;
            OpenCurrent(machine);
            return true;
        }
    }
    return false;
}

void StartStreams(PageMachine* machine)
{
    machine->nextIndex = 0;
    machine->elementCount = 0;
    // An array is opened element by element. An array without streams, like null contents, leaves
    // no open stream, and PageMachineRun then ends the compile normally. A value of another type
    // goes to OpenCurrent, which raises unless it is a stream.
    if (TavObjGetType(machine->contents) == TavArray) {
        machine->elementCount = static_cast<int32_t>(TavArrayLength(machine->contents));
        if (!OpenNextElement(machine))
            machine->stream = TavNewNull();
    } else if (TavObjGetType(machine->contents) == TavNull) {
        // A page without contents draws nothing.
        machine->stream = TavNewNull();
    } else {
        machine->stream = machine->contents;
        OpenCurrent(machine);
    }
}

// A string token's parts go to list 1 as one length-prefixed string.
struct StringToken {
    PageMachine* machine;
    // Cleared by PageMachineRun before each token, so that the first part writes a new length
    // prefix and later parts extend the text.
    bool started;
    uint16_t offset;   // of the text
    // Kept in 32 bits so that the limit can be tested before the sum is narrowed to the stored 16
    // bits.
    uint32_t length;
};

// Builds a string from parts of a token. After "ab" the list holds length 2, the text and a zero
// byte; adding "cd" overwrites that zero, writes a new one and sets the length to 4. Nothing else
// may be appended to list 1 between the parts.
void AppendStringPart(StringToken* string, const uint8_t* bytes, uint32_t n)
{
    QSList* list = string->machine->lists[kPageListStrings];
    if (!string->started) {
        if (n > kMaxString)
            QSRaise(kPageGenErrListOverflow);
        string->offset = PageEmitString(list, bytes, n);
        string->length = n;
        string->started = true;
        return;
    }
    if (string->length + n > kMaxString)
        QSRaise(kPageGenErrListOverflow);
    // The string is the last thing in the list: its zero byte is replaced.
    --list->count;
    PageEmitBytes(list, bytes, n, 1);
    PageEmit16(list, 0);
    // Two zero bytes were written, but only one ends the string, so the other is given back.
    --list->count;
    string->length += n;
    uint16_t length = static_cast<uint16_t>(string->length);
    // The text offset points just past the 2-byte prefix, so the length is rewritten in place.
    memcpy(list->storage + string->offset - 2, &length, 2);
}

// The lexer calls this for the earlier parts of a long string. The last part comes back in the
// token itself and is appended by PageMachineRun.
void StringPart(TavToken* token, void* data)
{
    AppendStringPart(static_cast<StringToken*>(data), reinterpret_cast<const uint8_t*>(token->text), token->length);
}

void ReportUnknown(PageMachine* machine, const char* text)
{
    // While bxDepth is above zero, unknown operators are neither reported nor counted, but their
    // operands and any open path are still dropped.
    if (machine->bxDepth == 0) {
        if (!(machine->status & kPageStatusUnknownReported)) {
            // Set before the report, because reporting raises when the client has no error
            // callback.
            machine->status |= kPageStatusUnknownReported;
            PageMachineReportError(machine, kPageErrUnrecognizedToken, text);
        }
        ++machine->unknownCount;
    }
    // Operands left on the stack would otherwise be taken as arguments of the next operator.
    PageOperandClear(machine);
    if (machine->pathHeader != kNoPath)
        PageEndPathWithoutPaint(machine);
}

void CompactAll(PageMachine* machine)
{
    for (QSList* list : machine->lists)
        QSListCompact(list);
    QSListCompact(&machine->pool);
    if (machine->operands.storage && machine->operands.count)
        QSListCompact(&machine->operands);
    if (machine->inlineImages)
        QSHugeListCompact(machine->inlineImages);
}

// Runs the steps that fill a new machine; on a raise the machine is freed
// and the code raised again.
template <class Steps>
void FillOrFree(PageMachine* machine, Steps&& steps)
{
    QSGuard guard;
    try {
        steps();
    } catch (const QSException&) {
        guard.Pop();
        // Read before the machine is freed, so that nothing done during the free can replace the
        // code. The steps must leave the machine fit for PageMachineFree at each point where they
        // can raise.
        const QSErrorCode code = QSGetExcErrorCode();
        PageMachineFree(machine);
        QSRaise(code);
    }
}

}  // namespace

// ---- buffers and lists ------------------------------------------------------------------

void GrowBufInit(GrowBuf* buffer, uint32_t capacity, uint32_t growth)
{
    *buffer = GrowBuf{1, 0, 0, static_cast<uint16_t>(growth), nullptr, 0, 1, 0};
    // The buffer already holds empty values here, so GrowBufFree can handle it after a raise. The
    // growth step is stored in 16 bits, hence its limit.
    if (capacity >= kQSListStorageLimit || growth > 0xFFFF)
        QSRaise(kPageGenErrBadParm);
    // A capacity of 0 becomes one byte, so that an initialized buffer always has storage.
    buffer->storage = static_cast<uint8_t*>(QSMemAllocOrRaise(capacity ? capacity : 1));
    buffer->capacity = static_cast<uint16_t>(capacity ? capacity : 1);
}

void GrowBufFree(GrowBuf* buffer)
{
    if (!buffer)
        return;
    QSMemFree(buffer->storage);
    buffer->storage = nullptr;
    buffer->count = 0;
    buffer->capacity = 0;
}

void PageEmit16(QSList* list, uint16_t value)
{
    // Growth happens even when the value would fill the list exactly, so at least one byte stays
    // spare: at count 5118 of 5120 the list grows first. The value is written without alignment,
    // which is why it is copied bytewise.
    while (static_cast<uint32_t>(list->count) + 2 >= list->capacity)
        QSListGrow(list);
    memcpy(list->storage + list->count, &value, 2);
    list->count = static_cast<uint16_t>(list->count + 2);
}

void PageEmit32(QSList* list, uint32_t value)
{
    while (static_cast<uint32_t>(list->count) + 4 >= list->capacity)
        QSListGrow(list);
    memcpy(list->storage + list->count, &value, 4);
    list->count = static_cast<uint16_t>(list->count + 4);
}

// Pads with zeros up to the alignment, then copies the bytes, or writes n zeros when the pointer
// is null. With count 5, alignment 4 and n 4, bytes 5 to 7 become zero, the data goes to 8 and the
// count becomes 12. The result is 8, the offset of the data and not of the padding. Callers keep
// offsets, since growth may move the storage.
uint16_t PageEmitBytes(QSList* list, const void* bytes, uint32_t n, uint32_t align)
{
    const uint32_t at = (static_cast<uint32_t>(list->count) + align - 1) / align * align;
    while (at + n >= list->capacity)
        QSListGrow(list);
    memset(list->storage + list->count, 0, at - list->count);
    if (bytes)
        memcpy(list->storage + at, bytes, n);
    else
        memset(list->storage + at, 0, n);
    list->count = static_cast<uint16_t>(at + n);
    return static_cast<uint16_t>(at);
}

uint16_t PageEmitAligned32(QSList* list, uint32_t value)
{
    return PageEmitBytes(list, &value, 4, 4);
}

// Stores an evenly aligned 16-bit length, the text and a zero byte, and returns the offset of the
// text. With count 3 and "abc", the length is at 4, the text at 6, the zero at 9, and the result
// is 6. The caller must make sure that n fits in 16 bits.
uint16_t PageEmitString(QSList* list, const uint8_t* bytes, uint32_t n)
{
    uint16_t length = static_cast<uint16_t>(n);
    const uint16_t at = PageEmitBytes(list, &length, 2, 2);
    PageEmitBytes(list, bytes, n, 1);
    const uint8_t zero = 0;
    PageEmitBytes(list, &zero, 1, 1);
    return static_cast<uint16_t>(at + 2);
}

QSList* PageMachineListAt(const PageMachine* machine, uint16_t slot)
{
    // Slot 0 is the reserved empty entry. With 8-byte pointers and 40 bytes in the pool, slots 8,
    // 16, 24 and 32 are accepted, while 12 falls between entries and 40 is past the end.
    if (slot == 0 || slot % sizeof(QSList*) || static_cast<uint32_t>(slot) + sizeof(QSList*) > machine->pool.count)
        return nullptr;
    QSList* list;
    memcpy(&list, machine->pool.storage + slot, sizeof list);
    return list;
}

// ---- operand stack -----------------------------------------------------------------------

uint16_t PageOperandCount(const PageMachine* machine)
{
    return static_cast<uint16_t>(machine->operands.count / sizeof(PageOperand));
}

// Index 0 is the operand pushed last. The index must be below the operand count, and the pointer
// holds only until a push grows the stack.
PageOperand* PageOperandAt(const PageMachine* machine, uint32_t fromTop)
{
    return reinterpret_cast<PageOperand*>(machine->operands.storage) + (PageOperandCount(machine) - 1 - fromTop);
}

// The tag decides how the value is read: a plain integer, a fixed-point number, a name's atom or
// the offset of a string's text in list 1.
void PageOperandPush(PageMachine* machine, int32_t value, uint16_t tag)
{
    GrowBuf* stack = &machine->operands;
    while (static_cast<uint32_t>(stack->count) + sizeof(PageOperand) > stack->capacity)
        QSListGrow(stack);
    PageOperand* operand = reinterpret_cast<PageOperand*>(stack->storage + stack->count);
    operand->value = value;
    operand->tag = tag;
    stack->count = static_cast<uint16_t>(stack->count + sizeof(PageOperand));
}

void PageOperandPop(PageMachine* machine, uint32_t n)
{
    const uint32_t count = PageOperandCount(machine);
    // Popping more than the stack holds empties it: 3 operands less 5 gives 0 and not a wrapped
    // count.
    machine->operands.count = static_cast<uint16_t>((count > n ? count - n : 0) * sizeof(PageOperand));
}

// ---- graphics state ----------------------------------------------------------------------

void PageGStateInit(PageMachine* machine, PageGState* state)
{
    memset(state, 0, sizeof *state);
    // The client's default matrix must be set before this runs, so machine set-up stores the
    // matrix first and makes the state stack afterwards.
    state->ctm = machine->client.defaultMatrix;
    state->visibilityClip = kPageWholePlane;
    state->markingClip = kPageWholePlane;
    // The colour space is kept twice, as a name object and as its family's atom. The two must
    // agree.
    state->fillSpace = gPageNames.deviceGray;
    state->fillFamily = gPageNames.DeviceGray;
    state->strokeSpace = gPageNames.deviceGray;
    state->strokeFamily = gPageNames.DeviceGray;
    state->horizontalScaling = kQSFixedOne;
    state->flatness = kQSFixedOne;
    // These defaults are fixed-point, so the limit is 10.0 and not the integer 10.
    state->miterLimit = 10 * kQSFixedOne;
    state->fontIndex = -1;
    state->textMatrixChanged = 1;
    state->strokeAdjust = 1;
    QSFixedMatrixSetIdentity(&state->textMatrix);
    QSFixedMatrixSetIdentity(&state->textRenderMatrix);
}

// ---- glyph-list records ---------------------------------------------------------------------

PageGlyphList* PageGlyphListNew()
{
    PageGlyphList* glyphs = static_cast<PageGlyphList*>(QSMemCallocOrRaise(1, sizeof(PageGlyphList)));
    glyphs->defaultGray = TavNewNull();
    glyphs->defaultRGB = TavNewNull();
    QSGuard guard;
    try {
        glyphs->fontMap = QSListNewSized(4, 0, 16, 16);
        glyphs->codeMaps = QSRecListNew(258, 0);
    } catch (const QSException&) {
        guard.Pop();
        // The record was zeroed when allocated, so a list that was never made is a null pointer
        // here.
        PageGlyphListFree(glyphs);
        QSRaise(QSGetExcErrorCode());
    }
    return glyphs;
}

void PageGlyphListFree(PageGlyphList* glyphs)
{
    if (!glyphs)
        return;
    QSListFree(glyphs->fontMap);
    QSRecListFree(glyphs->codeMaps);
    QSMemFree(glyphs);
}

// ---- machines ------------------------------------------------------------------------------

namespace {

// A graphics-state stack of the machine's own with one state, current.
void MakeOwnStack(PageMachine* machine)
{
    machine->gstates = QSListNewSized(sizeof(PageGState), 0, 4, 4);
    // Set as soon as the list exists, so that PageMachineFree releases it if a later step raises.
    machine->ownStack = 1;
    QSListAppend(machine->gstates, nullptr);
    // Points into the list's storage, so it must be fetched again whenever the stack changes.
    // PageMachineResetPlay does this after cutting the stack.
    machine->gstate = static_cast<PageGState*>(QSListItem(machine->gstates, 0));
    machine->baseDepth = 1;
    PageGStateInit(machine, machine->gstate);
}

}  // namespace

PageMachine* PageMachineNew(PageMachine*, uint16_t ownGState)
{
    PageMachine* machine = static_cast<PageMachine*>(QSMemCallocOrRaise(1, sizeof(PageMachine)));
    FillOrFree(machine, [&] {
        // Machines start as nested, which keeps PageMachineFree away from the client's text work.
        // PageMachineOpenPage clears the mark for a top-level machine.
        machine->client.nested = 1;
        QSFixedMatrixSetIdentity(&machine->client.defaultMatrix);
        machine->resources = TavNewNull();
        machine->contents = TavNewNull();
        machine->stream = TavNewNull();
        // Without a stack of its own the machine has no current state. It must be lent one, or
        // PageMachinePlay makes one on first use.
        if (ownGState)
            MakeOwnStack(machine);
        GrowBufInit(&machine->operands, static_cast<uint32_t>(gPageLongestSignature) * 8 + 32, 32);
        machine->pathHeader = kNoPath;
        machine->pathData = kNoPath;
        machine->inlineImages = QSHugeListNew(0);
        machine->blocks = QSListNewPointers(16, 16);
        InitLists(machine);
        machine->marked = kPageEmptyRect;
    });
    return machine;
}

void PageMachineInherit(PageMachine* nested, PageMachine* parent, uint16_t shareResources)
{
    // Copies the client block from its start through objectData and leaves the fields after that
    // alone. The order of fields in PageClientBlock therefore decides what a nested machine
    // inherits.
    memcpy(&nested->client, &parent->client, offsetof(PageClientBlock, objectData) + sizeof(void*));
    // Set again after the copy, so that a top-level parent's value cannot stand.
    nested->client.nested = 1;
    if (shareResources) {
        // A glyph list of the machine's own is freed before the parent's is borrowed. A borrowed
        // list stays the parent's, so the parent must outlive this use of it.
        if (!nested->glyphsShared)
            PageGlyphListFree(nested->glyphs);
        nested->resources = parent->resources;
        nested->glyphs = parent->glyphs;
        nested->glyphsShared = 1;
    } else if (!nested->glyphs || nested->glyphsShared) {
        // A list borrowed earlier is dropped without being freed, because the parent still owns
        // it.
        nested->glyphs = PageGlyphListNew();
        nested->glyphsShared = 0;
    }
}

PageMachine* PageMachineNewNested(PageMachine* parent, uint16_t shareResources)
{
    PageMachine* machine = PageMachineNew(parent, 0);
    FillOrFree(machine, [&] { PageMachineInherit(machine, parent, shareResources); });
    return machine;
}

void PageMachineSetContents(PageMachine* machine, TavObj contents, TavObj resources)
{
    machine->contents = contents;
    machine->stream = TavNewNull();
    // A machine that shares its parent's glyph list also keeps the parent's resources, so the
    // resources passed in are ignored.
    if (!machine->glyphsShared) {
        machine->resources = resources;
        const TavObj spaces =
            TavObjGetType(resources) == TavDict ? TavDictGet(resources, gPageNames.ColorSpace) : TavNewNull();
        if (machine->glyphs && TavObjGetType(spaces) == TavDict) {
            machine->glyphs->defaultGray = TavDictGet(spaces, gPageNames.DefaultGray);
            machine->glyphs->defaultRGB = TavDictGet(spaces, gPageNames.DefaultRGB);
        }
    }
}

void PageMachineEndCallback(PageMachine* machine)
{
    if (!machine)
        return;
    // The fields are copied to locals first, because they are cleared before the procedure runs.
    // Dropping the continuation as well makes a later play go on with the display list.
    const PageMachineEndProc proc = machine->endProc;
    const int32_t value = machine->endValue;
    void* data = machine->endClientData;
    // Cleared before the call, so that a call from inside it does nothing.
    machine->endProc = nullptr;
    machine->continuation = nullptr;
    machine->continuationData = nullptr;
    machine->endClientData = nullptr;
    machine->endValue = -1;
    machine->continuationArgument = -1;
    if (proc)
        proc(machine, value, data);
}

void PageMachineResetPlay(PageMachine* machine)
{
    // Only a stack of the machine's own is cut back to its first state, whose values are kept as
    // they are. A borrowed stack is left to its owner.
    if ((machine->playState == 1 || machine->playState == 2) && machine->gstates && machine->ownStack) {
        QSListSetCount(machine->gstates, 1);
        machine->gstate = static_cast<PageGState*>(QSListItem(machine->gstates, 0));
    }
    machine->playState = 0;
    machine->targetCounter = 0;
    machine->byteTotal = 0;
    machine->targetFound = 0;
    machine->targetDone = 0;
    PageMachineEndCallback(machine);
}

// Takes the machine back to before compilation but keeps its contents and resources. All lists are
// replaced, so positions taken earlier no longer name the same data. With clearPlay at 0 the play
// counters and a pending end callback are kept.
void PageMachineReset(PageMachine* machine, uint16_t clearPlay)
{
    CloseStream(machine);
    machine->stream = TavNewNull();
    machine->nextIndex = 0;
    machine->elementCount = 0;
    machine->tokens = 0;
    machine->waiting = 0;
    machine->done = 0;
    machine->endState = 0;
    if (clearPlay)
        PageMachineResetPlay(machine);
    FreeBlocks(machine);
    FreeLists(machine);
    PageOperandClear(machine);
    machine->pathHeader = kNoPath;
    machine->pathData = kNoPath;
    machine->bxDepth = 0;
    QSHugeListFree(machine->inlineImages);
    // Cleared at once, because InitLists can raise and a later PageMachineFree must not free the
    // old list again.
    machine->inlineImages = nullptr;
    InitLists(machine);
    machine->inlineImages = QSHugeListNew(0);
}

void PageMachineFree(PageMachine* machine)
{
    if (!machine)
        return;
    CloseStream(machine);
    // The end procedure receives the machine, so it runs while the lists and states still exist.
    PageMachineEndCallback(machine);
    GrowBufFree(&machine->operands);
    if (machine->ownStack)
        QSListFree(machine->gstates);
    FreeBlocks(machine);
    QSListFree(machine->blocks);
    FreeLists(machine);
    QSHugeListFree(machine->inlineImages);
    QSListFree(machine->updateRects);
    if (!machine->client.nested)
        FreeTextWork(machine->client.textWork);
    if (!machine->glyphsShared)
        PageGlyphListFree(machine->glyphs);
    QSMemFree(machine);
}

uint16_t PageMachineReportError(PageMachine* machine, QSErrorCode code, const char* text)
{
    // With a callback, its answer is returned and the caller goes on. Without one, or with a null
    // machine, this raises and does not return, so callers must leave the machine consistent
    // beforehand.
    if (machine && machine->client.error)
        return machine->client.error(machine->client.errorData, code, text ? text : "");
    QSRaise(code);
}

void PageMachineGetStarts(const PageMachine* machine, PagePosition* out)
{
    // The caller's array needs room for one position per list. The starts stay the same while
    // compilation adds chunks, until a reset makes new lists.
    memcpy(out, machine->starts, sizeof machine->starts);
}

// ---- compiling -----------------------------------------------------------------------------

void PageMachineFlush(PageMachine* machine)
{
    QSList* ops = machine->lists[0];
    // Ends the current stretch with a link record: a 2-byte code and four 4-byte positions, 18
    // bytes in all.
    PageEmit16(ops, kPageOpChunkLink);
    PagePosition links[4];
    QSList* fresh[4] = {};
    QSGuard guard;
    try {
        for (uint32_t i = 0; i < kPageListCount; ++i) {
            QSList* list = machine->lists[i];
            if (ListNeedsChunk(list, i)) {
                // List 0 still has to take the link positions, so it is compacted only after they
                // are written.
                if (i != 0)
                    QSListCompact(list);
                const ListShape shape = i == 0 ? ListShape{5120, 128} : kListShapes[i];
                fresh[i] = NewPoolList(machine, shape.capacity, shape.growth);
                links[i] = PagePositionMake(fresh[i]->owner, 0);
            } else if (i == 0) {
                // List 0 goes on in place, so its link points just past the record. With the code
                // at offset 100 the count is now 102, and the four positions end at 118, where the
                // next operator starts.
                links[i] = PagePositionMake(ops->owner, static_cast<uint16_t>(ops->count + 16));
            } else {
                links[i] = PositionOf(list);
            }
        }
        for (PagePosition link : links)
            PageEmit32(ops, link);
    } catch (const QSException&) {
        guard.Pop();
        QSRaise(QSGetExcErrorCode());
    }
    if (fresh[0])
        QSListCompact(ops);
    // The machine moves to the new lists only after the link is complete. If a step raises before
    // that, it keeps its old lists, and the pool still owns the new ones.
    for (uint32_t i = 0; i < kPageListCount; ++i)
        if (fresh[i])
            machine->lists[i] = fresh[i];
}

void PageMachineEndCompile(PageMachine* machine, uint16_t failed, uint16_t compact)
{
    CloseStream(machine);
    machine->stream = TavNewNull();
    // A failed, cancelled or stopped compile keeps none of its display list. The reset also runs a
    // pending end callback.
    if (failed || machine->client.cancelled || machine->client.stopped) {
        PageMachineReset(machine, 1);
        return;
    }
    // Where compilation stopped is where playing ends.
    for (uint32_t i = 0; i < kPageListCount; ++i)
        machine->end[i] = PositionOf(machine->lists[i]);
    if (compact)
        CompactAll(machine);
    machine->done = 1;
    machine->endState = 2;
}

// Compiles one slice. A result of 0 can mean finished, slice used up or waiting for data, so
// callers must look at done and waiting to tell which. Calling it again after the end does
// nothing.
QSErrorCode PageMachineRun(PageMachine* machine, uint16_t compact)
{
    if (machine->done)
        return 0;
    LoadPositions(machine, machine->saved);
    // While the slice runs the saved positions are invalid, so a nested call on the same machine
    // raises in LoadPositions instead of disturbing this one. Each path that leaves work to resume
    // stores real positions again.
    for (PagePosition& saved : machine->saved)
        saved = 0xFFFFFFFFu;
    TavToken token;
    StringToken string{machine, false, 0, 0};
    // True only inside the lexer call, so that missing bytes met by an operator's compile
    // procedure are not mistaken for a pause in lexing.
    bool lexing = false;
    QSErrorCode result = 0;
    QSGuard guard;
    try {
        // Holds only before the first stream has been opened. Later slices go on with the open
        // stream or the next array element.
        if (!machine->stm && TavObjGetType(machine->stream) == TavNull && machine->nextIndex == 0 &&
            machine->elementCount == 0)
            StartStreams(machine);
        for (uint32_t counted = 0; counted < kSliceTokens;) {
            // A chunk may start only between operators and outside a path. A string operand is an
            // offset into the current list 1, so changing that list while operands wait would make
            // the offset point into the wrong chunk.
            if (PageOperandCount(machine) == 0 && machine->pathHeader == kNoPath && FlushDue(machine))
                PageMachineFlush(machine);
            if (!machine->stm) {
                PageMachineEndCompile(machine, 0, compact);
                guard.Pop();
                return 0;
            }
            string.started = false;
            machine->waiting = 1;
            lexing = true;
            TavLexToken(machine->stm, 1, StringPart, &string, &token);
            lexing = false;
            machine->waiting = 0;
            if (token.kind == kTavTokenEnd) {
                CloseStream(machine);
                // The operand stack is not cleared between elements, so an operator can use
                // operands that ended the stream before it.
                if (machine->nextIndex < machine->elementCount && OpenNextElement(machine))
                    continue;
                PageMachineEndCompile(machine, 0, compact);
                guard.Pop();
                return 0;
            }
            ++counted;
            ++machine->tokens;
            switch (token.kind) {
            case kTavTokenInteger: PageOperandPush(machine, token.number, PageTagInteger); break;
            case kTavTokenReal: PageOperandPush(machine, token.number, PageTagFixed); break;
            case kTavTokenString:
                // The token carries the last part, or the whole text of a short string, so the
                // string is complete before its offset is pushed.
                AppendStringPart(&string, reinterpret_cast<const uint8_t*>(token.text),
                                  string.started ? token.length : token.length);
                PageOperandPush(machine, string.offset, PageTagString);
                break;
            case kTavTokenName: {
                // A leading slash marks a name operand, so "/F1" is pushed as the atom of "F1". A
                // word without one is looked up as an operator.
                if (token.text[0] == '/') {
                    PageOperandPush(machine, QSAtomFromString(token.text + 1), PageTagName);
                    break;
                }
                const PageOpEntry* entry = PageOpLookup(machine, token.text);
                if (entry && entry->compile) {
                    machine->op = entry;
                    entry->compile(machine);
                } else {
                    ReportUnknown(machine, token.text);
                }
                break;
            }
            default:
                PageMachineReportError(machine, kPageErrTokenTypeNotRec, token.text);
                // Reached only when the error callback returned. The display list is thrown away,
                // unlike after an unknown operator.
                PageMachineEndCompile(machine, 1, compact);
                guard.Pop();
                return kPageErrTokenTypeNotRec;
            }
        }
    } catch (const QSException&) {
        guard.Pop();
        result = QSGetExcErrorCode();
        // In progressive mode, missing bytes are a pause and not an error: the stream stays open,
        // and a later call goes on from the saved positions.
        if (lexing && result == kPageFileErrBytesNotReady && (machine->client.mode & kPageModeProgressive)) {
            machine->waiting = 1;
            result = 0;
        }
        // The lists are null if a reset raised while replacing them, and then there is no position
        // to save.
        if (machine->lists[0])
            SavePositions(machine);
        return result;
    }
    SavePositions(machine);
    return 0;
}

// Runs slices until the compile is done and raises on failure. It cannot wait for data, so a pause
// that PageMachineRun reports as success becomes a raise here.
void PageMachineCompile(PageMachine* machine, uint16_t compact)
{
    QSGuard guard;
    try {
        machine->stream = TavNewNull();
        machine->nextIndex = 0;
        machine->elementCount = 0;
        StartStreams(machine);
        while (!machine->done) {
            const QSErrorCode code = PageMachineRun(machine, compact);
            if (code)
                QSRaise(kPageErrParseContextError);
            if (!machine->done && machine->waiting)
                QSRaise(kPageFileErrBytesNotReady);
        }
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        CloseStream(machine);
        if (machine->waiting)
            QSRaise(kPageFileErrBytesNotReady);
        machine->status |= kPageStatusFailed;
        QSRaise(code);
    }
}

// ---- playing -------------------------------------------------------------------------------

uint16_t PageMachineProgress(PageMachine* machine, uint16_t force)
{
    if (!machine->check || !machine->client.progress)
        return 0;
    const uint32_t now = QSGetTickSeed();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32, so the call goes ahead. A forced call skips this limit.
    if (!force && now - gLastProgressTick < 30)
        return 0;
    gLastProgressTick = now;
    return machine->client.progress(machine, machine->client.progressData);
}

uint16_t PageMachineShouldStop(PageMachine* machine)
{
    return machine->client.stop ? machine->client.stop(machine->client.stopData) : 0;
}

void PageMachinePlay(PageMachine* machine, const PagePosition* starts, uint16_t flags, uint16_t check)
{
    // One machine has a single cursor and a single set of current lists, so a second play inside
    // the first would overwrite them.
    if (machine->playing)
        QSRaise(kPageErrRecursiveMachine);
    machine->playing = 1;
    // A machine played on its own, not on a parent's stack, gets a state of its own.
    if (!machine->gstate) {
        const QSErrorCode made = QSGuarded([&] { MakeOwnStack(machine); });
        if (made) {
            // Cleared before the raise, or each later play would be refused as recursive.
            machine->playing = 0;
            QSRaise(made);
        }
    }
    machine->playFlags = flags;
    machine->check = check;
    const uint32_t deadline = machine->client.nested ? 0xFFFFFFFFu : machine->client.deadline;
    QSGuard guard;
    try {
        LoadPositions(machine, starts);
        QSList* ops = machine->lists[0];
        machine->cursor = ops->storage + (starts[0] & 0xFFFF);
        // The end can be compared only while its own chunk is playing. In an earlier chunk the
        // pointer is null, and it is worked out again after each chunk link.
        const uint8_t* endCursor =
            (machine->end[0] >> 16) == ops->owner ? ops->storage + (machine->end[0] & 0xFFFF) : nullptr;
        for (uint32_t step = 1;; ++step) {
            // A pending continuation runs before the end test and before further operators, so
            // work begun by the last operator is still finished.
            if (!machine->continuation && machine->cursor == endCursor)
                break;
            if (machine->continuation) {
                machine->continuation(machine, machine->continuationArgument, machine->continuationData);
            } else {
                const PageOpEntry* entry = PageOpAt(PageRead16(machine));
                if (!entry || !entry->play)
                    QSRaise(kPageErrUnexpectedOpInDisplay);
                machine->op = entry;
                entry->play(machine);
                if (entry->index == kPageOpChunkLink) {
                    if (!machine->cursor)
                        break;  // a link of zeros ends a glyph's list
                    ops = machine->lists[0];
                    endCursor = (machine->end[0] >> 16) == ops->owner ? ops->storage + (machine->end[0] & 0xFFFF)
                                                                      : nullptr;
                }
            }
            if (machine->client.stopped)
                break;
            // A non-zero answer from the progress callback cancels the play, and the test below
            // then leaves the loop.
            if (check && PageMachineProgress(machine, 0))
                machine->client.cancelled = 1;
            if (machine->client.cancelled)
                break;
            // The clock and the stop callback are consulted at steps 8, 12, 16 and so on. Each
            // play therefore makes some headway even when its deadline has already passed.
            if (step >= 8 && step % 4 == 0 &&
                (QSGetTickSeed() >= deadline || (check && PageMachineShouldStop(machine))))
                break;
        }
        // The cursor becomes a position again, so a play that stopped early can be resumed from
        // there.
        if (machine->cursor)
            machine->position =
                PagePositionMake(machine->lists[0]->owner, static_cast<uint16_t>(machine->cursor - machine->lists[0]->storage));
        else
            machine->position = 0;
        for (uint32_t i = 0; i < kPageListCount; ++i)
            machine->saved[i] = i == 0 ? machine->position : PagePositionMake(machine->lists[i]->owner, 0);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        machine->playing = 0;
        // A continuation left in place after a failure would be run by the next play, so it is
        // ended here.
        if (machine->continuation)
            PageMachineEndCallback(machine);
        if (machine->cursor && machine->lists[0])
            machine->position =
                PagePositionMake(machine->lists[0]->owner, static_cast<uint16_t>(machine->cursor - machine->lists[0]->storage));
        QSRaise(code);
    }
    machine->playing = 0;
}

void PageMachinePlayFrom(PageMachine* machine, const PagePosition* starts, uint16_t flags)
{
    if (machine->gstate) {
        machine->gstate->visibilityClip = kPageWholePlane;
        machine->gstate->markingClip = kPageWholePlane;
    }
    // Played without progress or stop callbacks. The stopped and cancelled marks and a top-level
    // machine's deadline still apply.
    PageMachinePlay(machine, starts, flags, 0);
}

// ---- the top-level entry -------------------------------------------------------------------

PageMachine* PageMachineOpenPage(const PageOpenRecord* record)
{
    // Made without a state stack, because a new state copies the default matrix, which is not
    // known until the record has been read below.
    PageMachine* machine = PageMachineNew(nullptr, 0);
    FillOrFree(machine, [&] {
        PageClientBlock& client = machine->client;
        client.page = record->page;
        client.doc = record->doc ? record->doc : record->page ? PDPageGetDoc(record->page) : nullptr;
        client.file = client.doc ? client.doc->file : nullptr;
        client.defaultMatrix = record->ctm;
        client.error = record->error;
        client.errorData = record->errorData;
        client.object = record->object;
        client.objectData = record->objectData;
        client.progress = record->progress;
        client.progressData = record->progressData;
        client.stop = record->stop;
        client.stopData = record->stopData;
        client.deadline = 0xFFFFFFFFu;
        client.frame = kPageWholePlane;
        // Cleared before the text work is allocated, so that PageMachineFree releases that work if
        // a later step raises.
        client.nested = 0;
        client.textWork = static_cast<PageTextWork*>(QSMemCallocOrRaise(1, sizeof(PageTextWork)));
        client.textWork->textClips = QSListNewSized(sizeof(IntRect), 0, 4, 4);
        // Must exist before PageMachineSetContents, which stores the default colour spaces in it.
        machine->glyphs = PageGlyphListNew();
        MakeOwnStack(machine);
        TavObj contents = record->contents;
        TavObj resources = record->resources;
        // A page overrides the contents and resources given in the record. Resources may come from
        // a parent node of the page tree, while contents are read from the page itself.
        if (record->page) {
            const TavObj page = PDPageGetTavObj(record->page);
            contents = TavDictGet(page, gPageNames.Contents);
            resources = PDPageGetInheritedAttr(page, gPageNames.Resources);
        }
        PageMachineSetContents(machine, contents, resources);
    });
    return machine;
}

// ---- library start and end ------------------------------------------------------------------

namespace {

void MakeNames()
{
    PageNames& n = gPageNames;
// The field's own spelling becomes the name's text, so renaming a field of PageNames changes which
// PDF name it matches.
#define PAGE_NAME(field) n.field = QSAtomFromString(#field)
    PAGE_NAME(DeviceGray); PAGE_NAME(DeviceRGB); PAGE_NAME(DeviceCMYK); PAGE_NAME(Pattern); PAGE_NAME(G);
    PAGE_NAME(RGB); PAGE_NAME(CMYK); PAGE_NAME(I); PAGE_NAME(Indexed); PAGE_NAME(CalGray); PAGE_NAME(CalRGB);
    PAGE_NAME(CalCMYK); PAGE_NAME(Lab); PAGE_NAME(Separation); PAGE_NAME(ICCBased); PAGE_NAME(Alternate);
    PAGE_NAME(N); PAGE_NAME(Identity); PAGE_NAME(ColorSpace); PAGE_NAME(CS); PAGE_NAME(Function);
    PAGE_NAME(ExtGState); PAGE_NAME(Form); PAGE_NAME(Font); PAGE_NAME(XObject); PAGE_NAME(Properties);
    PAGE_NAME(Image); PAGE_NAME(Subtype); PAGE_NAME(Subtype2); PAGE_NAME(Width); PAGE_NAME(W); PAGE_NAME(Height);
    PAGE_NAME(H); PAGE_NAME(BitsPerComponent); PAGE_NAME(BPC); PAGE_NAME(Decode); PAGE_NAME(D);
    PAGE_NAME(ImageMask); PAGE_NAME(IM); PAGE_NAME(Interpolate); PAGE_NAME(Intent); PAGE_NAME(Filter);
    PAGE_NAME(F); PAGE_NAME(DecodeParms); PAGE_NAME(DP); PAGE_NAME(FunctionType); PAGE_NAME(Domain);
    PAGE_NAME(Range); PAGE_NAME(Encode); PAGE_NAME(Size); PAGE_NAME(BitsPerSample); PAGE_NAME(Proc);
    PAGE_NAME(Type); PAGE_NAME(SA); PAGE_NAME(OP); PAGE_NAME(TR); PAGE_NAME(BG); PAGE_NAME(UCR); PAGE_NAME(HT);
    PAGE_NAME(HTP); PAGE_NAME(WhitePoint); PAGE_NAME(BlackPoint); PAGE_NAME(Gamma); PAGE_NAME(Matrix);
    PAGE_NAME(DefaultGray); PAGE_NAME(DefaultRGB); PAGE_NAME(Helvetica); PAGE_NAME(PS); PAGE_NAME(EI);
    PAGE_NAME(ID); PAGE_NAME(Resources); PAGE_NAME(Contents);
#undef PAGE_NAME
    // Made from the atoms above, so those must come first. The name objects are created without a
    // document, and graphics states of all machines share them.
    n.deviceGray = TavNewName(nullptr, 0, n.DeviceGray);
    n.deviceRGB = TavNewName(nullptr, 0, n.DeviceRGB);
    n.deviceCMYK = TavNewName(nullptr, 0, n.DeviceCMYK);
    n.pattern = TavNewName(nullptr, 0, n.Pattern);
}

}  // namespace

void PageMachineInit(QSInitRecord* record, int)
{
    // Start-up's tests make this stage fail through the stand-ins' hook.
    PDStubEnter("PageMachineInit");
    MakeNames();
    PageMachineTablesInit(record);
}

void PageMachineTerm()
{
    // Compiling and playing look up their operators in a table, so no machine may run after this.
    PageOpTableFree();
    PageResCacheTerm();
}
