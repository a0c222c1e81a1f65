// What the system-font list needs of GDI and USER: a device context of the
// library's hidden window, the font families and their faces, the mapping
// mode, and the font-change window. Without Win32 the device context is a
// token and the families are a table the caller sets.
#pragma once

#include <cstdint>

#include "pdflib/document/sysfonts/KTMClient.h"

typedef int (*PDSysFontFaceVisit)(const PDLogFont* font, uint32_t fontType, void* clientData);

void* PDSysFontSeamGetDC();
void PDSysFontSeamReleaseDC(void* dc);
// Sets MM_TEXT and answers the mode it replaced.
int PDSysFontSeamSetTextMode(void* dc);
void PDSysFontSeamRestoreMode(void* dc, int mode);
// Each family (family null) or each face of the family, until visit answers
// 0. On Win32 what Windows answered is kept for the process until the next
// font change.
void PDSysFontSeamEnumFamilies(void* dc, const char* family, PDSysFontFaceVisit visit, void* clientData);
// The hidden font-change window; onFontChange runs before the default
// handling of WM_FONTCHANGE. False when its class or the window cannot be
// made. The window is kept for the process and still counts font changes
// after destroy, which only detaches onFontChange; the window is answered
// only between create and destroy.
bool PDSysFontSeamCreateWindow(void* instance, void (*onFontChange)());
void PDSysFontSeamDestroyWindow();
void* PDSysFontSeamWindow();
// The WM_FONTCHANGE messages the process has seen.
uint32_t PDSysFontSeamFontChanges();

// Without Win32: the faces the enumeration lists (font type with each).
struct PDSysFontSeamFace {
    PDLogFont font;
    uint32_t fontType;
};
void PDSysFontSeamSetFaces(const PDSysFontSeamFace* faces, uint32_t count);
