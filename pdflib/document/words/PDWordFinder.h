// The word finder: one per document. It gathers the glyph runs of a page
// into lines, breaks the lines into words (characters with classes, a box,
// the fonts used and the word's place in the page's text) and keeps the
// words until they are freed or purged. Failures are raised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/content/PDGlyphRun.h"
#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/PDDoc.h"

// Character classes (16-bit values of the class table).
constexpr uint16_t kPDWordLetter = 0x0002;
constexpr uint16_t kPDWordDigit = 0x0008;
constexpr uint16_t kPDWordPunct = 0x0010;
constexpr uint16_t kPDWordHyphen = 0x0020;
constexpr uint16_t kPDWordMarkedHyphen = 0x0040;
constexpr uint16_t kPDWordLigature = 0x0080;
constexpr uint16_t kPDWordSpace = 0x0100;
constexpr uint16_t kPDWordComma = 0x0200;
constexpr uint16_t kPDWordPeriod = 0x0400;
constexpr uint16_t kPDWordDiacritic = 0x0800;
constexpr uint16_t kPDWordNoClass = 0x1000;
constexpr uint16_t kPDWordSentence = 0x2000;
constexpr uint16_t kPDWordSeparator = 0x8000;

// Word flags.
constexpr uint16_t kPDWordHasOther = 0x0001;
constexpr uint16_t kPDWordHasLigature = 0x0080;
constexpr uint16_t kPDWordFirstPunct = 0x0100;
constexpr uint16_t kPDWordLastPunct = 0x0200;
constexpr uint16_t kPDWordUndecoded = 0x0400;
constexpr uint16_t kPDWordHardBreak = 0x0800;
constexpr uint16_t kPDWordRotated = 0x1000;
constexpr uint16_t kPDWordAlongY = 0x2000;
constexpr uint16_t kPDWordLoneCode = 0x4000;
constexpr uint16_t kPDWordLineEnd = 0x8000;

// Finder flags.
constexpr uint32_t kPDWordFinderNoJoin = 0x10;
constexpr uint32_t kPDWordFinderOwnsNames = 0x1000;
constexpr uint32_t kPDWordFinderOwnsClasses = 0x2000;

constexpr uint16_t kPDWordFinderVersionLimit = 2;
constexpr QSAtom kPDWordAtomDefault = 478;
constexpr uint32_t kPDWordFinderPurgePriority = 145;
constexpr uint32_t kPDWordPunctAtomCount = 78;  // atoms 365..442
// A word stores at most this many characters (its count is one byte).
constexpr uint32_t kPDWordMaxChars = 255;

struct PDWordChar {
    uint16_t classFlags;
    uint16_t code;
};
static_assert(sizeof(PDWordChar) == 4, "PDWordChar is two 16-bit values");

struct PDWordFinderRec;

// A font change inside a word: the run's font key from a character offset.
struct PDWordFontChange {
    PDWordFontChange* next;
    uint16_t fontKey;
    uint16_t offset;
    PDWordFinderRec* finder;
};

// A further box of an upright word.
struct PDWordBox {
    QSFixedRect box;
    PDWordBox* next;
};

// A quadrilateral node of a rotated word, one per run.
struct PDWordQuad {
    QSFixedQuad quad;
    uint32_t charIndex;
    PDWordQuad* next;
};

struct PDWordRec {
    QSFixedRect box;
    uint32_t chars;  // the characters' place in the character store
    PDWordFontChange* fonts;
    void* boxes;     // PDWordBox nodes, or PDWordQuad nodes with kPDWordRotated
    uint16_t offset;  // in the page's text
    uint16_t flags;
    uint16_t number;
    int8_t ligature;
    uint8_t count;
    uint16_t fontKey;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDWordRec, chars) == 16 && offsetof(PDWordRec, fonts) == 20 &&
                                     offsetof(PDWordRec, boxes) == 24 && offsetof(PDWordRec, offset) == 28 &&
                                     offsetof(PDWordRec, flags) == 30 && offsetof(PDWordRec, number) == 32 &&
                                     offsetof(PDWordRec, ligature) == 34 && offsetof(PDWordRec, count) == 35 &&
                                     offsetof(PDWordRec, fontKey) == 36 && sizeof(PDWordRec) == 40),
              "PDWordRec layout");

// Line-state flags.
constexpr uint16_t kPDLineEndInRun = 0x1;
constexpr uint16_t kPDLineEndBetweenRuns = 0x2;
constexpr uint16_t kPDLineGoOn = 0x4;
constexpr uint16_t kPDLineEnded = 0x8;
constexpr uint16_t kPDLineDropFirst = 0x10;
constexpr uint16_t kPDLineIncomingLinked = 0x20;
constexpr uint16_t kPDLineLoneCode = 0x100;

struct PDWordLineState {
    PDGlyphRun* wordEnd;
    PDGlyphRun* first;
    PDGlyphRun* current;
    PDGlyphRun* last;
    PDGlyphRun* incoming;
    int32_t wordStart;
    int32_t currentChar;
    int32_t offset;  // the next word's place in the page's text
    int32_t lineWords;
    QSFixed averageGap;
    uint16_t flags;
};

typedef void (*PDWordRunProc)(PDWordFinderRec* finder, PDGlyphRun* run);
struct PDWordRunProcEntry {
    PDWordRunProc proc;
    int32_t code;
};

struct PDWordClientHolder {
    void* buffer;
};

struct PDWordFinderRec {
    uint32_t flags;
    PDDoc* doc;
    uint16_t* classTable;
    const char** glyphNames;
    const char* const* ligatures;
    void* clientData;
    uint16_t creationFlags;
    PDWordLineState* line;
    const PDWordRunProcEntry* runProcs;
    PDWordFontDecode* decodes;
    int32_t busy;
    PDWordClientHolder* holder;
    const char** fullGlyphs;
    PDWordClientHolder cell;
    uint16_t cachedRunFont;
    uint16_t cacheKey;
    PDWordFontDecode* cachedDecode;
    PDPage* page;
    QSRecList* words;
    void* clientBuffers[2];
    int32_t clientValues[2];
    int32_t pageNumber;
    QSHugeList* chars;
    int32_t wordCount;
    QSFixedRect clip;
    QSRecList* clientList;
    uint8_t raisedRuns;
    QSRecList* lineList;
    QSAtom punctAtoms[kPDWordPunctAtomCount];
    uint16_t versionLimit;
    uint16_t version;
    uint16_t defaultAtom;
    uint16_t docEncoding;
    // The words' font-change nodes, freed whole with the results (one
    // allocation a node would cost more than the rest of a word).
    QSBlockPool* fontChanges;
};
typedef PDWordFinderRec* PDWordFinder;

// The host variant; the document layer passes no tables, version 0, flags 14.
PDWordFinder PDWordFinderNew(PDDoc* doc, const uint16_t* classes, const char* const* glyphNames,
                             const char* const* ligatures, int32_t version, uint32_t flags, void* clientData);
PDWordFinder PDWordFinderCreate(PDDoc* doc, const uint16_t* classes, const char* const* glyphNames,
                                const char* const* ligatures, int32_t version, uint32_t flags, void* clientData,
                                uint16_t docEncoding);
// 0 after freeing; the busy count, or 1 while the document still holds
// the finder, when nothing is released.
int32_t PDWordFinderDestroy(PDWordFinder finder);
// Takes ownership of the run.
void PDWordFinderAddRun(PDWordFinder finder, PDGlyphRun* run);
uint16_t PDWordFinderEndLine(PDWordFinder finder);
void PDWordFinderFreeWords(PDWordFinder finder, int32_t pageNumber);
uint32_t PDWordFinderPurge(int32_t bytesWanted, void* finder);

// Reading the results.
uint32_t PDWordFinderWordCount(PDWordFinder finder);
PDWordRec* PDWordFinderGetWord(PDWordFinder finder, uint32_t index);
const PDWordChar* PDWordGetChars(PDWordFinder finder, const PDWordRec* word);
// The words of each finished line, in order.
uint32_t PDWordFinderLineCount(PDWordFinder finder);
uint32_t PDWordFinderLineWords(PDWordFinder finder, uint32_t line);
// The built-in ligature spellings, null-terminated.
const char* const* PDWordFinderBuiltInLigatures();
