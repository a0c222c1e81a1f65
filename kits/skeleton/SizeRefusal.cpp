// The message of a target too large for the distance table, from the
// resources of the module this file is linked into.
#include <windows.h>

#include "hostapi/SupportLibraryUI.h"
#include "kits/skeleton/FilterSkeleton.h"
#include "kits/skeleton/SkeletonStrings.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

void ShowTargetTooLarge(SkeletonGlobals*)
{
    ShowAlert((HINSTANCE)&__ImageBase, GetActiveWindow(), IDS_TARGET_TOO_LARGE, MB_OK | MB_ICONWARNING);
}
