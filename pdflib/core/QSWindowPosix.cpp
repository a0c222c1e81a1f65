// Without Win32 there is no window to hide; the main module is a token, so
// that start-up takes the same stages.
#include "pdflib/core/QSStartup.h"

namespace {
char gMainModule;
}

void* QSMainModule()
{
    return &gMainModule;
}

void* QSHiddenWindowAcquire(void*)
{
    return nullptr;
}

void QSHiddenWindowRelease(void*) {}
