// What start-up and shut-down call in the page-content layer (stand-ins in
// this build).
#pragma once

#include <cstddef>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSStrTable.h"

void PDEModuleInit();
void PDEModuleTerm();
int PDEPageCacheInit();
void PDEPageCacheTerm();
void PageMachineInit(QSInitRecord* record, int reserved);
void PageMachineTerm();

// ---- page-content objects, as far as the system-font list uses them -------
#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFixed.h"

struct PDEObject;
// One table per kind; only the destroy slot is used here.
struct PDEClassProcs {
    void (*destroy)(PDEObject* object);
};

// The head of every page-content object.
struct PDEObject {
    uint16_t kind;
    uint16_t reserved;
    int32_t refCount;
    QSRing live;         // in the layer's list of live objects
    QSRecList* records;  // the object's own record list (may be null)
};

constexpr uint16_t kPDEKindSysFont = 13;
constexpr uint16_t kPDEKindCount = 15;

// A cleared object of `size` bytes (at least the head) with the kind and a
// reference count of 1, linked live. genErrNoMemory when memory is short;
// genErrBadParm when another table is registered for the kind.
PDEObject* PDEObjectCreate(uint16_t kind, uint32_t size, const PDEClassProcs* procs);
// Null does nothing; the last release calls the kind's destroy. Raises nothing.
void PDEObjectRelease(PDEObject* object);
// The plain destroy: unlinks the object, frees its record list and the object.
void PDEObjectBaseDestroy(PDEObject* object);
// Objects created and not yet destroyed.
uint32_t PDELiveObjectCount();
// Frees the layer's own list of system-font records; nothing when there is none.
void PDESysFontFreeAll();

// A font's attributes as the page-content layer exchanges them (52 bytes).
struct PDEFontAttrs {
    QSAtom name;
    QSAtom subtype;
    QSAtom charSet;   // "Roman", or 0xFFFF
    QSAtom encoding;  // the encoding's atom, or 0xFFFF
    uint32_t flags;   // font-descriptor flags
    QSFixed bbox[4];  // left, top, right, bottom
    int16_t missingWidth, stemV, stemH, capHeight, xHeight, ascent, descent, leading, maxWidth, avgWidth,
        italicAngle;
    uint16_t writingMode;
};
static_assert(sizeof(PDEFontAttrs) == 52, "PDEFontAttrs is 52 bytes");
static_assert(offsetof(PDEFontAttrs, flags) == 8 && offsetof(PDEFontAttrs, bbox) == 12, "PDEFontAttrs head");
static_assert(offsetof(PDEFontAttrs, missingWidth) == 28 && offsetof(PDEFontAttrs, italicAngle) == 48,
              "PDEFontAttrs values");
