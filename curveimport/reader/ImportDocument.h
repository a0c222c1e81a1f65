// The document reader: cross-reference sections along Prev, the object
// table and objects read on demand, the page count, one page found in the
// page tree with its inherited attributes, and the page's content streams
// run through the content keyword table. No repair, no encryption, no
// object streams.
#pragma once

#include <cstdint>

#include "curveimport/reader/ImportLayers.h"

struct ImportObjectEntry {
    int32_t number;
    int32_t generation;
    int32_t offset;
    int32_t reading;  // the object is being read now
    ImportCell cached;  // null kind 0 until fetched
};

// Entries in the order read; an index by number finds one in constant time.
struct ImportObjectTable {
    ImportObjectEntry* entries;
    int32_t count;
    int32_t capacity;
    int32_t* slots;  // entry index + 1, 0 free; slotCount a power of two
    int32_t slotCount;
};

struct ImportDocument {
    int32_t progressHigh;  // running maximum of the bytes done
    int32_t contentTotal;
    StreamLayer* chain;   // top: a buffering layer over the base while idle
    StreamLayer* second;  // empty while reading
    ImportObjectTable objects;
    ImportCell trailer;
    ImportCell page;
    ImportCell cropBox;
    ImportCell mediaBox;
    ImportCell rotate;
    ImportCell resources;
    StreamLayer* base;
    // Progress: the last value reported, the scale and whether every change is reported.
    int32_t progressLast;
    int32_t progressScale;
    int32_t progressEvery;
    int32_t progressTotal;
    // The content stream being read: its window, its start and the bytes
    // of the streams before it.
    StreamLayer* contentWindow;
    // Its token reader, where an inline image's data is read.
    StreamLayer* contentReader;
    int32_t contentStart;
    int32_t contentBefore;
};

// The content keyword table holds null, true and false and what the
// installer adds (the content operators); set before the first open.
// Handlers get the document as their client.
void SetContentKeywordInstaller(void (*install)(KeywordTable* table));
// A keyword that is not in the content table (default: the operands are
// dropped and freed).
void SetContentUnknownKeyword(void (*handler)(const char* text, void* client));
const KeywordTable* ContentKeywords();

ImportDocument* OpenDocument();
void CloseDocument(ImportDocument* document);
int32_t CountPages(ImportDocument* document);
void SelectPage(ImportDocument* document, int32_t page);

enum PageBoxKind { kPageCropBox, kPageMediaBox };
FixedBox PageBox(ImportDocument* document, PageBoxKind which);
int32_t PageRotate(ImportDocument* document);
// A borrowed cell of the inherited Resources, resolved; absent raises
// kImportErrSyntax.
ImportCell PageResources(ImportDocument* document);

// Pushes pageMatrix as six reals and runs cm (when the table holds it),
// then each content stream of the page; the stack is emptied after.
void RunPageContent(ImportDocument* document, const FixedMatrix& pageMatrix);
// One stream cell {dictionary, start, end}, stream index of count, through
// its filters into the content keyword table.
void RunContentStream(ImportDocument* document, const ImportCell& stream, int32_t index, int32_t count);

// Pushes the chain for a stream's decoded bytes: a window, a buffering
// layer and one decoding layer per filter; answers the top. The caller pops
// to the answered base (*below).
StreamLayer* OpenStreamData(ImportDocument* document, const ImportCell& stream, StreamLayer** below);

ImportCell ReadObjectAt(ImportDocument* document, int32_t number, int32_t generation, int32_t offset);
// The object table's entry by number, null when absent.
ImportObjectEntry* FindObject(ImportDocument* document, int32_t number);

// The host's stop request: raises kImportErrUserStop.
void ImportCancelCheck();
