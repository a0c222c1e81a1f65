// Without Win32 there is no rasteriser to load.
#include "pdflib/document/sysfonts/KTMClient.h"

namespace {
void* const gSlots[kKTMSlotCount] = {};
}

int KTMClientLoad()
{
    return 0;
}

int KTMClientEnumFonts(int16_t, KTMFontProc, void*)
{
    return kKTMNotLoaded;
}

int KTMClientUnload()
{
    return kKTMNotLoaded;
}

void* const* KTMClientSlots()
{
    return gSlots;
}
