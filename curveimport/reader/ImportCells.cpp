// Memory, object cells, the operand stack and the composite builders.
#include "curveimport/reader/ImportCells.h"

#include <cstdlib>
#include <cstring>

// Keeps the tagged values of an import on one operand stack of fixed size and manages the memory
// they point to. A push hands its cell to the stack, a pop hands it to the caller, and the
// builders fold the cells above a mark into one composite cell. A borrowed cell shares the storage
// of another cell, and freeing it leaves that storage alone. The object operations take their
// operands from the stack and leave the result there; following a reference needs a resolver to be
// set first. Failed checks leave through ImportFail, which does not return, so cells still on the
// stack wait for DropAndFreeStack.
const char kImportMemoryTag[] = "FoliJrMemory";

namespace {

ImportCell gStack[kImportStackSize];
// The number of cells in use, and so the index of the next free slot. Slots from here up are stale
// and own nothing.
int32_t gTop = 0;

ImportResolver gResolver = nullptr;
void* gResolverClient = nullptr;

// References followed by one resolve before the chain counts as a cycle.
constexpr int32_t kResolveHops = 32;

// The letters of CheckSignature. An unknown letter matches nothing, so a mistyped signature ends
// as a type error.
bool KindMatches(char letter, int16_t kind)
{
    switch (letter) {
    case '?': return true;
    case 'x': return kind == kCellInteger || kind == kCellReal;
    case 't': return kind == kCellToken || kind == kCellBytes;
    case 'n': return kind == kCellNull;
    case 'b': return kind == kCellBoolean;
    case 'i': return kind == kCellInteger;
    case 'f': return kind == kCellReal;
    case 'r': return kind == kCellReference;
    case 'l': return kind == kCellName;
    case 'a': return kind == kCellArray;
    case 'p': return kind == kCellProcedure;
    case 'd': return kind == kCellDictionary;
    case 's': return kind == kCellStream;
    default: return false;
    }
}

}  // namespace

// ---- memory ----

void* ImportAlloc(uint32_t size)
{
    // The host's Allocate takes a signed 32-bit size, so larger requests are refused before the
    // cast could turn them negative.
    if (size > 0x7FFFFFF0u)
        ImportFail(kImportErrNoMemory);
    // A request for 0 bytes becomes 1, so that a null block can only mean a failed allocation.
    const uint32_t asked = size ? size : 1;
    void* block = nullptr;
    if (gImportHost.memory && gImportHost.memory->Allocate)
        block = gImportHost.memory->Allocate(static_cast<int32>(asked), const_cast<char*>(kImportMemoryTag));
    else if (!gImportHost.memory)
        block = std::malloc(asked);
    if (!block)
        ImportFail(kImportErrNoMemory);
    // Callers rely on the zeroes: MakeTextN for the terminator after its text, BuildHexString for
    // ORing digits into place.
    std::memset(block, 0, asked);
    return block;
}

void ImportFree(void* block)
{
    if (!block)
        return;
    if (gImportHost.memory && gImportHost.memory->Free)
        gImportHost.memory->Free(block, const_cast<char*>(kImportMemoryTag));
    else if (!gImportHost.memory)
        std::free(block);
}

void ClearBytes(void* block, uint32_t n)
{
    if (block && n)
        std::memset(block, 0, n);
}

void FillBytes(void* block, uint8_t value, uint32_t n)
{
    if (block && n)
        std::memset(block, value, n);
}

// Null pointers and a zero length are accepted, which lets the builders pass a null cell array for
// an empty composite.
void CopyBytes(void* destination, const void* source, uint32_t n)
{
    if (destination && source && n)
        std::memmove(destination, source, n);
}

int ImportHexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ---- cells ----

ImportCell BorrowCell(const ImportCell& cell)
{
    // The copy shares the original's pointer, so it can be used only while the original's storage
    // lives. Scalars hold their whole value and need no flag.
    ImportCell copy = cell;
    const int16_t kind = CellKind(cell);
    if (kind == kCellReference || kind >= kCellName)
        copy.kindWord = static_cast<int16_t>(kind | kCellBorrowed);
    return copy;
}

ImportCell NullCell()
{
    ImportCell cell;
    cell.kindWord = kCellNull;
    cell.count = 0;
    cell.value = 0;
    return cell;
}

ImportCell MakeScalar(int16_t kind, int32_t value)
{
    if (kind < kCellNull || kind > kCellReal)
        ImportFail(kImportErrRange);
    ImportCell cell;
    cell.kindWord = kind;
    cell.count = 0;
    cell.value = kind == kCellNull ? 0 : value;
    return cell;
}

// Copies the text, so the caller keeps its own buffer. The block is one byte longer than the
// length, and FindKey's strcmp depends on the zero left there.
ImportCell MakeTextN(int16_t kind, const char* text, int32_t length)
{
    if (kind != kCellName && kind != kCellToken)
        ImportFail(kImportErrRange);
    if (length < 0 || length > 0x7FFF)
        ImportFail(kImportErrRange);
    char* copy = static_cast<char*>(ImportAlloc(static_cast<uint32_t>(length) + 1));
    CopyBytes(copy, text, static_cast<uint32_t>(length));
    ImportCell cell;
    cell.kindWord = kind;
    cell.count = static_cast<int16_t>(length);
    cell.text = copy;
    return cell;
}

ImportCell MakeText(int16_t kind, const char* text)
{
    return MakeTextN(kind, text, static_cast<int32_t>(std::strlen(text)));
}

// Takes over the bytes rather than copying them, and so frees them itself when the kind or length
// is refused.
ImportCell MakeByteString(int16_t kind, uint8_t* bytes, int32_t length)
{
    if (kind != kCellBytes || length < 0 || length > 0xFFFF) {
        ImportFree(bytes);
        ImportFail(kImportErrRange);
    }
    ImportCell cell;
    cell.kindWord = kind;
    // Lengths above 32767 wrap to a negative field: 40000 is stored as -25536. Read them through
    // CellCount, not from the field.
    cell.count = static_cast<int16_t>(length);
    cell.bytes = bytes;
    return cell;
}

// The cell takes over the array without copying it; FreeCell later frees each element and then the
// array.
ImportCell MakeComposite(int16_t kind, ImportCell* cells, int32_t count)
{
    const bool composite = kind == kCellReference || (kind >= kCellArray && kind <= kCellStream);
    if (!composite || count < 0 || count > 0xFFFF)
        ImportFail(kImportErrRange);
    ImportCell cell;
    cell.kindWord = kind;
    cell.count = static_cast<int16_t>(count);
    cell.cells = cells;
    return cell;
}

// Frees depth first: the elements of an owned composite, then the array that holds them. Borrowed
// elements inside it are only cleared, so storage shared with another cell survives.
void FreeCell(ImportCell& cell)
{
    const int16_t kind = CellKind(cell);
    if (kind == kCellRefused)
        ImportFail(kImportErrRange);
    if (!CellBorrowed(cell)) {
        if (kind == kCellReference || (kind >= kCellArray && kind <= kCellStream)) {
            const int32_t n = CellCount(cell);
            for (int32_t i = 0; i < n; ++i)
                FreeCell(cell.cells[i]);
            ImportFree(cell.cells);
        } else if (kind >= kCellName && kind <= kCellBytes) {
            ImportFree(cell.bytes);
        }
    }
    // Clearing the cell, borrowed or not, leaves no stale pointer in the caller's variable.
    cell.kindWord = 0;
    cell.count = 0;
    cell.value = 0;
}

bool CellBoolean(const ImportCell& cell)
{
    if (CellKind(cell) != kCellBoolean)
        ImportFail(kImportErrType);
    return cell.value != 0;
}

int32_t CellInteger(const ImportCell& cell)
{
    if (CellKind(cell) != kCellInteger)
        ImportFail(kImportErrType);
    return cell.value;
}

int32_t CellReal(const ImportCell& cell)
{
    if (CellKind(cell) != kCellReal)
        ImportFail(kImportErrType);
    return cell.value;
}

bool CellIsNumber(const ImportCell& cell)
{
    const int16_t kind = CellKind(cell);
    return kind == kCellInteger || kind == kCellReal;
}

// Integers are converted to fixed point; reals already hold that form and pass unchanged, so
// callers need not tell the two apart.
int32_t CellNumber(const ImportCell& cell)
{
    const int16_t kind = CellKind(cell);
    if (kind == kCellInteger)
        return ImportIntToFixed(cell.value);
    if (kind == kCellReal)
        return cell.value;
    ImportFail(kImportErrType);
}

const char* CellName(const ImportCell& cell)
{
    if (CellKind(cell) != kCellName)
        ImportFail(kImportErrType);
    return cell.text;
}

const uint8_t* CellString(const ImportCell& cell, int32_t* length)
{
    const int16_t kind = CellKind(cell);
    if (kind != kCellToken && kind != kCellBytes)
        ImportFail(kImportErrType);
    *length = CellCount(cell);
    return cell.bytes;
}

const uint8_t* CellByteString(const ImportCell& cell, int32_t* length)
{
    if (CellKind(cell) != kCellBytes)
        ImportFail(kImportErrType);
    *length = CellCount(cell);
    return cell.bytes;
}

void CellReference(const ImportCell& cell, int32_t* number, int32_t* generation)
{
    // The count is tested before the elements are touched, so a composite of another shape fails
    // as a type error instead of being read past its end.
    if (CellKind(cell) != kCellReference || CellCount(cell) != 2 || CellKind(cell.cells[0]) != kCellInteger ||
        CellKind(cell.cells[1]) != kCellInteger)
        ImportFail(kImportErrType);
    *number = cell.cells[0].value;
    *generation = cell.cells[1].value;
}

// ---- the stack ----

void PushCell(const ImportCell& cell)
{
    if (gTop >= kImportStackSize) {
        // The cell was the stack's to own: a full stack frees it.
        ImportCell refused = cell;
        // FreeCell itself fails on a refused cell, which would replace the overflow error with a
        // range error.
        if (CellKind(refused) != kCellRefused)
            FreeCell(refused);
        ImportFail(kImportErrOverflow);
    }
    gStack[gTop++] = cell;
}

ImportCell PopCell()
{
    if (gTop <= 0)
        ImportFail(kImportErrUnderflow);
    ImportCell cell = gStack[--gTop];
    return cell;
}

// Counts from the top: 0 is the last cell pushed. The result refers to the slot itself, so a later
// pop and push can change what it shows.
ImportCell& StackCell(int32_t n)
{
    if (n < 0)
        ImportFail(kImportErrOverflow);
    if (n >= gTop)
        ImportFail(kImportErrUnderflow);
    return gStack[gTop - 1 - n];
}

int32_t StackDepth()
{
    return gTop;
}

void DropAndFreeStack()
{
    while (gTop > 0) {
        // The cell leaves the stack before it is freed, so the stack never holds a freed cell.
        // Refused cells are skipped because FreeCell would fail in the middle of the clean-up.
        ImportCell cell = gStack[--gTop];
        if (CellKind(cell) != kCellRefused)
            FreeCell(cell);
    }
}

void PushNull()
{
    PushCell(NullCell());
}

void PushBoolean(int32_t value)
{
    if (value != 0 && value != 1)
        ImportFail(kImportErrRange);
    PushCell(MakeScalar(kCellBoolean, value));
}

// The value records which kind of bracket opened, for CountToMark to compare with the one that
// closes.
void PushMark(int32_t bracket)
{
    ImportCell cell;
    cell.kindWord = kCellMark;
    cell.count = 0;
    cell.value = bracket;
    PushCell(cell);
}

void PushInteger(int32_t value)
{
    PushCell(MakeScalar(kCellInteger, value));
}

void PushReal(int32_t value)
{
    PushCell(MakeScalar(kCellReal, value));
}

void PushMatrix(const FixedMatrix& m)
{
    PushReal(m.a);
    PushReal(m.b);
    PushReal(m.c);
    PushReal(m.d);
    PushReal(m.h);
    PushReal(m.v);
}

namespace {

// Pops a scalar after the check: the cell owns nothing to free.
ImportCell PopChecked(const char* signature)
{
    CheckSignature(signature);
    return PopCell();
}

}  // namespace

int32_t PopInteger()
{
    return PopChecked("i").value;
}

bool PopBoolean()
{
    return PopChecked("b").value != 0;
}

int32_t PopNumber()
{
    return CellNumber(PopChecked("x"));
}

FixedPoint PopPoint()
{
    FixedPoint p;
    // The last operand is on top, so y comes off before x; the rectangle and matrix pops run
    // backwards for the same reason.
    p.y = PopNumber();
    p.x = PopNumber();
    return p;
}

FixedBox PopRectangle()
{
    FixedBox box;
    box.top = PopNumber();
    box.right = PopNumber();
    box.bottom = PopNumber();
    box.left = PopNumber();
    return box;
}

FixedMatrix PopMatrix()
{
    FixedMatrix m;
    m.v = PopNumber();
    m.h = PopNumber();
    m.d = PopNumber();
    m.c = PopNumber();
    m.b = PopNumber();
    m.a = PopNumber();
    return m;
}

// The buffer needs kImportTextLimit + 1 bytes. A longer name is cut to the limit without an error,
// whereas PopString refuses a longer string.
void PopName(char* buffer)
{
    CheckSignature("l");
    ImportCell cell = PopCell();
    int32_t length = CellCount(cell);
    if (length > kImportTextLimit)
        length = kImportTextLimit;
    CopyBytes(buffer, cell.text, static_cast<uint32_t>(length));
    buffer[length] = 0;
    FreeCell(cell);
}

int32_t PopString(uint8_t* buffer)
{
    CheckSignature("t");
    // The length is checked while the string is still on the stack, so a refused string stays
    // owned there.
    ImportCell cell = StackCell(0);
    const int32_t length = CellCount(cell);
    if (length > kImportTextLimit)
        ImportFail(kImportErrSyntax);
    cell = PopCell();
    CopyBytes(buffer, cell.bytes, static_cast<uint32_t>(length));
    buffer[length] = 0;
    FreeCell(cell);
    return length;
}

// The last letter describes the top cell: "dl" wants a name on top and a dictionary beneath it.
// Nothing is popped, so a mismatch leaves the operands on the stack.
void CheckSignature(const char* signature)
{
    const int32_t n = static_cast<int32_t>(std::strlen(signature));
    if (gTop < n)
        ImportFail(kImportErrUnderflow);
    for (int32_t i = 0; i < n; ++i)
        if (!KindMatches(signature[n - 1 - i], CellKind(gStack[gTop - 1 - i])))
            ImportFail(kImportErrType);
}

// Only the nearest mark counts: if it belongs to another bracket the nesting is wrong, and the
// search goes no deeper. With a mark in slot 0 and three cells above it, gTop is 4 and the result
// is 4 - 1 - 0 = 3.
int32_t CountToMark(int32_t bracket)
{
    for (int32_t i = gTop - 1; i >= 0; --i) {
        if (CellKind(gStack[i]) == kCellMark) {
            if (gStack[i].value != bracket)
                ImportFail(kImportErrBrackets);
            return gTop - 1 - i;
        }
    }
    ImportFail(kImportErrBrackets);
}

// ---- object operations ----

void SetImportResolver(ImportResolver resolver, void* client)
{
    gResolver = resolver;
    gResolverClient = client;
}

void OpDup()
{
    PushCell(BorrowCell(StackCell(0)));
}

void OpLength()
{
    ImportCell cell = PopCell();
    int32_t length = 0;
    switch (CellKind(cell)) {
    case kCellArray:
        length = CellCount(cell);
        break;
    case kCellDictionary:
        // Keys and values alternate, so 6 cells make 3 entries.
        length = CellCount(cell) / 2;
        break;
    case kCellStream:
        // A stream's length is the value of its cell 2 less that of its cell 1: 500 in cell 1 and
        // 620 in cell 2 give 120.
        length = cell.cells[2].value - cell.cells[1].value;
        break;
    default:
        // The popped cell goes back first, so that it still has an owner when the failure leaves
        // this function.
        PushCell(cell);
        ImportFail(kImportErrType);
    }
    FreeCell(cell);
    PushInteger(length);
}

namespace {

// Element i of a container popped from the stack: borrowed from a borrowed
// container; moved out of an owned one, which is then freed.
void PushElement(ImportCell& container, int32_t i)
{
    // A negative index is FindKey's answer for a missing key, which yields null rather than an
    // error.
    if (i < 0) {
        FreeCell(container);
        PushNull();
        return;
    }
    if (CellBorrowed(container)) {
        PushCell(BorrowCell(container.cells[i]));
        return;
    }
    ImportCell element = container.cells[i];
    // The null takes the element's place so that freeing the container does not free what is about
    // to be pushed.
    container.cells[i] = NullCell();
    FreeCell(container);
    PushCell(element);
}

int32_t FindKey(const ImportCell& dictionary, const char* key)
{
    const int32_t n = CellCount(dictionary);
    // Gives the index of the value, one past its key. The first of duplicate keys wins, and keys
    // that are not names are passed over.
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const ImportCell& k = dictionary.cells[i];
        if (CellKind(k) == kCellName && std::strcmp(k.text, key) == 0)
            return i + 1;
    }
    return -1;
}

}  // namespace

void OpGet()
{
    CheckSignature("ai");
    const int32_t index = PopCell().value;
    // Checked before the array is popped, so a bad index leaves the array owned by the stack.
    if (index < 0 || index >= CellCount(StackCell(0)))
        ImportFail(kImportErrRange);
    ImportCell array = PopCell();
    PushElement(array, index);
}

void OpDictGet()
{
    CheckSignature("dl");
    ImportCell key = PopCell();
    ImportCell dictionary = PopCell();
    const int32_t at = FindKey(dictionary, key.text);
    FreeCell(key);
    PushElement(dictionary, at);
}

void OpResolve()
{
    ImportCell cell = PopCell();
    for (int32_t hops = 0; CellKind(cell) == kCellReference; ++hops) {
        // 32 references in a row are followed; if the last one leads to yet another reference, the
        // chain fails. The cell is already off the stack, so it must be freed here.
        if (hops == kResolveHops || !gResolver) {
            FreeCell(cell);
            ImportFail(kImportErrSyntax);
        }
        int32_t number = 0, generation = 0;
        CellReference(cell, &number, &generation);
        // The numbers are copied out and the reference freed before the resolver runs, so nothing
        // is held here during the call.
        FreeCell(cell);
        cell = gResolver(number, generation, gResolverClient);
    }
    PushCell(cell);
}

// Replaces the array on top of the stack with its element, following references; DictGetResolved
// does the same for a dictionary and a key.
void GetResolved(int32_t index)
{
    PushInteger(index);
    OpGet();
    OpResolve();
}

void DictGetResolved(const char* key)
{
    PushCell(MakeText(kCellName, key));
    OpDictGet();
    OpResolve();
}

void DictGetResolvedEither(const char* key, const char* abbreviation)
{
    // The lookup consumes the dictionary it is given, so it works on a borrowed duplicate and the
    // original remains for the abbreviation. A key whose value resolves to null counts as missing.
    OpDup();
    DictGetResolved(key);
    if (CellKind(StackCell(0)) != kCellNull) {
        ImportCell value = PopCell();
        ImportCell dictionary = PopCell();
        FreeCell(dictionary);
        PushCell(value);
        return;
    }
    ImportCell none = PopCell();
    FreeCell(none);
    DictGetResolved(abbreviation);
}

// Works without the stack and does not follow references: the result is a borrowed view of the
// entry, or null when the key is missing or the cell is no dictionary.
ImportCell DictLookup(const ImportCell& dictionary, const char* key)
{
    if (CellKind(dictionary) != kCellDictionary)
        return NullCell();
    const int32_t at = FindKey(dictionary, key);
    return at < 0 ? NullCell() : BorrowCell(dictionary.cells[at]);
}

// ---- composite builders ----

void BuildArray(int32_t bracket)
{
    const int32_t n = CountToMark(bracket);
    // Allocated while the cells are still on the stack, so a failed allocation loses none of them.
    ImportCell* cells = n ? static_cast<ImportCell*>(ImportAlloc(static_cast<uint32_t>(n) * sizeof(ImportCell))) : nullptr;
    CopyBytes(cells, &gStack[gTop - n], static_cast<uint32_t>(n) * sizeof(ImportCell));
    // Lowered without freeing, since the copied cells now belong to the array. With a mark and 3
    // cells gTop goes from 4 to 0, and the push makes it 1.
    gTop -= n + 1;  // the cells and their mark
    PushCell(MakeComposite(kCellArray, cells, n));
}

void BuildDictionary()
{
    const int32_t n = CountToMark(kMarkDictionary);
    // An odd count means a key without a value. The kinds of the keys are not checked here.
    if (n % 2)
        ImportFail(kImportErrBrackets);
    ImportCell* cells = n ? static_cast<ImportCell*>(ImportAlloc(static_cast<uint32_t>(n) * sizeof(ImportCell))) : nullptr;
    CopyBytes(cells, &gStack[gTop - n], static_cast<uint32_t>(n) * sizeof(ImportCell));
    gTop -= n + 1;
    PushCell(MakeComposite(kCellDictionary, cells, n));
}

void BuildHexString()
{
    const int32_t n = CountToMark(kMarkHex);
    int32_t digits = 0;
    for (int32_t i = gTop - n; i < gTop; ++i) {
        if (CellKind(gStack[i]) != kCellToken)
            ImportFail(kImportErrType);
        // Digits are totalled over all the runs, because a pair may be split between two of them.
        digits += CellCount(gStack[i]);
    }
    // An odd digit count ends with an implied 0.
    const int32_t length = (digits + 1) / 2;
    if (length > 0xFFFF)
        ImportFail(kImportErrRange);
    uint8_t* bytes = static_cast<uint8_t*>(ImportAlloc(static_cast<uint32_t>(length)));
    int32_t at = 0;
    for (int32_t i = gTop - n; i < gTop; ++i) {
        const ImportCell& run = gStack[i];
        for (int32_t k = 0; k < CellCount(run); ++k, ++at) {
            const int value = ImportHexDigit(static_cast<uint8_t>(run.text[k]));
            if (value < 0) {
                ImportFree(bytes);
                ImportFail(kImportErrRange);
            }
            // Even positions fill the high half of a byte and odd ones the low half. Runs "4" and
            // "1F" have 3 digits and give 2 bytes, 0x41 and 0xF0.
            bytes[at / 2] = static_cast<uint8_t>(bytes[at / 2] | (at % 2 ? value : value << 4));
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        ImportCell run = PopCell();
        FreeCell(run);
    }
    PopCell();  // the mark
    PushCell(MakeByteString(kCellBytes, bytes, length));
}

void BuildReference()
{
    CheckSignature("ii");
    ImportCell* cells = static_cast<ImportCell*>(ImportAlloc(2 * sizeof(ImportCell)));
    // The second number is on top, so it is popped first; CellReference reads cell 0 as the number
    // and cell 1 as the generation.
    cells[1] = PopCell();
    cells[0] = PopCell();
    PushCell(MakeComposite(kCellReference, cells, 2));
}
