// Memory, object cells and the operand stack. Every token becomes an
// 8-byte cell pushed on one stack of 1024; composites are built from the
// stack between bracket marks; handlers take their operands with a type
// signature. A cell owns what it points to unless it is borrowed: a copy
// of a cell held elsewhere (the object cache, a container, the trailer),
// which freeing leaves alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "curveimport/reader/ImportErrors.h"
#include "curveimport/reader/ImportFixed.h"

// ---- memory ----

// Every block comes from the host's memory procedures with this tag.
extern const char kImportMemoryTag[];

// A zero-filled block; a refused allocation raises kImportErrNoMemory.
void* ImportAlloc(uint32_t size);
void ImportFree(void* block);
void ClearBytes(void* block, uint32_t n);
void FillBytes(void* block, uint8_t value, uint32_t n);
void CopyBytes(void* destination, const void* source, uint32_t n);
// The value of a hexadecimal digit (either case), -1 for another byte.
int ImportHexDigit(int c);

// ---- cells ----

enum ImportKind : int16_t {
    kCellNull = 1,
    kCellMark = 2,
    kCellBoolean = 3,
    kCellInteger = 4,
    kCellReal = 5,
    kCellReference = 6,
    kCellRefused = 7,
    kCellName = 8,
    kCellToken = 9,
    kCellBytes = 10,
    kCellArray = 11,
    kCellProcedure = 12,
    kCellDictionary = 13,
    kCellStream = 14,
};

enum ImportMark : int32_t {
    kMarkHex = 0,
    kMarkArray = 1,
    kMarkProcedure = 2,
    kMarkDictionary = 3,
    kMarkInlineImage = 4,
};

// Set in the kind word of a cell that does not own its storage.
constexpr int16_t kCellBorrowed = 0x4000;

struct ImportCell {
    int16_t kindWord;  // kind, with kCellBorrowed
    int16_t count;     // length or element count
    union {
        int32_t value;
        char* text;
        uint8_t* bytes;
        ImportCell* cells;
    };
};
static_assert(sizeof(ImportCell) == 8, "ImportCell is two 32-bit words");
static_assert(offsetof(ImportCell, count) == 2, "ImportCell count word");
static_assert(offsetof(ImportCell, value) == 4, "ImportCell value word");

// Longest name or string a caller's buffer takes (the buffers are 256 bytes).
constexpr int32_t kImportTextLimit = 255;

inline int16_t CellKind(const ImportCell& cell) { return static_cast<int16_t>(cell.kindWord & ~kCellBorrowed); }
inline bool CellBorrowed(const ImportCell& cell) { return (cell.kindWord & kCellBorrowed) != 0; }
inline int32_t CellCount(const ImportCell& cell) { return static_cast<uint16_t>(cell.count); }
// A copy that does not own what the cell points to.
ImportCell BorrowCell(const ImportCell& cell);
ImportCell NullCell();

ImportCell MakeScalar(int16_t kind, int32_t value);
ImportCell MakeText(int16_t kind, const char* text);
ImportCell MakeTextN(int16_t kind, const char* text, int32_t length);
// Takes ownership of bytes (from ImportAlloc).
ImportCell MakeByteString(int16_t kind, uint8_t* bytes, int32_t length);
// Takes ownership of cells (from ImportAlloc).
ImportCell MakeComposite(int16_t kind, ImportCell* cells, int32_t count);
void FreeCell(ImportCell& cell);

bool CellBoolean(const ImportCell& cell);
int32_t CellInteger(const ImportCell& cell);
int32_t CellReal(const ImportCell& cell);
bool CellIsNumber(const ImportCell& cell);
int32_t CellNumber(const ImportCell& cell);  // 16.16
const char* CellName(const ImportCell& cell);
const uint8_t* CellString(const ImportCell& cell, int32_t* length);
const uint8_t* CellByteString(const ImportCell& cell, int32_t* length);
void CellReference(const ImportCell& cell, int32_t* number, int32_t* generation);

// ---- the operand stack ----

constexpr int32_t kImportStackSize = 1024;

// Takes the cell over; on overflow it is freed and the error raised.
void PushCell(const ImportCell& cell);
ImportCell PopCell();
// The cell n places below the top (0 the top), still on the stack.
ImportCell& StackCell(int32_t n);
int32_t StackDepth();
// Frees every cell on the stack.
void DropAndFreeStack();

void PushNull();
void PushBoolean(int32_t value);
void PushMark(int32_t bracket);
void PushInteger(int32_t value);
void PushReal(int32_t value);
void PushMatrix(const FixedMatrix& matrix);

int32_t PopInteger();
bool PopBoolean();
int32_t PopNumber();
FixedPoint PopPoint();
FixedBox PopRectangle();
FixedMatrix PopMatrix();
// Into a 256-byte buffer; longer than 255 bytes raises kImportErrSyntax.
void PopName(char* buffer);
int32_t PopString(uint8_t* buffer);

// Letters: ? any, x number, t string (9 or 10), n b i f r l a p d s.
void CheckSignature(const char* signature);
int32_t CountToMark(int32_t bracket);

// ---- object operations ----

// Follows a reference to its object (the document reader's hook; null
// without a document) and answers a borrowed cell of it.
using ImportResolver = ImportCell (*)(int32_t number, int32_t generation, void* client);
void SetImportResolver(ImportResolver resolver, void* client);

void OpDup();
void OpLength();
void OpGet();
void OpDictGet();
void OpResolve();
// index, get, resolve; key, dictget, resolve.
void GetResolved(int32_t index);
void DictGetResolved(const char* key);
// The dictionary value of key, or of abbreviation when key is absent.
void DictGetResolvedEither(const char* key, const char* abbreviation);
// A value of dictionary (not popped) as a borrowed cell: null when absent.
ImportCell DictLookup(const ImportCell& dictionary, const char* key);

// ---- composite builders ----

void BuildArray(int32_t bracket);
void BuildDictionary();
void BuildHexString();
void BuildReference();
