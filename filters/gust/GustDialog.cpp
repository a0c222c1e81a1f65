// Wind's dialog: the method and direction groups on the radio-button flavour
// of the preview kit. The preview filters whole rows, so that streaks that
// start outside the view still reach into it.

#include "filters/gust/Gust.h"
#include "filters/gust/resource.h"
#include "kits/radio/RadioKit.h"

namespace {

int16* Method(SkeletonGlobals* g) { return &((GustGlobals*)g)->method; }
int16* Direction(SkeletonGlobals* g) { return &((GustGlobals*)g)->direction; }

const RadioGroup kGroups[] = {
    {IDC_WIND, IDC_STAGGER, 0, Method},
    {IDC_FROM_LEFT, IDC_FROM_RIGHT, 0, Direction},
};

const int32 kPressButtons[] = {IDOK,       IDCANCEL,    IDC_ZOOM_IN,   IDC_ZOOM_OUT,   IDC_WIND,
                               IDC_BLAST,  IDC_STAGGER, IDC_FROM_LEFT, IDC_FROM_RIGHT, 0};

SkeletonGlobals* Globals() { return &CurrentGust()->kit; }

void FilterProxy(SkeletonGlobals* g)
{
    const uint8 pending = g->dialogPending;
    g->dialogPending = 1;
    ApplyWind((GustGlobals*)g);
    g->dialogPending = pending;
}

const RadioFilter kGustDialog = {
    kGroups, 2, kPressButtons,
    0,                            // each click stores its choice
    Globals, FilterProxy, kStripRows,
};

}  // namespace

int16 GustRunDialog(GustGlobals*) { return RunRadioParamDialog(&kGustDialog); }
