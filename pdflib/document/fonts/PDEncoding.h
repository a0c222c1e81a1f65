// Encodings of single-byte fonts and Type0 fonts: the five built-in
// records, the Symbol table, the host translation tables, the encoding
// index of a font's Encoding value, the per-document cache of custom
// encodings, and recoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/fonts/PDCharType.h"
#include "pdflib/document/fonts/PDCodeMap.h"

struct PDEncodingRec {
    PDCodeMap* codeMap;
    PDCharType* charType;
    TavObj encoding;          // the font's Encoding value, for custom encodings
    uint16_t useCount;
    uint16_t encodingIndex;   // 0xFFFF while it serves no font
    uint32_t lruStamp;
    uint16_t codeBytes;
    uint16_t charSet;
    int16_t toHost[256];
    int16_t toPDFDoc[256];
    const char* glyphNames[256];
};
static_assert(sizeof(void*) != 4 ||
                  (offsetof(PDEncodingRec, encoding) == 8 && offsetof(PDEncodingRec, useCount) == 16 &&
                   offsetof(PDEncodingRec, encodingIndex) == 18 && offsetof(PDEncodingRec, lruStamp) == 20 &&
                   offsetof(PDEncodingRec, codeBytes) == 24 && offsetof(PDEncodingRec, charSet) == 26 &&
                   offsetof(PDEncodingRec, toHost) == 28 && offsetof(PDEncodingRec, toPDFDoc) == 540 &&
                   offsetof(PDEncodingRec, glyphNames) == 1052 && sizeof(PDEncodingRec) == 2076),
              "PDEncodingRec layout");

enum : uint16_t {
    kPDEncodingMacRoman = 0,
    kPDEncodingMacExpert = 1,
    kPDEncodingWinAnsi = 2,
    kPDEncodingStandard = 3,
    kPDEncodingPDFDoc = 4,
    kPDEncodingBuiltInCount = 5,
    kPDEncodingNone = 0xFFFF,  // a font without an encoding
};

// What an encoding is built from: the font record's fields that matter.
struct PDEncodingFont {
    uint16_t encodingIndex;
    uint16_t codeBytes;
    uint16_t fontClass;  // 1: nonsymbolic
    uint16_t type0;
    QSAtom baseFont;     // Symbol (atom 176) maps its glyphs through the Symbol table
    QSAtom cidSystem;    // Type0: the collection of the character-type table
    TavObj encoding;
};

// A document's custom encodings: the cache list and the last one used.
struct PDEncodingDocCache {
    QSRecList* records;
    uint16_t lastIndex;
    PDEncodingRec* lastRecord;
};

// 1, or 0 when the PDFDoc glyph-name table is empty.
int PDEncodingsInit();
void PDEncodingsTerm();
// Fills the library record's two tables; 1, or 0 when the PDFDoc glyph
// list is empty.
int PDHostEncodingInit();
const PDEncodingRec* PDEncodingBuiltIn(uint16_t index);
// The Symbol font's code of a glyph name, -1 for none.
int32_t PDSymbolCode(QSAtom glyphName);
uint32_t PDSymbolNameCount();

int32_t PDEncodingIndexFromName(TavObj name);
// The index among the document's Encoding objects (its resource record's
// list), appending the value when it is a custom encoding.
int32_t PDEncodingIndexFromObj(PDDoc* doc, TavObj encoding, uint16_t nonsymbolic, uint16_t type0);
// The same over a list of Encoding objects (TavObj records).
int32_t PDEncodingIndexInList(QSRecList* encodings, TavObj encoding, uint16_t nonsymbolic, uint16_t type0);

QSRecList* PDEncodingCacheNew();
void PDEncodingCacheFree(QSRecList* list);
// The built-in record for indexes below 5, else the document's cached
// record, built when needed (also for kPDEncodingNone); use count raised.
PDEncodingRec* PDEncodingAcquire(PDFontRec* font);
// The same over a cache and the font's fields that matter.
PDEncodingRec* PDEncodingAcquireFor(PDEncodingDocCache* cache, const PDEncodingFont& font);
void PDEncodingRelease(PDEncodingRec* record);

// toHost (lenient) or toPDFDoc (strict) of each byte of text in the font,
// a space where none. Without an encoding the lenient form answers 0 and
// the strict one raises genErrBadParm.
int32_t PDFontRecodeLenient(PDFontRec* font, const uint8_t* source, uint8_t* destination, int32_t count);
int32_t PDFontRecode(PDFontRec* font, const uint8_t* source, uint8_t* destination, int32_t count);
// The same through an encoding record (null: none).
int32_t PDEncodingRecodeLenient(const PDEncodingRec* encoding, const uint8_t* source, uint8_t* destination,
                                int32_t count);
int32_t PDEncodingRecode(const PDEncodingRec* encoding, const uint8_t* source, uint8_t* destination,
                         int32_t count);

// The single-byte code map over a glyph-name array (null allowed).
PDCodeMap* PDSingleByteCodeMapNew(const char* const* glyphNames);
