// The records of the VRS drawing calls (objects, colours, colour spaces)
// and the float matrix both the translator and the display server use.
// The layouts are an exported interface: every offset is asserted.
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"
#include "pagereader/vrs/VRSObject.h"

// (x, y) maps to (a x + c y + h, b x + d y + v).
struct VRSMatrix {
    float a, b, c, d, h, v;
};
static_assert(sizeof(VRSMatrix) == 24, "VRSMatrix is six floats");

void VRSMatrixIdentity(VRSMatrix* m);
void VRSMatrixFromFixed(VRSMatrix* m, const Fixed values[6]);
// out = p then q (p applied first); out may be either argument.
void VRSMatrixConcat(VRSMatrix* out, const VRSMatrix* p, const VRSMatrix* q);
// In the matrix's own space.
void VRSMatrixTranslate(VRSMatrix* m, float tx, float ty);
void VRSMatrixScale(VRSMatrix* m, float sx, float sy);
void VRSMatrixRotate(VRSMatrix* m, float degrees);
// 26 and m unchanged when a d - b c is 0.
VRSResult VRSMatrixInvert(VRSMatrix* m);
void VRSMatrixTransform(const VRSMatrix* m, float x, float y, float* outX, float* outY);
// Values within a few 1/65536 of a whole number become it.
float VRSSnapValue(float value);
void VRSMatrixSnap(VRSMatrix* m);

// ---- colour spaces ---------------------------------------------------------------------------
enum : int32 {
    vrsSpaceDeviceGray = 0,
    vrsSpaceDeviceRGB = 1,
    vrsSpaceDeviceCMYK = 2,
    vrsSpaceCalGray = 4,
    vrsSpaceCalRGB = 5,
    vrsSpaceLab = 7,
    vrsSpaceIndexed = 10,
    vrsSpacePattern = 11,
};

// The colour values a space of kind holds: 1, 3 or 4; 0 for Indexed,
// Pattern and unknown kinds.
int32 VRSComponentsOfKind(int32 kind);

struct VRSColorSpaceRecord {
    int32 identifier;                // 0: always 0
    int32 kind;                      // 4
    union {
        struct {
            float whitePoint[3];     // 8
            float blackPoint[3];     // 20
            float gamma[3];          // 32: CalGray uses the first
            float matrix[9];         // 44: CalRGB
        } cal;
        struct {
            float whitePoint[3];     // 8
            float blackPoint[3];     // 20
            float range[4];          // 32
        } lab;
        struct {
            const VRSColorSpaceRecord* base;  // 8
            int32 zero;                       // 12
            int32 highest;                    // 16
            int32 baseComponents;             // 20
            const uint8* lookup;              // 24
        } indexed;
        struct {
            const void* underlying;  // 8: a {0, kind} record, or NULL for a coloured pattern
        } pattern;
        uint8 bytes[216];
    };
};
static_assert(sizeof(VRSColorSpaceRecord) == 224, "VRSColorSpaceRecord is 224 bytes");

struct VRSColorRecord {
    const VRSColorSpaceRecord* space;  // 0
    union {
        float values[4];             // 4: gray, RGB, Lab, CMYK
        int32 index;                 // 4: Indexed
        struct {
            int32 group;             // 4
            float box[4];            // 8
            float xStep, yStep;      // 24, 28
            VRSMatrix matrix;        // 32
            uint8 coloured;          // 56
            uint8 unused[3];
            float underlying[4];     // 60
        } pattern;
        uint8 bytes[72];
    };
};
static_assert(sizeof(VRSColorRecord) == 76, "VRSColorRecord is 76 bytes");

enum : int32 {
    vrsObjectPath = 1,
    vrsObjectText = 2,
    vrsObjectImage = 3,
    vrsObjectKindMask = 0xFF,
    vrsObjectEvenOdd = 0x100,
    vrsObjectFill = 0x10000,
    vrsObjectStroke = 0x20000,
    vrsObjectClip = 0x40000,
};

struct VRSImageFields {
    VRSMatrix matrix;                // 136
    int32 rowBytes;                  // 160: a multiple of 4
    int32 width;                     // 164
    int32 height;                    // 168
    int32 bitsPerComponent;          // 172
    int32 components;                // 176: 1, 3 or 4
    const float* decode;             // 180: 2 per component, or NULL
};

// What a text object carries beyond its font and encoding servers (at 288
// and 292): the translator fills these, the display server reads them.
struct VRSTextFields {
    char fontName[128];              // 296: at most 127 characters and a zero
    VRSMatrix matrix;                // 424: the run's matrix over a size of 1
    uint32 size;                     // 448: the whole-number font size
    int32 charSpacing;               // 452: character spacing x 1000
    int32 wordSpacing;               // 456: word spacing x 1000
    int32 unused460;                 // 460
    int32 zero464;                   // 464
    int32 zero468;                   // 468
    int32 byteCount;                 // 472
    const uint8* bytes;              // 476: at most 5000
};

struct VRSObjectRecord {
    int32 flags;                     // 0
    float boxes[2][4];               // 4
    VRSMatrix matrix;                // 36
    union {
        struct {
            VRSColorRecord fill;     // 60
            uint8 fillFlag;          // 136
            uint8 unused137[3];
            VRSColorRecord stroke;   // 140
            uint8 strokeFlags[2];    // 216
            uint8 unused218[2];
        } colours;
        struct {
            uint8 unused60[76];
            VRSImageFields fields;   // 136
        } image;
    };
    float lineWidth;                 // 220
    int32 lineCap;                   // 224
    int32 lineJoin;                  // 228
    float miterLimit;                // 232
    int32 dashCount;                 // 236
    float dashPhase;                 // 240
    float dashes[11];                // 244
    union {
        struct {
            float flatness;          // 288
            int32 zero;              // 292
        } path;
        struct {
            void* font;              // 288: the font server
            void* encoding;          // 292: the encoding server
        } text;
    };
    VRSTextFields textRun;             // 296
    int32 zero480;                   // 480
    VRSColorSpaceRecord fillSpace;   // 484
    VRSColorSpaceRecord strokeSpace; // 708
};
static_assert(sizeof(VRSObjectRecord) == 932, "VRSObjectRecord is 932 bytes");

// The presets the translator starts every object from.
void VRSObjectRecordPreset(VRSObjectRecord* record, int32 kind);
void VRSColorSpacePreset(VRSColorSpaceRecord* space, int32 kind);
void VRSColorPatternPreset(VRSColorRecord* colour);

#define VRS_AT(record, field, offset) static_assert(offsetof(record, field) == offset, #record "." #field " at " #offset)
VRS_AT(VRSMatrix, a, 0);
VRS_AT(VRSMatrix, b, 4);
VRS_AT(VRSMatrix, c, 8);
VRS_AT(VRSMatrix, d, 12);
VRS_AT(VRSMatrix, h, 16);
VRS_AT(VRSMatrix, v, 20);
VRS_AT(VRSColorSpaceRecord, identifier, 0);
VRS_AT(VRSColorSpaceRecord, kind, 4);
VRS_AT(VRSColorSpaceRecord, cal.whitePoint, 8);
VRS_AT(VRSColorSpaceRecord, cal.blackPoint, 20);
VRS_AT(VRSColorSpaceRecord, cal.gamma, 32);
VRS_AT(VRSColorSpaceRecord, cal.matrix, 44);
VRS_AT(VRSColorSpaceRecord, lab.whitePoint, 8);
VRS_AT(VRSColorSpaceRecord, lab.blackPoint, 20);
VRS_AT(VRSColorSpaceRecord, lab.range, 32);
VRS_AT(VRSColorSpaceRecord, indexed.base, 8);
VRS_AT(VRSColorSpaceRecord, indexed.zero, 12);
VRS_AT(VRSColorSpaceRecord, indexed.highest, 16);
VRS_AT(VRSColorSpaceRecord, indexed.baseComponents, 20);
VRS_AT(VRSColorSpaceRecord, indexed.lookup, 24);
VRS_AT(VRSColorSpaceRecord, pattern.underlying, 8);
VRS_AT(VRSColorRecord, space, 0);
VRS_AT(VRSColorRecord, values, 4);
VRS_AT(VRSColorRecord, index, 4);
VRS_AT(VRSColorRecord, pattern.group, 4);
VRS_AT(VRSColorRecord, pattern.box, 8);
VRS_AT(VRSColorRecord, pattern.xStep, 24);
VRS_AT(VRSColorRecord, pattern.yStep, 28);
VRS_AT(VRSColorRecord, pattern.matrix, 32);
VRS_AT(VRSColorRecord, pattern.coloured, 56);
VRS_AT(VRSColorRecord, pattern.underlying, 60);
VRS_AT(VRSImageFields, matrix, 0);
VRS_AT(VRSImageFields, rowBytes, 24);
VRS_AT(VRSImageFields, width, 28);
VRS_AT(VRSImageFields, height, 32);
VRS_AT(VRSImageFields, bitsPerComponent, 36);
VRS_AT(VRSImageFields, components, 40);
VRS_AT(VRSImageFields, decode, 44);
VRS_AT(VRSObjectRecord, flags, 0);
VRS_AT(VRSObjectRecord, boxes, 4);
VRS_AT(VRSObjectRecord, matrix, 36);
VRS_AT(VRSObjectRecord, colours.fill, 60);
VRS_AT(VRSObjectRecord, colours.fillFlag, 136);
VRS_AT(VRSObjectRecord, colours.stroke, 140);
VRS_AT(VRSObjectRecord, colours.strokeFlags, 216);
VRS_AT(VRSObjectRecord, image.fields, 136);
VRS_AT(VRSObjectRecord, image.fields.rowBytes, 160);
VRS_AT(VRSObjectRecord, image.fields.width, 164);
VRS_AT(VRSObjectRecord, image.fields.height, 168);
VRS_AT(VRSObjectRecord, image.fields.bitsPerComponent, 172);
VRS_AT(VRSObjectRecord, image.fields.components, 176);
VRS_AT(VRSObjectRecord, image.fields.decode, 180);
VRS_AT(VRSObjectRecord, lineWidth, 220);
VRS_AT(VRSObjectRecord, lineCap, 224);
VRS_AT(VRSObjectRecord, lineJoin, 228);
VRS_AT(VRSObjectRecord, miterLimit, 232);
VRS_AT(VRSObjectRecord, dashCount, 236);
VRS_AT(VRSObjectRecord, dashPhase, 240);
VRS_AT(VRSObjectRecord, dashes, 244);
VRS_AT(VRSObjectRecord, path.flatness, 288);
VRS_AT(VRSObjectRecord, path.zero, 292);
VRS_AT(VRSObjectRecord, text.font, 288);
VRS_AT(VRSObjectRecord, text.encoding, 292);
VRS_AT(VRSObjectRecord, textRun, 296);
VRS_AT(VRSObjectRecord, textRun.fontName, 296);
VRS_AT(VRSObjectRecord, textRun.matrix, 424);
VRS_AT(VRSObjectRecord, textRun.size, 448);
VRS_AT(VRSObjectRecord, textRun.charSpacing, 452);
VRS_AT(VRSObjectRecord, textRun.wordSpacing, 456);
VRS_AT(VRSObjectRecord, textRun.byteCount, 472);
VRS_AT(VRSObjectRecord, textRun.bytes, 476);
VRS_AT(VRSObjectRecord, zero480, 480);
VRS_AT(VRSObjectRecord, fillSpace, 484);
VRS_AT(VRSObjectRecord, strokeSpace, 708);
#undef VRS_AT
