// Polar coordinates' dialog: one group of two radio buttons on the
// radio-button flavour of the preview kit.

#include "filters/radial/Radial.h"
#include "filters/radial/resource.h"
#include "kits/radio/RadioKit.h"

namespace {

int16* Conversion(SkeletonGlobals* g) { return &Radial(g)->conversion; }

const RadioGroup kGroups[] = {
    {IDC_RECT_TO_POLAR, IDC_POLAR_TO_RECT, IDC_RECT_TO_POLAR, Conversion},
};

const int32 kPressButtons[] = {IDOK, IDCANCEL, IDC_ZOOM_IN, IDC_ZOOM_OUT, IDC_RECT_TO_POLAR, IDC_POLAR_TO_RECT, 0};

const RadioFilter kRadialDialog = {
    kGroups, 1, kPressButtons,
    1,                            // OK reads the group
    nullptr, nullptr, 0,          // on the entry skeleton
};

}  // namespace

int16 RadialRunDialog(SkeletonGlobals*) { return RunRadioParamDialog(&kRadialDialog); }
