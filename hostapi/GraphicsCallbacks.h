// The graphics callback table the path importer draws through
// (ParserCallBlock +44), its image band record and the font registration
// record of RegisterFontProc (+140). Offsets are the contract between host
// and module; every one is asserted below.
//
// Every entry is cdecl (caller pops) and takes ParserCallBlock
// GraphicsContext (+40) first. Numbers are 16.16 fixed; a point is {x, y};
// a matrix {a, b, c, d, h, v}; all in the page's user space, which the
// module's first matrix (entry 14) maps to page points, y up from the page
// box's corner.
#pragma once

#include <stddef.h>
#include "HostTypes.h"
#include "ParserRecord.h"
#include "FontServices.h"
#include "ImageBand.h"

constexpr int32 graphicsCallbackVersion = 1;
constexpr int32 graphicsCallbackCount = 70;

struct FixedPoint {
    Fixed x, y;
};
static_assert(sizeof(FixedPoint) == 8, "a point is two 16.16 numbers");

// The entries a module calls (the others must be present and are never
// called).
enum : int32 {
    callbackEndPath = 0,
    callbackMoveTo = 1,
    callbackLineTo = 3,
    callbackCurveTo = 4,
    callbackClosePath = 6,
    callbackClip = 7,
    callbackEOClip = 8,
    callbackSave = 10,
    callbackRestore = 11,
    callbackConcat = 14,
    callbackLineWidth = 16,
    callbackDash = 17,
    callbackLineCap = 18,
    callbackLineJoin = 19,
    callbackMiterLimit = 20,
    callbackDeviceGray = 22,
    callbackDeviceRGB = 23,
    callbackDeviceCMYK = 24,
    callbackCalGray = 25,
    callbackCalRGB = 26,
    callbackLab = 28,
    callbackCalGrayParameters = 29,
    callbackCalRGBParameters = 30,
    callbackLabParameters = 32,
    callbackFill = 36,
    callbackEOFill = 37,
    callbackStroke = 38,
    callbackImage = 39,
    callbackImageInSpace = 61,
};

typedef void (PIAPI *GraphicsCallback)(void* context, ...);
typedef void (PIAPI *CallbackNoArguments)(void* context);
typedef void (PIAPI *CallbackPoint)(void* context, const FixedPoint* point);
typedef void (PIAPI *CallbackCurve)(void* context, const FixedPoint* c1, const FixedPoint* c2, const FixedPoint* end);
typedef void (PIAPI *CallbackMatrix)(void* context, const Fixed* matrix, int32 zero);
typedef void (PIAPI *CallbackNumber)(void* context, Fixed value);
typedef void (PIAPI *CallbackInteger)(void* context, int32 value);
typedef void (PIAPI *CallbackDash)(void* context, Fixed phase, int32 count, const Fixed* lengths);
typedef void (PIAPI *CallbackThree)(void* context, Fixed a, Fixed b, Fixed c);
typedef void (PIAPI *CallbackFour)(void* context, Fixed a, Fixed b, Fixed c, Fixed d);
typedef void (PIAPI *CallbackParameters)(void* context, const Fixed* values);
typedef void (PIAPI *CallbackImage)(void* context, const ImageBand* band, const Fixed* matrix, int32 mode);
typedef void (PIAPI *CallbackImageInSpace)(void* context, const ImageBand* band, void* space, const Fixed* matrix,
                                           int32 mode);

struct GraphicsCallbackTable {
    int32 version;                                   // 0: graphicsCallbackVersion
    int32 count;                                     // 4: entries, above 69
    void* entries[graphicsCallbackCount];            // 8: entry n at 8 + 4 n
};
static_assert(offsetof(GraphicsCallbackTable, version) == 0, "callback table version");
static_assert(offsetof(GraphicsCallbackTable, count) == 4, "callback table count");
static_assert(offsetof(GraphicsCallbackTable, entries) == 8, "callback table entries");
static_assert(sizeof(GraphicsCallbackTable) == 8 + 4 * 70, "callback table size");
