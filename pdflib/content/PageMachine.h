// The content interpreter's run record as far as the document layer frees
// it, and the small owners it holds. The interpreter grows the record; the
// fields named here keep their order, which is the order of release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"

// A growable byte buffer: storage and its used length and capacity in bytes.
struct GrowBuf {
    uint8_t* storage;
    uint16_t length;
    uint16_t capacity;
};
static_assert(sizeof(void*) != 4 || sizeof(GrowBuf) == 8, "a growable buffer is two words");

struct PageMachine;
// Called once when a machine ends: (machine, completion value, client data).
typedef void (*PageMachineEndProc)(PageMachine* machine, int32_t value, void* clientData);

// The glyph list of a machine: the glyphs and their records.
struct PageGlyphList {
    QSList* list;
    QSRecList* records;
};

// One entry of the interpreter's table of six: a buffer and a list of
// buffers (elements are GrowBuf records).
struct PageBufferTable {
    GrowBuf buffer;
    QSList* buffers;
};

// Three buffers of names.
struct PageNameRec {
    GrowBuf buffers[3];
};

struct PageMachine {
    QSStm* contentStm;
    PageMachineEndProc endProc;
    int32_t endValue;
    void* endClientData;
    uint32_t endState;  // cleared with the callback
    GrowBuf operands;
    QSList* firstList;
    QSList* blocks;       // pointers of QSMem blocks
    GrowBuf listBuffer;   // 4-byte entries, each a QSList*
    QSHugeList* hugeList;
    QSList* secondList;
    uint16_t sharedTables;
    QSList* resources;    // freed unless sharedTables
    PageBufferTable tables[6];
    PageNameRec* names;
    uint16_t sharedGlyphs;
    PageGlyphList* glyphs;  // freed unless sharedGlyphs
};

void GrowBufFree(GrowBuf* buffer);
void PageMachineEndCallback(PageMachine* machine);
void PageGlyphListFree(PageGlyphList* glyphs);
// Releases the machine and everything it owns, in the order of its fields.
void PageMachineFree(PageMachine* machine);
// Drops the page-resource cache entries stamped with the document's stamp.
void PageResCachePurgeDoc(TavDoc* doc);
