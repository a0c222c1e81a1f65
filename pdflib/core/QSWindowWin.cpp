// The library's hidden window and main module on Win32. The window is made
// at the first start of the process and kept until the module unloads:
// making a window costs milliseconds under some window systems, and a
// client that starts the library for every call would pay that each time.
#include <windows.h>

#include "pdflib/core/QSStartup.h"

namespace {

HWND gKept = nullptr;

// Runs when the module unloads (the run time's static destructors).
struct KeptWindowEnd {
    ~KeptWindowEnd()
    {
        if (gKept && IsWindow(gKept))
            DestroyWindow(gKept);
        gKept = nullptr;
    }
} gKeptWindowEnd;

}  // namespace

void* QSMainModule()
{
    return GetModuleHandleA(nullptr);
}

void* QSHiddenWindowAcquire(void* instance)
{
    // A window of a thread that has ended is gone with it: make another.
    if (gKept && IsWindow(gKept))
        return gKept;
    gKept = CreateWindowExA(0, "EDIT", "FoliTKWindow", 0, 0, 0, 200, 200, nullptr, nullptr,
                            static_cast<HINSTANCE>(instance), nullptr);
    if (gKept)
        ShowWindow(gKept, SW_HIDE);
    return gKept;
}

void QSHiddenWindowRelease(void*) {}
