// The glyph runs that the content interpreter hands to the word finder,
// and the finder's per-encoding decode records that the content layer
// fills. The finder owns every run it is given (PDGlyphRunFree) and every
// decode record on its list (PDWordFontDecodeFree).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSFixed.h"
#include "pdflib/document/fonts/PDCodeMap.h"

// One byte of a run's text: a one-byte code, or one byte of a longer code
// (every byte of a code carries the glyph's values; the marks that end a
// word go on the code's last byte).
struct PDGlyphChar {
    uint16_t code;   // the first byte is the one-byte code
    uint8_t flags;   // kPDGlyphChar*, written by the finder
    uint8_t reserved;
    QSFixed advance;      // page space, without character or word spacing
    QSFixed textAdvance;  // text space (glyph width times size and scaling)
    QSFixed start;        // position along the baseline
    QSFixed x, y;
};
static_assert(sizeof(PDGlyphChar) == 24 && offsetof(PDGlyphChar, advance) == 4 && offsetof(PDGlyphChar, y) == 20,
              "PDGlyphChar layout");

// Character flag bits.
constexpr uint8_t kPDGlyphCharWordEnd = 0x1;
constexpr uint8_t kPDGlyphCharEntry2 = 0x2;  // the content layer's
constexpr uint8_t kPDGlyphCharHyphen = 0x4;  // a line-end hyphen
constexpr uint8_t kPDGlyphCharOmit = 0x8;    // left out of the word
constexpr uint8_t kPDGlyphCharHardBreak = 0x10;

struct PDGlyphRun {
    uint16_t count;
    PDGlyphChar* chars;
    QSFixed charSpacing, wordSpacing;  // divided by the divisor before use
    QSFixed x0, y0, x1, y1;            // the baseline's start and end
    // p1/p2 the top edge from the baseline's start to its end, p3/p4 the
    // bottom edge (for vertical runs p1/p2 lead across the start).
    QSFixedQuad quad;
    QSFixed boxTop, boxBottom;
    QSFixed fontSize;
    QSFixed divisor;
    QSFixedMatrix textMatrix;  // text space to page space at the run's start
    uint16_t fontNumber;       // index into the document's font list
    PDGlyphRun* next;
    PDGlyphRun* prev;
    const uint8_t* breakTable;  // 256 bytes, nonzero: a breaking code; the content layer's
    uint16_t fontKey;
    uint16_t flags;             // kPDGlyphRun*
    uint8_t separators[10];     // zero-terminated
};
static_assert(sizeof(void*) != 4 ||
                  (offsetof(PDGlyphRun, chars) == 4 && offsetof(PDGlyphRun, charSpacing) == 8 &&
                   offsetof(PDGlyphRun, x0) == 16 && offsetof(PDGlyphRun, quad) == 32 &&
                   offsetof(PDGlyphRun, boxTop) == 64 && offsetof(PDGlyphRun, fontSize) == 72 &&
                   offsetof(PDGlyphRun, divisor) == 76 && offsetof(PDGlyphRun, textMatrix) == 80 &&
                   offsetof(PDGlyphRun, fontNumber) == 104 && offsetof(PDGlyphRun, next) == 108 &&
                   offsetof(PDGlyphRun, prev) == 112 && offsetof(PDGlyphRun, breakTable) == 116 &&
                   offsetof(PDGlyphRun, fontKey) == 120 && offsetof(PDGlyphRun, flags) == 122 &&
                   offsetof(PDGlyphRun, separators) == 124 && sizeof(PDGlyphRun) == 136),
              "PDGlyphRun layout");

// Run flag bits.
constexpr uint16_t kPDGlyphRunRotated = 0x1;
constexpr uint16_t kPDGlyphRunQuarterTurn = 0x2;  // turned by a multiple of 90 degrees
constexpr uint16_t kPDGlyphRunRotation = kPDGlyphRunRotated | kPDGlyphRunQuarterTurn;
constexpr uint16_t kPDGlyphRunDownY = 0x10;   // positions fall along y
constexpr uint16_t kPDGlyphRunUpY = 0x20;     // positions grow along y
constexpr uint16_t kPDGlyphRunRightX = 0x40;  // positions grow along x
constexpr uint16_t kPDGlyphRunLeftX = 0x80;   // positions fall along x
constexpr uint16_t kPDGlyphRunAlongY = kPDGlyphRunDownY | kPDGlyphRunUpY;
constexpr uint16_t kPDGlyphRunVertical = 0x4000;
// Set by the finder in the high byte.
constexpr uint16_t kPDGlyphRunLoneSeparator = 0x1000;
constexpr uint16_t kPDGlyphRunLineEnd = 0x2000;
// The vertical-writing bit also starts an upright box at the second point.

// Releases a run: its character array, then the record (QSMemFree).
void PDGlyphRunFree(PDGlyphRun* run);

// A code's expansion text (a ligature's letters).
struct PDWordExpansion {
    PDWordExpansion* next;
    uint16_t code;
    char text[2];  // zero-terminated; allocated longer as needed
};

// Glyph indexes of a decode table.
constexpr uint16_t kPDWordGlyphNoClass = 0x100;   // 256 and above: no class known
constexpr uint16_t kPDWordGlyphNoIndex = 0xFFFE;  // no record or table
constexpr uint16_t kPDWordGlyphExpand = 0xFFFF;   // expand through the list

struct PDWordFontDecode {
    PDWordFontDecode* next;
    uint16_t encodingIndex;
    uint16_t table[256];  // one-byte code -> index into the class table
    PDWordExpansion* expansions;
    PDCodeMap* converter;  // composite fonts: codes to text; released with the record
};
static_assert(sizeof(void*) != 4 || (offsetof(PDWordFontDecode, encodingIndex) == 4 &&
                                     offsetof(PDWordFontDecode, table) == 6 &&
                                     offsetof(PDWordFontDecode, expansions) == 520 &&
                                     offsetof(PDWordFontDecode, converter) == 524),
              "PDWordFontDecode layout");

// A cleared record (QSMemCallocOrRaise) with every table entry "no class".
PDWordFontDecode* PDWordFontDecodeNew(uint16_t encodingIndex);
// Adds the expansion text of a code (raises genErrNoMemory).
void PDWordFontDecodeAddExpansion(PDWordFontDecode* decode, uint16_t code, const char* text);
// Frees one record: its expansions, its converter and the record.
void PDWordFontDecodeFree(PDWordFontDecode* decode);
