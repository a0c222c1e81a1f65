// Without Win32: a token device context, the faces a caller set (none by
// default) as the installed fonts, no window, and the folder walk by readdir.
#include <dirent.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/document/sysfonts/PSRes.h"
#include "pdflib/document/sysfonts/SysFontSeam.h"

namespace {
// Only the address is used: it gives the token a non-null value, since null is how the Win32 side
// answers a failure.
char gDeviceContext;
std::vector<PDSysFontSeamFace>& Faces()
{
    static std::vector<PDSysFontSeamFace> faces;
    return faces;
}
}  // namespace

void* PDSysFontSeamGetDC()
{
    return &gDeviceContext;
}

void PDSysFontSeamReleaseDC(void*) {}

int PDSysFontSeamSetTextMode(void*)
{
    // The value of MM_TEXT, as if that mode had been set already; the restore ignores it.
    return 1;
}

void PDSysFontSeamRestoreMode(void*, int) {}

void PDSysFontSeamEnumFamilies(void*, const char* family, PDSysFontFaceVisit visit, void* clientData)
{
    // A copy, so a visit that calls PDSysFontSeamSetFaces does not invalidate the loop.
    const std::vector<PDSysFontSeamFace> faces = Faces();
    std::vector<std::string> seen;
    for (const PDSysFontSeamFace& face : faces) {
        if (family) {
            if (strcmp(face.font.faceName, family) != 0)
                continue;
        } else {
            // One call per family, with its first face.
            bool listed = false;
            // Faces of families A, B, A give two visits, the first A and then B.
            for (const std::string& name : seen)
                listed = listed || name == face.font.faceName;
            if (listed)
                continue;
            seen.push_back(face.font.faceName);
        }
        if (!visit(&face.font, face.fontType, clientData))
            return;
    }
}

bool PDSysFontSeamCreateWindow(void*, void (*)())
{
    // Succeeds with no window made: onFontChange is dropped and PDSysFontSeamWindow still answers
    // null.
    return true;
}

void PDSysFontSeamDestroyWindow() {}

void* PDSysFontSeamWindow()
{
    return nullptr;
}

uint32_t PDSysFontSeamFontChanges()
{
    return 0;
}

void PDSysFontSeamSetFaces(const PDSysFontSeamFace* faces, uint32_t count)
{
    // Replaces the earlier faces with copies; a count of 0 empties the list.
    Faces().assign(faces, faces + count);
}

void PSResListFolder(const char* folder, PSResFolderVisit visit, void* clientData)
{
    DIR* directory = opendir(folder);
    if (!directory)
        return;
    // Names are copied because readdir may reuse its entry, and visits start only once the folder
    // is closed.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        const size_t length = strlen(entry->d_name);
        // "a.upr" (5) passes, a bare ".upr" (4) does not; the length test also keeps the
        // subtraction inside the name.
        if (length > 4 && strcasecmp(entry->d_name + length - 4, ".upr") == 0)
            names.push_back(entry->d_name);
    }
    closedir(directory);
    for (const std::string& name : names)
        visit(name.c_str(), clientData);
}
