// The operators' play actions. Each reads its operands at the machine's
// play cursor and leaves the cursor past them.
#pragma once

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/PageOps.h"

// Moves the cursor past the current operation's operands.
void PagePlaySkip(PageMachine* machine);

// Chunk link (the display list continues at four positions).
void PagePlayChunkLink(PageMachine* machine);

// Colour and extended graphics state.
void PagePlayFillSpace(PageMachine* machine);
void PagePlayStrokeSpace(PageMachine* machine);
void PagePlayGrayFill(PageMachine* machine);
void PagePlayGrayStroke(PageMachine* machine);
void PagePlayRGBFill(PageMachine* machine);
void PagePlayRGBStroke(PageMachine* machine);
void PagePlayCMYKFill(PageMachine* machine);
void PagePlayCMYKStroke(PageMachine* machine);
void PagePlayColorFill(PageMachine* machine);
void PagePlayColorStroke(PageMachine* machine);
void PagePlayColorPatternFill(PageMachine* machine);
void PagePlayColorPatternStroke(PageMachine* machine);
void PagePlayExtGState(PageMachine* machine);

// Graphics state, paths, XObjects and inline images (PagePlayGraphics.cpp).
void PagePlaySave(PageMachine* machine);
void PagePlayRestore(PageMachine* machine);
void PagePlayConcat(PageMachine* machine);
void PagePlayDash(PageMachine* machine);
void PagePlayFlatness(PageMachine* machine);
void PagePlayLineJoin(PageMachine* machine);
void PagePlayLineCap(PageMachine* machine);
void PagePlayMiterLimit(PageMachine* machine);
void PagePlayLineWidth(PageMachine* machine);
void PagePlayIntent(PageMachine* machine);
void PagePlayPS(PageMachine* machine);
void PagePlayPath(PageMachine* machine);
void PagePlayDo(PageMachine* machine);
void PagePlayInlineImage(PageMachine* machine);

// Text and Type 3 glyphs (PagePlayText.cpp).
void PagePlayBT(PageMachine* machine);
void PagePlayET(PageMachine* machine);
void PagePlayTextValue(PageMachine* machine);
void PagePlayTextMove(PageMachine* machine);
void PagePlayTf(PageMachine* machine);
void PagePlayTj(PageMachine* machine);
void PagePlayTJ(PageMachine* machine);
void PagePlayTm(PageMachine* machine);
void PagePlayTr(PageMachine* machine);
void PagePlayNextLine(PageMachine* machine);
void PagePlayQuote(PageMachine* machine);
void PagePlayDoubleQuote(PageMachine* machine);
void PagePlayD0(PageMachine* machine);
void PagePlayD1(PageMachine* machine);

// The form and pattern loaders of the resource cache.
uint16_t PageFormLoad(PageResEntry* entry, PageMachine* machine);
void PageFormFree(PageResEntry* entry);
uint16_t PagePatternLoad(PageResEntry* entry, PageMachine* machine);
void PagePatternFree(PageResEntry* entry);

// What the text-run procedure gets for each run of shown text.
struct PageTextRun {
    PDFontRec* font;
    uint16_t inArray;  // 1: one string of a TJ array
    uint16_t reserved;
    const PageTextShow* record;
    const uint8_t* bytes;
    uint16_t length;
    uint16_t index;        // of the run's first byte among the array's strings
    QSFixedPoint offset;   // from the record's glyph origin (zeros for Tj)
};

// Marks the shown codes in the font's code map (made when missing).
void PageGlyphListMark(PageGlyphList* glyphs, uint16_t fontIndex, const uint8_t* bytes, uint32_t count);
// ORs the code classes of text in a Japanese font into the record: 8 one-
// byte codes, 4 two-byte codes.
void PageGlyphListClassifyJapanese(PDDoc* doc, PageGlyphList* glyphs, PDFontRec* font, const uint8_t* bytes,
                                   uint32_t count);
