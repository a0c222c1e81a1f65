// The object parser: reads PDF objects from a document's file or temporary
// file into the store, bottom-up on the document's parse stack. Indirect
// objects at a known position, the contents of an array or dictionary whose
// opener has been read, and single strings. References are never followed;
// stream data is positioned, not read.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSList.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavObj.h"

struct TavDoc;
struct TavEntry;

// Expected types beyond TavType: a dictionary that may turn out a stream,
// and a type the cross-reference did not tell.
constexpr TavType kTavTypeDictOrStream = 14;

// A list of blocks, each a list of handles; pushing fills the top block up
// to 8,164 handles (64 KB), then the next. Shared by every parse of its
// document, nested ones included: a parse never looks below its base.
struct TavParseStack {
    QSList* blocks;    // QSList* each
    uint32_t inUse;    // blocks in use, at least 1
    uint32_t depth;    // handles on the stack
};

constexpr uint32_t kTavParseBlockHandles = 8164;

TavParseStack* TavParseStackNew();
void TavParseStackFree(TavParseStack* stack);
void TavParseStackPush(TavParseStack* stack, TavObj obj);
// tavSynErrPStackUnderflow on an empty stack, which is then unchanged.
TavObj TavParseStackPop(TavParseStack* stack);
void TavParseStackDrop(TavParseStack* stack, uint32_t n);
// The handle the next pop would give (null on an empty stack).
TavObj TavParseStackTop(const TavParseStack* stack);
// The handle i places below the top (0 is the top; null past the bottom).
TavObj TavParseStackPeek(const TavParseStack* stack, uint32_t i);
// The top n handles into destination, the deepest first.
void TavParseStackCopy(TavObj* destination, const TavParseStack* stack, uint32_t n);
uint32_t TavParseStackDepth(const TavParseStack* stack);
// Drops handles until the depth is `depth` (nothing when it is already).
void TavParseStackCutTo(TavParseStack* stack, uint32_t depth);

// Reads one object. position: of the object (indirect) or of the contents,
// bit 31 for the temporary file, -3 for none. number/generation: the
// expected label (indirect), or those of a direct entry read again (number
// 0: a new direct object). entry: the store entry of an indirect object.
// token: the caller's record; on a raise its body may hold a kept string,
// which the caller releases (TavParseCleanUp).
TavObj TavParseObject(TavDoc* doc, QSStm* stm, TavType expected, int32_t position, uint16_t indirect,
                      uint16_t generation, uint32_t number, TavEntry* entry, TavToken* token);
// The contents of a dictionary whose "<<" has been read, as new direct
// objects; ends at ">>" or at "ID" (inline image parameters, the stream
// then stands just after "ID").
TavObj TavParseObjectFromStm(TavDoc* doc, QSStm* stm);
// The indirect object whose label is at `position` of the document's file
// (before headerOffset); the stream position is kept.
TavObj TavReadObjectAt(TavDoc* doc, TavType expected, int32_t position);
// What every caller of TavParseObject does on a raise: releases a string
// body the token still holds and cuts the stack back to the base.
void TavParseCleanUp(TavDoc* doc, TavToken* token, uint32_t base);

// Codes the parser raises.
constexpr QSErrorCode kTavSynErrBadObjectLabel = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadObjectLabel);
constexpr QSErrorCode kTavSynErrUnknownTokenType =
    QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrUnknownTokenType);
constexpr QSErrorCode kTavSynErrNoEndStream = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrNoEndStream);
constexpr QSErrorCode kTavSynErrExtraEndStream = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrExtraEndStream);
constexpr QSErrorCode kTavSynErrUnexpectedType = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrUnexpectedType);
constexpr QSErrorCode kTavSynErrUnexpectedDict = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrUnexpectedDict);
constexpr QSErrorCode kTavSynErrUnexpectedArray = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrUnexpectedArray);
constexpr QSErrorCode kTavSynErrBadDict = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadDict);
constexpr QSErrorCode kTavSynErrBadArrayDict = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadArrayDict);
constexpr QSErrorCode kTavSynErrPStackUnderflow = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrPStackUnderflow);
constexpr QSErrorCode kTavSynErrBadObjectRef = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadObjectRef);
