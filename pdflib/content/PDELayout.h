// Records of the page-content objects. Offsets are those of the 32-bit
// targets (pointers of 4 bytes); the records that are interned or handed
// out by size keep their sizes there, and every byte of an interned record
// (padding included) is set before it is hashed, so that equal contents
// give equal bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"

// ---- kinds -------------------------------------------------------------------------------
typedef int16_t PDEKind;
enum : PDEKind {
    kPDEContent = 0,
    kPDEText = 1,
    kPDEPath = 2,
    kPDEImage = 3,
    kPDEForm = 4,
    kPDEPS = 5,
    kPDEXObject = 6,
    kPDEClip = 7,
    kPDEFont = 8,
    kPDEColorSpace = 9,
    kPDEExtGState = 10,
    kPDEPlace = 11,
    kPDEContainer = 12,
    kPDESysFont = 13,
    kPDEPattern = 14,
    kPDEKindCount = 15,
};

// What a destroyed head reads: a stale pointer fails the kind check.
constexpr uint16_t kPDEDestroyedKind = 0xDDDD;

// ---- the head ----------------------------------------------------------------------------
struct PDEObjectRec;
typedef PDEObjectRec* PDEObject;

// The head's third word holds the object's node in the live-object ring
// (the attached-record list of other designs: nothing here attaches
// records, so the word serves the registry and makes removal direct).
struct PDEObjectRec {
    PDEKind kind;
    int32_t refCount;
    QSRing* liveNode;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEObjectRec, refCount) == 4 && offsetof(PDEObjectRec, liveNode) == 8 &&
                                     sizeof(PDEObjectRec) == 12),
              "PDEObject head layout");

// ---- procedure tables --------------------------------------------------------------------
typedef void (*PDEDumpPrintProc)(PDEObject object, const char* line, void* clientData);
// Answers 0 to stop the enumeration.
typedef uint16_t (*PDEEnumResProc)(PDEObject resource, PDEObject element, void* clientData);

struct PDEClassProcs {
    int32_t (*destroy)(PDEObject object);
    TavObj (*getHandle)(PDEObject object);
    TavObj (*copyToDoc)(PDEObject object, TavDoc* target);
    void (*dump)(PDEObject object, int32_t depth, PDEDumpPrintProc print, void* clientData);
    void (*setHandle)(PDEObject object, TavObj handle);
    void (*setMatrix)(PDEObject object, const QSFixedMatrix* matrix);
    PDEObject (*copy)(PDEObject object, uint32_t flags);
    uint16_t (*enumResources)(PDEObject object, PDEEnumResProc proc, void* clientData);
    void (*boundingBox)(PDEObject object, QSFixedRect* box);
    void* unused;
};
static_assert(sizeof(void*) != 4 || sizeof(PDEClassProcs) == 40, "ten procedure slots");

// Copy flags.
constexpr uint32_t kPDECopyNoGState = 1;
constexpr uint32_t kPDECopyKeepClip = 2;

// ---- graphics state (164 bytes, interned) ------------------------------------------------
struct PDEColorSpaceRec;
struct PDEPatternRec;
struct PDEExtGStateRec;

struct PDEColorValue {
    PDEColorSpaceRec* space;
    QSFixed values[8];
    PDEPatternRec* pattern;
};

constexpr uint32_t kPDEMaxDash = 11;

struct PDEGState {
    uint32_t setFlags;
    PDEColorValue fill;
    PDEColorValue stroke;
    QSFixed dashPhase;
    int32_t dashCount;
    QSFixed dash[kPDEMaxDash];
    QSFixed lineWidth;
    QSFixed miterLimit;
    QSFixed flatness;
    int32_t lineCap;
    int32_t lineJoin;
    uint32_t renderingIntent;  // atom, all ones when none
    PDEExtGStateRec* extGState;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEGState, fill) == 4 && offsetof(PDEGState, stroke) == 44 &&
                                     offsetof(PDEGState, dashPhase) == 84 && offsetof(PDEGState, dash) == 92 &&
                                     offsetof(PDEGState, lineWidth) == 136 && offsetof(PDEGState, lineCap) == 148 &&
                                     offsetof(PDEGState, renderingIntent) == 156 &&
                                     offsetof(PDEGState, extGState) == 160 && sizeof(PDEGState) == 164),
              "PDEGState is 164 bytes");

enum : uint32_t {
    kPDEFillSpaceSet = 0x01,
    kPDEFillColorSet = 0x02,
    kPDEStrokeSpaceSet = 0x04,
    kPDEStrokeColorSet = 0x08,
    kPDEDashSet = 0x10,
    kPDELineWidthSet = 0x20,
    kPDEMiterLimitSet = 0x40,
    kPDEFlatnessSet = 0x80,
    kPDELineCapSet = 0x100,
    kPDELineJoinSet = 0x200,
    kPDEIntentSet = 0x400,
};
constexpr uint32_t kPDENoIntent = 0xFFFFFFFF;

// ---- elements ----------------------------------------------------------------------------
struct PDEClipRec;

struct PDEElementRec {
    PDEObjectRec head;
    QSFixedRect bbox;
    PDEClipRec* clip;
    QSFixedMatrix matrix;
    void* gstate;  // interned PDEGState; a text's run list
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEElementRec, bbox) == 12 && offsetof(PDEElementRec, clip) == 28 &&
                                     offsetof(PDEElementRec, matrix) == 32 && offsetof(PDEElementRec, gstate) == 56 &&
                                     sizeof(PDEElementRec) == 60),
              "element head layout");

enum : uint32_t {
    kPDEContentCacheDevice = 1,
    kPDEContentCharWidth = 2,
    kPDEContentFormMatrix = 4,
};

struct PDEContentRec {
    PDEObjectRec head;
    uint32_t flags;
    QSFixed glyphMetrics[6];
    QSPtrArray* elements;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEContentRec, glyphMetrics) == 16 &&
                                     offsetof(PDEContentRec, elements) == 40 && sizeof(PDEContentRec) == 44),
              "PDEContent layout");

// Path operation codes and their operand counts.
enum : uint32_t {
    kPDEMoveTo = 0,
    kPDELineTo = 1,
    kPDECurveTo = 2,
    kPDECurveToV = 3,
    kPDECurveToY = 4,
    kPDERect = 5,
    kPDEClosePath = 6,
};

struct PDEPathRec {
    PDEElementRec element;
    uint32_t paintOp;
    uint32_t capacity;  // bytes
    uint32_t length;    // bytes
    uint8_t* data;      // 32-bit words: code, then operands
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEPathRec, paintOp) == 60 && sizeof(PDEPathRec) == 76),
              "PDEPath layout");
constexpr uint32_t kPDEPathDefaultCapacity = 320;

struct PDEClipRec {
    PDEObjectRec head;
    QSPtrArray* elements;
};
static_assert(sizeof(void*) != 4 || sizeof(PDEClipRec) == 16, "PDEClip layout");

struct PDEFormRec {
    PDEElementRec element;
    TavObj stream;
    TavObj resources;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEFormRec, stream) == 60 && sizeof(PDEFormRec) == 76),
              "PDEForm layout");

struct PDEXObjectRec {
    PDEElementRec element;
    TavObj stream;
};
static_assert(sizeof(void*) != 4 || sizeof(PDEXObjectRec) == 68, "PDEXObject layout");

// A place is a container without the content word.
struct PDEPlaceRec {
    PDEElementRec element;
    QSAtom tag;
    uint16_t owned;  // 1: the dictionary is the object's own, destroyed with it
    TavObj dict;
};
struct PDEContainerRec {
    PDEPlaceRec place;
    PDEContentRec* content;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEPlaceRec, tag) == 60 && offsetof(PDEPlaceRec, dict) == 64 &&
                                     sizeof(PDEPlaceRec) == 72 && sizeof(PDEContainerRec) == 76),
              "PDEPlace and PDEContainer layout");

// ---- text --------------------------------------------------------------------------------
struct PDEFontRec;

enum : uint32_t {
    kPDECharSpacingSet = 1,
    kPDEWordSpacingSet = 2,
    kPDERenderModeSet = 4,
};

struct PDETextState {
    uint32_t setFlags;
    QSFixed charSpacing;
    QSFixed wordSpacing;
    int32_t renderMode;
};
static_assert(sizeof(PDETextState) == 16, "PDETextState is 16 bytes");

// A left edge of this value: the run's box is still to be computed.
constexpr QSFixed kPDEBoxNotComputed = 0x7FFFFFFE;

struct PDETextRun {
    QSFixedMatrix matrix;
    QSFixedRect bbox;
    PDEGState* gstate;         // interned
    PDETextState* textState;   // owned
    QSFixedMatrix* strokeMatrix;  // interned
    PDEFontRec* font;
    uint8_t* text;
    int32_t count;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDETextRun, bbox) == 24 && offsetof(PDETextRun, gstate) == 40 &&
                                     offsetof(PDETextRun, font) == 52 && sizeof(PDETextRun) == 64),
              "PDETextRun layout");
static_assert(sizeof(QSFixedMatrix) == 24, "an interned matrix is 24 bytes");

// Addressing flags of the text accessors.
enum : uint32_t {
    kPDETextRun = 1,
    kPDETextChar = 2,
    kPDETextTransformed = 4,
};
// A run index that appends.
constexpr int32_t kPDETextAppend = 0x7FFFFFFE;

// ---- images and resources ----------------------------------------------------------------
enum : uint32_t {
    kPDEImageIsXObject = 1,
    kPDEImageIsMask = 2,
    kPDEImageInterpolate = 4,
    kPDEImageHasDecode = 8,
    kPDEImageIsIndexed = 0x10,
};

struct PDEImageAttrs {
    uint32_t flags;
    int32_t width;
    int32_t height;
    int32_t bitsPerComponent;
    QSFixed decode[8];
};
static_assert(sizeof(PDEImageAttrs) == 48, "PDEImageAttrs is 48 bytes");

struct PDEFilterSpec {
    TavObj decodeParms;
    TavObj encodeParms;
    QSAtom name;
    uint16_t padding;  // zero
};
static_assert(sizeof(PDEFilterSpec) == 20 && offsetof(PDEFilterSpec, name) == 16, "PDEFilterSpec is 20 bytes");

// An interned filter list: the count, then that many specs.
struct PDEFilterArray {
    uint32_t count;
    PDEFilterSpec specs[1];
};
inline uint32_t PDEFilterArraySize(uint32_t count) { return 4 + 20 * count; }

// Image source flags.
enum : uint32_t {
    kPDEImageEncoded = 1,
    kPDEImageFromXObject = 2,
    kPDEImageInline = 4,
};

struct PDEMaskColor {
    QSFixed values[8];
    PDEPatternRec* pattern;
};

struct PDEImageRec {
    PDEElementRec element;
    PDEImageAttrs* attrs;      // interned
    PDEFilterArray* filters;   // interned
    PDEColorSpaceRec* colorSpace;
    PDEMaskColor maskColor;
    TavObj image;
    uint32_t sourceFlags;
    uint32_t dataLength;
    uint8_t* data;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEImageRec, colorSpace) == 68 && offsetof(PDEImageRec, maskColor) == 72 &&
                                     offsetof(PDEImageRec, image) == 108 && sizeof(PDEImageRec) == 128),
              "PDEImage layout");

struct PDEColorSpaceRec {
    PDEObjectRec head;
    QSAtom family;
    TavObj space;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEColorSpaceRec, space) == 16 && sizeof(PDEColorSpaceRec) == 24),
              "PDEColorSpace layout");

// Patterns and extended graphics states: the backing object only.
struct PDEResourceRec {
    PDEObjectRec head;
    TavObj obj;
};
struct PDEPatternRec {
    PDEResourceRec resource;
};
struct PDEExtGStateRec {
    PDEResourceRec resource;
};
static_assert(sizeof(void*) != 4 || sizeof(PDEResourceRec) == 20, "PDEPattern and PDEExtGState layout");

struct PDEFontRec {
    PDEObjectRec head;
    TavObj dict;
    uint16_t embedding;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDEFontRec, embedding) == 20 && sizeof(PDEFontRec) == 24),
              "PDEFont layout");

struct PDEFontAttrs {
    QSAtom name;
    QSAtom subtype;
    QSAtom charSet;
    QSAtom encoding;
    uint32_t flags;
    // Left, top, right, bottom: glyph units for PDF fonts (llx, ury, urx,
    // lly of FontBBox); the system-font list keeps 16.16 values here.
    int32_t bbox[4];
    int16_t missingWidth, stemV, stemH, capHeight, xHeight, ascent, descent, leading, maxWidth, avgWidth,
        italicAngle;
    uint16_t writingMode;
};
static_assert(offsetof(PDEFontAttrs, flags) == 8 && offsetof(PDEFontAttrs, bbox) == 12 &&
                  offsetof(PDEFontAttrs, missingWidth) == 28 && offsetof(PDEFontAttrs, italicAngle) == 48 &&
                  offsetof(PDEFontAttrs, writingMode) == 50 && sizeof(PDEFontAttrs) == 52,
              "PDEFontAttrs is 52 bytes");

// ---- per-document records ----------------------------------------------------------------
struct PDEResName {
    QSAtom type;
    QSAtom name;
    TavObj obj;
};
static_assert(sizeof(PDEResName) == 12, "a name entry is 12 bytes");

// Font key: equal Differences share one text, so the pointer compares.
struct PDEFontKey {
    QSAtom baseFont;
    QSAtom subtype;
    int32_t encoding;
    const char* differences;
};
static_assert(sizeof(void*) != 4 || sizeof(PDEFontKey) == 12, "a font key is 12 bytes");

struct PDEEncodingEntry {
    int32_t encoding;
    const char* differences;
    TavObj copy;
};

// A renamed font's entry: its full name ("ZZZZZZ+" and the base name)
// first; the 256 bytes after it are zeroed and read by nothing here.
struct PDESubsetName {
    QSAtom fullName;
    uint8_t marks[256];
};
static_assert(sizeof(PDESubsetName) == 258, "a subset-name value is 258 bytes");

struct PDEDocRes {
    TavDoc* doc;
    QSHashTable* names;        // PDEResName* by type and name
    QSHashTable* objects;      // PDEResName* by object
    QSBlockPool* nameEntries;
    QSHashTable* fonts;        // PDEFontKey -> copied font dictionary
    QSHashTable* fontFiles;    // FontName atom -> copied descriptor
    QSHashTable* subsetNames;  // base font atom (no subset prefix) -> PDESubsetName
    QSList* encodings;       // PDEEncodingEntry
    QSList* differences;     // char* texts (QSMem blocks)
    QSHashTable* objectMap;  // TavObj -> PDEObject
};
