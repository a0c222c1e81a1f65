// The rasteriser client's 32-bit binding: "KTMLIB" loaded with LoadLibraryA,
// its entry points bound by their 32-bit names. On Windows 9x the
// rasteriser is a running 16-bit module reached only through the kernel's
// flat thunks, which this build does not carry: there loading answers 0
// and the system-font list holds no rasteriser fonts.
#include <windows.h>

#include "pdflib/document/sysfonts/KTMClient.h"

static_assert(sizeof(LOGFONTA) == sizeof(PDLogFont), "LOGFONTA and PDLogFont agree");

namespace {

// The 32-bit names of the 28 slots; null where the slot has only a 16-bit name.
const char* const kSlotNames[kKTMSlotCount] = {
    nullptr,           "KTMProperlyLoaded",     "KTMFinish",          "KTMAddFontA",
    "KTMBBoxBaseXYShowTextA", "KTMBeginFontChange", "KTMForceFontChange", "KTMEndFontChange",
    "KTMEnumFontsA",   "KTMEnumMMFontsA",       "KTMFontAvailableA",  "KTMFontSelected",
    "KTMFontStatusA",  "KTMGetBuildStrA",       "KTMGetFontBBox",     "KTMGetFontPathsA",
    "KTMGetMenuNameA", "KTMGetOutlineA",        "KTMGetOutlineW",     "KTMGetPostScriptNameA",
    "KTMGetVersion",   "KTMGetVersionExA",      "KTMMakePFMA",        "KTMMakePSSA",
    "KTMRemoveFontA",  "KTMSelectObject",       "KTMSetFlags",        "KTMXYShowTextA"};

enum : uint32_t { kSlotProperlyLoaded = 1, kSlotFinish = 2, kSlotEnumFonts = 8 };

typedef int(KTMAPI* ProperlyLoadedProc)();
typedef int(KTMAPI* FinishProc)();
typedef int(KTMAPI* EnumFontsProc)(KTMFontProc proc, void* clientData);

struct ClientState {
    bool loaded;
    int16_t windows9x;
    HMODULE module;
    void* slots[kKTMSlotCount];
};
ClientState gClient = {};

}  // namespace

int KTMClientLoad()
{
    if (gClient.loaded)
        return 1;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = 148;
    if (!GetVersionExA(&version))
        return 0;
    gClient.windows9x = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
    if (gClient.windows9x) {
        KTMClientUnload();
        return 0;
    }
    gClient.module = LoadLibraryA("KTMLIB");
    if (!gClient.module)
        return 0;
    for (uint32_t i = 0; i < kKTMSlotCount; ++i)
        gClient.slots[i] =
            kSlotNames[i] ? reinterpret_cast<void*>(GetProcAddress(gClient.module, kSlotNames[i])) : nullptr;
    const auto properlyLoaded = reinterpret_cast<ProperlyLoadedProc>(gClient.slots[kSlotProperlyLoaded]);
    if (properlyLoaded && properlyLoaded() != 0) {
        gClient.loaded = true;
        return 1;
    }
    KTMClientUnload();
    return 0;
}

int KTMClientEnumFonts(int16_t, KTMFontProc proc, void* clientData)
{
    const auto enumFonts = reinterpret_cast<EnumFontsProc>(gClient.slots[kSlotEnumFonts]);
    if (!enumFonts)
        return gClient.loaded ? kKTMNoEnumeration : kKTMNotLoaded;
    return enumFonts(proc, clientData);
}

int KTMClientUnload()
{
    int result = kKTMNotLoaded;
    if (const auto finish = reinterpret_cast<FinishProc>(gClient.slots[kSlotFinish])) {
        result = finish();
        if (result == kKTMBusy)
            return result;
    }
    for (void*& slot : gClient.slots)
        slot = nullptr;
    if (gClient.module)
        FreeLibrary(gClient.module);
    gClient.module = nullptr;
    gClient.loaded = false;
    return result;
}

void* const* KTMClientSlots()
{
    return gClient.slots;
}
