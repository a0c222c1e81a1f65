// Resources without Win32: the build-time arrays. The resource file is
// there when the module's folder holds a file named FOLIRES.DLL (in any
// case); this module itself stands beside its arrays.
#include <dirent.h>
#include <strings.h>

#include <string>

#include "pdflib/document/fonts/PDResSeam.h"

namespace {

// Serves resources from two arrays made at build time. A place is just the address of an array
// under another type, which PDResPlaceFind casts back before it walks the entries up to the null
// type. Opening and closing therefore allocate and free nothing, and the bytes found stay valid
// after a close.
PDResPlace* const kOwnPlace = reinterpret_cast<PDResPlace*>(const_cast<PDResArrayEntry*>(kPDResOwnArrays));
PDResPlace* const kFilePlace = reinterpret_cast<PDResPlace*>(const_cast<PDResArrayEntry*>(kPDResFileArrays));

bool FolderHoldsFile(const std::string& folder)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir))
        if (strcasecmp(entry->d_name, "FOLIRES.DLL") == 0)
            found = true;
    closedir(dir);
    return found;
}

}  // namespace

PDResPlace* PDResPlaceModule()
{
    return kOwnPlace;
}

PDResPlace* PDResPlaceOpenFile(const char* moduleFileName)
{
    // Without a name the disk is not looked at.
    if (!moduleFileName)
        return kFilePlace;
    const std::string path(moduleFileName);
    const size_t slash = path.find_last_of('/');
    // A name without a slash means the current folder. The file only has to be there; its contents
    // are not read.
    return FolderHoldsFile(slash == std::string::npos ? std::string() : path.substr(0, slash)) ? kFilePlace
                                                                                             : nullptr;
}

void PDResPlaceClose(PDResPlace*) {}

bool PDResPlaceFind(PDResPlace* place, const char* type, const char* name, const uint8_t** bytes,
                    uint32_t* size)
{
    if (!place)
        return false;
    for (const PDResArrayEntry* entry = reinterpret_cast<const PDResArrayEntry*>(place); entry->type; ++entry) {
        if (strcasecmp(entry->type, type) == 0 && strcasecmp(entry->name, name) == 0) {
            *bytes = entry->bytes;
            *size = entry->size;
            return true;
        }
    }
    return false;
}
