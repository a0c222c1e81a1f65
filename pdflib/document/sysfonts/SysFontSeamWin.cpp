// GDI and USER for the system-font list: the hidden window's device
// context, EnumFontFamiliesA, the font-change window; and the folder walk
// of the resource database by FindFirstFileA with the folder in the pattern,
// so that the current directory stays as it is.
//
// The library starts and stops once per call of its client, and listing the
// installed fonts and making a window cost milliseconds each time: the
// families and faces Windows lists are kept for the process and listed
// again only after a WM_FONTCHANGE, which the font-change window, also kept
// for the process, sees whether the library is started or not. Both live in
// the run time's heap, not in the client's memory, and go when the module
// unloads.
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/sysfonts/PSRes.h"
#include "pdflib/document/sysfonts/SysFontSeam.h"

namespace {

const char kWindowClass[] = "FoliPageContentWindow";
typedef std::vector<PDSysFontSeamFace> FaceList;

struct FontChangeWindow {
    HWND window = nullptr;
    HINSTANCE module = nullptr;  // the class was registered here with it
    void (*onFontChange)() = nullptr;  // set while the library holds the window
    uint32_t changes = 0;  // WM_FONTCHANGE seen by the process

    ~FontChangeWindow()
    {
        if (window && IsWindow(window))
            DestroyWindow(window);
        // A class left registered would keep this module's window procedure
        // after it unloads.
        if (module)
            UnregisterClassA(kWindowClass, module);
    }
};
FontChangeWindow gFontChange;

// What EnumFontFamiliesA answered since the last font change: each family
// with its first face, and the faces of each family asked for.
struct Listing {
    bool familiesListed = false;
    FaceList families;
    std::map<std::string, FaceList> faces;
};
Listing gListing;

// One device context for a whole build: the family callback asks for its
// own inside the build's.
HDC gDC = nullptr;
uint32_t gDCUses = 0;

int CALLBACK CollectProc(const LOGFONTA* font, const TEXTMETRICA*, DWORD fontType, LPARAM data)
{
    PDSysFontSeamFace face;
    memcpy(&face.font, font, sizeof face.font);
    face.fontType = fontType;
    reinterpret_cast<FaceList*>(data)->push_back(face);
    return 1;
}

const FaceList& Listed(HDC dc, const char* family)
{
    FaceList* list = &gListing.families;
    if (family) {
        const auto found = gListing.faces.find(family);
        if (found != gListing.faces.end())
            return found->second;
        list = &gListing.faces[family];
    } else if (gListing.familiesListed) {
        return *list;
    } else {
        gListing.familiesListed = true;
    }
    EnumFontFamiliesA(dc, family, reinterpret_cast<FONTENUMPROCA>(CollectProc), reinterpret_cast<LPARAM>(list));
    return *list;
}

LRESULT CALLBACK FontChangeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_FONTCHANGE) {
        ++gFontChange.changes;
        gListing = Listing();
        if (gFontChange.onFontChange)
            gFontChange.onFontChange();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool MakeFontChangeWindow(HINSTANCE module)
{
    WNDCLASSA windowClass;
    if (!GetClassInfoA(module, kWindowClass, &windowClass) && !GetClassInfoA(nullptr, kWindowClass, &windowClass)) {
        WNDCLASSA fresh = {};
        fresh.style = 11;  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS
        fresh.lpfnWndProc = FontChangeWndProc;
        fresh.hInstance = module;
        fresh.lpszClassName = kWindowClass;
        if (!RegisterClassA(&fresh))
            return false;
        gFontChange.module = module;
    }
    gFontChange.window = CreateWindowExA(0, kWindowClass, "", 0, 5, 5, 5, 5, nullptr, nullptr, module, nullptr);
    if (!gFontChange.window)
        return false;
    ShowWindow(gFontChange.window, SW_HIDE);
    return true;
}

}  // namespace

void* PDSysFontSeamGetDC()
{
    if (gDCUses == 0) {
        HWND window = static_cast<HWND>(QSLibraryHiddenWindow());
        gDC = window ? GetDC(window) : nullptr;
        if (!gDC)
            return nullptr;
    }
    ++gDCUses;
    return gDC;
}

void PDSysFontSeamReleaseDC(void* dc)
{
    if (!dc || gDCUses == 0 || --gDCUses > 0)
        return;
    ReleaseDC(static_cast<HWND>(QSLibraryHiddenWindow()), gDC);
    gDC = nullptr;
}

int PDSysFontSeamSetTextMode(void* dc)
{
    return SetMapMode(static_cast<HDC>(dc), MM_TEXT);
}

void PDSysFontSeamRestoreMode(void* dc, int mode)
{
    if (mode)
        SetMapMode(static_cast<HDC>(dc), mode);
}

void PDSysFontSeamEnumFamilies(void* dc, const char* family, PDSysFontFaceVisit visit, void* clientData)
{
    // A copy: a font change announced while a visit runs replaces the listing.
    const FaceList faces = Listed(static_cast<HDC>(dc), family);
    for (const PDSysFontSeamFace& face : faces)
        if (!visit(&face.font, face.fontType, clientData))
            return;
}

bool PDSysFontSeamCreateWindow(void* instance, void (*onFontChange)())
{
    if (!(gFontChange.window && IsWindow(gFontChange.window)) && !MakeFontChangeWindow(static_cast<HINSTANCE>(instance)))
        return false;
    gFontChange.onFontChange = onFontChange;
    return true;
}

void PDSysFontSeamDestroyWindow()
{
    gFontChange.onFontChange = nullptr;
}

void* PDSysFontSeamWindow()
{
    return gFontChange.onFontChange ? gFontChange.window : nullptr;
}

uint32_t PDSysFontSeamFontChanges()
{
    return gFontChange.changes;
}

void PDSysFontSeamSetFaces(const PDSysFontSeamFace*, uint32_t) {}

void PSResListFolder(const char* folder, PSResFolderVisit visit, void* clientData)
{
    const std::string pattern = std::string(folder) + "\\*.upr";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            visit(found.cFileName, clientData);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}
