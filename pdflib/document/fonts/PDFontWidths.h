// Font widths: simple fonts' Widths, CIDFonts' DW, DW2, W and W2, the
// widths objects a document's twelve-deep cache hands out, and integer
// widths.
#pragma once

#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/fonts/PDFontMetrics.h"

constexpr QSErrorCode kPDErrBadFontWidths = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadFontWidths);
constexpr QSErrorCode kPDPErrBadType3Font = QSErrorMake(kQSSeverityError, kQSSysPDPrint, pdPErrBadType3Font);

constexpr uint16_t kPDWidthsCacheDepth = 12;
constexpr int32_t kPDWidthsHitScore = 10;
constexpr int32_t kPDWidthsScoreCeiling = 32757;
constexpr uint16_t kPDCIDWidthBuckets = 53;
// A W or W2 array visits at most this many CIDs (ranges included).
constexpr uint32_t kPDCIDWidthsMaxVisits = 1u << 22;

struct PDCIDWidths {
    QSFixed defaultWidth;
    QSFixed w1y;
    QSFixed vy;
    QSHashTable* w;   // 16-bit CID -> QSFixed
    QSHashTable* w2;  // 16-bit CID -> PDCIDVertical
};
struct PDCIDVertical {
    QSFixed w1y, vx, vy;
};
struct PDType0Entry {
    uint32_t simple;  // 1: PDWidthsRec, 0: PDCIDWidths
    void* widths;
};
struct PDType0Widths {
    uint16_t count;
    uint16_t wMode;
    PDType0Entry entries[1];  // count of them
};
static_assert(sizeof(void*) != 4 || (offsetof(PDType0Widths, entries) == 4 && sizeof(PDType0Entry) == 8),
              "PDType0Widths layout");

PDFontWidths* PDFontAcquireWidths(PDFontRec* font);
void PDFontReleaseWidths(PDFontWidths* widths);
uint16_t PDFontIntWidths(PDFontRec* font, int16_t widths[256]);

PDWidthsRec* PDWidthsRecRead(PDFontRec* font);
PDCIDWidths* PDCIDWidthsRead(PDFontRec* font);
void PDCIDWidthsFree(PDCIDWidths* widths);
QSHashTable* PDCIDWidthTableNew(QSAtom key);
uint16_t PDCIDWidthsMerge(TavObj cidFont, QSAtom key, QSHashTable* table);
