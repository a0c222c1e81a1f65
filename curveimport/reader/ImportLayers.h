// Stream layers, the token scanner, number parsing, keyword tables and the
// token loop. All input reaches the reader through a chain of layers: the
// base layer over the host's input, a buffering layer, a window onto one
// object's bytes, decoding layers, and a token reader on top.
#pragma once

#include <cstdint>

#include "curveimport/reader/ImportCells.h"

enum : int32_t {
    kLayerRead = 0,
    kLayerWrite = 1,
    kLayerSeek = 2,
    kLayerTell = 3,
    kLayerOpen = 4,
    kLayerClose = 5,
    kLayerNextToken = 100,
    kLayerSkipStreamEol = 101,
};

struct StreamLayer;
// proc(layer, request, buffer, count or position). Close frees the layer.
using StreamLayerProc = void (*)(StreamLayer* layer, int32_t request, void* buffer, int32_t* countOrPosition);

struct StreamLayer {
    StreamLayerProc proc;
    StreamLayer* parent;  // null for the base
};
static_assert(sizeof(StreamLayer) == 2 * sizeof(void*), "a layer starts with its procedure and its parent");

// Sends one request; a layer without a procedure raises kImportErrSyntax.
void LayerRequest(StreamLayer* layer, int32_t request, void* buffer, int32_t* countOrPosition);
// Sets the parent, sends open, answers the layer. When open fails the
// layer is closed (freed) and the error passes on.
StreamLayer* PushLayer(StreamLayer* parent, StreamLayer* layer);
// Sends close; answers the parent.
StreamLayer* PopLayer(StreamLayer* layer);
// Pops layers from top until base is the top.
StreamLayer* PopLayersTo(StreamLayer* top, StreamLayer* base);
StreamLayer* LayerRoot(StreamLayer* layer);

int32_t LayerRead(StreamLayer* layer, void* buffer, int32_t count);
int32_t LayerSeek(StreamLayer* layer, int32_t position);
int32_t LayerTell(StreamLayer* layer);
// Reads exactly count bytes or raises kImportErrShortData.
void LayerReadAll(StreamLayer* layer, void* buffer, int32_t count);

// Layers are zero-filled blocks from ImportAlloc whose first words are the
// StreamLayer; a kind makes one with its procedure set.
StreamLayer* NewLayer(uint32_t size, StreamLayerProc proc);

// Over gImportHost.input, opened (the host stream at 0); the document
// frees it (its close does nothing).
StreamLayer* OpenBaseLayer();
void FreeBaseLayer(StreamLayer* base);
// 0 asks for the default 8192 bytes.
StreamLayer* NewBufferLayer(int32_t size);
StreamLayer* NewWindowLayer(int32_t start, int32_t end);
StreamLayer* NewTokenReader();

// ---- tokens ----

enum TokenKind : int32_t {
    kTokenInvalid = 0,
    kTokenEnd = 2,
    kTokenString = 3,
    kTokenHexDigits = 4,
    kTokenRegular = 5,
    kTokenName = 6,
    kTokenHexOpen = 7,
    kTokenHexClose = 8,
    kTokenArrayOpen = 9,
    kTokenArrayClose = 10,
    kTokenProcOpen = 11,
    kTokenProcClose = 12,
    kTokenDictOpen = 13,
    kTokenDictClose = 14,
};

// The next token's kind; its text (at most 255 bytes, zero-terminated)
// goes to text (256 bytes) and its length to *length.
int32_t NextToken(StreamLayer* reader, char* text, int32_t* length);
void SkipStreamEndOfLine(StreamLayer* reader);
// One cross-reference entry "offset generation n" (or f) read at once
// from the token reader's buffer, when the whole entry and the delimiter
// after its keyword lie there and it holds nothing but white space, plain
// digit runs of at most 10 digits and the keyword: exactly what NextToken
// would answer as two integers and a keyword. Otherwise nothing is
// consumed and the answer is false (the tokens are then read one by one).
bool ScanXrefEntry(StreamLayer* reader, int32_t* offset, int32_t* generation, bool* inUse);

// Saturating: values past the 32-bit range (16.16 for reals) become its
// limits; a real's fraction digits past the ninth are ignored.
bool ParseInteger(const char* text, int32_t* value);
bool ParseReal(const char* text, int32_t* value);

// ---- keyword tables ----

// Answers nonzero to end the token loop.
using KeywordHandler = int32_t (*)(void* client);
struct KeywordTable;

KeywordTable* NewKeywordTable();
void AddKeyword(KeywordTable* table, const char* name, KeywordHandler handler);
KeywordHandler FindKeyword(const KeywordTable* table, const char* name);
void FreeKeywordTable(KeywordTable* table);
// null, true and false, which every table holds, and R.
void AddLiteralKeywords(KeywordTable* table);
int32_t KeywordReference(void* client);

struct TokenLoopOptions {
    // The content reader: end of data ends the loop and a keyword found
    // nowhere goes to unknownKeyword (default: the stack is emptied and
    // freed); elsewhere both raise kImportErrSyntax.
    bool content = false;
    void (*unknownKeyword)(const char* text, void* client) = nullptr;
    // After every token (progress, the cancel check).
    void (*afterToken)(void* client) = nullptr;
};

void RunTokenLoop(StreamLayer* reader, const KeywordTable* table, void* client, const TokenLoopOptions& options);
