// Font records in a document's font list, shared by dictionary and by
// name, encoding, subtype and style; their descriptor values, read once per
// record and repaired; the one font warning of a document.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFontMetrics.h"

constexpr QSErrorCode kPDErrBadFont = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadFont);
// Warning indexes of PDFontReportWarning.
constexpr uint32_t kPDFontWarningBadFont = pdErrBadFont;
constexpr uint32_t kPDFontWarningBadFlags = pdErrBadFontFlags;
constexpr uint32_t kPDFontWarningBadBBox = pdErrBadFontBBox;
constexpr uint32_t kPDFontWarningBadWidths = pdErrBadFontWidths;

// Font names are shorter than this many bytes.
constexpr uint32_t kPDFontNameRoom = 63;
constexpr uint32_t kPDFontMaxDescendants = 256;
// bbox.left while the box is being computed (and of a Type 3 font with an
// all-zero FontBBox).
constexpr QSFixed kPDFontBoxPending = 0x7FFFFFFE;

// flags
constexpr uint32_t kPDFontNoCR = 0x1;
constexpr uint32_t kPDFontNoLF = 0x2;
constexpr uint32_t kPDFontSpaceStays = 0x4;
constexpr uint32_t kPDFontTabIsSpace = 0x20;
constexpr uint32_t kPDFontZeroIsSpace = 0x40;
constexpr uint32_t kPDFontFromName = 0x83;
constexpr uint32_t kPDFontMarked = 0x400;
constexpr uint32_t kPDFontZeroType3Box = 0x2000;
constexpr uint32_t kPDFontHandleResolved = 0x4000;
constexpr uint32_t kPDFontEmbedded = 0x10000;
constexpr uint32_t kPDFontNotEmbedded = 0x20000;

constexpr QSAtom kPDAtomTypeUnknown = 78;

uint16_t PDFontRecordFromDict(PDDocResRec* rec, TavObj dict, const char* name);
PDFontRec* PDFontAcquireByIndex(PDDoc* doc, uint16_t index);
void PDFontRelease(PDFontRec* font);
// The record at an index of the document's font list; genErrBadParm past it.
PDFontRec* PDFontAtIndex(PDDocResRec* rec, uint16_t index);
void PDFontReportWarning(PDDoc* doc, uint32_t warning, const char* fontName);
const char* PDFontGetName(const PDFontRec* font);

uint16_t PDFontHasEmbeddedProgram(PDFontRec* font);
PDFontRec* PDFontGetDescendant(PDFontRec* font, uint16_t index);
const char** PDFontAcquireMetrics(PDFontRec* font);
void PDFontReleaseMetrics(const char** glyphNames);

// ---- accessors ----------------------------------------------------------------------------
QSAtom PDFontGetSubtype(const PDFontRec* font);
uint16_t PDFontGetCodeBytes(const PDFontRec* font);
uint16_t PDFontGetField92(const PDFontRec* font);  // the writing mode
QSAtom PDFontGetCMapKind(const PDFontRec* font);   // cidSystem
// The text of the dictionary's Encoding name, else null.
const char* PDFontGetEncodingName(const PDFontRec* font);
void PDFontGetBBox(const PDFontRec* font, QSFixedRect* box);
void PDFontSetBBox(PDFontRec* font, const QSFixedRect* box);
uint16_t PDFontGetTextFlags(const PDFontRec* font);
uint16_t PDFontHasFlag4(const PDFontRec* font);
uint16_t PDFontHasFlag2000(const PDFontRec* font);
uint16_t PDFontNotFlag1000(const PDFontRec* font);
// 1 (0x100), 2 with kindByte out (0x8), 3 (0x80), else 0.
uint16_t PDFontGetEncodingKind(const PDFontRec* font, uint8_t* kindByte);
// Sets or clears the mark; the previous state.
uint16_t PDFontSetMark(PDFontRec* font, uint16_t on);
// The font's realised-font entry, made on first use; at most four other
// entries keep data.
PDRealizedFont* PDFontGetRealized(PDFontRec* font);
// The handle word, resolved on first use; all ones for a Type 3 font.
uint32_t PDFontGetHandle(PDFontRec* font);

// ---- descriptors ------------------------------------------------------------------------
PDFontDescRec* PDFontDescAcquire(PDFontRec* font);
void PDFontDescRelease(PDFontRec* font);
// Frees a descriptor record and its class table, whatever its use count.
void PDFontDescFree(PDFontDescRec* desc);
void PDFontGetCharInfo(PDFontRec* font, QSAtom classAtom, void* buffer, uint32_t size);
uint32_t PDFontGetMetricsVal(PDFontRec* font);
// Reads a descriptor dictionary's values over the block (every key optional
// when `optional`); then the checks, warnings to the document.
void PDFontDescValuesRead(TavObj descriptor, PDFontDescValues* values, bool optional);
void PDFontDescValuesCheck(PDFontDescValues* values, PDDoc* doc, const char* fontName, bool cidType2);
