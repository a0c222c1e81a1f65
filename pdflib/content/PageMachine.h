// The content interpreter: one machine per page, form, pattern or glyph
// procedure compiles its content streams into a display list of operator
// indexes, operands and side records, and plays the list back through its
// operators' actions.
// Both phases run in slices. Records keep their field order and, on the
// 32-bit targets, their byte offsets; pointers are 32-bit there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/content/PageErrors.h"
#include "pdflib/document/PDDoc.h"

#define PAGE_OFFSET(record, field, offset) \
    static_assert(sizeof(void*) != 4 || offsetof(record, field) == offset, #record "." #field)

// ---- growable buffers ------------------------------------------------------------------
// A list head with 1-byte elements: count is the bytes in use, and the
// owner word holds the list's slot in a machine's list pool.
typedef QSList GrowBuf;
void GrowBufInit(GrowBuf* buffer, uint32_t capacity, uint32_t growth);
void GrowBufFree(GrowBuf* buffer);

// ---- positions and operands ----------------------------------------------------------------
// Pool slot << 16 | byte offset in that list. Slot 0 holds no list, so the
// position 0 means "stop".
typedef uint32_t PagePosition;
inline PagePosition PagePositionMake(uint16_t slot, uint16_t offset)
{
    return static_cast<uint32_t>(slot) << 16 | offset;
}

enum : uint16_t {
    PageTagInteger = 30004,
    PageTagFixed = 30005,
    PageTagString = 30006,  // value: offset of the text in list 1
    PageTagName = 30007,    // value: atom
    PageTagMark = 30008,
    PageTagArray = 30009,   // value: offset of the array record in list 2
    PageTagOperator = 30010,
};

struct PageOperand {
    int32_t value;
    uint16_t tag;
};
static_assert(sizeof(PageOperand) == 8, "an operand is 8 bytes");

// The four lists of one chunk of a display list.
enum : uint32_t {
    kPageListOps = 0,
    kPageListStrings = 1,
    kPageListAux = 2,
    kPageListObjects = 3,
    kPageListCount = 4,
};

// ---- colours and graphics state --------------------------------------------------------------
enum : uint32_t { kPageModelGray = 0, kPageModelRGB = 1, kPageModelCMYK = 2, kPageModelLab = 3 };

struct PageColor {
    int32_t zero;     // 0
    QSFixed one;      // 1.0
    int32_t model;
    uint16_t cie;     // 1 for CalGray, CalRGB and Lab
    uint16_t reserved;
    QSFixed values[4];
};
static_assert(sizeof(PageColor) == 32, "a colour is 32 bytes");

// One integer rectangle of device space; IntRect's field order.
constexpr IntRect kPageWholePlane{-32768, -32768, 32767, 32767};
constexpr IntRect kPageEmptyRect{32767, 32767, -32768, -32768};

struct PageGState {
    QSFixedMatrix ctm;
    IntRect visibilityClip;
    IntRect markingClip;
    uint16_t visibleNesting;
    uint16_t reserved0;
    QSFixedMatrix textMatrix;
    QSFixedMatrix textRenderMatrix;
    uint16_t textMatrixChanged;
    uint16_t reserved1;
    QSFixed leading;  // negated
    QSFixed charSpacing;
    QSFixed wordSpacing;
    QSFixed horizontalScaling;
    QSFixed rise;
    int16_t renderMode;
    uint16_t textNesting;
    uint16_t textClip;
    uint16_t lineStartValid;
    QSFixedPoint lineStart;
    TavObj fillSpace;
    QSAtom fillFamily;
    uint16_t reserved2;
    PageColor fillColor;
    QSAtom fillPattern;
    uint16_t reserved3;
    TavObj strokeSpace;
    QSAtom strokeFamily;
    uint16_t reserved4;
    PageColor strokeColor;
    QSAtom strokePattern;
    QSAtom intent;
    int16_t fontIndex;
    uint16_t reserved5;
    QSFixed fontSize;
    QSFixed lineWidth;
    QSFixed flatness;
    int16_t lineJoin;
    int16_t lineCap;
    QSFixed miterLimit;
    QSFixed dashPhase;
    uint16_t dashCount;
    uint16_t reserved6;
    QSFixed dash[11];
    uint16_t clipChanges;
    uint16_t d1Set;
    uint16_t strokeAdjust;
    uint16_t overprint;
};

// ---- resources shared by machines -------------------------------------------------------------
// The per-machine record of fonts met, code maps, and the default spaces.
struct PageGlyphList {
    QSList* fontMap;     // {16-bit name atom, 16-bit font index}
    QSRecList* codeMaps; // 258-byte records: font index, 256 used flags
    uint16_t codeClasses;
    uint16_t metricsMark;
    TavObj defaultGray;
    TavObj defaultRGB;
    uint8_t reserved[12];
};
static_assert(sizeof(void*) != 4 || sizeof(PageGlyphList) == 40, "a glyph-list record is 40 bytes");
PageGlyphList* PageGlyphListNew();
void PageGlyphListFree(PageGlyphList* glyphs);

// The three text-showing work records of a top-level machine.
struct PageScratchKind {
    void* primary;
    QSList* extras;  // pointers
};
struct PageTextWork {
    QSList* textClips;
    PageScratchKind scratch[6];
    uint8_t* buffers[3];
};

struct PageMachine;
struct PageOpEntry;
typedef uint16_t (*PageProgressProc)(PageMachine* machine, void* data);
typedef uint16_t (*PageStopProc)(void* data);
typedef uint16_t (*PageErrorProc)(void* data, QSErrorCode code, const char* text);
typedef uint16_t (*PageTextRunProc)(PageMachine* machine, const void* run, void* data);
typedef uint16_t (*PageObjectProc)(PageMachine* machine, uint16_t kind, PagePosition position, const QSFixed* values,
                                   void* data);
typedef void (*PageContinueProc)(PageMachine* machine, int16_t argument, void* data);
typedef void (*PageMachineEndProc)(PageMachine* machine, int32_t value, void* clientData);

// The client block: its fields up to and including objectData are copied
// into every nested machine.
struct PageClientBlock {
    PDPage* page;
    QSFixedMatrix defaultMatrix;  // the CTM a new graphics state starts with
    PDDoc* doc;
    QSFile* file;
    PageProgressProc progress;
    void* progressData;
    PageStopProc stop;
    void* stopData;
    PageErrorProc error;
    void* errorData;
    PageTextWork* textWork;
    IntRect frame;
    uint16_t skipFrameClip;
    uint16_t nested;
    uint16_t cancelled;
    uint16_t stopped;
    uint16_t trackType3Codes;
    uint16_t classifyJapanese;
    uint8_t mode;  // bit 7: progressive document
    uint32_t deadline;
    uint16_t deferredData;
    PageTextRunProc textRun;
    PageObjectProc object;
    void* objectData;
};

enum : uint16_t {
    kPageStatusFailed = 1,
    kPageStatusUnknownReported = 4,
};
enum : uint8_t { kPageModeProgressive = 0x80 };

// Play flags.
enum : uint16_t {
    kPagePlayBounds = 1,
    kPagePlayTextBounds = 2,
    kPagePlayClipTests = 4,
    kPagePlayType3Marks = 8,
    kPagePlayForms = 0x10,
    kPagePlayObjects = 0x20,
};

struct PageMachine {
    PageClientBlock client;
    // Resources.
    TavObj resources;
    PageGlyphList* glyphs;
    uint16_t glyphsShared;
    // Stream context.
    TavObj contents;
    TavObj stream;
    int32_t nextIndex;
    int32_t elementCount;
    QSStm* stm;
    uint32_t tokens;
    uint16_t waiting;
    // Compile state.
    const PageOpEntry* op;
    GrowBuf operands;
    uint16_t pathHeader;  // offsets in list 2; 0xFFFF: no open path
    uint16_t pathData;
    uint16_t bxDepth;
    uint16_t endState;
    uint16_t done;
    uint16_t status;
    uint16_t unknownCount;
    uint16_t xobjectCount;
    // Play state.
    uint16_t playFlags;
    uint16_t check;
    uint16_t playMode;
    uint16_t playState;
    QSList* updateRects;
    uint16_t targetSearch;
    uint16_t targetIndex;
    uint16_t targetCounter;
    uint16_t targetFound;
    uint16_t targetDone;
    PageContinueProc continuation;
    int16_t continuationArgument;
    void* continuationData;
    PageMachineEndProc endProc;
    int32_t endValue;
    void* endClientData;
    IntRect marked;
    QSHugeList* inlineImages;
    QSList* blocks;  // pointers of separately allocated blocks
    uint16_t playing;
    const uint8_t* cursor;
    uint32_t byteTotal;
    // Graphics state.
    PageGState* gstate;
    QSList* gstates;  // PageGState records; shared with a parent while nested
    uint16_t baseDepth;
    uint16_t ownStack;
    // Display list.
    PagePosition starts[4];
    PagePosition end[4];
    PagePosition saved[4];
    PagePosition position;
    QSList* lists[4];
    GrowBuf pool;  // list pointers; a slot is a byte offset in it
};

// ---- the machine ------------------------------------------------------------------------
void PageMachineInit(QSInitRecord* record, int reserved);
void PageMachineTerm();
PageMachine* PageMachineNew(PageMachine* parent, uint16_t ownGState);
PageMachine* PageMachineNewNested(PageMachine* parent, uint16_t shareResources);
void PageMachineInherit(PageMachine* nested, PageMachine* parent, uint16_t shareResources);
void PageMachineCompile(PageMachine* machine, uint16_t compact);
QSErrorCode PageMachineRun(PageMachine* machine, uint16_t compact);
void PageMachinePlay(PageMachine* machine, const PagePosition* starts, uint16_t flags, uint16_t check);
void PageMachinePlayFrom(PageMachine* machine, const PagePosition* starts, uint16_t flags);
void PageMachineGetStarts(const PageMachine* machine, PagePosition* out);
uint16_t PageMachineReportError(PageMachine* machine, QSErrorCode code, const char* text);
void PageMachineEndCallback(PageMachine* machine);
void PageMachineReset(PageMachine* machine, uint16_t clearPlay);
void PageMachineResetPlay(PageMachine* machine);
void PageMachineFree(PageMachine* machine);
uint16_t PageMachineProgress(PageMachine* machine, uint16_t force);
uint16_t PageMachineShouldStop(PageMachine* machine);
// The machine's contents: one stream or an array of streams.
void PageMachineSetContents(PageMachine* machine, TavObj contents, TavObj resources);
void PageMachineEndCompile(PageMachine* machine, uint16_t failed, uint16_t compact);
void PageMachineFlush(PageMachine* machine);

// The list behind a pool slot, or null.
QSList* PageMachineListAt(const PageMachine* machine, uint16_t slot);
inline uint8_t* PageMachineAt(const PageMachine* machine, PagePosition position)
{
    QSList* list = PageMachineListAt(machine, static_cast<uint16_t>(position >> 16));
    return list ? list->storage + (position & 0xFFFF) : nullptr;
}

// Appending to a list; every growth goes through the list layer.
void PageEmit16(QSList* list, uint16_t value);
void PageEmit32(QSList* list, uint32_t value);
uint16_t PageEmitAligned32(QSList* list, uint32_t value);
uint16_t PageEmitBytes(QSList* list, const void* bytes, uint32_t n, uint32_t align);
uint16_t PageEmitString(QSList* list, const uint8_t* bytes, uint32_t n);

// Operand stack.
uint16_t PageOperandCount(const PageMachine* machine);
PageOperand* PageOperandAt(const PageMachine* machine, uint32_t fromTop);
void PageOperandPush(PageMachine* machine, int32_t value, uint16_t tag);
void PageOperandPop(PageMachine* machine, uint32_t n);
inline void PageOperandClear(PageMachine* machine) { machine->operands.count = 0; }

// The graphics state a new top-level state or form compile starts with.
void PageGStateInit(PageMachine* machine, PageGState* state);

// ---- the top-level entry ------------------------------------------------------------------
struct PageOpenRecord {
    PDDoc* doc;
    PDPage* page;        // or null, with contents and resources given
    TavObj contents;     // used when page is null
    TavObj resources;
    QSFixedMatrix ctm;   // the initial CTM
    PageErrorProc error;
    void* errorData;
    PageObjectProc object;
    void* objectData;
    PageProgressProc progress;
    void* progressData;
    PageStopProc stop;
    void* stopData;
};
// A top-level machine over a page's contents (or the given contents and
// resources), with its own glyph-list and text work records; compiled by
// PageMachineCompile or in slices with PageMachineRun.
PageMachine* PageMachineOpenPage(const PageOpenRecord* record);

// ---- the resource cache ------------------------------------------------------------------
struct PageResEntry;
typedef uint16_t (*PageResLoadProc)(PageResEntry* entry, PageMachine* machine);
typedef void (*PageResFreeProc)(PageResEntry* entry);

struct PageResEntry {
    int32_t stamp;  // -1: an object without a document
    TavObj object;
    QSAtom kind;
    uint16_t flag;
    uint16_t useCount;
    PageResLoadProc load;
    PageResFreeProc free;
};
PAGE_OFFSET(PageResEntry, load, 20);
static_assert(sizeof(void*) != 4 || sizeof(PageResEntry) == 28, "a cache entry head is 28 bytes");

void PageResCacheInit();
void PageResCacheTerm();
void PageResKindRegister(QSAtom kind, uint32_t size, PageResLoadProc load, PageResFreeProc free);
PageResEntry* PageResCacheLoad(QSAtom kind, TavObj object, PageMachine* machine);
void PageResCacheRelease(PageResEntry* entry);
uint16_t PageResCachePurgeOne();
void PageResCachePurgeDoc(TavDoc* doc);
uint32_t PageResCacheCount();
// Entries of one document stamp (-1: of no document).
uint32_t PageResCacheCountStamp(int32_t stamp);
TavObj PageResLookup(PageMachine* machine, QSAtom category, QSAtom name);
uint16_t PageFontLookup(PageMachine* machine, QSAtom name);
int32_t PageXObjectResolve(PageMachine* machine, uint16_t slot);

// Colour-space entry (kinds ColorSpace and CS).
enum : uint16_t { kPageSpaceDevice = 0, kPageSpaceCIE = 1, kPageSpaceSpecial = 2 };
struct PageSpaceEntry {
    PageResEntry head;
    uint16_t spaceClass;
    QSAtom family;
    uint8_t components;
    uint8_t reserved[3];
    union {
        struct {
            QSFixed white[3], black[3], gamma;
        } calGray;
        struct {
            QSFixed white[3], black[3], gamma[3], matrix[9];
        } calRGB;
        struct {
            QSFixed white[3], black[3], range[4];
        } lab;
        struct {
            uint16_t hival;
            uint16_t lookupSize;
            uint8_t* lookup;
            PageResEntry* base;  // the base space, held
        } indexed;
        struct {
            QSAtom colorant;
            uint16_t reserved;
            PageResEntry* alternate;  // held
            PageResEntry* tint;       // the tint transform, held
        } separation;
        struct {
            PageResEntry* base;  // held, or null for [/Pattern]
        } pattern;
    };
};
static_assert(sizeof(void*) != 4 || sizeof(PageSpaceEntry) == 108, "a colour-space entry is 108 bytes");

// Function entry (kind Function).
struct PageFunctionEntry {
    PageResEntry head;
    uint16_t type;
    uint16_t reserved;
    int32_t inputs;
    float* domain;
    int32_t outputs;
    float* range;
    float* encode;
    float* decode;
    int32_t* size;
    int32_t bitsPerSample;
    uint32_t sampleBytes;
    uint16_t hasProc;
    QSAtom name;
    uint16_t loaded;
    uint16_t reserved2;
    uint8_t* samples;
    uint32_t samplesRead;
};
static_assert(sizeof(void*) != 4 || sizeof(PageFunctionEntry) == 84, "a function entry is 84 bytes");

// Extended graphics state entry (kind ExtGState).
struct PageExtGStateEntry {
    PageResEntry head;
    uint16_t hasSA, hasOP, hasTR, hasBG, hasUCR, hasHT, hasHTP;
    uint16_t strokeAdjust;
    uint16_t overprint;
    uint16_t singleTransfer;
    TavObj transfer[4];
    TavObj blackGeneration;
    TavObj undercolorRemoval;
    TavObj halftone;
    int32_t halftonePhase[2];
};
static_assert(sizeof(void*) != 4 || sizeof(PageExtGStateEntry) == 112, "an ExtGState entry is 112 bytes");

// Form and pattern entries (kinds Form and Pattern).
struct PageFormEntry {
    PageResEntry head;
    PageMachine* machine;
    QSFixedRect bbox;
    QSFixedMatrix matrix;
    uint16_t noResources;
    uint16_t reserved[3];
};
static_assert(sizeof(void*) != 4 || sizeof(PageFormEntry) == 80, "a form entry is 80 bytes");
struct PagePatternEntry {
    PageResEntry head;
    PageMachine* machine;
    QSFixedRect bbox;
    QSFixedMatrix matrix;
    int32_t paintType;
    int32_t tilingType;
    QSFixed xStep;
    QSFixed yStep;
    uint32_t reserved;
};
static_assert(sizeof(void*) != 4 || sizeof(PagePatternEntry) == 92, "a pattern entry is 92 bytes");

// ---- images ------------------------------------------------------------------------------
struct PageImageAttrs {
    IntRect bounds;
    QSAtom kind;  // Image
    QSAtom name;
    TavObj xobject;  // null for inline images
    uint16_t width;
    uint16_t height;
    uint16_t bitsPerComponent;
    QSAtom family;
    TavObj space;
    TavObj baseSpace;
    QSAtom intent;
    uint16_t decodePresent;
    QSFixed decode[8];
    uint16_t hival;
    uint16_t dataInStore;  // data is an item of the machine's inline-image store
    uint8_t* data;
    uint32_t storeItem;
    uint8_t* lookup;
    uint32_t lookupSize;
    uint16_t imageMask;
    uint16_t interpolate;
    uint32_t bytesPerRow;
    uint16_t components;
    uint16_t effectiveComponents;
    uint32_t total;
    uint32_t reserved;
};
PAGE_OFFSET(PageImageAttrs, xobject, 12);
PAGE_OFFSET(PageImageAttrs, decode, 48);
static_assert(sizeof(void*) != 4 || sizeof(PageImageAttrs) == 120, "an image record is 120 bytes");

// The XObject record of a form or other non-image XObject.
struct PageXObjectRecord {
    QSAtom subtype;
    QSAtom name;
    TavObj xobject;
    IntRect bounds;
    uint32_t reserved;
};
static_assert(sizeof(PageXObjectRecord) == 24, "an XObject record is 24 bytes");

// The image record of an XObject's dictionary (0 on success, else the code).
QSErrorCode PageImageAttrsFromXObject(PageMachine* machine, TavObj xobject, PageImageAttrs* attrs);
// The image data of an inline or XObject image record, or null.
const uint8_t* PageImageData(const PageMachine* machine, const PageImageAttrs* attrs);
// Compile procedure of BI.
void PageCompileInlineImage(PageMachine* machine);

typedef uint16_t (*PageImageSinkProc)(const uint8_t* bytes, uint32_t n, void* data);
// Reads an inline image after BI from stm: its dictionary (answered in
// *dict; the caller destroys it) and its data through the sink; answers 0
// or pageErrReadLessImageData; *start and *end are the stream positions of
// the data.
QSErrorCode PageReadInlineImage(QSStm* stm, TavDoc* doc, TavObj resources, TavObj* dict, int32_t* start,
                                int32_t* end, PageImageSinkProc sink, void* sinkData);

// ---- colour and functions ----------------------------------------------------------------
uint16_t PageSpaceLoad(PageResEntry* entry, PageMachine* machine);
uint16_t PageSpaceLoadInline(PageResEntry* entry, PageMachine* machine);
void PageSpaceFree(PageResEntry* entry);
uint16_t PageFunctionLoad(PageResEntry* entry, PageMachine* machine);
void PageFunctionFree(PageResEntry* entry);
uint16_t PageExtGStateLoad(PageResEntry* entry, PageMachine* machine);
// Evaluates a tint transform at x; out holds four 16.16 outputs.
void PageFunctionEval(PageMachine* machine, QSFixed x, TavObj function, QSFixed* out);
// Evaluates a loaded sampled function at m inputs into its n outputs.
void PageFunctionSample(PageMachine* machine, PageFunctionEntry* function, const float* inputs, float* outputs);
// Converts count 16.16 values in a loaded space into a colour.
void PageColorFromValues(PageMachine* machine, const PageSpaceEntry* space, const QSFixed* values, PageColor* color);
extern const PageColor kPageColorZero;

// Library-wide names, made at start-up.
struct PageNames {
    TavObj deviceGray, deviceRGB, deviceCMYK, pattern;
    QSAtom DeviceGray, DeviceRGB, DeviceCMYK, Pattern, G, RGB, CMYK, I, Indexed, CalGray, CalRGB, CalCMYK, Lab,
        Separation, ICCBased, Alternate, N, Identity, ColorSpace, CS, Function, ExtGState, Form, Font, XObject,
        Properties, Image, Subtype, Subtype2, Width, W, Height, H, BitsPerComponent, BPC, Decode, D, ImageMask, IM,
        Interpolate, Intent, Filter, F, DecodeParms, DP, FunctionType, Domain, Range, Encode, Size, BitsPerSample,
        Proc, Type, SA, OP, TR, BG, UCR, HT, HTP, WhitePoint, BlackPoint, Gamma, Matrix, DefaultGray, DefaultRGB,
        Helvetica, PS, EI, ID, Resources, Contents;
};
extern PageNames gPageNames;
