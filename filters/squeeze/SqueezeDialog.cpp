// Squeeze's half of the preview dialog: the amount field with its slider and
// the mapping diagram (a grid pinched the way the filter moves the picture).

#include <windows.h>

#include "filters/squeeze/Squeeze.h"
#include "filters/squeeze/resource.h"
#include "kits/preview/FieldDialog.h"

namespace {

int16* Amount(SkeletonGlobals* g) { return &Squeeze(g)->amount; }

// A grid of straight lines 8 pixels apart, each point moved by the pinch:
// the axes, then every grid line in its eight mirror and swap positions.
void DrawPinchDiagram(HDC dc, SkeletonGlobals* kit)
{
    SqueezeGlobals* g = Squeeze(kit);
    BuildPinchDiagramTable(g->diagram, g->amount);
    MoveToEx(dc, 64, 0, nullptr);
    LineTo(dc, 64, 129);
    MoveToEx(dc, 0, 64, nullptr);
    LineTo(dc, 129, 64);
    for (int32 b = 8; b <= 56; b += 8) {
        DiagramPoint line[17];
        PinchDiagramLine(g->diagram, &g->kit.hypot, b, line);
        POINT points[17];
        for (int32 k = 0; k < 17; ++k) {
            points[k].x = line[k].x;
            points[k].y = line[k].y;
        }
        MirroredDiagramPolyline(dc, points, 17);
    }
}

const FieldDialog kSqueezeDialog = {
    IDC_AMOUNT_EDIT,
    IDC_AMOUNT_SLIDER,
    kPinchMin,
    kPinchMax,
    Amount,
    SqueezeParameters::Load,
    DrawPinchDiagram,
    nullptr,   // no controls of its own
    nullptr,
    nullptr,
};

}  // namespace

void InstallSqueezeDialog() { InstallFieldDialog(&kSqueezeDialog); }
