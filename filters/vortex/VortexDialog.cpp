// Vortex's half of the preview dialog: the angle field with its slider and
// the mapping diagram (four arms from the centre, turned as the filter turns
// the picture).

#include <windows.h>

#include "filters/vortex/Vortex.h"
#include "filters/vortex/resource.h"
#include "kits/preview/FieldDialog.h"

namespace {

int16* Angle(SkeletonGlobals* g) { return &Vortex(g)->angle; }

void DrawTwirlDiagram(HDC dc, SkeletonGlobals* g)
{
    DiagramPoint arms[4][kTwirlDiagramPoints];
    TwirlDiagramArms(Vortex(g)->angle, arms);
    for (int32 arm = 0; arm < 4; ++arm) {
        POINT points[kTwirlDiagramPoints];
        for (int32 k = 0; k < kTwirlDiagramPoints; ++k) {
            points[k].x = arms[arm][k].x;
            points[k].y = arms[arm][k].y;
        }
        Polyline(dc, points, kTwirlDiagramPoints);   // segments k to k + 1, k = 0..62
    }
}

const FieldDialog kVortexDialog = {
    IDC_ANGLE_EDIT,
    IDC_ANGLE_SLIDER,
    kTwirlMin,
    kTwirlMax,
    Angle,
    VortexParameters::Load,
    DrawTwirlDiagram,
    nullptr,   // no controls of its own
    nullptr,
    nullptr,
};

}  // namespace

void InstallVortexDialog() { InstallFieldDialog(&kVortexDialog); }
