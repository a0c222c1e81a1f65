// What the element kinds share inside the layer: kind checks, guarded
// construction, graphics-state storage, the head's copy and the empty and
// unit rectangles.
#pragma once

#include "pdflib/content/PDEObjects.h"

bool PDEIsElementKind(PDEKind kind);
// The element, or peErrWrongPDEObjectType for a non-element.
PDEElementRec* PDEElementOf(PDEObject object);
void PDECheckKind(PDEObject object, PDEKind kind);
void PDEReleaseSafe(void* object);

extern const QSFixedRect kPDEPathEmptyRect;
extern const QSFixedRect kPDEContainerEmptyRect;
extern const QSFixedRect kPDEUnitSquare;

// The bounding box of rect under matrix (the rectangle itself for the
// identity).
void PDEBoxOfRect(const QSFixedMatrix* matrix, const QSFixedRect* rect, QSFixedRect* box);
// (line width / 2) x sqrt(2): how far a stroke reaches past its path.
QSFixed PDEStrokeInflation(QSFixed lineWidth);

PDEObject PDEConstruct(PDEKind kind, uint32_t size, const PDEClassProcs* procs, void (*build)(PDEObject, void*),
                       void* data);

void PDEGStateStore(PDEGState** slot, const void* state, uint32_t size);
void PDEGStateShare(PDEGState** slot, PDEGState* shared);
// Matrix, box, and (unless flag 1 drops it, when withGState) the state;
// flag 2 the clip.
void PDEElementCopyHead(PDEObject source, PDEObject copy, uint32_t flags, bool withGState);
uint16_t PDEElementEnumClip(PDEObject object, PDEEnumResProc proc, void* clientData);

// The object the document's map holds for obj (acquired) when it is of
// this kind, else a new one entered there; the record keeps obj at the
// resource head's place.
PDEObject PDEMappedOrNew(TavObj obj, PDEKind kind, uint32_t size, const PDEClassProcs* procs);
void PDEForgetMapped(TavObj obj, PDEObject object);
// Content fonts' cached widths of a closing document's fonts.
void PDEFontWidthCachePurgeDoc(TavDoc* doc);
// 1 for a Type0 font whose Encoding writes vertically, else 0.
uint16_t PDEFontWMode(PDEFontRec* font);
