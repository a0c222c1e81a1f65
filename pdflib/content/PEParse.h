// The content-stream parser: a page's or form's content (a stream, or an
// array of streams read as one) turned into page-content objects. The
// driver, its context and stacks and the token loop live in PEParse.cpp;
// what each operator does in PEOps.cpp. Errors are raised, never returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/content/PDEElementKit.h"
#include "pdflib/core/objects/TavLex.h"

// ---- operands ----------------------------------------------------------------------------
enum : int32_t {
    kPEOperandInteger = 1,
    kPEOperandFixed = 2,
    kPEOperandBoolean = 3,
    kPEOperandName = 4,  // a name ("/" first) or a keyword such as "[" or "]"
    kPEOperandString = 5,
    kPEOperandObject = 6,  // an inline dictionary of the scratch document
};

// Text of at most this many bytes (a name's terminating zero counted)
// stays in the entry.
constexpr uint32_t kPEInlineText = 20;

struct PEOperand {
    int32_t type;
    int32_t value;
    uint8_t* text;  // the inline bytes or an owned block
    uint8_t inlineText[kPEInlineText];
    uint32_t length;
    uint16_t owned;  // 1: the text block (or the object) is the entry's own
    TavObj object;
};
static_assert(sizeof(void*) != 4 || (offsetof(PEOperand, text) == 8 && offsetof(PEOperand, inlineText) == 12 &&
                                     offsetof(PEOperand, length) == 32 && offsetof(PEOperand, owned) == 36 &&
                                     offsetof(PEOperand, object) == 40 && sizeof(PEOperand) == 48),
              "an operand entry is 48 bytes");

constexpr int32_t kPEOperandsFirst = 40;
constexpr int32_t kPEOperandsGrowth = 40;

struct PEOperandStack {
    PEOperand* entries;
    int32_t capacity;
    int32_t count;
    int32_t used;  // entries written since the last clear (owned text may remain past count)
};

// ---- graphics states ---------------------------------------------------------------------
enum : int32_t {
    kPEClipNone = 0,
    kPEClipNonZero = 2,
    kPEClipEvenOdd = 4,
};

struct PEGStateRec {
    QSFixedMatrix ctm;
    PDEGState gstate;  // holds its own references
    PDEClipRec* clip;  // a reference
    PDEObject clipText;  // runs shown with a clipping mode, or null
    int32_t clipRule;
    uint16_t clipOwned;
    QSFixedMatrix textMatrix;
    QSFixedMatrix runMatrix;
    uint16_t runDirty;
    QSFixedPoint textPosition;
    uint16_t moved;
    QSFixed horizontalScale;
    QSFixed rise;
    QSFixed leading;  // stored negated
    QSFixed wordSpacing;
    QSFixed charSpacing;
    QSFixed fontSize;
    int32_t renderMode;
    uint32_t textFlags;  // kPDECharSpacingSet, kPDEWordSpacingSet, kPDERenderModeSet
    QSAtom fontName;  // kQSAtomNone before any Tf
};

// ---- the parse ---------------------------------------------------------------------------
typedef void (*PEElementSink)(PDEObject element, void* clientData);

struct PEFontEntry {
    TavObj dict;
    QSAtom name;
};

enum : int32_t {
    kPEModeNone = 0,
    kPEModeClip = 1,
    kPEModeText = 3,
};

enum : uint32_t { kPEParseNoMarkedContent = 1 };

struct PEParseCtx {
    PDEContentRec* content;  // receives nested elements
    PEElementSink sink;
    void* sinkData;
    uint16_t noMarkedContent;
    QSStm* stm;
    int32_t opened;       // streams opened so far
    int32_t streamCount;  // -1 for a single stream, else the array length
    TavObj contents;
    TavObj resources;
    QSPtrArray* containers;  // bottom: the top-level content
    PEOperandStack operands;
    QSPtrArray* states;  // PEGStateRec*, bottom: the initial state
    PEGStateRec* state;
    uint32_t pathLength;
    uint32_t pathCapacity;
    uint8_t* path;
    PEFontEntry* fonts;
    int32_t fontCount;
    int32_t fontCapacity;
    PDEObject text;  // the open text element
    PDEFontRec* font;
    uint16_t fontVertical;  // the font writes vertically
    int32_t mode;
    PDEClipRec* firstClip;
    TavObj substituteFont;  // a /Helvetica dictionary for shows before any Tf
    uint8_t* growth;  // the string or image bytes being collected
    uint32_t growthLength;
    uint32_t growthCapacity;
};

typedef void (*PEOpHandler)(PEParseCtx* ctx);

// contents: a content stream, an array of them, a page dictionary or null.
PDEContentRec* PDEContentCreateFromStream(TavObj contents, TavObj resources);
void PEParseContent(PDEContentRec* content, TavObj contents, TavObj resources, uint32_t flags, PEElementSink sink,
                    void* sinkData);
// As PDEContentCreateFromStream and PEParseContent, the first graphics
// state taken from initialState (a form parsed in the state its Do met);
// null starts from the defaults.
PDEContentRec* PDEContentCreateInState(TavObj contents, TavObj resources, const PDEGState* initialState);
void PEParseContentInState(PDEContentRec* content, TavObj contents, TavObj resources, uint32_t flags,
                           PEElementSink sink, void* sinkData, const PDEGState* initialState);
void PEInitOpTable();
void PEOpTableFree();
// Operators registered (0 before the first parse).
uint32_t PEOpTableCount();

// ---- what the handlers share (PEParse.cpp) ------------------------------------------------
PEOperand* PEOperandPop(PEParseCtx* ctx);
QSFixed PEOperandPopFixed(PEParseCtx* ctx);
int32_t PEOperandPopInt(PEParseCtx* ctx);
QSAtom PEOperandPopName(PEParseCtx* ctx, bool stripSlash);
void PEOperandPopMatrix(PEParseCtx* ctx, QSFixedMatrix* matrix);
PEOperand* PEOperandPeek(PEParseCtx* ctx, int32_t fromBottom);
void PEOperandClear(PEParseCtx* ctx);
void PEOperandPushNumber(PEParseCtx* ctx, int32_t type, int32_t value);
void PEOperandPushText(PEParseCtx* ctx, int32_t type, const uint8_t* bytes, uint32_t length);
void PEOperandPushObject(PEParseCtx* ctx, TavObj object);
// A number's 16.16 value; pageErrWrongOpType for another type.
QSFixed PEOperandFixed(const PEOperand* operand);
bool PEOperandIsKeyword(const PEOperand* operand, const char* text);
// The next token of the contents, continuing into the next stream of an
// array; kind 0 at the end of the last. String bytes are in ctx->growth.
void PEReadToken(PEParseCtx* ctx, TavToken* token);
void PEEmitElement(PEParseCtx* ctx, PDEObject element);
void PEFlushText(PEParseCtx* ctx);
// The handlers (PEOps.cpp) by operator text, for the table.
struct PEOpEntry {
    const char* text;
    PEOpHandler handler;
};
extern const PEOpEntry kPEOperators[];
extern const uint32_t kPEOperatorCount;
// BI, handled by the token loop: the inline image after it.
void PEReadInlineImage(PEParseCtx* ctx);
void PEGStateFree(PEGStateRec* state);
