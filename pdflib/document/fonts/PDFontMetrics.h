// The standard fonts' built-in metrics: the name table (14 names and 12
// aliases), the metric records among the module's own resources (numbers
// 6-19), and the four ways they are read: widths for a font record,
// integer widths for the page-content layer, descriptor values for a font
// record and for the page-content layer's font attributes. The widths and
// descriptor records they fill are declared here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/PDDoc.h"

constexpr QSErrorCode kPDErrBadResMetrics = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrBadResMetrics);

// A simple font's widths: codes first..last, 256 widths in text space
// (glyph units / 1000, 16.16 fixed).
struct PDWidthsRec {
    uint16_t firstCode;
    uint16_t lastCode;
    QSFixed widths[256];
};
static_assert(offsetof(PDWidthsRec, widths) == 4 && sizeof(PDWidthsRec) == 1028, "PDWidthsRec layout");

// The 52 bytes handed out byte for byte (little-endian); box in glyph units.
struct PDFontDescValues {
    uint32_t flags;
    QSFixed left, top, right, bottom;
    int16_t missingWidth, stemV, stemH, capHeight, xHeight, ascent, descent, leading, maxWidth, avgWidth,
        italicAngle;
    uint8_t panose[6];
    int32_t verticalOrigin;
};
static_assert(offsetof(PDFontDescValues, left) == 4 && offsetof(PDFontDescValues, missingWidth) == 20 &&
                  offsetof(PDFontDescValues, stemV) == 22 && offsetof(PDFontDescValues, ascent) == 30 &&
                  offsetof(PDFontDescValues, italicAngle) == 40 && offsetof(PDFontDescValues, panose) == 42 &&
                  offsetof(PDFontDescValues, verticalOrigin) == 48 && sizeof(PDFontDescValues) == 52,
              "PDFontDescValues layout");

struct PDFontDescRec {
    int32_t useCount;
    PDFontDescValues values;
    QSHashTable* classTable;  // class atom -> PDFontDescValues, CIDFonts with FD only
};

// ---- metric records ------------------------------------------------------------------
constexpr uint32_t kPDMetricHeaderSize = 104;
constexpr uint16_t kPDMetricMaxEntries = 1024;
constexpr uint32_t kPDMetricFixedPitch = 0x1;

// A record checked against its length: every entry lies inside it.
struct PDMetricRecord {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t flags;
    int16_t box[4];      // left, top, right, bottom
    int16_t values[11];  // MissingWidth .. ItalicAngle
    uint16_t firstCode;  // e
    uint16_t count;      // n
    uint16_t named;      // nonzero: named entries
    uint32_t entryAt[kPDMetricMaxEntries];  // byte position of each entry
};

// Checks and indexes a record's bytes (kept, not copied); raises
// pdErrBadResMetrics for a record too short for its entries or with more
// than 1,024 of them.
void PDMetricRecordRead(const uint8_t* bytes, uint32_t length, PDMetricRecord* record);
// h = h * 3 + byte over the name, 16 bits; the bytes as unsigned or signed.
uint16_t PDMetricNameHash(const char* name, bool signedBytes);
// The width of a glyph name (-1: none); entry k's width (-1: no entry k).
int32_t PDMetricNameWidth(const PDMetricRecord* record, const char* name, bool signedBytes);
int32_t PDMetricEntryWidth(const PDMetricRecord* record, int32_t entry);
// The widths of the 256 codes (thousandths) of a glyph-name array (null:
// the record's own order), with the width of code 32 out; the rule that
// both widths paths share.
void PDMetricCodeWidths(const PDMetricRecord* record, const char* const* glyphNames, bool signedBytes,
                        int32_t widths[256], int16_t* missingWidth);

// ---- the name table and readers ---------------------------------------------------------
int32_t PDStdFontResIndex(const char* name);
uint16_t PDFontIsStdName(QSAtom name, uint16_t aliases);
PDWidthsRec* PDBuiltinWidths(PDFontRec* font, const char* name, PDWidthsRec* widths);
PDFontDescRec* PDBuiltinDesc(const char* name);
// The record's box (left, top, right, bottom, glyph units); false without one.
bool PDBuiltinBox(const char* name, int16_t box[4]);
void PDFontMetricsFromRes(QSAtom name, TavObj encoding, int16_t widths[256]);
// Writes Flags at byte 8, the box as 32-bit integers at 12-24 and the
// eleven values from byte 28 of the caller's font-attributes record.
constexpr uint32_t kPDFontAttrsDescSize = 50;
void PDFontDescFromRes(QSAtom name, void* attributes);
// A new 256-entry array of glyph names (atom texts, null for none): free
// with PDEncodingNamesFree.
const char** PDEncodingNamesFromObj(TavObj encoding);
void PDEncodingNamesFree(const char** names);
