// String tables: interned zero-terminated strings by 16-bit index, and the
// library's atom table built on one.
#pragma once

#include <cstdint>

#include "pdflib/core/QSList.h"

typedef uint16_t QSAtom;
constexpr QSAtom kQSAtomNone = 0xFFFF;
constexpr uint16_t kQSStrNone = 0xFFFF;

struct QSStrBlock {
    uint32_t used;
    uint32_t size;
    char* block;
};

struct QSStrTable {
    QSList* nodes;          // bucket heads, then chain nodes: {index, next}
    uint16_t bucketCount;
    uint16_t descriptorCapacity;
    uint32_t laterBlockSize;
    QSList* entries;        // string pointers; a string's index is its position
    QSStrBlock* descriptors;
    uint32_t current;       // descriptor receiving the next string
};

// One chain node; 0xFFFF in a field means none.
struct QSStrNode {
    uint16_t index;
    uint16_t next;
};

QSStrTable* QSStrTableNew(int32_t bucketCount, int32_t initialEntries, int32_t firstBlockSize,
                          int32_t laterBlockSize);
uint16_t QSStrTableFind(const QSStrTable* table, const char* string, uint16_t* bucket);
uint16_t QSStrTableAdd(QSStrTable* table, const char* string, uint16_t bucket);
const char* QSStrTableCopyString(QSStrTable* table, const char* string);
const char* QSStrTableGetString(const QSStrTable* table, uint16_t index);
uint32_t QSStrTableCount(const QSStrTable* table);
void QSStrTableFree(QSStrTable* table);

constexpr uint32_t kQSPredefinedAtomCount = 696;
extern const char* const kQSPredefinedAtoms[kQSPredefinedAtomCount];

void QSAtomTableInit();
QSAtom QSAtomFromString(const char* string);
const char* QSAtomGetString(QSAtom atom);
void QSAtomTableFree();
// The next QSAtomTableInit begins from the image kept under key, when there
// is one: every name and number the start that kept it had made.
void QSAtomTableWantImage(uint32_t key);
// Keeps the atom table as it is now for the process, under key; the first
// image kept stays.
void QSAtomTableKeepImage(uint32_t key);
// Forgets the kept image: the next keep takes a new one.
void QSAtomTableDropImage();
// Whether the atom table began from a kept image: names kept with their
// numbers by that start have the same numbers now.
bool QSAtomTableFromImage();
// Which table the atoms now stand in, to be kept with atom numbers.
uint32_t QSAtomTableLineage();
// The atom table's copy of text, a name an earlier start made the atom
// atom in the table of lineage: found by that number when the table began
// from an image that number names text in, else made an atom again.
const char* QSAtomKeptText(QSAtom atom, uint32_t lineage, const char* text);
QSStrTable* QSAtomTable();
