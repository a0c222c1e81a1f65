// The interpreter's operator table: 80 operators, each with its operand
// signature, its compile procedure and its play action, found through 256
// hash buckets (the newest registration first).
#pragma once

#include <cstdint>

#include "pdflib/content/PageMachine.h"

typedef void (*PageOpProc)(PageMachine* machine);

struct PageOpEntry {
    const char* name;
    const char* signature;     // null for "none"
    int32_t signatureLength;
    PageOpProc compile;        // null for the two internal operators
    PageOpProc play;           // null for "[" and "]"
    uint16_t index;
    uint16_t next;             // next entry of the bucket; 0 ends the chain
};
static_assert(sizeof(void*) != 4 || sizeof(PageOpEntry) == 24, "an operator entry is 24 bytes");

// Operators the machine itself refers to.
enum : uint16_t {
    kPageOpBI = 5,
    kPageOpDo = 14,
    kPageOpTj = 48,
    kPageOpTJ = 49,
    kPageOpW = 59,
    kPageOpWStar = 60,
    kPageOpQuote = 62,
    kPageOpDoubleQuote = 63,
    kPageOpPath = 69,
    kPageOpChunkLink = 70,
    kPageOpCount = 80,
};

// Paint codes of a path record.
enum : uint16_t {
    kPagePathClip = 0x01,
    kPagePathClipEvenOdd = 0x02,
    kPagePathFill = 0x04,
    kPagePathFillEvenOdd = 0x08,
    kPagePathStroke = 0x10,
    kPagePathClose = 0x40,
    kPagePathNoPaint = 0x80,
};

// The path record at the head of a path in list 2.
struct PagePathHeader {
    IntRect bounds;
    uint16_t flags;
    uint16_t length;  // bytes of the elements that follow
};
static_assert(sizeof(PagePathHeader) == 12, "a path header is 12 bytes");

// The text-show record in list 2.
struct PageTextShow {
    IntRect bounds;
    QSFixed advance;  // 0x7FFFFFFE: not computed
    QSFixed originX;
    QSFixed originY;
    uint16_t text;    // offset of the string (list 1) or of the array record (list 2)
    uint16_t length;
};
static_assert(sizeof(PageTextShow) == 24, "a text-show record is 24 bytes");

// The image-reference slot written for an "X" operand, in list 2.
struct PageXSlot {
    QSAtom name;
    uint16_t reserved;
    int32_t position;  // of the object record, -1 until resolved
};

extern uint16_t gPageLongestSignature;

void PageMachineTablesInit(QSInitRecord* record);
void PageOpTableFree();
uint16_t PageOpHash(const char* name);
const PageOpEntry* PageOpLookup(PageMachine* machine, const char* name);
const PageOpEntry* PageOpAt(uint16_t index);
uint16_t PageOpTableCount();
// Ends an open path without a paint operator (an unknown operator met it).
void PageEndPathWithoutPaint(PageMachine* machine);
// The 16.16 value of a number operand by the "f" rules.
QSFixed PageOperandFixed(const PageOperand* operand);

// Reading the operation list at the play cursor.
inline uint16_t PageRead16(PageMachine* machine)
{
    uint16_t value;
    __builtin_memcpy(&value, machine->cursor, 2);
    machine->cursor += 2;
    return value;
}
inline int32_t PageRead32(PageMachine* machine)
{
    int32_t value;
    __builtin_memcpy(&value, machine->cursor, 4);
    machine->cursor += 4;
    return value;
}

// The bytes an operation's operands take after its index, at p.
uint32_t PageOpOperandBytes(const PageOpEntry* entry, const uint8_t* p);
