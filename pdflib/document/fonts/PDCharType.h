// Character types: how text in a font splits into words and runs. A
// single-byte kind for simple fonts, and a CMap-based kind that classifies
// CIDs through the character-type table of the font's collection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/fonts/PDCodeMap.h"

// Type flags with a meaning here.
constexpr uint32_t kPDCharTypeBreak = 0x100;
constexpr uint32_t kPDCharTypeNoTable = 0x1000;
constexpr uint32_t kPDCharTypeSeparator = 0x8000;

struct PDCharType;
struct PDCharTypeProcs {
    int32_t (*textLength)(PDCharType* type, const uint8_t* text);
    // Single-byte: the next word (out length before the separator); CMap-
    // based: the next break (out code count). Both answer the separator's
    // or break's address, or null.
    const uint8_t* (*next)(PDCharType* type, const uint8_t** cursor, int32_t* count, int32_t* out,
                           int32_t splitType);
    int32_t (*isBreak)(PDCharType* type, const uint8_t* pointer, int32_t count);
    int32_t (*lastCodeOffset)(PDCharType* type, const uint8_t* pointer, int32_t n);
    void (*destroy)(PDCharType* type);
    uint32_t (*separatorFlags)(PDCharType* type, const uint8_t* pointer, int32_t count);
    int32_t (*isWordPart)(PDCharType* type, const uint8_t* pointer, int32_t count);
    int32_t (*isReturn)(PDCharType* type, const uint8_t* pointer, int32_t count);
};

struct PDCharType {
    const PDCharTypeProcs* procs;
};

struct PDSingleByteCharType {
    const PDCharTypeProcs* procs;
    uint32_t parameter;
};

struct PDCMapCharType {
    const PDCharTypeProcs* procs;
    PDCodeMap* codeMap;
    uint32_t separator;      // 9
    uint32_t recordCount;
    const uint8_t* table;    // records {flags, first CID, last CID}, 16-bit little-endian
    QSAtom cidSystem;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDCMapCharType, codeMap) == 4 &&
                                     offsetof(PDCMapCharType, separator) == 8 &&
                                     offsetof(PDCMapCharType, recordCount) == 12 &&
                                     offsetof(PDCMapCharType, table) == 16 &&
                                     offsetof(PDCMapCharType, cidSystem) == 20),
              "PDCMapCharType layout");

// A value of the library's table cache.
struct PDCharTypeTableEntry {
    uint32_t recordCount;
    uint8_t* table;  // null when the collection has none
    uint32_t useCount;
};

PDCharType* PDCharTypeNewSingleByte(uint32_t parameter);
// A CMap-based type over the font's code map, with the table of its
// character collection (the font's cidSystem atom) from the cache.
PDCharType* PDCharTypeNew(PDCodeMap* codeMap, TavObj encoding, QSAtom cidSystem);
uint32_t PDCharTypeOfNextCode(PDCharType* type, const uint8_t* pointer, int32_t count);
const uint8_t* PDCharTypeNextBreak(PDCharType* type, const uint8_t** cursor, int32_t* count, int32_t* codeCount,
                                   int32_t splitType);
int32_t PDCharTypeLastCodeOffset(PDCharType* type, const uint8_t* pointer, int32_t n);
// Frees the library's table cache (shut-down).
void PDCharTypeTableFree(void* table);

// Splits text into destination bytes and position records, stopping before
// a change of font number; see the operation's comment in PDCharType.cpp.
constexpr uint32_t kPDPositionRecordSize = 8;
int32_t PDCharTypeSplitCodes(void* encoding, const uint8_t** cursor, uint8_t** positions, int32_t* count,
                             int16_t* fontNumber, uint8_t* destination, uint8_t* outPositions,
                             uint16_t* capacityInBytesOut, uint16_t* codeCount, int32_t perByte);
// Text decoded through the first map and the result through the second:
// the destination byte count, minus the needed count, or 0 on failure.
int32_t PDTextConvert(PDCodeMap* first, PDCodeMap* second, const uint8_t* source, int32_t length,
                      uint8_t* destination, int32_t capacity);
