// The document layer's records and operations: reference-counted
// documents and pages, the page tree and page attributes, the document
// caches and their purge procedures, thumbnails, annotations and
// FileSpec objects. Every failure is raised (QSRaise). The records keep their
// field order and, on the 32-bit targets, their byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavLinear.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/security/PDSecurity.h"

struct PDDoc;
struct PDPage;
struct PDThumb;
struct PDDocResRec;
struct PDWordFinderRec;
typedef PDWordFinderRec* PDWordFinder;
// The content interpreter's machine (pdflib/content/PageMachine.h); the
// document layer only keeps and frees it.
struct PageMachine;
void PageMachineFree(PageMachine* machine);

// A block the font layer owns with its used and allocated bytes.
struct PDBuffer {
    uint8_t* storage;
    uint16_t length;
    uint16_t capacity;
};
static_assert(sizeof(void*) != 4 || sizeof(PDBuffer) == 8, "a buffer is two words");
void PDBufferFree(PDBuffer* buffer);

// ---- rectangles ---------------------------------------------------------------
// Four signed 16-bit numbers: left, bottom, right, top.
struct IntRect {
    int16_t left, bottom, right, top;
};
static_assert(sizeof(IntRect) == 8, "an integer rectangle is 8 bytes");

// ---- documents ------------------------------------------------------------------
struct PDDocWarning {
    QSErrorCode code;
    char* text;  // a copy, or null
};

struct PDDoc {
    TavDoc* tavDoc;
    QSFile* file;
    QSStm* fileStm;
    uint16_t ownsFile;
    TavObj root;
    TavObj pages;
    TavObj outlines;
    uint32_t serial;
    int32_t refCount;
    int32_t numPages;  // -1 until counted
    QSList* pageRecs;  // PDPage pointers
    QSList* thumbs;    // PDThumb pointers
    PDDocResRec* resRec;
    TavLinearRecord* linear;
    uint32_t stateFlags;
    QSList* pageFlags;  // PDPageFlagsEntry elements
    uint32_t numWarnings;
    PDDocWarning warnings[3];
    uint32_t flags;
    PDCryptEntry* cryptHandler;
    void* cryptData;
    uint32_t permissions;
    PDCryptEntry* cryptHandler2;
    void* cryptData2;
    PDWordFinder wordFinder;
    void* mergeTable;
};

struct PDPageFlagsEntry {
    int32_t index;
    uint32_t flags;
};

// flags
constexpr uint32_t kPDDocModified = 0x1;
constexpr uint32_t kPDDocDeleteOnClose = 0x8;
constexpr uint32_t kPDDocMajorAbove1 = 0x20;
constexpr uint32_t kPDDocVersion13 = 0x40;
constexpr uint32_t kPDDocBelow12 = 0x80;
constexpr uint32_t kPDDocLinearized = 0x400;
constexpr uint32_t kPDDocSettableFlags = 0x30A;
// stateFlags
constexpr uint32_t kPDDocFontWarning = 0x1;
constexpr uint32_t kPDDocThumbFailed = 0x20;
// permissions
constexpr uint32_t kPDDocInitialPermissions = 0xFFFF7FFF;
constexpr uint32_t kPDPermEdit = 0x8;
constexpr uint32_t kPDPermEditNotes = 0x20;
constexpr uint32_t kPDPermVersion2Cleared = 0x68;

constexpr int32_t kPDMaxPagesForOpen = 32000;
constexpr uint32_t kPDOpenMemoryFloor = 120000;
constexpr uint32_t kPDOpenMemoryWanted = 120100;
constexpr uint32_t kPDOpenMemoryAfterCatalog = 50000;

// The authorise procedures of an open: true when the document may be used.
typedef uint16_t (*PDDocAuthProc)(PDDoc* doc);
typedef uint16_t (*PDDocAuthProcWithData)(PDDoc* doc, void* clientData);

PDDoc* PDDocOpen(QSPath path, const QSFileSys* fileSys, PDDocAuthProc authorize, uint16_t allowRepair);
PDDoc* PDDocOpenWithProcs(QSPath path, const QSFileSys* fileSys, PDDocAuthProc authorize,
                          PDDocAuthProcWithData authorizeWithData, void* clientData, uint16_t allowRepair);
PDDoc* PDDocOpenFromFile(QSFile* file, PDDocAuthProc authorize, PDDocAuthProcWithData authorizeWithData,
                         void* clientData, uint16_t allowRepair);
PDDoc* PDDocNew(uint16_t smallBlocks);
// Null is taken (a failed creation reaches it).
void PDDocClose(PDDoc* doc);
void PDDocRelease(PDDoc* doc);
void PDDocAddRef(PDDoc* doc);
void PDDocDropRef(PDDoc* doc);
void PDDocValidate(const void* pointer);
PDDoc* PDDocFindOpenFile(QSPath path, const QSFileSys* fileSys);
QSFile* PDDocGetFile(PDDoc* doc);
int32_t PDDocGetNumPages(PDDoc* doc);
uint16_t PDDocIsLinearized(PDDoc* doc);
void PDDocRequestRanges(PDDoc* doc, uint8_t what, int32_t page);
uint32_t PDDocGetPermissions(PDDoc* doc);
void PDDocSetFlags(PDDoc* doc, uint32_t bits);
void PDDocAddWarning(PDDoc* doc, QSErrorCode code, const char* text);
void PDDocClearWarnings(PDDoc* doc);
uint16_t PDDocDefaultAuthorize(PDDoc* doc);
uint32_t PDDocAuthorize(PDDoc* doc, uint32_t mode, const char* password);
// The open documents, in order of opening (the library record's list).
QSList* PDDocOpenList();
// Whether the pointer is an element of that pointer list of an open
// document (its page records, its thumbnails): the validations' search.
bool PDDocListsHold(const void* pointer, QSList* PDDoc::*list);

// ---- the resource record and font caches ------------------------------------------
struct PDDocResRec {
    PDDoc* doc;
    QSRecList* fontList;        // PDFontRec records
    QSRecList* encodingObjs;    // TavObj records
    QSRecList* customEncodings;
    QSRecList* widthsCache;     // PDFontWidths records
    QSRecList* realizedFonts;   // PDRealizedFont records
    QSStrTable* names;
    int16_t lastWidthsKey[3];   // name, subtype, encoding index
    int16_t lastEncodingIndex;
    void* lastEncoding;
};

// A font record as the caches see it; the font layer fills the rest.
struct PDFontRec {
    uint32_t handle;
    QSAtom subtype;
    QSAtom fontName;
    uint16_t index;
    uint16_t encodingIndex;
    uint8_t style;
    uint16_t fontClass;
    int16_t widthsSlot;
    uint32_t flags;
    uint16_t realizedSlot;  // 0xFFFF: none
    int16_t missingWidth;
    uint8_t kindByte;
    QSFixedRect bbox;
    void* desc;
    PDDoc* doc;
    PDDocResRec* resRec;
    uint32_t useCount;
    TavObj dict;
    uint16_t wMode;
    uint16_t codeBytes;
    uint16_t descendantCount;
    PDFontRec** descendants;
    QSAtom cidSystem;
    PDBuffer cacheBuffer;  // freed with the font's caches
};
constexpr QSAtom kPDAtomType3 = 120;
constexpr uint16_t kPDNoRealizedSlot = 0xFFFF;

// A realised Type 3 font: its machine, two buffers and an in-use word.
struct PDRealizedFont {
    PageMachine* machine;
    PDBuffer buffers[2];
    uint16_t inUse;
    uint8_t reserved[22];  // the rest of the 44 bytes, unused here
};
static_assert(sizeof(void*) != 4 || sizeof(PDRealizedFont) == 44, "a realised-font entry is 44 bytes");

// A widths object of the widths cache. Its procedures read the next code
// at *cursor (moving it and lowering *count past the code): its integer
// width (thousandths), its width (text space), its width and displacement
// vector; slot 3 releases the object.
struct PDFontWidths;
typedef void (*PDWidthsProc)(PDFontWidths* widths);
typedef int32_t (*PDWidthsIntProc)(PDFontWidths* widths, const uint8_t** cursor, int32_t* count);
typedef QSFixed (*PDWidthsFixedProc)(PDFontWidths* widths, const uint8_t** cursor, int32_t* count);
typedef void (*PDWidthsVectorProc)(PDFontWidths* widths, const uint8_t** cursor, int32_t* count, QSFixed* width,
                                   QSFixedPoint* vector);
struct PDWidthsProcs {
    PDWidthsIntProc intWidth;
    PDWidthsFixedProc width;
    PDWidthsVectorProc widthAndVector;
    PDWidthsProc release;
};
struct PDFontWidths {
    const PDWidthsProcs* procs;  // null until the widths are built
    int32_t useCount;            // 1: held by the cache only
    PDFontRec* font;
    void* encoding;
    void* widths;
    int16_t key[3];              // name, subtype, encoding index
    int32_t score;
    int16_t* intWidths;  // simple fonts: 256 thousandths, once asked for
};

PDDocResRec* PDDocResRecNew(PDDoc* doc);
void PDDocResRecFree(PDDocResRec* rec);
void PDFontContextInit(PDDocResRec* rec);
QSRecList* PDFontListNew();
QSRecList* PDWidthsCacheNew();
void PDWidthsCacheFree(QSRecList* cache);
void PDValidateDocRecord(const PDFontRec* font);

// ---- pages -------------------------------------------------------------------------
struct PDPage {
    PDDoc* doc;
    int32_t index;  // -1: free for reuse
    TavObj pageObj;
    void* content;  // PDPageContent, or null
    QSRecList* records;
    uint16_t useCount;
    uint16_t hits;
    uint16_t keep;
    uint16_t contentValid;
    uint32_t pageFlags;
    IntRect bounds;
    int16_t bounds16;
    IntRect mediaBox;
    IntRect cropBox;
    int16_t width, height;
};

constexpr uint32_t kPDPageFlagBad = 0x1;
constexpr uint32_t kPDPageCacheReuseFrom = 5;
constexpr int16_t kPDPageMinSize = 72;
constexpr int16_t kPDPageMaxSize = 3240;
// Page-tree walks end within this many levels and nodes.
constexpr uint32_t kPDPageTreeMaxDepth = 256;
constexpr uint32_t kPDPageTreeMaxNodes = 1u << 20;

PDPage* PDDocAcquirePage(PDDoc* doc, int32_t index);
void PDPageRelease(PDPage* page);
void PDPageValidate(const void* pointer);
PDDoc* PDPageGetDoc(PDPage* page);
TavObj PDPageGetTavObj(PDPage* page);
int16_t PDPageGetRotate(PDPage* page);
void PDPageGetMediaBox(PDPage* page, QSFixedRect* box);
void PDPageGetCropBox(PDPage* page, QSFixedRect* box);
void PDPageReadAttrs(PDPage* page);
uint32_t PDDocGetPageFlags(PDDoc* doc, int32_t index);

int32_t PDPageTreeCount(TavObj node);
void PDPageTreeRecount(TavObj root);
TavObj PDPageTreeGetPage(TavObj root, int32_t index);
TavObj PDPageTreeFind(TavObj root, int32_t index);
int32_t PDPageTreeGetIndex(TavObj page);
TavObj PDPageGetInheritedAttr(TavObj dict, QSAtom key);
uint16_t PDPageHasInheritedAttr(TavObj dict, QSAtom key);
uint16_t PDPageGetInheritedRect(TavObj dict, QSAtom key, QSFixedRect* rect);
uint16_t TavDictGetFixedRect(TavObj dict, QSAtom key, QSFixedRect* rect);
void TavDictPutIntRect(TavDoc* doc, TavObj dict, QSAtom key, const QSFixedRect* rect);

uint16_t IntRectIntersect(const IntRect* a, const IntRect* b, IntRect* out);
void IntRectUnion(const IntRect* a, const IntRect* b, IntRect* out);
void IntRectToFixedRect(const IntRect* in, QSFixedRect* out);
void FixedRectToIntRect(const QSFixedRect* in, IntRect* out);
void FixedRectRoundToIntRect(const QSFixedRect* in, IntRect* out);

// ---- caches ------------------------------------------------------------------------
struct PDPageContent {
    PageMachine* machine;
    int16_t useCount;
};

constexpr uint32_t kPDPurgeWidthsPriority = 190;
constexpr uint32_t kPDPurgeDocsPriority = 150;
constexpr uint32_t kPDPurgeRealizedFontsPriority = 140;

uint16_t PDDocCacheEntryRelease(PDPage* page);
void PDDocRememberPageFlags(PDDoc* doc, int32_t index, uint32_t flags);
uint16_t PDDocPurgePages(PDDoc* doc);
void PDDocReleaseCacheEntries(PDDoc* doc);
void PDContentRelease(PDPageContent* content);
uint16_t PDCacheRecordFree(PDRealizedFont* entry);
void PDCacheItemFree(PDFontRec* font);
void PDCacheUnregisterPurge(PDDocResRec* rec);
uint32_t PDDocPurgeRealizedFonts(PDDoc* doc);
uint32_t PDPurgeDocsGain(int32_t bytesWanted);
uint32_t PDPurgeWidthsCache(int32_t bytesWanted, void* clientData);
uint32_t PDPurgeDocs(int32_t bytesWanted, void* clientData);
uint32_t PDPurgeRealizedFonts(int32_t bytesWanted, void* clientData);

// ---- thumbnails ----------------------------------------------------------------------
struct PDThumb {
    PDDoc* doc;
    TavObj pageObj;  // null for a thumbnail found through hint data
    int32_t index;
    TavObj thumbObj;
    void* pixels;  // PDThumbPixels, then the rows
    void* colors;  // PDThumbColors, then the palette
    int16_t useCount;
};

// 8 bytes, then the rows.
struct PDThumbPixels {
    uint16_t width;
    uint16_t height;
    uint16_t rowBytes;
    uint16_t unused;
};
static_assert(sizeof(PDThumbPixels) == 8, "the pixel record's header is 8 bytes");

// 18 bytes, then the palette (the record is allocated 20 + palette bytes).
#pragma pack(push, 2)
struct PDThumbColors {
    uint16_t paletteBytes;
    uint16_t bitsPerComponent;
    uint16_t bitsPerPixel;
    uint16_t components;
    TavObj colorSpace;
    uint16_t indexed;
};
#pragma pack(pop)
static_assert(offsetof(PDThumbColors, colorSpace) == 8 && offsetof(PDThumbColors, indexed) == 16,
              "the colour record's fields");
constexpr uint32_t kPDThumbPaletteOffset = 18;
constexpr uint32_t kPDThumbMaxSide = 32767;

inline uint8_t* PDThumbRows(void* pixels) { return static_cast<uint8_t*>(pixels) + sizeof(PDThumbPixels); }
inline uint8_t* PDThumbPalette(void* colors) { return static_cast<uint8_t*>(colors) + kPDThumbPaletteOffset; }

PDThumb* PDPageAcquireThumb(PDDoc* doc, int32_t index);
PDThumb* PDPageGetThumb(PDPage* page);
void PDThumbRelease(PDThumb* thumb);
void PDThumbValidate(const void* pointer);
PDThumb* PDDocFindOrLoadThumb(PDDoc* doc, PDPage* page, int32_t index, QSErrorCode* error);
void PDThumbLoad(PDThumb* thumb);
void PDThumbAllocPixels(PDThumb* thumb, int32_t width, int32_t height, const PDThumbColors* colors);
uint16_t PDDocReleaseCachedObjs(PDDoc* doc, int32_t first);
uint16_t PDDocReleaseAllCachedObjs(PDDoc* doc, uint16_t clearMarks);

// ---- annotations -------------------------------------------------------------------
int32_t PDPageGetNumAnnots(PDPage* page);
TavObj PDPageGetAnnot(PDPage* page, int32_t index);
void PDAnnotValidate(TavObj annot);
uint16_t PDAnnotIsValid(TavObj annot);
TavObj PDAnnotFromTavObj(TavObj obj);
TavObj PDAnnotFromTavObjChecked(TavObj obj);
QSAtom PDAnnotGetSubtype(TavObj annot);
int32_t PDAnnotGetFlags(TavObj annot);
void PDAnnotSetFlags(TavObj annot, int32_t flags);
void PDPageRemoveAnnot(PDPage* page, int32_t index);
void PDDocCheckAnnotPermission(PDPage* page, QSAtom subtype);

// ---- FileSpec objects -------------------------------------------------------------
struct PDFileSpecHandlerProcs {
    uint32_t size;  // bytes
    void* unused;
    QSPath (*acquirePath)(void* clientData, TavObj fileSpec, QSPath relativeTo);
};
struct PDFileSpecHandler {
    QSRing ring;
    QSAtom name;
    const QSFileSys* fileSys;
    const PDFileSpecHandlerProcs* procs;
    void* clientData;
};

void PDFileSpecHandlersInit();
void PDFileSpecHandlersTerm();
QSRing* PDFileSpecHandlerRegistry();
PDFileSpecHandler* PDFileSpecFindHandler(const QSFileSys* fileSys, QSAtom name);
PDFileSpecHandler* PDFileSpecFindHandlerForFileSys(const QSFileSys* fileSys);
uint16_t PDFileSpecIsValid(TavObj fileSpec);
TavObj PDFileSpecCheck(TavObj fileSpec);
PDDoc* PDFileSpecGetPDDoc(TavObj fileSpec);
QSAtom PDFileSpecGetFSName(TavObj fileSpec);
const QSFileSys* PDFileSpecGetFileSys(TavObj fileSpec);
int32_t PDFileSpecGetDIPath(TavObj fileSpec, char* buffer, int32_t length);
QSPath PDFileSpecAcquirePath(TavObj fileSpec, QSPath relativeTo);
// The object store's procedure for a stream's F file (the document is the
// FileSpec's own).
void PDFileSpecOpenProc(TavDoc* doc, TavObj fileSpec, const QSFileSys** fileSys, QSPath* path);

// ---- what the encoding and merging layers provide -------------------------
QSRecList* PDEncodingCacheNew();
void PDEncodingCacheFree(QSRecList* cache);
// Frees the merge table of page insertion; 1 when there was one.
uint16_t PDDocMergeTableFree(PDDoc* doc);

// ---- the records' offsets on the 32-bit targets ------------------------------------
#define PD_AT(record, field, offset) \
    static_assert(sizeof(void*) != 4 || offsetof(record, field) == offset, #record "." #field)
PD_AT(PDDoc, file, 4);
PD_AT(PDDoc, ownsFile, 12);
PD_AT(PDDoc, root, 16);
PD_AT(PDDoc, outlines, 32);
PD_AT(PDDoc, serial, 40);
PD_AT(PDDoc, numPages, 48);
PD_AT(PDDoc, resRec, 60);
PD_AT(PDDoc, stateFlags, 68);
PD_AT(PDDoc, numWarnings, 76);
PD_AT(PDDoc, warnings, 80);
PD_AT(PDDoc, flags, 104);
PD_AT(PDDoc, permissions, 116);
PD_AT(PDDoc, cryptData2, 124);
PD_AT(PDDoc, mergeTable, 132);
static_assert(sizeof(void*) != 4 || sizeof(PDDoc) == 136, "PDDoc is 136 bytes");
PD_AT(PDDocResRec, names, 24);
PD_AT(PDDocResRec, lastWidthsKey, 28);
PD_AT(PDDocResRec, lastEncodingIndex, 34);
PD_AT(PDDocResRec, lastEncoding, 36);
static_assert(sizeof(void*) != 4 || sizeof(PDDocResRec) == 40, "PDDocResRec is 40 bytes");
PD_AT(PDPage, pageObj, 8);
PD_AT(PDPage, content, 16);
PD_AT(PDPage, useCount, 24);
PD_AT(PDPage, contentValid, 30);
PD_AT(PDPage, pageFlags, 32);
PD_AT(PDPage, bounds, 36);
PD_AT(PDPage, bounds16, 44);
PD_AT(PDPage, mediaBox, 46);
PD_AT(PDPage, cropBox, 54);
PD_AT(PDPage, width, 62);
PD_AT(PDPage, height, 64);
static_assert(sizeof(void*) != 4 || sizeof(PDPage) == 68, "PDPage is 68 bytes");
PD_AT(PDThumb, pageObj, 4);
PD_AT(PDThumb, index, 12);
PD_AT(PDThumb, thumbObj, 16);
PD_AT(PDThumb, pixels, 24);
PD_AT(PDThumb, colors, 28);
PD_AT(PDThumb, useCount, 32);
PD_AT(PDPageContent, useCount, 4);
PD_AT(PDRealizedFont, inUse, 20);
#undef PD_AT

// ---- codes -----------------------------------------------------------------------------
constexpr QSErrorCode kPDErrBadParm = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrBadParm);
constexpr QSErrorCode kPDErrBadUnlock = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrBadUnlock);
constexpr QSErrorCode kPDErrNoMemory = QSErrorMake(kQSSeverityPlain, kQSSysGeneral, genErrNoMemory);
constexpr QSErrorCode kPDErrNotEnoughMemoryToOpenDoc =
    QSErrorMake(kQSSeverityError, kQSSysPD, pdErrNotEnoughMemoryToOpenDoc);
constexpr QSErrorCode kPDErrBadRootObj = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadRootObj);
constexpr QSErrorCode kPDErrNeedRebuild = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrNeedRebuild);
constexpr QSErrorCode kPDErrZeroPageFile = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrZeroPageFile);
constexpr QSErrorCode kPDErrTooManyPagesForOpen = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrTooManyPagesForOpen);
constexpr QSErrorCode kPDErrBadPageTree = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadPageTree);
constexpr QSErrorCode kPDErrBadPageObj = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadPageObj);
constexpr QSErrorCode kPDPErrPageDimOutOfRange = QSErrorMake(kQSSeverityError, kQSSysPDPrint, pdPErrPageDimOutOfRange);
constexpr QSErrorCode kPDErrThumbError = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrThumbError);
constexpr QSErrorCode kPDErrBadAnnotation = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadAnnotation);
constexpr QSErrorCode kPDErrOpNotPermitted = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrOpNotPermitted);
constexpr QSErrorCode kPDErrBadFileSpec = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadFileSpec);
