// What the font layer calls in the page-content layer: the writing mode of
// an Encoding value and the append to a document's font list.
#pragma once

#include <cstdint>

#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/PDDoc.h"

uint16_t PDEncodingGetWMode(TavObj encoding);
uint16_t PDFontListAdd(PDDocResRec* rec, const PDFontRec* font);
