/*
 * Builds a 256-entry palette around the 20 system colours and keeps the fonts, picture and screen
 * size for the user interface. PalettePhase drives the palette: a build reads the system entries,
 * then the host's colours, then fills slots 10 to 169 with colours that differ from the system
 * ones. The results stay in file-level variables that the accessors hand out without copying the
 * tables. The interface resources have their own lifetime, from CreateUiResources to
 * ReleaseUiResources. LoadBitmapResource stands apart and uses neither.
 */
#include "shapewrap/Palette.h"

#include <cstring>

#include "shapewrap/BitmapResource.h"
#include "shapewrap/Module.h"
#include "shapewrap/OffscreenBitmap.h"
#include "shapewrap/Settings.h"
#include "shapewrap/resource.h"

namespace {

UiResourceSet uiResources;
// Replaced by each build and deleted at the end of a run, so a handle got from DisplayPalette must
// not be kept across those phases.
HPALETTE palette = nullptr;
PALETTEENTRY entries[256];
// The colours as the host gave them; the copies in entries may have been nudged by SetUnique.
PALETTEENTRY hostColours[16];

// The 20 static colours of the default palette: entries 0 to 9, then 246 to 255.
const uint8 kStaticColours[20][3] = {
    {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128},
    {192, 192, 192}, {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164}, {128, 128, 128},
    {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

const uint8 kFixedColours[16][3] = {
    {0, 255, 0}, {0, 128, 0}, {255, 0, 0}, {128, 0, 0}, {0, 255, 255}, {0, 128, 128}, {255, 255, 0},
    {128, 128, 0}, {255, 255, 255}, {0, 0, 0}, {192, 192, 192}, {128, 128, 128}, {255, 0, 255},
    {128, 0, 128}, {0, 0, 255}, {0, 0, 128},
};

constexpr OSType kHostColourKey = FourCC("iclr");
constexpr int kHostColoursRead = 14;

// Compares only slots 0 to 9 and 246 to 255, the index jumping from 9 to 246. These slots must be
// filled before the first SetUnique call.
bool SameAsSystem(const PALETTEENTRY& e)
{
    for (int i = 0; i < 256; i = i == 9 ? 246 : i + 1)
        if (entries[i].peRed == e.peRed && entries[i].peGreen == e.peGreen && entries[i].peBlue == e.peBlue)
            return true;
    return false;
}

// Nudged until it differs from every system colour, so that no entry
// collapses onto one.
void SetUnique(int index, uint8 red, uint8 green, uint8 blue)
{
    // PC_NOCOLLAPSE asks Windows to give the entry a slot of its own instead of matching it to an
    // equal colour already there.
    PALETTEENTRY e{red, green, blue, PC_NOCOLLAPSE};
    while (SameAsSystem(e)) {
        // Moving all three channels together keeps a grey grey: with the static colours, 128, 128,
        // 128 becomes 129, 129, 129.
        if (e.peRed != 255 && e.peGreen != 255 && e.peBlue != 255) {
            ++e.peRed, ++e.peGreen, ++e.peBlue;
        } else if (e.peRed > 0 && e.peGreen > 0 && e.peBlue > 0) {
            // Reached when a channel is already 255: white steps down to 254, 254, 254.
            --e.peRed, --e.peGreen, --e.peBlue;
        } else {
            // With one channel at 255 and another at 0 only blue moves: pure green 0, 255, 0
            // becomes 0, 255, 1, and 255, 0, 255 becomes 255, 0, 254.
            e.peBlue = e.peBlue == 255 ? 254 : e.peBlue + 1;
        }
    }
    entries[index] = e;
}

// Colours 0 to 13 from the host ('iclr' index i: bytes 1 to 3 of the handle
// are red, green, blue); all black unless the host gives all 14.
void ReadHostColours()
{
    // Cleared first, so that an early return leaves black and not the colours of an earlier build.
    std::memset(hostColours, 0, sizeof hostColours);
    FilterRecord* r = CurrentRecord();
    if (!r || !r->PropertyProcs || !r->PropertyProcs->getPropertyProc)
        return;
    // Collected apart and copied only after the last one succeeds, so a failure halfway leaves no
    // mixture.
    PALETTEENTRY read[kHostColoursRead];
    for (int i = 0; i < kHostColoursRead; ++i) {
        int32 simple = 0;
        Handle h = nullptr;
        const int16 answer = r->PropertyProcs->getPropertyProc(kHostSignature, kHostColourKey, i, &simple, &h);
        bool good = answer == 0 && h && *h;
        // Byte 3 is read below, so the handle must hold at least 4 bytes.
        if (good && r->HandleProcs && r->HandleProcs->getSizeProc)
            good = r->HandleProcs->getSizeProc(h) >= 4;
        if (good)
            read[i] = PALETTEENTRY{(uint8)(*h)[1], (uint8)(*h)[2], (uint8)(*h)[3], 0};
        // The handle is disposed of before the result is tested, so a refused colour does not leak
        // it.
        if (h && r->HandleProcs && r->HandleProcs->disposeProc)
            r->HandleProcs->disposeProc(h);
        if (!good)
            return;
    }
    std::memcpy(hostColours, read, sizeof read);
}

void BuildDisplayPalette()
{
    HDC screen = GetDC(nullptr);
    // The system palette is read only from a screen with 256 entries of which 20 are reserved,
    // because the slot layout here depends on exactly those numbers.
    const bool paletteDevice = screen && (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) &&
                               GetDeviceCaps(screen, SIZEPALETTE) == 256 && GetDeviceCaps(screen, NUMRESERVED) == 20;
    std::memset(entries, 0, sizeof entries);
    if (paletteDevice) {
        GetSystemPaletteEntries(screen, 0, 256, entries);
    } else {
        for (int i = 0; i < 20; ++i) {
            // Table index 10 lands in slot 236 + 10 = 246 and index 19 in slot 255.
            PALETTEENTRY& e = entries[i < 10 ? i : 236 + i];
            e = PALETTEENTRY{kStaticColours[i][0], kStaticColours[i][1], kStaticColours[i][2], 0};
        }
    }
    if (screen)
        ReleaseDC(nullptr, screen);
    for (int i = 0; i < 256; i = i == 9 ? 246 : i + 1)
        entries[i].peFlags = 0;
    ReadHostColours();
    // Slots 10 to 137 are the grey ramp, 138 to 153 the fixed colours and 154 to 169 the host's.
    // Drawing code computes ramp indices as 10 + level / 2, so these positions cannot move on
    // their own.
    for (int k = 0; k < 128; ++k)
        SetUnique(10 + k, (uint8)(2 * k), (uint8)(2 * k), (uint8)(2 * k));
    for (int i = 0; i < 16; ++i)
        SetUnique(138 + i, kFixedColours[i][0], kFixedColours[i][1], kFixedColours[i][2]);
    for (int i = 0; i < 16; ++i)
        SetUnique(154 + i, hostColours[i].peRed, hostColours[i].peGreen, hostColours[i].peBlue);

    if (palette)
        DeleteObject(palette);
    // LOGPALETTE declares a single entry, so this struct repeats its layout with room for all 256.
    struct {
        WORD version, count;
        PALETTEENTRY colours[256];
    } logical;
    logical.version = 0x300;
    logical.count = 256;
    std::memcpy(logical.colours, entries, sizeof entries);
    palette = CreatePalette((const LOGPALETTE*)&logical);
}

HFONT CreateUiFont(int faceId, int heightId)
{
    std::string face;
    // A negative height asks for that character height, not the height of the whole cell.
    int height = -12;
    ReadSettingString(&LoadMessage, faceId, face);
    ReadSettingInt(&LoadMessage, heightId, height);
    LOGFONTA system{};
    GetObjectA(GetStockObject(SYSTEM_FONT), sizeof system, &system);
    LOGFONTA font{};
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    // The character set comes from the stock system font, so that text follows the system's own
    // set.
    font.lfCharSet = system.lfCharSet;
    font.lfPitchAndFamily = FF_SWISS;
    // Cuts the name to LF_FACESIZE - 1 characters and always terminates it.
    lstrcpynA(font.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT made = CreateFontIndirectA(&font);
    if (!made) {
        // Falls back to the system font's description at the wanted height.
        system.lfWeight = FW_NORMAL;
        system.lfHeight = height;
        made = CreateFontIndirectA(&system);
    }
    return made;
}

}  // namespace

const UiResourceSet& UiResources() { return uiResources; }

void CreateUiResources()
{
    // Lets this be called again without leaking the earlier fonts and picture.
    ReleaseUiResources();
    HDC screen = GetDC(nullptr);
    uiResources.screen = RECT{0, 0, screen ? GetDeviceCaps(screen, HORZRES) : 0, screen ? GetDeviceCaps(screen, VERTRES) : 0};
    if (screen)
        ReleaseDC(nullptr, screen);
    uiResources.picture = (HBITMAP)LoadImageA((HINSTANCE)ModuleInstance(), MAKEINTRESOURCEA(IDB_ABOUT), IMAGE_BITMAP,
                                              0, 0, LR_DEFAULTCOLOR);
    uiResources.smallFont = CreateUiFont(kSmallFontNameId, kSmallFontHeightId);
    uiResources.largeFont = CreateUiFont(kLargeFontNameId, kLargeFontHeightId);
}

void ReleaseUiResources()
{
    if (uiResources.largeFont)
        DeleteObject(uiResources.largeFont);
    if (uiResources.smallFont)
        DeleteObject(uiResources.smallFont);
    if (uiResources.picture)
        DeleteObject(uiResources.picture);
    // Clears the handles, so that a second release finds nothing to delete.
    uiResources = UiResourceSet{};
}

void PalettePhase(int phase)
{
    if (phase == kPhaseRunStart || phase == kPhaseColours) {
        BuildDisplayPalette();
    } else if (phase == kPhaseRunEnd && palette) {
        // Only the GDI object goes; the entries and host colours stay readable after the run.
        DeleteObject(palette);
        palette = nullptr;
    }
}

HPALETTE DisplayPalette() { return palette; }
const PALETTEENTRY* DisplayPaletteEntries() { return entries; }

COLORREF HostColour(int i)
{
    if (i < 0 || i > 15)
        return 0;
    return RGB(hostColours[i].peRed, hostColours[i].peGreen, hostColours[i].peBlue);
}

int LoadBitmapResource(OffscreenBitmap& bitmap, const char* name, const char* type)
{
    HMODULE module = (HMODULE)ModuleInstance();
    HRSRC found = FindResourceA(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (!data || !size) {
        const DWORD error = GetLastError();
        // A resource of size 0 may leave no system error, and returning 0 would mean success.
        return error ? (int)error : ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    return ReadBitmapResource((const uint8*)data, size, bitmap);
}
