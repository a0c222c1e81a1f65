// The page-content object layer: reference-counted objects of fifteen
// kinds, their procedure tables, the live-object registry and the scratch
// document; elements (contents, paths, clips, forms, XObjects, marked
// content), text, images and the resource kinds (colour spaces, patterns,
// extended graphics states, fonts); interning and the per-document
// resource records. Errors are raised, never returned.
#pragma once

#include <cstdint>

#include "pdflib/content/PDELayout.h"
#include "pdflib/content/PageErrors.h"
#include "pdflib/content/PageFonts.h"
#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"

constexpr QSErrorCode kPEErrWrongPDEObjectType = QSErrorMake(kQSSeverityError, kQSSysPageEdit, peErrWrongPDEObjectType);
constexpr QSErrorCode kPEErrUnknownPDEColorSpace =
    QSErrorMake(kQSSeverityError, kQSSysPageEdit, peErrUnknownPDEColorSpace);
static_assert(kPEErrWrongPDEObjectType == 0x40100002 && kPEErrUnknownPDEColorSpace == 0x40100001 &&
                  kPageErrErrorParsingImage == 0x20070008 && kPageErrImageTooBig == 0x2007000E &&
                  kPageErrReadLessImageData == 0x2007001E && kPageErrReadLessImageColor == 0x2007002A,
              "page-content codes as raised");

// ---- objects -----------------------------------------------------------------------------
void PDEObjectValidate(PDEObject object);
PDEKind PDEObjectGetKind(PDEObject object);
const char* PDEKindGetLabel(PDEObject object);
int32_t PDEObjectAcquire(PDEObject object);
// The count left; 0 for null. A head that is not a live object's raises
// peErrWrongPDEObjectType before anything is written.
int32_t PDEObjectRelease(PDEObject object);
PDEObject PDEObjectCreate(PDEKind kind, uint32_t size, const PDEClassProcs* procs);
void PDEClassProcsRegister(PDEKind kind, const PDEClassProcs* procs);
const PDEClassProcs* PDEObjectGetClassProcs(PDEObject object);
TavObj PDEObjectGetTavObj(PDEObject object);
TavObj PDEObjectCopyToDoc(PDEObject object, TavDoc* target);
int32_t PDEObjectDestroyBase(PDEObject object);
void PDEObjectDump(PDEObject object, int32_t depth, PDEDumpPrintProc print, void* clientData);
void PDEObjectDumpLine(PDEObject object, int32_t depth, PDEDumpPrintProc print, void* clientData);
void PDECopyRecord(void* destination, uint32_t destinationSize, const void* source, uint32_t sourceSize);
uint32_t PDELiveListCount();
TavDoc* PDEScratchDocGet();
// The scratch document, or null when none is open.
TavDoc* PDEScratchDocPeek();
void PDEScratchDocCloseIfIdle();
void PDEModuleInit();
void PDEModuleTerm();
// Starts not yet matched by an end.
uint32_t PDEModuleUseCount();
// The procedure table of system fonts: the plain destroy only.
extern const PDEClassProcs kPDESysFontProcs;

// ---- interning and resource records --------------------------------------------------------
const void* PDEInternRecord(const void* bytes, uint32_t length);
void PDEInternRelease(const void* bytes, uint32_t length);
// Entries of the intern table (0 when there is none).
uint32_t PDEInternCount();
// Frees every record still interned and the table (the layer's end).
void PDEInternFreeAll();

PDEDocRes* PDEDocResGet(TavDoc* doc, uint16_t create, int32_t* index);
void PDEDocResOnDocClose(TavDoc* doc);
void PDEDocResFreeAll();
// Documents with a record.
uint32_t PDEDocResCount();
PDEObject PDEObjMapFind(TavDoc* doc, TavObj obj);
void PDEObjMapAdd(TavDoc* doc, TavObj obj, PDEObject object);
void PDEObjMapDelete(TavDoc* doc, TavObj obj);
// The document of a composite or indirect object; null for a direct scalar.
TavDoc* PDEDocOfObj(TavObj obj);

void PDEResNameRecord(QSAtom type, QSAtom name, TavObj obj);
QSAtom* PDEResNamesOfObject(TavDoc* doc, TavObj obj, int32_t* count);
QSAtom PDEResNameGenerate(TavDoc* doc, TavObj obj, QSAtom type, QSAtom subtype);
// The text (" name", " code" per item) of an encoding dictionary's
// Differences as a QSMem block, or null when it has none; genErrGeneral
// for Differences that give no text.
char* PDEDifferencesText(TavObj encoding);
uint16_t QSListAppend32(QSList* list, uint32_t value);

TavObj PDEFontDictCopyToDoc(TavObj font, uint16_t embedding, TavDoc* target);

int PDEPageCacheInit();
void PDEPageCacheTerm();

// ---- content and elements ----------------------------------------------------------------
PDEContentRec* PDEContentCreate();
int32_t PDEContentGetNumElems(PDEContentRec* content);
PDEObject PDEContentGetElem(PDEContentRec* content, int32_t index);
void PDEContentAddElem(PDEContentRec* content, int32_t afterIndex, PDEObject element);
void PDEContentSetFlags(PDEContentRec* content, uint32_t flags);

void PDEElementGetBBox(PDEObject element, QSFixedRect* box);
void PDEElementGetGState(PDEObject element, void* buffer, uint32_t size);
void PDEElementSetGState(PDEObject element, const void* state, uint32_t size);
void PDEElementGetMatrix(PDEObject element, QSFixedMatrix* matrix);
void PDEElementSetMatrix(PDEObject element, const QSFixedMatrix* matrix);
PDEClipRec* PDEElementGetClip(PDEObject element);
void PDEElementSetClip(PDEObject element, PDEClipRec* clip);
PDEObject PDEElementCopy(PDEObject element, uint32_t flags);
uint16_t PDEElementEnumResources(PDEObject element, PDEEnumResProc proc, void* clientData);
TavObj PDEElementGetHandle(PDEObject element);
void PDEElementSetHandle(PDEObject element, TavObj handle);
TavObj PDEElementCopyHandleToDoc(PDEObject element, TavDoc* target);
void PDEElementDestroy(PDEObject element);

// The defaults at the start of a content stream (no objects held).
void PDEGStateSetDefault(PDEGState* state);
void PDEGStateAcquireRefs(const PDEGState* state);
void PDEGStateReleaseRefs(const PDEGState* state);
uint16_t PDEGStateEnumResources(const PDEGState* state, PDEObject element, PDEEnumResProc proc, void* clientData);
// The interned copy of a state (references not touched) and its release.
PDEGState* PDEGStateIntern(const void* state, uint32_t size);
void PDEGStateUnintern(PDEGState* state);

PDEPathRec* PDEPathCreate(uint32_t capacity);
PDEPathRec* PDEPathCreateDefault();
void PDEPathSetData(PDEPathRec* path, const void* data, uint32_t length);
uint32_t PDEPathGetData(PDEPathRec* path, void* buffer, uint32_t size);
uint32_t PDEPathGetPaintOp(PDEPathRec* path);
void PDEPathSetPaintOp(PDEPathRec* path, uint32_t paintOp);

PDEClipRec* PDEClipCreate();
int32_t PDEClipGetNumElems(PDEClipRec* clip);
PDEObject PDEClipGetElem(PDEClipRec* clip, int32_t index);
void PDEClipAddElem(PDEClipRec* clip, int32_t afterIndex, PDEObject element);
PDEClipRec* PDEClipCopy(PDEClipRec* clip);
uint16_t PDEClipEnumResources(PDEClipRec* clip, PDEEnumResProc proc, void* clientData);

PDEFormRec* PDEFormCreate(TavObj stream, TavObj pageResources, const QSFixedMatrix* matrix);
TavObj PDEFormGetTavObj(PDEFormRec* form);
PDEXObjectRec* PDEXObjectCreate(TavObj stream);
PDEObject PDEPSXObjectCreate(TavObj stream);
PDEContainerRec* PDEContainerCreate(QSAtom tag, TavObj dict, uint16_t owned);
PDEContentRec* PDEContainerGetContent(PDEContainerRec* container);
void PDEContainerSetContent(PDEContainerRec* container, PDEContentRec* content);
PDEPlaceRec* PDEPlaceCreate(QSAtom tag, TavObj dict, uint16_t owned);

// ---- text --------------------------------------------------------------------------------
PDEObject PDETextCreate();
int32_t PDETextGetNumRuns(PDEObject text);
int32_t PDETextGetNumBytes(PDEObject text);
int32_t PDETextGetRunNumBytes(PDEObject text, int32_t run);
int32_t PDETextGetText(PDEObject text, uint32_t flags, int32_t index, uint8_t* buffer);
PDEFontRec* PDETextGetFont(PDEObject text, uint32_t flags, int32_t index);
void PDETextGetGState(PDEObject text, uint32_t flags, int32_t index, void* buffer, uint32_t size);
void PDETextGetTextState(PDEObject text, uint32_t flags, int32_t index, void* buffer, uint32_t size);
void PDETextGetMatrix(PDEObject text, uint32_t flags, int32_t index, QSFixedMatrix* matrix);
void PDETextGetAdvance(PDEObject text, uint32_t flags, int32_t index, QSFixedPoint* advance);
void PDETextGetAdvanceEx(PDEObject text, uint32_t flags, int32_t index, int32_t first, int32_t last,
                         QSFixedPoint* advance);
void PDETextGetBBox(PDEObject text, uint32_t flags, int32_t index, QSFixedRect* box);
void PDETextAdd(PDEObject text, uint32_t flags, int32_t index, const uint8_t* bytes, int32_t count, PDEFontRec* font,
                const void* gstate, uint32_t gstateSize, const void* textState, uint32_t textStateSize,
                const QSFixedMatrix* matrix, const QSFixedMatrix* strokeMatrix);
// Whether the run's box is stored (not to be computed again).
bool PDETextRunBoxKnown(PDEObject text, int32_t run);

PDETextRun* PDETextRunCreate(const uint8_t* bytes, int32_t count, PDEFontRec* font, const void* gstate,
                             uint32_t gstateSize, const void* textState, uint32_t textStateSize,
                             const QSFixedMatrix* matrix, const QSFixedMatrix* strokeMatrix);
PDETextRun* PDETextRunCopy(const PDETextRun* run, uint32_t flags);
void PDETextRunDestroy(PDETextRun* run);
// The advance of bytes in text space (one unit an em).
QSFixedPoint PDEAdvanceOfBytes(PDEFontRec* font, const uint8_t* bytes, int32_t count, QSFixed charSpacing,
                               QSFixed wordSpacing);

// ---- images ------------------------------------------------------------------------------
PDEImageRec* PDEImageCreateFromXObject(TavObj stream, const QSFixedMatrix* matrix, PDEColorSpaceRec* space,
                                       const PDEMaskColor* mask);
PDEImageRec* PDEImageCreateInline(TavObj dict, const QSFixedMatrix* matrix, PDEColorSpaceRec* space,
                                  const PDEMaskColor* mask, const uint8_t* data, uint32_t length);
// As PDEImageCreateInline, with fewer bytes than the image holds (an
// inline image whose data ended early) padded with zeros.
PDEImageRec* PDEImageCreateInlinePadded(TavObj dict, const QSFixedMatrix* matrix, PDEColorSpaceRec* space,
                                        const PDEMaskColor* mask, const uint8_t* data, uint32_t length);
PDEImageRec* PDEImageCreate(const void* attrs, uint32_t attrsSize, const QSFixedMatrix* matrix, uint32_t flags,
                            PDEColorSpaceRec* space, const PDEMaskColor* mask, const PDEFilterArray* filters,
                            QSStm* dataStm, const uint8_t* data, uint32_t length);
void PDEImageGetAttrs(PDEImageRec* image, void* buffer, uint32_t size);
PDEColorSpaceRec* PDEImageGetColorSpace(PDEImageRec* image);
uint16_t PDEImageIsXObject(PDEImageRec* image);
uint32_t PDEImageGetDataLen(PDEImageRec* image);
void PDEImageGetData(PDEImageRec* image, uint32_t ignored, uint8_t* buffer);
QSStm* PDEImageGetDataStm(PDEImageRec* image, uint32_t flags);
void PDEImageGetTavObj(PDEImageRec* image, TavObj* handle);
// ((components x bits x width + 7) / 8) x height, checked: width or height
// below 1 raise pageErrErrorParsingImage, a length past 0x7FFFFFFF
// pageErrImageTooBig.
uint32_t PDEImageDataLength(int64_t components, int64_t bitsPerComponent, int64_t width, int64_t height);

// ---- colour spaces, patterns, extended graphics states -------------------------------------
PDEColorSpaceRec* PDEColorSpaceFromFamily(QSAtom family);
PDEColorSpaceRec* PDEColorSpaceCreate(QSAtom family, TavObj space);
PDEColorSpaceRec* PDEColorSpaceFromTavObj(TavObj space);
QSAtom PDEColorSpaceGetFamily(PDEColorSpaceRec* space);
TavObj PDEColorSpaceGetTavObj(PDEColorSpaceRec* space);
int32_t PDEColorSpaceGetNumComps(PDEColorSpaceRec* space);
QSAtom PDEColorSpaceGetBase(PDEColorSpaceRec* space);
int32_t PDEColorSpaceGetHiVal(PDEColorSpaceRec* space);
// Writes (hival + 1) x the base's components bytes; answers that count.
uint32_t PDEColorSpaceGetLookup(PDEColorSpaceRec* space, uint8_t* buffer);
// The family an ICCBased space stands for (its Alternate, else by N).
QSAtom PDEColorSpaceEffectiveFamily(PDEColorSpaceRec* space);

PDEPatternRec* PDEPatternFromTavObj(TavObj obj);
TavObj PDEPatternGetTavObj(PDEPatternRec* pattern);
PDEExtGStateRec* PDEExtGStateFromTavObj(TavObj obj);
TavObj PDEExtGStateGetTavObj(PDEExtGStateRec* state);

// ---- fonts -------------------------------------------------------------------------------
PDEFontRec* PDEFontFromTavObj(TavObj dict);
PDEFontRec* PDEFontFromResource(PDEContentRec* content, QSAtom name, TavObj dict);
void PDEFontGetTavObj(PDEFontRec* font, TavObj* handle);
void PDEFontGetAttrs(PDEFontRec* font, void* buffer, uint32_t size);
void PDEFontGetWidths(PDEFontRec* font, uint16_t widths[256]);
// The sum of the bytes' widths in thousandths of an em, in 32 bits
// (vertical widths are negative).
int32_t PDEFontGetStringWidth(PDEFontRec* font, const uint8_t* bytes, int32_t count);
void PDEFontWidthCacheFree();
// The system-font support's end: the content fonts' widths cache.
void PDESysFontFreeAll();
// Widths cache entries (0..8).
uint32_t PDEFontWidthCacheCount();
