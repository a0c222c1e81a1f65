// Texture fill: repeats a greyscale picture from a layered-image file over
// the target area, its top-left pixel at the target's top-left corner, the
// same grey in every plane. The file is chosen (or taken from the scripting
// parameters) and read at prepare; start does the whole fill, one host
// request per texture-sized tile, polling the host's cancel after each;
// finish writes the path back.

#include <windows.h>
#include <commdlg.h>
#include <stddef.h>
#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "kits/window/WindowHelpers.h"
#include "render/texture/TextureLoader.h"
#include "render/texture/resource.h"

namespace {

constexpr OSType keyTextureFile = FourCC("TxtF");
constexpr int32 kChooserPathChars = 1040;

// The module's globals (280 bytes from NewPtr, in the host's data word).
struct TextureGlobals {
    uint8* pixels;                  // the texture, prepare to finish
    int16 width;                    // texture columns, 1..30000
    int16 height;                   // texture rows, 1..30000
    int32 rowBytes;                 // the width
    int16 dialogPending;            // ask for the file at prepare
    PIFilePathRecord texturePath;
};
static_assert(offsetof(TextureGlobals, texturePath) == 16, "path record after the 14-byte head");
static_assert(sizeof(TextureGlobals) == 280, "texture globals are 280 bytes");

// What the system is, from the DLL entry (Win32s, below version 4, gets
// neither flag).
HINSTANCE gInstance = nullptr;
bool gNewShell = false;             // the version 4 shell on the non-NT family: button-face backgrounds
bool gExplorerDialog = false;       // version 4 on either family: the explorer-style open dialog
HBRUSH gAboutBrush = nullptr;       // the about box's background while it is up (new shell)

void ShowFault(TextureFault fault)
{
    if (fault != textureFaultNone)
        ShowErrorByIds(kTextureMessages[fault].titleId, kTextureMessages[fault].textId);
}

void ReleasePixels(TextureGlobals* g)
{
    DisposePtr((Ptr)g->pixels);
    g->pixels = nullptr;
    g->width = g->height = 0;
    g->rowBytes = 0;
}

void StorePath(TextureGlobals* g, const char* path, size_t length)
{
    memcpy(g->texturePath.path, path, length);
    g->texturePath.path[length] = 0;
    g->texturePath.length = (int32)length;
    g->texturePath.volume = 0;
}

// ---- about ----------------------------------------------------------------------

INT_PTR CALLBACK TextureAboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterOverParent(dialog);
        return TRUE;
    case WM_COMMAND:
        // OK, and the caption's close box.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    case WM_KEYDOWN:
        if (wParam != VK_RETURN)
            return FALSE;
        EndDialog(dialog, IDOK);
        return TRUE;
    case WM_LBUTTONUP:
        EndDialog(dialog, IDOK);
        return TRUE;
    case WM_ERASEBKGND:
        if (!gNewShell || !gAboutBrush)
            return FALSE;
        {
            RECT client;
            GetClientRect(dialog, &client);
            FillRect((HDC)wParam, &client, gAboutBrush);
        }
        return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (!gNewShell || !gAboutBrush)
            return FALSE;
        SetBkMode((HDC)wParam, TRANSPARENT);
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
        return (INT_PTR)gAboutBrush;
    default:
        return FALSE;
    }
}

void DoAbout(const AboutBoxRecord* about)
{
    HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
    if (gNewShell)
        gAboutBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    DialogBoxParamA(gInstance, MAKEINTRESOURCEA(IDD_ABOUT), owner, &TextureAboutDlgProc, 0);
    if (gAboutBrush) {
        DeleteObject(gAboutBrush);
        gAboutBrush = nullptr;
    }
}

// ---- scripting parameters -----------------------------------------------------------

struct ParameterRead {
    TextureGlobals* globals;
    bool pathRead;
    bool pathRefused;               // longer than the path text holds, or no text
};

Boolean PIAPI ReadTextureParams(void* context, DescriptorAccess* access, int32* token, int16* result)
{
    ParameterRead* read = (ParameterRead*)context;
    TextureGlobals* g = read->globals;
    g->dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key != keyTextureFile)
            continue;
        // The library leaves the stored path as it was when it refuses one.
        const OSErr error = UtilReadPlatformFilePathDescriptor(access, *token, &g->texturePath);
        if (error == filterBadParameters) {
            read->pathRefused = true;
            *result = resultAlreadyReported;
        } else if (error != noErr) {
            *result = error;
        } else {
            read->pathRead = g->texturePath.path[0] != 0;
        }
    }
    if (!g->dialogPending && !read->pathRead)
        g->dialogPending = 1;
    return read->pathRead && *result == noErr;
}

Boolean PIAPI WriteTextureParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const TextureGlobals* g = (const TextureGlobals*)globals;
    access->DescriptorRecordMode = 0;
    *result = UtilWritePlatformFilePathDescriptor(access, *token, keyTextureFile, &g->texturePath);
    return *result == noErr;
}

// ---- the file -----------------------------------------------------------------------

// String 9's first four characters as the file's signature word reads.
uint32 TextureSignature()
{
    char text[8] = {};
    LoadStringA(gInstance, IDS_SIGNATURE, text, sizeof text);
    return (uint32)(uint8)text[0] << 24 | (uint32)(uint8)text[1] << 16 | (uint32)(uint8)text[2] << 8 |
           (uint8)text[3];
}

int16 LoadTextureFile(TextureGlobals* g, const char* path)
{
    ReleasePixels(g);
    TexturePixels texture;
    TextureStatus status;
    LayeredFile file;
    HANDLE handle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !OpenLayeredHandle(handle, &file))
        status = TextureFailure(textureFaultUnreadable);
    else
        status = LoadTextureData(&file, TextureSignature(), &texture);
    ShowFault(status.fault);
    if (!status.ok())
        return status.result;
    g->pixels = texture.pixels;
    g->width = (int16)texture.width;
    g->height = (int16)texture.height;
    g->rowBytes = texture.width;
    return noErr;
}

int16 ChooseTextureFile(TextureGlobals* g, const FilterRecord* r)
{
    if (g->dialogPending) {
        // Description, zero, pattern, two zeros.
        char filter[160];
        const int description = LoadStringA(gInstance, IDS_FILE_TYPE, filter, 64);
        const int pattern = LoadStringA(gInstance, IDS_FILE_PATTERN, filter + description + 1, 64);
        filter[description] = 0;
        filter[description + 1 + pattern] = 0;
        filter[description + 2 + pattern] = 0;
        char title[128];
        if (LoadStringA(gInstance, IDS_OPEN_TITLE, title, sizeof title) <= 0)
            title[0] = 0;
        char chosen[kChooserPathChars] = {};
        OPENFILENAMEA dialog = {};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
        dialog.hInstance = gInstance;
        dialog.lpstrFilter = filter;
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = chosen;
        dialog.nMaxFile = kChooserPathChars;
        dialog.lpstrTitle = title;
        if (gExplorerDialog) {
            dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        } else {
            dialog.Flags = OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE | OFN_HIDEREADONLY;
            dialog.lpTemplateName = MAKEINTRESOURCEA(IDD_OPEN_TEMPLATE);
        }
        if (!GetOpenFileNameA(&dialog))
            return CommDlgExtendedError() == 0 ? resultAlreadyReported : -1;
        const size_t length = strnlen(chosen, sizeof chosen);
        if (length >= sizeof g->texturePath.path) {
            ShowFault(textureFaultUnreadable);   // the stored path stays
            return resultAlreadyReported;
        }
        StorePath(g, chosen, length);
    }
    return LoadTextureFile(g, g->texturePath.path);
}

// ---- selectors ------------------------------------------------------------------------

bool CheckTextureHost(const FilterRecord* r)
{
    if (r->AdvanceStateProc && r->HostCapabilityByte)
        return true;
    ShowGenericError();
    return false;
}

int16 DoPrepare(TextureGlobals* g, FilterRecord* r)
{
    if (!CheckTextureHost(r))
        return resultAlreadyReported;
    ParameterRead read = {g, false, false};
    int16 result = noErr;
    if (r->DescriptorAccess)
        UtilReadDescriptors(&read, r->HandleProcs, r->DescriptorAccess, &ReadTextureParams, &result);
    if (read.pathRefused)
        ShowFault(textureFaultUnreadable);
    if (result != noErr)
        return result;
    return ChooseTextureFile(g, r);
}

// The fill. Every tile starts at the texture's top-left pixel, so each
// tile row copies the same texture rows: the part of the texture a tile can
// show is spread once into every plane (each byte repeated planes times),
// and a tile is then one copy per row. Where that would take more than
// kSpreadMaxBytes, or memory is short, the bytes are spread tile by tile.
constexpr uint32 kSpreadMaxBytes = 16u << 20;

struct TileSource {
    const uint8* rows;              // the first texture row, spread or as read
    int32 rowBytes;
    bool spread;                    // rows hold planes bytes per pixel
};

template <int32 Planes>
void SpreadRows(const uint8* texture, int32 rowBytes, uint8* out, int32 outRowStride, int32 columns, int32 rows)
{
    for (int32 y = 0; y < rows; ++y, texture += rowBytes, out += outRowStride) {
        uint8* pixel = out;
        for (int32 x = 0; x < columns; ++x, pixel += Planes) {
            const uint8 grey = texture[x];
            for (int32 p = 0; p < Planes; ++p)
                pixel[p] = grey;
        }
    }
}

void SpreadRowsAnyPlanes(const uint8* texture, int32 rowBytes, uint8* out, int32 outRowStride, int32 columns,
                         int32 rows, int32 planes)
{
    for (int32 y = 0; y < rows; ++y, texture += rowBytes, out += outRowStride) {
        uint8* pixel = out;
        for (int32 x = 0; x < columns; ++x, pixel += planes)
            memset(pixel, texture[x], (size_t)planes);
    }
}

void Spread(const uint8* texture, int32 rowBytes, uint8* out, int32 outRowStride, int32 columns, int32 rows,
            int32 planes)
{
    switch (planes) {
    case 3: SpreadRows<3>(texture, rowBytes, out, outRowStride, columns, rows); break;
    case 4: SpreadRows<4>(texture, rowBytes, out, outRowStride, columns, rows); break;
    default: SpreadRowsAnyPlanes(texture, rowBytes, out, outRowStride, columns, rows, planes); break;
    }
}

// The tile's columns x rows pixels from the top-left of the texture.
void FillTile(const TileSource& source, uint8* out, int32 outRowStride, int32 columns, int32 rows, int32 planes)
{
    if (!source.spread && planes > 1) {
        Spread(source.rows, source.rowBytes, out, outRowStride, columns, rows, planes);
        return;
    }
    const size_t rowBytes = (size_t)columns * planes;
    const uint8* from = source.rows;
    for (int32 y = 0; y < rows; ++y, from += source.rowBytes, out += outRowStride)
        memcpy(out, from, rowBytes);
}

int16 DoStart(TextureGlobals* g, FilterRecord* r)
{
    const Rect target = r->TargetRect;
    const int32 planes = r->PlaneCount;
    if (!g->pixels || g->width <= 0 || g->height <= 0 || planes <= 0 || !r->AdvanceStateProc)
        return filterBadParameters;
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(planes - 1);
    const int32 tileWidth = g->width, tileHeight = g->height;
    const int32 targetWidth = target.right - target.left, targetHeight = target.bottom - target.top;
    // The part a tile can show: at most the target's size.
    const int32 shownColumns = tileWidth < targetWidth ? tileWidth : targetWidth;
    const int32 shownRows = tileHeight < targetHeight ? tileHeight : targetHeight;
    TileSource source = {g->pixels, g->rowBytes, false};
    uint8* spread = nullptr;
    if (planes > 1 && shownColumns > 0 && shownRows > 0 &&
        (uint64_t)shownColumns * shownRows * planes <= kSpreadMaxBytes) {
        const int32 spreadRowBytes = shownColumns * planes;
        spread = (uint8*)NewPtr(spreadRowBytes * shownRows);
        if (spread) {
            Spread(g->pixels, g->rowBytes, spread, spreadRowBytes, shownColumns, shownRows, planes);
            source = TileSource{spread, spreadRowBytes, true};
        }
    }
    int16 result = noErr;
    Rect tile = {target.top, target.left, target.top, target.left};
    for (int32 top = target.top; result == noErr && top < target.bottom; top += tileHeight) {
        for (int32 left = target.left; left < target.right; left += tileWidth) {
            const int32 bottom = top + tileHeight < target.bottom ? top + tileHeight : target.bottom;
            const int32 right = left + tileWidth < target.right ? left + tileWidth : target.right;
            tile = Rect{(int16)top, (int16)left, (int16)bottom, (int16)right};
            r->InAreaRect = r->OutAreaRect = tile;
            result = r->AdvanceStateProc();
            if (result == noErr && !r->OutPixels)
                result = errPlugInHostInsufficient;
            if (result != noErr)
                break;
            FillTile(source, (uint8*)r->OutPixels, r->OutRowStride, right - left, bottom - top, planes);
            // Between tiles the host may be told to stop; a large target is
            // thousands of tiles.
            if (r->CancelCheckProc && r->CancelCheckProc()) {
                result = userCanceledErr;
                break;
            }
        }
    }
    DisposePtr((Ptr)spread);
    if (result != noErr)
        return result;
    // Empty requests at the last tile's bottom-right corner end the run.
    const Rect done = {tile.bottom, tile.right, tile.bottom, tile.right};
    r->InAreaRect = r->OutAreaRect = done;
    return noErr;
}

int16 DoFinish(TextureGlobals* g, FilterRecord* r)
{
    int16 result = noErr;
    if (r->DescriptorAccess)
        UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, &WriteTextureParams, &result);
    ReleasePixels(g);
    g->dialogPending = 0;
    return result;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        gInstance = instance;
        const DWORD version = GetVersion();
        const bool nonNt = (version & 0x80000000u) != 0;
        const DWORD major = version & 0xFF;
        gNewShell = nonNt && major >= 4;
        gExplorerDialog = major >= 4;
    }
    return TRUE;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                        int16* result)
{
    TextureGlobals* g = (TextureGlobals*)*data;
    if (!g) {
        g = (TextureGlobals*)NewPtrClear(sizeof(TextureGlobals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        *data = (int32)g;
    }
    switch (selector) {
    case filterSelectorAbout:
        DoAbout((const AboutBoxRecord*)record);
        *result = noErr;
        break;
    case filterSelectorParameters:
        g->dialogPending = 1;
        *result = noErr;
        break;
    case filterSelectorPrepare:
        *result = DoPrepare(g, record);
        break;
    case filterSelectorStart:
        *result = DoStart(g, record);
        break;
    case filterSelectorContinue:
        *result = noErr;   // the fill is done at start
        break;
    case filterSelectorFinish:
        *result = DoFinish(g, record);
        break;
    default:
        *result = filterBadParameters;
        break;
    }
}
