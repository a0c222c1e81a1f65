// The test kit's page insertion and document writer: pages of one document
// copied into another through the graph copy and the insertion procedures,
// and a document saved as a classic PDF file (every object written by the
// object writer, a fresh cross-reference table and trailer). Used by the
// tests, the fuzz targets and pdfdoc-insert; needs no test framework.
#pragma once

#include <cstdint>
#include <string>

#include "pdflib/document/PDDoc.h"
#include "pdflib/document/PDInsert.h"

// Builds the target's merge table from the fonts, font descriptors and
// encodings its pages name (the table is left for the next insertion).
void PdfInsertBuildMergeTable(PDDoc* target);

// Copies pages first to last (0-based, inclusive) of source and appends
// them under the target's root Pages. Raises what the copies raise
// (pdErrCannotMergeWithSubsetFonts among them); the target's page count is
// then unchanged. Answers the number of pages inserted.
int32_t PdfInsertPages(PDDoc* target, PDDoc* source, int32_t first, int32_t last, uint16_t noFontMerge = 0);

// The document as a classic PDF file: the objects reachable from the
// catalogue and the Info dictionary, in number order.
std::string PdfWriteClassic(PDDoc* doc);
