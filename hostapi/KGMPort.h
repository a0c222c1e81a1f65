// The host's graphics port (KGMPort): an object whose first word points to a
// table of 83 procedures, each called with the port first and popping its
// own arguments (HOSTMETHOD). Parser modules draw a page into it; the
// host rasterises what they draw. Slots a module may not call abort the run
// with their number.
//
// Records handed to the port keep the offsets below, every one asserted.
// Coordinates are floats in the current user space; the CTM starts as the
// page's default space (points, y up) mapped onto the host's raster.
#pragma once

#include <stddef.h>
#include "FontServices.h"
#include "HostTypes.h"

struct KGMPort;
struct KGMColourSpace;  // declared with the colour services

// ---- slot numbers ---------------------------------------------------------------------

enum KGMPortSlot : int32 {
    portQuery = 0,
    portAddReference = 1,
    portRelease = 2,
    portNewPath = 6,
    portMoveTo = 7,
    portLineTo = 8,
    portCurveTo = 9,
    portClosePath = 11,
    portClip = 15,
    portEOClip = 16,
    portGSave = 21,
    portGRestore = 22,
    portConcat = 25,
    portSetLineWidth = 26,
    portSetDash = 27,
    portSetLineCap = 28,
    portSetLineJoin = 29,
    portSetMiterLimit = 30,
    portSetStrokeFlag = 31,
    portSetPaintFlag = 45,
    portFill = 52,
    portEOFill = 54,
    portStroke = 55,
    portImage = 56,
    portShowText = 58,
    portSetColorSpace = 61,
    portSetColor = 62,
    portImageInSpace = 68,
    portSetPattern = 82,
    portSlotCount = 83,
};

// ---- records --------------------------------------------------------------------------

// PortShowText's record (KGMTextRecord), its glyph positions and mode bits
// are declared with the font services (FontServices.h), whose string
// contexts and prepared runs fill them.

enum : int16 { kgmImageOneComponent = 0, kgmImageThreeComponents = 1, kgmImageFourComponents = 2 };

// One band of an image (PortImage, PortImageInSpace): rows y0..y1-1 of
// columns x0..x1-1 in image pixels, packed rows of rowBytes bytes.
struct KGMImageBand {
    int32 zero0;          // 0
    int16 x0, y0, x1, y1; // 4
    const uint8* rows;    // 12
    int32 rowBytes;       // 16
    int16 colourKind;     // 20: kgmImage...
    int16 bitsPerPixel;   // 22: bits per component x components
    const float* decode;  // 24: a (min, max) pair per component, or NULL for 0..1
    int32 zero28[6];      // 28
};
#define KGM_BAND_AT(field, offset) static_assert(offsetof(KGMImageBand, field) == offset, "image band " #field)
KGM_BAND_AT(x0, 4);
KGM_BAND_AT(y0, 6);
KGM_BAND_AT(x1, 8);
KGM_BAND_AT(y1, 10);
KGM_BAND_AT(rows, 12);
KGM_BAND_AT(rowBytes, 16);
KGM_BAND_AT(colourKind, 20);
KGM_BAND_AT(bitsPerPixel, 22);
KGM_BAND_AT(decode, 24);
#undef KGM_BAND_AT
static_assert(sizeof(KGMImageBand) == 52, "the image band record is 52 bytes");

// PortImage's flag: a one-bit stencil painted in the fill colour where the
// sample is 0 (after the decode pair).
enum : int32 { kgmImageStencil = 2 };

enum : int32 { kgmPatternColoured = 16, kgmPatternUncoloured = 32 };

// PortSetPattern's record: a group port's recorded cell, tiled.
struct KGMPatternRecord {
    KGMPort* cell;        // 0: a port from the colour services' NewGroupPort
    int32 paintType;      // 4: kgmPattern...
    float bbox[4];        // 8: the cell's box in pattern space
    float xStep, yStep;   // 24
    float matrix[6];      // 32: pattern space to the page's default space
};
static_assert(offsetof(KGMPatternRecord, paintType) == 4, "pattern paint type");
static_assert(offsetof(KGMPatternRecord, bbox) == 8, "pattern box");
static_assert(offsetof(KGMPatternRecord, xStep) == 24, "pattern steps");
static_assert(offsetof(KGMPatternRecord, matrix) == 32, "pattern matrix");
static_assert(sizeof(KGMPatternRecord) == 56, "the pattern record is 14 words");

// ---- the procedure table ----------------------------------------------------------------

typedef int32 (HOSTMETHOD *KGMPortQueryProc)(KGMPort* port, const void* id, void** object);
typedef int32 (HOSTMETHOD *KGMPortCountProc)(KGMPort* port);  // AddReference, Release: the new count
typedef int32 (HOSTMETHOD *KGMPortPlainProc)(KGMPort* port);  // NewPath, ClosePath, clips, saves, paints
typedef int32 (HOSTMETHOD *KGMPortPointProc)(KGMPort* port, float x, float y);
typedef int32 (HOSTMETHOD *KGMPortCurveProc)(KGMPort* port, float x1, float y1, float x2, float y2, float x3, float y3);
typedef int32 (HOSTMETHOD *KGMPortMatrixProc)(KGMPort* port, const float* matrix);
typedef int32 (HOSTMETHOD *KGMPortFloatProc)(KGMPort* port, float value);
typedef int32 (HOSTMETHOD *KGMPortDashProc)(KGMPort* port, float phase, int32 count, const float* lengths);
typedef int32 (HOSTMETHOD *KGMPortIntProc)(KGMPort* port, int32 value);
typedef int32 (HOSTMETHOD *KGMPortByteProc)(KGMPort* port, uint8 value);
typedef int32 (HOSTMETHOD *KGMPortImageProc)(KGMPort* port, const KGMImageBand* band, const float* inverseMatrix,
                                         int32 flag);
typedef int32 (HOSTMETHOD *KGMPortImageInSpaceProc)(KGMPort* port, const KGMImageBand* band, KGMColourSpace* space,
                                                const float* inverseMatrix, int32 flag);
typedef int32 (HOSTMETHOD *KGMPortTextProc)(KGMPort* port, const KGMTextRecord* text, int32 mode);
typedef int32 (HOSTMETHOD *KGMPortSpaceProc)(KGMPort* port, KGMColourSpace* space);
typedef int32 (HOSTMETHOD *KGMPortColorProc)(KGMPort* port, const float* components);
typedef int32 (HOSTMETHOD *KGMPortPatternProc)(KGMPort* port, const KGMPatternRecord* pattern);
// The slots no module calls: the host aborts the run naming the slot.
typedef int32 (HOSTMETHOD *KGMPortUnusedProc)(KGMPort* port);

// Every slot's type by number; the table is filled in that order.
template <int Slot> struct KGMPortSlotType { typedef KGMPortUnusedProc type; };
#define KGM_SLOT_TYPE(slot, proc) template <> struct KGMPortSlotType<slot> { typedef proc type; }
KGM_SLOT_TYPE(portQuery, KGMPortQueryProc);
KGM_SLOT_TYPE(portAddReference, KGMPortCountProc);
KGM_SLOT_TYPE(portRelease, KGMPortCountProc);
KGM_SLOT_TYPE(portNewPath, KGMPortPlainProc);
KGM_SLOT_TYPE(portMoveTo, KGMPortPointProc);
KGM_SLOT_TYPE(portLineTo, KGMPortPointProc);
KGM_SLOT_TYPE(portCurveTo, KGMPortCurveProc);
KGM_SLOT_TYPE(portClosePath, KGMPortPlainProc);
KGM_SLOT_TYPE(portClip, KGMPortPlainProc);
KGM_SLOT_TYPE(portEOClip, KGMPortPlainProc);
KGM_SLOT_TYPE(portGSave, KGMPortPlainProc);
KGM_SLOT_TYPE(portGRestore, KGMPortPlainProc);
KGM_SLOT_TYPE(portConcat, KGMPortMatrixProc);
KGM_SLOT_TYPE(portSetLineWidth, KGMPortFloatProc);
KGM_SLOT_TYPE(portSetDash, KGMPortDashProc);
KGM_SLOT_TYPE(portSetLineCap, KGMPortIntProc);
KGM_SLOT_TYPE(portSetLineJoin, KGMPortIntProc);
KGM_SLOT_TYPE(portSetMiterLimit, KGMPortFloatProc);
KGM_SLOT_TYPE(portSetStrokeFlag, KGMPortByteProc);
KGM_SLOT_TYPE(portSetPaintFlag, KGMPortByteProc);
KGM_SLOT_TYPE(portFill, KGMPortPlainProc);
KGM_SLOT_TYPE(portEOFill, KGMPortPlainProc);
KGM_SLOT_TYPE(portStroke, KGMPortPlainProc);
KGM_SLOT_TYPE(portImage, KGMPortImageProc);
KGM_SLOT_TYPE(portShowText, KGMPortTextProc);
KGM_SLOT_TYPE(portSetColorSpace, KGMPortSpaceProc);
KGM_SLOT_TYPE(portSetColor, KGMPortColorProc);
KGM_SLOT_TYPE(portImageInSpace, KGMPortImageInSpaceProc);
KGM_SLOT_TYPE(portSetPattern, KGMPortPatternProc);
#undef KGM_SLOT_TYPE

// Every slot is one word: the table is 83 pointers whatever their types.
struct KGMPortProcs {
    void* slots[portSlotCount];
};
static_assert(sizeof(KGMPortProcs) == 83 * 4, "the port table is 83 words");

template <int Slot>
inline typename KGMPortSlotType<Slot>::type KGMPortProc(const KGMPort* port);

struct KGMPort {
    const KGMPortProcs* procs;  // 0
};
static_assert(offsetof(KGMPort, procs) == 0, "a port's first word is its table");

template <int Slot>
inline typename KGMPortSlotType<Slot>::type KGMPortProc(const KGMPort* port)
{
    return (typename KGMPortSlotType<Slot>::type)port->procs->slots[Slot];
}
