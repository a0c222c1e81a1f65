// curveimport's exported entry: the selectors of ImportEntry.cpp with the
// globals in a GlobalAlloc block, the page picker and the about box
// (dialog 105) of pagereader/picker.
#include <windows.h>

#include "curveimport/ImportEntry.h"
#include "hostapi/KdmSuites.h"
#include "pagereader/picker/PagePicker.h"

namespace {

// Connects the selector dispatcher to Win32: the exported function passes each call on with one
// constant table of four functions, which supply and free the globals' block, run the page picker
// and show the about box.
constexpr int32 kAboutDialog = 105;

void* AllocateGlobals(int32 size)
{
    // GMEM_FIXED makes the handle the address itself, so the block needs no GlobalLock and is
    // freed by the same value. Zero filling starts the globals with null pointers and cleared
    // flags.
    return (void*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, (SIZE_T)size);
}

void FreeGlobals(void* block)
{
    GlobalFree((HGLOBAL)block);
}

bool PickPage(void* plugin, const void* const* suites, void* document, int32 count, int32* page,
              ImportThumbnailProc thumbnail)
{
    // The casts depend on the slot order in the globals: Basic, Dialog, Drawer, Item, Notifier.
    const PickerSuites picker = {(KDMPluginRef)plugin,
                                 (const KDMBasicSuite*)suites[0],
                                 (const KDMDialogSuite*)suites[1],
                                 (const KDMDrawerSuite*)suites[2],
                                 (const KDMItemSuite*)suites[3],
                                 (const KDMNotifierSuite*)suites[4]};
    return RunPagePicker(picker, document, 1, count, page, thumbnail);
}

int16 About(ParserCallBlock* block)
{
    return ShowParserAboutBox((const AboutBoxRecord*)block, kAboutDialog, nullptr);
}

const ImportDialogs kDialogs = {&AllocateGlobals, &FreeGlobals, &PickPage, &About};

}  // namespace

extern "C" void PIAPI CurveImportMain(int16 selector, ParserCallBlock* block, int32* data, int16* result)
{
    CurveImportDispatch(selector, block, data, result, kDialogs);
}
