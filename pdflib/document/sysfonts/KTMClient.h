// The font-rasteriser client: finds the optional rasteriser KTM at run time,
// binds its entry points by name and offers load, font enumeration and
// unload. Only the 32-bit library "KTMLIB" is bound; without Win32 nothing
// is ever loaded. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>

// A logical font with the layout of Win32's LOGFONTA (60 bytes).
struct PDLogFont {
    int32_t height, width, escapement, orientation, weight;
    uint8_t italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily;
    char faceName[32];
};
static_assert(sizeof(PDLogFont) == 60, "PDLogFont has LOGFONTA's layout");
static_assert(offsetof(PDLogFont, italic) == 20 && offsetof(PDLogFont, charSet) == 23 &&
                  offsetof(PDLogFont, pitchAndFamily) == 27 && offsetof(PDLogFont, faceName) == 28,
              "PDLogFont fields at LOGFONTA's offsets");

// One font of the rasteriser; answers nonzero to go on, 0 to stop.
typedef int (*KTMFontProc)(const PDLogFont* font, const char* name, uint16_t flags, void* clientData);

// The rasteriser's exports are stdcall.
#ifdef _WIN32
#define KTMAPI __stdcall
#else
#define KTMAPI
#endif

constexpr uint32_t kKTMSlotCount = 28;
enum : int32_t {
    kKTMOk = 0,
    kKTMNoMemory = -4,
    kKTMNoEnumeration = -5,
    kKTMNotLoaded = -6,
    kKTMStopped = -8,
    kKTMNoCallback = -102,
    kKTMBusy = -227,
};

int KTMClientLoad();
int KTMClientEnumFonts(int16_t mode, KTMFontProc proc, void* clientData);
int KTMClientUnload();
// The entry table (28 slots), for checks.
void* const* KTMClientSlots();
