// Basic types, codes and results of the host plug-in interface.
// Pure declarations: no Win32 header, so pixel and format code can build natively.
#pragma once

#include <stdint.h>

typedef int8_t   int8;
typedef int16_t  int16;
typedef int32_t  int32;
typedef uint8_t  uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint8    Boolean;

typedef int32  Fixed;   // 16.16
typedef int32  Frac;    // 2.30
typedef uint32 OSType;  // four-character code
typedef int16  OSErr;

typedef char** Handle;  // pointer to a master pointer; shared by host and plug-ins
typedef char*  Ptr;

#if defined(_WIN32) && !defined(_WIN64)
#define PIAPI __cdecl
#else
#define PIAPI
#endif

// The methods of host objects (graphics port, colour and font services and
// what they hand out): the object first, the callee pops its arguments.
#if defined(_WIN32) && !defined(_WIN64)
#define HOSTMETHOD __stdcall
#elif defined(__i386__)
#define HOSTMETHOD __attribute__((stdcall))
#else
#define HOSTMETHOD
#endif

// 'abcd' as a whole 32-bit word, first character in the high byte.
#define PI_CODE(a, b, c, d) \
    ((OSType)(((uint32)(uint8)(a) << 24) | ((uint32)(uint8)(b) << 16) | ((uint32)(uint8)(c) << 8) | (uint32)(uint8)(d)))

constexpr OSType FourCC(const char (&s)[5])
{
    return ((uint32)(uint8)s[0] << 24) | ((uint32)(uint8)s[1] << 16) | ((uint32)(uint8)s[2] << 8) | (uint32)(uint8)s[3];
}

// Rectangles: top, left, bottom, right; empty when bottom <= top or right <= left.
struct Rect {
    int16 top, left, bottom, right;
};
static_assert(sizeof(Rect) == 8, "Rect is four int16");

// A rectangle with 32-bit sides (DisplayProc source rectangles).
struct VRect {
    int32 top, left, bottom, right;
};

struct Point {
    int16 v, h;
};

// Module kinds as carried in the property list.
constexpr OSType kKindFilter     = FourCC("LQFM");
constexpr OSType kKindFormat     = FourCC("LQIF");
constexpr OSType kKindExport     = FourCC("LQEM");
constexpr OSType kKindParser     = FourCC("LQYM");
constexpr OSType kKindExtension  = FourCC("LQXM");
constexpr OSType kKindAutomation = FourCC("LRIZ");
constexpr OSType kHostSignature  = FourCC("LQIM");

// Filter selectors.
enum : int16 {
    filterSelectorAbout      = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare    = 2,
    filterSelectorStart      = 3,
    filterSelectorContinue   = 4,
    filterSelectorFinish     = 5,
};

// Result codes (16-bit; only the low 16 bits count).
enum : int16 {
    noErr                  = 0,
    resultAlreadyReported  = 1,
    readErr                = -19,
    writErr                = -20,
    openErr                = -23,
    eofErr                 = -39,
    fnfErr                 = -43,
    memFullErr             = -108,
    userCanceledErr        = -128,
    filterBadParameters    = -30100,
    filterBadMode          = -30101,
    exportBadSelector      = -30200,
    exportBadMode          = -30201,
    extensionBadSelector   = -30300,
    formatBadSelector      = -30500,
    formatCannotRead       = -30501,
    parserBadSelector      = -30600,
    parserNotRecognised    = -30601,
    errPlugInHostInsufficient = -30900,
};

// The codes every module kind answers under these names.
constexpr int16 ResultSuccess          = noErr;
constexpr int16 ResultEndOfData        = eofErr;
constexpr int16 ResultOutOfMemory      = memFullErr;
constexpr int16 ResultUserCancel       = userCanceledErr;
constexpr int16 ResultHostLacksService = errPlugInHostInsufficient;

// Image modes.
enum : int16 {
    plugInModeBitmap       = 0,
    plugInModeGrayScale    = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor     = 3,
    plugInModeCMYKColor    = 4,
    plugInModeHSLColor     = 5,
    plugInModeHSBColor     = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone      = 8,
    plugInModeLabColor     = 9,
};

// Host property keys used by the modules.
constexpr OSType propInterpolation = FourCC("intp");  // interpolation choice + 1
constexpr OSType propWatchSuspension = FourCC("wtch"); // 1 while a module's modal dialog runs
constexpr OSType propNumberOfChannels = FourCC("nuch");
constexpr OSType propChannelName = FourCC("nmch");

// Interpolation choices (host property 'intp' minus 1).
enum : int16 {
    interpolationNearest  = 0,
    interpolationBilinear = 1,
    interpolationBicubic  = 2,
};
