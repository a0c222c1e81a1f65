// GDI and USER for the system-font list: the hidden window's device
// context, EnumFontFamiliesA, the font-change window; and the folder walk
// of the resource database by FindFirstFileA with the folder in the pattern,
// so that the current directory stays as it is.
#include <windows.h>

#include <string>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/sysfonts/PSRes.h"
#include "pdflib/document/sysfonts/SysFontSeam.h"

namespace {

const char kWindowClass[] = "FoliPageContentWindow";
HWND gWindow = nullptr;
void (*gOnFontChange)() = nullptr;

struct Visit {
    PDSysFontFaceVisit visit;
    void* clientData;
};

int CALLBACK FamilyProc(const LOGFONTA* font, const TEXTMETRICA*, DWORD fontType, LPARAM data)
{
    const Visit* v = reinterpret_cast<const Visit*>(data);
    return v->visit(reinterpret_cast<const PDLogFont*>(font), fontType, v->clientData);
}

LRESULT CALLBACK FontChangeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_FONTCHANGE && gOnFontChange)
        gOnFontChange();
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void* PDSysFontSeamGetDC()
{
    HWND window = static_cast<HWND>(QSLibraryHiddenWindow());
    return window ? GetDC(window) : nullptr;
}

void PDSysFontSeamReleaseDC(void* dc)
{
    if (dc)
        ReleaseDC(static_cast<HWND>(QSLibraryHiddenWindow()), static_cast<HDC>(dc));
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
    Visit v{visit, clientData};
    EnumFontFamiliesA(static_cast<HDC>(dc), family, reinterpret_cast<FONTENUMPROCA>(FamilyProc),
                      reinterpret_cast<LPARAM>(&v));
}

bool PDSysFontSeamCreateWindow(void* instance, void (*onFontChange)())
{
    HINSTANCE module = static_cast<HINSTANCE>(instance);
    WNDCLASSA windowClass;
    if (!GetClassInfoA(module, kWindowClass, &windowClass) && !GetClassInfoA(nullptr, kWindowClass, &windowClass)) {
        WNDCLASSA fresh = {};
        fresh.style = 11;  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS
        fresh.lpfnWndProc = FontChangeWndProc;
        fresh.hInstance = module;
        fresh.lpszClassName = kWindowClass;
        if (!RegisterClassA(&fresh))
            return false;
    }
    gOnFontChange = onFontChange;
    gWindow = CreateWindowExA(0, kWindowClass, "", 0, 5, 5, 5, 5, nullptr, nullptr, module, nullptr);
    if (!gWindow)
        return false;
    ShowWindow(gWindow, SW_HIDE);
    return true;
}

void PDSysFontSeamDestroyWindow()
{
    if (gWindow)
        DestroyWindow(gWindow);
    gWindow = nullptr;
    gOnFontChange = nullptr;
}

void* PDSysFontSeamWindow()
{
    return gWindow;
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
